// What the two harnesses of csrbf_warp's landmark inputs share (fuzz_landmark_text.cxx,
// fuzz_landmark_mesh.cxx): a scratch directory for the landmark file and the output, the mesh
// that is warped, the warp and the write as the program does them, and the checks.
//
// The program's steps are the library functions it calls (apps/landmarks.h, apps/mesh_io.h,
// apps/warp_landmarks.h), in its order and with its defaults; where the program would stop with
// exit status 1 (bad data), the harness checks the refusal instead:
//   - one message: a single printable line (no line break or other control character, which
//     would end or garble the line on a terminal), not empty;
//   - nothing else said: no VTK error or warning reached VTK's output window, which the program
//     would print (on several lines, with VTK's log) besides its own message;
//   - nothing written: the output directory is empty.
// An accepted input goes on to the warp of a small sphere and its write (as with --allow-folds:
// the fold check is not one of the inputs fuzzed here), which must leave exactly the output.
// Any failed check prints what failed and aborts, which libFuzzer reports as a crash with the
// input kept.
#ifndef csrbf_tests_fuzz_warp_fuzz_h
#define csrbf_tests_fuzz_warp_fuzz_h

#include "mesh_io.h"
#include "vtkCSRBFWarpFilter.h"
#include "warp_landmarks.h"

#include <vtkLogger.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace warp_fuzz
{

// Landmark sets larger than this are read and checked but not solved: the harness stays at many
// executions a second (the solve of n landmarks costs about n times the reading). 2 000 keeps
// the direct solve (the iterative and sparse methods start above 2 500).
constexpr vtkIdType MaxLandmarks = 2000;

//------------------------------------------------------------------------------
[[noreturn]] inline void fail(const std::string& what)
{
  std::fprintf(stderr, "\n*** warp_fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

//------------------------------------------------------------------------------
// VTK's output window while the harness runs: whatever reaches it is a message that escaped the
// program's own catching (VtkMessages), and would be printed besides the program's message.
class EscapeWindow : public vtkOutputWindow
{
public:
  static EscapeWindow* New();
  vtkTypeMacro(EscapeWindow, vtkOutputWindow);
  void DisplayText(const char* text) override { this->Texts.emplace_back(text ? text : ""); }
  void DisplayErrorText(const char* text) override { this->DisplayText(text); }
  void DisplayWarningText(const char* text) override { this->DisplayText(text); }
  void DisplayGenericWarningText(const char* text) override { this->DisplayText(text); }
  void DisplayDebugText(const char* text) override { this->DisplayText(text); }
  std::vector<std::string> Texts;

protected:
  EscapeWindow() = default;
  ~EscapeWindow() override = default;
};
vtkStandardNewMacro(EscapeWindow);

//------------------------------------------------------------------------------
struct State
{
  std::string root, in, out; // scratch directory, its input and output subdirectories
  vtkSmartPointer<EscapeWindow> window;
  vtkSmartPointer<vtkPolyData> mesh; // the mesh that is warped
};

inline State& state()
{
  static State s;
  return s;
}

//------------------------------------------------------------------------------
inline void remove_scratch()
{
  const State& s = state();
  for (const std::string& dir : { s.in, s.out })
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
    rmdir(dir.c_str());
  }
  rmdir(s.root.c_str());
}

//------------------------------------------------------------------------------
// The scratch directory (in memory when /dev/shm is there), the escape window, VTK's log off
// (it would repeat every message on standard error), and the mesh: a sphere of radius 1 about
// the origin, 50 points, where the seeds' landmarks are.
inline void initialize()
{
  State& s = state();
  struct stat info;
  const char* tmp = std::getenv("TMPDIR");
  std::string base = stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) ? "/dev/shm"
    : tmp && *tmp                                                          ? tmp
                                                                           : "/tmp";
  std::string pattern = base + "/csrbf_warp_fuzz.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data()))
  {
    fail("cannot make a scratch directory under " + base);
  }
  s.root = name.data();
  s.in = s.root + "/in";
  s.out = s.root + "/out";
  if (mkdir(s.in.c_str(), 0700) != 0 || mkdir(s.out.c_str(), 0700) != 0)
  {
    fail("cannot make the scratch subdirectories in " + s.root);
  }
  std::atexit(remove_scratch);

  vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
  s.window = vtkSmartPointer<EscapeWindow>::New();
  vtkOutputWindow::SetInstance(s.window);

  vtkNew<vtkSphereSource> sphere;
  sphere->SetRadius(1.0);
  sphere->SetThetaResolution(8);
  sphere->SetPhiResolution(8);
  sphere->Update();
  s.mesh = sphere->GetOutput();
}

//------------------------------------------------------------------------------
// Writes the input bytes to the file `name` of the input directory; its path.
inline std::string write_input(const std::string& name, const std::uint8_t* data, std::size_t size)
{
  const std::string path = state().in + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
  {
    fail("cannot write the input to " + path);
  }
  return path;
}

//------------------------------------------------------------------------------
inline std::set<std::string> files_in(const std::string& dir)
{
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str()))
  {
    while (dirent* e = readdir(d))
    {
      const std::string name = e->d_name;
      if (name != "." && name != "..")
      {
        names.insert(name);
      }
    }
    closedir(d);
  }
  return names;
}

//------------------------------------------------------------------------------
// Nothing reached VTK's output window since the last call.
inline void check_nothing_escaped(const std::string& step)
{
  std::vector<std::string>& texts = state().window->Texts;
  if (!texts.empty())
  {
    std::string all;
    for (const std::string& t : texts)
    {
      all += "\n  " + t;
    }
    fail(step + ": " + std::to_string(texts.size()) +
      " VTK message(s) escaped to the output window (the program would print them besides its "
      "own):" +
      all);
  }
}

//------------------------------------------------------------------------------
// The message is one printable line: not empty, no control character but a tab.
inline void check_one_line(const std::string& step, const std::string& message)
{
  if (message.empty())
  {
    fail(step + ": refused without a message");
  }
  for (unsigned char c : message)
  {
    if ((c < 0x20 && c != '\t') || c == 0x7f)
    {
      fail(step + ": the message is not one printable line (control character " +
        std::to_string(int(c)) + "): '" + message + "'");
    }
  }
}

//------------------------------------------------------------------------------
// A refusal at `step`: one message, nothing else said, nothing written.
inline void check_refusal(const std::string& step, const std::string& message)
{
  check_one_line(step, message);
  check_nothing_escaped(step);
  const std::set<std::string> written = files_in(state().out);
  if (!written.empty())
  {
    fail(step + ": refused ('" + message + "'), but " + *written.begin() +
      " was written in the output directory");
  }
}

//------------------------------------------------------------------------------
// The program's steps after its landmarks: the warp of the mesh by `landmarks` (`coarse_radius`:
// 0 for a text file, a quarter of the sources' diagonal for a landmark mesh; the other options
// at their defaults) and the write of the result. Refusals are checked; an accepted warp must
// leave exactly the output file, which is then removed.
inline void warp_and_write(const csrbf::apps::LandmarkInput& landmarks, double coarse_radius)
{
  State& s = state();
  vtkNew<vtkCSRBFWarpFilter> warp;
  warp->SetController(nullptr);
  csrbf::apps::set_warp_inputs(warp, s.mesh, landmarks);
  warp->SetSupportRadius(0.0);
  warp->SetCoarseRadius(coarse_radius);
  warp->SetRegularization(0.0);
  std::vector<std::string> warnings;
  std::string error;
  if (!csrbf::apps::update_warp(warp, warnings, error))
  {
    check_refusal("warp", error);
    return;
  }
  for (const std::string& warning : warnings)
  {
    check_one_line("warp warning", warning);
  }
  check_nothing_escaped("warp");
  if (warp->GetOutput()->GetNumberOfPoints() != s.mesh->GetNumberOfPoints())
  {
    fail("warp: accepted, but the output has " +
      std::to_string(warp->GetOutput()->GetNumberOfPoints()) + " points for " +
      std::to_string(s.mesh->GetNumberOfPoints()));
  }
  const std::string output = s.out + "/warped.vtp";
  if (!csrbf::apps::write_point_set(warp->GetOutput(), output, error))
  {
    check_refusal("write", error);
    return;
  }
  check_nothing_escaped("write");
  const std::set<std::string> written = files_in(s.out);
  if (written != std::set<std::string>{ "warped.vtp" })
  {
    fail("write: accepted, but the output directory holds " + std::to_string(written.size()) +
      " files");
  }
  unlink(output.c_str());
}

} // namespace warp_fuzz

#endif
