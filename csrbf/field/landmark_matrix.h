/**
 * The assembly of the landmark matrix A + lambda I, A(i, j) = phi(|s_i - s_j|), in the
 * compressed-row layout of spd_solver.h (both triangles, columns ascending within a row, the
 * diagonal always present).
 */
#ifndef csrbf_landmark_matrix_h
#define csrbf_landmark_matrix_h

#include "landmark_grid.h"
#include "spd_solver.h"

namespace csrbf
{

/**
 * Assembles A + lambda I over the unknowns.
 *   points          input, the unknowns numbered by cell (landmark_grid.h), grid cells >= R.
 *   inverse_radius  input, 1 / R.
 *   lambda          input, the regularisation added to the diagonal (A's diagonal is 1).
 *   A               output, the matrix; its previous contents are replaced.
 * Row i holds i and every unknown j with |s_i - s_j| < R, in ascending j (the grid's order of
 * visit, since the unknowns are numbered by cell). Rows are built in parallel with vtkSMPTools,
 * each by one fixed sequence of operations, so the result has the same bits on any number of
 * threads. Throws std::bad_alloc when memory runs out.
 */
void assemble_landmark_matrix(const landmark_points& points,
  double radius,
  double inverse_radius,
  double lambda,
  sparse_symmetric_matrix& A);

} // namespace csrbf

#endif
