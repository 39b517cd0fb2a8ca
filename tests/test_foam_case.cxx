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
//              mirrored (every cell inside out) are measured inverted;
//   writing    moved points written to a new case read back bit for bit through
//              foamFormatConvert (ASCII, 17 digits), every other file byte-identical, checkMesh's
//              geometry checks passing; in place; outputs that are refused with nothing written;
//   refusals   damaged files and decompositions, each refused in its own one line.
#include "foam_case.h"
#include "foam_cases.h"
#include "fold_check.h"

#include <gtest/gtest.h>

#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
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
  struct Form
  {
    std::string dir;
    const char* description;
  };
  const Form forms[] = {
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
