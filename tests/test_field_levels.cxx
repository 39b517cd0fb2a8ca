// The levels' mirror planes (find_mirror_orbits): which axis planes through the centre of the
// bounding box a landmark set is found symmetric across, and the orbits of mirror images, on sets
// made symmetric here and on sets that are not quite.
#include "field_levels.h"
#include "landmark_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

using Vec3 = std::array<double, 3>;

// Landmarks closer than this are one (the transform's merge distance at radius 0.2).
constexpr double Same = 2e-7;

struct PlanesCase
{
  const char* name;
  std::vector<Vec3> points;
  int planes; // expected
};

void PrintTo(const PlanesCase& c, std::ostream* os)
{
  *os << c.name;
}

// p mirrored across x_k = c_k for the axes of `across`.
Vec3 mirror(Vec3 p, int across, const Vec3& c)
{
  for (int k = 0; k < 3; ++k)
  {
    if (across & (1 << k))
    {
      p[k] = 2.0 * c[k] - p[k];
    }
  }
  return p;
}

// n random points of the box [0, 0.6] x [0, 0.4] x [0, 1] with their images across x = 0.6
// and/or y = 0.4 (`planes`, bits 0 and 1); every fifth point put on the planes first.
std::vector<Vec3> symmetric(int n, int planes, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const Vec3 c{ 0.6, 0.4, 0.5 };
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i)
  {
    Vec3 p{ 0.6 * u(rng), 0.4 * u(rng), u(rng) };
    if (i % 5 == 0)
    {
      p[0] = (planes & 1) ? c[0] : p[0];
      p[1] = (planes & 2) ? c[1] : p[1];
    }
    for (int across = 0; across < 4; ++across)
    {
      const Vec3 q = mirror(p, across & planes, c);
      if ((across & planes) == across && (across == 0 || q != p))
      {
        out.push_back(q);
      }
    }
  }
  return out;
}

// A slab: n random points of the unit square at z = 0 and their twins at z = 0.002.
std::vector<Vec3> slab(int n)
{
  std::mt19937 rng(3u);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Vec3> out;
  for (int i = 0; i < n; ++i)
  {
    const double x = u(rng), y = u(rng);
    out.push_back({ x, y, 0.0 });
    out.push_back({ x, y, 0.002 });
  }
  return out;
}

// The slab with the twin of one point moved up or sideways by `by`.
std::vector<Vec3> slab_moved(Vec3 by)
{
  std::vector<Vec3> out = slab(300);
  for (int k = 0; k < 3; ++k)
  {
    out[121][k] += by[k];
  }
  return out;
}

std::vector<PlanesCase> planes_cases()
{
  std::vector<Vec3> missing = slab(300);
  missing.erase(missing.begin() + 77);
  std::vector<Vec3> flat = symmetric(200, 1, 4u);
  for (Vec3& p : flat)
  {
    p[2] = 0.25;
  }
  // Two landmarks whose images are nearest the same landmark: no one-to-one pairing.
  std::vector<Vec3> shared = slab(50);
  shared.push_back({ 0.5, 0.5, 0.0 });
  shared.push_back({ 0.5, 0.5 + 1.2 * Same, 0.0 });
  shared.push_back({ 0.5, 0.5 + 0.6 * Same, 0.002 });
  return {
    { "slab", slab(300), 4 },
    { "across_x", symmetric(300, 1, 1u), 1 },
    { "across_x_and_y", symmetric(200, 3, 2u), 3 },
    { "flat_across_x", flat, 1 },
    { "slab_one_twin_missing", missing, 0 },
    { "slab_twin_off_within_same", slab_moved({ 0.0, 0.5 * Same, 0.0 }), 4 },
    { "slab_twin_off_beyond_same", slab_moved({ 0.0, 2.0 * Same, 0.0 }), 0 },
    { "two_share_one_image", shared, 0 },
  };
}

class MirrorPlanes : public testing::TestWithParam<PlanesCase>
{
};

// The planes found, and orbits that are the sets of mirror images: each landmark's image across
// each plane found lies within Same of a landmark of its orbit, an orbit holds at most one
// landmark per combination of the planes, and it is listed from its least landmark upwards.
TEST_P(MirrorPlanes, FoundWithTheirOrbits)
{
  const PlanesCase& c = GetParam();
  std::vector<double> xyz;
  for (const Vec3& p : c.points)
  {
    xyz.insert(xyz.end(), p.begin(), p.end());
  }
  csrbf::landmark_points P;
  csrbf::landmark_groups groups;
  const int count = static_cast<int>(c.points.size());
  csrbf::merge_and_number(xyz, count, 0.2, Same, P, groups);
  ASSERT_EQ(P.n, count) << "the set's landmarks should be distinct";

  const csrbf::mirror_orbits orbits = csrbf::find_mirror_orbits(P, Same);
  ASSERT_EQ(orbits.planes, c.planes);
  if (c.planes == 0)
  {
    EXPECT_TRUE(orbits.first.empty());
    EXPECT_TRUE(orbits.next.empty());
    return;
  }
  ASSERT_EQ(static_cast<int>(orbits.first.size()), P.n);
  ASSERT_EQ(static_cast<int>(orbits.next.size()), P.n);
  const Vec3 centre{ orbits.centre[0], orbits.centre[1], orbits.centre[2] };
  int largest = 1;
  for (int k = 0; k < 3; ++k)
  {
    largest *= (c.planes & (1 << k)) ? 2 : 1;
  }
  std::vector<int> seen(P.n, 0);
  for (int f = 0; f < P.n; ++f)
  {
    if (orbits.first[f] != f)
    {
      continue;
    }
    std::vector<int> orbit;
    for (int j = f; j >= 0; j = orbits.next[j])
    {
      ASSERT_TRUE(orbit.empty() || j > orbit.back()) << "orbit of " << f << " not ascending";
      ASSERT_EQ(orbits.first[j], f);
      orbit.push_back(j);
      ++seen[j];
    }
    EXPECT_LE(static_cast<int>(orbit.size()), largest) << "orbit of " << f;
    for (int j : orbit)
    {
      for (int k = 0; k < 3; ++k)
      {
        if (!(c.planes & (1 << k)))
        {
          continue;
        }
        const Vec3 q = mirror({ P.x[j], P.y[j], P.z[j] }, 1 << k, centre);
        double nearest = HUGE_VAL;
        for (int i : orbit)
        {
          nearest = std::min(nearest, std::hypot(q[0] - P.x[i], q[1] - P.y[i], q[2] - P.z[i]));
        }
        EXPECT_LE(nearest, Same) << "landmark " << j << " across plane " << k;
      }
    }
  }
  for (int i = 0; i < P.n; ++i)
  {
    ASSERT_EQ(seen[i], 1) << "landmark " << i << " in " << seen[i] << " orbits";
  }
}

INSTANTIATE_TEST_SUITE_P(FieldLevels,
  MirrorPlanes,
  testing::ValuesIn(planes_cases()),
  [](const testing::TestParamInfo<PlanesCase>& info) { return std::string(info.param.name); });

} // namespace
