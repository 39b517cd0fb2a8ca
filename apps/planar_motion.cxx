#include "planar_motion.h"

#include "printable.h"

#include <vtkMath.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace csrbf::apps
{

namespace
{

// How far a 2D case's points may lie from its two planes, as a fraction of the mesh's diagonal.
// Tutorial meshes made from dictionaries of typed numbers (a wedge's corners given to 10 digits)
// have their points that far from exact planes, some 10^-9 of the diagonal.
constexpr double TwoDTolerance = 1e-6;

//------------------------------------------------------------------------------
double dot(const double a[3], const double b[3])
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

//------------------------------------------------------------------------------
std::string number(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

//------------------------------------------------------------------------------
// The mean and the unit normal (the eigenvector of the least eigenvalue of the covariance) of
// the points `ids` of `points`; the largest distance of one of them from that plane in `spread`.
// False when they span no plane (fewer than three, or all on a line).
bool best_plane(vtkPoints* points,
  const std::vector<vtkIdType>& ids,
  double mean[3],
  double normal[3],
  double& spread)
{
  mean[0] = mean[1] = mean[2] = 0;
  if (ids.size() < 3)
  {
    return false;
  }
  for (vtkIdType id : ids)
  {
    double x[3];
    points->GetPoint(id, x);
    for (int c = 0; c < 3; ++c)
    {
      mean[c] += x[c];
    }
  }
  for (int c = 0; c < 3; ++c)
  {
    mean[c] /= static_cast<double>(ids.size());
  }
  double covariance[3][3] = { { 0, 0, 0 }, { 0, 0, 0 }, { 0, 0, 0 } };
  for (vtkIdType id : ids)
  {
    double x[3];
    points->GetPoint(id, x);
    vtkMath::Subtract(x, mean, x);
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
      {
        covariance[r][c] += x[r] * x[c];
      }
    }
  }
  double* rows[3] = { covariance[0], covariance[1], covariance[2] };
  double vectors[3][3];
  double* vector_rows[3] = { vectors[0], vectors[1], vectors[2] };
  double values[3];
  vtkMath::Jacobi(rows, values, vector_rows); // eigenvalues descending, vectors in columns
  if (!(values[1] > 1e-24 * values[0]) || !(values[0] > 0))
  {
    return false; // a line or a point
  }
  for (int c = 0; c < 3; ++c)
  {
    normal[c] = vectors[c][2];
  }
  vtkMath::Normalize(normal);
  spread = 0;
  for (vtkIdType id : ids)
  {
    double x[3];
    points->GetPoint(id, x);
    vtkMath::Subtract(x, mean, x);
    spread = std::max(spread, std::abs(dot(x, normal)));
  }
  return true;
}

//------------------------------------------------------------------------------
// The union of the points of the sets of `type`, and their names.
std::vector<vtkIdType> points_of_type(const MeshCase& mesh_case,
  const std::string& type,
  std::vector<const BoundarySet*>& sets)
{
  std::vector<vtkIdType> all;
  for (const BoundarySet& set : mesh_case.sets())
  {
    if (set.type == type && set.kind == "patch")
    {
      sets.push_back(&set);
      all.insert(all.end(), set.points.begin(), set.points.end());
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

//------------------------------------------------------------------------------
std::string names(const std::vector<const BoundarySet*>& sets)
{
  std::string out;
  for (const BoundarySet* set : sets)
  {
    out += (out.empty() ? "" : ", ") + printable(set->name, 64);
  }
  return out;
}

//------------------------------------------------------------------------------
bool find_slab(vtkPoints* points, double tolerance, PlaneOfMotion& plane)
{
  const vtkIdType n = points->GetNumberOfPoints();
  for (int axis = 0; axis < 3; ++axis)
  {
    double low = points->GetPoint(0)[axis], high = low;
    for (vtkIdType i = 1; i < n; ++i)
    {
      const double a = points->GetPoint(i)[axis];
      low = std::min(low, a);
      high = std::max(high, a);
    }
    if (!(high - low > tolerance))
    {
      continue;
    }
    bool two_planes = true;
    for (vtkIdType i = 0; i < n && two_planes; ++i)
    {
      const double a = points->GetPoint(i)[axis];
      two_planes = a - low <= tolerance || high - a <= tolerance;
    }
    if (two_planes)
    {
      plane.kind = PlaneOfMotion::Kind::slab;
      plane.axis = axis;
      plane.plane = low;
      plane.thickness = high - low;
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------
bool find_wedge(vtkPoints* points,
  const std::vector<const BoundarySet*>& sides,
  double tolerance,
  PlaneOfMotion& plane,
  std::string& why)
{
  if (sides.size() != 2)
  {
    why = "it has " + std::to_string(sides.size()) + " wedge patches, not 2";
    return false;
  }
  double mean[2][3], n[2][3];
  for (int s = 0; s < 2; ++s)
  {
    double spread = 0;
    if (!best_plane(points, sides[s]->points, mean[s], n[s], spread) || spread > tolerance)
    {
      why = "wedge patch " + printable(sides[s]->name, 64) + " is not planar";
      return false;
    }
  }
  double d[3];
  vtkMath::Cross(n[0], n[1], d);
  const double sine = vtkMath::Normalize(d);
  if (sine < 1e-6)
  {
    why = "its wedge patches are parallel";
    return false;
  }
  // Each plane at half the angle between them from the mid plane.
  const double half = 0.5 * std::asin(std::min(1.0, sine));
  // The axis: the point of both planes nearest the first plane's mean.
  double A[3][3] = {
    { n[0][0], n[0][1], n[0][2] }, { n[1][0], n[1][1], n[1][2] }, { d[0], d[1], d[2] }
  };
  double b[3] = { dot(n[0], mean[0]), dot(n[1], mean[1]), dot(d, mean[0]) };
  double inverse[3][3];
  vtkMath::Invert3x3(A, inverse);
  double o[3];
  vtkMath::Multiply3x3(inverse, b, o);
  // An axis within 1e-6 of a coordinate axis is that axis (a tutorial's typed corners leave the
  // fitted one some 10^-9 off), through the points on it when there are any: then every point
  // keeps its angle about the axis the case was made with.
  for (int axis = 0; axis < 3; ++axis)
  {
    if (std::abs(d[axis]) > 1 - 1e-12 && std::abs(d[(axis + 1) % 3]) < 1e-6 &&
      std::abs(d[(axis + 2) % 3]) < 1e-6)
    {
      const double sign = d[axis] > 0 ? 1 : -1;
      d[0] = d[1] = d[2] = 0;
      d[axis] = sign;
    }
  }
  {
    double on_axis[3] = { 0, 0, 0 };
    vtkIdType count_on_axis = 0;
    for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
    {
      double x[3], q[3], along[3] = { d[0], d[1], d[2] };
      points->GetPoint(i, x);
      vtkMath::Subtract(x, o, q);
      vtkMath::MultiplyScalar(along, dot(q, d));
      vtkMath::Subtract(q, along, q);
      if (vtkMath::Norm(q) <= tolerance)
      {
        vtkMath::Add(on_axis, x, on_axis);
        ++count_on_axis;
      }
    }
    if (count_on_axis > 0)
    {
      for (int c = 0; c < 3; ++c)
      {
        o[c] = on_axis[c] / static_cast<double>(count_on_axis);
      }
    }
  }
  // The mid plane: through the axis and the points' mean.
  const vtkIdType count = points->GetNumberOfPoints();
  double g[3] = { 0, 0, 0 };
  for (vtkIdType i = 0; i < count; ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    vtkMath::Add(g, x, g);
  }
  vtkMath::MultiplyScalar(g, 1.0 / static_cast<double>(count));
  double r[3];
  vtkMath::Subtract(g, o, r);
  double along[3] = { d[0], d[1], d[2] };
  vtkMath::MultiplyScalar(along, dot(r, d));
  vtkMath::Subtract(r, along, r);
  if (vtkMath::Normalize(r) == 0)
  {
    why = "its points' mean lies on the wedge's axis";
    return false;
  }
  std::copy(o, o + 3, plane.origin);
  std::copy(d, d + 3, plane.direction);
  std::copy(r, r + 3, plane.radial);
  vtkMath::Cross(d, r, plane.normal);
  // Every point on one of the two planes (at angle +-half) or on the axis.
  for (vtkIdType i = 0; i < count; ++i)
  {
    double x[3], q[3];
    points->GetPoint(i, x);
    vtkMath::Subtract(x, o, q);
    const double e = dot(q, plane.radial), m = dot(q, plane.normal);
    const double rho = std::hypot(e, m);
    if (rho > tolerance && rho * std::abs(std::sin(std::abs(std::atan2(m, e)) - half)) > tolerance)
    {
      why = "point " + std::to_string(i) + " is on neither wedge plane";
      return false;
    }
  }
  plane.kind = PlaneOfMotion::Kind::wedge;
  plane.tolerance = tolerance;
  plane.angle = vtkMath::DegreesFromRadians(2 * half);
  return true;
}

} // namespace

//------------------------------------------------------------------------------
void PlaneOfMotion::to_plane(const double x[3], double y[3]) const
{
  switch (this->kind)
  {
    case Kind::none:
      std::copy(x, x + 3, y);
      return;
    case Kind::slab:
      std::copy(x, x + 3, y);
      y[this->axis] = this->plane;
      return;
    case Kind::wedge:
    {
      double q[3];
      vtkMath::Subtract(x, this->origin, q);
      const double s = dot(q, this->direction);
      const double rho = std::hypot(dot(q, this->radial), dot(q, this->normal));
      for (int c = 0; c < 3; ++c)
      {
        y[c] = this->origin[c] + s * this->direction[c] + rho * this->radial[c];
      }
      return;
    }
  }
}

//------------------------------------------------------------------------------
void PlaneOfMotion::angle_of(const double x[3], double& c, double& s) const
{
  double q[3];
  vtkMath::Subtract(x, this->origin, q);
  const double e = dot(q, this->radial), m = dot(q, this->normal);
  const double rho = std::hypot(e, m);
  c = rho > 0 ? e / rho : 1;
  s = rho > 0 ? m / rho : 0;
}

//------------------------------------------------------------------------------
void PlaneOfMotion::to_plane_displacement(const double x[3], const double d[3], double out[3]) const
{
  std::copy(d, d + 3, out);
  switch (this->kind)
  {
    case Kind::none:
      return;
    case Kind::slab:
      out[this->axis] = 0;
      return;
    case Kind::wedge:
    {
      // Turned by minus x's angle about the axis: its radial and normal parts (b, n) go to
      // (b c + n s, 0) once the normal part, a swirl out of the plane, is dropped.
      double c, s;
      this->angle_of(x, c, s);
      const double a = dot(d, this->direction), b = dot(d, this->radial), n = dot(d, this->normal);
      for (int k = 0; k < 3; ++k)
      {
        out[k] = a * this->direction[k] + (b * c + n * s) * this->radial[k];
      }
      return;
    }
  }
}

//------------------------------------------------------------------------------
void PlaneOfMotion::from_plane(const double x[3], const double y[3], double out[3]) const
{
  switch (this->kind)
  {
    case Kind::none:
      std::copy(y, y + 3, out);
      return;
    case Kind::slab:
      std::copy(y, y + 3, out);
      out[this->axis] = x[this->axis];
      return;
    case Kind::wedge:
    {
      double c, s;
      this->angle_of(x, c, s);
      // y in the axis frame, rotated by that angle about the axis.
      double p[3];
      vtkMath::Subtract(y, this->origin, p);
      const double a = dot(p, this->direction), b = dot(p, this->radial), n = dot(p, this->normal);
      for (int k = 0; k < 3; ++k)
      {
        out[k] = this->origin[k] + a * this->direction[k] + (b * c - n * s) * this->radial[k] +
          (b * s + n * c) * this->normal[k];
      }
      return;
    }
  }
}

//------------------------------------------------------------------------------
bool PlaneOfMotion::on_front(const double x[3]) const
{
  switch (this->kind)
  {
    case Kind::none:
      return true;
    case Kind::slab:
      return x[this->axis] - this->plane <= 0.5 * this->thickness;
    case Kind::wedge:
    {
      double q[3];
      vtkMath::Subtract(x, this->origin, q);
      const double m = dot(q, this->normal);
      // A point on the axis is its own twin.
      return m >= 0 || std::hypot(dot(q, this->radial), m) <= this->tolerance;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
std::string PlaneOfMotion::describe() const
{
  switch (this->kind)
  {
    case Kind::none:
      return "3-D";
    case Kind::slab:
      return std::string("2D between empty patches, ") + number(this->thickness) + " thick along " +
        "xyz"[this->axis];
    case Kind::wedge:
      return "2D axisymmetric between wedge patches, " + number(this->angle) +
        " degrees about the axis through (" + number(this->origin[0]) + ", " +
        number(this->origin[1]) + ", " + number(this->origin[2]) + ") along (" +
        number(this->direction[0]) + ", " + number(this->direction[1]) + ", " +
        number(this->direction[2]) + ")";
  }
  return "";
}

//------------------------------------------------------------------------------
PlaneOfMotion find_plane_of_motion(const MeshCase& mesh_case, std::string& note)
{
  PlaneOfMotion plane;
  vtkPoints* points = mesh_case.mesh()->GetPoints();
  const vtkIdType n = points->GetNumberOfPoints();
  const double tolerance = TwoDTolerance * mesh_case.mesh()->GetLength();
  std::vector<const BoundarySet*> wedges, empties;
  const std::vector<vtkIdType> on_wedges = points_of_type(mesh_case, "wedge", wedges);
  const std::vector<vtkIdType> on_empties = points_of_type(mesh_case, "empty", empties);
  if (!wedges.empty())
  {
    std::string why;
    if (!find_wedge(points, wedges, tolerance, plane, why))
    {
      note = "warped in 3-D, not as an axisymmetric 2D case: " + why;
    }
    return plane;
  }
  if (empties.empty())
  {
    return plane;
  }
  if (static_cast<vtkIdType>(on_empties.size()) != n)
  {
    note = "warped in 3-D: its empty patches (" + names(empties) + ") hold " +
      std::to_string(on_empties.size()) + " of its " + std::to_string(n) +
      " points, not all (not one cell thick)";
    return plane;
  }
  if (!find_slab(points, tolerance, plane))
  {
    note = "warped in 3-D: the points of its empty patches (" + names(empties) +
      ") do not lie on two planes normal to x, y or z";
  }
  return plane;
}

//------------------------------------------------------------------------------
bool fit_slip_plane(const BoundarySet& set,
  vtkPoints* points,
  double tolerance,
  SlipPlane& plane,
  std::string& error)
{
  plane.name = set.name;
  // A plane normal to an axis on which every point has the same coordinate, bit for bit.
  for (int axis = 0; axis < 3 && !set.points.empty(); ++axis)
  {
    const double a = points->GetPoint(set.points.front())[axis];
    bool same = true;
    for (std::size_t k = 1; k < set.points.size() && same; ++k)
    {
      same = points->GetPoint(set.points[k])[axis] == a;
    }
    if (same && set.points.size() >= 3)
    {
      plane.axis = axis;
      std::copy(points->GetPoint(set.points.front()),
        points->GetPoint(set.points.front()) + 3,
        plane.point);
      plane.normal[0] = plane.normal[1] = plane.normal[2] = 0;
      plane.normal[axis] = 1;
      return true;
    }
  }
  double spread = 0;
  if (!best_plane(points, set.points, plane.point, plane.normal, spread))
  {
    error = "--slip: " + printable(set.name, 64) + " (" + std::to_string(set.points.size()) +
      " points) spans no plane";
    return false;
  }
  if (spread > tolerance)
  {
    error = "--slip: " + printable(set.name, 64) + " is not planar: a point lies " +
      number(spread) + " from its best-fitting plane (at most " + number(tolerance) +
      "); give it in --fixed, or leave it free to move with the field";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
void slide_in_planes(vtkPoints* original,
  vtkPoints* moved,
  const std::vector<SlipPlane>& planes,
  const std::vector<vtkIdType>& sliding,
  const std::vector<std::vector<int>>& on)
{
  for (std::size_t k = 0; k < sliding.size(); ++k)
  {
    const vtkIdType id = sliding[k];
    double x[3], y[3], delta[3];
    original->GetPoint(id, x);
    moved->GetPoint(id, y);
    vtkMath::Subtract(y, x, delta);
    // An orthonormal basis of the span of the normals (Gram-Schmidt, dependent ones dropped),
    // and delta without its part in it.
    double basis[3][3];
    int rank = 0;
    for (int p : on[k])
    {
      double v[3] = { planes[p].normal[0], planes[p].normal[1], planes[p].normal[2] };
      for (int b = 0; b < rank; ++b)
      {
        double along[3] = { basis[b][0], basis[b][1], basis[b][2] };
        vtkMath::MultiplyScalar(along, dot(v, basis[b]));
        vtkMath::Subtract(v, along, v);
      }
      if (vtkMath::Normalize(v) > 1e-6)
      {
        std::copy(v, v + 3, basis[rank++]);
      }
    }
    for (int b = 0; b < rank; ++b)
    {
      double along[3] = { basis[b][0], basis[b][1], basis[b][2] };
      vtkMath::MultiplyScalar(along, dot(delta, basis[b]));
      vtkMath::Subtract(delta, along, delta);
    }
    vtkMath::Add(x, delta, y);
    for (int p : on[k])
    {
      if (planes[p].axis >= 0)
      {
        y[planes[p].axis] = x[planes[p].axis];
      }
    }
    moved->SetPoint(id, y);
  }
}

} // namespace csrbf::apps
