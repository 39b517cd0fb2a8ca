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
#include "mesh_case.h"
#include "mesh_io.h"
#include "named_boundaries.h"
#include "planar_motion.h"
#include "printable.h"
#include "progress_bar.h"
#include "vtkCSRBFTransform.h"
#include "vtkCSRBFWarpFilter.h"
#include "warp_landmarks.h"

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkType.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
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
  "usage: csrbf_warp INPUT [LANDMARKS] OUTPUT [--fixed NAMES] [--slip NAMES] [--motion FILE] "
  "[--radius R] [--coarse-radius R] [--affine global|none] [--regularization L] "
  "[--array NAME | --targets FILE] [--allow-folds] [--fold-report FILE.vtu]\n";

const char* const help =
  "\n"
  "Warp the mesh INPUT so that every source landmark lands on its target, and write the result\n"
  "to OUTPUT, of the same type. Only the points move (the active point normals and vectors too,\n"
  "through the Jacobian); cells and data are copied.\n"
  "\n"
  "  INPUT        .vtu .vts .vtp .pvtu .pvts .pvtp .vtk .stl .ply .obj, or a case in place:\n"
  "               an OpenFOAM case directory (constant/polyMesh, or processor*/ of a decomposed\n"
  "               case), a Gmsh mesh .msh (version 4.1) or an Exodus II file .exo .e\n"
  "  OUTPUT       .vtu .vts .vtp .vtk .stl .ply (written whole or not at all; .vtu for an\n"
  "               unstructured grid, .vts for a structured grid, .vtp .stl .ply for polygonal\n"
  "               data, .vtk for any, in the legacy layout 4.2 unless INPUT is a 5.1 file).\n"
  "               For a case: a copy of it with the new points (a new directory for an OpenFOAM\n"
  "               case, or the case itself to morph it in place; .msh; .exo or .e)\n"
  "  LANDMARKS    a mesh (any INPUT extension): its points are the sources, a point-data array of\n"
  "               3 components their displacements (--array, else the active vectors, else the\n"
  "               only such array); fixed points have a zero displacement.\n"
  "               Any other extension: text, one landmark a line: sx sy sz tx ty tz (commas or\n"
  "               blanks); blank lines, lines starting with # and a header line are skipped.\n"
  "               May be left out when --motion gives the motion\n"
  "  --fixed NAMES        boundaries (comma-separated names of OpenFOAM patches or patch groups,\n"
  "                       Gmsh physical groups, Exodus node or side sets) whose points stay\n"
  "                       where they are, written bit for bit as read\n"
  "  --slip NAMES         planar boundaries whose points move within their plane only (each\n"
  "                       keeps its distance from it). A boundary named here that is not planar\n"
  "                       (a point farther than 1e-6 of the mesh's diagonal from its best plane)\n"
  "                       is refused: give it in --fixed, or leave it free to move with the field\n"
  "  --motion FILE        rigid motions of named boundaries, one a line:\n"
  "                         NAME rotate DEGREES axis X Y Z [origin X Y Z] [translate X Y Z]\n"
  "                         NAME translate X Y Z\n"
  "                       (rotation first, right-handed about the axis through the origin)\n"
  "  --array NAME         the displacement array of the LANDMARKS mesh\n"
  "  --targets FILE       a mesh with as many points as LANDMARKS: point i goes to point i\n"
  "  --radius R           support radius of Wendland's function (default 0: automatic)\n"
  "  --coarse-radius R    a multilevel field reaching R, from R down to the support radius\n"
  "                       (0: one level). Default: a quarter of the landmarks' diagonal for a\n"
  "                       LANDMARKS mesh or named boundaries given without --radius, otherwise\n"
  "                       one level\n"
  "  --affine global|none global: an affine part everywhere (default); none: strictly local,\n"
  "                       points farther than R from every landmark stay where they are\n"
  "  --regularization L   approximate instead of interpolate (default 0)\n"
  "  --allow-folds        write the output even when the warp folds the mesh\n"
  "  --fold-report FILE.vtu  when the warp folds the mesh, write the cells it turns inside out,\n"
  "                       with their scaled Jacobian before and after\n"
  "  --help               this text\n"
  "\n"
  "An OpenFOAM case that is 2D (one cell thick between empty patches, or between wedge patches)\n"
  "stays 2D: every point keeps its place across the thickness, and the two points of a front and\n"
  "back pair move alike.\n"
  "\n"
  "The warp folds the mesh when it turns a valid cell inside out (scaled Jacobian <= 0) or its\n"
  "Jacobian determinant is <= 0 at a mesh point; it then writes nothing and gives the largest\n"
  "fraction of the motion that would not fold. A larger --coarse-radius or --radius,\n"
  "--regularization or more fixed landmarks help.\n"
  "\n"
  "The landmarks are met on the points as written: a warp that misses one by more than 1e-6 of\n"
  "the mesh's diagonal is refused unless --regularization is given. A float mesh is written as\n"
  "float when that keeps the landmarks within 1e-9 of the diagonal, otherwise in double.\n"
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
  std::string fold_report;              ///< --fold-report: where the folding cells go
  std::vector<std::string> fixed, slip; ///< --fixed, --slip: names of boundaries
  std::string motion;                   ///< --motion: the file of rigid motions
  bool input_case = false;              ///< INPUT is a case (mesh_case.h)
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
    else if (arg == "--fold-report")
    {
      options.fold_report = take_value();
    }
    else if (arg == "--fixed" || arg == "--slip")
    {
      std::string error;
      if (!csrbf::apps::split_names(
            take_value(), arg == "--fixed" ? options.fixed : options.slip, error))
      {
        bad_usage(arg + ": " + error);
      }
    }
    else if (arg == "--motion")
    {
      options.motion = take_value();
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
  const bool named = !options.fixed.empty() || !options.slip.empty() || !options.motion.empty();
  if (positional.size() == 2 && options.motion.empty())
  {
    bad_usage("expected INPUT LANDMARKS OUTPUT (LANDMARKS may be left out only with --motion)");
  }
  if (positional.size() != 3 && positional.size() != 2)
  {
    bad_usage("expected INPUT LANDMARKS OUTPUT, got " + std::to_string(positional.size()) +
      " file name" + (positional.size() == 1 ? "" : "s"));
  }
  options.input = positional.front();
  options.landmarks = positional.size() == 3 ? positional[1] : std::string();
  options.output = positional.back();
  options.input_case = csrbf::apps::is_case_path(options.input);
  if (options.input_case)
  {
    std::string error;
    if (!csrbf::apps::can_write_case(options.input, options.output, error))
    {
      bad_usage(options.output + ": " + error);
    }
  }
  else
  {
    if (!csrbf::apps::readable_point_set_extension(options.input))
    {
      bad_usage(options.input +
        ": unknown input extension (known: " + csrbf::apps::readable_point_set_extensions() +
        "; or an OpenFOAM case directory, .msh, .exo, .e)");
    }
    if (!csrbf::apps::writable_point_set_extension(options.output))
    {
      bad_usage(options.output +
        ": unknown output extension (known: " + csrbf::apps::writable_point_set_extensions() + ")");
    }
    check_output_type(csrbf::apps::data_type_of(options.input), options.output);
    if (named)
    {
      bad_usage(std::string(!options.fixed.empty() ? "--fixed"
                    : !options.slip.empty()        ? "--slip"
                                                   : "--motion") +
        " names boundaries, which " + options.input +
        " does not have: only cases (an OpenFOAM case, .msh, .exo) name them");
    }
  }
  if (!options.fold_report.empty() &&
    csrbf::apps::data_type_of(options.fold_report) != VTK_UNSTRUCTURED_GRID)
  {
    bad_usage("--fold-report writes a .vtu file, not " + options.fold_report);
  }
  if (options.landmarks.empty())
  {
    if (!options.array.empty() || !options.targets.empty())
    {
      bad_usage(std::string(options.array.empty() ? "--targets" : "--array") +
        " needs a mesh as LANDMARKS");
    }
    return options;
  }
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
  vtkPoints* warp_points,
  const Options& options)
{
  const auto start = std::chrono::steady_clock::now();
  const csrbf::apps::CellFolds cells = csrbf::apps::measure_cell_folds(before, after);
  const csrbf::apps::PointFolds points = csrbf::apps::measure_point_folds(transform, warp_points);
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
      const csrbf::apps::SpoiledCell& spoiled = cells.most_spoiled;
      if (spoiled.cell >= 0)
      {
        std::fprintf(stderr,
          "; most spoiled cell %lld at (%.6g, %.6g, %.6g): scaled Jacobian %.3g before, %.3g "
          "after (%.3g times)",
          static_cast<long long>(spoiled.cell),
          spoiled.centre[0],
          spoiled.centre[1],
          spoiled.centre[2],
          spoiled.before,
          spoiled.after,
          spoiled.ratio);
      }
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
  if (!folds)
  {
    return false;
  }
  std::string what;
  if (cells.turned > 0)
  {
    what = cell_part;
  }
  if (points.folded > 0)
  {
    what += (what.empty() ? "" : "; ") + point_part;
  }
  // The warp is linear in the displacements: at targets s + t (T - s) every point moves by t times
  // its displacement, and the first t at which the gate turns is found cell by cell and point by
  // point.
  const csrbf::apps::FirstFold cell_fold = csrbf::apps::first_cell_fold(before, after);
  const csrbf::apps::FirstFold point_fold = csrbf::apps::first_point_fold(transform, warp_points);
  const double safe = std::min(cell_fold.fraction, point_fold.fraction);
  std::snprintf(line, sizeof line, "%.3g", safe);
  std::string limit;
  if (cell_fold.id >= 0 && cell_fold.fraction <= point_fold.fraction)
  {
    limit = " (where cell " + std::to_string(cell_fold.id) + " turns inside out)";
  }
  else if (point_fold.id >= 0)
  {
    limit =
      " (where the Jacobian determinant reaches 0 at point " + std::to_string(point_fold.id) + ")";
  }
  std::cerr << program << ": largest safe fraction of the motion: " << line << limit
            << "; the landmarks' displacements times less than that do not fold the mesh\n";
  if (!options.fold_report.empty())
  {
    std::string error;
    if (csrbf::apps::write_folded_cells(before, after, options.fold_report, error))
    {
      std::cerr << program << ": " << options.fold_report << ": the " << cells.turned << " cell"
                << (cells.turned == 1 ? "" : "s")
                << " turned inside out, with their scaled Jacobian before and after\n";
    }
    else
    {
      std::cerr << program << ": " << options.fold_report << ": not written: " << error << "\n";
    }
  }
  std::cerr << program << ": " << options.input << ": the warp folds the mesh: " << what
            << (options.allow_folds ? "; written anyway (--allow-folds)"
                                    : "; nothing written (--allow-folds writes it anyway)")
            << "\n";
  return true;
}

//------------------------------------------------------------------------------
// What the warp is given to warp: a VTK point set, or a case in its own files with the point
// set it reads as.
struct MeshInput
{
  vtkSmartPointer<vtkPointSet> mesh;
  std::unique_ptr<csrbf::apps::MeshCase> mesh_case;
};

//------------------------------------------------------------------------------
MeshInput read_mesh_input(const Options& options)
{
  MeshInput in;
  if (!options.input_case)
  {
    in.mesh = read_input(options.input, true);
    return in;
  }
  std::string error;
  ProgressBar bar(std::string(program) + ": reading " + options.input);
  in.mesh_case =
    csrbf::apps::read_case(options.input, error, [&bar](double fraction) { bar.show(fraction); });
  bar.done();
  if (!in.mesh_case)
  {
    bad_data(options.input, error);
  }
  in.mesh = in.mesh_case->mesh();
  return in;
}

//------------------------------------------------------------------------------
// Every landmark as the output must meet it: its source, its target, and the mesh point it is
// (-1 for a landmark of LANDMARKS, which need not be one).
struct LandmarkTable
{
  std::vector<double> source, target; // 3 a landmark
  std::vector<vtkIdType> point;

  void add(const double s[3], const double t[3], vtkIdType id)
  {
    source.insert(source.end(), s, s + 3);
    target.insert(target.end(), t, t + 3);
    point.push_back(id);
  }
  std::size_t size() const { return point.size(); }
};

//------------------------------------------------------------------------------
// The named boundaries of the options on the case's points: the landmarks they make (fixed
// points and rigidly moved ones, ascending point ids), the points to keep bit for bit, and the
// sliding planes with their points.
struct NamedBoundaries
{
  LandmarkTable landmarks;
  std::vector<vtkIdType> fixed; // ascending
  std::vector<csrbf::apps::SlipPlane> planes;
  std::vector<vtkIdType> sliding;   // ascending, none of them a landmark
  std::vector<std::vector<int>> on; // the planes of each sliding point
  std::string summary;              // for the statistics
};

//------------------------------------------------------------------------------
NamedBoundaries named_boundaries(const Options& options, const csrbf::apps::MeshCase& mesh_case)
{
  using csrbf::apps::BoundarySet;
  NamedBoundaries named;
  vtkPoints* points = mesh_case.mesh()->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  // Each point's role: 0 free, 1 fixed, 2 moved (by motion[k]), 3 sliding; and which set said so.
  std::vector<signed char> role(n, 0);
  std::vector<int> by(n, -1);
  std::vector<std::string> said;
  std::vector<csrbf::apps::NamedMotion> motions;
  if (!options.motion.empty())
  {
    csrbf::apps::LandmarkError error;
    if (!csrbf::apps::read_motion_file(options.motion, motions, error))
    {
      bad_data(options.motion, error.message, error.line);
    }
  }
  auto find = [&](const std::string& name, const std::string& file)
  {
    std::string error;
    const BoundarySet* set = csrbf::apps::find_set(mesh_case.sets(), name, error);
    if (!set)
    {
      bad_data(file, error);
    }
    return set;
  };
  auto claim = [&](const BoundarySet& set, signed char as, const std::string& file)
  {
    said.push_back(set.name);
    const int who = static_cast<int>(said.size()) - 1;
    for (vtkIdType id : set.points)
    {
      if (role[id] != 0 && role[id] != 3 && as != 3 && (role[id] != as || as == 2))
      {
        double x[3];
        points->GetPoint(id, x);
        char where[96];
        std::snprintf(where, sizeof where, "(%.6g, %.6g, %.6g)", x[0], x[1], x[2]);
        bad_data(file,
          "point " + std::to_string(id) + " " + where + " is in both " +
            csrbf::apps::printable(said[by[id]], 64) + " (" + (role[id] == 1 ? "fixed" : "moved") +
            ") and " + csrbf::apps::printable(set.name, 64) + " (" + (as == 1 ? "fixed" : "moved") +
            "): a point can have one motion only");
      }
      if (as == 3 && role[id] != 0 && role[id] != 3)
      {
        continue; // a landmark already: it does not slide
      }
      if (role[id] == 3 && as != 3)
      {
        role[id] = 0; // from sliding to a landmark
      }
      role[id] = as;
      by[id] = who;
    }
  };
  std::string fixed_part, moved_part, slip_part;
  for (const std::string& name : options.fixed)
  {
    const BoundarySet* set = find(name, options.input);
    claim(*set, 1, options.input);
    fixed_part += (fixed_part.empty() ? "" : ", ") + csrbf::apps::printable(name, 64) + " (" +
      std::to_string(set->points.size()) + ")";
  }
  std::vector<const csrbf::apps::RigidMotion*> motion_of(n, nullptr);
  for (const csrbf::apps::NamedMotion& motion : motions)
  {
    std::string error;
    const BoundarySet* set = csrbf::apps::find_set(mesh_case.sets(), motion.name, error);
    if (!set)
    {
      bad_data(options.motion, error, motion.line);
    }
    claim(*set, 2, options.motion);
    for (vtkIdType id : set->points)
    {
      motion_of[id] = &motion.motion;
    }
    moved_part += (moved_part.empty() ? "" : ", ") + csrbf::apps::printable(motion.name, 64) +
      " (" + std::to_string(set->points.size()) + ")";
  }
  const double tolerance = 1e-6 * mesh_case.mesh()->GetLength();
  std::vector<std::vector<int>> planes_of(options.slip.empty() ? 0 : n);
  for (const std::string& name : options.slip)
  {
    const BoundarySet* set = find(name, options.input);
    csrbf::apps::SlipPlane plane;
    std::string error;
    if (!csrbf::apps::fit_slip_plane(*set, points, tolerance, plane, error))
    {
      bad_data(options.input, error);
    }
    claim(*set, 3, options.input);
    for (vtkIdType id : set->points)
    {
      planes_of[id].push_back(static_cast<int>(named.planes.size()));
    }
    named.planes.push_back(plane);
    slip_part += (slip_part.empty() ? "" : ", ") + csrbf::apps::printable(name, 64) + " (" +
      std::to_string(set->points.size()) + ")";
  }
  for (vtkIdType id = 0; id < n; ++id)
  {
    double x[3], y[3];
    points->GetPoint(id, x);
    if (role[id] == 1)
    {
      named.landmarks.add(x, x, id);
      named.fixed.push_back(id);
    }
    else if (role[id] == 2)
    {
      motion_of[id]->apply(x, y);
      named.landmarks.add(x, y, id);
    }
    else if (role[id] == 3)
    {
      named.sliding.push_back(id);
      named.on.push_back(planes_of[id]);
    }
  }
  auto part = [](const char* what, const std::string& list)
  { return list.empty() ? std::string() : std::string("; ") + what + " " + list; };
  named.summary =
    part("fixed", fixed_part) + part("moved", moved_part) + part("sliding", slip_part);
  if (!named.summary.empty())
  {
    named.summary.erase(0, 2);
  }
  return named;
}

//------------------------------------------------------------------------------
// The landmarks of LANDMARKS as the table holds them: sources, targets, no mesh point.
void add_given(vtkPoints* source, vtkPoints* target, LandmarkTable& table)
{
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); ++i)
  {
    double s[3], t[3];
    source->GetPoint(i, s);
    target->GetPoint(i, t);
    table.add(s, t, -1);
  }
}

//------------------------------------------------------------------------------
// The displacements of LANDMARKS as the filter would take them from `given` (its array, as read).
std::vector<double> given_displacements(const LandmarkInput& given)
{
  vtkPointData* data = given.points->GetPointData();
  vtkDataArray* array =
    given.array.empty() ? data->GetVectors() : data->GetArray(given.array.c_str());
  std::vector<double> d(3 * static_cast<std::size_t>(array->GetNumberOfTuples()));
  for (vtkIdType i = 0; i < array->GetNumberOfTuples(); ++i)
  {
    array->GetTuple(i, &d[3 * i]);
  }
  return d;
}

//------------------------------------------------------------------------------
// The landmarks the field is solved for, as the filter takes them: LANDMARKS' (its sources and
// displacements as read) and then the named boundaries' (skipping, in a 2D case, those whose twin
// on the front side stands for them), all taken into the plane of motion.
LandmarkInput field_landmarks(const LandmarkInput* given,
  const LandmarkTable& named,
  const csrbf::apps::PlaneOfMotion& plane)
{
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> displacement;
  displacement->SetName("Displacement");
  displacement->SetNumberOfComponents(3);
  auto add = [&](const double s[3], const double d[3])
  {
    double ps[3], pd[3];
    plane.to_plane(s, ps);
    plane.to_plane_displacement(s, d, pd);
    points->InsertNextPoint(ps);
    displacement->InsertNextTuple(pd);
  };
  if (given)
  {
    const std::vector<double> d = given_displacements(*given);
    for (vtkIdType i = 0; i < given->points->GetNumberOfPoints(); ++i)
    {
      double s[3];
      given->points->GetPoint(i, s);
      add(s, &d[3 * i]);
    }
  }
  for (std::size_t k = 0; k < named.size(); ++k)
  {
    const double* s = &named.source[3 * k];
    if (!plane.on_front(s))
    {
      continue;
    }
    const double d[3] = {
      named.target[3 * k] - s[0], named.target[3 * k + 1] - s[1], named.target[3 * k + 2] - s[2]
    };
    add(s, d);
  }
  auto set = vtkSmartPointer<vtkPolyData>::New();
  set->SetPoints(points);
  set->GetPointData()->AddArray(displacement);
  return { set, "Displacement" };
}

//------------------------------------------------------------------------------
// `mesh` with its points in double precision and taken into the plane of motion: what the filter
// warps.
vtkSmartPointer<vtkPointSet> mesh_to_warp(vtkPointSet* mesh,
  const csrbf::apps::PlaneOfMotion& plane)
{
  vtkPoints* points = mesh->GetPoints();
  if (points->GetDataType() == VTK_DOUBLE && plane.kind == csrbf::apps::PlaneOfMotion::Kind::none)
  {
    return mesh;
  }
  vtkNew<vtkPoints> in_plane;
  in_plane->SetDataTypeToDouble();
  in_plane->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3], y[3];
    points->GetPoint(i, x);
    plane.to_plane(x, y);
    in_plane->SetPoint(i, y);
  }
  vtkSmartPointer<vtkPointSet> copy;
  copy.TakeReference(mesh->NewInstance());
  copy->ShallowCopy(mesh);
  copy->SetPoints(in_plane);
  return copy;
}

//------------------------------------------------------------------------------
// The warped points, taken back from the plane of motion: `warped` (the filter's output points)
// for `original` (the input's).
vtkSmartPointer<vtkPoints> from_plane(vtkPoints* original,
  vtkPoints* warped,
  const csrbf::apps::PlaneOfMotion& plane)
{
  auto out = vtkSmartPointer<vtkPoints>::New();
  out->SetDataTypeToDouble();
  out->SetNumberOfPoints(original->GetNumberOfPoints());
  for (vtkIdType i = 0; i < original->GetNumberOfPoints(); ++i)
  {
    double x[3], y[3], z[3];
    original->GetPoint(i, x);
    warped->GetPoint(i, y);
    plane.from_plane(x, y, z);
    out->SetPoint(i, z);
  }
  return out;
}

//------------------------------------------------------------------------------
// `points` rounded to float, back in double: what a float file holds.
vtkSmartPointer<vtkPoints> rounded_to_float(vtkPoints* points)
{
  auto out = vtkSmartPointer<vtkPoints>::New();
  out->SetDataTypeToDouble();
  out->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    for (double& c : x)
    {
      c = static_cast<float>(c);
    }
    out->SetPoint(i, x);
  }
  return out;
}

//------------------------------------------------------------------------------
// Where the output puts a landmark: the mesh point it is, as stored, or (a landmark of LANDMARKS)
// the warp of its source, taken as the output stores points.
struct LandmarkPlacer
{
  vtkCSRBFTransform* transform;
  const csrbf::apps::PlaneOfMotion* plane;
  vtkPoints* stored;
  bool as_float;

  void place(const LandmarkTable& table, std::size_t k, double out[3]) const
  {
    if (table.point[k] >= 0)
    {
      this->stored->GetPoint(table.point[k], out);
      return;
    }
    const double* s = &table.source[3 * k];
    double p[3], w[3];
    this->plane->to_plane(s, p);
    this->transform->TransformPoint(p, w);
    this->plane->from_plane(s, w, out);
    if (this->as_float)
    {
      for (int c = 0; c < 3; ++c)
      {
        out[c] = static_cast<float>(out[c]);
      }
    }
  }
};

//------------------------------------------------------------------------------
// The largest distance between a landmark as the output holds it and its target.
double largest_landmark_error(const LandmarkTable& table, const LandmarkPlacer& placer)
{
  double largest = 0;
  for (std::size_t k = 0; k < table.size(); ++k)
  {
    double w[3];
    placer.place(table, k, w);
    const double* t = &table.target[3 * k];
    largest = std::max(largest,
      std::sqrt((w[0] - t[0]) * (w[0] - t[0]) + (w[1] - t[1]) * (w[1] - t[1]) +
        (w[2] - t[2]) * (w[2] - t[2])));
  }
  return largest;
}

//------------------------------------------------------------------------------
// Runs the filter once; exits 1, blaming `blame`, when it refuses. Times the solve and the warp.
void run_warp(vtkCSRBFWarpFilter* warp, const std::string& blame, double& solve_ms, double& warp_ms)
{
  vtkCSRBFTransform* transform = warp->GetTransform();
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
  solve_ms += std::chrono::duration<double, std::milli>(solved - start).count();
  warp_ms += std::chrono::duration<double, std::milli>(end - solved).count();
  for (const std::string& warning : warnings)
  {
    std::cerr << program << ": " << blame << ": warning: " << warning << "\n";
  }
  if (!warped)
  {
    bad_data(blame, error);
  }
}

} // namespace

//------------------------------------------------------------------------------
int main(int argc, char* argv[])
{
  using csrbf::apps::PlaneOfMotion;
  const Options options = parse_options(argc, argv);

  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  const bool have_given = !options.landmarks.empty();
  LandmarkInput given;
  if (have_given)
  {
    given = read_landmark_set(options, source, target);
  }

  MeshInput in = read_mesh_input(options);
  vtkPointSet* mesh = in.mesh;
  if (!in.mesh_case)
  {
    check_output_type(mesh->GetDataObjectType(), options.output);
  }
  std::cerr << program << ": " << options.input << ": "
            << (in.mesh_case ? in.mesh_case->description() + ", " : std::string())
            << mesh->GetNumberOfPoints() << " points, " << mesh->GetNumberOfCells() << " cells ("
            << csrbf::apps::data_type_name(mesh->GetDataObjectType()) << ")\n";

  // Named boundaries and the plane of motion of a 2D case.
  NamedBoundaries named;
  PlaneOfMotion plane;
  if (in.mesh_case)
  {
    named = named_boundaries(options, *in.mesh_case);
    std::string note;
    plane = csrbf::apps::find_plane_of_motion(*in.mesh_case, note);
    if (!note.empty())
    {
      std::cerr << program << ": " << options.input << ": " << note << "\n";
    }
    else if (plane.kind != PlaneOfMotion::Kind::none)
    {
      std::cerr << program << ": " << options.input << ": " << plane.describe() << "\n";
    }
    if (!named.summary.empty())
    {
      std::cerr << program << ": boundaries: " << named.summary << "\n";
    }
  }
  const std::string blame = have_given ? options.landmarks
    : options.motion.empty()           ? options.input
                                       : options.motion;
  if (!have_given && named.landmarks.size() == 0)
  {
    bad_data(blame, "no landmarks: the named boundaries hold no points");
  }
  // LANDMARKS alone on a 3-D mesh reach the filter as they were read; named boundaries and 2D
  // cases make a set of their own.
  const bool own_set =
    !have_given || named.landmarks.size() > 0 || plane.kind != PlaneOfMotion::Kind::none;
  LandmarkInput field =
    own_set ? field_landmarks(have_given ? &given : nullptr, named.landmarks, plane) : given;
  LandmarkTable all;
  add_given(source, target, all);
  for (std::size_t k = 0; k < named.landmarks.size(); ++k)
  {
    all.add(
      &named.landmarks.source[3 * k], &named.landmarks.target[3 * k], named.landmarks.point[k]);
  }

  vtkSmartPointer<vtkPointSet> to_warp = mesh_to_warp(mesh, plane);
  vtkNew<vtkCSRBFWarpFilter> warp;
  // One process holds every landmark: nothing to gather.
  warp->SetController(nullptr);
  csrbf::apps::set_warp_inputs(warp, to_warp, field);
  warp->SetSupportRadius(options.radius);
  // A displaced boundary (a landmark mesh, or named boundaries) without a radius: a multilevel
  // field that reaches a quarter of its diagonal, what a volume morph needs to keep its cells
  // (README, "Morph a volume mesh"); a few landmarks in a text file, or a radius of one's own:
  // one level unless asked.
  double coarse_radius = options.coarse_radius;
  const bool displaced_boundary = named.landmarks.size() > 0 ||
    (have_given && csrbf::apps::readable_point_set_extension(options.landmarks));
  const bool coarse_default =
    !options.coarse_radius_given && !options.radius_given && displaced_boundary;
  if (coarse_default)
  {
    coarse_radius = csrbf::apps::diagonal_fraction(
      own_set ? field.points->GetPoints() : source.GetPointer(), DefaultCoarseFraction);
  }
  warp->SetCoarseRadius(coarse_radius);
  warp->SetRegularization(options.regularization);
  if (options.affine_none)
  {
    warp->SetAffineModeToNone();
  }
  vtkCSRBFTransform* transform = warp->GetTransform();
  double solve_ms = 0, warp_ms = 0;
  run_warp(warp, blame, solve_ms, warp_ms);
  vtkSmartPointer<vtkPoints> moved =
    from_plane(mesh->GetPoints(), warp->GetOutput()->GetPoints(), plane);

  // Sliding boundaries: their points, slid into their planes from where the field took them,
  // become landmarks of a second field, so that the points near them follow the slide.
  if (!named.sliding.empty())
  {
    csrbf::apps::slide_in_planes(mesh->GetPoints(), moved, named.planes, named.sliding, named.on);
    LandmarkTable with = named.landmarks;
    for (vtkIdType id : named.sliding)
    {
      double x[3], y[3];
      mesh->GetPoints()->GetPoint(id, x);
      moved->GetPoint(id, y);
      with.add(x, y, id);
    }
    field = field_landmarks(have_given ? &given : nullptr, with, plane);
    csrbf::apps::set_warp_inputs(warp, to_warp, field);
    run_warp(warp, blame, solve_ms, warp_ms);
    moved = from_plane(mesh->GetPoints(), warp->GetOutput()->GetPoints(), plane);
    csrbf::apps::slide_in_planes(mesh->GetPoints(), moved, named.planes, named.sliding, named.on);
  }
  for (vtkIdType id : named.fixed)
  {
    moved->SetPoint(id, mesh->GetPoints()->GetPoint(id));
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

  // The points as the output will hold them, and the landmarks met on those.
  const double diagonal = mesh->GetLength();
  vtkSmartPointer<vtkPoints> stored = moved;
  LandmarkPlacer placer{ transform, &plane, moved, false };
  std::string precision_note;
  if (in.mesh_case)
  {
    stored = vtkSmartPointer<vtkPoints>::New();
    in.mesh_case->stored_points(moved, stored);
    placer.stored = stored;
  }
  else
  {
    const std::string ext =
      options.output.size() >= 4 ? options.output.substr(options.output.size() - 4) : std::string();
    std::string lower = ext;
    for (char& c : lower)
    {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const bool float_only = lower == ".stl" || lower == ".ply";
    if (float_only || mesh->GetPoints()->GetDataType() == VTK_FLOAT)
    {
      vtkSmartPointer<vtkPoints> rounded = rounded_to_float(moved);
      const LandmarkPlacer as_float{ transform, &plane, rounded, true };
      const double float_error = largest_landmark_error(all, as_float);
      if (float_only || float_error <= 1e-9 * diagonal)
      {
        stored = rounded;
        placer = as_float;
      }
      else
      {
        char line[256];
        std::snprintf(line,
          sizeof line,
          "points written in double precision: in float they would miss a landmark by %.3g "
          "(%.3g of the diagonal, more than 1e-09)",
          float_error,
          float_error / diagonal);
        precision_note = line;
      }
    }
  }
  const double landmark_error = largest_landmark_error(all, placer);
  std::fprintf(stderr,
    "%s: solve %.3g ms, warp %.3g ms\n%s: largest landmark error %.3g (%.3g of the diagonal)"
    " on the points as written\n",
    program,
    solve_ms,
    warp_ms,
    program,
    landmark_error,
    landmark_error / diagonal);
  if (!precision_note.empty())
  {
    std::cerr << program << ": " << options.output << ": " << precision_note << "\n";
  }
  if (options.regularization == 0 && !(landmark_error <= 1e-6 * diagonal))
  {
    char line[256];
    std::snprintf(line,
      sizeof line,
      "the warp misses a landmark by %.3g (%.3g of the mesh's diagonal; at most 1e-06 without "
      "--regularization): nothing written",
      landmark_error,
      landmark_error / diagonal);
    bad_data(blame, line);
  }

  // The output as it will be written.
  vtkSmartPointer<vtkPointSet> warped;
  if (in.mesh_case)
  {
    warped = vtkSmartPointer<vtkUnstructuredGrid>::New();
    warped->ShallowCopy(in.mesh_case->mesh());
  }
  else
  {
    warped = warp->GetOutput();
  }
  vtkSmartPointer<vtkPoints> written = stored;
  if (placer.as_float && !in.mesh_case)
  {
    written = vtkSmartPointer<vtkPoints>::New();
    written->SetDataTypeToFloat();
    written->SetNumberOfPoints(stored->GetNumberOfPoints());
    for (vtkIdType i = 0; i < stored->GetNumberOfPoints(); ++i)
    {
      written->SetPoint(i, stored->GetPoint(i));
    }
  }
  warped->SetPoints(written);
  if (report_folds(transform, mesh, warped, to_warp->GetPoints(), options) && !options.allow_folds)
  {
    return 3;
  }
  std::string error;
  if (in.mesh_case)
  {
    if (!in.mesh_case->write(moved, options.output, error))
    {
      bad_data(options.output, error);
    }
    return 0;
  }
  const int legacy = csrbf::apps::legacy_file_version(options.input) == 51 ? 51 : 42;
  if (!csrbf::apps::write_point_set(warped, options.output, error, legacy))
  {
    bad_data(options.output, error);
  }
  return 0;
}
