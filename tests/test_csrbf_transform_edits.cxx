// vtkCSRBFTransform over a run of target-only edits of one landmark set: the automatic choice
// starts with the iterative method and, once the edits have spent what a direct factor is worth,
// factors directly and keeps the factor; the field after the change is the exact one (a dense
// double-precision solve); a change of the landmark set or of what the matrix depends on starts
// the count again; a forced method, or a factor that would not fit, never changes.

#include "landmark_fixture.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using landmarks::Reference;
using landmarks::Set;
using landmarks::Vec3;
using landmarks::worst_landmark;

// Just above the size from which the automatic choice is iterative, so that the dense reference
// stays cheap.
constexpr int Landmarks = 2700;
// The automatic choice changes within this many edits of these landmarks (13 or 14 iterations
// each, some 9 beyond what an edit with a direct factor costs).
constexpr int EditsToTheSwitch = 12;

//------------------------------------------------------------------------------
// Targets of edit number e (0: the first update): the landmarks move by a smooth field whose
// phase turns with e, so that every edit moves every target and its solve needs more than a few
// iterations from the previous coefficients.
void move_targets(Set& set, int e)
{
  set.t.resize(set.s.size());
  for (std::size_t i = 0; i < set.s.size(); ++i)
  {
    const Vec3& p = set.s[i];
    const double phase = 0.7 * e;
    set.t[i] = { p[0] + 0.2 * std::sin(p[1] + phase),
      p[1] + 0.1 * p[0] * std::cos(phase) + 0.3 * std::cos(p[2] - phase),
      p[2] + 0.3 + 0.1 * std::sin(p[0] + 2 * phase) };
  }
}

//------------------------------------------------------------------------------
// n landmarks over a sphere of radius 10, a Fibonacci lattice graded towards one pole (the
// spacing falls by a factor of about 4 from one pole to the other, as over a scan refined where
// it has detail: the edits need a few more iterations than on even spacing), targets of edit 0.
Set sphere(int n)
{
  Set set;
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - 2.0 * std::pow((i + 0.5) / n, 1.6);
    const double r = std::sqrt(1.0 - z * z);
    set.s.push_back({ 10 * r * std::cos(golden * i), 10 * r * std::sin(golden * i), 10 * z });
  }
  move_targets(set, 0);
  return set;
}

//------------------------------------------------------------------------------
// Drags the targets of t (on `set`) edit by edit, from edit `first`, until the method in use is
// no longer the iterative one or `most` edits have run; returns the number of edits run.
int edit_until_it_changes(vtkCSRBFTransform* t, Set& set, int first, int most)
{
  for (int e = first; e < first + most; ++e)
  {
    move_targets(set, e);
    t->SetTargetLandmarks(landmarks::to_points(set.t));
    t->Update();
    if (t->GetSolverMethodInUse() != VTK_CSRBF_SOLVER_ITERATIVE)
    {
      return e - first + 1;
    }
  }
  return most;
}

struct Field
{
  const char* name;
  bool global;
  double lambda;
  double coarse; // CoarseRadius, relative to the automatic radius; 0: one level
  int most;      // edits within which the finest level is factored directly
};

//------------------------------------------------------------------------------
// The automatic choice over a run of edits: iterative at the update and at the first edits, then
// the direct factor, made once and kept; every edit after it is exact (the dense reference: to
// 1e-11 of the diagonal, where the iterative method stops at 1e-9 of it). With several levels
// the rule runs per level: the finest (the only one above the iterative threshold) changes, and
// the field of all levels reproduces every landmark exactly.
TEST(CSRBFTransformEdits, AutomaticChoiceFactorsDirectlyAfterRepeatedEdits)
{
  const Field fields[] = {
    { "strictly local", false, 0.0, 0.0, EditsToTheSwitch },
    { "global affine", true, 0.0, 0.0, EditsToTheSwitch },
    // Its finest level (the only one above the iterative threshold) solves for what the coarse
    // one left: 10 or 11 iterations an edit, some 6 beyond.
    { "strictly local, two levels", false, 0.0, 2.0, 2 * EditsToTheSwitch },
  };
  for (const Field& c : fields)
  {
    SCOPED_TRACE(c.name);
    Set set = sphere(Landmarks);
    auto t = landmarks::make_transform(set, c.global, c.lambda);
    t->Update();
    if (c.coarse > 0)
    {
      t->SetCoarseRadius(c.coarse * t->GetSupportRadiusInUse());
      t->Update();
      ASSERT_EQ(t->GetNumberOfLevels(), 2);
    }
    ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    const int factorizations = t->GetNumberOfFactorizations();

    // Not at the first edit (it costs a fraction of a factor), but within a few.
    const int edits = edit_until_it_changes(t, set, 1, c.most);
    EXPECT_GT(edits, 1);
    ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
    EXPECT_EQ(t->GetNumberOfIterations(), 0);
    EXPECT_EQ(t->GetNumberOfFactorizations(), factorizations + 1);
    std::ostringstream printed;
    t->Print(printed);
    EXPECT_NE(
      printed.str().find("factored directly at edit " + std::to_string(edits)), std::string::npos);

    // The factor is kept for the edits that follow.
    for (int e = edits + 1; e <= edits + 3; ++e)
    {
      move_targets(set, e);
      t->SetTargetLandmarks(landmarks::to_points(set.t));
      t->Update();
    }
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
    EXPECT_EQ(t->GetNumberOfFactorizations(), factorizations + 1);

    const double diagonal = set.diagonal();
    if (c.lambda == 0)
    {
      EXPECT_LT(worst_landmark(t, set), 1e-11 * diagonal);
    }
    if (c.coarse == 0)
    {
      const Reference reference(set, t->GetSupportRadiusInUse(), c.global, c.lambda);
      double worst = 0;
      for (const Vec3& x : landmarks::probes(set, 1500, 0.5, 31u))
      {
        double y[3];
        t->TransformPoint(x.data(), y);
        worst = std::max(worst, landmarks::distance({ y[0], y[1], y[2] }, reference(x)));
      }
      EXPECT_LT(worst, 1e-11 * diagonal);
    }
  }
}

//------------------------------------------------------------------------------
// Whatever the matrix depends on starts the count again: after the change the update and the
// next edit are iterative again (a count carried over would factor at once).
TEST(CSRBFTransformEdits, AChangeOfTheSetStartsTheCountAgain)
{
  struct Change
  {
    const char* name;
    std::function<void(vtkCSRBFTransform*, Set&)> apply;
  };
  const Change changes[] = {
    { "source points moved",
      [](vtkCSRBFTransform* t, Set& set)
      {
        for (Vec3& p : set.s)
        {
          p[0] += 0.01 * std::sin(p[1]);
        }
        t->SetSourceLandmarks(landmarks::to_points(set.s));
      } },
    { "the same source points edited in place",
      [](vtkCSRBFTransform* t, Set& set)
      {
        set.s[5][1] += 0.02;
        t->GetSourceLandmarks()->SetPoint(5, set.s[5].data());
        t->GetSourceLandmarks()->Modified();
      } },
    { "support radius",
      [](vtkCSRBFTransform* t, Set&) { t->SetSupportRadius(1.05 * t->GetSupportRadiusInUse()); } },
    { "regularisation", [](vtkCSRBFTransform* t, Set&) { t->SetRegularization(0.01); } },
    { "levels",
      [](vtkCSRBFTransform* t, Set&) { t->SetCoarseRadius(3.5 * t->GetSupportRadiusInUse()); } },
  };
  for (const Change& c : changes)
  {
    SCOPED_TRACE(c.name);
    Set set = sphere(Landmarks);
    auto t = landmarks::make_transform(set, false);
    t->Update();
    const int first = edit_until_it_changes(t, set, 1, EditsToTheSwitch);
    ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);

    c.apply(t, set);
    t->Update();
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    move_targets(set, first + 1);
    t->SetTargetLandmarks(landmarks::to_points(set.t));
    t->Update();
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
  }
}

//------------------------------------------------------------------------------
// No change where the rule does not apply: a method asked for stays; and a direct factor whose
// estimated size exceeds MemoryLimit (here set between the matrix's size and the factor's
// estimate) is not made, the edits staying iterative and within their tolerance.
TEST(CSRBFTransformEdits, NoChangeWhereTheRuleDoesNotApply)
{
  struct Case
  {
    const char* name;
    int method;
    double memoryLimit;
  };
  const Case cases[] = {
    { "iterative method asked for", VTK_CSRBF_SOLVER_ITERATIVE, 0.0 },
    { "a factor that would not fit", VTK_CSRBF_SOLVER_AUTOMATIC, 4e6 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Set set = sphere(Landmarks);
    auto t = landmarks::make_transform(set, true);
    t->SetSolverMethod(c.method);
    t->SetMemoryLimit(c.memoryLimit);
    t->Update();
    ASSERT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    const int factorizations = t->GetNumberOfFactorizations();
    EXPECT_EQ(edit_until_it_changes(t, set, 1, 3 * EditsToTheSwitch), 3 * EditsToTheSwitch);
    EXPECT_EQ(t->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ITERATIVE);
    EXPECT_EQ(t->GetNumberOfFactorizations(), factorizations);
    Set targets{ set.t, set.t };
    EXPECT_LE(worst_landmark(t, set), t->GetIterativeTolerance() * targets.diagonal());
  }
}

} // namespace
