/**
 * Constraint ordering: the order in which the coefficient solve numbers its rows.
 *
 * The ordering itself is the library's breadth_first_order; sort_list asks the programs' point
 * locator for the neighbourhoods and owns the arrays.
 *
 * The constraint points are swept breadth-first over their neighbourhoods (the points within
 * the support radius of each other), so that points that couple in the CSRBF matrix get nearby
 * positions and the envelope of the matrix stays narrow. A sweep starts at the unplaced point
 * with the smallest id; points that no sweep reaches start sweeps of their own.
 *
 * Result: order[k] is the id of the point at position k, a permutation of 0 .. n-1.
 * Band width: the largest gap, in positions, between a point and the point through whose
 * neighbourhood it was reached. Two points that the locator reports as neighbours are never
 * more than the band width apart, so a solve needs a band limit (`Max`) of band width + 1 to
 * keep every coupling.
 *
 * Not checked: that the locator is built on exactly these points (its ids must index them).
 */
#ifndef csrbf_demo_sort_list_h
#define csrbf_demo_sort_list_h

#include "breadth_first_order.h"

class vtkPoints;
class vtkPointLocator;

namespace csrbf::demo
{

/// Marks an empty entry of the order and position arrays: an unfilled position, an unplaced
/// point.
using csrbf::empty_entry;

/**
 * Orders the points breadth-first over their neighbourhoods of the given radius.
 *
 * band_width  out: set to 0 on entry, then to the band width of the ordering.
 * points      in: the n constraint points.
 * locator     in: a locator over a data set whose points are exactly `points`.
 * radius      in: the neighbourhood radius, the support radius of the program.
 *
 * Returns order (n ints from csrbf::new_array, release with delete[]; owned by the caller), or
 * nullptr after printing "sort_list: Can not allocate result array!" (no line break) on
 * standard output when the working memory cannot be had. n = 0 gives a zero-length array.
 */
int* sort_list(int* band_width, vtkPoints* points, vtkPointLocator* locator, float radius);

} // namespace csrbf::demo

#endif
