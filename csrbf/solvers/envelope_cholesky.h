/**
 * Envelope (skyline) Cholesky solver for sparse symmetric positive definite systems.
 *
 * Solves A x = b for a symmetric positive definite matrix A of order n: A = L L' is factored in
 * place (L lower triangular), then L y = b is solved forward and L' x = y backward.
 *
 * Storage layout (envelope, also called variable band, skyline or profile storage). Rows and
 * columns count from 0; only the entries of xenv are 1-based positions.
 *
 *   diag [n]      the diagonal of A; after factoring the diagonal of L.
 *   xenv [n + 1]  row i holds len_i = xenv[i+1] - xenv[i] stored entries, at the 1-based
 *                 positions xenv[i] .. xenv[i+1] - 1 of env. Row 0 stores nothing, so
 *                 xenv[0] = xenv[1] = 1. There are xenv[n] - 1 stored entries in all.
 *   env  [xenv[n] - 1]
 *                 the strict lower triangle inside the envelope, row after row. Row i stores
 *                 the columns i - len_i .. i - 1 in ascending order, so a row ends next to its
 *                 diagonal: entry (i, j) is env[xenv[i+1] - 1 - i + j]. Columns left of the
 *                 envelope are zero and not stored; zeros inside it are stored. After
 *                 factoring, env holds L in the same layout (the envelope of L is that of A).
 *
 * Method: row-by-row bordering. With rows 0 .. i-1 of L final, row i of L solves the lower
 * triangular system formed by the rows its envelope spans (a sub-block of L, addressed by
 * shifting xenv and diag), and its diagonal is the square root of what is left of A(i,i).
 * The solves skip work on zeros: the lower solve starts at the first nonzero of the right-hand
 * side and skips a row's inner product while every component under its band is still zero;
 * the upper solve skips the whole column of every zero component.
 *
 * Speed: the factorisation and the lower solve take the rows eight at a time, so that the inner
 * products of different rows, which do not depend on each other, overlap in the processor
 * instead of each waiting on its own chain of additions. Every entry still receives exactly the
 * operations of the row-by-row method, in the same order, so the results are those of that
 * method bit for bit. While it factors a block of rows, the factorisation keeps an interleaved
 * copy of them in a module-level work array of 64 KiB.
 *
 * Precision: every product, sum, quotient and square root is evaluated in double precision
 * from float operands; a value is rounded to float only where it is stored into diag, env or
 * the right-hand side. Running sums stay in double until their one store and are accumulated
 * in ascending column order.
 *
 * Zero tests are exact. In the equality tests of the solves a NaN counts as zero; in the pivot
 * tests of the factorisation a NaN counts as not greater than zero.
 *
 * Not checked: that the layout is valid (0 <= len_i <= i, xenv non-decreasing, arrays of the
 * stated sizes), that A is symmetric positive definite, or that the values are finite. A
 * non-positive pivot sets the flag and nothing else reports it; a zero or non-finite diagonal
 * of L gives infinities or NaNs in the solution. The routines allocate nothing, print nothing
 * and throw nothing.
 *
 * Double precision: envelope_factor, envelope_lower_solve and envelope_upper_solve also come
 * for double arrays, with the same layout and the same operations; nothing is rounded then. The
 * double factorisation keeps its interleaved block copy in work space that its caller provides
 * (envelope_work_size doubles), so that it holds no state outside its arguments: separate
 * threads may factor separate systems at the same time. The float routines keep their block
 * copy in a module-level array, like the module-level system below.
 *
 * State: one module-level system per process, used through envelope_solve. The caller sets Neq,
 * allocates and fills Diag, Xenv and Env, sets FactorError to 0, factors once (mode 1) and then
 * solves any number of right-hand sides (mode 2), and at last frees the three arrays. Only one
 * system can be in use at a time; the routines are not reentrant through the module state.
 */
#ifndef csrbf_envelope_cholesky_h
#define csrbf_envelope_cholesky_h

namespace csrbf
{

// Module-level envelope system, one per process; zero-initialised at start-up. The caller owns
// the three arrays; the kernel only reads and overwrites their contents.
extern int Neq;         // order of the system
extern float* Diag;     // [Neq] diagonal of A, then of L
extern int* Xenv;       // [Neq + 1] 1-based start positions of the rows in Env
extern float* Env;      // [Xenv[Neq] - 1] off-diagonal envelope of the lower triangle
extern int FactorError; // 0 until a pivot is not positive, then 1

/**
 * Work on the module-level system (Neq, Xenv, Env, Diag, &FactorError) according to mode:
 *   0  factor, then solve for rhs, whatever the factorisation reported;
 *   1  factor only; rhs is ignored (may be null);
 *   2  solve for rhs with the factor already in the state;
 *   any other value: nothing.
 * rhs [Neq], in/out: b on entry, A^-1 b on return (modes 0 and 2).
 * Returns FactorError after the work. FactorError is never cleared here: the caller sets it to
 * 0 before factoring.
 */
int envelope_solve(int mode, float* rhs);

/**
 * Factor A = L L' in place.
 *   n            order.
 *   xenv [n + 1] input, the layout.
 *   env          in/out: the envelope of A on entry, of L on return.
 *   diag [n]     in/out: the diagonal of A on entry, of L on return.
 *   flag         output: set to 1 on a non-positive pivot, never cleared.
 * A non-positive diag[0] sets the flag and returns with nothing changed. A non-positive reduced
 * pivot in a later row i sets the flag, leaves diag[i] at its value on entry, and the rows after
 * i are factored all the same.
 */
void envelope_factor(int n, int* xenv, float* env, float* diag, int* flag);

/**
 * Solve L y = rhs in place, row by row.
 *   n            order.
 *   xenv [n + 1] input, the layout of L. A row whose stored length reaches left of column 0
 *                (len_i > i) is cut to columns 0 .. i-1; the factorisation relies on this when
 *                it solves on a sub-block with a shifted xenv.
 *   env          input, the envelope of L.
 *   diag [n]     input, the diagonal of L.
 *   rhs  [n]     in/out: the right-hand side on entry, y on return.
 * Rows left of the first nonzero of rhs are not read.
 */
void envelope_lower_solve(int n, int* xenv, float* env, float* diag, float* rhs);

/**
 * Solve L' x = rhs in place, column by column from the last.
 *   n, xenv, env, diag  input, as for envelope_lower_solve (with the same row-length cut).
 *   rhs [n]             in/out: the right-hand side on entry, x on return.
 * The column of a zero component is not read.
 */
void envelope_upper_solve(int n, int* xenv, float* env, float* diag, float* rhs);

/// Size, in doubles, of the work space of the double factorisation.
constexpr int envelope_work_size = 8 * 2048;

/**
 * Factor A = L L' in place, in double precision; as the float version otherwise.
 *   work [envelope_work_size]  scratch space, contents not used on entry.
 */
void envelope_factor(int n, const int* xenv, double* env, double* diag, int* flag, double* work);

/// Solve L y = rhs in place, in double precision; as the float version otherwise.
void envelope_lower_solve(int n,
  const int* xenv,
  const double* env,
  const double* diag,
  double* rhs);

/// Solve L' x = rhs in place, in double precision; as the float version otherwise.
void envelope_upper_solve(int n,
  const int* xenv,
  const double* env,
  const double* diag,
  double* rhs);

} // namespace csrbf

#endif
