// The fold check of csrbf_warp: VTK's own valid cells of every measured type (vtkCellTypeSource,
// and voxels from image data) count as valid, the same cells mirrored count as turned inside
// out, a shear that keeps them valid counts nothing; and the warp's Jacobian determinant over the
// points, for a mirror and a stretch. The most spoiled cell. The largest safe fraction: the
// warp's linearity in its displacements, the cubics' first roots against closed forms, and the
// fraction against the gate itself through the real transform. The report of the folded cells.
#include "fold_check.h"

#include "landmark_fixture.h"

#include <gtest/gtest.h>

#include <vtkAppendFilter.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkCellTypeSource.h>
#include <vtkDataArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkMeshQuality.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkTetra.h>
#include <vtkTransform.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

//------------------------------------------------------------------------------
// A block of 2 x 2 x 2 of VTK's valid cells of `type` as an unstructured grid.
vtkSmartPointer<vtkUnstructuredGrid> block_of(int type)
{
  vtkNew<vtkAppendFilter> grid;
  vtkNew<vtkCellTypeSource> cells;
  vtkNew<vtkImageData> image;
  if (type == VTK_VOXEL)
  {
    image->SetDimensions(3, 3, 3);
    grid->AddInputData(image);
  }
  else
  {
    cells->SetCellType(type);
    cells->SetBlocksDimensions(2, 2, 2);
    cells->SetOutputPrecision(vtkAlgorithm::DOUBLE_PRECISION);
    grid->AddInputConnection(cells->GetOutputPort());
  }
  grid->Update();
  auto out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  out->DeepCopy(grid->GetOutput());
  return out;
}

//------------------------------------------------------------------------------
// The same cells with every point moved by `move`.
vtkSmartPointer<vtkUnstructuredGrid> moved(vtkUnstructuredGrid* grid,
  const std::function<void(double*)>& move)
{
  auto out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  out->DeepCopy(grid);
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    double x[3];
    out->GetPoint(i, x);
    move(x);
    out->GetPoints()->SetPoint(i, x);
  }
  return out;
}

//------------------------------------------------------------------------------
// The same cells with the points of `before` moved a fraction f of the way to those of `after`,
// held in double precision.
vtkSmartPointer<vtkUnstructuredGrid> part_way(vtkUnstructuredGrid* before,
  vtkUnstructuredGrid* after,
  double f)
{
  auto out = vtkSmartPointer<vtkUnstructuredGrid>::New();
  out->DeepCopy(before);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(before->GetNumberOfPoints());
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    double x0[3], x1[3], x[3];
    before->GetPoint(i, x0);
    after->GetPoint(i, x1);
    for (int c = 0; c < 3; ++c)
    {
      x[c] = x0[c] + f * (x1[c] - x0[c]);
    }
    points->SetPoint(i, x);
  }
  out->SetPoints(points);
  return out;
}

//------------------------------------------------------------------------------
// The id of the point of `mesh` nearest to x.
vtkIdType nearest_point(vtkDataSet* mesh, const double x[3])
{
  vtkIdType best = -1;
  double closest = std::numeric_limits<double>::infinity();
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    const double d = vtkMath::Distance2BetweenPoints(mesh->GetPoint(i), x);
    if (d < closest)
    {
      closest = d;
      best = i;
    }
  }
  return best;
}

//------------------------------------------------------------------------------
// A mesh of its own points and cells, given as lists.
vtkSmartPointer<vtkUnstructuredGrid> grid_of(const std::vector<std::array<double, 3>>& points,
  const std::vector<std::pair<int, std::vector<vtkIdType>>>& cells)
{
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> p;
  p->SetDataTypeToDouble();
  for (const auto& x : points)
  {
    p->InsertNextPoint(x.data());
  }
  grid->SetPoints(p);
  for (const auto& cell : cells)
  {
    grid->InsertNextCell(
      cell.first, static_cast<vtkIdType>(cell.second.size()), cell.second.data());
  }
  return grid;
}

//------------------------------------------------------------------------------
// det of the 3x3 matrix m, by cofactors along the first row.
double det3x3(const double m[3][3])
{
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
    m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
    m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

//------------------------------------------------------------------------------
// The Bernstein coefficients of a0 + a1 t + a2 t^2 + a3 t^3 on [0, 1].
std::array<double, 4> bernstein_of(double a0, double a1, double a2, double a3)
{
  return { a0, a0 + a1 / 3, a0 + 2 * a1 / 3 + a2 / 3, a0 + a1 + a2 + a3 };
}

//------------------------------------------------------------------------------
// The cubic k (t - r0)(t - r1)(t - r2) in Bernstein form on [0, 1].
std::array<double, 4> cubic_with_roots(double k, double r0, double r1, double r2)
{
  return bernstein_of(-k * r0 * r1 * r2, k * (r0 * r1 + r1 * r2 + r0 * r2), -k * (r0 + r1 + r2), k);
}

const double never = std::numeric_limits<double>::infinity();

} // namespace

//------------------------------------------------------------------------------
TEST(FoldCheck, EveryMeasuredTypeKeepsVtksSignConvention)
{
  for (int type : { VTK_TETRA, VTK_HEXAHEDRON, VTK_VOXEL, VTK_WEDGE, VTK_PYRAMID })
  {
    SCOPED_TRACE("cell type " + std::to_string(type));
    vtkSmartPointer<vtkUnstructuredGrid> grid = block_of(type);
    ASSERT_GT(grid->GetNumberOfCells(), 0);
    ASSERT_EQ(grid->GetCellType(0), type);
    const vtkIdType n = grid->GetNumberOfCells();

    const csrbf::apps::CellFolds same = csrbf::apps::measure_cell_folds(grid, grid);
    EXPECT_EQ(same.cells_3d, n);
    EXPECT_EQ(same.measured, n);
    EXPECT_EQ(same.inverted_before, 0);
    EXPECT_EQ(same.inverted_after, 0);
    EXPECT_GT(same.worst_after, 0);
    EXPECT_LE(same.worst_after, 1 + 1e-12);

    auto mirror = moved(grid, [](double* x) { x[0] = -x[0]; });
    const csrbf::apps::CellFolds turned = csrbf::apps::measure_cell_folds(grid, mirror);
    EXPECT_EQ(turned.turned, n);
    EXPECT_EQ(turned.inverted_after, n);
    EXPECT_LT(turned.worst_after, 0);

    auto shear = moved(grid,
      [](double* x)
      {
        x[0] += 0.3 * x[2];
        x[1] *= 0.5;
      });
    const csrbf::apps::CellFolds sheared = csrbf::apps::measure_cell_folds(grid, shear);
    EXPECT_EQ(sheared.inverted_after, 0);
  }
}

//------------------------------------------------------------------------------
TEST(FoldCheck, JacobianDeterminantOverThePoints)
{
  vtkSmartPointer<vtkUnstructuredGrid> grid = block_of(VTK_TETRA);
  vtkNew<vtkTransform> mirror;
  mirror->Scale(-1, 1, 1);
  const csrbf::apps::PointFolds folded =
    csrbf::apps::measure_point_folds(mirror, grid->GetPoints());
  EXPECT_EQ(folded.folded, grid->GetNumberOfPoints());
  EXPECT_DOUBLE_EQ(folded.smallest, -1);
  EXPECT_EQ(folded.point, 0);

  vtkNew<vtkTransform> stretch;
  stretch->Scale(2, 1.5, 1);
  const csrbf::apps::PointFolds fine = csrbf::apps::measure_point_folds(stretch, grid->GetPoints());
  EXPECT_EQ(fine.folded, 0);
  EXPECT_DOUBLE_EQ(fine.smallest, 3);
}

//------------------------------------------------------------------------------
// The worst cell after is a poor cell that never moved; the most spoiled one is the cell the warp
// squashed. Left out of the ratio: a cell inverted before (which the warp straightens: ratio -1)
// and a hexahedron VTK measures as degenerate before (an edge of length 0, value 1e30: ratio
// about 1e-30).
TEST(FoldCheck, MostSpoiledCellIsTheOneTheWarpSquashed)
{
  const std::vector<std::array<double, 3>> points = {
    // 0-3: a flat tetrahedron, which stays
    { 10, 0, 0 },
    { 11, 0, 0 },
    { 10, 1, 0 },
    { 10.3, 0.3, 0.1 },
    // 4-7: a right-angled one, squashed in z to half its height by the warp
    { 0, 0, 0 },
    { 1, 0, 0 },
    { 0, 1, 0 },
    { 0, 0, 1 },
    // 8-11: one inverted before, mirrored back by the warp
    { 20, 0, 0 },
    { 21, 0, 0 },
    { 20, 1, 0 },
    { 20, 0, -1 },
    // 12-19: a unit cube with points 12 and 13 at the same place before
    { 30, 0, 0 },
    { 30, 0, 0 },
    { 31, 1, 0 },
    { 30, 1, 0 },
    { 30, 0, 1 },
    { 31, 0, 1 },
    { 31, 1, 1 },
    { 30, 1, 1 },
  };
  auto before = grid_of(points,
    { { VTK_TETRA, { 0, 1, 2, 3 } },
      { VTK_TETRA, { 4, 5, 6, 7 } },
      { VTK_TETRA, { 8, 9, 10, 11 } },
      { VTK_HEXAHEDRON, { 12, 13, 14, 15, 16, 17, 18, 19 } } });
  auto after = moved(before,
    [](double* x)
    {
      if (x[0] < 5)
      {
        x[2] *= 0.5;
      }
      else if (x[0] >= 20 && x[0] < 25)
      {
        x[2] = -x[2];
      }
    });
  after->GetPoints()->SetPoint(13, 31, 0, 0);

  const auto sj = [](vtkUnstructuredGrid* mesh, vtkIdType id)
  {
    vtkNew<vtkIdList> ids;
    vtkNew<vtkTetra> tet;
    mesh->GetCellPoints(id, ids);
    for (int k = 0; k < 4; ++k)
    {
      tet->GetPoints()->SetPoint(k, mesh->GetPoint(ids->GetId(k)));
    }
    return vtkMeshQuality::TetScaledJacobian(tet);
  };
  ASSERT_LT(sj(before, 0), 0.3);
  ASSERT_LT(sj(before, 2), 0);
  ASSERT_GT(sj(after, 2), 0);

  const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(before, after);
  EXPECT_EQ(folds.worst_cell, 0);
  const csrbf::apps::SpoiledCell& spoiled = folds.most_spoiled;
  ASSERT_EQ(spoiled.cell, 1);
  EXPECT_DOUBLE_EQ(spoiled.before, sj(before, 1));
  EXPECT_DOUBLE_EQ(spoiled.after, sj(after, 1));
  EXPECT_DOUBLE_EQ(spoiled.ratio, sj(after, 1) / sj(before, 1));
  EXPECT_LT(spoiled.ratio, 0.7);
  EXPECT_DOUBLE_EQ(spoiled.centre[0], 0.25);
  EXPECT_DOUBLE_EQ(spoiled.centre[1], 0.25);
  EXPECT_DOUBLE_EQ(spoiled.centre[2], 0.125);

  const csrbf::apps::CellFolds none =
    csrbf::apps::measure_cell_folds(grid_of(points, { { VTK_TETRA, { 8, 9, 10, 11 } } }),
      grid_of(points, { { VTK_TETRA, { 8, 9, 10, 11 } } }));
  EXPECT_EQ(none.most_spoiled.cell, -1);
}

//------------------------------------------------------------------------------
// det((1 - t) A + t B) against the cubic in Bernstein form, for random A and B.
TEST(SafeFraction, DeterminantPathIsTheCubicOfTheBlend)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int trial = 0; trial < 20; ++trial)
  {
    double a[3][3], b[3][3];
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        a[i][j] = u(rng);
        b[i][j] = u(rng);
      }
    }
    double beta[4];
    csrbf::apps::determinant_path(a, b, beta);
    for (double t : { 0.0, 0.2, 0.5, 0.9, 1.0 })
    {
      double m[3][3];
      for (int i = 0; i < 3; ++i)
      {
        for (int j = 0; j < 3; ++j)
        {
          m[i][j] = (1 - t) * a[i][j] + t * b[i][j];
        }
      }
      const double s = 1 - t;
      const double cubic = beta[0] * s * s * s + 3 * beta[1] * s * s * t + 3 * beta[2] * s * t * t +
        beta[3] * t * t * t;
      EXPECT_NEAR(cubic, det3x3(m), 1e-13) << "trial " << trial << ", t = " << t;
    }
  }
}

//------------------------------------------------------------------------------
// The first t in [0, 1] where a cubic is <= 0, against cubics of known roots.
TEST(SafeFraction, FirstNonpositiveFindsTheFirstRoot)
{
  struct Case
  {
    const char* name;
    std::array<double, 4> beta;
    double expected;
  };
  const Case cases[] = {
    { "one root inside", cubic_with_roots(1, 0.3, 1.5, -2), 0.3 },
    { "a narrow dip", cubic_with_roots(-1, 0.2, 0.25, 3), 0.2 },
    { "a dip after a turning point", cubic_with_roots(-1, 0.6, 0.61, 5), 0.6 },
    { "a root at the end", cubic_with_roots(-1, 1, -1, -2), 1 },
    { "a root near 0", cubic_with_roots(-1, 1e-9, -1, -2), 1e-9 },
    { "touching zero counts", bernstein_of(0.25, -0.75, 0, 1), 0.5 },
    { "a triple root", cubic_with_roots(-1, 0.5, 0.5, 0.5), 0.5 },
    { "positive, some coefficients negative", bernstein_of(0.26, -1, 1, 0), never },
    { "roots beyond 1 and below 0", cubic_with_roots(1, 1.2, 1.3, -0.1), never },
    { "negative at 0", { -1e-300, 1, 1, 1 }, 0 },
    { "zero at 0, rising", cubic_with_roots(1, 0, 0.7, 3), 0.7 },
    { "zero at 0, falling", cubic_with_roots(1, 0, 0.7, -3), 0 },
    { "zero at 0, rising in t^2", bernstein_of(0, 0, 1, -2), 0.5 },
    { "zero", { 0, 0, 0, 0 }, 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const double t = csrbf::apps::first_nonpositive(c.beta.data());
    if (c.expected == never)
    {
      EXPECT_EQ(t, never);
    }
    else
    {
      EXPECT_NEAR(t, c.expected, 1e-12);
    }
  }
}

//------------------------------------------------------------------------------
// One tetrahedron of height h whose apex is driven through its base by d (and sideways): flat at
// t = h / d.
TEST(SafeFraction, ApexDrivenThroughTheBase)
{
  struct Case
  {
    double h, d, expected;
  };
  for (const Case& c : { Case{ 1, 2, 0.5 },
         Case{ 0.3, 10, 0.03 },
         Case{ 1, 1, 1 },
         Case{ 2, 3, 2.0 / 3 },
         Case{ 1, 0.5, 1 } })
  {
    SCOPED_TRACE("h = " + std::to_string(c.h) + ", d = " + std::to_string(c.d));
    auto before = grid_of({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0.2, 0.3, c.h } },
      { { VTK_TETRA, { 0, 1, 2, 3 } } });
    auto after = moved(before, [](double*) {});
    after->GetPoints()->SetPoint(3, 0.9, -0.4, c.h - c.d);
    const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
    EXPECT_NEAR(fold.fraction, c.expected, 1e-12);
    EXPECT_EQ(fold.id, c.d >= c.h ? 0 : -1);
  }
}

//------------------------------------------------------------------------------
// Linear maps J: det(I + t (J - I)) first reaches 0 at a t known in closed form.
TEST(SafeFraction, PointsOfALinearMap)
{
  struct Case
  {
    const char* name;
    double j[3][3];
    double expected;
    bool folds;
  };
  const Case cases[] = {
    { "mirror z", { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, -1 } }, 0.5, true },
    { "x to -3 x", { { -3, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, 0.25, true },
    { "point reflection", { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } }, 0.5, true },
    { "quarter turn", { { 0, -1, 0 }, { 1, 0, 0 }, { 0, 0, 1 } }, 1, false },
    { "shear and stretch", { { 2, 5, 0 }, { 0, 0.5, 0 }, { 0, 0, 1 } }, 1, false },
  };
  auto grid = block_of(VTK_TETRA);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkTransform> map;
    const double m[16] = { c.j[0][0],
      c.j[0][1],
      c.j[0][2],
      0,
      c.j[1][0],
      c.j[1][1],
      c.j[1][2],
      0,
      c.j[2][0],
      c.j[2][1],
      c.j[2][2],
      0,
      0,
      0,
      0,
      1 };
    map->SetMatrix(m);
    const csrbf::apps::FirstFold fold = csrbf::apps::first_point_fold(map, grid->GetPoints());
    EXPECT_NEAR(fold.fraction, c.expected, 1e-12);
    EXPECT_EQ(fold.id, c.folds ? 0 : -1);
  }
}

//------------------------------------------------------------------------------
// Cells of every measured type around a point pushed far along a line: the first cell fold t* is
// where VTK's measure (the gate's) turns: no cell at t* (1 - 1e-9), that cell at t* (1 + 1e-9),
// as the report of the folded cells shows.
TEST(SafeFraction, FirstCellFoldIsWhereTheGateTurns)
{
  for (int type : { VTK_TETRA, VTK_HEXAHEDRON, VTK_VOXEL, VTK_WEDGE, VTK_PYRAMID })
  {
    SCOPED_TRACE("cell type " + std::to_string(type));
    auto before = block_of(type);
    const double centre[3] = { 1, 1, 1 };
    const vtkIdType pushed = nearest_point(before, centre);
    ASSERT_EQ(vtkMath::Distance2BetweenPoints(before->GetPoint(pushed), centre), 0);
    auto after = moved(before, [](double*) {});
    after->GetPoints()->SetPoint(pushed, 2.5, 1.4, 0.7);

    const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
    ASSERT_LT(fold.fraction, 1);
    ASSERT_GT(fold.fraction, 0.1);
    const double t = fold.fraction;
    EXPECT_EQ(
      csrbf::apps::measure_cell_folds(before, part_way(before, after, t * (1 - 1e-9))).turned, 0);
    auto report = csrbf::apps::folded_cells(before, part_way(before, after, t * (1 + 1e-9)));
    vtkDataArray* ids = report->GetCellData()->GetArray("OriginalCellId");
    ASSERT_GE(report->GetNumberOfCells(), 1);
    bool found = false;
    for (vtkIdType c = 0; c < report->GetNumberOfCells(); ++c)
    {
      found = found || ids->GetTuple1(c) == fold.id;
    }
    EXPECT_TRUE(found) << "cell " << fold.id;
  }
}

//------------------------------------------------------------------------------
// A hexahedron whose centre Jacobian (its principal axes) turns at about t = 0.91 while no corner
// turns before t = 1: VTK's measure takes the centre too, and so must the safe fraction.
TEST(SafeFraction, HexahedronCentreCounts)
{
  auto before = grid_of({ { 0, 0, 0 },
                          { 1, 0, 0 },
                          { 1, 1, 0 },
                          { 0, 1, 0 },
                          { 0, 0, 1 },
                          { 1, 0, 1 },
                          { 1, 1, 1 },
                          { 0, 1, 1 } },
    { { VTK_HEXAHEDRON, { 0, 1, 2, 3, 4, 5, 6, 7 } } });
  const double d[8][3] = { { 0, 0, 0.8 },
    { 0.9, 0.9, 0.6 },
    { 0.7, -0.3, 0.9 },
    { 1, -0.9, -0.3 },
    { -0.4, -0.1, -0.1 },
    { -0.2, 0.3, -0.4 },
    { 0.6, -0.9, 0.3 },
    { 0, -0.5, -1 } };
  auto after = moved(before, [](double*) {});
  for (int k = 0; k < 8; ++k)
  {
    double x[3];
    before->GetPoint(k, x);
    vtkMath::Add(x, d[k], x);
    after->GetPoints()->SetPoint(k, x);
  }
  const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
  ASSERT_EQ(fold.id, 0);
  ASSERT_GT(fold.fraction, 0.85);
  ASSERT_LT(fold.fraction, 0.95);
  const auto measure = [&](double t)
  { return vtkMeshQuality::HexScaledJacobian(part_way(before, after, t)->GetCell(0)); };
  EXPECT_GT(measure(fold.fraction * (1 - 1e-9)), 0);
  EXPECT_LE(measure(fold.fraction * (1 + 1e-9)), 0);
}

//------------------------------------------------------------------------------
// Degenerate corners. A hexahedron with a repeated point: VTK measures it 1e30 whatever its other
// corners do, so it never folds. One with two points at one place before that part the right way
// is valid on the way; the wrong way, inverted at once. A wedge whose edge closes at t = 1/2 and
// opens mirrored: flat at 1/2.
TEST(SafeFraction, DegenerateCorners)
{
  const std::vector<std::array<double, 3>> cube = { { 0, 0, 0 },
    { 1, 0, 0 },
    { 1, 1, 0 },
    { 0, 1, 0 },
    { 0, 0, 1 },
    { 1, 0, 1 },
    { 1, 1, 1 },
    { 0, 1, 1 } };
  {
    SCOPED_TRACE("repeated point");
    auto before = grid_of(cube, { { VTK_HEXAHEDRON, { 0, 0, 2, 3, 4, 5, 6, 7 } } });
    auto after = moved(before, [](double* x) { x[2] = x[2] > 0.5 ? -x[2] : x[2]; });
    ASSERT_EQ(csrbf::apps::measure_cell_folds(before, after).turned, 0);
    const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
    EXPECT_EQ(fold.fraction, 1);
    EXPECT_EQ(fold.id, -1);
  }
  for (double x1 : { 1.0, -1.0 })
  {
    SCOPED_TRACE("points 0 and 1 part to x = " + std::to_string(x1));
    auto before = grid_of(cube, { { VTK_HEXAHEDRON, { 0, 1, 2, 3, 4, 5, 6, 7 } } });
    before->GetPoints()->SetPoint(1, 0, 0, 0);
    auto after = moved(before, [](double*) {});
    after->GetPoints()->SetPoint(1, x1, 0, 0);
    ASSERT_EQ(csrbf::apps::measure_cell_folds(before, before).inverted_before, 0);
    const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
    if (x1 > 0)
    {
      EXPECT_EQ(fold.fraction, 1);
      EXPECT_EQ(fold.id, -1);
    }
    else
    {
      EXPECT_EQ(fold.fraction, 0);
      EXPECT_EQ(fold.id, 0);
      EXPECT_EQ(csrbf::apps::measure_cell_folds(before, part_way(before, after, 0.01)).turned, 1);
    }
  }
  {
    SCOPED_TRACE("wedge");
    auto before =
      grid_of({ { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 0, 1 }, { 0, 1, 1 } },
        { { VTK_WEDGE, { 0, 2, 1, 3, 5, 4 } } });
    ASSERT_EQ(csrbf::apps::measure_cell_folds(before, before).inverted_before, 0);
    auto after = moved(before, [](double*) {});
    after->GetPoints()->SetPoint(1, -1, 0, 0);
    const csrbf::apps::FirstFold fold = csrbf::apps::first_cell_fold(before, after);
    EXPECT_NEAR(fold.fraction, 0.5, 1e-12);
    EXPECT_EQ(fold.id, 0);
  }
}

namespace
{

//------------------------------------------------------------------------------
// A transform from `sources` to the targets s + f (T - s).
vtkSmartPointer<vtkCSRBFTransform> transform_at(const landmarks::Set& set,
  double f,
  bool global,
  double radius,
  double coarse)
{
  landmarks::Set part = set;
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      part.t[i][c] = set.s[i][c] + f * (set.t[i][c] - set.s[i][c]);
    }
  }
  auto t = landmarks::make_transform(part, global, 0.0, radius);
  t->SetCoarseRadius(coarse);
  t->Update();
  return t;
}

} // namespace

//------------------------------------------------------------------------------
// The warp with targets s + t (T - s) moves a point to x0 + t (x1 - x0) and has the Jacobian
// I + t (J1 - I) there, to rounding: one level and several, global affine part and none.
TEST(SafeFraction, WarpIsLinearInTheDisplacements)
{
  struct Case
  {
    const char* name;
    bool global;
    double coarse; // times the radius; 0: one level
  };
  const landmarks::Set set = landmarks::jittered_grid(343, 11, 0.4);
  const double radius = 2.2;
  for (const Case& c : { Case{ "one level, global", true, 0 },
         Case{ "one level, none", false, 0 },
         Case{ "levels, global", true, 3 },
         Case{ "levels, none", false, 3 } })
  {
    SCOPED_TRACE(c.name);
    auto whole = transform_at(set, 1, c.global, radius, c.coarse * radius);
    ASSERT_EQ(whole->GetNumberOfLevels() > 1, c.coarse > 0);
    const std::vector<landmarks::Vec3> x = landmarks::probes(set, 200, 1.0, 3);
    for (double f : { 0.3, 0.8 })
    {
      auto part = transform_at(set, f, c.global, radius, c.coarse * radius);
      for (const landmarks::Vec3& p : x)
      {
        double x1[3], xf[3], j1[3][3], jf[3][3];
        whole->InternalTransformDerivative(p.data(), x1, j1);
        part->InternalTransformDerivative(p.data(), xf, jf);
        for (int i = 0; i < 3; ++i)
        {
          EXPECT_NEAR(xf[i], p[i] + f * (x1[i] - p[i]), 1e-12);
          for (int k = 0; k < 3; ++k)
          {
            EXPECT_NEAR(jf[i][k], (i == k) + f * (j1[i][k] - (i == k)), 1e-11);
          }
        }
      }
    }
  }
}

//------------------------------------------------------------------------------
// Through the real transform and the real gate (cells turned, Jacobian determinant at the
// points): a block whose boundary stays while its centre is pushed far. The gate accepts the warp
// with targets s + 0.97 t* (T - s) and refuses it at 1.03 t*.
TEST(SafeFraction, GateAcceptsJustBelowAndRefusesJustAbove)
{
  struct Case
  {
    const char* name;
    int type;
    bool global;
    double coarse; // times the radius; 0: one level
  };
  const Case cases[] = {
    { "tetrahedra, one level, none", VTK_TETRA, false, 0 },
    { "tetrahedra, levels, global", VTK_TETRA, true, 2 },
    { "hexahedra, one level, none", VTK_HEXAHEDRON, false, 0 },
    { "hexahedra, levels, global", VTK_HEXAHEDRON, true, 2 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkCellTypeSource> source;
    source->SetCellType(c.type);
    source->SetBlocksDimensions(4, 4, 4);
    source->SetOutputPrecision(vtkAlgorithm::DOUBLE_PRECISION);
    source->Update();
    vtkUnstructuredGrid* before = source->GetOutput();
    // Landmarks: every boundary point stays; the centre goes far.
    landmarks::Set set;
    for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
    {
      double x[3];
      before->GetPoint(i, x);
      const bool boundary =
        std::min({ x[0], x[1], x[2] }) == 0 || std::max({ x[0], x[1], x[2] }) == 4;
      const bool centre = x[0] == 2 && x[1] == 2 && x[2] == 2;
      if (boundary || centre)
      {
        set.s.push_back({ x[0], x[1], x[2] });
        set.t.push_back({ x[0] + (centre ? 1.8 : 0), x[1] + (centre ? 0.6 : 0), x[2] });
      }
    }
    const double radius = 2.0;
    const auto warped = [&](vtkCSRBFTransform* warp)
    {
      vtkNew<vtkPoints> points;
      points->SetDataTypeToDouble();
      warp->TransformPoints(before->GetPoints(), points);
      auto after = vtkSmartPointer<vtkUnstructuredGrid>::New();
      after->DeepCopy(before);
      after->SetPoints(points);
      return after;
    };
    const auto gate_accepts = [&](double f)
    {
      auto warp = transform_at(set, f, c.global, radius, c.coarse * radius);
      return csrbf::apps::measure_cell_folds(before, warped(warp)).turned == 0 &&
        csrbf::apps::measure_point_folds(warp, before->GetPoints()).folded == 0;
    };

    auto whole = transform_at(set, 1, c.global, radius, c.coarse * radius);
    ASSERT_EQ(whole->GetNumberOfLevels() > 1, c.coarse > 0);
    const csrbf::apps::SafeFraction safe =
      csrbf::apps::largest_safe_fraction(before, warped(whole), whole);
    ASSERT_GT(safe.fraction, 0.05);
    ASSERT_LT(safe.fraction, 0.95);
    EXPECT_EQ(safe.fraction, std::min(safe.cells.fraction, safe.points.fraction));
    EXPECT_FALSE(gate_accepts(1));
    EXPECT_TRUE(gate_accepts(0.97 * safe.fraction));
    EXPECT_FALSE(gate_accepts(1.03 * safe.fraction));
  }
}

//------------------------------------------------------------------------------
// The report of the folded cells, written and read back: the cells VTK's own measure says turned,
// in order, with their values, their points after and before, and their original ids.
TEST(FoldReport, FoldedCellsAreWrittenWithTheirValues)
{
  auto before = block_of(VTK_TETRA);
  const double centre[3] = { 1, 1, 1 };
  const vtkIdType pushed = nearest_point(before, centre);
  auto after = moved(before, [](double*) {});
  after->GetPoints()->SetPoint(pushed, 2.5, 1.4, 0.7);

  // The reference: every tetrahedron measured by VTK directly.
  std::vector<vtkIdType> turned;
  std::vector<double> was, is;
  for (vtkIdType id = 0; id < before->GetNumberOfCells(); ++id)
  {
    const double b = vtkMeshQuality::TetScaledJacobian(before->GetCell(id));
    const double a = vtkMeshQuality::TetScaledJacobian(after->GetCell(id));
    if (b > 0 && a <= 0)
    {
      turned.push_back(id);
      was.push_back(b);
      is.push_back(a);
    }
  }
  ASSERT_GE(turned.size(), 2u);

  char dir[] = "/tmp/fold_report_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/folds.vtu";
  std::string error;
  ASSERT_TRUE(csrbf::apps::write_folded_cells(before, after, path, error)) << error;
  vtkNew<vtkXMLUnstructuredGridReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkUnstructuredGrid* report = reader->GetOutput();

  ASSERT_EQ(report->GetNumberOfCells(), static_cast<vtkIdType>(turned.size()));
  vtkDataArray* cell_ids = report->GetCellData()->GetArray("OriginalCellId");
  vtkDataArray* sj_before = report->GetCellData()->GetArray("ScaledJacobianBefore");
  vtkDataArray* sj_after = report->GetCellData()->GetArray("ScaledJacobianAfter");
  vtkDataArray* point_before = report->GetPointData()->GetArray("PointBefore");
  vtkDataArray* point_ids = report->GetPointData()->GetArray("OriginalPointId");
  ASSERT_TRUE(cell_ids && sj_before && sj_after && point_before && point_ids);
  for (vtkIdType c = 0; c < report->GetNumberOfCells(); ++c)
  {
    EXPECT_EQ(cell_ids->GetTuple1(c), turned[c]);
    EXPECT_EQ(sj_before->GetTuple1(c), was[c]);
    EXPECT_EQ(sj_after->GetTuple1(c), is[c]);
    EXPECT_EQ(report->GetCellType(c), VTK_TETRA);
    vtkNew<vtkIdList> mine, original;
    report->GetCellPoints(c, mine);
    before->GetCellPoints(turned[c], original);
    ASSERT_EQ(mine->GetNumberOfIds(), 4);
    for (int k = 0; k < 4; ++k)
    {
      const vtkIdType p = mine->GetId(k), o = original->GetId(k);
      EXPECT_EQ(point_ids->GetTuple1(p), o);
      for (int i = 0; i < 3; ++i)
      {
        EXPECT_EQ(report->GetPoint(p)[i], after->GetPoint(o)[i]);
        EXPECT_EQ(point_before->GetComponent(p, i), before->GetPoint(o)[i]);
      }
    }
  }
  std::remove(path.c_str());
  rmdir(dir);

  // Refused: no directory to write into, and nothing left behind.
  const std::string nowhere = std::string(dir) + "/folds.vtu";
  EXPECT_FALSE(csrbf::apps::write_folded_cells(before, after, nowhere, error));
  EXPECT_FALSE(error.empty());
}
