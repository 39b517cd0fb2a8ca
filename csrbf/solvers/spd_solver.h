/**
 * Sparse symmetric positive definite solvers for the landmark transform.
 *
 * The landmark transform (vtkCSRBFTransform) assembles its matrix A(i, j) = phi(|s_i - s_j|)
 * (+ lambda on the diagonal) once, in the layout below, and hands it to one of these solvers.
 * A solver keeps its symbolic analysis (ordering, structure) apart from its numeric
 * factorisation and the factorisation apart from the solves, so that a new right-hand side
 * costs only the two triangular solves.
 *
 * Matrix layout (compressed rows, both triangles):
 *
 *   n             order, n >= 0.
 *   start [n + 1] row i holds the entries start[i] .. start[i+1] - 1; start[0] = 0.
 *   index [nnz]   their columns, ascending within a row; the diagonal is always present.
 *   value [nnz]   their values; value of (i, j) equals value of (j, i).
 *
 * Coordinates: coords [3n], the landmark positions (x, y, z of landmark i at 3i .. 3i+2), for
 * methods that order by geometry; a method may ignore them.
 *
 * Not checked: symmetry, sortedness, finiteness. A pivot that is not positive (or not a number)
 * makes factor return a nonzero status; nothing is printed. Exhausted memory throws
 * std::bad_alloc, and a solver that threw holds no factor (solve must not be called).
 *
 * Threads: a solver object is used by one thread at a time; separate objects share nothing, so
 * separate threads may factor separate matrices at the same time.
 */
#ifndef csrbf_spd_solver_h
#define csrbf_spd_solver_h

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace csrbf
{

/// A symmetric matrix in compressed rows, both triangles stored (see above).
struct sparse_symmetric_matrix
{
  int n = 0;
  std::vector<std::int64_t> start;
  std::vector<int> index;
  std::vector<double> value;
};

/// Called with the fraction of the work done, from 0 to 1; may be empty.
using progress_callback = std::function<void(double)>;

/// What a solve did: direct methods always converge in 0 iterations.
struct solve_status
{
  /// Every right-hand side met its tolerance.
  bool converged = true;
  /// The iteration stopped making progress (iterative methods; see iterative_solver.h).
  bool stalled = false;
  /// The iteration was given up early: its rate predicted more iterations than its budget
  /// (iterative_options::budget in iterative_solver.h).
  bool abandoned = false;
  /// Iterations run (the largest over the right-hand sides), 0 for a direct method.
  int iterations = 0;
};

/// A factorisation A = L L' (in some order) and its solves.
class spd_solver
{
public:
  virtual ~spd_solver() = default;

  /**
   * Order, analyse and factor A.
   *   A       input, the matrix (layout above).
   *   coords  input, [3 A.n] landmark positions; may be ignored.
   *   progress  called now and then with the fraction done (may be empty).
   * Returns 0 on success, 1 when a pivot is not positive (A not numerically positive definite);
   * then no factor is held. Throws std::bad_alloc when memory runs out.
   */
  virtual int factor(const sparse_symmetric_matrix& A,
    const double* coords,
    const progress_callback& progress) = 0;

  /**
   * Solve A x = b in place with the held factor.
   *   b     in/out, [nrhs * n]: right-hand side k at b[k*n .. k*n + n-1] on entry, x on return.
   *   nrhs  number of right-hand sides.
   */
  virtual void solve(double* b, int nrhs) const = 0;

  /**
   * Solve A x = b in place to a given accuracy: right-hand side k is solved until
   * max_i |b_k - A x_k|_i <= tolerance[k] (the residual's largest component). A direct method
   * solves exactly and ignores the tolerances; an iterative method stops there, or earlier when
   * it stalls or reaches its cap of iterations (status.converged false; b then holds its best
   * iterate).
   *   b          in/out, [nrhs * n], as for solve.
   *   tolerance  input, [nrhs], absolute tolerances (>= 0).
   *   progress   called now and then with the fraction done (may be empty).
   */
  virtual solve_status solve_within(double* b,
    int nrhs,
    const double* /*tolerance*/,
    const progress_callback& /*progress*/) const
  {
    this->solve(b, nrhs);
    return solve_status();
  }

  /// True for a method that solves only to a tolerance (and may fail to reach it).
  virtual bool iterative() const { return false; }

  /// Bytes held by the factor and its analysis.
  virtual std::size_t factor_bytes() const = 0;

  /// A short name of the method, for reports.
  virtual const char* name() const = 0;
};

/**
 * The number of unknowns above which the landmark transform's direct factorisation is
 * make_sparse_solver instead of make_envelope_solver (and above which its automatic choice takes
 * make_iterative_solver, with the sparse method as its fallback). Measured on landmarks spread over
 * a sphere with about 30 within reach of each (bench_large, 2 cores, OpenBLAS; whole update, median
 * of three): 2 000 landmarks, envelope 24 ms and sparse 35 ms; 3 000, 46 ms and 37 ms; 4 000, 93 ms
 * and 61 ms; at 32 000, 6.3 s and 1.1 s. Through a volume the envelope's band grows faster and
 * the crossover comes earlier.
 */
constexpr int large_system_threshold = 2500;

/**
 * The envelope (skyline) Cholesky of envelope_cholesky.h in double precision, on a breadth-first
 * order over the matrix graph (breadth_first_order.h). Best for up to some 10^4 landmarks.
 */
std::unique_ptr<spd_solver> make_envelope_solver();

/**
 * The method for large systems: memory and work grow like the fill of the factor, not like n
 * times the band. See its implementation for the method and the measurements behind it.
 */
std::unique_ptr<spd_solver> make_sparse_solver();

/**
 * The iterative method (iterative_solver.h): preconditioned conjugate gradients on all
 * right-hand sides at once, in parallel and with the same bits on any number of threads.
 * factor builds the preconditioner and keeps a pointer to A: A must outlive the solver (or its
 * next factor) unchanged. solve(b, nrhs) stops each right-hand side at a residual of
 * default_relative_tolerance times its largest component; solve_within takes absolute
 * tolerances and reports whether they were met. Memory: the preconditioner and a few vectors,
 * no factor.
 */
std::unique_ptr<spd_solver> make_iterative_solver();

} // namespace csrbf

#endif
