// The fold check of csrbf_warp: VTK's own valid cells of every measured type (vtkCellTypeSource,
// and voxels from image data) count as valid, the same cells mirrored count as turned inside
// out, a shear that keeps them valid counts nothing; and the warp's Jacobian determinant over the
// points, for a mirror and a stretch.
#include "fold_check.h"

#include <gtest/gtest.h>

#include <vtkAppendFilter.h>
#include <vtkCellType.h>
#include <vtkCellTypeSource.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkTransform.h>
#include <vtkUnstructuredGrid.h>

#include <functional>
#include <string>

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
