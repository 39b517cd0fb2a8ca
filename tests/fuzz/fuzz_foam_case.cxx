// libFuzzer harness for the OpenFOAM case reader (apps/foam_case.h): any bytes as one file of a
// small case whose other files are valid, through read_foam_case, the fold check's measure of
// what it read, the write of the case with its points moved, and the read of what it wrote.
//
// The first byte chooses the case and the file, the rest is the file:
//   bit 4 clear   a serial case of two hexahedra (the mesh below): byte % 16 picks one of
//                 points, faces, owner, neighbour, boundary, and the same gzipped (NAME.gz, the
//                 plain file then removed);
//   bit 4 set     the same mesh decomposed into processor0 (cell 0) and processor1 (cell 1),
//                 without the reconstructed mesh: one of processor1's points, faces, owner,
//                 neighbour, boundary, pointProcAddressing, processor0's points.gz, and
//                 system/decomposeParDict.
// The other files are those of tests/fuzz/make_foam_seeds.py, which writes the seeds: every file
// of both cases, ASCII, binary (LSB, 32- and 64-bit labels, 64- and 32-bit scalars) and gzipped.
//
// Checks: a refusal is one printable line (no line break or other control character), not
// empty; an accepted case has points and cells, every cell's and every set's points are points
// of the mesh (each set ascending, without repeats), the fold check measures its cells without
// fault, and writing it with moved points gives a case read back with exactly the stored points.
// Any failed check prints what failed and aborts, which libFuzzer reports as a crash with the
// input kept.
#include "foam_case.h"
#include "fold_check.h"

#include <vtkCellArray.h>
#include <vtkIdList.h>
#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

//------------------------------------------------------------------------------
[[noreturn]] void fail(const std::string& what)
{
  std::fprintf(stderr, "\n*** fuzz_foam_case: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

//------------------------------------------------------------------------------
void write_file(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
  {
    fail("cannot write " + path);
  }
}

//------------------------------------------------------------------------------
std::string header(const char* class_name, const char* object)
{
  return std::string(
           "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       ") +
    class_name + ";\n    object      " + object + ";\n}\n\n";
}

// The mesh: two unit hexahedra along x; point i + 3 j + 6 k at (i, j, k).
const char* const Points = "12\n(\n(0 0 0)\n(1 0 0)\n(2 0 0)\n(0 1 0)\n(1 1 0)\n(2 1 0)\n"
                           "(0 0 1)\n(1 0 1)\n(2 0 1)\n(0 1 1)\n(1 1 1)\n(2 1 1)\n)\n";
const char* const Faces = "11\n(\n4(1 4 10 7)\n4(0 6 9 3)\n4(2 5 11 8)\n4(0 1 7 6)\n4(1 2 8 7)\n"
                          "4(3 9 10 4)\n4(4 10 11 5)\n4(0 3 4 1)\n4(1 4 5 2)\n4(6 7 10 9)\n"
                          "4(7 8 11 10)\n)\n";
const char* const Owner = "11\n(\n0\n0\n1\n0\n1\n0\n1\n0\n1\n0\n1\n)\n";
const char* const Neighbour = "1\n(\n1\n)\n";
const char* const Boundary =
  "4\n(\ninlet\n{\n    type patch;\n    nFaces 1;\n    startFace 1;\n}\n"
  "outlet\n{\n    type patch;\n    nFaces 1;\n    startFace 2;\n}\n"
  "walls\n{\n    type wall;\n    inGroups List<word> 2(wall solid);\n    nFaces 4;\n"
  "    startFace 3;\n}\n"
  "frontAndBack\n{\n    type empty;\n    nFaces 4;\n    startFace 7;\n}\n)\n";

// The pieces: processor0 holds points 0 1 3 4 6 7 9 10, processor1 1 2 4 5 7 8 10 11.
const char* const Points0 = "8\n(\n(0 0 0)\n(1 0 0)\n(0 1 0)\n(1 1 0)\n(0 0 1)\n(1 0 1)\n"
                            "(0 1 1)\n(1 1 1)\n)\n";
const char* const Points1 = "8\n(\n(1 0 0)\n(2 0 0)\n(1 1 0)\n(2 1 0)\n(1 0 1)\n(2 0 1)\n"
                            "(1 1 1)\n(2 1 1)\n)\n";
const char* const Map0 = "8\n(\n0\n1\n3\n4\n6\n7\n9\n10\n)\n";
const char* const Map1 = "8\n(\n1\n2\n4\n5\n7\n8\n10\n11\n)\n";
const char* const Faces0 = "6\n(\n4(0 4 6 2)\n4(0 1 5 4)\n4(2 6 7 3)\n4(0 2 3 1)\n4(4 5 7 6)\n"
                           "4(1 3 7 5)\n)\n";
const char* const Faces1 = "6\n(\n4(1 3 7 5)\n4(0 1 5 4)\n4(2 6 7 3)\n4(0 2 3 1)\n4(4 5 7 6)\n"
                           "4(4 6 2 0)\n)\n";
const char* const PieceOwner = "6{0}\n";
const char* const PieceNeighbour = "0()\n";
std::string piece_boundary(int k)
{
  const int other = 1 - k;
  return std::string("5\n(\ninlet\n{\n    type patch;\n    nFaces ") + (k == 0 ? "1" : "0") +
    ";\n    startFace 0;\n}\noutlet\n{\n    type patch;\n    nFaces " + (k == 0 ? "0" : "1") +
    ";\n    startFace " + (k == 0 ? "1" : "0") +
    ";\n}\nwalls\n{\n    type wall;\n    inGroups List<word> 2(wall solid);\n"
    "    nFaces 2;\n    startFace 1;\n}\nfrontAndBack\n{\n    type empty;\n    nFaces 2;\n"
    "    startFace 3;\n}\nprocBoundary" +
    std::to_string(k) + "to" + std::to_string(other) +
    "\n{\n    type processor;\n    nFaces 1;\n    startFace 5;\n    myProcNo " + std::to_string(k) +
    ";\n    neighbProcNo " + std::to_string(other) + ";\n}\n)\n";
}

struct State
{
  std::string root;
  std::string serial;
  std::string decomposed;
  std::string output;
  std::vector<std::pair<std::string, std::string>> serial_files;     // relative, contents
  std::vector<std::pair<std::string, std::string>> decomposed_files; // relative, contents
};

State& state()
{
  static State s;
  return s;
}

//------------------------------------------------------------------------------
void write_case(const std::string& dir,
  const std::vector<std::pair<std::string, std::string>>& files)
{
  for (const auto& [name, bytes] : files)
  {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    write_file(dir + "/" + name, bytes);
  }
}

//------------------------------------------------------------------------------
void remove_scratch()
{
  std::error_code ec;
  fs::remove_all(state().root, ec);
}

//------------------------------------------------------------------------------
// A refusal: one printable line, not empty.
void check_refusal(const std::string& error)
{
  if (error.empty())
  {
    fail("refused without a message");
  }
  for (unsigned char c : error)
  {
    if (c < 0x20 || c == 0x7f)
    {
      fail("a control character in the refusal: " + error);
    }
  }
}

//------------------------------------------------------------------------------
// An accepted case: its cells, sets, fold check, write and read back.
void check_case(const csrbf::apps::MeshCase& mesh_case)
{
  vtkUnstructuredGrid* mesh = mesh_case.mesh();
  const vtkIdType n = mesh->GetNumberOfPoints();
  if (n == 0 || mesh->GetNumberOfCells() == 0)
  {
    fail("accepted without points or cells");
  }
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c)
  {
    mesh->GetCellPoints(c, ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      if (ids->GetId(k) < 0 || ids->GetId(k) >= n)
      {
        fail("cell " + std::to_string(c) + " has point " + std::to_string(ids->GetId(k)));
      }
    }
  }
  for (const csrbf::apps::BoundarySet& set : mesh_case.sets())
  {
    for (std::size_t k = 0; k < set.points.size(); ++k)
    {
      if (set.points[k] < 0 || set.points[k] >= n || (k > 0 && set.points[k] <= set.points[k - 1]))
      {
        fail("set " + set.name + " has point " + std::to_string(set.points[k]));
      }
    }
  }
  csrbf::apps::measure_cell_folds(mesh, mesh);

  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3];
    mesh->GetPoint(i, x);
    x[0] = x[0] * 1.001 + 0.1;
    moved->SetPoint(i, x);
  }
  vtkNew<vtkPoints> stored;
  mesh_case.stored_points(moved, stored);
  const std::string& output = state().output;
  std::string error;
  if (!mesh_case.write(moved, output, error))
  {
    // Coordinates beyond what the format stores are refused; nothing else is.
    if (error.find("moved point") == std::string::npos)
    {
      fail("write refused: " + error);
    }
    check_refusal(error);
    if (fs::exists(output))
    {
      fail("a refused write left " + output);
    }
    return;
  }
  const auto written = csrbf::apps::read_foam_case(output, error);
  if (!written)
  {
    fail("the written case is refused: " + error);
  }
  vtkPoints* back = written->mesh()->GetPoints();
  if (back->GetNumberOfPoints() != n)
  {
    fail("the written case has " + std::to_string(back->GetNumberOfPoints()) + " points");
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double a[3];
    double b[3];
    back->GetPoint(i, a);
    stored->GetPoint(i, b);
    if (std::memcmp(a, b, sizeof(a)) != 0)
    {
      fail("point " + std::to_string(i) + " read back differs from the stored one");
    }
  }
  fs::remove_all(output);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  State& s = state();
  std::string pattern =
    (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
    "/csrbf_foam_fuzz.XXXXXX";
  if (!mkdtemp(pattern.data()))
  {
    fail("cannot make a scratch directory");
  }
  s.root = pattern;
  s.serial = s.root + "/serial";
  s.decomposed = s.root + "/decomposed";
  s.output = s.root + "/out";
  std::atexit(remove_scratch);
  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);

  const std::string mesh = "constant/polyMesh/";
  s.serial_files = {
    { mesh + "points", header("vectorField", "points") + Points },
    { mesh + "faces", header("faceList", "faces") + Faces },
    { mesh + "owner", header("labelList", "owner") + Owner },
    { mesh + "neighbour", header("labelList", "neighbour") + Neighbour },
    { mesh + "boundary", header("polyBoundaryMesh", "boundary") + Boundary },
  };
  const std::string p0 = "processor0/" + mesh;
  const std::string p1 = "processor1/" + mesh;
  s.decomposed_files = {
    { p1 + "points", header("vectorField", "points") + Points1 },
    { p1 + "faces", header("faceList", "faces") + Faces1 },
    { p1 + "owner", header("labelList", "owner") + PieceOwner },
    { p1 + "neighbour", header("labelList", "neighbour") + PieceNeighbour },
    { p1 + "boundary", header("polyBoundaryMesh", "boundary") + piece_boundary(1) },
    { p1 + "pointProcAddressing", header("labelList", "pointProcAddressing") + Map1 },
    { p0 + "points", header("vectorField", "points") + Points0 },
    { "system/decomposeParDict",
      header("dictionary", "decomposeParDict") + "numberOfSubdomains 2;\nmethod simple;\n" },
    { p0 + "faces", header("faceList", "faces") + Faces0 },
    { p0 + "owner", header("labelList", "owner") + PieceOwner },
    { p0 + "neighbour", header("labelList", "neighbour") + PieceNeighbour },
    { p0 + "boundary", header("polyBoundaryMesh", "boundary") + piece_boundary(0) },
    { p0 + "pointProcAddressing", header("labelList", "pointProcAddressing") + Map0 },
  };
  write_case(s.serial, s.serial_files);
  write_case(s.decomposed, s.decomposed_files);
  // Both must be read as they are.
  for (const std::string& dir : { s.serial, s.decomposed })
  {
    std::string error;
    const auto mesh_case = csrbf::apps::read_foam_case(dir, error);
    if (!mesh_case)
    {
      fail("the harness's own case " + dir + " is refused: " + error);
    }
    check_case(*mesh_case);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  State& s = state();
  const bool decomposed = (data[0] & 16) != 0;
  const std::string& dir = decomposed ? s.decomposed : s.serial;
  const auto& files = decomposed ? s.decomposed_files : s.serial_files;
  // Serial: five files plain, then the same five gzipped; decomposed: the first seven listed
  // (processor0's points gzipped).
  const std::size_t choices = decomposed ? 8 : 10;
  const std::size_t choice = (data[0] & 15u) % choices;
  const bool gzipped = decomposed ? choice == 6 : choice >= 5;
  const auto& [relative, original] = files[decomposed ? choice : choice % 5];
  const std::string plain = dir + "/" + relative;
  const std::string target = gzipped ? plain + ".gz" : plain;
  if (gzipped)
  {
    fs::remove(plain);
  }
  write_file(target, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));

  std::string error;
  const auto mesh_case = csrbf::apps::read_foam_case(dir, error);
  if (mesh_case)
  {
    check_case(*mesh_case);
  }
  else
  {
    check_refusal(error);
  }

  if (gzipped)
  {
    fs::remove(target);
  }
  write_file(plain, original);
  return 0;
}
