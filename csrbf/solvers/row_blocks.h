/**
 * Passes over the rows [0, n) of a system in fixed blocks of `rows` rows, run in parallel with
 * vtkSMPTools. The blocks depend on n and `rows` only, not on the number of threads or the SMP
 * back end: sums kept per block and added in block order come out the same bits everywhere.
 * Used by the iterative solver (iterative_solver.cxx) and the solve for the coefficients
 * (interpolation_solve.cxx). Not checked: n >= 0, rows > 0.
 */
#ifndef csrbf_row_blocks_h
#define csrbf_row_blocks_h

#include "vtkSMPTools.h"

#include <algorithm>

namespace csrbf
{

/// The number of blocks of `rows` rows that cover [0, n).
inline int row_block_count(int n, int rows)
{
  return (n + rows - 1) / rows;
}

/// Calls f(block, begin, end) for every block of `rows` rows of [0, n), in parallel; the last
/// block ends at n.
template<class F>
void for_each_row_block(int n, int rows, F&& f)
{
  vtkSMPTools::For(0,
    row_block_count(n, rows),
    1,
    [&](vtkIdType first, vtkIdType last)
    {
      for (vtkIdType s = first; s < last; ++s)
      {
        const int begin = static_cast<int>(s) * rows;
        f(static_cast<int>(s), begin, std::min(n, begin + rows));
      }
    });
}

} // namespace csrbf

#endif
