/**
 * Solve scaling: vtkMatrixSolver::Solve against the sparse Cholesky a user would pick instead
 * (Eigen's SimplicialLLT with AMD ordering), against the same Eigen factorisation with natural
 * ordering on the matrix in our order (kernel against kernel), and against VTK's dense
 * thin-plate spline for small n.
 *
 * Every path does the same work on the same points, matrix and right-hand sides: one
 * factorisation, the four columns of P and the three displacement components, and the 4 x 4
 * Schur complement solve. Solve's time includes its own assembly of the envelope; the Eigen
 * matrices are assembled once, outside the timed loop, which favours the peers.
 *
 * Also here: the kernels alone (factor + seven solves) against Eigen's natural-ordering factor
 * and seven solves, and the whole deformation (solve plus warp of a mesh) at n = 1000 against
 * the thin-plate spline (its dense solve plus the same warp).
 *
 * And the landmark transform: vtkCSRBFTransform's whole update (double precision, everything
 * from the landmarks) against the thin-plate spline's at n = 1000 and against the same update
 * done with Eigen's SimplicialLLT and AMD ordering in double (neighbour search and assembly
 * included; the factorisation and coefficients alone are timed as well).
 */
#include "bench_problems.h"
#include "plain_envelope.h"

#include "envelope_cholesky.h"
#include "vtkCSRBFTransform.h"
#include "vtkMatrixSolver.h"
#include "vtkShapeTransform.h"

#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkStaticPointLocator.h>
#include <vtkThinPlateSplineTransform.h>
#include <vtkTransformPolyDataFilter.h>

#include <Eigen/Dense>
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
using csrbf_bench::cached_problem;
using csrbf_bench::Problem;

using SpMat = Eigen::SparseMatrix<float, Eigen::ColMajor, int>;
using MatX4 = Eigen::Matrix<float, Eigen::Dynamic, 4>;

//------------------------------------------------------------------------------
// The three coefficient arrays of one solve, n + 4 entries each (Solve's layout).
struct Coefficients
{
  std::vector<float> c[3];
};

//------------------------------------------------------------------------------
// vtkMatrixSolver as the demo driver uses it, on copies of the right-hand sides.
// Returns the solver's three coefficient arrays; the caller releases them with delete[].
void solve_csrbf(const Problem& p, std::vector<float> work[3], float* coef[3])
{
  for (int c = 0; c < 3; ++c)
  {
    std::copy(p.b[c].begin(), p.b[c].end(), work[c].begin());
  }
  vtkMatrixSolver* solver = vtkMatrixSolver::New();
  solver->SetRadius(p.R);
  solver->SetPointArray(p.points);
  solver->SetList(const_cast<int*>(p.order.data()));
  solver->SetMax(p.band + 1);
  solver->SetBX(work[0].data());
  solver->SetBY(work[1].data());
  solver->SetBZ(work[2].data());
  solver->Solve();
  coef[0] = solver->GetSplineCoeffX();
  coef[1] = solver->GetSplineCoeffY();
  coef[2] = solver->GetSplineCoeffZ();
  solver->Delete();
}

//------------------------------------------------------------------------------
// The Eigen form of one problem: A (lower triangle), P^T (n x 4) and b, in order positions.
struct EigenProblem
{
  SpMat A;
  MatX4 Pt;
  Eigen::VectorXf b[3];
};

const EigenProblem& cached_eigen(std::size_t n)
{
  static std::map<std::size_t, std::unique_ptr<EigenProblem>> cache;
  auto& slot = cache[n];
  if (!slot)
  {
    const Problem& p = cached_problem(n);
    slot = std::make_unique<EigenProblem>();
    std::vector<Eigen::Triplet<float>> entries;
    entries.reserve(p.value.size());
    for (std::size_t i = 0; i < n; ++i)
    {
      for (int e = p.rowStart[i]; e < p.rowStart[i + 1]; ++e)
      {
        entries.emplace_back(static_cast<int>(i), p.column[e], p.value[e]);
      }
    }
    slot->A.resize(static_cast<int>(n), static_cast<int>(n));
    slot->A.setFromTriplets(entries.begin(), entries.end());
    slot->A.makeCompressed();
    slot->Pt.resize(static_cast<int>(n), 4);
    for (std::size_t k = 0; k < n; ++k)
    {
      double x[3];
      p.points->GetPoint(p.order[k], x);
      slot->Pt.row(static_cast<int>(k)) << 1.0f, static_cast<float>(x[0]), static_cast<float>(x[1]),
        static_cast<float>(x[2]);
    }
    for (int c = 0; c < 3; ++c)
    {
      slot->b[c] = Eigen::Map<const Eigen::VectorXf>(p.b[c].data(), static_cast<int>(n));
    }
  }
  return *slot;
}

//------------------------------------------------------------------------------
// The same work with Eigen: factor once, W = A^-1 P^T, S = -P W, then per component
// y = A^-1 b, mu from S mu = -P y, lambda = y - W mu.
template<class Ordering>
void solve_eigen(const EigenProblem& e,
  Coefficients& out,
  Eigen::SimplicialLLT<SpMat, Eigen::Lower, Ordering>& llt)
{
  llt.compute(e.A);
  const MatX4 W = llt.solve(e.Pt);
  const Eigen::Matrix4f S = -(e.Pt.transpose() * W);
  const Eigen::HouseholderQR<Eigen::Matrix4f> qr(S);
  const Eigen::Index n = e.A.rows();
  for (int c = 0; c < 3; ++c)
  {
    const Eigen::VectorXf y = llt.solve(e.b[c]);
    const Eigen::Vector4f F = -(e.Pt.transpose() * y);
    const Eigen::Vector4f mu = qr.solve(F);
    out.c[c].resize(n + 4);
    Eigen::Map<Eigen::VectorXf>(out.c[c].data(), n) = y - W * mu;
    Eigen::Map<Eigen::Vector4f>(out.c[c].data() + n) = mu;
  }
}

//------------------------------------------------------------------------------
// Largest difference between two coefficient sets, relative to the largest coefficient.
double relative_difference(const float* const a[3], const Coefficients& b, std::size_t n)
{
  double diff = 0.0, scale = 0.0;
  for (int c = 0; c < 3; ++c)
  {
    for (std::size_t i = 0; i < n + 4; ++i)
    {
      diff = std::max(diff, std::fabs(double(a[c][i]) - double(b.c[c][i])));
      scale = std::max(scale, std::fabs(double(b.c[c][i])));
    }
  }
  return scale > 0.0 ? diff / scale : diff;
}

//------------------------------------------------------------------------------
void set_problem_counters(benchmark::State& state, const Problem& p)
{
  state.counters["n"] = static_cast<double>(p.n);
  state.counters["band"] = p.band;
  state.counters["envelope"] = static_cast<double>(p.envelopeEntries);
  state.counters["nnzA"] = static_cast<double>(p.lowerNonzeros());
}

//------------------------------------------------------------------------------
void BM_Solve(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  std::vector<float> work[3] = {
    std::vector<float>(p.n), std::vector<float>(p.n), std::vector<float>(p.n)
  };
  float* coef[3] = { nullptr, nullptr, nullptr };
  for (auto _ : state)
  {
    solve_csrbf(p, work, coef);
    benchmark::DoNotOptimize(coef[0][0]);
    for (auto* c : coef)
    {
      delete[] c;
    }
  }
  set_problem_counters(state, p);

  // Check once, outside the timing, that the peer computes the same coefficients.
  solve_csrbf(p, work, coef);
  Coefficients reference;
  Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::AMDOrdering<int>> llt;
  solve_eigen(cached_eigen(p.n), reference, llt);
  state.counters["diff_vs_eigen"] = relative_difference(coef, reference, p.n);
  for (auto* c : coef)
  {
    delete[] c;
  }
}

//------------------------------------------------------------------------------
template<class Ordering>
void BM_Eigen(benchmark::State& state)
{
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Problem& p = cached_problem(n);
  const EigenProblem& e = cached_eigen(n);
  Coefficients out;
  std::size_t nnzL = 0;
  for (auto _ : state)
  {
    Eigen::SimplicialLLT<SpMat, Eigen::Lower, Ordering> llt;
    solve_eigen(e, out, llt);
    benchmark::DoNotOptimize(out.c[0].data());
    nnzL = static_cast<std::size_t>(llt.matrixL().nestedExpression().nonZeros());
  }
  set_problem_counters(state, p);
  state.counters["nnzL"] = static_cast<double>(nnzL);
}

//------------------------------------------------------------------------------
// The envelope kernels alone: factor the assembled envelope, then seven solves (the four
// rows of P and the three displacements), as Solve calls them.
void BM_EnvelopeKernels(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const EigenProblem& e = cached_eigen(p.n);
  std::vector<float> diag0, env0, diag, env, rhs(p.n);
  std::vector<int> xenv;
  csrbf_bench::assemble_envelope(p, diag0, xenv, env0);
  for (auto _ : state)
  {
    diag = diag0;
    env = env0;
    csrbf::Neq = static_cast<int>(p.n);
    csrbf::Diag = diag.data();
    csrbf::Xenv = xenv.data();
    csrbf::Env = env.data();
    csrbf::FactorError = 0;
    csrbf::envelope_solve(1, nullptr);
    for (int r = 0; r < 7; ++r)
    {
      if (r < 4)
      {
        Eigen::Map<Eigen::VectorXf>(rhs.data(), static_cast<Eigen::Index>(p.n)) = e.Pt.col(r);
      }
      else
      {
        rhs = p.b[r - 4];
      }
      csrbf::envelope_solve(2, rhs.data());
      benchmark::DoNotOptimize(rhs.data());
    }
  }
  csrbf::Diag = nullptr;
  csrbf::Xenv = nullptr;
  csrbf::Env = nullptr;
  set_problem_counters(state, p);
}

//------------------------------------------------------------------------------
// The same work with the plain row-by-row kernels (plain_envelope.h); the upper solve is the
// library's, which works column by column and is not blocked. Checks, once, that the library's
// kernels give the same bits.
void BM_PlainKernels(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const EigenProblem& e = cached_eigen(p.n);
  const int n = static_cast<int>(p.n);
  std::vector<float> diag0, env0, diag, env, rhs(p.n);
  std::vector<int> xenv;
  csrbf_bench::assemble_envelope(p, diag0, xenv, env0);
  std::vector<float> solutions; // the seven solutions of the last pass
  int flag = 0;
  for (auto _ : state)
  {
    diag = diag0;
    env = env0;
    flag = 0;
    csrbf_bench::plain_factor(n, xenv.data(), env.data(), diag.data(), &flag);
    solutions.clear();
    for (int r = 0; r < 7; ++r)
    {
      if (r < 4)
      {
        Eigen::Map<Eigen::VectorXf>(rhs.data(), static_cast<Eigen::Index>(p.n)) = e.Pt.col(r);
      }
      else
      {
        rhs = p.b[r - 4];
      }
      csrbf_bench::plain_lower_solve(n, xenv.data(), env.data(), diag.data(), rhs.data());
      csrbf::envelope_upper_solve(n, xenv.data(), env.data(), diag.data(), rhs.data());
      benchmark::DoNotOptimize(rhs.data());
      solutions.insert(solutions.end(), rhs.begin(), rhs.end());
    }
  }
  set_problem_counters(state, p);

  // The library's kernels on the same system: the same bits everywhere?
  std::vector<float> ldiag = diag0, lenv = env0, lsolutions;
  int lflag = 0;
  csrbf::envelope_factor(n, xenv.data(), lenv.data(), ldiag.data(), &lflag);
  for (int r = 0; r < 7; ++r)
  {
    if (r < 4)
    {
      Eigen::Map<Eigen::VectorXf>(rhs.data(), static_cast<Eigen::Index>(p.n)) = e.Pt.col(r);
    }
    else
    {
      rhs = p.b[r - 4];
    }
    csrbf::envelope_lower_solve(n, xenv.data(), lenv.data(), ldiag.data(), rhs.data());
    csrbf::envelope_upper_solve(n, xenv.data(), lenv.data(), ldiag.data(), rhs.data());
    lsolutions.insert(lsolutions.end(), rhs.begin(), rhs.end());
  }
  auto same = [](const std::vector<float>& a, const std::vector<float>& b)
  { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0; };
  state.counters["same_bits"] =
    same(diag, ldiag) && same(env, lenv) && same(solutions, lsolutions) && flag == lflag ? 1 : 0;
}

//------------------------------------------------------------------------------
// Eigen's kernels alone, natural ordering: factor, then the same seven solves.
void BM_EigenNaturalKernels(benchmark::State& state)
{
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const Problem& p = cached_problem(n);
  const EigenProblem& e = cached_eigen(n);
  Eigen::VectorXf rhs(static_cast<Eigen::Index>(n)), x;
  std::size_t nnzL = 0;
  for (auto _ : state)
  {
    Eigen::SimplicialLLT<SpMat, Eigen::Lower, Eigen::NaturalOrdering<int>> llt(e.A);
    for (int r = 0; r < 7; ++r)
    {
      rhs = r < 4 ? Eigen::VectorXf(e.Pt.col(r)) : e.b[r - 4];
      x = llt.solve(rhs);
      benchmark::DoNotOptimize(x.data());
    }
    nnzL = static_cast<std::size_t>(llt.matrixL().nestedExpression().nonZeros());
  }
  set_problem_counters(state, p);
  state.counters["nnzL"] = static_cast<double>(nnzL);
}

//------------------------------------------------------------------------------
// Landmarks of the thin-plate spline: every point goes to its displaced position.
struct Landmarks
{
  vtkSmartPointer<vtkPoints> source, target;
};

Landmarks make_landmarks(const Problem& p)
{
  Landmarks l;
  l.source = vtkSmartPointer<vtkPoints>::New();
  l.target = vtkSmartPointer<vtkPoints>::New();
  l.source->SetDataTypeToFloat();
  l.target->SetDataTypeToFloat();
  for (std::size_t k = 0; k < p.n; ++k)
  {
    double x[3];
    p.points->GetPoint(p.order[k], x);
    l.source->InsertNextPoint(x);
    l.target->InsertNextPoint(x[0] - p.b[0][k], x[1] - p.b[1][k], x[2] - p.b[2][k]);
  }
  return l;
}

vtkSmartPointer<vtkThinPlateSplineTransform> make_tps(const Landmarks& l)
{
  auto tps = vtkSmartPointer<vtkThinPlateSplineTransform>::New();
  tps->SetBasisToR(); // the radial basis that suits three dimensions
  tps->SetSourceLandmarks(l.source);
  tps->SetTargetLandmarks(l.target);
  return tps;
}

//------------------------------------------------------------------------------
// VTK's thin-plate spline on the same landmarks: the dense solve of its coefficients.
void BM_ThinPlateSpline(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const Landmarks l = make_landmarks(p);
  auto tps = make_tps(l);
  for (auto _ : state)
  {
    tps->Modified();
    tps->Update();
  }
  set_problem_counters(state, p);
}

//------------------------------------------------------------------------------
// The whole deformation at n constraints: solve plus the warp of a mesh of m points spread
// over the same sphere, through vtkTransformPolyDataFilter, against the thin-plate spline
// doing the same (its dense solve plus the same warp).
constexpr std::size_t MeshPoints = 10000;

vtkSmartPointer<vtkPolyData> sphere_mesh(const Problem& p, std::size_t m)
{
  double x[3];
  p.points->GetPoint(0, x);
  const double rho = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->SetPoints(csrbf_bench::sphere_points(m, rho));
  return mesh;
}

void BM_DeformCSRBF(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const std::size_t m = static_cast<std::size_t>(state.range(1));
  auto mesh = sphere_mesh(p, m);
  vtkNew<vtkShapeTransform> shape;
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(shape);
  std::vector<float> work[3] = {
    std::vector<float>(p.n), std::vector<float>(p.n), std::vector<float>(p.n)
  };
  float* coef[3] = { nullptr, nullptr, nullptr };
  for (auto _ : state)
  {
    solve_csrbf(p, work, coef);
    shape->SetSplineParameters(
      p.R, p.points, coef[0], coef[1], coef[2], const_cast<int*>(p.inverse.data()), p.locator);
    shape->DisplacementScale = 1.0f;
    shape->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPoints());
    for (auto* c : coef)
    {
      delete[] c;
    }
  }
  set_problem_counters(state, p);
  state.counters["m"] = static_cast<double>(m);
}

// The thin-plate spline's warp of the same mesh, its dense solve done outside the timing: the
// report adds BM_ThinPlateSpline at the same n (the dense solve alone takes tens of seconds at
// n = 1000, so it is not run twice).
void BM_DeformTPSWarp(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const std::size_t m = static_cast<std::size_t>(state.range(1));
  auto mesh = sphere_mesh(p, m);
  const Landmarks l = make_landmarks(p);
  auto tps = make_tps(l);
  tps->Update();
  vtkNew<vtkTransformPolyDataFilter> filter;
  filter->SetInputData(mesh);
  filter->SetTransform(tps);
  for (auto _ : state)
  {
    filter->Modified();
    filter->Update();
    benchmark::DoNotOptimize(filter->GetOutput()->GetPoints());
  }
  set_problem_counters(state, p);
  state.counters["m"] = static_cast<double>(m);
}

//------------------------------------------------------------------------------
// vtkCSRBFTransform's whole update (neighbourhoods, order, assembly, factorisation, affine
// part, coefficients, all in double) on the same landmarks, with the problem's support radius,
// against the same update done with Eigen's SimplicialLLT and AMD ordering in double. Mode 1 is
// the global affine part (the default), mode 0 the strictly local field.
void BM_TransformUpdate(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const Landmarks l = make_landmarks(p);
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(l.source);
  transform->SetTargetLandmarks(l.target);
  transform->SetSupportRadius(p.R);
  transform->SetAffineMode(static_cast<int>(state.range(1)));
  transform->Update();
  const int before = transform->GetNumberOfFactorizations();
  for (auto _ : state)
  {
    l.source->Modified(); // a source edit: everything is computed again
    transform->Update();
  }
  set_problem_counters(state, p);
  state.counters["factorizations_per_update"] =
    static_cast<double>(transform->GetNumberOfFactorizations() - before) /
    static_cast<double>(state.iterations());
  state.counters["sparse_method"] =
    transform->GetSolverMethodInUse() == VTK_CSRBF_SOLVER_SPARSE ? 1.0 : 0.0;
}

// The interpolation system in double, as Eigen takes it: the lower triangle of A, the affine
// columns P = [1, (s - m) / sigma] and the displacements t - s.
using SpMatD = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
struct EigenSystemD
{
  SpMatD A;
  Eigen::MatrixXd P, B;
};

void assemble_double(const Landmarks& l, double R, bool global, EigenSystemD& e)
{
  const vtkIdType n = l.source->GetNumberOfPoints();
  vtkNew<vtkPolyData> data;
  data->SetPoints(l.source);
  vtkNew<vtkStaticPointLocator> locator;
  locator->SetDataSet(data);
  locator->BuildLocator();
  vtkNew<vtkIdList> ids;
  std::vector<Eigen::Triplet<double>> entries;
  entries.reserve(static_cast<std::size_t>(n) * 20);
  Eigen::MatrixXd S(n, 3);
  e.B.resize(n, 3);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3], y[3], t[3];
    l.source->GetPoint(i, x);
    l.target->GetPoint(i, t);
    locator->FindPointsWithinRadius(R, x, ids);
    for (vtkIdType k = 0; k < ids->GetNumberOfIds(); ++k)
    {
      const vtkIdType j = ids->GetId(k);
      if (j <= i)
      {
        l.source->GetPoint(j, y);
        const double r = std::sqrt(vtkMath::Distance2BetweenPoints(x, y));
        const double q = 1.0 - r / R;
        entries.emplace_back(static_cast<int>(i),
          static_cast<int>(j),
          r < R ? q * q * q * q * (4.0 * r / R + 1.0) : 0.0);
      }
    }
    for (int c = 0; c < 3; ++c)
    {
      S(i, c) = x[c];
      e.B(i, c) = t[c] - x[c];
    }
  }
  e.A.resize(static_cast<int>(n), static_cast<int>(n));
  e.A.setFromTriplets(entries.begin(), entries.end());
  e.P.resize(global ? n : 0, 4);
  if (global)
  {
    const Eigen::RowVector3d m = S.colwise().mean();
    const Eigen::MatrixXd centred = S.rowwise() - m;
    const double sigma = std::sqrt(centred.squaredNorm() / static_cast<double>(n));
    e.P.col(0).setOnes();
    e.P.rightCols(3) = centred / sigma;
  }
}

// Factor A, then the coefficients: c = A^-1 B (local), or with the affine part through the
// 4 x 4 Schur complement (global): W = A^-1 P, a = (P' W)^-1 P' A^-1 B, c = A^-1 B - W a.
Eigen::MatrixXd factor_and_solve(const EigenSystemD& e)
{
  Eigen::SimplicialLLT<SpMatD, Eigen::Lower, Eigen::AMDOrdering<int>> llt(e.A);
  Eigen::MatrixXd Y = llt.solve(e.B);
  if (e.P.rows() > 0)
  {
    const Eigen::MatrixXd W = llt.solve(e.P);
    const Eigen::Matrix4d S = e.P.transpose() * W;
    const Eigen::MatrixXd a = S.completeOrthogonalDecomposition().solve(e.P.transpose() * Y);
    Y -= W * a;
  }
  return Y;
}

// The whole update with Eigen: neighbourhoods (VTK's static point locator), assembly in double,
// factorisation and coefficients.
void BM_EigenUpdate(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const Landmarks l = make_landmarks(p);
  const bool global = state.range(1) != 0;
  for (auto _ : state)
  {
    EigenSystemD e;
    assemble_double(l, p.R, global, e);
    Eigen::MatrixXd c = factor_and_solve(e);
    benchmark::DoNotOptimize(c.data());
  }
  set_problem_counters(state, p);
}

// Eigen's factorisation and coefficients alone, the system assembled outside the timing.
void BM_EigenFactorSolve(benchmark::State& state)
{
  const Problem& p = cached_problem(static_cast<std::size_t>(state.range(0)));
  const Landmarks l = make_landmarks(p);
  EigenSystemD e;
  assemble_double(l, p.R, state.range(1) != 0, e);
  for (auto _ : state)
  {
    Eigen::MatrixXd c = factor_and_solve(e);
    benchmark::DoNotOptimize(c.data());
  }
  set_problem_counters(state, p);
}

void transform_sizes(benchmark::internal::Benchmark* b)
{
  for (int n : { 1000, 2000, 8000, 32000 })
  {
    for (int mode : { 1, 0 })
    {
      b->Args({ n, mode });
    }
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

//------------------------------------------------------------------------------
// Sizes. Repetitions are fixed here so that bench/run only has to ask for the medians.
void solve_sizes(benchmark::internal::Benchmark* b)
{
  for (int n : { 500, 1000, 2000, 8000, 32000 })
  {
    b->Arg(n);
  }
}

void configure(benchmark::internal::Benchmark* b)
{
  b->Apply(solve_sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_Solve)->Apply(configure);
BENCHMARK(BM_Eigen<Eigen::AMDOrdering<int>>)->Name("BM_EigenAMD")->Apply(configure);
BENCHMARK(BM_Eigen<Eigen::NaturalOrdering<int>>)->Name("BM_EigenNatural")->Apply(configure);
BENCHMARK(BM_EnvelopeKernels)->Apply(configure);
BENCHMARK(BM_PlainKernels)->Apply(configure);
BENCHMARK(BM_EigenNaturalKernels)->Apply(configure);
// The dense solve of the thin-plate spline takes seconds at n = 500 and most of a minute at
// n = 1000: one solve per repetition, three repetitions.
BENCHMARK(BM_ThinPlateSpline)
  ->Arg(500)
  ->Arg(1000)
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime()
  ->Iterations(1)
  ->Repetitions(3);
BENCHMARK(BM_TransformUpdate)->Apply(transform_sizes);
BENCHMARK(BM_EigenUpdate)->Apply(transform_sizes);
BENCHMARK(BM_EigenFactorSolve)->Apply(transform_sizes);
BENCHMARK(BM_DeformCSRBF)
  ->Args({ 1000, static_cast<long>(MeshPoints) })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();
BENCHMARK(BM_DeformTPSWarp)
  ->Args({ 1000, static_cast<long>(MeshPoints) })
  ->Unit(benchmark::kMillisecond)
  ->UseRealTime();

BENCHMARK_MAIN();
