// The inverse of vtkCSRBFTransform picks the preimage the landmarks name: 20 landmarks whose
// targets carry noise of about 5 % of the set's extent, with a support radius small enough for
// the field to fold. Each target landmark maps back to its own source landmark and a point near
// it near it, where vtkWarpTransform's own first guess (2p - f(p)) lands some of them on another
// preimage; and concurrent inverse calls give the bits of one thread.

#include "landmark_fixture.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkSmartPointer.h>

#include <random>
#include <thread>
#include <vector>

namespace
{

using landmarks::distance;
using landmarks::Vec3;

// The transform, with vtkWarpTransform's own inverse (Newton from 2p - f(p)) callable beside it.
class DefaultGuessTransform : public vtkCSRBFTransform
{
public:
  static DefaultGuessTransform* New();
  vtkTypeMacro(DefaultGuessTransform, vtkCSRBFTransform);

  Vec3 DefaultInverse(const Vec3& p)
  {
    this->Update();
    Vec3 x;
    double derivative[3][3];
    this->vtkWarpTransform::InverseTransformDerivative(p.data(), x.data(), derivative);
    return x;
  }
};
vtkStandardNewMacro(DefaultGuessTransform);

// 20 sources in the unit cube; targets moved by Gaussian noise of 0.05 per coordinate.
struct NoisySet
{
  std::vector<Vec3> s, t;
};

NoisySet noisy_set(unsigned seed)
{
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, 0.05);
  NoisySet set;
  for (int i = 0; i < 20; ++i)
  {
    const Vec3 s = { unit(random), unit(random), unit(random) };
    set.s.push_back(s);
    set.t.push_back({ s[0] + noise(random), s[1] + noise(random), s[2] + noise(random) });
  }
  return set;
}

vtkSmartPointer<DefaultGuessTransform> make_transform(const NoisySet& set)
{
  auto t = vtkSmartPointer<DefaultGuessTransform>::New();
  t->SetSourceLandmarks(landmarks::to_points(set.s));
  t->SetTargetLandmarks(landmarks::to_points(set.t));
  t->SetSupportRadius(0.3);
  return t;
}

Vec3 warp_point(vtkAbstractTransform* t, const Vec3& p)
{
  Vec3 y;
  t->TransformPoint(p.data(), y.data());
  return y;
}

const unsigned seeds[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

} // namespace

//------------------------------------------------------------------------------
// Each target landmark goes back to its own source, and a point 0.5 % of the extent from it
// goes back to a true preimage within 3 % of the extent of that source. vtkWarpTransform's first
// guess lands at least one target landmark of these sets farther than 5 % of the extent from its
// source (on another preimage, or nowhere).
TEST(CSRBFTransformInverse, TargetLandmarksGoBackToTheirOwnSources)
{
  int default_strays = 0;
  double default_worst = 0;
  for (unsigned seed : seeds)
  {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const NoisySet set = noisy_set(seed);
    vtkSmartPointer<DefaultGuessTransform> forward = make_transform(set);
    vtkAbstractTransform* inverse = forward->GetInverse();
    for (std::size_t k = 0; k < set.s.size(); ++k)
    {
      SCOPED_TRACE("landmark " + std::to_string(k));
      EXPECT_LE(distance(warp_point(inverse, set.t[k]), set.s[k]), 1e-9);

      const Vec3 near = { set.t[k][0] + 0.003, set.t[k][1] - 0.0025, set.t[k][2] + 0.00275 };
      const Vec3 back = warp_point(inverse, near);
      EXPECT_LE(distance(warp_point(forward, back), near), 1e-3); // InverseTolerance
      EXPECT_LE(distance(back, set.s[k]), 0.03);

      const double stray = distance(forward->DefaultInverse(set.t[k]), set.s[k]);
      default_strays += stray > 0.05;
      default_worst = std::max(default_worst, stray);
    }
  }
  EXPECT_GT(default_strays, 0) << "the default guess found every source: the sets test nothing";
  std::cout << "vtkWarpTransform's own guess: " << default_strays
            << " target landmarks sent farther than 5 % of the extent, the farthest "
            << default_worst << "\n";
}

//------------------------------------------------------------------------------
// Far from every target landmark there is no landmark guess; the inverse still inverts.
TEST(CSRBFTransformInverse, PointsFarFromTheLandmarksStillInvert)
{
  const NoisySet set = noisy_set(3);
  vtkSmartPointer<DefaultGuessTransform> forward = make_transform(set);
  vtkAbstractTransform* inverse = forward->GetInverse();
  for (const Vec3& p : { Vec3{ 2.0, 2.0, 2.0 }, Vec3{ -1.0, 0.5, 0.5 }, Vec3{ 0.5, 0.5, 3.0 } })
  {
    EXPECT_LE(distance(warp_point(forward, warp_point(inverse, p)), p), 1e-3);
  }
}

//------------------------------------------------------------------------------
// The inverse from four threads at once gives the bits of one thread (the landmark index is
// built when the transform updates, not at the first query).
TEST(CSRBFTransformInverse, ConcurrentInversesGiveTheSameBits)
{
  const NoisySet set = noisy_set(5);
  vtkSmartPointer<DefaultGuessTransform> forward = make_transform(set);
  vtkAbstractTransform* inverse = forward->GetInverse();
  inverse->Update();
  std::vector<Vec3> points;
  for (const Vec3& t : set.t)
  {
    points.push_back(t);
    points.push_back({ t[0] + 0.003, t[1] - 0.0025, t[2] + 0.00275 });
  }
  auto run = [&](std::vector<Vec3>& out)
  {
    for (const Vec3& p : points)
    {
      Vec3 x;
      inverse->InternalTransformPoint(p.data(), x.data());
      out.push_back(x);
    }
  };
  std::vector<Vec3> serial;
  run(serial);
  std::vector<std::vector<Vec3>> parallel(4);
  std::vector<std::thread> threads;
  for (auto& out : parallel)
  {
    threads.emplace_back(run, std::ref(out));
  }
  for (auto& thread : threads)
  {
    thread.join();
  }
  for (const auto& out : parallel)
  {
    ASSERT_EQ(out.size(), serial.size());
    for (std::size_t i = 0; i < out.size(); ++i)
    {
      EXPECT_TRUE(landmarks::same_bits(out[i], serial[i])) << "point " << i;
    }
  }
}
