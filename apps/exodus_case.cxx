#include "exodus_case.h"

namespace csrbf::apps
{

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_exodus_case(const std::string&, std::string& error, const Progress&)
{
  error = "Exodus II files are not read yet";
  return nullptr;
}

} // namespace csrbf::apps
