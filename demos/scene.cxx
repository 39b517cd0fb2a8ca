/*
 * Builds and tears down the VTK objects of one demo program, all kept in a Scene. build_scene
 * first opens the X display and throws before creating anything if that fails. It then creates the
 * window, renderer and interactor, the optional BMP texture, the sphere source and the cube
 * pipeline (subdivision, shape transform, optional normals, optional clip view), followed by the
 * mappers and actors. It renders once, then turns the camera. release_scene deletes whatever
 * exists, nulls each pointer and closes the display last.
 */
#include "scene.h"

#include "cube.h"
#include "texture_check.h"
#include "vtkShapeTransform.h"
#include "x_display.h"

#include <vtkActor.h>
#include <vtkBMPReader.h>
#include <vtkCamera.h>
#include <vtkCellType.h>
#include <vtkClipPolyData.h>
#include <vtkIdList.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkPlane.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkTexture.h>
#include <vtkTexturedSphereSource.h>
#include <vtkTransformPolyDataFilter.h>

#include <iostream>

namespace csrbf::demo
{

namespace
{

// Null pointers are skipped, so objects a program never created need no special case, and nulling
// makes a second release of the same scene do nothing.
template<class T>
void release(T*& object)
{
  if (object)
  {
    object->Delete();
    object = nullptr;
  }
}

//------------------------------------------------------------------------------
// The window draws on the scene's own display connection, which the interactor then shares.
void create_window(Scene& scene, Family family)
{
  scene.window = vtkRenderWindow::New();
  // Set before the first render, which creates the native window on this connection.
  scene.window->SetDisplayId(scene.display);
  scene.renderer = vtkRenderer::New();
  scene.interactor = vtkRenderWindowInteractor::New();
  scene.window->SetSize(640, 480);
  // Family B's title is replaced after the first render in build_scene. Family A keeps VTK's
  // default title.
  if (family == Family::B)
  {
    scene.window->SetWindowName("Morvelle");
  }
  scene.window->AddRenderer(scene.renderer);
}

//------------------------------------------------------------------------------
void create_texture(Scene& scene, const char* file_name)
{
  // On failure the reader and texture stay null. The program still counts as textured, so its
  // sphere gets neither the texture nor the red colour.
  if (!texture_file_readable(file_name))
  {
    report_unusable_texture(file_name);
    return;
  }
  scene.reader = vtkBMPReader::New();
  scene.reader->SetFileName(file_name);
  scene.texture = vtkTexture::New();
  scene.texture->SetInputConnection(scene.reader->GetOutputPort());
  scene.texture->InterpolateOn();
}

//------------------------------------------------------------------------------
void create_sphere_source(Scene& scene, Family family)
{
  if (family == Family::A)
  {
    vtkTexturedSphereSource* source = vtkTexturedSphereSource::New();
    source->SetRadius(0.7);
    source->SetThetaResolution(15);
    source->SetPhiResolution(15);
    scene.sphere_source = source;
  }
  else
  {
    vtkSphereSource* source = vtkSphereSource::New();
    // Family B's sphere has radius 0, and its actor is never added to the renderer because
    // sphere_shown is false in that family.
    source->SetRadius(0);
    source->SetThetaResolution(15);
    source->SetPhiResolution(15);
    scene.sphere_source = source;
  }
}

//------------------------------------------------------------------------------
void create_cube(Scene& scene, double h)
{
  scene.cube_points = vtkPoints::New();
  scene.cube = vtkPolyData::New();
  scene.cell_ids = vtkIdList::New();
  view::build_cube(h, scene.cube_points, scene.cube, scene.cell_ids);
}

//------------------------------------------------------------------------------
// Subdivision, shape transform and, in cube_smooth, normals. Returns the deformed cube's port.
vtkAlgorithmOutput* create_deformation_pipeline(Scene& scene, bool smooth_normals)
{
  scene.subdivision = vtkLinearSubdivisionFilter::New();
  scene.subdivision->SetInputData(scene.cube);
  // Each level splits every triangle into four: 12 × 4 × 4 × 4 = 768 triangles.
  scene.subdivision->SetNumberOfSubdivisions(3);

  scene.transform = vtkShapeTransform::New();
  scene.transform_filter = vtkTransformPolyDataFilter::New();
  // The filter keeps the scene's one transform. Frames change that transform's displacement field,
  // never the filter.
  scene.transform_filter->SetTransform(scene.transform);
  scene.transform_filter->SetInputConnection(scene.subdivision->GetOutputPort());
  if (!smooth_normals)
  {
    // Without smoothing, scene.normals stays null and release_scene skips it.
    return scene.transform_filter->GetOutputPort();
  }
  scene.normals = vtkPolyDataNormals::New();
  scene.normals->SetInputConnection(scene.transform_filter->GetOutputPort());
  return scene.normals->GetOutputPort();
}

//------------------------------------------------------------------------------
// Clip-plane view: the deformed cube cut by the plane y = 0. The regular output (y < 0) is left
// for the cube mapper; the clipped output (y > 0) is drawn here as a white wireframe.
void create_clip_view(Scene& scene, vtkAlgorithmOutput* deformed_cube)
{
  scene.clip_plane = vtkPlane::New();
  scene.clip_plane->SetOrigin(0, 0, 0);
  // With normal (0, -1, 0) the plane function is -y. The regular output keeps points where it is
  // positive, so (0, -0.5, 0) gives 0.5 and stays below, while (0, 0.5, 0) gives -0.5 and goes to
  // the clipped output.
  scene.clip_plane->SetNormal(0, -1, 0);
  scene.clip = vtkClipPolyData::New();
  scene.clip->SetInputConnection(deformed_cube);
  scene.clip->SetClipFunction(scene.clip_plane);
  scene.clip->GenerateClippedOutputOn();
  scene.clip_mapper = vtkPolyDataMapper::New();
  scene.clip_mapper->SetInputConnection(scene.clip->GetClippedOutputPort());
  scene.clip_actor = vtkActor::New();
  scene.clip_actor->SetMapper(scene.clip_mapper);
  // Representation 1 is VTK's wireframe mode.
  scene.clip_actor->GetProperty()->SetRepresentation(1);
  scene.clip_actor->GetProperty()->SetColor(1, 1, 1);
  scene.renderer->AddViewProp(scene.clip_actor);
}

//------------------------------------------------------------------------------
void set_up_camera(vtkCamera* camera, Family family)
{
  if (family == Family::A)
  {
    camera->Zoom(1.0);
    camera->Roll(-40);
    camera->Elevation(40);
  }
  else
  {
    camera->Zoom(0.8);
    camera->Roll(-10);
    camera->Azimuth(20);
  }
}

} // namespace

// Thrown as a plain const char*, so callers must catch that type.
const char* const no_x_display_message =
  "Unable to open the X display: set DISPLAY to a running X server\n";

//------------------------------------------------------------------------------
void report_unusable_texture(const char* file_name)
{
  // A null file name is printed as "(no file)".
  std::cout << (file_name ? file_name : "(no file)")
            << ": missing or unreadable BMP image; the sphere is drawn without texture"
            << std::endl;
}

//------------------------------------------------------------------------------
Scene build_scene(const Program& program, const float centre[3])
{
  const FamilyConstants constants = family_constants(program.family);
  const bool textured = program.texture_file != nullptr;
  Scene scene;

  // Nothing exists yet, so the throw leaves nothing to release.
  scene.display = view::open_x_display();
  if (!scene.display)
  {
    throw no_x_display_message;
  }
  create_window(scene, program.family);
  if (textured)
  {
    create_texture(scene, program.texture_file);
  }
  // The window must exist before it is handed to the interactor.
  scene.interactor->SetRenderWindow(scene.window);
  create_sphere_source(scene, program.family);
  create_cube(scene, constants.half_size);
  vtkAlgorithmOutput* deformed_cube = create_deformation_pipeline(scene, program.smooth_normals);

  vtkAlgorithmOutput* cube_input = deformed_cube;
  if (program.render_mode == render_clip_plane)
  {
    create_clip_view(scene, deformed_cube);
    // Port 0 is the regular output, the part with y < 0.
    cube_input = scene.clip->GetOutputPort(0);
  }

  scene.sphere_mapper = vtkPolyDataMapper::New();
  scene.cube_mapper = vtkPolyDataMapper::New();
  scene.sphere_mapper->SetInputConnection(scene.sphere_source->GetOutputPort());
  scene.cube_mapper->SetInputConnection(cube_input);

  scene.sphere_actor = vtkActor::New();
  scene.cube_actor = vtkActor::New();
  scene.sphere_actor->SetMapper(scene.sphere_mapper);
  // Only programs without a texture file get the red sphere.
  if (!textured)
  {
    scene.sphere_actor->GetProperty()->SetColor(0.9, 0, 0);
  }
  // Sets only the first position; frames move the actor afterwards.
  scene.sphere_actor->SetPosition(centre[0], centre[1], centre[2]);
  if (scene.texture)
  {
    scene.sphere_actor->SetTexture(scene.texture);
  }
  scene.cube_actor->SetMapper(scene.cube_mapper);
  scene.cube_actor->GetProperty()->SetColor(
    constants.cube_colour[0], constants.cube_colour[1], constants.cube_colour[2]);
  // Family B's opacity of 1.0 is never applied.
  if (program.family == Family::A)
  {
    scene.cube_actor->GetProperty()->SetOpacity(constants.cube_opacity);
  }
  if (program.render_mode == render_wireframe)
  {
    scene.cube_actor->GetProperty()->SetRepresentation(1);
  }

  // Only family A's sphere_shown is true.
  if (constants.sphere_shown)
  {
    scene.renderer->AddViewProp(scene.sphere_actor);
  }
  scene.renderer->AddViewProp(scene.cube_actor);
  scene.renderer->SetBackground(0.45, 0.45, 0.45);

  // The first render precedes the camera turns, so they act on the camera as that render left it.
  scene.window->Render();
  if (program.family == Family::B)
  {
    scene.window->SetWindowName("Morvelle Demo");
  }
  // Each turn is relative to the current camera. Zoom(1.0) leaves family A's view size unchanged.
  set_up_camera(scene.renderer->GetActiveCamera(), program.family);
  return scene;
}

//------------------------------------------------------------------------------
void release_scene(Scene& scene)
{
  release(scene.clip_plane);
  release(scene.clip);
  release(scene.clip_mapper);
  release(scene.clip_actor);
  // The two constraint sets are created by the driver but deleted here with the rest.
  release(scene.rest_set);
  release(scene.displaced_set);
  release(scene.sphere_source);
  release(scene.cube_points);
  release(scene.cube);
  release(scene.cell_ids);
  release(scene.subdivision);
  release(scene.transform);
  release(scene.transform_filter);
  release(scene.normals);
  release(scene.sphere_mapper);
  release(scene.cube_mapper);
  release(scene.cube_actor);
  release(scene.sphere_actor);
  release(scene.renderer);
  release(scene.interactor);
  // The window goes last among the VTK objects, after the renderer and interactor that refer to
  // it.
  release(scene.window);
  release(scene.reader);
  release(scene.texture);
  // Closed only after the window that drew on this connection has been deleted.
  view::close_x_display(scene.display);
  scene.display = nullptr;
}

} // namespace csrbf::demo
