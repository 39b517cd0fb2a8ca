#include "foam_case.h"

namespace csrbf::apps
{

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_foam_case(const std::string&, std::string& error, const Progress&)
{
  error = "OpenFOAM cases are not read yet";
  return nullptr;
}

} // namespace csrbf::apps
