/**
 * The grid, the merge of coincident landmarks, their numbering and the automatic radius
 * (landmark_grid.h).
 *
 * Cost. Building a grid is two passes over the points (cells, then a counting sort). The merge
 * looks, for each landmark, at the points of the cells within the merge distance of it (its own
 * cell, unless it lies that close to a face), in parallel with vtkSMPTools, only to flag the
 * landmarks that have an earlier one closer than the merge distance; the flagged ones (none on
 * ordinary data) are then resolved one after the other in input order, so that the groups are
 * those of a serial sweep whatever the number of threads.
 */
#include "landmark_grid.h"

#include "vtkIdList.h"
#include "vtkMath.h"
#include "vtkNew.h"
#include "vtkPoints.h"
#include "vtkPolyData.h"
#include "vtkSMPTools.h"
#include "vtkStaticPointLocator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace csrbf
{

//------------------------------------------------------------------------------
void cell_grid::build(const std::vector<double>& xyz, int n, double radius)
{
  double lo[3] = { 0, 0, 0 }, hi[3] = { 0, 0, 0 };
  for (int k = 0; k < 3; ++k)
  {
    lo[k] = n > 0 ? xyz[k] : 0.0;
    hi[k] = lo[k];
  }
  for (int i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], xyz[3 * i + k]);
      hi[k] = std::max(hi[k], xyz[3 * i + k]);
    }
  }
  const double cap = 4.0 * n + 4096.0;
  this->h = radius > 0 ? radius : 1.0;
  double cells = 0;
  for (;;)
  {
    cells = 1;
    for (int k = 0; k < 3; ++k)
    {
      cells *= std::floor((hi[k] - lo[k]) / this->h) + 1.0;
    }
    if (cells <= cap)
    {
      break;
    }
    this->h *= 1.26;
  }
  for (int k = 0; k < 3; ++k)
  {
    this->origin[k] = lo[k];
    this->dims[k] = static_cast<int>(std::floor((hi[k] - lo[k]) / this->h)) + 1;
  }
  const std::int64_t ncells =
    static_cast<std::int64_t>(this->dims[0]) * this->dims[1] * this->dims[2];
  std::vector<std::int64_t> cell_of(n);
  vtkSMPTools::For(0,
    n,
    [&](int begin, int end)
    {
      for (int i = begin; i < end; ++i)
      {
        int c[3];
        for (int k = 0; k < 3; ++k)
        {
          c[k] = std::min(this->dims[k] - 1,
            static_cast<int>(std::floor((xyz[3 * i + k] - this->origin[k]) / this->h)));
        }
        cell_of[i] = this->linear(c[0], c[1], c[2]);
      }
    });
  this->start.assign(ncells + 1, 0);
  for (int i = 0; i < n; ++i)
  {
    ++this->start[cell_of[i] + 1];
  }
  std::partial_sum(this->start.begin(), this->start.end(), this->start.begin());
  // start[c] is the first slot of cell c; filling moves it to the first slot of cell c + 1,
  // and a shift by one restores it (no second array of the size of the grid).
  this->sorted.assign(n, 0);
  for (int i = 0; i < n; ++i)
  {
    this->sorted[this->start[cell_of[i]]++] = i;
  }
  std::copy_backward(this->start.begin(), this->start.end() - 1, this->start.end());
  this->start[0] = 0;
}

//------------------------------------------------------------------------------
bool cell_grid::reach(const double p[3], int lo[3], int hi[3]) const
{
  for (int k = 0; k < 3; ++k)
  {
    const double f = (p[k] - this->origin[k]) / this->h;
    if (!(f >= -1.0 && f < this->dims[k] + 1.0))
    {
      return false;
    }
    const int c = static_cast<int>(std::floor(f));
    lo[k] = std::max(c - 1, 0);
    hi[k] = std::min(c + 1, this->dims[k] - 1);
  }
  return true;
}

//------------------------------------------------------------------------------
bool cell_grid::reach_within(const double p[3], double d, int lo[3], int hi[3]) const
{
  for (int k = 0; k < 3; ++k)
  {
    const double a = std::floor((p[k] - d - this->origin[k]) / this->h);
    const double b = std::floor((p[k] + d - this->origin[k]) / this->h);
    if (!(b >= 0 && a < this->dims[k]))
    {
      return false;
    }
    lo[k] = a < 0 ? 0 : static_cast<int>(a);
    hi[k] = b >= this->dims[k] ? this->dims[k] - 1 : static_cast<int>(b);
  }
  return true;
}

namespace
{

//------------------------------------------------------------------------------
// representative[i]: the input landmark that i joins (i itself when none), by the rule of
// merge_and_number.
std::vector<int> merge_groups(const std::vector<double>& s, int count, double radius, double merge)
{
  cell_grid all;
  all.build(s, count, radius);
  const double merge2 = merge * merge;
  // Landmarks with an earlier one within the merge distance: only they can join another.
  std::vector<unsigned char> close(count, 0);
  vtkSMPTools::For(0,
    count,
    [&](int begin, int end)
    {
      for (int i = begin; i < end; ++i)
      {
        const double* p = &s[3 * i];
        unsigned char found = 0;
        all.for_each_within(p,
          merge,
          [&](std::int64_t e)
          {
            const int j = all.sorted[e];
            found |= (j < i) & (vtkMath::Distance2BetweenPoints(p, &s[3 * j]) < merge2);
          });
        close[i] = found;
      }
    });
  std::vector<int> representative(count);
  std::iota(representative.begin(), representative.end(), 0);
  for (int i = 0; i < count; ++i)
  {
    if (!close[i])
    {
      continue;
    }
    // representative[0 .. i) are final.
    const double* p = &s[3 * i];
    all.for_each_within(p,
      merge,
      [&](std::int64_t e)
      {
        const int j = all.sorted[e];
        if (j < i && representative[i] == i && representative[j] == j &&
          vtkMath::Distance2BetweenPoints(p, &s[3 * j]) < merge2)
        {
          representative[i] = j;
        }
      });
  }
  return representative;
}

} // namespace

//------------------------------------------------------------------------------
void merge_and_number(const std::vector<double>& s,
  int count,
  double radius,
  double merge_distance,
  landmark_points& points,
  landmark_groups& groups)
{
  const std::vector<int> representative = merge_groups(s, count, radius, merge_distance);
  std::vector<double> unique;
  std::vector<int> unique_input; // input index of each distinct landmark
  for (int i = 0; i < count; ++i)
  {
    if (representative[i] == i)
    {
      unique_input.push_back(i);
      unique.insert(unique.end(), &s[3 * i], &s[3 * i] + 3);
    }
  }

  // Number the distinct landmarks by grid cell.
  const int n = static_cast<int>(unique_input.size());
  points.n = n;
  points.grid.build(unique, n, radius);
  std::vector<int> unknown_of_unique(n);
  points.x.resize(n);
  points.y.resize(n);
  points.z.resize(n);
  groups.first_member.resize(n);
  for (int u = 0; u < n; ++u)
  {
    const int d = points.grid.sorted[u]; // the distinct landmark that becomes unknown u
    unknown_of_unique[d] = u;
    points.x[u] = unique[3 * d];
    points.y[u] = unique[3 * d + 1];
    points.z[u] = unique[3 * d + 2];
    groups.first_member[u] = unique_input[d];
  }
  std::iota(points.grid.sorted.begin(), points.grid.sorted.end(), 0);
  groups.unknown_of.resize(count);
  groups.group_size.assign(n, 0);
  std::vector<int> unique_of_input(count, -1);
  for (int d = 0; d < n; ++d)
  {
    unique_of_input[unique_input[d]] = d;
  }
  for (int i = 0; i < count; ++i)
  {
    groups.unknown_of[i] = unknown_of_unique[unique_of_input[representative[i]]];
    ++groups.group_size[groups.unknown_of[i]];
  }
}

//------------------------------------------------------------------------------
double automatic_radius(const std::vector<double>& xyz, std::int64_t n, int neighbours, int samples)
{
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k)
  {
    lo[k] = hi[k] = xyz[k];
  }
  for (std::int64_t i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], xyz[3 * i + k]);
      hi[k] = std::max(hi[k], xyz[3 * i + k]);
    }
  }
  const double diagonal = std::sqrt(vtkMath::Distance2BetweenPoints(lo, hi));
  const double fallback = diagonal > 0 ? 0.5 * diagonal : 1.0;
  if (n <= neighbours)
  {
    return fallback;
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  for (std::int64_t i = 0; i < n; ++i)
  {
    points->SetPoint(i, &xyz[3 * i]);
  }
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(data);
  locator->BuildLocator();
  const std::int64_t taken = std::min<std::int64_t>(n, samples);
  std::vector<double> reach;
  reach.reserve(taken);
  vtkNew<vtkIdList> ids;
  for (std::int64_t k = 0; k < taken; ++k)
  {
    const std::int64_t i = k * n / taken;
    // The closest neighbours + 1 points include the landmark itself.
    locator->FindClosestNPoints(neighbours + 1, &xyz[3 * i], ids);
    const vtkIdType last = ids->GetId(ids->GetNumberOfIds() - 1);
    reach.push_back(std::sqrt(vtkMath::Distance2BetweenPoints(&xyz[3 * i], &xyz[3 * last])));
  }
  std::nth_element(reach.begin(), reach.begin() + reach.size() / 2, reach.end());
  const double median = reach[reach.size() / 2];
  // Just beyond the neighbour's distance, so that it is within reach (r < R).
  return median > 0 ? median * (1.0 + 1e-9) : fallback;
}

} // namespace csrbf
