/*
 * Builds the landmark input of vtkCSRBFWarpFilter, either from point pairs or from a mesh that
 * carries a displacement array, selects it on the filter, and runs the filter with VTK's messages
 * caught. displaced_sources and mesh_with_displacements each produce a LandmarkInput, which
 * set_warp_inputs makes the filter's landmark input and selected point array. update_warp then
 * runs the filter and reduces any failure to one line. An error observer on the filter's transform
 * records that transform's first error, which update_warp prefers to the filter's own messages.
 */
#include "warp_landmarks.h"

#include "printable.h"
#include "vtkCSRBFTransform.h"
#include "vtkCSRBFWarpFilter.h"
#include "vtk_messages.h"

#include <vtkCallbackCommand.h>
#include <vtkDataArray.h>
#include <vtkDataSetAttributes.h>
#include <vtkDoubleArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <cmath>
#include <exception>
#include <new>

namespace csrbf::apps
{

namespace
{

//------------------------------------------------------------------------------
// Keeps the first error of the filter's transform, a failed solve, in its own words (the filter
// repeats it inside an error of its own).
void keep_first_error(vtkObject*, unsigned long, void* client, void* call)
{
  // client is the string that update_warp owns, and update_warp removes this observer before that
  // string goes out of scope. Errors after the first are ignored.
  std::string& first = *static_cast<std::string*>(client);
  if (first.empty())
  {
    first = vtk_message_line(static_cast<const char*>(call));
  }
}

} // namespace

//------------------------------------------------------------------------------
bool displaced_sources(vtkPoints* source,
  vtkPoints* target,
  LandmarkInput& input,
  std::string& error)
{
  // target is read at the same indices, so it must hold at least n points.
  const vtkIdType n = source->GetNumberOfPoints();
  vtkNew<vtkDoubleArray> displacement;
  displacement->SetName("Displacement");
  displacement->SetNumberOfComponents(3);
  displacement->SetNumberOfTuples(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double s[3], t[3];
    source->GetPoint(i, s);
    target->GetPoint(i, t);
    const double d[3] = { t[0] - s[0], t[1] - s[1], t[2] - s[2] };
    // Finite coordinates can still overflow when subtracted: 1e308 minus -1e308 is infinite. NaN
    // is caught here as well.
    if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2]))
    {
      error = "landmark " + std::to_string(i) +
        ": target - source is not a finite number (the points are too far apart)";
      return false;
    }
    displacement->SetTuple(i, d);
  }
  // The polydata shares source as its points and has no cells.
  auto points = vtkSmartPointer<vtkPolyData>::New();
  points->SetPoints(source);
  points->GetPointData()->AddArray(displacement);
  input = { points, "Displacement" };
  return true;
}

//------------------------------------------------------------------------------
LandmarkInput mesh_with_displacements(vtkPointSet* mesh, vtkDataArray* displacement)
{
  const char* name = displacement->GetName();
  // The name is used only when looking it up returns this very array; with a duplicate name, an
  // earlier array would be found instead.
  if (name && mesh->GetPointData()->GetArray(name) == displacement)
  {
    return { mesh, name };
  }
  // Otherwise the array becomes the active vectors, and the empty name tells set_warp_inputs to
  // select it by attribute type.
  mesh->GetPointData()->SetVectors(displacement);
  return { mesh, "" };
}

//------------------------------------------------------------------------------
double diagonal_fraction(vtkPoints* source, double fraction)
{
  double bounds[6];
  source->GetBounds(bounds);
  // Example: bounds spanning 3 by 4 by 0 give a diagonal of 5, so a fraction of 0.1 yields 0.5.
  const double diagonal = std::sqrt((bounds[1] - bounds[0]) * (bounds[1] - bounds[0]) +
    (bounds[3] - bounds[2]) * (bounds[3] - bounds[2]) +
    (bounds[5] - bounds[4]) * (bounds[5] - bounds[4]));
  return fraction * diagonal;
}

//------------------------------------------------------------------------------
void set_warp_inputs(vtkCSRBFWarpFilter* warp, vtkPointSet* mesh, const LandmarkInput& landmarks)
{
  warp->SetInputData(mesh);
  warp->SetLandmarksData(landmarks.points);
  if (landmarks.array.empty())
  {
    // Input port 1 takes the landmarks; an unnamed array is selected as the active vectors, a
    // named one by its name.
    warp->SetInputArrayToProcess(
      0, 1, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, vtkDataSetAttributes::VECTORS);
  }
  else
  {
    warp->SetInputArrayToProcess(
      0, 1, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, landmarks.array.c_str());
  }
}

//------------------------------------------------------------------------------
bool update_warp(vtkCSRBFWarpFilter* warp, std::vector<std::string>& warnings, std::string& error)
{
  vtkCSRBFTransform* transform = warp->GetTransform();
  std::string solve_error;
  // The observer sits on the transform itself, so its error is caught in its own words before the
  // filter wraps it in a message of its own.
  vtkNew<vtkCallbackCommand> solve_errors;
  solve_errors->SetCallback(keep_first_error);
  solve_errors->SetClientData(&solve_error);
  transform->AddObserver(vtkCommand::ErrorEvent, solve_errors);
  // Built after the observer and destroyed on return, so only this update's messages are caught
  // and the previous output window comes back afterwards.
  VtkMessages messages;
  // What VTK's containers throw (std::bad_alloc, std::length_error) is a refusal like any other.
  std::string thrown;
  try
  {
    warp->Update();
  }
  catch (const std::bad_alloc&)
  {
    thrown = "out of memory";
  }
  catch (const std::exception& e)
  {
    thrown = printable(e.what());
  }
  // Removed before any return, so the callback cannot write to solve_error once that string is
  // gone.
  transform->RemoveObserver(solve_errors);
  if (!thrown.empty())
  {
    error = thrown;
    return false;
  }
  // Each warning is taken by value so that the prefix can be erased without touching the caught
  // list.
  for (std::string warning : messages.warnings())
  {
    // The filter relays its transform's warnings about the landmarks as "Landmarks: ...".
    const std::string relayed = "Landmarks: ";
    if (warning.rfind(relayed, 0) == 0)
    {
      warning.erase(0, relayed.size());
    }
    warnings.push_back(warning);
  }
  // The filter reports bad landmarks and failed solves as errors, and its output is then empty.
  auto* input = vtkPointSet::SafeDownCast(warp->GetInputDataObject(0, 0));
  // A failure with no message still shows in the output: a missing point-set input, or an output
  // whose point count differs from the input's, counts as a refusal.
  if (!messages.errors().empty() || !input ||
    warp->GetOutput()->GetNumberOfPoints() != input->GetNumberOfPoints())
  {
    // The order of preference: the transform's own first error, then the caught messages as
    // first_error ranks them, then a generic line.
    error = !solve_error.empty()   ? solve_error
      : !messages.errors().empty() ? messages.first_error()
                                   : std::string("cannot warp with these landmarks");
    return false;
  }
  return true;
}

} // namespace csrbf::apps
