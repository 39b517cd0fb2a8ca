#include "program.h"

namespace csrbf::demo
{

//------------------------------------------------------------------------------
FamilyConstants family_constants(Family family)
{
  if (family == Family::A)
  {
    // The loop end of family A is a single-precision constant, family B's a double.
    return {
      4.9f, static_cast<double>(360.0f), 1.7, { 1.0f, 0.2f, -0.7f }, true, { 0.0, 0.0, 0.7 }, 0.6
    };
  }
  return { 3.0f, 1000.3, 1.0, { 0.0f, 0.0f, 0.0f }, false, { 1.0, 1.0, 1.0 }, 1.0 };
}

} // namespace csrbf::demo
