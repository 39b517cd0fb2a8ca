// The warp's evaluation: the field's kernel (lanes of candidates, cells and rows out of reach
// skipped) against a plain sum over every landmark in double precision; the bulk warp
// (TransformPoints, TransformPointsNormalsVectors: blocks of points along a space-filling curve,
// points read and written in their arrays) against the dense reference and against the
// transform point by point, bit for bit, whatever the order of the points, their type, the SMP
// back end and thread count; and the warp when its work space cannot be had.
#include "allocation.h"
#include "event_observers.h"
#include "field_evaluation.h"
#include "landmark_fixture.h"
#include "smp_backends.h"

#include <gtest/gtest.h>

#include <vtkCommand.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSOADataArrayTemplate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{

using landmarks::Reference;
using landmarks::Set;
using landmarks::Vec3;

//------------------------------------------------------------------------------
// Landmark layouts that shape the grid differently.
std::vector<Vec3> layout(const std::string& kind, int n, std::mt19937& rng)
{
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Vec3> p(n);
  for (int i = 0; i < n; ++i)
  {
    if (kind == "cube") // a volume: every cell of reach occupied
    {
      p[i] = { unit(rng), unit(rng), unit(rng) };
    }
    else if (kind == "sphere") // a surface: most cells of reach empty
    {
      const double z = 2.0 * unit(rng) - 1.0, a = 6.283185307179586 * unit(rng);
      const double r = std::sqrt(1.0 - z * z);
      p[i] = { r * std::cos(a), r * std::sin(a), z };
    }
    else if (kind == "line") // one long row of cells
    {
      p[i] = { 10.0 * unit(rng), 0.01 * unit(rng), 0.0 };
    }
    else // "clusters": a few dense cells (runs of many groups) far apart
    {
      const int c = i % 3;
      p[i] = { 0.05 * unit(rng) + c, 0.05 * unit(rng), 0.05 * unit(rng) + 0.5 * c };
    }
  }
  return p;
}

struct KernelCase
{
  const char* kind;
  int n;
  double radius;
};

class Kernel : public ::testing::TestWithParam<KernelCase>
{
};

//------------------------------------------------------------------------------
// u(p) and du/dp against sum_j phi(|p - s_j|) c_j summed over every landmark, at random points,
// at the landmarks (r = 0), on the grid's cell faces, at distance R (to rounding) from a
// landmark and far outside the grid: within 1e-14 of the largest displacement.
TEST_P(Kernel, MatchesThePlainSumOverEveryLandmark)
{
  const KernelCase c = GetParam();
  std::mt19937 rng(11u);
  const std::vector<Vec3> s = layout(c.kind, c.n, rng);
  std::vector<double> xyz;
  for (const Vec3& p : s)
  {
    xyz.insert(xyz.end(), p.begin(), p.end());
  }
  csrbf::landmark_field F;
  csrbf::landmark_groups groups;
  csrbf::merge_and_number(xyz, c.n, c.radius, 0.0, F.points, groups);
  const int n = F.points.n;
  F.radius = c.radius;
  F.inverse_radius = 1.0 / c.radius;
  std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
  F.coef.resize(3 * static_cast<std::size_t>(n));
  for (double& v : F.coef)
  {
    v = coefficient(rng);
  }
  F.pack_lanes();
  F.active = true;

  std::vector<Vec3> at;
  std::uniform_real_distribution<double> box(-1.2, 11.2);
  for (int k = 0; k < 400; ++k)
  {
    const Vec3 p = s[k % c.n];
    at.push_back({ p[0] + 0.7 * c.radius * coefficient(rng),
      p[1] + 0.7 * c.radius * coefficient(rng),
      p[2] + 0.7 * c.radius * coefficient(rng) });
    at.push_back({ box(rng), box(rng) / 10, box(rng) / 10 });
  }
  for (int j = 0; j < n; ++j)
  {
    at.push_back({ F.points.x[j], F.points.y[j], F.points.z[j] });
    at.push_back({ F.points.x[j] + c.radius, F.points.y[j], F.points.z[j] });
    at.push_back({ F.points.x[j], F.points.y[j] - c.radius, F.points.z[j] });
  }
  const csrbf::cell_grid& g = F.points.grid;
  for (int k = 0; k < 50; ++k)
  {
    const int cx = k % g.dims[0], cy = (k / 2) % g.dims[1], cz = (k / 3) % g.dims[2];
    at.push_back({ g.origin[0] + cx * g.h, g.origin[1] + cy * g.h, g.origin[2] + cz * g.h });
  }
  at.push_back({ 1e3, -1e3, 1e3 });

  double worst = 0.0, largest = 0.0;
  for (const Vec3& p : at)
  {
    double u_ref[3] = { 0, 0, 0 }, J_ref[3][3] = {}, size = 0.0;
    for (int j = 0; j < n; ++j)
    {
      const double d[3] = { p[0] - F.points.x[j], p[1] - F.points.y[j], p[2] - F.points.z[j] };
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double phi = landmarks::wendland(r, c.radius);
      // phi'(r) / r = -20 (1 - r/R)^3 / R^2 within R.
      const double q = 1.0 - r / c.radius;
      const double slope = r < c.radius ? -20.0 * q * q * q / (c.radius * c.radius) : 0.0;
      for (int i = 0; i < 3; ++i)
      {
        u_ref[i] += phi * F.coef[3 * j + i];
        size += std::abs(phi * F.coef[3 * j + i]);
        for (int k = 0; k < 3; ++k)
        {
          J_ref[i][k] += F.coef[3 * j + i] * slope * d[k];
        }
      }
    }
    double u[3], J[3][3] = {};
    F.displacement(p.data(), u, J);
    double u_only[3];
    F.displacement(p.data(), u_only, nullptr);
    for (int i = 0; i < 3; ++i)
    {
      ASSERT_EQ(std::memcmp(&u[i], &u_only[i], sizeof(double)), 0) << "with and without J";
      worst = std::max(worst, std::abs(u[i] - u_ref[i]));
      largest = std::max(largest, size);
      if (size == 0.0)
      {
        ASSERT_EQ(u[i], 0.0);
      }
      for (int k = 0; k < 3; ++k)
      {
        // The Jacobian's terms are of size |c| 20 r / R^2 at most.
        EXPECT_NEAR(J[i][k], J_ref[i][k], 1e-13 * (1.0 + size) * 20.0 / c.radius);
      }
    }
  }
  // Relative to the largest displacement's size (near the edge of reach both sums lose digits
  // to 1 - r / R).
  EXPECT_LE(worst, 1e-14 * largest);
}

const KernelCase kernel_cases[] = {
  { "cube", 1, 0.3 },       // one group, three lanes empty
  { "cube", 3, 2.0 },       // every landmark within reach of every point
  { "cube", 2000, 0.12 },   // about 14 landmarks a cell
  { "sphere", 3000, 0.1 },  // a surface
  { "line", 500, 0.05 },    // one long row of cells
  { "clusters", 900, 0.3 }, // runs of many groups, empty cells between
  { "sphere", 40, 1e-3 },   // cells much larger than R: nearly every candidate screened out
};
INSTANTIATE_TEST_SUITE_P(Warp, Kernel, ::testing::ValuesIn(kernel_cases));

//------------------------------------------------------------------------------
// The points of a vtkPoints in double.
std::vector<double> coordinates(vtkPoints* points)
{
  std::vector<double> out(3 * static_cast<std::size_t>(points->GetNumberOfPoints()));
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    points->GetPoint(i, &out[3 * i]);
  }
  return out;
}

//------------------------------------------------------------------------------
// points in the given array type: "double", "float", or "soa" (double in separate x, y, z
// arrays: read and written through the generic calls).
vtkSmartPointer<vtkPoints> points_as(const std::vector<Vec3>& p, const std::string& type)
{
  if (type != "soa")
  {
    return landmarks::to_points(p, type == "float");
  }
  vtkNew<vtkSOADataArrayTemplate<double>> soa;
  soa->SetNumberOfComponents(3);
  soa->SetNumberOfTuples(static_cast<vtkIdType>(p.size()));
  for (std::size_t i = 0; i < p.size(); ++i)
  {
    soa->SetTuple(static_cast<vtkIdType>(i), p[i].data());
  }
  auto points = vtkSmartPointer<vtkPoints>::New();
  points->SetData(soa);
  return points;
}

struct BulkCase
{
  bool global;
  double radius; // 0: automatic
  double coarse; // > 0: a multilevel field reaching this far
  const char* type;
};

class Bulk : public ::testing::TestWithParam<BulkCase>
{
};

//------------------------------------------------------------------------------
// TransformPoints and TransformPointsNormalsVectors on 20 000 points (three blocks, the last
// one partial) in random order: the same bits as the transform point by point, as the same
// points in another order, and on every back end and thread count; and, for one level, the
// dense reference.
TEST_P(Bulk, MatchesPointByPointInAnyOrder)
{
  const BulkCase c = GetParam();
  const Set set = landmarks::jittered_grid(1500, 21u, 0.2);
  auto t = landmarks::make_transform(set, c.global, 0.0, c.radius);
  t->SetCoarseRadius(c.coarse);
  t->Update();
  ASSERT_EQ(t->GetNumberOfLevels() > 1, c.coarse > 0);
  const int m = 20000;
  std::vector<Vec3> at = landmarks::probes(set, m, 1.0, 5u);
  at.insert(at.begin(), set.s.begin(), set.s.begin() + 100);
  at.resize(m);
  vtkSmartPointer<vtkPoints> in = points_as(at, c.type);
  // The points after the transform one at a time, as the input's type holds them.
  const std::vector<double> input = coordinates(in);
  std::vector<double> one_by_one(input.size());
  for (int i = 0; i < m; ++i)
  {
    if (std::string(c.type) == "float")
    {
      const float p[3] = { static_cast<float>(input[3 * i]),
        static_cast<float>(input[3 * i + 1]),
        static_cast<float>(input[3 * i + 2]) };
      float q[3];
      t->TransformPoint(p, q);
      std::copy(q, q + 3, &one_by_one[3 * i]);
    }
    else
    {
      t->TransformPoint(&input[3 * i], &one_by_one[3 * i]);
    }
  }

  // The same points reversed and shuffled: each result follows its point.
  std::vector<int> order(m);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(3u));
  std::vector<Vec3> shuffled(m);
  for (int k = 0; k < m; ++k)
  {
    shuffled[k] = at[order[k]];
  }
  vtkSmartPointer<vtkPoints> in_shuffled = points_as(shuffled, c.type);

  expect_the_same_bits_on_every_backend(
    [&]
    {
      vtkSmartPointer<vtkPoints> out = points_as({}, c.type);
      t->TransformPoints(in, out);
      const std::vector<double> got = coordinates(out);
      EXPECT_EQ(std::memcmp(got.data(), one_by_one.data(), sizeof(double) * got.size()), 0)
        << "bulk against point by point";
      vtkSmartPointer<vtkPoints> out_shuffled = points_as({}, c.type);
      t->TransformPoints(in_shuffled, out_shuffled);
      const std::vector<double> moved = coordinates(out_shuffled);
      int wrong = 0;
      for (int k = 0; k < m; ++k)
      {
        wrong += std::memcmp(&moved[3 * k], &got[3 * order[k]], 3 * sizeof(double)) != 0;
      }
      EXPECT_EQ(wrong, 0) << "shuffled";
      // With normals: the same points, and normals that follow their points too.
      vtkNew<vtkDoubleArray> normals, normals_shuffled, out_normals, out_normals_shuffled;
      normals->SetNumberOfComponents(3);
      normals_shuffled->SetNumberOfComponents(3);
      for (int k = 0; k < m; ++k)
      {
        const double nv[3] = { 0.6, 0.0, 0.8 }, nw[3] = { 0.0, 1.0, 0.0 };
        normals->InsertNextTuple(k % 2 ? nv : nw);
        normals_shuffled->InsertNextTuple(order[k] % 2 ? nv : nw);
      }
      vtkSmartPointer<vtkPoints> out_n = points_as({}, c.type);
      vtkSmartPointer<vtkPoints> out_n_shuffled = points_as({}, c.type);
      t->TransformPointsNormalsVectors(
        in, out_n, normals, out_normals, nullptr, nullptr, 0, nullptr, nullptr);
      t->TransformPointsNormalsVectors(in_shuffled,
        out_n_shuffled,
        normals_shuffled,
        out_normals_shuffled,
        nullptr,
        nullptr,
        0,
        nullptr,
        nullptr);
      const std::vector<double> with_normals = coordinates(out_n);
      EXPECT_EQ(std::memcmp(with_normals.data(), got.data(), sizeof(double) * got.size()), 0);
      wrong = 0;
      for (int k = 0; k < m; ++k)
      {
        double a[3], b[3];
        out_normals_shuffled->GetTuple(k, a);
        out_normals->GetTuple(order[k], b);
        wrong += std::memcmp(a, b, sizeof a) != 0;
      }
      EXPECT_EQ(wrong, 0) << "normals, shuffled";
      return got;
    });

  if (c.coarse == 0.0 && std::string(c.type) == "double")
  {
    const double R = t->GetSupportRadiusInUse();
    const Reference reference(set, R, c.global, 0.0);
    const double diagonal = set.diagonal();
    double worst = 0.0;
    for (int i = 0; i < m; i += 7)
    {
      const Vec3 y = reference(at[i]);
      for (int k = 0; k < 3; ++k)
      {
        worst = std::max(worst, std::abs(one_by_one[3 * i + k] - y[k]));
      }
    }
    EXPECT_LE(worst, 1e-9 * diagonal);
  }
}

const BulkCase bulk_cases[] = {
  { true, 0.0, 0.0, "double" },
  { false, 0.0, 0.0, "float" },
  { false, 3.0, 0.0, "double" },
  { true, 2.0, 0.0, "soa" },
  { true, 0.0, 8.0, "float" },
  { false, 0.0, 8.0, "double" },
};
INSTANTIATE_TEST_SUITE_P(Warp, Bulk, ::testing::ValuesIn(bulk_cases));

//------------------------------------------------------------------------------
// Refusals: the warp's work space (each block's order) refused gives the same bits in the
// points' own order; the field's packing refused during an update gives an error and the
// identity, and the next update works. Leaks are LeakSanitizer's to find (the sanitizer tree
// runs this suite).
TEST(Warp, RefusedMemory)
{
  const Set set = landmarks::jittered_grid(400, 8u);
  auto t = landmarks::make_transform(set, true);
  t->Update();
  const std::vector<Vec3> at = landmarks::probes(set, 10000, 0.5, 2u);
  vtkSmartPointer<vtkPoints> in = landmarks::to_points(at);
  vtkNew<vtkPoints> expected;
  expected->SetDataTypeToDouble();
  t->TransformPoints(in, expected);
  const std::string backend = vtkSMPTools::GetBackend();
  vtkSMPTools::SetBackend("Sequential"); // the seam counts on one thread
  for (long k : { 0L, 1L, 2L, 3L })
  {
    SCOPED_TRACE(k);
    vtkNew<vtkPoints> out;
    out->SetDataTypeToDouble();
    csrbf::fail_allocation(k);
    t->TransformPoints(in, out);
    csrbf::fail_allocation(-1);
    const std::vector<double> a = coordinates(out), b = coordinates(expected);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0);
  }

  // The update's allocations refused one at a time: whichever it is, an error and the
  // identity, or (past the last) the same field.
  int refused = 0;
  for (long k = 0;; ++k)
  {
    auto u = landmarks::make_transform(set, true);
    vtkNew<ErrorCounter> errors;
    u->AddObserver(vtkCommand::ErrorEvent, errors);
    csrbf::fail_allocation(k);
    u->Update();
    const long counted = csrbf::allocation_count();
    csrbf::fail_allocation(-1);
    if (k >= counted)
    {
      break;
    }
    ++refused;
    double y[3];
    const double p[3] = { 2.0, 2.0, 2.0 };
    u->TransformPoint(p, y);
    EXPECT_GT(errors->Errors, 0);
    EXPECT_EQ(y[0], p[0]);
    EXPECT_EQ(y[1], p[1]);
    EXPECT_EQ(y[2], p[2]);
    u->Modified();
    u->Update();
    vtkNew<vtkPoints> out;
    out->SetDataTypeToDouble();
    u->TransformPoints(in, out);
    const std::vector<double> a = coordinates(out), b = coordinates(expected);
    EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * a.size()), 0);
  }
  EXPECT_GT(refused, 0);
  vtkSMPTools::SetBackend(backend.c_str());
}

} // namespace
