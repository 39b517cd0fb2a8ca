// libFuzzer harness for the envelope Cholesky kernel (envelope_solve and the routines it calls).
//
// The input bytes describe one envelope system. Every array is a heap block of exactly the size
// the layout announces, so that AddressSanitizer sees any access outside it. Three kinds:
//
//   0  a valid layout (0 <= len_i <= i, xenv non-decreasing) holding a strictly diagonally
//      dominant matrix, hence symmetric positive definite. Mode 0 must leave the flag at 0 and
//      give the solution of a dense double-precision elimination to float accuracy; a second
//      solve with the factor (mode 2) must give the same answer.
//   1  a valid layout holding arbitrary float bit patterns (zeros, negative pivots, NaN, inf,
//      subnormals) in diag, env and the right-hand side, in any mode.
//   2  a wrong layout whose accesses stay inside the arrays: xenv values anywhere in
//      1 .. T + 1 for an env of T entries, not monotone. The solves clamp a row longer than its
//      index, so in modes 2 and above any such layout is in bounds; the factorisation reads
//      the rows left of a row's envelope, so for modes 0 and 1 each row is kept at len_i <= i.
//
// Kinds 1 and 2 check only that nothing crashes, no undefined behaviour occurs and the flag is
// 0 or 1: the kernel checks none of these inputs by contract.
#include "envelope_cholesky.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int max_order = 48;

// An exactly sized heap array (no spare capacity, so that ASan's redzone follows the last
// element). An empty array is a null pointer, which the kernel must then not read.
template<class T>
std::unique_ptr<T[]> exact(std::size_t n)
{
  return n ? std::unique_ptr<T[]>(new T[n]) : nullptr;
}

float any_float(FuzzedDataProvider& in)
{
  const auto bits = in.ConsumeIntegral<std::uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

void fail(const char* what)
{
  std::fprintf(stderr, "fuzz_envelope_solve: %s\n", what);
  std::abort();
}

// Dense Gaussian elimination with partial pivoting, in double: M (n x n, row by row) x = b.
std::vector<double> dense_solve(std::vector<double> M, std::vector<double> b)
{
  const int n = static_cast<int>(b.size());
  for (int c = 0; c < n; ++c)
  {
    int p = c;
    for (int r = c + 1; r < n; ++r)
    {
      if (std::fabs(M[r * n + c]) > std::fabs(M[p * n + c]))
      {
        p = r;
      }
    }
    for (int k = 0; k < n; ++k)
    {
      std::swap(M[c * n + k], M[p * n + k]);
    }
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < n; ++r)
    {
      const double f = M[r * n + c] / M[c * n + c];
      for (int k = c; k < n; ++k)
      {
        M[r * n + k] -= f * M[c * n + k];
      }
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (int r = n - 1; r >= 0; --r)
  {
    double s = b[r];
    for (int k = r + 1; k < n; ++k)
    {
      s -= M[r * n + k] * x[k];
    }
    x[r] = s / M[r * n + r];
  }
  return x;
}

// Installs the system in the kernel's module state.
void install(int n, float* diag, int* xenv, float* env)
{
  csrbf::Neq = n;
  csrbf::Diag = diag;
  csrbf::Xenv = xenv;
  csrbf::Env = env;
  csrbf::FactorError = 0;
}

void symmetric_positive_definite(FuzzedDataProvider& in, int n)
{
  // Row lengths 0 .. i, values in [-1, 1]; the diagonal exceeds the row and column sums.
  auto xenv = exact<int>(n + 1);
  xenv[0] = 1;
  for (int i = 0; i < n; ++i)
  {
    xenv[i + 1] = xenv[i] + in.ConsumeIntegralInRange<int>(0, i);
  }
  const int total = xenv[n] - 1;
  auto env = exact<float>(total);
  auto diag = exact<float>(n);
  auto rhs = exact<float>(n);
  std::vector<double> M(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
  {
    const int len = xenv[i + 1] - xenv[i];
    for (int j = i - len; j < i; ++j)
    {
      const float a = static_cast<float>(in.ConsumeIntegralInRange<int>(-64, 64)) / 64.0f;
      env[xenv[i + 1] - 1 - i + j] = a;
      M[i * n + j] = M[j * n + i] = a;
    }
  }
  for (int i = 0; i < n; ++i)
  {
    double off = 0.0;
    for (int j = 0; j < n; ++j)
    {
      off += j == i ? 0.0 : std::fabs(M[i * n + j]);
    }
    diag[i] = static_cast<float>(off + 0.5 + in.ConsumeIntegralInRange<int>(0, 8) / 4.0);
    M[i * n + i] = diag[i];
  }
  std::vector<double> b(n);
  for (int i = 0; i < n; ++i)
  {
    rhs[i] = static_cast<float>(in.ConsumeIntegralInRange<int>(-256, 256)) / 16.0f;
    b[i] = rhs[i];
  }
  const std::vector<double> x = dense_solve(M, b);
  double scale = 1.0;
  for (double v : x)
  {
    scale = std::max(scale, std::fabs(v));
  }

  install(n, diag.get(), xenv.get(), env.get());
  if (csrbf::envelope_solve(0, rhs.get()) != 0)
  {
    fail("a strictly diagonally dominant matrix set the pivot flag");
  }
  for (int i = 0; i < n; ++i)
  {
    if (!(std::fabs(rhs[i] - x[i]) <= 1e-4 * scale))
    {
      std::fprintf(stderr, "component %d: %.9g, dense reference %.9g\n", i, rhs[i], x[i]);
      fail("mode 0 differs from the dense reference");
    }
  }
  auto again = exact<float>(n);
  for (int i = 0; i < n; ++i)
  {
    again[i] = static_cast<float>(b[i]);
  }
  csrbf::envelope_solve(2, again.get());
  if (!std::equal(again.get(), again.get() + n, rhs.get()))
  {
    fail("mode 2 with the factor differs from mode 0");
  }
}

void arbitrary(FuzzedDataProvider& in, int n, bool wrong_layout)
{
  const int modes[] = { 0, 1, 2, 3, -1 };
  const int mode = modes[in.ConsumeIntegralInRange<int>(0, 4)];
  const bool factors = mode == 0 || mode == 1;
  auto xenv = exact<int>(n + 1);
  int total;
  if (!wrong_layout)
  {
    xenv[0] = 1;
    for (int i = 0; i < n; ++i)
    {
      xenv[i + 1] = xenv[i] + in.ConsumeIntegralInRange<int>(0, i);
    }
    total = xenv[n] - 1;
  }
  else
  {
    total = in.ConsumeIntegralInRange<int>(0, n * (n - 1) / 2);
    for (int i = 0; i <= n; ++i)
    {
      xenv[i] = in.ConsumeIntegralInRange<int>(1, total + 1);
      if (factors && i > 0 && xenv[i] - xenv[i - 1] > i - 1)
      {
        xenv[i] = xenv[i - 1] + (i - 1); // row i - 1 holds at most i - 1 entries
      }
    }
  }
  auto env = exact<float>(total);
  auto diag = exact<float>(n);
  auto rhs = exact<float>(n);
  for (int k = 0; k < total; ++k)
  {
    env[k] = any_float(in);
  }
  for (int i = 0; i < n; ++i)
  {
    diag[i] = any_float(in);
  }
  for (int i = 0; i < n; ++i)
  {
    rhs[i] = any_float(in);
  }
  install(n, diag.get(), xenv.get(), env.get());
  const int flag = csrbf::envelope_solve(mode, rhs.get());
  if (flag != 0 && flag != 1)
  {
    fail("the pivot flag is neither 0 nor 1");
  }
  if (mode == 1)
  {
    csrbf::envelope_solve(2, rhs.get());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider in(data, size);
  const int kind = in.ConsumeIntegralInRange<int>(0, 2);
  const int n = in.ConsumeIntegralInRange<int>(1, max_order);
  switch (kind)
  {
    case 0:
      symmetric_positive_definite(in, n);
      break;
    default:
      arbitrary(in, n, kind == 2);
      break;
  }
  csrbf::Diag = nullptr;
  csrbf::Xenv = nullptr;
  csrbf::Env = nullptr;
  return 0;
}
