/**
 * Small dense solver (Householder QR) and row-pointer matrix allocation.
 */
#ifndef csrbf_dense_solver_h
#define csrbf_dense_solver_h

namespace csrbf
{

// Module-level dense system, one per process.
extern int DenseDim;          // order n of the dense system: 4
extern float DenseMatrix[16]; // M row by row on entry; its factorisation on return
extern float DenseRhs[4];     // b on entry; x with M x = b on return

double vector_norm(const float* v, int n);
double vector_dot(const float* a, const float* b, int n);
void vector_scale(float s, float* v, int n);
void vector_axpy(float s, const float* a, float* y, int n);
void householder_factor(int n, int m, float* heads);
void householder_forward_solve(float* b, int n, int m);
void householder_back_transform(float* heads, float* b, int n, int m);
void dense_solve();

float** allocate_matrix(int nrl, int nrh, int ncl, int nch);
void free_matrix(float** m, int nrl, int nrh, int ncl, int nch);

} // namespace csrbf

#endif
