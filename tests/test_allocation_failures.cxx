// Allocation failures, injected through the allocation seam at exactly the allocation named in
// the failure tables, in the way SuiteSparse's tests fail each malloc in turn.
//
// The kernels, allocate_matrix, each work array of Solve and sort_list are each swept in their
// own test suites (test_dense_solver, test_matrix_solver, test_sort_list). Here:
//   - Env's fallback capacity and growth, which the first Env request's failure starts, give the
//     coefficients of a dense double-precision reference;
//   - the two Env messages, reached by refusing the first request and then the fallback or a
//     growth;
//   - every message of the tables reached through the driver, in a child process, as a program
//     meets it: its exact text on standard output and exit status -1 (255), with nothing on
//     standard error (in the sanitizer build, LeakSanitizer checks each child at its exit).
#include "allocation.h"
#include "dense_reference.h"
#include "driver.h"
#include "motion.h"
#include "reliability_support.h"
#include "vtkMatrixSolver.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkPoints.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{

using csrbf::reliability::Point;
namespace demo = csrbf::demo;
namespace rel = csrbf::reliability;

// Allocations of Solve for n points, in order: Diag, Xenv, Pmat (pointer array and 4 rows),
// Smat (pointer array and 4 rows), Wmat (pointer array and n rows), Fright_partX, Y, Z, FFF,
// Env [, the fallback Env, each growth], the trim of Env, SplineCoeffX, Y, Z.
long diag_request(int)
{
  return 0;
}
long env_request(int n)
{
  return 17 + n;
}
long plain_solve_allocations(int n)
{
  return 22 + n;
}

struct Problem
{
  std::vector<Point> points;
  std::vector<int> order;
  std::array<std::vector<float>, 3> b;
  float radius;
};

// n points in a box of the given edge, in a random order, with random displacements.
Problem random_problem(int n, float edge, float radius, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(0.0f, edge);
  std::uniform_real_distribution<float> value(-0.3f, 0.3f);
  Problem problem;
  problem.radius = radius;
  for (int i = 0; i < n; ++i)
  {
    problem.points.push_back({ coordinate(random), coordinate(random), coordinate(random) });
    for (auto& side : problem.b)
    {
      side.push_back(value(random));
    }
  }
  problem.order.resize(n);
  std::iota(problem.order.begin(), problem.order.end(), 0);
  std::shuffle(problem.order.begin(), problem.order.end(), random);
  return problem;
}

struct Result
{
  std::string thrown;
  long allocations = 0;
  std::array<std::vector<float>, 3> coeff;
};

// Solve with the whole band, refusing the allocations in `refused` (indices from the start of
// Solve).
Result solve_refusing(const Problem& problem, const std::vector<long>& refused)
{
  vtkNew<vtkPoints> points;
  for (const Point& p : problem.points)
  {
    points->InsertNextPoint(p[0], p[1], p[2]);
  }
  std::vector<int> order = problem.order;
  std::array<std::vector<float>, 3> b = problem.b;
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(problem.radius);
  solver->SetPointArray(points);
  solver->SetList(order.data());
  solver->SetMax(static_cast<int>(problem.points.size()));
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  Result result;
  csrbf::fail_allocation(refused.empty() ? -1 : refused[0]);
  for (std::size_t k = 1; k < refused.size(); ++k)
  {
    csrbf::fail_allocation_also(refused[k]);
  }
  try
  {
    solver->Solve();
  }
  catch (const char* message)
  {
    result.thrown = message;
  }
  result.allocations = csrbf::allocation_count();
  csrbf::fail_allocation(-1);
  float* c[3] = { solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ() };
  for (int k = 0; k < 3; ++k)
  {
    if (c[k])
    {
      result.coeff[k].assign(c[k], c[k] + problem.points.size() + 4);
    }
    delete[] c[k];
  }
  return result;
}

// Points along a helix, one unit apart, in their natural order: with R = 1.5 each couples only
// with its neighbours along the curve, and the envelope holds about n entries.
Problem helix_problem(int n)
{
  Problem problem = random_problem(n, 1.0f, 1.5f, 73);
  for (int i = 0; i < n; ++i)
  {
    const float a = 0.5f * float(i);
    problem.points[i] = { 0.8f * std::cos(a), 0.8f * std::sin(a), 0.85f * float(i) };
  }
  std::iota(problem.order.begin(), problem.order.end(), 0);
  return problem;
}

} // namespace

// The first Env request (4 n w floats) refused: Env starts at the fallback capacity 10 n and
// grows by 10 n while the envelope is assembled. The coefficients are those of the dense
// reference, and the same, bit for bit, as when Env is had at once.
TEST(AllocationFailures, EnvFallbackAndGrowthGiveTheReferenceCoefficients)
{
  struct Case
  {
    const char* name;
    Problem problem;
    int growths; // growths of Env after the fallback
  };
  const Case cases[] = {
    // 60 points within R of one another: 1770 entries > 600 + 600, <= 600 + 600 + 600.
    { "dense envelope", random_problem(60, 1.0f, 2.0f, 71), 2 },
    // Neighbours along a curve only: the fallback capacity holds the envelope.
    { "narrow envelope", helix_problem(80), 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Problem& problem = c.problem;
    const int n = static_cast<int>(problem.points.size());
    const Result direct = solve_refusing(problem, {});
    ASSERT_EQ(direct.thrown, "");
    ASSERT_EQ(direct.allocations, plain_solve_allocations(n));
    const Result fallback = solve_refusing(problem, { env_request(n) });
    ASSERT_EQ(fallback.thrown, "");
    EXPECT_EQ(fallback.allocations, plain_solve_allocations(n) + 1 + c.growths);
    const auto want =
      rel::dense_coefficients(problem.points, problem.order, problem.b, problem.radius);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_EQ(fallback.coeff[k], direct.coeff[k]);
      double scale = 1.0;
      for (double v : want[k])
      {
        scale = std::max(scale, std::fabs(v));
      }
      for (std::size_t i = 0; i < want[k].size(); ++i)
      {
        EXPECT_NEAR(fallback.coeff[k][i], want[k][i], 2e-3 * scale)
          << "component " << k << " entry " << i;
      }
    }
  }
}

// Refusing the first request and then the fallback, or the first or second growth, throws the
// Env messages; a failed Solve stores no coefficients.
TEST(AllocationFailures, EnvMessagesWhenTheFallbackOrAGrowthIsRefused)
{
  const int n = 60;
  const Problem problem = random_problem(n, 1.0f, 2.0f, 72);
  const long e = env_request(n);
  struct Case
  {
    long also;
    const char* message;
  };
  const Case cases[] = {
    { e + 1, "Not enough memory to allocate Env" },
    { e + 2, "Not enogh memory to floatlocate Env" },
    { e + 3, "Not enogh memory to floatlocate Env" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.also - e);
    const Result result = solve_refusing(problem, { e, c.also });
    EXPECT_EQ(result.thrown, c.message);
    EXPECT_EQ(result.allocations, c.also + 1); // nothing is tried after the failure
    for (const auto& coeff : result.coeff)
    {
      EXPECT_TRUE(coeff.empty());
    }
  }
}

// Every message of the failure tables, reached from a running program: the driver's arrays and
// sort_list's print their message and return -1; the numerical core's exceptions reach the
// entry point (run_program), which prints the message and returns -1. The program's exit status
// is then 255. The refusals count from the first frame: nothing before it is allocated through
// the seam.
TEST(AllocationFailures, EveryMessageThroughTheDriverEndsTheProgramWithMinusOne)
{
  const demo::Program& program = *rel::find_program("cube_wire_sin");
  // The constraint points of the first frame, as the driver will see them.
  long n = 0;
  {
    demo::select_motion_variant(program.motion);
    demo::init_motion_tables();
    vtkNew<vtkPoints> rest;
    vtkNew<vtkPoints> displaced;
    float centre[3] = { 0, 0, 0 };
    demo::update_sphere_contacts(0.0f, centre, rest, displaced);
    n = rest->GetNumberOfPoints();
  }
  ASSERT_GT(n, 4);
  // Each child opens and closes the display; held open here, the X server does not reset (and
  // refuse connections meanwhile) each time a child leaves.
  const rel::DisplayHold display;
  const long solve = 6; // sort_list: order, position; driver: inverse, BX, BY, BZ
  const std::string matrix = "allocation faliture for the matrix in allocate_matrix";
  const std::string rows = "allocation faliture for the rows of matrix in allocate_matrix";
  struct Case
  {
    const char* site;
    std::vector<long> refused;
    std::string output;
  };
  const std::vector<Case> cases = {
    { "sort_list order", { 0 }, "sort_list: Can not allocate result array!" },
    { "sort_list position", { 1 }, "sort_list: Can not allocate result array!" },
    { "inverse index map", { 2 }, "Not enough memory" },
    { "BX", { 3 }, "Not enough memory" },
    { "BY", { 4 }, "Not enough memory" },
    { "BZ", { 5 }, "Not enough memory" },
    { "Diag", { solve + diag_request(n) }, "Not enough memory to allocate Diag" },
    { "Xenv", { solve + 1 }, "Not enough memory to allocate Xenv" },
    { "Pmat pointers", { solve + 2 }, matrix },
    { "Pmat row 0", { solve + 3 }, rows },
    { "Smat pointers", { solve + 7 }, matrix },
    { "Smat row 3", { solve + 11 }, rows },
    { "Wmat pointers", { solve + 12 }, matrix },
    { "Wmat last row", { solve + 12 + n }, rows },
    { "Fright_partX", { solve + 13 + n }, "allocation faliture for the Fright_partX" },
    { "Fright_partY", { solve + 14 + n }, "allocation faliture for the Fright_partY" },
    { "Fright_partZ", { solve + 15 + n }, "allocation faliture for the Fright_partZ" },
    { "FFF", { solve + 16 + n }, "allocation faliture for the FFF" },
    { "Env and its fallback",
      { solve + 17 + n, solve + 18 + n },
      "Not enough memory to allocate Env" },
    { "SplineCoeffX", { solve + 19 + n }, "allocation faliture for the SplineCoeff" },
    { "SplineCoeffY", { solve + 20 + n }, "allocation faliture for the SplineCoeff" },
    { "SplineCoeffZ", { solve + 21 + n }, "allocation faliture for the SplineCoeff" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.site);
    const rel::ChildResult child = rel::run_in_child(
      [&]
      {
        demo::DriverOptions options;
        options.frame_limit = 2;
        options.render = false;
        options.interact = false;
        csrbf::fail_allocation(c.refused[0]);
        for (std::size_t k = 1; k < c.refused.size(); ++k)
        {
          csrbf::fail_allocation_also(c.refused[k]);
        }
        return demo::run_program(program, options); // as the entry point returns it
      });
    EXPECT_EQ(child.out, c.output);
    EXPECT_EQ(child.exit_status, 255);
    EXPECT_EQ(child.signal, 0);
    EXPECT_EQ(child.err, "");
  }
  // And without a refusal, the same run ends normally.
  const rel::ChildResult normal = rel::run_in_child(
    [&]
    {
      demo::DriverOptions options;
      options.frame_limit = 2;
      options.render = false;
      options.interact = false;
      return demo::run_program(program, options);
    });
  EXPECT_EQ(normal.out, "");
  EXPECT_EQ(normal.exit_status, 0);
  EXPECT_EQ(normal.err, "");
}
