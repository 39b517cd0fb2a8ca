// Landmark problems for the vtkCSRBFTransform tests, and their independent reference: the
// interpolation system formed densely and solved by Gaussian elimination in double precision,
// and the field evaluated from that solution point by point.
#ifndef csrbf_tests_landmark_fixture_h
#define csrbf_tests_landmark_fixture_h

#include "dense_gauss.h"
#include "vtkCSRBFTransform.h"

#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace landmarks
{

using Vec3 = std::array<double, 3>;

//------------------------------------------------------------------------------
inline double distance(const Vec3& a, const Vec3& b)
{
  return std::sqrt(
    (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

//------------------------------------------------------------------------------
// Wendland's function with support radius R, from its closed form.
inline double wendland(double r, double R)
{
  if (r >= R)
  {
    return 0.0;
  }
  const double q = 1.0 - r / R;
  return q * q * q * q * (4.0 * r / R + 1.0);
}

//------------------------------------------------------------------------------
// Source and target landmarks, s[j] going to t[j].
struct Set
{
  std::vector<Vec3> s, t;

  // Diagonal of the bounding box of the source landmarks.
  double diagonal() const
  {
    Vec3 lo = s[0], hi = s[0];
    for (const Vec3& p : s)
    {
      for (int k = 0; k < 3; ++k)
      {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
      }
    }
    return distance(lo, hi);
  }
};

//------------------------------------------------------------------------------
// n source landmarks on a jittered unit grid (each node moved by up to 0.3 along each axis, so
// that two landmarks stay at least 0.4 apart and the system stays well conditioned), and
// targets displaced by a small affine map (about 2 %) plus a random local part of up to
// `local` grid units.
inline Set jittered_grid(int n, unsigned seed, double local = 0.1)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::uniform_real_distribution<double> shift(-local, local);
  int side = 1;
  while (side * side * side < n)
  {
    ++side;
  }
  Set set;
  for (int i = 0; static_cast<int>(set.s.size()) < n; ++i)
  {
    const Vec3 p{
      i % side + jitter(rng), (i / side) % side + jitter(rng), i / (side * side) + jitter(rng)
    };
    const Vec3 affine{ 0.02 * p[1] - 0.01 * p[2] + 0.3,
      0.015 * p[0] + 0.02 * p[1] - 0.2,
      -0.01 * p[0] + 0.01 * p[2] + 0.1 };
    set.s.push_back(p);
    set.t.push_back({ p[0] + affine[0] + shift(rng),
      p[1] + affine[1] + shift(rng),
      p[2] + affine[2] + shift(rng) });
  }
  return set;
}

//------------------------------------------------------------------------------
// A vtkPoints holding the given points, in double (default) or float.
inline vtkSmartPointer<vtkPoints> to_points(const std::vector<Vec3>& p, bool asFloat = false)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataType(asFloat ? VTK_FLOAT : VTK_DOUBLE);
  points->SetNumberOfPoints(static_cast<vtkIdType>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i)
  {
    points->SetPoint(static_cast<vtkIdType>(i), p[i].data());
  }
  return points;
}

//------------------------------------------------------------------------------
// A transform from the set's sources to its targets (double-precision points): the global affine
// mode or strictly local, regularisation lambda, support radius R (0: the automatic radius).
inline vtkSmartPointer<vtkCSRBFTransform> make_transform(const Set& set,
  bool global,
  double lambda = 0.0,
  double R = 0.0)
{
  auto t = vtkSmartPointer<vtkCSRBFTransform>::New();
  t->SetSourceLandmarks(to_points(set.s));
  t->SetTargetLandmarks(to_points(set.t));
  t->SetAffineMode(global ? VTK_CSRBF_AFFINE_GLOBAL : VTK_CSRBF_AFFINE_NONE);
  t->SetRegularization(lambda);
  t->SetSupportRadius(R);
  return t;
}

//------------------------------------------------------------------------------
// The largest distance from a landmark's image under t to its target.
inline double worst_landmark(vtkCSRBFTransform* t, const Set& set)
{
  double worst = 0;
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    double y[3];
    t->TransformPoint(set.s[i].data(), y);
    worst = std::max(worst, distance({ y[0], y[1], y[2] }, set.t[i]));
  }
  return worst;
}

//------------------------------------------------------------------------------
// m points uniform in the bounding box of the set's sources, widened by `margin` on each side.
inline std::vector<Vec3> probes(const Set& set, int m, double margin, unsigned seed)
{
  Vec3 lo = set.s[0], hi = set.s[0];
  for (const Vec3& p : set.s)
  {
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  std::mt19937 rng(seed);
  std::vector<Vec3> out(m);
  for (Vec3& p : out)
  {
    for (int k = 0; k < 3; ++k)
    {
      p[k] = std::uniform_real_distribution<double>(lo[k] - margin, hi[k] + margin)(rng);
    }
  }
  return out;
}

//------------------------------------------------------------------------------
// The reference field: u(x) = sum_j phi(|x - s_j|) c_j (+ a_0 + A (x - m) / sigma), with the
// coefficients of the system [A + lambda I, P; P', 0] [c; a] = [t - s; 0] (global affine part)
// or (A + lambda I) c = t - s (none), formed densely and solved by Gaussian elimination. The
// scaling of P changes the conditioning, not the field.
class Reference
{
public:
  Reference(const Set& set, double R, bool global, double lambda)
    : s(set.s)
    , R(R)
    , global(global)
  {
    const std::size_t n = s.size();
    for (const Vec3& p : s)
    {
      for (int k = 0; k < 3; ++k)
      {
        this->m[k] += p[k] / static_cast<double>(n);
      }
    }
    double ss = 0.0;
    for (const Vec3& p : s)
    {
      ss += distance(p, this->m) * distance(p, this->m);
    }
    this->sigma = ss > 0.0 ? std::sqrt(ss / static_cast<double>(n)) : 1.0;
    const std::size_t size = n + (global ? 4 : 0);
    std::vector<double> M(size * size, 0.0);
    this->coef.assign(size * 3, 0.0);
    for (std::size_t i = 0; i < n; ++i)
    {
      for (std::size_t j = 0; j < n; ++j)
      {
        M[i * size + j] = wendland(distance(s[i], s[j]), R) + (i == j ? lambda : 0.0);
      }
      if (global)
      {
        const double row[4] = {
          1.0, (s[i][0] - m[0]) / sigma, (s[i][1] - m[1]) / sigma, (s[i][2] - m[2]) / sigma
        };
        for (std::size_t k = 0; k < 4; ++k)
        {
          M[i * size + n + k] = row[k];
          M[(n + k) * size + i] = row[k];
        }
      }
      for (int k = 0; k < 3; ++k)
      {
        this->coef[i * 3 + k] = set.t[i][k] - s[i][k];
      }
    }
    dense_gauss_columns(std::move(M), this->coef, 3);
  }

  // x + u(x)
  Vec3 operator()(const Vec3& x) const
  {
    const std::size_t n = s.size();
    Vec3 y = x;
    for (std::size_t j = 0; j < n; ++j)
    {
      const double w = wendland(distance(x, s[j]), R);
      for (int k = 0; w != 0.0 && k < 3; ++k)
      {
        y[k] += w * coef[j * 3 + k];
      }
    }
    if (global)
    {
      const double row[4] = {
        1.0, (x[0] - m[0]) / sigma, (x[1] - m[1]) / sigma, (x[2] - m[2]) / sigma
      };
      for (int k = 0; k < 3; ++k)
      {
        for (std::size_t r = 0; r < 4; ++r)
        {
          y[k] += row[r] * coef[(n + r) * 3 + k];
        }
      }
    }
    return y;
  }

private:
  std::vector<Vec3> s;
  double R;
  bool global;
  Vec3 m{ 0.0, 0.0, 0.0 };
  double sigma = 1.0;
  std::vector<double> coef; // (n [+ 4]) x 3, row by row
};

//------------------------------------------------------------------------------
// Bit-for-bit equality of two numbers (NaN equals NaN of the same bits; 0 and -0 differ).
template<typename T>
bool same_bits(T a, T b)
{
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

} // namespace landmarks

#endif
