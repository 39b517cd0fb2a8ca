/**
 * Reading and writing meshes by file name extension, for the two mesh programs.
 *
 * Point sets (csrbf_warp), chosen by the extension (case does not matter):
 *
 *   in:  .vtu .vts .vtp (VTK XML); .pvtu .pvts .pvtp (VTK parallel XML, every piece read and
 *        joined into one data set); .vtk (VTK legacy, any data set type: image data and
 *        rectilinear grids come back as the structured grid of their points); .stl .ply .obj
 *   out: .vtu (unstructured grid), .vts (structured grid), .vtp .stl .ply (polygonal data),
 *        .vtk (any of them)
 *
 * Surface meshes (csrbf_deform): polygonal data only.
 *
 *   in:  .vtp, .vtk (polygonal data only), .stl, .ply, .obj
 *   out: .vtp, .vtk, .stl, .ply
 *
 * Nothing here prints: every failure comes back as a one-line message without the program's
 * name, which the caller puts in front. VTK's own error messages from the readers and writers
 * are caught and folded into that line instead of reaching VTK's output window.
 */
#ifndef csrbf_apps_mesh_io_h
#define csrbf_apps_mesh_io_h

#include <vtkSmartPointer.h>

#include <functional>
#include <string>

class vtkPointSet;
class vtkPolyData;

namespace csrbf::apps
{

/// What a reader or writer reports as it goes: the fraction done, in [0, 1].
using Progress = std::function<void(double fraction)>;

/// True when `path` ends in an extension that `read_point_set` (`write_point_set`) knows.
bool readable_point_set_extension(const std::string& path);
bool writable_point_set_extension(const std::string& path);

/// The extensions known for reading (writing) point sets, for messages: ".vtu, .vts, ...".
std::string readable_point_set_extensions();
std::string writable_point_set_extensions();

/**
 * The data set type (VTK_POLY_DATA, VTK_UNSTRUCTURED_GRID, VTK_STRUCTURED_GRID, ...) that the
 * file `path` holds: by its extension, or for a legacy .vtk file by its header (the file is
 * opened, but only its header is read; image data and rectilinear grids count as the structured
 * grids they are read as). -1 for an unknown extension and for a .vtk file whose header cannot
 * be read.
 */
int data_type_of(const std::string& path);

/**
 * True when a data set of type `data_type` (as GetDataObjectType returns it) can be written to
 * `path`: the extension is known and holds that type. The name of the type, for messages.
 */
bool can_write_point_set(int data_type, const std::string& path);
std::string data_type_name(int data_type);

/**
 * Reads the point set in `path` into `mesh` (a new object of the file's type). Returns false,
 * with `error` set, when the file cannot be opened, the extension is unknown, an XML file fails
 * the checks VTK's reader needs (xml_check.h: a compressed file's header it would divide by
 * zero with, a structured grid's extents that disagree), the reader fails
 * (it reports an error, or throws: std::bad_alloc for a size in the file beyond memory), or what
 * it read has no points, a point coordinate that is not finite, or (when `cells_required`) no
 * cells.
 */
bool read_point_set(const std::string& path,
  vtkSmartPointer<vtkPointSet>& mesh,
  std::string& error,
  const Progress& progress = Progress(),
  bool cells_required = true);

/**
 * Writes `mesh` to `path` in the format of its extension, through a temporary file in the same
 * directory that is renamed to `path` only once it has been written completely. A legacy .vtk
 * file is written in the layout of `legacy_version` (42: version 4.2, which older readers take;
 * 51: VTK 9's 5.1). Returns false, with `error` set, when the extension is unknown or cannot hold
 * the mesh's type, or writing fails; `path` is then left as it was, and no temporary file remains.
 */
bool write_point_set(vtkPointSet* mesh,
  const std::string& path,
  std::string& error,
  int legacy_version = 51);

/**
 * The version of the legacy .vtk file `path` from its header, as 10 * major + minor (42 for
 * "4.2", 51 for "5.1"); 0 when `path` is not a .vtk file or its header is not one.
 */
int legacy_file_version(const std::string& path);

/// True when `path` ends in an extension that `read_mesh` (`write_mesh`) knows.
bool readable_extension(const std::string& path);
bool writable_extension(const std::string& path);

/// The extensions known for reading (or writing) surface meshes, for messages.
std::string readable_extensions();
std::string writable_extensions();

/**
 * Reads the surface mesh in `path` into `mesh` (replacing its contents). Returns false, with
 * `error` set, when `read_point_set` would, the extension is not one of the surface formats, or
 * what it read is not a surface mesh (not polygonal data, or no polygons in it).
 */
bool read_mesh(const std::string& path,
  vtkPolyData* mesh,
  std::string& error,
  const Progress& progress = Progress());

/// Writes the surface mesh `mesh` to `path` as `write_point_set` does, in a surface format.
bool write_mesh(vtkPolyData* mesh, const std::string& path, std::string& error);

} // namespace csrbf::apps

#endif
