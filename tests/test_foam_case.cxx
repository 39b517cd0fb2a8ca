// OpenFOAM cases read and written in place (apps/foam_case.h), on cases made at run time from
// Debian's openfoam-examples with OpenFOAM's own tools as the references (foam_cases.h):
//
//   reading    the tutorial airFoil2D as shipped (gzipped ASCII), converted to binary by
//              foamFormatConvert, and decomposed by decomposePar with and without the
//              reconstructed mesh: the same points, bit for bit, and the same sets, whose sizes
//              are checkMesh's; other list forms (64-bit labels, 32-bit scalars, the compact
//              face list in text, uniform and unsized lists, comments) read as the same mesh;
//   cells      every cell of tutorial meshes and of blocks of VTK's own cells that checkMesh
//              finds valid is measured valid, of the types checkMesh counts; the same meshes
//              mirrored (every cell inside out) are measured inverted; cells whose faces do not
//              close up become polyhedra;
//   writing    moved points written to a new case read back bit for bit through
//              foamFormatConvert (ASCII, 17 digits), every other file byte-identical, checkMesh's
//              geometry checks passing; numbers whose shortest text OpenFOAM reads as another
//              double read back exactly (foamFormatConvert to binary); in place; outputs that are
//              refused with nothing written;
//   refusals   damaged files and decompositions, each refused in its own one line;
//   VTK        what vtkOpenFOAMReader gives for the same case (its order, not its bits).
#include "foam_case.h"
#include "foam_cases.h"
#include "fold_check.h"

#include <gtest/gtest.h>

#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkOpenFOAMReader.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using csrbf::apps::BoundarySet;
using csrbf::apps::MeshCase;
using csrbf::apps::read_foam_case;

namespace
{

//------------------------------------------------------------------------------
// The case in `dir`, read; fails the test (and returns null) when it is refused.
std::unique_ptr<MeshCase> read_ok(const std::string& dir)
{
  std::string error;
  std::unique_ptr<MeshCase> mesh_case = read_foam_case(dir, error);
  EXPECT_TRUE(mesh_case) << dir << ": " << error;
  return mesh_case;
}

//------------------------------------------------------------------------------
// The points of a case as doubles, 3 per point.
std::vector<double> points_of(const MeshCase& mesh_case)
{
  vtkPoints* points = mesh_case.mesh()->GetPoints();
  std::vector<double> xyz(3 * static_cast<std::size_t>(points->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, xyz.data() + 3 * i);
  }
  return xyz;
}

//------------------------------------------------------------------------------
bool same_bits(const std::vector<double>& a, const std::vector<double>& b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

//------------------------------------------------------------------------------
// How many cells of each VTK type a mesh has.
std::map<int, long> type_counts(vtkUnstructuredGrid* grid)
{
  std::map<int, long> counts;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c)
  {
    ++counts[grid->GetCellType(c)];
  }
  return counts;
}

//------------------------------------------------------------------------------
// The VTK types checkMesh's counts should become: its prisms are VTK wedges; its wedges (a
// hexahedron with one edge collapsed), tet wedges and polyhedra are polyhedra here.
std::map<int, long> expected_types(const std::map<std::string, long>& check)
{
  std::map<int, long> counts;
  const auto count = [&](const char* name)
  {
    const auto found = check.find(name);
    return found == check.end() ? 0L : found->second;
  };
  counts[VTK_HEXAHEDRON] = count("hexahedra");
  counts[VTK_WEDGE] = count("prisms");
  counts[VTK_PYRAMID] = count("pyramids");
  counts[VTK_TETRA] = count("tetrahedra");
  counts[VTK_POLYHEDRON] = count("wedges") + count("tet wedges") + count("polyhedra");
  for (auto it = counts.begin(); it != counts.end();)
  {
    it = it->second == 0 ? counts.erase(it) : std::next(it);
  }
  return counts;
}

//------------------------------------------------------------------------------
const BoundarySet* find_set(const MeshCase& mesh_case, const std::string& name)
{
  for (const BoundarySet& set : mesh_case.sets())
  {
    if (set.name == name)
    {
      return &set;
    }
  }
  return nullptr;
}

} // namespace

//------------------------------------------------------------------------------
TEST(FoamCase, AirfoilReadAsCheckMeshCountsIt)
{
  const std::string dir = foam_cases::airfoil();
  const std::string check = foam_cases::check_mesh(dir);
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  EXPECT_EQ(mesh_case->description(), "OpenFOAM case (ASCII, gzipped)");
  vtkUnstructuredGrid* grid = mesh_case->mesh();
  EXPECT_EQ(grid->GetNumberOfPoints(), 21812);
  EXPECT_EQ(grid->GetPoints()->GetDataType(), VTK_DOUBLE);
  EXPECT_EQ(type_counts(grid), expected_types(foam_cases::cell_counts(check)));

  // Patches in the boundary file's order, then the groups OpenFOAM gives wall and empty patches.
  struct Expected
  {
    const char* name;
    const char* kind;
    const char* type;
  };
  const Expected expected[] = {
    { "inlet", "patch", "patch" },
    { "outlet", "patch", "patch" },
    { "walls", "patch", "wall" },
    { "frontAndBack", "patch", "empty" },
    { "wall", "patch group", "" },
    { "empty", "patch group", "" },
  };
  ASSERT_EQ(mesh_case->sets().size(), std::size(expected));
  const std::map<std::string, long> points = foam_cases::patch_point_counts(check);
  for (std::size_t k = 0; k < std::size(expected); ++k)
  {
    const BoundarySet& set = mesh_case->sets()[k];
    SCOPED_TRACE(set.name);
    EXPECT_EQ(set.name, expected[k].name);
    EXPECT_EQ(set.kind, expected[k].kind);
    EXPECT_EQ(set.type, expected[k].type);
    EXPECT_TRUE(std::is_sorted(set.points.begin(), set.points.end()));
    EXPECT_EQ(std::adjacent_find(set.points.begin(), set.points.end()), set.points.end());
    const std::string patch = set.kind == "patch" ? set.name
      : set.name == "wall"                        ? "walls"
                                                  : "frontAndBack";
    ASSERT_TRUE(points.count(patch)) << check;
    EXPECT_EQ(static_cast<long>(set.points.size()), points.at(patch));
  }
  // A 2-D mesh: every point is on the front or the back.
  EXPECT_EQ(static_cast<vtkIdType>(find_set(*mesh_case, "frontAndBack")->points.size()),
    grid->GetNumberOfPoints());
}

//------------------------------------------------------------------------------
TEST(FoamCase, EveryFormGivesTheSameBits)
{
  const auto reference = read_ok(foam_cases::airfoil());
  ASSERT_TRUE(reference);
  const std::vector<double> xyz = points_of(*reference);
  const std::map<int, long> types = type_counts(reference->mesh());
  // The pieces beside an empty constant/polyMesh, as a decomposed case may keep it.
  foam_cases::Scratch scratch;
  const std::string empty_mesh = scratch.dir + "/empty_mesh";
  foam_cases::copy_dir(foam_cases::airfoil_decomposed_only(), empty_mesh);
  fs::create_directories(empty_mesh + "/constant/polyMesh");
  struct Form
  {
    std::string dir;
    const char* description;
  };
  const Form forms[] = {
    { empty_mesh, "OpenFOAM case (3 processors, ASCII)" },
    { foam_cases::airfoil_binary(), "OpenFOAM case (binary)" },
    { foam_cases::airfoil_binary_gzipped(), "OpenFOAM case (binary, gzipped)" },
    { foam_cases::airfoil_decomposed(),
      "OpenFOAM case (3 processors and the reconstructed mesh, mixed formats)" },
    { foam_cases::airfoil_decomposed_only(), "OpenFOAM case (3 processors, ASCII)" },
    { foam_cases::airfoil_decomposed_binary(),
      "OpenFOAM case (4 processors and the reconstructed mesh, mixed formats)" },
    { foam_cases::airfoil_decomposed_gzipped_only(),
      "OpenFOAM case (2 processors, ASCII, gzipped)" },
  };
  for (const Form& form : forms)
  {
    SCOPED_TRACE(form.dir);
    const auto mesh_case = read_ok(form.dir);
    ASSERT_TRUE(mesh_case);
    EXPECT_EQ(mesh_case->description(), form.description);
    EXPECT_TRUE(same_bits(points_of(*mesh_case), xyz));
    EXPECT_EQ(type_counts(mesh_case->mesh()), types);
    ASSERT_EQ(mesh_case->sets().size(), reference->sets().size());
    for (std::size_t k = 0; k < reference->sets().size(); ++k)
    {
      const BoundarySet& a = mesh_case->sets()[k];
      const BoundarySet& b = reference->sets()[k];
      EXPECT_EQ(a.name, b.name);
      EXPECT_EQ(a.kind, b.kind);
      EXPECT_EQ(a.type, b.type);
      EXPECT_EQ(a.points, b.points) << a.name;
    }
  }
}

//------------------------------------------------------------------------------
class TutorialCells : public ::testing::TestWithParam<std::string>
{
};

TEST_P(TutorialCells, AreValidAndOfCheckMeshsTypes)
{
  const std::string dir = foam_cases::tutorial_mesh(GetParam());
  const std::string check = foam_cases::check_mesh(dir);
  ASSERT_TRUE(foam_cases::geometry_ok(check)) << check;
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  vtkUnstructuredGrid* grid = mesh_case->mesh();
  const std::map<int, long> types = type_counts(grid);
  EXPECT_EQ(types, expected_types(foam_cases::cell_counts(check)));
  const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(grid, grid);
  EXPECT_EQ(folds.cells_3d, grid->GetNumberOfCells());
  EXPECT_EQ(folds.measured,
    grid->GetNumberOfCells() - (types.count(VTK_POLYHEDRON) ? types.at(VTK_POLYHEDRON) : 0));
  EXPECT_EQ(folds.inverted_before, 0);
}

INSTANTIATE_TEST_SUITE_P(FoamCase,
  TutorialCells,
  ::testing::ValuesIn(foam_cases::tutorial_mesh_names()),
  [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

//------------------------------------------------------------------------------
// Blocks of VTK's own valid cells of each type written as OpenFOAM meshes, and the tetgen box:
// checkMesh finds them valid, and every cell is read back as its type and measured valid; the
// same meshes mirrored are inside out for checkMesh, and every cell is measured inverted.
TEST(FoamCase, CellsOfEveryTypeValidAndMirroredInverted)
{
  struct Block
  {
    const char* name;
    int type;
    bool merge_pairs; // cells 2k and 2k + 1 made one: polyhedra
  };
  const Block blocks[] = {
    { "hexahedra", VTK_HEXAHEDRON, false },
    { "wedges", VTK_WEDGE, false },
    { "pyramids", VTK_PYRAMID, false },
    { "tetrahedra", VTK_TETRA, false },
    { "polyhedra", VTK_WEDGE, true },
  };
  foam_cases::Scratch scratch;
  for (const Block& block : blocks)
  {
    for (bool mirror : { false, true })
    {
      SCOPED_TRACE(std::string(block.name) + (mirror ? ", mirrored" : ""));
      const auto cells = foam_cases::vtk_block(block.type);
      std::vector<int> merge;
      if (block.merge_pairs)
      {
        for (vtkIdType c = 0; c < cells->GetNumberOfCells(); ++c)
        {
          merge.push_back(static_cast<int>(c / 2));
        }
      }
      const std::string dir = scratch.dir + "/" + block.name + (mirror ? "_mirrored" : "");
      foam_cases::write_poly_mesh(dir, cells, merge, mirror);
      const std::string check = foam_cases::check_mesh(dir);
      EXPECT_EQ(foam_cases::geometry_ok(check), !mirror) << check;
      const auto mesh_case = read_ok(dir);
      ASSERT_TRUE(mesh_case);
      vtkUnstructuredGrid* grid = mesh_case->mesh();
      const vtkIdType n = grid->GetNumberOfCells();
      EXPECT_EQ(n, block.merge_pairs ? cells->GetNumberOfCells() / 2 : cells->GetNumberOfCells());
      EXPECT_EQ(type_counts(grid),
        (std::map<int, long>{ { block.merge_pairs ? VTK_POLYHEDRON : block.type, n } }));
      const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(grid, grid);
      EXPECT_EQ(folds.measured, block.merge_pairs ? 0 : n);
      EXPECT_EQ(folds.inverted_before, mirror ? folds.measured : 0);
    }
  }
}

//------------------------------------------------------------------------------
TEST(FoamCase, TetgenBoxIsValidTetrahedra)
{
  const std::string dir = foam_cases::tetgen_box();
  const std::string check = foam_cases::check_mesh(dir);
  ASSERT_TRUE(foam_cases::geometry_ok(check)) << check;
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  vtkUnstructuredGrid* grid = mesh_case->mesh();
  EXPECT_EQ(type_counts(grid), expected_types(foam_cases::cell_counts(check)));
  const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(grid, grid);
  EXPECT_EQ(folds.measured, grid->GetNumberOfCells());
  EXPECT_EQ(folds.inverted_before, 0);
}

namespace
{

//------------------------------------------------------------------------------
// The points of `mesh_case` moved smoothly within their planes (z stays: 2-D cases stay 2-D),
// by about 1e-3: every coordinate a full double.
vtkSmartPointer<vtkPoints> moved_points(const MeshCase& mesh_case)
{
  auto moved = vtkSmartPointer<vtkPoints>::New();
  moved->SetDataTypeToDouble();
  vtkPoints* points = mesh_case.mesh()->GetPoints();
  moved->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    const double dx = 1e-3 * std::sin(0.37 * x[1] + 0.11 * x[0] + 0.5);
    const double dy = 1e-3 * std::cos(0.23 * x[0] - 0.19 * x[1]);
    x[0] += dx;
    x[1] += dy;
    moved->SetPoint(i, x);
  }
  return moved;
}

//------------------------------------------------------------------------------
std::vector<double> coordinates(vtkPoints* points)
{
  std::vector<double> xyz(3 * static_cast<std::size_t>(points->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, xyz.data() + 3 * i);
  }
  return xyz;
}

//------------------------------------------------------------------------------
// The points files of a case: each polyMesh's points or points.gz, relative to the case.
std::vector<std::string> points_files(const std::map<std::string, std::string>& tree)
{
  std::vector<std::string> names;
  for (const auto& [name, bytes] : tree)
  {
    const fs::path path(name);
    if (path.parent_path().filename() == "polyMesh" &&
      (path.filename() == "points" || path.filename() == "points.gz"))
    {
      names.push_back(name);
    }
  }
  return names;
}

//------------------------------------------------------------------------------
// The labels of a label list file as OpenFOAM writes it: ASCII, or binary with 32-bit labels,
// plain or gzipped.
std::vector<long> labels_of(const std::string& path)
{
  const bool gzipped = path.size() > 3 && path.substr(path.size() - 3) == ".gz";
  const std::string text = gzipped ? foam_cases::gunzipped(path) : foam_cases::read_bytes(path);
  if (text.find("format      binary;") == std::string::npos)
  {
    return foam_cases::ascii_labels(path);
  }
  const std::size_t header_end = text.find("\n}");
  const std::size_t open = text.find('(', header_end);
  const long count = std::stol(text.substr(text.rfind('\n', open - 2) + 1));
  std::vector<long> labels(static_cast<std::size_t>(count));
  for (long i = 0; i < count; ++i)
  {
    std::int32_t v;
    std::memcpy(&v, text.data() + open + 1 + 4 * i, 4);
    labels[static_cast<std::size_t>(i)] = v;
  }
  return labels;
}

//------------------------------------------------------------------------------
// The processor directories of a case, by number.
int processors_in(const std::string& dir)
{
  int count = 0;
  while (fs::is_directory(dir + "/processor" + std::to_string(count)))
  {
    ++count;
  }
  return count;
}

} // namespace

//------------------------------------------------------------------------------
// A case written with moved points, in each form: only its points files differ from the
// input's; this reader and OpenFOAM (foamFormatConvert, 17 digits) read the stored points back
// bit for bit, in every processor through pointProcAddressing; checkMesh's geometry checks pass.
TEST(FoamCase, WrittenCaseReadsBackThroughOpenFoam)
{
  const std::string forms[] = {
    foam_cases::airfoil(),
    foam_cases::airfoil_binary(),
    foam_cases::airfoil_binary_gzipped(),
    foam_cases::airfoil_decomposed(),
    foam_cases::airfoil_decomposed_only(),
    foam_cases::airfoil_decomposed_binary(),
    foam_cases::airfoil_decomposed_gzipped_only(),
  };
  foam_cases::Scratch scratch;
  int count = 0;
  for (const std::string& input : forms)
  {
    SCOPED_TRACE(input);
    const std::string output = scratch.dir + "/out" + std::to_string(count++);
    const auto mesh_case = read_ok(input);
    ASSERT_TRUE(mesh_case);
    const vtkSmartPointer<vtkPoints> moved = moved_points(*mesh_case);
    vtkNew<vtkPoints> stored;
    mesh_case->stored_points(moved, stored);
    const std::vector<double> expected = coordinates(stored);
    EXPECT_TRUE(same_bits(expected, coordinates(moved))); // full doubles are stored as they are
    std::string error;
    ASSERT_TRUE(mesh_case->write(moved, output, error)) << error;

    // Only the points files changed.
    const auto before = foam_cases::tree(input);
    const auto after = foam_cases::tree(output);
    const std::vector<std::string> points = points_files(before);
    ASSERT_EQ(points, points_files(after));
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [name, bytes] : before)
    {
      ASSERT_TRUE(after.count(name)) << name;
      const bool is_points = std::find(points.begin(), points.end(), name) != points.end();
      EXPECT_EQ(after.at(name) == bytes, !is_points) << name;
    }

    // This reader reads back what was stored.
    const auto written = read_ok(output);
    ASSERT_TRUE(written);
    EXPECT_TRUE(same_bits(points_of(*written), expected));
    EXPECT_EQ(written->description(), mesh_case->description());

    // OpenFOAM reads back the same bits, and finds the geometry valid.
    if (fs::is_directory(output + "/constant/polyMesh"))
    {
      const std::string copy = output + "_openfoam";
      foam_cases::copy_dir(output, copy);
      fs::remove_all(copy + "/processor0"); // foamFormatConvert -constant ignores processors
      EXPECT_TRUE(same_bits(foam_cases::points_through_openfoam(copy), expected));
      const std::string check = foam_cases::check_mesh(copy);
      EXPECT_TRUE(foam_cases::geometry_ok(check)) << check;
    }
    for (int k = 0; k < processors_in(output); ++k)
    {
      const std::string piece = output + "_processor" + std::to_string(k);
      foam_cases::processor_case(output, k, piece);
      std::string map_file = piece + "/constant/polyMesh/pointProcAddressing";
      map_file += fs::exists(map_file) ? "" : ".gz";
      const std::vector<long> to_mesh = labels_of(map_file);
      const std::vector<double> read = foam_cases::points_through_openfoam(piece);
      ASSERT_EQ(read.size(), 3 * to_mesh.size());
      std::vector<double> mapped;
      for (long g : to_mesh)
      {
        mapped.insert(mapped.end(), expected.begin() + 3 * g, expected.begin() + 3 * g + 3);
      }
      EXPECT_TRUE(same_bits(read, mapped)) << "processor" << k;
    }
  }
  for (const auto& entry : fs::directory_iterator(scratch.dir))
  {
    EXPECT_NE(entry.path().filename().string()[0], '.') << "a temporary left: " << entry.path();
  }
}

//------------------------------------------------------------------------------
// Coordinates whose shortest text OpenFOAM reads as another double (it rounds through long
// double), and the limits of what it reads from text, written to an ASCII case: OpenFOAM
// (foamFormatConvert to binary) reads back exactly the stored points, which are the moved ones
// but for magnitudes up to 1e-300, stored as +0.
TEST(FoamCase, WrittenNumbersReadBackThroughOpenFoam)
{
  foam_cases::Scratch scratch;
  const auto mesh_case = read_ok(foam_cases::cavity());
  ASSERT_TRUE(mesh_case);
  const vtkIdType n = mesh_case->mesh()->GetNumberOfPoints();
  std::vector<double> values;
  for (const char* text : { "0.421764",
         "0.986512",
         "0.609153",
         "0.199753",
         "0.656028",
         "0.265514",
         "-0.265514",
         "421764",
         "1e300",
         "-1e300",
         "1.0000000000000002e-300" })
  {
    values.push_back(std::strtod(text, nullptr)); // the nearest doubles
  }
  const double flushed[] = { 1e-300, -1e-300, 5e-324, -0.0, 1e-310 };
  values.insert(values.end(), std::begin(flushed), std::end(flushed));
  std::uint64_t state = 12345;
  while (static_cast<vtkIdType>(values.size()) < 3 * n)
  {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const double unit = static_cast<double>(state >> 11) / 9007199254740992.0;
    const int exponent = static_cast<int>(state % 35) - 30; // OpenFOAM traps overflows
    values.push_back((unit - 0.5) * std::pow(10.0, exponent));
  }
  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    moved->SetPoint(i, values.data() + 3 * i);
  }
  vtkNew<vtkPoints> stored;
  mesh_case->stored_points(moved, stored);
  std::vector<double> expected = coordinates(stored);
  for (std::size_t k = 0; k < values.size(); ++k)
  {
    const bool flush = std::fabs(values[k]) <= 1e-300;
    const double want = flush ? 0.0 : values[k];
    ASSERT_EQ(std::memcmp(&expected[k], &want, sizeof(double)), 0) << k << ": " << values[k];
  }

  const std::string output = scratch.dir + "/out";
  std::string error;
  ASSERT_TRUE(mesh_case->write(moved, output, error)) << error;
  const auto written = read_ok(output);
  ASSERT_TRUE(written);
  EXPECT_TRUE(same_bits(points_of(*written), expected));
  // At most 17 significant digits each.
  const std::string text = foam_cases::read_bytes(output + "/constant/polyMesh/points");
  std::size_t longest = 0;
  std::string longest_text;
  const std::size_t list_end = text.find("\n)\n");
  for (std::size_t k = text.find("\n(\n(") + 3; k < list_end;)
  {
    const std::size_t end = text.find_first_of(" ()\n", k);
    std::string number = text.substr(k, end - k);
    number = number.substr(0, number.find('e'));
    number.erase(
      std::remove_if(number.begin(), number.end(), [](char c) { return c == '-' || c == '.'; }),
      number.end());
    number.erase(0, number.find_first_not_of('0'));
    if (number.size() > longest)
    {
      longest = number.size();
      longest_text = text.substr(k, end - k);
    }
    k = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_LE(longest, 17u) << longest_text;
  EXPECT_NE(text.find("(0.42176399999999997 "), std::string::npos); // not "0.421764"

  foam_cases::set_entry(output + "/system/controlDict", "writeFormat", "binary");
  // OpenFOAM computes face areas of these points and traps their overflows unless told not to.
  ASSERT_EQ(
    foam_cases::run("FOAM_SIGFPE=false foamFormatConvert -constant -case '" + output + "'"), 0);
  const std::string binary = foam_cases::read_bytes(output + "/constant/polyMesh/points");
  const std::string head = std::to_string(n) + "\n(";
  const std::size_t block = binary.find(head);
  ASSERT_NE(block, std::string::npos);
  ASSERT_GE(binary.size(), block + head.size() + 24 * static_cast<std::size_t>(n));
  std::vector<double> read(3 * static_cast<std::size_t>(n));
  std::memcpy(read.data(), binary.data() + block + head.size(), 24 * static_cast<std::size_t>(n));
  for (std::size_t k = 0; k < read.size(); ++k)
  {
    ASSERT_EQ(std::memcmp(&read[k], &expected[k], sizeof(double)), 0)
      << k << ": OpenFOAM read " << read[k] << " for " << expected[k];
  }
}

//------------------------------------------------------------------------------
// The input case itself as the output: its points files replaced (reconstructed and every
// processor's), nothing else changed or left behind.
TEST(FoamCase, WrittenInPlace)
{
  foam_cases::Scratch scratch;
  const std::string dir = scratch.dir + "/case";
  foam_cases::copy_dir(foam_cases::airfoil_decomposed(), dir);
  const auto before = foam_cases::tree(dir);
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  const vtkSmartPointer<vtkPoints> moved = moved_points(*mesh_case);
  std::string error;
  ASSERT_TRUE(mesh_case->write(moved, dir + "/", error)) << error;
  const auto after = foam_cases::tree(dir);
  const std::vector<std::string> points = points_files(before);
  ASSERT_EQ(points.size(), 4u);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [name, bytes] : before)
  {
    ASSERT_TRUE(after.count(name)) << name;
    const bool is_points = std::find(points.begin(), points.end(), name) != points.end();
    EXPECT_EQ(after.at(name) == bytes, !is_points) << name;
  }
  const auto written = read_ok(dir);
  ASSERT_TRUE(written);
  EXPECT_TRUE(same_bits(points_of(*written), coordinates(moved)));
}

//------------------------------------------------------------------------------
// Outputs and points that cannot be written: each refused in its line, and nothing written.
TEST(FoamCase, WriteRefusals)
{
  foam_cases::Scratch scratch;
  const std::string dir = scratch.dir + "/case";
  foam_cases::copy_dir(foam_cases::cavity(), dir);
  foam_cases::write_bytes(scratch.dir + "/file", "text");
  fs::create_directory(scratch.dir + "/empty");
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  const vtkIdType n = mesh_case->mesh()->GetNumberOfPoints();
  struct Refusal
  {
    const char* what;
    std::string output;
    std::function<void(vtkPoints*)> change; // of the moved points
    std::string error;
  };
  const Refusal refusals[] = {
    { "an existing file",
      scratch.dir + "/file",
      nullptr,
      "it exists: give a new directory, or the input case itself to morph it in place" },
    { "an existing directory",
      scratch.dir + "/empty/",
      nullptr,
      "it exists: give a new directory, or the input case itself to morph it in place" },
    { "inside the case",
      dir + "/constant/copy",
      nullptr,
      "it lies inside the input case: give a directory outside it" },
    { "in a missing directory",
      scratch.dir + "/missing/out",
      nullptr,
      "cannot make it: No such file or directory" },
    { "too few points",
      scratch.dir + "/out",
      [n](vtkPoints* p) { p->SetNumberOfPoints(n - 1); },
      "cannot write the case: 881 points for a mesh of 882" },
    { "not finite",
      scratch.dir + "/out",
      [](vtkPoints* p) { p->SetPoint(3, 0, std::nan(""), 0); },
      "cannot write the case: moved point 3 is not finite" },
    { "beyond OpenFOAM's numbers",
      dir,
      [](vtkPoints* p) { p->SetPoint(5, 0, 0, -2e300); },
      "cannot write the case: moved point 5 lies beyond 1e300, which OpenFOAM does not read" },
  };
  const auto before = foam_cases::tree(scratch.dir);
  for (const Refusal& refusal : refusals)
  {
    SCOPED_TRACE(refusal.what);
    vtkNew<vtkPoints> moved;
    moved->SetDataTypeToDouble();
    moved->DeepCopy(mesh_case->mesh()->GetPoints());
    if (refusal.change)
    {
      refusal.change(moved);
    }
    std::string error;
    EXPECT_FALSE(mesh_case->write(moved, refusal.output, error));
    EXPECT_EQ(error, refusal.error);
    EXPECT_EQ(foam_cases::tree(scratch.dir), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch.dir))
    {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(std::count_if(
                names.begin(), names.end(), [](const std::string& name) { return name[0] == '.'; }),
      0);
  }
}

namespace
{

/// A change to a file's bytes.
using Damage = std::function<std::string(const std::string&)>;

//------------------------------------------------------------------------------
// The lines of a text (each with its '\n') and back.
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size())
  {
    const std::size_t end = text.find('\n', start);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, next - start));
    start = next;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines)
  {
    text += line;
  }
  return text;
}

//------------------------------------------------------------------------------
// Line `n` (from 1) replaced by `line`.
Damage replace_line(std::size_t n, const std::string& line)
{
  return [n, line](const std::string& text)
  {
    std::vector<std::string> lines = lines_of(text);
    lines.at(n - 1) = line + "\n";
    return joined(lines);
  };
}

Damage remove_line(std::size_t n)
{
  return [n](const std::string& text)
  {
    std::vector<std::string> lines = lines_of(text);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(n - 1));
    return joined(lines);
  };
}

Damage first_lines(std::size_t n)
{
  return [n](const std::string& text)
  {
    std::vector<std::string> lines = lines_of(text);
    lines.resize(n);
    return joined(lines);
  };
}

Damage both(const Damage& a, const Damage& b)
{
  return [a, b](const std::string& text) { return b(a(text)); };
}

//------------------------------------------------------------------------------
// The first `n` bytes of a file; with `from_list`, the first `n` bytes after the '(' that opens
// its list (that after the header).
Damage first_bytes(std::size_t n, bool from_list = false)
{
  return [n, from_list](const std::string& bytes)
  {
    const std::size_t base = from_list ? bytes.find('(', bytes.find("\n}")) + 1 : 0;
    return bytes.substr(0, base + n);
  };
}

//------------------------------------------------------------------------------
// A raw 32-bit label of a binary list, `index` values after the '(' opening the list that
// follows `count` (its size as text), set to `value`.
Damage raw_label(const std::string& count, std::size_t index, std::int32_t value)
{
  return [count, index, value](const std::string& bytes)
  {
    std::string out = bytes;
    const std::size_t at = out.find("\n" + count + "\n(") + count.size() + 3 + 4 * index;
    std::memcpy(out.data() + at, &value, 4);
    return out;
  };
}

//------------------------------------------------------------------------------
// `from` replaced by `to` (the first time).
Damage replace_text(const std::string& from, const std::string& to)
{
  return [from, to](const std::string& text)
  {
    std::string out = text;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
}

/// A damaged case: `file` of the case changed by `damage` (nullptr: removed), and the line it
/// is refused with.
struct Damaged
{
  std::string name;
  std::string (*base)();
  std::string file;
  Damage damage;
  std::string error;
};

//------------------------------------------------------------------------------
// The case `base` copied into `dir`, with `file` damaged; `file` ending in ".gz" is gzipped
// from the plain file first (unless the damage is to its gzip stream, `raw_gzip`).
void make_damaged(const Damaged& damaged, const std::string& dir)
{
  foam_cases::copy_dir(damaged.base(), dir);
  const std::string path = dir + "/" + damaged.file;
  if (!damaged.damage)
  {
    fs::remove(path);
    return;
  }
  foam_cases::write_bytes(path, damaged.damage(foam_cases::read_bytes(path)));
}

//------------------------------------------------------------------------------
// The cavity with its points gzipped.
std::string gzipped_cavity()
{
  return foam_cases::cached("cavity_gz",
    [](const std::string& dir)
    {
      foam_cases::copy_dir(foam_cases::cavity(), dir + "/case");
      for (const auto& entry : fs::directory_iterator(dir + "/case"))
      {
        fs::rename(entry.path(), dir + "/" + entry.path().filename().string());
      }
      fs::remove(dir + "/case");
      const std::string points = dir + "/constant/polyMesh/points";
      foam_cases::write_gzipped(points + ".gz", foam_cases::read_bytes(points));
    });
}

} // namespace

//------------------------------------------------------------------------------
// Damaged files of a case, each refused in one line that names the file (relative to the case)
// and, in text, the line; the case is left as it was.
TEST(FoamCase, DamagedFilesAreRefusedInOneLine)
{
  const auto cavity = &foam_cases::cavity;
  const auto binary = &foam_cases::cavity_binary;
  const std::string points = "constant/polyMesh/points";
  const std::string faces = "constant/polyMesh/faces";
  const std::string owner = "constant/polyMesh/owner";
  const std::string neighbour = "constant/polyMesh/neighbour";
  const std::string boundary = "constant/polyMesh/boundary";
  const Damaged table[] = {
    { "points cut short",
      cavity,
      points,
      first_lines(500),
      points + ": line 501: the file ends inside the list of points (480 of 882 read)" },
    { "more points announced",
      cavity,
      points,
      replace_line(19, "900"),
      points + ": line 903: the list of points ends after 882 of 900" },
    { "fewer points announced",
      cavity,
      points,
      replace_line(19, "800"),
      points + ": line 821: expected ')' after 800 points, found '('" },
    { "a word for a number",
      cavity,
      points,
      replace_line(30, "(0.045 zero 0)"),
      points + ": line 30: expected a number, found 'zero'" },
    { "a number OpenFOAM does not read",
      cavity,
      points,
      replace_line(30, "(0.045 1e400 0)"),
      points + ": line 30: number '1e400' beyond 1e300 (OpenFOAM reads none)" },
    { "a count beyond the file",
      cavity,
      points,
      replace_line(19, "1000000000000"),
      points + ": line 19: list of 1000000000000 points is longer than the file" },
    { "a comment not closed",
      cavity,
      points,
      replace_line(100, "/* (1 2 3)"),
      points + ": line 100: comment not closed ('/*' without '*/')" },
    { "an unknown format",
      cavity,
      points,
      replace_line(11, "    format      text;"),
      points + ": line 11: format 'text' is neither ascii nor binary" },
    { "a string not closed",
      cavity,
      points,
      replace_line(13, "    location    \"constant;"),
      points + ": line 13: string not closed (a '\"' without its end)" },
    { "no points",
      cavity,
      points,
      both(first_lines(18), [](const std::string& t) { return t + "0\n(\n)\n"; }),
      points + ": no points" },
    { "text after the list",
      cavity,
      points,
      [](const std::string& t) { return t + "junk\n"; },
      points + ": line 907: unexpected 'junk' after the list of points" },
    { "a point label out of range",
      cavity,
      faces,
      replace_line(21, "4(1 22 463 882)"),
      faces + ": line 21: point label 882 out of range [0, 882)" },
    { "a negative point label",
      cavity,
      faces,
      replace_line(23, "4(2 23 464 -1)"),
      faces + ": line 23: point label -1 out of range [0, 882)" },
    { "a face of two points",
      cavity,
      faces,
      replace_line(22, "2(21 462)"),
      faces + ": line 22: face 1 has 2 points" },
    { "faces cut short",
      cavity,
      faces,
      first_lines(1000),
      faces + ": line 1001: the file ends inside the list of faces (980 of 1640 read)" },
    { "an owner missing",
      cavity,
      owner,
      both(replace_line(20, "1639"), remove_line(1661)),
      owner + ": 1639 owners for 1640 faces" },
    { "a cell label beyond the faces",
      cavity,
      owner,
      replace_line(22, "99999999"),
      owner + ": cell label 99999999 out of range: 1640 faces bound at most 600 cells" },
    { "cells without faces",
      cavity,
      owner,
      replace_line(22, "500"),
      owner + ": cell 400 has 0 faces (a cell has at least 4)" },
    { "a boundary face among the internal ones",
      cavity,
      neighbour,
      replace_line(30, "-1"),
      neighbour + ": face 8 has neighbour -1 before the last internal face" },
    { "a face with one cell on both sides",
      cavity,
      neighbour,
      replace_line(22, "0"),
      neighbour + ": face 0 has cell 0 on both sides" },
    { "a neighbour too many",
      cavity,
      neighbour,
      both(replace_line(20, "761"), replace_line(781, "399\n399")),
      boundary +
        ": line 20: patch movingWall: startFace 760 and nFaces 20, but the boundary faces left are "
        "761 to 1639" },
    { "a patch beyond the faces",
      cavity,
      boundary,
      replace_line(38, "        nFaces          801;"),
      boundary +
        ": line 34: patch frontAndBack: startFace 840 and nFaces 801, but the boundary faces left "
        "are 840 to 1639" },
    { "a face in no patch",
      cavity,
      boundary,
      replace_line(38, "        nFaces          799;"),
      boundary + ": the patches end at face 1638, before the last face 1639" },
    { "a patch without nFaces",
      cavity,
      boundary,
      remove_line(24),
      boundary + ": line 20: patch movingWall has no nFaces" },
    { "a patch too many announced",
      cavity,
      boundary,
      replace_line(18, "4"),
      boundary + ": line 41: the list of patches ends after 3 of 4" },
    { "a type without ';'",
      cavity,
      boundary,
      replace_line(22, "        type            wall"),
      boundary + ": line 22: the type of patch movingWall is not a word" },
    { "a file missing",
      cavity,
      neighbour,
      nullptr,
      neighbour + ": missing (neither " + neighbour + " nor " + neighbour + ".gz is there)" },
    { "a binary block cut short",
      binary,
      points,
      first_bytes(1000, true),
      points +
        ": line 21: binary list of 882 points cut short: 882 x 24 bytes announced, 1000 left in "
        "the file" },
    { "16-bit labels",
      binary,
      points,
      replace_text("label=32", "label=16"),
      points +
        ": line 13: arch \"LSB;label=16;scalar=64\": labels of 16 bits are not read (32 or 64)" },
    { "a big-endian file",
      binary,
      owner,
      replace_text("LSB", "MSB"),
      owner + ": line 13: arch \"MSB;label=32;scalar=64\": big-endian binary files are not read" },
    { "a compact face of two points",
      binary,
      faces,
      raw_label("1641", 1, 2),
      faces + ": line 20: face 0 has 2 points (offsets 0 and 2)" },
    { "compact faces ending short",
      binary,
      faces,
      raw_label("1641", 1640, 6564),
      faces + ": line 86: the faces' offsets end at 6564, but the list holds 6560 point labels" },
    { "a gzip stream cut short",
      gzipped_cavity,
      points + ".gz",
      [](const std::string& b) { return b.substr(0, b.size() - 100); },
      points + ".gz: gzip stream cut short" },
    { "a damaged gzip stream",
      gzipped_cavity,
      points + ".gz",
      [](const std::string& b)
      {
        std::string d = b;
        for (std::size_t k = 300; k < 340; ++k)
          d[k] = 'x';
        return d;
      },
      points + ".gz: damaged gzip stream (invalid distance too far back)" },
    { "not gzip",
      gzipped_cavity,
      points + ".gz",
      [](const std::string&) { return std::string("(1 2 3)"); },
      points + ".gz: damaged gzip stream (incorrect header check)" },
  };
  foam_cases::Scratch scratch;
  int count = 0;
  for (const Damaged& damaged : table)
  {
    SCOPED_TRACE(damaged.name);
    const std::string dir = scratch.dir + "/case" + std::to_string(count++);
    make_damaged(damaged, dir);
    const auto before = foam_cases::tree(dir);
    std::string error;
    EXPECT_FALSE(read_foam_case(dir, error));
    EXPECT_EQ(error, damaged.error);
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(foam_cases::tree(dir), before);
  }
}

//------------------------------------------------------------------------------
// Decomposed cases whose pieces do not fit together, each refused in one line naming the
// processor.
TEST(FoamCase, DecompositionFaultsAreRefusedInOneLine)
{
  const std::string whole = foam_cases::airfoil_decomposed();
  const std::string pieces = foam_cases::airfoil_decomposed_only();
  const std::string p0 = "processor0/constant/polyMesh/";
  const std::string p1 = "processor1/constant/polyMesh/";
  const std::string p2 = "processor2/constant/polyMesh/";
  const std::vector<long> map0 = foam_cases::ascii_labels(whole + "/" + p0 + "pointProcAddressing");
  const std::vector<long> map1 = foam_cases::ascii_labels(whole + "/" + p1 + "pointProcAddressing");
  const std::vector<long> map2 = foam_cases::ascii_labels(whole + "/" + p2 + "pointProcAddressing");
  // The first point of processor 1 that processor 0 holds too.
  std::size_t shared = 0;
  while (std::find(map0.begin(), map0.end(), map1[shared]) == map0.end())
  {
    ++shared;
  }
  // A point's line in a processor's points file: the list opens on line 20.
  const auto point_line = [](std::size_t i) { return 21 + i; };
  const std::string held = std::to_string(map0.size() + map1.size() + map2.size());

  struct Fault
  {
    const char* what;
    std::string base;
    std::function<void(const std::string&)> change; // of the case's copy
    std::string error;
  };
  const auto damage = [](const std::string& file, const Damage& how)
  {
    return [file, how](const std::string& dir)
    {
      const std::string path = dir + "/" + file;
      foam_cases::write_bytes(path, how(foam_cases::read_bytes(path)));
    };
  };
  const Fault faults[] = {
    { "a processor missing",
      whole,
      [](const std::string& dir) { fs::remove_all(dir + "/processor1"); },
      "processor1: missing (processor2 is there)" },
    { "the last processor missing",
      whole,
      [](const std::string& dir) { fs::remove_all(dir + "/processor2"); },
      "processor2: missing (system/decomposeParDict: numberOfSubdomains 3)" },
    { "a processor too many",
      whole,
      [](const std::string& dir)
      { foam_cases::copy_dir(dir + "/processor2", dir + "/processor3"); },
      "processor3: more processor directories than the numberOfSubdomains 3 of "
      "system/decomposeParDict" },
    { "a collated case beside",
      whole,
      [](const std::string& dir) { fs::create_directory(dir + "/processors3"); },
      "processors3: a collated decomposed case is not read (decompose it with -fileHandler "
      "uncollated)" },
    { "a processor's point not the mesh's",
      whole,
      damage(p1 + "points", replace_line(point_line(4), "(-12.9684 3.32944 0)")),
      p1 + "points: point 4 differs from point " + std::to_string(map1[4]) +
        " of constant/polyMesh/points.gz (the reconstructed mesh)" },
    { "a point label beyond the mesh",
      whole,
      damage(p0 + "pointProcAddressing", replace_line(25, "99999")),
      p0 + "pointProcAddressing: line 25: point label 99999 out of range [0, 21812)" },
    { "a point label missing",
      whole,
      damage(p0 + "pointProcAddressing",
        both(replace_line(19, std::to_string(map0.size() - 1)), remove_line(21))),
      p0 + "pointProcAddressing: " + std::to_string(map0.size() - 1) + " labels for the " +
        std::to_string(map0.size()) + " points of " + p0 + "points" },
    { "processors that disagree",
      pieces,
      damage(p1 + "points", replace_line(point_line(shared), "(1 2 0)")),
      p1 + "points: point " + std::to_string(shared) + " differs from processor0's point for " +
        "mesh point " + std::to_string(map1[shared]) },
    { "a point label beyond the processors' points",
      pieces,
      damage(p2 + "pointProcAddressing", replace_line(25, "99999")),
      p2 + "pointProcAddressing: point label 99999, but the processors hold " + held + " points" },
    { "a processor's faces missing",
      pieces,
      [p1](const std::string& dir) { fs::remove(dir + "/" + p1 + "faces"); },
      p1 + "faces: missing (neither " + p1 + "faces nor " + p1 + "faces.gz is there)" },
  };
  foam_cases::Scratch scratch;
  int count = 0;
  for (const Fault& fault : faults)
  {
    SCOPED_TRACE(fault.what);
    const std::string dir = scratch.dir + "/case" + std::to_string(count++);
    foam_cases::copy_dir(fault.base, dir);
    fault.change(dir);
    std::string error;
    EXPECT_FALSE(read_foam_case(dir, error));
    EXPECT_EQ(error, fault.error);
  }
}

namespace
{

//------------------------------------------------------------------------------
// Every raw block of a binary file ("\nN\n(" then N values of `from` bytes) rewritten with
// values of `to` bytes by `convert`.
std::string rewrite_blocks(const std::string& bytes,
  int from,
  int to,
  const std::function<void(const char*, char*)>& convert)
{
  std::string out;
  std::size_t at = bytes.find("\n}");
  out += bytes.substr(0, at);
  const std::regex head("\n([0-9]+)\n\\(");
  std::smatch match;
  std::string rest = bytes.substr(at);
  while (std::regex_search(rest, match, head))
  {
    const std::size_t count = std::stoul(match[1]);
    const std::size_t data = static_cast<std::size_t>(match.position(0) + match.length(0));
    out += rest.substr(0, data);
    std::string block(count * static_cast<std::size_t>(to), '\0');
    for (std::size_t k = 0; k < count; ++k)
    {
      convert(rest.data() + data + k * static_cast<std::size_t>(from),
        block.data() + k * static_cast<std::size_t>(to));
    }
    out += block;
    rest = rest.substr(data + count * static_cast<std::size_t>(from));
  }
  return out + rest;
}

//------------------------------------------------------------------------------
// The cavity's binary files with 64-bit labels; with 32-bit scalars.
std::string cavity_wide_labels()
{
  return foam_cases::cached("cavity_label64",
    [](const std::string& dir)
    {
      fs::remove(dir);
      foam_cases::copy_dir(foam_cases::cavity_binary(), dir);
      for (const char* name : { "points", "faces", "owner", "neighbour" })
      {
        const std::string path = dir + "/constant/polyMesh/" + name;
        std::string bytes = foam_cases::read_bytes(path);
        bytes.replace(bytes.find("label=32"), 8, "label=64");
        if (std::string(name) != "points")
        {
          bytes = rewrite_blocks(bytes,
            4,
            8,
            [](const char* in, char* out)
            {
              std::int32_t v;
              std::memcpy(&v, in, 4);
              const std::int64_t w = v;
              std::memcpy(out, &w, 8);
            });
        }
        foam_cases::write_bytes(path, bytes);
      }
    });
}

std::string cavity_float_scalars()
{
  return foam_cases::cached("cavity_scalar32",
    [](const std::string& dir)
    {
      fs::remove(dir);
      foam_cases::copy_dir(foam_cases::cavity_binary(), dir);
      for (const char* name : { "points", "faces", "owner", "neighbour" })
      {
        const std::string path = dir + "/constant/polyMesh/" + name;
        std::string bytes = foam_cases::read_bytes(path);
        bytes.replace(bytes.find("scalar=64"), 9, "scalar=32");
        if (std::string(name) == "points")
        {
          bytes = rewrite_blocks(bytes,
            24,
            12,
            [](const char* in, char* out)
            {
              for (int k = 0; k < 3; ++k)
              {
                double v;
                std::memcpy(&v, in + 8 * k, 8);
                const float f = static_cast<float>(v);
                std::memcpy(out + 4 * k, &f, 4);
              }
            });
        }
        foam_cases::write_bytes(path, bytes);
      }
    });
}

//------------------------------------------------------------------------------
// The cavity's ASCII files in other forms OpenFOAM reads: the faces as a faceCompactList,
// comments inside the lists, the owners without their count, the neighbours padded with -1 to
// the faces' length (an older form), each point label list of a face without its size.
std::string cavity_other_text()
{
  return foam_cases::cached("cavity_other_text",
    [](const std::string& dir)
    {
      fs::remove(dir);
      foam_cases::copy_dir(foam_cases::cavity(), dir);
      const std::string mesh = dir + "/constant/polyMesh/";
      // faces: "1640\n(\n4(1 22 463 442)\n..." as offsets and labels
      std::string faces = foam_cases::read_bytes(mesh + "faces");
      const std::size_t open = faces.find("\n(\n");
      const std::string list = faces.substr(open + 3);
      std::string offsets = "0\n";
      std::string labels;
      std::size_t total = 0;
      std::size_t count = 0;
      const std::regex face("([0-9]+)\\(([^)]*)\\)");
      for (auto it = std::sregex_iterator(list.begin(), list.end(), face);
           it != std::sregex_iterator();
           ++it)
      {
        total += std::stoul((*it)[1]);
        ++count;
        offsets += std::to_string(total) + "\n";
        labels += std::string((*it)[2]) + "\n";
      }
      std::string header = faces.substr(0, faces.rfind('\n', open - 1) + 1);
      header.replace(header.find("faceList"), 8, "faceCompactList");
      foam_cases::write_bytes(mesh + "faces",
        header + std::to_string(count + 1) + "\n(\n" + offsets + ")\n\n/* the labels */\n" +
          std::to_string(total) + "\n(\n" + labels + ")\n");
      // points: comments among them
      std::string points = foam_cases::read_bytes(mesh + "points");
      points.insert(points.find("\n(0.005 0 0)"), "\n// the second point:");
      points.insert(points.find("\n(0.01 0 0)"), " /* the third\n one */ ");
      foam_cases::write_bytes(mesh + "points", points);
      // owner: no count
      std::string owner = foam_cases::read_bytes(mesh + "owner");
      owner.erase(owner.find("\n1640\n(") + 1, 5);
      foam_cases::write_bytes(mesh + "owner", owner);
      // neighbour: padded
      std::string neighbour = foam_cases::read_bytes(mesh + "neighbour");
      neighbour.replace(neighbour.find("\n760\n("), 6, "\n1640\n(");
      std::string padding;
      for (int k = 760; k < 1640; ++k)
      {
        padding += "-1\n";
      }
      neighbour.insert(neighbour.find("\n)\n") + 1, padding);
      foam_cases::write_bytes(mesh + "neighbour", neighbour);
    });
}

//------------------------------------------------------------------------------
// One hexahedron by blockMesh: OpenFOAM writes its owners as the uniform list "6{0}", its
// neighbours as "0()".
std::string one_cell()
{
  return foam_cases::cached("one_cell",
    [](const std::string& dir)
    {
      fs::remove(dir);
      foam_cases::copy_dir(foam_cases::cavity(), dir);
      const std::string dict = dir + "/system/blockMeshDict";
      std::string text = foam_cases::read_bytes(dict);
      text.replace(text.find("(20 20 1)"), 9, "(1 1 1)");
      foam_cases::write_bytes(dict, text);
      fs::remove_all(dir + "/constant/polyMesh");
      if (foam_cases::run("blockMesh -case '" + dir + "'") != 0)
      {
        throw std::runtime_error("blockMesh failed in " + dir);
      }
    });
}

//------------------------------------------------------------------------------
// The cells of a mesh: type and points of each.
std::vector<std::vector<vtkIdType>> cells_of(vtkUnstructuredGrid* grid)
{
  std::vector<std::vector<vtkIdType>> cells;
  vtkNew<vtkIdList> ids;
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c)
  {
    grid->GetCellPoints(c, ids);
    std::vector<vtkIdType> cell{ grid->GetCellType(c) };
    cell.insert(cell.end(), ids->begin(), ids->end());
    cells.push_back(cell);
  }
  return cells;
}

} // namespace

//------------------------------------------------------------------------------
// Other forms of the same mesh read as the same mesh: 64-bit labels, 32-bit scalars (the points
// then floats, and written back as floats), and the text forms of cavity_other_text. And one
// cell from OpenFOAM's uniform and empty lists.
TEST(FoamCase, OtherListFormsReadAsTheSameMesh)
{
  const auto reference = read_ok(foam_cases::cavity());
  ASSERT_TRUE(reference);
  const std::vector<double> xyz = points_of(*reference);
  std::vector<double> floats = xyz;
  for (double& x : floats)
  {
    x = static_cast<float>(x);
  }
  struct Form
  {
    const char* what;
    std::string dir;
    const std::vector<double>& points;
    const char* description;
  };
  const Form forms[] = {
    { "64-bit labels", cavity_wide_labels(), xyz, "OpenFOAM case (binary, 64-bit labels)" },
    { "32-bit scalars", cavity_float_scalars(), floats, "OpenFOAM case (binary, 32-bit scalars)" },
    { "other text", cavity_other_text(), xyz, "OpenFOAM case (ASCII)" },
  };
  foam_cases::Scratch scratch;
  for (const Form& form : forms)
  {
    SCOPED_TRACE(form.what);
    const auto mesh_case = read_ok(form.dir);
    ASSERT_TRUE(mesh_case);
    EXPECT_EQ(mesh_case->description(), form.description);
    EXPECT_TRUE(same_bits(points_of(*mesh_case), form.points));
    EXPECT_EQ(cells_of(mesh_case->mesh()), cells_of(reference->mesh()));
    ASSERT_EQ(mesh_case->sets().size(), reference->sets().size());
    for (std::size_t k = 0; k < reference->sets().size(); ++k)
    {
      EXPECT_EQ(mesh_case->sets()[k].points, reference->sets()[k].points);
    }
    // Written back and read again: the stored points (floats for 32-bit scalars).
    const vtkSmartPointer<vtkPoints> moved = moved_points(*mesh_case);
    vtkNew<vtkPoints> stored;
    mesh_case->stored_points(moved, stored);
    const std::string output = scratch.dir + "/" + form.what;
    std::string error;
    ASSERT_TRUE(mesh_case->write(moved, output, error)) << error;
    const auto written = read_ok(output);
    ASSERT_TRUE(written);
    EXPECT_TRUE(same_bits(points_of(*written), coordinates(stored)));
    const std::vector<double> expected = coordinates(stored);
    const std::vector<double> exact = coordinates(moved);
    std::size_t rounded = 0;
    for (std::size_t k = 0; k < exact.size(); ++k)
    {
      rounded += expected[k] != exact[k];
      EXPECT_EQ(
        expected[k], form.points.data() == floats.data() ? static_cast<float>(exact[k]) : exact[k]);
    }
    EXPECT_EQ(rounded > 0, form.points.data() == floats.data());
  }

  // Without the trailing comment, "6{0}" is all the owner file holds after its header.
  const std::string bare = scratch.dir + "/one_cell";
  foam_cases::copy_dir(one_cell(), bare);
  const std::string owner = bare + "/constant/polyMesh/owner";
  std::string text = foam_cases::read_bytes(owner);
  ASSERT_NE(text.find("\n6{0}\n"), std::string::npos);
  foam_cases::write_bytes(owner, text.substr(0, text.find("\n6{0}\n") + 6));
  const auto one = read_ok(bare);
  ASSERT_TRUE(one);
  EXPECT_EQ(type_counts(one->mesh()), (std::map<int, long>{ { VTK_HEXAHEDRON, 1 } }));
  EXPECT_EQ(csrbf::apps::measure_cell_folds(one->mesh(), one->mesh()).inverted_before, 0);
  EXPECT_EQ(find_set(*one, "frontAndBack")->points.size(), 8u);
}

namespace
{

//------------------------------------------------------------------------------
// The internal mesh of the case `dir` as VTK's own OpenFOAM reader gives it, with 64-bit
// floats; null when it gives none.
vtkSmartPointer<vtkUnstructuredGrid> vtk_reader_mesh(const std::string& dir)
{
  vtkNew<vtkOpenFOAMReader> reader;
  reader->SetFileName((dir + "/system/controlDict").c_str());
  reader->Use64BitFloatsOn();
  reader->CreateCellToPointOff();
  reader->DecomposePolyhedraOff();
  reader->UpdateInformation();
  reader->DisableAllPatchArrays();
  reader->SetPatchArrayStatus("internalMesh", 1);
  reader->Update();
  vtkMultiBlockDataSet* blocks = reader->GetOutput();
  for (unsigned int b = 0; blocks && b < blocks->GetNumberOfBlocks(); ++b)
  {
    if (auto* grid = vtkUnstructuredGrid::SafeDownCast(blocks->GetBlock(b)))
    {
      return grid;
    }
  }
  return nullptr;
}

} // namespace

//------------------------------------------------------------------------------
// What VTK's own reader (vtkOpenFOAMReader 9.1, Use64BitFloatsOn) gives for airFoil2D, gzipped
// ASCII and binary, against the points OpenFOAM reads (this reader's: foamFormatConvert's bits):
// OpenFOAM's point order, but 32-bit points, each OpenFOAM's double rounded to float.
// Use64BitFloats only tells it how wide the scalars of a binary file are.
TEST(FoamCase, VtkReaderOnAirfoil)
{
  const auto ours = read_ok(foam_cases::airfoil());
  ASSERT_TRUE(ours);
  const std::vector<double> xyz = points_of(*ours);
  for (const std::string& dir : { foam_cases::airfoil_binary(), foam_cases::airfoil() })
  {
    SCOPED_TRACE(dir);
    const vtkSmartPointer<vtkUnstructuredGrid> grid = vtk_reader_mesh(dir);
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->GetNumberOfPoints(), ours->mesh()->GetNumberOfPoints());
    EXPECT_EQ(grid->GetNumberOfCells(), ours->mesh()->GetNumberOfCells());
    EXPECT_EQ(grid->GetPoints()->GetDataType(), VTK_FLOAT);
    std::size_t as_float = 0;
    std::size_t as_double = 0;
    for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
    {
      const double* p = grid->GetPoint(i);
      for (int k = 0; k < 3; ++k)
      {
        const double x = xyz[3 * i + k];
        as_float += p[k] == static_cast<double>(static_cast<float>(x));
        as_double += p[k] == x;
      }
    }
    EXPECT_EQ(as_float, xyz.size());      // the order kept
    EXPECT_LT(as_double, xyz.size() / 2); // the bits not
  }
}

//------------------------------------------------------------------------------
// Cells whose faces have a hexahedron's counts but do not close up as one (two cells of the
// cavity that trade a boundary face) become polyhedra; every other cell stays a hexahedron.
TEST(FoamCase, CellsThatDoNotCloseUpArePolyhedra)
{
  foam_cases::Scratch scratch;
  const std::string dir = scratch.dir + "/case";
  foam_cases::copy_dir(foam_cases::cavity(), dir);
  // The owners of the first frontAndBack faces (from face 840, line 862 of the owner file).
  const std::string owner = dir + "/constant/polyMesh/owner";
  std::vector<std::string> lines = lines_of(foam_cases::read_bytes(owner));
  const std::size_t a = 861;
  std::size_t b = a + 1;
  while (lines[b] == lines[a])
  {
    ++b;
  }
  std::swap(lines[a], lines[b]);
  foam_cases::write_bytes(owner, joined(lines));
  const auto mesh_case = read_ok(dir);
  ASSERT_TRUE(mesh_case);
  EXPECT_EQ(type_counts(mesh_case->mesh()),
    (std::map<int, long>{ { VTK_HEXAHEDRON, 398 }, { VTK_POLYHEDRON, 2 } }));
  const csrbf::apps::CellFolds folds =
    csrbf::apps::measure_cell_folds(mesh_case->mesh(), mesh_case->mesh());
  EXPECT_EQ(folds.measured, 398);
  EXPECT_EQ(folds.inverted_before, 0);
}
