// envelope_factor and envelope_lower_solve work on several rows at once for speed. Their results
// must be those of the plain row-by-row methods, bit for bit, whatever the matrix and the
// right-hand side: the references below are those methods written out (double sums in
// ascending order, the skipping rules, the flag rules), and every case compares bitwise.
#include "envelope_cholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{

struct Envelope
{
  std::vector<float> diag;
  std::vector<int> xenv;
  std::vector<float> env;
  int n() const { return static_cast<int>(this->diag.size()); }
};

bool zero(double x)
{
  return !(x < 0 || x > 0);
}

// The bordering method, one row after the other.
void reference_lower_solve(int n, const int* xenv, const float* env, const float* diag, float* y)
{
  if (n <= 0)
  {
    return;
  }
  int i0 = 0;
  while (i0 < n - 1 && zero(y[i0]))
  {
    ++i0;
  }
  int last = 0;
  for (int i = i0; i < n; ++i)
  {
    int band = xenv[i + 1] - xenv[i];
    if (band >= i + 1)
    {
      band = i;
    }
    double s = y[i];
    y[i] = 0;
    const int l = i - band;
    if (band != 0 && last >= l)
    {
      for (int k = 0; k < band; ++k)
      {
        s -= static_cast<double>(env[xenv[i + 1] - 1 - band + k]) * static_cast<double>(y[l + k]);
      }
    }
    if (!zero(s))
    {
      y[i] = static_cast<float>(s / static_cast<double>(diag[i]));
      last = i;
    }
  }
}

void reference_factor(Envelope& e, int* flag)
{
  const int n = e.n();
  if (n <= 0)
  {
    return;
  }
  if (!(e.diag[0] > 0))
  {
    *flag = 1;
    return;
  }
  e.diag[0] = static_cast<float>(std::sqrt(static_cast<double>(e.diag[0])));
  for (int i = 1; i < n; ++i)
  {
    const int band = e.xenv[i + 1] - e.xenv[i];
    double temp = e.diag[i];
    if (band > 0)
    {
      const int first = i - band;
      float* row = e.env.data() + (e.xenv[i] - 1);
      reference_lower_solve(band, e.xenv.data() + first, e.env.data(), e.diag.data() + first, row);
      for (int k = 0; k < band; ++k)
      {
        temp -= static_cast<double>(row[k]) * static_cast<double>(row[k]);
      }
    }
    if (temp > 0)
    {
      e.diag[i] = static_cast<float>(std::sqrt(temp));
    }
    else
    {
      *flag = 1;
    }
  }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b)
{
  // An empty vector's data() may be null, which memcmp must not see even for 0 bytes.
  return a.size() == b.size() &&
    (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Kinds of matrices.
enum class Kind
{
  Wendland,   // the CSRBF matrix of random points, in breadth-first-like (sorted) order
  Dominant,   // random envelope, diagonally dominant: positive definite
  Indefinite, // random envelope, random diagonal: later pivots fail
  Sparse,     // mostly zeros inside the envelope, leading zeros in many rows
  NonFinite,  // a few NaN and infinite entries, zero and negative diagonals
  Scaled,     // magnitudes over 2^-20 .. 2^20
  Cancelling, // sums whose large terms cancel exactly: the order of their terms shows
};

struct Case
{
  const char* name;
  Kind kind;
  int n;
  int max_len;    // longest row
  double p_empty; // chance that a row stores nothing
  unsigned seed;
};

Envelope make(const Case& c)
{
  std::mt19937 random(c.seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::uniform_real_distribution<double> p(0.0, 1.0);
  Envelope e;
  e.diag.resize(c.n);
  e.xenv.assign(c.n + 1, 1);
  if (c.kind == Kind::Wendland)
  {
    // Points along a thick curve, so that rows couple with a varying number of predecessors.
    std::vector<double> x(3 * c.n);
    for (int i = 0; i < c.n; ++i)
    {
      const double t = 0.05 * i;
      x[3 * i] = t + 0.3 * u(random);
      x[3 * i + 1] = std::sin(t) + 0.3 * u(random);
      x[3 * i + 2] = 0.3 * u(random);
    }
    const double R = 0.05 * c.max_len;
    for (int i = 0; i < c.n; ++i)
    {
      e.diag[i] = 1.0f;
      int j0 = i;
      auto phi = [&](int j)
      {
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
        {
          d2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
        }
        if (!(d2 < R * R))
        {
          return 0.0;
        }
        const double r = std::sqrt(d2), t = 1 - r / R;
        return (((((4 * r) / R + 1) * t) * t) * t) * t;
      };
      for (int j = std::max(0, i - c.max_len); j < i; ++j)
      {
        if (phi(j) != 0.0)
        {
          j0 = j;
          break;
        }
      }
      for (int j = j0; j < i; ++j)
      {
        e.env.push_back(static_cast<float>(phi(j)));
      }
      e.xenv[i + 1] = static_cast<int>(e.env.size()) + 1;
    }
    return e;
  }
  if (c.kind == Kind::Cancelling)
  {
    // The first n/4 rows are those of the identity. The others reach back to column 0 with
    // entries +-2^-30, +-1, +-2^30 (and zeros), so their products against each other come in a
    // few sizes, large ones cancel exactly, and what survives of the small ones depends on the
    // order of the terms: a sum taken in another order gives other bits.
    const int m = c.n / 4;
    const float sizes[] = { 0.0f, std::ldexp(1.0f, -30), 1.0f, std::ldexp(1.0f, 30) };
    for (int i = 0; i < c.n; ++i)
    {
      if (i >= m)
      {
        const int len = std::min(i, c.max_len);
        for (int k = 0; k < len; ++k)
        {
          const float v = sizes[random() % 4];
          e.env.push_back(random() % 2 ? v : -v);
        }
      }
      e.diag[i] = i < m ? 1.0f : std::ldexp(1.0f, 80);
      e.xenv[i + 1] = static_cast<int>(e.env.size()) + 1;
    }
    return e;
  }
  for (int i = 0; i < c.n; ++i)
  {
    int len = i == 0 || p(random) < c.p_empty ? 0 : 1 + static_cast<int>(random() % c.max_len);
    len = std::min(len, i);
    double rowsum = 0;
    for (int k = 0; k < len; ++k)
    {
      float v = u(random);
      if (c.kind == Kind::Sparse && (p(random) < 0.7 || k < len / 3))
      {
        v = p(random) < 0.5 ? 0.0f : -0.0f;
      }
      if (c.kind == Kind::Scaled)
      {
        v = std::ldexp(v, static_cast<int>(random() % 41) - 20);
      }
      if (c.kind == Kind::NonFinite && p(random) < 0.002)
      {
        v = p(random) < 0.5 ? std::numeric_limits<float>::quiet_NaN()
                            : std::numeric_limits<float>::infinity();
      }
      rowsum += std::fabs(v);
      e.env.push_back(v);
    }
    e.xenv[i + 1] = static_cast<int>(e.env.size()) + 1;
    switch (c.kind)
    {
      case Kind::Indefinite:
        e.diag[i] = 2.0f * u(random) + 0.5f;
        break;
      case Kind::Scaled:
        e.diag[i] = static_cast<float>(rowsum * rowsum + 1.0);
        break;
      case Kind::NonFinite:
        e.diag[i] =
          p(random) < 0.01 ? (p(random) < 0.5 ? 0.0f : -1.0f) : static_cast<float>(rowsum + 1.0);
        break;
      default:
        e.diag[i] = static_cast<float>(2.0 * rowsum + 1.0);
        break;
    }
  }
  if (c.kind == Kind::NonFinite)
  {
    e.diag[0] = 1.0f; // a bad first pivot would stop at once; keep the rest of the work going
  }
  return e;
}

const Case Cases[] = {
  { "order 1", Kind::Dominant, 1, 1, 0.0, 1 },
  { "order 2", Kind::Dominant, 2, 1, 0.0, 2 },
  { "orders around a block", Kind::Dominant, 5, 4, 0.0, 3 },
  { "order 9, full rows", Kind::Dominant, 9, 9, 0.0, 4 },
  { "wendland narrow", Kind::Wendland, 300, 20, 0.0, 5 },
  { "wendland wide", Kind::Wendland, 400, 80, 0.0, 6 },
  { "dominant, empty rows", Kind::Dominant, 257, 40, 0.2, 7 },
  { "dominant, full rows", Kind::Dominant, 130, 130, 0.0, 8 },
  { "indefinite", Kind::Indefinite, 200, 30, 0.1, 9 },
  { "sparse inside the envelope", Kind::Sparse, 300, 50, 0.1, 10 },
  { "nan and infinity", Kind::NonFinite, 300, 40, 0.05, 11 },
  { "short rows", Kind::Dominant, 500, 3, 0.3, 12 },
  { "magnitudes far apart", Kind::Scaled, 300, 60, 0.05, 13 },
  { "cancelling sums", Kind::Cancelling, 200, 200, 0.0, 14 },
  { "cancelling sums, rows of 40", Kind::Cancelling, 200, 40, 0.0, 15 },
};

TEST(EnvelopeFactor, SameBitsAsRowByRowBordering)
{
  for (const Case& c : Cases)
  {
    SCOPED_TRACE(c.name);
    Envelope expected = make(c);
    Envelope actual = expected;
    int expected_flag = 0, actual_flag = 0;
    reference_factor(expected, &expected_flag);
    csrbf::envelope_factor(
      actual.n(), actual.xenv.data(), actual.env.data(), actual.diag.data(), &actual_flag);
    EXPECT_TRUE(same_bits(expected.diag, actual.diag));
    EXPECT_TRUE(same_bits(expected.env, actual.env));
    EXPECT_EQ(expected_flag, actual_flag);
  }
}

// A first pivot that is not positive changes nothing, in the blocked code as in the plain one.
TEST(EnvelopeFactor, BadFirstPivotChangesNothing)
{
  Envelope e = make(Cases[6]);
  e.diag[0] = -0.0f;
  const Envelope before = e;
  int flag = 0;
  csrbf::envelope_factor(e.n(), e.xenv.data(), e.env.data(), e.diag.data(), &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(same_bits(before.diag, e.diag));
  EXPECT_TRUE(same_bits(before.env, e.env));
}

// The lower solve against the row-by-row reference, on right-hand sides that exercise its
// skipping: leading zeros, zeros that make whole rows skip their sums, sums that cancel, NaN.
TEST(EnvelopeLowerSolve, SameBitsAsRowByRowSolve)
{
  for (const Case& c : Cases)
  {
    SCOPED_TRACE(c.name);
    Envelope e = make(c);
    int flag = 0;
    reference_factor(e, &flag); // any L will do; a factor is the usual one
    std::mt19937 random(c.seed + 100);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int kind = 0; kind < 5; ++kind)
    {
      SCOPED_TRACE(kind);
      std::vector<float> b(e.n());
      for (int i = 0; i < e.n(); ++i)
      {
        switch (kind)
        {
          case 0: // dense
            b[i] = u(random);
            break;
          case 1: // the first nonzero a third of the way down
            b[i] = 3 * i < e.n() ? 0.0f : u(random);
            break;
          case 2: // a few nonzeros: most rows see only zeros under their band
            b[i] = random() % 17 == 0 ? u(random) : 0.0f;
            break;
          case 3: // sizes far apart, so that sums cancel
            b[i] =
              std::ldexp(random() % 2 ? 1.0f : -1.0f, static_cast<int>(random() % 3) * 30 - 30);
            break;
          default: // NaN here and there, and negative zeros
            b[i] = random() % 50 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                      : (random() % 3 == 0 ? -0.0f : u(random));
            break;
        }
      }
      std::vector<float> expected = b, actual = b;
      reference_lower_solve(e.n(), e.xenv.data(), e.env.data(), e.diag.data(), expected.data());
      csrbf::envelope_lower_solve(e.n(), e.xenv.data(), e.env.data(), e.diag.data(), actual.data());
      EXPECT_TRUE(same_bits(expected, actual));
    }
  }
}

} // namespace
