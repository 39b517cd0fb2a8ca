/**
 * Reading and writing surface meshes by file name extension, for the two mesh programs.
 *
 * Formats, chosen by the extension (case does not matter):
 *
 *   in:  .vtp (VTK XML), .vtk (VTK legacy, polygonal data only), .stl, .ply, .obj
 *   out: .vtp, .vtk, .stl, .ply
 *
 * Nothing here prints: every failure comes back as a one-line message without the program's
 * name, which the caller puts in front. VTK's own error messages from the readers and writers
 * are caught and folded into that line instead of reaching VTK's output window.
 */
#ifndef csrbf_apps_mesh_io_h
#define csrbf_apps_mesh_io_h

#include <functional>
#include <string>

class vtkPolyData;

namespace csrbf::apps
{

/// What a reader or writer reports as it goes: the fraction done, in [0, 1].
using Progress = std::function<void(double fraction)>;

/// True when `path` ends in an extension that `read_mesh` knows.
bool readable_extension(const std::string& path);

/// True when `path` ends in an extension that `write_mesh` knows.
bool writable_extension(const std::string& path);

/// The extensions known for reading (or writing), for messages: ".vtp, .vtk, ...".
std::string readable_extensions();
std::string writable_extensions();

/**
 * Reads the mesh in `path` into `mesh` (replacing its contents). Returns false, with `error`
 * set, when the file cannot be opened, the extension is unknown, the reader fails, or what it
 * read is not a surface mesh (no points, a legacy file of another data set type) or has a point
 * coordinate that is not finite.
 */
bool read_mesh(const std::string& path,
  vtkPolyData* mesh,
  std::string& error,
  const Progress& progress = Progress());

/**
 * Writes `mesh` to `path` in the format of its extension, through a temporary file in the same
 * directory that is renamed to `path` only once it has been written completely. Returns false,
 * with `error` set, when the extension is unknown or writing fails; `path` is then left as it
 * was, and no temporary file remains.
 */
bool write_mesh(vtkPolyData* mesh, const std::string& path, std::string& error);

} // namespace csrbf::apps

#endif
