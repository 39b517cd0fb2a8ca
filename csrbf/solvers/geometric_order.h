/**
 * Geometric nested dissection: a fill-reducing order of a sparse symmetric matrix whose rows are
 * points in space and whose couplings are short (every coupling joins two points closer than
 * some radius, as in the landmark transform's matrix).
 *
 * Method. A set of points that falls apart into pieces with no coupling between them is split
 * into them (no separator is needed). A connected set larger than a leaf is cut by a plane
 * through the median of the points' projections on a direction: the points below it form the
 * left half, the others the right half. The points of one half that couple to a point of the
 * other half form the separator; removing them leaves two halves with no coupling between them.
 * Of thirteen directions (the axes, the face and the body diagonals of a cube) and the two
 * sides, the cut with the fewest separator points is taken. The halves are ordered first
 * (recursively, each with its own cuts), the separator last, so that eliminating one half never
 * fills the other. Leaves keep the order their points had in the set.
 *
 * Only points near the plane can couple across it: with d the longest coupling, the points
 * more than d from the plane are not looked at for the separator, so a level of the recursion
 * costs O(points) per direction plus the couplings of the slabs and of the connectivity sweep.
 *
 * Graph layout (compressed rows, spd_solver.h): start [n+1], index [start[n]]; row i lists
 * the points coupled to point i (it may list i itself). Coordinates: coords [3n].
 *
 * Not checked: symmetry of the couplings (a one-sided coupling is still honoured from the side
 * that lists it, which suffices here), finiteness of the coordinates.
 *
 * Result: order[k] is the point at position k, a permutation of 0 .. n-1. Work space O(n),
 * allocated with std::vector (std::bad_alloc when memory runs out).
 */
#ifndef csrbf_geometric_order_h
#define csrbf_geometric_order_h

#include <cstdint>

namespace csrbf
{

/**
 * Orders the points by geometric nested dissection.
 *   n       number of points, n >= 0.
 *   start   input, [n + 1]: row i of the graph is index[start[i] .. start[i+1] - 1].
 *   index   input, [start[n]]: the coupled points of each row.
 *   coords  input, [3n]: point i at coords[3i .. 3i+2].
 *   leaf    input: sets of at most this many points are not cut (leaf >= 1).
 *   order   output, [n]: order[k] is the point at position k.
 */
void geometric_nested_dissection(int n,
  const std::int64_t* start,
  const int* index,
  const double* coords,
  int leaf,
  int* order);

} // namespace csrbf

#endif
