/**
 * Whether a warp folds a mesh: the cells it turns inside out, and the smallest determinant of its
 * Jacobian over the mesh's points.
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
 * Points: the determinant of the warp's Jacobian at each point of the mesh before it is warped.
 * At or below 0 space folds there, whatever the cells around the point.
 */
#ifndef csrbf_apps_fold_check_h
#define csrbf_apps_fold_check_h

#include <vtkType.h>

class vtkAbstractTransform;
class vtkDataSet;
class vtkPoints;

namespace csrbf::apps
{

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

} // namespace csrbf::apps

#endif
