/**
 * csrbf_deform: deform a surface mesh by dragging it with the mouse.
 *
 *   csrbf_deform [MESH] [--output FILE]
 *
 * Shows MESH (the demos' subdivided cube when none is given) lit and smooth-shaded in a
 * 640 x 480 window, with VTK's default camera after ResetCamera. A left drag on the surface
 * pulls the vertex under the cursor; the surface follows through vtkCSRBFTransform without an
 * affine part, so the deformation stays within the support radius (by default
 * csrbf::apps::default_radius_fraction of the mesh's bounding box diagonal). The keys are those
 * of vtkCSRBFDeformStyle (h shows them). q or e closes the window; the program then writes the
 * deformed mesh to FILE when --output was given, and exits 0.
 *
 * Exit status: 0 done, 1 bad data (the mesh, the display, a failed write), 2 bad usage.
 */
#include "cube.h"
#include "mesh_deformer.h"
#include "mesh_io.h"
#include "vtkCSRBFDeformStyle.h"
#include "x_display.h"

#include <vtkActor.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

const char* const program = "csrbf_deform";
const char* const usage = "usage: csrbf_deform [MESH] [--output FILE]\n";
const char* const help =
  "\n"
  "Deform a surface mesh with the mouse. MESH: .vtp .vtk .stl .ply .obj (default: a cube).\n"
  "Left drag on the surface pulls it; the surface within the support radius follows.\n"
  "\n"
  "  h      show or hide the keys          z      undo the last drag\n"
  "  c      clear all                      + / -  larger / smaller radius\n"
  "  o      save to FILE (or MESH-deformed.vtp)\n"
  "  q / e  quit (writes FILE when --output FILE is given)\n"
  "  and VTK's keys: w wireframe, s surface, r reset camera, 3 stereo, f fly to, p pick\n"
  "\n"
  "  --output FILE   write the deformed mesh to FILE (.vtp .vtk .stl .ply) on quitting\n"
  "  --help          this text\n"
  "\n"
  "Exit status: 0 done, 1 bad data, 2 bad usage.\n";

struct Options
{
  std::string mesh;   ///< "" for the cube
  std::string output; ///< "" for none
};

//------------------------------------------------------------------------------
[[noreturn]] void bad_usage(const std::string& what)
{
  std::cerr << program << ": " << what << "\n" << usage;
  std::exit(2);
}

//------------------------------------------------------------------------------
Options parse_options(int argc, char* argv[])
{
  Options options;
  int files = 0;
  for (int i = 1; i < argc; ++i)
  {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h")
    {
      std::cout << usage << help;
      std::exit(0);
    }
    else if (arg == "--output" || arg == "-o")
    {
      if (i + 1 >= argc)
      {
        bad_usage(arg + " needs a file name");
      }
      options.output = argv[++i];
    }
    else if (arg.rfind("--output=", 0) == 0)
    {
      options.output = arg.substr(9);
    }
    else if (arg.size() > 1 && arg[0] == '-')
    {
      bad_usage("unknown option " + arg);
    }
    else if (files++ == 0)
    {
      options.mesh = arg;
    }
    else
    {
      bad_usage("one mesh at most");
    }
  }
  if (!options.mesh.empty() && !csrbf::apps::readable_extension(options.mesh))
  {
    bad_usage(
      options.mesh + ": unknown extension (known: " + csrbf::apps::readable_extensions() + ")");
  }
  if (!options.output.empty() && !csrbf::apps::writable_extension(options.output))
  {
    bad_usage(
      options.output + ": unknown extension (known: " + csrbf::apps::writable_extensions() + ")");
  }
  return options;
}

//------------------------------------------------------------------------------
// MESH-deformed.vtp for MESH (its extension dropped), cube-deformed.vtp for the cube.
std::string default_save_name(const std::string& mesh)
{
  if (mesh.empty())
  {
    return "cube-deformed.vtp";
  }
  const std::size_t slash = mesh.find_last_of('/');
  const std::size_t dot = mesh.find_last_of('.');
  const bool has_extension =
    dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_extension ? mesh.substr(0, dot) : mesh) + "-deformed.vtp";
}

//------------------------------------------------------------------------------
// The mesh shown: the input, with point normals for smooth shading when it has none. The normals
// are computed without splitting at sharp edges, so that the points stay those of the input.
vtkSmartPointer<vtkPolyData> shown_mesh(vtkPolyData* input)
{
  auto shown = vtkSmartPointer<vtkPolyData>::New();
  if (input->GetPointData()->GetNormals())
  {
    shown->ShallowCopy(input);
    return shown;
  }
  vtkNew<vtkPolyDataNormals> normals;
  normals->SetInputData(input);
  normals->SplittingOff();
  normals->ComputeCellNormalsOff();
  normals->Update();
  shown->ShallowCopy(normals->GetOutput());
  return shown;
}

//------------------------------------------------------------------------------
// Shows the mesh and runs the interaction until q or e. Returns the exit status.
int run(const Options& options, vtkPolyData* input, void* display)
{
  vtkSmartPointer<vtkPolyData> shown = shown_mesh(input);
  csrbf::apps::MeshDeformer deformer(shown);
  std::cerr << program << ": " << (options.mesh.empty() ? "cube" : options.mesh) << ": "
            << input->GetNumberOfPoints() << " points, " << input->GetNumberOfCells()
            << " cells; radius " << deformer.radius() << " ("
            << csrbf::apps::default_radius_fraction << " of the diagonal)\n";

  vtkNew<vtkPolyDataMapper> mapper;
  mapper->SetInputConnection(deformer.output_port());
  mapper->ScalarVisibilityOff();
  vtkNew<vtkActor> actor;
  actor->SetMapper(mapper);
  actor->GetProperty()->SetColor(0.93, 0.87, 0.75);
  actor->GetProperty()->SetInterpolationToGouraud();
  actor->GetProperty()->SetSpecular(0.2);
  actor->GetProperty()->SetSpecularPower(20);

  vtkNew<vtkRenderer> renderer;
  renderer->AddActor(actor);
  renderer->SetBackground(0.32, 0.34, 0.43);
  vtkNew<vtkRenderWindow> window;
  window->SetDisplayId(display);
  window->SetSize(640, 480);
  window->AddRenderer(renderer);
  window->SetWindowName(program);
  vtkNew<vtkRenderWindowInteractor> interactor;
  interactor->SetRenderWindow(window);

  vtkNew<vtkCSRBFDeformStyle> style;
  style->SetDeformer(&deformer);
  style->SetMeshActor(actor);
  style->SetSaveMesh(input);
  style->SetSaveFileName(options.output.empty() ? default_save_name(options.mesh) : options.output);
  style->AddOverlays(renderer);
  interactor->SetInteractorStyle(style);

  renderer->ResetCamera();
  window->Render();
  interactor->Initialize();
  interactor->Start();

  int status = 0;
  if (!options.output.empty() && !style->Save())
  {
    status = 1;
  }
  window->Finalize();
  return status;
}

} // namespace

//------------------------------------------------------------------------------
int main(int argc, char* argv[])
{
  const Options options = parse_options(argc, argv);

  auto input = vtkSmartPointer<vtkPolyData>::New();
  if (options.mesh.empty())
  {
    input.TakeReference(csrbf::view::new_subdivided_cube(1.0));
  }
  else
  {
    std::string error;
    if (!csrbf::apps::read_mesh(options.mesh, input, error))
    {
      std::cerr << program << ": " << options.mesh << ": " << error << "\n";
      return 1;
    }
  }

  void* display = csrbf::view::open_x_display();
  if (!display)
  {
    std::cerr << program << ": cannot open the X display: set DISPLAY to a running X server\n";
    return 1;
  }
  const int status = run(options, input, display);
  csrbf::view::close_x_display(display);
  return status;
}
