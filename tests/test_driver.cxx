// The demo driver: frame counts, the deformation update of every frame, solve-set lifetimes,
// failure exits. Runs the real frame loop; most runs skip the renders and the interactor.
#include "allocation.h"
#include "driver.h"
#include "motion.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkNew.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace csrbf::demo;

namespace
{

const Program sphere_solid = { "sphere_solid",
  Family::A,
  nullptr,
  render_solid,
  false,
  MotionVariant::A };
const Program sphere_clip = { "sphere_clip",
  Family::A,
  nullptr,
  render_clip_plane,
  false,
  MotionVariant::A };
const Program earth_solid = { "earth_solid",
  Family::A,
  "no_such_image.bmp",
  render_solid,
  false,
  MotionVariant::A };
const Program cube_wire_cos = { "cube_wire_cos",
  Family::B,
  nullptr,
  render_wireframe,
  false,
  MotionVariant::B1 };
const Program cube_wire_sin = { "cube_wire_sin",
  Family::B,
  nullptr,
  render_wireframe,
  false,
  MotionVariant::B2 };

DriverOptions quiet(long frame_limit = -1)
{
  DriverOptions options;
  options.frame_limit = frame_limit;
  options.render = false;
  options.interact = false;
  return options;
}

// Largest distance between a warped constraint point and its displaced position, for the field
// of the given coefficients, warped by a fresh shape transform.
double warp_error(vtkPoints* rest,
  vtkPoints* displaced,
  float radius,
  float* cx,
  float* cy,
  float* cz,
  int* inverse,
  vtkPointLocator* locator)
{
  vtkNew<vtkShapeTransform> transform;
  transform->SetSplineParameters(radius, rest, cx, cy, cz, inverse, locator);
  transform->DisplacementScale = 1.0f;
  vtkNew<vtkPoints> warped;
  transform->TransformPoints(rest, warped);
  double worst = 0;
  for (vtkIdType k = 0; k < rest->GetNumberOfPoints(); ++k)
  {
    double w[3];
    double d[3];
    warped->GetPoint(k, w);
    displaced->GetPoint(k, d);
    worst = std::max(worst, std::hypot(w[0] - d[0], w[1] - d[1], w[2] - d[2]));
  }
  return worst;
}

// The same frame solved with the band limit equal to the band width, as the solver would get it
// without the + 1. Returns its warp error.
double warp_error_with_band_width_as_limit(const SolveSet& set,
  vtkPoints* rest,
  vtkPoints* displaced,
  float radius)
{
  std::vector<float> b[3];
  for (auto& side : b)
  {
    side.resize(set.n);
  }
  for (int k = 0; k < set.n; ++k)
  {
    double p[3];
    double q[3];
    rest->GetPoint(set.order[k], p);
    displaced->GetPoint(set.order[k], q);
    for (int i = 0; i < 3; ++i)
    {
      b[i][k] = static_cast<float>(p[i] - q[i]);
    }
  }
  vtkNew<vtkMatrixSolver> solver;
  solver->SetRadius(radius);
  solver->SetPointArray(rest);
  solver->SetList(set.order);
  solver->SetMax(set.band_width);
  solver->SetBX(b[0].data());
  solver->SetBY(b[1].data());
  solver->SetBZ(b[2].data());
  solver->Solve();
  float* c[3] = { solver->GetSplineCoeffX(), solver->GetSplineCoeffY(), solver->GetSplineCoeffZ() };
  const double error =
    warp_error(rest, displaced, radius, c[0], c[1], c[2], set.inverse, set.locator);
  for (float* coefficients : c)
  {
    delete[] coefficients;
  }
  return error;
}

} // namespace

// The loop rule alone: t accumulated in single precision, another frame while t + 0.1 < E.
TEST(Driver, LoopRuleGivesTheFrameCounts)
{
  struct Case
  {
    Family family;
    long frames;
  };
  for (const Case& c : { Case{ Family::A, 3600 }, Case{ Family::B, 10004 } })
  {
    float t = 0;
    long frames = 1;
    while (advance_time(t, family_constants(c.family).loop_end))
    {
      ++frames;
    }
    EXPECT_EQ(frames, c.frames);
  }
}

// Every frame of the full animation of each motion variant: the frame count and t sequence,
// the inverse map, the live solve sets, and the installed field carrying every constraint point
// to its displaced position. The same frames solved with the band width itself as band limit
// miss, which shows that these frames need the + 1.
TEST(Driver, FullAnimationInterpolatesEveryConstraint)
{
  struct Case
  {
    const Program* program;
    long frames;
  };
  for (const Case& c :
    { Case{ &sphere_solid, 3600 }, Case{ &cube_wire_cos, 10004 }, Case{ &cube_wire_sin, 10004 } })
  {
    SCOPED_TRACE(c.program->name);
    const float radius = family_constants(c.program->family).support_radius;
    long frames = 0;
    float expected_t = 0;
    double worst = 0;
    double worst_without_plus_one = 0;
    bool contacts_seen[4] = { false, false, false, false };
    DriverOptions options = quiet();
    options.on_frame = [&](const FrameInfo& info)
    {
      ASSERT_EQ(info.frame, frames);
      ASSERT_EQ(info.t, expected_t);
      expected_t = static_cast<float>(static_cast<double>(expected_t) + 0.1);
      ++frames;
      ASSERT_TRUE(info.deformation_updated);
      ASSERT_NE(info.installed, nullptr);
      EXPECT_LE(live_solve_sets(), 2);
      const SolveSet& set = *info.installed;
      vtkPoints* rest = info.scene->rest_set;
      vtkPoints* displaced = info.scene->displaced_set;
      ASSERT_EQ(set.n, rest->GetNumberOfPoints());
      for (int k = 0; k < set.n; ++k)
      {
        ASSERT_EQ(set.inverse[set.order[k]], k);
      }
      if (c.program->motion == MotionVariant::A)
      {
        contacts_seen[set.n - 8] = true;
      }
      worst = std::max(worst,
        warp_error(rest,
          displaced,
          radius,
          set.coefficients_x,
          set.coefficients_y,
          set.coefficients_z,
          set.inverse,
          set.locator));
      // The unmended band limit, on a sample of frames.
      if (info.frame % 7 == 0)
      {
        worst_without_plus_one = std::max(worst_without_plus_one,
          warp_error_with_band_width_as_limit(set, rest, displaced, radius));
      }
    };
    EXPECT_EQ(run_program(*c.program, options), 0);
    EXPECT_EQ(frames, c.frames);
    EXPECT_LT(worst, 2e-6);
    EXPECT_GT(worst_without_plus_one, 1e-2);
    if (c.program->motion == MotionVariant::A)
    {
      // The path never has the sphere beyond three faces at once; see the next test for that.
      EXPECT_TRUE(contacts_seen[0] && contacts_seen[1] && contacts_seen[2])
        << "frames with contacts on no, one and two axes";
    }
    EXPECT_EQ(live_solve_sets(), 0);
    EXPECT_EQ(peak_solve_sets(), 2);
  }
}

// The deformation update's steps on frames built around a sphere standing beyond one, two and
// three faces (positive and negative), which the animation never reaches all at once.
TEST(Driver, DeformationUpdateInterpolatesContactsOnThreeAxes)
{
  const float centres[][3] = { { 1.12f, 0.3f, -0.2f },
    { -1.1f, 1.05f, 0.0f },
    { 1.1f, -1.05f, 1.02f },
    { -1.13f, -1.13f, -1.13f },
    { 1.14f, 1.14f, 1.14f } };
  const float radius = family_constants(Family::A).support_radius;
  for (const auto& c : centres)
  {
    SCOPED_TRACE(testing::Message() << c[0] << ", " << c[1] << ", " << c[2]);
    select_motion_variant(MotionVariant::A);
    motion_velocity[0] = motion_velocity[1] = motion_velocity[2] = 0; // the sphere stands still
    init_motion_tables();
    float centre[3] = { c[0], c[1], c[2] };
    vtkNew<vtkPoints> rest;
    vtkNew<vtkPoints> displaced;
    update_sphere_contacts(0, centre, rest, displaced);
    int contacts = 0;
    for (float x : c)
    {
      contacts += std::fabs(x) > 1 ? 1 : 0;
    }
    ASSERT_EQ(rest->GetNumberOfPoints(), 8 + contacts);

    SolveSet set;
    build_locator(set, rest);
    ASSERT_TRUE(order_constraints(set, rest, radius));
    ASSERT_TRUE(build_inverse_map(set));
    ASSERT_TRUE(fill_right_hand_sides(set, rest, displaced));
    solve_field(set, rest, radius);
    EXPECT_LT(warp_error(rest,
                displaced,
                radius,
                set.coefficients_x,
                set.coefficients_y,
                set.coefficients_z,
                set.inverse,
                set.locator),
      2e-6);
    release_solve_set(set);
  }
  EXPECT_EQ(live_solve_sets(), 0);
}

// The right-hand side at order position k comes from point order[k], as rest minus displaced.
TEST(Driver, RightHandSidesInOrderPositions)
{
  vtkNew<vtkPoints> rest;
  vtkNew<vtkPoints> displaced;
  rest->InsertNextPoint(1, 2, 3);
  rest->InsertNextPoint(-1, 0.5, 2);
  rest->InsertNextPoint(0, 0, -4);
  displaced->InsertNextPoint(1.5, 2, 2);
  displaced->InsertNextPoint(-1, 0.25, 2);
  displaced->InsertNextPoint(3, -1, -4);
  SolveSet set;
  set.n = 3;
  set.order = new int[3]{ 2, 0, 1 };
  ASSERT_TRUE(build_inverse_map(set));
  EXPECT_EQ(std::vector<int>(set.inverse, set.inverse + 3), (std::vector<int>{ 1, 2, 0 }));
  ASSERT_TRUE(fill_right_hand_sides(set, rest, displaced));
  EXPECT_EQ(std::vector<float>(set.bx, set.bx + 3), (std::vector<float>{ -3, -0.5f, 0 }));
  EXPECT_EQ(std::vector<float>(set.by, set.by + 3), (std::vector<float>{ 1, 0, 0.25f }));
  EXPECT_EQ(std::vector<float>(set.bz, set.bz + 3), (std::vector<float>{ 0, 1, 0 }));
  release_solve_set(set);
}

// Allocation failures in a frame: sort_list's arrays (0, 1), the inverse map (2), BX, BY, BZ
// (3, 4, 5), and the first allocation inside Solve (6), whose exception run_program reports.
TEST(Driver, FailedAllocationsEndTheRunWithMinusOne)
{
  struct Case
  {
    long failing;
    const char* output;
  };
  const Case cases[] = {
    { 0, "sort_list: Can not allocate result array!" },
    { 1, "sort_list: Can not allocate result array!" },
    { 2, "Not enough memory" },
    { 3, "Not enough memory" },
    { 4, "Not enough memory" },
    { 5, "Not enough memory" },
    { 6, "Not enough memory to allocate Diag" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.failing);
    long frames = 0;
    DriverOptions options = quiet(3);
    options.on_frame = [&](const FrameInfo&) { ++frames; };
    testing::internal::CaptureStdout();
    csrbf::fail_allocation(c.failing);
    const int status = run_program(sphere_solid, options);
    csrbf::fail_allocation(-1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(live_solve_sets(), 0);
  }
}

// Textured programs spin the sphere in every frame, even when the deformation update is skipped
// and even when their image is missing; the others never rotate it.
TEST(Driver, OnlyTexturedProgramsSpinTheSphere)
{
  for (const Program* program : { &earth_solid, &sphere_solid })
  {
    SCOPED_TRACE(program->name);
    const bool textured = program->texture_file != nullptr;
    DriverOptions options = quiet(4);
    options.deform = false;
    long frames = 0;
    options.on_frame = [&](const FrameInfo& info)
    {
      ++frames;
      EXPECT_FALSE(info.deformation_updated);
      EXPECT_EQ(info.installed, nullptr);
      double orientation[3];
      info.scene->sphere_actor->GetOrientation(orientation);
      const double turned =
        std::fabs(orientation[0]) + std::fabs(orientation[1]) + std::fabs(orientation[2]);
      if (textured)
      {
        EXPECT_GT(turned, 1.0);
      }
      else
      {
        EXPECT_EQ(turned, 0.0);
      }
    };
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_program(*program, options), 0);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(output,
      textured ? "no_such_image.bmp: missing or unreadable BMP image; the sphere is drawn without "
                 "texture\n"
               : "");
  }
}

// A short rendered run: the pipeline warps the 386 mesh points with each frame's field, the
// corners of the cube (held constraints) stay where they are, and the sphere follows the centre.
TEST(Driver, RenderedFramesWarpTheMesh)
{
  DriverOptions options;
  options.frame_limit = 12;
  options.interact = false;
  long frames = 0;
  long bulging = 0;
  options.on_frame = [&](const FrameInfo& info)
  {
    ++frames;
    vtkPolyData* mesh = info.scene->transform_filter->GetOutput();
    ASSERT_EQ(mesh->GetNumberOfPoints(), 386);
    const double h = 1.7;
    int corners = 0;
    double moved = 0;
    for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
    {
      double rest[3];
      double x[3];
      info.scene->subdivision->GetOutput()->GetPoint(i, rest);
      mesh->GetPoint(i, x);
      moved = std::max(moved, std::hypot(x[0] - rest[0], x[1] - rest[1], x[2] - rest[2]));
      if (std::fabs(std::fabs(rest[0]) - h) < 1e-6 && std::fabs(std::fabs(rest[1]) - h) < 1e-6 &&
        std::fabs(std::fabs(rest[2]) - h) < 1e-6)
      {
        ++corners;
        EXPECT_NEAR(x[0], rest[0], 2e-5);
        EXPECT_NEAR(x[1], rest[1], 2e-5);
        EXPECT_NEAR(x[2], rest[2], 2e-5);
      }
    }
    EXPECT_EQ(corners, 8);
    // While the centre is past +1 on x (t in (0, 0.88)), the face x = +1.7 bulges by at least
    // 0.07; at t = 0 nothing moves.
    if (info.centre[0] > 1.0f)
    {
      ++bulging;
      EXPECT_GT(moved, 0.05);
    }
    if (info.frame == 0)
    {
      EXPECT_LT(moved, 1e-5);
    }
    double position[3];
    info.scene->sphere_actor->GetPosition(position);
    EXPECT_EQ(position[0], info.centre[0]);
    EXPECT_EQ(position[1], info.centre[1]);
    EXPECT_EQ(position[2], info.centre[2]);
  };
  EXPECT_EQ(run_program(sphere_clip, options), 0);
  EXPECT_EQ(frames, 12);
  EXPECT_GT(bulging, 5);
  EXPECT_EQ(live_solve_sets(), 0);
}
