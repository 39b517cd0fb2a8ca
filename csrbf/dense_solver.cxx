/*
 * Defines the one dense 4 x 4 system; the arrays start zeroed.
 */
#include "dense_solver.h"

namespace csrbf
{
int DenseDim = 4;
float DenseMatrix[16];
float DenseRhs[4];
} // namespace csrbf
