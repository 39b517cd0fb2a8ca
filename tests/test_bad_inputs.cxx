// Bad numerical inputs to vtkMatrixSolver::Solve and vtkShapeTransform: coincident, coplanar,
// collinear and too few constraint points, NaN and infinite coordinates, no points, band limits
// of 0, negative, INT_MIN, beyond n and INT_MAX, and zero, negative, NaN and infinite radii.
// None may crash (the sanitizer tree runs these too, so none may meet undefined behaviour); each
// must end in the outcome the class documentation gives. Sizes near the int limits are checked
// where that can be done without the memory they describe.
#include "dense_reference.h"
#include "envelope_cholesky.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{

using csrbf::reliability::Point;
using Sides = std::array<std::vector<float>, 3>;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float not_a_number = std::numeric_limits<float>::quiet_NaN();

std::vector<Point> random_points(int n, float edge, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> coordinate(0.0f, edge);
  std::vector<Point> points(n);
  for (Point& p : points)
  {
    p = { coordinate(random), coordinate(random), coordinate(random) };
  }
  return points;
}

Sides random_sides(int n, unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> value(-0.5f, 0.5f);
  Sides b;
  for (auto& side : b)
  {
    for (int i = 0; i < n; ++i)
    {
      side.push_back(value(random));
    }
  }
  return b;
}

std::vector<int> reversed(int n)
{
  std::vector<int> order(n);
  std::iota(order.rbegin(), order.rend(), 0);
  return order;
}

vtkNew<vtkPoints> make_points(const std::vector<Point>& points)
{
  vtkNew<vtkPoints> result;
  for (const Point& p : points)
  {
    result->InsertNextPoint(p[0], p[1], p[2]);
  }
  return result;
}

struct Outcome
{
  std::string thrown;    // the message Solve threw, or empty
  int factor_error = -1; // FactorError after Solve
  Sides coeff;           // the three coefficient arrays
  bool finite = true;    // every coefficient finite
};

Outcome solve(const std::vector<Point>& points,
  std::vector<int> order,
  int max,
  float radius,
  Sides b)
{
  vtkNew<vtkPoints> pts = make_points(points);
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(radius);
  solver->SetPointArray(pts);
  solver->SetList(order.data());
  solver->SetMax(max);
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  Outcome outcome;
  csrbf::FactorError = -1;
  try
  {
    EXPECT_EQ(solver->Solve(), 1);
  }
  catch (const char* message)
  {
    outcome.thrown = message;
    return outcome;
  }
  outcome.factor_error = csrbf::FactorError;
  float* c[3] = { solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ() };
  for (int k = 0; k < 3; ++k)
  {
    outcome.coeff[k].assign(c[k], c[k] + points.size() + 4);
    for (float v : outcome.coeff[k])
    {
      outcome.finite = outcome.finite && std::isfinite(v);
    }
    delete[] c[k];
  }
  return outcome;
}

bool all_nan(const std::vector<float>& v, std::size_t from, std::size_t to)
{
  return std::all_of(v.begin() + from, v.begin() + to, [](float x) { return std::isnan(x); });
}

// Bitwise equality of two outcomes' coefficients (NaN equal to NaN).
void expect_same_coefficients(const Outcome& got, const Outcome& want)
{
  for (int c = 0; c < 3; ++c)
  {
    ASSERT_EQ(got.coeff[c].size(), want.coeff[c].size());
    for (std::size_t i = 0; i < got.coeff[c].size(); ++i)
    {
      const float a = got.coeff[c][i];
      const float b = want.coeff[c][i];
      EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b)))
        << "component " << c << " entry " << i << ": " << a << " vs " << b;
    }
  }
}

// The coefficients against the dense double-precision reference, relative to the largest.
void expect_near_reference(const Outcome& got,
  const std::vector<Point>& points,
  const std::vector<int>& order,
  const Sides& b,
  float radius)
{
  const auto want = csrbf::reliability::dense_coefficients(points, order, b, radius);
  for (int c = 0; c < 3; ++c)
  {
    double scale = 1.0;
    for (double v : want[c])
    {
      scale = std::max(scale, std::fabs(v));
    }
    for (std::size_t i = 0; i < want[c].size(); ++i)
    {
      EXPECT_NEAR(got.coeff[c][i], want[c][i], 2e-3 * scale) << "component " << c << " entry " << i;
    }
  }
}

} // namespace

// ---- Points -----------------------------------------------------------------------------------

enum class Finite
{
  yes,
  no,
  either
};

// Inputs that make the saddle system singular or undefined. Outcomes, as vtkMatrixSolver.h
// documents them:
//   - two coincident points: two equal rows of A, which is then not positive definite:
//     FactorError is set, and the factorisation goes on past the failed pivot, so the
//     coefficients are finite but meaningless;
//   - all points in one plane or on one line, or fewer than four: A is fine (FactorError 0) but
//     the 4 x 4 complement is singular. Where it is exactly singular (an axis-parallel line:
//     rows of P that are exactly zero) the coefficients are NaN; otherwise rounding leaves it
//     barely regular and they are finite, but not determined by the problem;
//   - a NaN or infinite coordinate: that point couples with no other (phi = 0), P holds the
//     value, and the affine coefficients come out NaN.
TEST(BadInputs, DegeneratePointSets)
{
  struct Case
  {
    const char* name;
    std::vector<Point> points;
    int factor_error; // expected FactorError
    bool affine_nan;  // the four affine coefficients are NaN in every component
    Finite finite;    // every coefficient is finite
  };
  std::vector<Point> coincident = random_points(12, 2.0f, 3);
  coincident[7] = coincident[2];
  std::vector<Point> coplanar = random_points(12, 2.0f, 4);
  for (Point& p : coplanar)
  {
    p[2] = 0.5f;
  }
  std::vector<Point> collinear;
  for (int i = 0; i < 8; ++i)
  {
    collinear.push_back({ 0.25f * float(i), 0.0f, 0.0f });
  }
  std::vector<Point> with_nan = random_points(10, 2.0f, 5);
  with_nan[4][1] = not_a_number;
  std::vector<Point> with_inf = random_points(10, 2.0f, 6);
  with_inf[6][0] = inf;
  std::vector<Point> with_minus_inf = random_points(10, 2.0f, 7);
  with_minus_inf[0][2] = -inf;
  const std::vector<Case> cases = {
    { "coincident", coincident, 1, false, Finite::yes },
    { "coplanar", coplanar, 0, false, Finite::either },
    { "collinear on an axis", collinear, 0, true, Finite::no },
    { "three points", random_points(3, 1.0f, 8), 0, false, Finite::either },
    { "one point", random_points(1, 1.0f, 9), 0, false, Finite::either },
    { "NaN coordinate", with_nan, 0, true, Finite::no },
    { "infinite coordinate", with_inf, 0, true, Finite::no },
    { "minus infinite coordinate", with_minus_inf, 0, true, Finite::no },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.points.size());
    const Sides b = random_sides(n, 11);
    const Outcome got = solve(c.points, reversed(n), n, 1.5f, b);
    EXPECT_EQ(got.thrown, "");
    EXPECT_EQ(got.factor_error, c.factor_error);
    if (c.finite != Finite::either)
    {
      EXPECT_EQ(got.finite, c.finite == Finite::yes);
    }
    for (int k = 0; k < 3 && c.affine_nan; ++k)
    {
      EXPECT_TRUE(all_nan(got.coeff[k], n, n + 4));
    }
  }
}

// ---- Band limits ------------------------------------------------------------------------------

// Max <= 0 (w < 0) keeps no coupling, exactly as Max = 1 does; Max beyond n keeps the whole
// band, exactly as Max = n does. The capacity 4 n w is formed in 64 bits: with Max = INT_MAX it
// is far beyond any memory, the request is refused, and the fallback capacity with its growth
// gives the same coefficients. With Max = INT_MIN, w = Max - 1 must not overflow.
TEST(BadInputs, BandLimitsOutsideOneToN)
{
  const int n = 60;
  const float radius = 1.2f;
  const std::vector<Point> points = random_points(n, 2.0f, 21);
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(22));
  const Sides b = random_sides(n, 23);
  const Outcome identity = solve(points, order, 1, radius, b);
  const Outcome full = solve(points, order, n, radius, b);
  ASSERT_EQ(full.thrown, "");
  ASSERT_EQ(full.factor_error, 0);
  expect_near_reference(full, points, order, b, radius);

  for (int max : { 0, -1, -7, INT_MIN + 1, INT_MIN })
  {
    SCOPED_TRACE(max);
    const Outcome got = solve(points, order, max, radius, b);
    EXPECT_EQ(got.thrown, "");
    EXPECT_EQ(got.factor_error, 0);
    expect_same_coefficients(got, identity);
  }
  for (int max : { n + 1, 2 * n, 1 << 20, INT_MAX - 1, INT_MAX })
  {
    SCOPED_TRACE(max);
    const Outcome got = solve(points, order, max, radius, b);
    EXPECT_EQ(got.thrown, "");
    EXPECT_EQ(got.factor_error, 0);
    expect_same_coefficients(got, full);
  }
}

// ---- Radii ------------------------------------------------------------------------------------

// phi is (1 - r/R)^4 (4r/R + 1) for r < R and 0 otherwise, so a radius of 0, a negative or a NaN
// radius leaves no point within reach of another: A is the identity, as with Max = 1. An
// infinite radius puts every pair at phi = 1: A is all ones, not positive definite for n >= 2,
// and FactorError is set. A subnormal radius reaches only coincident points.
TEST(BadInputs, RadiiOutsideThePositiveReals)
{
  const int n = 20;
  const std::vector<Point> points = random_points(n, 2.0f, 31);
  const std::vector<int> order = reversed(n);
  const Sides b = random_sides(n, 32);
  const Outcome identity = solve(points, order, 1, 1.5f, b);
  struct Case
  {
    const char* name;
    float radius;
    bool like_identity;
    int factor_error;
  };
  const Case cases[] = {
    { "zero", 0.0f, true, 0 },
    { "minus zero", -0.0f, true, 0 },
    { "negative", -1.5f, true, 0 },
    { "minus infinity", -inf, true, 0 },
    { "NaN", not_a_number, true, 0 },
    { "subnormal", std::numeric_limits<float>::denorm_min(), true, 0 },
    { "infinity", inf, false, 1 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Outcome got = solve(points, order, n, c.radius, b);
    EXPECT_EQ(got.thrown, "");
    EXPECT_EQ(got.factor_error, c.factor_error);
    if (c.like_identity)
    {
      expect_same_coefficients(got, identity);
    }
  }
}

// ---- No points --------------------------------------------------------------------------------

// n = 0, whatever the other inputs: the zero field (three arrays of four zeros), nothing read
// from List or the right-hand sides (null here).
TEST(BadInputs, NoPointsWhateverTheOtherInputs)
{
  for (int max : { INT_MIN, 0, INT_MAX })
  {
    for (float radius : { 0.0f, not_a_number, inf })
    {
      vtkNew<vtkPoints> empty;
      vtkNew<vtkMatrixSolver> solver;
      solver->SetPointArray(empty);
      solver->SetMax(max);
      solver->SetRadius(radius);
      ASSERT_EQ(solver->Solve(), 1);
      for (float* c :
        { solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ() })
      {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(std::count(c, c + 4, 0.0f), 4);
        delete[] c;
      }
    }
  }
}

// ---- Sizes ------------------------------------------------------------------------------------

// More points than the int indices of the kernels can number: Solve refuses at once, before it
// reads a point or obtains anything. The points are a view of untouched, unreserved address
// space, so the test needs no memory of that size.
TEST(BadInputs, TooManyPointsForIntIndices)
{
  const vtkIdType n = vtkIdType(INT_MAX) - 3; // n + 4 exceeds INT_MAX
  const std::size_t bytes = std::size_t(n) * 3 * sizeof(float);
  void* block = mmap(
    nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED)
  {
    GTEST_SKIP() << "no address space for a view of " << bytes << " bytes";
  }
  {
    vtkNew<vtkFloatArray> coordinates;
    coordinates->SetNumberOfComponents(3);
    coordinates->SetArray(static_cast<float*>(block), n * 3, 1 /* not ours to free */);
    vtkNew<vtkPoints> points;
    points->SetData(coordinates);
    ASSERT_EQ(points->GetNumberOfPoints(), n);
    vtkNew<vtkMatrixSolver> solver;
    solver->SetPointArray(points);
    solver->SetRadius(1.0f);
    solver->SetMax(2);
    std::string message;
    try
    {
      solver->Solve();
    }
    catch (const char* text)
    {
      message = text;
    }
    EXPECT_EQ(message, "Too many points for the int indices of vtkMatrixSolver");
    EXPECT_EQ(solver->GetSplineCoeffX(), nullptr);
  }
  munmap(block, bytes);
}

// ---- The transform ----------------------------------------------------------------------------

namespace
{

struct Warp
{
  std::vector<Point> input;
  std::vector<Point> output;
};

// Solves the field for the constraint points (in reversed order, whole band) and warps a grid
// of mesh points with it through vtkTransformPolyDataFilter, installed as the driver installs
// it. The grid spans [-1, 3]^3 and also holds every finite constraint point itself.
Warp warp(const std::vector<Point>& constraints, float radius)
{
  const int n = static_cast<int>(constraints.size());
  const std::vector<int> order = reversed(n);
  const Outcome field = solve(constraints, order, n + 1, radius, random_sides(n, 41));
  EXPECT_EQ(field.thrown, "");
  std::vector<int> inverse(std::max(n, 1));
  for (int k = 0; k < n; ++k)
  {
    inverse[order[k]] = k;
  }
  Sides coeff = field.coeff;

  vtkNew<vtkPoints> centres = make_points(constraints);
  vtkNew<vtkPolyData> centre_set;
  centre_set->SetPoints(centres);
  vtkNew<vtkPointLocator> locator;
  locator->Initialize();
  locator->SetDataSet(centre_set);
  if (n > 0)
  {
    locator->BuildLocator(); // VTK complains about an empty data set
  }
  vtkNew<vtkShapeTransform> transform;
  transform->SetSplineParameters(
    radius, centres, coeff[0].data(), coeff[1].data(), coeff[2].data(), inverse.data(), locator);
  transform->DisplacementScale = 1.0f;
  transform->Modified();

  Warp result;
  for (int i = 0; i < 5; ++i)
  {
    for (int j = 0; j < 5; ++j)
    {
      for (int k = 0; k < 5; ++k)
      {
        result.input.push_back({ -1.0f + float(i), -1.0f + float(j), -1.0f + float(k) });
      }
    }
  }
  for (const Point& p : constraints)
  {
    if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]))
    {
      result.input.push_back(p);
    }
  }
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(make_points(result.input));
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetTransform(transform);
  filter->SetInputData(mesh);
  filter->Update();
  vtkPoints* out = filter->GetOutput()->GetPoints();
  EXPECT_EQ(out->GetNumberOfPoints(), vtkIdType(result.input.size()));
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    double x[3];
    out->GetPoint(i, x);
    result.output.push_back({ float(x[0]), float(x[1]), float(x[2]) });
  }
  return result;
}

bool finite(const Point& p)
{
  return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// True when some finite constraint point lies within distance R of x (as the locator answers).
bool reaches(const std::vector<Point>& constraints, const Point& x, float radius)
{
  for (const Point& p : constraints)
  {
    const double dx = double(p[0]) - x[0];
    const double dy = double(p[1]) - x[1];
    const double dz = double(p[2]) - x[2];
    if (dx * dx + dy * dy + dz * dz <= double(radius) * radius)
    {
      return true;
    }
  }
  return false;
}

} // namespace

// The warp of a field solved from bad inputs. Outcomes, as vtkShapeTransform.h documents them:
// a point that no constraint point reaches is left where it is, always; with a radius of 0 or
// less no constraint point contributes a radial term (phi = 0 for r >= R), so a field whose
// coefficients are finite moves points by finite amounts; with no constraint points every point
// stays. Coefficients that are not finite (singular inputs) make the points they reach
// non-finite, and nothing else.
TEST(BadInputs, WarpWithFieldsFromBadInputs)
{
  std::vector<Point> coincident = random_points(12, 2.0f, 3);
  coincident[7] = coincident[2];
  std::vector<Point> coplanar = random_points(12, 2.0f, 4);
  for (Point& p : coplanar)
  {
    p[2] = 0.5f;
  }
  std::vector<Point> with_nan = random_points(10, 2.0f, 5);
  with_nan[4][1] = not_a_number;
  std::vector<Point> with_inf = random_points(10, 2.0f, 6);
  with_inf[6][0] = inf;
  struct Case
  {
    const char* name;
    std::vector<Point> constraints;
    float radius;
    bool finite_field; // every output point finite
  };
  const std::vector<Case> cases = {
    { "radius zero", random_points(12, 2.0f, 51), 0.0f, true },
    { "negative radius", random_points(12, 2.0f, 52), -1.5f, true },
    { "NaN radius", random_points(12, 2.0f, 53), not_a_number, true },
    { "infinite radius", random_points(12, 2.0f, 54), inf, false },
    { "no constraint points", {}, 1.5f, true },
    { "coincident", coincident, 1.5f, false },
    { "coplanar", coplanar, 1.5f, false },
    { "NaN coordinate", with_nan, 1.5f, false },
    { "infinite coordinate", with_inf, 1.5f, false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Warp w = warp(c.constraints, c.radius);
    ASSERT_EQ(w.output.size(), w.input.size());
    for (std::size_t i = 0; i < w.input.size(); ++i)
    {
      SCOPED_TRACE(i);
      if (!reaches(c.constraints, w.input[i], c.radius))
      {
        EXPECT_EQ(w.output[i], w.input[i]);
      }
      if (c.finite_field)
      {
        EXPECT_TRUE(finite(w.output[i]));
      }
    }
  }
}
