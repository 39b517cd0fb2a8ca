/**
 * The demo driver: scene, animation of a fixed number of frames, interaction, teardown.
 *
 * One frame, step by step:
 *
 *   turn camera -> update contacts -> move sphere -> deformation update -> spin sphere
 *   -> render -> advance t
 *
 * and the deformation update, whenever the rest set holds points:
 *
 *   build locator -> order constraints -> build inverse map -> fill right-hand sides
 *   -> solve field -> install field -> release the previously installed solve set
 *
 * Everything one deformation update creates is a `SolveSet`. The shape transform only borrows
 * the installed set's arrays, so the driver keeps that set alive until the next one has been
 * installed: at most two sets exist at any moment.
 *
 * The solver is given a band limit of band width + 1: `Solve` keeps Max - 1 entries left of the
 * diagonal, and the ordering's neighbours can lie the full band width apart.
 */
#ifndef csrbf_demo_driver_h
#define csrbf_demo_driver_h

#include "program.h"
#include "scene.h"

#include <functional>

class vtkMatrixSolver;
class vtkPointLocator;
class vtkPoints;
class vtkPolyData;
class vtkShapeTransform;

namespace csrbf::demo
{

/// Everything one frame's deformation update creates, owned by the driver.
struct SolveSet
{
  int n = 0;                           ///< number of constraint points
  vtkPolyData* locator_data = nullptr; ///< its points are the rest set
  vtkPointLocator* locator = nullptr;  ///< built on locator_data
  int* order = nullptr;                ///< int[n] from sort_list: order[k] = id at position k
  int band_width = 0;                  ///< written by sort_list
  int* inverse = nullptr;              ///< int[n]: inverse[order[k]] = k
  float* bx = nullptr;                 ///< float[n] right-hand sides in order positions,
  float* by = nullptr;                 ///< rest minus displaced; Solve overwrites them
  float* bz = nullptr;                 ///< with the radial coefficients
  vtkMatrixSolver* solver = nullptr;
  float* coefficients_x = nullptr; ///< float[n + 4] from Solve
  float* coefficients_y = nullptr;
  float* coefficients_z = nullptr;
};

/// Releases every member of the set that exists and empties it.
void release_solve_set(SolveSet& set);

/// Solve sets created and not yet released, in this process.
int live_solve_sets();
/// The largest value `live_solve_sets` has reached since the last `run_demo` started.
int peak_solve_sets();

/// What the per-frame observer sees, after the frame has been rendered. The scene's objects
/// may be used (e.g. to update the transform filter when renders are off).
struct FrameInfo
{
  long frame;                 ///< 0 for the first frame
  float t;                    ///< the animation parameter this frame used
  const Scene* scene;         ///< the scene, with the rest and displaced sets of the frame
  const SolveSet* installed;  ///< the set installed in the shape transform, or nullptr
  const float* centre;        ///< the sphere centre of the frame
  bool deformation_updated;   ///< this frame installed a new field
  double deformation_seconds; ///< wall time of this frame's deformation update
};

/// Test and measurement options. The programs never pass any: the defaults are the programs'.
struct DriverOptions
{
  long frame_limit = -1; ///< stop after this many frames; negative: the whole animation
  bool render = true;    ///< false: no per-frame and final renders (the scene's first
                         ///< render still happens)
  bool interact = true;  ///< false: return after the final render, without the event loop
  bool deform = true;    ///< false: skip every deformation update (render cost alone)
  /// When set (and deform is true), decides for each frame (0 for the first) whether its
  /// deformation update runs; a frame it skips keeps the field installed last. Lets a
  /// measurement interleave frames with and without the update in one run.
  std::function<bool(long frame)> deform_frame;
  std::function<void(const FrameInfo&)> on_frame; ///< called at the end of every frame
};

/**
 * Runs a program: builds the scene, animates it, hands it to the user and releases it.
 * Returns 0 after the normal end, -1 when a frame's arrays cannot be allocated (after printing
 * "Not enough memory", or sort_list's message, without a line break). Exceptions of the
 * numerical core pass through. On every way out, the failures and exceptions included, the
 * scene and the solve sets are released, so that a caller in the same process (a test, a
 * measurement) leaks nothing; a failing frame renders nothing more and starts no interaction.
 */
int run_demo(const Program& program, const DriverOptions& options = DriverOptions());

/**
 * The entry point of every program: `run_demo`, and an exception of the numerical core (a
 * `const char*` message) printed on standard output without a line break, returning -1.
 */
int run_program(const Program& program, const DriverOptions& options = DriverOptions());

///@{
/// Steps of a frame, in the order the loop runs them.
void turn_camera(Scene& scene);
void move_sphere(Scene& scene, const float centre[3]);
/// Locator data set and locator over the rest set; starts a new solve set.
void build_locator(SolveSet& set, vtkPoints* rest);
/// sort_list over the rest set; false (message printed) when it fails.
bool order_constraints(SolveSet& set, vtkPoints* rest, float radius);
/// Allocates and fills the inverse index map; false when the allocation fails.
bool build_inverse_map(SolveSet& set);
/// Allocates BX, BY, BZ and fills them with rest minus displaced in order positions; false
/// when an allocation fails.
bool fill_right_hand_sides(SolveSet& set, vtkPoints* rest, vtkPoints* displaced);
/// A new vtkMatrixSolver over the set, solved with Max = band width + 1.
void solve_field(SolveSet& set, vtkPoints* rest, float radius);
/// Installs the set's field in the transform with displacement scale 1.
void install_field(vtkShapeTransform* transform,
  const SolveSet& set,
  vtkPoints* rest,
  float radius);
void spin_sphere(Scene& scene);
/// t += 0.1 formed in double precision and stored in single precision; true while another
/// frame runs (the double sum is below loop_end).
bool advance_time(float& t, double loop_end);
///@}

} // namespace csrbf::demo

#endif
