/**
 * csrbf_warp: warp a surface mesh so that a list of source landmarks lands on their targets.
 *
 *   csrbf_warp INPUT LANDMARKS OUTPUT [--radius R] [--affine global|none] [--regularization L]
 *
 * The mesh goes through vtkCSRBFTransform in a vtkTransformPolyDataFilter: only the points move
 * (and point normals, through the Jacobian); cells and point data are copied. Formats follow the
 * extensions (mesh_io.h), landmarks the format of landmarks.h. Statistics go to standard error.
 *
 * Exit status: 0 done; 1 bad data (a file missing or unreadable, a malformed landmark line, a
 * mesh that is not one, a failed solve or write); 2 bad usage (arguments, unknown extensions).
 * OUTPUT is written under a temporary name and renamed, so that it appears only when complete.
 */
#include "landmarks.h"
#include "mesh_io.h"
#include "progress_bar.h"
#include "vtkCSRBFTransform.h"
#include "vtk_messages.h"

#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using csrbf::apps::LandmarkError;
using csrbf::apps::ProgressBar;
using csrbf::apps::VtkMessages;

const char* const program = "csrbf_warp";
const char* const usage =
  "usage: csrbf_warp INPUT LANDMARKS OUTPUT [--radius R] [--affine global|none] "
  "[--regularization L]\n";

const char* const help =
  "\n"
  "Warp the surface mesh INPUT so that every source landmark lands on its target, and write\n"
  "the result to OUTPUT. Only the points move (point normals too, through the Jacobian).\n"
  "\n"
  "  INPUT        .vtp .vtk .stl .ply .obj\n"
  "  OUTPUT       .vtp .vtk .stl .ply (written whole or not at all)\n"
  "  LANDMARKS    text, one landmark a line: sx sy sz tx ty tz (commas or blanks);\n"
  "               blank lines, lines starting with # and a header line of words are skipped\n"
  "  --radius R           support radius of Wendland's function (default 0: automatic)\n"
  "  --affine global|none global: an affine part everywhere (default); none: strictly local,\n"
  "                       points farther than R from every landmark stay where they are\n"
  "  --regularization L   approximate instead of interpolate (default 0)\n"
  "  --help               this text\n"
  "\n"
  "Statistics go to standard error. Exit status: 0 done, 1 bad data, 2 bad usage.\n";

struct Options
{
  std::string input, landmarks, output;
  double radius = 0;
  bool affine_none = false;
  double regularization = 0;
};

//------------------------------------------------------------------------------
[[noreturn]] void bad_usage(const std::string& what)
{
  std::cerr << program << ": " << what << "\n" << usage;
  std::exit(2);
}

//------------------------------------------------------------------------------
[[noreturn]] void bad_data(const std::string& file, const std::string& what, int line = 0)
{
  std::cerr << program << ": " << file;
  if (line > 0)
  {
    std::cerr << ":" << line;
  }
  std::cerr << ": " << what << "\n";
  std::exit(1);
}

//------------------------------------------------------------------------------
double parse_number(const std::string& option, const std::string& text)
{
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value < 0)
  {
    bad_usage(option + " needs a finite number >= 0, not '" + text + "'");
  }
  return value;
}

//------------------------------------------------------------------------------
Options parse_options(int argc, char* argv[])
{
  Options options;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i)
  {
    std::string arg = argv[i];
    std::string value;
    bool has_value = false;
    const std::size_t equals = arg.find('=');
    if (arg.rfind("--", 0) == 0 && equals != std::string::npos)
    {
      value = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
      has_value = true;
    }
    auto take_value = [&]()
    {
      if (has_value)
      {
        return value;
      }
      if (i + 1 >= argc)
      {
        bad_usage(arg + " needs a value");
      }
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "-h")
    {
      std::cout << usage << help;
      std::exit(0);
    }
    else if (arg == "--radius")
    {
      options.radius = parse_number(arg, take_value());
    }
    else if (arg == "--regularization")
    {
      options.regularization = parse_number(arg, take_value());
    }
    else if (arg == "--affine")
    {
      const std::string mode = take_value();
      if (mode != "global" && mode != "none")
      {
        bad_usage("--affine takes global or none, not '" + mode + "'");
      }
      options.affine_none = mode == "none";
    }
    else if (arg == "--")
    {
      for (++i; i < argc; ++i)
      {
        positional.emplace_back(argv[i]);
      }
    }
    else if (arg.size() > 1 && arg[0] == '-')
    {
      bad_usage("unknown option " + arg);
    }
    else
    {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 3)
  {
    bad_usage("expected INPUT LANDMARKS OUTPUT, got " + std::to_string(positional.size()) +
      " file name" + (positional.size() == 1 ? "" : "s"));
  }
  options.input = positional[0];
  options.landmarks = positional[1];
  options.output = positional[2];
  if (!csrbf::apps::readable_extension(options.input))
  {
    bad_usage(options.input +
      ": unknown input extension (known: " + csrbf::apps::readable_extensions() + ")");
  }
  if (!csrbf::apps::writable_extension(options.output))
  {
    bad_usage(options.output +
      ": unknown output extension (known: " + csrbf::apps::writable_extensions() + ")");
  }
  return options;
}

//------------------------------------------------------------------------------
double milliseconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
    .count();
}

//------------------------------------------------------------------------------
void show_progress(vtkObject*, unsigned long, void* client, void* call)
{
  static_cast<ProgressBar*>(client)->show(*static_cast<double*>(call));
}

//------------------------------------------------------------------------------
// The largest distance between a warped source landmark and its target.
double largest_landmark_error(vtkCSRBFTransform* transform, vtkPoints* source, vtkPoints* target)
{
  double largest = 0;
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); ++i)
  {
    double s[3], t[3], w[3];
    source->GetPoint(i, s);
    target->GetPoint(i, t);
    transform->TransformPoint(s, w);
    largest = std::max(largest,
      std::sqrt((w[0] - t[0]) * (w[0] - t[0]) + (w[1] - t[1]) * (w[1] - t[1]) +
        (w[2] - t[2]) * (w[2] - t[2])));
  }
  return largest;
}

} // namespace

//------------------------------------------------------------------------------
int main(int argc, char* argv[])
{
  const Options options = parse_options(argc, argv);

  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  LandmarkError landmark_error;
  if (!csrbf::apps::read_landmarks(options.landmarks, source, target, landmark_error))
  {
    bad_data(options.landmarks, landmark_error.message, landmark_error.line);
  }

  vtkNew<vtkPolyData> mesh;
  std::string error;
  {
    ProgressBar bar(std::string(program) + ": reading " + options.input);
    if (!csrbf::apps::read_mesh(
          options.input, mesh, error, [&bar](double fraction) { bar.show(fraction); }))
    {
      bar.done();
      bad_data(options.input, error);
    }
  }
  std::cerr << program << ": " << options.input << ": " << mesh->GetNumberOfPoints() << " points, "
            << mesh->GetNumberOfCells() << " cells\n"
            << program << ": " << options.landmarks << ": " << source->GetNumberOfPoints()
            << " landmarks\n";

  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetSupportRadius(options.radius);
  transform->SetRegularization(options.regularization);
  if (options.affine_none)
  {
    transform->SetAffineModeToNone();
  }
  double solve_ms = 0;
  {
    VtkMessages messages;
    const auto start = std::chrono::steady_clock::now();
    transform->Update();
    solve_ms = milliseconds_since(start);
    for (const std::string& warning : messages.warnings())
    {
      std::cerr << program << ": " << options.landmarks << ": warning: " << warning << "\n";
    }
    if (!messages.errors().empty())
    {
      bad_data(options.landmarks, messages.first_error());
    }
  }
  std::cerr << program << ": radius " << transform->GetSupportRadiusInUse()
            << (options.radius == 0 ? " (automatic)" : "") << ", affine "
            << (options.affine_none ? "none" : "global") << ", regularization "
            << options.regularization << "\n";

  vtkNew<vtkTransformPolyDataFilter> warp;
  warp->SetTransform(transform);
  warp->SetInputData(mesh);
  double warp_ms = 0;
  {
    ProgressBar bar(std::string(program) + ": warping");
    vtkNew<vtkCallbackCommand> progress;
    progress->SetCallback(show_progress);
    progress->SetClientData(&bar);
    warp->AddObserver(vtkCommand::ProgressEvent, progress);
    VtkMessages messages;
    const auto start = std::chrono::steady_clock::now();
    warp->Update();
    warp_ms = milliseconds_since(start);
    bar.done();
    if (!messages.errors().empty())
    {
      bad_data(options.input, "cannot warp it: " + messages.first_error());
    }
  }
  std::fprintf(stderr,
    "%s: solve %.3g ms, warp %.3g ms\n%s: largest landmark error %.3g\n",
    program,
    solve_ms,
    warp_ms,
    program,
    largest_landmark_error(transform, source, target));

  if (!csrbf::apps::write_mesh(warp->GetOutput(), options.output, error))
  {
    bad_data(options.output, error);
  }
  return 0;
}
