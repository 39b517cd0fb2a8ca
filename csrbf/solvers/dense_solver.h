/**
 * Small dense solver (Householder QR) and row-pointer matrix allocation.
 *
 * Dense solve. dense_solve solves M x = b for a square M of order n = DenseDim (4) held in the
 * module-level arrays:
 *
 *   DenseMatrix [16]  on entry M row by row, element (r, k) at r*n + k; on return the
 *                     factorisation, and M is gone.
 *   DenseRhs    [4]   on entry b; on return x.
 *
 * Storage of the factorisation. The routines read the n floats k*n .. k*n + n-1 (row k of M) as
 * column k of X = M'. So element (p, k) of X is DenseMatrix[k*n + p]. X = Q R is factored by
 * Householder reflections without pivoting. Afterwards, for column k:
 *   [k*n + p], p < k    R(p, k);
 *   [k*n + k]           R(k, k);
 *   [k*n + p], p > k    component p of reflector k, whose first component is heads[k].
 * heads[k] is 0 when step k made no reflection (a zero column). Reflector k is
 * H_k = I - w w' / w[0] on rows k .. n-1, and Q = H_0 H_1 ... H_{n-2}.
 * Since M = X' = R' Q', x = Q (R'^-1 b): a forward solve with R', then the back transform by Q.
 *
 * Precision: every operation is done in double precision from float operands; a result is
 * rounded to float where it is stored into a float element. Sums run in ascending index order.
 *
 * Not checked: n <= 4 (the module arrays and the work arrays, which live on the stack, hold at
 * most 4 floats), and that M is nonsingular. A column whose remaining part is exactly zero (a
 * NaN counts as zero) gets head 0 and no reflection, and as no later column is reduced the
 * forward solve divides by zero: the solution holds infinities or NaNs. Nothing is reported.
 * dense_solve zero-fills its head array, so that outcome is deterministic. One solve at a time
 * per process (module-level state); the routines allocate nothing, print nothing, throw nothing.
 *
 * Row-pointer matrices. allocate_matrix(nrl, nrh, ncl, nch) returns m with m[r][k] valid for
 * nrl <= r <= nrh and ncl <= k <= nch (inclusive ranges, any lower bounds): an array of
 * nrh - nrl + 1 row pointers, each row a separate block of nch - ncl + 1 floats obtained through
 * csrbf::new_array. Elements are not initialised. A failed allocation throws a const char*
 * payload: "allocation faliture for the matrix in allocate_matrix" for the row-pointer array,
 * "allocation faliture for the rows of matrix in allocate_matrix" for a row; what was obtained
 * before the failure is released first. free_matrix takes the same bounds (nch is not used).
 */
#ifndef csrbf_dense_solver_h
#define csrbf_dense_solver_h

namespace csrbf
{

// Module-level dense system, one per process.
extern int DenseDim;          // order n of the dense system: 4
extern float DenseMatrix[16]; // M row by row on entry; its factorisation on return
extern float DenseRhs[4];     // b on entry; x with M x = b on return

/// sqrt(sum v[p]^2) for v [n], input; 0 for n <= 0.
double vector_norm(const float* v, int n);

/// sum a[p] * b[p] for a [n], b [n], inputs; 0 for n <= 0.
double vector_dot(const float* a, const float* b, int n);

/// v[p] = s * v[p] for v [n], in/out.
void vector_scale(float s, float* v, int n);

/// y[p] = s * a[p] + y[p] for a [n], input, and y [n], in/out.
void vector_axpy(float s, const float* a, float* y, int n);

/**
 * Householder QR of X (see above) in DenseMatrix, in place.
 *   n          rows of X (n <= 4); m  columns of X (m <= n).
 *   heads [n]  output: heads[k] is the first component of reflector k, or 0 when step k made no
 *              reflection. Entries after the last reflection made are not written, nor is
 *              heads[n-1].
 */
void householder_factor(int n, int m, float* heads);

/**
 * Solve R' y = b in place with R from householder_factor.
 *   b [n]  in/out: b on entry, y on return.  n, m  as for householder_factor.
 */
void householder_forward_solve(float* b, int n, int m);

/**
 * Apply Q from householder_factor: b = Q b, in place (H_{n-2} first, H_0 last).
 *   heads [n]  input, as written by householder_factor; heads[0 .. n-2] are read.
 *   b [n]      in/out.  n  order (n <= 4); m  not used.
 * DenseMatrix is read, and each diagonal element of R is put back after use.
 */
void householder_back_transform(float* heads, float* b, int n, int m);

/// Overwrite DenseRhs with x, M x = DenseRhs, for M in DenseMatrix (destroyed).
void dense_solve();

/// Row-pointer matrix of floats, rows nrl .. nrh, columns ncl .. nch. Throws const char*.
float** allocate_matrix(int nrl, int nrh, int ncl, int nch);

/// Release a matrix from allocate_matrix with the same bounds (nch is not used).
void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);

} // namespace csrbf

#endif
