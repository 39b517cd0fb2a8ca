/**
 * The constants that tell the nine demo programs apart.
 *
 * Each program hands one constant `Program` to the driver; everything else follows from its
 * family (`family_constants`) and its motion variant (motion.h).
 */
#ifndef csrbf_demo_program_h
#define csrbf_demo_program_h

#include "motion.h"

namespace csrbf::demo
{

/// Family A: a sphere presses the faces of a translucent cube. Family B: the cube pulsates.
enum class Family
{
  A,
  B
};

/// How the cube is shown.
enum RenderMode
{
  render_solid = 0,     ///< VTK's default surface representation
  render_wireframe = 1, ///< wireframe representation
  render_clip_plane = 2 ///< cut by the plane y = 0: lower part as the cube, upper as white wire
};

/// One program's compiled-in description.
struct Program
{
  const char* name;         ///< the program's name
  Family family;            ///< A or B
  const char* texture_file; ///< BMP image for the sphere, read from the working directory;
                            ///< nullptr for the plain red sphere (and in family B)
  RenderMode render_mode;   ///< solid, wireframe or clip-plane view
  bool smooth_normals;      ///< vtkPolyDataNormals after the transform filter (cube_smooth)
  MotionVariant motion;     ///< A, B1 or B2
};

/// Constants that follow from the family.
struct FamilyConstants
{
  float support_radius;    ///< R of the solver, the transform and the ordering
  double loop_end;         ///< E: another frame runs while t + 0.1 < E
  double half_size;        ///< h, the cube's half-size
  float initial_centre[3]; ///< the sphere's first position
  bool sphere_shown;       ///< family A adds the sphere actor to the renderer
  double cube_colour[3];   ///< colour of the cube actor
  double cube_opacity;     ///< opacity of the cube actor (family A only)
};
FamilyConstants family_constants(Family family);

/// The animation step and the camera's turn per frame, in both families.
constexpr double time_step = 0.1;
constexpr double azimuth_step = 0.1;
/// Degrees the textured sphere spins about x, then y, then z, in every frame.
constexpr double sphere_spin = 1.5;

} // namespace csrbf::demo

#endif
