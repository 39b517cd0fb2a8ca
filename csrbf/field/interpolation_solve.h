/**
 * The solve for the landmark transform's coefficients: the interpolation conditions
 *
 *   [A  P] [c]   [b]        A + lambda I over the unknowns (landmark_matrix.h),
 *   [P' 0] [a] = [0]        P the affine rows (affine_part.h), global mode only,
 *
 * (without P and a in the strictly local mode) for the three components of the displacement b,
 * by the Schur complement with iterative refinement in double precision:
 *
 *   r = b - A c - P a,  g = -P' c;   c0 = A^-1 r;   da = S+ (P' c0 - g);   a += da;
 *   c += c0 - (A^-1 P) da.
 *
 * Layout: b, c, r are [3n], component k at [k n, k n + n); a[k][m] the affine coefficient m of
 * component k; A^-1 P is [4n], column m at [m n, m n + n).
 *
 * Determinism: every sum over the unknowns runs over fixed blocks of rows (in parallel with
 * vtkSMPTools), and the blocks' partial sums are added in block order: the same bits on any
 * number of threads.
 */
#ifndef csrbf_interpolation_solve_h
#define csrbf_interpolation_solve_h

#include "affine_part.h"
#include "landmark_grid.h"
#include "spd_solver.h"

#include <vector>

namespace csrbf
{

/// The system and what the affine part keeps of the factorisation.
struct interpolation_system
{
  const sparse_symmetric_matrix* A = nullptr; // A + lambda I
  const landmark_points* points = nullptr;    // the unknowns
  affine_frame frame;                         // P's frame
  bool global = false;                        // with the affine part
  std::vector<double> AinvP;                  // [4n] A^-1 P, empty until computed
  double schur_pinv[4][4] = {};               // the pseudo-inverse of S = P' A^-1 P
};

/**
 * Computes A^-1 P and S+ with a direct solver (global mode; nothing otherwise).
 *   rank_tolerance  see symmetric_pseudo_inverse4.
 */
void prepare_affine_part(interpolation_system& S, const spd_solver& solver, double rank_tolerance);

/**
 * The solve with a direct solver: from c = 0, a = 0, at most 1 + max_refinements passes,
 * stopping once the largest residual component is at most refine_tolerance times the largest
 * component of b.
 *   b  input, [3n].   c  output, [3n].   a  output.
 */
void solve_directly(const interpolation_system& S,
  const spd_solver& solver,
  const double* b,
  double* c,
  double a[3][4],
  double refine_tolerance,
  int max_refinements);

/// What solve_iteratively did.
struct iterative_outcome
{
  bool converged = false; // every landmark's residual within the tolerance
  bool abandoned = false; // given up early: its rate predicted more than the solver's budget
  int iterations = 0;     // conjugate-gradient iterations, all passes together
};

/**
 * The solve with an iterative solver, until the largest residual component is at most
 * `tolerance` (absolute). With warm, c and a hold a start (the previous coefficients);
 * otherwise they are zeroed first. When A^-1 P is not yet known (global mode), the first pass
 * solves for it together with the correction (seven right-hand sides in one iteration), with
 * tolerances of affine_tolerance times each column's largest entry, and computes S+.
 *   b  input, [3n].   c  in/out, [3n].   a  in/out.
 * At most max_passes passes; not converged when the solver stalls, hits its cap or gives up on
 * its budget (abandoned).
 */
iterative_outcome solve_iteratively(interpolation_system& S,
  const spd_solver& solver,
  const double* b,
  double* c,
  double a[3][4],
  bool warm,
  double tolerance,
  double affine_tolerance,
  double rank_tolerance,
  int max_passes,
  const progress_callback& progress);

} // namespace csrbf

#endif
