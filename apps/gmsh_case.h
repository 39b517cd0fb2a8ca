/**
 * Gmsh meshes (.msh) as cases (mesh_case.h): the format 4.1 only, ASCII or binary; another
 * version is refused with the command that converts it. The file is checked before the Gmsh
 * SDK reads it (msh_layout.h), Gmsh is kept silent, and a refusal is one line.
 *
 * Points: every node, in the file's order. Cells: each element as the VTK cell of its corners
 * (a second-order element's other nodes are points in no cell). Sets: the physical groups
 * (kind "physical group"), named as the file names them or, unnamed, "point_TAG", "curve_TAG",
 * "surface_TAG" or "volume_TAG". Written: the input's bytes with the nodes' coordinates replaced
 * (full precision), everything else kept byte for byte. Details in gmsh_case.cxx.
 */
#ifndef csrbf_apps_gmsh_case_h
#define csrbf_apps_gmsh_case_h

#include "mesh_case.h"

namespace csrbf::apps
{

/// Reads the case in `path` (mesh_case.h); null, with `error` set, when it cannot.
std::unique_ptr<MeshCase> read_gmsh_case(const std::string& path,
  std::string& error,
  const Progress& progress = Progress());

} // namespace csrbf::apps

#endif
