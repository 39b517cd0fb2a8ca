#include "envelope_cholesky.h"

namespace csrbf
{
int Neq = 0;
float* Diag = nullptr;
int* Xenv = nullptr;
float* Env = nullptr;
int FactorError = 0;
} // namespace csrbf
