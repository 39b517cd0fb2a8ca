/**
 * The evaluation of the field and its Jacobian (field_evaluation.h).
 *
 * A point's candidates are the unknowns of the grid cells within one cell of it: one contiguous
 * run per row of cells, about three times as many as lie within R on a surface. Every
 * candidate of a run is evaluated, a group of Lanes at a time, without branches: its squared
 * distance, Wendland's function (and its slope), and a weight that is the function within R and
 * exactly 0 outside it or outside the run; each lane sums its own terms. The groups' arrays are
 * read in order, so that one cache line brings a group's coordinates or coefficients at once,
 * and the lane loops are what the compiler turns into vector instructions.
 *
 * Where the processor has AVX2, the same code is compiled a second time for it and chosen at
 * run time; both do the same operations in the same order (AVX2 without FMA), so the bits are
 * the same.
 */
#include "field_evaluation.h"

#include "allocation.h"
#include "wendland.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

namespace csrbf
{

namespace
{

constexpr int Lanes = landmark_field::Lanes;
constexpr int GroupSize = 6 * Lanes; // x y z c_x c_y c_z, Lanes values each

#if defined(__GNUC__)
#define CSRBF_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define CSRBF_ALWAYS_INLINE inline
#endif

// run_lanes[first][last][l]: 1 for the lanes first <= l < last of a group, else 0.
constexpr double run_lanes[Lanes][Lanes + 1][Lanes] = {
  { { 0, 0, 0, 0 }, { 1, 0, 0, 0 }, { 1, 1, 0, 0 }, { 1, 1, 1, 0 }, { 1, 1, 1, 1 } },
  { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 1, 0, 0 }, { 0, 1, 1, 0 }, { 0, 1, 1, 1 } },
  { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 1, 0 }, { 0, 0, 1, 1 } },
  { { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 1 } },
};

//------------------------------------------------------------------------------
// The sum over the unknowns within R: u, and du/dp added to J when WithJacobian.
//   F  the field, packed (F.lanes).
//   p  input [3], the point.
//   u  output [3], the radial part of u(p).
//   J  in/out [3][3] when WithJacobian: the radial part of du/dp added.
// Invariant after each group: s_u[d][l] = sum of phi(|p - s_j|) c_j,d over the candidates j
// seen so far with j = l mod Lanes (the others of its lane added as exact zeros).
template<bool WithJacobian>
CSRBF_ALWAYS_INLINE void radial_terms_in_lanes(const landmark_field& F,
  const double p[3],
  double u[3],
  double (*J)[3])
{
  double s_u[3][Lanes] = {};
  double s_J[3][3][Lanes] = {};
  const cell_grid& grid = F.points.grid;
  int lo[3], hi[3];
  if (grid.reach(p, lo, hi))
  {
    const double R2 = F.radius * F.radius;
    const double iR = F.inverse_radius;
    const double* groups = F.lanes.data();
    // Squared distances from p to the cells of reach along each axis, cell c at [k][c - lo[k]],
    // with the cells widened by a margin far above the rounding that put a landmark in its cell:
    // a cell (a row, a run's end) at R or farther holds no landmark within R, and is skipped
    // (its landmarks' terms would be exact zeros).
    double d2[3][3];
    const double margin = 1e-9 * grid.h * (grid.dims[0] + grid.dims[1] + grid.dims[2]);
    for (int k = 0; k < 3; ++k)
    {
      for (int c = lo[k]; c <= hi[k]; ++c)
      {
        const double from = grid.origin[k] + c * grid.h - margin;
        const double to = from + grid.h + 2.0 * margin;
        const double d = p[k] < from ? from - p[k] : (p[k] > to ? p[k] - to : 0.0);
        d2[k][c - lo[k]] = d * d;
      }
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
    {
      const double dz2 = d2[2][z - lo[2]];
      for (int y = lo[1]; y <= hi[1]; ++y)
      {
        const double dyz2 = dz2 + d2[1][y - lo[1]];
        int x0 = lo[0], x1 = hi[0];
        while (x0 <= x1 && !(dyz2 + d2[0][x0 - lo[0]] < R2))
        {
          ++x0;
        }
        while (x1 >= x0 && !(dyz2 + d2[0][x1 - lo[0]] < R2))
        {
          --x1;
        }
        if (x0 > x1)
        {
          continue;
        }
        // The run: the landmarks of cells x0 .. x1 of this row.
        const std::int64_t b = grid.start[grid.linear(x0, y, z)];
        const std::int64_t e = grid.start[grid.linear(x1, y, z) + 1];
        for (std::int64_t g = b / Lanes; g * Lanes < e; ++g)
        {
          // The lanes of this group inside the run: 1 for lanes [first, last), else 0.
          const double* in_run = run_lanes[std::max<std::int64_t>(b - g * Lanes, 0)]
                                          [std::min<std::int64_t>(e - g * Lanes, Lanes)];
          const double* q = groups + g * GroupSize;
#pragma omp simd
          for (int l = 0; l < Lanes; ++l) // one candidate a lane: vectorised
          {
            const double dx = p[0] - q[l];
            const double dy = p[1] - q[Lanes + l];
            const double dz = p[2] - q[2 * Lanes + l];
            const double r2 = dx * dx + dy * dy + dz * dz;
            // 1 for a candidate of the run within R, else 0: its weights are then exact zeros.
            double within = in_run[l];
            if (!(r2 < R2))
            {
              within = 0.0; // (a select: the loop has no branch)
            }
            const double r = std::sqrt(r2);
            const double phi = within * wendland(r, iR);
            s_u[0][l] += phi * q[3 * Lanes + l];
            s_u[1][l] += phi * q[4 * Lanes + l];
            s_u[2][l] += phi * q[5 * Lanes + l];
            if (WithJacobian)
            {
              const double slope = within * wendland_slope_over_r(r, iR);
              const double d[3] = { dx, dy, dz };
              for (int i = 0; i < 3; ++i)
              {
                const double cg = q[(3 + i) * Lanes + l] * slope;
                for (int k = 0; k < 3; ++k)
                {
                  s_J[i][k][l] += cg * d[k];
                }
              }
            }
          }
        }
      }
    }
  }
  static_assert(Lanes == 4, "the lanes' final sum is written for 4 lanes");
  for (int d = 0; d < 3; ++d)
  {
    u[d] = (s_u[d][0] + s_u[d][1]) + (s_u[d][2] + s_u[d][3]);
  }
  if (WithJacobian)
  {
    for (int i = 0; i < 3; ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        J[i][k] += (s_J[i][k][0] + s_J[i][k][1]) + (s_J[i][k][2] + s_J[i][k][3]);
      }
    }
  }
}

//------------------------------------------------------------------------------
// The kernel for the processor at hand (see the file's head).
template<bool WithJacobian>
void radial_terms_generic(const landmark_field& F, const double p[3], double u[3], double (*J)[3])
{
  radial_terms_in_lanes<WithJacobian>(F, p, u, J);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
template<bool WithJacobian>
__attribute__((target("avx2"))) void radial_terms_avx2(const landmark_field& F,
  const double p[3],
  double u[3],
  double (*J)[3])
{
  radial_terms_in_lanes<WithJacobian>(F, p, u, J);
}

bool has_avx2()
{
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

template<bool WithJacobian>
void radial_terms(const landmark_field& F, const double p[3], double u[3], double (*J)[3])
{
  if (has_avx2())
  {
    radial_terms_avx2<WithJacobian>(F, p, u, J);
  }
  else
  {
    radial_terms_generic<WithJacobian>(F, p, u, J);
  }
}
#else
template<bool WithJacobian>
void radial_terms(const landmark_field& F, const double p[3], double u[3], double (*J)[3])
{
  radial_terms_generic<WithJacobian>(F, p, u, J);
}
#endif

} // namespace

//------------------------------------------------------------------------------
void landmark_field::pack_lanes()
{
  const std::int64_t n = this->points.n;
  const std::int64_t groups = (n + Lanes - 1) / Lanes;
  if (allocation_refused())
  {
    throw std::bad_alloc(); // the test seam (allocation.h), as an exhausted heap
  }
  this->lanes.assign(static_cast<std::size_t>(groups * GroupSize), 0.0);
  if (this->coef.size() < static_cast<std::size_t>(3 * n))
  {
    return; // no coefficients yet: the field is not active
  }
  for (std::int64_t j = 0; j < n; ++j)
  {
    double* q = this->lanes.data() + (j / Lanes) * GroupSize + j % Lanes;
    q[0] = this->points.x[j];
    q[Lanes] = this->points.y[j];
    q[2 * Lanes] = this->points.z[j];
    for (int d = 0; d < 3; ++d)
    {
      q[(3 + d) * Lanes] = this->coef[3 * j + d];
    }
  }
}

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
