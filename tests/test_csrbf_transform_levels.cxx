// vtkCSRBFTransform's multilevel field (CoarseRadius): two and three levels against a dense
// double-precision solve of the same construction (the radii and landmark subsets the transform
// reports, each level interpolating what the levels before left over), the Jacobian and the
// inverse on the sum of the levels, one level as before, far points unmoved, the same bits on
// every back end and thread count, a target-only edit, the refusal of a level that cannot fit,
// and landmarks symmetric across planes giving levels and a field just as symmetric.

#include "event_observers.h"
#include "landmark_fixture.h"
#include "smp_backends.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkCommand.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace
{

using landmarks::make_transform;
using landmarks::Reference;
using landmarks::same_bits;
using landmarks::Set;
using landmarks::Vec3;

//------------------------------------------------------------------------------
// n landmarks on the unit sphere (a Fibonacci lattice: even spacing), displaced by a smooth
// field of amplitude about 0.05 and a little of every landmark's own.
Set sphere(int n)
{
  Set set;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const Vec3 p{ r * std::cos(golden * i), r * std::sin(golden * i), z };
    set.s.push_back(p);
    set.t.push_back({ p[0] + 0.05 * std::sin(2 * p[0] + p[1]) + 0.002 * std::sin(97.0 * i),
      p[1] + 0.05 * std::cos(3 * p[2]),
      p[2] + 0.05 * p[0] * p[1] + 0.002 * std::cos(89.0 * i) });
  }
  return set;
}

//------------------------------------------------------------------------------
// The multilevel field, densely: level l interpolates, at its landmarks (ids into the set), the
// displacement less what levels 0 .. l-1 give there; the affine part (global) with level 0.
class LevelsReference
{
public:
  LevelsReference(const Set& set,
    const std::vector<double>& radii,
    const std::vector<std::vector<vtkIdType>>& members,
    bool global,
    double lambda)
  {
    for (std::size_t l = 0; l < radii.size(); ++l)
    {
      Set level;
      for (vtkIdType j : members[l])
      {
        const Vec3& s = set.s[j];
        Vec3 left = this->displacement(s);
        Vec3 t;
        for (int k = 0; k < 3; ++k)
        {
          t[k] = s[k] + (set.t[j][k] - s[k]) - left[k];
        }
        level.s.push_back(s);
        level.t.push_back(t);
      }
      this->levels.emplace_back(new Reference(level, radii[l], global && l == 0, lambda));
    }
  }

  // The sum of the levels' displacements at x.
  Vec3 displacement(const Vec3& x) const
  {
    Vec3 u{ 0.0, 0.0, 0.0 };
    for (const auto& level : this->levels)
    {
      const Vec3 y = (*level)(x);
      for (int k = 0; k < 3; ++k)
      {
        u[k] += y[k] - x[k];
      }
    }
    return u;
  }

private:
  std::vector<std::unique_ptr<Reference>> levels;
};

std::vector<vtkIdType> level_ids(vtkCSRBFTransform* t, int level)
{
  vtkNew<vtkIdList> ids;
  t->GetLevelLandmarkIds(level, ids);
  std::vector<vtkIdType> out(ids->begin(), ids->end());
  std::sort(out.begin(), out.end());
  return out;
}

// A transform whose update was refused is the identity: a point goes through unchanged.
void expect_identity(vtkCSRBFTransform* t)
{
  const double x[3] = { 0.3, 0.2, 0.9 };
  double y[3];
  t->TransformPoint(x, y);
  EXPECT_EQ(y[0], x[0]);
  EXPECT_EQ(y[1], x[1]);
  EXPECT_EQ(y[2], x[2]);
}

//------------------------------------------------------------------------------
// Two and three levels: what the transform reports (radii, nested subsets, the last of every
// landmark), its field against the dense construction, every landmark hit, the Jacobian against
// central differences of the reference, the inverse of warped landmarks, progress from 0 to 1.
struct LevelsCase
{
  const char* name;
  double coarse; // times the fine radius
  int levels;
  bool global;
  double lambda;
};

class Levels : public testing::TestWithParam<LevelsCase>
{
};

TEST_P(Levels, MatchTheDenseConstructionAndHitTheLandmarks)
{
  const LevelsCase& c = GetParam();
  const Set set = sphere(900);
  const double fine = 0.3; // about 20 landmarks within reach
  auto t = make_transform(set, c.global, c.lambda, fine);
  t->SetCoarseRadius(c.coarse * fine);
  vtkNew<ProgressRecorder> progress;
  t->AddObserver(vtkCommand::ProgressEvent, progress);
  t->Update();

  ASSERT_EQ(t->GetNumberOfLevels(), c.levels);
  std::vector<double> radii;
  std::vector<std::vector<vtkIdType>> members;
  for (int l = 0; l < c.levels; ++l)
  {
    radii.push_back(t->GetLevelRadius(l));
    members.push_back(level_ids(t, l));
    EXPECT_EQ(static_cast<vtkIdType>(members.back().size()), t->GetLevelNumberOfLandmarks(l));
    EXPECT_GT(t->GetLevelNeighbours(l), 5.0) << "level " << l;
  }
  EXPECT_DOUBLE_EQ(radii.front(), c.coarse * fine);
  EXPECT_DOUBLE_EQ(radii.back(), fine);
  EXPECT_EQ(members.back().size(), set.s.size());
  for (int l = 0; l + 1 < c.levels; ++l)
  {
    EXPECT_LE(radii[l] / radii[l + 1], 2.0 + 1e-12);
    EXPECT_LT(members[l].size(), members[l + 1].size());
    EXPECT_TRUE(std::includes(
      members[l + 1].begin(), members[l + 1].end(), members[l].begin(), members[l].end()))
      << "level " << l << " is not within level " << l + 1;
  }

  const LevelsReference reference(set, radii, members, c.global, c.lambda);
  const double diagonal = set.diagonal();
  std::vector<Vec3> at = landmarks::probes(set, 300, 0.2, 3u);
  at.insert(at.end(), set.s.begin(), set.s.begin() + 100);
  double worst = 0.0;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    const Vec3 u = reference.displacement(x);
    for (int k = 0; k < 3; ++k)
    {
      worst = std::max(worst, std::abs(y[k] - (x[k] + u[k])));
    }
  }
  EXPECT_LT(worst, 1e-11 * diagonal);

  if (c.lambda == 0.0)
  {
    double miss = 0.0;
    for (std::size_t j = 0; j < set.s.size(); ++j)
    {
      double y[3];
      t->TransformPoint(set.s[j].data(), y);
      miss = std::max(miss, landmarks::distance({ y[0], y[1], y[2] }, set.t[j]));
    }
    EXPECT_LT(miss, 1e-9 * diagonal);
    // The inverse (Newton on the sum of the levels) takes a target back to its source.
    for (std::size_t j = 0; j < set.s.size(); j += 97)
    {
      double back[3];
      t->GetInverse()->TransformPoint(set.t[j].data(), back);
      EXPECT_LT(landmarks::distance({ back[0], back[1], back[2] }, set.s[j]), 1e-6) << j;
    }
  }

  // The Jacobian against central differences of the reference.
  const double h = 1e-5;
  for (std::size_t p = 0; p < at.size(); p += 37)
  {
    const Vec3& x = at[p];
    double y[3], J[3][3];
    t->InternalTransformDerivative(x.data(), y, J);
    for (int k = 0; k < 3; ++k)
    {
      Vec3 a = x, b = x;
      a[k] += h;
      b[k] -= h;
      const Vec3 ua = reference.displacement(a), ub = reference.displacement(b);
      for (int i = 0; i < 3; ++i)
      {
        const double expected = (i == k ? 1.0 : 0.0) + (ua[i] - ub[i]) / (2 * h);
        EXPECT_NEAR(J[i][k], expected, 1e-6) << "point " << p << ", d" << i << "/dx" << k;
      }
    }
  }

  const std::vector<double>& seen = progress->Seen;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1.0);
  for (std::size_t i = 1; i < seen.size(); ++i)
  {
    EXPECT_LE(seen[i - 1], seen[i]) << "report " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(CSRBFTransform,
  Levels,
  testing::Values(LevelsCase{ "two_global", 1.8, 2, true, 0.0 },
    LevelsCase{ "three_none", 3.5, 3, false, 0.0 },
    LevelsCase{ "three_global_regularised", 3.9, 3, true, 0.01 }),
  [](const testing::TestParamInfo<LevelsCase>& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// Landmarks symmetric across axis planes: a 2-D case's slab one cell thick (every landmark on one
// face with a twin on the other) and volumes symmetric across one plane or two. The sources are
// mirror images of each other and so are the displacements (the component normal to a plane
// changes sign); landmarks on a plane move along it.
struct Mirrored
{
  Set set;
  int planes = 0; // bit k: symmetric across x_k = centre[k]
  Vec3 centre{ 0.0, 0.0, 0.0 };

  // p mirrored across the planes of `across` (bits as planes).
  Vec3 mirror(Vec3 p, int across) const
  {
    for (int k = 0; k < 3; ++k)
    {
      if (across & (1 << k))
      {
        p[k] = 2.0 * this->centre[k] - p[k];
      }
    }
    return p;
  }

  // The source landmark (and its target) and its images across every combination of planes,
  // each place once; d is the displacement at p, p on the side below every plane (or on it).
  void add_with_images(const Vec3& p, const Vec3& d)
  {
    std::vector<Vec3> seen;
    for (int across = 0; across < 8; ++across)
    {
      if ((across & this->planes) != across)
      {
        continue;
      }
      const Vec3 q = this->mirror(p, across);
      if (std::find(seen.begin(), seen.end(), q) != seen.end())
      {
        continue; // p lies on that plane
      }
      seen.push_back(q);
      Vec3 t = q;
      for (int k = 0; k < 3; ++k)
      {
        t[k] += (across & (1 << k)) ? -d[k] : d[k];
      }
      this->set.s.push_back(q);
      this->set.t.push_back(t);
    }
  }
};

// A slab between z = 0.3 and z = 0.3 + thickness over a jittered 18 x 18 grid of [0, 1]^2 (twins
// with equal x and y), moving in its plane; with `apart`, the faces also move apart (0.01 at most).
Mirrored slab(double thickness, bool apart)
{
  Mirrored m;
  m.planes = 4;
  m.centre = { 0.5, 0.5, 0.3 + 0.5 * thickness };
  std::mt19937 rng(11u);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const int side = 18;
  for (int i = 0; i < side * side; ++i)
  {
    const Vec3 p{
      (i % side + 0.5 + jitter(rng)) / side, (i / side + 0.5 + jitter(rng)) / side, 0.3
    };
    m.add_with_images(p,
      { 0.05 * std::sin(3.0 * p[0] + p[1]),
        0.04 * std::cos(2.0 * p[1] - p[0]),
        apart ? -0.01 * std::cos(p[0] * p[1]) : 0.0 });
  }
  return m;
}

// Symmetric across x = 0.7 and, with bit 1 of `planes`, y = 0.4: a jittered grid fills the part of
// the box below the planes (five layers of cells along x, three along y or else eight, eight
// along z), a layer of landmarks lies on each plane, and the rest are their mirror images.
Mirrored volume(int planes)
{
  Mirrored m;
  m.planes = planes;
  m.centre = { 0.7, 0.4, 0.5 };
  std::mt19937 rng(12u + static_cast<unsigned>(planes));
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  const int cells[3] = { 5, (planes & 2) ? 3 : 8, 8 };
  const double extent[3] = { 0.7, (planes & 2) ? 0.4 : 1.0, 1.0 };
  // Layers 0 .. cells-1 jittered, and for a mirrored axis the layer `cells` on the plane.
  const int layers[3] = { cells[0] + 1, cells[1] + ((planes & 2) ? 1 : 0), cells[2] };
  for (int i = 0; i < layers[0]; ++i)
  {
    for (int j = 0; j < layers[1]; ++j)
    {
      for (int k = 0; k < layers[2]; ++k)
      {
        const int at[3] = { i, j, k };
        Vec3 p;
        for (int a = 0; a < 3; ++a)
        {
          const double u = at[a] + 0.5 + jitter(rng);
          p[a] = at[a] == cells[a] ? m.centre[a] : extent[a] * u / cells[a];
        }
        // Zero across a plane on it: a landmark on a plane moves along it.
        m.add_with_images(p,
          { 0.06 * (m.centre[0] - p[0]) * std::cos(2.0 * p[1] + p[2]),
            0.03 * std::sin(3.0 * p[2] - p[0]) * ((planes & 2) ? (m.centre[1] - p[1]) : 1.0),
            0.02 * std::cos(2.0 * p[0] * p[1]) });
      }
    }
  }
  return m;
}

// The largest distance from a mirror image of a member of a level to the nearest member (0: the
// level is its own mirror image).
double lopsided(const Mirrored& m, const std::vector<vtkIdType>& ids)
{
  double worst = 0.0;
  for (vtkIdType i : ids)
  {
    for (int across = 1; across < 8; ++across)
    {
      if ((across & m.planes) != across)
      {
        continue;
      }
      const Vec3 q = m.mirror(m.set.s[i], across);
      double nearest = HUGE_VAL;
      for (vtkIdType j : ids)
      {
        nearest = std::min(nearest, landmarks::distance(q, m.set.s[j]));
      }
      worst = std::max(worst, nearest);
    }
  }
  return worst;
}

struct MirroredCase
{
  const char* name;
  Mirrored (*make)();
  double fine;
  double coarse; // times fine
  bool global;
  bool iterative; // SetSolverMethodToIterative: mirrored to its tolerance only
};

void PrintTo(const MirroredCase& c, std::ostream* os)
{
  *os << c.name;
}

class MirroredLevels : public testing::TestWithParam<MirroredCase>
{
};

// Every level a mirror image of itself, the warp of mirror-image points mirrored to rounding (to
// the iterative method's tolerance with that method, as for one level), every landmark hit and
// the field that of the dense construction of the same levels.
TEST_P(MirroredLevels, KeepTheLandmarksSymmetry)
{
  const MirroredCase& c = GetParam();
  const Mirrored m = c.make();
  const double diagonal = m.set.diagonal();
  auto t = make_transform(m.set, c.global, 0.0, c.fine);
  t->SetCoarseRadius(c.coarse * c.fine);
  if (c.iterative)
  {
    t->SetSolverMethodToIterative();
  }
  t->Update();
  ASSERT_GE(t->GetNumberOfLevels(), 3);
  std::vector<double> radii;
  std::vector<std::vector<vtkIdType>> members;
  for (int l = 0; l < t->GetNumberOfLevels(); ++l)
  {
    radii.push_back(t->GetLevelRadius(l));
    members.push_back(level_ids(t, l));
    EXPECT_LT(lopsided(m, members.back()), 1e-12) << "level " << l;
  }

  const std::vector<Vec3> at = landmarks::probes(m.set, 300, 0.1, 7u);
  double worst = 0.0;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    for (int across = 1; across < 8; ++across)
    {
      if ((across & m.planes) != across)
      {
        continue;
      }
      double z[3];
      t->TransformPoint(m.mirror(x, across).data(), z);
      const Vec3 back = m.mirror({ z[0], z[1], z[2] }, across);
      worst = std::max(worst, landmarks::distance(back, { y[0], y[1], y[2] }));
    }
  }
  EXPECT_LT(worst, (c.iterative ? t->GetIterativeTolerance() : 1e-12) * diagonal);

  if (c.iterative)
  {
    return; // the dense construction is matched to the tolerance only, as for one level
  }
  EXPECT_LT(landmarks::worst_landmark(t, m.set), 1e-12 * diagonal);
  const LevelsReference reference(m.set, radii, members, c.global, 0.0);
  double from_dense = 0.0;
  for (std::size_t p = 0; p < at.size(); p += 3)
  {
    double y[3];
    t->TransformPoint(at[p].data(), y);
    const Vec3 u = reference.displacement(at[p]);
    for (int k = 0; k < 3; ++k)
    {
      from_dense = std::max(from_dense, std::abs(y[k] - (at[p][k] + u[k])));
    }
  }
  EXPECT_LT(from_dense, 1e-11 * diagonal);
}

INSTANTIATE_TEST_SUITE_P(CSRBFTransform,
  MirroredLevels,
  testing::Values(
    // The 2-D case: a slab 10^-3 of the fine radius thick, its twins in every coarse level.
    MirroredCase{ "thin_slab", [] { return slab(1.5e-4, false); }, 0.15, 2.5, true, false },
    MirroredCase{ "thin_slab_far", [] { return slab(1.5e-4, false); }, 0.15, 7.0, false, false },
    MirroredCase{ "thick_slab_apart", [] { return slab(0.1, true); }, 0.15, 4.0, true, false },
    MirroredCase{ "across_x", [] { return volume(1); }, 0.3, 2.5, true, false },
    MirroredCase{ "across_x_far", [] { return volume(1); }, 0.3, 5.0, false, false },
    MirroredCase{ "across_x_and_y", [] { return volume(3); }, 0.3, 3.5, true, false },
    MirroredCase{ "across_x_iterative", [] { return volume(1); }, 0.3, 5.0, true, true }),
  [](const testing::TestParamInfo<MirroredCase>& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------
// A coarse radius that does not reach farther than the fine one is one level, with the bits of
// no coarse radius at all.
TEST(CSRBFTransformLevels, ACoarseRadiusNotAboveTheFineOneIsOneLevel)
{
  const Set set = sphere(600);
  const std::vector<Vec3> at = landmarks::probes(set, 200, 0.3, 4u);
  std::vector<double> first;
  for (double coarse : { 0.0, 0.2, 0.35 })
  {
    auto t = make_transform(set, true, 0.0, 0.35);
    t->SetCoarseRadius(coarse);
    t->Update();
    ASSERT_EQ(t->GetNumberOfLevels(), 1) << coarse;
    std::vector<double> got;
    for (const Vec3& x : at)
    {
      double y[3];
      t->TransformPoint(x.data(), y);
      got.insert(got.end(), y, y + 3);
    }
    if (first.empty())
    {
      first = got;
      continue;
    }
    for (std::size_t k = 0; k < got.size(); ++k)
    {
      ASSERT_TRUE(same_bits(got[k], first[k])) << "coarse " << coarse << ", value " << k;
    }
  }
}

//------------------------------------------------------------------------------
// Strictly local: a point farther than the coarse radius from every landmark stays, bit for bit.
TEST(CSRBFTransformLevels, StrictlyLocalLeavesPointsBeyondTheCoarseRadius)
{
  const Set set = sphere(900);
  auto t = make_transform(set, false, 0.0, 0.3);
  t->SetCoarseRadius(1.0);
  t->Update();
  ASSERT_GE(t->GetNumberOfLevels(), 3);
  // On a sphere of radius 2.05 and at the centre-free far corner: more than 1 from the unit sphere.
  int checked = 0;
  for (const Vec3& d : sphere(200).s)
  {
    const Vec3 x{ 2.05 * d[0], 2.05 * d[1], 2.05 * d[2] };
    double y[3];
    t->TransformPoint(x.data(), y);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_TRUE(same_bits(y[k], x[k]));
    }
    ++checked;
  }
  // Just within the coarse radius, it moves.
  const Vec3 near{ 1.9, 0.0, 0.0 };
  double y[3];
  t->TransformPoint(near.data(), y);
  EXPECT_NE(y[0], near[0]);
  EXPECT_EQ(checked, 200);
}

//------------------------------------------------------------------------------
// The same bits on every SMP back end, with one thread and with two, the levels solved with the
// iterative method; and a target-only edit keeps every level's factorisation (direct: the bits
// of a fresh transform).
TEST(CSRBFTransformLevels, SameBitsOnEveryBackendAndThreadCount)
{
  const Set set = sphere(6000);
  const std::vector<Vec3> at = landmarks::probes(set, 500, 0.1, 5u);
  expect_the_same_bits_on_every_backend(
    [&]
    {
      auto t = make_transform(set, true, 0.0, 0.12);
      t->SetCoarseRadius(0.6);
      t->SetSolverMethodToIterative();
      t->Update();
      EXPECT_EQ(t->GetNumberOfLevels(), 4);
      EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
      auto in = landmarks::to_points(at);
      vtkNew<vtkPoints> out;
      out->SetDataTypeToDouble();
      t->TransformPoints(in, out);
      std::vector<double> got;
      for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
      {
        const double* y = out->GetPoint(i);
        got.insert(got.end(), y, y + 3);
      }
      return got;
    });
}

TEST(CSRBFTransformLevels, ATargetOnlyEditKeepsEveryLevelsFactorisation)
{
  const Set set = sphere(900);
  Set moved = sphere(900);
  for (Vec3& p : moved.t)
  {
    p[2] += 0.03 * p[0];
  }
  auto t = make_transform(set, true, 0.0, 0.3);
  t->SetCoarseRadius(1.0);
  t->Update();
  const int levels = t->GetNumberOfLevels();
  ASSERT_GE(levels, 3);
  EXPECT_EQ(t->GetNumberOfFactorizations(), levels);

  // New targets in the same points object: solved again without factoring.
  vtkPoints* targets = t->GetTargetLandmarks();
  for (std::size_t j = 0; j < moved.t.size(); ++j)
  {
    targets->SetPoint(static_cast<vtkIdType>(j), moved.t[j].data());
  }
  targets->Modified();
  t->Update();
  EXPECT_EQ(t->GetNumberOfFactorizations(), levels);

  auto fresh = make_transform(moved, true, 0.0, 0.3);
  fresh->SetCoarseRadius(1.0);
  fresh->Update();
  for (const Vec3& x : landmarks::probes(set, 200, 0.2, 6u))
  {
    double a[3], b[3];
    t->TransformPoint(x.data(), a);
    fresh->TransformPoint(x.data(), b);
    for (int k = 0; k < 3; ++k)
    {
      ASSERT_TRUE(same_bits(a[k], b[k]));
    }
  }
}

//------------------------------------------------------------------------------
// A level whose matrix would exceed MemoryLimit is refused before it is assembled: an error with
// the estimate, the identity, no level; within the limit, the same request solves.
TEST(CSRBFTransformLevels, ALevelThatCannotFitIsRefusedWithItsEstimate)
{
  const Set set = sphere(2000);
  for (double coarse : { 0.0, 1.0 })
  {
    SCOPED_TRACE(coarse);
    auto t = make_transform(set, true, 0.0, 0.3);
    t->SetCoarseRadius(coarse);
    t->SetMemoryLimit(200e3); // 200 kB: the finest level needs about 2000 x 25 x 24 B
    vtkNew<ErrorText> errors;
    t->AddObserver(vtkCommand::ErrorEvent, errors);
    t->Update();
    const std::string& text = errors->Text;
    EXPECT_NE(text.find("would need about"), std::string::npos) << text;
    EXPECT_NE(text.find("GB of MemoryLimit"), std::string::npos) << text;
    EXPECT_NE(text.find(coarse > 0 ? " landmarks, about " : "The field would need about 0.00"),
      std::string::npos)
      << text;
    EXPECT_EQ(t->GetNumberOfLevels(), 0);
    expect_identity(t);

    errors->Text.clear();
    t->SetMemoryLimit(0.0); // the memory available
    t->Update();
    EXPECT_EQ(errors->Text, "");
    EXPECT_EQ(t->GetNumberOfLevels(), coarse > 0 ? 3 : 1);
  }
}

//------------------------------------------------------------------------------
// Scales far apart (found by fuzzing csrbf_warp's landmark meshes, whose default coarse radius
// is a quarter of the landmarks' diagonal): a cluster of landmarks far smaller than the spread of
// the rest, the fine radius at the cluster's scale.
//   - Within 64 levels the field is planned and solved, every landmark reproduced. The thinning
//     of the finest levels numbers cells of about the fine radius over the whole spread, here
//     some 10^20 of them an axis: the conversion to a 64-bit index overflowed (undefined
//     behaviour, caught in the sanitizer tree).
//   - More levels are refused with an error, the identity: at 1e-200 against 1e150 the ratio of
//     the radii even overflows a double, and the number of levels was converted to int from
//     infinity.
TEST(CSRBFTransformLevels, ScalesFarApart)
{
  // 34 landmarks in a cluster of size `scale` at the origin, 6 on a sphere of radius `spread`.
  auto clustered = [](double scale, double spread)
  {
    Set set;
    const Set cluster = sphere(34);
    for (const Vec3& p : cluster.s)
    {
      set.s.push_back({ scale * p[0], scale * p[1], scale * p[2] });
      set.t.push_back({ scale * 1.01 * p[0], scale * p[1], scale * p[2] });
    }
    for (const Vec3& p : sphere(6).s)
    {
      set.s.push_back({ spread * p[0], spread * p[1], spread * p[2] });
      set.t.push_back({ spread * p[0] + 0.01, spread * p[1], spread * p[2] - 0.02 });
    }
    return set;
  };

  {
    const Set set = clustered(1e-16, 1e5);
    auto t = make_transform(set, true, 0.0, 1e-15);
    t->SetCoarseRadius(1.0);
    vtkNew<ErrorText> errors;
    t->AddObserver(vtkCommand::ErrorEvent, errors);
    t->Update();
    EXPECT_EQ(errors->Text, "");
    ASSERT_EQ(t->GetNumberOfLevels(), 51); // 1 / 1e-15 is 2^49.8
    EXPECT_EQ(t->GetLevelRadius(0), 1.0);
    EXPECT_EQ(t->GetLevelRadius(50), 1e-15);
    for (std::size_t i = 0; i < set.s.size(); ++i)
    {
      double y[3];
      t->TransformPoint(set.s[i].data(), y);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_NEAR(y[k], set.t[i][k], 1e-9 * set.diagonal()) << "landmark " << i;
      }
    }
  }
  for (const double fine : { 1e-4, 1e-200 })
  {
    SCOPED_TRACE(fine);
    // 2^63 / 1e4 is 9.2e14: 10^15 takes one level more than 64.
    const Set set = clustered(0.1 * fine, 1.0);
    auto t = make_transform(set, true, 0.0, fine);
    t->SetCoarseRadius(fine == 1e-4 ? 1e15 : 1e150);
    vtkNew<ErrorText> errors;
    t->AddObserver(vtkCommand::ErrorEvent, errors);
    t->Update();
    const std::string& text = errors->Text;
    EXPECT_NE(text.find("times the support radius"), std::string::npos) << text;
    EXPECT_NE(text.find("more than 64 levels"), std::string::npos) << text;
    EXPECT_EQ(t->GetNumberOfLevels(), 0);
    expect_identity(t);
  }
}

} // namespace
