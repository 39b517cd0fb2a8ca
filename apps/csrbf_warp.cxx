/**
 * csrbf_warp: warp a mesh so that a set of source landmarks lands on their targets.
 *
 *   csrbf_warp INPUT LANDMARKS OUTPUT [--radius R] [--coarse-radius R] [--affine global|none]
 *              [--regularization L] [--array NAME | --targets FILE] [--allow-folds]
 *
 * Any VTK point set goes through vtkCSRBFWarpFilter: only the points move (and the active point
 * normals and vectors, through the Jacobian); cells, cell types and point and cell data are
 * copied, and the output is of the input's type. Formats follow the extensions (mesh_io.h);
 * landmarks come from a text file or from meshes (landmarks.h), are checked here, and reach the
 * filter as a point set of source landmarks with their displacements: a landmark mesh with its
 * array as it was read, or the text file's or target mesh's pairs as sources and target - source
 * (warp_landmarks.h, shared with the fuzzing harnesses in tests/fuzz). Statistics go to standard
 * error.
 *
 * After the warp it measures whether the mesh folded (fold_check.h): cells turned inside out,
 * and the smallest determinant of the warp's Jacobian at the mesh points. If a cell valid before
 * is inverted after, or the determinant is at or below 0 at a point, nothing is written and the
 * status is 3, unless --allow-folds is given.
 *
 * Exit status: 0 done; 1 bad data (a file missing or unreadable, a malformed landmark line or
 * array, a mesh that is not one, a failed solve or write); 2 bad usage (arguments, unknown
 * extensions, an output format that cannot hold the input's type); 3 the warp folds the mesh.
 * OUTPUT is written under a temporary name and renamed, so that it appears only when complete.
 */
#include "fold_check.h"
#include "landmarks.h"
#include "mesh_io.h"
#include "printable.h"
#include "progress_bar.h"
#include "vtkCSRBFTransform.h"
#include "vtkCSRBFWarpFilter.h"
#include "warp_landmarks.h"

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <algorithm>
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
using csrbf::apps::LandmarkInput;
using csrbf::apps::ProgressBar;

const char* const program = "csrbf_warp";
// The default coarse radius of a landmark mesh, as a fraction of its bounding-box diagonal
// (chosen by measurement: bench/notes-levels.md).
constexpr double DefaultCoarseFraction = 0.25;
const char* const usage =
  "usage: csrbf_warp INPUT LANDMARKS OUTPUT [--radius R] [--coarse-radius R] "
  "[--affine global|none] [--regularization L] [--array NAME | --targets FILE] [--allow-folds]\n";

const char* const help =
  "\n"
  "Warp the mesh INPUT so that every source landmark lands on its target, and write the result\n"
  "to OUTPUT, of the same type. Only the points move (the active point normals and vectors too,\n"
  "through the Jacobian); cells and data are copied.\n"
  "\n"
  "  INPUT        .vtu .vts .vtp .pvtu .pvts .pvtp .vtk .stl .ply .obj\n"
  "  OUTPUT       .vtu .vts .vtp .vtk .stl .ply (written whole or not at all; .vtu for an\n"
  "               unstructured grid, .vts for a structured grid, .vtp .stl .ply for polygonal\n"
  "               data, .vtk for any)\n"
  "  LANDMARKS    a mesh (any INPUT extension): its points are the sources, a point-data array of\n"
  "               3 components their displacements (--array, else the active vectors, else the\n"
  "               only such array); fixed points have a zero displacement.\n"
  "               Any other extension: text, one landmark a line: sx sy sz tx ty tz (commas or\n"
  "               blanks); blank lines, lines starting with # and a header line are skipped\n"
  "  --array NAME         the displacement array of the LANDMARKS mesh\n"
  "  --targets FILE       a mesh with as many points as LANDMARKS: point i goes to point i\n"
  "  --radius R           support radius of Wendland's function (default 0: automatic)\n"
  "  --coarse-radius R    a multilevel field reaching R, from R down to the support radius\n"
  "                       (0: one level). Default: a quarter of the landmarks' diagonal for a\n"
  "                       LANDMARKS mesh given without --radius, otherwise one level\n"
  "  --affine global|none global: an affine part everywhere (default); none: strictly local,\n"
  "                       points farther than R from every landmark stay where they are\n"
  "  --regularization L   approximate instead of interpolate (default 0)\n"
  "  --allow-folds        write the output even when the warp folds the mesh\n"
  "  --help               this text\n"
  "\n"
  "The warp folds the mesh when it turns a valid cell inside out (scaled Jacobian <= 0) or its\n"
  "Jacobian determinant is <= 0 at a mesh point. A larger --coarse-radius or --radius,\n"
  "--regularization or more fixed landmarks help.\n"
  "\n"
  "Statistics go to standard error. Exit status: 0 done, 1 bad data, 2 bad usage, 3 the warp\n"
  "folds the mesh (nothing written).\n";

struct Options
{
  std::string input, landmarks, output;
  double radius = 0;
  bool radius_given = false;
  double coarse_radius = 0;
  bool coarse_radius_given = false;
  bool affine_none = false;
  double regularization = 0;
  std::string array;   ///< --array: the displacement array of a landmark mesh
  std::string targets; ///< --targets: the mesh of target landmarks
  bool allow_folds = false;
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
// Exit 2 when OUTPUT cannot hold a data set of the input's type (-1: not known yet).
void check_output_type(int data_type, const std::string& output)
{
  if (data_type != -1 && !csrbf::apps::can_write_point_set(data_type, output))
  {
    bad_usage(output + ": cannot hold " + csrbf::apps::data_type_name(data_type) +
      ", the type of the input and so of the output");
  }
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
      options.radius_given = true;
    }
    else if (arg == "--coarse-radius")
    {
      options.coarse_radius = parse_number(arg, take_value());
      options.coarse_radius_given = true;
    }
    else if (arg == "--regularization")
    {
      options.regularization = parse_number(arg, take_value());
    }
    else if (arg == "--array")
    {
      options.array = take_value();
    }
    else if (arg == "--targets")
    {
      options.targets = take_value();
    }
    else if (arg == "--allow-folds" && !has_value)
    {
      options.allow_folds = true;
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
  if (!csrbf::apps::readable_point_set_extension(options.input))
  {
    bad_usage(options.input +
      ": unknown input extension (known: " + csrbf::apps::readable_point_set_extensions() + ")");
  }
  if (!csrbf::apps::writable_point_set_extension(options.output))
  {
    bad_usage(options.output +
      ": unknown output extension (known: " + csrbf::apps::writable_point_set_extensions() + ")");
  }
  check_output_type(csrbf::apps::data_type_of(options.input), options.output);
  const bool landmark_mesh = csrbf::apps::readable_point_set_extension(options.landmarks);
  if (!landmark_mesh && !(options.array.empty() && options.targets.empty()))
  {
    bad_usage(std::string(options.array.empty() ? "--targets" : "--array") +
      " needs a mesh as LANDMARKS, not the text file " + options.landmarks);
  }
  if (!options.array.empty() && !options.targets.empty())
  {
    bad_usage("--array and --targets exclude each other");
  }
  if (!options.targets.empty() && !csrbf::apps::readable_point_set_extension(options.targets))
  {
    bad_usage(options.targets +
      ": unknown mesh extension (known: " + csrbf::apps::readable_point_set_extensions() + ")");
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
// The solve inside the warp filter: its progress on a bar, and when it ended (the transform's
// progress reaches 1), so that the solve and the warp are timed apart.
struct SolveProgress
{
  ProgressBar bar{ std::string(program) + ": solving" };
  bool ended = false;
  std::chrono::steady_clock::time_point end;
};

//------------------------------------------------------------------------------
void show_solve_progress(vtkObject*, unsigned long, void* client, void* call)
{
  SolveProgress& solve = *static_cast<SolveProgress*>(client);
  const double fraction = *static_cast<double*>(call);
  solve.bar.show(fraction);
  if (fraction >= 1.0)
  {
    solve.bar.done();
    solve.ended = true;
    solve.end = std::chrono::steady_clock::now();
  }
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

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPointSet> read_input(const std::string& path, bool cells_required)
{
  vtkSmartPointer<vtkPointSet> mesh;
  std::string error;
  ProgressBar bar(std::string(program) + ": reading " + path);
  if (!csrbf::apps::read_point_set(
        path, mesh, error, [&bar](double fraction) { bar.show(fraction); }, cells_required))
  {
    bar.done();
    bad_data(path, error);
  }
  return mesh;
}

//------------------------------------------------------------------------------
// Landmark pairs as the warp filter takes them (warp_landmarks.h). Exits 1, blaming `file`, when a
// difference overflows.
void displace_sources(vtkPoints* source,
  vtkPoints* target,
  const std::string& file,
  LandmarkInput& input)
{
  std::string error;
  if (!csrbf::apps::displaced_sources(source, target, input, error))
  {
    bad_data(file, error);
  }
}

//------------------------------------------------------------------------------
// The landmarks of the options: from the text file, or from the landmark mesh and its
// displacement array or target mesh. Checks them, appends the sources and targets to `source`
// and `target`, and returns them as the warp filter takes them. Says where they came from on
// standard error.
LandmarkInput read_landmark_set(const Options& options, vtkPoints* source, vtkPoints* target)
{
  std::string from;
  LandmarkInput input;
  if (!csrbf::apps::readable_point_set_extension(options.landmarks))
  {
    LandmarkError error;
    if (!csrbf::apps::read_landmarks(options.landmarks, source, target, error))
    {
      bad_data(options.landmarks, error.message, error.line);
    }
    displace_sources(source, target, options.landmarks, input);
  }
  else if (!options.targets.empty())
  {
    vtkSmartPointer<vtkPointSet> before = read_input(options.landmarks, false);
    vtkSmartPointer<vtkPointSet> after = read_input(options.targets, false);
    std::string error;
    if (!csrbf::apps::landmarks_from_meshes(before, after, source, target, error))
    {
      bad_data(options.targets, error);
    }
    displace_sources(source, target, options.targets, input);
    from = " (targets: the points of " + options.targets + ")";
  }
  else
  {
    vtkSmartPointer<vtkPointSet> mesh = read_input(options.landmarks, false);
    std::string error;
    vtkDataArray* displacement = csrbf::apps::displacement_array(mesh, options.array, error);
    if (!displacement ||
      !csrbf::apps::landmarks_from_displacements(mesh, displacement, source, target, error))
    {
      bad_data(options.landmarks, error);
    }
    input = csrbf::apps::mesh_with_displacements(mesh, displacement);
    from = std::string(" (displacements: point-data array '") +
      (displacement->GetName() ? csrbf::apps::printable(displacement->GetName()) : "") + "')";
  }
  std::cerr << program << ": " << options.landmarks << ": " << source->GetNumberOfPoints()
            << " landmarks" << from << "\n";
  return input;
}

//------------------------------------------------------------------------------
// Measures whether the warp folded the mesh and says so on standard error; true when it did.
bool report_folds(vtkCSRBFTransform* transform,
  vtkPointSet* before,
  vtkPointSet* after,
  const Options& options)
{
  const auto start = std::chrono::steady_clock::now();
  const csrbf::apps::CellFolds cells = csrbf::apps::measure_cell_folds(before, after);
  const csrbf::apps::PointFolds points =
    csrbf::apps::measure_point_folds(transform, before->GetPoints());
  const double check_ms = milliseconds_since(start);
  char line[512];
  std::string cell_part, point_part;
  if (cells.cells_3d > 0)
  {
    std::fprintf(stderr,
      "%s: cells with a scaled Jacobian <= 0: %lld before, %lld after, of %lld measured",
      program,
      static_cast<long long>(cells.inverted_before),
      static_cast<long long>(cells.inverted_after),
      static_cast<long long>(cells.measured));
    if (cells.measured < cells.cells_3d)
    {
      std::fprintf(stderr,
        " (%lld 3-D cells of other types not measured)",
        static_cast<long long>(cells.cells_3d - cells.measured));
    }
    if (cells.worst_cell >= 0)
    {
      std::snprintf(line,
        sizeof line,
        "worst scaled Jacobian %.3g in cell %lld at (%.6g, %.6g, %.6g)",
        cells.worst_after,
        static_cast<long long>(cells.worst_cell),
        cells.worst_centre[0],
        cells.worst_centre[1],
        cells.worst_centre[2]);
      std::fprintf(stderr, "; %s after", line);
      cell_part = std::to_string(cells.turned) + " cell" + (cells.turned == 1 ? "" : "s") +
        " turned inside out (" + line + ")";
    }
    std::fprintf(stderr, "\n");
  }
  std::snprintf(line,
    sizeof line,
    "%.3g at point %lld (%.6g, %.6g, %.6g)",
    points.smallest,
    static_cast<long long>(points.point),
    points.where[0],
    points.where[1],
    points.where[2]);
  std::fprintf(stderr,
    "%s: smallest Jacobian determinant of the warp at the mesh points: %s; check %.3g ms\n",
    program,
    line,
    check_ms);
  point_part = "Jacobian determinant <= 0 at " + std::to_string(points.folded) + " point" +
    (points.folded == 1 ? "" : "s") + " (smallest " + line + ")";

  const bool folds = cells.turned > 0 || points.folded > 0;
  if (folds)
  {
    std::string what;
    if (cells.turned > 0)
    {
      what = cell_part;
    }
    if (points.folded > 0)
    {
      what += (what.empty() ? "" : "; ") + point_part;
    }
    std::cerr << program << ": " << options.input << ": the warp folds the mesh: " << what
              << (options.allow_folds ? "; written anyway (--allow-folds)"
                                      : "; nothing written (--allow-folds writes it anyway)")
              << "\n";
  }
  return folds;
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
  const LandmarkInput landmarks = read_landmark_set(options, source, target);

  vtkSmartPointer<vtkPointSet> mesh = read_input(options.input, true);
  check_output_type(mesh->GetDataObjectType(), options.output);
  std::cerr << program << ": " << options.input << ": " << mesh->GetNumberOfPoints() << " points, "
            << mesh->GetNumberOfCells() << " cells ("
            << csrbf::apps::data_type_name(mesh->GetDataObjectType()) << ")\n";

  vtkNew<vtkCSRBFWarpFilter> warp;
  // One process holds every landmark: nothing to gather.
  warp->SetController(nullptr);
  csrbf::apps::set_warp_inputs(warp, mesh, landmarks);
  warp->SetSupportRadius(options.radius);
  // A displaced boundary (a landmark mesh) without a radius: a multilevel field that reaches a
  // quarter of its diagonal, what a volume morph needs to keep its cells (README, "Morph a volume
  // mesh"); a few landmarks in a text file, or a radius of one's own: one level unless asked.
  double coarse_radius = options.coarse_radius;
  const bool coarse_default = !options.coarse_radius_given && !options.radius_given &&
    csrbf::apps::readable_point_set_extension(options.landmarks);
  if (coarse_default)
  {
    coarse_radius = csrbf::apps::diagonal_fraction(source, DefaultCoarseFraction);
  }
  warp->SetCoarseRadius(coarse_radius);
  warp->SetRegularization(options.regularization);
  if (options.affine_none)
  {
    warp->SetAffineModeToNone();
  }
  vtkCSRBFTransform* transform = warp->GetTransform();
  double solve_ms = 0, warp_ms = 0;
  {
    SolveProgress solve;
    vtkNew<vtkCallbackCommand> progress;
    progress->SetCallback(show_solve_progress);
    progress->SetClientData(&solve);
    transform->AddObserver(vtkCommand::ProgressEvent, progress);
    std::vector<std::string> warnings;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool warped = csrbf::apps::update_warp(warp, warnings, error);
    const auto end = std::chrono::steady_clock::now();
    transform->RemoveObserver(progress);
    solve.bar.done();
    const auto solved = solve.ended ? solve.end : end;
    solve_ms = std::chrono::duration<double, std::milli>(solved - start).count();
    warp_ms = std::chrono::duration<double, std::milli>(end - solved).count();
    for (const std::string& warning : warnings)
    {
      std::cerr << program << ": " << options.landmarks << ": warning: " << warning << "\n";
    }
    if (!warped)
    {
      bad_data(options.landmarks, error);
    }
  }
  std::cerr << program << ": radius " << transform->GetSupportRadiusInUse()
            << (options.radius == 0 ? " (automatic)" : "") << ", affine "
            << (options.affine_none ? "none" : "global") << ", regularization "
            << options.regularization << "\n";
  if (transform->GetNumberOfLevels() > 1)
  {
    std::cerr << program << ": " << transform->GetNumberOfLevels() << " levels, coarse radius "
              << coarse_radius
              << (coarse_default ? " (default: a quarter of the landmarks' diagonal)" : "")
              << "; landmarks a level:";
    for (int l = 0; l < transform->GetNumberOfLevels(); ++l)
    {
      std::cerr << " " << transform->GetLevelNumberOfLandmarks(l);
    }
    std::cerr << "\n";
  }
  else if (coarse_radius > 0)
  {
    std::cerr << program << ": one level: the coarse radius " << coarse_radius
              << (coarse_default ? " (default: a quarter of the landmarks' diagonal)" : "")
              << " does not reach beyond the radius\n";
  }
  const double landmark_error = largest_landmark_error(transform, source, target);
  std::fprintf(stderr,
    "%s: solve %.3g ms, warp %.3g ms\n%s: largest landmark error %.3g (%.3g of the diagonal)\n",
    program,
    solve_ms,
    warp_ms,
    program,
    landmark_error,
    landmark_error / mesh->GetLength());

  vtkPointSet* warped = warp->GetOutput();
  if (report_folds(transform, mesh, warped, options) && !options.allow_folds)
  {
    return 3;
  }
  std::string error;
  if (!csrbf::apps::write_point_set(warped, options.output, error))
  {
    bad_data(options.output, error);
  }
  return 0;
}
