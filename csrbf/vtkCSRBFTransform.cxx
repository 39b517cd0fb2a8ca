#include "vtkCSRBFTransform.h"

#include "affine_part.h"
#include "allocation.h"
#include "field_evaluation.h"
#include "field_levels.h"
#include "interpolation_solve.h"
#include "inverse_newton.h"
#include "iterative_solver.h"
#include "jacobian_attributes.h"
#include "landmark_correspondence.h"
#include "landmark_grid.h"
#include "landmark_matrix.h"
#include "query_order.h"
#include "spd_solver.h"

#include "vtkCommand.h"
#include "vtkDataArray.h"
#include "vtkDoubleArray.h"
#include "vtkFloatArray.h"
#include "vtkIdList.h"
#include "vtkMath.h"
#include "vtkObjectFactory.h"
#include "vtkPoints.h"
#include "vtkSMPTools.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <new>
#include <numeric>
#include <sstream>
#include <string>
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
// Passes of the iterative solve (each a conjugate-gradient solve of the residual).
constexpr int MaxIterativePasses = 4;
// The iterative method's cap: beyond it (or a stall) the update falls back to a direct method.
constexpr int IterationCap = 150;
constexpr int StallWindow = 30;
// The automatic choice takes the iterative method above this many distinct landmarks.
constexpr int IterativeThreshold = csrbf::large_system_threshold;
// The automatic choice takes a direct method when a row of the matrix holds more entries than
// this on average. Measured on 20 000 points on a sphere (bench_iterative, whole update): 100 per
// row, iterative 1.0 s against the sparse method's 4.3 s; 300, 4.0 s against 10.4 s; 1 000,
// 40 s against 9.4 s.
constexpr double MaxIterativeCouplings = 500.0;
// Repeated target-only edits (the automatic choice), a ski-rental rule on counted work. An edit
// with a kept direct factor costs its two triangular solves, the processor time of about
// DirectEditIterations conjugate-gradient iterations of the same level (measured, bench_large
// --edits: 4.5 on a sphere at 10^5 landmarks, 4 on the refined scan); an iterative edit's
// iterations beyond that are what the level pays for not having the factor. Once that excess,
// over the edits so far and the next one (as many iterations as the last solve), reaches
// DirectSwitchIterations, times sqrt(n / 10^5) above 10^5 landmarks, the level is factored
// directly and the factor kept. A direct factor (without the assembly, which is done) costs
// about 40 to 90 iterations of the same level up to 10^5 landmarks on a surface and grows faster
// than the matrix (about 200 at 10^6), so the change comes at a half to three quarters of its
// worth: evenly spread landmarks, whose edits take about 8 iterations, change at the 8th edit,
// and a graded scan, whose update takes 46 iterations and edits 30, at its first
// (bench/notes-iterative.md has the runs).
constexpr double DirectEditIterations = 4.0;
constexpr double DirectSwitchIterations = 30.0;
constexpr double DirectSwitchSize = 1e5;
// ... unless the direct factor might not fit: its entries are estimated at DirectFillFactor times
// the matrix's times log2(n) (the nested dissection's fill on a surface is about half that, in a
// volume about as much), 8 bytes each, and the switch is made only when they fit in MemoryLimit
// (or the memory available).
constexpr double DirectFillFactor = 1.5;
constexpr double BytesPerFactorEntry = 8.0;
// IterativeTolerance is never set below this (the rounding of the residual itself).
constexpr double MinimumIterativeTolerance = 1e-14;

// A multilevel field has at most this many levels: CoarseRadius at most 2^(MaxLevels - 1) times
// the support radius. Real reaches need a few tens (10^6 landmarks over a quarter of their
// diagonal: about 12); beyond, a cluster of landmarks far smaller than the spread of the rest
// asks for hundreds, each costing a solve, whose sum loses the landmarks to rounding.
constexpr int MaxLevels = 64;

// The bytes a level's matrix takes per stored entry (a double and its column), and as much again
// for its preconditioner or the least fill of a direct factor: what a request is measured by
// before anything is allocated.
constexpr double BytesPerMatrixEntry = 24.0;

//------------------------------------------------------------------------------
// The conjugate-gradient iterations, beyond DirectEditIterations an edit, after which the
// automatic choice factors a level of n landmarks directly (see DirectSwitchIterations).
double direct_switch_iterations(int n)
{
  return DirectSwitchIterations * std::sqrt(std::max(1.0, n / DirectSwitchSize));
}

//------------------------------------------------------------------------------
// The automatic choice's budget for one iterative solve (the update or an edit) of a level of n
// landmarks: the iterations of the rule over repeated edits, applied to one solve, with the
// DirectEditIterations that the factor's own solves cost. A solve whose rate at its 8th
// iteration predicts more (iterative_solver.h) is given up there and the level factored directly.
// Measured (bench_large, update from the first iteration's residual): the refined scan, 46
// iterations in all, predicted 41 to 51 at the 8th (budget 41); a sphere at 10^5 and the graded
// boundary (spacing 100:1), 12 and 11 in all, predicted 11 to 12 and 10.
int iteration_budget(int n)
{
  return static_cast<int>(std::ceil(DirectEditIterations + direct_switch_iterations(n)));
}

//------------------------------------------------------------------------------
// Whether a direct factor of the matrix A (n unknowns) is expected to fit in `limit` bytes (0 or
// less: no limit known); see DirectFillFactor.
bool direct_factor_fits(const csrbf::sparse_symmetric_matrix& A, double limit)
{
  const int n = A.n;
  const double entries = static_cast<double>(A.start[n]);
  const double bytes = BytesPerFactorEntry * DirectFillFactor * entries * std::log2(n);
  return limit <= 0 || bytes <= limit;
}

//------------------------------------------------------------------------------
// The name of a solver method in use (what PrintSelf shows).
const char* method_in_use_name(int method)
{
  return method == VTK_CSRBF_SOLVER_SPARSE ? "Sparse"
    : method == VTK_CSRBF_SOLVER_ENVELOPE  ? "Envelope"
    : method == VTK_CSRBF_SOLVER_ITERATIVE ? "Iterative"
                                           : "None";
}

//------------------------------------------------------------------------------
// A level's share [from, to] of the update's progress; at(x) maps the stages' fractions into it
// (from 0 to 1 with one level: at(x) = x exactly).
struct progress_window
{
  double from;
  double to;
  double at(double x) const { return from + (to - from) * x; }
};

//------------------------------------------------------------------------------
// The fraction `done` of the way from `from` to `to`: rises with done, and is `to` at done = 1
// exactly, so that the next stage's fractions, which start there, never fall below it.
double progress_between(double from, double to, double done)
{
  return std::min(to, from + (to - from) * done);
}

//------------------------------------------------------------------------------
bool all_finite(const std::vector<double>& v)
{
  return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
}

//------------------------------------------------------------------------------
// The diagonal of the bounding box of xyz [3n], as the squared distances of the field have it:
// infinite when its square overflows.
double bounding_diagonal(const std::vector<double>& xyz)
{
  double lo[3] = { 0, 0, 0 }, hi[3] = { 0, 0, 0 };
  const std::size_t n = xyz.size() / 3;
  for (int k = 0; k < 3; ++k)
  {
    lo[k] = hi[k] = n > 0 ? xyz[k] : 0.0;
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      lo[k] = std::min(lo[k], xyz[3 * i + k]);
      hi[k] = std::max(hi[k], xyz[3 * i + k]);
    }
  }
  return std::sqrt(vtkMath::Distance2BetweenPoints(lo, hi));
}

//------------------------------------------------------------------------------
// The diagonal of the bounding box of xyz [3n]; 1 when it is 0 (a single point).
double target_diagonal(const std::vector<double>& xyz)
{
  const double d = bounding_diagonal(xyz);
  return d > 0 ? d : 1.0;
}

//------------------------------------------------------------------------------
// Reads the n points of a vtkPoints as doubles, x y z after each other (in parallel: GetPoint
// only reads).
std::vector<double> read_points(vtkPoints* points)
{
  const vtkIdType n = points->GetNumberOfPoints();
  std::vector<double> xyz(static_cast<std::size_t>(3 * n));
  vtkSMPTools::For(0,
    n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        points->GetPoint(i, &xyz[3 * i]);
      }
    });
  return xyz;
}

//------------------------------------------------------------------------------
// Point i of a vtkPoints, read and written straight in its array where that is a plain float or
// double array (no virtual call a point), else through GetPoint / SetPoint; the same values
// either way (a float array takes static_cast<float> of the double, as SetPoint does).
class point_access
{
public:
  explicit point_access(vtkPoints* points)
    : Points(points)
    , Floats(vtkFloatArray::FastDownCast(points->GetData()))
    , Doubles(vtkDoubleArray::FastDownCast(points->GetData()))
  {
  }

  void get(vtkIdType i, double p[3]) const
  {
    if (this->Floats)
    {
      const float* f = this->Floats->GetPointer(3 * i);
      p[0] = f[0];
      p[1] = f[1];
      p[2] = f[2];
    }
    else if (this->Doubles)
    {
      const double* d = this->Doubles->GetPointer(3 * i);
      p[0] = d[0];
      p[1] = d[1];
      p[2] = d[2];
    }
    else
    {
      this->Points->GetPoint(i, p);
    }
  }

  void set(vtkIdType i, const double p[3]) const
  {
    if (this->Floats)
    {
      float* f = this->Floats->GetPointer(3 * i);
      f[0] = static_cast<float>(p[0]);
      f[1] = static_cast<float>(p[1]);
      f[2] = static_cast<float>(p[2]);
    }
    else if (this->Doubles)
    {
      double* d = this->Doubles->GetPointer(3 * i);
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
    }
    else
    {
      this->Points->SetPoint(i, p);
    }
  }

private:
  vtkPoints* Points;
  vtkFloatArray* Floats;
  vtkDoubleArray* Doubles;
};

} // namespace

//------------------------------------------------------------------------------
// One level of the field: its landmarks, its matrix and factorisation, its coefficients.
//
// Unknowns of a level: its distinct landmarks, numbered in the order of its grid's cells
// (landmark_grid.h). The finest level's unknowns are every distinct landmark; a coarser level's
// unknown k is the finest level's unknown members[k].
struct vtkCSRBFTransform::Level
{
  csrbf::landmark_field field;           // what the evaluation reads
  csrbf::sparse_symmetric_matrix matrix; // A + lambda I, kept for the residuals (and read by the
                                         // iterative solver)
  std::unique_ptr<csrbf::spd_solver> solver;
  csrbf::interpolation_system system; // with the affine part's A^-1 P and S+ (global mode)
  std::vector<int> members;           // [n] finest unknown of each unknown; empty: the identity
  double neighbours = 0;              // mean landmarks within reach of one, measured
  bool global = false;                // fits the affine part (the coarsest level, global mode)
  bool factored = false;
  int method = VTK_CSRBF_SOLVER_AUTOMATIC;
  int iterations = 0; // of the last solve
  // Target-only edits solved iteratively since the matrix was built, their iterations, and the
  // edit (counted from 1) at which the automatic choice factored directly (0: it has not).
  int edits = 0;
  long long edit_iterations = 0;
  double excess = 0; // their iterations beyond DirectEditIterations an edit
  int direct_from_edit = 0;
  // The solve the automatic choice gave up on its budget (iteration_budget) and solved directly:
  // 0 the update, e > 0 the edit e (also direct_from_edit); -1: none.
  int direct_by_budget = -1;
};

//------------------------------------------------------------------------------
// The state the update writes and the evaluation reads.
//
// Input landmark i is the finest level's unknown `groups.unknown_of[i]`.
struct vtkCSRBFTransform::Field
{
  // --- What the levels and their factorisations were made for.
  bool planned = false;
  vtkPoints* source_object = nullptr; // compared, never dereferenced
  vtkMTimeType source_time = 0;
  vtkIdType input_count = 0;
  double radius_setting = 0;
  double coarse_setting = 0;
  int affine_mode = VTK_CSRBF_AFFINE_GLOBAL;
  double regularization = 0;
  int solver_setting = VTK_CSRBF_SOLVER_AUTOMATIC;

  // --- The levels, coarsest first; the last takes every distinct landmark.
  std::vector<std::unique_ptr<Level>> levels;
  csrbf::landmark_groups groups;
  int factorizations = 0;

  // --- The inverse's first guesses: target landmarks back to their sources.
  csrbf::landmark_correspondence correspondence;

  bool active() const { return !this->levels.empty() && this->levels.back()->field.active; }
  const Level& finest() const { return *this->levels.back(); }

  /// u(p), and du/dp added to J when J is not null: the levels in order, coarsest first.
  void displacement(const double p[3], double u[3], double (*J)[3]) const
  {
    u[0] = u[1] = u[2] = 0.0;
    const std::size_t count = this->levels.size();
    if (count == 0)
    {
      return;
    }
    this->levels[0]->field.displacement(p, u, J);
    for (std::size_t l = 1; l < count; ++l)
    {
      double v[3];
      this->levels[l]->field.displacement(p, v, J);
      u[0] += v[0];
      u[1] += v[1];
      u[2] += v[2];
    }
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
  , CoarseRadius(0.0)
  , AffineMode(VTK_CSRBF_AFFINE_GLOBAL)
  , Regularization(0.0)
  , SolverMethod(VTK_CSRBF_SOLVER_AUTOMATIC)
  , IterativeTolerance(1e-9)
  , MemoryLimit(0.0)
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
  return this->State->active() ? this->State->finest().field.radius : 0.0;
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
    case VTK_CSRBF_SOLVER_ITERATIVE:
      return "Iterative";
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
  return this->State->levels.empty() ? VTK_CSRBF_SOLVER_AUTOMATIC : this->State->finest().method;
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SetIterativeTolerance(double tolerance)
{
  tolerance = tolerance > MinimumIterativeTolerance ? tolerance : MinimumIterativeTolerance;
  if (this->IterativeTolerance != tolerance)
  {
    this->IterativeTolerance = tolerance;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetNumberOfIterations()
{
  int iterations = 0;
  for (const auto& level : this->State->levels)
  {
    iterations += level->iterations;
  }
  return iterations;
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetIterativeThreshold()
{
  return IterativeThreshold;
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetNumberOfFactorizations()
{
  return this->State->factorizations;
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SetCoarseRadius(double radius)
{
  radius = radius > 0 ? radius : 0.0; // also a NaN
  if (this->CoarseRadius != radius)
  {
    this->CoarseRadius = radius;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::SetMemoryLimit(double bytes)
{
  bytes = bytes > 0 ? bytes : 0.0; // also a NaN
  if (this->MemoryLimit != bytes)
  {
    this->MemoryLimit = bytes;
    this->Modified();
  }
}

//------------------------------------------------------------------------------
int vtkCSRBFTransform::GetNumberOfLevels()
{
  return this->State->active() ? static_cast<int>(this->State->levels.size()) : 0;
}

//------------------------------------------------------------------------------
double vtkCSRBFTransform::GetLevelRadius(int level)
{
  return level >= 0 && level < this->GetNumberOfLevels() ? this->State->levels[level]->field.radius
                                                         : 0.0;
}

//------------------------------------------------------------------------------
vtkIdType vtkCSRBFTransform::GetLevelNumberOfLandmarks(int level)
{
  return level >= 0 && level < this->GetNumberOfLevels()
    ? this->State->levels[level]->field.points.n
    : 0;
}

//------------------------------------------------------------------------------
double vtkCSRBFTransform::GetLevelNeighbours(int level)
{
  return level >= 0 && level < this->GetNumberOfLevels() ? this->State->levels[level]->neighbours
                                                         : 0.0;
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::GetLevelLandmarkIds(int level, vtkIdList* ids)
{
  if (!ids)
  {
    return;
  }
  ids->Reset();
  if (level < 0 || level >= this->GetNumberOfLevels())
  {
    return;
  }
  const Field& F = *this->State;
  const Level& V = *F.levels[level];
  const int n = V.field.points.n;
  ids->SetNumberOfIds(n);
  for (int k = 0; k < n; ++k)
  {
    const int m = V.members.empty() ? k : V.members[k];
    ids->SetId(k, F.groups.first_member[m]);
  }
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
    // Every search, grid and radius rests on squared distances between landmarks: landmarks
    // farther apart than about 1e154 would make them infinite (and a grid's cell count with them).
    if (!std::isfinite(bounding_diagonal(s)) || !std::isfinite(bounding_diagonal(t)))
    {
      vtkErrorMacro("The " << (std::isfinite(bounding_diagonal(s)) ? "target" : "source")
                           << " landmarks are too far apart for double precision (the squared "
                              "diagonal of their bounding box overflows): the transform is the "
                              "identity.");
      F.clear_all();
      return;
    }
    if (!std::isfinite(this->SupportRadius) || !std::isfinite(this->CoarseRadius) ||
      !std::isfinite(this->Regularization))
    {
      vtkErrorMacro("SupportRadius (" << this->SupportRadius << "), CoarseRadius ("
                                      << this->CoarseRadius << ") and Regularization ("
                                      << this->Regularization
                                      << ") must be finite: the transform is the identity.");
      F.clear_all();
      return;
    }

    this->InvokeEvent(vtkCommand::ProgressEvent, &progress);
    const bool reuse = F.planned && F.source_object == source &&
      F.source_time == source->GetMTime() && F.input_count == count &&
      F.radius_setting == this->SupportRadius && F.coarse_setting == this->CoarseRadius &&
      F.affine_mode == this->AffineMode && F.regularization == this->Regularization &&
      F.solver_setting == this->SolverMethod;
    if (!reuse)
    {
      F.clear_all();
      if (!this->PlanLevels(s, static_cast<int>(count)))
      {
        F.clear_all();
        return;
      }
      F.source_object = source;
      F.source_time = source->GetMTime();
      F.input_count = count;
      F.radius_setting = this->SupportRadius;
      F.coarse_setting = this->CoarseRadius;
      F.affine_mode = this->AffineMode;
      F.regularization = this->Regularization;
      F.solver_setting = this->SolverMethod;
      F.planned = true;
    }
    // Each level factored once (until the sources or the settings change), then solved for what
    // the levels before it left over. Each level's progress takes its share of the landmarks.
    const std::vector<double> d = this->LandmarkDisplacements(s, t);
    const double tolerance = this->IterativeTolerance * target_diagonal(t) / std::sqrt(3.0);
    const int levels = static_cast<int>(F.levels.size());
    double total = 0.0;
    for (const auto& level : F.levels)
    {
      total += level->field.points.n;
    }
    double done = 0.0;
    for (int l = 0; l < levels; ++l)
    {
      const double share = levels == 1 ? 1.0 : F.levels[l]->field.points.n / total;
      const progress_window window{ done, levels == 1 ? 1.0 : std::min(1.0, done + share) };
      done = window.to;
      if ((!F.levels[l]->factored && !this->FactorLevel(l, window.from, window.to)) ||
        !this->SolveLevel(l, d, tolerance, window.from, window.to))
      {
        F.clear_all();
        return;
      }
    }
    F.correspondence.build(s, t, static_cast<int>(count), F.finest().field.radius);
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
bool vtkCSRBFTransform::LevelFits(const std::string& which,
  double n,
  double neighbours,
  double radius,
  bool multilevel)
{
  const double bytes = BytesPerMatrixEntry * n * (1.0 + neighbours);
  const double limit = this->MemoryLimit > 0 ? this->MemoryLimit : csrbf::available_memory_bytes();
  if (limit > 0 && bytes > limit)
  {
    std::ostringstream what;
    what << which << " would need about " << std::setprecision(3) << bytes / 1e9
         << " GB for its matrix (" << n << " landmarks, about " << std::setprecision(4)
         << neighbours << " within the radius " << radius << " of each), more than the "
         << std::setprecision(3) << limit / 1e9
         << (this->MemoryLimit > 0 ? " GB of MemoryLimit" : " GB of memory available")
         << ": use a smaller SupportRadius"
         << (multilevel ? " or CoarseRadius" : " with CoarseRadius for the reach (several levels)")
         << ", or fewer landmarks (the transform is the identity).";
    vtkErrorMacro(<< what.str());
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::PlanLevels(const std::vector<double>& s, int count)
{
  Field& F = *this->State;
  std::unique_ptr<Level> finest(new Level);
  csrbf::landmark_field& L = finest->field;
  L.radius = this->SupportRadius > 0
    ? this->SupportRadius
    : csrbf::automatic_radius(s, count, NeighboursInReach, RadiusSamples);
  L.inverse_radius = 1.0 / L.radius;

  // The finest level (every landmark at this radius) is measured on the input first: a request
  // that cannot fit is refused before the merge, whose work grows with the radius too.
  const bool multilevel = this->CoarseRadius > L.radius;
  // Logarithms, not the quotient: the ratio of two finite radii may overflow.
  if (multilevel && std::log2(this->CoarseRadius) - std::log2(L.radius) > MaxLevels - 1)
  {
    vtkErrorMacro("CoarseRadius " << this->CoarseRadius << " is more than 2^" << MaxLevels - 1
                                  << " times the " << (this->SupportRadius > 0 ? "" : "automatic ")
                                  << "support radius " << L.radius << ": a field of more than "
                                  << MaxLevels
                                  << " levels (use a larger SupportRadius or a smaller "
                                     "CoarseRadius; the transform is the identity).");
    return false;
  }
  const double neighbours = csrbf::mean_neighbours(s, count, L.radius, RadiusSamples);
  if (!this->LevelFits(multilevel ? "The finest level of the field" : "The field",
        count,
        neighbours,
        L.radius,
        multilevel))
  {
    return false;
  }

  // The distinct landmarks, numbered by grid cell.
  csrbf::merge_and_number(s, count, L.radius, MergeFraction * L.radius, L.points, F.groups);

  // The levels' radii and landmarks (field_levels.h); one level unless the coarse radius reaches
  // farther than the fine one.
  csrbf::level_plan plan;
  if (multilevel)
  {
    plan = csrbf::plan_levels(L.points, this->CoarseRadius, L.radius, MergeFraction * L.radius);
  }
  else
  {
    std::vector<int> every(L.points.n);
    std::iota(every.begin(), every.end(), 0);
    plan.radius = { L.radius };
    plan.neighbours = { neighbours };
    plan.members.push_back(std::move(every));
  }
  const int levels = static_cast<int>(plan.radius.size());
  for (int l = 0; l + 1 < levels; ++l)
  {
    std::unique_ptr<Level> level(new Level);
    csrbf::landmark_field& C = level->field;
    C.radius = plan.radius[l];
    C.inverse_radius = 1.0 / C.radius;
    const std::vector<int>& X = plan.members[l];
    const int m = static_cast<int>(X.size());
    std::vector<double> xyz(3 * static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k)
    {
      xyz[3 * k] = L.points.x[X[k]];
      xyz[3 * k + 1] = L.points.y[X[k]];
      xyz[3 * k + 2] = L.points.z[X[k]];
    }
    // Distinct already: the landmarks of two orbits lie farther apart than the thinning distance,
    // and the mirror images of one orbit (field_levels.h) are one landmark here only when closer
    // than this level's merge distance.
    csrbf::landmark_groups groups;
    csrbf::merge_and_number(xyz, m, C.radius, MergeFraction * C.radius, C.points, groups);
    level->members.resize(C.points.n);
    for (int k = 0; k < C.points.n; ++k)
    {
      level->members[k] = X[groups.first_member[k]];
    }
    level->neighbours = plan.neighbours[l];
    F.levels.push_back(std::move(level));
  }
  finest->neighbours = plan.neighbours.back();
  F.levels.push_back(std::move(finest));
  // The affine part is fitted once, with the coarsest level.
  F.levels.front()->global = this->AffineMode == VTK_CSRBF_AFFINE_GLOBAL;
  return true;
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::FactorLevel(int l, double progressFrom, double progressTo)
{
  const progress_window window{ progressFrom, progressTo };
  Field& F = *this->State;
  Level& V = *F.levels[l];
  csrbf::landmark_field& L = V.field;
  const int n = L.points.n;

  // A request that cannot fit is refused before anything large is allocated.
  const std::string which =
    F.levels.size() > 1 ? "Level " + std::to_string(l) + " of the field" : std::string("The field");
  if (!this->LevelFits(which, n, V.neighbours, L.radius, F.levels.size() > 1))
  {
    return false;
  }

  // A + lambda I.
  csrbf::sparse_symmetric_matrix& A = V.matrix;
  csrbf::assemble_landmark_matrix(L.points, L.radius, L.inverse_radius, this->Regularization, A);
  double progress = window.at(0.05);
  this->InvokeEvent(vtkCommand::ProgressEvent, &progress);

  V.system = csrbf::interpolation_system();
  V.system.A = &V.matrix;
  V.system.points = &L.points;
  V.system.global = V.global;
  if (V.system.global)
  {
    L.frame = csrbf::frame_of(L.points);
    V.system.frame = L.frame;
  }
  // Automatic: the iterative method above IterativeThreshold, unless the radius reaches so many
  // landmarks that the direct method is faster (incomplete Cholesky's work grows like the
  // square of the couplings per row, and the iterations with them).
  const double couplings = n > 0 ? static_cast<double>(A.start[n]) / n : 0.0;
  const bool iterative = this->SolverMethod == VTK_CSRBF_SOLVER_ITERATIVE ||
    (this->SolverMethod == VTK_CSRBF_SOLVER_AUTOMATIC && n > IterativeThreshold &&
      couplings <= MaxIterativeCouplings);
  if (iterative)
  {
    // The preconditioner; A^-1 P comes with the first solve.
    csrbf::iterative_options options;
    options.max_iterations = IterationCap;
    options.stall_window = StallWindow;
    // The automatic choice gives a solve up early when its rate says that the direct factor
    // costs less (uneven landmarks), unless that factor might not fit.
    const double limit =
      this->MemoryLimit > 0 ? this->MemoryLimit : csrbf::available_memory_bytes();
    options.budget =
      this->SolverMethod == VTK_CSRBF_SOLVER_AUTOMATIC && direct_factor_fits(A, limit)
      ? iteration_budget(n)
      : 0;
    V.solver = csrbf::make_iterative_solver(options);
    V.method = VTK_CSRBF_SOLVER_ITERATIVE;
    ++F.factorizations;
    const csrbf::progress_callback report = [this, &window](double done)
    {
      double fraction = window.at(progress_between(0.05, 0.15, done));
      this->InvokeEvent(vtkCommand::ProgressEvent, &fraction);
    };
    if (V.solver->factor(A, nullptr, report) == 0)
    {
      V.factored = true;
      return true;
    }
    // A block of A not positive definite: the direct method says so in its own words.
  }
  return this->FactorDirectly(l, window.at(0.05), window.at(0.9));
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::FactorDirectly(int l, double progressFrom, double progressTo)
{
  Field& F = *this->State;
  Level& V = *F.levels[l];
  const csrbf::landmark_points& P = V.field.points;
  const int n = P.n;
  std::vector<double> coords(3 * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
  {
    coords[3 * i] = P.x[i];
    coords[3 * i + 1] = P.y[i];
    coords[3 * i + 2] = P.z[i];
  }
  const bool large = this->SolverMethod == VTK_CSRBF_SOLVER_SPARSE ||
    (this->SolverMethod != VTK_CSRBF_SOLVER_ENVELOPE && n > csrbf::large_system_threshold);
  V.solver.reset();
  V.solver = large ? csrbf::make_sparse_solver() : csrbf::make_envelope_solver();
  V.method = large ? VTK_CSRBF_SOLVER_SPARSE : VTK_CSRBF_SOLVER_ENVELOPE;
  const csrbf::progress_callback report = [=](double done)
  {
    double fraction = progress_between(progressFrom, progressTo, done);
    this->InvokeEvent(vtkCommand::ProgressEvent, &fraction);
  };
  ++F.factorizations;
  if (V.solver->factor(V.matrix, coords.data(), report) != 0)
  {
    vtkErrorMacro("The landmark matrix is not numerically positive definite (landmarks almost "
                  "at the same place?): the transform is the identity.");
    return false;
  }
  coords = std::vector<double>();

  // The affine part: A^-1 P and the pseudo-inverse of S = P' A^-1 P.
  V.system.AinvP = std::vector<double>();
  csrbf::prepare_affine_part(V.system, *V.solver, AffineRankTolerance);
  V.factored = true;
  return true;
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::DirectFactorPays(int l)
{
  const Level& V = *this->State->levels[l];
  const int n = V.field.points.n;
  if (this->SolverMethod != VTK_CSRBF_SOLVER_AUTOMATIC || V.method != VTK_CSRBF_SOLVER_ITERATIVE ||
    V.excess + std::max(0.0, V.iterations - DirectEditIterations) < direct_switch_iterations(n))
  {
    return false;
  }
  return direct_factor_fits(
    V.matrix, this->MemoryLimit > 0 ? this->MemoryLimit : csrbf::available_memory_bytes());
}

//------------------------------------------------------------------------------
std::vector<double> vtkCSRBFTransform::LandmarkDisplacements(const std::vector<double>& s,
  const std::vector<double>& t)
{
  const Field& F = *this->State;
  const csrbf::landmark_groups& G = F.groups;
  const int n = F.finest().field.points.n;
  const int count = static_cast<int>(G.unknown_of.size());

  // One component after another: the mean target of each group minus the position of the
  // group's first landmark.
  std::vector<double> b(3 * static_cast<std::size_t>(n), 0.0);
  int conflicts = 0, first_i = -1, first_j = -1;
  for (int i = 0; i < count; ++i)
  {
    const int u = G.unknown_of[i];
    const int head = G.first_member[u];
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
      v = v / G.group_size[u] - s[3 * G.first_member[u] + k];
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
  return b;
}

//------------------------------------------------------------------------------
bool vtkCSRBFTransform::SolveLevel(int l,
  const std::vector<double>& d,
  double tolerance,
  double progressFrom,
  double progressTo)
{
  const progress_window window{ progressFrom, progressTo };
  Field& F = *this->State;
  Level& V = *F.levels[l];
  csrbf::landmark_field& L = V.field;
  const int n = L.points.n;

  // Right-hand sides: what the levels before this one left over at its landmarks (one level:
  // the displacements themselves).
  std::vector<double> b;
  if (F.levels.size() == 1)
  {
    b = d;
  }
  else
  {
    const csrbf::landmark_points& P = F.finest().field.points;
    const std::size_t nf = static_cast<std::size_t>(P.n);
    b.assign(3 * static_cast<std::size_t>(n), 0.0);
    vtkSMPTools::For(0,
      n,
      [&](int begin, int end)
      {
        for (int k = begin; k < end; ++k)
        {
          const int m = V.members.empty() ? k : V.members[k];
          const double p[3] = { P.x[m], P.y[m], P.z[m] };
          double u[3] = { 0.0, 0.0, 0.0 };
          for (int c = 0; c < l; ++c)
          {
            double v[3];
            F.levels[c]->field.displacement(p, v, nullptr);
            u[0] += v[0];
            u[1] += v[1];
            u[2] += v[2];
          }
          for (int i = 0; i < 3; ++i)
          {
            b[static_cast<std::size_t>(i) * n + k] = d[i * nf + m] - u[i];
          }
        }
      });
  }

  // Repeated target-only edits: once the iterations of this level's edits so far, and the next
  // one's as the last solve predicts it, reach what a direct factor is worth, the automatic
  // choice factors directly and keeps the factor for the edits to come.
  if (V.method == VTK_CSRBF_SOLVER_ITERATIVE && L.active && this->DirectFactorPays(l))
  {
    if (!this->FactorDirectly(l, window.at(0.05), window.at(0.9)))
    {
      return false;
    }
    V.direct_from_edit = V.edits + 1;
  }

  // Solve [A P; P' 0] [c; a] = [b; 0] (interpolation_solve.h).
  const bool global = V.global;
  std::vector<double> c(3 * static_cast<std::size_t>(n), 0.0);
  double a[3][4] = {};
  V.iterations = 0;
  if (V.method == VTK_CSRBF_SOLVER_ITERATIVE)
  {
    // A target-only edit starts from the coefficients it has.
    const bool warm = L.active;
    if (warm)
    {
      for (int i = 0; i < n; ++i)
      {
        for (int k = 0; k < 3; ++k)
        {
          c[static_cast<std::size_t>(k) * n + i] = L.coef[3 * static_cast<std::size_t>(i) + k];
        }
      }
      std::copy(&L.a[0][0], &L.a[0][0] + 12, &a[0][0]);
    }
    double reported = window.at(0.15);
    const csrbf::progress_callback report = [this, &reported, &window](double done)
    {
      reported = window.at(progress_between(0.15, 0.95, done));
      this->InvokeEvent(vtkCommand::ProgressEvent, &reported);
    };
    const csrbf::iterative_outcome outcome = csrbf::solve_iteratively(V.system,
      *V.solver,
      b.data(),
      c.data(),
      a,
      warm,
      // Each component within tol / sqrt(3): the landmark's distance within tol.
      tolerance,
      this->IterativeTolerance,
      AffineRankTolerance,
      MaxIterativePasses,
      report);
    V.iterations = outcome.iterations;
    if (warm)
    {
      ++V.edits;
      V.edit_iterations += outcome.iterations;
      V.excess += std::max(0.0, outcome.iterations - DirectEditIterations);
    }
    if (!outcome.converged)
    {
      // Stalled or past the cap (nearly coincident landmarks, a radius much larger than the
      // spacing), or given up on the automatic choice's budget (uneven landmarks, whose first
      // iterations' rate predicts more than a direct factor is worth): the direct method, from
      // the start, gives what it gives when asked for. Its factor is kept for the edits.
      if (outcome.abandoned)
      {
        V.direct_by_budget = warm ? V.edits : 0;
        V.direct_from_edit = warm ? V.edits : V.direct_from_edit;
      }
      L.active = false;
      if (!this->FactorDirectly(l, reported, window.at(0.95)))
      {
        return false;
      }
    }
  }
  if (V.method != VTK_CSRBF_SOLVER_ITERATIVE)
  {
    csrbf::solve_directly(
      V.system, *V.solver, b.data(), c.data(), a, RefineTolerance, MaxRefinements);
  }

  // Install: coefficients x y z after each other per unknown.
  L.coef.assign(3 * static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
  {
    for (int k = 0; k < 3; ++k)
    {
      L.coef[3 * static_cast<std::size_t>(i) + k] = c[static_cast<std::size_t>(k) * n + i];
    }
  }
  for (int k = 0; k < 3; ++k)
  {
    for (int m = 0; m < 4; ++m)
    {
      L.a[k][m] = global ? a[k][m] : 0.0;
    }
  }
  L.affine = global;
  L.pack_lanes();
  L.active = true;
  return true;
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
  const point_access in(inPts);
  const point_access out(outPts);
  // Blocks of points, each visited along a space-filling curve (query_order.h).
  vtkSMPTools::For(0,
    m,
    csrbf::QueryBlock,
    [&](vtkIdType begin, vtkIdType end)
    {
      csrbf::for_each_in_curve_order(
        begin,
        end,
        [&](vtkIdType i, double p[3]) { in.get(i, p); },
        [&](vtkIdType i, const double p[3])
        {
          double q[3];
          this->InternalTransformPoint(p, q);
          out.set(first + i, q);
        });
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
  const csrbf::jacobian_attributes arrays{
    inNms, outNms, inVrs, outVrs, nOptionalVectors > 0 ? nOptionalVectors : 0, inVrsArr, outVrsArr
  };
  // Appended arrays, each from its own current end.
  auto extend = [m](vtkDataArray* a) -> vtkIdType
  {
    const vtkIdType end = a->GetNumberOfTuples();
    a->SetNumberOfComponents(3);
    a->SetNumberOfTuples(end + m);
    return end;
  };
  const vtkIdType firstNormal = arrays.has_normals() ? extend(outNms) : 0;
  const vtkIdType firstVector = arrays.has_vectors() ? extend(outVrs) : 0;
  std::vector<vtkIdType> firstOptional(arrays.optional_count, 0);
  for (int v = 0; v < arrays.optional_count; ++v)
  {
    if (arrays.has_optional(v))
    {
      firstOptional[v] = extend(outVrsArr[v]);
    }
  }
  const point_access in(inPts);
  const point_access out(outPts);
  vtkSMPTools::For(0,
    m,
    csrbf::QueryBlock,
    [&](vtkIdType begin, vtkIdType end)
    {
      csrbf::for_each_in_curve_order(
        begin,
        end,
        [&](vtkIdType i, double p[3]) { in.get(i, p); },
        [&](vtkIdType i, const double p[3])
        {
          double q[3], J[3][3];
          this->InternalTransformDerivative(p, q, J);
          out.set(first + i, q);
          arrays.map(i,
            J,
            [&](vtkDataArray* out, int slot, const double v[3])
            {
              const vtkIdType at =
                slot == -2 ? firstNormal : (slot == -1 ? firstVector : firstOptional[slot]);
              out->SetTuple(at + i, v);
            });
        });
    });
}

//------------------------------------------------------------------------------
vtkAbstractTransform* vtkCSRBFTransform::MakeTransform()
{
  return vtkCSRBFTransform::New();
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InverseTransformDerivative(const double in[3],
  double out[3],
  double derivative[3][3])
{
  auto warp = [this](const double x[3], double fx[3], double J[3][3])
  { this->ForwardTransformDerivative(x, fx, J); };
  const auto newton_from = [&](const double guess[3], double x[3])
  {
    x[0] = guess[0];
    x[1] = guess[1];
    x[2] = guess[2];
    return csrbf::preimage_newton(warp, in, x, this->InverseTolerance, this->InverseIterations);
  };
  // vtkWarpTransform's guess: the displacement at p, reversed.
  double fp[3], default_guess[3];
  this->ForwardTransformPoint(in, fp);
  for (int k = 0; k < 3; ++k)
  {
    default_guess[k] = 2.0 * in[k] - fp[k];
  }
  double landmark_guess[3];
  csrbf::newton_result result;
  if (this->State->correspondence.guess(in, landmark_guess))
  {
    result = newton_from(landmark_guess, out);
    double other[3];
    csrbf::newton_result second;
    if (!result.converged && (second = newton_from(default_guess, other)).converged)
    {
      out[0] = other[0];
      out[1] = other[1];
      out[2] = other[2];
      result = second;
    }
  }
  else
  {
    result = newton_from(default_guess, out);
  }
  if (!result.converged)
  {
    vtkErrorMacro("InverseTransformPoint: no convergence ("
      << in[0] << ", " << in[1] << ", " << in[2] << ") error = " << result.residual << " after "
      << result.iterations << " iterations.");
  }
  // The inverse's Jacobian: the inverse of the forward one at the preimage.
  double forward[3][3], fx[3];
  this->ForwardTransformDerivative(out, fx, forward);
  vtkMath::Invert3x3(forward, derivative);
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InverseTransformDerivative(const float in[3],
  float out[3],
  float derivative[3][3])
{
  double p[3] = { in[0], in[1], in[2] }, x[3], J[3][3];
  this->InverseTransformDerivative(p, x, J);
  for (int i = 0; i < 3; ++i)
  {
    out[i] = static_cast<float>(x[i]);
    for (int k = 0; k < 3; ++k)
    {
      derivative[i][k] = static_cast<float>(J[i][k]);
    }
  }
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InverseTransformPoint(const double in[3], double out[3])
{
  double derivative[3][3];
  this->InverseTransformDerivative(in, out, derivative);
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InverseTransformPoint(const float in[3], float out[3])
{
  float derivative[3][3];
  this->InverseTransformDerivative(in, out, derivative);
}

//------------------------------------------------------------------------------
void vtkCSRBFTransform::InternalDeepCopy(vtkAbstractTransform* transform)
{
  vtkCSRBFTransform* t = static_cast<vtkCSRBFTransform*>(transform);
  this->SetInverseTolerance(t->InverseTolerance);
  this->SetInverseIterations(t->InverseIterations);
  this->SetSupportRadius(t->SupportRadius);
  this->SetCoarseRadius(t->CoarseRadius);
  this->SetMemoryLimit(t->MemoryLimit);
  this->SetAffineMode(t->AffineMode);
  this->SetRegularization(t->Regularization);
  this->SetSolverMethod(t->SolverMethod);
  this->SetIterativeTolerance(t->IterativeTolerance);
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
  os << indent << "CoarseRadius: " << this->CoarseRadius
     << (this->CoarseRadius > 0 ? "" : " (one level)") << "\n";
  os << indent << "AffineMode: " << this->GetAffineModeAsString() << "\n";
  os << indent << "Regularization: " << this->Regularization << "\n";
  os << indent << "SolverMethod: " << this->GetSolverMethodAsString() << "\n";
  os << indent << "IterativeTolerance: " << this->IterativeTolerance << "\n";
  os << indent << "MemoryLimit: " << this->MemoryLimit
     << (this->MemoryLimit > 0 ? "" : " (the memory available)") << "\n";
  const Field& F = *this->State;
  os << indent << "State:\n";
  const vtkIndent next = indent.GetNextIndent();
  os << next << "Active: " << (F.active() ? 1 : 0) << "\n";
  os << next << "DistinctLandmarks: " << (F.levels.empty() ? 0 : F.finest().field.points.n) << "\n";
  os << next << "SupportRadiusInUse: " << (F.active() ? F.finest().field.radius : 0.0) << "\n";
  os << next << "NumberOfLevels: " << (F.active() ? F.levels.size() : 0) << "\n";
  for (std::size_t l = 0; l < F.levels.size(); ++l)
  {
    const Level& V = *F.levels[l];
    os << next << "Level " << l << ": radius " << V.field.radius << ", " << V.field.points.n
       << " landmarks, about " << V.neighbours << " within reach of each, "
       << method_in_use_name(V.method) << ", " << V.iterations << " iterations, factor bytes "
       << (V.solver ? V.solver->factor_bytes() : 0) << (V.global ? ", affine part" : "") << "\n";
    // The automatic choice over repeated target-only edits.
    os << vtkIndent(next).GetNextIndent() << "Target-only edits solved iteratively: " << V.edits
       << ", " << V.edit_iterations << " iterations, " << V.excess << " beyond "
       << DirectEditIterations << " an edit (a direct factor from "
       << direct_switch_iterations(V.field.points.n) << "); ";
    if (V.direct_from_edit > 0)
    {
      os << "factored directly at edit " << V.direct_from_edit << "\n";
    }
    else
    {
      os << "not factored directly for edits\n";
    }
    os << vtkIndent(next).GetNextIndent()
       << "Iterations one solve may take: " << iteration_budget(V.field.points.n)
       << " as predicted at iteration " << csrbf::budget_check_iteration << " (automatic choice); ";
    if (V.direct_by_budget == 0)
    {
      os << "the update's rate predicted more: factored directly\n";
    }
    else if (V.direct_by_budget > 0)
    {
      os << "edit " << V.direct_by_budget << "'s rate predicted more: factored directly\n";
    }
    else
    {
      os << "no solve given up\n";
    }
  }
  os << next << "SolverMethodInUse: " << method_in_use_name(this->GetSolverMethodInUse()) << "\n";
  std::size_t factorBytes = 0;
  for (const auto& level : F.levels)
  {
    factorBytes += level->solver ? level->solver->factor_bytes() : 0;
  }
  os << next << "NumberOfIterations: " << this->GetNumberOfIterations() << "\n";
  os << next << "FactorBytes: " << factorBytes << "\n";
  os << next << "NumberOfFactorizations: " << F.factorizations << "\n";
}
