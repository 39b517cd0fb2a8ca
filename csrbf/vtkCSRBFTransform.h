/**
 * @class   vtkCSRBFTransform
 * @brief   a landmark warp with compactly supported radial basis functions
 *
 * vtkCSRBFTransform takes a set of source landmarks s_j and a set of target landmarks t_j (n of
 * each, landmark j of one set goes with landmark j of the other) and warps space so that every
 * source landmark lands on its target:
 *
 *   x' = x + u(x),   u(x) = sum_j phi(|x - s_j|) c_j  +  a_0 + A (x - m) / sigma,
 *
 * where phi is Wendland's function phi(r) = (1 - r/R)^4 (4r/R + 1) for r < R and 0 beyond, R the
 * support radius, c_j the radial coefficients (one 3-vector per landmark), and the last two terms
 * the affine part, written about the centroid m of the source landmarks and scaled by their RMS
 * distance sigma from it. It is used like vtkThinPlateSplineTransform: set the two landmark sets
 * and put the transform in any pipeline (vtkTransformPolyDataFilter, vtkTransformFilter,
 * vtkImageReslice, ...). Unlike the thin-plate spline, a landmark reaches only the points within
 * R of it: the system is sparse (about 30 couplings per landmark with the automatic radius), it
 * is solved by a sparse Cholesky factorisation instead of a dense one, and evaluating a point
 * visits only the landmarks near it.
 *
 * The coefficients solve the interpolation conditions u(s_i) = t_i - s_i:
 *
 *   AffineModeToGlobal (default): the saddle-point system [A + lambda I, P; P', 0] [c; a] =
 *     [t - s; 0] with P the rows [1, (s_i - m) / sigma]. The affine part applies everywhere, as
 *     the thin-plate spline's does, so the field is continuous and a point far from every
 *     landmark follows the best affine map of the landmarks.
 *   AffineModeToNone: (A + lambda I) c = t - s and no affine part. A is positive definite for any
 *     n >= 1 distinct landmarks (Wendland's function is positive definite in 3-D), the field is
 *     strictly local, and a point farther than R from every source landmark does not move at all.
 *
 * A(i, j) = phi(|s_i - s_j|). Regularization lambda > 0 trades exactness for smoothness: the
 * landmarks are then approximated, not interpolated, which suits noisy landmarks.
 *
 * Methods. The update chooses its factorisation by the number of distinct source landmarks n.
 * Up to GetLargeSystemThreshold() (2 500) it uses the library's envelope (skyline) Cholesky in
 * double precision, on a breadth-first order over the landmark neighbourhoods: it has the least
 * overhead, and below the threshold it is the fastest (2 000 landmarks on a sphere: 24 ms
 * against 35 ms). Its work grows like n times the square of the band, which on a surface grows
 * like the square root of n, so above the threshold the update uses a supernodal sparse
 * Cholesky factorisation (CHOLMOD, with the system's BLAS) on a fill-reducing order: AMD where
 * its factor is cheap, otherwise a nested dissection computed from the landmark geometry (up to
 * 300 000 landmarks) or METIS (above). Its work and memory grow like the factor's fill: 32 000
 * landmarks on a sphere update in 0.6 s instead of the envelope's 3.4 s, and 10^6 in about 35 s
 * and 4.5 GB. docs/PERFORMANCE.md has the measurements. The SolverMethod property forces
 * either method.
 *
 * Progress. A long update reports its progress with vtkCommand::ProgressEvent (call data: a
 * double from 0 to 1), ending at 1.
 *
 * Updating again. The update keeps what depends only on the source landmarks, the radius, the
 * affine mode and the regularisation (neighbourhoods, order, factorisation, affine Schur
 * complement). When only the target landmarks changed since the last update, it solves again
 * with the factorisation it has, which costs a small fraction of a full update.
 *
 * Precision. Everything is computed in double precision: the landmarks are read as doubles,
 * the matrix, its factor, the coefficients and every evaluation are double. A point stored as
 * float (the default type of vtkPoints) is rounded once, when its result is stored. With the
 * double factorisation the landmarks are reproduced to about 1e-12 of the landmarks' extent
 * (well-separated landmarks, lambda = 0); float output adds its own rounding of half a unit in
 * the last place of each coordinate.
 *
 * Evaluation. Every point's result depends on its coordinates alone (there is no cache keyed by
 * point id): the landmarks within R are visited in a fixed order and summed in that order, so
 * TransformPoint, TransformPoints on any number of threads, with any vtkSMPTools back end, and a
 * mesh processed in pieces give the same bits. TransformPoints and TransformPointsNormalsVectors
 * run in parallel over the points with vtkSMPTools; normals and vectors go through the Jacobian
 * of the field, as VTK's own transforms do. The derivative is analytic and continuous (also at
 * r = R). The inverse uses vtkWarpTransform's Newton iteration, and GetInverse() follows later
 * edits of the landmarks.
 *
 * Threads. After the update, concurrent TransformPoint calls from several threads are safe (the
 * evaluation reads only state that the update wrote), and separate transforms may update at the
 * same time in separate threads: nothing is shared between objects.
 *
 * Bad input. The update reports an error with vtkErrorMacro and leaves the identity transform
 * (every point stays where it is) when: no landmarks are set or the sets are empty; the two sets
 * hold different numbers of points; a landmark coordinate is not finite; the factorisation
 * fails (a matrix that is not numerically positive definite); memory runs out. Source landmarks
 * closer to each other than 1e-6 R are treated as one landmark: if their targets differ, a
 * warning names them and the merged landmark goes to the mean of their targets (the least-squares
 * choice). In global mode with landmarks that do not span 3-D (fewer than four, or all coplanar
 * or collinear) the affine part keeps only the directions they span (the least-squares solution
 * of least norm) and the landmarks are still reproduced.
 *
 * @warning
 * The landmark points are read at update time, not copied when set: edit them and call their
 * Modified() (or the transform's) to have the next use solve again, as with the thin-plate spline.
 *
 * @sa
 * vtkThinPlateSplineTransform vtkWarpTransform vtkTransformPolyDataFilter vtkShapeTransform
 */

#ifndef vtkCSRBFTransform_h
#define vtkCSRBFTransform_h

#include "vtkWarpTransform.h"

#include <memory> // for std::unique_ptr
#include <vector> // for std::vector

class vtkPoints;

#define VTK_CSRBF_AFFINE_NONE 0
#define VTK_CSRBF_AFFINE_GLOBAL 1

#define VTK_CSRBF_SOLVER_AUTOMATIC 0
#define VTK_CSRBF_SOLVER_ENVELOPE 1
#define VTK_CSRBF_SOLVER_SPARSE 2
#define VTK_CSRBF_SOLVER_ITERATIVE 3

class vtkCSRBFTransform : public vtkWarpTransform
{
public:
  vtkTypeMacro(vtkCSRBFTransform, vtkWarpTransform);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /**
   * Create an identity transform: no landmarks, automatic radius, global affine part, no
   * regularisation, automatic solver choice.
   */
  static vtkCSRBFTransform* New();

  ///@{
  /**
   * The source landmarks s_j and the target landmarks t_j. The transform holds a counted
   * reference to each set, and its MTime includes theirs, so that an edited set (followed by its
   * Modified()) is solved again at the next use. Both nullptr by default.
   */
  void SetSourceLandmarks(vtkPoints* source);
  vtkGetObjectMacro(SourceLandmarks, vtkPoints);
  void SetTargetLandmarks(vtkPoints* target);
  vtkGetObjectMacro(TargetLandmarks, vtkPoints);
  ///@}

  ///@{
  /**
   * Support radius R of Wendland's function. Default 0: automatic. The automatic radius is the
   * median, over (a sample of up to 1000 of) the source landmarks, of the distance from a landmark
   * to its 30th nearest other landmark, so that a landmark has about 30 others within reach. With
   * 30 or fewer landmarks it is half the diagonal of their bounding box, and 1 when that
   * box is a single point. A negative value is stored as 0.
   */
  void SetSupportRadius(double radius);
  vtkGetMacro(SupportRadius, double);
  ///@}

  /**
   * The radius the last update used: SupportRadius, or the automatic radius when that is 0.
   * 0 before the first update and after one that failed.
   */
  double GetSupportRadiusInUse();

  ///@{
  /**
   * The affine part: VTK_CSRBF_AFFINE_GLOBAL (default; applies everywhere, the field is
   * continuous, as with the thin-plate spline) or VTK_CSRBF_AFFINE_NONE (strictly local: no
   * polynomial part, a point farther than R from every source landmark stays where it is).
   */
  vtkSetClampMacro(AffineMode, int, VTK_CSRBF_AFFINE_NONE, VTK_CSRBF_AFFINE_GLOBAL);
  vtkGetMacro(AffineMode, int);
  void SetAffineModeToNone() { this->SetAffineMode(VTK_CSRBF_AFFINE_NONE); }
  void SetAffineModeToGlobal() { this->SetAffineMode(VTK_CSRBF_AFFINE_GLOBAL); }
  const char* GetAffineModeAsString();
  ///@}

  ///@{
  /**
   * Regularisation lambda: the update solves with A + lambda I instead of A. Default 0, exact
   * interpolation; larger values smooth noisy landmarks (A has 1 on its diagonal, so lambda is
   * relative to that). Same structure, same cost. A negative value is stored as 0.
   */
  void SetRegularization(double lambda);
  vtkGetMacro(Regularization, double);
  ///@}

  ///@{
  /**
   * Which factorisation the update uses: VTK_CSRBF_SOLVER_AUTOMATIC (default; the envelope up
   * to GetLargeSystemThreshold() distinct landmarks, the sparse method above),
   * VTK_CSRBF_SOLVER_ENVELOPE or VTK_CSRBF_SOLVER_SPARSE.
   */
  vtkSetClampMacro(SolverMethod, int, VTK_CSRBF_SOLVER_AUTOMATIC, VTK_CSRBF_SOLVER_ITERATIVE);
  vtkGetMacro(SolverMethod, int);
  void SetSolverMethodToAutomatic() { this->SetSolverMethod(VTK_CSRBF_SOLVER_AUTOMATIC); }
  void SetSolverMethodToEnvelope() { this->SetSolverMethod(VTK_CSRBF_SOLVER_ENVELOPE); }
  void SetSolverMethodToSparse() { this->SetSolverMethod(VTK_CSRBF_SOLVER_SPARSE); }
  void SetSolverMethodToIterative() { this->SetSolverMethod(VTK_CSRBF_SOLVER_ITERATIVE); }
  const char* GetSolverMethodAsString();
  ///@}

  /**
   * The number of distinct source landmarks above which the automatic choice takes the sparse
   * method.
   */
  static int GetLargeSystemThreshold();

  /**
   * The method the last update solved with (VTK_CSRBF_SOLVER_ENVELOPE, VTK_CSRBF_SOLVER_SPARSE or
   * VTK_CSRBF_SOLVER_ITERATIVE; a direct one when the iterative method fell back), or
   * VTK_CSRBF_SOLVER_AUTOMATIC before any factorisation.
   */
  int GetSolverMethodInUse();

  ///@{
  /**
   * The iterative method's stopping rule: it stops once every landmark is reproduced to within
   * IterativeTolerance times the diagonal of the target landmarks' bounding box (the largest
   * component of the true residual, checked at the end in double precision). Default 1e-9,
   * below the precision of a float coordinate. Values below 1e-14 are raised to 1e-14. Direct
   * methods solve exactly and do not read it.
   */
  void SetIterativeTolerance(double tolerance);
  vtkGetMacro(IterativeTolerance, double);
  ///@}

  /**
   * The number of distinct source landmarks above which the automatic choice takes the
   * iterative method.
   */
  static int GetIterativeThreshold();

  /**
   * The conjugate-gradient iterations of the last update's solve (all its passes together;
   * when it fell back to a direct method, those run before the fallback), 0 when a direct
   * method solved.
   */
  int GetNumberOfIterations();

  /**
   * The number of factorisations done so far by this object (a target-only edit solves again
   * without one). For tests and benchmarks.
   */
  int GetNumberOfFactorizations();

  /**
   * Get the MTime: the latest of the transform's own and of the two landmark sets'.
   */
  vtkMTimeType GetMTime() override;

  ///@{
  /**
   * Transform a set of points (and normals and vectors), in parallel with vtkSMPTools. The
   * results are those of TransformPoint on each point, bit for bit. Output arrays are appended
   * to, as vtkAbstractTransform's versions do.
   */
  void TransformPoints(vtkPoints* inPts, vtkPoints* outPts) override;
  void TransformPointsNormalsVectors(vtkPoints* inPts,
    vtkPoints* outPts,
    vtkDataArray* inNms,
    vtkDataArray* outNms,
    vtkDataArray* inVrs,
    vtkDataArray* outVrs,
    int nOptionalVectors = 0,
    vtkDataArray** inVrsArr = nullptr,
    vtkDataArray** outVrsArr = nullptr) override;
  ///@}

  /**
   * Make another transform of the same type.
   */
  vtkAbstractTransform* MakeTransform() override;

protected:
  vtkCSRBFTransform();
  ~vtkCSRBFTransform() override;

  /**
   * Solve for the coefficients when the transform or a landmark set has changed.
   */
  void InternalUpdate() override;

  /**
   * The two steps of the update: merge the source landmarks, build the matrix and factor it
   * (false on failure, after an error message), then solve for the coefficients of the targets.
   * s and t hold the landmarks, x y z after each other.
   */
  bool Factor(const std::vector<double>& s, int count);
  bool SolveField(const std::vector<double>& s, const std::vector<double>& t);

  /**
   * Factor the assembled matrix with a direct method (the envelope or the sparse one, as
   * SolverMethod and the size say) and prepare the affine part; false after an error message.
   * The direct path of Factor, and the fallback of an iterative solve that did not converge.
   */
  bool FactorDirectly();

  /**
   * Copy the settings and landmarks of another vtkCSRBFTransform (used by GetInverse()).
   */
  void InternalDeepCopy(vtkAbstractTransform* transform) override;

  ///@{
  /**
   * x' = x + u(x), and its Jacobian I + du/dx.
   */
  void ForwardTransformPoint(const float in[3], float out[3]) override;
  void ForwardTransformPoint(const double in[3], double out[3]) override;
  void ForwardTransformDerivative(const float in[3], float out[3], float derivative[3][3]) override;
  void ForwardTransformDerivative(const double in[3],
    double out[3],
    double derivative[3][3]) override;
  ///@}

  // Landmark sets (counted references); nullptr by default.
  vtkPoints* SourceLandmarks;
  vtkPoints* TargetLandmarks;
  // Support radius; 0 = automatic.
  double SupportRadius;
  // VTK_CSRBF_AFFINE_GLOBAL or VTK_CSRBF_AFFINE_NONE.
  int AffineMode;
  // Diagonal regularisation lambda; 0 = exact interpolation.
  double Regularization;
  // VTK_CSRBF_SOLVER_AUTOMATIC, _ENVELOPE, _SPARSE or _ITERATIVE.
  int SolverMethod;
  // The iterative method's stopping rule, relative to the targets' bounding-box diagonal.
  double IterativeTolerance;
  // The solved field and what the update keeps for a target-only edit; the layout is private to
  // the implementation. Owned.
  struct Field;
  std::unique_ptr<Field> State;

private:
  vtkCSRBFTransform(const vtkCSRBFTransform&) = delete;
  void operator=(const vtkCSRBFTransform&) = delete;
};

#endif
