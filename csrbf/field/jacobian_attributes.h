/**
 * Normals and vectors through the Jacobian of a warp, as VTK's transforms map them: a vector v
 * goes to J v, a normal n to the normalised J'^-1 n (the inverse transpose keeps it orthogonal
 * to the warped surface). One code for every transform of the library that maps attributes
 * (vtkShapeTransform, vtkCSRBFTransform), so that they map them with the same arithmetic.
 *
 * The arrays are those of vtkAbstractTransform::TransformPointsNormalsVectors: optional normals,
 * optional vectors, and `optional_count` further vector arrays (each pair may hold nullptr).
 * Not checked: the number of components (3) and of tuples of the input arrays.
 */
#ifndef csrbf_jacobian_attributes_h
#define csrbf_jacobian_attributes_h

#include "vtkDataArray.h"
#include "vtkMath.h"

namespace csrbf
{

/// v := J v.
inline void map_vector(const double J[3][3], double v[3])
{
  vtkMath::Multiply3x3(J, v, v);
}

/// n := J'^-1 n, normalised.
inline void map_normal(const double J[3][3], double n[3])
{
  double Jt[3][3];
  vtkMath::Transpose3x3(J, Jt);
  vtkMath::LinearSolve3x3(Jt, n, n);
  vtkMath::Normalize(n);
}

/// The attribute arrays of one TransformPointsNormalsVectors call.
struct jacobian_attributes
{
  vtkDataArray* in_normals = nullptr;
  vtkDataArray* out_normals = nullptr;
  vtkDataArray* in_vectors = nullptr;
  vtkDataArray* out_vectors = nullptr;
  int optional_count = 0;
  vtkDataArray** in_optional = nullptr;
  vtkDataArray** out_optional = nullptr;

  bool has_normals() const { return this->in_normals && this->out_normals; }
  bool has_vectors() const { return this->in_vectors && this->out_vectors; }
  bool has_optional(int k) const
  {
    return this->in_optional && this->out_optional && this->in_optional[k] && this->out_optional[k];
  }

  /// True when some pair of arrays is to be mapped.
  bool any() const
  {
    bool any = this->has_normals() || this->has_vectors();
    for (int k = 0; k < this->optional_count; ++k)
    {
      any = any || this->has_optional(k);
    }
    return any;
  }

  /**
   * Maps tuple i of every input array through J and hands each result to
   * store(out_array, slot, v), slot -1 for the vectors, k for optional array k and -2 for the
   * normals, in that order (vectors, optional vectors, normals).
   */
  template<class Store>
  void map(vtkIdType i, const double J[3][3], Store&& store) const
  {
    double v[3];
    if (this->has_vectors())
    {
      this->in_vectors->GetTuple(i, v);
      map_vector(J, v);
      store(this->out_vectors, -1, v);
    }
    for (int k = 0; k < this->optional_count; ++k)
    {
      if (this->has_optional(k))
      {
        this->in_optional[k]->GetTuple(i, v);
        map_vector(J, v);
        store(this->out_optional[k], k, v);
      }
    }
    if (this->has_normals())
    {
      this->in_normals->GetTuple(i, v);
      map_normal(J, v);
      store(this->out_normals, -2, v);
    }
  }
};

} // namespace csrbf

#endif
