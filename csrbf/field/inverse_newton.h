/**
 * The preimage of a point under a smooth warp, by Newton's method from a given first guess.
 *
 * Problem. Given a warp f: R^3 -> R^3 with Jacobian J, and a point p, find x with f(x) = p.
 * Where f folds space there are several such x; Newton's method converges to the one whose basin
 * holds the first guess, so the guess decides which preimage comes back (landmark_correspondence.h
 * draws it from the landmarks).
 *
 * Method. From x, with residual r = f(x) - p: solve J(x) dx = -r (3x3, Gaussian elimination with
 * partial pivoting) and take x + dx if it lowers |r|; otherwise halve the step until it does (a
 * backtracking line search, at most `max_halvings` times). Stop when both the last step and the
 * residual are shorter than `tolerance` (absolute, as vtkWarpTransform's InverseTolerance), after
 * `iterations` steps, at a singular Jacobian, or when no halving lowers |r|.
 *
 * Storage. Points are double [3]; the Jacobian is double [3][3], J[i][j] = d f_i / d x_j, as
 * vtkAbstractTransform's derivatives are. The warp comes as a callable
 *   f(const double x[3], double fx[3], double J[3][3])
 * writing f(x) and J(x).
 *
 * Not checked: that p and the guess are finite. Nothing here prints; the caller reports a
 * result that did not converge.
 */
#ifndef csrbf_inverse_newton_h
#define csrbf_inverse_newton_h

#include <cmath>

namespace csrbf
{

/// How a Newton solve ended.
struct newton_result
{
  bool converged = false; ///< step and residual below the tolerance
  int iterations = 0;     ///< Newton steps taken
  double residual = 0;    ///< |f(x) - p| at the returned x
};

/// Solves J dx = b for the 3x3 matrix J (not modified) by Gaussian elimination with partial
/// pivoting. Returns false, with dx unset, when a pivot is zero or not finite.
bool solve_3x3(const double J[3][3], const double b[3], double dx[3]);

/// The maximum number of step halvings in one line search.
constexpr int max_halvings = 30;

/**
 * Newton's method for f(x) = p.
 *   f           input, the warp and its Jacobian (see above).
 *   p           input [3], the point whose preimage is sought.
 *   x           input [3] the first guess; output [3] the last iterate (the preimage when
 *               converged).
 *   tolerance   input, > 0: the absolute bound on both the step and the residual.
 *   iterations  input, >= 1: the most Newton steps.
 */
template<class Warp>
newton_result preimage_newton(Warp&& f,
  const double p[3],
  double x[3],
  double tolerance,
  int iterations)
{
  const double tol2 = tolerance * tolerance;
  double fx[3], J[3][3], r[3];
  f(x, fx, J);
  double rr = 0; // |r|^2 at x
  for (int k = 0; k < 3; ++k)
  {
    r[k] = fx[k] - p[k];
    rr += r[k] * r[k];
  }
  newton_result result;
  while (result.iterations < iterations)
  {
    double dx[3];
    const double minus_r[3] = { -r[0], -r[1], -r[2] };
    if (!solve_3x3(J, minus_r, dx))
    {
      break; // singular Jacobian: x is where space folds
    }
    const double dxdx = dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2];
    // Backtracking: the largest step 2^-m dx that lowers |r|, unless the step is already below
    // the tolerance (then the convergence test below decides).
    double step = 1, trial[3], ftrial[3], Jtrial[3][3], rtrial[3], rr_trial = 0;
    for (int m = 0;; ++m)
    {
      rr_trial = 0;
      for (int k = 0; k < 3; ++k)
      {
        trial[k] = x[k] + step * dx[k];
      }
      f(trial, ftrial, Jtrial);
      for (int k = 0; k < 3; ++k)
      {
        rtrial[k] = ftrial[k] - p[k];
        rr_trial += rtrial[k] * rtrial[k];
      }
      if (rr_trial < rr || m == max_halvings || step * step * dxdx < tol2)
      {
        break;
      }
      step *= 0.5;
    }
    ++result.iterations;
    const bool accepted = rr_trial < rr;
    if (accepted)
    {
      for (int k = 0; k < 3; ++k)
      {
        x[k] = trial[k];
        r[k] = rtrial[k];
        for (int j = 0; j < 3; ++j)
        {
          J[k][j] = Jtrial[k][j];
        }
      }
      rr = rr_trial;
    }
    // Invariant: x, r = f(x) - p, rr = |r|^2 and J = J(x) describe the current iterate.
    if (step * step * dxdx < tol2 && rr < tol2)
    {
      result.converged = true;
      break;
    }
    if (!accepted)
    {
      break; // no step lowers |r|: a local minimum of it that is not a preimage
    }
  }
  result.residual = std::sqrt(rr);
  return result;
}

} // namespace csrbf

#endif
