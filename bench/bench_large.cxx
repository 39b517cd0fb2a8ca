// bench_large: one large landmark system solved by one method, in its own process, so that the
// peak memory (VmHWM) is that method's alone. bench/run calls it once per case and method.
//
//   bench_large --problem sphere|scan|graded|cube|random --n N --method M [--mesh FILE.off]
//               [--k K] [--edits N] [--out FILE]
//
// --k K: the mean number of landmarks within reach that R is chosen for (default 30).
//
// Methods: sparse (the library's method for large systems, make_sparse_solver), sparse-cholorder
// (the same supernodal factorisation on CHOLMOD's default ordering), envelope
// (make_envelope_solver), cholmod (CHOLMOD called directly: supernodal, its default ordering),
// cholmod-analysis (the same, ordering and symbolic analysis only: the size of its factor),
// iterative (make_iterative_solver: preconditioned conjugate gradients to the tolerance below),
// eigen-cg (Eigen's ConjugateGradient with its IncompleteCholesky preconditioner, as its own
// user calls it), transform (vtkCSRBFTransform, strictly local, sparse method: its whole Update,
// timed as "factor"), transform-iterative and transform-auto (the same with the iterative method
// and with the automatic choice).
//
// The matrix is the strictly local one, A(i, j) = phi(|s_i - s_j|) with Wendland's
// phi(r) = (1 - r/R)^4 (4 r/R + 1) for r < R, R chosen so that about 30 landmarks lie within
// reach of each. The timed update is what a landmark transform does: assembly (neighbour search
// on a uniform grid of cell R, compressed rows), the method's own copy, ordering, analysis and
// factorisation, and the solve for three displacement components. Every method gets the same
// points, the same assembly code and the same right-hand sides.
//
// Problems (deterministic):
//   sphere  n points of a Fibonacci lattice on the unit sphere;
//   cube    a jittered m x m x m lattice in the unit cube, m = round(n^(1/3));
//   random  n points uniformly at random in the unit cube (fixed seed): close pairs, so the
//           matrix is far worse conditioned than on the lattice;
//   scan    the triangle mesh FILE.off (a scanned surface), each triangle split in four at its
//           edge midpoints once (n is ignored);
//   graded  about n points on a curved panel whose spacing grows smoothly 100:1 from one end to
//           the other (a CFD boundary layer's surface mesh), see graded() below.
//
// After the update, a target-only edit: the displacements of the landmarks near one end of the
// set change (a drag), and the method solves again with what it kept (a direct method: its
// factor; an iterative one: starting from the coefficients it has). Timed as "edit".
//
// With --edits N (methods transform-auto, transform-iterative, transform-sparse and
// transform-envelope): the update, then a run of N target-only edits through the transform (a
// drag whose amplitude rises to the edit's above in N steps), timed together: what a long
// interactive session costs with each method, and whether the automatic choice changes its
// method on the way (its own JSON object: update and edits, wall clock and processor time).
//
// Output: one JSON object on one line, appended to --out (or printed): the case, the number of
// landmarks and couplings, the times of each phase (s, wall clock), the processor time of the
// whole update (s, all threads: what a shared machine's other work does not inflate), the
// factor's entries (the library's solvers: the bytes they hold / 8), the iterations (iterative
// methods: the largest over the three components), the peak resident memory (VmHWM, bytes), the
// largest interpolation error |A c - d| at a landmark relative to the bounding-box diagonal, and
// the edit's time, iterations and error, and the load average before and after the run.
//
// Accuracy asked of an iterative method: every landmark within 1e-9 of the bounding-box
// diagonal of its target, |A c - d|_max <= 1e-9 diagonal per component (Eigen's tolerance is a
// relative 2-norm, |A c - d|_2 <= tol |d|_2, so it is given tol = 1e-9 diagonal / |d|_2, which
// implies that bound).
#include "sparse_solver.h"
#include "spd_solver.h"
#include "vtkCSRBFTransform.h"

#include <vtkNew.h>
#include <vtkPoints.h>

#include <Eigen/IterativeLinearSolvers>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <suitesparse/cholmod.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t)
{
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

// Processor time of the process so far (all its threads, user and system), in seconds.
double processor_seconds()
{
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
    1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The name of a solver method in use, as the output gives it.
const char* method_name(int method)
{
  switch (method)
  {
    case VTK_CSRBF_SOLVER_ENVELOPE:
      return "envelope";
    case VTK_CSRBF_SOLVER_SPARSE:
      return "sparse";
    case VTK_CSRBF_SOLVER_ITERATIVE:
      return "iterative";
    default:
      return "none";
  }
}

struct problem
{
  std::vector<double> x; // [3n]
  double R = 0.0;
  double diagonal = 0.0; // of the bounding box
  int n() const { return static_cast<int>(this->x.size() / 3); }
};

//------------------------------------------------------------------------------
problem sphere(int n, double k)
{
  problem p;
  p.x.resize(3 * static_cast<std::size_t>(n));
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(1.0 - z * z);
    p.x[3 * i] = r * std::cos(golden * i);
    p.x[3 * i + 1] = r * std::sin(golden * i);
    p.x[3 * i + 2] = z;
  }
  p.R = 2.0 * std::sqrt(k / n); // the cap within R holds R^2 / 4 of the unit sphere
  return p;
}

//------------------------------------------------------------------------------
problem cube(int n, double k)
{
  const int m = static_cast<int>(std::lround(std::cbrt(static_cast<double>(n))));
  const double h = 1.0 / m;
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> jitter(-0.25 * h, 0.25 * h);
  problem p;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int l = 0; l < m; ++l)
      {
        p.x.push_back((i + 0.5) * h + jitter(random));
        p.x.push_back((j + 0.5) * h + jitter(random));
        p.x.push_back((l + 0.5) * h + jitter(random));
      }
  p.R = std::cbrt(3.0 * k / (4.0 * M_PI)) * h; // k = (4/3) pi R^3 / h^3
  return p;
}

//------------------------------------------------------------------------------
problem random_cube(int n, double k)
{
  std::mt19937_64 random(20261213);
  std::uniform_real_distribution<double> coordinate(0.0, 1.0);
  problem p;
  p.x.resize(3 * static_cast<std::size_t>(n));
  for (auto& v : p.x)
  {
    v = coordinate(random);
  }
  p.R = std::cbrt(3.0 * k / (4.0 * M_PI * n)); // k = n (4/3) pi R^3 in the unit volume
  return p;
}

double mean_neighbours(const problem& p);

//------------------------------------------------------------------------------
problem scan(const std::string& file, double k)
{
  std::ifstream in(file);
  std::string magic;
  long nv = 0, nf = 0, ne = 0;
  if (!(in >> magic >> nv >> nf >> ne) || magic != "OFF")
  {
    throw std::runtime_error("cannot read " + file);
  }
  problem p;
  p.x.resize(3 * static_cast<std::size_t>(nv));
  for (auto& v : p.x)
  {
    in >> v;
  }
  std::vector<std::array<long, 3>> triangles;
  for (long f = 0; f < nf; ++f)
  {
    int count = 0;
    in >> count;
    std::vector<long> v(static_cast<std::size_t>(count));
    for (auto& id : v)
    {
      in >> id;
    }
    for (int t = 1; t + 1 < count; ++t)
    {
      triangles.push_back({ v[0], v[t], v[t + 1] });
    }
  }
  if (!in)
  {
    throw std::runtime_error("truncated " + file);
  }
  // One midpoint per edge.
  std::unordered_map<std::uint64_t, long> midpoint;
  double area = 0.0;
  for (const auto& t : triangles)
  {
    for (int e = 0; e < 3; ++e)
    {
      const long a = std::min(t[e], t[(e + 1) % 3]);
      const long b = std::max(t[e], t[(e + 1) % 3]);
      const std::uint64_t key =
        (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
      if (midpoint.emplace(key, static_cast<long>(p.x.size() / 3)).second)
      {
        for (int c = 0; c < 3; ++c)
        {
          p.x.push_back(0.5 * (p.x[3 * a + c] + p.x[3 * b + c]));
        }
      }
    }
    double u[3], v[3];
    for (int c = 0; c < 3; ++c)
    {
      u[c] = p.x[3 * t[1] + c] - p.x[3 * t[0] + c];
      v[c] = p.x[3 * t[2] + c] - p.x[3 * t[0] + c];
    }
    const double cx = u[1] * v[2] - u[2] * v[1], cy = u[2] * v[0] - u[0] * v[2],
                 cz = u[0] * v[1] - u[1] * v[0];
    area += 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  p.R = std::sqrt(k * area / (M_PI * p.n())); // k = n pi R^2 / area on an even surface
  // A scan is not even: fit R to the mean count of landmarks within reach (on a surface the
  // count grows like R^2).
  for (int round = 0; round < 3; ++round)
  {
    const double mean = static_cast<double>(mean_neighbours(p));
    p.R *= std::sqrt(k / mean);
  }
  return p;
}

//------------------------------------------------------------------------------
// A graded boundary: a curved panel (length 1 along the unit cylinder's axis, arc length 1.5
// around it) meshed as under a CFD boundary layer. Rows across the panel lie at x with spacing
// h(x) = h0 100^x to the next, each row's points at the same spacing around it (every other row
// offset by half), so the spacing is locally even in both directions and grows smoothly 100:1
// from one end to the other. The panel is a piece of the cylinder, so arc lengths are distances
// on the surface. h0 is chosen for about n points (n = W / h0^2 times the integral of 100^-2x).
// One radius for all: R is fitted to a mean of k landmarks within reach, as on the scan; the
// fine end then holds about twice that and the coarse end almost none.
problem graded(int n, double k)
{
  const double W = 1.5;
  const double h0 = std::sqrt(W * (1.0 - 1e-4) / (2.0 * std::log(100.0) * n));
  problem p;
  int row = 0;
  for (double x = 0.0; x <= 1.0; ++row)
  {
    const double h = h0 * std::pow(100.0, x);
    const double offset = row % 2 ? 0.5 * h : 0.0;
    for (int j = 0; offset + j * h <= W; ++j)
    {
      const double y = offset + j * h;
      p.x.push_back(x);
      p.x.push_back(std::sin(y));
      p.x.push_back(std::cos(y));
    }
    x += h;
  }
  p.R = h0 * std::sqrt(2.0 * k / M_PI); // the fine end holds pi R^2 / h0^2, twice the mean
  for (int round = 0; round < 3; ++round)
  {
    const double mean = static_cast<double>(mean_neighbours(p));
    p.R *= std::sqrt(k / mean);
  }
  return p;
}

//------------------------------------------------------------------------------
// The matrix (both triangles, compressed rows) through a uniform grid of cell R.
csrbf::sparse_symmetric_matrix assemble(const problem& p)
{
  const int n = p.n();
  const double R = p.R;
  double lo[3] = { 1e300, 1e300, 1e300 }, hi[3] = { -1e300, -1e300, -1e300 };
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
    {
      lo[c] = std::min(lo[c], p.x[3 * i + c]);
      hi[c] = std::max(hi[c], p.x[3 * i + c]);
    }
  int dim[3];
  for (int c = 0; c < 3; ++c)
  {
    dim[c] = std::max(1, static_cast<int>((hi[c] - lo[c]) / R) + 1);
  }
  const std::int64_t cells = static_cast<std::int64_t>(dim[0]) * dim[1] * dim[2];
  auto cell_of = [&](int i, int c)
  { return std::min(dim[c] - 1, static_cast<int>((p.x[3 * i + c] - lo[c]) / R)); };
  std::vector<std::int64_t> first(cells + 1, 0);
  std::vector<std::int64_t> cell(n);
  for (int i = 0; i < n; ++i)
  {
    cell[i] =
      (static_cast<std::int64_t>(cell_of(i, 2)) * dim[1] + cell_of(i, 1)) * dim[0] + cell_of(i, 0);
    ++first[cell[i] + 1];
  }
  for (std::int64_t c = 0; c < cells; ++c)
  {
    first[c + 1] += first[c];
  }
  std::vector<int> members(n);
  {
    std::vector<std::int64_t> fill(first.begin(), first.end() - 1);
    for (int i = 0; i < n; ++i)
    {
      members[fill[cell[i]]++] = i;
    }
  }
  csrbf::sparse_symmetric_matrix A;
  A.n = n;
  A.start.assign(n + 1, 0);
  A.index.reserve(static_cast<std::size_t>(n) * 34);
  A.value.reserve(static_cast<std::size_t>(n) * 34);
  std::vector<std::pair<int, double>> row;
  for (int i = 0; i < n; ++i)
  {
    row.clear();
    const int ci[3] = { cell_of(i, 0), cell_of(i, 1), cell_of(i, 2) };
    for (int z = std::max(0, ci[2] - 1); z <= std::min(dim[2] - 1, ci[2] + 1); ++z)
      for (int y = std::max(0, ci[1] - 1); y <= std::min(dim[1] - 1, ci[1] + 1); ++y)
        for (int x = std::max(0, ci[0] - 1); x <= std::min(dim[0] - 1, ci[0] + 1); ++x)
        {
          const std::int64_t c = (static_cast<std::int64_t>(z) * dim[1] + y) * dim[0] + x;
          for (std::int64_t m = first[c]; m < first[c + 1]; ++m)
          {
            const int j = members[m];
            const double dx = p.x[3 * i] - p.x[3 * j], dy = p.x[3 * i + 1] - p.x[3 * j + 1],
                         dz = p.x[3 * i + 2] - p.x[3 * j + 2];
            const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (r < R)
            {
              const double t = 1.0 - r / R;
              row.emplace_back(j, t * t * t * t * (4.0 * r / R + 1.0));
            }
          }
        }
    std::sort(row.begin(), row.end());
    for (const auto& e : row)
    {
      A.index.push_back(e.first);
      A.value.push_back(e.second);
    }
    A.start[i + 1] = static_cast<std::int64_t>(A.index.size());
  }
  return A;
}

//------------------------------------------------------------------------------
// Mean number of landmarks within R of a landmark (itself included).
double mean_neighbours(const problem& p)
{
  return static_cast<double>(assemble(p).index.size()) / p.n();
}

//------------------------------------------------------------------------------
std::size_t peak_resident_bytes()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
  {
    if (line.rfind("VmHWM:", 0) == 0)
    {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

//------------------------------------------------------------------------------
// The machine's load average over the last minute (other work on a shared machine).
double load_average()
{
  std::ifstream in("/proc/loadavg");
  double load = 0.0;
  in >> load;
  return load;
}

struct timing
{
  double assembly = 0, factor = 0, solve = 0, edit = 0;
  double factor_entries = 0;
  double flops = 0;                        // of the numeric factorisation (CHOLMOD's analysis)
  int iterations = 0, edit_iterations = 0; // iterative methods: largest over the components
  double processor_at_update = 0;          // processor_seconds() when the update ended
  std::string detail;
};

// What every method is given: the right-hand sides of the update and of the edit ([3m] each,
// component k at k*m), and where it returns the solutions (the transform: the displacements it
// reaches at the landmarks).
struct landmark_system
{
  std::vector<double> d, d_edit; // in
  std::vector<double> c, c_edit; // out
  double tolerance = 0;          // largest |A c - d| asked of an iterative method
};

//------------------------------------------------------------------------------
// The library's solvers through the spd_solver interface. An iterative one solves to the
// tolerance (solve_within), and the edit starts from the update's coefficients as a user of the
// interface would: it solves for the correction A e = d' - A c to the same tolerance.
timing run_library(const problem& p,
  std::unique_ptr<csrbf::spd_solver> solver,
  landmark_system& s,
  csrbf::sparse_symmetric_matrix& A)
{
  timing t;
  auto t0 = clock_type::now();
  A = assemble(p);
  t.assembly = seconds_since(t0);
  t0 = clock_type::now();
  if (solver->factor(A, p.x.data(), {}) != 0)
  {
    throw std::runtime_error("not positive definite");
  }
  t.factor = seconds_since(t0);
  const double tolerance[3] = { s.tolerance, s.tolerance, s.tolerance };
  auto solve = [&](std::vector<double>& b)
  {
    const csrbf::solve_status status = solver->solve_within(b.data(), 3, tolerance, {});
    if (!status.converged)
    {
      throw std::runtime_error("the iteration did not converge");
    }
    return status.iterations;
  };
  t0 = clock_type::now();
  s.c = s.d;
  t.iterations = solve(s.c);
  t.solve = seconds_since(t0);
  t.processor_at_update = processor_seconds();
  t.factor_entries = static_cast<double>(solver->factor_bytes()) / sizeof(double);
  t.detail = solver->name();
  t0 = clock_type::now();
  if (solver->iterative())
  {
    const int n = A.n;
    std::vector<double> e = s.d_edit; // d' - A c
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < n; ++i)
      {
        double sum = 0.0;
        for (std::int64_t q = A.start[i]; q < A.start[i + 1]; ++q)
        {
          sum += A.value[q] * s.c[static_cast<std::size_t>(k) * n + A.index[q]];
        }
        e[static_cast<std::size_t>(k) * n + i] -= sum;
      }
    t.edit_iterations = solve(e);
    s.c_edit = s.c;
    for (std::size_t q = 0; q < e.size(); ++q)
    {
      s.c_edit[q] += e[q];
    }
  }
  else
  {
    s.c_edit = s.d_edit;
    solver->solve(s.c_edit.data(), 3);
  }
  t.edit = seconds_since(t0);
  return t;
}

//------------------------------------------------------------------------------
// CHOLMOD as its own user would call it: supernodal, default ordering, upper triangle.
// With analysis_only, only the ordering and the symbolic analysis run (where the factor would
// not fit in memory): factor_entries is then the size of the factor CHOLMOD would allocate.
timing run_cholmod(const problem& p,
  landmark_system& s,
  csrbf::sparse_symmetric_matrix& A,
  bool analysis_only)
{
  timing t;
  cholmod_common c;
  cholmod_l_start(&c);
  c.supernodal = CHOLMOD_SUPERNODAL;
  auto t0 = clock_type::now();
  A = assemble(p);
  const int n = A.n;
  cholmod_sparse* C =
    cholmod_l_allocate_sparse(n, n, (A.index.size() + n) / 2, 1, 1, 1, CHOLMOD_REAL, &c);
  auto* Cp = static_cast<SuiteSparse_long*>(C->p);
  auto* Ci = static_cast<SuiteSparse_long*>(C->i);
  auto* Cx = static_cast<double*>(C->x);
  SuiteSparse_long k = 0;
  for (int j = 0; j < n; ++j)
  {
    Cp[j] = k;
    for (std::int64_t e = A.start[j]; e < A.start[j + 1] && A.index[e] <= j; ++e)
    {
      Ci[k] = A.index[e];
      Cx[k++] = A.value[e];
    }
  }
  Cp[n] = k;
  t.assembly = seconds_since(t0);
  t0 = clock_type::now();
  cholmod_factor* L = cholmod_l_analyze(C, &c);
  if (analysis_only)
  {
    t.factor = seconds_since(t0);
    t.processor_at_update = processor_seconds();
    t.factor_entries = static_cast<double>(L->xsize);
    t.detail = "CHOLMOD analysis only";
    t.flops = c.fl;
    cholmod_l_free_factor(&L, &c);
    cholmod_l_free_sparse(&C, &c);
    cholmod_l_finish(&c);
    A = csrbf::sparse_symmetric_matrix();
    s.c = s.d;
    s.c_edit = s.d_edit;
    return t;
  }
  t.flops = c.fl;
  cholmod_l_factorize(C, L, &c);
  t.factor = seconds_since(t0);
  if (c.status != CHOLMOD_OK)
  {
    throw std::runtime_error("CHOLMOD status " + std::to_string(c.status));
  }
  cholmod_l_free_sparse(&C, &c);
  auto solve = [&](const std::vector<double>& b, std::vector<double>& x)
  {
    cholmod_dense* B = cholmod_l_allocate_dense(n, 3, n, CHOLMOD_REAL, &c);
    std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
    cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, L, B, &c);
    x.assign(static_cast<double*>(X->x), static_cast<double*>(X->x) + b.size());
    cholmod_l_free_dense(&X, &c);
    cholmod_l_free_dense(&B, &c);
  };
  t0 = clock_type::now();
  solve(s.d, s.c);
  t.solve = seconds_since(t0);
  t.processor_at_update = processor_seconds();
  t0 = clock_type::now();
  solve(s.d_edit, s.c_edit);
  t.edit = seconds_since(t0);
  const char* names[] = { "natural", "given", "AMD", "METIS", "NESDIS", "COLAMD", "postordered" };
  t.detail = std::string("CHOLMOD ordering ") + names[std::min(6, std::max(0, L->ordering))];
  t.factor_entries = static_cast<double>(L->xsize);
  cholmod_l_free_factor(&L, &c);
  cholmod_l_finish(&c);
  return t;
}

//------------------------------------------------------------------------------
// Eigen's conjugate gradients with its incomplete Cholesky preconditioner, as its own user would
// call them at their best: the matrix copied into Eigen's compressed rows with both triangles
// (Lower | Upper on a row-major matrix is the case whose product Eigen runs on OpenMP's threads:
// bench_large is built with OpenMP), IncompleteCholesky with its defaults (AMD order, its own
// diagonal scaling and shift), one solve per component; the edit starts from the coefficients
// of the update (solveWithGuess).
timing run_eigen_cg(const problem& p, landmark_system& s, csrbf::sparse_symmetric_matrix& A)
{
  using matrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
  using preconditioner = Eigen::IncompleteCholesky<double, Eigen::Lower, Eigen::AMDOrdering<int>>;
  timing t;
  auto t0 = clock_type::now();
  A = assemble(p);
  const int n = A.n;
  matrix M(n, n);
  M.resizeNonZeros(static_cast<Eigen::Index>(A.index.size()));
  for (int i = 0; i <= n; ++i)
  {
    M.outerIndexPtr()[i] = static_cast<int>(A.start[i]);
  }
  std::copy(A.index.begin(), A.index.end(), M.innerIndexPtr());
  std::copy(A.value.begin(), A.value.end(), M.valuePtr());
  t.assembly = seconds_since(t0);
  t0 = clock_type::now();
  Eigen::ConjugateGradient<matrix, Eigen::Lower | Eigen::Upper, preconditioner> cg;
  cg.setMaxIterations(100000);
  cg.compute(M);
  if (cg.info() != Eigen::Success)
  {
    throw std::runtime_error("Eigen's IncompleteCholesky failed");
  }
  t.factor = seconds_since(t0);
  auto solve = [&](const std::vector<double>& b, std::vector<double>& x, const double* guess)
  {
    int most = 0;
    x.resize(b.size());
    for (int k = 0; k < 3; ++k)
    {
      Eigen::Map<const Eigen::VectorXd> bk(b.data() + static_cast<std::size_t>(k) * n, n);
      Eigen::Map<Eigen::VectorXd> xk(x.data() + static_cast<std::size_t>(k) * n, n);
      const double norm = bk.norm();
      cg.setTolerance(norm > 0 ? std::min(1.0, s.tolerance / norm) : 1.0);
      if (guess)
      {
        Eigen::Map<const Eigen::VectorXd> gk(guess + static_cast<std::size_t>(k) * n, n);
        xk = cg.solveWithGuess(bk, gk);
      }
      else
      {
        xk = cg.solve(bk);
      }
      if (cg.info() != Eigen::Success)
      {
        throw std::runtime_error("Eigen's ConjugateGradient did not converge");
      }
      most = std::max(most, static_cast<int>(cg.iterations()));
    }
    return most;
  };
  t0 = clock_type::now();
  t.iterations = solve(s.d, s.c, nullptr);
  t.solve = seconds_since(t0);
  t.processor_at_update = processor_seconds();
  t0 = clock_type::now();
  t.edit_iterations = solve(s.d_edit, s.c_edit, s.c.data());
  t.edit = seconds_since(t0);
  t.factor_entries = static_cast<double>(cg.preconditioner().matrixL().nonZeros());
  t.detail = "Eigen ConjugateGradient, IncompleteCholesky";
  return t;
}

//------------------------------------------------------------------------------
// The whole update through vtkCSRBFTransform (strictly local, the same radius, the given solver
// method, its default tolerance): its own assembly, merging, ordering and factorisation or
// preconditioner. The error is measured at the landmarks through TransformPoint (into c as
// displacements), so that it is the transform's. The edit moves the targets and updates again
// (the transform keeps its factor, or starts from its coefficients).
timing run_transform(const problem& p, landmark_system& s, int solver_method)
{
  const int m = p.n();
  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  source->SetNumberOfPoints(m);
  target->SetNumberOfPoints(m);
  auto set_targets = [&](const std::vector<double>& d)
  {
    for (int i = 0; i < m; ++i)
    {
      target->SetPoint(
        i, p.x[3 * i] + d[i], p.x[3 * i + 1] + d[m + i], p.x[3 * i + 2] + d[2 * m + i]);
    }
    target->Modified();
  };
  for (int i = 0; i < m; ++i)
  {
    source->SetPoint(i, &p.x[3 * i]);
  }
  set_targets(s.d);
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetAffineModeToNone();
  transform->SetSupportRadius(p.R);
  transform->SetSolverMethod(solver_method);
  auto reached = [&](std::vector<double>& c)
  {
    c.resize(3 * static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i)
    {
      double y[3];
      transform->TransformPoint(&p.x[3 * i], y);
      for (int k = 0; k < 3; ++k)
      {
        c[static_cast<std::size_t>(k) * m + i] = y[k] - p.x[3 * i + k]; // the displacement
      }
    }
  };
  timing t;
  auto t0 = clock_type::now();
  transform->Update();
  t.factor = seconds_since(t0);
  t.processor_at_update = processor_seconds();
  auto in_use = [&] { return method_name(transform->GetSolverMethodInUse()); };
  t.detail = std::string("vtkCSRBFTransform, ") + in_use();
  t.iterations = transform->GetNumberOfIterations();
  const int factorizations = transform->GetNumberOfFactorizations();
  reached(s.c);
  set_targets(s.d_edit);
  t0 = clock_type::now();
  transform->Update();
  t.edit = seconds_since(t0);
  t.edit_iterations = transform->GetNumberOfIterations();
  if (transform->GetNumberOfFactorizations() != factorizations)
  {
    t.detail += ", the edit factored again";
  }
  t.detail += std::string(", edit ") + in_use();
  reached(s.c_edit);
  return t;
}

//------------------------------------------------------------------------------
// A run of target-only edits through vtkCSRBFTransform: the update, then `edits` updates that
// each move the targets only (a drag: the bump of the single edit above, its amplitude rising
// from 1/edits to 1 of its full size, on the landmarks near landmark 0). What an interactive
// session does; the automatic choice may change its method during the run.
struct edit_series
{
  double update = 0, edits = 0;         // wall clock (s): the first update, the edits together
  double update_cpu = 0, edits_cpu = 0; // processor time (s, all threads)
  double slowest_edit = 0;              // wall clock (s)
  int iterations = 0;                   // over every edit
  int switched_at = 0;                  // the first edit solved by another method, 0: none
  int factorizations = 0;               // after the update, during the edits
  std::string methods;                  // in use after the update, and after the last edit
};

//------------------------------------------------------------------------------
edit_series run_transform_edits(const problem& p, landmark_system& s, int solver_method, int edits)
{
  const int m = p.n();
  vtkNew<vtkPoints> source, target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  source->SetNumberOfPoints(m);
  target->SetNumberOfPoints(m);
  for (int i = 0; i < m; ++i)
  {
    source->SetPoint(i, &p.x[3 * i]);
  }
  // d + w (d_edit - d): the drag at the fraction w of its full amplitude.
  auto set_targets = [&](double w)
  {
    for (int i = 0; i < m; ++i)
    {
      double y[3];
      for (int k = 0; k < 3; ++k)
      {
        const std::size_t q = static_cast<std::size_t>(k) * m + i;
        y[k] = p.x[3 * i + k] + s.d[q] + w * (s.d_edit[q] - s.d[q]);
      }
      target->SetPoint(i, y);
    }
    target->Modified();
  };
  set_targets(0.0);
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetAffineModeToNone();
  transform->SetSupportRadius(p.R);
  transform->SetSolverMethod(solver_method);
  auto in_use = [&] { return method_name(transform->GetSolverMethodInUse()); };
  edit_series r;
  double cpu = processor_seconds();
  auto t0 = clock_type::now();
  transform->Update();
  r.update = seconds_since(t0);
  r.update_cpu = processor_seconds() - cpu;
  const int factorizations = transform->GetNumberOfFactorizations();
  const int method = transform->GetSolverMethodInUse();
  r.methods = in_use();
  cpu = processor_seconds();
  for (int e = 1; e <= edits; ++e)
  {
    set_targets(static_cast<double>(e) / edits);
    t0 = clock_type::now();
    transform->Update();
    const double took = seconds_since(t0);
    r.edits += took;
    r.slowest_edit = std::max(r.slowest_edit, took);
    r.iterations += transform->GetNumberOfIterations();
    if (r.switched_at == 0 && transform->GetSolverMethodInUse() != method)
    {
      r.switched_at = e;
    }
  }
  r.edits_cpu = processor_seconds() - cpu;
  r.factorizations = transform->GetNumberOfFactorizations() - factorizations;
  r.methods += std::string(" then ") + in_use();
  // The displacements reached at the landmarks after the last edit (its targets: d_edit).
  s.c_edit.resize(3 * static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
  {
    double y[3];
    transform->TransformPoint(&p.x[3 * i], y);
    for (int k = 0; k < 3; ++k)
    {
      s.c_edit[static_cast<std::size_t>(k) * m + i] = y[k] - p.x[3 * i + k];
    }
  }
  return r;
}

//------------------------------------------------------------------------------
// The largest |A c - d| over landmarks and components.
double residual(const csrbf::sparse_symmetric_matrix& A,
  const std::vector<double>& c,
  const std::vector<double>& d)
{
  const int m = A.n;
  double largest = 0.0;
  for (int r = 0; r < 3; ++r)
    for (int i = 0; i < m; ++i)
    {
      double s = -d[static_cast<std::size_t>(r) * m + i];
      for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
      {
        s += A.value[e] * c[static_cast<std::size_t>(r) * m + A.index[e]];
      }
      largest = std::max(largest, std::fabs(s));
    }
  return largest;
}

//------------------------------------------------------------------------------
// The largest |c - d| (the transform: displacement reached against displacement asked).
double difference(const std::vector<double>& c, const std::vector<double>& d)
{
  double largest = 0.0;
  for (std::size_t e = 0; e < d.size(); ++e)
  {
    largest = std::max(largest, std::fabs(c[e] - d[e]));
  }
  return largest;
}

} // namespace

//------------------------------------------------------------------------------
int main(int argc, char** argv)
{
  std::map<std::string, std::string> arg;
  for (int i = 1; i + 1 < argc; i += 2)
  {
    arg[argv[i]] = argv[i + 1];
  }
  const std::string kind = arg["--problem"], method = arg["--method"];
  const int n = arg.count("--n") ? std::atoi(arg["--n"].c_str()) : 0;
  const bool known_kind =
    kind == "sphere" || kind == "cube" || kind == "random" || kind == "scan" || kind == "graded";
  if (!known_kind || method.empty())
  {
    std::fprintf(stderr,
      "usage: bench_large --problem sphere|scan|graded|cube|random --n N --method "
      "sparse|sparse-cholorder|envelope|iterative|cholmod|cholmod-analysis|eigen-cg|transform|"
      "transform-auto|transform-iterative [--mesh FILE.off] "
      "[--k K] [--edits N] [--out FILE]\n");
    return 2;
  }
  const double k = arg.count("--k") ? std::atof(arg["--k"].c_str()) : 30.0;
  problem p = kind == "sphere" ? sphere(n, k)
    : kind == "cube"           ? cube(n, k)
    : kind == "random"         ? random_cube(n, k)
    : kind == "graded"         ? graded(n, k)
                               : scan(arg["--mesh"], k);
  {
    double lo[3] = { 1e300, 1e300, 1e300 }, hi[3] = { -1e300, -1e300, -1e300 };
    for (int i = 0; i < p.n(); ++i)
      for (int c = 0; c < 3; ++c)
      {
        lo[c] = std::min(lo[c], p.x[3 * i + c]);
        hi[c] = std::max(hi[c], p.x[3 * i + c]);
      }
    p.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
      (hi[2] - lo[2]) * (hi[2] - lo[2]));
  }
  // Displacements: a smooth field of 1 % of the diagonal, one component per right-hand side.
  // The edit adds a bump of up to 0.5 % of the diagonal to the landmarks within a fifth of the
  // diagonal of landmark 0 (a drag of one part of the set).
  const int m = p.n();
  landmark_system sys;
  sys.d.resize(3 * static_cast<std::size_t>(m));
  sys.d_edit.resize(sys.d.size());
  sys.tolerance = 1e-9 * p.diagonal;
  const double reach = 0.2 * p.diagonal;
  for (int i = 0; i < m; ++i)
  {
    const double* s = &p.x[3 * i];
    const double w = 6.0 / p.diagonal;
    sys.d[i] = 0.01 * p.diagonal * std::sin(w * s[0] + 1.0);
    sys.d[m + i] = 0.01 * p.diagonal * std::cos(w * s[1]);
    sys.d[2 * m + i] = 0.01 * p.diagonal * std::sin(w * (s[2] + s[0]));
    const double dx = s[0] - p.x[0], dy = s[1] - p.x[1], dz = s[2] - p.x[2];
    const double t = std::sqrt(dx * dx + dy * dy + dz * dz) / reach;
    const double bump = t < 1.0 ? 0.005 * p.diagonal * (1.0 - t) * (1.0 - t) : 0.0;
    for (int c = 0; c < 3; ++c)
    {
      sys.d_edit[static_cast<std::size_t>(c) * m + i] =
        sys.d[static_cast<std::size_t>(c) * m + i] + bump;
    }
  }
  if (arg.count("--edits"))
  {
    // A run of target-only edits through the transform, with the given method.
    const int edits = std::max(1, std::atoi(arg["--edits"].c_str()));
    const std::map<std::string, int> methods = { { "transform-auto", VTK_CSRBF_SOLVER_AUTOMATIC },
      { "transform-iterative", VTK_CSRBF_SOLVER_ITERATIVE },
      { "transform-sparse", VTK_CSRBF_SOLVER_SPARSE },
      { "transform-envelope", VTK_CSRBF_SOLVER_ENVELOPE } };
    if (!methods.count(method))
    {
      std::fprintf(stderr, "bench_large: --edits takes a transform-... method\n");
      return 2;
    }
    const double load_before = load_average();
    const edit_series r = run_transform_edits(p, sys, methods.at(method), edits);
    std::ostringstream json;
    json.precision(6);
    json << "{\"problem\": \"" << kind << "\", \"method\": \"" << method << "\", \"n\": " << m
         << ", \"edits\": " << edits << ", \"update_s\": " << r.update
         << ", \"update_cpu_s\": " << r.update_cpu << ", \"edits_s\": " << r.edits
         << ", \"edits_cpu_s\": " << r.edits_cpu << ", \"total_s\": " << r.update + r.edits
         << ", \"total_cpu_s\": " << r.update_cpu + r.edits_cpu
         << ", \"slowest_edit_s\": " << r.slowest_edit << ", \"iterations\": " << r.iterations
         << ", \"switched_at\": " << r.switched_at << ", \"factorizations\": " << r.factorizations
         << ", \"edit_error_rel\": " << difference(sys.c_edit, sys.d_edit) / p.diagonal
         << ", \"peak_bytes\": " << peak_resident_bytes() << ", \"load_before\": " << load_before
         << ", \"load_after\": " << load_average() << ", \"detail\": \"" << r.methods << "\"}";
    if (arg.count("--out"))
    {
      std::ofstream(arg["--out"], std::ios::app) << json.str() << "\n";
    }
    std::printf("%s\n", json.str().c_str());
    return 0;
  }
  csrbf::sparse_symmetric_matrix A;
  timing t;
  const double load_before = load_average();
  const double processor_before = processor_seconds();
  try
  {
    if (method == "transform" || method == "transform-sparse")
    {
      t = run_transform(p, sys, VTK_CSRBF_SOLVER_SPARSE);
    }
    else if (method == "transform-auto")
    {
      t = run_transform(p, sys, VTK_CSRBF_SOLVER_AUTOMATIC);
    }
    else if (method == "transform-iterative")
    {
      t = run_transform(p, sys, VTK_CSRBF_SOLVER_ITERATIVE);
    }
    else if (method == "iterative")
    {
      t = run_library(p, csrbf::make_iterative_solver(), sys, A);
    }
    else if (method == "cholmod" || method == "cholmod-analysis")
    {
      t = run_cholmod(p, sys, A, method == "cholmod-analysis");
    }
    else if (method == "eigen-cg")
    {
      t = run_eigen_cg(p, sys, A);
    }
    else if (method == "envelope")
    {
      t = run_library(p, csrbf::make_envelope_solver(), sys, A);
    }
    else if (method == "sparse-cholorder")
    {
      t =
        run_library(p, csrbf::make_sparse_solver(csrbf::sparse_ordering::cholmod_default), sys, A);
    }
    else if (method == "sparse")
    {
      t = run_library(p, csrbf::make_sparse_solver(), sys, A);
    }
    else
    {
      std::fprintf(stderr, "bench_large: unknown method %s\n", method.c_str());
      return 2;
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "bench_large: %s\n", e.what());
    return 1;
  }
  const double processor = t.processor_at_update - processor_before;
  const std::size_t peak = peak_resident_bytes();
  // Interpolation error at the landmarks: |A c - d| (for the transform: |u(s_i) - d_i|), the
  // largest over landmarks and components.
  const bool reached = method.rfind("transform", 0) == 0 || method == "cholmod-analysis";
  const double error = reached ? difference(sys.c, sys.d) : residual(A, sys.c, sys.d);
  const double edit_error =
    reached ? difference(sys.c_edit, sys.d_edit) : residual(A, sys.c_edit, sys.d_edit);
  std::ostringstream json;
  json.precision(6);
  json << "{\"problem\": \"" << kind << "\", \"method\": \"" << method << "\", \"n\": " << m
       << ", \"nnz\": " << A.index.size() << ", \"radius\": " << p.R
       << ", \"assembly_s\": " << t.assembly << ", \"factor_s\": " << t.factor
       << ", \"solve_s\": " << t.solve << ", \"total_s\": " << t.assembly + t.factor + t.solve
       << ", \"cpu_s\": " << processor << ", \"factor_entries\": " << t.factor_entries
       << ", \"flops\": " << t.flops << ", \"iterations\": " << t.iterations
       << ", \"peak_bytes\": " << peak << ", \"error_rel\": " << error / p.diagonal
       << ", \"edit_s\": " << t.edit << ", \"edit_iterations\": " << t.edit_iterations
       << ", \"edit_error_rel\": " << edit_error / p.diagonal
       << ", \"load_before\": " << load_before << ", \"load_after\": " << load_average()
       << ", \"detail\": \"" << t.detail << "\"}";
  if (arg.count("--out"))
  {
    std::ofstream(arg["--out"], std::ios::app) << json.str() << "\n";
  }
  std::printf("%s\n", json.str().c_str());
  return 0;
}
