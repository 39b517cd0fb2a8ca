// The methods for large systems: the sparse method (sparse_solver.h) and its geometric order,
// solutions against the envelope solver and a dense reference on the same matrices, the order it
// picks, nearly coincident landmarks, matrices that are not positive definite, exhausted memory,
// and progress; the iterative method (iterative_solver.h) with each preconditioner, against the
// true residual and a dense reference, and on matrices it cannot solve.
#include "allocation.h"
#include "dense_gauss.h"
#include "geometric_order.h"
#include "iterative_solver.h"
#include "sparse_solver.h"
#include "spd_solver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace
{

using csrbf::sparse_ordering;
using csrbf::sparse_symmetric_matrix;

// Landmarks and their matrix A + shift I, A(i, j) = phi(|s_i - s_j|) (Wendland, support R).
struct system
{
  std::vector<double> x; // [3n]
  sparse_symmetric_matrix A;
  int n() const { return this->A.n; }
};

// Assembles by brute force (the tests keep n small enough): both triangles, sorted rows.
system assemble(std::vector<double> x, double R, double shift)
{
  system s;
  s.x = std::move(x);
  const int n = static_cast<int>(s.x.size() / 3);
  s.A.n = n;
  s.A.start.assign(n + 1, 0);
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < n; ++j)
    {
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c)
      {
        d2 += (s.x[3 * i + c] - s.x[3 * j + c]) * (s.x[3 * i + c] - s.x[3 * j + c]);
      }
      const double r = std::sqrt(d2);
      if (r < R)
      {
        const double t = 1.0 - r / R;
        s.A.index.push_back(j);
        s.A.value.push_back(t * t * t * t * (4.0 * r / R + 1.0) + (i == j ? shift : 0.0));
      }
    }
    s.A.start[i + 1] = static_cast<std::int64_t>(s.A.index.size());
  }
  return s;
}

// n landmarks uniform in the unit cube, radius for about k within reach.
std::vector<double> cube_points(int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> x(3 * static_cast<std::size_t>(n));
  for (auto& v : x)
  {
    v = u(random);
  }
  return x;
}
double cube_radius(int n, double k)
{
  return std::cbrt(3.0 * k / (4.0 * M_PI * n));
}

// n landmarks evenly over the unit sphere (Fibonacci lattice), radius for about k within reach.
std::vector<double> sphere_points(int n)
{
  std::vector<double> x(3 * static_cast<std::size_t>(n));
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(1.0 - z * z);
    x[3 * i] = r * std::cos(golden * i);
    x[3 * i + 1] = r * std::sin(golden * i);
    x[3 * i + 2] = z;
  }
  return x;
}
double sphere_radius(int n, double k)
{
  return 2.0 * std::sqrt(k / n);
}

// Right-hand sides: the three displacement components and the affine columns 1, x, y, z (the
// global affine mode solves with those too).
std::vector<double> right_hand_sides(const system& s, int nrhs)
{
  const int n = s.n();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<std::size_t>(nrhs) * n);
  for (int c = 0; c < nrhs; ++c)
  {
    for (int i = 0; i < n; ++i)
    {
      b[static_cast<std::size_t>(c) * n + i] = c < 3 ? u(random)
        : c == 3                                     ? 1.0
                                                     : s.x[3 * i + (c - 4)];
    }
  }
  return b;
}

std::vector<double> solve_with(csrbf::spd_solver& solver,
  const system& s,
  std::vector<double> b,
  int nrhs)
{
  EXPECT_EQ(solver.factor(s.A, s.x.data(), {}), 0) << solver.name();
  solver.solve(b.data(), nrhs);
  return b;
}

double relative_difference(const std::vector<double>& x, const std::vector<double>& y)
{
  double d = 0.0, m = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    d = std::max(d, std::fabs(x[i] - y[i]));
    m = std::max(m, std::fabs(y[i]));
  }
  return d / m;
}

// max |A x - b| / max |b| over every right-hand side.
double relative_residual(const system& s,
  const std::vector<double>& x,
  const std::vector<double>& b,
  int nrhs)
{
  const int n = s.n();
  double r = 0.0, m = 0.0;
  for (int c = 0; c < nrhs; ++c)
  {
    for (int i = 0; i < n; ++i)
    {
      double sum = -b[static_cast<std::size_t>(c) * n + i];
      for (std::int64_t e = s.A.start[i]; e < s.A.start[i + 1]; ++e)
      {
        sum += s.A.value[e] * x[static_cast<std::size_t>(c) * n + s.A.index[e]];
      }
      r = std::max(r, std::fabs(sum));
      m = std::max(m, std::fabs(b[static_cast<std::size_t>(c) * n + i]));
    }
  }
  return r / m;
}

//------------------------------------------------------------------------------
TEST(SparseSolver, MatchesEnvelopeAtModerateSize)
{
  // Both orders of the sparse method, with and without a diagonal shift (regularisation),
  // against the envelope solver on the same 5 000-landmark systems, seven right-hand sides.
  struct Case
  {
    const char* name;
    bool sphere;
    double shift;
  };
  const Case cases[] = {
    { "sphere, exact", true, 0.0 },
    { "sphere, regularised", true, 0.25 },
    { "cube, exact", false, 0.0 },
    { "cube, regularised", false, 1e-3 },
  };
  const int n = 5000;
  const int nrhs = 7;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const system s = c.sphere ? assemble(sphere_points(n), sphere_radius(n, 30), c.shift)
                              : assemble(cube_points(n, 3), cube_radius(n, 30), c.shift);
    const std::vector<double> b = right_hand_sides(s, nrhs);
    auto envelope = csrbf::make_envelope_solver();
    const std::vector<double> reference = solve_with(*envelope, s, b, nrhs);
    for (sparse_ordering ordering :
      { sparse_ordering::geometric, sparse_ordering::cholmod_default })
    {
      auto sparse = csrbf::make_sparse_solver(ordering);
      const std::vector<double> x = solve_with(*sparse, s, b, nrhs);
      EXPECT_LT(relative_difference(x, reference), 1e-10) << sparse->name();
      EXPECT_GT(sparse->factor_bytes(), 0u);
    }
  }
}

//------------------------------------------------------------------------------
TEST(SparseSolver, MatchesDenseReference)
{
  const int n = 400;
  const system s = assemble(cube_points(n, 11), cube_radius(n, 40), 0.0);
  std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
  {
    for (std::int64_t e = s.A.start[i]; e < s.A.start[i + 1]; ++e)
    {
      dense[static_cast<std::size_t>(i) * n + s.A.index[e]] = s.A.value[e];
    }
  }
  const std::vector<double> b = right_hand_sides(s, 1);
  const std::vector<double> reference = dense_gauss(dense, b);
  auto sparse = csrbf::make_sparse_solver();
  EXPECT_LT(relative_difference(solve_with(*sparse, s, b, 1), reference), 1e-10);
}

//------------------------------------------------------------------------------
TEST(SparseSolver, TakesGeometricOrderWhereAmdFillsMuch)
{
  // Through a volume AMD's factor is expensive and the geometric order replaces it; the solution
  // must still satisfy the system (checked against A itself, not against another factor).
  const int n = 12000;
  const system s = assemble(cube_points(n, 5), cube_radius(n, 30), 0.0);
  const std::vector<double> b = right_hand_sides(s, 3);
  auto sparse = csrbf::make_sparse_solver();
  const std::vector<double> x = solve_with(*sparse, s, b, 3);
  EXPECT_NE(std::string(sparse->name()).find("geometric"), std::string::npos) << sparse->name();
  EXPECT_LT(relative_residual(s, x, b, 3), 1e-10);

  // On an even surface of this size AMD's factor is cheap and kept.
  const system t = assemble(sphere_points(n), sphere_radius(n, 30), 0.0);
  auto other = csrbf::make_sparse_solver();
  const std::vector<double> bt = right_hand_sides(t, 1);
  EXPECT_LT(relative_residual(t, solve_with(*other, t, bt, 1), bt, 1), 1e-10);
  EXPECT_NE(std::string(other->name()).find("AMD"), std::string::npos) << other->name();
}

//------------------------------------------------------------------------------
TEST(GeometricOrder, IsAPermutation)
{
  // Random, all coincident, two far clusters, one, none: the order is a permutation of
  // 0 .. n-1.
  struct Case
  {
    const char* name;
    std::vector<double> x;
    double R;
  };
  std::vector<double> clusters = cube_points(600, 9);
  for (std::size_t i = 0; i < clusters.size() / 2; ++i)
  {
    clusters[i] += 10.0;
  }
  const Case cases[] = {
    { "random", cube_points(2000, 1), cube_radius(2000, 30) },
    { "coincident", std::vector<double>(3 * 300, 0.5), 0.1 },
    { "two clusters", clusters, cube_radius(300, 30) },
    { "one", { 0.0, 0.0, 0.0 }, 1.0 },
    { "none", {}, 1.0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const system s = assemble(c.x, c.R, 0.0);
    const int n = s.n();
    std::vector<int> order(n, -1);
    csrbf::geometric_nested_dissection(
      n, s.A.start.data(), s.A.index.data(), s.x.data(), 16, order.data());
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k)
    {
      ASSERT_EQ(sorted[k], k);
    }
  }
}

//------------------------------------------------------------------------------
TEST(SparseSolver, NearlyCoincidentLandmarks)
{
  // Pairs of landmarks 1e-6 R apart: A stays positive definite but its condition grows to about
  // 1e11, and the pair's coefficients grow large and opposite even for the same target. The
  // sparse method still satisfies the system and agrees with the envelope as far as that
  // condition allows.
  const int n = 3000;
  const double R = sphere_radius(n, 30);
  std::vector<double> x = sphere_points(n);
  const int pairs = 20;
  for (int p = 0; p < pairs; ++p)
  {
    const int i = 100 * p;
    x.insert(x.end(), { x[3 * i] + 1e-6 * R, x[3 * i + 1], x[3 * i + 2] });
  }
  const system s = assemble(x, R, 0.0);
  for (bool same_target : { true, false })
  {
    SCOPED_TRACE(same_target ? "same target" : "different targets");
    std::vector<double> b = right_hand_sides(s, 1);
    for (int p = 0; p < pairs; ++p)
    {
      b[n + p] = b[100 * p] + (same_target ? 0.0 : 1e-3);
    }
    auto envelope = csrbf::make_envelope_solver();
    auto sparse = csrbf::make_sparse_solver();
    const std::vector<double> reference = solve_with(*envelope, s, b, 1);
    const std::vector<double> c = solve_with(*sparse, s, b, 1);
    EXPECT_LT(relative_residual(s, c, b, 1), 1e-6); // |c| reaches 1e5 here
    EXPECT_LT(relative_difference(c, reference), 1e-3);
  }
}

//------------------------------------------------------------------------------
TEST(SparseSolver, ReportsMatricesThatAreNotPositiveDefinite)
{
  // Exactly coincident landmarks (two equal rows), a negative diagonal, a NaN: status 1 and no
  // factor held; the solver then factors a good matrix again.
  const int n = 500;
  std::vector<double> x = cube_points(n, 2);
  std::copy_n(x.begin(), 3, x.begin() + 3); // landmark 1 = landmark 0
  const system coincident = assemble(x, cube_radius(n, 30), 0.0);
  system negative = assemble(cube_points(n, 2), cube_radius(n, 30), 0.0);
  system nan = negative;
  for (std::int64_t e = negative.A.start[7]; e < negative.A.start[8]; ++e)
  {
    if (negative.A.index[e] == 7)
    {
      negative.A.value[e] = -1.0;
      nan.A.value[e] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  const system good = assemble(cube_points(n, 2), cube_radius(n, 30), 0.0);
  for (sparse_ordering ordering : { sparse_ordering::geometric, sparse_ordering::cholmod_default })
  {
    auto sparse = csrbf::make_sparse_solver(ordering);
    for (const system* bad : { &negative, &nan })
    {
      EXPECT_EQ(sparse->factor(bad->A, bad->x.data(), {}), 1);
      EXPECT_EQ(sparse->factor_bytes(), 0u);
    }
    // Two equal rows: the pivot is 0 up to rounding; if rounding leaves it positive, the
    // factor is still a factor of A.
    if (sparse->factor(coincident.A, coincident.x.data(), {}) != 0)
    {
      EXPECT_EQ(sparse->factor_bytes(), 0u);
    }
    const std::vector<double> b = right_hand_sides(good, 1);
    EXPECT_LT(relative_residual(good, solve_with(*sparse, good, b, 1), b, 1), 1e-10);
  }
}

//------------------------------------------------------------------------------
TEST(SparseSolver, EmptySystem)
{
  sparse_symmetric_matrix A;
  A.start = { 0 };
  auto sparse = csrbf::make_sparse_solver();
  EXPECT_EQ(sparse->factor(A, nullptr, {}), 0);
  sparse->solve(nullptr, 3);
}

//------------------------------------------------------------------------------
TEST(SparseSolver, ExhaustedMemoryThrowsAndHoldsNothing)
{
  // Refuses each allocation of the factorisation in turn (both orders: the geometric path on a
  // volume, CHOLMOD's own on a surface): std::bad_alloc, no factor held, and the same object
  // then factors again to the same bits as a solver that never failed. LeakSanitizer (the
  // sanitizer build) checks that nothing leaks.
  struct Case
  {
    const char* name;
    system s;
    sparse_ordering ordering;
  };
  const int n = 12000;
  const Case cases[] = {
    { "geometric, volume",
      assemble(cube_points(n, 5), cube_radius(n, 30), 0.0),
      sparse_ordering::geometric },
    { "CHOLMOD's order, surface",
      assemble(sphere_points(2000), sphere_radius(2000, 30), 0.0),
      sparse_ordering::cholmod_default },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<double> b = right_hand_sides(c.s, 3);
    const std::vector<double> expected =
      solve_with(*csrbf::make_sparse_solver(c.ordering), c.s, b, 3);

    csrbf::fail_allocation(std::numeric_limits<long>::max()); // armed, to count
    {
      auto counting = csrbf::make_sparse_solver(c.ordering);
      ASSERT_EQ(counting->factor(c.s.A, c.s.x.data(), {}), 0);
    }
    const long allocations = csrbf::allocation_count();
    csrbf::fail_allocation(-1);
    ASSERT_GT(allocations, 10);

    // Every allocation of the first few and then a spread of the others.
    int failures = 0;
    int recoveries = 0;
    for (long k = 0; k < allocations; k += (k < 16 ? 1 : 1 + allocations / 16))
    {
      SCOPED_TRACE(k);
      auto sparse = csrbf::make_sparse_solver(c.ordering);
      csrbf::fail_allocation(k);
      bool thrown = false;
      try
      {
        // CHOLMOD recovers from some refusals by itself (another ordering, a smaller work
        // space); then the factor must still be right.
        EXPECT_EQ(sparse->factor(c.s.A, c.s.x.data(), {}), 0);
      }
      catch (const std::bad_alloc&)
      {
        thrown = true;
      }
      csrbf::fail_allocation(-1);
      if (thrown)
      {
        EXPECT_EQ(sparse->factor_bytes(), 0u);
        std::vector<double> x = solve_with(*sparse, c.s, b, 3);
        EXPECT_EQ(0, std::memcmp(x.data(), expected.data(), x.size() * sizeof(double)));
      }
      else
      {
        std::vector<double> x = b;
        sparse->solve(x.data(), 3);
        EXPECT_LT(relative_residual(c.s, x, b, 3), 1e-10);
      }
      ++(thrown ? failures : recoveries);
    }
    EXPECT_GT(failures, recoveries);
  }
}

//------------------------------------------------------------------------------
TEST(SparseSolver, ProgressRisesToOne)
{
  const int n = 12000;
  const system s = assemble(cube_points(n, 5), cube_radius(n, 30), 0.0);
  std::vector<double> seen;
  auto sparse = csrbf::make_sparse_solver();
  ASSERT_EQ(sparse->factor(s.A, s.x.data(), [&seen](double f) { seen.push_back(f); }), 0);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_LE(*std::max_element(seen.begin(), seen.end()), 1.0);

  // A failed factorisation never reports completion.
  system bad = s;
  for (std::int64_t e = bad.A.start[3]; e < bad.A.start[4]; ++e)
  {
    if (bad.A.index[e] == 3)
    {
      bad.A.value[e] = -1.0;
    }
  }
  seen.clear();
  EXPECT_EQ(sparse->factor(bad.A, bad.x.data(), [&seen](double f) { seen.push_back(f); }), 1);
  EXPECT_TRUE(seen.empty() || seen.back() < 1.0);
}

//------------------------------------------------------------------------------
// Each preconditioner, on evenly spread and on random landmarks, seven right-hand sides (the
// global affine mode's): a solve that says it converged meets every column's tolerance on the
// true residual; every preconditioner converges on the sphere, and incomplete Cholesky also on
// random points (where close pairs leave the others past their cap or stalled).
TEST(IterativeSolver, EveryPreconditionerMeetsItsTolerance)
{
  const int n = 3000;
  const system sphere = assemble(sphere_points(n), sphere_radius(n, 30), 0.0);
  const system random = assemble(cube_points(n, 5), cube_radius(n, 30), 0.0);
  struct Case
  {
    const char* name;
    csrbf::preconditioner_kind kind;
  };
  const Case cases[] = {
    { "diagonal", csrbf::preconditioner_kind::diagonal },
    { "incomplete Cholesky", csrbf::preconditioner_kind::incomplete_cholesky },
    { "block Jacobi", csrbf::preconditioner_kind::block_jacobi },
  };
  for (const system* s : { &sphere, &random })
  {
    const std::vector<double> b = right_hand_sides(*s, 7);
    for (const Case& c : cases)
    {
      SCOPED_TRACE(std::string(c.name) + (s == &sphere ? ", sphere" : ", random cube"));
      csrbf::iterative_options options;
      options.preconditioner = c.kind;
      auto solver = csrbf::make_iterative_solver(options);
      ASSERT_EQ(solver->factor(s->A, s->x.data(), {}), 0);
      std::vector<double> tolerance(7);
      for (int k = 0; k < 7; ++k)
      {
        const auto column = b.begin() + static_cast<std::ptrdiff_t>(k) * n;
        double largest = 0.0;
        std::for_each(
          column, column + n, [&](double v) { largest = std::max(largest, std::fabs(v)); });
        tolerance[k] = 1e-10 * largest;
      }
      std::vector<double> x = b;
      const csrbf::solve_status status = solver->solve_within(x.data(), 7, tolerance.data(), {});
      if (s == &sphere || c.kind == csrbf::preconditioner_kind::incomplete_cholesky)
      {
        EXPECT_TRUE(status.converged);
      }
      EXPECT_GT(status.iterations, 0);
      for (int k = 0; status.converged && k < 7; ++k)
      {
        const std::vector<double> xk(x.begin() + static_cast<std::ptrdiff_t>(k) * n,
          x.begin() + static_cast<std::ptrdiff_t>(k + 1) * n);
        const std::vector<double> bk(b.begin() + static_cast<std::ptrdiff_t>(k) * n,
          b.begin() + static_cast<std::ptrdiff_t>(k + 1) * n);
        // relative_residual divides by max |b_k|: the tolerance is 1e-10 of it.
        EXPECT_LE(relative_residual(*s, xk, bk, 1), 1e-10) << "column " << k;
      }
    }
  }
}

//------------------------------------------------------------------------------
TEST(IterativeSolver, MatchesDenseReference)
{
  const int n = 400;
  const system s = assemble(cube_points(n, 11), cube_radius(n, 40), 0.0);
  std::vector<double> dense(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
  {
    for (std::int64_t e = s.A.start[i]; e < s.A.start[i + 1]; ++e)
    {
      dense[static_cast<std::size_t>(i) * n + s.A.index[e]] = s.A.value[e];
    }
  }
  const std::vector<double> b = right_hand_sides(s, 1);
  const std::vector<double> reference = dense_gauss(dense, b);
  auto iterative = csrbf::make_iterative_solver(); // solve(): residual 1e-12 of max |b|
  EXPECT_LT(relative_difference(solve_with(*iterative, s, b, 1), reference), 1e-9);
}

//------------------------------------------------------------------------------
// A negative or NaN diagonal: factor says so. Two equal rows (singular): the iteration either
// meets its tolerance (the right-hand side is consistent) or says it did not.
TEST(IterativeSolver, ReportsWhatItCannotSolve)
{
  const int n = 500;
  system negative = assemble(cube_points(n, 2), cube_radius(n, 30), 0.0);
  system nan = negative;
  for (std::int64_t e = negative.A.start[7]; e < negative.A.start[8]; ++e)
  {
    if (negative.A.index[e] == 7)
    {
      negative.A.value[e] = -1.0;
      nan.A.value[e] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  std::vector<double> x = cube_points(n, 2);
  std::copy_n(x.begin(), 3, x.begin() + 3); // landmark 1 = landmark 0
  const system coincident = assemble(x, cube_radius(n, 30), 0.0);
  auto solver = csrbf::make_iterative_solver();
  for (const system* bad : { &negative, &nan })
  {
    EXPECT_EQ(solver->factor(bad->A, bad->x.data(), {}), 1);
  }
  ASSERT_EQ(solver->factor(coincident.A, coincident.x.data(), {}), 0);
  std::vector<double> b = right_hand_sides(coincident, 1);
  b[1] = b[0] + 1.0; // inconsistent: rows 0 and 1 are equal
  std::vector<double> y = b;
  const double tolerance = 1e-10;
  const csrbf::solve_status status = solver->solve_within(y.data(), 1, &tolerance, {});
  EXPECT_FALSE(status.converged);
  EXPECT_LE(status.iterations, csrbf::iterative_options().max_iterations);
}

} // namespace
