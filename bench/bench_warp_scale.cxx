// bench_warp_scale: the warp at scale. 10^7 points through vtkCSRBFTransform::TransformPoints
// with 10^5 landmarks, on one thread (VTK's Sequential back end) and on every thread (STDThread
// and TBB): the rate of each, whether their outputs are the same bits, and the memory the warp
// itself takes beyond its input and output points.
//
//   bench_warp_scale [--points M] [--landmarks N] [--out FILE]
//
// Points and landmarks lie on the unit sphere (Fibonacci lattices; the points are float, as in a
// mesh), the targets move every landmark by a smooth field of size 0.01, the radius is the
// automatic one (about 30 landmarks within reach of a landmark) and the affine part is global.
// Memory: the process's peak resident memory is reset (clear_refs) before each warp; the peak
// during the warp, less the resident memory before it and the output points themselves, is what
// the warp allocates besides its output.
//
// Output: one JSON object on one line, appended to --out (or printed).
#include "vtkCSRBFTransform.h"

#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

//------------------------------------------------------------------------------
// Point i of a Fibonacci lattice of n points on the unit sphere.
void fibonacci(long i, long n, double p[3])
{
  const double z = 1.0 - 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(n);
  const double r = std::sqrt(1.0 - z * z);
  const double phi = static_cast<double>(i) * 2.399963229728653;
  p[0] = r * std::cos(phi);
  p[1] = r * std::sin(phi);
  p[2] = z;
}

//------------------------------------------------------------------------------
// A field of /proc/self/status in bytes (VmRSS, VmHWM).
long status_bytes(const char* key)
{
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
  {
    if (line.compare(0, std::strlen(key), key) == 0)
    {
      return std::atol(line.c_str() + std::strlen(key) + 1) * 1024L;
    }
  }
  return -1;
}

//------------------------------------------------------------------------------
void reset_peak()
{
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Pass
{
  std::string backend;
  int threads = 0;
  double seconds = 0;
  long extra_bytes = 0;
  bool same_bits = true;
};

} // namespace

int main(int argc, char** argv)
{
  long m = 10000000, n = 100000;
  std::string out;
  for (int a = 1; a + 1 < argc; a += 2)
  {
    const std::string key = argv[a];
    if (key == "--points")
    {
      m = std::atol(argv[a + 1]);
    }
    else if (key == "--landmarks")
    {
      n = std::atol(argv[a + 1]);
    }
    else if (key == "--out")
    {
      out = argv[a + 1];
    }
  }

  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  source->SetNumberOfPoints(n);
  target->SetNumberOfPoints(n);
  for (long i = 0; i < n; ++i)
  {
    double p[3];
    fibonacci(i, n, p);
    source->SetPoint(i, p);
    const double q[3] = { p[0] + 0.01 * std::sin(3 * p[1]),
      p[1] + 0.01 * std::cos(2 * p[2]),
      p[2] + 0.01 * std::sin(4 * p[0]) };
    target->SetPoint(i, q);
  }
  vtkNew<vtkCSRBFTransform> warp;
  warp->SetSourceLandmarks(source);
  warp->SetTargetLandmarks(target);
  const auto u0 = std::chrono::steady_clock::now();
  warp->Update();
  const double update =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();

  vtkNew<vtkPoints> points; // float
  points->SetNumberOfPoints(m);
  for (long i = 0; i < m; ++i)
  {
    double p[3];
    fibonacci(i, m, p);
    points->SetPoint(i, p);
  }

  std::vector<float> reference;
  std::vector<Pass> passes;
  const char* backends[] = { "Sequential", "STDThread", "TBB" };
  for (const char* backend : backends)
  {
    vtkSMPTools::SetBackend(backend);
    Pass pass;
    pass.backend = backend;
    pass.threads = vtkSMPTools::GetEstimatedNumberOfThreads();
    vtkNew<vtkPoints> warped;
    const long before = status_bytes("VmRSS:");
    reset_peak();
    const auto t0 = std::chrono::steady_clock::now();
    warp->TransformPoints(points, warped);
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Negative when the output reuses memory the previous pass freed: nothing beyond it.
    pass.extra_bytes =
      std::max(0L, status_bytes("VmHWM:") - before - static_cast<long>(sizeof(float)) * 3 * m);
    const float* data = static_cast<const float*>(warped->GetVoidPointer(0));
    if (reference.empty())
    {
      reference.assign(data, data + 3 * m);
    }
    else
    {
      pass.same_bits = std::memcmp(reference.data(), data, sizeof(float) * 3 * m) == 0;
    }
    passes.push_back(pass);
  }

  std::ostringstream json;
  json << "{\"points\": " << m << ", \"landmarks\": " << n << ", \"update_s\": " << update
       << ", \"radius\": " << warp->GetSupportRadiusInUse() << ", \"passes\": [";
  for (std::size_t k = 0; k < passes.size(); ++k)
  {
    const Pass& p = passes[k];
    json << (k ? ", " : "") << "{\"backend\": \"" << p.backend << "\", \"threads\": " << p.threads
         << ", \"seconds\": " << p.seconds << ", \"rate\": " << m / p.seconds
         << ", \"extra_bytes\": " << p.extra_bytes
         << ", \"same_bits\": " << (p.same_bits ? "true" : "false") << "}";
  }
  json << "]}";
  if (out.empty())
  {
    std::printf("%s\n", json.str().c_str());
  }
  else
  {
    std::ofstream(out, std::ios::app) << json.str() << "\n";
  }
  return 0;
}
