/**
 * Meshes that live in a solver's own files, morphed in place: an OpenFOAM case (serial or
 * decomposed), a Gmsh mesh (.msh 4.1) or an Exodus II file (.exo, .e).
 *
 * A case is read whole: its points in double precision and in the case's own point order, its
 * cells (for the fold check), and its named sets of points (OpenFOAM patches and patch groups,
 * Gmsh physical groups, Exodus node sets and side sets), by which csrbf_warp chooses fixed,
 * moving and sliding boundaries. Writing gives a copy of the input with new points and nothing
 * else changed: topology, names, tags, fields and variables stay as they were read.
 *
 * Nothing here prints: every failure comes back as one printable line without the program's name
 * (printable.h), which the caller puts in front. A failed write leaves nothing behind: the output
 * is made under a temporary name beside it and renamed only once complete.
 */
#ifndef csrbf_apps_mesh_case_h
#define csrbf_apps_mesh_case_h

#include "mesh_io.h"

#include <vtkSmartPointer.h>
#include <vtkType.h>
#include <vtkUnstructuredGrid.h>

#include <memory>
#include <string>
#include <vector>

class vtkPoints;

namespace csrbf::apps
{

/// A named set of a case's points.
struct BoundarySet
{
  std::string name;              ///< as the case names it
  std::string kind;              ///< for messages: "patch", "patch group", "physical group", ...
  std::string type;              ///< an OpenFOAM patch's type (wall, empty, wedge, ...); "" else
  std::vector<vtkIdType> points; ///< ascending ids of the case's points, each once
};

/// A mesh in a solver's own files.
class MeshCase
{
public:
  virtual ~MeshCase() = default;
  MeshCase(const MeshCase&) = delete;
  MeshCase& operator=(const MeshCase&) = delete;

  /// The case's points (double) in the case's own order, and its cells as VTK cells.
  vtkUnstructuredGrid* mesh() const { return this->Mesh; }

  /// The named sets, in the case's own order.
  const std::vector<BoundarySet>& sets() const { return this->Sets; }

  /// What was read, for the statistics: "OpenFOAM case (2 processors, binary)", ...
  const std::string& description() const { return this->Description; }

  /**
   * The points `moved` (as many as mesh()'s) as `write` would store them and a reader would read
   * them back, into `stored` (double): `moved` itself when the case stores full precision.
   */
  virtual void stored_points(vtkPoints* moved, vtkPoints* stored) const;

  /**
   * Writes the case, with the points `moved` (as many as mesh()'s) in place of its own, to
   * `output`: whole or not at all. Returns false, with `error` set, when it cannot.
   */
  virtual bool write(vtkPoints* moved, const std::string& output, std::string& error) const = 0;

protected:
  MeshCase() = default;

  vtkSmartPointer<vtkUnstructuredGrid> Mesh;
  std::vector<BoundarySet> Sets;
  std::string Description;
};

/// True when `path` names a case: a directory (an OpenFOAM case), or ends in .msh, .exo or .e.
bool is_case_path(const std::string& path);

/**
 * Reads the case in `path`. Returns null, with `error` set, when it cannot be read: a file
 * missing or damaged, a format or version not read here, a mesh without points or cells.
 */
std::unique_ptr<MeshCase> read_case(const std::string& path,
  std::string& error,
  const Progress& progress = Progress());

/**
 * Returns false, with `error` set, when a case read from `input` cannot be written to `output`:
 * an OpenFOAM case goes to a directory, a Gmsh mesh to .msh, an Exodus file to .exo or .e.
 */
bool can_write_case(const std::string& input, const std::string& output, std::string& error);

} // namespace csrbf::apps

#endif
