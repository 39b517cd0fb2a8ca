// Householder dense solver and row-pointer matrices: exact cases, random systems against a
// dense double-precision solve written here, singular input, and allocate_matrix/free_matrix
// shapes and failures (injected through csrbf::fail_allocation).
#include "allocation.h"
#include "dense_gauss.h"
#include "dense_solver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

//------------------------------------------------------------------------------
// Array new/delete replaced for this test program, so that the blocks allocate_matrix obtains
// and free_matrix releases can be seen. Only the array forms are tracked; std::set itself
// allocates through the scalar forms.
namespace
{
bool Tracking = false;
std::set<void*>* Live = nullptr; // array blocks obtained while tracking and not yet released
long Released = 0;               // array deletes of tracked blocks

void* track_new(std::size_t size)
{
  void* p = std::malloc(size ? size : 1);
  if (p && Tracking)
  {
    Live->insert(p);
  }
  return p;
}

void track_delete(void* p)
{
  if (p && Tracking && Live->erase(p))
  {
    ++Released;
  }
  std::free(p);
}
} // namespace

void* operator new[](std::size_t size)
{
  if (void* p = track_new(size))
  {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return track_new(size);
}
void operator delete[](void* p) noexcept
{
  track_delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  track_delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  track_delete(p);
}

namespace
{

const float NaN = std::numeric_limits<float>::quiet_NaN();

bool same(float a, float b)
{
  if (std::isnan(a) || std::isnan(b))
  {
    return std::isnan(a) && std::isnan(b);
  }
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void store(const float (&M)[16], const float (&b)[4])
{
  std::memcpy(csrbf::DenseMatrix, M, sizeof M);
  std::memcpy(csrbf::DenseRhs, b, sizeof b);
}

// x with M x = b (M row major, 4 x 4) by Gaussian elimination with partial pivoting, in double.
std::vector<double> reference_solve(const float (&Mf)[16], const float (&bf)[4])
{
  return dense_gauss(std::vector<double>(Mf, Mf + 16), std::vector<double>(bf, bf + 4));
}

//------------------------------------------------------------------------------
// M = I, b = (1, 2, 3, 4), step by step: R's diagonal is (-1, -1, -1, 1), R' y = b gives
// (-1, -2, -3, 4), and Q y gives b back, all exactly.
TEST(DenseSolver, IdentityStepByStep)
{
  const float I[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  const float b[4] = { 1, 2, 3, 4 };
  store(I, b);
  float heads[4] = { 0, 0, 0, 0 };
  csrbf::householder_factor(4, 4, heads);
  const float R_diag[4] = { -1, -1, -1, 1 };
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_TRUE(same(csrbf::DenseMatrix[5 * k], R_diag[k])) << k;
  }
  csrbf::householder_forward_solve(csrbf::DenseRhs, 4, 4);
  const float y[4] = { -1, -2, -3, 4 };
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_TRUE(same(csrbf::DenseRhs[k], y[k])) << k;
  }
  csrbf::householder_back_transform(heads, csrbf::DenseRhs, 4, 4);
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_TRUE(same(csrbf::DenseRhs[k], b[k])) << k;
  }

  store(I, b);
  csrbf::dense_solve();
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_TRUE(same(csrbf::DenseRhs[k], b[k])) << k;
  }
}

// A non-symmetric M is solved as M x = b: x = (1, 1, 1, 1), where M' x = b would give
// (1.5, -0.5, 1, 1). A second solve needs M stored again.
TEST(DenseSolver, NonSymmetricSolvedAsMxEqualsB)
{
  const float M[16] = { 2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
  const float b[4] = { 3, 1, 1, 1 };
  store(M, b);
  csrbf::dense_solve();
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_NEAR(csrbf::DenseRhs[k], 1.0f, 1e-6) << k;
  }
  std::memcpy(csrbf::DenseRhs, b, sizeof b);
  csrbf::dense_solve(); // on the factorisation left behind
  bool all_ones = true;
  for (int k = 0; k < 4; ++k)
  {
    all_ones = all_ones && std::fabs(csrbf::DenseRhs[k] - 1.0f) < 1e-3;
  }
  EXPECT_FALSE(all_ones);
}

// Random systems of three kinds against the dense reference: general, symmetric positive
// definite (as the affine block of the interpolation solve is), and badly scaled.
TEST(DenseSolver, RandomSystemsMatchDenseReference)
{
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  for (int trial = 0; trial < 300; ++trial)
  {
    const int kind = trial % 3;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kind " + std::to_string(kind));
    float M[16], b[4];
    for (float& v : M)
    {
      v = value(rng);
    }
    for (float& v : b)
    {
      v = value(rng);
    }
    if (kind == 0)
    {
      for (int k = 0; k < 4; ++k)
      {
        M[5 * k] += k % 2 ? 3.0f : -3.0f; // keeps it well away from singular
      }
    }
    else if (kind == 1)
    {
      float S[16];
      for (int r = 0; r < 4; ++r)
      {
        for (int c = 0; c < 4; ++c)
        {
          double s = r == c ? 0.5 : 0.0;
          for (int k = 0; k < 4; ++k)
          {
            s += static_cast<double>(M[r * 4 + k]) * M[c * 4 + k];
          }
          S[r * 4 + c] = static_cast<float>(s);
        }
      }
      std::memcpy(M, S, sizeof M);
    }
    else
    {
      for (int k = 0; k < 4; ++k)
      {
        M[5 * k] += 3.0f;
        for (int c = 0; c < 4; ++c)
        {
          M[k * 4 + c] *= std::pow(10.0f, static_cast<float>(k - 1)); // rows from 0.1 to 100
        }
        b[k] *= std::pow(10.0f, static_cast<float>(k - 1));
      }
    }
    const std::vector<double> ref = reference_solve(M, b);
    store(M, b);
    csrbf::dense_solve();
    double err = 0, size = 0;
    for (int k = 0; k < 4; ++k)
    {
      err = std::max(err, std::fabs(csrbf::DenseRhs[k] - ref[k]));
      size = std::max(size, std::fabs(ref[k]));
    }
    EXPECT_LT(err / size, 1e-5);
  }
}

// A column of X (a row of M) whose remaining part is zero, or NaN (which counts as zero), gets
// head 0 and no reflection; the factorisation then stays on that column, so no later column is
// reduced and nothing changes.
TEST(DenseSolver, ZeroOrNaNColumnIsNotReflected)
{
  const float rows0[][4] = { { 0, 0, 0, 0 }, { NaN, 0, 0, 0 }, { 0, 0, NaN, 0 } };
  for (const auto& row0 : rows0)
  {
    SCOPED_TRACE(row0[0]);
    float M[16] = { 0, 0, 0, 0, 1, 2, 0, 1, 0, 1, 3, 1, 2, 0, 1, 4 };
    std::memcpy(M, row0, sizeof row0);
    const float b[4] = { 1, 1, 1, 1 };
    store(M, b);
    float heads[4] = { 7, 7, 7, 7 };
    csrbf::householder_factor(4, 4, heads);
    EXPECT_EQ(heads[0], 0.0f);
    EXPECT_EQ(heads[1], 7.0f);
    EXPECT_EQ(heads[2], 7.0f);
    EXPECT_EQ(heads[3], 7.0f);
    for (int i = 0; i < 16; ++i)
    {
      EXPECT_TRUE(same(csrbf::DenseMatrix[i], M[i])) << i;
    }
  }
}

// Fill a stretch of stack with a nonzero pattern, so that an unset work array that happens to
// land there would not read as zero.
__attribute__((noinline)) void dirty_stack()
{
  volatile float junk[256];
  for (int i = 0; i < 256; ++i)
  {
    junk[i] = 0.25f + static_cast<float>(i);
  }
  (void)junk[0];
}

// A singular M (its first row zero) yields infinities or NaNs, the same every time: the heads
// of the steps after the zero column read as 0, so Q applies no reflection and the solution
// is exactly the forward solve's.
TEST(DenseSolver, SingularGivesNonFiniteDeterministically)
{
  const float M[16] = { 0, 0, 0, 0, 1, 2, 0, 1, 0, 1, 3, 1, 2, 0, 1, 4 };
  const float b[4] = { 1, 2, 3, 4 };
  store(M, b);
  float heads[4] = { 0, 0, 0, 0 };
  csrbf::householder_factor(4, 4, heads);
  csrbf::householder_forward_solve(csrbf::DenseRhs, 4, 4);
  float y[4];
  std::memcpy(y, csrbf::DenseRhs, sizeof y);

  for (int run = 0; run < 2; ++run)
  {
    store(M, b);
    dirty_stack();
    csrbf::dense_solve();
    bool finite = true;
    for (int k = 0; k < 4; ++k)
    {
      EXPECT_TRUE(same(csrbf::DenseRhs[k], y[k])) << "run " << run << ", " << k;
      finite = finite && std::isfinite(csrbf::DenseRhs[k]);
    }
    EXPECT_FALSE(finite);
  }
}

// The vector helpers work in double: no overflow of the squares, no cancellation in the sum,
// one rounding in axpy; and 0 for empty vectors.
TEST(DenseSolver, VectorHelpersWorkInDouble)
{
  const float big[2] = { 3e30f, 4e30f };
  EXPECT_NEAR(csrbf::vector_norm(big, 2), 5e30, 5e30 * 1e-6);
  EXPECT_EQ(csrbf::vector_norm(big, 0), 0.0);
  EXPECT_EQ(csrbf::vector_norm(big, -1), 0.0);

  const float a[3] = { 16777216.0f, 1.0f, -16777216.0f };
  const float ones[3] = { 1, 1, 1 };
  EXPECT_EQ(csrbf::vector_dot(a, ones, 3), 1.0);
  EXPECT_EQ(csrbf::vector_dot(a, ones, 0), 0.0);

  // 3 (1 + 2^-23) - 3 = 3 * 2^-23 exactly; float arithmetic would give 2^-21.
  const float x[1] = { 1 + 1.0f / 8388608 };
  float y[1] = { -3 };
  csrbf::vector_axpy(3.0f, x, y, 1);
  EXPECT_EQ(y[0], 3.0f / 8388608);
}

//------------------------------------------------------------------------------
// Row-pointer matrices.

struct Bounds
{
  int nrl, nrh, ncl, nch;
};

// Tracks the array blocks obtained and released during its lifetime.
class Blocks
{
public:
  Blocks()
  {
    Live = &this->live;
    Released = 0;
    Tracking = true;
  }
  ~Blocks() { Tracking = false; }
  std::set<void*> live;
};

TEST(AllocateMatrix, ShapesAndRelease)
{
  const Bounds cases[] = { { 0, 3, 0, 0 },
    { 0, 3, 0, 3 },
    { 0, 0, 0, 15 },
    { 0, 9, 0, 3 },
    { 2, 5, -1, 3 },
    { -3, -1, 4, 6 } };
  for (const Bounds& c : cases)
  {
    SCOPED_TRACE(testing::Message()
      << "rows " << c.nrl << ".." << c.nrh << ", columns " << c.ncl << ".." << c.nch);
    const long rows = c.nrh - c.nrl + 1;
    Blocks blocks;
    csrbf::fail_allocation(-1); // disarmed; counts from 0
    float** m = csrbf::allocate_matrix(c.nrl, c.nrh, c.ncl, c.nch);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(csrbf::allocation_count(), rows + 1);
    EXPECT_EQ(static_cast<long>(blocks.live.size()), rows + 1);

    // Every element of the inclusive ranges is usable and distinct from every other.
    for (int r = c.nrl; r <= c.nrh; ++r)
    {
      for (int k = c.ncl; k <= c.nch; ++k)
      {
        m[r][k] = static_cast<float>(100 * r + k);
      }
    }
    for (int r = c.nrl; r <= c.nrh; ++r)
    {
      for (int k = c.ncl; k <= c.nch; ++k)
      {
        EXPECT_EQ(m[r][k], static_cast<float>(100 * r + k)) << r << ", " << k;
      }
    }

    csrbf::free_matrix(m, c.nrl, c.nrh, c.ncl, c.nch);
    EXPECT_EQ(Released, rows + 1);
    EXPECT_TRUE(blocks.live.empty());
  }
}

// A refused allocation throws the message for the block that failed, and nothing obtained
// before it is left behind.
TEST(AllocateMatrix, FailureThrowsMessage)
{
  const char* const matrix_message = "allocation faliture for the matrix in allocate_matrix";
  const char* const rows_message = "allocation faliture for the rows of matrix in allocate_matrix";
  const struct
  {
    long fail_at; // 0: the row-pointer array; k > 0: row k - 1
    const char* message;
  } cases[] = { { 0, matrix_message }, { 1, rows_message }, { 4, rows_message } };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.fail_at);
    Blocks blocks;
    csrbf::fail_allocation(c.fail_at);
    std::string caught;
    try
    {
      float** m = csrbf::allocate_matrix(0, 3, 0, 3);
      csrbf::free_matrix(m, 0, 3, 0, 3);
    }
    catch (const char* message)
    {
      caught = message;
    }
    csrbf::fail_allocation(-1);
    EXPECT_EQ(caught, c.message);
    EXPECT_TRUE(blocks.live.empty());
  }
}

} // namespace
