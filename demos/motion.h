/**
 * Sphere motion and the constraint points of each frame.
 *
 * The sphere centre follows a periodic path on each axis independently: a straight crossing
 * from -1 to +1 at the axis speed s, an excursion beyond +1 (half a sine wave of amplitude R),
 * a straight crossing back to -1 and an excursion beyond -1. The per-axis tables below hold the
 * timing of that path; `init_motion_tables` computes them once from the program's velocity and
 * start position, and `update_sphere_contacts` evaluates the path for a parameter t and
 * rebuilds the two constraint point sets of the frame:
 *
 * - the rest set: constraint points at their rest positions on the undeformed cube;
 * - the displaced set: the same constraints at the positions the deformed cube must pass
 *   through. Point k of one set and point k of the other are the same constraint.
 *
 * Motion variant A (sphere contacts): the eight cube corners (held in place) and, for every
 * axis on which the centre lies strictly beyond +-1, one contact pushing the face 0.77 beyond
 * the centre. Variants B1 and B2 (face pulsation): the eight corners and the six face centres,
 * which swell and shrink with sin t (B1: the negative faces with cos t).
 *
 * The tables are process-wide state, as in the programs (one motion per process). Single
 * precision is stored everywhere; every formula is evaluated in double precision.
 */
#ifndef csrbf_demo_motion_h
#define csrbf_demo_motion_h

class vtkPoints;

namespace csrbf::demo
{

/// The three motion variants of the programs.
enum class MotionVariant
{
  A,  ///< the sphere presses the faces
  B1, ///< face pulsation, negative faces follow cos t
  B2  ///< face pulsation, all faces follow sin t
};

/// Program constants of the motion, set by `select_motion_variant`.
extern MotionVariant motion_variant;
extern float motion_velocity[3]; ///< (0.5, 0.45, 0.3) in A, (0.5, 0.3, 0.35) in B1 and B2
extern float motion_start[3];    ///< (1.0, 0.2, -0.7) in A, (0, 0, 0) in B1 and B2

/// Per-axis tables, zero at start-up and written only by `init_motion_tables`.
extern float motion_unit_time[3];           ///< 1/|v|: parameter time per unit of distance
extern float motion_excursion_half_time[3]; ///< K/|v|: half the duration of one excursion
extern float motion_period[3];              ///< 4 (excursion half time + unit time)
extern float motion_phase[3];               ///< offset of t: the path passes the start at t = 0

/// Selects the program's motion: sets `motion_variant`, `motion_velocity` and `motion_start`
/// to the variant's constants and returns the four tables to their start-up state (zero).
void select_motion_variant(MotionVariant variant);

/// Path constants of a variant, the same for the three axes.
struct PathConstants
{
  double amplitude;     ///< R: how far an excursion goes beyond +-1 (0.14 in A, 0.95 in B)
  double rate;          ///< F, nearest double to 1/R: multiplies the sine argument
  double time_constant; ///< K, about R pi/2: an excursion's half time at unit speed
};
PathConstants path_constants(MotionVariant variant);

/// Computes the four per-axis tables from `motion_velocity`, `motion_start` and K. An axis with
/// velocity 0 keeps its unit time and excursion half time and gets period 0 and phase 0.
void init_motion_tables();

/**
 * One frame of motion.
 *
 * t          in: the animation parameter (single precision, as the driver keeps it).
 * centre     in/out: float[3], the sphere centre; an axis with period 0 keeps its value.
 * rest       in/out: emptied and refilled with the rest positions of the constraints.
 * displaced  in/out: emptied and refilled with their prescribed positions, same ids.
 *
 * Variant A fills 8 to 11 points (contacts take ids 8, 9, 10 in x, y, z order); B1 and B2
 * fill 14.
 */
void update_sphere_contacts(float t, float* centre, vtkPoints* rest, vtkPoints* displaced);

} // namespace csrbf::demo

#endif
