/**
 * Householder QR solve of the small dense system, and row-pointer matrix allocation.
 *
 * See dense_solver.h for the storage of X = M' and of the factorisation, the precision rules
 * and what is not checked. Element (p, k) of X is DenseMatrix[k*n + p]: column k of X is the
 * contiguous run starting at k*n, so every column operation below works on a plain float run.
 */
#include "dense_solver.h"

#include "allocation.h"

#include <cmath>

namespace csrbf
{
int DenseDim = 4;
float DenseMatrix[16];
float DenseRhs[4];

namespace
{

constexpr int MaxOrder = 4; // bound of DenseMatrix, DenseRhs and the work arrays

//------------------------------------------------------------------------------
// Exact zero test: a NaN counts as zero.
inline bool is_zero(double x)
{
  return !(x < 0 || x > 0);
}

//------------------------------------------------------------------------------
// Apply the reflector I - w w' / w[0] to y [len]: y += t w with t = -(w.y / w[0]).
inline void apply_reflector(const float* w, float* y, int len)
{
  const float t = static_cast<float>(-(vector_dot(w, y, len) / static_cast<double>(w[0])));
  vector_axpy(t, w, y, len);
}

} // namespace

//------------------------------------------------------------------------------
double vector_norm(const float* v, int n)
{
  double sum = 0;
  for (int p = 0; p < n; ++p)
  {
    sum += static_cast<double>(v[p]) * static_cast<double>(v[p]);
  }
  return std::sqrt(sum);
}

//------------------------------------------------------------------------------
double vector_dot(const float* a, const float* b, int n)
{
  double sum = 0;
  for (int p = 0; p < n; ++p)
  {
    sum += static_cast<double>(a[p]) * static_cast<double>(b[p]);
  }
  return sum;
}

//------------------------------------------------------------------------------
void vector_scale(float s, float* v, int n)
{
  for (int p = 0; p < n; ++p)
  {
    v[p] = static_cast<float>(static_cast<double>(s) * static_cast<double>(v[p]));
  }
}

//------------------------------------------------------------------------------
void vector_axpy(float s, const float* a, float* y, int n)
{
  for (int p = 0; p < n; ++p)
  {
    y[p] = static_cast<float>(
      static_cast<double>(s) * static_cast<double>(a[p]) + static_cast<double>(y[p]));
  }
}

//------------------------------------------------------------------------------
void householder_factor(int n, int m, float* heads)
{
  float w[MaxOrder];
  int K = 0; // reflections made so far; the column being reduced
  for (int i = 0; i < n - 1; ++i)
  {
    // Columns 0 .. K-1 are reduced: R(0 .. K-1, 0 .. K-1) and reflectors 0 .. K-1 are final.
    const int len = n - i;
    float* x = DenseMatrix + K * n + i; // column K from row i down
    float nrm = static_cast<float>(vector_norm(x, len));
    if (is_zero(nrm))
    {
      heads[K] = 0; // no reflection; the same column, one row lower, next
      continue;
    }
    if (x[0] < 0)
    {
      nrm = -nrm;
    }
    vector_scale(static_cast<float>(1.0 / static_cast<double>(nrm)), x, len);
    x[0] = static_cast<float>(static_cast<double>(x[0]) + 1.0);
    for (int p = 0; p < len; ++p)
    {
      w[p] = x[p];
    }
    heads[K] = x[0];
    x[0] = -nrm; // R(i, K)
    ++K;
    // Reflect the columns not yet reduced, rows i .. n-1.
    for (int k = K; k < m; ++k)
    {
      apply_reflector(w, DenseMatrix + k * n + i, len);
    }
  }
}

//------------------------------------------------------------------------------
void householder_forward_solve(float* b, int n, int m)
{
  for (int j = 0; j < n; ++j)
  {
    // y[0 .. j) is final, and its terms have been taken out of b[j .. m).
    const float y = static_cast<float>(static_cast<double>(b[j]) / DenseMatrix[j * n + j]);
    b[j] = y;
    for (int k = j + 1; k < m; ++k)
    {
      // b[k] -= R(j, k) y[j]
      b[k] = static_cast<float>(static_cast<double>(b[k]) -
        static_cast<double>(y) * static_cast<double>(DenseMatrix[k * n + j]));
    }
  }
}

//------------------------------------------------------------------------------
void householder_back_transform(float* heads, float* b, int n, int /*m*/)
{
  if (n <= 0)
  {
    return;
  }
  float u[MaxOrder];
  u[n - 1] = b[n - 1];
  for (int i = n - 2; i >= 0; --i)
  {
    // u[i+1 .. n) holds H_{i+1} ... H_{n-2} b[i+1 .. n).
    u[i] = b[i];
    // heads[i] == 0: step i made no reflection. A NaN head (from a column holding an infinity)
    // is applied, so that the NaN shows in the solution.
    if (heads[i] != 0)
    {
      float* r = DenseMatrix + i * n + i; // reflector i, once its head is in place
      const float rii = r[0];
      r[0] = heads[i];
      apply_reflector(r, u + i, n - i);
      r[0] = rii;
    }
  }
  for (int p = 0; p < n; ++p)
  {
    b[p] = u[p];
  }
}

//------------------------------------------------------------------------------
void dense_solve()
{
  float heads[MaxOrder] = { 0, 0, 0, 0 }; // entries not written by the factor read as 0
  householder_factor(DenseDim, DenseDim, heads);
  householder_forward_solve(DenseRhs, DenseDim, DenseDim);
  householder_back_transform(heads, DenseRhs, DenseDim, DenseDim);
}

//------------------------------------------------------------------------------
float** allocate_matrix(int nrl, int nrh, int ncl, int nch)
{
  // Counts as long long so that no bound can overflow int; a negative count makes the
  // request fail, as an impossible size.
  const long long nrow = static_cast<long long>(nrh) - nrl + 1;
  const long long ncol = static_cast<long long>(nch) - ncl + 1;
  float** rows = nrow < 0 ? nullptr : new_array<float*>(static_cast<std::size_t>(nrow));
  if (!rows)
  {
    throw "allocation faliture for the matrix in allocate_matrix";
  }
  for (long long r = 0; r < nrow; ++r)
  {
    float* row = ncol < 0 ? nullptr : new_array<float>(static_cast<std::size_t>(ncol));
    if (!row)
    {
      // Release what was obtained: nobody else holds it.
      for (long long q = 0; q < r; ++q)
      {
        delete[](rows[q] + ncl);
      }
      delete[] rows;
      throw "allocation faliture for the rows of matrix in allocate_matrix";
    }
    rows[r] = row - ncl; // row[k] valid for ncl <= k <= nch
  }
  return rows - nrl; // m[r] valid for nrl <= r <= nrh
}

//------------------------------------------------------------------------------
void free_matrix(float** m, int nrl, int nrh, int ncl, int /*nch*/)
{
  for (int r = nrl; r <= nrh; ++r)
  {
    delete[](m[r] + ncl);
  }
  delete[](m + nrl);
}

} // namespace csrbf
