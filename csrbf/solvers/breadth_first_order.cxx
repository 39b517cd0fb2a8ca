#include "breadth_first_order.h"

namespace csrbf
{

namespace
{

//------------------------------------------------------------------------------
// Smallest id at or after `from` whose position entry is still empty. Exists while placed < n.
int first_unplaced(const int* position, int n, int from)
{
  int id = from;
  while (id < n && position[id] != empty_entry)
  {
    ++id;
  }
  return id;
}

} // namespace

//------------------------------------------------------------------------------
void breadth_first_order(int n,
  const neighbourhood_query& neighbours,
  int* order,
  int* position,
  int* band_width)
{
  *band_width = 0;
  for (int k = 0; k < n; ++k)
  {
    order[k] = empty_entry;
    position[k] = empty_entry;
  }

  // Invariants: order[0 .. placed) is filled and position is its inverse on those ids; the
  // points at positions [0, head) have been expanded; every id below `seed_from` is placed.
  int placed = 0;
  int head = 0;
  int seed_from = 0;
  const std::function<void(int)> place = [&](int id)
  {
    if (position[id] != empty_entry)
    {
      return; // placed already, the expanded point itself among them
    }
    const int gap = placed - head;
    if (gap > *band_width)
    {
      *band_width = gap;
    }
    order[placed] = id;
    position[id] = placed;
    ++placed;
  };
  while (placed < n)
  {
    if (order[head] == empty_entry)
    {
      // Every placed point has been expanded: a new sweep starts at the first unplaced id.
      seed_from = first_unplaced(position, n, seed_from);
      order[head] = seed_from;
      position[seed_from] = head;
      ++placed;
    }
    neighbours(order[head], place);
    ++head;
  }
}

} // namespace csrbf
