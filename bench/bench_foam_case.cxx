// An OpenFOAM case read and written where it lives (apps/foam_case.h) against the same mesh as
// .vtu through apps/mesh_io.h: one step per process, its wall time and the process's peak
// resident memory (getrusage), so that each figure is that step's alone.
//
//   bench_foam_case idle                     VTK loaded, nothing read: the floor of the memory
//   bench_foam_case read-foam CASE           read_foam_case
//   bench_foam_case write-foam CASE OUTPUT   read it, then write it with every point moved
//   bench_foam_case read-vtu FILE            read_point_set
//   bench_foam_case write-vtu CASE FILE      read the case, then write its mesh with
//                                            write_point_set (the mesh csrbf_warp would write)
//
// Prints one line: the step, its seconds, the peak resident memory in MiB, and the mesh's
// points and cells.
#include "foam_case.h"
#include "mesh_io.h"

#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>

namespace
{

double peak_mib()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* step, double seconds, vtkPointSet* mesh)
{
  std::printf("%s: %.3f s, peak %.0f MiB, %lld points, %lld cells\n",
    step,
    seconds,
    peak_mib(),
    mesh ? static_cast<long long>(mesh->GetNumberOfPoints()) : 0LL,
    mesh ? static_cast<long long>(mesh->GetNumberOfCells()) : 0LL);
}

int fail(const std::string& what)
{
  std::fprintf(stderr, "bench_foam_case: %s\n", what.c_str());
  return 1;
}

} // namespace

int main(int argc, char** argv)
{
  using csrbf::apps::read_foam_case;
  const std::string step = argc > 1 ? argv[1] : "";
  std::string error;
  if (step == "idle")
  {
    vtkNew<vtkUnstructuredGrid> nothing;
    report("idle", 0, nothing);
    return 0;
  }
  if (argc < 3)
  {
    return fail("usage: bench_foam_case idle | read-foam CASE | write-foam CASE OUTPUT | "
                "read-vtu FILE | write-vtu CASE FILE");
  }
  const std::string input = argv[2];
  const std::string output = argc > 3 ? argv[3] : "";
  auto start = std::chrono::steady_clock::now();
  if (step == "read-vtu")
  {
    vtkSmartPointer<vtkPointSet> mesh;
    if (!csrbf::apps::read_point_set(input, mesh, error))
    {
      return fail(error);
    }
    report("read-vtu", seconds_since(start), mesh);
    return 0;
  }
  const auto mesh_case = read_foam_case(input, error);
  if (!mesh_case)
  {
    return fail(error);
  }
  const double read = seconds_since(start);
  if (step == "read-foam")
  {
    report("read-foam", read, mesh_case->mesh());
    return 0;
  }
  if (step == "write-vtu" && !output.empty())
  {
    start = std::chrono::steady_clock::now();
    if (!csrbf::apps::write_point_set(mesh_case->mesh(), output, error))
    {
      return fail(error);
    }
    report("write-vtu", seconds_since(start), mesh_case->mesh());
    return 0;
  }
  if (step == "write-foam" && !output.empty())
  {
    vtkNew<vtkPoints> moved;
    moved->SetDataTypeToDouble();
    moved->DeepCopy(mesh_case->mesh()->GetPoints());
    for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
    {
      double x[3];
      moved->GetPoint(i, x);
      x[0] += 1e-6 * x[1];
      moved->SetPoint(i, x);
    }
    start = std::chrono::steady_clock::now();
    if (!mesh_case->write(moved, output, error))
    {
      return fail(error);
    }
    report("write-foam", seconds_since(start), mesh_case->mesh());
    return 0;
  }
  return fail("unknown step '" + step + "'");
}
