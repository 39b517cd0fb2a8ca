// libFuzzer harness for vtkMatrixSolver::Solve on arbitrary points, orders, band limits, radii
// and right-hand sides.
//
// The input bytes give n (0 .. 40) and then, each from a menu that mixes ordinary and
// pathological values:
//   - coordinates: on a coarse grid (so that coincident points, coplanar and collinear sets
//     come up often), ordinary floats, or any bit pattern (NaN, inf, subnormals, huge values);
//   - the order List: a permutation of 0 .. n - 1, or any ids in 0 .. n - 1 (repeats allowed);
//   - Max: near the useful range (-3 .. n + 3), moderately large (up to 2^16), or extreme
//     (INT_MIN, INT_MAX and their neighbours), which drives Env's capacity 4 n w far beyond
//     what may be allocated (run_fuzzer.sh caps single allocations at 2 GiB), so that the
//     fallback capacity and the growth path run;
//   - Radius: ordinary, zero, negative, subnormal, huge, infinite or NaN;
//   - BX, BY, BZ: any bit patterns.
// Solve must return 1 with three arrays of n + 4 entries (four when n = 0), throw nothing (no
// allocation is refused here, and n is far from the int limits), and neither crash nor meet
// undefined behaviour. The values are not checked: on such inputs they may be anything the
// solver's documentation allows (FactorError set, infinities, NaNs).
#include "envelope_cholesky.h"
#include "vtkMatrixSolver.h"

#include "vtkNew.h"
#include "vtkPoints.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

namespace
{

constexpr int max_points = 40;

float any_float(FuzzedDataProvider& in)
{
  const auto bits = in.ConsumeIntegral<std::uint32_t>();
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

float coordinate(FuzzedDataProvider& in, int kind)
{
  switch (kind)
  {
    case 0:
      return static_cast<float>(in.ConsumeIntegralInRange<int>(-6, 6)) * 0.5f;
    case 1:
      return in.ConsumeFloatingPointInRange<float>(-10.0f, 10.0f);
    default:
      return any_float(in);
  }
}

int band_limit(FuzzedDataProvider& in, int n)
{
  const int extreme[] = {
    INT_MIN, INT_MIN + 1, INT_MIN + 2, -1, 0, 1, INT_MAX - 2, INT_MAX - 1, INT_MAX
  };
  switch (in.ConsumeIntegralInRange<int>(0, 2))
  {
    case 0:
      return in.ConsumeIntegralInRange<int>(-3, n + 3);
    case 1:
      return in.ConsumeIntegralInRange<int>(n + 4, 1 << 16);
    default:
      return extreme[in.ConsumeIntegralInRange<int>(0, int(sizeof extreme / sizeof *extreme) - 1)];
  }
}

float radius(FuzzedDataProvider& in)
{
  const float special[] = { 0.0f,
    -0.0f,
    -1.0f,
    -3.0f,
    std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::min(),
    std::numeric_limits<float>::max(),
    std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN() };
  switch (in.ConsumeIntegralInRange<int>(0, 2))
  {
    case 0:
      return in.ConsumeFloatingPointInRange<float>(0.1f, 8.0f);
    case 1:
      return special[in.ConsumeIntegralInRange<int>(0, int(sizeof special / sizeof *special) - 1)];
    default:
      return any_float(in);
  }
}

void fail(const char* what)
{
  std::fprintf(stderr, "fuzz_solve: %s\n", what);
  std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  FuzzedDataProvider in(data, size);
  const int n = in.ConsumeIntegralInRange<int>(0, max_points);
  const int coordinates = in.ConsumeIntegralInRange<int>(0, 2);
  const bool permutation = in.ConsumeBool();
  const int max = band_limit(in, n);
  const float R = radius(in);

  vtkNew<vtkPoints> points;
  for (int i = 0; i < n; ++i)
  {
    const float x = coordinate(in, coordinates);
    const float y = coordinate(in, coordinates);
    const float z = coordinate(in, coordinates);
    points->InsertNextPoint(x, y, z);
  }
  // Exactly sized heap arrays, so that AddressSanitizer sees any access beyond n.
  std::unique_ptr<int[]> list(new int[std::max(n, 1)]);
  std::iota(list.get(), list.get() + n, 0);
  for (int i = 0; i < n; ++i)
  {
    if (permutation)
    {
      std::swap(list[i], list[in.ConsumeIntegralInRange<int>(i, n - 1)]);
    }
    else
    {
      list[i] = in.ConsumeIntegralInRange<int>(0, n - 1);
    }
  }
  std::unique_ptr<float[]> b[3];
  for (auto& side : b)
  {
    side.reset(new float[std::max(n, 1)]);
    for (int i = 0; i < n; ++i)
    {
      side[i] = any_float(in);
    }
  }

  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(R);
  solver->SetPointArray(points);
  solver->SetList(list.get());
  solver->SetMax(max);
  solver->SetBX(b[0].get());
  solver->SetBY(b[1].get());
  solver->SetBZ(b[2].get());
  try
  {
    if (solver->Solve() != 1)
    {
      fail("Solve returned a value other than 1");
    }
  }
  catch (const char* message)
  {
    std::fprintf(stderr, "fuzz_solve: Solve threw \"%s\"\n", message);
    std::abort();
  }
  if (csrbf::FactorError != 0 && csrbf::FactorError != 1)
  {
    fail("FactorError is neither 0 nor 1");
  }
  float* coeff[3] = {
    solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ()
  };
  for (float* c : coeff)
  {
    if (!c)
    {
      fail("Solve stored no coefficient array");
    }
    // Every entry is read, so that ASan sees an array shorter than n + 4.
    volatile float sink = 0;
    for (int i = 0; i < n + 4; ++i)
    {
      sink = c[i];
    }
    (void)sink;
    delete[] c;
  }
  return 0;
}
