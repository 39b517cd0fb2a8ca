/**
 * The levels of a multilevel field: their radii and the nested, well-spread subsets of the
 * landmarks that each level interpolates.
 *
 *   u(x) = u_0(x) + u_1(x) + ... + u_{L-1}(x),
 *
 * level l interpolating, at its landmarks X_l, what the levels before it left over,
 * d(x_j) - (u_0 + ... + u_{l-1})(x_j), with Wendland's function of radius R_l. Coarsest first:
 * R_0 is the coarse radius, R_{L-1} the fine one, and the radii fall geometrically,
 *
 *   R_l = R_0 (R_{L-1} / R_0)^(l / (L-1)),   L the least count with R_l / R_{l+1} <= 2,
 *
 * and X_0 c X_1 c ... c X_{L-1} = every landmark. Each X_l (l < L-1) is a greedy thinning: the
 * landmarks are visited in their order (landmark_grid.h), the landmarks of X_{l-1} kept, and a
 * landmark joins when no landmark of X_l so far lies closer than delta_l = R_l / rho. rho is
 * chosen so that a landmark of a coarse level has about 1.5 times as many others within its
 * radius as a landmark of the finest level has within R_{L-1} (measured on a sample; the coarse
 * levels then carry the large-scale field a little better, at little cost), from the dimension the
 * landmarks fill (1 to 3, from how that count grows with the radius) and the density of a greedy
 * thinning in that dimension; a second pass corrects delta_l by the count it measures.
 *
 * Layout: the landmarks are landmark_points (x, y, z [n], numbered by cell). A subset is a list
 * of landmark indices in ascending order.
 *
 * Determinism: the plan depends on the landmarks alone (samples are every k-th landmark, the
 * thinning is one serial sweep): the same on any number of threads.
 */
#ifndef csrbf_field_levels_h
#define csrbf_field_levels_h

#include "landmark_grid.h"

#include <vector>

namespace csrbf
{

/// The radii and subsets of the levels, coarsest first.
struct level_plan
{
  std::vector<double> radius;            // [L] R_l, falling; the last is the fine radius
  std::vector<std::vector<int>> members; // [L] X_l, ascending landmark indices; the last all
  std::vector<double> neighbours;        // [L] mean landmarks of X_l within R_l of one of X_l
};

/**
 * The radii from `coarse` down to `fine` (both finite, fine > 0), each at most `ratio` (> 1) times
 * the next, in the least number of steps, geometric. One radius (fine) when coarse <= fine.
 */
std::vector<double> level_radii(double coarse, double fine, double ratio);

/**
 * The mean number of other members within `radius` of a member, over a sample of up to `samples`
 * members (every k-th).
 *   points   input, the landmarks.   members  input, ascending indices into points.
 */
double mean_neighbours(const landmark_points& points,
  const std::vector<int>& members,
  double radius,
  int samples);

/// The same over the m points xyz [3m] (x y z after each other).
double mean_neighbours(const std::vector<double>& xyz, int m, double radius, int samples);

/**
 * The levels from `coarse` down to `fine` (> 0): radii by level_radii(coarse, fine, 2) and the
 * nested subsets described above. One level of every landmark when coarse <= fine.
 *   points  input, the distinct landmarks (n >= 1).
 */
level_plan plan_levels(const landmark_points& points, double coarse, double fine);

} // namespace csrbf

#endif
