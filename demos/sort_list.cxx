#include "sort_list.h"

#include "allocation.h"

#include <vtkIdList.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>

#include <iostream>

namespace csrbf::demo
{

namespace
{

//------------------------------------------------------------------------------
// Smallest id whose position entry is still empty. Exists while placed < n.
int first_unplaced(const int* position, int n)
{
  int id = 0;
  while (id < n && position[id] != empty_entry)
  {
    ++id;
  }
  return id;
}

} // namespace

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
  for (int k = 0; k < n; ++k)
  {
    order[k] = empty_entry;
    position[k] = empty_entry;
  }

  // Invariants: order[0 .. placed) is filled and position is its inverse on those ids;
  // the points at positions [0, head) have been expanded.
  int placed = 0;
  int head = 0;
  while (placed < n)
  {
    if (order[head] == empty_entry)
    {
      // Every placed point has been expanded: a new sweep starts at the first unplaced id.
      const int seed = first_unplaced(position, n);
      order[head] = seed;
      position[seed] = head;
      ++placed;
    }

    vtkIdList* neighbours = vtkIdList::New();
    neighbours->Allocate(n);
    double x[3];
    points->GetPoint(order[head], x);
    locator->FindPointsWithinRadius(radius, x, neighbours);
    const vtkIdType found = neighbours->GetNumberOfIds();
    for (vtkIdType j = 0; j < found; ++j)
    {
      const int id = static_cast<int>(neighbours->GetId(j));
      if (position[id] != empty_entry)
      {
        continue; // placed already, the expanded point itself among them
      }
      const int gap = placed - head;
      if (gap > *band_width)
      {
        *band_width = gap;
      }
      order[placed] = id;
      position[id] = placed;
      ++placed;
    }
    neighbours->Delete();
    ++head;
  }

  delete[] position;
  return order;
}

} // namespace csrbf::demo
