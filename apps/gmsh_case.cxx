#include "gmsh_case.h"

namespace csrbf::apps
{

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_gmsh_case(const std::string&, std::string& error, const Progress&)
{
  error = "Gmsh meshes are not read yet";
  return nullptr;
}

} // namespace csrbf::apps
