// vtkMatrixSolver: coefficients against a dense double-precision solve of the full saddle system,
// the envelope's structure and allocation failures, and the object's VTK behaviour (debug text,
// modification time, reference counting, factory).
#include "allocation.h"
#include "dense_gauss.h"
#include "vtkMatrixSolver.h"

#include "vtkLogger.h"
#include "vtkNew.h"
#include "vtkObjectFactory.h"
#include "vtkOutputWindow.h"
#include "vtkPoints.h"
#include "vtkSmartPointer.h"
#include "vtkVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#ifndef MATRIX_SOLVER_HEADER
#error "MATRIX_SOLVER_HEADER must name the path of vtkMatrixSolver.h"
#endif

namespace
{

using Point = std::array<float, 3>;

// One interpolation problem: points by id, the ordering, and b per component in List order.
struct Problem
{
  std::vector<Point> points;
  std::vector<int> order;
  std::vector<float> b[3];
  float radius = 1.0f;
};

// What Solve produced: the three coefficient arrays (n + 4 each) and BX, BY, BZ afterwards.
struct Solution
{
  std::vector<float> coeff[3];
  std::vector<float> b_after[3];
};

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPoints> make_points(const std::vector<Point>& points)
{
  auto result = vtkSmartPointer<vtkPoints>::New();
  for (const Point& p : points)
  {
    result->InsertNextPoint(p[0], p[1], p[2]);
  }
  return result;
}

//------------------------------------------------------------------------------
Solution solve(const Problem& problem, int max)
{
  const std::size_t n = problem.points.size();
  auto points = make_points(problem.points);
  std::vector<int> order = problem.order;
  std::vector<float> b[3] = { problem.b[0], problem.b[1], problem.b[2] };
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(problem.radius);
  solver->SetPointArray(points);
  solver->SetList(order.data());
  solver->SetMax(max);
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  EXPECT_EQ(solver->Solve(), 1);
  float* coeff[3] = {
    solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
  };
  Solution result;
  for (int c = 0; c < 3; ++c)
  {
    result.coeff[c].assign(coeff[c], coeff[c] + n + 4);
    result.b_after[c] = b[c];
    delete[] coeff[c];
  }
  return result;
}

//------------------------------------------------------------------------------
// Wendland's function, written from its closed form.
double wendland(double r, double R)
{
  return r < R ? std::pow(1.0 - r / R, 4) * (4.0 * r / R + 1.0) : 0.0;
}

//------------------------------------------------------------------------------
double distance(const Point& p, const Point& q)
{
  double d2 = 0.0;
  for (int a = 0; a < 3; ++a)
  {
    d2 += (double(p[a]) - q[a]) * (double(p[a]) - q[a]);
  }
  return std::sqrt(d2);
}

//------------------------------------------------------------------------------
// The reference: the full saddle system [A P^T; P 0] [lambda; mu] = [b; 0] in position order,
// formed densely and solved in double precision. A keeps the couplings of positions at most
// band apart (band >= n - 1: all of them). Returns lambda_0 .. lambda_{n-1}, mu_0 .. mu_3.
std::vector<double> reference(const Problem& problem, int c, long band)
{
  const std::size_t n = problem.points.size();
  const std::size_t m = n + 4;
  std::vector<double> M(m * m, 0.0);
  std::vector<double> rhs(m, 0.0);
  for (std::size_t i = 0; i < n; ++i)
  {
    const Point& p = problem.points[problem.order[i]];
    for (std::size_t j = 0; j < n; ++j)
    {
      const long gap = long(i) > long(j) ? long(i - j) : long(j - i);
      if (gap <= band)
      {
        M[i * m + j] = wendland(distance(p, problem.points[problem.order[j]]), problem.radius);
      }
    }
    const double row[4] = { 1.0, p[0], p[1], p[2] };
    for (int r = 0; r < 4; ++r)
    {
      M[i * m + n + r] = row[r];
      M[(n + r) * m + i] = row[r];
    }
    rhs[i] = problem.b[c][i];
  }
  return dense_gauss(M, rhs);
}

//------------------------------------------------------------------------------
// The field of coefficients coeff (n + 4), evaluated in double at point x.
double field(const Problem& problem, const std::vector<float>& coeff, const Point& x)
{
  const std::size_t n = problem.points.size();
  double u = coeff[n] + coeff[n + 1] * double(x[0]) + coeff[n + 2] * double(x[1]) +
    coeff[n + 3] * double(x[2]);
  for (std::size_t i = 0; i < n; ++i)
  {
    u += wendland(distance(x, problem.points[problem.order[i]]), problem.radius) * coeff[i];
  }
  return u;
}

//------------------------------------------------------------------------------
double max_abs(const std::vector<double>& v)
{
  double m = 0.0;
  for (double x : v)
  {
    m = std::max(m, std::fabs(x));
  }
  return m;
}

//------------------------------------------------------------------------------
// n points in the box [0, edge]^3, no two closer than min_gap (which keeps A well conditioned),
// a random ordering and random displacements in [-1, 1].
Problem random_problem(unsigned seed, int n, float edge, float min_gap, float radius)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coord(0.0f, edge);
  std::uniform_real_distribution<float> disp(-1.0f, 1.0f);
  Problem problem;
  problem.radius = radius;
  while (int(problem.points.size()) < n)
  {
    const Point p = { coord(rng), coord(rng), coord(rng) };
    bool apart = true;
    for (const Point& q : problem.points)
    {
      apart = apart && distance(p, q) >= min_gap;
    }
    if (apart)
    {
      problem.points.push_back(p);
    }
  }
  problem.order.resize(n);
  std::iota(problem.order.begin(), problem.order.end(), 0);
  std::shuffle(problem.order.begin(), problem.order.end(), rng);
  for (auto& b : problem.b)
  {
    for (int i = 0; i < n; ++i)
    {
      b.push_back(disp(rng));
    }
  }
  return problem;
}

//------------------------------------------------------------------------------
// Largest |coeff - ref| over the n + 4 entries, relative to the largest |ref|.
double relative_error(const std::vector<float>& coeff, const std::vector<double>& ref)
{
  double err = 0.0;
  for (std::size_t i = 0; i < ref.size(); ++i)
  {
    err = std::max(err, std::fabs(coeff[i] - ref[i]));
  }
  return err / max_abs(ref);
}

// ---- Coefficients ------------------------------------------------------------------------------

struct InterpolationCase
{
  const char* name;
  unsigned seed;
  int n;
  float edge;
  float radius;
};

// Points about 1 apart; radii giving from a few to a few hundred neighbours per point.
const InterpolationCase InterpolationCases[] = {
  { "12 points, few couplings", 1, 12, 2.5f, 1.5f },
  { "60 points", 2, 60, 4.0f, 2.0f },
  { "300 points", 3, 300, 6.5f, 2.5f },
  { "500 points, wide support", 4, 500, 8.0f, 4.9f },
};

TEST(MatrixSolverCoefficients, MatchDenseSaddleSolveAndInterpolate)
{
  for (const InterpolationCase& tc : InterpolationCases)
  {
    SCOPED_TRACE(tc.name);
    const Problem problem = random_problem(tc.seed, tc.n, tc.edge, 0.35f, tc.radius);
    const Solution solution = solve(problem, tc.n); // Max = n covers the whole band
    for (int c = 0; c < 3; ++c)
    {
      SCOPED_TRACE(c);
      const std::vector<double> ref = reference(problem, c, tc.n);
      EXPECT_LT(relative_error(solution.coeff[c], ref), 1e-4);
      // BX, BY, BZ end up holding lambda, the first n coefficients.
      EXPECT_TRUE(std::equal(
        solution.b_after[c].begin(), solution.b_after[c].end(), solution.coeff[c].begin()));
      double worst = 0.0;
      for (int i = 0; i < tc.n; ++i)
      {
        const Point& p = problem.points[problem.order[i]];
        worst = std::max(worst, std::fabs(field(problem, solution.coeff[c], p) - problem.b[c][i]));
      }
      EXPECT_LT(worst, 5e-4); // |b| <= 1
    }
  }
}

TEST(MatrixSolverCoefficients, AffineDisplacementsNeedNoRadialPart)
{
  Problem problem = random_problem(7, 80, 4.5f, 0.35f, 2.0f);
  const double affine[3][4] = {
    { 0.5, 0.25, -0.125, 0.75 }, { -2.0, 0.0, 1.0, 0.5 }, { 1.5, -0.75, 0.5, -0.25 }
  };
  for (int c = 0; c < 3; ++c)
  {
    for (std::size_t i = 0; i < problem.points.size(); ++i)
    {
      const Point& p = problem.points[problem.order[i]];
      problem.b[c][i] =
        float(affine[c][0] + affine[c][1] * p[0] + affine[c][2] * p[1] + affine[c][3] * p[2]);
    }
  }
  const Solution solution = solve(problem, 80);
  const std::size_t n = problem.points.size();
  for (int c = 0; c < 3; ++c)
  {
    SCOPED_TRACE(c);
    for (std::size_t i = 0; i < n; ++i)
    {
      EXPECT_NEAR(solution.coeff[c][i], 0.0, 2e-5);
    }
    for (int r = 0; r < 4; ++r)
    {
      EXPECT_NEAR(solution.coeff[c][n + r], affine[c][r], 1e-5);
    }
  }
}

TEST(MatrixSolverCoefficients, BandLimitDropsFartherCouplings)
{
  // Max <= 1 leaves A the identity (lambda = b - P^T mu); Max = 4 keeps three couplings a row,
  // fewer than the ordering needs, so the result is that of the banded system and no longer
  // interpolates.
  const Problem problem = random_problem(11, 40, 3.5f, 0.35f, 1.8f);
  const struct
  {
    int max;
    long band;
  } cases[] = { { -3, 0 }, { 0, 0 }, { 1, 0 }, { 4, 3 } };
  for (const auto& tc : cases)
  {
    SCOPED_TRACE(tc.max);
    const Solution solution = solve(problem, tc.max);
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_LT(relative_error(solution.coeff[c], reference(problem, c, tc.band)), 1e-4);
      double worst = 0.0;
      for (std::size_t i = 0; i < problem.points.size(); ++i)
      {
        const Point& p = problem.points[problem.order[i]];
        worst = std::max(worst, std::fabs(field(problem, solution.coeff[c], p) - problem.b[c][i]));
      }
      EXPECT_GT(worst, 1e-2);
    }
  }
}

TEST(MatrixSolverCoefficients, NoPointsGiveTheZeroField)
{
  vtkNew<vtkPoints> empty;
  vtkNew<vtkMatrixSolver> with_empty;
  with_empty->SetPointArray(empty);
  vtkNew<vtkMatrixSolver> without_points;
  for (vtkMatrixSolver* solver : { with_empty.GetPointer(), without_points.GetPointer() })
  {
    solver->SetRadius(1.0f);
    solver->SetMax(1);
    ASSERT_EQ(solver->Solve(), 1);
    for (float* coeff :
      { solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ() })
    {
      ASSERT_NE(coeff, nullptr);
      EXPECT_EQ(std::count(coeff, coeff + 4, 0.0f), 4);
      delete[] coeff;
    }
  }
}

// ---- Envelope structure and allocation failures --------------------------------------------
//
// The allocations of one Solve of n points are, in order: Diag, Xenv, Pmat (pointer array, 4
// rows), Smat (pointer array, 4 rows), Wmat (pointer array, n rows), Fright_partX/Y/Z, FFF, Env,
// [the fallback Env], [each growth of Env], the trim of Env, SplineCoeffX/Y/Z.

// Allocations of a Solve that obtains Env at once and never grows it.
int plain_allocations(int n)
{
  return 22 + n;
}

// Index of the first Env request.
int env_request(int n)
{
  return 17 + n;
}

// Runs Solve with the k-th allocation refused (k < 0: none). Returns the message thrown, or ""
// on success; counts the allocations made into *count.
std::string solve_refusing(const Problem& problem,
  int max,
  long k,
  long* count = nullptr,
  Solution* solution = nullptr)
{
  auto points = make_points(problem.points);
  std::vector<int> order = problem.order;
  std::vector<float> b[3] = { problem.b[0], problem.b[1], problem.b[2] };
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(problem.radius);
  solver->SetPointArray(points);
  solver->SetList(order.data());
  solver->SetMax(max);
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  std::string message;
  csrbf::fail_allocation(k);
  try
  {
    solver->Solve();
  }
  catch (const char* text)
  {
    message = text;
  }
  if (count)
  {
    *count = csrbf::allocation_count();
  }
  csrbf::fail_allocation(-1);
  float* coeff[3] = {
    solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
  };
  if (!message.empty())
  {
    // A failed Solve stores nothing.
    EXPECT_EQ(coeff[0], nullptr);
    EXPECT_EQ(coeff[1], nullptr);
    EXPECT_EQ(coeff[2], nullptr);
  }
  for (int c = 0; c < 3; ++c)
  {
    if (solution && coeff[c])
    {
      solution->coeff[c].assign(coeff[c], coeff[c] + problem.points.size() + 4);
    }
    delete[] coeff[c];
  }
  return message;
}

TEST(MatrixSolverAllocation, EachFailureThrowsItsMessage)
{
  const int n = 6;
  const Problem problem = random_problem(5, n, 2.0f, 0.35f, 1.5f);
  long count = 0;
  Solution undisturbed;
  ASSERT_EQ(solve_refusing(problem, n, -1, &count, &undisturbed), "");
  ASSERT_EQ(count, plain_allocations(n));

  const std::string matrix = "allocation faliture for the matrix in allocate_matrix";
  const std::string rows = "allocation faliture for the rows of matrix in allocate_matrix";
  std::vector<std::string> expected = { "Not enough memory to allocate Diag",
    "Not enough memory to allocate Xenv" };
  for (int m : { 4, 4, n }) // Pmat, Smat, Wmat
  {
    expected.push_back(matrix);
    expected.insert(expected.end(), m, rows);
  }
  expected.insert(expected.end(),
    { "allocation faliture for the Fright_partX",
      "allocation faliture for the Fright_partY",
      "allocation faliture for the Fright_partZ",
      "allocation faliture for the FFF",
      "", // Env: the fallback capacity serves
      "", // trim of Env: the larger block serves
      "allocation faliture for the SplineCoeff",
      "allocation faliture for the SplineCoeff",
      "allocation faliture for the SplineCoeff" });
  ASSERT_EQ(expected.size(), std::size_t(plain_allocations(n)));
  for (std::size_t k = 0; k < expected.size(); ++k)
  {
    SCOPED_TRACE(k);
    Solution solution;
    EXPECT_EQ(solve_refusing(problem, n, long(k), nullptr, &solution), expected[k]);
    if (expected[k].empty())
    {
      for (int c = 0; c < 3; ++c)
      {
        EXPECT_EQ(solution.coeff[c], undisturbed.coeff[c]);
      }
    }
  }
}

// cluster points within R = 3 of one another, then isolated points far from everything.
Problem clustered_problem(int cluster, int isolated)
{
  Problem problem = random_problem(9, cluster, 1.7f, 0.35f, 3.0f);
  for (int k = 0; k < isolated; ++k)
  {
    problem.points.push_back(
      { 100.0f * float(k % 3 == 0), 100.0f * float(k % 3 == 1), 100.0f + 10.0f * float(k) });
  }
  const int n = cluster + isolated;
  problem.order.resize(n);
  std::iota(problem.order.begin(), problem.order.end(), 0);
  for (auto& b : problem.b)
  {
    b.resize(n, 0.25f);
  }
  return problem;
}

TEST(MatrixSolverAllocation, EnvGrowsFromTheFallbackKeepingItsEntries)
{
  // Fallback capacity 10 n = 450 for 45 * 44 / 2 = 990 entries: two growths of 450.
  const int n = 45;
  const Problem problem = clustered_problem(n, 0);
  Solution undisturbed;
  ASSERT_EQ(solve_refusing(problem, n, -1, nullptr, &undisturbed), "");
  long count = 0;
  Solution grown;
  ASSERT_EQ(solve_refusing(problem, n, env_request(n), &count, &grown), "");
  EXPECT_EQ(count, plain_allocations(n) + 3); // the fallback and two growths
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_EQ(grown.coeff[c], undisturbed.coeff[c]);
  }
}

TEST(MatrixSolverAllocation, EnvFailuresThrowTheirMessages)
{
  // A Max so large that 4 n w floats cannot be had makes the first Env request fail on its own;
  // the seam then refuses the fallback, or the first growth.
  const int n = 30;
  const Problem problem = clustered_problem(n, 0);
  const std::size_t huge = std::size_t(4) * n * (INT_MAX - 1) * sizeof(float);
  if (void* p = std::malloc(huge))
  {
    std::free(p);
    GTEST_SKIP() << "this platform grants " << huge << " bytes";
  }
  EXPECT_EQ(
    solve_refusing(problem, INT_MAX, env_request(n) + 1), "Not enough memory to allocate Env");
  EXPECT_EQ(
    solve_refusing(problem, INT_MAX, env_request(n) + 2), "Not enogh memory to floatlocate Env");
}

TEST(MatrixSolverAllocation, PairsAtExactlyTheRadiusInTheEnvelope)
{
  // A pair at distance exactly R = 3 has phi = 0. It does not start a row, but inside a row it is
  // stored. The Env entry count shows through growths of the fallback capacity 10 n: each case
  // puts the right count at a growth boundary, where the wrong handling lands on the other side.
  struct Case
  {
    const char* name;
    int cluster;              // points within R of one another: cluster (cluster - 1) / 2 entries
    std::vector<Point> probe; // placed after the cluster, in this order
    int isolated;
    int growths;
  };
  const Case cases[] = {
    // Row of (0,50,0): its only candidate (3,50,0) lies at exactly R, so it stays empty.
    // 300 entries = 10 n: no growth (301 if the pair started the row).
    { "does not start a row", 25, { { 3, 50, 0 }, { 0, 50, 0 } }, 3, 0 },
    // Row of (20,50,0): starts at (21,50,0), then stores (23,50,0) at exactly R as 0; row of
    // (23,50,0) holds (21,50,0). 378 + 3 = 381 entries = 10 n + 1: one growth (none if the zero
    // were skipped).
    { "is stored inside a row", 28, { { 21, 50, 0 }, { 23, 50, 0 }, { 20, 50, 0 } }, 7, 1 },
  };
  for (const Case& tc : cases)
  {
    SCOPED_TRACE(tc.name);
    Problem problem = clustered_problem(tc.cluster, 0);
    problem.points.insert(problem.points.end(), tc.probe.begin(), tc.probe.end());
    const Problem far = clustered_problem(0, tc.isolated);
    problem.points.insert(problem.points.end(), far.points.begin(), far.points.end());
    const int n = int(problem.points.size());
    problem.order.resize(n);
    std::iota(problem.order.begin(), problem.order.end(), 0);
    for (auto& b : problem.b)
    {
      b.resize(n, 0.25f);
    }
    long count = 0;
    ASSERT_EQ(solve_refusing(problem, n, env_request(n), &count), "");
    EXPECT_EQ(count, plain_allocations(n) + 1 + tc.growths);
  }
}

// ---- The object --------------------------------------------------------------------------------

// Collects the debug texts in place of VTK's output window.
class CaptureWindow : public vtkOutputWindow
{
public:
  static CaptureWindow* New();
  vtkTypeMacro(CaptureWindow, vtkOutputWindow);
  void DisplayDebugText(const char* text) override { this->Texts.emplace_back(text); }
  void DisplayText(const char* text) override { this->Other.emplace_back(text); }
  std::vector<std::string> Texts;
  std::vector<std::string> Other;
};
vtkStandardNewMacro(CaptureWindow);

class MatrixSolverObject : public ::testing::Test
{
protected:
  void SetUp() override
  {
    this->Previous = vtkOutputWindow::GetInstance();
    this->Previous->Register(nullptr);
    vtkOutputWindow::SetInstance(this->Window);
    // VTK also logs every debug text on standard error; the texts are checked here instead.
    this->Verbosity = vtkLogger::GetCurrentVerbosityCutoff();
    vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_WARNING);
  }
  void TearDown() override
  {
    vtkLogger::SetStderrVerbosity(this->Verbosity);
    vtkOutputWindow::SetInstance(this->Previous);
    this->Previous->UnRegister(nullptr);
    EXPECT_TRUE(this->Window->Other.empty());
  }

  // The text an accessor at the given line of the header shows for solver.
  static std::string text(const vtkMatrixSolver* solver, int line, const std::string& tail)
  {
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(solver));
    return "Debug: In " MATRIX_SOLVER_HEADER ", line " + std::to_string(line) +
      "\nvtkMatrixSolver (" + address + "): vtkMatrixSolver (" + address + tail + "\n\n";
  }

  static std::string hex(const void* p)
  {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%p", p);
    return buffer;
  }

  vtkOutputWindow* Previous = nullptr;
  vtkLogger::Verbosity Verbosity = vtkLogger::VERBOSITY_INFO;
  vtkNew<CaptureWindow> Window;
};

TEST_F(MatrixSolverObject, AccessorDebugTextIsExact)
{
  vtkNew<vtkMatrixSolver> solver;
  vtkNew<vtkPoints> points;
  float array[3];
  int list[3];
  solver->SetPointArray(points);
  solver->SetBY(array);
  solver->SetList(list);
  solver->SetRadius(0.1f);
  solver->SetMax(-7);
  solver->DebugOn();
  this->Window->Texts.clear();

  const struct
  {
    const char* accessor;
    int line;
    std::string tail;
    void (*call)(vtkMatrixSolver*, vtkPoints*, float*);
  } cases[] = {
    { "SetPointArray",
      15,
      "): setting PointArray to " + hex(points.GetPointer()),
      [](vtkMatrixSolver* s, vtkPoints* p, float*) { s->SetPointArray(p); } },
    { "GetPointArray",
      16,
      "): returning PointArray address " + hex(points.GetPointer()),
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->GetPointArray(); } },
    { "SetSplineCoeffZ",
      21,
      "): setting SplineCoeffZ to " + hex(array + 1),
      [](vtkMatrixSolver* s, vtkPoints*, float* a) { s->SetSplineCoeffZ(a + 1); } },
    { "GetBY",
      28,
      "): returning BY of " + hex(array),
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->GetBY(); } },
    { "GetList",
      24,
      "): returning List of " + hex(list),
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->GetList(); } },
    { "SetRadius",
      31,
      "): setting Radius to 1.23457e+06",
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->SetRadius(1234567.0f); } },
    { "GetRadius",
      32,
      "): returning Radius of 1.23457e+06",
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->GetRadius(); } },
    { "SetMax",
      33,
      "): setting Max to 2147483647",
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->SetMax(INT_MAX); } },
    { "GetMax",
      34,
      "): returning Max of 2147483647",
      [](vtkMatrixSolver* s, vtkPoints*, float*) { s->GetMax(); } },
  };
  for (const auto& tc : cases)
  {
    SCOPED_TRACE(tc.accessor);
    this->Window->Texts.clear();
    tc.call(solver, points, array);
    ASSERT_EQ(this->Window->Texts.size(), 1u);
    EXPECT_EQ(this->Window->Texts[0], text(solver, tc.line, tc.tail));
  }

  // A null pointer, as the stream writes it; and Radius in the stream's default format.
  this->Window->Texts.clear();
  solver->SetBX(nullptr);
  solver->SetRadius(0.1f);
  ASSERT_EQ(this->Window->Texts.size(), 2u);
  EXPECT_EQ(this->Window->Texts[0], text(solver, 25, "): setting BX to 0"));
  EXPECT_EQ(this->Window->Texts[1], text(solver, 31, "): setting Radius to 0.1"));
}

TEST_F(MatrixSolverObject, EveryAccessorReportsItsOwnLine)
{
  vtkNew<vtkMatrixSolver> solver;
  solver->DebugOn();
  const std::vector<void (*)(vtkMatrixSolver*)> accessors = {
    [](vtkMatrixSolver* s) { s->SetPointArray(nullptr); },
    [](vtkMatrixSolver* s) { s->GetPointArray(); },
    [](vtkMatrixSolver* s) { s->SetSplineCoeffX(nullptr); },
    [](vtkMatrixSolver* s) { s->GetSplineCoeffX(); },
    [](vtkMatrixSolver* s) { s->SetSplineCoeffY(nullptr); },
    [](vtkMatrixSolver* s) { s->GetSplineCoeffY(); },
    [](vtkMatrixSolver* s) { s->SetSplineCoeffZ(nullptr); },
    [](vtkMatrixSolver* s) { s->GetSplineCoeffZ(); },
    [](vtkMatrixSolver* s) { s->SetList(nullptr); },
    [](vtkMatrixSolver* s) { s->GetList(); },
    [](vtkMatrixSolver* s) { s->SetBX(nullptr); },
    [](vtkMatrixSolver* s) { s->GetBX(); },
    [](vtkMatrixSolver* s) { s->SetBY(nullptr); },
    [](vtkMatrixSolver* s) { s->GetBY(); },
    [](vtkMatrixSolver* s) { s->SetBZ(nullptr); },
    [](vtkMatrixSolver* s) { s->GetBZ(); },
    [](vtkMatrixSolver* s) { s->SetRadius(0.0f); },
    [](vtkMatrixSolver* s) { s->GetRadius(); },
    [](vtkMatrixSolver* s) { s->SetMax(0); },
    [](vtkMatrixSolver* s) { s->GetMax(); },
  };
  const char* names[] = { "PointArray",
    "SplineCoeffX",
    "SplineCoeffY",
    "SplineCoeffZ",
    "List",
    "BX",
    "BY",
    "BZ",
    "Radius",
    "Max" };
  for (std::size_t k = 0; k < accessors.size(); ++k)
  {
    SCOPED_TRACE(k);
    this->Window->Texts.clear();
    accessors[k](solver);
    ASSERT_EQ(this->Window->Texts.size(), 1u);
    const std::string& t = this->Window->Texts[0];
    EXPECT_EQ(
      t.rfind("Debug: In " MATRIX_SOLVER_HEADER ", line " + std::to_string(15 + k) + "\n", 0), 0u);
    const std::string what = (k % 2 == 0 ? "): setting " : "): returning ") +
      std::string(names[k / 2]) +
      (k % 2 == 0  ? " to "
          : k == 1 ? " address "
                   : " of ");
    EXPECT_NE(t.find(what), std::string::npos) << t;
  }
}

TEST_F(MatrixSolverObject, NoTextUnlessDebuggingAndGlobalDisplayAreOn)
{
  vtkNew<vtkMatrixSolver> solver;
  solver->SetMax(3);
  solver->GetMax();
  solver->DebugOn();
  vtkObject::GlobalWarningDisplayOff();
  solver->SetMax(4);
  solver->GetMax();
  vtkObject::GlobalWarningDisplayOn();
  EXPECT_TRUE(this->Window->Texts.empty());
}

TEST_F(MatrixSolverObject, SettersModifyOnlyOnChangeButAlwaysReport)
{
  vtkNew<vtkMatrixSolver> solver;
  vtkNew<vtkPoints> points;
  float array[2];
  solver->DebugOn();
  const struct
  {
    const char* name;
    void (*set)(vtkMatrixSolver*, vtkPoints*, float*, int);
  } setters[] = {
    { "PointArray",
      [](vtkMatrixSolver* s, vtkPoints* p, float*, int v) { s->SetPointArray(v ? p : nullptr); } },
    { "SplineCoeffY",
      [](vtkMatrixSolver* s, vtkPoints*, float* a, int v) { s->SetSplineCoeffY(a + v); } },
    { "Radius", [](vtkMatrixSolver* s, vtkPoints*, float*, int v) { s->SetRadius(0.5f * v); } },
    { "Max", [](vtkMatrixSolver* s, vtkPoints*, float*, int v) { s->SetMax(v); } },
  };
  for (const auto& setter : setters)
  {
    SCOPED_TRACE(setter.name);
    setter.set(solver, points, array, 1);
    const vtkMTimeType before = solver->GetMTime();
    this->Window->Texts.clear();
    setter.set(solver, points, array, 1); // the same value again
    EXPECT_EQ(solver->GetMTime(), before);
    EXPECT_EQ(this->Window->Texts.size(), 1u);
    setter.set(solver, points, array, 0);
    EXPECT_GT(solver->GetMTime(), before);
    EXPECT_EQ(this->Window->Texts.size(), 2u);
  }
}

TEST_F(MatrixSolverObject, PointArrayIsACountedReference)
{
  vtkNew<vtkPoints> first;
  vtkNew<vtkPoints> second;
  vtkMatrixSolver* solver = vtkMatrixSolver::New();
  solver->SetPointArray(first);
  EXPECT_EQ(first->GetReferenceCount(), 2);
  solver->SetPointArray(first);
  EXPECT_EQ(first->GetReferenceCount(), 2);
  solver->SetPointArray(second);
  EXPECT_EQ(first->GetReferenceCount(), 1);
  EXPECT_EQ(second->GetReferenceCount(), 2);
  solver->SetPointArray(nullptr);
  EXPECT_EQ(second->GetReferenceCount(), 1);
  EXPECT_EQ(solver->GetPointArray(), nullptr);
  solver->SetPointArray(first);
  solver->Delete();
  EXPECT_EQ(first->GetReferenceCount(), 1);
}

TEST_F(MatrixSolverObject, DestructionForgetsArraysInOrder)
{
  const Problem problem = random_problem(13, 20, 2.5f, 0.35f, 1.5f);
  auto points = make_points(problem.points);
  std::vector<int> order = problem.order;
  std::vector<float> b[3] = { problem.b[0], problem.b[1], problem.b[2] };
  vtkMatrixSolver* solver = vtkMatrixSolver::New();
  solver->SetRadius(problem.radius);
  solver->SetPointArray(points);
  solver->SetList(order.data());
  solver->SetMax(20);
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  solver->Solve();
  float* coeff[3] = {
    solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
  };
  std::vector<float> copies[3];
  for (int c = 0; c < 3; ++c)
  {
    copies[c].assign(coeff[c], coeff[c] + 24);
  }
  solver->DebugOn();
  this->Window->Texts.clear();
  solver->Delete();

  // The setters' texts, in the order of destruction (lines 17, 19, 21, 15, 23, 25, 27, 29).
  const int lines[] = { 17, 19, 21, 15, 23, 25, 27, 29 };
  ASSERT_EQ(this->Window->Texts.size(), 8u);
  for (int k = 0; k < 8; ++k)
  {
    EXPECT_NE(
      this->Window->Texts[k].find(", line " + std::to_string(lines[k]) + "\n"), std::string::npos);
  }
  EXPECT_EQ(points->GetReferenceCount(), 1);
  // The coefficient arrays are the caller's, intact.
  for (int c = 0; c < 3; ++c)
  {
    EXPECT_TRUE(std::equal(copies[c].begin(), copies[c].end(), coeff[c]));
    delete[] coeff[c];
  }
}

TEST_F(MatrixSolverObject, TypeAndInitialState)
{
  vtkNew<vtkMatrixSolver> solver;
  EXPECT_STREQ(solver->GetClassName(), "vtkMatrixSolver");
  EXPECT_TRUE(solver->IsA("vtkMatrixSolver"));
  EXPECT_TRUE(solver->IsA("vtkObject"));
  EXPECT_FALSE(solver->IsA("vtkAbstractTransform"));
  EXPECT_EQ(solver->GetPointArray(), nullptr);
  EXPECT_EQ(solver->GetSplineCoeffX(), nullptr);
  EXPECT_EQ(solver->GetSplineCoeffY(), nullptr);
  EXPECT_EQ(solver->GetSplineCoeffZ(), nullptr);
  EXPECT_EQ(solver->GetList(), nullptr);
  EXPECT_EQ(solver->GetBX(), nullptr);
  EXPECT_EQ(solver->GetBY(), nullptr);
  EXPECT_EQ(solver->GetBZ(), nullptr);
  EXPECT_EQ(solver->GetRadius(), 0.0f);
  EXPECT_EQ(solver->GetMax(), 0);
  EXPECT_TRUE(this->Window->Texts.empty());
}

// A replacement that a registered factory supplies for "vtkMatrixSolver".
class ReplacementSolver : public vtkMatrixSolver
{
public:
  static ReplacementSolver* New();
  vtkTypeMacro(ReplacementSolver, vtkMatrixSolver);
};
ReplacementSolver* ReplacementSolver::New()
{
  auto* result = new ReplacementSolver;
  result->InitializeObjectBase();
  return result;
}

vtkObject* CreateReplacementSolver()
{
  return ReplacementSolver::New();
}

class ReplacementFactory : public vtkObjectFactory
{
public:
  static ReplacementFactory* New();
  vtkTypeMacro(ReplacementFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test replacement for vtkMatrixSolver"; }

protected:
  ReplacementFactory()
  {
    this->RegisterOverride(
      "vtkMatrixSolver", "ReplacementSolver", "replacement", 1, CreateReplacementSolver);
  }
};
vtkStandardNewMacro(ReplacementFactory);

TEST_F(MatrixSolverObject, NewAsksTheObjectFactoryFirst)
{
  vtkNew<ReplacementFactory> factory;
  vtkObjectFactory::RegisterFactory(factory);
  vtkMatrixSolver* replaced = vtkMatrixSolver::New();
  vtkObjectFactory::UnRegisterFactory(factory);
  vtkMatrixSolver* plain = vtkMatrixSolver::New();
  ASSERT_NE(replaced, nullptr);
  EXPECT_STREQ(replaced->GetClassName(), "ReplacementSolver");
  EXPECT_STREQ(plain->GetClassName(), "vtkMatrixSolver");
  replaced->Delete();
  plain->Delete();
}

} // namespace
