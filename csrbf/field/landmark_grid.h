/**
 * The spatial side of the landmark transform's update: a uniform grid of cubic cells over the
 * landmarks, the merge of coincident source landmarks, their numbering by cell, and the
 * automatic support radius.
 *
 * Layout. Points are given as xyz [3n] (x, y, z of point i at 3i .. 3i+2). The grid sorts the
 * point ids by cell: the points of cell c are sorted[start[c] .. start[c+1]), ascending id within
 * a cell, cells in x-fastest order (x, then y, then z). A query visits the cells within one cell
 * of a point; with cells no smaller than the search radius those hold every point within it.
 *
 * After landmark numbering (number_by_cell) the distinct landmarks are the unknowns, numbered
 * in the order of the cells, so that sorted[] is the identity and the landmarks of one row of
 * cells lie together in memory: a query visits a few contiguous runs of unknowns.
 *
 * Not checked: finiteness of the coordinates (the transform checks them first).
 */
#ifndef csrbf_landmark_grid_h
#define csrbf_landmark_grid_h

#include <cstdint>
#include <vector>

namespace csrbf
{

/// A uniform grid of cubic cells over a point set; the points sorted by cell.
struct cell_grid
{
  double origin[3] = { 0, 0, 0 };
  double h = 1; // cell edge, >= the search radius
  int dims[3] = { 1, 1, 1 };
  std::vector<std::int64_t> start; // [cells + 1] points of cell c: sorted[start[c] .. start[c+1])
  std::vector<int> sorted;         // point ids by cell, ascending id within a cell

  /// Builds the grid over xyz [3n] with cells no smaller than `radius`, at most about
  /// 4n + 4096 of them. The extent of the points must be finite (vtkCSRBFTransform refuses
  /// landmarks farther apart): no cell edge makes an infinite extent a finite number of cells.
  void build(const std::vector<double>& xyz, int n, double radius);

  std::int64_t linear(int x, int y, int z) const
  {
    return (static_cast<std::int64_t>(z) * this->dims[1] + y) * this->dims[0] + x;
  }

  /// The cell range [lo, hi] per axis of the cells within one cell of point p; false when p is
  /// farther than a cell outside the grid (or not finite).
  bool reach(const double p[3], int lo[3], int hi[3]) const;

  /// The cell range [lo, hi] per axis of the cells that meet the cube of half-edge d about p;
  /// false when it misses the grid (or p is not finite).
  bool reach_within(const double p[3], double d, int lo[3], int hi[3]) const;

  /// Calls visit(s) for every entry s of sorted[] in the cells that meet the cube of half-edge
  /// d about p (a superset of the points within d of p), in the order of for_each_run.
  template<class Visit>
  void for_each_within(const double p[3], double d, Visit&& visit) const
  {
    int lo[3], hi[3];
    if (!this->reach_within(p, d, lo, hi))
    {
      return;
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
    {
      for (int y = lo[1]; y <= hi[1]; ++y)
      {
        const std::int64_t b = this->start[this->linear(lo[0], y, z)];
        const std::int64_t e = this->start[this->linear(hi[0], y, z) + 1];
        for (std::int64_t s = b; s < e; ++s)
        {
          visit(s);
        }
      }
    }
  }

  /// Calls visit(begin, end) for the entries sorted[begin .. end) of the cells within one cell
  /// of p: per row of cells along x, one contiguous run; rows in ascending z, then y.
  template<class Visit>
  void for_each_run(const double p[3], Visit&& visit) const
  {
    int lo[3], hi[3];
    if (!this->reach(p, lo, hi))
    {
      return;
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
    {
      for (int y = lo[1]; y <= hi[1]; ++y)
      {
        const std::int64_t b = this->start[this->linear(lo[0], y, z)];
        const std::int64_t e = this->start[this->linear(hi[0], y, z) + 1];
        if (b < e)
        {
          visit(b, e);
        }
      }
    }
  }

  /// Calls visit(s) for every entry s of sorted[] in the cells within one cell of p, in the
  /// order of for_each_run.
  template<class Visit>
  void for_each_near(const double p[3], Visit&& visit) const
  {
    this->for_each_run(p,
      [&](std::int64_t b, std::int64_t e)
      {
        for (std::int64_t s = b; s < e; ++s)
        {
          visit(s);
        }
      });
  }
};

/// The distinct landmarks (the unknowns), numbered by grid cell, with their grid.
struct landmark_points
{
  int n = 0;                   // unknowns
  cell_grid grid;              // cells no smaller than the support radius; sorted[] = identity
  std::vector<double> x, y, z; // [n] positions of the unknowns
};

/// Which input landmarks became which unknown.
struct landmark_groups
{
  std::vector<int> unknown_of;   // [input count] input landmark -> unknown
  std::vector<int> group_size;   // [n] input landmarks merged into each unknown
  std::vector<int> first_member; // [n] the least input index of each unknown
};

/**
 * Merges source landmarks closer than merge_distance and numbers the distinct ones by cell.
 *   s        input, [3 count] the source landmarks.
 *   count    number of input landmarks, >= 1.
 *   radius   input, the support radius (> 0): the grid's cell size.
 *   merge_distance  landmarks closer than this are one.
 *   points   output: the unknowns and their grid.
 *   groups   output: the map from input landmarks to unknowns.
 * A landmark joins the first earlier landmark (in the grid's visiting order) that is within
 * merge_distance and has not itself joined another; the unknown sits at the position of its
 * group's first member. The result does not depend on the number of threads.
 */
void merge_and_number(const std::vector<double>& s,
  int count,
  double radius,
  double merge_distance,
  landmark_points& points,
  landmark_groups& groups);

/**
 * The automatic support radius for the landmarks xyz [3n]: the median, over a sample of up to
 * `samples` landmarks, of the distance from a landmark to its neighbours-th nearest other
 * landmark, just enlarged so that this neighbour is within reach. With n <= neighbours, half the
 * diagonal of the bounding box (1 when the box is a point).
 */
double automatic_radius(const std::vector<double>& xyz,
  std::int64_t n,
  int neighbours,
  int samples);

} // namespace csrbf

#endif
