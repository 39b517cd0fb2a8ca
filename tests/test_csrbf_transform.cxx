// vtkCSRBFTransform: the field against a dense double-precision solve of the same interpolation
// system, its derivative and inverse, the same bits however the points are evaluated, the bad
// inputs, and the thin-plate spline's pipelines with only the class changed.

#include "landmark_fixture.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkOutputWindow.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataStreamer.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkStructuredGrid.h>
#include <vtkThinPlateSplineTransform.h>
#include <vtkTransformFilter.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using landmarks::make_transform;
using landmarks::probes;
using landmarks::Reference;
using landmarks::same_bits;
using landmarks::Set;
using landmarks::to_points;
using landmarks::Vec3;

//------------------------------------------------------------------------------
// Keeps the error and warning texts VTK sends to its output window while it is installed.
class CaptureWindow : public vtkOutputWindow
{
public:
  static CaptureWindow* New();
  vtkTypeMacro(CaptureWindow, vtkOutputWindow);
  void DisplayErrorText(const char* text) override { this->Errors += text; }
  void DisplayWarningText(const char* text) override { this->Warnings += text; }
  void DisplayGenericWarningText(const char* text) override { this->Warnings += text; }
  std::string Errors, Warnings;
};
vtkStandardNewMacro(CaptureWindow);

// Installs a CaptureWindow for its scope.
class Capture
{
public:
  Capture()
    : previous(vtkOutputWindow::GetInstance())
  {
    this->previous->Register(nullptr);
    vtkOutputWindow::SetInstance(this->window);
  }
  ~Capture()
  {
    vtkOutputWindow::SetInstance(this->previous);
    this->previous->UnRegister(nullptr);
  }
  const std::string& errors() const { return this->window->Errors; }
  const std::string& warnings() const { return this->window->Warnings; }

private:
  vtkOutputWindow* previous;
  vtkNew<CaptureWindow> window;
};

Vec3 warp_point(vtkAbstractTransform* t, const Vec3& x)
{
  Vec3 y;
  t->TransformPoint(x.data(), y.data());
  return y;
}

double max_error(const Vec3& a, const Vec3& b)
{
  return std::max({ std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2]) });
}

bool finite(const Vec3& a)
{
  return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

//------------------------------------------------------------------------------
// Exactness at the landmarks and the field against the dense reference, one row per case.
// R = 0 is the automatic radius, which the reference takes from GetSupportRadiusInUse().
struct FieldCase
{
  int n;
  bool global;
  double lambda;
  double R;
  int method;
};

void PrintTo(const FieldCase& c, std::ostream* os)
{
  *os << "n=" << c.n << (c.global ? " global" : " none") << " lambda=" << c.lambda << " R=" << c.R
      << " method=" << c.method;
}

class Field : public ::testing::TestWithParam<FieldCase>
{
};

TEST_P(Field, MatchesDenseSolveAndHitsTheLandmarks)
{
  const FieldCase& c = GetParam();
  const Set set = landmarks::jittered_grid(c.n, 1000u + static_cast<unsigned>(c.n));
  const double diag = set.diagonal();
  auto t = make_transform(set, c.global, c.lambda, c.R);
  t->SetSolverMethod(c.method);
  Capture capture;
  t->Update();
  EXPECT_EQ(capture.errors(), "");
  const double R = t->GetSupportRadiusInUse();
  ASSERT_GT(R, 0.0);
  if (c.R > 0.0)
  {
    EXPECT_EQ(R, c.R);
  }

  // Landmarks: exact interpolation when lambda = 0 (to 1e-9 of the diagonal up to a few
  // thousand landmarks; within 1e-5 at the largest size, where no dense reference is formed).
  const double hit = c.n > 5000 ? 1e-5 : 1e-9;
  double worst = 0.0;
  for (std::size_t i = 0; c.lambda == 0.0 && i < set.s.size(); ++i)
  {
    worst = std::max(worst, max_error(warp_point(t, set.s[i]), set.t[i]));
  }
  EXPECT_LE(worst, hit * diag) << "worst landmark miss " << worst / diag << " of the diagonal";
  if (c.n > 5000)
  {
    return;
  }

  // The field at the landmarks and at points around them, against the dense solve.
  const Reference reference(set, R, c.global, c.lambda);
  std::vector<Vec3> at = probes(set, 300, R, 7u);
  at.insert(at.end(), set.s.begin(), set.s.end());
  worst = 0.0;
  for (const Vec3& x : at)
  {
    worst = std::max(worst, max_error(warp_point(t, x), reference(x)));
  }
  EXPECT_LE(worst, 1e-8 * diag) << "worst difference " << worst / diag << " of the diagonal";
  if (c.lambda > 0.0)
  {
    // Smoothing really is on: the landmarks are approximated, not interpolated.
    double miss = 0.0;
    for (std::size_t i = 0; i < set.s.size(); ++i)
    {
      miss = std::max(miss, max_error(warp_point(t, set.s[i]), set.t[i]));
    }
    EXPECT_GT(miss, 1e-6 * diag);
  }
}

const FieldCase field_cases[] = {
  { 8, true, 0.0, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 8, false, 0.0, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 30, true, 0.1, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 200, false, 0.0, 2.5, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 200, true, 0.01, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 1000, true, 0.0, 0.0, VTK_CSRBF_SOLVER_ENVELOPE },
  { 1000, false, 0.1, 0.0, VTK_CSRBF_SOLVER_ENVELOPE },
  { 1000, true, 0.05, 0.0, VTK_CSRBF_SOLVER_SPARSE },
  { 1000, false, 0.0, 3.0, VTK_CSRBF_SOLVER_SPARSE },
  { 32000, true, 0.0, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
  { 32000, false, 0.0, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC },
};
INSTANTIATE_TEST_SUITE_P(CSRBFTransform, Field, ::testing::ValuesIn(field_cases));

//------------------------------------------------------------------------------
// The documented automatic radius: half the bounding box diagonal up to 30 landmarks, and the
// median distance from a landmark to its 30th nearest other landmark beyond (all of them
// sampled at 1000 landmarks; either middle value of the even count, give or take 1e-6, so that
// the 30th neighbour may be taken just within reach).
TEST(CSRBFTransform, AutomaticRadius)
{
  const Set few = landmarks::jittered_grid(30, 5u);
  auto t = make_transform(few, true);
  t->Update();
  EXPECT_NEAR(t->GetSupportRadiusInUse(), 0.5 * few.diagonal(), 1e-12 * few.diagonal());

  const Set many = landmarks::jittered_grid(1000, 6u);
  t = make_transform(many, true);
  t->Update();
  std::vector<double> thirtieth;
  for (const Vec3& p : many.s)
  {
    std::vector<double> d;
    for (const Vec3& q : many.s)
    {
      d.push_back(landmarks::distance(p, q));
    }
    std::nth_element(d.begin(), d.begin() + 30, d.end()); // d[0] is the landmark itself
    thirtieth.push_back(d[30]);
  }
  std::sort(thirtieth.begin(), thirtieth.end());
  EXPECT_GE(t->GetSupportRadiusInUse(), thirtieth[499] * (1 - 1e-6));
  EXPECT_LE(t->GetSupportRadiusInUse(), thirtieth[500] * (1 + 1e-6));
}

//------------------------------------------------------------------------------
// The points of a whole set through TransformPoints are those of TransformPoint one by one,
// bit for bit, in double and in float (where the double result is rounded once); normals and
// vectors are those of VTK's own serial loop over the Jacobian.
TEST(CSRBFTransform, TransformPointsMatchesTransformPoint)
{
  const Set set = landmarks::jittered_grid(500, 11u);
  std::vector<Vec3> at = probes(set, 20000, 2.0, 12u);
  at.insert(at.end(), set.s.begin(), set.s.end());
  for (bool global : { true, false })
  {
    SCOPED_TRACE(global ? "global" : "none");
    auto t = make_transform(set, global);
    for (bool asFloat : { false, true })
    {
      auto in = to_points(at, asFloat);
      vtkNew<vtkPoints> out;
      out->SetDataType(in->GetDataType());
      t->TransformPoints(in, out);
      ASSERT_EQ(out->GetNumberOfPoints(), in->GetNumberOfPoints());
      int wrong = 0;
      for (vtkIdType i = 0; i < in->GetNumberOfPoints(); ++i)
      {
        double x[3], y[3];
        in->GetPoint(i, x);
        out->GetPoint(i, y);
        if (asFloat)
        {
          const float xf[3] = { float(x[0]), float(x[1]), float(x[2]) };
          float yf[3];
          t->TransformPoint(xf, yf);
          double yd[3];
          t->TransformPoint(x, yd);
          for (int k = 0; k < 3; ++k)
          {
            wrong += !same_bits(float(y[k]), yf[k]) || !same_bits(yf[k], float(yd[k]));
          }
        }
        else
        {
          double yd[3];
          t->TransformPoint(x, yd);
          for (int k = 0; k < 3; ++k)
          {
            wrong += !same_bits(y[k], yd[k]);
          }
        }
      }
      EXPECT_EQ(wrong, 0) << (asFloat ? "float" : "double") << " coordinates differ";
    }

    // Normals and vectors, against vtkAbstractTransform's serial loop.
    auto in = to_points(at);
    vtkNew<vtkDoubleArray> normals, vectors;
    normals->SetNumberOfComponents(3);
    vectors->SetNumberOfComponents(3);
    for (std::size_t i = 0; i < at.size(); ++i)
    {
      const double nm[3] = { std::cos(double(i)), std::sin(double(i)), 0.5 };
      normals->InsertNextTuple(nm);
      vectors->InsertNextTuple3(0.1 * double(i % 7), 1.0, -2.0);
    }
    vtkNew<vtkPoints> outA, outB;
    outA->SetDataTypeToDouble();
    outB->SetDataTypeToDouble();
    vtkNew<vtkDoubleArray> nA, nB, vA, vB;
    for (vtkDoubleArray* a : { nA.Get(), nB.Get(), vA.Get(), vB.Get() })
    {
      a->SetNumberOfComponents(3);
    }
    t->TransformPointsNormalsVectors(in, outA, normals, nA, vectors, vA);
    t->vtkAbstractTransform::TransformPointsNormalsVectors(in, outB, normals, nB, vectors, vB);
    ASSERT_EQ(nA->GetNumberOfTuples(), in->GetNumberOfPoints());
    ASSERT_EQ(vA->GetNumberOfTuples(), in->GetNumberOfPoints());
    double worst = 0.0;
    int pointsWrong = 0;
    for (vtkIdType i = 0; i < in->GetNumberOfPoints(); ++i)
    {
      double x[3], y[3], z[3];
      in->GetPoint(i, x);
      outA->GetPoint(i, y);
      t->TransformPoint(x, z);
      for (int k = 0; k < 3; ++k)
      {
        pointsWrong += !same_bits(y[k], z[k]);
        worst = std::max(worst, std::fabs(nA->GetComponent(i, k) - nB->GetComponent(i, k)));
        worst = std::max(worst, std::fabs(vA->GetComponent(i, k) - vB->GetComponent(i, k)));
      }
    }
    EXPECT_EQ(pointsWrong, 0);
    EXPECT_LE(worst, 1e-12);
  }
}

//------------------------------------------------------------------------------
// The Jacobian against central differences of the field, at landmarks (r = 0 for one of them),
// just off a landmark, and just inside and outside the support sphere of a landmark (r = R).
TEST(CSRBFTransform, JacobianMatchesCentralDifferences)
{
  const Set set = landmarks::jittered_grid(300, 21u, 0.2);
  for (bool global : { true, false })
  {
    SCOPED_TRACE(global ? "global" : "none");
    auto t = make_transform(set, global);
    t->Update();
    const double R = t->GetSupportRadiusInUse();
    std::vector<Vec3> at;
    const Vec3 dir{ 0.48, -0.6, 0.64 }; // unit length
    for (int j : { 0, 77, 150, 299 })
    {
      const Vec3& s = set.s[j];
      at.push_back(s);
      for (double r : { 1e-4 * R, 0.999 * R, 0.99999 * R, 1.00001 * R, 1.001 * R })
      {
        at.push_back({ s[0] + r * dir[0], s[1] + r * dir[1], s[2] + r * dir[2] });
      }
    }
    const double h = 1e-6 * R;
    for (const Vec3& x : at)
    {
      double J[3][3], y[3];
      t->InternalTransformDerivative(x.data(), y, J);
      const Vec3 fx = warp_point(t, x);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_TRUE(same_bits(y[k], fx[k])) << "the derivative's point differs from the point";
      }
      for (int col = 0; col < 3; ++col)
      {
        Vec3 a = x, b = x;
        a[col] += h;
        b[col] -= h;
        const Vec3 fa = warp_point(t, a), fb = warp_point(t, b);
        for (int row = 0; row < 3; ++row)
        {
          const double fd = (fa[row] - fb[row]) / (2 * h);
          EXPECT_NEAR(J[row][col], fd, 1e-6) << "row " << row << ", column " << col;
        }
      }
    }
  }
}

//------------------------------------------------------------------------------
// Across r = R the field is continuous; a strictly local field is zero beyond R, and its
// displacement fades like (1 - r/R)^4 just inside. Points farther than R from every landmark
// stay exactly where they are, and a radius that reaches no neighbour still interpolates.
TEST(CSRBFTransform, ContinuityAndLocality)
{
  const Set set = landmarks::jittered_grid(300, 31u, 0.2);
  for (bool global : { true, false })
  {
    SCOPED_TRACE(global ? "global" : "none");
    auto t = make_transform(set, global);
    t->Update();
    const double R = t->GetSupportRadiusInUse();
    const Vec3 dir{ 0.0, 0.6, -0.8 };
    for (int j : { 3, 100, 200 })
    {
      const Vec3& s = set.s[j];
      const double d = 1e-7 * R;
      const Vec3 in{ s[0], s[1] + (R - d) * dir[1], s[2] + (R - d) * dir[2] };
      const Vec3 out{ s[0], s[1] + (R + d) * dir[1], s[2] + (R + d) * dir[2] };
      // The field's slope is below 1 here (displacements of a few tenths over R), so the jump
      // over 2d must stay within a few d.
      EXPECT_LE(max_error(warp_point(t, in), warp_point(t, out)), 10 * d);
    }
  }

  // One landmark, strictly local: u(x) = phi(|x - s|) (t - s).
  Set one;
  one.s = { { 1.0, 2.0, 3.0 } };
  one.t = { { 1.5, 2.0, 2.0 } };
  auto t = make_transform(one, false, 0.0, 2.0);
  for (double r : { 2.0, 2.0 + 1e-12, 3.0, 100.0 })
  {
    const Vec3 x{ 1.0 + r, 2.0, 3.0 };
    const Vec3 y = warp_point(t, x);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_TRUE(same_bits(x[k], y[k])) << "r = " << r;
    }
  }
  const Vec3 inside = warp_point(t, { 1.0 + 2.0 * (1 - 1e-3), 2.0, 3.0 });
  EXPECT_NEAR(
    inside[0], 1.0 + 2.0 * (1 - 1e-3) + 0.5 * landmarks::wendland(2 * (1 - 1e-3), 2.0), 1e-15);
  EXPECT_NEAR(inside[2], 3.0 - landmarks::wendland(2 * (1 - 1e-3), 2.0), 1e-15);

  // A radius shorter than every distance between landmarks (at least 0.4 here): A = I.
  const Set apart = landmarks::jittered_grid(64, 32u, 0.2);
  for (bool global : { true, false })
  {
    SCOPED_TRACE(global ? "global" : "none");
    auto u = make_transform(apart, global, 0.0, 0.2);
    double worst = 0.0;
    for (std::size_t i = 0; i < apart.s.size(); ++i)
    {
      worst = std::max(worst, max_error(warp_point(u, apart.s[i]), apart.t[i]));
    }
    EXPECT_LE(worst, 1e-12 * apart.diagonal());
    const Reference reference(apart, 0.2, global, 0.0);
    for (const Vec3& x : probes(apart, 50, 0.5, 33u))
    {
      EXPECT_LE(max_error(warp_point(u, x), reference(x)), 1e-12 * apart.diagonal());
    }
    if (!global)
    {
      // Between two grid nodes, more than 0.2 from each landmark.
      const Vec3 x{ (apart.s[0][0] + apart.s[1][0]) / 2,
        (apart.s[0][1] + apart.s[1][1]) / 2,
        (apart.s[0][2] + apart.s[1][2]) / 2 };
      const Vec3 y = warp_point(u, x);
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_TRUE(same_bits(x[k], y[k]));
      }
    }
  }
}

//------------------------------------------------------------------------------
// The inverse round trip, and GetInverse() following later edits of the landmarks.
TEST(CSRBFTransform, InverseFollowsLandmarkEdits)
{
  Set set = landmarks::jittered_grid(200, 41u, 0.1);
  auto source = to_points(set.s);
  auto target = to_points(set.t);
  vtkNew<vtkCSRBFTransform> t;
  t->SetSourceLandmarks(source);
  t->SetTargetLandmarks(target);
  t->SetInverseTolerance(1e-11);
  auto* inverse = vtkWarpTransform::SafeDownCast(t->GetInverse());
  ASSERT_NE(inverse, nullptr);
  inverse->SetInverseTolerance(1e-11);
  const std::vector<Vec3> at = probes(set, 100, 0.0, 42u);
  for (int round = 0; round < 2; ++round)
  {
    SCOPED_TRACE(round == 0 ? "as set" : "after editing the targets");
    double worst = 0.0;
    for (const Vec3& x : at)
    {
      worst = std::max(worst, max_error(warp_point(inverse, warp_point(t, x)), x));
    }
    EXPECT_LE(worst, 1e-8);
    // Edit: every target moves by its own shift; the forward transform solves again.
    for (std::size_t i = 0; i < set.t.size(); ++i)
    {
      set.t[i][0] += 0.05 * std::sin(double(i));
      set.t[i][2] -= 0.05 * std::cos(double(i));
      target->SetPoint(static_cast<vtkIdType>(i), set.t[i].data());
    }
    target->Modified();
    EXPECT_LE(max_error(warp_point(t, set.s[17]), set.t[17]), 1e-9);
  }
  // The inverse of the edited transform maps the targets back to the sources.
  for (std::size_t i = 0; i < set.s.size(); i += 20)
  {
    EXPECT_LE(max_error(warp_point(inverse, set.t[i]), set.s[i]), 1e-8);
  }
}

//------------------------------------------------------------------------------
// GetMTime follows the landmark sets; a target-only edit solves again without a factorisation,
// a source edit factors again.
TEST(CSRBFTransform, MTimeFollowsLandmarks)
{
  Set set = landmarks::jittered_grid(100, 51u);
  auto source = to_points(set.s);
  auto target = to_points(set.t);
  vtkNew<vtkCSRBFTransform> t;
  t->SetSourceLandmarks(source);
  t->SetTargetLandmarks(target);
  t->Update();
  EXPECT_EQ(t->GetNumberOfFactorizations(), 1);

  vtkMTimeType before = t->GetMTime();
  set.t[5] = { 2.0, 2.5, 1.5 };
  target->SetPoint(5, set.t[5].data());
  target->Modified();
  EXPECT_GT(t->GetMTime(), before);
  EXPECT_LE(max_error(warp_point(t, set.s[5]), set.t[5]), 1e-9);
  EXPECT_EQ(t->GetNumberOfFactorizations(), 1);

  before = t->GetMTime();
  set.s[9][0] += 0.1;
  source->SetPoint(9, set.s[9].data());
  source->Modified();
  EXPECT_GT(t->GetMTime(), before);
  EXPECT_LE(max_error(warp_point(t, set.s[9]), set.t[9]), 1e-9);
  EXPECT_EQ(t->GetNumberOfFactorizations(), 2);
}

//------------------------------------------------------------------------------
// A sphere mesh streamed in four pieces gives, for every point of every piece, the bits of that
// point through the transform alone.
TEST(CSRBFTransform, StreamedPiecesMatchOnePass)
{
  // Landmarks on and around the unit sphere, so that the mesh really moves.
  Set set;
  for (int i = 0; i < 400; ++i)
  {
    const double z = 1.0 - 2.0 * (i + 0.5) / 400.0;
    const double phi = 2.399963229728653 * i;
    const double r = std::sqrt(1.0 - z * z) * (1.0 + 0.05 * (i % 3));
    set.s.push_back({ r * std::cos(phi), r * std::sin(phi), z });
    set.t.push_back({ set.s.back()[0] * 1.05, set.s.back()[1], set.s.back()[2] + 0.03 * (i % 5) });
  }
  auto t = make_transform(set, true);
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(120);
  sphere->SetPhiResolution(60);
  sphere->SetOutputPointsPrecision(vtkAlgorithm::DOUBLE_PRECISION);

  // The pieces of the input as the streamer delivers them, and the same pieces transformed.
  vtkNew<vtkPolyDataStreamer> plain;
  plain->SetInputConnection(sphere->GetOutputPort());
  plain->SetNumberOfStreamDivisions(4);
  plain->Update();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputConnection(sphere->GetOutputPort());
  filter->SetTransform(t);
  vtkNew<vtkPolyDataStreamer> streamed;
  streamed->SetInputConnection(filter->GetOutputPort());
  streamed->SetNumberOfStreamDivisions(4);
  streamed->Update();

  vtkPoints* in = vtkPolyData::SafeDownCast(plain->GetOutputDataObject(0))->GetPoints();
  vtkPoints* out = vtkPolyData::SafeDownCast(streamed->GetOutputDataObject(0))->GetPoints();
  ASSERT_EQ(in->GetNumberOfPoints(), out->GetNumberOfPoints());
  // Each piece carries fewer points than the whole sphere.
  sphere->Update();
  ASSERT_GT(in->GetNumberOfPoints(), sphere->GetOutput()->GetNumberOfPoints());
  int wrong = 0;
  double moved = 0.0;
  for (vtkIdType i = 0; i < in->GetNumberOfPoints(); ++i)
  {
    Vec3 x, y;
    in->GetPoint(i, x.data());
    out->GetPoint(i, y.data());
    const Vec3 z = warp_point(t, x);
    wrong += !same_bits(y[0], z[0]) || !same_bits(y[1], z[1]) || !same_bits(y[2], z[2]);
    moved = std::max(moved, max_error(x, y));
  }
  EXPECT_EQ(wrong, 0) << "of " << in->GetNumberOfPoints() << " points";
  EXPECT_GT(moved, 0.01);
}

//------------------------------------------------------------------------------
// The same bits on every SMP back end, with two threads where there are threads.
TEST(CSRBFTransform, SameBitsOnEverySMPBackend)
{
  const Set set = landmarks::jittered_grid(2000, 61u);
  auto t = make_transform(set, true);
  auto in = to_points(probes(set, 200000, 1.0, 62u));
  std::vector<double> reference;
  for (vtkIdType i = 0; i < in->GetNumberOfPoints(); ++i)
  {
    double x[3], y[3];
    in->GetPoint(i, x);
    t->TransformPoint(x, y);
    reference.insert(reference.end(), y, y + 3);
  }
  const std::string initial = vtkSMPTools::GetBackend();
  for (const char* backend : { "Sequential", "STDThread", "TBB" })
  {
    SCOPED_TRACE(backend);
    ASSERT_TRUE(vtkSMPTools::SetBackend(backend));
    vtkSMPTools::Initialize(2);
    vtkNew<vtkPoints> out;
    out->SetDataTypeToDouble();
    t->TransformPoints(in, out);
    ASSERT_EQ(out->GetNumberOfPoints(), in->GetNumberOfPoints());
    int wrong = 0;
    for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
    {
      const double* y = out->GetPoint(i);
      for (int k = 0; k < 3; ++k)
      {
        wrong += !same_bits(y[k], reference[3 * i + k]);
      }
    }
    EXPECT_EQ(wrong, 0);
  }
  vtkSMPTools::SetBackend(initial.c_str());
  vtkSMPTools::Initialize();
}

//------------------------------------------------------------------------------
// Bad input: an error and the identity, or a warning and a documented choice; never NaN.
struct BadCase
{
  const char* name;
  Set set;
  bool global;
  bool sourceNull;
  bool error;     // an error is reported and the transform is the identity
  bool warning;   // a warning is reported
  int mergedPair; // >= 0: landmarks mergedPair and mergedPair + 1 coincide
};

Set with(Set set, int which, int i, int k, double value)
{
  (which == 0 ? set.s : set.t)[i][k] = value;
  return set;
}

Set coincident_pair(double targetShift)
{
  Set set = landmarks::jittered_grid(40, 71u);
  set.s[11] = set.s[10];
  set.t[11] = set.t[10];
  set.t[11][1] += targetShift;
  return set;
}

Set flattened(bool line)
{
  Set set = landmarks::jittered_grid(50, 72u);
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    set.s[i][2] = 1.0; // a plane
    set.s[i][1] = line ? 2.0 : double(i % 7);
    set.s[i][0] = line ? 0.45 * double(i) : 0.5 * double(i / 7);
  }
  return set;
}

Set first(int n)
{
  return landmarks::jittered_grid(n, 73u, 0.3);
}

std::vector<BadCase> bad_cases()
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Set good = landmarks::jittered_grid(40, 70u);
  Set shorter = good;
  shorter.t.pop_back();
  return {
    { "no landmarks", good, true, true, true, false, -1 },
    { "empty sets", Set{}, true, false, true, false, -1 },
    { "counts differ", shorter, true, false, true, false, -1 },
    { "NaN source", with(good, 0, 3, 1, nan), true, false, true, false, -1 },
    { "infinite target", with(good, 1, 39, 2, -inf), false, false, true, false, -1 },
    // Finite, but their squared distances overflow (the grids' cell counts with them: the update
    // never ended).
    { "sources too far apart",
      with(with(good, 0, 5, 0, 1e200), 1, 5, 0, 1e200),
      true,
      false,
      true,
      false,
      -1 },
    { "targets too far apart", with(good, 1, 7, 1, -1e200), false, false, true, false, -1 },
    { "same place, different targets", coincident_pair(0.2), true, false, false, true, 10 },
    { "same place, different targets, local", coincident_pair(0.2), false, false, false, true, 10 },
    { "same place, same target", coincident_pair(0.0), true, false, false, false, 10 },
    { "coplanar", flattened(false), true, false, false, false, -1 },
    { "collinear", flattened(true), true, false, false, false, -1 },
    { "one landmark", first(1), true, false, false, false, -1 },
    { "two landmarks", first(2), true, false, false, false, -1 },
    { "three landmarks", first(3), true, false, false, false, -1 },
  };
}

TEST(CSRBFTransform, BadInputs)
{
  for (const BadCase& c : bad_cases())
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkCSRBFTransform> t;
    t->SetAffineMode(c.global ? VTK_CSRBF_AFFINE_GLOBAL : VTK_CSRBF_AFFINE_NONE);
    if (!c.sourceNull)
    {
      t->SetSourceLandmarks(to_points(c.set.s));
      t->SetTargetLandmarks(to_points(c.set.t));
    }
    Capture capture;
    t->Update();
    EXPECT_EQ(!capture.errors().empty(), c.error) << capture.errors();
    EXPECT_EQ(!capture.warnings().empty(), c.warning) << capture.warnings();

    // Probes around the landmarks (or a small cube where they are unusable): never NaN; the
    // identity after an error.
    const Set around = c.error || c.set.s.size() <= 1 ? landmarks::jittered_grid(8, 74u) : c.set;
    for (const Vec3& x : probes(around, 50, 1.0, 75u))
    {
      const Vec3 y = warp_point(t, x);
      EXPECT_TRUE(finite(y));
      if (c.error)
      {
        EXPECT_TRUE(same_bits(x[0], y[0]) && same_bits(x[1], y[1]) && same_bits(x[2], y[2]));
      }
    }
    if (c.error)
    {
      EXPECT_EQ(t->GetSupportRadiusInUse(), 0.0);
      continue;
    }
    // Every landmark lands on its target; merged ones on the mean of their targets.
    const double diag = std::max(c.set.diagonal(), 1.0);
    for (std::size_t i = 0; i < c.set.s.size(); ++i)
    {
      Vec3 want = c.set.t[i];
      if (c.mergedPair >= 0 && (int(i) == c.mergedPair || int(i) == c.mergedPair + 1))
      {
        for (int k = 0; k < 3; ++k)
        {
          want[k] = (c.set.t[c.mergedPair][k] + c.set.t[c.mergedPair + 1][k]) / 2;
        }
      }
      EXPECT_LE(max_error(warp_point(t, c.set.s[i]), want), 1e-9 * diag) << "landmark " << i;
    }
  }
}

//------------------------------------------------------------------------------
// An infinite SupportRadius, CoarseRadius or Regularization is refused at the update (an error,
// the identity): an infinite coarse radius asked for infinitely many levels (undefined behaviour
// in the conversion of their count), an infinite support radius couples every pair at phi = 1.
TEST(CSRBFTransform, InfiniteSettingsAreRefused)
{
  const double inf = std::numeric_limits<double>::infinity();
  const Set set = landmarks::jittered_grid(40, 76u);
  for (int which = 0; which < 3; ++which)
  {
    SCOPED_TRACE(which);
    vtkNew<vtkCSRBFTransform> t;
    t->SetSourceLandmarks(to_points(set.s));
    t->SetTargetLandmarks(to_points(set.t));
    if (which == 0)
    {
      t->SetSupportRadius(inf);
    }
    else if (which == 1)
    {
      t->SetCoarseRadius(inf);
    }
    else
    {
      t->SetRegularization(inf);
    }
    Capture capture;
    t->Update();
    EXPECT_NE(capture.errors().find("must be finite"), std::string::npos) << capture.errors();
    EXPECT_EQ(t->GetSupportRadiusInUse(), 0.0);
    const Vec3 x{ 0.5, 1.5, 2.5 };
    const Vec3 y = warp_point(t, x);
    EXPECT_TRUE(same_bits(x[0], y[0]) && same_bits(x[1], y[1]) && same_bits(x[2], y[2]));
  }
}

//------------------------------------------------------------------------------
// The thin-plate spline's usual pipelines, with only the class line changed: the same output
// sizes, the landmarks of a mesh carried to their targets, and a resliced linear image whose
// values are those of the image at the transformed points.
struct PipelineResult
{
  vtkIdType polyPoints, polyCells, gridPoints;
  std::vector<Vec3> polyLandmarks, gridLandmarks;
  int dims[3];
  std::vector<double> resliced;
};

// f(x) = x + 2y + 3z, sampled on [0, 8]^3, linear between samples.
double ramp(const double x[3])
{
  return x[0] + 2 * x[1] + 3 * x[2];
}

template<typename Transform>
PipelineResult run_pipelines(const Set& set)
{
  vtkNew<Transform> transform;
  transform->SetSourceLandmarks(to_points(set.s));
  transform->SetTargetLandmarks(to_points(set.t));

  PipelineResult result;
  // A mesh: the source landmarks, then points around them, in triangles.
  std::vector<Vec3> pts = set.s;
  const std::vector<Vec3> more = probes(set, 2000, 0.5, 81u);
  pts.insert(pts.end(), more.begin(), more.end());
  vtkNew<vtkPolyData> mesh;
  mesh->SetPoints(to_points(pts, true));
  vtkNew<vtkCellArray> triangles;
  for (vtkIdType i = 0; i + 2 < static_cast<vtkIdType>(pts.size()); i += 3)
  {
    const vtkIdType ids[3] = { i, i + 1, i + 2 };
    triangles->InsertNextCell(3, ids);
  }
  mesh->SetPolys(triangles);
  vtkNew<vtkTransformPolyDataFilter> polyFilter;
  polyFilter->SetInputData(mesh);
  polyFilter->SetTransform(transform);
  polyFilter->Update();
  vtkPolyData* poly = polyFilter->GetOutput();
  result.polyPoints = poly->GetNumberOfPoints();
  result.polyCells = poly->GetNumberOfCells();
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    Vec3 y;
    poly->GetPoint(static_cast<vtkIdType>(i), y.data());
    result.polyLandmarks.push_back(y);
  }

  // A structured grid through vtkTransformFilter.
  vtkNew<vtkStructuredGrid> grid;
  grid->SetDimensions(static_cast<int>(set.s.size()), 1, 1);
  grid->SetPoints(to_points(set.s));
  vtkNew<vtkTransformFilter> gridFilter;
  gridFilter->SetInputData(grid);
  gridFilter->SetTransform(transform);
  gridFilter->Update();
  auto* moved = vtkPointSet::SafeDownCast(gridFilter->GetOutput());
  result.gridPoints = moved ? moved->GetNumberOfPoints() : 0;
  for (vtkIdType i = 0; moved && i < result.gridPoints; ++i)
  {
    Vec3 y;
    moved->GetPoint(i, y.data());
    result.gridLandmarks.push_back(y);
  }

  // An image resliced through the transform (output point p samples the input at T(p)).
  vtkNew<vtkImageData> image;
  image->SetDimensions(17, 17, 17);
  image->SetSpacing(0.5, 0.5, 0.5);
  image->AllocateScalars(VTK_DOUBLE, 1);
  for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
  {
    image->GetPointData()->GetScalars()->SetTuple1(i, ramp(image->GetPoint(i)));
  }
  vtkNew<vtkImageReslice> reslice;
  reslice->SetInputData(image);
  reslice->SetResliceTransform(transform);
  reslice->SetInterpolationModeToLinear();
  reslice->SetBackgroundLevel(-1.0);
  reslice->Update();
  vtkImageData* out = reslice->GetOutput();
  out->GetDimensions(result.dims);
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); ++i)
  {
    result.resliced.push_back(out->GetPointData()->GetScalars()->GetTuple1(i));
  }

  // Where T(p) lies inside the image, linear interpolation of the ramp is exact.
  int inside = 0;
  for (vtkIdType i = 0; i < out->GetNumberOfPoints(); i += 7)
  {
    double p[3], q[3];
    out->GetPoint(i, p);
    transform->TransformPoint(p, q);
    if (q[0] > 0.01 && q[1] > 0.01 && q[2] > 0.01 && q[0] < 7.99 && q[1] < 7.99 && q[2] < 7.99)
    {
      ++inside;
      EXPECT_NEAR(result.resliced[i], ramp(q), 1e-4) << "voxel " << i;
    }
  }
  EXPECT_GT(inside, 100);
  return result;
}

TEST(CSRBFTransform, ThinPlateSplinePipelinesWithTheClassChanged)
{
  // 64 landmarks spread over the image, moved by up to 0.2.
  Set set = landmarks::jittered_grid(64, 82u, 0.2);
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      set.s[i][k] = 1.0 + 2.0 * set.s[i][k];
      set.t[i][k] = 1.0 + 2.0 * set.t[i][k];
    }
  }
  const PipelineResult spline = run_pipelines<vtkThinPlateSplineTransform>(set);
  const PipelineResult csrbf = run_pipelines<vtkCSRBFTransform>(set);
  EXPECT_EQ(csrbf.polyPoints, spline.polyPoints);
  EXPECT_EQ(csrbf.polyCells, spline.polyCells);
  EXPECT_EQ(csrbf.gridPoints, spline.gridPoints);
  EXPECT_EQ(csrbf.resliced.size(), spline.resliced.size());
  EXPECT_TRUE(std::equal(csrbf.dims, csrbf.dims + 3, spline.dims));
  const double tolerance = 1e-5 * set.diagonal();
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    for (const PipelineResult* r : { &spline, &csrbf })
    {
      // Float mesh points: the landmark within float rounding of its target.
      EXPECT_LE(max_error(r->polyLandmarks[i], set.t[i]), tolerance) << "mesh landmark " << i;
      EXPECT_LE(max_error(r->gridLandmarks[i], set.t[i]), tolerance) << "grid landmark " << i;
    }
  }
}

} // namespace
