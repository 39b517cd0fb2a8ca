#include "allocation.h"

namespace
{
long Countdown = -1; // allocations left before the refused one; negative when disarmed
long Count = 0;      // checked allocations since the seam was last set
}

namespace csrbf
{

//------------------------------------------------------------------------------
void fail_allocation(long k)
{
  Countdown = k;
  Count = 0;
}

//------------------------------------------------------------------------------
long allocation_count()
{
  return Count;
}

//------------------------------------------------------------------------------
bool allocation_refused()
{
  ++Count;
  if (Countdown < 0)
  {
    return false;
  }
  return Countdown-- == 0;
}

} // namespace csrbf
