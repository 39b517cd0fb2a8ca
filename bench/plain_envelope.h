/**
 * The envelope kernels as the plain row-by-row method: the factorisation calls the lower solve
 * on each row's sub-block, and the lower solve forms one inner product after the other. This
 * is the arithmetic that the library's kernels reproduce bit for bit while working on eight
 * rows at a time; the benchmarks time both, to show what the blocking gains.
 *
 * Layout and rules as in envelope_cholesky.h.
 */
#ifndef csrbf_bench_plain_envelope_h
#define csrbf_bench_plain_envelope_h

#include <cmath>

namespace csrbf_bench
{

/// L y = rhs, row by row (n, xenv, env, diag as envelope_lower_solve; rhs in/out).
inline void plain_lower_solve(int n,
  const int* xenv,
  const float* env,
  const float* diag,
  float* rhs)
{
  auto zero = [](double x) { return !(x < 0 || x > 0); };
  if (n <= 0)
  {
    return;
  }
  int i0 = 0;
  while (i0 < n - 1 && zero(rhs[i0]))
  {
    ++i0;
  }
  int last = 0;
  for (int i = i0; i < n; ++i)
  {
    int band = xenv[i + 1] - xenv[i];
    band = band >= i + 1 ? i : band;
    double s = rhs[i];
    rhs[i] = 0;
    const int l = i - band;
    if (band != 0 && last >= l)
    {
      const float* Li = env + (xenv[i + 1] - 1 - band);
      for (int k = 0; k < band; ++k)
      {
        s -= static_cast<double>(Li[k]) * static_cast<double>(rhs[l + k]);
      }
    }
    if (!zero(s))
    {
      rhs[i] = static_cast<float>(s / static_cast<double>(diag[i]));
      last = i;
    }
  }
}

/// A = L L' in place, row by row (arguments as envelope_factor).
inline void plain_factor(int n, const int* xenv, float* env, float* diag, int* flag)
{
  if (n <= 0)
  {
    return;
  }
  if (!(diag[0] > 0))
  {
    *flag = 1;
    return;
  }
  diag[0] = static_cast<float>(std::sqrt(static_cast<double>(diag[0])));
  for (int i = 1; i < n; ++i)
  {
    const int band = xenv[i + 1] - xenv[i];
    double temp = diag[i];
    if (band > 0)
    {
      const int first = i - band;
      float* row = env + (xenv[i] - 1);
      plain_lower_solve(band, xenv + first, env, diag + first, row);
      for (int k = 0; k < band; ++k)
      {
        temp -= static_cast<double>(row[k]) * static_cast<double>(row[k]);
      }
    }
    if (temp > 0)
    {
      diag[i] = static_cast<float>(std::sqrt(temp));
    }
    else
    {
      *flag = 1;
    }
  }
}

} // namespace csrbf_bench

#endif
