// Uses the installed csrbf library as an outside program would: headers by plain name, the
// library through its package config. Each check solves a small system with a known answer;
// the program prints one line per check and exits non-zero if any answer is wrong.
//
// To cover another part of the public interface, add a check function and list it in checks.
#include "dense_solver.h"
#include "envelope_cholesky.h"

#include <cmath>
#include <cstdio>

namespace
{

bool near(const float* got, const float* want, int n, float tolerance)
{
  for (int i = 0; i < n; ++i)
  {
    if (!(std::fabs(got[i] - want[i]) <= tolerance))
    {
      std::printf("  component %d: got %.9g, want %.9g\n", i, got[i], want[i]);
      return false;
    }
  }
  return true;
}

// A = [[4, 2, 0], [2, 5, 2], [0, 2, 5]] in envelope storage; A x = (4, 4, 5) for x = (1, 0, 1).
bool check_envelope_solve()
{
  float diag[3] = { 4, 5, 5 };
  int xenv[4] = { 1, 1, 2, 3 };
  float env[2] = { 2, 2 };
  csrbf::Neq = 3;
  csrbf::Diag = diag;
  csrbf::Xenv = xenv;
  csrbf::Env = env;
  csrbf::FactorError = 0;
  if (csrbf::envelope_solve(1, nullptr) != 0)
  {
    std::printf("  factorisation flagged a positive definite matrix\n");
    return false;
  }
  float x[3] = { 4, 4, 5 };
  const float want[3] = { 1, 0, 1 };
  const int flag = csrbf::envelope_solve(2, x);
  return flag == 0 && near(x, want, 3, 0.0f);
}

// M = [[2, 1, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]], b = (3, 1, 1, 1): x = (1, 1, 1, 1).
bool check_dense_solve()
{
  const float M[16] = { 2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  const float b[4] = { 3, 1, 1, 1 };
  for (int i = 0; i < 16; ++i)
  {
    csrbf::DenseMatrix[i] = M[i];
  }
  for (int i = 0; i < 4; ++i)
  {
    csrbf::DenseRhs[i] = b[i];
  }
  csrbf::dense_solve();
  const float want[4] = { 1, 1, 1, 1 };
  return near(csrbf::DenseRhs, want, 4, 1e-6f);
}

struct Check
{
  const char* name;
  bool (*run)();
};

const Check checks[] = {
  { "envelope_solve", check_envelope_solve },
  { "dense_solve", check_dense_solve },
};

} // namespace

int main()
{
  int failed = 0;
  for (const Check& check : checks)
  {
    const bool ok = check.run();
    std::printf("%s: %s\n", check.name, ok ? "ok" : "FAILED");
    failed += ok ? 0 : 1;
  }
  return failed == 0 ? 0 : 1;
}
