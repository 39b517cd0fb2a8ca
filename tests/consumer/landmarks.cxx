// Warps a mesh with landmarks as a user of the installed library would: 1 000 source landmarks
// go to their targets, and a mesh of 10^5 points (the landmarks among them) goes through
// vtkTransformPolyDataFilter. The same function runs with vtkCSRBFTransform and with VTK's
// vtkThinPlateSplineTransform in its place (only the class differs): with each, every landmark
// of the mesh must land within 1e-5 of the mesh's bounding box diagonal of its target, and so
// the two agree on the landmarks. Prints one line per transform; exits non-zero on a miss.
#include "vtkCSRBFTransform.h"

#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkThinPlateSplineTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace
{

constexpr int Landmarks = 1000;
constexpr vtkIdType MeshPoints = 100000;

// The mesh through a transform of type T set up from the two landmark sets.
template<typename T>
vtkPoints* warp(vtkPolyData* mesh, vtkPoints* source, vtkPoints* target, vtkPolyData* out)
{
  vtkNew<T> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(transform);
  filter->Update();
  out->ShallowCopy(filter->GetOutput());
  return out->GetPoints();
}

} // namespace

int main()
{
  // Landmarks on a jittered 10 x 10 x 10 grid of spacing 1; targets moved by a small affine map
  // and a random local shift of up to 0.15.
  std::mt19937 rng(10);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3), shift(-0.15, 0.15);
  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  for (int i = 0; i < Landmarks; ++i)
  {
    const double s[3] = {
      i % 10 + jitter(rng), (i / 10) % 10 + jitter(rng), i / 100 + jitter(rng)
    };
    source->InsertNextPoint(s);
    target->InsertNextPoint(1.02 * s[0] + 0.01 * s[1] + shift(rng),
      s[1] - 0.02 * s[2] + 0.2 + shift(rng),
      s[2] + 0.01 * s[0] + shift(rng));
  }

  // The mesh: the source landmarks first, then points spread around them, in triangles.
  vtkNew<vtkPoints> points; // float, VTK's default
  std::uniform_real_distribution<double> box(-1.0, 10.0);
  for (vtkIdType i = 0; i < MeshPoints; ++i)
  {
    if (i < Landmarks)
    {
      points->InsertNextPoint(source->GetPoint(i));
    }
    else
    {
      points->InsertNextPoint(box(rng), box(rng), box(rng));
    }
  }
  vtkNew<vtkCellArray> triangles;
  for (vtkIdType i = 0; i + 2 < MeshPoints; i += 3)
  {
    const vtkIdType ids[3] = { i, i + 1, i + 2 };
    triangles->InsertNextCell(3, ids);
  }
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(points);
  mesh->SetPolys(triangles);
  const double tolerance = 1e-5 * mesh->GetLength(); // the bounding box diagonal

  vtkNew<vtkPolyData> outCSRBF, outTPS;
  struct Run
  {
    const char* name;
    vtkPoints* points;
    double seconds;
  };
  auto timed = [&](const char* name, auto&& run)
  {
    const auto start = std::chrono::steady_clock::now();
    vtkPoints* p = run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return Run{ name, p, took.count() };
  };
  const Run runs[2] = {
    timed(
      "vtkCSRBFTransform", [&] { return warp<vtkCSRBFTransform>(mesh, source, target, outCSRBF); }),
    timed("vtkThinPlateSplineTransform",
      [&] { return warp<vtkThinPlateSplineTransform>(mesh, source, target, outTPS); }),
  };

  bool ok = true;
  for (const Run& run : runs)
  {
    double worst = 0.0;
    bool finite = run.points && run.points->GetNumberOfPoints() == MeshPoints;
    for (vtkIdType i = 0; finite && i < MeshPoints; ++i)
    {
      double y[3];
      run.points->GetPoint(i, y);
      finite = std::isfinite(y[0]) && std::isfinite(y[1]) && std::isfinite(y[2]);
      if (finite && i < Landmarks)
      {
        double t[3];
        target->GetPoint(i, t);
        for (int k = 0; k < 3; ++k)
        {
          worst = std::max(worst, std::fabs(y[k] - t[k]));
        }
      }
    }
    const bool hit = finite && worst <= tolerance;
    std::printf("%s: %lld points in %.2f s, worst landmark miss %.3g (%.3g of the diagonal): %s\n",
      run.name,
      static_cast<long long>(MeshPoints),
      run.seconds,
      worst,
      worst / mesh->GetLength(),
      hit ? "ok" : "FAILED");
    ok = ok && hit;
  }

  // The two transforms put the landmarks at the same places.
  double apart = 0.0;
  for (vtkIdType i = 0; ok && i < Landmarks; ++i)
  {
    double a[3], b[3];
    runs[0].points->GetPoint(i, a);
    runs[1].points->GetPoint(i, b);
    for (int k = 0; k < 3; ++k)
    {
      apart = std::max(apart, std::fabs(a[k] - b[k]));
    }
  }
  std::printf("landmarks, vtkCSRBFTransform against vtkThinPlateSplineTransform: at most %.3g "
              "apart: %s\n",
    apart,
    ok && apart <= tolerance ? "ok" : "FAILED");
  return ok && apart <= tolerance ? 0 : 1;
}
