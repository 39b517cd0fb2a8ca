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
 * is solved by sparse methods (preconditioned conjugate gradients, or a sparse Cholesky
 * factorisation) instead of a dense factorisation, and evaluating a point visits only the
 * landmarks near it.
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
 * Levels. A long reach on a dense boundary (what a volume morph needs to keep its cells) would
 * make A's rows grow like n R^2. With CoarseRadius larger than R the field is instead a sum of
 * levels from that radius down to R, each level interpolating what the coarser ones left over on
 * a nested, well-spread subset of the landmarks (see SetCoarseRadius): the reach of the coarse
 * radius at about the cost of R. Each level is solved as described below; the affine part comes
 * with the coarsest. A level whose matrix would not fit in memory (MemoryLimit) is refused before
 * it is built.
 *
 * Methods. The update chooses its method by the number n of distinct source landmarks
 * (SolverMethod automatic, the default):
 *
 *   n <= GetLargeSystemThreshold() (2 500): the library's envelope (skyline) Cholesky in double
 *     precision, on a breadth-first order over the landmark neighbourhoods. It has the least
 *     overhead (2 000 landmarks on a sphere update in about 25 ms) and its factor makes every
 *     later target-only edit two triangular solves (under 1 ms there).
 *   n > GetIterativeThreshold() (the same 2 500): the iterative method, conjugate gradients
 *     preconditioned by an incomplete Cholesky factorisation (IC(0)), in parallel with
 *     vtkSMPTools. On evenly spread landmarks, and on random points in a volume, it takes about
 *     12 iterations whatever n, and its memory is the matrix and a preconditioner of the same
 *     size: no factor with fill. Measured (bench/bench_iterative, 2 shared cores, strictly local,
 *     about 30 landmarks within reach, whole Update()): 10^5 points on a sphere 0.4 to 0.6 s
 *     against the sparse Cholesky's 2.5 to 4.3 s; 10^5 random points in a cube 0.5 s against 7.2
 *     s; 10^6 on a sphere 3.3 to 7 s and 0.9 GB, where CHOLMOD takes 35 to 70 s and 4 GB.
 *   Fallback: when the iteration stalls, or its rate so far says it would need more than 150
 *     iterations (nearly coincident landmarks, a radius reaching hundreds of landmarks), the
 *     update factors the same matrix with the direct method (the sparse Cholesky above 2 500
 *     landmarks, the envelope below) and solves exactly as that method does when asked for: the
 *     same result, bit for bit. Where the rows of the matrix hold more than 500 entries on
 *     average the automatic choice takes the direct method from the start.
 *   Uneven landmarks: the automatic choice gives each iterative solve of a level of n landmarks a
 *     budget of 34 iterations up to 10^5 landmarks, 4 + 30 sqrt(n / 10^5) above (the rule for
 *     repeated edits below, applied to one solve: what a direct factor is worth). At its 8th
 *     iteration the rate at which the residual fell over the 5 iterations before, carried on to the
 *     tolerance, predicts the count; when that exceeds the budget the solve is given up there and
 *     the level is factored directly and solved as the fallback does: the direct method's result,
 *     bit for bit, and its factor kept for the edits that follow. Measured (bench_large, update):
 *     the refined scan (150 818 landmarks, 16 to 112 within reach of one between the 10th and 90th
 *     percentiles) needs 46 iterations and is predicted at 41 to 51, so it is factored from the
 *     update (8 iterations and the preconditioner spent, 0.3 to 0.4 s); evenly spread landmarks on
 *     a sphere (12 iterations) and a graded boundary whose spacing grows smoothly 100:1 (11) are
 *     predicted at 10 to 12 and stay iterative. Landmarks with near twins (points of overlapping
 *     scans: about 50 iterations on a sphere where every third landmark has one) are given up as
 *     well. There is no budget with SetSolverMethodToIterative, nor when the direct factor might
 *     not fit (as below).
 *
 * The sparse method is a supernodal Cholesky factorisation (CHOLMOD, with the system's BLAS) on
 * a fill-reducing order; its work and memory grow like the factor's fill (32 000 landmarks on a
 * sphere in about 0.6 s, 10^6 in about 35 s and 4.5 GB). docs/PERFORMANCE.md has the
 * measurements. GetSolverMethodInUse() says which method solved, GetNumberOfIterations() how many
 * iterations ran.
 *
 * What an edit costs. A target-only edit (only the target landmarks changed) reuses what the
 * update built. With a direct method it is two triangular solves per component: 0.1 s at 10^5
 * landmarks on a sphere, 10 to 20 times less than the first update. With the iterative method
 * it is a new conjugate-gradient solve that starts from the previous coefficients (no assembly,
 * no preconditioner): some 10 iterations, 0.2 s at 10^5 and 1.6 to 2.4 s at 10^6, about half a
 * first update. The direct factorisation's extra cost on the first update is therefore repaid after
 * about 15 target-only edits of the same sources (13 at 5 000 landmarks, 16 at 10^4 and at
 * 10^6), and after one or two where the iteration needs many iterations (unevenly spaced
 * landmarks). The automatic choice therefore changes to the direct method by itself during a run
 * of edits (below); to have the direct factor from the first update on, ask for it
 * (SetSolverMethodToSparse, or SetSolverMethodToEnvelope up to some 10^4 landmarks).
 * SetSolverMethodToIterative asks for the iterative method at any size and for every edit (it
 * still falls back when it cannot converge).
 *
 * Repeated edits. The automatic choice follows a run of target-only edits of one landmark set,
 * level by level, with a rule on counted work (not on time: the same landmarks and edits change
 * at the same edit on any machine). An edit with a kept direct factor costs its two triangular
 * solves, the processor time of about 4 conjugate-gradient iterations of the same level; a level
 * solved iteratively counts the iterations of its edits beyond 4 each, what it pays for not
 * having the factor. Before an edit, when that count and the next edit's share (as if it ran as
 * many iterations as the level's last solve) reach 30, times sqrt(n / 10^5) above 10^5 landmarks
 * (a direct factor, the assembly aside, is worth about 40 to 90 iterations of the same level up
 * to 10^5 landmarks on a surface, about 200 at 10^6), the level is factored directly with the
 * sparse method and the factor is kept: that edit and every later one are two triangular solves
 * per component, exact, and GetSolverMethodInUse() reports VTK_CSRBF_SOLVER_SPARSE (the finest
 * level's method). Evenly spread landmarks, whose edits take about 8 iterations from the previous
 * coefficients, change at the 8th edit; a refined scan, whose update would take 46 iterations
 * and whose edits 30 each (0.7 s, against 0.09 s with the factor), is factored at its update
 * already (the budget above). Over 50 edits (bench_large --edits 50, bench/notes-iterative.md;
 * a shared machine) the automatic choice then takes 1.1 times the processor time of the better
 * fixed method (the sparse one) on the sphere at 10^5 and 1.04 times on the scan (the 8 iterations
 * given up at its update), where the iterative method alone takes 1.4 and 6.6 times; on the graded
 * boundary 1.16 times (it changes at the 16th edit; the iterative method alone 1.5 times). In
 * wall-clock time on two otherwise idle cores the iterative method's edits of the sphere run on
 * both and cost about what the factor's do, so there the change does not pay (1.4 times the
 * iterative method over 50 edits); on a loaded machine it does. A short run may pay for a factor it
 * does not repay: up to about twice the iterative method's time for the edits up to the change. The
 * count starts again whenever a level is built again: other source landmarks or an edit of them,
 * another support radius, coarse radius, affine mode, regularisation or solver method. There is no
 * change when a method is asked for, nor when the factor's estimated size (1.5 log2(n) times the
 * matrix's entries, 8 bytes each) exceeds MemoryLimit (or the memory available): at 10^7 landmarks
 * the edits stay iterative. PrintSelf shows each level's count and the edit at which it changed.
 *
 * Progress. A long update reports its progress with vtkCommand::ProgressEvent (call data: a
 * double from 0 to 1), ending at 1.
 *
 * Updating again. The update keeps what depends only on the source landmarks, the radius, the
 * affine mode and the regularisation (neighbourhoods, matrix, factorisation or preconditioner,
 * affine Schur complement). When only the target landmarks changed since the last update, it
 * solves again with what it has (see above for the cost).
 *
 * Precision. Everything is computed in double precision: the landmarks are read as doubles,
 * the matrix, its factor, the coefficients and every evaluation are double. A point stored as
 * float (the default type of vtkPoints) is rounded once, when its result is stored. With a
 * direct factorisation the landmarks are reproduced to about 1e-12 of the landmarks' extent
 * (well-separated landmarks, lambda = 0). The iterative method stops once every landmark is
 * within IterativeTolerance (default 1e-9) of the targets' bounding-box diagonal, checked on
 * the true residual in double precision at the end; float output adds its own rounding of half
 * a unit in the last place of each coordinate. Both give the same bits on any number of
 * threads and with any vtkSMPTools back end.
 *
 * Evaluation. Every point's result depends on its coordinates alone (there is no cache keyed by
 * point id): the candidates near a point (the landmarks of the grid cells within reach) are
 * evaluated four at a time, in a fixed order, each of four partial sums taking every fourth
 * landmark, the sums added at the end in a fixed order; every level of a multilevel field is
 * summed in the same visit of the point. So TransformPoint, TransformPoints on any number of
 * threads, with any vtkSMPTools back end, in any order of the points, and a mesh processed in
 * pieces give the same bits (and so does a processor without AVX2: no fused multiply-add is
 * used). TransformPoints and TransformPointsNormalsVectors run in parallel over blocks of 8192
 * points with vtkSMPTools, each block visited along a space-filling curve so that consecutive
 * points find their landmarks in cache (a mesh in any order warps at about the same speed), the
 * points read and written straight in float and double arrays; they take 320 KiB of work space
 * per thread and nothing that grows with the mesh. Cost: about three times as many candidates
 * as landmarks within reach on a surface (cells and rows out of reach are skipped; at the
 * automatic radius 84 candidates for 29 landmarks within reach), see docs/PERFORMANCE.md
 * ("Warp throughput"). Normals and vectors go through the Jacobian of the field, as VTK's own
 * transforms do. The derivative is analytic and continuous (also at r = R). The inverse is Newton's
 * method with vtkWarpTransform's stopping rule (InverseTolerance, InverseIterations), started from
 * a guess the landmarks give: near target landmark t_k, the source s_k shifted by the offset from
 * t_k. Where the field folds space a point has several preimages, and this picks the one the
 * landmarks name (a target landmark goes back to its own source), where vtkWarpTransform's guess 2p
 * - f(p) may land on another. The target landmarks are indexed at the update, so inverse calls from
 * several threads are safe too. GetInverse() follows later edits of the landmarks.
 *
 * Threads. After the update, concurrent TransformPoint calls from several threads are safe (the
 * evaluation reads only state that the update wrote), and separate transforms may update at the
 * same time in separate threads: nothing is shared between objects.
 *
 * Bad input. The update reports an error with vtkErrorMacro and leaves the identity transform
 * (every point stays where it is) when: no landmarks are set or the sets are empty; the two sets
 * hold different numbers of points; a landmark coordinate is not finite; the source or the target
 * landmarks lie too far apart for the squares of their distances (the diagonal of their bounding
 * box beyond about 1e154); SupportRadius, CoarseRadius or Regularization is infinite;
 * CoarseRadius asks for more than 64 levels (see SetCoarseRadius); the factorisation fails (a matrix that is not numerically positive definite); memory runs out. Source landmarks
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
#include <string> // for std::string
#include <vector> // for std::vector

class vtkIdList;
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
   * The radius the last update used: SupportRadius, or the automatic radius when that is 0 (the
   * finest level's radius). 0 before the first update and after one that failed.
   */
  double GetSupportRadiusInUse();

  ///@{
  /**
   * The coarse radius of a multilevel field. Default 0: one level, of the radius above, as
   * always. A coarse radius larger than that radius makes the field a sum of levels,
   *
   *   u = u_0 + u_1 + ... + u_{L-1},
   *
   * from the coarse radius R_0 down to the radius above, R_{L-1}, the radii falling
   * geometrically by at most a factor 2 a level. Level l interpolates what the levels before it
   * left over, at a subset X_l of the landmarks, nested (X_0 c X_1 c ... c X_{L-1} = every
   * landmark) and well spread: a greedy thinning in which each level's landmarks have about as
   * many others within R_l as the finest level's have within R_{L-1}; landmarks symmetric across
   * an axis plane through the centre of their bounding box (a 2-D case's two faces, a symmetry
   * plane) give levels just as symmetric, so that the field keeps the symmetry one level has
   * (field_levels.h). So every landmark is still reproduced, the coarse levels give the field
   * the reach of R_0 (smooth, large-scale motion: what keeps a volume mesh from folding) and
   * every level's matrix has about the same number of entries a row: the update costs about as
   * much as one level at the fine radius, where one level at R_0 would cost (R_0 / R_{L-1})^2
   * times more on a surface. The affine part (global mode) is fitted once, with the coarsest
   * level; the regularisation applies to every level; each level is solved as one level is
   * (SolverMethod, the same tolerance). GetNumberOfLevels() and the GetLevel...() methods report
   * what the update chose. A negative value is stored as 0. A field has at most 64 levels: a
   * coarse radius more than 2^63 times the radius above (a cluster of landmarks far smaller than
   * the spread of the others, with the automatic radius) is refused by the update with an error,
   * and the transform is the identity.
   */
  void SetCoarseRadius(double radius);
  vtkGetMacro(CoarseRadius, double);
  ///@}

  /**
   * What the last update built: the number of levels (1 for one level, 0 before an update and
   * after one that failed), and for level l (coarsest first) its radius, its number of distinct
   * landmarks, the mean number of others within its radius (measured on a sample) and the ids of
   * its landmarks in the source landmarks (the first of each group of coincident ones).
   */
  int GetNumberOfLevels();
  double GetLevelRadius(int level);
  vtkIdType GetLevelNumberOfLandmarks(int level);
  double GetLevelNeighbours(int level);
  void GetLevelLandmarkIds(int level, vtkIdList* ids);

  ///@{
  /**
   * The memory, in bytes, that one level's matrix may take. Default 0: the memory the system has
   * available at the update. A level that would need more (about 24 bytes for each landmark and
   * each of its neighbours within reach: the matrix and its preconditioner) is refused before
   * it is assembled, with an error that gives the estimate and the transform left the identity,
   * rather than the process being killed when memory runs out.
   */
  void SetMemoryLimit(double bytes);
  vtkGetMacro(MemoryLimit, double);
  ///@}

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
   * Which method the update uses: VTK_CSRBF_SOLVER_AUTOMATIC (default; the envelope up to
   * GetLargeSystemThreshold() distinct landmarks, the iterative method above, with a direct
   * method as its fallback, in place of a solve whose first iterations predict more than a direct
   * factor is worth (uneven landmarks) and, over a run of target-only edits, a direct factor kept
   * once the edits would have paid for it), VTK_CSRBF_SOLVER_ENVELOPE, VTK_CSRBF_SOLVER_SPARSE or
   * VTK_CSRBF_SOLVER_ITERATIVE (which falls back to a direct method when it cannot converge).
   * See the class description for what each costs.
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
   * The number of distinct source landmarks above which a direct factorisation is the sparse
   * method rather than the envelope.
   */
  static int GetLargeSystemThreshold();

  /**
   * The method the last update solved with (VTK_CSRBF_SOLVER_ENVELOPE, VTK_CSRBF_SOLVER_SPARSE or
   * VTK_CSRBF_SOLVER_ITERATIVE; a direct one when the iterative method fell back, or when the
   * automatic choice gave an iterative solve up on its budget or changed to a kept direct factor
   * over a run of edits), the finest level's with several levels, or VTK_CSRBF_SOLVER_AUTOMATIC
   * before any factorisation.
   */
  int GetSolverMethodInUse();

  ///@{
  /**
   * The iterative method's stopping rule: it stops once every landmark is reproduced to within
   * IterativeTolerance times the diagonal of the target landmarks' bounding box (every component
   * of the true residual, computed at the end in double precision, within that divided by the
   * square root of 3). Default 1e-9,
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
   * The steps of the update (false on failure, after an error message). PlanLevels merges the
   * source landmarks (s, x y z after each other) and chooses the levels, their radii and
   * landmarks; FactorLevel assembles level l's matrix and factors it (or builds its
   * preconditioner); LandmarkDisplacements gives every distinct landmark's displacement, one
   * component after another; SolveLevel solves level l for what the levels before it left over.
   * Their progress events run from progressFrom to progressTo. LevelFits refuses, with an error
   * that gives the estimate, a level (`which`, for the message) of n landmarks with about
   * `neighbours` others within `radius` of each whose matrix would exceed MemoryLimit.
   */
  bool PlanLevels(const std::vector<double>& s, int count);
  bool LevelFits(const std::string& which,
    double n,
    double neighbours,
    double radius,
    bool multilevel);
  bool FactorLevel(int l, double progressFrom, double progressTo);
  std::vector<double> LandmarkDisplacements(const std::vector<double>& s,
    const std::vector<double>& t);
  bool SolveLevel(int l,
    const std::vector<double>& d,
    double tolerance,
    double progressFrom,
    double progressTo);

  /**
   * Factor level l's assembled matrix with a direct method (the envelope or the sparse one, as
   * SolverMethod and the size say) and prepare its affine part; false after an error message.
   * The direct path of FactorLevel, and the fallback of an iterative solve that did not converge.
   */
  bool FactorDirectly(int l, double progressFrom, double progressTo);

  /**
   * True when the automatic choice should factor level l directly before its next target-only
   * edit: the level is solved iteratively, its edits so far and the next one (as many iterations
   * as the last solve) reach what a direct factor is worth, and the factor's estimated size fits
   * in memory (see "Repeated edits" above).
   */
  bool DirectFactorPays(int l);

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

  ///@{
  /**
   * The inverse: Newton's method (csrbf/field/inverse_newton.h) from a first guess drawn from the
   * landmarks (csrbf/field/landmark_correspondence.h), so that a target landmark goes back to its
   * own source landmark and a point near it near it; from vtkWarpTransform's guess 2p - f(p) where
   * no target landmark is within the support radius, or when that Newton solve does not converge.
   */
  void InverseTransformPoint(const float in[3], float out[3]) override;
  void InverseTransformPoint(const double in[3], double out[3]) override;
  void InverseTransformDerivative(const float in[3], float out[3], float derivative[3][3]) override;
  void InverseTransformDerivative(const double in[3],
    double out[3],
    double derivative[3][3]) override;
  ///@}

  // Landmark sets (counted references); nullptr by default.
  vtkPoints* SourceLandmarks;
  vtkPoints* TargetLandmarks;
  // Support radius; 0 = automatic.
  double SupportRadius;
  // Coarse radius of a multilevel field; 0 = one level.
  double CoarseRadius;
  // VTK_CSRBF_AFFINE_GLOBAL or VTK_CSRBF_AFFINE_NONE.
  int AffineMode;
  // Diagonal regularisation lambda; 0 = exact interpolation.
  double Regularization;
  // VTK_CSRBF_SOLVER_AUTOMATIC, _ENVELOPE, _SPARSE or _ITERATIVE.
  int SolverMethod;
  // The iterative method's stopping rule, relative to the targets' bounding-box diagonal.
  double IterativeTolerance;
  // Bytes one level's matrix may take; 0 = the memory available at the update.
  double MemoryLimit;
  // The solved field (its levels) and what the update keeps for a target-only edit; the layout
  // is private to the implementation. Owned.
  struct Level;
  struct Field;
  std::unique_ptr<Field> State;

private:
  vtkCSRBFTransform(const vtkCSRBFTransform&) = delete;
  void operator=(const vtkCSRBFTransform&) = delete;
};

#endif
