/*
 * Generates, for each frame, the pairs of rest and displaced points that drive the warp. Both sets
 * are reset and refilled in step, so index k of one matches index k of the other. Variant A moves
 * a sphere centre along a path on each axis and, for each axis on which the centre lies beyond ±1,
 * pushes the matching face of a cube outward; every other variant pulses the six face centres of a
 * unit cube. The chosen variant and its tables live in file-scope globals that
 * select_motion_variant resets and init_motion_tables fills. While every period is 0, move_centre
 * leaves the centre as it is.
 */
#include "motion.h"

#include <vtkPoints.h>

#include <cmath>

namespace csrbf::demo
{

MotionVariant motion_variant = MotionVariant::A;
float motion_velocity[3] = { 0.5f, 0.45f, 0.3f };
float motion_start[3] = { 1.0f, 0.2f, -0.7f };

// init_motion_tables fills these from the velocity and start: unit time 1/|v|, excursion half time
// K/|v|, period four times their sum, and phase the path time at which the coordinate equals the
// start.
float motion_unit_time[3] = { 0, 0, 0 };
float motion_excursion_half_time[3] = { 0, 0, 0 };
float motion_period[3] = { 0, 0, 0 };
float motion_phase[3] = { 0, 0, 0 };

namespace
{

// The cube of variant A has its faces at +-(1 + sphere radius); these are single-precision
// constants widened to double where they are used.
constexpr float sphere_radius = 0.7f;
// Places the contact 0.07 beyond the sphere surface, matching contact_overshoot on the negative
// side: 0.7 + 0.07 = 0.77.
constexpr float contact_offset = 0.77f; // sphere radius plus how far the face is pushed past it
constexpr float contact_overshoot = 0.07f;

//------------------------------------------------------------------------------
// Centre coordinate for the single-precision path parameter u in [0, P) of one axis.
// w: time of one crossing, h: half the period. Outside [0, P) the coordinate is unchanged.
float path_coordinate(float u,
  float current,
  double s,
  double w,
  double h,
  double P,
  const PathConstants& path)
{
  // With s = |v| and w = 2/|v|, s·u - 1 runs from -1 at u = 0 to +1 at u = w, so the crossing
  // meets the excursion branch at 1.
  if (u >= 0 && u < w) // rising crossing from -1 to +1
  {
    return static_cast<float>(s * u - 1.0);
  }
  if (u >= w && u < h) // excursion beyond +1
  {
    return static_cast<float>(1.0 + path.amplitude * std::sin(s * (u - w) * path.rate));
  }
  // The upper bound is inclusive, so u = h + w gives 1 - s·w = -1 from this branch.
  if (u >= h && u <= h + w) // falling crossing from +1 to -1
  {
    return static_cast<float>(1.0 - s * (u - h));
  }
  if (u > h + w && u < P) // excursion beyond -1
  {
    return static_cast<float>(-1.0 - path.amplitude * std::sin(s * (u - h - w) * path.rate));
  }
  return current;
}

//------------------------------------------------------------------------------
void move_centre(float t, float* centre)
{
  const PathConstants path = path_constants(motion_variant);
  for (int i = 0; i < 3; ++i)
  {
    const double P = motion_period[i];
    // A zero period comes from a zero velocity or from tables not yet filled, and that axis keeps
    // its coordinate.
    if (P == 0)
    {
      continue;
    }
    const double s = std::fabs(static_cast<double>(motion_velocity[i]));
    const double w = 2.0 * motion_unit_time[i];
    const double h = P / 2;
    // Example for x in variant A: v = 0.5 and start 1 give phase 4 = w. At t = 0, u = 4 takes the
    // excursion branch, which returns 1 + amplitude·sin 0 = 1, the start.
    const float u = static_cast<float>(std::fmod(static_cast<double>(t) + motion_phase[i], P));
    centre[i] = path_coordinate(u, centre[i], s, w, h, P, path);
  }
}

//------------------------------------------------------------------------------
void insert_both(vtkPoints* rest, vtkPoints* displaced, const double r[3], const double d[3])
{
  rest->InsertNextPoint(r);
  displaced->InsertNextPoint(d);
}

//------------------------------------------------------------------------------
// The eight corners of a cube with half-size c, in the order of `signs`, appended to the rest
// set and then, unchanged, to the displaced set.
void insert_corners(vtkPoints* rest, vtkPoints* displaced, double c, const int (*signs)[3])
{
  // Rest corners come first, then the same corners in the displaced set, so the first eight pairs
  // have zero displacement and hold the cube's corners in place.
  for (vtkPoints* set : { rest, displaced })
  {
    for (int k = 0; k < 8; ++k)
    {
      set->InsertNextPoint(signs[k][0] * c, signs[k][1] * c, signs[k][2] * c);
    }
  }
}

//------------------------------------------------------------------------------
void fill_sphere_contacts(const float* centre, vtkPoints* rest, vtkPoints* displaced)
{
  static const int corner_signs[8][3] = { { +1, +1, +1 },
    { +1, +1, -1 },
    { +1, -1, +1 },
    { +1, -1, -1 },
    { -1, +1, +1 },
    { -1, +1, -1 },
    { -1, -1, +1 },
    { -1, -1, -1 } };
  // The faces sit at ±1.7, one sphere radius beyond the ±1 range of the centre's crossings.
  const double face = 1.0 + static_cast<double>(sphere_radius);
  insert_corners(rest, displaced, face, corner_signs);

  for (int a = 0; a < 3; ++a)
  {
    const double q[3] = { centre[0], centre[1], centre[2] };
    double r[3] = { q[0], q[1], q[2] };
    double d[3] = { q[0], q[1], q[2] };
    // Example: centre x = 1.2 gives rest (1.7, y, z) and displaced (1.97, y, z), the sphere
    // surface at 1.9 plus 0.07. An axis within [-1, 1] adds no point, so a frame holds 8 to 11
    // pairs.
    if (q[a] > 1)
    {
      r[a] = face;
      d[a] = q[a] + static_cast<double>(contact_offset);
    }
    else if (q[a] < -1)
    {
      r[a] = -face;
      // Mirrors the positive case: the sphere surface at q - 0.7, plus the same 0.07 overshoot.
      d[a] = q[a] - static_cast<double>(sphere_radius) - static_cast<double>(contact_overshoot);
    }
    else
    {
      continue;
    }
    insert_both(rest, displaced, r, d);
  }
}

//------------------------------------------------------------------------------
void fill_face_pulsation(double t, bool cosine_faces, vtkPoints* rest, vtkPoints* displaced)
{
  static const int corner_signs[8][3] = { { -1, +1, -1 },
    { +1, +1, -1 },
    { +1, -1, +1 },
    { -1, -1, +1 },
    { -1, +1, +1 },
    { +1, +1, +1 },
    { -1, -1, -1 },
    { +1, -1, -1 } };
  insert_corners(rest, displaced, 1.0, corner_signs);

  // Example at t = π/2: a = 0.95, so +z moves from 1 to 1.95. With cosine faces b is about 0 and
  // -z stays near -1; otherwise -z moves to -1.95.
  const double a = 0.95 * std::sin(t);
  const double b = cosine_faces ? 0.95 * std::cos(t) : a;
  // Face centres 8 .. 13: +z, -z, +y, -y, +x, -x. Positive faces move by a, negative by b.
  for (int axis = 2; axis >= 0; --axis)
  {
    double r[3] = { 0, 0, 0 };
    double d[3] = { 0, 0, 0 };
    r[axis] = 1;
    d[axis] = 1 + a;
    insert_both(rest, displaced, r, d);
    r[axis] = -1;
    d[axis] = -1 - b;
    insert_both(rest, displaced, r, d);
  }
}

} // namespace

//------------------------------------------------------------------------------
PathConstants path_constants(MotionVariant variant)
{
  if (variant == MotionVariant::A)
  {
    return { 0.14, 7.142857142857143, 0.219911482 };
  }
  return { 0.95, 1.0526315789473684, 1.492256485 };
}

//------------------------------------------------------------------------------
void select_motion_variant(MotionVariant variant)
{
  static const float velocity_a[3] = { 0.5f, 0.45f, 0.3f };
  static const float start_a[3] = { 1.0f, 0.2f, -0.7f };
  static const float velocity_b[3] = { 0.5f, 0.3f, 0.35f };
  const bool a = variant == MotionVariant::A;
  motion_variant = variant;
  for (int i = 0; i < 3; ++i)
  {
    motion_velocity[i] = a ? velocity_a[i] : velocity_b[i];
    // Variant A starts from fixed positions; any other variant starts at 0 on every axis.
    motion_start[i] = a ? start_a[i] : 0.0f;
    // Zeroed tables describe no motion until init_motion_tables runs for the new variant.
    motion_unit_time[i] = 0;
    motion_excursion_half_time[i] = 0;
    motion_period[i] = 0;
    motion_phase[i] = 0;
  }
}

//------------------------------------------------------------------------------
void init_motion_tables()
{
  const double K = path_constants(motion_variant).time_constant;
  for (int i = 0; i < 3; ++i)
  {
    const double v = motion_velocity[i];
    const double p = motion_start[i];
    if (v != 0)
    {
      // Time to cover a unit distance at speed |v|. With v = 0.5 it is 2, so the crossing from -1
      // to +1 takes w = 4.
      motion_unit_time[i] = static_cast<float>(1.0 / std::fabs(v));
      motion_excursion_half_time[i] = static_cast<float>(K / std::fabs(v));
    }
    // Also computed for v = 0, where both terms stay 0 and the axis never moves.
    motion_period[i] = static_cast<float>(
      4.0 * (static_cast<double>(motion_excursion_half_time[i]) + motion_unit_time[i]));
    if (v > 0)
    {
      // (p + 1)/v is the time the rising crossing takes from -1 to p, so u at t = 0 lands on the
      // start.
      motion_phase[i] = static_cast<float>(std::fabs((p + 1) / v));
    }
    else if (v < 0)
    {
      // With v < 0 the path starts on the falling crossing, which begins at half the period; (1 -
      // p)/|v| later, 1 - s(u - h) equals p.
      motion_phase[i] = static_cast<float>(std::fabs((p - 1) / v) + motion_period[i] / 2.0);
    }
    else
    {
      motion_phase[i] = 0;
    }
  }
}

//------------------------------------------------------------------------------
void update_sphere_contacts(float t, float* centre, vtkPoints* rest, vtkPoints* displaced)
{
  move_centre(t, centre);
  // Reset empties both sets without freeing their storage, so each frame refills them from index
  // 0.
  displaced->Reset();
  rest->Reset();
  if (motion_variant == MotionVariant::A)
  {
    fill_sphere_contacts(centre, rest, displaced);
  }
  else
  {
    // Only variant B1 moves the negative faces by the cosine; any other variant except A moves all
    // faces by the same sine.
    fill_face_pulsation(t, motion_variant == MotionVariant::B1, rest, displaced);
  }
}

} // namespace csrbf::demo
