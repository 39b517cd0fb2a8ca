/**
 * An independent reference for the coefficient solve: the whole saddle system
 *
 *   [ A  P' ] [ lambda ]   [ b ]
 *   [ P  0  ] [ mu     ] = [ 0 ]
 *
 * formed densely from Wendland's function (every pair within R, no band) and solved by
 * Gaussian elimination with partial pivoting, all in double precision. Header only.
 */
#ifndef csrbf_dense_reference_h
#define csrbf_dense_reference_h

#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace csrbf::reliability
{

using Point = std::array<float, 3>;

/// phi(r) = (1 - r/R)^4 (4r/R + 1) for 0 <= r < R, else 0.
inline double wendland(double r, double R)
{
  if (!(r < R))
  {
    return 0.0;
  }
  const double t = 1.0 - r / R;
  return t * t * t * t * (4.0 * r / R + 1.0);
}

/// Coefficients in the solver's layout for the points taken in the given order: entry i < n
/// belongs to points[order[i]], entries n .. n + 3 are the affine coefficients of 1, x, y, z.
/// b[c][i] is the displacement component c of points[order[i]].
inline std::array<std::vector<double>, 3> dense_coefficients(const std::vector<Point>& points,
  const std::vector<int>& order,
  const std::array<std::vector<float>, 3>& b,
  double R)
{
  const std::size_t n = points.size();
  const std::size_t m = n + 4;
  std::vector<double> M(m * m, 0.0);
  for (std::size_t i = 0; i < n; ++i)
  {
    const Point& p = points[order[i]];
    for (std::size_t j = 0; j < n; ++j)
    {
      const Point& q = points[order[j]];
      const double dx = double(p[0]) - q[0];
      const double dy = double(p[1]) - q[1];
      const double dz = double(p[2]) - q[2];
      M[i * m + j] = wendland(std::sqrt(dx * dx + dy * dy + dz * dz), R);
    }
    const double row[4] = { 1.0, p[0], p[1], p[2] };
    for (std::size_t r = 0; r < 4; ++r)
    {
      M[i * m + n + r] = M[(n + r) * m + i] = row[r];
    }
  }
  std::array<std::vector<double>, 3> x;
  for (int c = 0; c < 3; ++c)
  {
    x[c].assign(m, 0.0);
    for (std::size_t i = 0; i < n; ++i)
    {
      x[c][i] = b[c][i];
    }
  }
  for (std::size_t c = 0; c < m; ++c)
  {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < m; ++r)
    {
      if (std::fabs(M[r * m + c]) > std::fabs(M[pivot * m + c]))
      {
        pivot = r;
      }
    }
    for (std::size_t k = 0; k < m; ++k)
    {
      std::swap(M[c * m + k], M[pivot * m + k]);
    }
    for (auto& v : x)
    {
      std::swap(v[c], v[pivot]);
    }
    for (std::size_t r = c + 1; r < m; ++r)
    {
      const double f = M[r * m + c] / M[c * m + c];
      if (f == 0.0)
      {
        continue;
      }
      for (std::size_t k = c; k < m; ++k)
      {
        M[r * m + k] -= f * M[c * m + k];
      }
      for (auto& v : x)
      {
        v[r] -= f * v[c];
      }
    }
  }
  for (auto& v : x)
  {
    for (std::size_t r = m; r-- > 0;)
    {
      double s = v[r];
      for (std::size_t k = r + 1; k < m; ++k)
      {
        s -= M[r * m + k] * v[k];
      }
      v[r] = s / M[r * m + r];
    }
  }
  return x;
}

} // namespace csrbf::reliability

#endif
