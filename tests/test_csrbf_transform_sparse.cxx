// vtkCSRBFTransform on its sparse path (the method for large systems): the same field as the
// envelope path, exhausted memory, progress events.
#include "allocation.h"
#include "event_observers.h"
#include "vtkCSRBFTransform.h"

#include <gtest/gtest.h>

#include <vtkCommand.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

// n landmarks evenly over a sphere of radius 10, targets moved by a smooth field plus noise.
void make_landmarks(int n, vtkPoints* source, vtkPoints* target)
{
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  std::mt19937 random(4);
  std::uniform_real_distribution<double> noise(-0.01, 0.01);
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double p[3] = { 10 * r * std::cos(golden * i), 10 * r * std::sin(golden * i), 10 * z };
    source->InsertNextPoint(p);
    // Drawn in a fixed order: the order in which a call's arguments are evaluated is the
    // compiler's choice.
    const double e[3] = { noise(random), noise(random), noise(random) };
    target->InsertNextPoint(
      p[0] + 0.2 * std::sin(p[1]) + e[0], p[1] + 0.1 * p[0] + e[1], p[2] + 0.3 + e[2]);
  }
}

// Points at which the two fields are compared: the landmarks and points near the sphere.
std::vector<double> probes(vtkPoints* source)
{
  std::vector<double> p;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  for (vtkIdType i = 0; i < source->GetNumberOfPoints(); i += 7)
  {
    double x[3];
    source->GetPoint(i, x);
    p.insert(p.end(), { x[0], x[1], x[2], x[0] + u(random), x[1] + u(random), x[2] + u(random) });
  }
  return p;
}

//------------------------------------------------------------------------------
TEST(CSRBFTransformSparse, SameFieldAsEnvelope)
{
  // Both affine modes, with and without regularisation: the field of the sparse path equals
  // the envelope path's to 1e-10 of the landmarks' extent, and the landmarks are reached.
  struct Case
  {
    const char* name;
    bool global;
    double lambda;
  };
  const Case cases[] = {
    { "global affine, exact", true, 0.0 },
    { "global affine, regularised", true, 0.1 },
    { "strictly local, exact", false, 0.0 },
    { "strictly local, regularised", false, 0.1 },
  };
  vtkNew<vtkPoints> source, target;
  make_landmarks(5000, source, target);
  const std::vector<double> at = probes(source);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    vtkNew<vtkCSRBFTransform> sparse, envelope;
    for (vtkCSRBFTransform* t : { sparse.Get(), envelope.Get() })
    {
      t->SetSourceLandmarks(source);
      t->SetTargetLandmarks(target);
      t->SetAffineMode(c.global ? VTK_CSRBF_AFFINE_GLOBAL : VTK_CSRBF_AFFINE_NONE);
      t->SetRegularization(c.lambda);
      t->Update();
    }
    sparse->SetSolverMethodToSparse();
    envelope->SetSolverMethodToEnvelope();
    sparse->Update();
    envelope->Update();
    ASSERT_EQ(sparse->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_SPARSE);
    ASSERT_EQ(envelope->GetSolverMethodInUse(), VTK_CSRBF_SOLVER_ENVELOPE);
    double worst = 0.0;
    for (std::size_t k = 0; k < at.size(); k += 3)
    {
      double a[3], b[3];
      sparse->TransformPoint(&at[k], a);
      envelope->TransformPoint(&at[k], b);
      for (int d = 0; d < 3; ++d)
      {
        worst = std::max(worst, std::fabs(a[d] - b[d]));
      }
    }
    EXPECT_LT(worst / 20.0, 1e-10);
    if (c.lambda == 0.0)
    {
      for (vtkIdType i = 0; i < source->GetNumberOfPoints(); i += 97)
      {
        double s[3], t[3], y[3];
        source->GetPoint(i, s);
        target->GetPoint(i, t);
        sparse->TransformPoint(s, y);
        EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(y, t)) / 34.7, 1e-5);
      }
    }
  }
}

//------------------------------------------------------------------------------
TEST(CSRBFTransformSparse, ExhaustedMemoryGivesIdentity)
{
  // Refusals at several allocations of the sparse factorisation: the transform reports an
  // error and is the identity; once memory is back it solves as usual.
  vtkNew<vtkPoints> source, target;
  make_landmarks(3000, source, target);
  vtkNew<ErrorCounter> errors;
  int failed_updates = 0;
  for (long k : { 0L, 3L, 10L, 30L })
  {
    SCOPED_TRACE(k);
    vtkNew<vtkCSRBFTransform> t;
    t->AddObserver(vtkCommand::ErrorEvent, errors);
    t->SetSolverMethodToSparse();
    t->SetSourceLandmarks(source);
    t->SetTargetLandmarks(target);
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
    if (errors->Errors > before)
    {
      ++failed_updates;
      EXPECT_EQ(y[0], p[0]);
      EXPECT_EQ(y[1], p[1]);
      EXPECT_EQ(y[2], p[2]);
    }
    t->Modified();
    t->Update();
    double s[3], target_point[3];
    source->GetPoint(0, s);
    target->GetPoint(0, target_point);
    t->TransformPoint(s, y);
    EXPECT_LT(std::sqrt(vtkMath::Distance2BetweenPoints(y, target_point)), 1e-6);
  }
  EXPECT_GT(failed_updates, 0);
}

//------------------------------------------------------------------------------
TEST(CSRBFTransformSparse, ProgressReachesOne)
{
  vtkNew<vtkPoints> source, target;
  make_landmarks(3000, source, target);
  vtkNew<vtkCSRBFTransform> t;
  vtkNew<ProgressRecorder> progress;
  t->AddObserver(vtkCommand::ProgressEvent, progress);
  t->SetSolverMethodToSparse();
  t->SetSourceLandmarks(source);
  t->SetTargetLandmarks(target);
  t->Update();
  ASSERT_FALSE(progress->Seen.empty());
  EXPECT_EQ(progress->Seen.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress->Seen.begin(), progress->Seen.end()));
}

} // namespace
