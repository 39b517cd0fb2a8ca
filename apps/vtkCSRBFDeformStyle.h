/**
 * @class   vtkCSRBFDeformStyle
 * @brief   drag a surface with the mouse: the grabbed vertex follows the cursor, the surface
 *          follows it through a compactly supported warp
 *
 * vtkCSRBFDeformStyle is the interactor style of csrbf_deform. A left button press on the mesh
 * actor grabs the mesh vertex nearest to the picked point (vtkCellPicker); while the button is
 * held, the vertex follows the cursor in the plane through it parallel to the view (screen and
 * world coordinates through the renderer's WorldToDisplay and DisplayToWorld), and the mesh
 * follows it through the MeshDeformer, whose vtkCSRBFTransform keeps its factorisation for the
 * whole drag and only solves again per motion event. Vertices dragged earlier stay where they
 * were left: they are landmarks too.
 *
 * Everything else is vtkInteractorStyleTrackballCamera's: a press off the mesh rotates the
 * camera, and every key not listed here keeps VTK's meaning (w, s, r, 3, f, p, j, t, q, e, ...).
 *
 * Keys of its own:
 *   h   show or hide the help text
 *   z   undo the last drag (or clear)
 *   c   clear all landmarks
 *   +   larger support radius (times 1.25; also =)
 *   -   smaller support radius (divided by 1.25; also _)
 *   o   save the deformed mesh to SaveFileName
 *
 * A status line at the top left shows the radius and the number of landmarks.
 *
 * @warning
 * The deformer, the mesh actor and the saved mesh are borrowed, not counted: they must outlive
 * the style's use.
 *
 * @sa
 * vtkInteractorStyleTrackballCamera vtkCSRBFTransform vtkCellPicker
 */
#ifndef vtkCSRBFDeformStyle_h
#define vtkCSRBFDeformStyle_h

#include <vtkInteractorStyleTrackballCamera.h>

#include <string>

class vtkActor;
class vtkCellPicker;
class vtkPolyData;
class vtkTextActor;

namespace csrbf::apps
{
class MeshDeformer;
}

class vtkCSRBFDeformStyle : public vtkInteractorStyleTrackballCamera
{
public:
  vtkTypeMacro(vtkCSRBFDeformStyle, vtkInteractorStyleTrackballCamera);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /**
   * Create a style with nothing to deform yet: it behaves as its superclass until a deformer
   * and an actor are set.
   */
  static vtkCSRBFDeformStyle* New();

  ///@{
  /**
   * The deformation the drags drive (borrowed). nullptr by default.
   */
  void SetDeformer(csrbf::apps::MeshDeformer* deformer) { this->Deformer = deformer; }
  csrbf::apps::MeshDeformer* GetDeformer() { return this->Deformer; }
  ///@}

  ///@{
  /**
   * The actor showing the deformed mesh: a press on it grabs, a press elsewhere rotates
   * (borrowed). nullptr by default.
   */
  void SetMeshActor(vtkActor* actor) { this->MeshActor = actor; }
  vtkActor* GetMeshActor() { return this->MeshActor; }
  ///@}

  ///@{
  /**
   * What the o key saves: the mesh SaveMesh (borrowed; the mesh as read, with the rest
   * positions) warped by the current landmarks, written to SaveFileName in the format of its
   * extension. Both empty by default, and o then does nothing.
   */
  void SetSaveMesh(vtkPolyData* mesh) { this->SaveMesh = mesh; }
  vtkPolyData* GetSaveMesh() { return this->SaveMesh; }
  void SetSaveFileName(const std::string& name) { this->SaveFileName = name; }
  const std::string& GetSaveFileName() { return this->SaveFileName; }
  ///@}

  /**
   * Adds the status line and the help text (hidden) to the renderer.
   */
  void AddOverlays(vtkRenderer* renderer);

  /**
   * Writes SaveMesh warped by the current landmarks to SaveFileName. Returns true on success;
   * either way a line on standard error says what happened.
   */
  bool Save();

  /**
   * True while a vertex is being dragged.
   */
  vtkGetMacro(Dragging, bool);

  ///@{
  /**
   * Mouse and keyboard events; see the class description.
   */
  void OnLeftButtonDown() override;
  void OnMouseMove() override;
  void OnLeftButtonUp() override;
  void OnChar() override;
  ///@}

protected:
  vtkCSRBFDeformStyle();
  ~vtkCSRBFDeformStyle() override;

  // The text of the status line: radius and landmarks.
  void UpdateStatus();
  // The world point under display point (x, y) at display depth z.
  void DisplayToWorld(double x, double y, double z, double world[3]);

  // Borrowed; see the setters.
  csrbf::apps::MeshDeformer* Deformer;
  vtkActor* MeshActor;
  vtkPolyData* SaveMesh;
  std::string SaveFileName;
  // Owned: the picker and the two texts.
  vtkCellPicker* Picker;
  vtkTextActor* StatusText;
  vtkTextActor* HelpText;
  // During a drag: the grabbed vertex's display position (x, y, depth) when grabbed, and the
  // event position of the press.
  bool Dragging;
  double GrabDisplay[3];
  int PressPosition[2];
  // Factor of one + or - step of the radius.
  double RadiusStep;

private:
  vtkCSRBFDeformStyle(const vtkCSRBFDeformStyle&) = delete;
  void operator=(const vtkCSRBFDeformStyle&) = delete;
};

#endif
