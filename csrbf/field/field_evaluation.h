/**
 * The evaluation of the landmark transform's field u(x) and of its Jacobian du/dx:
 *
 *   u(x) = sum_{|x - s_j| < R} phi(|x - s_j|) c_j  +  a_0 + A (x - m) / sigma.
 *
 * Layout: the unknowns' positions x, y, z [n] (landmark_grid.h, numbered by cell) and their
 * coefficients coef [3n] (x y z of unknown j at 3j .. 3j+2); the affine part a[3][4] in the
 * frame of affine_part.h: u_aff,d(x) = a[d][0] + sum_k a[d][k+1] (x_k - m_k) / sigma.
 *
 * Order of summation: the landmarks within R are visited in ascending unknown order (rows of
 * cells, then the landmarks of a row), whatever the caller, so a point's result depends on its
 * coordinates alone: the same bits from any thread, any SMP back end, any piece of a mesh.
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

  /// u(p) into u, and, when J is not null, du/dp added to J (3 x 3, row d = du_d / dp).
  void displacement(const double p[3], double u[3], double (*J)[3]) const;
};

} // namespace csrbf

#endif
