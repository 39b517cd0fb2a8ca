/**
 * The evaluation of the landmark transform's field u(x) and of its Jacobian du/dx:
 *
 *   u(x) = sum_{|x - s_j| < R} phi(|x - s_j|) c_j  +  a_0 + A (x - m) / sigma.
 *
 * Layout: the unknowns' positions x, y, z [n] (landmark_grid.h, numbered by cell) and their
 * coefficients coef [3n] (x y z of unknown j at 3j .. 3j+2); the affine part a[3][4] in the
 * frame of affine_part.h: u_aff,d(x) = a[d][0] + sum_k a[d][k+1] (x_k - m_k) / sigma.
 * For the evaluation both are packed once more, together, in groups of Lanes unknowns in their
 * order: group g holds x, y, z, c_x, c_y, c_z of unknowns Lanes g .. Lanes g + Lanes - 1, each
 * as Lanes consecutive values (lane l = unknown mod Lanes); the lanes past n are 0. A point's
 * candidates (one contiguous run of unknowns per row of grid cells) are then whole groups, read
 * in one pass, one unknown a lane.
 *
 * Order of summation: the candidates are visited in ascending unknown order (rows of cells in
 * ascending z, then y; the groups of a row in ascending order); the terms of the unknowns
 * within R (the others add exactly 0) are summed per lane, and the lanes at the end as
 * (s_0 + s_1) + (s_2 + s_3). The result thus depends on the point's coordinates alone: the same
 * bits from any thread, any SMP back end, any piece of a mesh, any order of the queries, and
 * with or without wide vector instructions (no fused multiply-add is used).
 * Reads only: concurrent calls are safe once the field is written.
 */
#ifndef csrbf_field_evaluation_h
#define csrbf_field_evaluation_h

#include "affine_part.h"
#include "landmark_grid.h"

#include <vector>

namespace csrbf
{

/// The solved field.
struct landmark_field
{
  bool active = false;       // false: u = 0 everywhere (the identity transform)
  bool affine = false;       // the affine part applies
  landmark_points points;    // the unknowns and their grid
  double radius = 0;         // R
  double inverse_radius = 0; // 1 / R
  std::vector<double> coef;  // [3n] c_j, x y z after each other
  affine_frame frame;        // the frame of the affine part
  double a[3][4] = {};       // the affine part
  std::vector<double> lanes; // [6 Lanes groups] positions and coefficients by group (above)

  static constexpr int Lanes = 4;

  /// Packs points and coef into lanes; after every change of either, before any evaluation.
  /// Throws std::bad_alloc when the memory cannot be had (or the seam of allocation.h refuses).
  void pack_lanes();

  /// u(p) into u, and, when J is not null, du/dp added to J (3 x 3, row d = du_d / dp).
  void displacement(const double p[3], double u[3], double (*J)[3]) const;
};

} // namespace csrbf

#endif
