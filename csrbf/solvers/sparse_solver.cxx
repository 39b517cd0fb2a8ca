/**
 * The sparse method for large systems: a supernodal Cholesky factorisation (CHOLMOD from
 * SuiteSparse, its dense blocks through the system's BLAS) on a fill-reducing order.
 *
 * Why this method. On the landmark matrix (about 30 couplings per row) the envelope's work grows
 * like n^2 on a surface, while a nested-dissection order keeps the factor near n log n entries
 * and a supernodal factorisation runs its dense blocks at BLAS speed. Measured on 2 cores with
 * OpenBLAS (bench/bench_large.cxx, figures in docs/PERFORMANCE.md), against CHOLMOD called with
 * its defaults (AMD, then METIS where AMD fills much) on the same matrices:
 *   - up to 3 x 10^5 landmarks the geometric order (geometric_order.h) replaces METIS: it costs
 *     a small part of METIS's time (0.25 s against 1.1 s at 10^5 on a sphere) for a few per cent
 *     more fill, and the whole update is about a quarter faster (sphere 10^5, cube 10^5);
 *   - on an uneven scanned surface AMD's factor is cheap enough and is kept, as CHOLMOD keeps it;
 *   - above 3 x 10^5 (10^6 on a sphere) the geometric order's extra fill and smaller supernodes
 *     cost the numeric factorisation more than METIS costs to run, and METIS is taken, without
 *     the AMD trial that CHOLMOD's default runs first (3 s at 10^6, where AMD's factor would
 *     need three times METIS's flops).
 * An own supernodal factorisation was not written: CHOLMOD's numeric phase runs at the BLAS's
 * rate, and what could be gained lies in the ordering and in the copies around it.
 *
 * Storage. The analysis sees only the pattern of A's upper triangle (compressed columns, 64-bit
 * indices; row j's entries left of and on the diagonal are column j's entries above and on it, by
 * symmetry). The numeric factorisation gets a copy of the upper triangle already permuted to the
 * analysis' final order, so that CHOLMOD makes no permuted copy of its own (the factor says
 * natural order while CHOLMOD factors it). After factor only the supernodal factor and its
 * permutation are held.
 *
 * Memory. CHOLMOD allocates through SuiteSparse_config's allocator. Once per process it is
 * routed through a thin layer that calls the allocator found there before, and refuses a
 * request when a test has armed the project's allocation seam (allocation.h). Any CHOLMOD
 * status of exhausted memory frees what the solver holds and throws std::bad_alloc.
 *
 * Progress. CHOLMOD reports nothing while it factors. With a progress callback the numeric
 * factorisation runs on a second thread, and the calling thread reports an estimate every
 * 0.1 s from the elapsed time and the flop count of the analysis, at a nominal rate; the
 * callback is always called on the calling thread, and with 1.0 when the factor is done.
 */
#include "sparse_solver.h"

#include "allocation.h"
#include "geometric_order.h"

#include <suitesparse/cholmod.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace csrbf
{

namespace
{

// Sets of at most this many landmarks are not cut further by the geometric order: CHOLMOD
// merges the small fronts into supernodes anyway.
constexpr int leaf_size = 64;

// Above this many landmarks METIS is taken instead of the geometric order (and without the AMD
// trial). Measured on the sphere (2 cores, OpenBLAS): the geometric
// order wins by a quarter at 10^5, ties at 3 x 10^5 (10.45 s against 10.35 s), and at 10^6 its
// 4 % more fill and smaller supernodes cost more in the numeric factorisation (48 s against 42
// s) than METIS costs to run.
constexpr int geometric_order_limit = 300000;

// Nominal flop rate of the numeric factorisation, for the progress estimate only (2 cores
// with OpenBLAS run at about this rate on the landmark matrices).
constexpr double nominal_flops_per_second = 8.0e9;

//------------------------------------------------------------------------------
// CHOLMOD's allocator, through the allocation seam.
struct previous_allocator
{
  void* (*malloc_func)(size_t);
  void* (*calloc_func)(size_t, size_t);
  void* (*realloc_func)(void*, size_t);
};
previous_allocator previous;

bool refused()
{
  return allocation_seam_armed() && allocation_refused();
}

void* seam_malloc(size_t size)
{
  return refused() ? nullptr : previous.malloc_func(size);
}

void* seam_calloc(size_t count, size_t size)
{
  return refused() ? nullptr : previous.calloc_func(count, size);
}

void* seam_realloc(void* p, size_t size)
{
  return refused() ? nullptr : previous.realloc_func(p, size);
}

void route_allocations_through_seam()
{
  static std::once_flag once;
  std::call_once(once,
    []
    {
      previous = { SuiteSparse_config.malloc_func,
        SuiteSparse_config.calloc_func,
        SuiteSparse_config.realloc_func };
      SuiteSparse_config.malloc_func = seam_malloc;
      SuiteSparse_config.calloc_func = seam_calloc;
      SuiteSparse_config.realloc_func = seam_realloc;
    });
}

//------------------------------------------------------------------------------
// CHOLMOD's OpenMP team, kept to the factoring thread alone.
//
// CHOLMOD's numeric factorisation scatters each update into its supernode in an OpenMP region
// of CHOLMOD_OMP_NUM_THREADS threads, a number fixed when SuiteSparse was built (4 in Debian's
// build) whatever the number of cores, while OpenBLAS runs the dense blocks on a thread pool of
// its own whose idle worker spins in sched_yield. On two cores the four OpenMP threads and
// OpenBLAS's workers take turns in the kernel (futex, sched_yield). The scatter is a small part
// of the work, so while this object lives the calling thread's OpenMP settings (they are per
// thread) allow one thread: dynamic adjustment on and at most one thread, which bounds the
// team that CHOLMOD's fixed request gets. The settings are restored afterwards. The runtime is
// the one CHOLMOD was linked with, found at run time, since the library itself is not built
// with OpenMP; without one there is nothing to do.
class single_threaded_openmp
{
public:
  single_threaded_openmp()
  {
    const runtime& omp = openmp();
    if (omp.usable)
    {
      this->dynamic = omp.get_dynamic();
      this->threads = omp.get_max_threads();
      omp.set_dynamic(1);
      omp.set_num_threads(1);
    }
  }
  ~single_threaded_openmp()
  {
    const runtime& omp = openmp();
    if (omp.usable)
    {
      omp.set_num_threads(this->threads);
      omp.set_dynamic(this->dynamic);
    }
  }
  single_threaded_openmp(const single_threaded_openmp&) = delete;
  single_threaded_openmp& operator=(const single_threaded_openmp&) = delete;

private:
  struct runtime
  {
    int (*get_dynamic)() = nullptr;
    int (*get_max_threads)() = nullptr;
    void (*set_dynamic)(int) = nullptr;
    void (*set_num_threads)(int) = nullptr;
    bool usable = false;
  };
  static const runtime& openmp()
  {
    static const runtime found = []
    {
      runtime r;
      r.get_dynamic = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_dynamic"));
      r.get_max_threads = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "omp_get_max_threads"));
      r.set_dynamic = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"));
      r.set_num_threads =
        reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
      r.usable = r.get_dynamic && r.get_max_threads && r.set_dynamic && r.set_num_threads;
      return r;
    }();
    return found;
  }
  int dynamic = 0;
  int threads = 1;
};

//------------------------------------------------------------------------------
class cholmod_solver final : public spd_solver
{
public:
  explicit cholmod_solver(sparse_ordering ordering);
  ~cholmod_solver() override;
  int factor(const sparse_symmetric_matrix& A,
    const double* coords,
    const progress_callback& progress) override;
  void solve(double* b, int nrhs) const override;
  std::size_t factor_bytes() const override;
  /// The method and the order the last factorisation took.
  const char* name() const override { return this->chosen; }

  cholmod_solver(const cholmod_solver&) = delete;
  cholmod_solver& operator=(const cholmod_solver&) = delete;

private:
  void release();
  cholmod_factor* analyze(cholmod_sparse* S,
    const sparse_symmetric_matrix& A,
    const double* coords);
  cholmod_sparse* permuted_upper(const sparse_symmetric_matrix& A, std::int64_t upper);
  void numeric(cholmod_sparse* C, const progress_callback& progress);
  void factorize(cholmod_sparse* C, const progress_callback& progress);

  sparse_ordering ordering;
  int n = 0;
  const char* chosen = "supernodal Cholesky";
  cholmod_factor* L = nullptr;   // the factor, or nullptr when none is held
  mutable cholmod_common common; // CHOLMOD's parameters, statistics and work space
};

//------------------------------------------------------------------------------
cholmod_solver::cholmod_solver(sparse_ordering method)
  : ordering(method)
{
  route_allocations_through_seam();
  cholmod_l_start(&this->common);
  this->common.print = 0; // a kernel never prints: statuses are returned
  this->common.error_handler = nullptr;
  this->common.supernodal = CHOLMOD_SUPERNODAL;
  this->common.quick_return_if_not_posdef = 1;
}

//------------------------------------------------------------------------------
cholmod_solver::~cholmod_solver()
{
  this->release();
  cholmod_l_finish(&this->common);
}

//------------------------------------------------------------------------------
void cholmod_solver::release()
{
  if (this->L)
  {
    cholmod_l_free_factor(&this->L, &this->common);
  }
  this->L = nullptr;
  this->n = 0;
}

//------------------------------------------------------------------------------
// The symbolic analysis of C on the chosen order; nullptr when memory runs out.
//
// The geometric choice follows CHOLMOD's own rule with the geometric order in place of METIS:
// AMD first, and where AMD's factor is expensive for its size (flops >= 500 nnz(L) and
// nnz(L) >= 5n, CHOLMOD's test for trying METIS) the geometric order too, keeping the one with
// fewer flops. Measured: on a sphere and through a cube AMD fills much and the geometric order
// wins; on an uneven scanned surface AMD passes the test and is kept.
cholmod_factor* cholmod_solver::analyze(cholmod_sparse* S,
  const sparse_symmetric_matrix& A,
  const double* coords)
{
  cholmod_common& c = this->common;
  c.postorder = 1;
  if (this->ordering != sparse_ordering::geometric || !coords || A.n == 0)
  {
    c.nmethods = 0; // CHOLMOD's default: AMD, and METIS where AMD fills much
    this->chosen = "supernodal Cholesky, CHOLMOD's order";
    return cholmod_l_analyze(S, &c);
  }
  if (A.n > geometric_order_limit)
  {
    // METIS alone: at this size its factor is the cheapest of the three orders, and the AMD
    // trial that CHOLMOD's default runs first would only cost time (3 s at 10^6).
    c.nmethods = 1;
    c.method[0].ordering = CHOLMOD_METIS;
    this->chosen = "supernodal Cholesky, METIS order";
    return cholmod_l_analyze(S, &c);
  }
  c.nmethods = 1;
  c.method[0].ordering = CHOLMOD_AMD;
  cholmod_factor* amd = cholmod_l_analyze(S, &c);
  if (!amd)
  {
    return nullptr;
  }
  const double amd_flops = c.fl;
  const double amd_lnz = c.lnz;
  this->chosen = "supernodal Cholesky, AMD order";
  if (amd_flops < 500.0 * amd_lnz || amd_lnz < 5.0 * A.n)
  {
    return amd;
  }
  cholmod_factor* geometric = nullptr;
  try
  {
    std::vector<int> order(static_cast<std::size_t>(A.n));
    geometric_nested_dissection(
      A.n, A.start.data(), A.index.data(), coords, leaf_size, order.data());
    std::vector<SuiteSparse_long> perm(order.begin(), order.end());
    order = std::vector<int>();
    c.method[0].ordering = CHOLMOD_GIVEN;
    geometric = cholmod_l_analyze_p(S, perm.data(), nullptr, 0, &c);
  }
  catch (...)
  {
    cholmod_l_free_factor(&amd, &c);
    throw;
  }
  if (!geometric)
  {
    cholmod_l_free_factor(&amd, &c);
    return nullptr;
  }
  if (c.fl <= amd_flops)
  {
    this->chosen = "supernodal Cholesky, geometric nested dissection";
    cholmod_l_free_factor(&amd, &c);
    return geometric;
  }
  cholmod_l_free_factor(&geometric, &c);
  c.fl = amd_flops; // the statistics of the analysis kept
  c.lnz = amd_lnz;
  return amd;
}

//------------------------------------------------------------------------------
// The upper triangle of A(perm, perm) in compressed columns, perm being the analysis' final
// order (its own and the postorder, L->Perm). Returns nullptr when CHOLMOD's memory runs out.
cholmod_sparse* cholmod_solver::permuted_upper(const sparse_symmetric_matrix& A, std::int64_t upper)
{
  const int n = A.n;
  const auto* perm = static_cast<const SuiteSparse_long*>(this->L->Perm);
  std::vector<int> position(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k)
  {
    position[perm[k]] = k;
  }
  // Symmetric: as many entries lie on and above the diagonal in A(perm, perm) as in A. An
  // asymmetric pattern is cut to the space of A's upper triangle (not checked, see the header).
  cholmod_sparse* C = cholmod_l_allocate_sparse(static_cast<size_t>(n),
    static_cast<size_t>(n),
    static_cast<size_t>(upper),
    1,
    1,
    1,
    CHOLMOD_REAL,
    &this->common);
  if (!C)
  {
    return nullptr;
  }
  auto* Cp = static_cast<SuiteSparse_long*>(C->p);
  auto* Ci = static_cast<SuiteSparse_long*>(C->i);
  auto* Cx = static_cast<double*>(C->x);
  std::vector<std::pair<SuiteSparse_long, double>> column;
  SuiteSparse_long k = 0;
  for (int j = 0; j < n; ++j)
  {
    // Column j of A(perm, perm) is row perm[j] of A; keep the rows at positions <= j, ascending.
    Cp[j] = k;
    column.clear();
    const SuiteSparse_long row = perm[j];
    for (std::int64_t e = A.start[row]; e < A.start[row + 1]; ++e)
    {
      const int i = position[A.index[e]];
      if (i <= j)
      {
        column.emplace_back(i, A.value[e]);
      }
    }
    std::sort(column.begin(), column.end());
    for (const auto& entry : column)
    {
      if (k == upper)
      {
        break;
      }
      Ci[k] = entry.first;
      Cx[k++] = entry.second;
    }
  }
  Cp[n] = k;
  return C;
}

//------------------------------------------------------------------------------
// The numeric factorisation of C into this->L, on a second thread when progress is reported.
void cholmod_solver::numeric(cholmod_sparse* C, const progress_callback& progress)
{
  // C is A(perm, perm) already: CHOLMOD must factor it as given, so L says natural order while
  // it factors, and its order again afterwards (for the solves, which permute with L->Perm).
  const int ordering = this->L->ordering;
  this->L->ordering = CHOLMOD_NATURAL;
  this->factorize(C, progress);
  this->L->ordering = ordering;
}

//------------------------------------------------------------------------------
void cholmod_solver::factorize(cholmod_sparse* C, const progress_callback& progress)
{
  if (!progress)
  {
    single_threaded_openmp one_team;
    cholmod_l_factorize(C, this->L, &this->common);
    return;
  }
  const double expected = std::max(this->common.fl / nominal_flops_per_second, 1e-3);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker;
  try
  {
    worker = std::thread(
      [&]
      {
        {
          single_threaded_openmp one_team;
          cholmod_l_factorize(C, this->L, &this->common);
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        finished.notify_one();
      });
  }
  catch (const std::system_error&)
  {
    single_threaded_openmp one_team;
    cholmod_l_factorize(C, this->L, &this->common); // no thread to be had: factor here
    return;
  }
  const auto begin = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex);
  while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
  {
    lock.unlock();
    const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    try
    {
      progress(0.1 + 0.85 * std::min(elapsed / expected, 1.0));
    }
    catch (...)
    {
      worker.join(); // the factor must end before its arrays can be released
      throw;
    }
    lock.lock();
  }
  lock.unlock();
  worker.join();
}

//------------------------------------------------------------------------------
int cholmod_solver::factor(const sparse_symmetric_matrix& A,
  const double* coords,
  const progress_callback& progress)
{
  this->release();
  const int n = A.n;
  if (progress)
  {
    progress(0.0);
  }
  for (double v : A.value)
  {
    if (!std::isfinite(v))
    {
      // The BLAS's dense Cholesky need not stop at a pivot that is not a number; an entry that
      // is not finite makes such a pivot, so it is reported here.
      return 1;
    }
  }

  // S: the pattern of the upper triangle of A in compressed columns (column j = the left part
  // of row j), all the analysis needs.
  std::int64_t upper = 0;
  for (int j = 0; j < n; ++j)
  {
    for (std::int64_t e = A.start[j]; e < A.start[j + 1]; ++e)
    {
      upper += A.index[e] <= j;
    }
  }
  cholmod_sparse* S = cholmod_l_allocate_sparse(static_cast<size_t>(n),
    static_cast<size_t>(n),
    static_cast<size_t>(upper),
    1,
    1,
    1,
    CHOLMOD_PATTERN,
    &this->common);
  if (!S)
  {
    throw std::bad_alloc();
  }
  auto* Sp = static_cast<SuiteSparse_long*>(S->p);
  auto* Si = static_cast<SuiteSparse_long*>(S->i);
  SuiteSparse_long k = 0;
  for (int j = 0; j < n; ++j)
  {
    Sp[j] = k;
    for (std::int64_t e = A.start[j]; e < A.start[j + 1]; ++e)
    {
      if (A.index[e] <= j)
      {
        Si[k++] = A.index[e];
      }
    }
  }
  Sp[n] = k;
  // S holds the pattern of the upper triangle of A, rows ascending in each column.

  try
  {
    this->L = this->analyze(S, A, coords);
  }
  catch (...)
  {
    cholmod_l_free_sparse(&S, &this->common);
    throw;
  }
  cholmod_l_free_sparse(&S, &this->common);
  if (!this->L)
  {
    throw std::bad_alloc(); // the analysis fails only for lack of memory on a valid matrix
  }
  // The numeric factorisation gets A already in the analysis' order, so that CHOLMOD makes no
  // permuted copy of its own; the pattern of the analysis is gone before this copy is made.
  cholmod_sparse* C = nullptr;
  try
  {
    C = this->permuted_upper(A, upper);
  }
  catch (...)
  {
    this->release();
    throw;
  }
  if (!C)
  {
    this->release();
    throw std::bad_alloc();
  }
  if (progress)
  {
    progress(0.1);
  }

  try
  {
    this->numeric(C, progress);
  }
  catch (...)
  {
    cholmod_l_free_sparse(&C, &this->common);
    this->release();
    throw;
  }
  cholmod_l_free_sparse(&C, &this->common);
  const int status = this->common.status;
  if (status == CHOLMOD_OUT_OF_MEMORY || status == CHOLMOD_TOO_LARGE)
  {
    this->release();
    throw std::bad_alloc();
  }
  if (status != CHOLMOD_OK || this->L->minor < static_cast<size_t>(n))
  {
    this->release(); // a pivot that is not positive, or not a number
    return 1;
  }
  this->n = n;
  if (progress)
  {
    progress(1.0);
  }
  return 0;
}

//------------------------------------------------------------------------------
void cholmod_solver::solve(double* b, int nrhs) const
{
  if (!this->L || this->n == 0 || nrhs <= 0)
  {
    return;
  }
  // B wraps the caller's array; X is CHOLMOD's.
  cholmod_dense B;
  B.nrow = static_cast<size_t>(this->n);
  B.ncol = static_cast<size_t>(nrhs);
  B.nzmax = B.nrow * B.ncol;
  B.d = B.nrow;
  B.x = b;
  B.z = nullptr;
  B.xtype = CHOLMOD_REAL;
  B.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* X = cholmod_l_solve(CHOLMOD_A, this->L, &B, &this->common);
  if (!X)
  {
    throw std::bad_alloc();
  }
  std::copy_n(static_cast<const double*>(X->x), B.nzmax, b);
  cholmod_l_free_dense(&X, &this->common);
}

//------------------------------------------------------------------------------
std::size_t cholmod_solver::factor_bytes() const
{
  if (!this->L)
  {
    return 0;
  }
  const cholmod_factor* F = this->L;
  std::size_t bytes = F->xsize * sizeof(double) + 2 * F->n * sizeof(SuiteSparse_long);
  if (F->is_super)
  {
    bytes += (F->ssize + 3 * (F->nsuper + 1)) * sizeof(SuiteSparse_long);
  }
  else
  {
    bytes += (F->nzmax + 4 * F->n) * sizeof(SuiteSparse_long);
  }
  return bytes;
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_sparse_solver(sparse_ordering ordering)
{
  return std::make_unique<cholmod_solver>(ordering);
}

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_sparse_solver()
{
  return make_sparse_solver(sparse_ordering::geometric);
}

} // namespace csrbf
