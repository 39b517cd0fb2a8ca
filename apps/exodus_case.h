/**
 * Exodus II files (.exo, .e) as cases (mesh_case.h), through the Exodus II library: classic
 * netCDF (checked to hold what its header describes, netcdf_check.h) or netCDF-4; double or
 * single precision; 2-D files with z = 0. A refusal is one line.
 *
 * Points: the nodes in the file's order. Cells: each element block's elements as VTK cells of
 * their corners (HEX, TET, WEDGE, PYRAMID, QUAD/SHELL, TRI, BAR/BEAM/TRUSS, SPHERE families).
 * Sets: node sets (kind "node set") then side sets (kind "side set", the nodes of their sides),
 * named as the file names them or, unnamed, "nodeset_ID" / "sideset_ID". Written: the input
 * copied with its coordinates replaced (ex_put_coord), everything else unchanged; a
 * single-precision file stores floats (stored_points). Details in exodus_case.cxx.
 */
#ifndef csrbf_apps_exodus_case_h
#define csrbf_apps_exodus_case_h

#include "mesh_case.h"

namespace csrbf::apps
{

/// Reads the case in `path` (mesh_case.h); null, with `error` set, when it cannot.
std::unique_ptr<MeshCase> read_exodus_case(const std::string& path,
  std::string& error,
  const Progress& progress = Progress());

} // namespace csrbf::apps

#endif
