/**
 * The landmark file of csrbf_warp: one landmark a line, six numbers `sx sy sz tx ty tz`
 * (source point, then target point) separated by commas or white space. Blank lines and lines
 * whose first non-blank character is `#` are skipped, and so is a header: the first line that is
 * neither, when every field on it is a word rather than a number.
 */
#ifndef csrbf_apps_landmarks_h
#define csrbf_apps_landmarks_h

#include <string>

class vtkPoints;

namespace csrbf::apps
{

/// Where and why a landmark file was refused.
struct LandmarkError
{
  int line = 0;        ///< 1-based line number; 0 when the fault is the file as a whole
  std::string message; ///< one line, without file name or line number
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

} // namespace csrbf::apps

#endif
