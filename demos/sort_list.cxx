#include "sort_list.h"

#include "allocation.h"

#include <vtkIdList.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>

#include <iostream>

namespace csrbf::demo
{

//------------------------------------------------------------------------------
int* sort_list(int* band_width, vtkPoints* points, vtkPointLocator* locator, float radius)
{
  *band_width = 0;
  const int n = static_cast<int>(points->GetNumberOfPoints());

  int* order = csrbf::new_array<int>(n);
  int* position = order ? csrbf::new_array<int>(n) : nullptr;
  if (!order || !position)
  {
    delete[] order;
    std::cout << "sort_list: Can not allocate result array!" << std::flush;
    return nullptr;
  }
  // The neighbourhood of a point: the locator's answer for the radius, in the locator's order,
  // each query in a fresh id list with room for n ids.
  const neighbourhood_query query = [&](int id, const std::function<void(int)>& visit)
  {
    vtkIdList* neighbours = vtkIdList::New();
    neighbours->Allocate(n);
    double x[3];
    points->GetPoint(id, x);
    locator->FindPointsWithinRadius(radius, x, neighbours);
    const vtkIdType found = neighbours->GetNumberOfIds();
    for (vtkIdType j = 0; j < found; ++j)
    {
      visit(static_cast<int>(neighbours->GetId(j)));
    }
    neighbours->Delete();
  };
  breadth_first_order(n, query, order, position, band_width);

  delete[] position;
  return order;
}

} // namespace csrbf::demo
