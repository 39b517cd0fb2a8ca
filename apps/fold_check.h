/**
 * Whether a warp folds a mesh: the cells it turns inside out, and the smallest determinant of its
 * Jacobian over the mesh's points; and, when it does, how much of the motion would not.
 *
 * Cells: the scaled Jacobian, the smallest determinant of the corner Jacobians over the product
 * of the edge lengths at the corner, in [-1, 1]; at or below 0 the cell is degenerate or inside
 * out. VTK's mesh quality measures (vtkMeshQuality) give it for tetrahedra, hexahedra (the cells
 * of a 3-D structured grid too) and voxels (as the hexahedron of the same points); for wedges
 * (prisms) and pyramids, which vtkMeshQuality does not measure in VTK 9.1, it is computed here
 * over their corners (a pyramid's apex left out). In VTK's point order a valid cell has a
 * positive scaled Jacobian whatever its type; the sign conventions differ between types (a
 * wedge's first triangle winds the other way from a tetrahedron's first face), and each type's
 * is checked against VTK's own cells (vtkCellTypeSource) in the tests. Other 3-D cells
 * (polyhedra, higher-order cells) are counted as not measured; the point check below covers
 * them.
 *
 * VTK's measure has one exception to "in [-1, 1]": a hexahedron with an edge or a principal axis
 * (the centre's Jacobian, below) shorter than 1e-15, and a tetrahedron shrunk to within about
 * 1e-15 of a point, measure 1e30, so the gate counts them as valid. The gate follows VTK there;
 * the most spoiled cell leaves cells measured so before the warp out of its ratio.
 *
 * Points: the determinant of the warp's Jacobian at each point of the mesh before it is warped.
 * At or below 0 space folds there, whatever the cells around the point.
 *
 * The safe fraction. The warp is linear in the landmark displacements (the interpolation system
 * is linear in its right-hand side, the affine part too, and a multilevel field is a sum of such
 * fields), so the warp with targets s + t (T - s), s the sources and T the targets, moves a point
 * from x0 to x0 + t (x1 - x0), where x1 is where the whole warp takes it, and its Jacobian there
 * is I + t (J1 - I). (With the iterative solve the coefficients, and so this, hold to its
 * tolerance.) A corner Jacobian of a cell is a 3x3 matrix of edge vectors, each linear in t, so
 * its determinant is a cubic in t, and so is det(I + t (J1 - I)): every sign the gate tests is the
 * sign of a cubic on [0, 1]. The first fold along the way is the least root of those cubics, found
 * per cubic (first_nonpositive) from its values at 0 and 1 and the roots of its derivative, which
 * split [0, 1] into pieces on which it is monotone, then bisection: exact up to the rounding of
 * the cubic near its root, not a search over trial warps.
 */
#ifndef csrbf_apps_fold_check_h
#define csrbf_apps_fold_check_h

#include <vtkSmartPointer.h>
#include <vtkType.h>

#include <string>

class vtkAbstractTransform;
class vtkDataSet;
class vtkPoints;
class vtkUnstructuredGrid;

namespace csrbf::apps
{

/// The measured cell whose scaled Jacobian fell most, as a fraction of its own before the warp:
/// on a mesh graded towards a moving part the worst cell after is often a far cell that never
/// moved, this one is where the warp did the damage.
struct SpoiledCell
{
  vtkIdType cell = -1; ///< -1 when no measured cell was valid before (0 < SJ before < 1e30)
  double ratio = 1;    ///< its scaled Jacobian after over before: the smallest in the mesh
  double before = 1;   ///< its scaled Jacobian before the warp
  double after = 1;    ///< and after it
  double centre[3] = { 0, 0, 0 }; ///< the mean of its points after the warp
};

/// The cells of a mesh before and after a warp.
struct CellFolds
{
  vtkIdType cells_3d = 0;        ///< 3-D cells in the mesh
  vtkIdType measured = 0;        ///< of these, tetrahedra, hexahedra, voxels, wedges, pyramids
  vtkIdType inverted_before = 0; ///< measured cells with a scaled Jacobian <= 0 before the warp
  vtkIdType inverted_after = 0;  ///< likewise after it
  vtkIdType turned = 0;          ///< cells valid before and inverted after
  double worst_after = 1;        ///< the smallest scaled Jacobian after (1 when none measured)
  vtkIdType worst_cell = -1;     ///< the cell where it is, -1 when none measured
  double worst_centre[3] = { 0, 0, 0 }; ///< the mean of that cell's points after the warp
  SpoiledCell most_spoiled;             ///< the smallest ratio of after to before
};

/**
 * Measures the cells of `before` and `after`, the same mesh (same cells, same point ids) before
 * and after a warp.
 */
CellFolds measure_cell_folds(vtkDataSet* before, vtkDataSet* after);

/// The warp's Jacobian over a set of points.
struct PointFolds
{
  vtkIdType folded = 0;          ///< points where the determinant is <= 0
  double smallest = 0;           ///< the smallest determinant
  vtkIdType point = -1;          ///< the point where it is (-1 for no points)
  double where[3] = { 0, 0, 0 }; ///< that point, before the warp
};

/// The determinant of the Jacobian of `warp` at every point of `points`.
PointFolds measure_point_folds(vtkAbstractTransform* warp, vtkPoints* points);

/// Where the warp scaled by t in [0, 1] first folds the mesh, by one of the two measures.
struct FirstFold
{
  double fraction = 1; ///< the least such t; 1 when it does not fold on (0, 1] (see below for 0)
  vtkIdType id = -1;   ///< the cell (point) that folds there, -1 when none does
};

/// The largest fraction of a warp's motion that keeps the gate's measures positive.
struct SafeFraction
{
  double fraction = 1; ///< t*: the smaller of the two below, 1 when neither folds on (0, 1]
  FirstFold cells;     ///< the first cell valid before to reach a scaled Jacobian <= 0
  FirstFold points;    ///< the first point to reach a Jacobian determinant <= 0
};

/**
 * The least t in [0, 1] at which a measured cell valid before (scaled Jacobian > 0) reaches a
 * scaled Jacobian <= 0, by the gate's measure, when every point of `before` moves to
 * x0 + t (x1 - x0), x1 its place in `after` (the same mesh: same cells, same point ids).
 *
 * Its sign is the sign of the smallest of the determinants the measure divides (edge lengths
 * are positive): the tetrahedron's one; a hexahedron's (and a voxel's, in hexahedron order) 8
 * corners and the Jacobian at its centre, whose columns are its principal axes (the sum of the
 * four edges along each parametric direction), the 9 matrices VTK's HexScaledJacobian takes the
 * minimum over; a wedge's 6 and a pyramid's 4 base corners. A corner whose edge vanishes on the
 * way has a zero determinant there, so it counts as the fold it is by this file's wedge and
 * pyramid measure.
 *
 * Degenerate cells follow VTK's value 1e30 for them. A hexahedron with an edge or axis that
 * stays shorter than 1e-15 at both ends (a repeated point), and a tetrahedron that is a point at
 * both ends, measure 1e30 all the way, never fold by the gate, and are left out. A cell counted
 * valid before only through that value starts flat: its matrices with a determinant <= 0 before
 * count as 0, and it folds as soon as one of them turns negative (at 0 when one falls from 0). The
 * windows, of width about 1e-15 over an edge's change, in which an edge passes through zero length
 * on the way and VTK's value is 1e30, are not looked at.
 *
 * Cost: one pass over the cells, in parallel with vtkSMPTools; a cell whose cubics have positive
 * Bernstein coefficients (almost every cell) is settled without a root. `before` and `after` are
 * read from several threads at once: their cells are built once first, on this thread.
 */
FirstFold first_cell_fold(vtkDataSet* before, vtkDataSet* after);

/**
 * The least t in [0, 1] at which det(I + t (J1 - I)) <= 0 at a point of `points`, J1 the
 * Jacobian of `warp` there. A Jacobian that is not finite folds at once (0). The warp's
 * InternalTransformDerivative is called from several threads at once after one Update(), which
 * vtkCSRBFTransform and VTK's linear transforms allow.
 */
FirstFold first_point_fold(vtkAbstractTransform* warp, vtkPoints* points);

/**
 * The largest safe fraction t* of a warp: the least t in (0, 1] at which the warp with targets
 * s + t (T - s) folds the mesh `before` by the gate's measures (first_cell_fold on `before` and
 * `after`, the mesh as `warp` leaves it, and first_point_fold on the points of `before`); 1 when
 * nothing folds on the way. The warp at any fraction below t* passes the gate, and at t* it does
 * not: scale the landmark displacements by less than t*. t* < 1 does not say that the whole warp
 * folds: a cell may turn inside out on the way and back (a large rotation).
 */
SafeFraction largest_safe_fraction(vtkDataSet* before,
  vtkDataSet* after,
  vtkAbstractTransform* warp);

/**
 * The cells the warp turns inside out (measured, scaled Jacobian > 0 in `before`, <= 0 in
 * `after`), as a mesh of their own: their points where `after` has them, with the point arrays
 * "PointBefore" (where `before` has them) and "OriginalPointId", and the cell arrays
 * "ScaledJacobianBefore", "ScaledJacobianAfter" and "OriginalCellId" (ids in `before`). Cells in
 * the order of their ids, each point once. Empty (no points, no cells, the arrays present) when
 * nothing turns.
 */
vtkSmartPointer<vtkUnstructuredGrid> folded_cells(vtkDataSet* before, vtkDataSet* after);

/**
 * Writes folded_cells(before, after) to `path` (.vtu, or any extension write_point_set writes an
 * unstructured grid to), through a temporary file renamed once written. Returns false, with
 * `error` set, as write_point_set does; `path` is then left as it was.
 */
bool write_folded_cells(vtkDataSet* before,
  vtkDataSet* after,
  const std::string& path,
  std::string& error);

/**
 * The cubic det((1 - t) A + t B), t in [0, 1], in Bernstein form:
 * sum_i beta[i] C(3, i) (1 - t)^(3 - i) t^i, where beta[0] = det A, beta[3] = det B, and beta[1]
 * (beta[2]) is the mean of the three determinants with one column (two columns) of A replaced by
 * B's. a, b: input, 3x3 (rows or columns alike: the determinant of the transpose is the same);
 * beta: output, 4.
 */
void determinant_path(const double a[3][3], const double b[3][3], double beta[4]);

/**
 * The least t in [0, 1] at which the cubic with Bernstein coefficients `beta` (input, 4) is <= 0,
 * and +infinity when it is positive on all of (0, 1]. At 0 it is beta[0]: below 0 the answer is
 * 0; at exactly 0 it is 0 too unless the cubic rises just after 0 (the first non-zero of beta[1],
 * beta[2], beta[3] is positive). Beyond that, the answer is within 1e-15 of a point where the
 * computed cubic changes sign; the cubic's own rounding over its slope there bounds the rest. A
 * dip below 0 narrower than the rounding of the derivative's roots may go unseen. Not checked:
 * that the coefficients are finite.
 */
double first_nonpositive(const double beta[4]);

} // namespace csrbf::apps

#endif
