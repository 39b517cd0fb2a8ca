/*
 * Solves the 3x3 systems J dx = -r behind each step of preimage_newton by Gaussian elimination
 * with partial pivoting on an augmented copy.
 */
#include "inverse_newton.h"

#include <cmath>
#include <utility>

namespace csrbf
{

//------------------------------------------------------------------------------
bool solve_3x3(const double J[3][3], const double b[3], double dx[3])
{
  // The augmented matrix [J | b] is a local copy, so row swaps and elimination leave the caller's
  // J and b untouched.
  double a[3][4];
  for (int i = 0; i < 3; ++i)
  {
    for (int j = 0; j < 3; ++j)
    {
      a[i][j] = J[i][j];
    }
    a[i][3] = b[i];
  }
  for (int c = 0; c < 3; ++c)
  {
    int pivot = c;
    for (int i = c + 1; i < 3; ++i)
    {
      if (std::abs(a[i][c]) > std::abs(a[pivot][c]))
      {
        pivot = i;
      }
    }
    // The negated comparison also rejects a NaN pivot, since NaN > 0 is false.
    if (!(std::abs(a[pivot][c]) > 0) || !std::isfinite(a[pivot][c]))
    {
      return false;
    }
    for (int j = 0; j < 4; ++j)
    {
      std::swap(a[c][j], a[pivot][j]);
    }
    for (int i = c + 1; i < 3; ++i)
    {
      const double l = a[i][c] / a[c][c];
      for (int j = c; j < 4; ++j)
      {
        a[i][j] -= l * a[c][j];
      }
    }
    // Invariant: columns 0..c of a are upper triangular.
  }
  // Back substitution from the last row uses the upper-triangular form left by elimination.
  for (int i = 2; i >= 0; --i)
  {
    double s = a[i][3];
    for (int j = i + 1; j < 3; ++j)
    {
      s -= a[i][j] * dx[j];
    }
    dx[i] = s / a[i][i];
  }
  return true;
}

} // namespace csrbf
