// libFuzzer harness for the meshes csrbf_warp morphs in their own files: any bytes as a Gmsh mesh
// (.msh, when they begin with '$') or as an Exodus II file (.exo, otherwise; files in the
// HDF5-based netCDF-4 format are left out, their reading is HDF5's), through the cases' steps:
//
//   Gmsh     read_msh_layout (apps/msh_layout.h) on the bytes: a layout accepted is written with
//            every coordinate moved (write_msh_points) and must read again as the same nodes at
//            exactly the moved coordinates, every byte outside the coordinates unchanged;
//            then read_gmsh_case on the file: Gmsh reads it behind the checks.
//   Exodus   netcdf_classic_extent (apps/netcdf_check.h) on the bytes, then read_exodus_case.
//
// A case read must have points and cells, its sets' points ascending and in range; it is written
// with moved points and read again, and must give stored_points' coordinates exactly. A refusal
// must be one printable line, not empty; nothing may be printed on standard output or error
// (both go to a file while the cases run); nothing may be left in the output directory.
// Any failed check prints what failed and aborts, which libFuzzer reports as a crash with the
// input kept. Seeds: small real files, made at run time (make_case_seeds.py).
#include "exodus_case.h"
#include "gmsh_case.h"
#include "msh_layout.h"
#include "netcdf_check.h"

#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <sanitizer/common_interface_defs.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

struct State
{
  std::string root, out, log; // scratch directory, its output subdirectory, the print log
  int stderr_fd = 2;          // the harness's own standard error, while fd 2 goes to the log
};

State& state()
{
  static State s;
  return s;
}

//------------------------------------------------------------------------------
[[noreturn]] void fail(const std::string& what)
{
  const std::string text = "\n*** fuzz_case_files: " + what + "\n";
  if (write(state().stderr_fd, text.data(), text.size()) < 0)
  {
    std::perror("fuzz_case_files");
  }
  std::abort();
}

//------------------------------------------------------------------------------
void remove_files(const std::string& dir)
{
  if (DIR* d = opendir(dir.c_str()))
  {
    while (dirent* e = readdir(d))
    {
      const std::string name = e->d_name;
      if (name != "." && name != "..")
      {
        unlink((dir + "/" + name).c_str());
      }
    }
    closedir(d);
  }
}

void remove_scratch()
{
  const State& s = state();
  remove_files(s.out);
  rmdir(s.out.c_str());
  remove_files(s.root);
  rmdir(s.root.c_str());
}

//------------------------------------------------------------------------------
// Runs `call` with standard output and error going to the log file; what it printed.
template<typename Call>
std::string printed_by(Call&& call)
{
  std::fflush(stdout);
  std::fflush(stderr);
  const int log = open(state().log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int out = dup(1);
  const int err = dup(2);
  if (log < 0 || out < 0 || err < 0)
  {
    fail("cannot redirect standard output");
  }
  dup2(log, 1);
  dup2(log, 2);
  call();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(out, 1);
  dup2(err, 2);
  close(out);
  close(err);
  close(log);
  std::FILE* f = std::fopen(state().log.c_str(), "rb");
  std::string text;
  char line[4096];
  while (f && std::fgets(line, sizeof(line), f))
  {
    // The sanitizer's own word on a refused allocation (allocator_may_return_null), which a
    // normal build does not say: the program then gets std::bad_alloc, as it would.
    if (!std::strstr(line, "WARNING: AddressSanitizer failed to allocate"))
    {
      text += line;
    }
  }
  if (f)
  {
    std::fclose(f);
  }
  return text;
}

//------------------------------------------------------------------------------
void check_refusal(const std::string& step, const std::string& error)
{
  if (error.empty())
  {
    fail(step + ": refused without a message");
  }
  for (unsigned char c : error)
  {
    if (c < 0x20 || c == 0x7f)
    {
      fail(step + ": the message is not one printable line: " + error);
    }
  }
}

//------------------------------------------------------------------------------
// The coordinate a test moves every coordinate c to: finite, exact in binary, and needing all
// its digits in text.
double moved(double c)
{
  return c / 3.0 + 0.125;
}

//------------------------------------------------------------------------------
void check_layout(std::string_view bytes)
{
  csrbf::apps::MshLayout layout;
  std::string error;
  if (!csrbf::apps::read_msh_layout(bytes, layout, error))
  {
    check_refusal("read_msh_layout", error);
    return;
  }
  const std::size_t n = layout.node_tags.size();
  if (n == 0 || layout.coordinates.size() != 3 * n || layout.coordinate_begin.size() != n ||
    layout.coordinate_end.size() != n || layout.elements == 0)
  {
    fail("read_msh_layout: an accepted layout of inconsistent sizes");
  }
  std::size_t previous = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    if (layout.coordinate_begin[i] < previous ||
      layout.coordinate_end[i] <= layout.coordinate_begin[i] ||
      layout.coordinate_end[i] > bytes.size())
    {
      fail("read_msh_layout: coordinates out of order or outside the file");
    }
    previous = layout.coordinate_end[i];
  }

  std::vector<double> xyz(layout.coordinates);
  for (double& c : xyz)
  {
    c = moved(c);
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* memory = open_memstream(&text, &size);
  if (!memory || !csrbf::apps::write_msh_points(bytes, layout, xyz.data(), memory))
  {
    fail("write_msh_points failed");
  }
  std::fclose(memory);
  const std::string written(text, size);
  std::free(text);

  csrbf::apps::MshLayout again;
  if (!csrbf::apps::read_msh_layout(written, again, error))
  {
    fail("the written file is refused: " + error);
  }
  if (again.node_tags != layout.node_tags || again.binary != layout.binary ||
    again.elements != layout.elements || again.sections.size() != layout.sections.size())
  {
    fail("the written file has other nodes, elements or sections");
  }
  if (std::memcmp(again.coordinates.data(), xyz.data(), xyz.size() * sizeof(double)) != 0)
  {
    fail("the written file does not read back as the moved coordinates");
  }
  // Every byte between the coordinates as it was.
  std::size_t a = 0, b = 0;
  for (std::size_t i = 0; i <= n; ++i)
  {
    const std::size_t a_end = i < n ? layout.coordinate_begin[i] : bytes.size();
    const std::size_t b_end = i < n ? again.coordinate_begin[i] : written.size();
    if (bytes.substr(a, a_end - a) != std::string_view(written).substr(b, b_end - b))
    {
      fail("the written file differs outside the coordinates");
    }
    if (i < n)
    {
      a = layout.coordinate_end[i];
      b = again.coordinate_end[i];
    }
  }
}

//------------------------------------------------------------------------------
bool output_empty()
{
  int entries = 0;
  if (DIR* d = opendir(state().out.c_str()))
  {
    while (readdir(d))
    {
      ++entries;
    }
    closedir(d);
  }
  return entries == 2; // "." and ".."
}

//------------------------------------------------------------------------------
using Reader = std::unique_ptr<csrbf::apps::MeshCase> (*)(const std::string&,
  std::string&,
  const csrbf::apps::Progress&);

void check_case(const std::string& path, const std::string& output, Reader read)
{
  std::unique_ptr<csrbf::apps::MeshCase> mesh_case;
  std::string error;
  std::string printed =
    printed_by([&]() { mesh_case = read(path, error, csrbf::apps::Progress()); });
  if (!printed.empty())
  {
    fail("reading printed: " + printed);
  }
  if (!mesh_case)
  {
    check_refusal("read", error);
    return;
  }
  vtkUnstructuredGrid* mesh = mesh_case->mesh();
  const vtkIdType n = mesh ? mesh->GetNumberOfPoints() : 0;
  if (n == 0 || mesh->GetNumberOfCells() == 0)
  {
    fail("a case read without points or cells");
  }
  for (const auto& set : mesh_case->sets())
  {
    for (std::size_t i = 0; i < set.points.size(); ++i)
    {
      if (set.points[i] < 0 || set.points[i] >= n || (i > 0 && set.points[i] <= set.points[i - 1]))
      {
        fail("set " + set.name + ": points out of range or order");
      }
    }
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    points->SetPoint(i, moved(p[0]), moved(p[1]), moved(p[2]));
  }
  vtkNew<vtkPoints> stored;
  mesh_case->stored_points(points, stored);
  bool written = false;
  printed = printed_by([&]() { written = mesh_case->write(points, output, error); });
  if (!printed.empty())
  {
    fail("writing printed: " + printed);
  }
  if (!written)
  {
    check_refusal("write", error);
    if (!output_empty())
    {
      fail("a refused write left a file behind");
    }
    return;
  }
  std::unique_ptr<csrbf::apps::MeshCase> again;
  printed = printed_by([&]() { again = read(output, error, csrbf::apps::Progress()); });
  if (!printed.empty() || !again || again->mesh()->GetNumberOfPoints() != n)
  {
    fail("the written case does not read back: " + error + printed);
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double a[3], s[3];
    again->mesh()->GetPoint(i, a);
    stored->GetPoint(i, s);
    if (std::memcmp(a, s, sizeof(a)) != 0)
    {
      fail("point " + std::to_string(i) + " does not read back as stored_points gives it");
    }
  }
  remove_files(state().out);
}

//------------------------------------------------------------------------------
std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size)
{
  const std::string path = state().root + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
  {
    fail("cannot write the input to " + path);
  }
  return path;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  State& s = state();
  struct stat info;
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm"
    : tmp && *tmp                                                                ? tmp
                                                                                 : "/tmp";
  std::string pattern = base + "/csrbf_case_fuzz.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()))
  {
    fail("cannot make a scratch directory under " + base);
  }
  s.root = name.data();
  s.out = s.root + "/out";
  s.log = s.root + "/printed.log";
  if (mkdir(s.out.c_str(), 0700) != 0)
  {
    fail("cannot make the output directory in " + s.root);
  }
  std::atexit(remove_scratch);
  // Failures and sanitizer reports go to the harness's standard error even while the cases'
  // output goes to the log.
  s.stderr_fd = dup(2);
  if (s.stderr_fd < 0)
  {
    fail("cannot keep standard error");
  }
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(s.stderr_fd)));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size >= 4 && std::memcmp(data, "\x89HDF", 4) == 0)
  {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == '$')
  {
    check_layout(bytes);
    check_case(write_input("mesh.msh", data, size),
      state().out + "/moved.msh",
      &csrbf::apps::read_gmsh_case);
  }
  else
  {
    std::uint64_t extent = 0;
    std::string error;
    if (csrbf::apps::netcdf_classic_extent(bytes, extent, error) ==
      csrbf::apps::NetcdfHeader::damaged)
    {
      check_refusal("netcdf_classic_extent", error);
    }
    check_case(write_input("mesh.exo", data, size),
      state().out + "/moved.exo",
      &csrbf::apps::read_exodus_case);
  }
  if (!output_empty())
  {
    fail("something was left in the output directory");
  }
  return 0;
}
