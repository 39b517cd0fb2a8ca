/**
 * The affine part of the landmark transform (global mode): the rows of P, the Schur complement
 * S = P' A^-1 P and its pseudo-inverse.
 *
 * P has one row per unknown, [1, (s_i - m) / sigma], with m the centroid of the unknowns and
 * sigma their RMS distance from it, so that the four columns have comparable scale whatever the
 * landmarks' units. The saddle-point system [A P; P' 0] [c; a] = [b; 0] is solved through S:
 * a = S+ (P' A^-1 b), c = A^-1 (b - P a). S is positive semi-definite; its pseudo-inverse drops
 * the directions that the landmarks do not span (fewer than four, coplanar, collinear), which
 * gives the least-squares affine part of least norm.
 *
 * Layout: columns of n-vectors are stored one after another (column k at [k n, k n + n)).
 */
#ifndef csrbf_affine_part_h
#define csrbf_affine_part_h

#include "landmark_grid.h"

namespace csrbf
{

/// The centre and scale of P's rows.
struct affine_frame
{
  double mean[3] = { 0, 0, 0 };
  double inverse_sigma = 1;

  /// The P row of a point: [1, (s - mean) / sigma].
  void row(const double s[3], double out[4]) const
  {
    out[0] = 1.0;
    for (int k = 0; k < 3; ++k)
    {
      out[k + 1] = (s[k] - this->mean[k]) * this->inverse_sigma;
    }
  }
};

/// The frame of the unknowns: their centroid and their RMS distance from it (1 when 0).
affine_frame frame_of(const landmark_points& points);

/// The four columns of P, [4n] (column k at [k n, k n + n)).
void p_columns(const landmark_points& points, const affine_frame& frame, double* P);

/**
 * S = P' X with X = A^-1 P [4n], symmetrised.
 *   S  output, 4 x 4.
 */
void schur_complement(const landmark_points& points,
  const affine_frame& frame,
  const double* X,
  double S[4][4]);

/**
 * The pseudo-inverse of a symmetric positive semi-definite 4 x 4 matrix, dropping the directions
 * whose eigenvalue is below rank_tolerance times the largest. Returns the rank.
 */
int symmetric_pseudo_inverse4(const double S[4][4], double rank_tolerance, double Sp[4][4]);

} // namespace csrbf

#endif
