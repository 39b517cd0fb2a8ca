/**
 * The sparse method of spd_solver.h for large systems, with a choice of ordering for the
 * benchmarks and tests that compare them. The landmark transform uses make_sparse_solver()
 * (spd_solver.h), which takes the ordering measured best.
 */
#ifndef csrbf_sparse_solver_h
#define csrbf_sparse_solver_h

#include "spd_solver.h"

namespace csrbf
{

/// Fill-reducing orders of the sparse method.
enum class sparse_ordering
{
  /// The measured choice (make_sparse_solver()): AMD where its factor is cheap for its size,
  /// else the geometric nested dissection of geometric_order.h up to 300 000 landmarks and METIS
  /// above.
  geometric,
  /// CHOLMOD's own default: AMD, and METIS where AMD fills much.
  cholmod_default
};

/**
 * A supernodal Cholesky factorisation (CHOLMOD, with the BLAS the system provides) on the
 * given choice of order. Without coordinates (coords == nullptr) the geometric choice falls back
 * to CHOLMOD's own.
 */
std::unique_ptr<spd_solver> make_sparse_solver(sparse_ordering ordering);

} // namespace csrbf

#endif
