// vtkCSRBFTransform from several threads: concurrent TransformPoint on one updated transform
// (as vtkImageReslice does), and two transforms updating at the same time in two threads. Each
// result is compared bit for bit with the same work done in one thread. This suite also runs in
// the ThreadSanitizer tree, where VTK's SMP back end is STDThread (VTK itself is not
// instrumented there; the threads are std::thread).

#include "allocation.h"
#include "landmark_fixture.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <array>
#include <thread>
#include <vector>

namespace
{

using landmarks::make_transform;
using landmarks::same_bits;
using landmarks::Set;
using landmarks::Vec3;

// The points through TransformPoint one by one, then through TransformPoints (in parallel with
// vtkSMPTools), one after the other: 6 doubles per point.
std::vector<double> warp(vtkCSRBFTransform* t, const std::vector<Vec3>& at)
{
  std::vector<double> out;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    out.insert(out.end(), y, y + 3);
  }
  auto in = landmarks::to_points(at);
  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  t->TransformPoints(in, moved);
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
  {
    const double* y = moved->GetPoint(i);
    out.insert(out.end(), y, y + 3);
  }
  return out;
}

int differences(const std::vector<double>& a, const std::vector<double>& b)
{
  if (a.size() != b.size())
  {
    return -1;
  }
  int wrong = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
  {
    wrong += !same_bits(a[i], b[i]);
  }
  return wrong;
}

//------------------------------------------------------------------------------
TEST(CSRBFTransformThreads, ConcurrentTransformPoint)
{
  const Set set = landmarks::jittered_grid(1000, 91u);
  auto t = make_transform(set, true);
  t->Update();
  const std::vector<Vec3> at = landmarks::probes(set, 4000, 1.0, 92u);
  std::vector<double> serial;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    serial.insert(serial.end(), y, y + 3);
  }

  // Four threads, each over every point, starting at different places (double and float).
  constexpr int threads = 4;
  std::vector<std::vector<double>> got(threads, std::vector<double>(serial.size()));
  std::vector<int> floatWrong(threads, 0);
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w)
  {
    pool.emplace_back(
      [&, w]
      {
        const std::size_t m = at.size();
        for (std::size_t k = 0; k < m; ++k)
        {
          const std::size_t i = (k + w * m / threads) % m;
          t->TransformPoint(at[i].data(), &got[w][3 * i]);
          const float xf[3] = { float(at[i][0]), float(at[i][1]), float(at[i][2]) };
          float yf[3], again[3];
          t->TransformPoint(xf, yf);
          t->TransformPoint(xf, again);
          floatWrong[w] += !same_bits(yf[0], again[0]) || !same_bits(yf[1], again[1]) ||
            !same_bits(yf[2], again[2]);
        }
      });
  }
  for (std::thread& th : pool)
  {
    th.join();
  }
  for (int w = 0; w < threads; ++w)
  {
    EXPECT_EQ(differences(got[w], serial), 0) << "thread " << w;
    EXPECT_EQ(floatWrong[w], 0) << "thread " << w;
  }
}

//------------------------------------------------------------------------------
// Two transforms of different landmarks and modes, each created, updated and used in a thread
// of its own at the same time, against the same work done afterwards in this thread. The first
// (3 000 landmarks) takes the iterative method, whose loops run on vtkSMPTools; the second
// (2 000) the envelope.
TEST(CSRBFTransformThreads, TwoTransformsUpdateAtTheSameTime)
{
  const Set sets[2] = { landmarks::jittered_grid(3000, 93u),
    landmarks::jittered_grid(2000, 94u, 0.2) };
  const bool global[2] = { true, false };
  std::vector<Vec3> at[2];
  std::vector<double> got[2];
  for (int w = 0; w < 2; ++w)
  {
    at[w] = landmarks::probes(sets[w], 3000, 1.0, 95u + w);
  }
  // VTK 9.1 builds its list of object factories on first use, without a lock: two threads that
  // make a process's first VTK objects at once may both build it, and one is lost (a leak that
  // LeakSanitizer reports). The process's first VTK object is made here, on one thread.
  vtkObjectFactory::GetRegisteredFactories();
  for (int round = 0; round < 2; ++round)
  {
    std::thread a([&] { got[0] = warp(make_transform(sets[0], global[0]), at[0]); });
    std::thread b([&] { got[1] = warp(make_transform(sets[1], global[1]), at[1]); });
    a.join();
    b.join();
    for (int w = 0; w < 2; ++w)
    {
      EXPECT_EQ(differences(got[w], warp(make_transform(sets[w], global[w]), at[w])), 0)
        << "transform " << w << ", round " << round;
    }
  }
}

//------------------------------------------------------------------------------
// Checked allocations made on several threads at once (as two transforms updating together make
// them) are all counted, and counting them is no data race: ThreadSanitizer's tree runs this.
TEST(CSRBFTransformThreads, AllocationsOnSeveralThreadsAreAllCounted)
{
  constexpr int threads = 4;
  constexpr int each = 50000;
  csrbf::fail_allocation(-1); // disarmed, the count set to 0
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w)
  {
    pool.emplace_back(
      []
      {
        for (int i = 0; i < each; ++i)
        {
          delete[] csrbf::new_array<char>(1);
        }
      });
  }
  for (std::thread& th : pool)
  {
    th.join();
  }
  EXPECT_EQ(csrbf::allocation_count(), long(threads) * each);
}

} // namespace
