// Lines 15 to 34 are fixed: the debug text of each accessor there names this file and the line
// the accessor stands on, and readers of that text rely on the numbers. Keep the twenty accessors
// one per line, in this order, and keep the line count above them. Documentation follows below.
#ifndef vtkMatrixSolver_h
#define vtkMatrixSolver_h
#include "vtkObject.h"
class vtkPoints;
class vtkMatrixSolver : public vtkObject
{
public:
  vtkTypeMacro(vtkMatrixSolver, vtkObject);
  void PrintSelf(ostream& os, vtkIndent indent) override;
  static vtkMatrixSolver* New();
  // clang-format off
  virtual void SetPointArray(vtkPoints* v) { this->DebugText(__FILE__, __LINE__, "): setting PointArray to ", v); this->AssignPointArray(v); }
  virtual vtkPoints* GetPointArray() { return this->DebugText(__FILE__, __LINE__, "): returning PointArray address ", this->PointArray); }
  virtual void SetSplineCoeffX(float* v) { this->DebugText(__FILE__, __LINE__, "): setting SplineCoeffX to ", v); this->Assign(this->SplineCoeffX, v); }
  virtual float* GetSplineCoeffX() { return this->DebugText(__FILE__, __LINE__, "): returning SplineCoeffX of ", this->SplineCoeffX); }
  virtual void SetSplineCoeffY(float* v) { this->DebugText(__FILE__, __LINE__, "): setting SplineCoeffY to ", v); this->Assign(this->SplineCoeffY, v); }
  virtual float* GetSplineCoeffY() { return this->DebugText(__FILE__, __LINE__, "): returning SplineCoeffY of ", this->SplineCoeffY); }
  virtual void SetSplineCoeffZ(float* v) { this->DebugText(__FILE__, __LINE__, "): setting SplineCoeffZ to ", v); this->Assign(this->SplineCoeffZ, v); }
  virtual float* GetSplineCoeffZ() { return this->DebugText(__FILE__, __LINE__, "): returning SplineCoeffZ of ", this->SplineCoeffZ); }
  virtual void SetList(int* v) { this->DebugText(__FILE__, __LINE__, "): setting List to ", v); this->Assign(this->List, v); }
  virtual int* GetList() { return this->DebugText(__FILE__, __LINE__, "): returning List of ", this->List); }
  virtual void SetBX(float* v) { this->DebugText(__FILE__, __LINE__, "): setting BX to ", v); this->Assign(this->BX, v); }
  virtual float* GetBX() { return this->DebugText(__FILE__, __LINE__, "): returning BX of ", this->BX); }
  virtual void SetBY(float* v) { this->DebugText(__FILE__, __LINE__, "): setting BY to ", v); this->Assign(this->BY, v); }
  virtual float* GetBY() { return this->DebugText(__FILE__, __LINE__, "): returning BY of ", this->BY); }
  virtual void SetBZ(float* v) { this->DebugText(__FILE__, __LINE__, "): setting BZ to ", v); this->Assign(this->BZ, v); }
  virtual float* GetBZ() { return this->DebugText(__FILE__, __LINE__, "): returning BZ of ", this->BZ); }
  virtual void SetRadius(float v) { this->DebugText(__FILE__, __LINE__, "): setting Radius to ", v); this->Assign(this->Radius, v); }
  virtual float GetRadius() { return this->DebugText(__FILE__, __LINE__, "): returning Radius of ", this->Radius); }
  virtual void SetMax(int v) { this->DebugText(__FILE__, __LINE__, "): setting Max to ", v); this->Assign(this->Max, v); }
  virtual int GetMax() { return this->DebugText(__FILE__, __LINE__, "): returning Max of ", this->Max); }
  // clang-format on

  /*
   * The properties, set and fetched with the accessors above (defaults in parentheses):
   *
   * PointArray (null): the constraint points. Their number is n. The solver holds a counted
   * reference to the points object.
   * List (null): int[n], the ordering; List[i] is the id in PointArray of the point that takes
   * row and column i of the system. Borrowed.
   * BX, BY, BZ (null): float[n] each, the x, y and z displacements to interpolate, in List
   * order (entry i belongs to point List[i]). Borrowed; Solve overwrites them with the radial
   * coefficients.
   * Radius (0.0): the support radius R of Wendland's function
   * phi(r) = (1 - r/R)^4 (4r/R + 1) for r < R, 0 beyond.
   * Max (0): band limit. Row i of the matrix keeps the couplings with the Max - 1 positions
   * before it (i - Max + 1 ... i - 1) and drops those farther left. For an exact interpolant,
   * Max must exceed the largest |i - j| between positions whose points lie closer than R.
   * SplineCoeffX, SplineCoeffY, SplineCoeffZ (null): float[n + 4] each, the coefficients
   * produced by Solve: entry i < n is the radial coefficient of point List[i], entries
   * n ... n + 3 are the affine coefficients of 1, x, y and z. The arrays are allocated with
   * new (std::nothrow) float[n + 4] and belong to whoever fetches them, who releases them with
   * delete[]. The solver never releases them: setting these properties, another Solve or the
   * destruction of the solver only forget the pointers.
   *
   * The setters store the value and call Modified() only when it differs from the stored one.
   * With debugging on (DebugOn) and vtkObject's global warning display on, every accessor
   * passes one text to vtkOutputWindowDisplayDebugText, setters before they compare:
   *   Debug: In <this header>, line <the accessor's line>
   *   vtkMatrixSolver (<this>): vtkMatrixSolver (<this><message><value>
   * followed by an empty line; pointers are written in hexadecimal. This is done in every build
   * type, NDEBUG or not.
   */

  /**
   * Compute the coefficients of the displacement field that interpolates BX, BY and BZ at the
   * points, and store three new coefficient arrays in SplineCoeffX, SplineCoeffY and
   * SplineCoeffZ (directly: no debug text, no Modified()). Afterwards BX, BY and BZ hold the
   * radial coefficients of their component. Returns 1. With no points (n = 0, or no
   * PointArray) the field is zero: three arrays of four zeros.
   *
   * Failures throw the message text (const char*): one per allocation when memory cannot be
   * obtained, "Too many Env entries for the int positions of Xenv" when the envelope would hold
   * INT_MAX entries or more, and "Too many points for the int indices of vtkMatrixSolver" when
   * n + 4 exceeds INT_MAX. A failed Solve releases what it obtained and leaves the properties
   * as they were (BX, BY and BZ may be partly overwritten).
   *
   * Not reentrant: only one Solve may run at a time in a process, even on different objects.
   */
  int Solve();

protected:
  vtkMatrixSolver();
  ~vtkMatrixSolver() override;

  vtkPoints* PointArray;
  float* SplineCoeffX;
  float* SplineCoeffY;
  float* SplineCoeffZ;
  int* List;
  float* BX;
  float* BY;
  float* BZ;
  float Radius;
  int Max;

private:
  vtkMatrixSolver(const vtkMatrixSolver&) = delete;
  void operator=(const vtkMatrixSolver&) = delete;

  // The one place where accessor debug text is composed and displayed; file and line are the
  // calling accessor's. Returns value, so that getters can return what they report.
  template<class T>
  T DebugText(const char* file, int line, const char* message, T value) const;

  // The comparing part of the plain setters: store and call Modified() only on change.
  template<class T>
  void Assign(T& field, T value)
  {
    if (field != value)
    {
      field = value;
      this->Modified();
    }
  }

  // The comparing part of SetPointArray: swaps the counted reference on change.
  void AssignPointArray(vtkPoints* points);
};

/**
 * @class   vtkMatrixSolver
 * @brief   solves for the coefficients of a compactly supported RBF displacement field
 *
 * vtkMatrixSolver carries one CSRBF interpolation problem: n constraint points p_i (in the order
 * given by List), the support radius R of Wendland's function phi and, for each of x, y and z,
 * one displacement b_i per point. Solve finds radial coefficients lambda_i and affine
 * coefficients mu_0 ... mu_3 such that
 *
 *   u(x) = sum_i phi(|x - p_i|) lambda_i + mu_0 + mu_1 x + mu_2 y + mu_3 z
 *
 * takes the value b_i at every p_i, with sum_i lambda_i = sum_i lambda_i x_i
 * = sum_i lambda_i y_i = sum_i lambda_i z_i = 0. The interpolation matrix is assembled within a
 * band of Max - 1 positions in envelope storage, factored once by the envelope Cholesky kernel,
 * and the affine part is found from the 4 x 4 Schur complement. The coefficient arrays are what
 * vtkShapeTransform evaluates.
 *
 * @warning
 * Solve checks none of its inputs: PointArray, List (a permutation of 0 ... n - 1), BX, BY and
 * BZ (n entries each) must be set and consistent, and Radius > 0. Fewer than four points, or
 * points that all lie in one plane, make the affine system singular; the coefficients are then
 * meaningless (infinities or NaNs). A matrix that is not positive definite (possible when Max
 * drops couplings) is not reported either. The solve uses process-wide kernel state.
 *
 * @sa
 * vtkShapeTransform vtkThinPlateSplineTransform
 */

#endif
