/*
 * Runs the demo animation. Each frame moves the sphere and rebuilds the rest and displaced contact
 * sets; when a deformation update is due, it builds a new solve set, solves the CSRBF field over
 * it and installs that field in the shape transform before rendering. A SolveSet moves from
 * DriverState::building to DriverState::installed only after the transform holds its arrays, and
 * the set it replaces is released right after. Two process-wide counters track the sets started
 * and not yet released, and their peak since run_demo began. run_demo's returns, and any exception
 * a caller catches, leave through DriverState's destructor.
 */
#include "driver.h"

#include "allocation.h"
#include "motion.h"
#include "sort_list.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>

#include <chrono>
#include <iostream>

namespace csrbf::demo
{

namespace
{

// build_locator increments this count. release_solve_set decrements it only for a set whose
// locator_data exists, so a set counts as live from its build_locator until its release, and
// releasing an emptied set twice changes nothing.
int LiveSolveSets = 0;
// Reset to the live count at the start of each run_demo, then raised by build_locator whenever the
// live count passes it. It reaches 2 once a set is built while another is still installed.
int PeakSolveSets = 0;

// Deletes a VTK object and nulls the pointer, so releasing the same member again does nothing.
template<class T>
void release(T*& object)
{
  if (object)
  {
    object->Delete();
    object = nullptr;
  }
}

template<class T>
void release_array(T*& array)
{
  // delete[] on nullptr does nothing, so members that were never allocated can be released too.
  delete[] array;
  array = nullptr;
}

//------------------------------------------------------------------------------
void report_out_of_memory()
{
  std::cout << "Not enough memory" << std::flush;
}

//------------------------------------------------------------------------------
// Everything the driver owns from the scene construction to the end. The destructor releases
// it on every way out: the scene first, then the solve sets that its transform borrowed.
struct DriverState
{
  Scene scene;
  SolveSet installed; // the set whose field the shape transform holds
  SolveSet building;  // the set of the running deformation update

  DriverState() = default;
  DriverState(const DriverState&) = delete;
  DriverState& operator=(const DriverState&) = delete;
  ~DriverState()
  {
    release_scene(this->scene);
    release_solve_set(this->building);
    release_solve_set(this->installed);
  }
};

//------------------------------------------------------------------------------
// The deformation update of one frame. Returns false on an allocation failure (the message has
// been printed). On success the new set is installed and the previous one released.
bool update_deformation(DriverState& state, float radius)
{
  vtkPoints* rest = state.scene.rest_set;
  SolveSet& set = state.building;
  // build_locator counts the set as live before any step can fail. An early return therefore
  // leaves a partly filled building set, which DriverState's destructor releases.
  build_locator(set, rest);
  if (!order_constraints(set, rest, radius) || !build_inverse_map(set) ||
    !fill_right_hand_sides(set, rest, state.scene.displaced_set))
  {
    return false;
  }
  solve_field(set, rest, radius);
  // The transform receives the new arrays before the old set is freed. Swapping these two steps
  // would leave it pointing at released memory.
  install_field(state.scene.transform, set, rest, radius);
  release_solve_set(state.installed);
  // Copying the pointers moves ownership to installed. building is then emptied without being
  // released, so each array has one owner.
  state.installed = set;
  state.building = SolveSet();
  return true;
}

} // namespace

//------------------------------------------------------------------------------
void release_solve_set(SolveSet& set)
{
  if (set.locator_data)
  {
    --LiveSolveSets;
  }
  release(set.solver);
  release(set.locator);
  release(set.locator_data);
  release_array(set.order);
  release_array(set.inverse);
  release_array(set.bx);
  release_array(set.by);
  release_array(set.bz);
  release_array(set.coefficients_x);
  release_array(set.coefficients_y);
  release_array(set.coefficients_z);
  // The reset also clears n and band_width, so the set can start a new update.
  set = SolveSet();
}

//------------------------------------------------------------------------------
int live_solve_sets()
{
  return LiveSolveSets;
}

//------------------------------------------------------------------------------
int peak_solve_sets()
{
  return PeakSolveSets;
}

//------------------------------------------------------------------------------
void turn_camera(Scene& scene)
{
  scene.renderer->GetActiveCamera()->Azimuth(azimuth_step);
}

//------------------------------------------------------------------------------
void move_sphere(Scene& scene, const float centre[3])
{
  scene.sphere_actor->SetPosition(centre[0], centre[1], centre[2]);
}

//------------------------------------------------------------------------------
void build_locator(SolveSet& set, vtkPoints* rest)
{
  if (++LiveSolveSets > PeakSolveSets)
  {
    PeakSolveSets = LiveSolveSets;
  }
  // Every rest point becomes a constraint point.
  set.n = static_cast<int>(rest->GetNumberOfPoints());
  set.locator_data = vtkPolyData::New();
  set.locator_data->SetPoints(rest);
  set.locator = vtkPointLocator::New();
  set.locator->Initialize();
  // The locator is built over a data set holding the rest points, which are the same points
  // install_field hands to the transform as constraint points.
  set.locator->SetDataSet(set.locator_data);
  set.locator->BuildLocator();
}

//------------------------------------------------------------------------------
bool order_constraints(SolveSet& set, vtkPoints* rest, float radius)
{
  set.band_width = 0;
  // sort_list returns the ordering, or nullptr after printing its own message, and writes the band
  // width the solver's band limit is derived from.
  set.order = sort_list(&set.band_width, rest, set.locator, radius);
  return set.order != nullptr;
}

//------------------------------------------------------------------------------
bool build_inverse_map(SolveSet& set)
{
  set.inverse = csrbf::new_array<int>(set.n);
  if (!set.inverse)
  {
    report_out_of_memory();
    return false;
  }
  for (int k = 0; k < set.n; ++k)
  {
    // Example: order {2, 0, 1} gives inverse {1, 2, 0}, so constraint point id 0 sits at
    // coefficient row 1. This relies on order being a permutation of 0 .. n-1.
    set.inverse[set.order[k]] = k;
  }
  return true;
}

//------------------------------------------------------------------------------
bool fill_right_hand_sides(SolveSet& set, vtkPoints* rest, vtkPoints* displaced)
{
  float** sides[3] = { &set.bx, &set.by, &set.bz };
  for (float** side : sides)
  {
    *side = csrbf::new_array<float>(set.n);
    // All three arrays are allocated before any is filled. On a failure, those already allocated
    // stay in the set for release_solve_set.
    if (!*side)
    {
      report_out_of_memory();
      return false;
    }
  }
  for (int k = 0; k < set.n; ++k)
  {
    double p[3];
    double q[3];
    rest->GetPoint(set.order[k], p);
    displaced->GetPoint(set.order[k], q);
    // Storing rest minus displaced makes u(p) = p - q, so the transform's x - u(x) carries each
    // rest point p to its displaced point q. Example: p.x = 1.7 and q.x = 1.97 give bx = -0.27,
    // and x' = 1.7 + 0.27 = 1.97.
    set.bx[k] = static_cast<float>(p[0] - q[0]);
    set.by[k] = static_cast<float>(p[1] - q[1]);
    set.bz[k] = static_cast<float>(p[2] - q[2]);
  }
  return true;
}

//------------------------------------------------------------------------------
void solve_field(SolveSet& set, vtkPoints* rest, float radius)
{
  // Each update creates its own solver. Its coefficient arrays are read after Solve and released
  // together with the set.
  set.solver = vtkMatrixSolver::New();
  set.solver->SetRadius(radius);
  set.solver->SetPointArray(rest);
  set.solver->SetList(set.order);
  // Neighbours lie up to the band width apart, and Solve keeps Max - 1 entries left of the
  // diagonal: the band limit is one more than the band width.
  set.solver->SetMax(set.band_width + 1);
  set.solver->SetBX(set.bx);
  set.solver->SetBY(set.by);
  set.solver->SetBZ(set.bz);
  set.solver->Solve();
  set.coefficients_x = set.solver->GetSplineCoeffX();
  set.coefficients_y = set.solver->GetSplineCoeffY();
  set.coefficients_z = set.solver->GetSplineCoeffZ();
}

//------------------------------------------------------------------------------
void install_field(vtkShapeTransform* transform, const SolveSet& set, vtkPoints* rest, float radius)
{
  transform->SetSplineParameters(radius,
    rest,
    set.coefficients_x,
    set.coefficients_y,
    set.coefficients_z,
    set.inverse,
    set.locator);
  // A scale of 1 applies the solved displacement in full. Modified() makes the pipeline run the
  // transform again, which SetSplineParameters alone does not trigger.
  transform->DisplacementScale = 1.0f;
  transform->Modified();
}

//------------------------------------------------------------------------------
void spin_sphere(Scene& scene)
{
  scene.sphere_actor->RotateX(sphere_spin);
  scene.sphere_actor->RotateY(sphere_spin);
  scene.sphere_actor->RotateZ(sphere_spin);
}

//------------------------------------------------------------------------------
bool advance_time(float& t, double loop_end)
{
  // The sum is compared to loop_end before rounding, so the number of frames follows the double
  // sums while the next frame sees the single-precision value.
  const double s = static_cast<double>(t) + time_step;
  t = static_cast<float>(s);
  return s < loop_end;
}

//------------------------------------------------------------------------------
int run_demo(const Program& program, const DriverOptions& options)
{
  const FamilyConstants constants = family_constants(program.family);
  const bool textured = program.texture_file != nullptr;
  // Selecting the variant zeroes the motion tables, so this call must come before
  // init_motion_tables below.
  select_motion_variant(program.motion);
  float centre[3] = {
    constants.initial_centre[0], constants.initial_centre[1], constants.initial_centre[2]
  };
  PeakSolveSets = LiveSolveSets;

  DriverState state;
  Scene& scene = state.scene;
  scene = build_scene(program, centre);
  init_motion_tables();
  scene.rest_set = vtkPoints::New();
  scene.displaced_set = vtkPoints::New();
  float t = 0;

  bool another_frame = true;
  for (long frame = 0; another_frame && (options.frame_limit < 0 || frame < options.frame_limit);
       ++frame)
  {
    const float frame_t = t;
    turn_camera(scene);
    update_sphere_contacts(t, centre, scene.rest_set, scene.displaced_set);
    move_sphere(scene, centre);

    // A frame that has no constraint points, or that deform_frame skips, keeps the field installed
    // last. state.installed stays alive for the transform that still borrows it.
    const bool deform = options.deform && (!options.deform_frame || options.deform_frame(frame)) &&
      scene.rest_set->GetNumberOfPoints() > 0;
    double deformation_seconds = 0;
    if (deform)
    {
      const auto start = std::chrono::steady_clock::now();
      if (!update_deformation(state, constants.support_radius))
      {
        // Returning here runs DriverState's destructor, which releases the scene and both sets; no
        // further render or interaction happens.
        return -1;
      }
      deformation_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (textured)
    {
      spin_sphere(scene);
    }
    if (options.render)
    {
      scene.window->Render();
    }
    if (options.on_frame)
    {
      // installed is passed only once some set has been installed, which is judged by its locator
      // being non-null.
      options.on_frame({ frame,
        frame_t,
        &scene,
        state.installed.locator ? &state.installed : nullptr,
        centre,
        deform,
        deformation_seconds });
    }
    another_frame = advance_time(t, constants.loop_end);
  }

  if (options.render)
  {
    scene.window->Render();
  }
  if (options.interact)
  {
    // Blocks in the interactor's event loop until it ends.
    scene.interactor->Start();
  }
  return 0; // the state's destructor releases the scene, then the last installed set
}

//------------------------------------------------------------------------------
int run_program(const Program& program, const DriverOptions& options)
{
  try
  {
    return run_demo(program, options);
  }
  catch (const char* message)
  {
    // The numerical core throws const char* messages; exceptions of any other type pass on to the
    // caller.
    std::cout << message << std::flush;
    return -1;
  }
}

} // namespace csrbf::demo
