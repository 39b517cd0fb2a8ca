#include "cube.h"

#include <vtkCellType.h>
#include <vtkIdList.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

namespace csrbf::view
{

namespace
{

// Cube corners (signs of x, y, z times the half-size) and triangles, wound counter-clockwise
// seen from outside so that every face normal points outward.
const int corner_signs[8][3] = { { +1, +1, +1 },
  { +1, +1, -1 },
  { +1, -1, +1 },
  { +1, -1, -1 },
  { -1, +1, +1 },
  { -1, +1, -1 },
  { -1, -1, +1 },
  { -1, -1, -1 } };
const vtkIdType cube_triangles[12][3] = {
  { 0, 2, 3 },
  { 0, 3, 1 }, // x = +h
  { 4, 6, 2 },
  { 4, 2, 0 }, // z = +h
  { 5, 4, 0 },
  { 5, 0, 1 }, // y = +h
  { 5, 7, 6 },
  { 5, 6, 4 }, // x = -h
  { 6, 7, 3 },
  { 6, 3, 2 }, // y = -h
  { 1, 3, 7 },
  { 1, 7, 5 } // z = -h
};

} // namespace

//------------------------------------------------------------------------------
void build_cube(double half_size, vtkPoints* points, vtkPolyData* cube, vtkIdList* cell_ids)
{
  const double h = half_size;
  for (const auto& s : corner_signs)
  {
    points->InsertNextPoint(s[0] * h, s[1] * h, s[2] * h);
  }
  cube->SetPoints(points);
  cube->Allocate(1000, 1000);
  for (const auto& triangle : cube_triangles)
  {
    cell_ids->Reset();
    for (vtkIdType id : triangle)
    {
      cell_ids->InsertNextId(id);
    }
    cube->InsertNextCell(VTK_TRIANGLE, cell_ids);
  }
}

//------------------------------------------------------------------------------
vtkPolyData* new_subdivided_cube(double half_size)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkPolyData> corners;
  vtkNew<vtkIdList> cell_ids;
  build_cube(half_size, points, corners, cell_ids);
  vtkNew<vtkLinearSubdivisionFilter> subdivision;
  subdivision->SetInputData(corners);
  subdivision->SetNumberOfSubdivisions(3);
  subdivision->Update();
  vtkPolyData* cube = vtkPolyData::New();
  cube->ShallowCopy(subdivision->GetOutput());
  return cube;
}

} // namespace csrbf::view
