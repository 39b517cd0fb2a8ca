/**
 * @class   vtkShapeTransform
 * @brief   warps points with a compactly supported RBF displacement field
 *
 * vtkShapeTransform is a non-linear transform that moves every point x to
 *
 *   x' = x - DisplacementScale * u(x),
 *
 * where each component of u is the CSRBF interpolant solved by vtkMatrixSolver:
 *
 *   u(x) = sum_j phi(|x - p_j|) * coef[PointIndex[j]]
 *          + coef[n] + coef[n+1]*x + coef[n+2]*y + coef[n+3]*z.
 *
 * The sum runs over the constraint points p_j that the locator reports within the support
 * radius R of x, phi is Wendland's function phi(r) = (1 - r/R)^4 (4r/R + 1), coef is the
 * coefficient array of the component and n the number of constraint points. The affine part is
 * added only when the locator reports at least one constraint point: a point with no constraint
 * point within R is left where it is.
 *
 * Install a field with SetSplineParameters, set DisplacementScale, then call Modified() so that
 * the pipeline runs again (SetSplineParameters does not call it). The first TransformPoints after
 * SetSplineParameters evaluates the field at every input point and keeps the displacements in a
 * cache indexed by point id; a later pass over the very same points (the same vtkPoints object,
 * not modified since) only subtracts the cached displacements, scaled by the current
 * DisplacementScale. Any other input (another object, or the same one edited) is evaluated
 * again, and refills the cache. Until the first SetSplineParameters the transform copies its
 * input.
 *
 * Distances, kernel values and the sums of the field are computed in double precision; the cache
 * keeps single precision, and every output coordinate is rounded once when it is stored.
 *
 * The transform only acts on whole point sets (TransformPoints,
 * TransformPointsNormalsVectors), which is how vtkTransformPolyDataFilter drives it. The
 * single-point and derivative entry points do nothing, and the transform has no inverse. Normals
 * and vectors, when given, go through the Jacobian of the warp, as with VTK's own transforms
 * (vectors by J, normals by the inverse transpose of J, then normalised); a pass with them
 * always evaluates the field, since the cache keeps no Jacobian.
 *
 * @warning
 * 1) Nothing is validated. While a field is installed the transform relies on: the constraint
 * points holding n points; the locator answering queries over exactly those points; PointIndex
 * having a row 0 ... n-1 for every point id 0 ... n-1; each coefficient array holding at least
 * n + 4 floats. Within that, bad values do not crash it: a point that no constraint point
 * reaches stays where it is; a constraint point at distance R or more adds no radial term (so a
 * radius of 0 or less adds none at all, and only the affine part moves the points the locator
 * reports); with no constraint points (n = 0) every point stays and the locator is not asked;
 * non-finite coefficients (from a singular solve) make the points they reach non-finite.
 * 2) All field parameters are borrowed: they are neither registered, copied nor freed, and the
 * caller keeps them valid until the next SetSplineParameters or the transform's destruction.
 * 3) The cache is recognised by the identity of the points object and its modification time;
 * points edited in place without a Modified() call are taken for the cached ones.
 * 4) TransformPoint, GetInverse and everything built on InternalTransformPoint or
 * MakeTransform do not work with this transform: TransformPoint leaves its output untouched,
 * and MakeTransform returns nullptr.
 * 5) Not thread-safe: the cache and the neighbour list are per-object scratch state.
 * @sa
 * vtkMatrixSolver vtkTransformPolyDataFilter vtkPointLocator vtkThinPlateSplineTransform
 */

#ifndef vtkShapeTransform_h
#define vtkShapeTransform_h

#include "vtkAbstractTransform.h"

class vtkDataArray;
class vtkIdList;
class vtkPointLocator;
class vtkPoints;

class vtkShapeTransform : public vtkAbstractTransform
{
public:
  vtkTypeMacro(vtkShapeTransform, vtkAbstractTransform);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /**
   * Create a transform in the inactive state (it copies its input). The object factory is asked
   * first for a "vtkShapeTransform"; returns nullptr if no object can be allocated.
   */
  static vtkShapeTransform* New();

  /**
   * Install a displacement field: the support radius R, the constraint points (the centres of
   * the radial terms), the x, y and z coefficient arrays (n + 4 floats each, as vtkMatrixSolver
   * produces them), the inverse index map (entry id is the coefficient row of constraint point
   * id) and a locator built on the constraint points. All pointers are borrowed. Discards the
   * cache, so the next TransformPoints evaluates the field again. Does not call Modified().
   */
  void SetSplineParameters(float radius,
    vtkPoints* points,
    float* coefficientsX,
    float* coefficientsY,
    float* coefficientsZ,
    int* pointIndex,
    vtkPointLocator* locator);

  /**
   * Factor applied to the displacement: x' = x - DisplacementScale * u(x). Written directly by
   * the caller; changing it does not modify the transform. Default 1.0. Not read until a field is
   * installed.
   */
  float DisplacementScale;

  ///@{
  /**
   * Read-only view of the state: Active is true once a field is installed, CacheValid once the
   * displacements of the current field are in the cache. Both false initially.
   */
  bool GetActive() const { return this->Active; }
  bool GetCacheValid() const { return this->CacheValid; }
  ///@}

  /**
   * The cached displacements u (one per input point of the last evaluating pass, single
   * precision). Owned by the transform and replaced by every SetSplineParameters.
   */
  vtkPoints* GetDisplacementCache() const { return this->DisplacementCache; }

  /**
   * Append x - DisplacementScale * u(x) to outPts for every point x of inPts, in input order.
   * Copies the points unchanged while no field is installed.
   */
  void TransformPoints(vtkPoints* inPts, vtkPoints* outPts) override;

  /**
   * Transform the points as TransformPoints does, and append the transformed normals, vectors
   * and optional vectors to their output arrays (each only when both its input and output array
   * are given). Without a field they are copied.
   */
  void TransformPointsNormalsVectors(vtkPoints* inPts,
    vtkPoints* outPts,
    vtkDataArray* inNms,
    vtkDataArray* outNms,
    vtkDataArray* inVrs,
    vtkDataArray* outVrs,
    int nOptionalVectors = 0,
    vtkDataArray** inVrsArr = nullptr,
    vtkDataArray** outVrsArr = nullptr) override;

  /**
   * Does nothing: the transform has no inverse.
   */
  void Inverse() override;

  ///@{
  /**
   * Do nothing: the field is evaluated for whole point sets only. The output (and derivative)
   * are left untouched.
   */
  void InternalTransformPoint(const float in[3], float out[3]) override;
  void InternalTransformPoint(const double in[3], double out[3]) override;
  void InternalTransformDerivative(const float in[3],
    float out[3],
    float derivative[3][3]) override;
  void InternalTransformDerivative(const double in[3],
    double out[3],
    double derivative[3][3]) override;
  ///@}

  /**
   * Returns nullptr: no transform of this type is made on request.
   */
  vtkAbstractTransform* MakeTransform() override;

protected:
  vtkShapeTransform();
  ~vtkShapeTransform() override;

  // The normal and vector arrays of one TransformPointsNormalsVectors call.
  struct Attributes
  {
    vtkDataArray* InNormals;
    vtkDataArray* OutNormals;
    vtkDataArray* InVectors;
    vtkDataArray* OutVectors;
    int NumberOfOptionalVectors;
    vtkDataArray** InOptional;
    vtkDataArray** OutOptional;
    // Appends the attributes of input point i, transformed by the Jacobian J.
    void Append(vtkIdType i, double J[3][3]);
  };

  /**
   * Evaluate the field at every input point, refill the cache and append the warped points;
   * with attributes, also their normals and vectors through the Jacobian.
   */
  void EvaluateField(vtkPoints* inPts, vtkPoints* outPts, Attributes* attributes);

  // Support radius R of the Wendland function. 0 until a field is installed.
  float SupportRadius;
  // Constraint points p_j, borrowed. nullptr until a field is installed.
  vtkPoints* ConstraintPoints;
  // Displacement of every input point of the evaluating pass, at the point's id. Owned.
  vtkPoints* DisplacementCache;
  // True once the displacements of the current field are in the cache.
  bool CacheValid;
  // The points that filled the cache (compared, never dereferenced) and their MTime then.
  vtkPoints* CachePoints;
  vtkMTimeType CachePointsTime;
  // True once SetSplineParameters has been called.
  bool Active;
  // Coefficient arrays (n + 4 floats each), borrowed. nullptr until a field is installed.
  float* CoefficientsX;
  float* CoefficientsY;
  float* CoefficientsZ;
  // PointIndex[id] is the coefficient row of constraint point id, borrowed. nullptr initially.
  int* PointIndex;
  // Locator over the constraint points, borrowed. nullptr until a field is installed.
  vtkPointLocator* Locator;
  // Scratch list for one locator query, allocated for 300 ids. Owned.
  vtkIdList* NeighborIds;

private:
  vtkShapeTransform(const vtkShapeTransform&) = delete;
  void operator=(const vtkShapeTransform&) = delete;
};

#endif
