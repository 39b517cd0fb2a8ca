/**
 * The evaluation of the field and its Jacobian (field_evaluation.h).
 *
 * The candidates of a run of cells are screened first without branches (their squared
 * distances computed for a chunk at once, then the indices within reach packed into a small
 * buffer), then the ones within reach are summed in the same ascending order. The sums stay in
 * local variables (registers); the Jacobian, asked for less often, is summed in place.
 */
#include "field_evaluation.h"

#include "wendland.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace csrbf
{

namespace
{

//------------------------------------------------------------------------------
// The sum over the landmarks within R: u, and du/dp added to J when WithJacobian.
template<bool WithJacobian>
void radial_terms(const landmark_field& F, const double p[3], double u[3], double (*J)[3])
{
  constexpr int Chunk = 128;
  std::int64_t hit[Chunk];
  double hit_r2[Chunk];
  double distance2[Chunk];
  const double R2 = F.radius * F.radius;
  const double iR = F.inverse_radius;
  const double* X = F.points.x.data();
  const double* Y = F.points.y.data();
  const double* Z = F.points.z.data();
  const double* C = F.coef.data();
  double u0 = 0.0, u1 = 0.0, u2 = 0.0;
  F.points.grid.for_each_run(p,
    [&](std::int64_t begin, std::int64_t end)
    {
      for (std::int64_t from = begin; from < end; from += Chunk)
      {
        const std::int64_t to = std::min(end, from + Chunk);
        const int span = static_cast<int>(to - from);
        const double* Xs = X + from;
        const double* Ys = Y + from;
        const double* Zs = Z + from;
        for (int k = 0; k < span; ++k) // vectorised
        {
          const double dx = p[0] - Xs[k];
          const double dy = p[1] - Ys[k];
          const double dz = p[2] - Zs[k];
          distance2[k] = dx * dx + dy * dy + dz * dz;
        }
        int hits = 0;
        for (int k = 0; k < span; ++k)
        {
          hit[hits] = from + k;
          hit_r2[hits] = distance2[k];
          hits += distance2[k] < R2 ? 1 : 0;
        }
        for (int h = 0; h < hits; ++h)
        {
          const std::int64_t j = hit[h];
          const double r = std::sqrt(hit_r2[h]);
          const double phi = wendland(r, iR);
          const double* c = C + 3 * j;
          u0 += phi * c[0];
          u1 += phi * c[1];
          u2 += phi * c[2];
          if (WithJacobian)
          {
            const double g = wendland_slope_over_r(r, iR);
            const double d[3] = { p[0] - X[j], p[1] - Y[j], p[2] - Z[j] };
            for (int i = 0; i < 3; ++i)
            {
              for (int k = 0; k < 3; ++k)
              {
                J[i][k] += c[i] * g * d[k];
              }
            }
          }
        }
      }
    });
  u[0] = u0;
  u[1] = u1;
  u[2] = u2;
}

} // namespace

//------------------------------------------------------------------------------
void landmark_field::displacement(const double p[3], double u[3], double (*J)[3]) const
{
  u[0] = u[1] = u[2] = 0.0;
  if (!this->active)
  {
    return;
  }
  if (J)
  {
    radial_terms<true>(*this, p, u, J);
  }
  else
  {
    radial_terms<false>(*this, p, u, J);
  }
  if (this->affine)
  {
    double row[4];
    this->frame.row(p, row);
    for (int d = 0; d < 3; ++d)
    {
      u[d] += ((this->a[d][0] + this->a[d][1] * row[1]) + this->a[d][2] * row[2]) +
        this->a[d][3] * row[3];
      if (J)
      {
        for (int k = 0; k < 3; ++k)
        {
          J[d][k] += this->a[d][k + 1] * this->frame.inverse_sigma;
        }
      }
    }
  }
}

} // namespace csrbf
