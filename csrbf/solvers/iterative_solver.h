/**
 * The iterative method of spd_solver.h, with its choices open for the benchmarks and tests that
 * compare them. The landmark transform uses make_iterative_solver() (spd_solver.h), which takes
 * the options measured best (iterative_solver.cxx tells how they were chosen).
 */
#ifndef csrbf_iterative_solver_h
#define csrbf_iterative_solver_h

#include "spd_solver.h"

namespace csrbf
{

/// Preconditioners of the conjugate gradients.
enum class preconditioner_kind
{
  /// z = D^-1 r with D the diagonal of A.
  diagonal,
  /// Incomplete Cholesky with no fill, IC(0), in the matrix's own order.
  incomplete_cholesky,
  /// Exact (dense Cholesky) solves on blocks of consecutive rows: with the landmarks numbered
  /// by grid cell (landmark_grid.h) a block is a cluster of nearby landmarks.
  block_jacobi
};

/// The choices of the iterative method.
struct iterative_options
{
  preconditioner_kind preconditioner = preconditioner_kind::incomplete_cholesky;
  /// Rows per block of block_jacobi, taken down to a power of two from 1 to 1024.
  int block_size = 32;
  /// The iteration stops (not converged) after this many iterations.
  int max_iterations = 1000;
  /// ... or when the largest residual component of a right-hand side has not fallen by 1 %
  /// below its best for this many iterations (stalled).
  int stall_window = 100;
  /// When positive, the iteration is given up at its budget_check_iteration-th iteration (not
  /// converged, solve_status::abandoned) if, for some right-hand side, the rate at which the
  /// largest component of its residual fell over the budget_window iterations before, carried
  /// on to its tolerance, predicts more than this many iterations in all. For a caller with a
  /// direct method at hand: the iterations that method's factor is worth. 0: never (the default).
  int budget = 0;
};

/// The iteration at which a budget (iterative_options::budget) is checked, and the iterations
/// before it whose rate predicts the rest. The first few iterations remove the residual's smooth
/// part quickly and predict too few; from the third on the rate is close to the one that
/// follows (measured on the refined scan: 46 iterations in all; the rate of iterations 3 to 8
/// predicts 41 to 51 for its three right-hand sides, the average rate from the start 22).
constexpr int budget_check_iteration = 8;
constexpr int budget_window = 5;

/// The residual, relative to each right-hand side's largest component, at which solve(b, nrhs)
/// stops (solve_within takes its own tolerances).
constexpr double default_relative_tolerance = 1e-12;

/// The iterative method with the given options.
std::unique_ptr<spd_solver> make_iterative_solver(const iterative_options& options);

} // namespace csrbf

#endif
