/**
 * Envelope Cholesky: factorisation and the two triangular solves.
 *
 * See envelope_cholesky.h for the storage layout, the precision rules and what is not checked.
 * In short: row i of the lower triangle holds band = xenv[i+1] - xenv[i] entries for the columns
 * i - band .. i - 1, the last of them next to the diagonal, so that entry (i, j) is
 * env[xenv[i+1] - 1 - i + j]; diag holds the diagonal apart.
 *
 * All arithmetic is double; float is stored only into diag, env and rhs.
 */
#include "envelope_cholesky.h"

#include <cmath>

namespace csrbf
{
int Neq = 0;
float* Diag = nullptr;
int* Xenv = nullptr;
float* Env = nullptr;
int FactorError = 0;

namespace
{

//------------------------------------------------------------------------------
// Exact zero test of the solves: a NaN counts as zero.
inline bool is_zero(double x)
{
  return !(x < 0 || x > 0);
}

//------------------------------------------------------------------------------
// Stored length of row i, cut to the i columns left of the diagonal. The cut matters only on
// the sub-blocks of the factorisation, where a row may reach left of the sub-block.
inline int row_length(const int* xenv, int i)
{
  const int band = xenv[i + 1] - xenv[i];
  return band >= i + 1 ? i : band;
}

} // namespace

//------------------------------------------------------------------------------
int envelope_solve(int mode, float* rhs)
{
  switch (mode)
  {
    case 0:
      envelope_factor(Neq, Xenv, Env, Diag, &FactorError);
      envelope_lower_solve(Neq, Xenv, Env, Diag, rhs);
      envelope_upper_solve(Neq, Xenv, Env, Diag, rhs);
      break;
    case 1:
      envelope_factor(Neq, Xenv, Env, Diag, &FactorError);
      break;
    case 2:
      envelope_lower_solve(Neq, Xenv, Env, Diag, rhs);
      envelope_upper_solve(Neq, Xenv, Env, Diag, rhs);
      break;
    default:
      break;
  }
  return FactorError;
}

//------------------------------------------------------------------------------
void envelope_factor(int n, int* xenv, float* env, float* diag, int* flag)
{
  if (n <= 0)
  {
    return; // nothing to factor; diag may not even exist
  }
  // A NaN pivot is not greater than zero.
  if (!(diag[0] > 0))
  {
    *flag = 1;
    return; // nothing changed
  }
  diag[0] = static_cast<float>(std::sqrt(static_cast<double>(diag[0])));
  // Row 0 of L is final.

  for (int i = 1; i < n; ++i)
  {
    // Rows 0 .. i-1 of L are final; rows i .. n-1 still hold A.
    const int band = xenv[i + 1] - xenv[i];
    double temp = diag[i];
    if (band > 0)
    {
      // Row i of L: solve L[first..i-1, first..i-1] l = a, where a is the stored part of row i
      // of A. The sub-block starts at row first; its xenv and diag are shifted to there, and
      // rows that reach left of first are cut by the lower solve.
      const int first = i - band;
      float* row = env + (xenv[i] - 1);
      envelope_lower_solve(band, xenv + first, env, diag + first, row);
      // row[0 .. band-1] now holds L(i, first .. i-1).
      for (int k = 0; k < band; ++k)
      {
        temp -= static_cast<double>(row[k]) * static_cast<double>(row[k]);
      }
    }
    // temp = A(i,i) - sum_j L(i,j)^2, the reduced pivot. A NaN is not greater than zero.
    if (temp > 0)
    {
      diag[i] = static_cast<float>(std::sqrt(temp));
    }
    else
    {
      *flag = 1; // diag[i] keeps A(i,i); go on with the next row
    }
  }
}

//------------------------------------------------------------------------------
void envelope_lower_solve(int n, int* xenv, float* env, float* diag, float* rhs)
{
  if (n <= 0)
  {
    return;
  }
  // i0: the first nonzero of rhs, or n-1 when rhs[0 .. n-2] are all zero.
  int i0 = 0;
  while (i0 < n - 1 && is_zero(rhs[i0]))
  {
    ++i0;
  }
  // y[0 .. i0) is zero: rhs keeps those entries, and their rows are never read.

  int last = 0; // the latest i with y[i] != 0 (0 before any)
  for (int i = i0; i < n; ++i)
  {
    // y[0 .. i) is final in rhs[0 .. i); y[j] == 0 for last < j < i.
    const int band = row_length(xenv, i);
    double s = rhs[i];
    rhs[i] = 0;
    const int l = i - band; // first column of row i
    if (band != 0 && last >= l)
    {
      // s -= L(i, l .. i-1) . y[l .. i-1], ascending.
      const float* Li = env + (xenv[i + 1] - 1 - band);
      for (int k = 0; k < band; ++k)
      {
        s -= static_cast<double>(Li[k]) * static_cast<double>(rhs[l + k]);
      }
    }
    if (!is_zero(s))
    {
      rhs[i] = static_cast<float>(s / static_cast<double>(diag[i]));
      last = i;
    }
    // else y[i] = 0 and no division is made.
  }
}

//------------------------------------------------------------------------------
void envelope_upper_solve(int n, int* xenv, float* env, float* diag, float* rhs)
{
  for (int i = n - 1; i >= 0; --i)
  {
    // x[i+1 .. n) is final, and its columns have been applied to rhs[0 .. i].
    if (is_zero(rhs[i]))
    {
      continue; // x[i] = 0: its column is not read
    }
    const float x = static_cast<float>(static_cast<double>(rhs[i]) / diag[i]);
    rhs[i] = x;
    const int len = row_length(xenv, i);
    // Column i of L' is row i of L: rhs[j] -= x * L(i, j) for j = i-len .. i-1.
    const int end = xenv[i + 1] - 1; // L(i, j) = env[end - i + j]
    for (int j = i - len; j < i; ++j)
    {
      rhs[j] = static_cast<float>(static_cast<double>(rhs[j]) -
        static_cast<double>(x) * static_cast<double>(env[end - i + j]));
    }
  }
}

} // namespace csrbf
