/**
 * Warp scaling: vtkShapeTransform through vtkTransformPolyDataFilter on m mesh points against
 * VTK's thin-plate spline on the same points and landmarks, in points per second.
 *
 * The field has 2000 centres spread over a sphere, with the support radius set so that about
 * 30 centres lie within it of every point of the sphere; the mesh points are spread over the
 * same sphere. The CSRBF coefficients are solved once, outside the timing; every timed pass
 * installs them again, so that the transform evaluates the field at every point (the computing
 * pass, not a pass that reads the cache). The thin-plate spline's own dense solve is also done
 * once per process, outside the timing: both sides time the warp alone.
 *
 * vtkCSRBFTransform (the library's landmark transform) warps the same mesh with the same
 * centres, targets and radius, on one and on two threads.
 */
#include "bench_problems.h"

#include "vtkCSRBFTransform.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <vtkNew.h>
#include <vtkSMPTools.h>
#include <vtkThinPlateSplineTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using csrbf_bench::cached_problem;
using csrbf_bench::Problem;

constexpr std::size_t Centres = 2000;

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> sphere_mesh(const Problem& p, std::size_t m)
{
  double x[3];
  p.points->GetPoint(0, x);
  const double rho = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(csrbf_bench::sphere_points(m, rho));
  return mesh;
}

//------------------------------------------------------------------------------
// The solved field of the centres, kept for the whole process.
struct Field
{
  std::vector<float> work[3];
  float* coef[3] = { nullptr, nullptr, nullptr };
};

const Field& cached_field()
{
  static Field field;
  if (!field.coef[0])
  {
    const Problem& p = cached_problem(Centres);
    for (int c = 0; c < 3; ++c)
    {
      field.work[c] = p.b[c];
    }
    vtkMatrixSolver* solver = vtkMatrixSolver::New();
    solver->SetRadius(p.R);
    solver->SetPointArray(p.points);
    solver->SetList(const_cast<int*>(p.order.data()));
    solver->SetMax(p.band + 1);
    solver->SetBX(field.work[0].data());
    solver->SetBY(field.work[1].data());
    solver->SetBZ(field.work[2].data());
    solver->Solve();
    field.coef[0] = solver->GetSplineCoeffX();
    field.coef[1] = solver->GetSplineCoeffY();
    field.coef[2] = solver->GetSplineCoeffZ();
    solver->Delete();
  }
  return field;
}

//------------------------------------------------------------------------------
void set_counters(benchmark::State& state, std::size_t m)
{
  state.counters["m"] = static_cast<double>(m);
  state.counters["centres"] = static_cast<double>(Centres);
  state.counters["points_per_second"] =
    benchmark::Counter(static_cast<double>(m), benchmark::Counter::kIsIterationInvariantRate);
}

//------------------------------------------------------------------------------
void BM_WarpCSRBF(benchmark::State& state)
{
  const Problem& p = cached_problem(Centres);
  const Field& f = cached_field();
  const std::size_t m = static_cast<std::size_t>(state.range(0));
  auto mesh = sphere_mesh(p, m);
  vtkNew<vtkShapeTransform> shape;
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(shape);
  for (auto _ : state)
  {
    shape->SetSplineParameters(p.R,
      p.points,
      f.coef[0],
      f.coef[1],
      f.coef[2],
      const_cast<int*>(p.inverse.data()),
      p.locator);
    shape->DisplacementScale = 1.0f;
    shape->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPoints());
  }
  set_counters(state, m);

  // Mean number of centres within R of a mesh point, outside the timing.
  vtkNew<vtkIdList> ids;
  double total = 0.0;
  const vtkIdType step = static_cast<vtkIdType>(m / 1000 > 0 ? m / 1000 : 1);
  vtkIdType samples = 0;
  for (vtkIdType i = 0; i < static_cast<vtkIdType>(m); i += step, ++samples)
  {
    p.locator->FindPointsWithinRadius(p.R, mesh->GetPoint(i), ids);
    total += static_cast<double>(ids->GetNumberOfIds());
  }
  state.counters["neighbours"] = total / static_cast<double>(samples);
}

//------------------------------------------------------------------------------
// The thin-plate spline of the centres, solved once per process: its dense solve (a Jacobi
// eigen-decomposition of the 2004 x 2004 system) takes minutes.
vtkThinPlateSplineTransform* cached_tps()
{
  static vtkSmartPointer<vtkThinPlateSplineTransform> tps;
  if (!tps)
  {
    const Problem& p = cached_problem(Centres);
    vtkNew<vtkPoints> source, target;
    source->SetDataTypeToFloat();
    target->SetDataTypeToFloat();
    for (std::size_t k = 0; k < p.n; ++k)
    {
      double x[3];
      p.points->GetPoint(p.order[k], x);
      source->InsertNextPoint(x);
      target->InsertNextPoint(x[0] - p.b[0][k], x[1] - p.b[1][k], x[2] - p.b[2][k]);
    }
    tps = vtkSmartPointer<vtkThinPlateSplineTransform>::New();
    tps->SetBasisToR(); // the radial basis that suits three dimensions
    tps->SetSourceLandmarks(source);
    tps->SetTargetLandmarks(target);
    tps->Update();
  }
  return tps;
}

//------------------------------------------------------------------------------
void BM_WarpTPS(benchmark::State& state)
{
  const Problem& p = cached_problem(Centres);
  const std::size_t m = static_cast<std::size_t>(state.range(0));
  auto mesh = sphere_mesh(p, m);
  vtkThinPlateSplineTransform* tps = cached_tps();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(tps);
  for (auto _ : state)
  {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPoints());
  }
  set_counters(state, m);
}

//------------------------------------------------------------------------------
// vtkCSRBFTransform on the same centres, targets and mesh, with the same support radius,
// through the same filter, on 1 or 2 threads of VTK's STDThread SMP back end (range(1)). The
// transform is updated once, outside the timing; it keeps no per-point cache, so every pass
// evaluates the field at every point.
void BM_WarpTransform(benchmark::State& state)
{
  const Problem& p = cached_problem(Centres);
  const std::size_t m = static_cast<std::size_t>(state.range(0));
  auto mesh = sphere_mesh(p, m);
  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToFloat();
  target->SetDataTypeToFloat();
  for (std::size_t k = 0; k < p.n; ++k)
  {
    double x[3];
    p.points->GetPoint(p.order[k], x);
    source->InsertNextPoint(x);
    target->InsertNextPoint(x[0] - p.b[0][k], x[1] - p.b[1][k], x[2] - p.b[2][k]);
  }
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetSupportRadius(p.R);
  transform->Update();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(transform);

  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("STDThread");
  vtkSMPTools::Initialize(static_cast<int>(state.range(1)));
  state.counters["threads"] = vtkSMPTools::GetEstimatedNumberOfThreads();
  for (auto _ : state)
  {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPoints());
  }
  vtkSMPTools::SetBackend(backend.c_str());
  vtkSMPTools::Initialize(1);
  set_counters(state, m);
}

} // namespace

BENCHMARK(BM_WarpCSRBF)
  ->Arg(10000)
  ->Arg(100000)
  ->Arg(1000000)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
// The thin-plate spline costs m x 2000 kernel evaluations: at m = 10^6 a single pass takes
// tens of seconds, so it is measured up to 10^5 and its per-point rate stands for 10^6.
BENCHMARK(BM_WarpTPS)
  ->Arg(10000)
  ->Arg(100000)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Repetitions(3);

// vtkCSRBFTransform on one and two threads (the 2-thread figure against the 1-thread one by the
// wall clock; the processor time of the main thread does not count the other).
BENCHMARK(BM_WarpTransform)
  ->Args({ 100000, 1 })
  ->Args({ 1000000, 1 })
  ->Args({ 1000000, 2 })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

BENCHMARK_MAIN();
