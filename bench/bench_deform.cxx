/**
 * The drag update of csrbf_deform: one motion event's work, on a mesh of 31 602 vertices with
 * 20 landmarks.
 *
 * The mesh is a UV sphere of radius 0.5 (vtkSphereSource, 200 x 160, with point normals, as the
 * program shows a mesh), and the support radius is the program's default (0.2 of the bounding
 * box diagonal: 0.346, so that each landmark reaches about an eighth of the sphere). Twenty
 * vertices spread over the sphere are landmarks, each pulled 0.05 outwards, as twenty drags
 * would leave them. Then:
 *
 *   BM_DragUpdate  one motion event: the dragged landmark's target moves, the transform solves
 *                  again with its factorisation (the sources did not change), and the mesh's
 *                  points and normals are warped through vtkTransformPolyDataFilter. The
 *                  benchmark fails if a factorisation happens.
 *   BM_DragSolve   the solve of BM_DragUpdate alone (target moved, vtkCSRBFTransform::Update),
 *                  without the warp: the rest of BM_DragUpdate is the warp.
 *   BM_DragStart   the press that starts a drag: a new source set, so a factorisation, then the
 *                  same solve and warp (for comparison; it happens once per drag).
 *
 * Both go through csrbf::apps::MeshDeformer, the code csrbf_deform runs. The rendering of the
 * warped mesh is not included.
 */
#include "mesh_deformer.h"

#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{

constexpr int Landmarks = 20;

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> sphere_mesh()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(200);
  source->SetPhiResolution(160);
  source->Update();
  vtkSmartPointer<vtkPolyData> mesh = source->GetOutput();
  return mesh;
}

//------------------------------------------------------------------------------
// The deformer with twenty landmarks: vertices nearest to twenty Fibonacci directions, each
// pulled 0.05 outwards. Returns the vertex of the last one, the one the benchmarks drag.
std::unique_ptr<csrbf::apps::MeshDeformer> deformer_with_landmarks(vtkPolyData* mesh,
  vtkIdType& last)
{
  auto deformer = std::make_unique<csrbf::apps::MeshDeformer>(mesh);
  const double golden = M_PI * (3 - std::sqrt(5.0));
  for (int j = 0; j < Landmarks; ++j)
  {
    const double z = 1 - 2 * (j + 0.5) / Landmarks;
    const double r = std::sqrt(1 - z * z);
    const double d[3] = { r * std::cos(golden * j), r * std::sin(golden * j), z };
    vtkIdType best = 0;
    double best_dot = -2;
    for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
    {
      double p[3];
      mesh->GetPoint(i, p);
      const double dot = vtkMath::Dot(p, d);
      if (dot > best_dot)
      {
        best_dot = dot;
        best = i;
      }
    }
    double p[3];
    mesh->GetPoint(best, p);
    deformer->begin_drag(best, p);
    const double pulled[3] = { p[0] + 0.05 * d[0], p[1] + 0.05 * d[1], p[2] + 0.05 * d[2] };
    deformer->drag_to(pulled);
    last = best;
  }
  return deformer;
}

//------------------------------------------------------------------------------
void set_counters(benchmark::State& state, vtkPolyData* mesh)
{
  state.counters["points"] = static_cast<double>(mesh->GetNumberOfPoints());
  state.counters["landmarks"] = Landmarks;
}

//------------------------------------------------------------------------------
void BM_DragUpdate(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere_mesh();
  vtkIdType dragged = 0;
  auto deformer = deformer_with_landmarks(mesh, dragged);
  double start[3];
  deformer->output()->GetPoint(dragged, start);
  const int factorizations = deformer->transform()->GetNumberOfFactorizations();
  long step = 0;
  for (auto _ : state)
  {
    // The cursor circles about where the drag started, a new target every event.
    const double angle = 0.1 * static_cast<double>(step++);
    const double target[3] = {
      start[0] + 0.03 * std::cos(angle), start[1] + 0.03 * std::sin(angle), start[2]
    };
    deformer->drag_to(target);
    benchmark::DoNotOptimize(deformer->output()->GetPoints()->GetVoidPointer(0));
  }
  if (deformer->transform()->GetNumberOfFactorizations() != factorizations)
  {
    state.SkipWithError("a drag update factored again");
  }
  set_counters(state, mesh);
}

//------------------------------------------------------------------------------
void BM_DragSolve(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere_mesh();
  vtkIdType dragged = 0;
  auto deformer = deformer_with_landmarks(mesh, dragged);
  vtkCSRBFTransform* transform = deformer->transform();
  vtkPoints* targets = transform->GetTargetLandmarks();
  double start[3];
  targets->GetPoint(Landmarks - 1, start);
  const int factorizations = transform->GetNumberOfFactorizations();
  long step = 0;
  for (auto _ : state)
  {
    const double angle = 0.1 * static_cast<double>(step++);
    targets->SetPoint(Landmarks - 1,
      start[0] + 0.03 * std::cos(angle),
      start[1] + 0.03 * std::sin(angle),
      start[2]);
    targets->Modified();
    transform->Update();
  }
  if (transform->GetNumberOfFactorizations() != factorizations)
  {
    state.SkipWithError("a target-only edit factored again");
  }
  set_counters(state, mesh);
}

//------------------------------------------------------------------------------
void BM_DragStart(benchmark::State& state)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere_mesh();
  vtkIdType dragged = 0;
  auto deformer = deformer_with_landmarks(mesh, dragged);
  double start[3];
  deformer->output()->GetPoint(dragged, start);
  for (auto _ : state)
  {
    deformer->begin_drag(dragged, start);
    benchmark::DoNotOptimize(deformer->output()->GetPoints()->GetVoidPointer(0));
  }
  set_counters(state, mesh);
}

} // namespace

// A fixed number of iterations: every press keeps the landmark list for undo.
BENCHMARK(BM_DragUpdate)->Unit(benchmark::kMillisecond)->Iterations(400);
BENCHMARK(BM_DragSolve)->Unit(benchmark::kMillisecond)->Iterations(4000);
BENCHMARK(BM_DragStart)->Unit(benchmark::kMillisecond)->Iterations(200);

BENCHMARK_MAIN();
