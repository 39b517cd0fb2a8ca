/**
 * Scene construction: the window, the deformable cube pipeline and the sphere of a program.
 *
 * The cube (8 points, 12 outward-wound triangles) is subdivided three times (386 points,
 * 768 triangles) and passed through a vtkTransformPolyDataFilter that holds the program's single
 * vtkShapeTransform; every frame installs a new displacement field in that transform. In the
 * clip-plane view the deformed cube is cut by the plane y = 0: the lower part is drawn as the
 * cube, the upper part as a white wireframe.
 *
 * Every object is created with New and released by `release_scene` with Delete, in the order the
 * driver's teardown fixes. The scene also holds the two constraint point sets, which the driver
 * creates before its first frame.
 */
#ifndef csrbf_demo_scene_h
#define csrbf_demo_scene_h

#include "program.h"

class vtkActor;
class vtkBMPReader;
class vtkClipPolyData;
class vtkIdList;
class vtkPlane;
class vtkPoints;
class vtkPolyData;
class vtkPolyDataAlgorithm;
class vtkPolyDataMapper;
class vtkPolyDataNormals;
class vtkLinearSubdivisionFilter;
class vtkRenderWindow;
class vtkRenderWindowInteractor;
class vtkRenderer;
class vtkShapeTransform;
class vtkTexture;
class vtkTransformPolyDataFilter;

namespace csrbf::demo
{

/// Every long-lived object of a program. Null where the program has no such object.
struct Scene
{
  void* display = nullptr; ///< the X connection (`Display*`) the window and interactor share
  vtkRenderWindow* window = nullptr;
  vtkRenderer* renderer = nullptr;
  vtkRenderWindowInteractor* interactor = nullptr;
  vtkBMPReader* reader = nullptr; ///< textured programs whose image passed the check
  vtkTexture* texture = nullptr;  ///< likewise
  vtkPolyDataAlgorithm* sphere_source = nullptr;
  vtkPoints* cube_points = nullptr;
  vtkPolyData* cube = nullptr;
  vtkIdList* cell_ids = nullptr;
  vtkLinearSubdivisionFilter* subdivision = nullptr;
  vtkShapeTransform* transform = nullptr;
  vtkTransformPolyDataFilter* transform_filter = nullptr;
  vtkPolyDataNormals* normals = nullptr; ///< cube_smooth only
  vtkPlane* clip_plane = nullptr;        ///< clip-plane view only
  vtkClipPolyData* clip = nullptr;       ///< likewise
  vtkPolyDataMapper* clip_mapper = nullptr;
  vtkActor* clip_actor = nullptr;
  vtkPolyDataMapper* sphere_mapper = nullptr;
  vtkPolyDataMapper* cube_mapper = nullptr;
  vtkActor* sphere_actor = nullptr;
  vtkActor* cube_actor = nullptr;
  vtkPoints* rest_set = nullptr;      ///< constraint points at rest, created by the driver
  vtkPoints* displaced_set = nullptr; ///< their prescribed positions, created by the driver
};

/// The message printed (one line, on standard output) when a texture image cannot be used.
/// Reads e.g. "earth.bmp: missing or unreadable BMP image; the sphere is drawn without texture".
void report_unusable_texture(const char* file_name);

/// The message thrown (as a `const char*`) by `build_scene` when no X display can be opened.
extern const char* const no_x_display_message;

/**
 * Builds the program's scene, up to and including the first render and the camera set-up.
 * `centre` is the sphere actor's first position. A texture image that fails
 * `texture_file_readable` is reported with `report_unusable_texture` and left out: the sphere
 * is then drawn untextured. The scene opens its X display itself (see view/x_display.h) and throws
 * `no_x_display_message` when it cannot, before it creates anything.
 */
Scene build_scene(const Program& program, const float centre[3]);

/// Deletes every object of the scene that exists, in teardown order, and nulls the pointers.
/// The X display is closed last, once the window that drew on it is gone.
void release_scene(Scene& scene);

} // namespace csrbf::demo

#endif
