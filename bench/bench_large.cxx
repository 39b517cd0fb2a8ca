// bench_large: one large landmark system solved by one method, in its own process, so that the
// peak memory (VmHWM) is that method's alone. bench/run calls it once per case and method.
//
//   bench_large --problem sphere|scan|cube --n N --method M [--mesh FILE.off] [--out FILE]
//
// Methods: sparse (the library's method for large systems, make_sparse_solver), sparse-cholorder
// (the same supernodal factorisation on CHOLMOD's default ordering), envelope
// (make_envelope_solver), cholmod (CHOLMOD called directly: supernodal, its default ordering),
// transform (vtkCSRBFTransform, strictly local, sparse method: its whole Update, timed as
// "factor").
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
//   scan    the triangle mesh FILE.off (a scanned surface), each triangle split in four at its
//           edge midpoints once (n is ignored).
//
// Output: one JSON object on one line, appended to --out (or printed): the case, the number of
// landmarks and couplings, the times of each phase (s, wall clock), the processor time of the
// whole update (s, all threads: what a shared machine's other work does not inflate), the
// factor's entries (the library's solvers: the bytes they hold / 8), the peak resident
// memory (VmHWM, bytes), and the largest interpolation error |A c - d| at a landmark relative to
// the bounding-box diagonal.
#include "sparse_solver.h"
#include "spd_solver.h"
#include "vtkCSRBFTransform.h"

#include <vtkNew.h>
#include <vtkPoints.h>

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

struct timing
{
  double assembly = 0, factor = 0, solve = 0;
  double factor_entries = 0;
  std::string detail;
};

//------------------------------------------------------------------------------
// The library's solvers through the spd_solver interface.
timing run_library(const problem& p,
  std::unique_ptr<csrbf::spd_solver> solver,
  std::vector<double>& b,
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
  t0 = clock_type::now();
  solver->solve(b.data(), 3);
  t.solve = seconds_since(t0);
  t.factor_entries = static_cast<double>(solver->factor_bytes()) / sizeof(double);
  t.detail = solver->name();
  return t;
}

//------------------------------------------------------------------------------
// CHOLMOD as its own user would call it: supernodal, default ordering, upper triangle.
timing run_cholmod(const problem& p, std::vector<double>& b, csrbf::sparse_symmetric_matrix& A)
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
  cholmod_l_factorize(C, L, &c);
  t.factor = seconds_since(t0);
  if (c.status != CHOLMOD_OK)
  {
    throw std::runtime_error("CHOLMOD status " + std::to_string(c.status));
  }
  cholmod_l_free_sparse(&C, &c);
  t0 = clock_type::now();
  cholmod_dense* B = cholmod_l_allocate_dense(n, 3, n, CHOLMOD_REAL, &c);
  std::copy(b.begin(), b.end(), static_cast<double*>(B->x));
  cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, L, B, &c);
  std::copy_n(static_cast<double*>(X->x), b.size(), b.begin());
  t.solve = seconds_since(t0);
  const char* names[] = { "natural", "given", "AMD", "METIS", "NESDIS", "COLAMD", "postordered" };
  t.detail = std::string("CHOLMOD ordering ") + names[std::min(6, std::max(0, L->ordering))];
  t.factor_entries = static_cast<double>(L->xsize);
  cholmod_l_free_dense(&X, &c);
  cholmod_l_free_dense(&B, &c);
  cholmod_l_free_factor(&L, &c);
  cholmod_l_finish(&c);
  return t;
}

//------------------------------------------------------------------------------
// The whole update through vtkCSRBFTransform (strictly local, the same radius, sparse method):
// its own assembly, merging, ordering and factorisation. The error is measured at the
// landmarks through TransformPoint (into c as displacements), so that it is the transform's.
timing run_transform(const problem& p, const std::vector<double>& d, std::vector<double>& c)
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
    target->SetPoint(
      i, p.x[3 * i] + d[i], p.x[3 * i + 1] + d[m + i], p.x[3 * i + 2] + d[2 * m + i]);
  }
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetAffineModeToNone();
  transform->SetSupportRadius(p.R);
  transform->SetSolverMethodToSparse();
  timing t;
  auto t0 = clock_type::now();
  transform->Update();
  t.factor = seconds_since(t0);
  t.detail = transform->GetSolverMethodInUse() == VTK_CSRBF_SOLVER_SPARSE
    ? "vtkCSRBFTransform, sparse"
    : "vtkCSRBFTransform, envelope";
  for (int i = 0; i < m; ++i)
  {
    double y[3];
    transform->TransformPoint(&p.x[3 * i], y);
    for (int k = 0; k < 3; ++k)
    {
      c[static_cast<std::size_t>(k) * m + i] = y[k] - p.x[3 * i + k]; // the displacement reached
    }
  }
  return t;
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
  if (kind.empty() || method.empty())
  {
    std::fprintf(stderr,
      "usage: bench_large --problem sphere|scan|cube --n N --method "
      "sparse|sparse-cholorder|envelope|cholmod|transform [--mesh FILE.off] [--out FILE]\n");
    return 2;
  }
  const double k = 30.0;
  problem p = kind == "sphere" ? sphere(n, k)
    : kind == "cube"           ? cube(n, k)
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
  const int m = p.n();
  std::vector<double> d(3 * static_cast<std::size_t>(m));
  for (int i = 0; i < m; ++i)
  {
    const double* s = &p.x[3 * i];
    const double w = 6.0 / p.diagonal;
    d[i] = 0.01 * p.diagonal * std::sin(w * s[0] + 1.0);
    d[m + i] = 0.01 * p.diagonal * std::cos(w * s[1]);
    d[2 * m + i] = 0.01 * p.diagonal * std::sin(w * (s[2] + s[0]));
  }
  std::vector<double> c = d;
  csrbf::sparse_symmetric_matrix A;
  timing t;
  const double processor_before = processor_seconds();
  try
  {
    if (method == "transform")
    {
      t = run_transform(p, d, c);
    }
    else if (method == "cholmod")
    {
      t = run_cholmod(p, c, A);
    }
    else if (method == "envelope")
    {
      t = run_library(p, csrbf::make_envelope_solver(), c, A);
    }
    else if (method == "sparse-cholorder")
    {
      t = run_library(p, csrbf::make_sparse_solver(csrbf::sparse_ordering::cholmod_default), c, A);
    }
    else
    {
      t = run_library(p, csrbf::make_sparse_solver(), c, A);
    }
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "bench_large: %s\n", e.what());
    return 1;
  }
  const double processor = processor_seconds() - processor_before;
  const std::size_t peak = peak_resident_bytes();
  // Interpolation error at the landmarks: |A c - d| (for the transform: |u(s_i) - d_i|), the
  // largest over landmarks and components.
  double error = 0.0;
  for (std::size_t e = 0; method == "transform" && e < d.size(); ++e)
  {
    error = std::max(error, std::fabs(c[e] - d[e]));
  }
  for (int r = 0; r < 3 && method != "transform"; ++r)
    for (int i = 0; i < m; ++i)
    {
      double s = -d[static_cast<std::size_t>(r) * m + i];
      for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
      {
        s += A.value[e] * c[static_cast<std::size_t>(r) * m + A.index[e]];
      }
      error = std::max(error, std::fabs(s));
    }
  std::ostringstream json;
  json.precision(6);
  json << "{\"problem\": \"" << kind << "\", \"method\": \"" << method << "\", \"n\": " << m
       << ", \"nnz\": " << A.index.size() << ", \"radius\": " << p.R
       << ", \"assembly_s\": " << t.assembly << ", \"factor_s\": " << t.factor
       << ", \"solve_s\": " << t.solve << ", \"total_s\": " << t.assembly + t.factor + t.solve
       << ", \"cpu_s\": " << processor << ", \"factor_entries\": " << t.factor_entries
       << ", \"peak_bytes\": " << peak << ", \"error_rel\": " << error / p.diagonal
       << ", \"detail\": \"" << t.detail << "\"}";
  if (arg.count("--out"))
  {
    std::ofstream(arg["--out"], std::ios::app) << json.str() << "\n";
  }
  std::printf("%s\n", json.str().c_str());
  return 0;
}
