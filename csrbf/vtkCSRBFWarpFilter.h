/**
 * @class   vtkCSRBFWarpFilter
 * @brief   warp a point set with landmarks taken from a second input
 *
 * vtkCSRBFWarpFilter warps the points of its first input with a vtkCSRBFTransform whose
 * landmarks come from its second input, a point set: its points are the source landmarks s_j,
 * and a 3-component point-data array holds their displacements d_j, so that the target
 * landmarks are t_j = s_j + d_j. The array is chosen with
 *
 *   SetInputArrayToProcess(0, 1, 0, vtkDataObject::FIELD_ASSOCIATION_POINTS, NAME)
 *
 * and is the landmarks' active vectors by default (also when the name is empty). The array is
 * always looked up in the landmarks, whatever port the call names. Such a point set comes from
 * anywhere in a pipeline: a displaced boundary with its displacement array, a reader, a probe.
 *
 * Input 0 is any vtkPointSet (vtkPolyData, vtkUnstructuredGrid, vtkStructuredGrid, ...) and the
 * output is of the same type: the same cells, the same cell and field data, the points warped.
 * The active normals and vectors of the point data go through the Jacobian of the warp, as
 * vtkTransformFilter does (vtkCSRBFTransform::TransformPointsNormalsVectors); the other point
 * arrays pass unchanged. Cell data passes unchanged: the warp has no single Jacobian over a cell.
 * The output points keep the type of the input points (float stays float).
 *
 * The filter keeps one vtkCSRBFTransform (GetTransform()) and hands it SupportRadius,
 * CoarseRadius, AffineMode and Regularization at each execution. Its source landmarks are one
 * vtkPoints object that the filter rewrites only when the landmark points change, so that a new
 * displacement array on the same points solves again with the factorisation the transform
 * already has, at a small fraction of the cost of the first execution.
 *
 * Distributed pipelines. When the filter runs in pieces under MPI (Controller with more than
 * one process), each process warps its own piece of input 0 and may hold any piece of the
 * landmarks, or none. The filter gathers the landmarks of every process (their points and their
 * displacements), in process order, so that every process solves the same system: the piece
 * of each process is then warped with the same bits as one serial pass over the whole mesh
 * with the gathered landmarks. The order of the gathered landmarks is the order of the
 * processes, each contributing its landmarks in its own order; when piece k of a landmark file
 * is read by process k (the usual piece request of a parallel reader), that is the order of the
 * file, and so the result is bit for bit that of a serial run on the whole file. Every process
 * must execute the filter together (the gathering is a collective operation).
 *
 * Progress. The filter reports its progress (vtkCommand::ProgressEvent, UpdateProgress) through
 * the solve, whose share is estimated from the numbers of landmarks and of points, and through
 * the warp, which it runs in blocks of points for that; the result is the same bits as one pass.
 *
 * @warning
 * A SupportRadius, CoarseRadius or Regularization below 0 is refused with an error and an empty
 * output, as are bad landmarks: no array of the selected name (or no active vectors), an array that
 * does not have 3 components or one tuple per landmark point, a displacement or a landmark
 * coordinate that is not finite, no landmark points at all (on every process together), or a failed
 * solve. The filter then reports an error and its output is empty; under MPI every process
 * reports it and outputs nothing. A process with no landmark points needs no array.
 * When every process already holds all the landmarks (the same data given to each), set the
 * Controller to nullptr: gathering would repeat every landmark once per process.
 *
 * @sa
 * vtkCSRBFTransform vtkTransformFilter vtkPointSetAlgorithm vtkMultiProcessController
 */

#ifndef vtkCSRBFWarpFilter_h
#define vtkCSRBFWarpFilter_h

#include "vtkCSRBFTransform.h" // for VTK_CSRBF_AFFINE_NONE, VTK_CSRBF_AFFINE_GLOBAL
#include "vtkPointSetAlgorithm.h"

#include <string> // for std::string
#include <vector> // for std::vector

class vtkCallbackCommand;
class vtkMultiProcessController;
class vtkPoints;

class vtkCSRBFWarpFilter : public vtkPointSetAlgorithm
{
public:
  vtkTypeMacro(vtkCSRBFWarpFilter, vtkPointSetAlgorithm);
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /**
   * Create a filter with the automatic radius, the global affine part, no regularisation, the
   * active vectors of the landmarks as displacements, and the global controller.
   */
  static vtkCSRBFWarpFilter* New();

  ///@{
  /**
   * The landmarks: input port 1, a vtkPointSet whose points are the source landmarks and whose
   * selected point-data array holds their displacements. Required.
   */
  void SetLandmarksConnection(vtkAlgorithmOutput* output);
  void SetLandmarksData(vtkDataObject* landmarks);
  ///@}

  ///@{
  /**
   * Support radius R of Wendland's function, passed to the transform. Default 0: automatic
   * (see vtkCSRBFTransform::SetSupportRadius). A value below 0 (or not a number) is kept, and
   * the execution refuses it with an error and an empty output.
   */
  vtkSetMacro(SupportRadius, double);
  vtkGetMacro(SupportRadius, double);
  ///@}

  ///@{
  /**
   * Coarse radius of a multilevel field, passed to the transform. Default 0: one level (see
   * vtkCSRBFTransform::SetCoarseRadius). A value below 0 (or not a number) is kept, and the
   * execution refuses it as SupportRadius.
   */
  vtkSetMacro(CoarseRadius, double);
  vtkGetMacro(CoarseRadius, double);
  ///@}

  ///@{
  /**
   * The affine part, passed to the transform: VTK_CSRBF_AFFINE_GLOBAL (default; applies
   * everywhere) or VTK_CSRBF_AFFINE_NONE (strictly local).
   */
  vtkSetClampMacro(AffineMode, int, VTK_CSRBF_AFFINE_NONE, VTK_CSRBF_AFFINE_GLOBAL);
  vtkGetMacro(AffineMode, int);
  void SetAffineModeToNone() { this->SetAffineMode(VTK_CSRBF_AFFINE_NONE); }
  void SetAffineModeToGlobal() { this->SetAffineMode(VTK_CSRBF_AFFINE_GLOBAL); }
  const char* GetAffineModeAsString();
  ///@}

  ///@{
  /**
   * Regularisation lambda, passed to the transform. Default 0: the landmarks are interpolated.
   * A value below 0 (or not a number) is kept, and the execution refuses it as SupportRadius.
   */
  vtkSetMacro(Regularization, double);
  vtkGetMacro(Regularization, double);
  ///@}

  ///@{
  /**
   * The controller whose processes gather their landmarks. Default: the global controller when
   * the filter is made (none outside MPI). With nullptr, or one process, the filter uses its
   * own landmarks only.
   */
  virtual void SetController(vtkMultiProcessController* controller);
  vtkGetObjectMacro(Controller, vtkMultiProcessController);
  ///@}

  /**
   * The transform the filter keeps. Its landmarks and properties are set at each execution;
   * after one, it holds the solved field (GetSupportRadiusInUse(),
   * GetNumberOfFactorizations(), or for use elsewhere).
   */
  vtkGetObjectMacro(Transform, vtkCSRBFTransform);

protected:
  vtkCSRBFWarpFilter();
  ~vtkCSRBFWarpFilter() override;

  int FillInputPortInformation(int port, vtkInformation* info) override;
  int RequestData(vtkInformation* request,
    vtkInformationVector** inputVector,
    vtkInformationVector* outputVector) override;

  /**
   * The steps of an execution. ReadLandmarks reads this process's landmarks and displacements
   * (x y z after each other) and reports an error when they are unusable; GatherLandmarks
   * appends those of the other processes in process order and tells whether every process's
   * were usable; SolveField sets the landmarks and the properties of the transform and updates
   * it; WarpPoints writes the output. CheckProperties refuses a radius or a regularisation
   * below 0.
   */
  bool CheckProperties();
  bool ReadLandmarks(vtkPointSet* landmarks, std::vector<double>& s, std::vector<double>& d);
  bool GatherLandmarks(bool usable, std::vector<double>& s, std::vector<double>& d);
  bool SolveField(const std::vector<double>& s, const std::vector<double>& d);
  void WarpPoints(vtkPointSet* input, vtkPointSet* output);

  // Support radius; 0 = automatic.
  double SupportRadius;
  // Coarse radius of a multilevel field; 0 = one level.
  double CoarseRadius;
  // VTK_CSRBF_AFFINE_GLOBAL or VTK_CSRBF_AFFINE_NONE.
  int AffineMode;
  // Diagonal regularisation lambda.
  double Regularization;
  // Controller of the processes that gather their landmarks (counted reference), or nullptr.
  vtkMultiProcessController* Controller;
  // The transform, and its source and target landmarks (owned, double precision).
  vtkCSRBFTransform* Transform;
  vtkPoints* SourcePoints;
  vtkPoints* TargetPoints;
  // Relays the transform's errors and warnings as the filter's own (owned).
  vtkCallbackCommand* TransformObserver;
  // Relays the transform's progress as the solve's share of the filter's (owned).
  vtkCallbackCommand* ProgressObserver;
  // The share of the progress that the solve takes during an execution, the rest is the warp's.
  double SolveProgressShare;
  // The error the transform reported during the last update, if any.
  std::string TransformError;

private:
  vtkCSRBFWarpFilter(const vtkCSRBFWarpFilter&) = delete;
  void operator=(const vtkCSRBFWarpFilter&) = delete;

  static void RelayTransformMessage(vtkObject*, unsigned long event, void* self, void* message);
  static void RelayTransformProgress(vtkObject*, unsigned long, void* self, void* progress);
};

#endif
