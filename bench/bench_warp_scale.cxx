// bench_warp_scale: the warp at scale. M points through vtkCSRBFTransform::TransformPoints
// with N landmarks, on one thread (VTK's Sequential back end) and on every thread (STDThread
// and TBB): the rate of each, whether their outputs are the same bits, and the memory the warp
// itself takes beyond its input and output points.
//
//   bench_warp_scale [--points M] [--landmarks N] [--neighbours K] [--order file|shuffled]
//                    [--levels] [--backends B1,B2,...] [--repeat R] [--label TEXT]
//                    [--save FILE] [--compare FILE] [--tps K] [--out FILE]
//
// Points and landmarks lie on the unit sphere (Fibonacci lattices; the points are float, as in a
// mesh, M = 10^7 and N = 10^5 by default; M = 0 warps the landmarks themselves), the targets
// move every landmark by a smooth field of size 0.01 and the affine part is global. The radius
// is the automatic one (about 30 landmarks within reach of a landmark), or with --neighbours K
// the one that has K landmarks within reach of a point (2 sqrt(K / N) on the unit sphere). With
// --levels the field has levels from a quarter of the sphere's diagonal down to that radius.
// --order shuffled visits the points in a random order (a fixed seed) instead of the lattice's
// spiral, whose neighbours lie far apart.
// Each back end warps R times (default 1) and keeps its fastest; --save writes the warp of up to
// 10^6 of the points in double precision to FILE, --compare reports the largest difference of
// that warp from FILE's, relative to the largest displacement (the same case warped by another
// build), and in units of the rounding of the coordinates' scale (epsilon times the largest
// coordinate: p + u is rounded to those).
// --tps K also warps up to 10^5 of the points (one thread) with VTK's thin-plate spline (basis
// R) from K landmarks of the same lattice and field: its evaluation costs K terms a point, so
// its rate at N landmarks is about K / N times the one measured.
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
#include <vtkThinPlateSplineTransform.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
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
  double cpu_seconds = 0; // processor time of the fastest round, every thread's
  long extra_bytes = 0;
  bool same_bits = true;
};

//------------------------------------------------------------------------------
std::vector<std::string> split(const std::string& text)
{
  std::vector<std::string> parts;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ','))
  {
    parts.push_back(part);
  }
  return parts;
}

} // namespace

int main(int argc, char** argv)
{
  long m = 10000000, n = 100000, repeat = 1;
  double neighbours = 0;
  long tps = 0;
  bool shuffled = false, levels = false;
  std::string out, label, save, compare;
  std::vector<std::string> backends = { "Sequential", "STDThread", "TBB" };
  for (int a = 1; a < argc; ++a)
  {
    const std::string key = argv[a];
    const char* value = a + 1 < argc ? argv[a + 1] : "";
    if (key == "--levels")
    {
      levels = true;
      continue;
    }
    ++a;
    if (key == "--points")
    {
      m = std::atol(value);
    }
    else if (key == "--landmarks")
    {
      n = std::atol(value);
    }
    else if (key == "--neighbours")
    {
      neighbours = std::atof(value);
    }
    else if (key == "--order")
    {
      shuffled = std::string(value) == "shuffled";
    }
    else if (key == "--backends")
    {
      backends = split(value);
    }
    else if (key == "--repeat")
    {
      repeat = std::max(1L, std::atol(value));
    }
    else if (key == "--label")
    {
      label = value;
    }
    else if (key == "--save")
    {
      save = value;
    }
    else if (key == "--compare")
    {
      compare = value;
    }
    else if (key == "--tps")
    {
      tps = std::atol(value);
    }
    else if (key == "--out")
    {
      out = value;
    }
    else
    {
      std::fprintf(stderr, "bench_warp_scale: unknown option %s\n", key.c_str());
      return 2;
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
  if (neighbours > 0)
  {
    warp->SetSupportRadius(2.0 * std::sqrt(neighbours / static_cast<double>(n)));
  }
  if (levels)
  {
    warp->SetCoarseRadius(0.25 * 2.0 * std::sqrt(3.0));
  }
  const auto u0 = std::chrono::steady_clock::now();
  warp->Update();
  const double update =
    std::chrono::duration<double>(std::chrono::steady_clock::now() - u0).count();

  vtkNew<vtkPoints> points; // float
  const long count = m > 0 ? m : n;
  points->SetNumberOfPoints(count);
  std::vector<long> order(count);
  for (long i = 0; i < count; ++i)
  {
    order[i] = i;
  }
  if (shuffled)
  {
    std::shuffle(order.begin(), order.end(), std::mt19937_64(20261213));
  }
  for (long i = 0; i < count; ++i)
  {
    double p[3];
    fibonacci(order[i], count, p);
    points->SetPoint(i, p);
  }
  m = count;

  std::vector<float> reference;
  std::vector<Pass> passes;
  double difference = -1, ulps = 0;
  for (const std::string& backend : backends)
  {
    vtkSMPTools::SetBackend(backend.c_str());
    Pass pass;
    pass.backend = backend;
    pass.threads = vtkSMPTools::GetEstimatedNumberOfThreads();
    for (long r = 0; r < repeat; ++r)
    {
      vtkNew<vtkPoints> warped;
      const long before = status_bytes("VmRSS:");
      reset_peak();
      const double c0 = std::clock() / static_cast<double>(CLOCKS_PER_SEC);
      const auto t0 = std::chrono::steady_clock::now();
      warp->TransformPoints(points, warped);
      const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const double cpu = std::clock() / static_cast<double>(CLOCKS_PER_SEC) - c0;
      // Negative when the output reuses memory the previous pass freed: nothing beyond it.
      const long extra =
        std::max(0L, status_bytes("VmHWM:") - before - static_cast<long>(sizeof(float)) * 3 * m);
      if (r == 0 || seconds < pass.seconds)
      {
        pass.seconds = seconds;
        pass.cpu_seconds = cpu;
      }
      pass.extra_bytes = std::max(pass.extra_bytes, extra);
      const float* data = static_cast<const float*>(warped->GetVoidPointer(0));
      if (reference.empty())
      {
        reference.assign(data, data + 3 * m);
      }
      else if (std::memcmp(reference.data(), data, sizeof(float) * 3 * m) != 0)
      {
        pass.same_bits = false;
      }
    }
    passes.push_back(pass);
  }
  if (!save.empty() || !compare.empty())
  {
    // The comparison between builds runs in double: up to 10^6 of the points, as doubles,
    // warped once more into double points (float outputs would hide differences below 10^-7).
    const long count = std::min(m, 1000000L);
    vtkNew<vtkPoints> exact, moved;
    exact->SetDataTypeToDouble();
    moved->SetDataTypeToDouble();
    exact->SetNumberOfPoints(count);
    for (long i = 0; i < count; ++i)
    {
      exact->SetPoint(i, points->GetPoint(i));
    }
    warp->TransformPoints(exact, moved);
    const double* out = static_cast<const double*>(moved->GetVoidPointer(0));
    if (!save.empty())
    {
      std::ofstream(save, std::ios::binary)
        .write(reinterpret_cast<const char*>(out),
          static_cast<std::streamsize>(sizeof(double) * 3 * count));
    }
    std::vector<double> other(3 * count);
    std::ifstream in(compare.empty() ? std::string() : compare, std::ios::binary);
    if (!compare.empty() &&
      in.read(reinterpret_cast<char*>(other.data()),
        static_cast<std::streamsize>(sizeof(double) * other.size())))
    {
      // Largest difference from the other build's output, relative to the largest
      // displacement.
      const double* at = static_cast<const double*>(exact->GetVoidPointer(0));
      // And in rounding units of the coordinates' scale (p + u is rounded to those).
      double largest = 0, worst = 0, scale = 0;
      for (long k = 0; k < 3 * count; ++k)
      {
        largest = std::max(largest, std::abs(out[k] - at[k]));
        worst = std::max(worst, std::abs(out[k] - other[k]));
        scale = std::max(scale, std::abs(at[k]));
      }
      difference = largest > 0 ? worst / largest : worst;
      ulps = scale > 0 ? worst / (std::numeric_limits<double>::epsilon() * scale) : 0.0;
    }
  }

  double tps_rate = 0;
  if (tps > 0)
  {
    // The thin-plate spline from tps landmarks of the same lattice and field, one thread.
    vtkNew<vtkPoints> tps_source, tps_target, tps_points, tps_warped;
    for (long i = 0; i < tps; ++i)
    {
      double p[3], q[3];
      source->GetPoint(i * n / tps, p);
      target->GetPoint(i * n / tps, q);
      tps_source->InsertNextPoint(p);
      tps_target->InsertNextPoint(q);
    }
    const long count = std::min(m, 100000L);
    for (long i = 0; i < count; ++i)
    {
      tps_points->InsertNextPoint(points->GetPoint(i));
    }
    vtkNew<vtkThinPlateSplineTransform> spline;
    spline->SetBasisToR();
    spline->SetSourceLandmarks(tps_source);
    spline->SetTargetLandmarks(tps_target);
    spline->Update();
    vtkSMPTools::SetBackend("Sequential");
    const auto t0 = std::chrono::steady_clock::now();
    spline->TransformPoints(tps_points, tps_warped);
    tps_rate = count / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

  std::ostringstream json;
  json << "{\"label\": \"" << label << "\", \"points\": " << m << ", \"landmarks\": " << n
       << ", \"order\": \"" << (shuffled ? "shuffled" : "file")
       << "\", \"levels\": " << warp->GetNumberOfLevels() << ", \"neighbours\": " << neighbours
       << ", \"update_s\": " << update << ", \"radius\": " << warp->GetSupportRadiusInUse()
       << ", \"difference\": " << difference << ", \"ulps\": " << ulps
       << ", \"tps_landmarks\": " << tps << ", \"tps_rate\": " << tps_rate << ", \"passes\": [";
  for (std::size_t k = 0; k < passes.size(); ++k)
  {
    const Pass& p = passes[k];
    json << (k ? ", " : "") << "{\"backend\": \"" << p.backend << "\", \"threads\": " << p.threads
         << ", \"seconds\": " << p.seconds << ", \"cpu_seconds\": " << p.cpu_seconds
         << ", \"rate\": " << m / p.seconds << ", \"extra_bytes\": " << p.extra_bytes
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
