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
