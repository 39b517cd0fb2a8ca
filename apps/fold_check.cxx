#include "fold_check.h"

#include "mesh_io.h"

#include <vtkAbstractTransform.h>
#include <vtkCell.h>
#include <vtkCellData.h>
#include <vtkCellType.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkGenericCell.h>
#include <vtkHexahedron.h>
#include <vtkIdList.h>
#include <vtkIdTypeArray.h>
#include <vtkMath.h>
#include <vtkMeshQuality.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkSMPThreadLocal.h>
#include <vtkSMPThreadLocalObject.h>
#include <vtkSMPTools.h>
#include <vtkUnstructuredGrid.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace csrbf::apps
{

namespace
{

// What VTK's measure gives a hexahedron with an edge or a principal axis of squared length at
// most `vanishing` (and a tetrahedron shrunk to a point): counted valid by the gate.
const double degenerate_measure = 1e30;
const double vanishing = 1e-30;

const double never = std::numeric_limits<double>::infinity();

// Hexahedron order of a voxel's points: a voxel numbers its faces' corners in lines, x first.
const int voxel_as_hexahedron[8] = { 0, 1, 3, 2, 4, 5, 7, 6 };
const int hexahedron_order[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };

// The corners of a cell, each as the corner and its three neighbours (a, b, c) in the order that
// makes det(a - corner, b - corner, c - corner) positive in a valid cell. A hexahedron's are the
// ones VTK's HexScaledJacobian takes. VTK's wedge winds its first triangle (0, 1, 2) clockwise
// seen from the second (3, 4, 5): its right-hand normal points away from it, the opposite of a
// tetrahedron's. A pyramid's base (0, 1, 2, 3) winds counter-clockwise seen from the apex 4,
// whose corner is not measured.
const int tetrahedron_corner[1][4] = { { 0, 1, 2, 3 } };
const int hexahedron_corners[8][4] = {
  { 0, 1, 3, 4 },
  { 1, 2, 0, 5 },
  { 2, 3, 1, 6 },
  { 3, 0, 2, 7 },
  { 4, 7, 5, 0 },
  { 5, 4, 6, 1 },
  { 6, 5, 7, 2 },
  { 7, 6, 4, 3 },
};
const int wedge_corners[6][4] = {
  { 0, 2, 1, 3 },
  { 1, 0, 2, 4 },
  { 2, 1, 0, 5 },
  { 3, 4, 5, 0 },
  { 4, 5, 3, 1 },
  { 5, 3, 4, 2 },
};
const int pyramid_corners[4][4] = {
  { 0, 1, 3, 4 },
  { 1, 2, 0, 4 },
  { 2, 3, 1, 4 },
  { 3, 0, 2, 4 },
};

//------------------------------------------------------------------------------
// det(u, v, w) = u . (v x w).
double det3(const double u[3], const double v[3], const double w[3])
{
  return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
    u[2] * (v[0] * w[1] - v[1] * w[0]);
}

//------------------------------------------------------------------------------
// The smallest corner Jacobian of a cell over the product of its three edge lengths, in
// [-1, 1]: the scaled Jacobian of the corners in `corners` (count of them).
template<int Count>
double corner_scaled_jacobian(vtkPoints* points, const int (&corners)[Count][4])
{
  double smallest = 1;
  for (const auto& corner : corners)
  {
    double x[4][3];
    for (int k = 0; k < 4; ++k)
    {
      points->GetPoint(corner[k], x[k]);
    }
    double e[3][3];
    for (int k = 0; k < 3; ++k)
    {
      vtkMath::Subtract(x[k + 1], x[0], e[k]);
    }
    const double lengths = vtkMath::Norm(e[0]) * vtkMath::Norm(e[1]) * vtkMath::Norm(e[2]);
    const double det = vtkMath::Determinant3x3(e[0], e[1], e[2]);
    smallest = std::min(smallest, lengths > 0 ? det / lengths : 0.0);
  }
  return smallest;
}

//------------------------------------------------------------------------------
// The scaled Jacobian of `cell`; NaN for a type without that measure here. `hex` is scratch
// space with 8 points.
double scaled_jacobian(vtkCell* cell, vtkHexahedron* hex)
{
  switch (cell->GetCellType())
  {
    case VTK_TETRA:
      return vtkMeshQuality::TetScaledJacobian(cell);
    case VTK_HEXAHEDRON:
      return vtkMeshQuality::HexScaledJacobian(cell);
    case VTK_VOXEL:
      for (int k = 0; k < 8; ++k)
      {
        hex->GetPoints()->SetPoint(k, cell->GetPoints()->GetPoint(voxel_as_hexahedron[k]));
      }
      return vtkMeshQuality::HexScaledJacobian(hex);
    case VTK_WEDGE:
      return corner_scaled_jacobian(cell->GetPoints(), wedge_corners);
    case VTK_PYRAMID:
      return corner_scaled_jacobian(cell->GetPoints(), pyramid_corners);
    default:
      return std::nan("");
  }
}

//------------------------------------------------------------------------------
// Calls visit(id, was, is) for every measured 3-D cell, `was` and `is` its scaled Jacobian in
// `before` and in `after`; counts the 3-D cells, measured or not, in `cells_3d`.
template<class Visit>
void for_each_measured_cell(vtkDataSet* before,
  vtkDataSet* after,
  vtkIdType& cells_3d,
  Visit&& visit)
{
  vtkNew<vtkGenericCell> scratch;
  vtkNew<vtkHexahedron> hex;
  hex->GetPoints()->SetNumberOfPoints(8);
  for (vtkIdType id = 0; id < before->GetNumberOfCells(); ++id)
  {
    before->GetCell(id, scratch);
    if (scratch->GetCellDimension() != 3)
    {
      continue;
    }
    ++cells_3d;
    const double was = scaled_jacobian(scratch->GetRepresentativeCell(), hex);
    if (std::isnan(was))
    {
      continue;
    }
    after->GetCell(id, scratch);
    visit(id, was, scaled_jacobian(scratch->GetRepresentativeCell(), hex));
  }
}

//------------------------------------------------------------------------------
// The mean of the points of cell `id` of `mesh`. centre: output, 3.
void cell_centre(vtkDataSet* mesh, vtkIdType id, double centre[3])
{
  vtkNew<vtkIdList> ids;
  mesh->GetCellPoints(id, ids);
  centre[0] = centre[1] = centre[2] = 0;
  for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
  {
    const double* x = mesh->GetPoint(ids->GetId(k));
    for (int c = 0; c < 3; ++c)
    {
      centre[c] += x[c] / ids->GetNumberOfIds();
    }
  }
}

//------------------------------------------------------------------------------
// The value at t of the cubic with Bernstein coefficients beta (de Casteljau's scheme: exact at
// t = 0 and t = 1).
double bernstein_value(const double beta[4], double t)
{
  const double s = 1 - t;
  double b0 = s * beta[0] + t * beta[1];
  double b1 = s * beta[1] + t * beta[2];
  const double b2 = s * beta[2] + t * beta[3];
  b0 = s * b0 + t * b1;
  b1 = s * b1 + t * b2;
  return s * b0 + t * b1;
}

//------------------------------------------------------------------------------
// The roots in (0, 1) of the derivative of the cubic with Bernstein coefficients beta, in
// ascending order, in t[0..count); returns count (0 to 2). The derivative is 3 times the quadratic
// with Bernstein coefficients d[i] = beta[i + 1] - beta[i], in powers of t
// d0 + 2 (d1 - d0) t + (d0 - 2 d1 + d2) t^2, solved without cancellation.
int turning_points(const double beta[4], double t[2])
{
  const double d0 = beta[1] - beta[0], d1 = beta[2] - beta[1], d2 = beta[3] - beta[2];
  const double a = d0 - 2 * d1 + d2, b = 2 * (d1 - d0), c = d0;
  double roots[2];
  int found = 0;
  if (a == 0)
  {
    if (b != 0)
    {
      roots[found++] = -c / b;
    }
  }
  else
  {
    const double discriminant = b * b - 4 * a * c;
    if (discriminant >= 0)
    {
      const double q = -0.5 * (b + std::copysign(std::sqrt(discriminant), b));
      if (q != 0)
      {
        roots[found++] = q / a;
        roots[found++] = c / q;
      }
    }
  }
  int count = 0;
  for (int k = 0; k < found; ++k)
  {
    if (roots[k] > 0 && roots[k] < 1)
    {
      t[count++] = roots[k];
    }
  }
  if (count == 2 && t[0] > t[1])
  {
    std::swap(t[0], t[1]);
  }
  return count;
}

//------------------------------------------------------------------------------
// Bisection for the point where the cubic with Bernstein coefficients beta, monotone on
// [lo, hi], falls to 0: p(lo) > 0 (or lo = 0 where it rises from 0), p(hi) <= 0. Returns a t with
// p(t) <= 0 within 2^-50 of the last t seen with p(t) > 0.
double crossing(const double beta[4], double lo, double hi)
{
  const double width = std::ldexp(1.0, -50);
  while (hi - lo > width)
  {
    const double mid = 0.5 * (lo + hi);
    if (bernstein_value(beta, mid) > 0)
    {
      lo = mid;
    }
    else
    {
      hi = mid;
    }
  }
  return hi;
}

//------------------------------------------------------------------------------
// The corner matrix, as its three columns x[n] - x[c], of corner {c, n0, n1, n2} of the points x
// read in the order `order`. m: output, 3x3.
void corner_matrix(const double x[][3], const int order[], const int corner[4], double m[3][3])
{
  for (int j = 0; j < 3; ++j)
  {
    vtkMath::Subtract(x[order[corner[j + 1]]], x[order[corner[0]]], m[j]);
  }
}

//------------------------------------------------------------------------------
// The 9 matrices whose determinants decide the sign of a hexahedron's scaled Jacobian, as VTK
// measures it: its 8 corners, then its centre, whose columns are the principal axes (the sum of
// the four edges along each parametric direction: a multiple of the centre's Jacobian). x: input,
// the points, read in the order `order` (8); m: output, 9 matrices of 3 columns.
int hexahedron_matrices(const double x[][3], const int order[8], double m[][3][3])
{
  for (int k = 0; k < 8; ++k)
  {
    corner_matrix(x, order, hexahedron_corners[k], m[k]);
  }
  const auto p = [&](int k) { return x[order[k]]; };
  for (int c = 0; c < 3; ++c)
  {
    m[8][0][c] = (p(1)[c] + p(2)[c] + p(5)[c] + p(6)[c]) - (p(0)[c] + p(3)[c] + p(4)[c] + p(7)[c]);
    m[8][1][c] = (p(2)[c] + p(3)[c] + p(6)[c] + p(7)[c]) - (p(0)[c] + p(1)[c] + p(4)[c] + p(5)[c]);
    m[8][2][c] = (p(4)[c] + p(5)[c] + p(6)[c] + p(7)[c]) - (p(0)[c] + p(1)[c] + p(2)[c] + p(3)[c]);
  }
  return 9;
}

//------------------------------------------------------------------------------
// The corner matrices `corners` of the points x in VTK's order. m: output.
template<int Count>
int corner_matrices(const double x[][3], const int (&corners)[Count][4], double m[][3][3])
{
  for (int k = 0; k < Count; ++k)
  {
    corner_matrix(x, hexahedron_order, corners[k], m[k]);
  }
  return Count;
}

// The most points and matrices of a measured cell.
const int max_points = 8;
const int max_matrices = 9;

//------------------------------------------------------------------------------
// The number of points of a measured cell of `type`, 0 for other types.
int measured_points(int type)
{
  switch (type)
  {
    case VTK_TETRA:
      return 4;
    case VTK_HEXAHEDRON:
    case VTK_VOXEL:
      return 8;
    case VTK_WEDGE:
      return 6;
    case VTK_PYRAMID:
      return 5;
    default:
      return 0;
  }
}

//------------------------------------------------------------------------------
// The matrices whose determinants have the sign of a cell's scaled Jacobian (their smallest
// has it), for a cell of `type` with points x (input, in VTK's order). m: output, as many
// matrices of 3 columns as returned (0 for a type not measured).
int sign_matrices(int type, const double x[][3], double m[][3][3])
{
  switch (type)
  {
    case VTK_TETRA:
      return corner_matrices(x, tetrahedron_corner, m);
    case VTK_HEXAHEDRON:
      return hexahedron_matrices(x, hexahedron_order, m);
    case VTK_VOXEL:
      return hexahedron_matrices(x, voxel_as_hexahedron, m);
    case VTK_WEDGE:
      return corner_matrices(x, wedge_corners, m);
    case VTK_PYRAMID:
      return corner_matrices(x, pyramid_corners, m);
    default:
      return 0;
  }
}

//------------------------------------------------------------------------------
// True when a column of one of the `count` matrices in both m0 and m1 has a squared length of at
// most `vanishing`: it stays that short on the whole way between.
bool column_stays_vanishing(int count, const double m0[][3][3], const double m1[][3][3])
{
  for (int k = 0; k < count; ++k)
  {
    for (int j = 0; j < 3; ++j)
    {
      if (vtkMath::Dot(m0[k][j], m0[k][j]) <= vanishing &&
        vtkMath::Dot(m1[k][j], m1[k][j]) <= vanishing)
      {
        return true;
      }
    }
  }
  return false;
}

//------------------------------------------------------------------------------
// The earlier of two first folds; of two at the same fraction, the one with the smaller id, so
// that the answer does not depend on how the work was split among threads.
void keep_first(FirstFold& best, double fraction, vtkIdType id)
{
  if (fraction < best.fraction || (fraction == best.fraction && id < best.id))
  {
    best.fraction = fraction;
    best.id = id;
  }
}

//------------------------------------------------------------------------------
// A first fold found at `never` as the structs say it: 1 and no id.
FirstFold settled(FirstFold fold)
{
  if (fold.fraction == never)
  {
    fold.fraction = 1;
    fold.id = -1;
  }
  return fold;
}

//------------------------------------------------------------------------------
// The cells' part of first_cell_fold, over a range of cell ids on one thread.
class CellPath
{
public:
  CellPath(vtkDataSet* before, vtkDataSet* after)
    : Before(before)
    , After(after)
  {
  }

  void Initialize()
  {
    this->Best.Local() = FirstFold{ never, -1 };
    this->Hex.Local()->GetPoints()->SetNumberOfPoints(8);
  }

  void operator()(vtkIdType begin, vtkIdType end)
  {
    FirstFold& best = this->Best.Local();
    vtkIdList* ids = this->Ids.Local();
    double x0[max_points][3], x1[max_points][3];
    double m0[max_matrices][3][3], m1[max_matrices][3][3];
    for (vtkIdType id = begin; id < end; ++id)
    {
      const int type = this->Before->GetCellType(id);
      const int n = measured_points(type);
      if (n == 0)
      {
        continue;
      }
      this->Before->GetCellPoints(id, ids);
      if (ids->GetNumberOfIds() != n)
      {
        continue;
      }
      for (int k = 0; k < n; ++k)
      {
        this->Before->GetPoint(ids->GetId(k), x0[k]);
        this->After->GetPoint(ids->GetId(k), x1[k]);
      }
      const int count = sign_matrices(type, x0, m0);
      sign_matrices(type, x1, m1);
      double beta[max_matrices][4];
      bool flat_before = false;
      for (int k = 0; k < count; ++k)
      {
        determinant_path(m0[k], m1[k], beta[k]);
        flat_before = flat_before || !(beta[k][0] > 0);
      }
      // Every corner positive before: valid before by any of the measures. Otherwise the gate's
      // own measure decides, which counts some degenerate cells as valid; those start flat.
      if (flat_before)
      {
        if (!this->ValidBefore(id))
        {
          continue;
        }
        for (int k = 0; k < count; ++k)
        {
          beta[k][0] = std::max(beta[k][0], 0.0);
        }
      }
      double fraction = never;
      for (int k = 0; k < count; ++k)
      {
        fraction = std::min(fraction, first_nonpositive(beta[k]));
      }
      if (fraction < never && !this->DegenerateThroughout(id, type, count, m0, m1))
      {
        keep_first(best, fraction, id);
      }
    }
  }

  void Reduce()
  {
    this->Result = FirstFold{ never, -1 };
    for (const FirstFold& fold : this->Best)
    {
      keep_first(this->Result, fold.fraction, fold.id);
    }
  }

  FirstFold Result;

private:
  // True when the gate's measure of cell `id` is positive before the warp.
  bool ValidBefore(vtkIdType id)
  {
    this->Before->GetCell(id, this->Cell.Local());
    return scaled_jacobian(this->Cell.Local()->GetRepresentativeCell(), this->Hex.Local()) > 0;
  }

  // True when VTK measures cell `id` (of `type`, with the sign matrices m0 before and m1 after)
  // as degenerate all the way: a hexahedron with an edge or axis that stays shorter than 1e-15, a
  // tetrahedron that is a point before and after.
  bool DegenerateThroughout(vtkIdType id,
    int type,
    int count,
    const double m0[][3][3],
    const double m1[][3][3])
  {
    if (type == VTK_HEXAHEDRON || type == VTK_VOXEL)
    {
      return column_stays_vanishing(count, m0, m1);
    }
    if (type != VTK_TETRA)
    {
      return false;
    }
    vtkGenericCell* cell = this->Cell.Local();
    this->Before->GetCell(id, cell);
    if (scaled_jacobian(cell->GetRepresentativeCell(), this->Hex.Local()) < degenerate_measure)
    {
      return false;
    }
    this->After->GetCell(id, cell);
    return scaled_jacobian(cell->GetRepresentativeCell(), this->Hex.Local()) >= degenerate_measure;
  }

  vtkDataSet* Before;
  vtkDataSet* After;
  vtkSMPThreadLocal<FirstFold> Best;
  vtkSMPThreadLocalObject<vtkIdList> Ids;
  vtkSMPThreadLocalObject<vtkGenericCell> Cell;
  vtkSMPThreadLocalObject<vtkHexahedron> Hex;
};

//------------------------------------------------------------------------------
// The points' part of first_point_fold, over a range of point ids on one thread.
class PointPath
{
public:
  PointPath(vtkAbstractTransform* warp, vtkPoints* points)
    : Warp(warp)
    , Points(points)
  {
  }

  void Initialize() { this->Best.Local() = FirstFold{ never, -1 }; }

  void operator()(vtkIdType begin, vtkIdType end)
  {
    FirstFold& best = this->Best.Local();
    const double identity[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (vtkIdType i = begin; i < end; ++i)
    {
      double x[3], y[3], jacobian[3][3];
      this->Points->GetPoint(i, x);
      this->Warp->InternalTransformDerivative(x, y, jacobian);
      bool finite = true;
      for (const auto& row : jacobian)
      {
        finite = finite && std::isfinite(row[0]) && std::isfinite(row[1]) && std::isfinite(row[2]);
      }
      double beta[4];
      determinant_path(identity, jacobian, beta);
      keep_first(best, finite ? first_nonpositive(beta) : 0.0, i);
    }
  }

  void Reduce()
  {
    this->Result = FirstFold{ never, -1 };
    for (const FirstFold& fold : this->Best)
    {
      keep_first(this->Result, fold.fraction, fold.id);
    }
  }

  FirstFold Result;

private:
  vtkAbstractTransform* Warp;
  vtkPoints* Points;
  vtkSMPThreadLocal<FirstFold> Best;
};

} // namespace

//------------------------------------------------------------------------------
CellFolds measure_cell_folds(vtkDataSet* before, vtkDataSet* after)
{
  CellFolds folds;
  SpoiledCell& spoiled = folds.most_spoiled;
  for_each_measured_cell(before,
    after,
    folds.cells_3d,
    [&](vtkIdType id, double was, double is)
    {
      ++folds.measured;
      folds.inverted_before += was <= 0;
      folds.inverted_after += is <= 0;
      folds.turned += was > 0 && is <= 0;
      if (folds.worst_cell < 0 || is < folds.worst_after)
      {
        folds.worst_after = is;
        folds.worst_cell = id;
      }
      // Valid before, and measured as such rather than as degenerate.
      if (was > 0 && was < degenerate_measure && (spoiled.cell < 0 || is / was < spoiled.ratio))
      {
        spoiled.cell = id;
        spoiled.ratio = is / was;
        spoiled.before = was;
        spoiled.after = is;
      }
    });
  if (folds.worst_cell >= 0)
  {
    cell_centre(after, folds.worst_cell, folds.worst_centre);
  }
  if (spoiled.cell >= 0)
  {
    cell_centre(after, spoiled.cell, spoiled.centre);
  }
  return folds;
}

//------------------------------------------------------------------------------
PointFolds measure_point_folds(vtkAbstractTransform* warp, vtkPoints* points)
{
  PointFolds folds;
  warp->Update(); // the Internal* methods assume it
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3], y[3], jacobian[3][3];
    points->GetPoint(i, x);
    warp->InternalTransformDerivative(x, y, jacobian);
    const double det = vtkMath::Determinant3x3(jacobian);
    folds.folded += !(det > 0);
    if (folds.point < 0 || det < folds.smallest || std::isnan(det))
    {
      folds.smallest = det;
      folds.point = i;
      folds.where[0] = x[0];
      folds.where[1] = x[1];
      folds.where[2] = x[2];
    }
  }
  return folds;
}

//------------------------------------------------------------------------------
void determinant_path(const double a[3][3], const double b[3][3], double beta[4])
{
  beta[0] = det3(a[0], a[1], a[2]);
  beta[1] = (det3(b[0], a[1], a[2]) + det3(a[0], b[1], a[2]) + det3(a[0], a[1], b[2])) / 3;
  beta[2] = (det3(a[0], b[1], b[2]) + det3(b[0], a[1], b[2]) + det3(b[0], b[1], a[2])) / 3;
  beta[3] = det3(b[0], b[1], b[2]);
}

//------------------------------------------------------------------------------
double first_nonpositive(const double beta[4])
{
  if (beta[0] < 0)
  {
    return 0;
  }
  if (beta[0] == 0)
  {
    // Just after 0 the cubic has the sign of its first non-zero coefficient after beta[0].
    const double* rise = std::find_if(beta + 1, beta + 4, [](double b) { return b != 0; });
    if (rise == beta + 4 || *rise < 0)
    {
      return 0;
    }
  }
  // Its values lie in the convex hull of its coefficients: positive on (0, 1].
  if (beta[1] > 0 && beta[2] > 0 && beta[3] > 0)
  {
    return never;
  }
  // Monotone on [0, t1], [t1, t2], [t2, 1], t1 and t2 the derivative's roots in (0, 1); positive
  // at the start of the first piece, at the start of each later one where this is reached.
  double ends[3];
  const int pieces = turning_points(beta, ends) + 1;
  ends[pieces - 1] = 1;
  double start = 0;
  for (int k = 0; k < pieces; ++k)
  {
    if (!(bernstein_value(beta, ends[k]) > 0))
    {
      return crossing(beta, start, ends[k]);
    }
    start = ends[k];
  }
  return never;
}

//------------------------------------------------------------------------------
FirstFold first_cell_fold(vtkDataSet* before, vtkDataSet* after)
{
  const vtkIdType cells = before->GetNumberOfCells();
  if (cells == 0)
  {
    return FirstFold();
  }
  // The first call of each method the threads use builds what the data set builds on demand.
  vtkNew<vtkGenericCell> cell;
  vtkNew<vtkIdList> ids;
  before->GetCellType(0);
  before->GetCellPoints(0, ids);
  before->GetCell(0, cell);
  after->GetCell(0, cell);
  CellPath path(before, after);
  vtkSMPTools::For(0, cells, path);
  return settled(path.Result);
}

//------------------------------------------------------------------------------
FirstFold first_point_fold(vtkAbstractTransform* warp, vtkPoints* points)
{
  warp->Update(); // the Internal* methods assume it
  PointPath path(warp, points);
  vtkSMPTools::For(0, points->GetNumberOfPoints(), path);
  return settled(path.Result);
}

//------------------------------------------------------------------------------
SafeFraction largest_safe_fraction(vtkDataSet* before,
  vtkDataSet* after,
  vtkAbstractTransform* warp)
{
  SafeFraction safe;
  safe.cells = first_cell_fold(before, after);
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(before->GetNumberOfPoints());
  for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
  {
    points->SetPoint(i, before->GetPoint(i));
  }
  safe.points = first_point_fold(warp, points);
  safe.fraction = std::min(safe.cells.fraction, safe.points.fraction);
  return safe;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkUnstructuredGrid> folded_cells(vtkDataSet* before, vtkDataSet* after)
{
  std::vector<vtkIdType> cells;
  std::vector<double> was_list, is_list;
  vtkIdType cells_3d = 0;
  for_each_measured_cell(before,
    after,
    cells_3d,
    [&](vtkIdType id, double was, double is)
    {
      if (was > 0 && is <= 0)
      {
        cells.push_back(id);
        was_list.push_back(was);
        is_list.push_back(is);
      }
    });

  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  vtkNew<vtkDoubleArray> point_before;
  point_before->SetName("PointBefore");
  point_before->SetNumberOfComponents(3);
  vtkNew<vtkIdTypeArray> point_id;
  point_id->SetName("OriginalPointId");
  vtkNew<vtkDoubleArray> sj_before, sj_after;
  sj_before->SetName("ScaledJacobianBefore");
  sj_after->SetName("ScaledJacobianAfter");
  vtkNew<vtkIdTypeArray> cell_id;
  cell_id->SetName("OriginalCellId");

  // new_id[i]: point i's id in the grid, -1 until a folded cell uses it.
  std::vector<vtkIdType> new_id(before->GetNumberOfPoints(), -1);
  grid->Allocate(static_cast<vtkIdType>(cells.size()));
  vtkNew<vtkIdList> ids;
  for (std::size_t c = 0; c < cells.size(); ++c)
  {
    before->GetCellPoints(cells[c], ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      const vtkIdType i = ids->GetId(k);
      if (new_id[i] < 0)
      {
        new_id[i] = points->InsertNextPoint(after->GetPoint(i));
        point_before->InsertNextTuple(before->GetPoint(i));
        point_id->InsertNextValue(i);
      }
      ids->SetId(k, new_id[i]);
    }
    grid->InsertNextCell(before->GetCellType(cells[c]), ids);
    sj_before->InsertNextValue(was_list[c]);
    sj_after->InsertNextValue(is_list[c]);
    cell_id->InsertNextValue(cells[c]);
  }
  grid->SetPoints(points);
  grid->GetPointData()->AddArray(point_before);
  grid->GetPointData()->AddArray(point_id);
  grid->GetCellData()->AddArray(sj_before);
  grid->GetCellData()->AddArray(sj_after);
  grid->GetCellData()->AddArray(cell_id);
  return grid;
}

//------------------------------------------------------------------------------
bool write_folded_cells(vtkDataSet* before,
  vtkDataSet* after,
  const std::string& path,
  std::string& error)
{
  vtkSmartPointer<vtkUnstructuredGrid> grid = folded_cells(before, after);
  return write_point_set(grid, path, error);
}

} // namespace csrbf::apps
