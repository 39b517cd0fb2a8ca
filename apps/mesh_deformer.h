/**
 * The deformation behind csrbf_deform: a rest mesh, the landmarks placed on it by drags, and the
 * warped mesh they give through vtkCSRBFTransform (AffineModeToNone: strictly local).
 *
 * A landmark is a vertex of the mesh: its source is the vertex's rest position, its target where
 * it was dragged. A drag starts (`begin_drag`, new source set: the transform factors again),
 * moves (`drag_to`, same sources, new target: the transform only solves again) and ends with the
 * landmark left in place. Every drag, and every clear, first saves the landmark list, which
 * `undo` brings back.
 *
 * The warped mesh is the output of a vtkTransformPolyDataFilter on the rest mesh: points, and
 * point normals through the Jacobian; cells and other point data unchanged. With no landmark it
 * is the rest mesh itself (the filter then holds an identity transform).
 */
#ifndef csrbf_apps_mesh_deformer_h
#define csrbf_apps_mesh_deformer_h

#include "vtkCSRBFTransform.h"

#include <vtkSmartPointer.h>

#include <vector>

class vtkAlgorithmOutput;
class vtkIdentityTransform;
class vtkPoints;
class vtkPolyData;
class vtkTransformPolyDataFilter;

namespace csrbf::apps
{

/// The support radius by default, as a fraction of the rest mesh's bounding box diagonal.
constexpr double default_radius_fraction = 0.2;

/// One landmark: a mesh vertex, its rest position and where it was left.
struct DragLandmark
{
  vtkIdType vertex;
  double source[3];
  double target[3];
};

class MeshDeformer
{
public:
  /// Deforms `rest` (borrowed: counted reference), with the default radius.
  explicit MeshDeformer(vtkPolyData* rest);
  ~MeshDeformer();
  MeshDeformer(const MeshDeformer&) = delete;
  MeshDeformer& operator=(const MeshDeformer&) = delete;

  /// The warped mesh's port, for a mapper, and the warped mesh, up to date.
  vtkAlgorithmOutput* output_port();
  vtkPolyData* output();

  /// The rest mesh and its bounding box diagonal.
  vtkPolyData* rest() const { return this->rest_; }
  double diagonal() const { return this->diagonal_; }

  /// Support radius in world units (default: default_radius_fraction of the diagonal).
  double radius() const;
  void set_radius(double radius);

  /**
   * Starts a drag of `vertex`: saves the landmark list for undo and makes the vertex a landmark
   * whose target is `start` (its current warped position), replacing an earlier landmark of the
   * same vertex. Updates the warped mesh.
   */
  void begin_drag(vtkIdType vertex, const double start[3]);

  /// Moves the dragged landmark's target and updates the warped mesh. Needs begin_drag.
  void drag_to(const double target[3]);

  /// Back to the landmarks before the last drag or clear. False when there is nothing to undo.
  bool undo();

  /// No landmarks (undoable). False when there were none.
  bool clear();

  const std::vector<DragLandmark>& landmarks() const { return this->landmarks_; }

  /**
   * `mesh` (with the rest mesh's points, and any data of its own) warped by the current
   * landmarks, as a new mesh: points and point normals move, cells and other data are copied.
   */
  vtkSmartPointer<vtkPolyData> warp(vtkPolyData* mesh);

  /// The transform the filter uses when there are landmarks.
  vtkCSRBFTransform* transform() const { return this->transform_; }

private:
  // Copies the landmark list into the transform's point sets (a new source set) and updates.
  void install_landmarks();
  void update();

  vtkSmartPointer<vtkPolyData> rest_;
  double diagonal_;
  vtkSmartPointer<vtkCSRBFTransform> transform_;
  vtkSmartPointer<vtkIdentityTransform> identity_;
  vtkSmartPointer<vtkTransformPolyDataFilter> filter_;
  vtkSmartPointer<vtkPoints> sources_;
  vtkSmartPointer<vtkPoints> targets_;
  std::vector<DragLandmark> landmarks_;
  std::vector<std::vector<DragLandmark>> history_;
  int dragged_ = -1; ///< index in landmarks_ of the landmark being dragged, -1 between drags
};

} // namespace csrbf::apps

#endif
