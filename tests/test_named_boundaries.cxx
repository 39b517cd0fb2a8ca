// Boundaries by name: the motion file, the 2D cases' plane of motion and sliding planes, on small
// cases made here. Rotations are checked against VTK's own vtkTransform.
#include "named_boundaries.h"
#include "planar_motion.h"

#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkTransform.h>
#include <vtkUnstructuredGrid.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using csrbf::apps::BoundarySet;
using csrbf::apps::LandmarkError;
using csrbf::apps::NamedMotion;
using csrbf::apps::PlaneOfMotion;

//------------------------------------------------------------------------------
// A case made of points and sets alone (the plane of motion needs no cells).
class PointCase : public csrbf::apps::MeshCase
{
public:
  // Tests the helpers behind named boundaries: parse_motion_text, checked against a vtkTransform
  // built from the same motion, together with its error lines and messages; split_names and
  // find_set; find_plane_of_motion on cases with points only; and fit_slip_plane with
  // slide_in_planes. PointCase makes a MeshCase from points and boundary sets alone, with no
  // cells, and its write always refuses. slab and the wedge test lay out two faces of twin points,
  // so point i and its twin at i plus half the face count can be compared after mapping into the
  // plane of motion.
  PointCase(const std::vector<std::array<double, 3>>& points, std::vector<BoundarySet> sets)
  {
    vtkNew<vtkPoints> p;
    // Double storage keeps the coordinates unrounded, which the bit-for-bit checks below (memcmp,
    // EXPECT_EQ) rely on.
    p->SetDataTypeToDouble();
    for (const auto& x : points)
    {
      p->InsertNextPoint(x.data());
    }
    this->Mesh = vtkSmartPointer<vtkUnstructuredGrid>::New();
    this->Mesh->SetPoints(p);
    this->Sets = std::move(sets);
  }
  // Always refuses: none of these tests writes a case.
  bool write(vtkPoints*, const std::string&, std::string&) const override { return false; }
};

//------------------------------------------------------------------------------
std::vector<vtkIdType> range(vtkIdType begin, vtkIdType end)
{
  // Half open, from begin up to but not including end. It is empty when end is not greater than
  // begin.
  std::vector<vtkIdType> ids;
  for (vtkIdType i = begin; i < end; ++i)
  {
    ids.push_back(i);
  }
  return ids;
}

//------------------------------------------------------------------------------
// A slab one cell thick: a 2-D grid of nx x ny points at z = z0 (ids 0 ..) and its twins at
// z = z0 + thickness (ids n ..), between the empty patch frontAndBack.
PointCase slab(int nx, int ny, double z0, double thickness)
{
  std::vector<std::array<double, 3>> points;
  for (int side = 0; side < 2; ++side)
  {
    for (int j = 0; j < ny; ++j)
    {
      for (int i = 0; i < nx; ++i)
      {
        // The 0.013 j² term shears the rows so the grid is not rectangular. For example, i = 1 and
        // j = 2 give x = 0.1 + 0.052 = 0.152 and y = 0.14.
        points.push_back({ 0.1 * i + 0.013 * j * j, 0.07 * j, z0 + side * thickness });
      }
    }
  }
  const auto n = static_cast<vtkIdType>(points.size());
  // frontAndBack holds every point of both layers. left starts empty and is filled below.
  std::vector<BoundarySet> sets = {
    { "frontAndBack", "patch", "empty", range(0, n) },
    { "left", "patch", "patch", {} },
  };
  for (vtkIdType k = 0; k < n; ++k)
  {
    // k % nx == 0 picks the first point of each row on both layers: ids 0, nx, 2 nx and so on.
    if (k % nx == 0)
    {
      sets[1].points.push_back(k);
    }
  }
  return PointCase(points, sets);
}

//------------------------------------------------------------------------------
TEST(MotionFile, ReadsRotationsAndTranslations)
{
  std::vector<NamedMotion> motions;
  LandmarkError error;
  ASSERT_TRUE(csrbf::apps::parse_motion_text("# the body\n"
                                             "walls rotate 90 axis 0 0 2 origin 1 0 0 # quarter\n"
                                             "\n"
                                             "flap translate 0 0.5 0\n"
                                             "tail rotate -30 axis 1 1 0 translate 1 2 3\n",
    motions,
    error))
    << error.message;
  ASSERT_EQ(motions.size(), 3u);
  EXPECT_EQ(motions[0].name, "walls");
  EXPECT_EQ(motions[0].line, 2);
  EXPECT_EQ(motions[2].line, 5);

  // Each against VTK's transform of the same motion.
  struct Expected
  {
    double angle, axis[3], origin[3], translation[3];
  };
  // The walls axis 0 0 2 is given here as 0 0 1; RotateWXYZ works with the axis direction, so the
  // length makes no difference. The translate-only motion is a rotation of 0 degrees.
  const Expected expected[3] = {
    { 90, { 0, 0, 1 }, { 1, 0, 0 }, { 0, 0, 0 } },
    { 0, { 0, 0, 1 }, { 0, 0, 0 }, { 0, 0.5, 0 } },
    { -30, { 1, 1, 0 }, { 0, 0, 0 }, { 1, 2, 3 } },
  };
  for (int m = 0; m < 3; ++m)
  {
    vtkNew<vtkTransform> reference;
    // PostMultiply applies each later call after the earlier ones: move the origin to zero,
    // rotate, move back, then translate.
    reference->PostMultiply();
    reference->Translate(-expected[m].origin[0], -expected[m].origin[1], -expected[m].origin[2]);
    reference->RotateWXYZ(expected[m].angle, expected[m].axis);
    reference->Translate(expected[m].origin);
    reference->Translate(expected[m].translation);
    const double samples[3][3] = { { 2, 0, 0 }, { -1.5, 0.25, 3 }, { 0, 0, 0 } };
    for (const auto& x : samples)
    {
      double y[3], r[3];
      motions[m].motion.apply(x, y);
      reference->TransformPoint(x, r);
      for (int c = 0; c < 3; ++c)
      {
        EXPECT_NEAR(y[c], r[c], 1e-14) << motions[m].name << " component " << c;
      }
    }
  }
  // A quarter turn about z through (1, 0, 0) takes (2, 0, 0) to (1, 1, 0); a translation alone
  // adds exactly.
  double y[3];
  const double x[3] = { 2, 0, 0 };
  // (2, 0, 0) minus the origin (1, 0, 0) is (1, 0, 0). A quarter turn about z gives (0, 1, 0), and
  // adding the origin back gives (1, 1, 0).
  motions[0].motion.apply(x, y);
  EXPECT_NEAR(y[0], 1, 1e-15);
  EXPECT_NEAR(y[1], 1, 1e-15);
  const double z[3] = { 0.1, 0.2, 0.3 };
  motions[1].motion.apply(z, y);
  // Exact equality: a translation alone adds its offset to each coordinate and leaves the others
  // as they were.
  EXPECT_EQ(y[1], 0.2 + 0.5);
  EXPECT_EQ(y[0], 0.1);
}

//------------------------------------------------------------------------------
TEST(MotionFile, RefusesMalformedLinesWithTheirNumber)
{
  struct Case
  {
    const char* text;
    int line;
    const char* message;
  };
  const Case cases[] = {
    { "walls\n",
      1,
      "a name needs a motion: 'rotate A axis X Y Z [origin X Y Z]' and/or "
      "'translate X Y Z'" },
    { "# x\nwalls spin 3\n", 2, "expected 'rotate' or 'translate' after the name, not 'spin'" },
    { "walls rotate 10\n", 1, "rotate A needs 'axis X Y Z' after the angle" },
    { "walls rotate 10 axis 0 0\n", 1, "axis needs 3 numbers" },
    { "walls rotate 10 axis 0 0 0\n",
      1,
      "the axis of a rotation must be a vector of finite, non-zero length" },
    { "walls rotate nan axis 0 0 1\n", 1, "rotate: 'nan' is not a finite number" },
    { "walls translate 1 2 inf\n", 1, "translate: 'inf' is not a finite number" },
    { "walls translate 1 2 3 rotate 4 axis 0 0 1\n",
      1,
      "expected the end of the line after the motion, not 'rotate'" },
    { "walls translate 1 2 3\nwalls translate 0 0 1\n", 2, "'walls' has a motion already" },
    { "# nothing\n\n", 0, "no motion in it: one line a name, e.g. 'walls rotate 10 axis 0 0 1'" },
    { "w\x01 translate 1 2 3 \x1b[2J\n",
      1,
      "expected the end of the line after the motion, not '\\x1b[2J'" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::vector<NamedMotion> motions;
    LandmarkError error;
    // Each case must fail and report both the exact line and the exact message.
    EXPECT_FALSE(csrbf::apps::parse_motion_text(c.text, motions, error));
    EXPECT_EQ(error.line, c.line);
    EXPECT_EQ(error.message, c.message);
  }
}

//------------------------------------------------------------------------------
TEST(NamedSets, NamesAreSplitAndLookedUp)
{
  std::vector<std::string> names;
  std::string error;
  // A repeated name is dropped and the first order is kept.
  ASSERT_TRUE(csrbf::apps::split_names("inlet,outlet,inlet", names, error));
  EXPECT_EQ(names, (std::vector<std::string>{ "inlet", "outlet" }));
  names.clear();
  // Two adjacent commas give an empty name, which is refused with the whole text quoted.
  EXPECT_FALSE(csrbf::apps::split_names("inlet,,outlet", names, error));
  EXPECT_EQ(error, "an empty name in 'inlet,,outlet'");

  const std::vector<BoundarySet> sets = {
    { "inlet", "patch", "patch", { 0 } },
    { "walls", "patch", "wall", { 1 } },
    { "frontAndBack", "patch", "empty", { 2 } },
  };
  // find_set returns a pointer into the given vector. An unknown name gives nullptr and an error
  // listing every set, with the type in parentheses when it is not patch.
  EXPECT_EQ(csrbf::apps::find_set(sets, "walls", error), &sets[1]);
  EXPECT_EQ(csrbf::apps::find_set(sets, "wall", error), nullptr);
  EXPECT_EQ(
    error, "no boundary called 'wall'; the mesh has: inlet, walls (wall), frontAndBack (empty)");
}

//------------------------------------------------------------------------------
TEST(PlaneOfMotion, SlabTwinsMeetInThePlaneAndKeepTheirThickness)
{
  // Seven by five points per layer makes 70 points in all, so the twin of point i is i + 35. The
  // layers lie at z = -0.05 and z = 0.05.
  const PointCase c = slab(7, 5, -0.05, 0.1);
  std::string note;
  const PlaneOfMotion plane = csrbf::apps::find_plane_of_motion(c, note);
  EXPECT_EQ(note, "");
  ASSERT_EQ(plane.kind, PlaneOfMotion::Kind::slab);
  EXPECT_EQ(plane.axis, 2);
  // The plane is the z of the first layer, exactly -0.05.
  EXPECT_EQ(plane.plane, -0.05);
  vtkPoints* p = c.mesh()->GetPoints();
  const vtkIdType half = p->GetNumberOfPoints() / 2;
  for (vtkIdType i = 0; i < half; ++i)
  {
    double front[3], back[3], a[3], b[3];
    p->GetPoint(i, front);
    p->GetPoint(i + half, back);
    EXPECT_TRUE(plane.on_front(front));
    EXPECT_FALSE(plane.on_front(back));
    plane.to_plane(front, a);
    plane.to_plane(back, b);
    // Both twins must map to the same bytes, not just to nearby values.
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0) << "twins " << i;
    // A warped point of the plane goes back with each twin's own z, bit for bit.
    const double warped[3] = { a[0] + 0.3, a[1] - 0.2, a[2] };
    // from_plane restores the twin's own z exactly and takes x from the warped point unchanged.
    plane.from_plane(back, warped, b);
    EXPECT_EQ(b[2], back[2]);
    EXPECT_EQ(b[0], warped[0]);
    const double d[3] = { 0.1, 0.2, 0.3 };
    // The displacement's component along the plane normal is set to 0 and the in-plane part is
    // kept exactly.
    plane.to_plane_displacement(front, d, a);
    EXPECT_EQ(a[2], 0.0);
    EXPECT_EQ(a[0], 0.1);
  }
}

//------------------------------------------------------------------------------
TEST(PlaneOfMotion, WedgeTwinsMeetInTheMidPlane)
{
  // An axisymmetric sector of 5 degrees about the x axis: points at radius r and axial x on the
  // planes at +-2.5 degrees (ids 0 .. and n ..), and two points on the axis.
  const double half = vtkMath::RadiansFromDegrees(2.5);
  std::vector<std::array<double, 3>> points;
  for (int side = 0; side < 2; ++side)
  {
    const double a = side == 0 ? half : -half;
    for (int i = 0; i < 6; ++i)
    {
      // j starts at 1, so no wedge point lies on the axis. Each side has 6 × 4 = 24 points, so n =
      // 24.
      for (int j = 1; j < 5; ++j)
      {
        const double x = 0.2 * i, r = 0.15 * j;
        points.push_back({ x, r * std::cos(a), r * std::sin(a) });
      }
    }
  }
  const auto n = static_cast<vtkIdType>(points.size() / 2);
  points.push_back({ 0, 0, 0 });
  points.push_back({ 1, 0, 0 });
  // The two points on the axis go in an empty patch of their own, apart from the wedge faces.
  const PointCase c(points,
    { { "front", "patch", "wedge", range(0, n) },
      { "back", "patch", "wedge", range(n, 2 * n) },
      { "axis", "patch", "empty", { 2 * n, 2 * n + 1 } } });
  std::string note;
  const PlaneOfMotion plane = csrbf::apps::find_plane_of_motion(c, note);
  EXPECT_EQ(note, "");
  ASSERT_EQ(plane.kind, PlaneOfMotion::Kind::wedge);
  // The angle is the whole opening between the faces: 2 × 2.5 = 5 degrees.
  EXPECT_NEAR(plane.angle, 5, 1e-9);
  // The wedge axis is x, up to sign.
  EXPECT_NEAR(std::abs(plane.direction[0]), 1, 1e-12);
  vtkPoints* p = c.mesh()->GetPoints();
  for (vtkIdType i = 0; i < n; ++i)
  {
    double front[3], back[3], a[3], b[3];
    p->GetPoint(i, front);
    p->GetPoint(i + n, back);
    // Twins must fall on opposite sides, whichever side counts as front.
    EXPECT_NE(plane.on_front(front), plane.on_front(back));
    plane.to_plane(front, a);
    plane.to_plane(back, b);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(a[k], b[k], 1e-15) << "twins " << i;
    }
    // Back across the thickness: each point where it was, a moved one at its own angle.
    double again[3];
    plane.from_plane(back, b, again);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(again[k], back[k], 1e-15);
    }
    // The point is moved 0.1 along the axis and 0.05 along the plane's radial direction.
    const double moved[3] = {
      a[0] + 0.1, a[1] + 0.05 * plane.radial[1], a[2] + 0.05 * plane.radial[2]
    };
    plane.from_plane(back, moved, again);
    const double r = std::hypot(again[1], again[2]), r0 = std::hypot(back[1], back[2]);
    EXPECT_NEAR(std::atan2(again[2], again[1]), std::atan2(back[2], back[1]), 1e-14);
    // Mapped back onto the twin, the radius grows by exactly the 0.05 radial step, and the angle
    // stays the twin's own.
    EXPECT_NEAR(r, r0 + 0.05, 1e-14);
  }
}

//------------------------------------------------------------------------------
TEST(PlaneOfMotion, CasesThatAreNotTwoDimensionalSayWhy)
{
  // The slab has 4 × 3 × 2 = 24 points. The extra point at z = 0.05, between the layers, makes 25.
  PointCase thick = slab(4, 3, 0, 0.1);
  // A third layer: not one cell thick.
  std::vector<std::array<double, 3>> points;
  for (vtkIdType i = 0; i < thick.mesh()->GetNumberOfPoints(); ++i)
  {
    const double* x = thick.mesh()->GetPoints()->GetPoint(i);
    points.push_back({ x[0], x[1], x[2] });
  }
  points.push_back({ 0.5, 0.5, 0.05 });
  const auto n = static_cast<vtkIdType>(points.size());
  std::string note;
  // The empty set leaves out the extra point, so the note counts 24 of 25.
  const PointCase uncovered(points, { { "sides", "patch", "empty", range(0, n - 1) } });
  EXPECT_EQ(csrbf::apps::find_plane_of_motion(uncovered, note).kind, PlaneOfMotion::Kind::none);
  EXPECT_EQ(note,
    "warped in 3-D: its empty patches (sides) hold 24 of its 25 points, not all (not one cell "
    "thick)");
  // Now every point is in the empty set, but the z values are 0, 0.05 and 0.1, which is three
  // planes, not two.
  const PointCase three_planes(points, { { "sides", "patch", "empty", range(0, n) } });
  EXPECT_EQ(csrbf::apps::find_plane_of_motion(three_planes, note).kind, PlaneOfMotion::Kind::none);
  EXPECT_EQ(note,
    "warped in 3-D: the points of its empty patches (sides) do not lie on two planes normal to "
    "x, y or z");
  // The note is cleared first, so the empty result shows that a case with no empty patch writes no
  // note.
  note.clear();
  const PointCase plain(points, { { "walls", "patch", "wall", range(0, n) } });
  EXPECT_EQ(csrbf::apps::find_plane_of_motion(plain, note).kind, PlaneOfMotion::Kind::none);
  EXPECT_EQ(note, "");
}

//------------------------------------------------------------------------------
TEST(SlipPlanes, PointsSlideInTheirPlanesOnly)
{
  // Points on the plane x + y = 1 (tilted), on y = 0.25 (axis-aligned, one y for all), and a
  // point on both (their intersection line).
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  const double on_tilted[][3] = {
    { 0.2, 0.8, 0 }, { 0.5, 0.5, 1 }, { 0.9, 0.1, 0.3 }, { 0.75, 0.25, 0.6 }
  };
  const double on_axis[][3] = { { 0.1, 0.25, 0 }, { 0.3, 0.25, 1 }, { 0.2, 0.25, 0.5 } };
  for (const auto& x : on_tilted)
  {
    points->InsertNextPoint(x);
  }
  for (const auto& x : on_axis)
  {
    points->InsertNextPoint(x);
  }
  // Point 3, (0.75, 0.25, 0.6), lies on both x + y = 1 and y = 0.25, so it is in both sets.
  const BoundarySet tilted{ "ramp", "patch", "patch", { 0, 1, 2, 3 } };
  const BoundarySet level{ "floor", "patch", "symmetryPlane", { 3, 4, 5, 6 } };
  std::vector<csrbf::apps::SlipPlane> planes(2);
  std::string error;
  ASSERT_TRUE(csrbf::apps::fit_slip_plane(tilted, points, 1e-9, planes[0], error)) << error;
  ASSERT_TRUE(csrbf::apps::fit_slip_plane(level, points, 1e-9, planes[1], error)) << error;
  // -1 marks a tilted plane. 1 means the plane is normal to y.
  EXPECT_EQ(planes[0].axis, -1);
  EXPECT_EQ(planes[1].axis, 1);
  // The plane x + y = 1 has unit normal (1, 1, 0)/√2, up to sign.
  EXPECT_NEAR(std::abs(planes[0].normal[0]), std::sqrt(0.5), 1e-14);

  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  moved->DeepCopy(points);
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
  {
    double y[3];
    moved->GetPoint(i, y);
    // Each point gets a different x shift, 0.03 (i + 1), and the same y and z shifts.
    y[0] += 0.03 * (i + 1);
    y[1] += 0.011;
    y[2] -= 0.02;
    moved->SetPoint(i, y);
  }
  const std::vector<vtkIdType> sliding = { 0, 1, 2, 3, 4, 5, 6 };
  const std::vector<std::vector<int>> on = { { 0 }, { 0 }, { 0 }, { 0, 1 }, { 1 }, { 1 }, { 1 } };
  // on lists, for each sliding point, the planes it must stay in.
  csrbf::apps::slide_in_planes(points, moved, planes, sliding, on);
  for (vtkIdType i = 0; i < 7; ++i)
  {
    double x[3], y[3];
    points->GetPoint(i, x);
    moved->GetPoint(i, y);
    for (int p : on[i])
    {
      double d[3];
      vtkMath::Subtract(y, x, d);
      EXPECT_NEAR(vtkMath::Dot(d, planes[p].normal), 0, 1e-15) << "point " << i;
    }
    if (i >= 3)
    {
      // Points 3 to 6 lie on y = 0.25, and sliding must restore that y exactly.
      EXPECT_EQ(y[1], 0.25) << "the axis-aligned plane's coordinate, bit for bit";
    }
    // Both planes contain the z direction, so the z shift is kept in full.
    EXPECT_NEAR(y[2], x[2] - 0.02, 1e-15) << "free along the plane";
  }
  // On both planes the point moves along their intersection (z) only.
  double y[3];
  moved->GetPoint(3, y);
  // On both planes the point can move only along the line where they meet, so x returns to 0.75.
  EXPECT_NEAR(y[0], 0.75, 1e-15);

  // Not planar: refused, with the farthest distance.
  points->SetPoint(2, 0.9, 0.2, 0.3);
  csrbf::apps::SlipPlane bent;
  EXPECT_FALSE(csrbf::apps::fit_slip_plane(tilted, points, 1e-9, bent, error));
  // The message must begin with this text, including the start of the distance.
  EXPECT_EQ(error.rfind("--slip: ramp is not planar: a point lies 0.0", 0), 0u) << error;
  EXPECT_NE(error.find("give it in --fixed, or leave it free"), std::string::npos) << error;
}

} // namespace
