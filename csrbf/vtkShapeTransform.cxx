/*
 * Evaluates a compactly supported radial basis displacement field u at input points and writes x -
 * scale * u(x), optionally carrying normals and vectors through the Jacobian of that map.
 * SetSplineParameters stores the radius, the constraint points, three coefficient arrays (n radial
 * entries, then the affine terms for 1, x, y and z), the id-to-row map and a locator, and marks
 * the transform active. EvaluateField asks the locator for the constraint points within R, sums
 * the Wendland terms and the affine part, and fills a displacement cache tagged with the points
 * object and its MTime. TransformPoints reuses that cache while the same unmodified points come
 * back. Before SetSplineParameters, every point passes through unchanged.
 */
#include "vtkShapeTransform.h"

#include "jacobian_attributes.h"

#include "vtkDataArray.h"
#include "vtkIdList.h"
#include "vtkMath.h"
#include "vtkObjectFactory.h"
#include "vtkPointLocator.h"
#include "vtkPoints.h"

#include <cmath>
#include <new>

namespace
{
// Room reserved in the neighbour list, in ids.
constexpr vtkIdType NeighborListSize = 300;
// Growth step of the displacement cache, in points.
constexpr vtkIdType CacheExtension = 1000;
} // namespace

//------------------------------------------------------------------------------
vtkShapeTransform* vtkShapeTransform::New()
{
  if (vtkObject* ret = vtkObjectFactory::CreateInstance("vtkShapeTransform", false))
  {
    return static_cast<vtkShapeTransform*>(ret);
  }
  // Without a factory override, plain allocation is used; std::nothrow makes a failure return null
  // rather than throw.
  vtkShapeTransform* result = new (std::nothrow) vtkShapeTransform;
  if (result)
  {
    result->InitializeObjectBase();
  }
  return result;
}

//------------------------------------------------------------------------------
vtkShapeTransform::vtkShapeTransform()
{
  this->DisplacementScale = 1.0f;
  this->SupportRadius = 0.0f;
  // Until SetSplineParameters runs these stay null and Active stays false, so both transform paths
  // are the identity and nothing below reads them.
  this->ConstraintPoints = nullptr;
  this->CoefficientsX = nullptr;
  this->CoefficientsY = nullptr;
  this->CoefficientsZ = nullptr;
  this->PointIndex = nullptr;
  this->Locator = nullptr;

  // One id list is reused for every locator query and emptied after each point, so reserving room
  // once avoids regrowth per point.
  this->NeighborIds = vtkIdList::New();
  this->NeighborIds->Allocate(NeighborListSize);
  this->DisplacementCache = vtkPoints::New();

  this->CacheValid = false;
  this->CachePoints = nullptr;
  this->CachePointsTime = 0;
  this->Active = false;
}

//------------------------------------------------------------------------------
vtkShapeTransform::~vtkShapeTransform()
{
  this->NeighborIds->Delete();
  this->DisplacementCache->Delete();
}

//------------------------------------------------------------------------------
void vtkShapeTransform::SetSplineParameters(float radius,
  vtkPoints* points,
  float* coefficientsX,
  float* coefficientsY,
  float* coefficientsZ,
  int* pointIndex,
  vtkPointLocator* locator)
{
  // Only the pointers are stored, with no reference taken. The caller keeps the points, arrays and
  // locator alive and unchanged while the transform is used; each coefficient array needs n + 4
  // entries.
  this->SupportRadius = radius;
  this->ConstraintPoints = points;
  this->CoefficientsX = coefficientsX;
  this->CoefficientsY = coefficientsY;
  this->CoefficientsZ = coefficientsZ;
  this->PointIndex = pointIndex;
  this->Locator = locator;

  this->Active = true;
  this->CacheValid = false;

  // A fresh cache object discards displacements computed from the previous field.
  this->DisplacementCache->Delete();
  this->DisplacementCache = vtkPoints::New();
}

//------------------------------------------------------------------------------
void vtkShapeTransform::TransformPoints(vtkPoints* inPts, vtkPoints* outPts)
{
  const vtkIdType m = inPts->GetNumberOfPoints();
  this->Update();

  // No field set: output equals input.
  if (!this->Active)
  {
    double x[3];
    for (vtkIdType i = 0; i < m; ++i)
    {
      inPts->GetPoint(i, x);
      outPts->InsertNextPoint(x);
    }
    return;
  }

  // The cache serves only the very points that filled it: the same object, unmodified since.
  if (!this->CacheValid || inPts != this->CachePoints ||
    inPts->GetMTime() != this->CachePointsTime || m != this->DisplacementCache->GetNumberOfPoints())
  {
    // Any mismatch forces a full evaluation, which also refills the cache. A changed
    // DisplacementScale alone does not, because the cache holds the unscaled u.
    this->EvaluateField(inPts, outPts, nullptr);
    return;
  }

  // The current scale is applied here, so a scale change takes effect on cached points without a
  // new evaluation.
  const double scale = this->DisplacementScale;
  double x[3];
  double d[3];
  double y[3];
  for (vtkIdType i = 0; i < m; ++i)
  {
    inPts->GetPoint(i, x);
    this->DisplacementCache->GetPoint(i, d);
    // d comes from the single-precision cache, so these results can differ in the low bits from
    // those of the evaluating pass.
    y[0] = x[0] - scale * d[0];
    y[1] = x[1] - scale * d[1];
    y[2] = x[2] - scale * d[2];
    outPts->InsertNextPoint(y);
  }
}

//------------------------------------------------------------------------------
void vtkShapeTransform::EvaluateField(vtkPoints* inPts, vtkPoints* outPts, Attributes* attributes)
{
  const vtkIdType m = inPts->GetNumberOfPoints();
  // ConstraintPoints must be set whenever Active is true; n also locates the affine coefficients
  // at n ... n + 3.
  const vtkIdType n = this->ConstraintPoints->GetNumberOfPoints();
  const double R = this->SupportRadius;
  const double scale = this->DisplacementScale;
  const float* cx = this->CoefficientsX;
  const float* cy = this->CoefficientsY;
  const float* cz = this->CoefficientsZ;

  // Allocate empties the cache; every point 0 ... m-1 is stored below.
  this->DisplacementCache->Allocate(m, CacheExtension);

  double x[3];
  double p[3];
  double y[3];
  for (vtkIdType i = 0; i < m; ++i)
  {
    inPts->GetPoint(i, x);
    double u[3] = { 0.0, 0.0, 0.0 };
    double du[3][3] = { { 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 } }; // du/dx

    // With no constraint points no point is within R; the locator is not asked (VTK's point
    // locator fails on an empty data set).
    if (n > 0)
    {
      // When n is 0 the list is still empty from the reset at the end of the previous point (or
      // from construction), so count is 0 and u stays zero.
      this->Locator->FindPointsWithinRadius(R, x, this->NeighborIds);
    }
    const vtkIdType count = this->NeighborIds->GetNumberOfIds();
    if (count > 0)
    {
      // Radial terms, in the order the locator reports the points.
      for (vtkIdType k = 0; k < count; ++k)
      {
        const vtkIdType id = this->NeighborIds->GetId(k);
        this->ConstraintPoints->GetPoint(id, p);
        const double dx = p[0] - x[0];
        const double dy = p[1] - x[1];
        const double dz = p[2] - x[2];
        const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (!(r < R))
        {
          // phi = 0 from R on. The locator also reports points at exactly R, and for a radius
          // of 0 or less every point it reports: the formula would give 0/0 or a value
          // outside the support there.
          continue;
        }
        // Example: r = R/2 gives t = 0.5 and phi = (2 + 1) * 0.0625 = 0.1875; r = 0 gives phi = 1.
        const double t = 1.0 - r / R;
        const double phi = ((((4.0 * r / R + 1.0) * t) * t) * t) * t;
        // The locator reports ids into ConstraintPoints; PointIndex turns an id into its row in
        // the coefficient arrays.
        const int row = this->PointIndex[id];
        u[0] = phi * cx[row] + u[0];
        u[1] = phi * cy[row] + u[1];
        u[2] = phi * cz[row] + u[2];
        if (attributes)
        {
          // d phi / dx_k = phi'(r) / r * (x_k - p_k), phi'(r) / r = -20 (1 - r/R)^3 / R^2.
          const double slope = -20.0 * t * t * t / (R * R);
          // dx, dy and dz are p - x, so negating them gives x - p, as the gradient formula needs.
          const double d[3] = { -dx, -dy, -dz };
          for (int k = 0; k < 3; ++k)
          {
            du[0][k] += cx[row] * slope * d[k];
            du[1][k] += cy[row] * slope * d[k];
            du[2][k] += cz[row] * slope * d[k];
          }
        }
      }
      // Affine part, added only where some constraint point is within R.
      u[0] = (((x[0] * cx[n + 1] + x[1] * cx[n + 2]) + x[2] * cx[n + 3]) + cx[n]) + u[0];
      u[1] = (((x[0] * cy[n + 1] + x[1] * cy[n + 2]) + x[2] * cy[n + 3]) + cy[n]) + u[1];
      u[2] = (((x[0] * cz[n + 1] + x[1] * cz[n + 2]) + x[2] * cz[n + 3]) + cz[n]) + u[2];
      // The gradient of the affine part is the constant vector of its x, y and z coefficients.
      for (int k = 0; k < 3; ++k)
      {
        du[0][k] += cx[n + 1 + k];
        du[1][k] += cy[n + 1 + k];
        du[2][k] += cz[n + 1 + k];
      }
    }

    // The cache keeps u in single precision; this pass outputs from the double u.
    this->DisplacementCache->InsertPoint(i, u);
    // A point farther than R from every constraint point gets u = 0 and maps to itself.
    y[0] = x[0] - scale * u[0];
    y[1] = x[1] - scale * u[1];
    y[2] = x[2] - scale * u[2];
    outPts->InsertNextPoint(y);
    if (attributes)
    {
      // The Jacobian of x - scale u(x).
      double J[3][3];
      for (int r = 0; r < 3; ++r)
      {
        for (int k = 0; k < 3; ++k)
        {
          J[r][k] = (r == k ? 1.0 : 0.0) - scale * du[r][k];
        }
      }
      // The normals and vectors of point i are mapped with J and appended to their output arrays.
      attributes->Append(i, J);
    }

    // Emptying the list here keeps the next point's count from including this point's neighbours.
    this->NeighborIds->Reset();
  }

  // The cache now holds the m displacements of these points, also when m is 0.
  this->CacheValid = true;
  // Object identity and MTime together let TransformPoints recognise the same points, unmodified
  // since this pass.
  this->CachePoints = inPts;
  this->CachePointsTime = inPts->GetMTime();
}

//------------------------------------------------------------------------------
void vtkShapeTransform::Attributes::Append(vtkIdType i, double J[3][3])
{
  // Gathers the input and output arrays into the form jacobian_attributes maps with J.
  const csrbf::jacobian_attributes arrays{ this->InNormals,
    this->OutNormals,
    this->InVectors,
    this->OutVectors,
    this->NumberOfOptionalVectors,
    this->InOptional,
    this->OutOptional };
  // The callback appends each tuple map hands it, so every output array grows by one tuple per
  // point, in step with outPts.
  arrays.map(i, J, [](vtkDataArray* out, int, const double v[3]) { out->InsertNextTuple(v); });
}

//------------------------------------------------------------------------------
void vtkShapeTransform::TransformPointsNormalsVectors(vtkPoints* inPts,
  vtkPoints* outPts,
  vtkDataArray* inNms,
  vtkDataArray* outNms,
  vtkDataArray* inVrs,
  vtkDataArray* outVrs,
  int nOptionalVectors,
  vtkDataArray** inVrsArr,
  vtkDataArray** outVrsArr)
{
  this->Update();
  // Optional vectors count only when the count is positive and both array lists are given;
  // otherwise none are mapped.
  Attributes attributes{ inNms,
    outNms,
    inVrs,
    outVrs,
    nOptionalVectors > 0 && inVrsArr && outVrsArr ? nOptionalVectors : 0,
    inVrsArr,
    outVrsArr };
  // A pair takes part only when both its input and output arrays are present.
  bool any = (inNms && outNms) || (inVrs && outVrs);
  for (int k = 0; k < attributes.NumberOfOptionalVectors; ++k)
  {
    any = any || (inVrsArr[k] && outVrsArr[k]);
  }
  if (!any)
  {
    // Nothing to map besides the points, so the cached path may serve.
    this->TransformPoints(inPts, outPts);
    return;
  }
  if (this->Active)
  {
    // The normals and vectors need the Jacobian, which the cache does not keep: evaluate.
    this->EvaluateField(inPts, outPts, &attributes);
    return;
  }
  // No field: the identity, for the points, the normals and the vectors.
  const vtkIdType m = inPts->GetNumberOfPoints();
  double x[3];
  // With no field the Jacobian is the identity, so normals and vectors are copied through Append
  // unchanged.
  double I[3][3] = { { 1.0, 0.0, 0.0 }, { 0.0, 1.0, 0.0 }, { 0.0, 0.0, 1.0 } };
  for (vtkIdType i = 0; i < m; ++i)
  {
    inPts->GetPoint(i, x);
    outPts->InsertNextPoint(x);
    attributes.Append(i, I);
  }
}

//------------------------------------------------------------------------------
void vtkShapeTransform::Inverse() {}

//------------------------------------------------------------------------------
void vtkShapeTransform::InternalTransformPoint(const float vtkNotUsed(in)[3],
  float vtkNotUsed(out)[3])
{
}

//------------------------------------------------------------------------------
void vtkShapeTransform::InternalTransformPoint(const double vtkNotUsed(in)[3],
  double vtkNotUsed(out)[3])
{
}

//------------------------------------------------------------------------------
void vtkShapeTransform::InternalTransformDerivative(const float vtkNotUsed(in)[3],
  float vtkNotUsed(out)[3],
  float vtkNotUsed(derivative)[3][3])
{
}

//------------------------------------------------------------------------------
void vtkShapeTransform::InternalTransformDerivative(const double vtkNotUsed(in)[3],
  double vtkNotUsed(out)[3],
  double vtkNotUsed(derivative)[3][3])
{
}

//------------------------------------------------------------------------------
vtkAbstractTransform* vtkShapeTransform::MakeTransform()
{
  return nullptr;
}

//------------------------------------------------------------------------------
void vtkShapeTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);

  os << indent << "SupportRadius: " << this->SupportRadius << "\n";
  os << indent << "ConstraintPoints: " << this->ConstraintPoints << "\n";
  if (this->ConstraintPoints)
  {
    this->ConstraintPoints->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "DisplacementCache: " << this->DisplacementCache << "\n";
  this->DisplacementCache->PrintSelf(os, indent.GetNextIndent());
  os << indent << "CacheValid: " << (this->CacheValid ? 1 : 0) << "\n";
  // CachePoints and the coefficient arrays are printed as addresses only; the transform holds no
  // reference to them.
  os << indent << "CachePoints: " << static_cast<void*>(this->CachePoints) << "\n";
  os << indent << "CachePointsTime: " << this->CachePointsTime << "\n";
  os << indent << "Active: " << (this->Active ? 1 : 0) << "\n";
  os << indent << "CoefficientsX: " << static_cast<void*>(this->CoefficientsX) << "\n";
  os << indent << "CoefficientsY: " << static_cast<void*>(this->CoefficientsY) << "\n";
  os << indent << "CoefficientsZ: " << static_cast<void*>(this->CoefficientsZ) << "\n";
  os << indent << "PointIndex: " << static_cast<void*>(this->PointIndex) << "\n";
  os << indent << "Locator: " << this->Locator << "\n";
  if (this->Locator)
  {
    this->Locator->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "DisplacementScale: " << this->DisplacementScale << "\n";
  os << indent << "NeighborIds: " << this->NeighborIds << "\n";
  this->NeighborIds->PrintSelf(os, indent.GetNextIndent());
}
