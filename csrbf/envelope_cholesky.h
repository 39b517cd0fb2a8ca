/**
 * Envelope (skyline) Cholesky solver for sparse symmetric positive definite systems.
 */
#ifndef csrbf_envelope_cholesky_h
#define csrbf_envelope_cholesky_h

namespace csrbf
{

// Module-level envelope system, one per process; zero-initialised at start-up.
extern int Neq;         // order of the system
extern float* Diag;     // [Neq] diagonal of A, then of L
extern int* Xenv;       // [Neq + 1] 1-based start positions of the rows in Env
extern float* Env;      // [Xenv[Neq] - 1] off-diagonal envelope of the lower triangle
extern int FactorError; // 0 until a pivot is not positive, then 1

int envelope_solve(int mode, float* rhs);
void envelope_factor(int n, int* xenv, float* env, float* diag, int* flag);
void envelope_lower_solve(int n, int* xenv, float* env, float* diag, float* rhs);
void envelope_upper_solve(int n, int* xenv, float* env, float* diag, float* rhs);

} // namespace csrbf

#endif
