/**
 * Boundaries chosen by name, the way CFD users give them: fixed, moving by a rigid motion, or
 * sliding in their plane.
 *
 * Names are those of a case's sets (mesh_case.h): OpenFOAM patches and patch groups, Gmsh
 * physical groups, Exodus node and side sets. A list of names on the command line is
 * comma-separated (`inlet,outlet`).
 *
 * The motion file gives rigid motions per name, one name a line, `#` starting a comment:
 *
 *   walls   rotate 20 axis 0 0 1 origin 0.25 0 0
 *   flap    translate 0 0.1 0
 *   body    rotate -5 axis 1 0 0 translate 0 0 0.2
 *
 * `rotate A axis X Y Z [origin X Y Z]`: by A degrees, right-handed about the axis through the
 * origin (default 0 0 0); `translate X Y Z` after it. A point x then goes to
 * R (x - o) + o + t. Each name once.
 *
 * Nothing here prints; failures come back as one printable line (printable.h).
 */
#ifndef csrbf_apps_named_boundaries_h
#define csrbf_apps_named_boundaries_h

#include "landmarks.h"
#include "mesh_case.h"

#include <string>
#include <vector>

namespace csrbf::apps
{

/// A rigid motion x -> R (x - o) + o + t.
struct RigidMotion
{
  double rotation[3][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }; ///< R
  double origin[3] = { 0, 0, 0 };                                    ///< o
  double translation[3] = { 0, 0, 0 };                               ///< t
  bool rotates = false; ///< false: R is the identity, and x -> x + t exactly

  /// y = R (x - o) + o + t.
  void apply(const double x[3], double y[3]) const;
};

/// A named boundary's motion, and the line of the motion file that gave it.
struct NamedMotion
{
  std::string name;
  RigidMotion motion;
  int line = 0;
};

/**
 * Reads the motion file `path` (format above). Returns false with `error` set (its line, 0 for
 * the file as a whole) when it cannot be read, a line is malformed, a number is not finite, an
 * axis is zero, a name comes twice, or it names nothing.
 */
bool read_motion_file(const std::string& path,
  std::vector<NamedMotion>& motions,
  LandmarkError& error);

/// The same from the text itself (the file's contents).
bool parse_motion_text(const std::string& text,
  std::vector<NamedMotion>& motions,
  LandmarkError& error);

/**
 * The names in the comma-separated `list`, each once. Returns false with `error` set when the
 * list or one of its names is empty.
 */
bool split_names(const std::string& list, std::vector<std::string>& names, std::string& error);

/**
 * The set called `name` among `sets`; null, with `error` set to a line that lists the names the
 * case has, when there is none.
 */
const BoundarySet* find_set(const std::vector<BoundarySet>& sets,
  const std::string& name,
  std::string& error);

/// The names of `sets`, for messages: "inlet, outlet, walls (wall), frontAndBack (empty)".
std::string set_names(const std::vector<BoundarySet>& sets);

} // namespace csrbf::apps

#endif
