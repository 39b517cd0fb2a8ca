// bench_iterative: the preconditioners of the iterative method (csrbf/solvers/iterative_solver.h)
// compared on one landmark matrix, and the cost of one product with the matrix stored in double,
// in float, or computed from the landmark positions on the fly.
//
//   bench_iterative --problem sphere|cube|random --n N [--threads T] [--block B]
//                   [--methods diagonal,ic0,block,direct] [--rhs 3|7]
//   bench_iterative --problem ... --n N --transform automatic|iterative|sparse|envelope
//                   [--affine none|global] [--auto-radius 1]
// --neighbours K sets R so that about K landmarks are within reach (default 30).
//
// The matrix is the landmark transform's strictly local one (its own merge, numbering by grid
// cell and assembly: csrbf/field/landmark_grid.h, csrbf/field/landmark_matrix.h), R giving about 30
// landmarks within reach. Right-hand sides: three components of a smooth displacement (plus, with
// --rhs 7, the four columns of the affine part). Each method solves until every landmark is
// within 1e-9 of the bounding-box diagonal (absolute residual tolerance). Prints one line per
// method: preconditioner build time, solve time, iterations, preconditioner bytes, converged.
//
// With --transform: the whole Update() of vtkCSRBFTransform (strictly local unless --affine
// global; R as above unless --auto-radius 1) with the given solver method, then a target-only
// edit (every 100th target moved): times, method in use, iterations, the largest landmark error
// relative to the targets' diagonal, and the peak resident memory (VmHWM).
//
// Problems: sphere (Fibonacci lattice on the unit sphere), cube (jittered lattice, jitter a
// quarter of the spacing), random (uniform random points in the unit cube).
#include "affine_part.h"
#include "iterative_solver.h"
#include "landmark_grid.h"
#include "landmark_matrix.h"
#include "sparse_solver.h"
#include "vtkCSRBFTransform.h"
#include "wendland.h"

#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <vtkSMPTools.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;
double seconds_since(clock_type::time_point t)
{
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

struct problem
{
  std::vector<double> x;
  double R = 0;
};

problem make_problem(const std::string& kind, int n, double k)
{
  problem p;
  if (kind == "sphere")
  {
    p.x.resize(3 * static_cast<std::size_t>(n));
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i)
    {
      const double z = 1.0 - (2.0 * i + 1.0) / n;
      const double r = std::sqrt(1.0 - z * z);
      p.x[3 * i] = r * std::cos(golden * i);
      p.x[3 * i + 1] = r * std::sin(golden * i);
      p.x[3 * i + 2] = z;
    }
    p.R = 2.0 * std::sqrt(k / n);
  }
  else if (kind == "cube")
  {
    const int m = static_cast<int>(std::lround(std::cbrt(static_cast<double>(n))));
    const double h = 1.0 / m;
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> jitter(-0.25 * h, 0.25 * h);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        for (int l = 0; l < m; ++l)
        {
          p.x.push_back((i + 0.5) * h + jitter(random));
          p.x.push_back((j + 0.5) * h + jitter(random));
          p.x.push_back((l + 0.5) * h + jitter(random));
        }
    p.R = std::cbrt(3.0 * k / (4.0 * M_PI) / n);
  }
  else
  {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    p.x.resize(3 * static_cast<std::size_t>(n));
    for (double& v : p.x)
    {
      v = u(random);
    }
    p.R = std::cbrt(3.0 * k / (4.0 * M_PI) / n);
  }
  return p;
}

long peak_kib()
{
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  long kib = 0;
  while (f && std::fgets(line, sizeof line, f))
  {
    if (std::strncmp(line, "VmHWM:", 6) == 0)
    {
      kib = std::atol(line + 6);
    }
  }
  if (f)
  {
    std::fclose(f);
  }
  return kib;
}

int run_transform(const problem& p, const std::string& method, bool global, bool autoRadius)
{
  const int n = static_cast<int>(p.x.size() / 3);
  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  source->SetNumberOfPoints(n);
  target->SetNumberOfPoints(n);
  for (int i = 0; i < n; ++i)
  {
    const double* s = &p.x[3 * static_cast<std::size_t>(i)];
    source->SetPoint(i, s);
    target->SetPoint(i, s[0] + 0.05 * std::sin(3 * s[1]), s[1] + 0.03 * s[0], s[2] + 0.02);
  }
  vtkNew<vtkCSRBFTransform> t;
  t->SetSourceLandmarks(source);
  t->SetTargetLandmarks(target);
  t->SetAffineMode(global ? VTK_CSRBF_AFFINE_GLOBAL : VTK_CSRBF_AFFINE_NONE);
  if (!autoRadius)
  {
    t->SetSupportRadius(p.R);
  }
  t->SetSolverMethod(method == "iterative" ? VTK_CSRBF_SOLVER_ITERATIVE
      : method == "sparse"                 ? VTK_CSRBF_SOLVER_SPARSE
      : method == "envelope"               ? VTK_CSRBF_SOLVER_ENVELOPE
                                           : VTK_CSRBF_SOLVER_AUTOMATIC);
  auto error = [&]()
  {
    double lo[3] = { 1e300, 1e300, 1e300 }, hi[3] = { -1e300, -1e300, -1e300 };
    double worst = 0;
    for (int i = 0; i < n; ++i)
    {
      double s[3], g[3], y[3];
      source->GetPoint(i, s);
      target->GetPoint(i, g);
      t->TransformPoint(s, y);
      worst = std::max(worst, std::sqrt(vtkMath::Distance2BetweenPoints(y, g)));
      for (int k = 0; k < 3; ++k)
      {
        lo[k] = std::min(lo[k], g[k]);
        hi[k] = std::max(hi[k], g[k]);
      }
    }
    return worst / std::sqrt(vtkMath::Distance2BetweenPoints(lo, hi));
  };
  auto t0 = clock_type::now();
  t->Update();
  const double first = seconds_since(t0);
  const int method_used = t->GetSolverMethodInUse();
  const int iterations = t->GetNumberOfIterations();
  const double e1 = error();
  for (int i = 0; i < n; i += 100)
  {
    double g[3];
    target->GetPoint(i, g);
    g[2] += 0.01;
    target->SetPoint(i, g);
  }
  target->Modified();
  t0 = clock_type::now();
  t->Update();
  const double edit = seconds_since(t0);
  std::printf("transform %s n=%d: update %.3fs (method in use %d, %d iterations, landmark "
              "error/diagonal %.1e); target edit %.3fs (%d iterations, error %.1e); peak %.0f MB\n",
    method.c_str(),
    n,
    first,
    method_used,
    iterations,
    e1,
    edit,
    t->GetNumberOfIterations(),
    error(),
    peak_kib() / 1024.0);
  return 0;
}

} // namespace

int main(int argc, char** argv)
{
  std::string kind = "sphere", methods = "diagonal,ic0,block";
  int n = 10000, threads = 0, block = 32, rhs = 3, autoRadius = 0;
  std::string transform, affine = "none";
  double neighbours = 30.0;
  for (int a = 1; a + 1 < argc; a += 2)
  {
    const std::string o = argv[a];
    const char* v = argv[a + 1];
    if (o == "--problem")
      kind = v;
    else if (o == "--n")
      n = std::atoi(v);
    else if (o == "--threads")
      threads = std::atoi(v);
    else if (o == "--block")
      block = std::atoi(v);
    else if (o == "--methods")
      methods = v;
    else if (o == "--rhs")
      rhs = std::atoi(v);
    else if (o == "--transform")
      transform = v;
    else if (o == "--affine")
      affine = v;
    else if (o == "--neighbours")
      neighbours = std::atof(v);
    else if (o == "--auto-radius")
      autoRadius = std::atoi(v);
  }
  if (threads > 0)
  {
    vtkSMPTools::Initialize(threads);
  }
  problem p = make_problem(kind, n, neighbours);
  if (!transform.empty())
  {
    return run_transform(p, transform, affine == "global", autoRadius != 0);
  }
  n = static_cast<int>(p.x.size() / 3);
  auto t0 = clock_type::now();
  csrbf::landmark_points points;
  csrbf::landmark_groups groups;
  csrbf::merge_and_number(p.x, n, p.R, 1e-6 * p.R, points, groups);
  const double merge = seconds_since(t0);
  t0 = clock_type::now();
  csrbf::sparse_symmetric_matrix A;
  csrbf::assemble_landmark_matrix(points, p.R, 1.0 / p.R, 0.0, A);
  const double assembly = seconds_since(t0);
  const int nu = points.n;
  std::printf("%s n=%d unknowns=%d nnz/row=%.1f merge=%.3fs assembly=%.3fs threads=%d\n",
    kind.c_str(),
    n,
    nu,
    double(A.start[nu]) / nu,
    merge,
    assembly,
    vtkSMPTools::GetEstimatedNumberOfThreads());

  // Right-hand sides.
  double lo[3] = { 1e300, 1e300, 1e300 }, hi[3] = { -1e300, -1e300, -1e300 };
  for (int i = 0; i < nu; ++i)
  {
    const double s[3] = { points.x[i], points.y[i], points.z[i] };
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], s[k]);
      hi[k] = std::max(hi[k], s[k]);
    }
  }
  const double diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) +
    (hi[1] - lo[1]) * (hi[1] - lo[1]) + (hi[2] - lo[2]) * (hi[2] - lo[2]));
  std::vector<double> b(static_cast<std::size_t>(rhs) * nu);
  std::mt19937 random(4);
  std::uniform_real_distribution<double> noise(-0.01, 0.01);
  for (int i = 0; i < nu; ++i)
  {
    const double s[3] = { points.x[i], points.y[i], points.z[i] };
    b[i] = 0.05 * std::sin(3 * s[1]) + 0.01 * noise(random);
    b[nu + i] = 0.03 * s[0] + 0.01 * noise(random);
    b[2 * nu + i] = 0.02 + 0.01 * noise(random);
  }
  if (rhs == 7)
  {
    const csrbf::affine_frame f = csrbf::frame_of(points);
    csrbf::p_columns(points, f, b.data() + 3 * static_cast<std::size_t>(nu));
  }
  std::vector<double> tolerance(rhs, 1e-9 * diagonal);
  for (int k = 3; k < rhs; ++k)
  {
    tolerance[k] = 1e-10; // the affine columns: relative to their entries, about 1
  }

  // One product with the matrix: stored double, stored float, on the fly.
  {
    std::vector<double> x(3 * static_cast<std::size_t>(nu), 1.0), y(x.size());
    std::vector<float> vf(A.value.begin(), A.value.end());
    const int reps = static_cast<int>(
      std::max<std::int64_t>(3, 20000000 / std::max<std::int64_t>(A.start[nu], 1)));
    auto product = [&](auto value)
    {
      vtkSMPTools::For(0,
        nu,
        [&](vtkIdType first, vtkIdType last)
        {
          for (vtkIdType i = first; i < last; ++i)
          {
            double s0 = 0, s1 = 0, s2 = 0;
            for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
            {
              const double v = value(e);
              const double* xj = &x[3 * static_cast<std::size_t>(A.index[e])];
              s0 += v * xj[0];
              s1 += v * xj[1];
              s2 += v * xj[2];
            }
            y[3 * i] = s0;
            y[3 * i + 1] = s1;
            y[3 * i + 2] = s2;
          }
        });
    };
    t0 = clock_type::now();
    for (int r = 0; r < reps; ++r)
      product([&](std::int64_t e) { return A.value[e]; });
    const double td = seconds_since(t0) / reps;
    t0 = clock_type::now();
    for (int r = 0; r < reps; ++r)
      product([&](std::int64_t e) { return static_cast<double>(vf[e]); });
    const double tf = seconds_since(t0) / reps;
    // On the fly: the grid query and Wendland's function per entry.
    const double R2 = p.R * p.R, iR = 1.0 / p.R;
    t0 = clock_type::now();
    for (int r = 0; r < reps; ++r)
    {
      vtkSMPTools::For(0,
        nu,
        [&](vtkIdType first, vtkIdType last)
        {
          for (vtkIdType i = first; i < last; ++i)
          {
            const double q[3] = { points.x[i], points.y[i], points.z[i] };
            double s0 = 0, s1 = 0, s2 = 0;
            points.grid.for_each_near(q,
              [&](std::int64_t j)
              {
                const double dx = q[0] - points.x[j], dy = q[1] - points.y[j],
                             dz = q[2] - points.z[j];
                const double r2 = dx * dx + dy * dy + dz * dz;
                if (r2 < R2)
                {
                  const double v = csrbf::wendland(std::sqrt(r2), iR);
                  s0 += v * x[3 * j];
                  s1 += v * x[3 * j + 1];
                  s2 += v * x[3 * j + 2];
                }
              });
            y[3 * i] = s0;
            y[3 * i + 1] = s1;
            y[3 * i + 2] = s2;
          }
        });
    }
    const double to = seconds_since(t0) / reps;
    double ferr = 0; // the float matrix's error in a product, relative to |A| |x|
    for (std::int64_t e = 0; e < A.start[nu]; ++e)
      ferr = std::max(ferr, std::fabs(double(vf[e]) - A.value[e]));
    std::printf("product (3 rhs): double %.2f ms, float %.2f ms, on the fly %.2f ms; float "
                "rounding of entries up to %.1e\n",
      1e3 * td,
      1e3 * tf,
      1e3 * to,
      ferr);
  }

  std::stringstream list(methods);
  std::string m;
  while (std::getline(list, m, ','))
  {
    std::unique_ptr<csrbf::spd_solver> solver;
    if (m == "direct")
    {
      solver = csrbf::make_sparse_solver();
    }
    else
    {
      csrbf::iterative_options o;
      o.preconditioner = m == "diagonal" ? csrbf::preconditioner_kind::diagonal
        : m == "ic0"                     ? csrbf::preconditioner_kind::incomplete_cholesky
                                         : csrbf::preconditioner_kind::block_jacobi;
      o.block_size = block;
      o.max_iterations = 5000;
      o.stall_window = 1000;
      solver = csrbf::make_iterative_solver(o);
    }
    std::vector<double> coords(3 * static_cast<std::size_t>(nu));
    for (int i = 0; i < nu; ++i)
    {
      coords[3 * i] = points.x[i];
      coords[3 * i + 1] = points.y[i];
      coords[3 * i + 2] = points.z[i];
    }
    t0 = clock_type::now();
    const int f = solver->factor(A, coords.data(), {});
    const double tfactor = seconds_since(t0);
    std::vector<double> x = b;
    t0 = clock_type::now();
    const csrbf::solve_status s = solver->solve_within(x.data(), rhs, tolerance.data(), {});
    const double tsolve = seconds_since(t0);
    // The true residual, relative to the diagonal.
    double worst = 0;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < nu; ++i)
      {
        double r = b[static_cast<std::size_t>(k) * nu + i];
        for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
          r -= A.value[e] * x[static_cast<std::size_t>(k) * nu + A.index[e]];
        worst = std::max(worst, std::fabs(r));
      }
    std::printf("%-9s factor %d %.3fs  solve %.3fs  iterations %d  converged %d  stalled %d  "
                "bytes/row %.0f  residual/diagonal %.1e  total %.3fs\n",
      m.c_str(),
      f,
      tfactor,
      tsolve,
      s.iterations,
      s.converged ? 1 : 0,
      s.stalled ? 1 : 0,
      double(solver->factor_bytes()) / nu,
      worst / diagonal,
      tfactor + tsolve);
  }
  return 0;
}
