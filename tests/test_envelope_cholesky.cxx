// Envelope Cholesky: exact small cases, the error flag, the skipped work, and random SPD
// systems checked against a dense double-precision solve written here.
#include "dense_gauss.h"
#include "envelope_cholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

const float NaN = std::numeric_limits<float>::quiet_NaN();

// Same value, bit for bit; any two NaNs count as the same.
bool same(float a, float b)
{
  if (std::isnan(a) || std::isnan(b))
  {
    return std::isnan(a) && std::isnan(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string show(const std::vector<float>& v)
{
  std::string s = "(";
  char buf[32];
  for (std::size_t i = 0; i < v.size(); ++i)
  {
    std::snprintf(buf, sizeof buf, "%s%.9g", i ? ", " : "", v[i]);
    s += buf;
  }
  return s + ")";
}

void expect_same(const std::vector<float>& got, const std::vector<float>& want, const char* what)
{
  ASSERT_EQ(got.size(), want.size()) << what;
  bool ok = true;
  for (std::size_t i = 0; i < got.size(); ++i)
  {
    ok = ok && same(got[i], want[i]);
  }
  EXPECT_TRUE(ok) << what << ": got " << show(got) << ", want " << show(want);
}

// One envelope system owned by the test; install() points the module state at it.
struct Envelope
{
  std::vector<float> diag;
  std::vector<int> xenv;
  std::vector<float> env;

  int n() const { return static_cast<int>(this->diag.size()); }

  void install(int flag = 0)
  {
    csrbf::Neq = this->n();
    csrbf::Diag = this->diag.data();
    csrbf::Xenv = this->xenv.data();
    csrbf::Env = this->env.data();
    csrbf::FactorError = flag;
  }

  // Entry (i, j), j < i, inside the envelope.
  float& at(int i, int j) { return this->env[this->xenv[i + 1] - 1 - i + j]; }
  int first(int i) const { return i - (this->xenv[i + 1] - this->xenv[i]); }
};

// Envelope storage of the lower triangle of the dense symmetric A (row major, n x n), with row i
// stored from column first[i].
Envelope to_envelope(const std::vector<float>& A, const std::vector<int>& first)
{
  const int n = static_cast<int>(first.size());
  Envelope e;
  e.xenv.push_back(1);
  for (int i = 0; i < n; ++i)
  {
    e.diag.push_back(A[i * n + i]);
    for (int j = first[i]; j < i; ++j)
    {
      e.env.push_back(A[i * n + j]);
    }
    e.xenv.push_back(static_cast<int>(e.env.size()) + 1);
  }
  return e;
}

//------------------------------------------------------------------------------
// Dense references, double precision throughout.

// x with A x = b by Gaussian elimination with partial pivoting.
std::vector<double> reference_solve(const std::vector<float>& Af, const std::vector<float>& bf)
{
  return dense_gauss(
    std::vector<double>(Af.begin(), Af.end()), std::vector<double>(bf.begin(), bf.end()));
}

// Lower triangular L with A = L L' (row major).
std::vector<double> reference_cholesky(const std::vector<float>& A, int n)
{
  std::vector<double> L(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j <= i; ++j)
    {
      double s = A[i * n + j];
      for (int k = 0; k < j; ++k)
      {
        s -= L[i * n + k] * L[j * n + k];
      }
      L[i * n + j] = i == j ? std::sqrt(s) : s / L[j * n + j];
    }
  }
  return L;
}

// max |x - ref| / max |ref|
double relative_error(const std::vector<float>& x, const std::vector<double>& ref)
{
  double err = 0, size = 0;
  for (std::size_t i = 0; i < ref.size(); ++i)
  {
    err = std::max(err, std::fabs(x[i] - ref[i]));
    size = std::max(size, std::fabs(ref[i]));
  }
  return err / size;
}

//------------------------------------------------------------------------------
// Random test systems.

// Row i starts at column first[i]: max(0, i - band) with band drawn from 0 .. maxband, or 0
// for every row when maxband < 0 (full profile).
std::vector<int> random_profile(int n, int maxband, std::mt19937& rng)
{
  std::vector<int> first(n, 0);
  for (int i = 0; i < n && maxband >= 0; ++i)
  {
    first[i] = std::max(0, i - std::uniform_int_distribution<int>(0, maxband)(rng));
  }
  return first;
}

// Symmetric, strictly diagonally dominant (so SPD) matrix within the profile; about a fifth of
// the stored entries are zero.
std::vector<float> random_spd(const std::vector<int>& first, std::mt19937& rng)
{
  const int n = static_cast<int>(first.size());
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> A(static_cast<std::size_t>(n) * n, 0.0f);
  for (int i = 0; i < n; ++i)
  {
    for (int j = first[i]; j < i; ++j)
    {
      const float a = value(rng);
      A[i * n + j] = A[j * n + i] = std::fabs(a) < 0.2f ? 0.0f : a;
    }
  }
  for (int i = 0; i < n; ++i)
  {
    double row = 0;
    for (int j = 0; j < n; ++j)
    {
      row += std::fabs(A[i * n + j]);
    }
    A[i * n + i] = static_cast<float>(1.05 * row + 0.1);
  }
  return A;
}

// The system this kernel is built for: Wendland's function phi(r) = (1 - r/R)^4 (4r/R + 1)
// between random points in a box, the points ordered by x so that the envelope stays narrow.
// Returns A and sets first[] to each row's first nonzero column.
std::vector<float> wendland_matrix(int n,
  double side,
  double R,
  std::mt19937& rng,
  std::vector<int>& first)
{
  std::uniform_real_distribution<double> coord(0.0, side);
  std::vector<double> p(3 * static_cast<std::size_t>(n));
  for (double& c : p)
  {
    c = coord(rng);
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i)
  {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return p[3 * a] < p[3 * b]; });
  std::vector<float> A(static_cast<std::size_t>(n) * n, 0.0f);
  first.assign(n, 0);
  for (int i = 0; i < n; ++i)
  {
    first[i] = i;
    for (int j = 0; j < n; ++j)
    {
      const double* a = &p[3 * order[i]];
      const double* b = &p[3 * order[j]];
      const double r = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
        (a[2] - b[2]) * (a[2] - b[2]));
      if (r < R)
      {
        const double q = 1 - r / R;
        A[i * n + j] = static_cast<float>(q * q * q * q * (4 * r / R + 1));
        if (j < first[i])
        {
          first[i] = j;
        }
      }
    }
  }
  return A;
}

std::vector<float> random_vector(int n, std::mt19937& rng)
{
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> b(n);
  for (float& v : b)
  {
    v = value(rng);
  }
  return b;
}

// Lower triangular L in envelope form (not a factor of anything in particular), diagonal in
// [1, 2], for the triangular solves on their own.
Envelope random_lower(int n, int maxband, std::mt19937& rng)
{
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> A(static_cast<std::size_t>(n) * n, 0.0f);
  const std::vector<int> first = random_profile(n, maxband, rng);
  for (int i = 0; i < n; ++i)
  {
    for (int j = first[i]; j < i; ++j)
    {
      A[i * n + j] = value(rng);
    }
    A[i * n + i] = 1.5f + 0.5f * value(rng);
  }
  return to_envelope(A, first);
}

//------------------------------------------------------------------------------
// Small systems whose results are exact. Each case installs the system with flag_in in
// FactorError, calls envelope_solve(mode, rhs), and compares everything bit for bit (a NaN
// matches any NaN).
struct ExactCase
{
  const char* name;
  int mode;
  int flag_in;
  std::vector<float> diag;
  std::vector<int> xenv;
  std::vector<float> env;
  std::vector<float> rhs;
  int flag_out;
  std::vector<float> diag_out;
  std::vector<float> env_out;
  std::vector<float> rhs_out;
};

// A = [[4, 2, 0], [2, 5, 2], [0, 2, 5]]: row 2's sub-block solve starts at row 1, whose stored
// length (1) is cut to 0 inside the sub-block. L = [[2, 0, 0], [1, 2, 0], [0, 1, 2]].
const std::vector<float> A3_diag = { 4, 5, 5 };
const std::vector<int> A3_xenv = { 1, 1, 2, 3 };
const std::vector<float> A3_env = { 2, 2 };
const std::vector<float> L3_diag = { 2, 2, 2 };
const std::vector<float> L3_env = { 1, 1 };

// Row 1's reduced pivot is 1 - 2^2 = -3: flagged, Diag[1] keeps 1, and row 2 is factored with
// it: L(2,1) = 3 / 1, pivot 10 - 9 = 1. With L = [[1, 0, 0], [2, 1, 0], [0, 3, 1]],
// L L' x = (1, 2, 3) gives x = (19, -9, 3); y[1] = 0 on the way, so row 2 skips its product.
const std::vector<float> B3_diag = { 1, 1, 10 };
const std::vector<float> B3_env = { 2, 3 };

const std::vector<ExactCase> exact_cases = {
  { "factor 3x3", 1, 0, A3_diag, A3_xenv, A3_env, { 7, 7, 7 }, 0, L3_diag, L3_env, { 7, 7, 7 } },
  // Component 1 becomes exactly 0 before its turn in the upper solve.
  { "solve 3x3", 2, 0, L3_diag, A3_xenv, L3_env, { 4, 4, 5 }, 0, L3_diag, L3_env, { 1, 0, 1 } },
  { "factor and solve 3x3",
    0,
    0,
    A3_diag,
    A3_xenv,
    A3_env,
    { 4, 4, 5 },
    0,
    L3_diag,
    L3_env,
    { 1, 0, 1 } },
  { "order 1", 0, 0, { 9 }, { 1, 1 }, {}, { 18 }, 0, { 3 }, {}, { 2 } },
  // With a zero diagonal any division would give a NaN.
  { "zero rhs, no division",
    2,
    0,
    { 0, 0, 0 },
    A3_xenv,
    L3_env,
    { 0, 0, 0 },
    0,
    { 0, 0, 0 },
    L3_env,
    { 0, 0, 0 } },
  { "first pivot zero", 1, 0, { 0, 5, 5 }, A3_xenv, A3_env, {}, 1, { 0, 5, 5 }, A3_env, {} },
  { "first pivot negative", 1, 0, { -4, 5, 5 }, A3_xenv, A3_env, {}, 1, { -4, 5, 5 }, A3_env, {} },
  { "first pivot NaN", 1, 0, { NaN, 5, 5 }, A3_xenv, A3_env, {}, 1, { NaN, 5, 5 }, A3_env, {} },
  { "later pivot negative, mode 1",
    1,
    0,
    B3_diag,
    A3_xenv,
    B3_env,
    {},
    1,
    { 1, 1, 1 },
    B3_env,
    {} },
  // Mode 0 solves whatever the factorisation reported.
  { "later pivot negative, mode 0",
    0,
    0,
    B3_diag,
    A3_xenv,
    B3_env,
    { 1, 2, 3 },
    1,
    { 1, 1, 1 },
    B3_env,
    { 19, -9, 3 } },
  { "later pivot NaN",
    1,
    0,
    { 1, NaN, 10 },
    A3_xenv,
    B3_env,
    {},
    1,
    { 1, NaN, 10 },
    { 2, NaN },
    {} },
  { "mode 3 does nothing",
    3,
    0,
    A3_diag,
    A3_xenv,
    A3_env,
    { 4, 4, 5 },
    0,
    A3_diag,
    A3_env,
    { 4, 4, 5 } },
  { "mode -1 does nothing",
    -1,
    0,
    A3_diag,
    A3_xenv,
    A3_env,
    { 4, 4, 5 },
    0,
    A3_diag,
    A3_env,
    { 4, 4, 5 } },
  // An earlier failure stays reported until the caller clears the flag.
  { "flag kept by mode 7",
    7,
    1,
    A3_diag,
    A3_xenv,
    A3_env,
    { 4, 4, 5 },
    1,
    A3_diag,
    A3_env,
    { 4, 4, 5 } },
  { "flag kept by a sound factorisation",
    1,
    1,
    A3_diag,
    A3_xenv,
    A3_env,
    {},
    1,
    L3_diag,
    L3_env,
    {} },
  { "flag kept by a solve",
    2,
    1,
    L3_diag,
    A3_xenv,
    L3_env,
    { 4, 4, 5 },
    1,
    L3_diag,
    L3_env,
    { 1, 0, 1 } },
  // A NaN counts as zero in the solves: rhs[0] = NaN does not start the forward solve, and
  // its column is skipped in the backward solve.
  { "NaN in rhs counts as zero",
    2,
    0,
    L3_diag,
    A3_xenv,
    L3_env,
    { NaN, 0, 0 },
    0,
    L3_diag,
    L3_env,
    { NaN, 0, 0 } },
  // With L(2,1) = NaN, y[2] = (5 - NaN * 1) / 2 would be NaN; as a NaN sum counts as zero,
  // y[2] = 0, so y = (2, 1, 0), and the backward solve skips column 2 with its NaN:
  // x = (0.75, 0.5, 0).
  { "NaN sum counts as zero",
    2,
    0,
    L3_diag,
    A3_xenv,
    { 1, NaN },
    { 4, 4, 5 },
    0,
    L3_diag,
    { 1, NaN },
    { 0.75f, 0.5f, 0 } },
  // Sums stay in double until stored. L = [[1], [0, 1], [1, 1, 1]], b = (1, 2^25, 2^25):
  // y[2] = 2^25 - 1 - 2^25 = -1 (a float sum would give 0); back: rhs[1] = 2^25 + 1 is
  // stored as 2^25, x = (2, 2^25, -1).
  { "forward sum in double",
    2,
    0,
    { 1, 1, 1 },
    { 1, 1, 2, 4 },
    { 0, 1, 1 },
    { 1, 33554432.0f, 33554432.0f },
    0,
    { 1, 1, 1 },
    { 0, 1, 1 },
    { 2, 33554432.0f, -1 } },
  // A = L L' with L = [[1], [0, 1], [1, 4096, 1]], A(2,2) = 2^24 + 2: the reduced pivot is
  // 2^24 + 2 - 1 - 2^24 = 1 in double, but 0 (flagged) if summed in float.
  { "pivot sum in double",
    1,
    0,
    { 1, 1, 16777218.0f },
    { 1, 1, 2, 4 },
    { 0, 1, 4096 },
    {},
    0,
    { 1, 1, 1 },
    { 0, 1, 4096 },
    {} },
};

TEST(EnvelopeSolve, ExactCases)
{
  for (const ExactCase& c : exact_cases)
  {
    SCOPED_TRACE(c.name);
    Envelope e{ c.diag, c.xenv, c.env };
    e.install(c.flag_in);
    std::vector<float> rhs = c.rhs;
    const int flag = csrbf::envelope_solve(c.mode, rhs.empty() ? nullptr : rhs.data());
    EXPECT_EQ(flag, c.flag_out);
    EXPECT_EQ(csrbf::FactorError, c.flag_out);
    expect_same(e.diag, c.diag_out, "Diag");
    expect_same(e.env, c.env_out, "Env");
    expect_same(rhs, c.rhs_out, "rhs");
  }
}

// The flag passed to envelope_factor is set, never cleared.
TEST(EnvelopeFactor, NeverClearsFlag)
{
  Envelope e{ A3_diag, A3_xenv, A3_env };
  int flag = 1;
  csrbf::envelope_factor(e.n(), e.xenv.data(), e.env.data(), e.diag.data(), &flag);
  EXPECT_EQ(flag, 1);
  expect_same(e.diag, L3_diag, "Diag");
}

// One rounding per update: with L(1,0) = 1 + 2^-12 and rhs = (1 + 2^-11, 1 + 2^-12),
// x[0] = (1 + 2^-11) - (1 + 2^-12)^2 = -2^-24, where a product rounded to float first would
// give 1 + 2^-11 and so x[0] = 0.
TEST(EnvelopeUpperSolve, UpdateRoundedOnce)
{
  int xenv[] = { 1, 1, 2 };
  float env[] = { 1 + 1.0f / 4096 };
  float diag[] = { 1, 1 };
  std::vector<float> x = { 1 + 1.0f / 2048, 1 + 1.0f / 4096 };
  csrbf::envelope_upper_solve(2, xenv, env, diag, x.data());
  expect_same(x, { -1.0f / 16777216, 1 + 1.0f / 4096 }, "x");
}

//------------------------------------------------------------------------------
// Skipped work, made observable: what is skipped is poisoned with NaN and must not show.

TEST(EnvelopeLowerSolve, RowsBeforeFirstNonzeroAreNotRead)
{
  std::mt19937 rng(11);
  const int n = 12, i0 = 5;
  Envelope L = random_lower(n, -1, rng); // full profile: every row reaches column 0
  std::vector<float> b = random_vector(n, rng);
  std::fill(b.begin(), b.begin() + i0, 0.0f);

  std::vector<float> clean = b;
  csrbf::envelope_lower_solve(n, L.xenv.data(), L.env.data(), L.diag.data(), clean.data());

  for (int i = 0; i < i0; ++i)
  {
    L.diag[i] = NaN;
    for (int j = L.first(i); j < i; ++j)
    {
      L.at(i, j) = NaN;
    }
  }
  std::vector<float> y = b;
  csrbf::envelope_lower_solve(n, L.xenv.data(), L.env.data(), L.diag.data(), y.data());

  expect_same(y, clean, "poisoned rows 0..4");
  for (int i = 0; i < n; ++i)
  {
    EXPECT_TRUE(std::isfinite(y[i])) << i;
  }
  for (int i = 0; i < i0; ++i)
  {
    EXPECT_TRUE(same(y[i], 0.0f)) << i;
  }
}

TEST(EnvelopeUpperSolve, ColumnsOfZeroComponentsAreNotRead)
{
  std::mt19937 rng(12);
  const int n = 12, k = 7; // components k .. n-1 are zero
  Envelope L = random_lower(n, -1, rng);
  std::vector<float> b = random_vector(n, rng);
  std::fill(b.begin() + k, b.end(), 0.0f);

  std::vector<float> clean = b;
  csrbf::envelope_upper_solve(n, L.xenv.data(), L.env.data(), L.diag.data(), clean.data());

  for (int i = k; i < n; ++i)
  {
    L.diag[i] = NaN;
    for (int j = L.first(i); j < i; ++j)
    {
      L.at(i, j) = NaN;
    }
  }
  std::vector<float> x = b;
  csrbf::envelope_upper_solve(n, L.xenv.data(), L.env.data(), L.diag.data(), x.data());

  expect_same(x, clean, "poisoned rows 7..11");
  for (int i = 0; i < n; ++i)
  {
    EXPECT_TRUE(std::isfinite(x[i])) << i;
  }
}

//------------------------------------------------------------------------------
// Random SPD systems against the dense double-precision references.

struct RandomCase
{
  int n;
  int maxband; // < 0: full profile
  unsigned seed;
};

void PrintTo(const RandomCase& c, std::ostream* os)
{
  *os << "n = " << c.n << ", maxband = " << c.maxband << ", seed = " << c.seed;
}

class EnvelopeRandom : public ::testing::TestWithParam<RandomCase>
{
};

TEST_P(EnvelopeRandom, MatchesDenseReference)
{
  const RandomCase c = GetParam();
  std::mt19937 rng(c.seed);
  const std::vector<int> first = random_profile(c.n, c.maxband, rng);
  const std::vector<float> A = random_spd(first, rng);
  Envelope e = to_envelope(A, first);
  const std::vector<int> xenv0 = e.xenv;

  e.install();
  ASSERT_EQ(csrbf::envelope_solve(1, nullptr), 0);
  EXPECT_EQ(e.xenv, xenv0);

  // The factor, entry by entry, against a dense Cholesky of the same float matrix.
  const std::vector<double> L = reference_cholesky(A, c.n);
  double factor_err = 0;
  for (int i = 0; i < c.n; ++i)
  {
    factor_err = std::max(factor_err, std::fabs(e.diag[i] - L[i * c.n + i]) / L[i * c.n + i]);
    for (int j = first[i]; j < i; ++j)
    {
      factor_err = std::max(factor_err, std::fabs(e.at(i, j) - L[i * c.n + j]) / L[j * c.n + j]);
    }
  }
  EXPECT_LT(factor_err, 1e-5);

  // Several right-hand sides against one factor; the last one starts with zeros.
  for (int r = 0; r < 3; ++r)
  {
    std::vector<float> b = random_vector(c.n, rng);
    if (r == 2)
    {
      std::fill(b.begin(), b.begin() + c.n / 3, 0.0f);
    }
    const std::vector<double> ref = reference_solve(A, b);
    std::vector<float> x = b;
    ASSERT_EQ(csrbf::envelope_solve(2, x.data()), 0);
    EXPECT_LT(relative_error(x, ref), 1e-5) << "rhs " << r;
  }

  // Mode 0 in one call gives the same as mode 1 then mode 2.
  Envelope e0 = to_envelope(A, first);
  e0.install();
  std::vector<float> b = random_vector(c.n, rng);
  std::vector<float> x0 = b;
  ASSERT_EQ(csrbf::envelope_solve(0, x0.data()), 0);
  e.install();
  std::vector<float> x12 = b;
  csrbf::envelope_solve(2, x12.data());
  expect_same(x0, x12, "mode 0 against modes 1 and 2");
}

INSTANTIATE_TEST_SUITE_P(Profiles,
  EnvelopeRandom,
  ::testing::Values(RandomCase{ 2, -1, 1 },
    RandomCase{ 7, 2, 2 },
    RandomCase{ 7, -1, 3 },
    RandomCase{ 50, 1, 4 },
    RandomCase{ 50, 8, 5 },
    RandomCase{ 50, -1, 6 },
    RandomCase{ 200, 5, 7 },
    RandomCase{ 200, 40, 8 },
    RandomCase{ 300, -1, 9 },
    RandomCase{ 350, 20, 10 }),
  [](const ::testing::TestParamInfo<RandomCase>& info)
  {
    const RandomCase& c = info.param;
    return "n" + std::to_string(c.n) +
      (c.maxband < 0 ? std::string("_full") : "_band" + std::to_string(c.maxband));
  });

// A 400 x 400 CSRBF system, as the interpolation solver builds it, within 2e-4 of the dense
// double-precision solution.
TEST(EnvelopeSolve, Wendland400MatchesDenseReference)
{
  std::mt19937 rng(400);
  const int n = 400;
  std::vector<int> first;
  const std::vector<float> A = wendland_matrix(n, 8.0, 3.0, rng, first);
  Envelope e = to_envelope(A, first);
  e.install();
  ASSERT_EQ(csrbf::envelope_solve(1, nullptr), 0);
  double worst = 0;
  for (int r = 0; r < 3; ++r)
  {
    std::vector<float> b = random_vector(n, rng);
    const std::vector<double> ref = reference_solve(A, b);
    std::vector<float> x = b;
    csrbf::envelope_solve(2, x.data());
    worst = std::max(worst, relative_error(x, ref));
  }
  std::printf(
    "400x400 Wendland system: %zu stored entries, max relative error %.3g\n", e.env.size(), worst);
  RecordProperty("max_relative_error", std::to_string(worst));
  EXPECT_LT(worst, 2e-4);
}

} // namespace
