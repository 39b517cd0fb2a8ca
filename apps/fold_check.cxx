#include "fold_check.h"

#include <vtkAbstractTransform.h>
#include <vtkCell.h>
#include <vtkCellType.h>
#include <vtkDataSet.h>
#include <vtkGenericCell.h>
#include <vtkHexahedron.h>
#include <vtkMath.h>
#include <vtkMeshQuality.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <cmath>

namespace csrbf::apps
{

namespace
{

// Hexahedron order of a voxel's points: a voxel numbers its faces' corners in lines, x first.
const int voxel_as_hexahedron[8] = { 0, 1, 3, 2, 4, 5, 7, 6 };

//------------------------------------------------------------------------------
// The scaled Jacobian of `cell`; NaN for a type without that measure here. `hex` is scratch
// space with 8 points.
double scaled_jacobian(vtkCell* cell, vtkHexahedron* hex)
{
  switch (cell->GetCellType())
  {
    case VTK_TETRA:
      return vtkMeshQuality::TetScaledJacobian(cell);
    case VTK_HEXAHEDRON:
      return vtkMeshQuality::HexScaledJacobian(cell);
    case VTK_VOXEL:
      for (int k = 0; k < 8; ++k)
      {
        hex->GetPoints()->SetPoint(k, cell->GetPoints()->GetPoint(voxel_as_hexahedron[k]));
      }
      return vtkMeshQuality::HexScaledJacobian(hex);
    default:
      return std::nan("");
  }
}

} // namespace

//------------------------------------------------------------------------------
CellFolds measure_cell_folds(vtkDataSet* before, vtkDataSet* after)
{
  CellFolds folds;
  vtkNew<vtkGenericCell> scratch;
  vtkNew<vtkHexahedron> hex;
  hex->GetPoints()->SetNumberOfPoints(8);
  for (vtkIdType id = 0; id < before->GetNumberOfCells(); ++id)
  {
    before->GetCell(id, scratch);
    if (scratch->GetCellDimension() != 3)
    {
      continue;
    }
    ++folds.cells_3d;
    const double was = scaled_jacobian(scratch->GetRepresentativeCell(), hex);
    if (std::isnan(was))
    {
      continue;
    }
    after->GetCell(id, scratch);
    const double is = scaled_jacobian(scratch->GetRepresentativeCell(), hex);
    ++folds.measured;
    folds.inverted_before += was <= 0;
    folds.inverted_after += is <= 0;
    folds.turned += was > 0 && is <= 0;
    if (folds.worst_cell < 0 || is < folds.worst_after)
    {
      folds.worst_after = is;
      folds.worst_cell = id;
    }
  }
  if (folds.worst_cell >= 0)
  {
    after->GetCell(folds.worst_cell, scratch);
    vtkPoints* points = scratch->GetPoints();
    for (vtkIdType k = 0; k < points->GetNumberOfPoints(); ++k)
    {
      for (int c = 0; c < 3; ++c)
      {
        folds.worst_centre[c] += points->GetPoint(k)[c] / points->GetNumberOfPoints();
      }
    }
  }
  return folds;
}

//------------------------------------------------------------------------------
PointFolds measure_point_folds(vtkAbstractTransform* warp, vtkPoints* points)
{
  PointFolds folds;
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3], y[3], jacobian[3][3];
    points->GetPoint(i, x);
    warp->InternalTransformDerivative(x, y, jacobian);
    const double det = vtkMath::Determinant3x3(jacobian);
    folds.folded += !(det > 0);
    if (folds.point < 0 || det < folds.smallest || std::isnan(det))
    {
      folds.smallest = det;
      folds.point = i;
      folds.where[0] = x[0];
      folds.where[1] = x[1];
      folds.where[2] = x[2];
    }
  }
  return folds;
}

} // namespace csrbf::apps
