/*
 * Counts checked allocations and refuses those at chosen indices: fail_allocation restarts the
 * count and arms one index, fail_allocation_also arms more, and each allocation_refused call takes
 * the next index and reports whether it is armed.
 */
#include "allocation.h"

namespace
{
constexpr int MaxRefusals = 8;
long Refused[MaxRefusals]; // indices (counted from the last fail_allocation) that are refused
int NumRefused = 0;        // armed entries of Refused
long Count = 0;            // checked allocations since fail_allocation was last called
}

namespace csrbf
{

//------------------------------------------------------------------------------
void fail_allocation(long k)
{
  Count = 0;
  NumRefused = 0;
  if (k >= 0)
  {
    // A negative k leaves nothing armed, so every later check succeeds.
    Refused[NumRefused++] = k;
  }
}

//------------------------------------------------------------------------------
void fail_allocation_also(long k)
{
  if (k >= 0 && NumRefused < MaxRefusals)
  {
    // Indices past the eighth armed entry are dropped silently.
    Refused[NumRefused++] = k;
  }
}

//------------------------------------------------------------------------------
long allocation_count()
{
  return Count;
}

//------------------------------------------------------------------------------
bool allocation_refused()
{
  // The count is taken before the search, so with fail_allocation(0) the first check is refused.
  const long index = Count++;
  for (int r = 0; r < NumRefused; ++r)
  {
    if (Refused[r] == index)
    {
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------
bool allocation_seam_armed()
{
  return NumRefused > 0;
}

} // namespace csrbf
