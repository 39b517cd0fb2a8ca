/**
 * Wendland's function phi(r) = (1 - q)^4 (4q + 1), q = r / R, and its slope, as the landmark
 * transform evaluates them (the matrix, the field and its Jacobian all use these two, so that
 * the landmarks are reproduced with the same arithmetic that built the matrix).
 *
 * Both take 1 / R rather than R and are meant for 0 <= r < R: beyond R phi is 0, which the
 * callers ensure by screening r < R first (or, in the field's lanes, by weighting the value at
 * such an r with 0). Not checked: the range of r, finiteness.
 */
#ifndef csrbf_wendland_h
#define csrbf_wendland_h

namespace csrbf
{

/// phi(r) for 0 <= r < R, given inverse_radius = 1 / R.
inline double wendland(double r, double inverse_radius)
{
  const double q = r * inverse_radius;
  const double t = 1.0 - q;
  const double t2 = t * t;
  return t2 * t2 * (4.0 * q + 1.0);
}

/// phi'(r) / r = -20 (1 - q)^3 / R^2 for 0 <= r < R: smooth, and 0 at r = R.
inline double wendland_slope_over_r(double r, double inverse_radius)
{
  const double t = 1.0 - r * inverse_radius;
  return -20.0 * t * t * t * inverse_radius * inverse_radius;
}

} // namespace csrbf

#endif
