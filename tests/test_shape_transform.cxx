// vtkShapeTransform driven by vtkTransformPolyDataFilter, with fields solved by vtkMatrixSolver
// and checked against a dense double-precision solve of the same interpolation problem.

#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <gtest/gtest.h>

#include <vtkFloatArray.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkVersion.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Vec3 = std::array<double, 3>;

//------------------------------------------------------------------------------
// Dense reference: the saddle system [A P'; P 0] [lambda; mu] = [b; 0] solved by Gaussian
// elimination with partial pivoting, and the field evaluated from it, all in double precision.

double wendland(double r, double R)
{
  if (r >= R)
  {
    return 0.0;
  }
  const double t = 1.0 - r / R;
  return t * t * t * t * (4.0 * r / R + 1.0);
}

double distance2(const Vec3& a, const Vec3& b)
{
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
    (a[2] - b[2]) * (a[2] - b[2]);
}

// Solves M x = rhs (M is k x k, row-major) for several right-hand sides at once.
std::vector<std::vector<double>> dense_solve(std::vector<double> M,
  std::vector<std::vector<double>> rhs,
  std::size_t k)
{
  for (std::size_t c = 0; c < k; ++c)
  {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < k; ++r)
    {
      if (std::fabs(M[r * k + c]) > std::fabs(M[pivot * k + c]))
      {
        pivot = r;
      }
    }
    for (std::size_t j = 0; j < k; ++j)
    {
      std::swap(M[c * k + j], M[pivot * k + j]);
    }
    for (auto& b : rhs)
    {
      std::swap(b[c], b[pivot]);
    }
    for (std::size_t r = c + 1; r < k; ++r)
    {
      const double f = M[r * k + c] / M[c * k + c];
      for (std::size_t j = c; j < k; ++j)
      {
        M[r * k + j] -= f * M[c * k + j];
      }
      for (auto& b : rhs)
      {
        b[r] -= f * b[c];
      }
    }
  }
  for (auto& b : rhs)
  {
    for (std::size_t c = k; c-- > 0;)
    {
      double s = b[c];
      for (std::size_t j = c + 1; j < k; ++j)
      {
        s -= M[c * k + j] * b[j];
      }
      b[c] = s / M[c * k + c];
    }
  }
  return rhs;
}

struct ReferenceField
{
  std::vector<Vec3> centres;
  double R = 0.0;
  std::vector<Vec3> lambda; // per constraint point id
  std::array<Vec3, 4> mu{}; // mu[0] constant, mu[1..3] coefficients of x, y, z

  // True when some centre lies within R (inclusive, as the point locator answers).
  bool HasNeighbour(const Vec3& x) const
  {
    for (const Vec3& p : this->centres)
    {
      if (distance2(p, x) <= this->R * this->R)
      {
        return true;
      }
    }
    return false;
  }

  // u(x); zero where no centre lies within R.
  Vec3 operator()(const Vec3& x) const
  {
    Vec3 u{ 0.0, 0.0, 0.0 };
    if (!this->HasNeighbour(x))
    {
      return u;
    }
    for (std::size_t j = 0; j < this->centres.size(); ++j)
    {
      const double phi = wendland(std::sqrt(distance2(this->centres[j], x)), this->R);
      for (int c = 0; c < 3; ++c)
      {
        u[c] += phi * this->lambda[j][c];
      }
    }
    for (int c = 0; c < 3; ++c)
    {
      u[c] +=
        this->mu[0][c] + this->mu[1][c] * x[0] + this->mu[2][c] * x[1] + this->mu[3][c] * x[2];
    }
    return u;
  }
};

ReferenceField solve_reference(const std::vector<Vec3>& centres,
  const std::vector<Vec3>& b,
  double R)
{
  const std::size_t n = centres.size();
  const std::size_t k = n + 4;
  std::vector<double> M(k * k, 0.0);
  for (std::size_t i = 0; i < n; ++i)
  {
    for (std::size_t j = 0; j < n; ++j)
    {
      M[i * k + j] = wendland(std::sqrt(distance2(centres[i], centres[j])), R);
    }
    const double P[4] = { 1.0, centres[i][0], centres[i][1], centres[i][2] };
    for (std::size_t r = 0; r < 4; ++r)
    {
      M[i * k + n + r] = P[r];
      M[(n + r) * k + i] = P[r];
    }
  }
  std::vector<std::vector<double>> rhs(3, std::vector<double>(k, 0.0));
  for (std::size_t i = 0; i < n; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      rhs[c][i] = b[i][c];
    }
  }
  const auto x = dense_solve(std::move(M), std::move(rhs), k);

  ReferenceField field;
  field.centres = centres;
  field.R = R;
  field.lambda.resize(n);
  for (int c = 0; c < 3; ++c)
  {
    for (std::size_t i = 0; i < n; ++i)
    {
      field.lambda[i][c] = x[c][i];
    }
    for (std::size_t r = 0; r < 4; ++r)
    {
      field.mu[r][c] = x[c][n + r];
    }
  }
  return field;
}

//------------------------------------------------------------------------------
// A point locator that counts the neighbourhood queries the transform makes.
class CountingLocator : public vtkPointLocator
{
public:
  static CountingLocator* New();
  vtkTypeMacro(CountingLocator, vtkPointLocator);

  using vtkPointLocator::FindPointsWithinRadius;
  void FindPointsWithinRadius(double R, const double x[3], vtkIdList* result) override
  {
    ++this->Queries;
    this->Superclass::FindPointsWithinRadius(R, x, result);
  }

  long Queries = 0;
};
vtkStandardNewMacro(CountingLocator);

//------------------------------------------------------------------------------
// One interpolation problem: the constraint points (a jittered grid), the displacements to
// interpolate and the support radius. All values are floats, as the system stores them.
struct Problem
{
  const char* name;
  int nx, ny, nz;
  float spacing;
  float jitter; // 0 keeps the grid exact, so that points at exactly R can be placed
  float R;
  unsigned seed;
};

enum class Ordering
{
  Identity,
  Reversed,
  Shuffled
};

float to_float(double v)
{
  return static_cast<float>(v);
}

Vec3 to_float(const Vec3& v)
{
  return { to_float(v[0]), to_float(v[1]), to_float(v[2]) };
}

// Everything the transform borrows for one field, set up the way the demo driver sets it up:
// points, locator, ordering and its inverse, solver coefficients.
struct SolvedField
{
  std::vector<Vec3> centres;      // rest positions, float values
  std::vector<Vec3> displacement; // b, float values
  float R = 0.0f;
  vtkNew<vtkPoints> points;
  vtkNew<vtkPolyData> pointSet;
  vtkNew<CountingLocator> locator;
  std::vector<int> order;
  std::vector<int> inverse;
  float* coef[3] = { nullptr, nullptr, nullptr };
  ReferenceField reference;

  SolvedField() = default;
  SolvedField(const SolvedField&) = delete;
  SolvedField& operator=(const SolvedField&) = delete;
  ~SolvedField()
  {
    for (float* c : this->coef)
    {
      delete[] c;
    }
  }

  void Install(vtkShapeTransform* transform)
  {
    transform->SetSplineParameters(this->R,
      this->points,
      this->coef[0],
      this->coef[1],
      this->coef[2],
      this->inverse.data(),
      this->locator);
  }

  // Where the transform must carry x at scale s, from the dense reference.
  Vec3 Expected(const Vec3& x, double s = 1.0) const
  {
    const Vec3 u = this->reference(x);
    return { x[0] - s * u[0], x[1] - s * u[1], x[2] - s * u[2] };
  }
};

std::unique_ptr<SolvedField> solve_field(const Problem& problem, Ordering ordering)
{
  auto field = std::make_unique<SolvedField>();
  std::mt19937 rng(problem.seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);

  for (int i = 0; i < problem.nx; ++i)
  {
    for (int j = 0; j < problem.ny; ++j)
    {
      for (int k = 0; k < problem.nz; ++k)
      {
        const Vec3 p{ problem.spacing * i + problem.jitter * unit(rng),
          problem.spacing * j + problem.jitter * unit(rng),
          problem.spacing * k + problem.jitter * unit(rng) };
        field->centres.push_back(to_float(p));
      }
    }
  }
  // An affine part plus a local bump, so that both the affine and the radial coefficients matter.
  for (const Vec3& p : field->centres)
  {
    field->displacement.push_back(to_float(Vec3{ 0.2 + 0.05 * p[0] + 0.3 * unit(rng),
      -0.1 + 0.04 * p[1] - 0.02 * p[2] + 0.3 * unit(rng),
      0.15 - 0.03 * p[0] + 0.3 * unit(rng) }));
  }
  field->R = problem.R;
  const int n = static_cast<int>(field->centres.size());

  for (const Vec3& p : field->centres)
  {
    field->points->InsertNextPoint(p.data());
  }
  field->pointSet->SetPoints(field->points);
  field->locator->SetDataSet(field->pointSet);
  field->locator->BuildLocator();

  field->order.resize(n);
  std::iota(field->order.begin(), field->order.end(), 0);
  if (ordering == Ordering::Reversed)
  {
    std::reverse(field->order.begin(), field->order.end());
  }
  else if (ordering == Ordering::Shuffled)
  {
    std::shuffle(field->order.begin(), field->order.end(), rng);
  }
  field->inverse.resize(n);
  for (int k = 0; k < n; ++k)
  {
    field->inverse[field->order[k]] = k;
  }

  std::vector<float> B[3];
  for (int c = 0; c < 3; ++c)
  {
    for (int k = 0; k < n; ++k)
    {
      B[c].push_back(static_cast<float>(field->displacement[field->order[k]][c]));
    }
  }
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(field->R);
  solver->SetPointArray(field->points);
  solver->SetList(field->order.data());
  solver->SetMax(n); // the whole band: every coupling is kept, whatever the ordering
  solver->SetBX(B[0].data());
  solver->SetBY(B[1].data());
  solver->SetBZ(B[2].data());
  solver->Solve();
  field->coef[0] = solver->GetSplineCoeffX();
  field->coef[1] = solver->GetSplineCoeffY();
  field->coef[2] = solver->GetSplineCoeffZ();

  field->reference = solve_reference(field->centres, field->displacement, field->R);
  return field;
}

// The mesh to warp: the constraint points themselves (ids 0 ... n-1), then random points in a box
// that reaches beyond R around the constraints, then, for an exact grid, points at exactly R
// from a constraint point along each axis.
vtkSmartPointer<vtkPolyData> make_mesh(const SolvedField& field,
  const Problem& problem,
  int randomPoints)
{
  vtkNew<vtkPoints> points;
  for (const Vec3& p : field.centres)
  {
    points->InsertNextPoint(p.data());
  }
  std::mt19937 rng(problem.seed + 1);
  const double margin = 1.5 * problem.R;
  const double extent[3] = { problem.spacing * (problem.nx - 1),
    problem.spacing * (problem.ny - 1),
    problem.spacing * (problem.nz - 1) };
  std::uniform_real_distribution<double> u01(0.0, 1.0);
  for (int i = 0; i < randomPoints; ++i)
  {
    double x[3];
    for (int c = 0; c < 3; ++c)
    {
      x[c] = to_float(-margin + (extent[c] + 2.0 * margin) * u01(rng));
    }
    points->InsertNextPoint(x);
  }
  if (problem.jitter == 0.0f)
  {
    for (const Vec3& p : field.centres)
    {
      for (int c = 0; c < 3; ++c)
      {
        Vec3 x = p;
        x[c] += problem.R; // exact: small integers and R are floats without rounding
        points->InsertNextPoint(x.data());
      }
    }
  }
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(points);
  return mesh;
}

Vec3 point(vtkPoints* points, vtkIdType i)
{
  Vec3 x;
  points->GetPoint(i, x.data());
  return x;
}

double max_abs_difference(const Vec3& a, const Vec3& b)
{
  return std::max({ std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2]) });
}

// A copy of the filter's output points, which the filter reuses on its next run.
vtkSmartPointer<vtkPoints> run(vtkTransformPolyDataFilter* filter)
{
  filter->Update();
  auto copy = vtkSmartPointer<vtkPoints>::New();
  copy->DeepCopy(filter->GetOutput()->GetPoints());
  return copy;
}

// Field values are compared with the dense reference to this absolute accuracy; the coefficients
// under test come from a single-precision solve.
constexpr double FieldTolerance = 1e-5;

const Problem Jittered{ "jittered", 5, 4, 3, 1.0f, 0.2f, 1.6f, 7u };
const Problem ExactGrid{ "exact_grid", 4, 4, 3, 1.0f, 0.0f, 2.0f, 11u };

//------------------------------------------------------------------------------
struct WarpCase
{
  const char* name;
  Problem problem;
  Ordering ordering;
};

void PrintTo(const WarpCase& c, std::ostream* os)
{
  *os << c.name;
}

class WarpThroughFilter : public testing::TestWithParam<WarpCase>
{
};

TEST_P(WarpThroughFilter, MatchesDenseReferenceField)
{
  const WarpCase& param = GetParam();
  auto field = solve_field(param.problem, param.ordering);
  auto mesh = make_mesh(*field, param.problem, 600);
  const vtkIdType n = static_cast<vtkIdType>(field->centres.size());
  const vtkIdType m = mesh->GetNumberOfPoints();

  vtkNew<vtkShapeTransform> transform;
  field->Install(transform);
  transform->DisplacementScale = 1.0f;
  transform->Modified();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(transform);
  auto out = run(filter);
  ASSERT_EQ(out->GetNumberOfPoints(), m);

  // Constraint points land on their displaced positions.
  for (vtkIdType i = 0; i < n; ++i)
  {
    const Vec3& p = field->centres[i];
    const Vec3& b = field->displacement[i];
    const Vec3 target{ p[0] - b[0], p[1] - b[1], p[2] - b[2] };
    EXPECT_LT(max_abs_difference(point(out, i), target), 1e-5) << "constraint " << i;
  }

  // Every point follows the reference field; points with no constraint within R stay put,
  // although the affine part of the field is not zero.
  double affine = 0.0;
  for (const Vec3& mu : field->reference.mu)
  {
    affine = std::max({ affine, std::fabs(mu[0]), std::fabs(mu[1]), std::fabs(mu[2]) });
  }
  ASSERT_GT(affine, 0.01);
  int isolated = 0;
  int atRadius = 0; // points with a constraint at distance exactly R
  for (vtkIdType i = 0; i < m; ++i)
  {
    const Vec3 x = point(mesh->GetPoints(), i);
    const double R = field->R;
    atRadius += std::any_of(field->centres.begin(),
      field->centres.end(),
      [&](const Vec3& p) { return distance2(p, x) == R * R; });
    if (!field->reference.HasNeighbour(x))
    {
      ++isolated;
      EXPECT_EQ(point(out, i), x) << "isolated point " << i;
    }
    else
    {
      EXPECT_LT(max_abs_difference(point(out, i), field->Expected(x)), FieldTolerance)
        << "point " << i;
    }
  }
  EXPECT_GT(isolated, 20);
  if (param.problem.jitter == 0.0f)
  {
    EXPECT_GT(atRadius, 100);
  }
}

const WarpCase WarpCases[] = {
  { "jittered_identity", Jittered, Ordering::Identity },
  { "jittered_reversed", Jittered, Ordering::Reversed },
  { "jittered_shuffled", Jittered, Ordering::Shuffled },
  // Mesh points at exactly R from a constraint: that constraint's radial term is 0.
  { "exact_grid_shuffled", ExactGrid, Ordering::Shuffled },
};

INSTANTIATE_TEST_SUITE_P(ShapeTransform,
  WarpThroughFilter,
  testing::ValuesIn(WarpCases),
  [](const testing::TestParamInfo<WarpCase>& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// One field installed in a transform that drives a filter, the way a demo frame does.
class ShapeTransformPipeline : public testing::Test
{
protected:
  void SetUp() override
  {
    this->Field = solve_field(Jittered, Ordering::Shuffled);
    this->Mesh = make_mesh(*this->Field, Jittered, 300);
    this->Field->Install(this->Transform);
    this->Transform->DisplacementScale = 1.0f;
    this->Transform->Modified();
    this->Filter->SetInputData(this->Mesh);
    this->Filter->SetTransform(this->Transform);
  }

  long Queries() const { return this->Field->locator->Queries; }

  // Checks out against the reference field at scale s for the first points of input.
  void ExpectWarped(vtkPoints* input, vtkPoints* out, double s, vtkIdType offset = 0)
  {
    ASSERT_EQ(out->GetNumberOfPoints(), offset + input->GetNumberOfPoints());
    for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    {
      const Vec3 x = point(input, i);
      EXPECT_LT(
        max_abs_difference(point(out, offset + i), this->Field->Expected(x, s)), FieldTolerance)
        << "point " << i;
    }
  }

  std::unique_ptr<SolvedField> Field;
  vtkSmartPointer<vtkPolyData> Mesh;
  vtkNew<vtkShapeTransform> Transform;
  vtkNew<vtkTransformPolyDataFilter> Filter;
};

TEST_F(ShapeTransformPipeline, SecondPassReadsTheCache)
{
  const vtkIdType m = this->Mesh->GetNumberOfPoints();
  auto first = run(this->Filter);
  EXPECT_EQ(this->Queries(), m);
  EXPECT_TRUE(this->Transform->GetCacheValid());

  this->Transform->Modified(); // a re-render without a new field
  auto second = run(this->Filter);
  EXPECT_EQ(this->Queries(), m) << "the second pass queried the locator";
  ASSERT_EQ(second->GetNumberOfPoints(), m);
  for (vtkIdType i = 0; i < m; ++i)
  {
    // Equal up to the single-precision rounding of the cached displacement.
    EXPECT_LT(max_abs_difference(point(second, i), point(first, i)), 1e-6) << "point " << i;
  }

  // A new field, even the same one, is evaluated again.
  this->Field->Install(this->Transform);
  this->Transform->Modified();
  run(this->Filter);
  EXPECT_EQ(this->Queries(), 2 * m);
}

TEST_F(ShapeTransformPipeline, ScaleZeroReturnsTheInputAndFillsTheCache)
{
  const vtkIdType m = this->Mesh->GetNumberOfPoints();
  this->Transform->DisplacementScale = 0.0f;
  this->Transform->Modified();
  auto out = run(this->Filter);
  ASSERT_EQ(out->GetNumberOfPoints(), m);
  for (vtkIdType i = 0; i < m; ++i)
  {
    EXPECT_EQ(point(out, i), point(this->Mesh->GetPoints(), i)) << "point " << i;
  }
  EXPECT_EQ(this->Queries(), m);
  ASSERT_TRUE(this->Transform->GetCacheValid());

  // The cache holds the full displacements: the next pass at scale 1 warps from it alone.
  this->Transform->DisplacementScale = 1.0f;
  this->Transform->Modified();
  out = run(this->Filter);
  EXPECT_EQ(this->Queries(), m);
  this->ExpectWarped(this->Mesh->GetPoints(), out, 1.0);
}

// After a pass over the mesh, a pass over other points evaluates the field again, whatever their
// number: the cache serves only the very points that filled it.
struct InputSizeCase
{
  const char* name;
  vtkIdType change; // points added to (or removed from) the end of the mesh
  bool evaluates;
};

void PrintTo(const InputSizeCase& c, std::ostream* os)
{
  *os << c.name;
}

class ShapeTransformInputSize
  : public ShapeTransformPipeline
  , public testing::WithParamInterface<InputSizeCase>
{
};

TEST_P(ShapeTransformInputSize, CachedPassAndInputSize)
{
  const InputSizeCase& param = GetParam();
  const vtkIdType m = this->Mesh->GetNumberOfPoints();
  run(this->Filter);
  ASSERT_EQ(this->Queries(), m);

  vtkNew<vtkPoints> points;
  const vtkIdType size = m + param.change;
  for (vtkIdType i = 0; i < size; ++i)
  {
    // New points lie between the constraints, where the field is not zero.
    const Vec3 x = i < m ? point(this->Mesh->GetPoints(), i)
                         : Vec3{ 0.5 + 0.01 * static_cast<double>(i - m), 1.5, 1.0 };
    points->InsertNextPoint(x.data());
  }
  vtkNew<vtkPolyData> input;
  input->SetPoints(points);
  this->Filter->SetInputData(input);
  auto out = run(this->Filter);

  EXPECT_EQ(this->Queries(), param.evaluates ? m + size : m);
  EXPECT_TRUE(this->Transform->GetCacheValid());
  this->ExpectWarped(points, out, 1.0);
  if (param.evaluates)
  {
    EXPECT_EQ(this->Transform->GetDisplacementCache()->GetNumberOfPoints(), size);
  }
}

const InputSizeCase InputSizeCases[] = {
  { "fewer", -40, true },
  { "same", 0, true },
  { "more", 25, true },
};

INSTANTIATE_TEST_SUITE_P(ShapeTransform,
  ShapeTransformInputSize,
  testing::ValuesIn(InputSizeCases),
  [](const testing::TestParamInfo<InputSizeCase>& info) { return std::string(info.param.name); });

TEST_F(ShapeTransformPipeline, EmptyInputMarksTheCacheValid)
{
  vtkNew<vtkPoints> empty;
  vtkNew<vtkPoints> out;
  this->Transform->TransformPoints(empty, out);
  EXPECT_EQ(out->GetNumberOfPoints(), 0);
  EXPECT_TRUE(this->Transform->GetCacheValid());
  EXPECT_EQ(this->Queries(), 0);
}

// Every entry point appends one point per input point after the points already in the output,
// and one normal and vector per input point after those already in their arrays.
TEST_F(ShapeTransformPipeline, OutputIsAppendedAfterExistingPoints)
{
  struct Pass
  {
    const char* name;
    bool withNormalsAndVectors;
    bool installed;
  };
  const Pass passes[] = {
    { "inactive, points", false, false },
    { "inactive, points normals vectors", true, false },
    { "evaluating, points", false, true },
    { "cached, points", false, true },
    { "cached, points normals vectors", true, true },
  };

  vtkNew<vtkShapeTransform> transform;
  vtkPoints* input = this->Mesh->GetPoints();
  const Vec3 front[2] = { { 100.0, 200.0, 300.0 }, { -1.0, -2.0, -3.0 } };
  for (const Pass& pass : passes)
  {
    SCOPED_TRACE(pass.name);
    if (pass.installed && !transform->GetActive())
    {
      this->Field->Install(transform);
    }
    vtkNew<vtkPoints> out;
    out->InsertNextPoint(front[0].data());
    out->InsertNextPoint(front[1].data());
    vtkNew<vtkFloatArray> inNormals;
    inNormals->SetNumberOfComponents(3);
    for (vtkIdType i = 0; i < input->GetNumberOfPoints(); ++i)
    {
      inNormals->InsertNextTuple3(0.0, 0.0, 1.0);
    }
    vtkNew<vtkFloatArray> outNormals;
    outNormals->SetNumberOfComponents(3);
    outNormals->InsertNextTuple3(7.0, 8.0, 9.0);
    vtkNew<vtkFloatArray> inVectors;
    inVectors->DeepCopy(inNormals);
    vtkNew<vtkFloatArray> outVectors;
    outVectors->SetNumberOfComponents(3);
    outVectors->InsertNextTuple3(7.0, 8.0, 9.0);
    vtkNew<vtkFloatArray> outOptional;
    outOptional->DeepCopy(outVectors);
    vtkDataArray* inExtra[1] = { inVectors };
    vtkDataArray* outExtra[1] = { outOptional };

    if (pass.withNormalsAndVectors)
    {
      transform->TransformPointsNormalsVectors(
        input, out, inNormals, outNormals, inVectors, outVectors, 1, inExtra, outExtra);
    }
    else
    {
      transform->TransformPoints(input, out);
    }

    EXPECT_EQ(point(out, 0), front[0]);
    EXPECT_EQ(point(out, 1), front[1]);
    this->ExpectWarped(input, out, pass.installed ? 1.0 : 0.0, 2);
    const vtkIdType expected = pass.withNormalsAndVectors ? 1 + input->GetNumberOfPoints() : 1;
    EXPECT_EQ(outNormals->GetNumberOfTuples(), expected);
    EXPECT_EQ(outVectors->GetNumberOfTuples(), expected);
    EXPECT_EQ(outOptional->GetNumberOfTuples(), expected);
    EXPECT_EQ(outNormals->GetComponent(0, 2), 9.0);
    EXPECT_EQ(outVectors->GetComponent(0, 2), 9.0);
  }
}

// The Jacobian that normals and vectors go through, against central differences of the warped
// points; a normal stays perpendicular to the warped tangent plane, and downstream filters read
// a normals array as long as the points.
TEST_F(ShapeTransformPipeline, NormalsAndVectorsFollowTheJacobian)
{
  vtkPoints* input = this->Mesh->GetPoints();
  const vtkIdType m = input->GetNumberOfPoints();
  const Vec3 directions[3] = { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } };
  for (int axis = 0; axis < 3; ++axis)
  {
    SCOPED_TRACE(axis);
    vtkNew<vtkFloatArray> vectors;
    vectors->SetNumberOfComponents(3);
    vtkNew<vtkFloatArray> normals;
    normals->SetNumberOfComponents(3);
    for (vtkIdType i = 0; i < m; ++i)
    {
      vectors->InsertNextTuple(directions[axis].data());
      normals->InsertNextTuple(directions[axis].data());
    }
    vtkNew<vtkPoints> out;
    vtkNew<vtkFloatArray> outVectors;
    outVectors->SetNumberOfComponents(3);
    vtkNew<vtkFloatArray> outNormals;
    outNormals->SetNumberOfComponents(3);
    this->Transform->TransformPointsNormalsVectors(
      input, out, normals, outNormals, vectors, outVectors);
    ASSERT_EQ(outVectors->GetNumberOfTuples(), m);
    ASSERT_EQ(outNormals->GetNumberOfTuples(), m);

    // Central differences of the warp along the axis, in double, from the reference field.
    const double h = 1e-4;
    for (vtkIdType i = 0; i < m; i += 7)
    {
      const Vec3 x = point(input, i);
      if (!this->Field->reference.HasNeighbour(x))
      {
        continue;
      }
      Vec3 xp = x, xm = x;
      xp[axis] += h;
      xm[axis] -= h;
      if (this->Field->reference.HasNeighbour(xp) != this->Field->reference.HasNeighbour(xm))
      {
        continue; // the affine part switches on or off between the two
      }
      const Vec3 yp = this->Field->Expected(xp);
      const Vec3 ym = this->Field->Expected(xm);
      double column[3];
      outVectors->GetTuple(i, column);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_NEAR(column[k], (yp[k] - ym[k]) / (2 * h), 2e-3) << "point " << i;
      }
      // The normal n' of the plane perpendicular to the axis is perpendicular to the images of
      // the two other axes.
      double n[3];
      outNormals->GetTuple(i, n);
      for (int other = 0; other < 3; ++other)
      {
        if (other == axis)
        {
          continue;
        }
        Vec3 op = x, om = x;
        op[other] += h;
        om[other] -= h;
        const Vec3 tp = this->Field->Expected(op);
        const Vec3 tm = this->Field->Expected(om);
        const double t[3] = { tp[0] - tm[0], tp[1] - tm[1], tp[2] - tm[2] };
        const double tn = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        EXPECT_NEAR((n[0] * t[0] + n[1] * t[1] + n[2] * t[2]) / tn, 0.0, 2e-3) << "point " << i;
      }
    }
  }
}

// A mesh with normals through the filter: the output normals have one tuple per point, unit
// length, and a downstream filter that reads them gets a complete array.
TEST_F(ShapeTransformPipeline, NormalsOfTheFilterOutputAreComplete)
{
  const vtkIdType m = this->Mesh->GetNumberOfPoints();
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < m; ++i)
  {
    normals->InsertNextTuple3(0.0, 0.6, 0.8);
  }
  vtkNew<vtkPolyData> mesh;
  mesh->ShallowCopy(this->Mesh);
  mesh->GetPointData()->SetNormals(normals);
  this->Filter->SetInputData(mesh);
  for (int pass = 0; pass < 2; ++pass) // evaluating, then with the cache filled
  {
    SCOPED_TRACE(pass);
    this->Transform->Modified();
    this->Filter->Update();
    vtkDataArray* outNormals = this->Filter->GetOutput()->GetPointData()->GetNormals();
    ASSERT_NE(outNormals, nullptr);
    ASSERT_EQ(outNormals->GetNumberOfTuples(), m);
    for (vtkIdType i = 0; i < m; ++i)
    {
      double n[3];
      outNormals->GetTuple(i, n);
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << i;
    }
  }
}

// The same transform driving a mesh streamed in pieces: each piece is other points than the
// cache holds, so every piece is evaluated, and the pieces give the points of one pass.
TEST_F(ShapeTransformPipeline, PiecesGiveThePointsOfOnePass)
{
  vtkPoints* all = this->Mesh->GetPoints();
  const vtkIdType m = all->GetNumberOfPoints();
  vtkNew<vtkPoints> whole;
  this->Transform->TransformPoints(all, whole);
  const vtkIdType pieces = 4;
  for (vtkIdType p = 0; p < pieces; ++p)
  {
    vtkNew<vtkPoints> piece;
    const vtkIdType begin = p * m / pieces, end = (p + 1) * m / pieces;
    for (vtkIdType i = begin; i < end; ++i)
    {
      piece->InsertNextPoint(all->GetPoint(i));
    }
    vtkNew<vtkPoints> out;
    this->Transform->TransformPoints(piece, out);
    ASSERT_EQ(out->GetNumberOfPoints(), end - begin);
    for (vtkIdType i = begin; i < end; ++i)
    {
      EXPECT_EQ(point(out, i - begin), point(whole, i)) << "piece " << p << " point " << i;
    }
  }
}

// Points edited in place (and marked modified) are evaluated again, not read from the cache.
TEST_F(ShapeTransformPipeline, EditedPointsAreEvaluatedAgain)
{
  vtkNew<vtkPoints> points;
  points->DeepCopy(this->Mesh->GetPoints());
  vtkNew<vtkPoints> first;
  this->Transform->TransformPoints(points, first);
  const Vec3 moved{ 0.7, 1.3, 0.9 };
  points->SetPoint(0, moved.data());
  points->Modified();
  vtkNew<vtkPoints> second;
  this->Transform->TransformPoints(points, second);
  EXPECT_LT(max_abs_difference(point(second, 0), this->Field->Expected(moved)), FieldTolerance);
}

TEST_F(ShapeTransformPipeline, SinglePointEntriesLeaveTheirOutputUntouched)
{
  run(this->Filter); // installed and cached
  const float xf[3] = { 1.0f, 1.0f, 1.0f };
  float outf[3] = { 7.0f, 8.0f, 9.0f };
  this->Transform->TransformPoint(xf, outf);
  EXPECT_EQ(outf[0], 7.0f);
  EXPECT_EQ(outf[1], 8.0f);
  EXPECT_EQ(outf[2], 9.0f);

  const double xd[3] = { 1.0, 1.0, 1.0 };
  double outd[3] = { 7.0, 8.0, 9.0 };
  this->Transform->TransformPoint(xd, outd);
  EXPECT_EQ(Vec3({ outd[0], outd[1], outd[2] }), Vec3({ 7.0, 8.0, 9.0 }));

  double derivative[3][3] = { { 5.0, 5.0, 5.0 }, { 5.0, 5.0, 5.0 }, { 5.0, 5.0, 5.0 } };
  this->Transform->InternalTransformDerivative(xd, outd, derivative);
  EXPECT_EQ(Vec3({ outd[0], outd[1], outd[2] }), Vec3({ 7.0, 8.0, 9.0 }));
  for (const auto& row : derivative)
  {
    EXPECT_EQ(Vec3({ row[0], row[1], row[2] }), Vec3({ 5.0, 5.0, 5.0 }));
  }
  EXPECT_EQ(this->Transform->MakeTransform(), nullptr);
}

TEST_F(ShapeTransformPipeline, SetSplineParametersKeepsTheModificationTime)
{
  run(this->Filter);
  const vtkMTimeType before = this->Transform->GetMTime();
  this->Field->Install(this->Transform);
  EXPECT_EQ(this->Transform->GetMTime(), before);
  EXPECT_FALSE(this->Transform->GetCacheValid());

  // So the filter does not run again until the caller marks the transform modified.
  run(this->Filter);
  EXPECT_EQ(this->Queries(), this->Mesh->GetNumberOfPoints());
}

TEST_F(ShapeTransformPipeline, PrintSelfListsEveryField)
{
  vtkNew<vtkShapeTransform> inactive;
  for (vtkShapeTransform* transform : { inactive.GetPointer(), this->Transform.GetPointer() })
  {
    std::ostringstream text;
    transform->Print(text);
    for (const char* field : { "SupportRadius",
           "ConstraintPoints",
           "DisplacementCache",
           "CacheValid",
           "Active",
           "CoefficientsX",
           "CoefficientsY",
           "CoefficientsZ",
           "PointIndex",
           "Locator",
           "DisplacementScale",
           "NeighborIds" })
    {
      EXPECT_NE(text.str().find(std::string(field) + ": "), std::string::npos) << field;
    }
  }
}

// Before any field is installed, both filter paths copy the input, without reading
// DisplacementScale.
TEST(ShapeTransform, InactiveTransformCopiesTheInput)
{
  for (bool withNormals : { false, true })
  {
    SCOPED_TRACE(withNormals ? "points and normals" : "points");
    vtkNew<vtkPoints> points;
    vtkNew<vtkFloatArray> normals;
    normals->SetNumberOfComponents(3);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> coordinate(-5.0f, 5.0f);
    for (int i = 0; i < 50; ++i)
    {
      points->InsertNextPoint(coordinate(rng), coordinate(rng), coordinate(rng));
      normals->InsertNextTuple3(0.0, 0.0, 1.0);
    }
    vtkNew<vtkPolyData> mesh;
    mesh->SetPoints(points);
    if (withNormals)
    {
      mesh->GetPointData()->SetNormals(normals);
    }

    vtkNew<vtkShapeTransform> transform;
    EXPECT_FALSE(transform->GetActive());
    transform->DisplacementScale = std::numeric_limits<float>::quiet_NaN();
    vtkNew<vtkTransformPolyDataFilter> filter;
    filter->SetInputData(mesh);
    filter->SetTransform(transform);
    auto out = run(filter);
    ASSERT_EQ(out->GetNumberOfPoints(), points->GetNumberOfPoints());
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
      EXPECT_EQ(point(out, i), point(points, i)) << "point " << i;
    }
  }
}

//------------------------------------------------------------------------------
// New asks VTK's object factory first.
class ReplacementTransform : public vtkShapeTransform
{
public:
  static ReplacementTransform* New();
  vtkTypeMacro(ReplacementTransform, vtkShapeTransform);
};
vtkStandardNewMacro(ReplacementTransform);

vtkObject* CreateReplacementTransform()
{
  return ReplacementTransform::New();
}

class ReplacementFactory : public vtkObjectFactory
{
public:
  static ReplacementFactory* New();
  vtkTypeMacro(ReplacementFactory, vtkObjectFactory);
  const char* GetVTKSourceVersion() override { return VTK_SOURCE_VERSION; }
  const char* GetDescription() override { return "test factory"; }

protected:
  ReplacementFactory()
  {
    this->RegisterOverride(
      "vtkShapeTransform", "ReplacementTransform", "replacement", 1, CreateReplacementTransform);
  }
};
vtkStandardNewMacro(ReplacementFactory);

TEST(ShapeTransform, NewAsksTheObjectFactoryFirst)
{
  vtkShapeTransform* plain = vtkShapeTransform::New();
  EXPECT_STREQ(plain->GetClassName(), "vtkShapeTransform");
  EXPECT_TRUE(plain->IsA("vtkAbstractTransform"));
  EXPECT_TRUE(plain->IsA("vtkObject"));
  EXPECT_FALSE(plain->IsA("vtkWarpTransform"));
  plain->Delete();

  vtkNew<ReplacementFactory> factory;
  vtkObjectFactory::RegisterFactory(factory);
  vtkShapeTransform* replaced = vtkShapeTransform::New();
  vtkObjectFactory::UnRegisterFactory(factory);
  ASSERT_NE(replaced, nullptr);
  EXPECT_STREQ(replaced->GetClassName(), "ReplacementTransform");
  replaced->Delete();
}

} // namespace
