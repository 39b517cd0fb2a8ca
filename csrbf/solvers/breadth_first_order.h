/**
 * Breadth-first ordering over neighbourhoods: the bandwidth-reducing order of the envelope
 * solves.
 *
 * The points 0 .. n-1 are swept breadth-first over their neighbourhoods (for the CSRBF matrix:
 * the points within the support radius of each other), so that points that couple in the matrix
 * get nearby positions and its envelope stays narrow. A sweep starts at the unplaced point with
 * the smallest id and expands the placed points in the order they were placed; the neighbours of
 * a point are placed in the order the neighbourhood query lists them. Points that no sweep
 * reaches start sweeps of their own.
 *
 * Result: order[k] is the id of the point at position k, a permutation of 0 .. n-1, and
 * position is its inverse (position[order[k]] = k).
 * Band width: the largest gap, in positions, between a point and the point through whose
 * neighbourhood it was reached. Two points that list each other as neighbours are never more
 * than the band width apart, so a band limit of band width + 1 keeps every coupling.
 *
 * Not checked: that the ids a query lists lie in 0 .. n-1. A query may list the point itself and
 * points placed already; they are skipped. The query is asked at most n times, once per
 * expanded point, and never after the last point is placed.
 */
#ifndef csrbf_breadth_first_order_h
#define csrbf_breadth_first_order_h

#include <functional>

namespace csrbf
{

/// Marks an empty entry of the order and position arrays: an unfilled position, an unplaced
/// point.
constexpr int empty_entry = 2147483647;

/// Lists the neighbours of point id: calls visit(neighbour) for each, in the query's order.
using neighbourhood_query = std::function<void(int id, const std::function<void(int)>& visit)>;

/**
 * Orders the points breadth-first over their neighbourhoods.
 *   n           number of points, n >= 0.
 *   neighbours  input, the neighbourhood query.
 *   order       output, [n]: order[k] is the id at position k.
 *   position    output, [n]: position[id] is the position of point id.
 *   band_width  output: the band width of the order (0 for n <= 1).
 * Allocates nothing; the caller owns the two arrays.
 */
void breadth_first_order(int n,
  const neighbourhood_query& neighbours,
  int* order,
  int* position,
  int* band_width);

} // namespace csrbf

#endif
