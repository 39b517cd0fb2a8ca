// Work in progress: the API compiles and the transform is the identity.
#include "vtkCSRBFTransform.h"

#include "spd_solver.h"
#include "vtkObjectFactory.h"
#include "vtkPoints.h"

struct vtkCSRBFTransform::Field
{
};

vtkStandardNewMacro(vtkCSRBFTransform);
vtkCxxSetObjectMacro(vtkCSRBFTransform, SourceLandmarks, vtkPoints);
vtkCxxSetObjectMacro(vtkCSRBFTransform, TargetLandmarks, vtkPoints);

vtkCSRBFTransform::vtkCSRBFTransform()
  : SourceLandmarks(nullptr)
  , TargetLandmarks(nullptr)
  , SupportRadius(0.0)
  , AffineMode(VTK_CSRBF_AFFINE_GLOBAL)
  , Regularization(0.0)
  , SolverMethod(VTK_CSRBF_SOLVER_AUTOMATIC)
{
}
vtkCSRBFTransform::~vtkCSRBFTransform()
{
  this->SetSourceLandmarks(nullptr);
  this->SetTargetLandmarks(nullptr);
}
void vtkCSRBFTransform::SetSupportRadius(double r)
{
  this->SupportRadius = r;
  this->Modified();
}
void vtkCSRBFTransform::SetRegularization(double r)
{
  this->Regularization = r;
  this->Modified();
}
double vtkCSRBFTransform::GetSupportRadiusInUse()
{
  return 0;
}
const char* vtkCSRBFTransform::GetAffineModeAsString()
{
  return "Global";
}
const char* vtkCSRBFTransform::GetSolverMethodAsString()
{
  return "Automatic";
}
int vtkCSRBFTransform::GetLargeSystemThreshold()
{
  return csrbf::large_system_threshold;
}
int vtkCSRBFTransform::GetSolverMethodInUse()
{
  return 0;
}
int vtkCSRBFTransform::GetNumberOfFactorizations()
{
  return 0;
}
vtkMTimeType vtkCSRBFTransform::GetMTime()
{
  return this->Superclass::GetMTime();
}
void vtkCSRBFTransform::TransformPoints(vtkPoints* in, vtkPoints* out)
{
  this->Superclass::TransformPoints(in, out);
}
void vtkCSRBFTransform::TransformPointsNormalsVectors(vtkPoints* inPts,
  vtkPoints* outPts,
  vtkDataArray* inNms,
  vtkDataArray* outNms,
  vtkDataArray* inVrs,
  vtkDataArray* outVrs,
  int n,
  vtkDataArray** a,
  vtkDataArray** b)
{
  this->Superclass::TransformPointsNormalsVectors(
    inPts, outPts, inNms, outNms, inVrs, outVrs, n, a, b);
}
vtkAbstractTransform* vtkCSRBFTransform::MakeTransform()
{
  return vtkCSRBFTransform::New();
}
void vtkCSRBFTransform::InternalUpdate() {}
void vtkCSRBFTransform::InternalDeepCopy(vtkAbstractTransform*) {}
void vtkCSRBFTransform::ForwardTransformPoint(const float in[3], float out[3])
{
  for (int k = 0; k < 3; ++k)
    out[k] = in[k];
}
void vtkCSRBFTransform::ForwardTransformPoint(const double in[3], double out[3])
{
  for (int k = 0; k < 3; ++k)
    out[k] = in[k];
}
void vtkCSRBFTransform::ForwardTransformDerivative(const float in[3], float out[3], float d[3][3])
{
  for (int k = 0; k < 3; ++k)
  {
    out[k] = in[k];
    for (int j = 0; j < 3; ++j)
      d[k][j] = k == j;
  }
}
void vtkCSRBFTransform::ForwardTransformDerivative(const double in[3],
  double out[3],
  double d[3][3])
{
  for (int k = 0; k < 3; ++k)
  {
    out[k] = in[k];
    for (int j = 0; j < 3; ++j)
      d[k][j] = k == j;
  }
}
void vtkCSRBFTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
}
