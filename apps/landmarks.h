/**
 * The landmarks of csrbf_warp, from a text file or from meshes.
 *
 * The text file: one landmark a line, six numbers `sx sy sz tx ty tz` (source point, then target
 * point) separated by commas or white space. Blank lines and lines whose first non-blank
 * character is `#` are skipped, and so is a header: the first line that is neither, when every
 * field on it is a word rather than a number.
 *
 * From meshes, the way a solver hands a displaced boundary over: the points of a mesh are the
 * sources, and either a 3-component point-data array holds their displacements (targets are
 * source + displacement), or a second mesh with as many points holds the targets, point i going
 * to point i. A fixed point is a landmark with zero displacement.
 */
#ifndef csrbf_apps_landmarks_h
#define csrbf_apps_landmarks_h

#include <string>

class vtkDataArray;
class vtkPointSet;
class vtkPoints;

namespace csrbf::apps
{

/// Where and why a landmark file was refused.
struct LandmarkError
{
  int line = 0;        ///< 1-based line number; 0 when the fault is the file as a whole
  std::string message; ///< one printable line (printable.h), without file name or line number
};

/**
 * Reads the landmarks of `path`, appending the sources to `source` and the targets to `target`
 * (both in double precision). Returns false with `error` set when the file cannot be read, a line
 * does not hold exactly six numbers, a number is not finite, or there is no landmark at all.
 */
bool read_landmarks(const std::string& path,
  vtkPoints* source,
  vtkPoints* target,
  LandmarkError& error);

/**
 * The displacement array of a landmark mesh: the point-data array called `name`; when `name` is
 * empty, the active vectors, or else the only point-data array of 3 components. Returns null,
 * with `error` set, when there is no array of that name, it does not have 3 components, or no
 * array can be chosen (the message then lists the point-data arrays).
 */
vtkDataArray* displacement_array(vtkPointSet* mesh, const std::string& name, std::string& error);

/**
 * Appends the points of `mesh` to `source` and the points moved by `displacement` (one
 * 3-component tuple a point) to `target`. Returns false, with `error` set, when the counts
 * differ or a displacement is not finite.
 */
bool landmarks_from_displacements(vtkPointSet* mesh,
  vtkDataArray* displacement,
  vtkPoints* source,
  vtkPoints* target,
  std::string& error);

/**
 * Appends the points of `before` to `source` and those of `after` to `target`. Returns false,
 * with `error` set (a message about `after`), when the two have different numbers of points.
 */
bool landmarks_from_meshes(vtkPointSet* before,
  vtkPointSet* after,
  vtkPoints* source,
  vtkPoints* target,
  std::string& error);

} // namespace csrbf::apps

#endif
