#include "vtk_message_text.h"

namespace csrbf
{

//------------------------------------------------------------------------------
std::string vtk_message_text(const char* event)
{
  std::string text = event ? event : "";
  // "CLASS (ADDRESS): " is searched for after the location line, whose file name may hold "): ".
  const std::size_t line = text.find('\n');
  const std::size_t object = text.find("): ", line == std::string::npos ? 0 : line);
  if (object != std::string::npos)
  {
    text.erase(0, object + 3);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
  {
    text.pop_back();
  }
  return text;
}

} // namespace csrbf
