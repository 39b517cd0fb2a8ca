/**
 * The solve for the coefficients (interpolation_solve.h).
 *
 * The residual and the corrections are passes over the unknowns in fixed blocks of block_rows
 * rows with vtkSMPTools; sums over the unknowns (P' c, P' c0) are kept per block and added in
 * block order.
 */
#include "interpolation_solve.h"

#include "row_blocks.h"

#include <algorithm>
#include <cmath>

namespace csrbf
{

namespace
{

// Sums over the unknowns are split at these fixed block bounds, not per thread, so their rounding
// does not depend on the thread count.
constexpr int block_rows = 1024;

//------------------------------------------------------------------------------
// r = b - A c - P a and g = -P' c; returns max |r|.
double residual(const interpolation_system& S,
  const double* b,
  const double* c,
  const double a[3][4],
  double* r,
  double g[3][4])
{
  const sparse_symmetric_matrix& A = *S.A;
  const landmark_points& L = *S.points;
  const int n = A.n;
  const int blocks = row_block_count(n, block_rows);
  // Each block has 13 slots: 4k + m holds component k's sum for P column m, and slot 12 holds the
  // block's largest |r|. For example, block 2, k = 1, m = 3 sits at 26 + 7 = 33.
  std::vector<double> part(static_cast<std::size_t>(blocks) * 13, 0.0); // 12 sums of P'c, max
  for_each_row_block(n,
    block_rows,
    [&](int s, int begin, int end)
    {
      double* ps = &part[static_cast<std::size_t>(s) * 13];
      double worst = 0;
      for (int k = 0; k < 3; ++k)
      {
        const double* ck = c + static_cast<std::size_t>(k) * n;
        double pc[4] = { 0, 0, 0, 0 };
        for (int i = begin; i < end; ++i)
        {
          double sum = b[static_cast<std::size_t>(k) * n + i];
          // Subtracts row i of A times c_k, over the entries stored from A.start[i] to A.start[i +
          // 1].
          for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
          {
            sum -= A.value[e] * ck[A.index[e]];
          }
          // In local mode there is no P or a, so r = b - A c, and pc stays zero, which makes g
          // zero.
          if (S.global)
          {
            double row[4];
            const double p[3] = { L.x[i], L.y[i], L.z[i] };
            // The same row of P feeds both P a for r and P' c for g, so the two residual blocks
            // use one frame.
            S.frame.row(p, row);
            sum -= ((a[k][0] * row[0] + a[k][1] * row[1]) + a[k][2] * row[2]) + a[k][3] * row[3];
            for (int m = 0; m < 4; ++m)
            {
              pc[m] += row[m] * ck[i];
            }
          }
          r[static_cast<std::size_t>(k) * n + i] = sum;
          worst = std::max(worst, std::fabs(sum));
        }
        for (int m = 0; m < 4; ++m)
        {
          ps[4 * k + m] = pc[m];
        }
      }
      ps[12] = worst;
    });
  double worst = 0;
  double pc[3][4] = {};
  // The blocks are added serially in block order after the parallel pass, which gives the same
  // bits on any number of threads.
  for (int s = 0; s < blocks; ++s)
  {
    const double* ps = &part[static_cast<std::size_t>(s) * 13];
    for (int k = 0; k < 3; ++k)
    {
      for (int m = 0; m < 4; ++m)
      {
        pc[k][m] += ps[4 * k + m];
      }
    }
    worst = std::max(worst, ps[12]);
  }
  for (int k = 0; k < 3; ++k)
  {
    for (int m = 0; m < 4; ++m)
    {
      // g is the residual of the second block row, 0 - P' c.
      g[k][m] = -pc[k][m];
    }
  }
  return worst;
}

//------------------------------------------------------------------------------
// With c0 = A^-1 r in place of r: da = S+ (P' c0 - g), a += da, c += c0 - A^-1 P da.
void correct(const interpolation_system& S,
  const double* c0,
  const double g[3][4],
  double* c,
  double a[3][4])
{
  const landmark_points& L = *S.points;
  const int n = L.n;
  const int blocks = row_block_count(n, block_rows);
  // da stays zero in local mode, so the update below reduces to c += c0.
  double da[3][4] = {};
  if (S.global)
  {
    // P' c0, per block, then in block order.
    std::vector<double> part(static_cast<std::size_t>(blocks) * 12, 0.0);
    for_each_row_block(n,
      block_rows,
      [&](int s, int begin, int end)
      {
        double* ps = &part[static_cast<std::size_t>(s) * 12];
        for (int k = 0; k < 3; ++k)
        {
          const double* ck = c0 + static_cast<std::size_t>(k) * n;
          double q[4] = { 0, 0, 0, 0 };
          for (int i = begin; i < end; ++i)
          {
            double row[4];
            const double p[3] = { L.x[i], L.y[i], L.z[i] };
            S.frame.row(p, row);
            for (int m = 0; m < 4; ++m)
            {
              q[m] += row[m] * ck[i];
            }
          }
          for (int m = 0; m < 4; ++m)
          {
            ps[4 * k + m] = q[m];
          }
        }
      });
    for (int k = 0; k < 3; ++k)
    {
      double q[4] = { 0, 0, 0, 0 };
      for (int s = 0; s < blocks; ++s)
      {
        for (int m = 0; m < 4; ++m)
        {
          q[m] += part[static_cast<std::size_t>(s) * 12 + 4 * k + m];
        }
      }
      for (int m = 0; m < 4; ++m)
      {
        // q = P' c0 - g. Requiring P'(c + c0 - A^-1 P da) = 0 gives S da = P' c0 + P' c, which is
        // this q because g = -P' c.
        q[m] -= g[k][m];
      }
      for (int m = 0; m < 4; ++m)
      {
        for (int l = 0; l < 4; ++l)
        {
          da[k][m] += S.schur_pinv[m][l] * q[l];
        }
        a[k][m] += da[k][m];
      }
    }
  }
  // Column m of A^-1 P starts at m n. It is read only in global mode, where prepare_affine_part or
  // solve_iteratively has filled it.
  const double* X = S.AinvP.data();
  for_each_row_block(n,
    block_rows,
    [&](int, int begin, int end)
    {
      for (int k = 0; k < 3; ++k)
      {
        const double* c0k = c0 + static_cast<std::size_t>(k) * n;
        double* ck = c + static_cast<std::size_t>(k) * n;
        for (int i = begin; i < end; ++i)
        {
          double dc = c0k[i];
          if (S.global)
          {
            for (int m = 0; m < 4; ++m)
            {
              dc -= X[static_cast<std::size_t>(m) * n + i] * da[k][m];
            }
          }
          ck[i] += dc;
        }
      }
    });
}

//------------------------------------------------------------------------------
void finish_affine_part(interpolation_system& S, double rank_tolerance)
{
  double schur[4][4];
  // S = P' A^-1 P is built from the stored A^-1 P. Its pseudo-inverse, cut at rank_tolerance, is
  // what correct applies to get da.
  schur_complement(*S.points, S.frame, S.AinvP.data(), schur);
  symmetric_pseudo_inverse4(schur, rank_tolerance, S.schur_pinv);
}

} // namespace

//------------------------------------------------------------------------------
void prepare_affine_part(interpolation_system& S, const spd_solver& solver, double rank_tolerance)
{
  if (!S.global)
  {
    return;
  }
  const int n = S.points->n;
  // P's four columns are written into the zeroed buffer, and the in-place solve with 4 right-hand
  // sides turns them into A^-1 P.
  S.AinvP.assign(4 * static_cast<std::size_t>(n), 0.0);
  p_columns(*S.points, S.frame, S.AinvP.data());
  solver.solve(S.AinvP.data(), 4);
  finish_affine_part(S, rank_tolerance);
}

//------------------------------------------------------------------------------
void solve_directly(const interpolation_system& S,
  const spd_solver& solver,
  const double* b,
  double* c,
  double a[3][4],
  double refine_tolerance,
  int max_refinements)
{
  const std::size_t size = 3 * static_cast<std::size_t>(S.points->n);
  // Starting from c = 0 and a = 0 makes the first residual b itself and g zero, which is why r is
  // initialised from b.
  std::fill(c, c + size, 0.0);
  for (int k = 0; k < 3; ++k)
  {
    for (int m = 0; m < 4; ++m)
    {
      a[k][m] = 0.0;
    }
  }
  std::vector<double> r(b, b + size); // residual of the first block
  double g[3][4] = {};                // residual of the second block, -P' c
  // The stopping test is relative to max |b|. With b all zero, scale is 0: the first pass gives
  // worst = 0, and !(0 > 0) stops after one pass.
  double scale = 0;
  for (std::size_t i = 0; i < size; ++i)
  {
    scale = std::max(scale, std::fabs(b[i]));
  }
  // Each pass overwrites r in place with A^-1 r, corrects c and a, then recomputes the true
  // residual. The negated test also stops on a NaN residual instead of looping.
  for (int pass = 0; pass <= max_refinements; ++pass)
  {
    solver.solve(r.data(), 3);
    correct(S, r.data(), g, c, a);
    const double worst = residual(S, b, c, a, r.data(), g);
    if (!(worst > refine_tolerance * scale))
    {
      break;
    }
  }
}

//------------------------------------------------------------------------------
iterative_outcome solve_iteratively(interpolation_system& S,
  const spd_solver& solver,
  const double* b,
  double* c,
  double a[3][4],
  bool warm,
  double tolerance,
  double affine_tolerance,
  double rank_tolerance,
  int max_passes,
  const progress_callback& progress)
{
  const int n = S.points->n;
  const std::size_t size = 3 * static_cast<std::size_t>(n);
  if (!warm)
  {
    std::fill(c, c + size, 0.0);
    for (int k = 0; k < 3; ++k)
    {
      for (int m = 0; m < 4; ++m)
      {
        a[k][m] = 0.0;
      }
    }
  }
  iterative_outcome outcome;
  std::vector<double> r(size);
  double g[3][4] = {};
  double worst = 0;
  if (warm)
  {
    worst = residual(S, b, c, a, r.data(), g);
  }
  else
  {
    // From c = 0, a = 0 the residual is b itself (and g = 0): no product needed.
    std::copy(b, b + size, r.begin());
    for (std::size_t i = 0; i < size; ++i)
    {
      worst = std::max(worst, std::fabs(b[i]));
    }
  }
  // A warm start or a b that already meets the tolerance runs no pass at all.
  outcome.converged = worst <= tolerance;
  // The conjugate gradients stop a little inside the tolerance, which leaves room for the
  // affine part's own error in the correction.
  const double inner[3] = { 0.5 * tolerance, 0.5 * tolerance, 0.5 * tolerance };
  for (int pass = 0; !outcome.converged && pass < max_passes; ++pass)
  {
    // Only the first pass reports progress; later passes get an empty callback.
    const progress_callback report = pass == 0 ? progress : progress_callback();
    // A^-1 P is computed at most once per system. S is not const, so the stored columns and S+ are
    // reused by this call's later passes and by later calls.
    if (S.global && S.AinvP.empty())
    {
      // The correction and A^-1 P in one iteration: [r | P].
      std::vector<double> X(7 * static_cast<std::size_t>(n));
      std::copy(r.begin(), r.end(), X.begin());
      p_columns(*S.points, S.frame, X.data() + size);
      // The correction columns must meet half the tolerance. Each P column's tolerance is relative
      // to its largest entry: if that entry is 5 and affine_tolerance is 1e-8, the column stops at
      // 5e-8.
      double tolerances[7] = { inner[0], inner[1], inner[2], 0, 0, 0, 0 };
      for (int m = 0; m < 4; ++m)
      {
        const double* column = X.data() + size + static_cast<std::size_t>(m) * n;
        double largest = 0;
        for (int i = 0; i < n; ++i)
        {
          largest = std::max(largest, std::fabs(column[i]));
        }
        tolerances[3 + m] = affine_tolerance * largest;
      }
      const solve_status status = solver.solve_within(X.data(), 7, tolerances, report);
      outcome.iterations += status.iterations;
      // A failed solve returns with c and a as earlier passes left them and with AinvP still
      // empty, so a later call solves for it again. The failed solve's iterations are already
      // counted.
      if (!status.converged)
      {
        outcome.converged = false;
        outcome.abandoned = status.abandoned;
        return outcome;
      }
      // The first three columns are the correction c0; the last four become A^-1 P.
      std::copy(X.begin(), X.begin() + size, r.begin());
      S.AinvP.assign(X.begin() + size, X.end());
      finish_affine_part(S, rank_tolerance);
    }
    else
    {
      const solve_status status = solver.solve_within(r.data(), 3, inner, report);
      outcome.iterations += status.iterations;
      if (!status.converged)
      {
        outcome.converged = false;
        outcome.abandoned = status.abandoned;
        return outcome;
      }
    }
    correct(S, r.data(), g, c, a);
    // Convergence is judged on the residual recomputed from c and a, not on the conjugate
    // gradients' own estimate.
    worst = residual(S, b, c, a, r.data(), g);
    outcome.converged = worst <= tolerance;
  }
  return outcome;
}

} // namespace csrbf
