/**
 * The order in which the warp visits a block of query points: along a space-filling curve
 * (Morton's Z order) of their positions, so that consecutive queries meet the same landmarks
 * and grid cells in cache, whatever the order of the points in the mesh (a lattice's spiral,
 * a shuffled file). Each point's result depends on its coordinates alone, so the order changes
 * the time, not the bits.
 *
 * Layout: a block's points are xyz [3 count] (x, y, z of point k at 3k .. 3k+2), count <=
 * QueryBlock. Its order is kept as keys [count]: curve position << 32 | index in the block,
 * sorted; the curve runs over a 1024^3 lattice on the block's bounding box, and points in one
 * lattice cell keep their order in the block.
 * Work space: 3 QueryBlock doubles and 2 QueryBlock keys (320 KiB) per visiting thread,
 * whatever the size of the mesh; where it cannot be had, the points are visited in their own
 * order (the same results).
 * Not checked: finiteness (a point that is not finite goes to one end of the curve).
 */
#ifndef csrbf_query_order_h
#define csrbf_query_order_h

#include "allocation.h"

#include <cstdint>
#include <memory>

namespace csrbf
{

constexpr int QueryBlock = 8192;

/**
 * Sorts the block's points along the curve.
 *   xyz      input, [3 count] the points.
 *   count    0 <= count <= QueryBlock.
 *   keys     output, [count]: the k-th point along the curve is keys[k] & 0xffffffff.
 *   scratch  work space, [count].
 */
void sort_along_curve(const double* xyz, int count, std::uint64_t* keys, std::uint64_t* scratch);

/// new (std::nothrow) T[n], or nullptr. The seam of allocation.h counts allocations and is not
/// thread-safe: it is asked only while a test arms it.
template<class T>
T* query_work_array(std::size_t n)
{
  return allocation_seam_armed() ? new_array<T>(n) : new (std::nothrow) T[n];
}

/**
 * Calls visit(i, p) for the points i in [begin, end) of a mesh, block by block of QueryBlock
 * points, within a block along the curve; p [3] is point i as the caller's get(i, p) reads it.
 * Safe to call from several threads at once (each call has its own work space).
 */
template<class Get, class Visit>
void for_each_in_curve_order(std::int64_t begin, std::int64_t end, Get&& get, Visit&& visit)
{
  const std::unique_ptr<std::uint64_t[]> keys(
    query_work_array<std::uint64_t>(2 * static_cast<std::size_t>(QueryBlock)));
  const std::unique_ptr<double[]> xyz(
    keys ? query_work_array<double>(3 * static_cast<std::size_t>(QueryBlock)) : nullptr);
  if (!xyz)
  {
    double p[3];
    for (std::int64_t i = begin; i < end; ++i)
    {
      get(i, p);
      visit(i, p);
    }
    return;
  }
  for (std::int64_t from = begin; from < end; from += QueryBlock)
  {
    const int count = static_cast<int>(end - from < QueryBlock ? end - from : QueryBlock);
    for (int k = 0; k < count; ++k)
    {
      get(from + k, &xyz[3 * static_cast<std::size_t>(k)]);
    }
    sort_along_curve(xyz.get(), count, keys.get(), keys.get() + QueryBlock);
    for (int k = 0; k < count; ++k)
    {
      const std::size_t i = keys[k] & 0xffffffffu;
      visit(from + static_cast<std::int64_t>(i), &xyz[3 * i]);
    }
  }
}

} // namespace csrbf

#endif
