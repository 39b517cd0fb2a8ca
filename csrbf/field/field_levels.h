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
 * Mirror symmetry. A greedy thinning in index order is not symmetric: of two landmarks that are
 * mirror images of each other and closer than delta (the two faces of a slab one cell thick, a
 * 2-D case's front and back) it keeps whichever comes first, so that a coarse level would
 * interpolate a lopsided subset and the field lose the symmetry a one-level field has. The plan
 * therefore looks for the planes the landmarks are symmetric across, among the axis planes
 * x_k = c_k through the centre c of their bounding box (the only axis-aligned planes a set can be
 * symmetric across): a plane counts when every landmark's mirror image has a landmark within
 * `same` (the distance under which the transform takes landmarks for one), the pairing one to
 * one. Only the sources are looked at. The landmarks then fall into orbits, the sets of mirror
 * images of one landmark (1, 2, 4 or 8 of them), and the thinning decides per orbit, at its least
 * landmark: the whole orbit joins X_l when none of its landmarks lies closer than delta_l to one
 * taken before. So each X_l is a union of orbits, its own mirror image. The rest of the plan is
 * scalars of the whole set (the dimension, rho, the counts) and cannot break the symmetry; with
 * a direct solve, and data mirrored too, the field at mirror images is mirrored to rounding, as
 * one level is.
 *
 * Both landmarks of a close pair (twins a slab's thickness h < delta_l apart) thus enter a coarse
 * level, whose matrix then has a small eigenvalue, of the order of 10 (h / R_l)^2 (Wendland's
 * function is 1 - 10 (r/R)^2 + ... near 0): (R_l / R_{L-1})^2 times smaller than in the finest
 * level, which holds the same pair. Data mirrored alike at the twins (a 2-D case's motion in its
 * plane) do not load that direction. Data that differ (the faces of a thin slab moving apart)
 * do, and the coarse level then spreads that motion over its reach, with rounding amplified by
 * the conditioning, as the finest level's is (bench/notes-levels.md has the figures). The
 * factorisation stays positive: landmarks closer than 10^-6 R_l are one landmark in level l, at
 * the place of the first (landmark_grid.h), so that a level is symmetric to within that distance
 * only. The neighbour counts see a pair as two landmarks: a slab's coarse levels hold pairs at
 * about the spacing a single face would get.
 *
 * Not found: planes that are not axis-aligned, symmetry under rotations, and sets symmetric only
 * to more than `same` (a mesh written with few digits). Their plan, as that of any set without a
 * plane, is the plain greedy thinning in index order. An iterative solve (a large level) stops
 * within its tolerance, and its preconditioner, built in the landmarks' order, is not symmetric:
 * there the mirror images agree to about that tolerance, with one level as with several.
 *
 * Determinism: the plan depends on the landmarks alone (samples are every k-th landmark, the
 * planes are looked for and the thinning sweeps serially): the same on any number of threads.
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

/// The axis planes through the centre of the landmarks' bounding box that the landmarks are
/// symmetric across, and the orbits of mirror images they make.
struct mirror_orbits
{
  int planes = 0;                       // bit k: symmetric across the plane x_k = centre[k]
  double centre[3] = { 0.0, 0.0, 0.0 }; // the centre of the bounding box
  std::vector<int> first;               // [n] the least landmark of each one's orbit; empty: none
  std::vector<int> next;                // [n] the next landmark of its orbit (ascending), or -1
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
 * The planes among x_k = c_k (c the centre of the bounding box, k = 0, 1, 2) across which every
 * landmark has a mirror image within `same` (> 0), each landmark paired with the landmark
 * nearest its image, one to one; a plane along which the landmarks are flat (extent <= same) is
 * left out. The orbits are the sets joined by those pairings.
 *   points  input, the distinct landmarks with their grid (landmark_grid.h).
 * Cost: one grid query per landmark and axis for a symmetric set; a set that is not symmetric
 * usually stops at its first landmark.
 */
mirror_orbits find_mirror_orbits(const landmark_points& points, double same);

/**
 * The levels from `coarse` down to `fine` (> 0): radii by level_radii(coarse, fine, 2) and the
 * nested subsets described above, each a union of the mirror orbits find_mirror_orbits(points,
 * same) finds. One level of every landmark when coarse <= fine.
 *   points  input, the distinct landmarks (n >= 1).
 *   same    input, the distance under which landmarks are one (> 0).
 */
level_plan plan_levels(const landmark_points& points, double coarse, double fine, double same);

} // namespace csrbf

#endif
