/**
 * Motion that must keep to planes: the 2D cases of OpenFOAM, and boundaries that slide in their
 * plane.
 *
 * A 2D case is one cell thick. Either every point lies on one of two planes normal to a
 * coordinate axis, between `empty` patches (a slab), or on one of two planes through an axis
 * at a small angle, between `wedge` patches (an axisymmetric sector). Each point has a twin on
 * the other plane, and the case stays 2D only when twins move alike and no point leaves its
 * plane. Here the warp is made 2D by construction: every point is taken into one plane of motion
 * (the slab's front plane; the wedge's mid plane, by rotation about its axis), warped there by a
 * field whose landmarks are in that plane (the landmarks of one side: their twins would repeat
 * them), and taken back across the thickness to where it was. Twins of a slab have the same
 * in-plane coordinates, so they are warped at the same point and get the same bits, and the
 * coordinate across the thickness is each point's own, bit for bit. Twins of a wedge come to the
 * same point to rounding (they are rotations of each other), and each point keeps its angle to
 * rounding.
 *
 * A sliding boundary is planar: its points keep their offsets from its best-fitting plane, and
 * move within it. The normal part of a sliding point's displacement is removed (for a point on
 * two or three sliding planes, the part in the span of their normals). A plane normal to a
 * coordinate axis whose points all have the same coordinate on that axis keeps it bit for bit.
 *
 * Not checked: that points are finite (the readers refuse points that are not).
 */
#ifndef csrbf_apps_planar_motion_h
#define csrbf_apps_planar_motion_h

#include "mesh_case.h"

#include <vtkType.h>

#include <string>
#include <vector>

class vtkPoints;

namespace csrbf::apps
{

/// Where a 2D case's points move: the plane of motion and the way into it and back.
struct PlaneOfMotion
{
  enum class Kind
  {
    none,  ///< a 3-D case
    slab,  ///< between two planes normal to a coordinate axis (OpenFOAM's empty patches)
    wedge, ///< between two planes through an axis (OpenFOAM's wedge patches)
  };
  Kind kind = Kind::none;
  // Slab: the axis across the thickness, and the coordinate of the plane of motion on it (the
  // smaller of the two planes').
  int axis = 2;
  double plane = 0;
  double thickness = 0;
  // Wedge: the axis (origin + s direction) and the mid plane, spanned by direction and radial,
  // with normal = direction x radial; `angle` the wedge's opening, in degrees.
  double origin[3] = { 0, 0, 0 };
  double direction[3] = { 0, 0, 1 };
  double radial[3] = { 1, 0, 0 };
  double normal[3] = { 0, 1, 0 };
  double angle = 0;
  double tolerance = 0; ///< wedge: how far from the axis a point is on it

  /// x taken into the plane of motion: y.
  void to_plane(const double x[3], double y[3]) const;

  /// d, a displacement of the point x, as a displacement of x's image in the plane of motion:
  /// without its part across the thickness (slab), or turned with x into the mid plane and
  /// without its part normal to it (wedge).
  void to_plane_displacement(const double x[3], const double d[3], double out[3]) const;

  /// y, a point of the plane of motion (x's image there, warped), taken back across the thickness
  /// to x's place: out.
  void from_plane(const double x[3], const double y[3], double out[3]) const;

  /// True when x is on the side whose landmarks stand for their twins': the slab's plane of
  /// motion, the wedge's side of positive angle (and its axis).
  bool on_front(const double x[3]) const;

  /// Wedge: the cosine and sine of x's angle about the axis from the mid plane (1, 0 on the axis).
  void angle_of(const double x[3], double& c, double& s) const;

  /// "2D (empty patches frontAndBack, thickness 0.1 along z)", for the statistics.
  std::string describe() const;
};

/**
 * The plane of motion of `mesh_case`: kind none unless its `empty` (or `wedge`) patches hold
 * every point, on two planes as above within 1e-6 of the mesh's diagonal. When a case has such
 * patches but is not 2D by that test, `note` says why (it is then warped in 3-D).
 */
PlaneOfMotion find_plane_of_motion(const MeshCase& mesh_case, std::string& note);

/// A planar boundary along which points slide.
struct SlipPlane
{
  std::string name;
  double point[3] = { 0, 0, 0 };  ///< a point of the plane (its points' mean)
  double normal[3] = { 0, 0, 1 }; ///< unit normal
  int axis = -1; ///< the axis it is normal to when all its points share that coordinate; else -1
};

/**
 * The plane of `set`'s points in `points`. Returns false with `error` set when they do not lie
 * on one plane within `tolerance` (the farthest point's distance is given) or span no plane.
 */
bool fit_slip_plane(const BoundarySet& set,
  vtkPoints* points,
  double tolerance,
  SlipPlane& plane,
  std::string& error);

/**
 * Removes from the displacement of each point of the sliding planes (moved - original) its part
 * along the normals of the planes it lies on, and restores the coordinate of an axis-aligned
 * plane bit for bit.
 *   original  input, the points before the warp.
 *   moved     in/out, the same points after it.
 *   planes    input, the sliding planes; on[p] the indices of the planes point p lies on, for
 *             the points `sliding` (ascending ids).
 */
void slide_in_planes(vtkPoints* original,
  vtkPoints* moved,
  const std::vector<SlipPlane>& planes,
  const std::vector<vtkIdType>& sliding,
  const std::vector<std::vector<int>>& on);

} // namespace csrbf::apps

#endif
