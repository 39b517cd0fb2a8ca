// Sphere motion: the per-axis tables, the path, and the constraint points of each variant.
#include "motion.h"

#include <gtest/gtest.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <array>
#include <cmath>

using namespace csrbf::demo;

namespace
{

using Vec = std::array<double, 3>;

Vec point(vtkPoints* points, vtkIdType id)
{
  Vec p;
  points->GetPoint(id, p.data());
  return p;
}

void expect_point(const Vec& actual, const Vec& expected)
{
  for (int i = 0; i < 3; ++i)
  {
    EXPECT_FLOAT_EQ(static_cast<float>(actual[i]), static_cast<float>(expected[i]))
      << "coordinate " << i;
  }
}

// A single frame from a fresh start of the given variant.
struct Frame
{
  float centre[3];
  vtkNew<vtkPoints> rest;
  vtkNew<vtkPoints> displaced;
};

void start_variant(MotionVariant variant, Frame& frame)
{
  select_motion_variant(variant);
  init_motion_tables();
  for (int i = 0; i < 3; ++i)
  {
    frame.centre[i] = motion_start[i];
  }
}

// Contacts of a sphere standing still at `centre`: all velocities zero, so the centre keeps the
// value it is given.
void stand_still_at(const Vec& centre, Frame& frame)
{
  select_motion_variant(MotionVariant::A);
  motion_velocity[0] = motion_velocity[1] = motion_velocity[2] = 0;
  init_motion_tables();
  for (int i = 0; i < 3; ++i)
  {
    frame.centre[i] = static_cast<float>(centre[i]);
  }
  update_sphere_contacts(2.5f, frame.centre, frame.rest, frame.displaced);
}

const double face = 1.0 + static_cast<double>(0.7f); // the variant A cube's faces

} // namespace

// The tables of both velocity sets, against the values worked out by hand.
TEST(Motion, TablesOfBothVelocitySets)
{
  struct Expected
  {
    MotionVariant variant;
    double unit[3], half[3], period[3], phase[3];
  };
  const Expected cases[] = {
    { MotionVariant::A,
      { 2, 2.22, 3.33 },
      { 0.44, 0.49, 0.73 },
      { 9.76, 10.8, 16.3 },
      { 4, 2.67, 1 } },
    { MotionVariant::B2,
      { 2, 3.33, 2.86 },
      { 2.98, 4.97, 4.26 },
      { 19.9, 33.2, 28.5 },
      { 2, 3.33, 2.86 } },
  };
  for (const Expected& e : cases)
  {
    SCOPED_TRACE(e.variant == MotionVariant::A ? "A" : "B");
    select_motion_variant(e.variant);
    init_motion_tables();
    for (int i = 0; i < 3; ++i)
    {
      SCOPED_TRACE(i);
      EXPECT_NEAR(motion_unit_time[i], e.unit[i], 0.006 * e.unit[i]);
      EXPECT_NEAR(motion_excursion_half_time[i], e.half[i], 0.006 * e.half[i]);
      EXPECT_NEAR(motion_period[i], e.period[i], 0.006 * e.period[i]);
      EXPECT_NEAR(motion_phase[i], e.phase[i], 0.006 * e.phase[i]);
    }
  }
  // Variant A's x phase is exactly one crossing time: the path starts at the top of a crossing.
  select_motion_variant(MotionVariant::A);
  init_motion_tables();
  EXPECT_EQ(motion_phase[0], 4.0f);
  EXPECT_EQ(2 * motion_unit_time[0], motion_phase[0]);
}

TEST(Motion, SampleCentres)
{
  struct Sample
  {
    MotionVariant variant;
    float t;
    Vec centre;
  };
  const Sample samples[] = {
    { MotionVariant::A, 0, { 1.00, 0.20, -0.70 } },
    { MotionVariant::A, 1, { 0.94, 0.65, -0.40 } },
    { MotionVariant::A, 5, { -1.06, -0.01, 0.80 } },
    { MotionVariant::B1, 0, { 0, 0, 0 } },
    { MotionVariant::B1, 3, { 1.48, 0.90, 1.05 } },
    { MotionVariant::B2, 5, { 1.95, 1.48, 1.67 } },
  };
  for (const Sample& s : samples)
  {
    SCOPED_TRACE(testing::Message() << "t = " << s.t);
    Frame frame;
    start_variant(s.variant, frame);
    update_sphere_contacts(s.t, frame.centre, frame.rest, frame.displaced);
    for (int i = 0; i < 3; ++i)
    {
      EXPECT_NEAR(frame.centre[i], s.centre[i], 0.0051) << "axis " << i;
    }
  }
  // At t = 0 of variant A the x coordinate comes from the excursion row with sin 0: exactly 1.
  Frame frame;
  start_variant(MotionVariant::A, frame);
  update_sphere_contacts(0, frame.centre, frame.rest, frame.displaced);
  EXPECT_EQ(frame.centre[0], 1.0f);
  EXPECT_EQ(frame.centre[1], 0.2f);
  EXPECT_EQ(frame.centre[2], -0.7f);
}

// Over two periods sampled finely, the centre never moves faster than the axis speed: no
// segment boundary produces a jump. It stays within 1 + R of the origin.
TEST(Motion, PathIsContinuousAndBounded)
{
  for (MotionVariant variant : { MotionVariant::A, MotionVariant::B2 })
  {
    Frame frame;
    start_variant(variant, frame);
    const double amplitude = path_constants(variant).amplitude;
    const double dt = 0.001;
    float previous[3] = { 0, 0, 0 };
    for (int step = 0; step * dt < 70; ++step)
    {
      const float t = static_cast<float>(step * dt);
      update_sphere_contacts(t, frame.centre, frame.rest, frame.displaced);
      for (int i = 0; i < 3; ++i)
      {
        ASSERT_LE(std::fabs(frame.centre[i]), 1 + amplitude + 1e-6);
        if (step > 0)
        {
          const double speed = std::fabs(motion_velocity[i]);
          ASSERT_LE(std::fabs(frame.centre[i] - previous[i]), speed * dt * 1.01 + 2e-6)
            << "axis " << i << " at t = " << t;
        }
        previous[i] = frame.centre[i];
      }
    }
  }
}

TEST(Motion, SegmentBoundaries)
{
  Frame frame;
  start_variant(MotionVariant::A, frame);
  const float h = motion_period[0] / 2;
  const float w = 2 * motion_unit_time[0];
  // u = h: the falling row gives exactly +1.
  update_sphere_contacts(h - motion_phase[0], frame.centre, frame.rest, frame.displaced);
  EXPECT_EQ(frame.centre[0], 1.0f);
  // u = h + w: still the falling crossing, at -1 up to the precision of w.
  update_sphere_contacts(h + w - motion_phase[0], frame.centre, frame.rest, frame.displaced);
  EXPECT_NEAR(frame.centre[0], -1.0f, 1e-5);
  // u = 0: the start of the rising crossing.
  update_sphere_contacts(
    motion_period[0] - motion_phase[0], frame.centre, frame.rest, frame.displaced);
  EXPECT_NEAR(frame.centre[0], -1.0f, 1e-5);
}

TEST(Motion, ZeroVelocityComponentStandsStill)
{
  Frame frame;
  select_motion_variant(MotionVariant::A);
  motion_velocity[1] = 0;
  init_motion_tables();
  EXPECT_EQ(motion_unit_time[1], 0);
  EXPECT_EQ(motion_excursion_half_time[1], 0);
  EXPECT_EQ(motion_period[1], 0);
  EXPECT_EQ(motion_phase[1], 0);
  EXPECT_GT(motion_period[0], 0);
  frame.centre[0] = 0;
  frame.centre[1] = 0.2f;
  frame.centre[2] = 0;
  for (float t = 0; t < 50; t += 0.7f)
  {
    update_sphere_contacts(t, frame.centre, frame.rest, frame.displaced);
    ASSERT_EQ(frame.centre[1], 0.2f);
  }
}

TEST(Motion, ContactsAreStrictAndInAxisOrder)
{
  struct Case
  {
    const char* name;
    Vec centre;
    int contacts;
  };
  const Case cases[] = {
    { "exactly +1 and -1: no contact", { 1.0, -1.0, 1.0 }, 0 },
    { "inside", { 0.3, -0.99, 0.999 }, 0 },
    { "y and z take ids 8 and 9", { 0.5, 1.05, -1.1 }, 2 },
    { "x only", { -1.12, 0.0, 0.4 }, 1 },
    { "three axes", { 1.1, -1.05, 1.02 }, 3 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Frame frame;
    stand_still_at(c.centre, frame);
    ASSERT_EQ(frame.rest->GetNumberOfPoints(), 8 + c.contacts);
    ASSERT_EQ(frame.displaced->GetNumberOfPoints(), 8 + c.contacts);
    // The eight corners, held in place.
    for (vtkIdType k = 0; k < 8; ++k)
    {
      const Vec corner = { (k & 4) ? -face : face, (k & 2) ? -face : face, (k & 1) ? -face : face };
      expect_point(point(frame.rest, k), corner);
      expect_point(point(frame.displaced, k), corner);
    }
    vtkIdType id = 8;
    for (int a = 0; a < 3; ++a)
    {
      const double q = static_cast<float>(c.centre[a]);
      if (std::fabs(q) <= 1)
      {
        continue;
      }
      Vec rest = { static_cast<float>(c.centre[0]),
        static_cast<float>(c.centre[1]),
        static_cast<float>(c.centre[2]) };
      Vec displaced = rest;
      rest[a] = q > 0 ? face : -face;
      displaced[a] = q > 0 ? q + static_cast<double>(0.77f)
                           : q - static_cast<double>(0.7f) - static_cast<double>(0.07f);
      SCOPED_TRACE(testing::Message() << "contact on axis " << a << " id " << id);
      expect_point(point(frame.rest, id), rest);
      expect_point(point(frame.displaced, id), displaced);
      ++id;
    }
  }
}

TEST(Motion, FacePulsationAtTimeZero)
{
  const Vec corners[8] = { { -1, 1, -1 },
    { 1, 1, -1 },
    { 1, -1, 1 },
    { -1, -1, 1 },
    { -1, 1, 1 },
    { 1, 1, 1 },
    { -1, -1, -1 },
    { 1, -1, -1 } };
  const Vec faces[6] = {
    { 0, 0, 1 }, { 0, 0, -1 }, { 0, 1, 0 }, { 0, -1, 0 }, { 1, 0, 0 }, { -1, 0, 0 }
  };
  for (MotionVariant variant : { MotionVariant::B1, MotionVariant::B2 })
  {
    SCOPED_TRACE(variant == MotionVariant::B1 ? "B1" : "B2");
    Frame frame;
    start_variant(variant, frame);
    update_sphere_contacts(0, frame.centre, frame.rest, frame.displaced);
    ASSERT_EQ(frame.rest->GetNumberOfPoints(), 14);
    ASSERT_EQ(frame.displaced->GetNumberOfPoints(), 14);
    for (int k = 0; k < 8; ++k)
    {
      expect_point(point(frame.rest, k), corners[k]);
      expect_point(point(frame.displaced, k), corners[k]);
    }
    for (int f = 0; f < 6; ++f)
    {
      Vec displaced = faces[f];
      // Negative faces (odd ids) follow b: 0.95 cos 0 in B1, 0.95 sin 0 in B2.
      if (variant == MotionVariant::B1 && f % 2 == 1)
      {
        for (double& x : displaced)
        {
          x *= 1.95;
        }
      }
      expect_point(point(frame.rest, 8 + f), faces[f]);
      expect_point(point(frame.displaced, 8 + f), displaced);
    }
  }
  // A quarter period later the positive faces of B1 are out by 0.95 and the negative back home.
  Frame frame;
  start_variant(MotionVariant::B1, frame);
  const float t = static_cast<float>(M_PI / 2);
  update_sphere_contacts(t, frame.centre, frame.rest, frame.displaced);
  EXPECT_NEAR(point(frame.displaced, 8)[2], 1.95, 1e-6);
  EXPECT_NEAR(point(frame.displaced, 9)[2], -1.0, 1e-6);
}

// Each call empties both sets before refilling them.
TEST(Motion, SetsAreRefilledEveryFrame)
{
  Frame frame;
  start_variant(MotionVariant::A, frame);
  for (int step = 0; step < 200; ++step)
  {
    update_sphere_contacts(step * 0.1f, frame.centre, frame.rest, frame.displaced);
    ASSERT_EQ(frame.rest->GetNumberOfPoints(), frame.displaced->GetNumberOfPoints());
    ASSERT_GE(frame.rest->GetNumberOfPoints(), 8);
    ASSERT_LE(frame.rest->GetNumberOfPoints(), 11);
  }
}
