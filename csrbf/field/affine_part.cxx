/**
 * The affine part (affine_part.h): P's frame and columns, the Schur complement and its
 * pseudo-inverse by cyclic Jacobi rotations.
 *
 * Sums over the unknowns run in ascending unknown order, in one thread: they are a few passes of
 * n multiply-adds each, a small part of an update, and their order fixes their bits.
 */
#include "affine_part.h"

#include <algorithm>
#include <cmath>

namespace csrbf
{

//------------------------------------------------------------------------------
affine_frame frame_of(const landmark_points& points)
{
  affine_frame f;
  const int n = points.n;
  double mean[3] = { 0, 0, 0 };
  // The centroid is summed in double, in index order, so its bits do not depend on threads.
  for (int i = 0; i < n; ++i)
  {
    mean[0] += points.x[i];
    mean[1] += points.y[i];
    mean[2] += points.z[i];
  }
  for (int k = 0; k < 3; ++k)
  {
    f.mean[k] = mean[k] / n;
  }
  // spread becomes the RMS distance from the centroid. For example, points (0,0,0) and (2,0,0)
  // give mean (1,0,0) and spread sqrt((1 + 1) / 2) = 1.
  double spread = 0;
  for (int i = 0; i < n; ++i)
  {
    const double d[3] = {
      points.x[i] - f.mean[0], points.y[i] - f.mean[1], points.z[i] - f.mean[2]
    };
    spread += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  }
  spread = std::sqrt(spread / n);
  // When all points coincide, spread is 0 and the scale falls back to 1, so rows get zero offsets
  // instead of a division by zero.
  f.inverse_sigma = spread > 0 ? 1.0 / spread : 1.0;
  return f;
}

//------------------------------------------------------------------------------
void p_columns(const landmark_points& points, const affine_frame& frame, double* P)
{
  const int n = points.n;
  for (int i = 0; i < n; ++i)
  {
    double row[4];
    const double p[3] = { points.x[i], points.y[i], points.z[i] };
    frame.row(p, row);
    for (int k = 0; k < 4; ++k)
    {
      // The layout is column-major by P column. With n = 3, P[1 * 3 + 2] is the x offset of point
      // 2; size_t keeps k * n from overflowing int.
      P[static_cast<std::size_t>(k) * n + i] = row[k];
    }
  }
}

//------------------------------------------------------------------------------
void schur_complement(const landmark_points& points,
  const affine_frame& frame,
  const double* X,
  double S[4][4])
{
  const int n = points.n;
  for (int a = 0; a < 4; ++a)
  {
    for (int b = 0; b < 4; ++b)
    {
      double sum = 0;
      // Each row of P is recomputed with frame.row rather than read back, giving the same values
      // p_columns stores for the same frame.
      for (int i = 0; i < n; ++i)
      {
        double row[4];
        const double p[3] = { points.x[i], points.y[i], points.z[i] };
        frame.row(p, row);
        sum += row[a] * X[static_cast<std::size_t>(b) * n + i];
      }
      S[a][b] = sum;
    }
  }
  // Averaging each mirrored pair removes the asymmetry that rounding in X leaves. symmetric_eigen4
  // reads only a[p][q] to pick each rotation, so it needs a symmetric input.
  for (int a = 0; a < 4; ++a)
  {
    for (int b = a + 1; b < 4; ++b)
    {
      S[a][b] = S[b][a] = 0.5 * (S[a][b] + S[b][a]);
    }
  }
}

namespace
{

//------------------------------------------------------------------------------
// Eigen-decomposition of a symmetric 4 x 4 matrix by cyclic Jacobi rotations: S = V diag(w) V'.
void symmetric_eigen4(const double S[4][4], double w[4], double V[4][4])
{
  // Works on a copy. V starts as the identity and gathers every rotation, so its columns end as
  // the eigenvectors.
  double a[4][4];
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      a[i][j] = S[i][j];
      V[i][j] = i == j ? 1.0 : 0.0;
    }
  }
  // The loop stops at 50 sweeps, or earlier once every off-diagonal entry is exactly zero.
  for (int sweep = 0; sweep < 50; ++sweep)
  {
    double off = 0.0;
    for (int i = 0; i < 4; ++i)
    {
      for (int j = i + 1; j < 4; ++j)
      {
        off += a[i][j] * a[i][j];
      }
    }
    if (off == 0.0)
    {
      break;
    }
    for (int p = 0; p < 4; ++p)
    {
      for (int q = p + 1; q < 4; ++q)
      {
        // Skipping a zero entry also avoids dividing by zero in theta.
        if (a[p][q] == 0.0)
        {
          continue;
        }
        // The rotation that zeroes a[p][q].
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        // t is the smaller root of t^2 + 2 theta t = 1, a rotation of at most 45 degrees. With
        // equal diagonal entries, theta = 0 gives t = 1 and c = s = 1/sqrt(2).
        const double t =
          (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        // The column update, then the row update, form J' a J; V accumulates V J.
        for (int k = 0; k < 4; ++k)
        {
          const double akp = a[k][p];
          const double akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k)
        {
          const double apk = a[p][k];
          const double aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k)
        {
          const double vkp = V[k][p];
          const double vkq = V[k][q];
          V[k][p] = c * vkp - s * vkq;
          V[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  // The eigenvalues are left unsorted; w[k] pairs with column k of V.
  for (int i = 0; i < 4; ++i)
  {
    w[i] = a[i][i];
  }
}

} // namespace

//------------------------------------------------------------------------------
int symmetric_pseudo_inverse4(const double S[4][4], double rank_tolerance, double Sp[4][4])
{
  double w[4], V[4][4];
  symmetric_eigen4(S, w, V);
  const double largest =
    std::max({ std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2]), std::fabs(w[3]) });
  int rank = 0;
  double inv[4];
  for (int k = 0; k < 4; ++k)
  {
    // Only positive eigenvalues above the relative threshold are kept. For example, w = {10, 1,
    // 1e-14, -1e-15} with tolerance 1e-10 keeps two, giving rank 2. An all-zero S gives rank 0 and
    // a zero Sp.
    const bool kept = largest > 0 && w[k] > rank_tolerance * largest;
    inv[k] = kept ? 1.0 / w[k] : 0.0;
    rank += kept ? 1 : 0;
  }
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
      {
        // Sp = V diag(inv) V'.
        s += V[i][k] * inv[k] * V[j][k];
      }
      Sp[i][j] = s;
    }
  }
  return rank;
}

} // namespace csrbf
