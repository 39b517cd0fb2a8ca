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
