/**
 * The levels of a multilevel field (field_levels.h).
 *
 * Cost. A thinning is one sweep over the landmarks with a hash grid of cells of edge delta over
 * the landmarks taken so far (27 cells a landmark); a neighbour count builds a cell grid over the
 * subset and visits the cells near each sampled landmark. Looking for mirror planes is one query
 * of the landmarks' grid per landmark and axis for a symmetric set; a set that is not symmetric
 * mostly stops at its first landmark. All are small beside the assembly of a level's matrix.
 */
#include "field_levels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace csrbf
{

namespace
{

// Landmarks sampled for a neighbour count.
constexpr int NeighbourSamples = 1000;
// The largest ratio of one level's radius to the next.
constexpr double LevelRatio = 2.0;
// A coarse level's landmarks aim at this many times the finest level's count of neighbours:
// measured on the README's fandisk morph (levels reaching 0.1 of the diagonal, against one level
// at that radius), the worst cell keeps 90 % of what one level keeps with 1, 97 % with 1.5, at
// a small cost (the coarse levels hold few landmarks); ratios of 1.4 to 2 between the levels
// changed it less (bench/notes-levels.md).
constexpr double CoarseNeighbourFactor = 1.5;
// A level's count may differ from the finest level's by this fraction before its thinning
// distance is corrected.
constexpr double CountTolerance = 0.2;

//------------------------------------------------------------------------------
// Neighbours within R of a landmark of a greedy thinning with spacing delta, per (R / delta)^d,
// in dimension d = 1, 2, 3: the jamming densities of random sequential adsorption of segments,
// discs and balls of diameter delta (0.7476, 0.547, 0.384 of the line, plane, space covered)
// times the length, area or volume of reach.
double thinning_count_factor(double d)
{
  const double factor[3] = { 2.0 * 0.7476, 4.0 * 0.547, 8.0 * 0.384 };
  const double t = std::min(2.0, std::max(0.0, d - 1.0));
  const int i = std::min(1, static_cast<int>(t));
  const double w = t - i;
  return std::exp((1.0 - w) * std::log(factor[i]) + w * std::log(factor[i + 1]));
}

//------------------------------------------------------------------------------
// X_prev and every orbit (mirror_orbits) none of whose landmarks lies closer than delta to a
// landmark taken before it; orbits visited by their least landmark, in index order, those of
// X_prev taken first. Without planes (orbits empty) every landmark is its own orbit: the greedy
// thinning in index order. Returns ascending indices.
//   P         input, the landmarks (n >= 1).
//   orbits    input, the orbits of the landmarks; first/next empty when no plane was found.
//   previous  input, X_{l-1}: ascending indices, a union of orbits.
std::vector<int> thin(const landmark_points& P,
  const mirror_orbits& orbits,
  const std::vector<int>& previous,
  double delta)
{
  const int n = P.n;
  const bool paired = !orbits.first.empty();
  double lo[3] = { P.x[0], P.y[0], P.z[0] };
  for (int i = 1; i < n; ++i)
  {
    lo[0] = std::min(lo[0], P.x[i]);
    lo[1] = std::min(lo[1], P.y[i]);
    lo[2] = std::min(lo[2], P.z[i]);
  }
  const double inverse = 1.0 / delta;
  // A cell index on one axis, within +-2^62: landmarks more than 2^62 thinning distances apart
  // (a cluster far smaller than the spread of the rest) would overflow the conversion. Clamped
  // cells are only shared, which costs distance checks, never a wrong answer: two landmarks
  // within delta of each other still have cells at most one apart.
  auto axis_cell = [](double u)
  {
    constexpr double limit = 4611686018427387904.0; // 2^62
    const double f = std::floor(u);
    return f == f ? static_cast<std::int64_t>(std::max(-limit, std::min(limit, f))) : 0;
  };
  auto cell_of = [&](int i, std::int64_t c[3])
  {
    c[0] = axis_cell((P.x[i] - lo[0]) * inverse);
    c[1] = axis_cell((P.y[i] - lo[1]) * inverse);
    c[2] = axis_cell((P.z[i] - lo[2]) * inverse);
  };
  // Cells hold at most a few landmarks each (they are delta apart): a key of 21 bits an axis
  // (wider grids only share keys, which costs distance checks, never a wrong answer). Unsigned:
  // the cells next to the first one have the index -1.
  auto key = [](std::int64_t x, std::int64_t y, std::int64_t z)
  {
    return (static_cast<std::uint64_t>(z) << 42) ^ (static_cast<std::uint64_t>(y) << 21) ^
      static_cast<std::uint64_t>(x);
  };
  std::unordered_map<std::uint64_t, std::vector<int>> cells;
  std::vector<char> taken(n, 0);
  auto take = [&](int i)
  {
    std::int64_t c[3];
    cell_of(i, c);
    cells[key(c[0], c[1], c[2])].push_back(i);
    taken[i] = 1;
  };
  // Whether a landmark taken so far lies closer than delta to landmark i.
  const double delta2 = delta * delta;
  auto near_taken = [&](int i)
  {
    std::int64_t c[3];
    cell_of(i, c);
    for (std::int64_t z = c[2] - 1; z <= c[2] + 1; ++z)
    {
      for (std::int64_t y = c[1] - 1; y <= c[1] + 1; ++y)
      {
        for (std::int64_t x = c[0] - 1; x <= c[0] + 1; ++x)
        {
          const auto found = cells.find(key(x, y, z));
          if (found == cells.end())
          {
            continue;
          }
          for (int j : found->second)
          {
            const double dx = P.x[i] - P.x[j], dy = P.y[i] - P.y[j], dz = P.z[i] - P.z[j];
            if (dx * dx + dy * dy + dz * dz < delta2)
            {
              return true;
            }
          }
        }
      }
    }
    return false;
  };
  for (int i : previous)
  {
    take(i);
  }
  for (int i = 0; i < n; ++i)
  {
    // An orbit is decided at its least landmark, all of it against the landmarks taken before.
    if (taken[i] || (paired && orbits.first[i] != i))
    {
      continue;
    }
    bool near = false;
    for (int j = i; j >= 0 && !near; j = paired ? orbits.next[j] : -1)
    {
      near = near_taken(j);
    }
    if (!near)
    {
      for (int j = i; j >= 0; j = paired ? orbits.next[j] : -1)
      {
        take(j);
      }
    }
    // The landmarks taken are a union of orbits: mirror images of each other.
  }
  std::vector<int> members;
  members.reserve(cells.size());
  for (int i = 0; i < n; ++i)
  {
    if (taken[i])
    {
      members.push_back(i);
    }
  }
  return members;
}

//------------------------------------------------------------------------------
// partner [n] (output): for each landmark, the landmark nearest its mirror image across the plane
// x_axis = c, within `same`. False (partner unfinished) when a mirror image has no landmark
// within `same`, or when the pairing is not an involution (partner[partner[i]] != i).
bool mirror_partners(const landmark_points& P,
  int axis,
  double c,
  double same,
  std::vector<int>& partner)
{
  const int n = P.n;
  const double same2 = same * same;
  partner.assign(n, -1);
  for (int i = 0; i < n; ++i)
  {
    double q[3] = { P.x[i], P.y[i], P.z[i] };
    q[axis] = 2.0 * c - q[axis];
    int best = -1;
    double best2 = same2;
    P.grid.for_each_within(q,
      same,
      [&](std::int64_t e)
      {
        const int j = P.grid.sorted[e];
        const double dx = q[0] - P.x[j], dy = q[1] - P.y[j], dz = q[2] - P.z[j];
        const double d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best2 || (d2 == best2 && (best < 0 || j < best)))
        {
          best = j;
          best2 = d2;
        }
      });
    if (best < 0)
    {
      return false; // most sets that are not symmetric end here, at their first landmark
    }
    partner[i] = best;
  }
  for (int i = 0; i < n; ++i)
  {
    if (partner[partner[i]] != i)
    {
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// The least landmark of i's set in a union-find forest whose roots are their sets' least members.
int least_of(std::vector<int>& root, int i)
{
  while (root[i] != i)
  {
    root[i] = root[root[i]];
    i = root[i];
  }
  return i;
}

} // namespace

//------------------------------------------------------------------------------
std::vector<double> level_radii(double coarse, double fine, double ratio)
{
  if (!(coarse > fine * (1.0 + 1e-12)))
  {
    return { fine };
  }
  // log(coarse) - log(fine), not log(coarse / fine): the quotient of two finite radii may
  // overflow (at most some 2 000 steps of 2 then).
  const int steps =
    static_cast<int>(std::ceil((std::log(coarse) - std::log(fine)) / std::log(ratio) - 1e-9));
  std::vector<double> radii(static_cast<std::size_t>(steps) + 1);
  for (int l = 0; l <= steps; ++l)
  {
    radii[l] = coarse * std::pow(fine / coarse, static_cast<double>(l) / steps);
  }
  radii.front() = coarse;
  radii.back() = fine;
  return radii;
}

//------------------------------------------------------------------------------
double mean_neighbours(const std::vector<double>& xyz, int m, double radius, int samples)
{
  if (m < 2)
  {
    return 0.0;
  }
  cell_grid grid;
  grid.build(xyz, m, radius);
  const int taken = std::min(m, samples);
  const double R2 = radius * radius;
  double total = 0.0;
  for (int s = 0; s < taken; ++s)
  {
    const int k = static_cast<int>(static_cast<std::int64_t>(s) * m / taken);
    const double* p = &xyz[3 * k];
    int count = 0;
    grid.for_each_near(p,
      [&](std::int64_t entry)
      {
        const int j = grid.sorted[entry];
        const double dx = p[0] - xyz[3 * j], dy = p[1] - xyz[3 * j + 1], dz = p[2] - xyz[3 * j + 2];
        count += (j != k && dx * dx + dy * dy + dz * dz < R2) ? 1 : 0;
      });
    total += count;
  }
  return total / taken;
}

//------------------------------------------------------------------------------
double mean_neighbours(const landmark_points& points,
  const std::vector<int>& members,
  double radius,
  int samples)
{
  const int m = static_cast<int>(members.size());
  std::vector<double> xyz(3 * static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k)
  {
    xyz[3 * k] = points.x[members[k]];
    xyz[3 * k + 1] = points.y[members[k]];
    xyz[3 * k + 2] = points.z[members[k]];
  }
  return mean_neighbours(xyz, m, radius, samples);
}

//------------------------------------------------------------------------------
mirror_orbits find_mirror_orbits(const landmark_points& points, double same)
{
  mirror_orbits orbits;
  const int n = points.n;
  if (n < 2)
  {
    return orbits;
  }
  const std::vector<double>* axis[3] = { &points.x, &points.y, &points.z };
  std::vector<int> root; // union-find over the pairs of mirror images
  std::vector<int> partner;
  for (int k = 0; k < 3; ++k)
  {
    const auto range = std::minmax_element(axis[k]->begin(), axis[k]->end());
    const double lo = *range.first, hi = *range.second;
    orbits.centre[k] = 0.5 * lo + 0.5 * hi;
    // Flat along k (within `same`): every landmark is its own mirror image, nothing to keep.
    if (!(hi - lo > same) || !mirror_partners(points, k, orbits.centre[k], same, partner))
    {
      continue;
    }
    orbits.planes |= 1 << k;
    if (root.empty())
    {
      root.resize(n);
      std::iota(root.begin(), root.end(), 0);
    }
    for (int i = 0; i < n; ++i)
    {
      const int a = least_of(root, i), b = least_of(root, partner[i]);
      root[std::max(a, b)] = std::min(a, b);
    }
  }
  if (orbits.planes == 0)
  {
    return orbits;
  }
  // Each orbit as a list in ascending order, from its least landmark.
  orbits.first.resize(n);
  orbits.next.assign(n, -1);
  std::vector<int> last(n, -1);
  for (int i = 0; i < n; ++i)
  {
    const int f = least_of(root, i);
    orbits.first[i] = f;
    if (last[f] >= 0)
    {
      orbits.next[last[f]] = i;
    }
    last[f] = i;
  }
  return orbits;
}

//------------------------------------------------------------------------------
level_plan plan_levels(const landmark_points& points, double coarse, double fine, double same)
{
  level_plan plan;
  plan.radius = level_radii(coarse, fine, LevelRatio);
  const int levels = static_cast<int>(plan.radius.size());
  std::vector<int> every(points.n);
  for (int i = 0; i < points.n; ++i)
  {
    every[i] = i;
  }
  plan.members.assign(levels, std::vector<int>());
  plan.neighbours.assign(levels, 0.0);
  const double target = mean_neighbours(points, every, fine, NeighbourSamples);
  plan.neighbours.back() = target;
  if (levels > 1)
  {
    // The dimension the landmarks fill, from how the count grows from R / 2 to R.
    const double half = mean_neighbours(points, every, 0.5 * fine, NeighbourSamples);
    double dimension = 2.0;
    if (half >= 2.0 && target > half)
    {
      dimension = std::min(3.0, std::max(1.0, std::log2(target / half)));
    }
    const double aim = CoarseNeighbourFactor * std::max(target, 1.0);
    const double rho =
      std::max(1.0, std::pow(aim / thinning_count_factor(dimension), 1.0 / dimension));
    // Mirror images are taken together, so that each level is as symmetric as the landmarks.
    const mirror_orbits orbits = find_mirror_orbits(points, same);
    std::vector<int> previous;
    for (int l = 0; l + 1 < levels; ++l)
    {
      double delta = plan.radius[l] / rho;
      std::vector<int> subset = thin(points, orbits, previous, delta);
      double count = mean_neighbours(points, subset, plan.radius[l], NeighbourSamples);
      if (count > 0 && std::abs(count / aim - 1.0) > CountTolerance)
      {
        delta *= std::pow(count / aim, 1.0 / dimension);
        subset = thin(points, orbits, previous, delta);
        count = mean_neighbours(points, subset, plan.radius[l], NeighbourSamples);
      }
      plan.members[l] = subset;
      plan.neighbours[l] = count;
      previous.swap(subset);
    }
  }
  plan.members.back().swap(every);
  return plan;
}

} // namespace csrbf
