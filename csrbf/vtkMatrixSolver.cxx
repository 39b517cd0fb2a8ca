#include "vtkMatrixSolver.h"

#include "allocation.h"
#include "dense_solver.h"
#include "envelope_cholesky.h"

#include "vtkIndent.h"
#include "vtkObjectFactory.h"
#include "vtkPoints.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <sstream>
#include <type_traits>

namespace
{

// Thrown when the envelope would hold more entries than the int positions of Xenv can address.
const char* const TooManyEnvEntries = "Too many Env entries for the int positions of Xenv";
// Thrown when n is too large for the int indices of the kernels (n + 4 must fit an int).
const char* const TooManyPoints = "Too many points for the int indices of vtkMatrixSolver";

//------------------------------------------------------------------------------
// Wendland's function of the points at positions i and j, whose float coordinates are columns i
// and j of rows 1, 2 and 3 of P. Everything in double precision; phi = 0 unless d^2 < R^2.
double WendlandPhi(float* const* P, vtkIdType i, vtkIdType j, double R)
{
  const double dx = static_cast<double>(P[1][i]) - static_cast<double>(P[1][j]);
  const double dy = static_cast<double>(P[2][i]) - static_cast<double>(P[2][j]);
  const double dz = static_cast<double>(P[3][i]) - static_cast<double>(P[3][j]);
  const double d2 = dx * dx + dy * dy + dz * dz;
  if (!(d2 < R * R))
  {
    return 0.0;
  }
  const double r = std::sqrt(d2);
  const double t = 1.0 - r / R;
  return (((((4.0 * r) / R + 1.0) * t) * t) * t) * t;
}

//------------------------------------------------------------------------------
// realloc of Env to count floats, keeping its contents. A request for no floats asks for one,
// so that a null result always means that the memory could not be had (realloc may answer a
// request for 0 bytes with null, or free the block).
float* ResizeEnv(float* env, std::size_t count)
{
  return csrbf::grow_array(env, std::max<std::size_t>(count, 1));
}

//------------------------------------------------------------------------------
// Initial capacity of Env: 4 n w floats, or 10 when that is negative. A product beyond size_t
// becomes SIZE_MAX, which the allocator refuses, so that the fallback capacity is tried.
std::size_t InitialEnvCapacity(std::size_t n, long long w)
{
  if (w < 0)
  {
    return 10;
  }
  const auto uw = static_cast<unsigned long long>(w);
  if (uw > SIZE_MAX / 4 / n)
  {
    return SIZE_MAX;
  }
  return 4 * n * static_cast<std::size_t>(uw);
}

//------------------------------------------------------------------------------
// sum_k a[k] rows[k][column] over k = 0 ... n - 1 (a row of P times a column of W), in double
// precision and ascending order.
double DotColumn(const float* a, float* const* rows, int column, vtkIdType n)
{
  double sum = 0.0;
  for (vtkIdType k = 0; k < n; ++k)
  {
    sum += static_cast<double>(a[k]) * static_cast<double>(rows[k][column]);
  }
  return sum;
}

//------------------------------------------------------------------------------
// sum_k a[k] b[k] over k = 0 ... n - 1, in double precision and ascending order.
double Dot(const float* a, const float* b, vtkIdType n)
{
  double sum = 0.0;
  for (vtkIdType k = 0; k < n; ++k)
  {
    sum += static_cast<double>(a[k]) * static_cast<double>(b[k]);
  }
  return sum;
}

//------------------------------------------------------------------------------
// n floats from the allocation seam; throws failure when they cannot be had.
float* NewFloats(std::size_t n, const char* failure)
{
  float* array = csrbf::new_array<float>(n);
  if (!array)
  {
    throw failure;
  }
  return array;
}

//------------------------------------------------------------------------------
// The work arrays of one Solve, with the kernel's envelope system (Diag, Xenv, Env). Whatever
// is still held when Solve leaves, normally or by a failure, is released here, so that a caller
// who catches the failure loses no memory; the kernel's pointers are then cleared rather than
// left dangling.
struct SolveWork
{
  int N = 0; // order of Pmat's columns and Wmat's rows, once both exist
  float** Pmat = nullptr;
  float** Smat = nullptr;
  float** Wmat = nullptr;
  float* Fright[3] = { nullptr, nullptr, nullptr };
  float* FFF = nullptr;
  float* Coeff[3] = { nullptr, nullptr, nullptr };
  bool OwnsEnvelope = false;

  SolveWork() = default;
  SolveWork(const SolveWork&) = delete;
  SolveWork& operator=(const SolveWork&) = delete;

  // The envelope arrays about to be obtained belong to this Solve.
  void InstallEnvelope()
  {
    csrbf::Diag = nullptr;
    csrbf::Xenv = nullptr;
    csrbf::Env = nullptr;
    this->OwnsEnvelope = true;
  }

  // Releases Pmat, Smat and Wmat, then Xenv, Env, Diag and FFF.
  void ReleaseAssembly()
  {
    if (this->Pmat)
    {
      csrbf::free_matrix(this->Pmat, 0, 3, 0, this->N - 1);
    }
    if (this->Smat)
    {
      csrbf::free_matrix(this->Smat, 0, 3, 0, 3);
    }
    if (this->Wmat)
    {
      csrbf::free_matrix(this->Wmat, 0, this->N - 1, 0, 3);
    }
    this->Pmat = this->Smat = this->Wmat = nullptr;
    if (this->OwnsEnvelope)
    {
      delete[] csrbf::Xenv;
      std::free(csrbf::Env);
      delete[] csrbf::Diag;
      csrbf::Xenv = nullptr;
      csrbf::Env = nullptr;
      csrbf::Diag = nullptr;
      this->OwnsEnvelope = false;
    }
    delete[] this->FFF;
    this->FFF = nullptr;
  }

  ~SolveWork()
  {
    this->ReleaseAssembly();
    for (float* F : this->Fright)
    {
      delete[] F;
    }
    for (float* C : this->Coeff)
    {
      delete[] C;
    }
  }
};

} // namespace

//------------------------------------------------------------------------------
vtkMatrixSolver* vtkMatrixSolver::New()
{
  vtkObject* ret = vtkObjectFactory::CreateInstance("vtkMatrixSolver", false);
  if (ret)
  {
    return static_cast<vtkMatrixSolver*>(ret);
  }
  auto result = new (std::nothrow) vtkMatrixSolver;
  if (result)
  {
    result->InitializeObjectBase();
  }
  return result;
}

//------------------------------------------------------------------------------
vtkMatrixSolver::vtkMatrixSolver()
{
  this->PointArray = nullptr;
  this->SplineCoeffX = nullptr;
  this->SplineCoeffY = nullptr;
  this->SplineCoeffZ = nullptr;
  this->List = nullptr;
  this->BX = nullptr;
  this->BY = nullptr;
  this->BZ = nullptr;
  this->Radius = 0.0f;
  this->Max = 0;
}

//------------------------------------------------------------------------------
// The coefficient arrays and the borrowed arrays are forgotten, not freed: they belong to the
// caller. Each of these setters writes its debug text when debugging is on.
vtkMatrixSolver::~vtkMatrixSolver()
{
  this->SetSplineCoeffX(nullptr);
  this->SetSplineCoeffY(nullptr);
  this->SetSplineCoeffZ(nullptr);
  this->SetPointArray(nullptr);
  this->SetList(nullptr);
  this->SetBX(nullptr);
  this->SetBY(nullptr);
  this->SetBZ(nullptr);
}

//------------------------------------------------------------------------------
void vtkMatrixSolver::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "PointArray: ";
  if (this->PointArray)
  {
    os << "\n";
    this->PointArray->PrintSelf(os, indent.GetNextIndent());
  }
  else
  {
    os << "(none)\n";
  }
  os << indent << "SplineCoeffX: " << static_cast<const void*>(this->SplineCoeffX) << "\n";
  os << indent << "SplineCoeffY: " << static_cast<const void*>(this->SplineCoeffY) << "\n";
  os << indent << "SplineCoeffZ: " << static_cast<const void*>(this->SplineCoeffZ) << "\n";
  os << indent << "List: " << static_cast<const void*>(this->List) << "\n";
  os << indent << "BX: " << static_cast<const void*>(this->BX) << "\n";
  os << indent << "BY: " << static_cast<const void*>(this->BY) << "\n";
  os << indent << "BZ: " << static_cast<const void*>(this->BZ) << "\n";
  os << indent << "Radius: " << this->Radius << "\n";
  os << indent << "Max: " << this->Max << "\n";
}

//------------------------------------------------------------------------------
// Written here rather than with vtkDebugMacro, which compiles to nothing under NDEBUG.
template<class T>
T vtkMatrixSolver::DebugText(const char* file, int line, const char* message, T value) const
{
  if (this->Debug && vtkObject::GetGlobalWarningDisplay())
  {
    const void* self = this;
    std::ostringstream text;
    text << "Debug: In " << file << ", line " << line << "\n"
         << this->GetClassName() << " (" << self << "): " << this->GetClassName() << " (" << self
         << message;
    if constexpr (std::is_pointer<T>::value)
    {
      text << static_cast<const void*>(value);
    }
    else
    {
      text << value;
    }
    text << "\n\n";
    vtkOutputWindowDisplayDebugText(text.str().c_str());
  }
  return value;
}

// The value types of the twenty accessors.
template vtkPoints* vtkMatrixSolver::DebugText(const char*, int, const char*, vtkPoints*) const;
template float* vtkMatrixSolver::DebugText(const char*, int, const char*, float*) const;
template int* vtkMatrixSolver::DebugText(const char*, int, const char*, int*) const;
template float vtkMatrixSolver::DebugText(const char*, int, const char*, float) const;
template int vtkMatrixSolver::DebugText(const char*, int, const char*, int) const;

//------------------------------------------------------------------------------
void vtkMatrixSolver::AssignPointArray(vtkPoints* points)
{
  if (this->PointArray == points)
  {
    return;
  }
  if (this->PointArray)
  {
    this->PointArray->UnRegister(this);
  }
  this->PointArray = points;
  if (points)
  {
    points->Register(this);
  }
  this->Modified();
}

//------------------------------------------------------------------------------
// The saddle system [A P^T; P 0] [lambda; mu] = [b; 0] is solved through the Schur complement of
// A: with W = A^-1 P^T and S = -P W, S mu = -P A^-1 b gives mu, then lambda = A^-1 b - W mu.
// A is assembled within the band w = Max - 1 in the envelope storage of the Cholesky kernel and
// factored once; its factor serves the four columns of W and the three components.
//
// Precision: arithmetic in double from float operands, rounded to float where stored; a sum of
// products is accumulated in double in ascending index order and rounded once, after the
// subtraction that uses it. Every allocation goes through the allocation seam, in the order of
// the failure messages.
int vtkMatrixSolver::Solve()
{
  const vtkIdType n = this->PointArray ? this->PointArray->GetNumberOfPoints() : 0;
  SolveWork work;

  if (n <= 0)
  {
    // No constraints: the zero field, without touching the kernels.
    for (float*& c : work.Coeff)
    {
      c = NewFloats(4, "allocation faliture for the SplineCoeff");
      std::fill(c, c + 4, 0.0f);
    }
    this->SplineCoeffX = work.Coeff[0];
    this->SplineCoeffY = work.Coeff[1];
    this->SplineCoeffZ = work.Coeff[2];
    work.Coeff[0] = work.Coeff[1] = work.Coeff[2] = nullptr;
    return 1;
  }
  if (n > INT_MAX - 4)
  {
    throw TooManyPoints;
  }
  const int nn = static_cast<int>(n);
  const auto un = static_cast<std::size_t>(n);
  const long long w = static_cast<long long>(this->Max) - 1;
  const double R = this->Radius;

  // Step 2: the work arrays, in the order of the failure messages. Diag, Xenv and Env are the
  // kernel's module-level system of order n.
  csrbf::Neq = nn;
  work.InstallEnvelope();
  csrbf::Diag = csrbf::new_array<float>(un);
  if (!csrbf::Diag)
  {
    throw "Not enough memory to allocate Diag";
  }
  csrbf::Xenv = csrbf::new_array<int>(un + 1);
  if (!csrbf::Xenv)
  {
    throw "Not enough memory to allocate Xenv";
  }
  work.N = nn;
  work.Pmat = csrbf::allocate_matrix(0, 3, 0, nn - 1);
  work.Smat = csrbf::allocate_matrix(0, 3, 0, 3);
  work.Wmat = csrbf::allocate_matrix(0, nn - 1, 0, 3);
  work.Fright[0] = NewFloats(4, "allocation faliture for the Fright_partX");
  work.Fright[1] = NewFloats(4, "allocation faliture for the Fright_partY");
  work.Fright[2] = NewFloats(4, "allocation faliture for the Fright_partZ");
  work.FFF = NewFloats(un, "allocation faliture for the FFF");
  float** const Pmat = work.Pmat;
  float** const Smat = work.Smat;
  float** const Wmat = work.Wmat;
  float* const FFF = work.FFF;

  // Step 3: P (constant row, then the coordinates of the ordered points, as floats: the kernel
  // below reads them from here), S = 0, diag(A) = 1.
  for (float* F : work.Fright)
  {
    std::fill(F, F + 4, 0.0f);
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    this->PointArray->GetPoint(this->List[i], p);
    Pmat[0][i] = 1.0f;
    Pmat[1][i] = static_cast<float>(p[0]);
    Pmat[2][i] = static_cast<float>(p[1]);
    Pmat[3][i] = static_cast<float>(p[2]);
  }
  for (int r = 0; r < 4; ++r)
  {
    std::fill(Smat[r], Smat[r] + 4, 0.0f);
  }
  std::fill(csrbf::Diag, csrbf::Diag + n, 1.0f); // phi(0)

  // Step 4: Env with room for 4 n w entries, falling back to 10 n.
  std::size_t capacity = InitialEnvCapacity(un, w);
  csrbf::Env = ResizeEnv(nullptr, capacity);
  if (!csrbf::Env)
  {
    capacity = 10 * un;
    csrbf::Env = ResizeEnv(nullptr, capacity);
    if (!csrbf::Env)
    {
      throw "Not enough memory to allocate Env";
    }
  }

  // Step 5: the envelope of the strictly lower triangle of A, row by row. Row i starts at its
  // first column j0 >= i - w with phi != 0; from there every column up to i - 1 is stored,
  // zeros included.
  int* const Xenv = csrbf::Xenv;
  Xenv[0] = 1;
  Xenv[1] = 1;
  std::size_t pos = 0; // entries stored so far
  for (vtkIdType i = 0; i < n; ++i)
  {
    vtkIdType j0 = (w <= 0) ? i : static_cast<vtkIdType>(std::max<long long>(0, i - w));
    while (j0 < i && WendlandPhi(Pmat, i, j0, R) == 0.0)
    {
      ++j0;
    }
    for (vtkIdType j = j0; j < i; ++j)
    {
      if (pos >= static_cast<std::size_t>(INT_MAX) - 1)
      {
        throw TooManyEnvEntries;
      }
      if (pos == capacity)
      {
        capacity += 10 * un;
        float* grown = ResizeEnv(csrbf::Env, capacity);
        if (!grown)
        {
          throw "Not enogh memory to floatlocate Env";
        }
        csrbf::Env = grown;
      }
      csrbf::Env[pos++] = static_cast<float>(WendlandPhi(Pmat, i, j, R));
    }
    Xenv[i + 1] = static_cast<int>(pos + 1); // rows 0 ... i are stored
  }

  // Step 6: trim Env to its entries. Should the smaller block not be had, the larger one serves.
  if (float* trimmed = ResizeEnv(csrbf::Env, pos))
  {
    csrbf::Env = trimmed;
  }

  // Step 7: A = L L^T. A pivot failure only sets the flag; the solves below go on regardless.
  csrbf::FactorError = 0;
  csrbf::envelope_solve(1, nullptr);

  // Step 8: W = A^-1 P^T, one column per row of P.
  for (int r = 0; r < 4; ++r)
  {
    std::copy(Pmat[r], Pmat[r] + n, FFF);
    csrbf::envelope_solve(2, FFF);
    for (vtkIdType k = 0; k < n; ++k)
    {
      Wmat[k][r] = FFF[k];
    }
  }

  // Step 9: S = -P W.
  for (int r = 0; r < 4; ++r)
  {
    for (int k2 = 0; k2 < 4; ++k2)
    {
      Smat[r][k2] = static_cast<float>(0.0 - DotColumn(Pmat[r], Wmat, k2, n));
    }
  }

  // Step 10: per component, mu from S mu = -P A^-1 b, then lambda = A^-1 b - W mu, in B.
  float* const B[3] = { this->BX, this->BY, this->BZ };
  for (int c = 0; c < 3; ++c)
  {
    float* const F = work.Fright[c];
    csrbf::envelope_solve(2, B[c]); // B = A^-1 b
    for (int r = 0; r < 4; ++r)
    {
      F[r] = static_cast<float>(0.0 - Dot(Pmat[r], B[c], n));
    }
    for (int r = 0; r < 4; ++r)
    {
      for (int k2 = 0; k2 < 4; ++k2)
      {
        csrbf::DenseMatrix[4 * r + k2] = Smat[r][k2];
      }
    }
    std::copy(F, F + 4, csrbf::DenseRhs);
    csrbf::dense_solve();
    std::copy(csrbf::DenseRhs, csrbf::DenseRhs + 4, F); // F = mu
    for (vtkIdType k = 0; k < n; ++k)
    {
      B[c][k] = static_cast<float>(static_cast<double>(B[c][k]) - Dot(Wmat[k], F, 4));
    }
  }

  // Step 11: release the matrices and the envelope system.
  work.ReleaseAssembly();

  // Steps 12 and 13: the coefficient arrays, stored only once all three are complete.
  for (float*& c : work.Coeff)
  {
    c = NewFloats(un + 4, "allocation faliture for the SplineCoeff");
  }
  for (int c = 0; c < 3; ++c)
  {
    std::copy(B[c], B[c] + n, work.Coeff[c]);
    std::copy(work.Fright[c], work.Fright[c] + 4, work.Coeff[c] + n);
  }
  this->SplineCoeffX = work.Coeff[0];
  this->SplineCoeffY = work.Coeff[1];
  this->SplineCoeffZ = work.Coeff[2];
  work.Coeff[0] = work.Coeff[1] = work.Coeff[2] = nullptr; // they are the caller's now

  // Step 14: the Fright_part arrays go with work.
  return 1;
}
