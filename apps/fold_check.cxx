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

#include <algorithm>
#include <cmath>

namespace csrbf::apps
{

namespace
{

// Hexahedron order of a voxel's points: a voxel numbers its faces' corners in lines, x first.
const int voxel_as_hexahedron[8] = { 0, 1, 3, 2, 4, 5, 7, 6 };

// The corners of a wedge and of a pyramid, each as the corner and its three neighbours (a, b, c)
// in the order that makes det(a - corner, b - corner, c - corner) positive in a valid cell.
// VTK's wedge winds its first triangle (0, 1, 2) clockwise seen from the second (3, 4, 5): its
// right-hand normal points away from it, the opposite of a tetrahedron's. A pyramid's base
// (0, 1, 2, 3) winds counter-clockwise seen from the apex 4, whose corner is not measured.
const int wedge_corners[6][4] = {
  { 0, 2, 1, 3 },
  { 1, 0, 2, 4 },
  { 2, 1, 0, 5 },
  { 3, 4, 5, 0 },
  { 4, 5, 3, 1 },
  { 5, 3, 4, 2 },
};
const int pyramid_corners[4][4] = {
  { 0, 1, 3, 4 },
  { 1, 2, 0, 4 },
  { 2, 3, 1, 4 },
  { 3, 0, 2, 4 },
};

//------------------------------------------------------------------------------
// The smallest corner Jacobian of a cell over the product of its three edge lengths, in
// [-1, 1]: the scaled Jacobian of the corners in `corners` (count of them).
template<int Count>
double corner_scaled_jacobian(vtkPoints* points, const int (&corners)[Count][4])
{
  double smallest = 1;
  for (const auto& corner : corners)
  {
    double x[4][3];
    for (int k = 0; k < 4; ++k)
    {
      points->GetPoint(corner[k], x[k]);
    }
    double e[3][3];
    for (int k = 0; k < 3; ++k)
    {
      vtkMath::Subtract(x[k + 1], x[0], e[k]);
    }
    const double lengths = vtkMath::Norm(e[0]) * vtkMath::Norm(e[1]) * vtkMath::Norm(e[2]);
    const double det = vtkMath::Determinant3x3(e[0], e[1], e[2]);
    smallest = std::min(smallest, lengths > 0 ? det / lengths : 0.0);
  }
  return smallest;
}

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
    case VTK_WEDGE:
      return corner_scaled_jacobian(cell->GetPoints(), wedge_corners);
    case VTK_PYRAMID:
      return corner_scaled_jacobian(cell->GetPoints(), pyramid_corners);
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
  warp->Update(); // the Internal* methods assume it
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
