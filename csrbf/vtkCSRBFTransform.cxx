#include "vtkCSRBFTransform.h"

#include "spd_solver.h"

#include "vtkCommand.h"
#include "vtkDataArray.h"
#include "vtkIdList.h"
#include "vtkMath.h"
#include "vtkNew.h"
#include "vtkObjectFactory.h"
#include "vtkPoints.h"
#include "vtkPolyData.h"
#include "vtkSMPTools.h"
#include "vtkStaticPointLocator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace
{

// Landmarks that reach a landmark, aimed at by the automatic radius.
constexpr int NeighboursInReach = 30;
// Landmarks sampled for the automatic radius.
constexpr int RadiusSamples = 1000;
// Source landmarks closer than this fraction of R are one landmark.
constexpr double MergeFraction = 1e-6;
// An eigenvalue of the affine Schur complement below this fraction of the largest is a
// direction the landmarks do not span.
constexpr double AffineRankTolerance = 1e-10;
// Residual, relative to the largest displacement, below which the solve is not refined.
constexpr double RefineTolerance = 1e-14;
constexpr int MaxRefinements = 3;

//------------------------------------------------------------------------------
// Wendland's function phi(r) = (1 - q)^4 (4q + 1), q = r / R, for r < R.
inline double wendland(double r, double inverseR)
{
  const double q = r * inverseR;
  const double t = 1.0 - q;
  const double t2 = t * t;
  return t2 * t2 * (4.0 * q + 1.0);
}

//------------------------------------------------------------------------------
// phi'(r) / r = -20 (1 - q)^3 / R^2, for r < R: smooth, and 0 at r = R.
inline double wendland_slope_over_r(double r, double inverseR)
{
  const double t = 1.0 - r * inverseR;
  return -20.0 * t * t * t * inverseR * inverseR;
}

//------------------------------------------------------------------------------
// Eigen-decomposition of a symmetric 4 x 4 matrix by cyclic Jacobi rotations: S = V diag(w) V'.
void symmetric_eigen4(const double S[4][4], double w[4], double V[4][4])
{
  double a[4][4];
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      a[i][j] = S[i][j];
      V[i][j] = i == j ? 1.0 : 0.0;
    }
  }
  for (int sweep = 0; sweep < 50; ++sweep)
  {
    double off = 0.0;
    for (int i = 0; i < 4; ++i)
    {
      for (int j = i + 1; j < 4; ++j)
      {
        off += a[i][j] * a[i][j];
      }
    }
    if (off == 0.0)
    {
      break;
    }
    for (int p = 0; p < 4; ++p)
    {
      for (int q = p + 1; q < 4; ++q)
      {
        if (a[p][q] == 0.0)
        {
          continue;
        }
        // The rotation that zeroes a[p][q].
        const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
        const double t =
          (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0);
        const double s = t * c;
        for (int k = 0; k < 4; ++k)
        {
          const double akp = a[k][p];
          const double akq = a[k][q];
          a[k][p] = c * akp - s * akq;
          a[k][q] = s * akp + c * akq;
        }
        for (int k = 0; k < 4; ++k)
        {
          const double apk = a[p][k];
          const double aqk = a[q][k];
          a[p][k] = c * apk - s * aqk;
          a[q][k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 4; ++k)
        {
          const double vkp = V[k][p];
          const double vkq = V[k][q];
          V[k][p] = c * vkp - s * vkq;
          V[k][q] = s * vkp + c * vkq;
        }
      }
    }
  }
  for (int i = 0; i < 4; ++i)
  {
    w[i] = a[i][i];
  }
}

//------------------------------------------------------------------------------
// The pseudo-inverse of a symmetric positive semi-definite 4 x 4 matrix, dropping the
// directions whose eigenvalue is below AffineRankTolerance times the largest. Returns the rank.
int symmetric_pseudo_inverse4(const double S[4][4], double Sp[4][4])
{
  double w[4], V[4][4];
  symmetric_eigen4(S, w, V);
  const double largest =
    std::max({ std::fabs(w[0]), std::fabs(w[1]), std::fabs(w[2]), std::fabs(w[3]) });
  int rank = 0;
  double inv[4];
  for (int k = 0; k < 4; ++k)
  {
    const bool kept = largest > 0 && w[k] > AffineRankTolerance * largest;
    inv[k] = kept ? 1.0 / w[k] : 0.0;
    rank += kept ? 1 : 0;
  }
  for (int i = 0; i < 4; ++i)
  {
    for (int j = 0; j < 4; ++j)
    {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
      {
        s += V[i][k] * inv[k] * V[j][k];
      }
      Sp[i][j] = s;
    }
  }
  return rank;
}

//------------------------------------------------------------------------------
bool all_finite(const std::vector<double>& v)
{
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

//------------------------------------------------------------------------------
// Reads the n points of a vtkPoints as doubles, x y z after each other.
std::vector<double> read_points(vtkPoints* points)
{
  const vtkIdType n = points->GetNumberOfPoints();
  std::vector<double> xyz(static_cast<std::size_t>(3 * n));
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->GetPoint(i, &xyz[3 * i]);
  }
  return xyz;
}

//------------------------------------------------------------------------------
// A uniform grid of cubic cells over a point set; the points sorted by cell.
struct cell_grid
{
  double origin[3] = { 0, 0, 0 };
  double h = 1; // cell edge, >= the search radius
  int dims[3] = { 1, 1, 1 };
  std::vector<std::int64_t> start; // [cells + 1] points of cell c: sorted[start[c] .. start[c+1])
  std::vector<int> sorted;         // point ids by cell, ascending id within a cell

  // Builds the grid over xyz [3n] with cells no smaller than `radius`, at most about
  // 4n + 4096 of them.
  void build(const std::vector<double>& xyz, int n, double radius)
  {
    double lo[3] = { 0, 0, 0 }, hi[3] = { 0, 0, 0 };
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = n > 0 ? xyz[k] : 0.0;
      hi[k] = lo[k];
    }
    for (int i = 0; i < n; ++i)
    {
      for (int k = 0; k < 3; ++k)
      {
        lo[k] = std::min(lo[k], xyz[3 * i + k]);
        hi[k] = std::max(hi[k], xyz[3 * i + k]);
      }
    }
    const double cap = 4.0 * n + 4096.0;
    this->h = radius > 0 ? radius : 1.0;
    double cells = 0;
    for (;;)
    {
      cells = 1;
      for (int k = 0; k < 3; ++k)
      {
        cells *= std::floor((hi[k] - lo[k]) / this->h) + 1.0;
      }
      if (cells <= cap)
      {
        break;
      }
      this->h *= 1.26;
    }
    for (int k = 0; k < 3; ++k)
    {
      this->origin[k] = lo[k];
      this->dims[k] = static_cast<int>(std::floor((hi[k] - lo[k]) / this->h)) + 1;
    }
    const std::int64_t ncells =
      static_cast<std::int64_t>(this->dims[0]) * this->dims[1] * this->dims[2];
    std::vector<std::int64_t> cell_of(n);
    this->start.assign(ncells + 1, 0);
    for (int i = 0; i < n; ++i)
    {
      int c[3];
      for (int k = 0; k < 3; ++k)
      {
        c[k] = std::min(this->dims[k] - 1,
          static_cast<int>(std::floor((xyz[3 * i + k] - this->origin[k]) / this->h)));
      }
      cell_of[i] = this->linear(c[0], c[1], c[2]);
      ++this->start[cell_of[i] + 1];
    }
    std::partial_sum(this->start.begin(), this->start.end(), this->start.begin());
    this->sorted.assign(n, 0);
    std::vector<std::int64_t> fill(this->start.begin(), this->start.end() - 1);
    for (int i = 0; i < n; ++i)
    {
      this->sorted[fill[cell_of[i]]++] = i;
    }
  }

  std::int64_t linear(int x, int y, int z) const
  {
    return (static_cast<std::int64_t>(z) * this->dims[1] + y) * this->dims[0] + x;
  }

  // The cell range [lo, hi] per axis of the cells within one cell of point p; false when p is
  // farther than a cell outside the grid (or not finite).
  bool reach(const double p[3], int lo[3], int hi[3]) const
  {
    for (int k = 0; k < 3; ++k)
    {
      const double f = (p[k] - this->origin[k]) / this->h;
      if (!(f >= -1.0 && f < this->dims[k] + 1.0))
      {
        return false;
      }
      const int c = static_cast<int>(std::floor(f));
      lo[k] = std::max(c - 1, 0);
      hi[k] = std::min(c + 1, this->dims[k] - 1);
    }
    return true;
  }

  // Calls visit(begin, end) for the entries sorted[begin .. end) of the cells within one cell of
  // p: per row of cells along x, one contiguous run; rows in ascending z, then y.
  template<class Visit>
  void for_each_run(const double p[3], Visit&& visit) const
  {
    int lo[3], hi[3];
    if (!this->reach(p, lo, hi))
    {
      return;
    }
    for (int z = lo[2]; z <= hi[2]; ++z)
    {
      for (int y = lo[1]; y <= hi[1]; ++y)
      {
        const std::int64_t b = this->start[this->linear(lo[0], y, z)];
        const std::int64_t e = this->start[this->linear(hi[0], y, z) + 1];
        if (b < e)
        {
          visit(b, e);
        }
      }
    }
  }

  // Calls visit(s) for every entry s of sorted[] in the cells within one cell of p, in the
  // order of for_each_run.
  template<class Visit>
  void for_each_near(const double p[3], Visit&& visit) const
  {
    this->for_each_run(p,
      [&](std::int64_t b, std::int64_t e)
      {
        for (std::int64_t s = b; s < e; ++s)
        {
          visit(s);
        }
      });
  }
};

} // namespace

//------------------------------------------------------------------------------
// The state the update writes and the evaluation reads.
//
// Unknowns: the distinct source landmarks, numbered in the order of the grid's cells (ascending
// landmark index within a cell), so that the landmarks of a row of cells lie together in
// memory. Input landmark i is unknown `unknown_of[i]`.
struct vtkCSRBFTransform::Field
{
  // --- What the factorisation was made for.
  bool factored = false;
  vtkPoints* source_object = nullptr; // compared, never dereferenced
  vtkMTimeType source_time = 0;
  vtkIdType input_count = 0;
  double radius_setting = 0;
  int affine_mode = VTK_CSRBF_AFFINE_GLOBAL;
  double regularization = 0;
  int solver_setting = VTK_CSRBF_SOLVER_AUTOMATIC;

  // --- The landmarks and their grid.
  int n = 0;                     // unknowns
  double radius = 0;             // R in use
  double inverse_radius = 0;     // 1 / R
  cell_grid grid;                // over the unknowns; sorted[] is the identity, start[] counts
  std::vector<double> x, y, z;   // [n] the unknowns' positions
  std::vector<int> unknown_of;   // [input count] input landmark -> unknown
  std::vector<int> group_size;   // [n] input landmarks merged into each unknown
  std::vector<int> first_member; // [n] the least input index of each unknown

  // --- The factorisation.
  csrbf::sparse_symmetric_matrix matrix; // A + lambda I, kept for the residuals
  std::unique_ptr<csrbf::spd_solver> solver;
  int method = VTK_CSRBF_SOLVER_AUTOMATIC;
  int factorizations = 0;

  // --- The affine part (global mode): P = [1, (s - mean) / sigma].
  double mean[3] = { 0, 0, 0 };
  double inverse_sigma = 1;
  std::vector<double> AinvP; // [4n] A^-1 P, column after column
  double schur_pinv[4][4] = {};

  // --- The solved field.
  bool active = false;      // false: identity
  bool affine = false;      // the affine part applies
  std::vector<double> coef; // [3n] c_j, x y z after each other
  double a[3][4] = {};      // u_aff,d(x) = a[d][0] + sum_k a[d][k+1] (x_k - mean_k) / sigma

  // The P row of a point.
  void p_row(const double s[3], double row[4]) const
  {
    row[0] = 1.0;
    for (int k = 0; k < 3; ++k)
    {
      row[k + 1] = (s[k] - this->mean[k]) * this->inverse_sigma;
    }
  }

  // u(p) and, if J is given, du/dp added to J.
  // u(p) and, if J is given, du/dp added to J. The landmarks within R are visited in ascending
  // unknown order (rows of cells, then the landmarks of a row), whatever the caller.
  void displacement(const double p[3], double u[3], double (*J)[3]) const
  {
    u[0] = u[1] = u[2] = 0.0;
    if (!this->active)
    {
      return;
    }
    if (J)
    {
      this->radial_terms<true>(p, u, J);
    }
    else
    {
      this->radial_terms<false>(p, u, J);
    }
    if (this->affine)
    {
      double row[4];
      this->p_row(p, row);
      for (int d = 0; d < 3; ++d)
      {
        u[d] += ((this->a[d][0] + this->a[d][1] * row[1]) + this->a[d][2] * row[2]) +
          this->a[d][3] * row[3];
        if (J)
        {
          for (int k = 0; k < 3; ++k)
          {
            J[d][k] += this->a[d][k + 1] * this->inverse_sigma;
          }
        }
      }
    }
  }

  // The sum over the landmarks within R. The candidates of a run of cells are screened first
  // without branches (their indices and squared distances packed into a small buffer), then the
  // ones within reach are summed in the same ascending order.
  template<bool WithJacobian>
  void radial_terms(const double p[3], double u[3], double (*J)[3]) const
  {
    constexpr int Chunk = 128;
    std::int64_t hit[Chunk];
    double hit_r2[Chunk];
    double distance2[Chunk];
    const double R2 = this->radius * this->radius;
    const double iR = this->inverse_radius;
    const double* X = this->x.data();
    const double* Y = this->y.data();
    const double* Z = this->z.data();
    const double* C = this->coef.data();
    // Local sums, so that they stay in registers; J is summed in place (rarely asked for).
    double u0 = 0.0, u1 = 0.0, u2 = 0.0;
    this->grid.for_each_run(p,
      [&](std::int64_t begin, std::int64_t end)
      {
        for (std::int64_t from = begin; from < end; from += Chunk)
        {
          const std::int64_t to = std::min(end, from + Chunk);
          const int span = static_cast<int>(to - from);
          const double* Xs = X + from;
          const double* Ys = Y + from;
          const double* Zs = Z + from;
          for (int k = 0; k < span; ++k) // vectorised
          {
            const double dx = p[0] - Xs[k];
            const double dy = p[1] - Ys[k];
            const double dz = p[2] - Zs[k];
            distance2[k] = dx * dx + dy * dy + dz * dz;
          }
          int hits = 0;
          for (int k = 0; k < span; ++k)
          {
            hit[hits] = from + k;
            hit_r2[hits] = distance2[k];
            hits += distance2[k] < R2 ? 1 : 0;
          }
          for (int h = 0; h < hits; ++h)
          {
            const std::int64_t j = hit[h];
            const double r = std::sqrt(hit_r2[h]);
            const double phi = wendland(r, iR);
            const double* c = C + 3 * j;
            u0 += phi * c[0];
            u1 += phi * c[1];
            u2 += phi * c[2];
            if (WithJacobian)
            {
              const double g = wendland_slope_over_r(r, iR);
              const double d[3] = { p[0] - X[j], p[1] - Y[j], p[2] - Z[j] };
              for (int i = 0; i < 3; ++i)
              {
                for (int k = 0; k < 3; ++k)
                {
                  J[i][k] += c[i] * g * d[k];
                }
              }
            }
          }
        }
      });
    u[0] = u0;
    u[1] = u1;
    u[2] = u2;
  }

  void clear_all()
  {
    const int count = this->factorizations;
    *this = Field();
    this->factorizations = count;
  }
};

vtkStandardNewMacro(vtkCSRBFTransform);
vtkCxxSetObjectMacro(vtkCSRBFTransform, SourceLandmarks, vtkPoints);
vtkCxxSetObjectMacro(vtkCSRBFTransform, TargetLandmarks, vtkPoints);

//------------------------------------------------------------------------------
vtkCSRBFTransform::vtkCSRBFTransform()
  : SourceLandmarks(nullptr)
  , TargetLandmarks(nullptr)
  , SupportRadius(0.0)
  , AffineMode(VTK_CSRBF_AFFINE_GLOBAL)
  , Regularization(0.0)
  , SolverMethod(VTK_CSRBF_SOLVER_AUTOMATIC)
  , State(new Field)
{
}

//------------------------------------------------------------------------------
vtkCSRBFTransform::~vtkCSRBFTransform()
{
  this->SetSourceLandmarks(nullptr);
  this->SetTargetLandmarks(nullptr);
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SetSupportRadius(double radius)
{
  radius = radius > 0 ? radius : 0.0; // also a NaN
  if (this->SupportRadius != radius)
  {
    this->SupportRadius = radius;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SetRegularization(double lambda)
{
  lambda = lambda > 0 ? lambda : 0.0; // also a NaN
  if (this->Regularization != lambda)
  {
    this->Regularization = lambda;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
double vtkCSRBFTransform::GetSupportRadiusInUse()
{
  return this->State->active ? this->State->radius : 0.0;
}

//------------------------------------------------------------------------------
const char* vtkCSRBFTransform::GetAffineModeAsString()
{
  return this->AffineMode == VTK_CSRBF_AFFINE_NONE ? "None" : "Global";
}

//------------------------------------------------------------------------------
const char* vtkCSRBFTransform::GetSolverMethodAsString()
{
  switch (this->SolverMethod)
  {
    case VTK_CSRBF_SOLVER_ENVELOPE:
      return "Envelope";
    case VTK_CSRBF_SOLVER_SPARSE:
      return "Sparse";
    default:
      return "Automatic";
  }
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetLargeSystemThreshold()
{
  return csrbf::large_system_threshold;
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetSolverMethodInUse()
{
  return this->State->method;
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetNumberOfFactorizations()
{
  return this->State->factorizations;
}

//------------------------------------------------------------------------------
vtkMTimeType vtkCSRBFTransform::GetMTime()
{
  vtkMTimeType mtime = this->Superclass::GetMTime();
  if (this->SourceLandmarks)
  {
    mtime = std::max(mtime, this->SourceLandmarks->GetMTime());
  }
  if (this->TargetLandmarks)
  {
    mtime = std::max(mtime, this->TargetLandmarks->GetMTime());
  }
  return mtime;
}

namespace
{

//------------------------------------------------------------------------------
// The automatic radius (see the header) for the landmarks xyz [3n].
double automatic_radius(const std::vector<double>& xyz, vtkIdType n)
{
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k)
  {
    lo[k] = hi[k] = xyz[k];
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], xyz[3 * i + k]);
      hi[k] = std::max(hi[k], xyz[3 * i + k]);
    }
  }
  const double diagonal = std::sqrt(vtkMath::Distance2BetweenPoints(lo, hi));
  const double fallback = diagonal > 0 ? 0.5 * diagonal : 1.0;
  if (n <= NeighboursInReach)
  {
    return fallback;
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    points->SetPoint(i, &xyz[3 * i]);
  }
  vtkNew<vtkPolyData> data;
  data->SetPoints(points);
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(data);
  locator->BuildLocator();
  const vtkIdType samples = std::min<vtkIdType>(n, RadiusSamples);
  std::vector<double> reach;
  reach.reserve(samples);
  vtkNew<vtkIdList> ids;
  for (vtkIdType k = 0; k < samples; ++k)
  {
    const vtkIdType i = k * n / samples;
    // The closest NeighboursInReach + 1 points include the landmark itself.
    locator->FindClosestNPoints(NeighboursInReach + 1, &xyz[3 * i], ids);
    const vtkIdType last = ids->GetId(ids->GetNumberOfIds() - 1);
    reach.push_back(std::sqrt(vtkMath::Distance2BetweenPoints(&xyz[3 * i], &xyz[3 * last])));
  }
  std::nth_element(reach.begin(), reach.begin() + reach.size() / 2, reach.end());
  const double median = reach[reach.size() / 2];
  // Just beyond the 30th neighbour, so that it is within reach (r < R).
  return median > 0 ? median * (1.0 + 1e-9) : fallback;
}

} // namespace

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InternalUpdate()
{
  Field& F = *this->State;
  double progress = 0.0;
  try
  {
    vtkPoints* source = this->SourceLandmarks;
    vtkPoints* target = this->TargetLandmarks;
    if (!source || !target || source->GetNumberOfPoints() == 0 || target->GetNumberOfPoints() == 0)
    {
      vtkErrorMacro("No landmarks: set SourceLandmarks and TargetLandmarks (the transform is the "
                    "identity).");
      F.clear_all();
      return;
    }
    const vtkIdType count = source->GetNumberOfPoints();
    if (target->GetNumberOfPoints() != count)
    {
      vtkErrorMacro("SourceLandmarks has " << count << " points and TargetLandmarks "
                                           << target->GetNumberOfPoints()
                                           << ": the counts must be equal (the transform is the "
                                              "identity).");
      F.clear_all();
      return;
    }
    if (count > std::numeric_limits<int>::max() / 4)
    {
      vtkErrorMacro("Too many landmarks: " << count << " (the transform is the identity).");
      F.clear_all();
      return;
    }
    const std::vector<double> s = read_points(source);
    const std::vector<double> t = read_points(target);
    if (!all_finite(s) || !all_finite(t))
    {
      vtkErrorMacro("A landmark coordinate is not finite (NaN or infinite): the transform is "
                    "the identity.");
      F.clear_all();
      return;
    }

    this->InvokeEvent(vtkCommand::ProgressEvent, &progress);
    const bool reuse = F.factored && F.source_object == source &&
      F.source_time == source->GetMTime() && F.input_count == count &&
      F.radius_setting == this->SupportRadius && F.affine_mode == this->AffineMode &&
      F.regularization == this->Regularization && F.solver_setting == this->SolverMethod;
    if (!reuse)
    {
      F.clear_all();
      if (!this->Factor(s, static_cast<int>(count)))
      {
        F.clear_all();
        return;
      }
      F.source_object = source;
      F.source_time = source->GetMTime();
      F.input_count = count;
      F.radius_setting = this->SupportRadius;
      F.affine_mode = this->AffineMode;
      F.regularization = this->Regularization;
      F.solver_setting = this->SolverMethod;
      F.factored = true;
    }
    this->SolveField(s, t);
  }
  catch (const std::bad_alloc&)
  {
    vtkErrorMacro("Out of memory while solving for "
      << (this->SourceLandmarks ? this->SourceLandmarks->GetNumberOfPoints() : 0)
      << " landmarks: the transform is the "
         "identity.");
    F.clear_all();
  }
  progress = 1.0;
  this->InvokeEvent(vtkCommand::ProgressEvent, &progress);
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::Factor(const std::vector<double>& s, int count)
{
  Field& F = *this->State;
  F.radius = this->SupportRadius > 0 ? this->SupportRadius : automatic_radius(s, count);
  F.inverse_radius = 1.0 / F.radius;

  // Merge source landmarks closer than MergeFraction R: each joins the first earlier landmark
  // of its group (input order).
  cell_grid all;
  all.build(s, count, F.radius);
  const double merge2 = (MergeFraction * F.radius) * (MergeFraction * F.radius);
  std::vector<int> representative(count);
  for (int i = 0; i < count; ++i)
  {
    representative[i] = i;
    const double* p = &s[3 * i];
    all.for_each_near(p,
      [&](std::int64_t e)
      {
        const int j = all.sorted[e];
        if (j < i && representative[i] == i && representative[j] == j &&
          vtkMath::Distance2BetweenPoints(p, &s[3 * j]) < merge2)
        {
          representative[i] = j;
        }
      });
  }
  std::vector<double> unique;
  std::vector<int> unique_input; // input index of each distinct landmark
  for (int i = 0; i < count; ++i)
  {
    if (representative[i] == i)
    {
      unique_input.push_back(i);
      unique.insert(unique.end(), &s[3 * i], &s[3 * i] + 3);
    }
  }
  all = cell_grid();

  // Number the distinct landmarks by grid cell.
  const int n = static_cast<int>(unique_input.size());
  F.n = n;
  F.grid.build(unique, n, F.radius);
  std::vector<int> unknown_of_unique(n);
  F.x.resize(n);
  F.y.resize(n);
  F.z.resize(n);
  F.first_member.resize(n);
  for (int u = 0; u < n; ++u)
  {
    const int d = F.grid.sorted[u]; // the distinct landmark that becomes unknown u
    unknown_of_unique[d] = u;
    F.x[u] = unique[3 * d];
    F.y[u] = unique[3 * d + 1];
    F.z[u] = unique[3 * d + 2];
    F.first_member[u] = unique_input[d];
  }
  std::iota(F.grid.sorted.begin(), F.grid.sorted.end(), 0);
  F.unknown_of.resize(count);
  F.group_size.assign(n, 0);
  {
    std::vector<int> unique_of_input(count, -1);
    for (int d = 0; d < n; ++d)
    {
      unique_of_input[unique_input[d]] = d;
    }
    for (int i = 0; i < count; ++i)
    {
      F.unknown_of[i] = unknown_of_unique[unique_of_input[representative[i]]];
      ++F.group_size[F.unknown_of[i]];
    }
  }
  unique.clear();
  unique.shrink_to_fit();

  // A + lambda I in compressed rows; a row's columns come ascending, as the grid visits them.
  csrbf::sparse_symmetric_matrix& A = F.matrix;
  A.n = n;
  A.start.assign(n + 1, 0);
  A.index.clear();
  A.value.clear();
  A.index.reserve(static_cast<std::size_t>(n) * 40);
  A.value.reserve(static_cast<std::size_t>(n) * 40);
  const double R2 = F.radius * F.radius;
  std::vector<double> coords(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    const double p[3] = { F.x[i], F.y[i], F.z[i] };
    coords[3 * i] = p[0];
    coords[3 * i + 1] = p[1];
    coords[3 * i + 2] = p[2];
    F.grid.for_each_near(p,
      [&](std::int64_t j)
      {
        const double dx = p[0] - F.x[j];
        const double dy = p[1] - F.y[j];
        const double dz = p[2] - F.z[j];
        const double r2 = dx * dx + dy * dy + dz * dz;
        if (j == i)
        {
          A.index.push_back(i);
          A.value.push_back(1.0 + this->Regularization);
        }
        else if (r2 < R2)
        {
          A.index.push_back(static_cast<int>(j));
          A.value.push_back(wendland(std::sqrt(r2), F.inverse_radius));
        }
      });
    A.start[i + 1] = static_cast<std::int64_t>(A.index.size());
  }
  double progress = 0.05;
  this->InvokeEvent(vtkCommand::ProgressEvent, &progress);

  // Factor.
  const bool large = this->SolverMethod == VTK_CSRBF_SOLVER_SPARSE ||
    (this->SolverMethod == VTK_CSRBF_SOLVER_AUTOMATIC && n > csrbf::large_system_threshold);
  F.solver = large ? csrbf::make_sparse_solver() : csrbf::make_envelope_solver();
  F.method = large ? VTK_CSRBF_SOLVER_SPARSE : VTK_CSRBF_SOLVER_ENVELOPE;
  const csrbf::progress_callback report = [this](double done)
  {
    double fraction = 0.05 + 0.85 * done;
    this->InvokeEvent(vtkCommand::ProgressEvent, &fraction);
  };
  ++F.factorizations;
  if (F.solver->factor(A, coords.data(), report) != 0)
  {
    vtkErrorMacro("The landmark matrix is not numerically positive definite (landmarks almost "
                  "at the same place?): the transform is the identity.");
    return false;
  }

  // The affine part: A^-1 P and the pseudo-inverse of S = P' A^-1 P.
  if (this->AffineMode == VTK_CSRBF_AFFINE_GLOBAL)
  {
    double mean[3] = { 0, 0, 0 };
    for (int i = 0; i < n; ++i)
    {
      mean[0] += F.x[i];
      mean[1] += F.y[i];
      mean[2] += F.z[i];
    }
    double spread = 0;
    for (int k = 0; k < 3; ++k)
    {
      F.mean[k] = mean[k] / n;
    }
    for (int i = 0; i < n; ++i)
    {
      const double d[3] = { F.x[i] - F.mean[0], F.y[i] - F.mean[1], F.z[i] - F.mean[2] };
      spread += vtkMath::Dot(d, d);
    }
    spread = std::sqrt(spread / n);
    F.inverse_sigma = spread > 0 ? 1.0 / spread : 1.0;
    F.AinvP.assign(4 * static_cast<std::size_t>(n), 0.0);
    for (int i = 0; i < n; ++i)
    {
      double row[4];
      const double p[3] = { F.x[i], F.y[i], F.z[i] };
      F.p_row(p, row);
      for (int k = 0; k < 4; ++k)
      {
        F.AinvP[static_cast<std::size_t>(k) * n + i] = row[k];
      }
    }
    F.solver->solve(F.AinvP.data(), 4);
    double S[4][4];
    for (int a = 0; a < 4; ++a)
    {
      for (int b = 0; b < 4; ++b)
      {
        double sum = 0;
        for (int i = 0; i < n; ++i)
        {
          double row[4];
          const double p[3] = { F.x[i], F.y[i], F.z[i] };
          F.p_row(p, row);
          sum += row[a] * F.AinvP[static_cast<std::size_t>(b) * n + i];
        }
        S[a][b] = sum;
      }
    }
    for (int a = 0; a < 4; ++a)
    {
      for (int b = a + 1; b < 4; ++b)
      {
        S[a][b] = S[b][a] = 0.5 * (S[a][b] + S[b][a]);
      }
    }
    symmetric_pseudo_inverse4(S, F.schur_pinv);
  }
  return true;
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SolveField(const std::vector<double>& s, const std::vector<double>& t)
{
  Field& F = *this->State;
  const int n = F.n;
  const int count = static_cast<int>(F.unknown_of.size());

  // Right-hand sides, one component after another: the mean target of each group minus the
  // position of the group's first landmark.
  std::vector<double> b(3 * static_cast<std::size_t>(n), 0.0);
  int conflicts = 0, first_i = -1, first_j = -1;
  for (int i = 0; i < count; ++i)
  {
    const int u = F.unknown_of[i];
    const int head = F.first_member[u];
    if (i != head)
    {
      if (t[3 * i] != t[3 * head] || t[3 * i + 1] != t[3 * head + 1] ||
        t[3 * i + 2] != t[3 * head + 2])
      {
        if (conflicts++ == 0)
        {
          first_i = head;
          first_j = i;
        }
      }
    }
    for (int k = 0; k < 3; ++k)
    {
      b[static_cast<std::size_t>(k) * n + u] += t[3 * i + k];
    }
  }
  for (int u = 0; u < n; ++u)
  {
    for (int k = 0; k < 3; ++k)
    {
      double& v = b[static_cast<std::size_t>(k) * n + u];
      v = v / F.group_size[u] - s[3 * F.first_member[u] + k];
    }
  }
  if (conflicts > 0)
  {
    vtkWarningMacro("Source landmarks " << first_i << " and " << first_j
                                        << " are at the same place with different targets ("
                                        << conflicts
                                        << " such landmark(s) in all): each such group goes to "
                                           "the mean of its targets.");
  }

  // Solve [A P; P' 0] [c; a] = [b; 0] by the Schur complement, then refine with residuals in
  // double: c0 = A^-1 r, a = S+ (P' c0 - g), c = c0 - A^-1 P a.
  const bool global = this->AffineMode == VTK_CSRBF_AFFINE_GLOBAL;
  std::vector<double> c(3 * static_cast<std::size_t>(n), 0.0);
  double a[3][4] = {};
  std::vector<double> r = b; // residual of the first block
  double g[3][4] = {};       // residual of the second block, -P' c
  double scale = 0;
  for (double v : b)
  {
    scale = std::max(scale, std::fabs(v));
  }
  for (int pass = 0; pass <= MaxRefinements; ++pass)
  {
    F.solver->solve(r.data(), 3);
    for (int k = 0; k < 3; ++k)
    {
      const double* c0 = &r[static_cast<std::size_t>(k) * n];
      double da[4] = { 0, 0, 0, 0 };
      if (global)
      {
        double q[4] = { 0, 0, 0, 0 };
        for (int i = 0; i < n; ++i)
        {
          double row[4];
          const double p[3] = { F.x[i], F.y[i], F.z[i] };
          F.p_row(p, row);
          for (int m = 0; m < 4; ++m)
          {
            q[m] += row[m] * c0[i];
          }
        }
        for (int m = 0; m < 4; ++m)
        {
          q[m] -= g[k][m];
        }
        for (int m = 0; m < 4; ++m)
        {
          for (int l = 0; l < 4; ++l)
          {
            da[m] += F.schur_pinv[m][l] * q[l];
          }
          a[k][m] += da[m];
        }
      }
      double* ck = &c[static_cast<std::size_t>(k) * n];
      for (int i = 0; i < n; ++i)
      {
        double dc = c0[i];
        if (global)
        {
          for (int m = 0; m < 4; ++m)
          {
            dc -= F.AinvP[static_cast<std::size_t>(m) * n + i] * da[m];
          }
        }
        ck[i] += dc;
      }
    }
    // Residuals r = b - A c - P a, g = -P' c.
    double worst = 0;
    const csrbf::sparse_symmetric_matrix& A = F.matrix;
    for (int k = 0; k < 3; ++k)
    {
      const double* ck = &c[static_cast<std::size_t>(k) * n];
      double* rk = &r[static_cast<std::size_t>(k) * n];
      double pc[4] = { 0, 0, 0, 0 };
      for (int i = 0; i < n; ++i)
      {
        double sum = b[static_cast<std::size_t>(k) * n + i];
        for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
        {
          sum -= A.value[e] * ck[A.index[e]];
        }
        if (global)
        {
          double row[4];
          const double p[3] = { F.x[i], F.y[i], F.z[i] };
          F.p_row(p, row);
          sum -= ((a[k][0] * row[0] + a[k][1] * row[1]) + a[k][2] * row[2]) + a[k][3] * row[3];
          for (int m = 0; m < 4; ++m)
          {
            pc[m] += row[m] * ck[i];
          }
        }
        rk[i] = sum;
        worst = std::max(worst, std::fabs(sum));
      }
      for (int m = 0; m < 4; ++m)
      {
        g[k][m] = -pc[m];
      }
    }
    if (!(worst > RefineTolerance * scale))
    {
      break;
    }
  }

  // Install: coefficients x y z after each other per unknown.
  F.coef.assign(3 * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      F.coef[3 * static_cast<std::size_t>(i) + k] = c[static_cast<std::size_t>(k) * n + i];
    }
  }
  for (int k = 0; k < 3; ++k)
  {
    for (int m = 0; m < 4; ++m)
    {
      F.a[k][m] = global ? a[k][m] : 0.0;
    }
  }
  F.affine = global;
  F.active = true;
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::ForwardTransformPoint(const double in[3], double out[3])
{
  double u[3];
  this->State->displacement(in, u, nullptr);
  out[0] = in[0] + u[0];
  out[1] = in[1] + u[1];
  out[2] = in[2] + u[2];
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::ForwardTransformPoint(const float in[3], float out[3])
{
  const double p[3] = { in[0], in[1], in[2] };
  double q[3];
  this->ForwardTransformPoint(p, q);
  out[0] = static_cast<float>(q[0]);
  out[1] = static_cast<float>(q[1]);
  out[2] = static_cast<float>(q[2]);
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::ForwardTransformDerivative(const double in[3],
  double out[3],
  double derivative[3][3])
{
  for (int i = 0; i < 3; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      derivative[i][k] = 0.0;
    }
  }
  double u[3];
  this->State->displacement(in, u, derivative);
  for (int i = 0; i < 3; ++i)
  {
    derivative[i][i] += 1.0;
  }
  out[0] = in[0] + u[0];
  out[1] = in[1] + u[1];
  out[2] = in[2] + u[2];
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::ForwardTransformDerivative(const float in[3],
  float out[3],
  float derivative[3][3])
{
  const double p[3] = { in[0], in[1], in[2] };
  double q[3], J[3][3];
  this->ForwardTransformDerivative(p, q, J);
  for (int i = 0; i < 3; ++i)
  {
    out[i] = static_cast<float>(q[i]);
    for (int k = 0; k < 3; ++k)
    {
      derivative[i][k] = static_cast<float>(J[i][k]);
    }
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::TransformPoints(vtkPoints* inPts, vtkPoints* outPts)
{
  this->Update();
  const vtkIdType m = inPts->GetNumberOfPoints();
  const vtkIdType first = outPts->GetNumberOfPoints();
  outPts->SetNumberOfPoints(first + m);
  vtkSMPTools::For(0,
    m,
    [&](vtkIdType begin, vtkIdType end)
    {
      double p[3], q[3];
      for (vtkIdType i = begin; i < end; ++i)
      {
        inPts->GetPoint(i, p);
        this->InternalTransformPoint(p, q);
        outPts->SetPoint(first + i, q);
      }
    });
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::TransformPointsNormalsVectors(vtkPoints* inPts,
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
  const vtkIdType m = inPts->GetNumberOfPoints();
  const vtkIdType first = outPts->GetNumberOfPoints();
  outPts->SetNumberOfPoints(first + m);
  // Appended arrays, each from its own current end.
  auto extend = [m](vtkDataArray* a) -> vtkIdType
  {
    const vtkIdType end = a->GetNumberOfTuples();
    a->SetNumberOfComponents(3);
    a->SetNumberOfTuples(end + m);
    return end;
  };
  const vtkIdType firstNormal = inNms && outNms ? extend(outNms) : 0;
  const vtkIdType firstVector = inVrs && outVrs ? extend(outVrs) : 0;
  std::vector<vtkIdType> firstOptional(nOptionalVectors > 0 ? nOptionalVectors : 0, 0);
  for (int v = 0; v < nOptionalVectors; ++v)
  {
    if (inVrsArr && outVrsArr && inVrsArr[v] && outVrsArr[v])
    {
      firstOptional[v] = extend(outVrsArr[v]);
    }
  }
  vtkSMPTools::For(0,
    m,
    [&](vtkIdType begin, vtkIdType end)
    {
      double p[3], q[3], J[3][3], v[3];
      for (vtkIdType i = begin; i < end; ++i)
      {
        inPts->GetPoint(i, p);
        this->InternalTransformDerivative(p, q, J);
        outPts->SetPoint(first + i, q);
        if (inVrs && outVrs)
        {
          inVrs->GetTuple(i, v);
          vtkMath::Multiply3x3(J, v, v);
          outVrs->SetTuple(firstVector + i, v);
        }
        for (int k = 0; k < nOptionalVectors; ++k)
        {
          if (inVrsArr && outVrsArr && inVrsArr[k] && outVrsArr[k])
          {
            inVrsArr[k]->GetTuple(i, v);
            vtkMath::Multiply3x3(J, v, v);
            outVrsArr[k]->SetTuple(firstOptional[k] + i, v);
          }
        }
        if (inNms && outNms)
        {
          // Normals transform by the inverse transpose of the Jacobian.
          inNms->GetTuple(i, v);
          vtkMath::Transpose3x3(J, J);
          vtkMath::LinearSolve3x3(J, v, v);
          vtkMath::Normalize(v);
          outNms->SetTuple(firstNormal + i, v);
        }
      }
    });
}

//------------------------------------------------------------------------------
vtkAbstractTransform* vtkCSRBFTransform::MakeTransform()
{
  return vtkCSRBFTransform::New();
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InternalDeepCopy(vtkAbstractTransform* transform)
{
  vtkCSRBFTransform* t = static_cast<vtkCSRBFTransform*>(transform);
  this->SetInverseTolerance(t->InverseTolerance);
  this->SetInverseIterations(t->InverseIterations);
  this->SetSupportRadius(t->SupportRadius);
  this->SetAffineMode(t->AffineMode);
  this->SetRegularization(t->Regularization);
  this->SetSolverMethod(t->SolverMethod);
  this->SetSourceLandmarks(t->SourceLandmarks);
  this->SetTargetLandmarks(t->TargetLandmarks);
  if (this->InverseFlag != t->InverseFlag)
  {
    this->InverseFlag = t->InverseFlag;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::PrintSelf(ostream& os, vtkIndent indent)
{
  this->Superclass::PrintSelf(os, indent);
  os << indent << "SourceLandmarks: " << this->SourceLandmarks << "\n";
  if (this->SourceLandmarks)
  {
    this->SourceLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "TargetLandmarks: " << this->TargetLandmarks << "\n";
  if (this->TargetLandmarks)
  {
    this->TargetLandmarks->PrintSelf(os, indent.GetNextIndent());
  }
  os << indent << "SupportRadius: " << this->SupportRadius
     << (this->SupportRadius > 0 ? "" : " (automatic)") << "\n";
  os << indent << "AffineMode: " << this->GetAffineModeAsString() << "\n";
  os << indent << "Regularization: " << this->Regularization << "\n";
  os << indent << "SolverMethod: " << this->GetSolverMethodAsString() << "\n";
  const Field& F = *this->State;
  os << indent << "State:\n";
  const vtkIndent next = indent.GetNextIndent();
  os << next << "Active: " << (F.active ? 1 : 0) << "\n";
  os << next << "DistinctLandmarks: " << F.n << "\n";
  os << next << "SupportRadiusInUse: " << (F.active ? F.radius : 0.0) << "\n";
  os << next << "SolverMethodInUse: "
     << (F.method == VTK_CSRBF_SOLVER_SPARSE
            ? "Sparse"
            : (F.method == VTK_CSRBF_SOLVER_ENVELOPE ? "Envelope" : "None"))
     << "\n";
  os << next << "FactorBytes: " << (F.solver ? F.solver->factor_bytes() : 0) << "\n";
  os << next << "NumberOfFactorizations: " << F.factorizations << "\n";
}
