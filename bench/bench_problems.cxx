/*
 * Builds deterministic benchmark problems: Fibonacci points on a sphere sized so each point has
 * about k neighbours within R, a point locator over them, the sort_list ordering and its inverse,
 * seeded right-hand sides, and a lower-triangle CSR matrix taken from the envelope that
 * assemble_envelope produces. assemble_envelope reads p.order and p.band, so make_problem sets
 * both before calling it. cached_problem memoises one problem per n.
 */
#include "bench_problems.h"

#include "sort_list.h"

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>

namespace csrbf_bench
{

//------------------------------------------------------------------------------
double sphere_radius_for(std::size_t n, double k, double R)
{
  // k = n * R^2 / (4 rho^2)
  return R / (2.0 * std::sqrt(k / static_cast<double>(n)));
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPoints> sphere_points(std::size_t n, double rho)
{
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetDataTypeToFloat();
  points->SetNumberOfPoints(static_cast<vtkIdType>(n));
  // Golden angle, about 2.39996 rad; each point turns by it about the z axis.
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (std::size_t i = 0; i < n; ++i)
  {
    // Midpoints of n equal z bands, so the poles are never hit and r stays real: for n = 4, z runs
    // 0.75, 0.25, -0.25, -0.75.
    const double z = 1.0 - (2.0 * i + 1.0) / static_cast<double>(n);
    const double r = std::sqrt(1.0 - z * z);
    const double a = golden * static_cast<double>(i);
    points->SetPoint(
      static_cast<vtkIdType>(i), rho * r * std::cos(a), rho * r * std::sin(a), rho * z);
  }
  return points;
}

//------------------------------------------------------------------------------
double wendland(const double p[3], const double q[3], double R)
{
  const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
  const double d2 = dx * dx + dy * dy + dz * dz;
  // The negated test also returns zero for a NaN distance; at d2 == R * R both branches agree on
  // zero.
  if (!(d2 < R * R))
  {
    return 0.0;
  }
  const double r = std::sqrt(d2);
  const double t = 1.0 - r / R;
  // Nested form of (4r/R + 1)(1 - r/R)^4, which is 1 at r = 0, matching the unit diagonal below.
  return (((((4.0 * r) / R + 1.0) * t) * t) * t) * t;
}

//------------------------------------------------------------------------------
void assemble_envelope(const Problem& p,
  std::vector<float>& diag,
  std::vector<int>& xenv,
  std::vector<float>& env)
{
  const int n = static_cast<int>(p.n);
  const int w = p.band; // Max - 1
  const double R = p.R;
  diag.assign(p.n, 1.0f);
  // xenv is 1-based: xenv[0] = 1 puts row 0 at env index 0.
  xenv.assign(p.n + 1, 1);
  env.clear();
  std::vector<double> x(3 * p.n);
  for (int k = 0; k < n; ++k)
  {
    p.points->GetPoint(p.order[k], &x[3 * k]);
  }
  for (int i = 0; i < n; ++i)
  {
    // A row's envelope starts at its first nonzero column within the band; later zeros are still
    // stored. With i = 10, w = 3 and j = 8 the first nonzero, columns 8 and 9 are stored.
    const int start = i - w > 0 ? i - w : 0;
    int j0 = i;
    for (int j = start; j < i; ++j)
    {
      if (wendland(&x[3 * i], &x[3 * j], R) != 0.0)
      {
        j0 = j;
        break;
      }
    }
    for (int j = j0; j < i; ++j)
    {
      env.push_back(static_cast<float>(wendland(&x[3 * i], &x[3 * j], R)));
    }
    // Row i holds xenv[i + 1] - xenv[i] entries.
    xenv[i + 1] = static_cast<int>(env.size()) + 1;
  }
}

//------------------------------------------------------------------------------
Problem make_problem(std::size_t n, double k)
{
  Problem p;
  p.n = n;
  p.points = sphere_points(n, sphere_radius_for(n, k, p.R));
  p.locatorData = vtkSmartPointer<vtkPolyData>::New();
  p.locatorData->SetPoints(p.points);
  p.locator = vtkSmartPointer<vtkPointLocator>::New();
  p.locator->Initialize();
  p.locator->SetDataSet(p.locatorData);
  p.locator->BuildLocator();

  int band = 0;
  // sort_list's array is released here with delete[]; a null return aborts the build.
  int* order = csrbf::demo::sort_list(&band, p.points, p.locator, p.R);
  if (!order)
  {
    throw std::runtime_error("sort_list failed");
  }
  p.order.assign(order, order + n);
  delete[] order;
  p.band = band;
  p.inverse.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i)
  {
    p.inverse[p.order[i]] = static_cast<int>(i);
  }

  // The fixed seed makes the right-hand sides identical across runs.
  std::mt19937 random(6);
  std::uniform_real_distribution<float> displacement(-0.05f * p.R, 0.05f * p.R);
  for (auto& b : p.b)
  {
    b.resize(n);
    for (auto& v : b)
    {
      v = displacement(random);
    }
  }

  // The CSR copy of the lower triangle, from the envelope that Solve assembles.
  std::vector<float> diag, env;
  std::vector<int> xenv;
  assemble_envelope(p, diag, xenv, env);
  // Counts the zeros kept inside the envelope, plus n diagonal entries.
  p.envelopeEntries = env.size() + n;
  p.rowStart.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
  {
    const int len = xenv[i + 1] - xenv[i];
    // Row i's envelope spans columns i - len to i - 1; xenv[i] - 1 turns the 1-based start into an
    // env index.
    const int first = static_cast<int>(i) - len;
    for (int c = 0; c < len; ++c)
    {
      const float a = env[xenv[i] - 1 + c];
      if (a != 0.0f)
      {
        p.column.push_back(first + c);
        p.value.push_back(a);
      }
    }
    // The diagonal goes last, so each row's columns ascend and end at i.
    p.column.push_back(static_cast<int>(i));
    p.value.push_back(diag[i]);
    p.rowStart[i + 1] = static_cast<int>(p.value.size());
  }
  return p;
}

//------------------------------------------------------------------------------
const Problem& cached_problem(std::size_t n)
{
  static std::map<std::size_t, std::unique_ptr<Problem>> problems;
  // Built with the default k = 30; later calls for the same n return that object.
  auto& slot = problems[n];
  if (!slot)
  {
    slot = std::make_unique<Problem>(make_problem(n));
  }
  return *slot;
}

} // namespace csrbf_bench
