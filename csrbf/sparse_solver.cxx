// The method for large systems. Until it lands, the envelope solver stands in for it.
#include "spd_solver.h"

namespace csrbf
{

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_sparse_solver()
{
  return make_envelope_solver();
}

} // namespace csrbf
