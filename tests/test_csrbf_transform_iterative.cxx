// vtkCSRBFTransform on its iterative path (preconditioned conjugate gradients): the field of a
// direct method and of the dense double-precision reference, the same bits on every SMP back
// end and thread count, the fallback to a direct method, the automatic choice's budget on uneven
// landmarks, target-only edits from the previous coefficients, exhausted memory, progress
// events.
#include "allocation.h"
#include "event_observers.h"
#include "iterative_solver.h"
#include "landmark_fixture.h"
#include "smp_backends.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkCommand.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using landmarks::same_bits;
using landmarks::Set;
using landmarks::Vec3;
using landmarks::worst_landmark;

// n landmarks evenly over a sphere of radius 10, targets moved by a smooth field plus noise.
Set sphere(int n)
{
  Set set;
  std::mt19937 random(4);
  std::uniform_real_distribution<double> noise(-0.01, 0.01);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(1.0 - z * z);
    const Vec3 p{ 10 * r * std::cos(golden * i), 10 * r * std::sin(golden * i), 10 * z };
    set.s.push_back(p);
    set.t.push_back({ p[0] + 0.2 * std::sin(p[1]) + noise(random),
      p[1] + 0.1 * p[0] + noise(random),
      p[2] + 0.3 + noise(random) });
  }
  return set;
}

// sphere(n) where every third landmark has a twin a hundredth of the spacing away, moved with
// it (as overlapping scans give): unevenly spaced, n + n / 3 landmarks. IC(0) needs about 50
// iterations here, against 12 on the even sphere.
Set twinned_sphere(int n)
{
  Set set = sphere(n);
  const double offset = 0.01 * 10 * std::sqrt(4 * M_PI / n);
  for (int i = 0; i < n; i += 3)
  {
    set.s.push_back({ set.s[i][0] + offset, set.s[i][1], set.s[i][2] });
    set.t.push_back({ set.t[i][0] + offset, set.t[i][1], set.t[i][2] });
  }
  return set;
}

// What PrintSelf writes.
std::string printed(vtkCSRBFTransform* t)
{
  std::ostringstream os;
  t->PrintSelf(os, vtkIndent());
  return os.str();
}

// landmarks::make_transform, solved by `method` (VTK_CSRBF_SOLVER_...).
vtkSmartPointer<vtkCSRBFTransform> make_transform_using(const Set& set,
  bool global,
  double lambda,
  int method)
{
  auto t = landmarks::make_transform(set, global, lambda);
  t->SetSolverMethod(method);
  return t;
}

// The points through the transform, 3 doubles each.
std::vector<double> warp(vtkCSRBFTransform* t, const std::vector<Vec3>& at)
{
  std::vector<double> out;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    out.insert(out.end(), y, y + 3);
  }
  return out;
}

// The landmarks and points near them: where the fields are compared.
std::vector<Vec3> near_landmarks(const Set& set, int every)
{
  std::vector<Vec3> at;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (std::size_t i = 0; i < set.s.size(); i += every)
  {
    const Vec3& p = set.s[i];
    at.push_back(p);
    at.push_back({ p[0] + u(random), p[1] + u(random), p[2] + u(random) });
  }
  return at;
}

double target_diagonal(const Set& set)
{
  Set targets{ set.t, set.t };
  return targets.diagonal();
}

struct Mode
{
  const char* name;
  bool global;
  double lambda;
};
const Mode modes[] = {
  { "global affine, exact", true, 0.0 },
  { "global affine, regularised", true, 0.1 },
  { "strictly local, exact", false, 0.0 },
  { "strictly local, regularised", false, 0.1 },
};

//------------------------------------------------------------------------------
// Both affine modes, with and without regularisation, on 5 000 landmarks: every landmark is
// within the default IterativeTolerance of the target diagonal (exact modes); and with the
// tolerance at 1e-11 (a residual that bounds the coefficients' error to about 1e-9 of their
// size: the matrix's condition number is about 40) the iterative field equals the sparse direct
// method's to 1e-8 of the largest displacement.
TEST(CSRBFTransformIterative, SameFieldAsDirectMethod)
{
  const Set set = sphere(5000);
  const std::vector<Vec3> at = near_landmarks(set, 7);
  const double diagonal = target_diagonal(set);
  for (const Mode& c : modes)
  {
    SCOPED_TRACE(c.name);
    auto iterative = make_transform_using(set, c.global, c.lambda, VTK_CSRBF_SOLVER_ITERATIVE);
    auto direct = make_transform_using(set, c.global, c.lambda, VTK_CSRBF_SOLVER_SPARSE);
    iterative->Update();
    direct->Update();
    ASSERT_EQ(iterative->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    EXPECT_GT(iterative->GetNumberOfIterations(), 0);
    if (c.lambda == 0.0)
    {
      EXPECT_LE(worst_landmark(iterative, set), iterative->GetIterativeTolerance() * diagonal);
    }
    iterative->SetIterativeTolerance(1e-11);
    iterative->Update();
    const std::vector<double> a = warp(iterative, at);
    const std::vector<double> b = warp(direct, at);
    double worst = 0, largest = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      worst = std::max(worst, std::fabs(a[k] - b[k]));
      largest = std::max(largest, std::fabs(b[k] - at[k / 3][k % 3]));
    }
    EXPECT_LT(worst, 1e-8 * largest);
  }
}

//------------------------------------------------------------------------------
// Against the dense double-precision reference (a size where it is cheap).
TEST(CSRBFTransformIterative, SameFieldAsDenseReference)
{
  const Set set = landmarks::jittered_grid(1500, 71u);
  const std::vector<Vec3> at = landmarks::probes(set, 2000, 0.5, 72u);
  for (const Mode& c : { modes[0], modes[3] })
  {
    SCOPED_TRACE(c.name);
    auto t = make_transform_using(set, c.global, c.lambda, VTK_CSRBF_SOLVER_ITERATIVE);
    t->Update();
    ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    const landmarks::Reference reference(set, t->GetSupportRadiusInUse(), c.global, c.lambda);
    double worst = 0;
    for (const Vec3& x : at)
    {
      double y[3];
      t->TransformPoint(x.data(), y);
      const Vec3 z = reference(x);
      worst = std::max(worst, landmarks::distance({ y[0], y[1], y[2] }, z));
    }
    EXPECT_LT(worst, 1e-8 * set.diagonal());
  }
}

//------------------------------------------------------------------------------
// The coefficients, seen through the field, have the same bits on every SMP back end, with
// one thread and with two.
TEST(CSRBFTransformIterative, SameBitsOnEveryBackendAndThreadCount)
{
  const Set set = sphere(4000);
  const std::vector<Vec3> at = near_landmarks(set, 11);
  expect_the_same_bits_on_every_backend(
    [&]
    {
      auto t = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_ITERATIVE);
      t->Update();
      EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
      // Evaluated in this thread: only the update ran on the back end.
      return warp(t, at);
    });
}

//------------------------------------------------------------------------------
// Where the iteration cannot converge in its cap, the update falls back to the direct method
// by itself: the result is the direct method's, bit for bit, the method in use says so, and
// the progress still rises to 1.
TEST(CSRBFTransformIterative, FallsBackToDirectMethod)
{
  // Pairs of landmarks 2e-6 R apart (just above the merge distance), with different targets:
  // nearly singular.
  Set set = sphere(3000);
  const int pairs = 200;
  for (int i = 0; i < pairs; ++i)
  {
    Vec3 p = set.s[15 * i];
    p[0] += 2e-6 * 1.3; // R is about 1.3 here
    set.s.push_back(p);
    Vec3 q = set.t[15 * i];
    q[1] += 0.05;
    set.t.push_back(q);
  }
  const std::vector<Vec3> at = near_landmarks(set, 13);
  for (int method : { VTK_CSRBF_SOLVER_AUTOMATIC, VTK_CSRBF_SOLVER_ITERATIVE })
  {
    SCOPED_TRACE(method);
    auto t = make_transform_using(set, true, 0.0, method);
    auto direct = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_SPARSE);
    vtkNew<ProgressRecorder> progress;
    t->AddObserver(vtkCommand::ProgressEvent, progress);
    t->Update();
    ASSERT_FALSE(progress->Seen.empty());
    EXPECT_EQ(progress->Seen.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress->Seen.begin(), progress->Seen.end()));
    direct->Update();
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
    EXPECT_GT(t->GetNumberOfIterations(), 0);
    const std::vector<double> a = warp(t, at);
    const std::vector<double> b = warp(direct, at);
    int wrong = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      wrong += !same_bits(a[k], b[k]);
    }
    EXPECT_EQ(wrong, 0);
  }
}

//------------------------------------------------------------------------------
// The automatic choice's budget: on landmarks where the iteration's first rate predicts more
// iterations than a direct factor is worth, the update gives the iteration up at its 8th and
// factors directly; evenly spread landmarks stay iterative. SetSolverMethodToIterative has no
// budget: on the uneven set it runs the iteration to the end (the set is one the iteration finds
// hard, not one it cannot solve).
TEST(CSRBFTransformIterative, AutomaticChoiceTakesTheDirectMethodOnUnevenLandmarks)
{
  struct Case
  {
    const char* name;
    Set set;
    int method;   // asked for
    int in_use;   // after the update
    bool by_rate; // the update given up on its budget
  };
  const Set uneven = twinned_sphere(2000);
  const Case cases[] = {
    { "twinned sphere, automatic",
      uneven,
      VTK_CSRBF_SOLVER_AUTOMATIC,
      VTK_CSRBF_SOLVER_SPARSE,
      true },
    { "twinned sphere, iterative",
      uneven,
      VTK_CSRBF_SOLVER_ITERATIVE,
      VTK_CSRBF_SOLVER_ITERATIVE,
      false },
    { "even sphere, automatic",
      sphere(5000),
      VTK_CSRBF_SOLVER_AUTOMATIC,
      VTK_CSRBF_SOLVER_ITERATIVE,
      false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto t = make_transform_using(c.set, true, 0.0, c.method);
    t->Update();
    EXPECT_EQ(t->GetSolverMethodInUse(), c.in_use);
    const std::string text = printed(t);
    const bool by_rate = text.find("the update's rate predicted more") != std::string::npos;
    EXPECT_EQ(by_rate, c.by_rate);
    if (c.by_rate)
    {
      EXPECT_EQ(t->GetNumberOfIterations(), csrbf::budget_check_iteration);
      EXPECT_NE(text.find("factored directly"), std::string::npos);
    }
    else if (c.in_use == VTK_CSRBF_SOLVER_ITERATIVE && c.method == VTK_CSRBF_SOLVER_ITERATIVE)
    {
      // Beyond the budget the automatic choice has at this size (4 + 30).
      EXPECT_GT(t->GetNumberOfIterations(), 34);
      EXPECT_LE(worst_landmark(t, c.set), t->GetIterativeTolerance() * target_diagonal(c.set));
    }
  }
}

//------------------------------------------------------------------------------
// The update given up on its budget gives the direct method's result, bit for bit (as
// SetSolverMethodToSparse does), which is the dense double-precision reference's field; its
// factor is kept, so a target-only edit is two triangular solves, again the sparse method's bits.
TEST(CSRBFTransformIterative, UnevenLandmarksGiveTheDirectResult)
{
  Set set = twinned_sphere(2000);
  const std::vector<Vec3> at = landmarks::probes(set, 1500, 0.5, 73u);
  auto t = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_AUTOMATIC);
  auto direct = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_SPARSE);
  t->Update();
  direct->Update();
  ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
  auto wrong_bits = [&]
  {
    const std::vector<double> a = warp(t, at);
    const std::vector<double> b = warp(direct, at);
    int wrong = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
    {
      wrong += !same_bits(a[k], b[k]);
    }
    return wrong;
  };
  EXPECT_EQ(wrong_bits(), 0);

  const landmarks::Reference reference(set, t->GetSupportRadiusInUse(), true, 0.0);
  double worst = 0;
  for (const Vec3& x : at)
  {
    double y[3];
    t->TransformPoint(x.data(), y);
    worst = std::max(worst, landmarks::distance({ y[0], y[1], y[2] }, reference(x)));
  }
  EXPECT_LT(worst, 1e-8 * set.diagonal());

  const int factorizations = t->GetNumberOfFactorizations();
  for (std::size_t i = 0; i < set.t.size(); i += 40)
  {
    set.t[i][0] += 0.05;
  }
  t->SetTargetLandmarks(landmarks::to_points(set.t));
  direct->SetTargetLandmarks(landmarks::to_points(set.t));
  t->Update();
  direct->Update();
  EXPECT_EQ(t->GetNumberOfFactorizations(), factorizations);
  EXPECT_EQ(t->GetNumberOfIterations(), 0);
  EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
  EXPECT_EQ(wrong_bits(), 0);
}

//------------------------------------------------------------------------------
// A target-only edit starts from the previous coefficients: no new factorisation, fewer
// iterations than a fresh update, and the field of a fresh update to 1e-8.
TEST(CSRBFTransformIterative, TargetEditStartsFromPreviousCoefficients)
{
  Set set = sphere(5000);
  auto t = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_ITERATIVE);
  t->Update();
  const int factorizations = t->GetNumberOfFactorizations();
  const int first = t->GetNumberOfIterations();
  for (std::size_t i = 0; i < set.t.size(); i += 50)
  {
    set.t[i][2] += 0.05;
  }
  t->SetTargetLandmarks(landmarks::to_points(set.t));
  t->Update();
  EXPECT_EQ(t->GetNumberOfFactorizations(), factorizations);
  EXPECT_LT(t->GetNumberOfIterations(), first);
  auto fresh = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_SPARSE);
  const std::vector<Vec3> at = near_landmarks(set, 7);
  const std::vector<double> a = warp(t, at);
  const std::vector<double> b = warp(fresh, at);
  double worst = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
  {
    worst = std::max(worst, std::fabs(a[k] - b[k]));
  }
  EXPECT_LT(worst, 1e-8 * set.diagonal());
  EXPECT_LE(worst_landmark(t, set), t->GetIterativeTolerance() * target_diagonal(set));
}

//------------------------------------------------------------------------------
// Refusals at allocations of the iterative path (matrix, preconditioner, vectors of the
// iteration): an error and the identity; once memory is back it solves as usual. Leaks are
// LeakSanitizer's to find (the sanitizer tree runs this suite).
TEST(CSRBFTransformIterative, ExhaustedMemoryGivesIdentity)
{
  const Set set = sphere(3000);
  vtkNew<ErrorCounter> errors;
  int failed_updates = 0;
  for (long k : { 0L, 2L, 4L, 6L, 8L, 12L })
  {
    SCOPED_TRACE(k);
    auto t = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_ITERATIVE);
    t->AddObserver(vtkCommand::ErrorEvent, errors);
    const int before = errors->Errors;
    csrbf::fail_allocation(k);
    t->Update();
    const long counted = csrbf::allocation_count();
    csrbf::fail_allocation(-1);
    if (k >= counted)
    {
      continue; // fewer allocations than k: nothing refused
    }
    const double p[3] = { 10.0, 0.0, 0.0 };
    double y[3];
    t->TransformPoint(p, y);
    ASSERT_GT(errors->Errors, before);
    ++failed_updates;
    EXPECT_EQ(y[0], p[0]);
    EXPECT_EQ(y[1], p[1]);
    EXPECT_EQ(y[2], p[2]);
    t->Modified();
    t->Update();
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    EXPECT_LE(worst_landmark(t, set), t->GetIterativeTolerance() * target_diagonal(set));
  }
  EXPECT_GT(failed_updates, 3);
}

//------------------------------------------------------------------------------
TEST(CSRBFTransformIterative, ProgressReachesOne)
{
  const Set set = sphere(3000);
  auto t = make_transform_using(set, true, 0.0, VTK_CSRBF_SOLVER_ITERATIVE);
  vtkNew<ProgressRecorder> progress;
  t->AddObserver(vtkCommand::ProgressEvent, progress);
  t->Update();
  ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
  ASSERT_FALSE(progress->Seen.empty());
  EXPECT_EQ(progress->Seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress->Seen.begin(), progress->Seen.end()));
}

} // namespace
