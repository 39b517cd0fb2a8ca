// Constraint ordering: breadth-first sweeps, band width, allocation failures.
#include "allocation.h"
#include "sort_list.h"

#include <gtest/gtest.h>
#include <vtkNew.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using csrbf::demo::sort_list;

namespace
{

struct Ordering
{
  std::vector<int> order;
  int band_width = -1;
  bool null = false;
};

// Runs sort_list over the given points with a locator built the way the driver builds it.
Ordering order_points(const std::vector<std::vector<double>>& coordinates, float radius)
{
  vtkNew<vtkPoints> points;
  for (const auto& c : coordinates)
  {
    points->InsertNextPoint(c[0], c[1], c[2]);
  }
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  vtkNew<vtkPointLocator> locator;
  locator->Initialize();
  locator->SetDataSet(data);
  locator->BuildLocator();

  Ordering result;
  result.band_width = 12345;
  int* order = sort_list(&result.band_width, points, locator, radius);
  result.null = order == nullptr;
  if (order)
  {
    result.order.assign(order, order + coordinates.size());
    delete[] order;
  }
  return result;
}

struct Case
{
  const char* name;
  std::vector<std::vector<double>> points;
  float radius;
  std::vector<int> order;
  int band_width;
};

} // namespace

TEST(SortList, OrdersAndBandWidths)
{
  const std::vector<Case> cases = {
    { "no points", {}, 1.0f, {}, 0 },
    { "one point", { { 3, 4, 5 } }, 1.0f, { 0 }, 0 },
    { "isolated points: identity, each its own sweep",
      { { 0, 0, 0 }, { 10, 0, 0 }, { 0, 10, 0 }, { 0, 0, 10 }, { 10, 10, 10 } },
      1.0f,
      { 0, 1, 2, 3, 4 },
      0 },
    // Group of point 0: the chain 0 - 2 - 4 (4 is out of reach of 0 and reached through 2);
    // the second sweep starts at 1, the smallest id not yet placed.
    { "two groups",
      { { 0, 0, 0 }, { 100, 0, 0 }, { 0.5, 0, 0 }, { 100.5, 0, 0 }, { 1.0, 0, 0 } },
      0.6f,
      { 0, 2, 4, 1, 3 },
      1 },
    // Point 0 has five neighbours; they take positions 1 to 5, the last one 5 behind its
    // expanded point.
    { "star of five around the first point",
      { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { -1, 0, 0 }, { 0, -1, 0 } },
      1.2f,
      {},
      5 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Ordering result = order_points(c.points, c.radius);
    ASSERT_FALSE(result.null);
    EXPECT_EQ(result.band_width, c.band_width);
    if (!c.order.empty() || c.points.empty())
    {
      EXPECT_EQ(result.order, c.order);
    }
    else
    {
      ASSERT_EQ(result.order.size(), c.points.size());
      EXPECT_EQ(result.order[0], 0);
    }
  }
}

// On a random cloud: the ordering is a permutation, and every pair of points within the radius
// lies at most the band width apart in positions, which is what the solve's band limit of
// band width + 1 relies on.
TEST(SortList, NeighboursLieWithinTheBandWidth)
{
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-2.0, 2.0);
  std::vector<std::vector<double>> points(300);
  for (auto& p : points)
  {
    p = { coordinate(random), coordinate(random), coordinate(random) };
  }
  const float radius = 0.6f;
  const Ordering result = order_points(points, radius);
  ASSERT_FALSE(result.null);
  const int n = static_cast<int>(points.size());
  std::vector<int> position(n, -1);
  for (int k = 0; k < n; ++k)
  {
    ASSERT_GE(result.order[k], 0);
    ASSERT_LT(result.order[k], n);
    ASSERT_EQ(position[result.order[k]], -1) << "id " << result.order[k] << " placed twice";
    position[result.order[k]] = k;
  }
  EXPECT_GT(result.band_width, 0);
  int widest = 0;
  for (int i = 0; i < n; ++i)
  {
    for (int j = 0; j < i; ++j)
    {
      const double dx = points[i][0] - points[j][0];
      const double dy = points[i][1] - points[j][1];
      const double dz = points[i][2] - points[j][2];
      if (std::sqrt(dx * dx + dy * dy + dz * dz) < radius)
      {
        const int gap = std::abs(position[i] - position[j]);
        widest = std::max(widest, gap);
        EXPECT_LE(gap, result.band_width) << "points " << i << " and " << j;
      }
    }
  }
  EXPECT_GT(widest, 0);
}

TEST(SortList, ReportsFailedAllocations)
{
  // Allocation 0 is the result array, allocation 1 the working array.
  for (long failing : { 0L, 1L })
  {
    SCOPED_TRACE(failing);
    testing::internal::CaptureStdout();
    csrbf::fail_allocation(failing);
    const Ordering result = order_points({ { 0, 0, 0 }, { 1, 0, 0 } }, 2.0f);
    csrbf::fail_allocation(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "sort_list: Can not allocate result array!");
    EXPECT_TRUE(result.null);
    EXPECT_EQ(result.band_width, 0);
  }
}
