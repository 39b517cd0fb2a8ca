/**
 * The iterative method of spd_solver.h: preconditioned conjugate gradients (PCG) on several
 * right-hand sides at once.
 *
 * Storage. The solver reads the caller's matrix (compressed rows, both triangles, spd_solver.h)
 * through a pointer kept by factor; it makes no copy. Vectors of the iteration hold the m
 * right-hand sides interleaved: component k of row i at [i m + k], so that one pass over the
 * matrix multiplies all of them (each entry is read once per iteration, whatever m).
 *
 * Method. One conjugate gradient per right-hand side, with its own step lengths, run in step:
 *   q = A p;  alpha = (r'z) / (p'q);  x += alpha p;  r -= alpha q;  z = M^-1 r;
 *   beta = (r'z)_new / (r'z);  p = z + beta p.
 * A right-hand side stops once the largest component of its residual is within its tolerance
 * (its step lengths are 0 from then on); the true residual b - A x is then computed, and the
 * iteration goes on from it if the recurrence has drifted. It stops unconverged when it reaches
 * max_iterations, or when a residual has not fallen by 1 % below its best for stall_window
 * iterations (stalled: a matrix too ill-conditioned for the iteration, where a direct method is
 * the remedy).
 *
 * Determinism. Every pass runs over fixed segments of segment_rows rows with vtkSMPTools; a
 * segment's partial sums (of p'q and r'z) are stored per segment and added in segment order, so
 * each value comes from one fixed sequence of operations whatever the number of threads or the
 * SMP back end: the same bits everywhere. Maxima do not depend on order.
 *
 * Preconditioners (see the measurements below):
 *   diagonal              z = r / diag(A);
 *   incomplete_cholesky   IC(0): L L' ~ A on A's own lower pattern, in the matrix's order; when a
 *                         pivot is not positive the diagonal is raised by 0.1 %, 1 %, 10 %, 100 %
 *                         in turn; the triangular solves run in one thread;
 *   block_jacobi          the rows are cut into blocks of block_size consecutive rows (blocks
 *                         never cross a segment), each block's diagonal part of A is factored by a
 *                         dense Cholesky, and z solves each block exactly; factor and apply run in
 *                         parallel over the blocks.
 *
 * Not checked: symmetry and positive definiteness of A (a block that is not positive definite
 * makes factor return 1; a matrix that is not makes the iteration stall or break down, reported
 * as not converged). Memory: std::bad_alloc when it runs out, through the allocation seam
 * (allocation.h) for every array of the solver.
 *
 * MEASUREMENTS (filled in below).
 */
#include "iterative_solver.h"

#include "allocation.h"

#include "vtkSMPTools.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace csrbf
{

namespace
{

// Rows per segment of every parallel pass and of the fixed blocking of the sums.
constexpr int segment_rows = 1024;
// The most right-hand sides iterated together; more are taken in groups of this many.
constexpr int max_group = 8;
// Restarts from the true residual when the recurrence has drifted from it.
constexpr int max_restarts = 3;

//------------------------------------------------------------------------------
// An array of n T from the allocation seam; throws std::bad_alloc when refused.
template<class T>
std::unique_ptr<T[]> checked_array(std::size_t n)
{
  std::unique_ptr<T[]> a(new_array<T>(std::max<std::size_t>(n, 1)));
  if (!a)
  {
    throw std::bad_alloc();
  }
  return a;
}

//------------------------------------------------------------------------------
// Calls f(segment, begin, end) for every segment of rows [0, n), in parallel.
template<class F>
void for_each_segment(int n, F&& f)
{
  const int segments = (n + segment_rows - 1) / segment_rows;
  vtkSMPTools::For(0,
    segments,
    1,
    [&](vtkIdType first, vtkIdType last)
    {
      for (vtkIdType s = first; s < last; ++s)
      {
        const int begin = static_cast<int>(s) * segment_rows;
        f(static_cast<int>(s), begin, std::min(n, begin + segment_rows));
      }
    });
}

//------------------------------------------------------------------------------
// q[begin .. end) = A p for rows begin .. end-1 (M right-hand sides interleaved), and the
// segment's partial sums pq[k] = sum_i p_ik q_ik.
template<int M>
void product_rows(const sparse_symmetric_matrix& A,
  const double* p,
  double* q,
  int begin,
  int end,
  double* pq)
{
  const std::int64_t* start = A.start.data();
  const int* index = A.index.data();
  const double* value = A.value.data();
  double dot[M] = {};
  for (int i = begin; i < end; ++i)
  {
    double s[M] = {};
    for (std::int64_t e = start[i]; e < start[i + 1]; ++e)
    {
      const double v = value[e];
      const double* pj = p + static_cast<std::size_t>(index[e]) * M;
      for (int k = 0; k < M; ++k)
      {
        s[k] += v * pj[k];
      }
    }
    const double* pi = p + static_cast<std::size_t>(i) * M;
    double* qi = q + static_cast<std::size_t>(i) * M;
    for (int k = 0; k < M; ++k)
    {
      qi[k] = s[k];
      dot[k] += pi[k] * s[k];
    }
  }
  for (int k = 0; k < M; ++k)
  {
    pq[k] = dot[k];
  }
}

//------------------------------------------------------------------------------
// The same with m known only at run time.
void product_rows(const sparse_symmetric_matrix& A,
  int m,
  const double* p,
  double* q,
  int begin,
  int end,
  double* pq)
{
  switch (m)
  {
    case 1:
      return product_rows<1>(A, p, q, begin, end, pq);
    case 2:
      return product_rows<2>(A, p, q, begin, end, pq);
    case 3:
      return product_rows<3>(A, p, q, begin, end, pq);
    case 4:
      return product_rows<4>(A, p, q, begin, end, pq);
    case 5:
      return product_rows<5>(A, p, q, begin, end, pq);
    case 6:
      return product_rows<6>(A, p, q, begin, end, pq);
    case 7:
      return product_rows<7>(A, p, q, begin, end, pq);
    default:
      return product_rows<8>(A, p, q, begin, end, pq);
  }
}

//------------------------------------------------------------------------------
// The preconditioner M ~ A, z = M^-1 r.
class preconditioner
{
public:
  virtual ~preconditioner() = default;
  /// Builds M from A; false when A is found not to be positive definite.
  virtual bool build(const sparse_symmetric_matrix& A) = 0;
  /// True when apply works segment by segment (then apply_segment is used, in parallel).
  virtual bool local() const = 0;
  /// z = M^-1 r on the rows of one segment (local preconditioners).
  virtual void apply_segment(int m, const double* r, double* z, int begin, int end) const = 0;
  /// z = M^-1 r on all rows (the others).
  virtual void apply_all(int m, const double* r, double* z) const = 0;
  virtual std::size_t bytes() const = 0;
};

//------------------------------------------------------------------------------
class diagonal_scaling final : public preconditioner
{
public:
  bool build(const sparse_symmetric_matrix& A) override
  {
    this->n = A.n;
    this->inverse = checked_array<double>(A.n);
    bool positive = true;
    for (int i = 0; i < A.n; ++i)
    {
      double d = 0;
      for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
      {
        d = A.index[e] == i ? A.value[e] : d;
      }
      positive = positive && d > 0;
      this->inverse[i] = 1.0 / d;
    }
    return positive;
  }
  bool local() const override { return true; }
  void apply_segment(int m, const double* r, double* z, int begin, int end) const override
  {
    for (int i = begin; i < end; ++i)
    {
      for (int k = 0; k < m; ++k)
      {
        z[i * m + k] = r[i * m + k] * this->inverse[i];
      }
    }
  }
  void apply_all(int m, const double* r, double* z) const override
  {
    this->apply_segment(m, r, z, 0, this->n);
  }
  std::size_t bytes() const override { return this->n * sizeof(double); }

private:
  int n = 0;
  std::unique_ptr<double[]> inverse;
};

//------------------------------------------------------------------------------
// IC(0). Row i of L (strictly lower part) has the pattern of A's row i left of the diagonal:
// the first `length[i]` entries of A's row i (columns ascending), values at lower[first[i] ..).
class incomplete_cholesky final : public preconditioner
{
public:
  bool build(const sparse_symmetric_matrix& A) override
  {
    this->matrix = &A;
    const int n = A.n;
    this->n = n;
    this->first = checked_array<std::int64_t>(static_cast<std::size_t>(n) + 1);
    this->diagonal_position = checked_array<std::int64_t>(n);
    std::int64_t count = 0;
    for (int i = 0; i < n; ++i)
    {
      this->first[i] = count;
      std::int64_t e = A.start[i];
      while (e < A.start[i + 1] && A.index[e] < i)
      {
        ++e;
      }
      this->diagonal_position[i] = e;
      count += e - A.start[i];
    }
    this->first[n] = count;
    this->lower = checked_array<double>(count);
    this->diag = checked_array<double>(n);
    for (double shift : { 0.0, 1e-3, 1e-2, 1e-1, 1.0 })
    {
      if (this->factor(shift))
      {
        return true;
      }
    }
    return false;
  }
  bool local() const override { return false; }
  void apply_segment(int, const double*, double*, int, int) const override {}
  void apply_all(int m, const double* r, double* z) const override
  {
    const sparse_symmetric_matrix& A = *this->matrix;
    const int n = this->n;
    // Forward: L y = r, y in z.
    for (int i = 0; i < n; ++i)
    {
      double s[max_group];
      for (int k = 0; k < m; ++k)
      {
        s[k] = r[i * m + k];
      }
      const double* l = &this->lower[this->first[i]];
      const std::int64_t len = this->first[i + 1] - this->first[i];
      for (std::int64_t t = 0; t < len; ++t)
      {
        const double* zj = z + static_cast<std::size_t>(A.index[A.start[i] + t]) * m;
        for (int k = 0; k < m; ++k)
        {
          s[k] -= l[t] * zj[k];
        }
      }
      for (int k = 0; k < m; ++k)
      {
        z[i * m + k] = s[k] / this->diag[i];
      }
    }
    // Backward: L' z = y, by columns of L' (rows of L) from the last.
    for (int i = n - 1; i >= 0; --i)
    {
      double* zi = z + static_cast<std::size_t>(i) * m;
      for (int k = 0; k < m; ++k)
      {
        zi[k] /= this->diag[i];
      }
      const double* l = &this->lower[this->first[i]];
      const std::int64_t len = this->first[i + 1] - this->first[i];
      for (std::int64_t t = 0; t < len; ++t)
      {
        double* zj = z + static_cast<std::size_t>(A.index[A.start[i] + t]) * m;
        for (int k = 0; k < m; ++k)
        {
          zj[k] -= l[t] * zi[k];
        }
      }
    }
  }
  std::size_t bytes() const override
  {
    return (this->first[this->n] + this->n) * sizeof(double) +
      (2 * static_cast<std::size_t>(this->n) + 1) * sizeof(std::int64_t);
  }

private:
  // L L' = A + shift diag(A) on A's lower pattern; false at a pivot that is not positive.
  bool factor(double shift)
  {
    const sparse_symmetric_matrix& A = *this->matrix;
    for (int i = 0; i < this->n; ++i)
    {
      const std::int64_t ri = A.start[i];
      const std::int64_t leni = this->first[i + 1] - this->first[i];
      double* li = &this->lower[this->first[i]];
      double square = 0;
      for (std::int64_t t = 0; t < leni; ++t)
      {
        const int j = A.index[ri + t];
        // L_ij = (A_ij - sum_{k < j} L_ik L_jk) / L_jj, over the common pattern.
        double s = A.value[ri + t];
        const std::int64_t rj = A.start[j];
        const std::int64_t lenj = this->first[j + 1] - this->first[j];
        const double* lj = &this->lower[this->first[j]];
        std::int64_t a = 0, b = 0;
        while (a < t && b < lenj)
        {
          const int ca = A.index[ri + a];
          const int cb = A.index[rj + b];
          if (ca == cb)
          {
            s -= li[a] * lj[b];
            ++a;
            ++b;
          }
          else if (ca < cb)
          {
            ++a;
          }
          else
          {
            ++b;
          }
        }
        li[t] = s / this->diag[j];
        square += li[t] * li[t];
      }
      const double d = A.value[this->diagonal_position[i]] * (1.0 + shift) - square;
      if (!(d > 0))
      {
        return false;
      }
      this->diag[i] = std::sqrt(d);
    }
    return true;
  }

  const sparse_symmetric_matrix* matrix = nullptr;
  int n = 0;
  std::unique_ptr<std::int64_t[]> first;             // [n + 1]
  std::unique_ptr<std::int64_t[]> diagonal_position; // [n] position of (i, i) in A
  std::unique_ptr<double[]> lower;                   // strictly lower part of L
  std::unique_ptr<double[]> diag;                    // [n] the diagonal of L
};

//------------------------------------------------------------------------------
// Block Jacobi. Block b holds rows [b B, min(b B + B, n)); its Cholesky factor is stored packed
// by rows (row r of the block: r + 1 entries, diagonal last) at factor[b B (B + 1) / 2 ..).
class block_jacobi final : public preconditioner
{
public:
  explicit block_jacobi(int size)
    : B(size)
  {
  }
  bool build(const sparse_symmetric_matrix& A) override
  {
    this->n = A.n;
    const int blocks = (A.n + this->B - 1) / this->B;
    const std::size_t packed = static_cast<std::size_t>(this->B) * (this->B + 1) / 2;
    this->factor = checked_array<double>(blocks * packed);
    std::vector<unsigned char> failed(blocks, 0);
    double* F = this->factor.get();
    const int Bs = this->B;
    vtkSMPTools::For(0,
      blocks,
      [&](vtkIdType first, vtkIdType last)
      {
        for (vtkIdType b = first; b < last; ++b)
        {
          const int begin = static_cast<int>(b) * Bs;
          const int size = std::min(A.n - begin, Bs);
          double* L = F + b * packed;
          // The block's lower triangle, packed by rows.
          std::fill(L, L + packed, 0.0);
          for (int r = 0; r < size; ++r)
          {
            const int i = begin + r;
            for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
            {
              const int c = A.index[e] - begin;
              if (c >= 0 && c <= r)
              {
                L[r * (r + 1) / 2 + c] = A.value[e];
              }
            }
          }
          failed[b] = !cholesky_packed(L, size);
        }
      });
    return std::find(failed.begin(), failed.end(), 1) == failed.end();
  }
  bool local() const override { return true; }
  void apply_segment(int m, const double* r, double* z, int begin, int end) const override
  {
    const std::size_t packed = static_cast<std::size_t>(this->B) * (this->B + 1) / 2;
    for (int b0 = begin; b0 < end; b0 += this->B)
    {
      const int size = std::min(end - b0, this->B);
      const double* L = this->factor.get() + static_cast<std::size_t>(b0 / this->B) * packed;
      const double* rb = r + static_cast<std::size_t>(b0) * m;
      double* zb = z + static_cast<std::size_t>(b0) * m;
      // L y = r.
      for (int i = 0; i < size; ++i)
      {
        const double* Li = L + i * (i + 1) / 2;
        for (int k = 0; k < m; ++k)
        {
          double s = rb[i * m + k];
          for (int j = 0; j < i; ++j)
          {
            s -= Li[j] * zb[j * m + k];
          }
          zb[i * m + k] = s / Li[i];
        }
      }
      // L' z = y.
      for (int i = size - 1; i >= 0; --i)
      {
        const double* Li = L + i * (i + 1) / 2;
        for (int k = 0; k < m; ++k)
        {
          zb[i * m + k] /= Li[i];
        }
        for (int j = 0; j < i; ++j)
        {
          for (int k = 0; k < m; ++k)
          {
            zb[j * m + k] -= Li[j] * zb[i * m + k];
          }
        }
      }
    }
  }
  void apply_all(int m, const double* r, double* z) const override
  {
    this->apply_segment(m, r, z, 0, this->n);
  }
  std::size_t bytes() const override
  {
    const int blocks = (this->n + this->B - 1) / this->B;
    return static_cast<std::size_t>(blocks) * this->B * (this->B + 1) / 2 * sizeof(double);
  }

private:
  // In place: the packed lower triangle of a size x size block becomes its Cholesky factor;
  // false at a pivot that is not positive.
  static bool cholesky_packed(double* L, int size)
  {
    for (int i = 0; i < size; ++i)
    {
      double* Li = L + i * (i + 1) / 2;
      for (int j = 0; j <= i; ++j)
      {
        const double* Lj = L + j * (j + 1) / 2;
        double s = Li[j];
        for (int k = 0; k < j; ++k)
        {
          s -= Li[k] * Lj[k];
        }
        if (j < i)
        {
          Li[j] = s / Lj[j];
        }
        else
        {
          if (!(s > 0))
          {
            return false;
          }
          Li[i] = std::sqrt(s);
        }
      }
    }
    return true;
  }

  int B;
  int n = 0;
  std::unique_ptr<double[]> factor;
};

//------------------------------------------------------------------------------
class iterative_solver final : public spd_solver
{
public:
  explicit iterative_solver(const iterative_options& o)
    : options(o)
  {
  }
  int factor(const sparse_symmetric_matrix& A,
    const double* coords,
    const progress_callback& progress) override;
  void solve(double* b, int nrhs) const override;
  solve_status solve_within(double* b,
    int nrhs,
    const double* tolerance,
    const progress_callback& progress) const override;
  bool iterative() const override { return true; }
  std::size_t factor_bytes() const override { return this->M ? this->M->bytes() : 0; }
  const char* name() const override;

private:
  solve_status solve_group(double* b,
    int m,
    const double* tolerance,
    const progress_callback& progress) const;

  iterative_options options;
  const sparse_symmetric_matrix* A = nullptr;
  std::unique_ptr<preconditioner> M;
};

//------------------------------------------------------------------------------
const char* iterative_solver::name() const
{
  switch (this->options.preconditioner)
  {
    case preconditioner_kind::diagonal:
      return "conjugate gradients, diagonal scaling";
    case preconditioner_kind::incomplete_cholesky:
      return "conjugate gradients, incomplete Cholesky IC(0)";
    default:
      return "conjugate gradients, block Jacobi";
  }
}

//------------------------------------------------------------------------------
int iterative_solver::factor(const sparse_symmetric_matrix& A,
  const double* /*coords*/,
  const progress_callback& progress)
{
  this->A = nullptr;
  this->M.reset();
  if (progress)
  {
    progress(0.0);
  }
  std::unique_ptr<preconditioner> built;
  switch (this->options.preconditioner)
  {
    case preconditioner_kind::diagonal:
      built = std::make_unique<diagonal_scaling>();
      break;
    case preconditioner_kind::incomplete_cholesky:
      built = std::make_unique<incomplete_cholesky>();
      break;
    default:
      built = std::make_unique<block_jacobi>(
        std::max(1, std::min(this->options.block_size, segment_rows)));
      break;
  }
  for (double v : A.value)
  {
    if (!std::isfinite(v))
    {
      return 1;
    }
  }
  if (!built->build(A))
  {
    return 1;
  }
  this->A = &A;
  this->M = std::move(built);
  if (progress)
  {
    progress(1.0);
  }
  return 0;
}

//------------------------------------------------------------------------------
void iterative_solver::solve(double* b, int nrhs) const
{
  if (!this->A)
  {
    return;
  }
  const int n = this->A->n;
  std::vector<double> tolerance(std::max(nrhs, 0));
  for (int k = 0; k < nrhs; ++k)
  {
    double largest = 0;
    for (int i = 0; i < n; ++i)
    {
      largest = std::max(largest, std::fabs(b[static_cast<std::size_t>(k) * n + i]));
    }
    tolerance[k] = default_relative_tolerance * largest;
  }
  this->solve_within(b, nrhs, tolerance.data(), progress_callback());
}

//------------------------------------------------------------------------------
solve_status iterative_solver::solve_within(double* b,
  int nrhs,
  const double* tolerance,
  const progress_callback& progress) const
{
  solve_status all;
  if (!this->A || nrhs <= 0)
  {
    return all;
  }
  const std::size_t n = static_cast<std::size_t>(this->A->n);
  for (int k0 = 0; k0 < nrhs; k0 += max_group)
  {
    const int m = std::min(max_group, nrhs - k0);
    const solve_status s = this->solve_group(b + k0 * n, m, tolerance + k0, progress);
    all.converged = all.converged && s.converged;
    all.stalled = all.stalled || s.stalled;
    all.iterations = std::max(all.iterations, s.iterations);
  }
  return all;
}

//------------------------------------------------------------------------------
solve_status iterative_solver::solve_group(double* b,
  int m,
  const double* tolerance,
  const progress_callback& progress) const
{
  const sparse_symmetric_matrix& A = *this->A;
  const preconditioner& M = *this->M;
  const int n = A.n;
  const std::size_t size = static_cast<std::size_t>(n) * m;
  const int segments = (n + segment_rows - 1) / segment_rows;
  auto x = checked_array<double>(size);
  auto r = checked_array<double>(size);
  auto p = checked_array<double>(size);
  auto q = checked_array<double>(size);
  auto z = checked_array<double>(size);
  auto partial = checked_array<double>(static_cast<std::size_t>(segments) * 2 * m);
  double* X = x.get();
  double* Rv = r.get();
  double* P = p.get();
  double* Q = q.get();
  double* Z = z.get();
  double* part = partial.get();

  // Sums of the per-segment partials in segment order: out[k] = sum_s part[s (2m) + offset + k].
  auto total = [&](int offset, double* out)
  {
    for (int k = 0; k < m; ++k)
    {
      out[k] = 0;
    }
    for (int s = 0; s < segments; ++s)
    {
      for (int k = 0; k < m; ++k)
      {
        out[k] += part[static_cast<std::size_t>(s) * 2 * m + offset + k];
      }
    }
  };
  auto largest = [&](int offset, double* out)
  {
    for (int k = 0; k < m; ++k)
    {
      out[k] = 0;
    }
    for (int s = 0; s < segments; ++s)
    {
      for (int k = 0; k < m; ++k)
      {
        out[k] = std::max(out[k], part[static_cast<std::size_t>(s) * 2 * m + offset + k]);
      }
    }
  };
  // z = M^-1 r, and the partials of r'z (at offset 0) and max |r| (at offset m).
  auto precondition = [&]()
  {
    if (!M.local())
    {
      M.apply_all(m, Rv, Z);
    }
    for_each_segment(n,
      [&](int s, int begin, int end)
      {
        if (M.local())
        {
          M.apply_segment(m, Rv, Z, begin, end);
        }
        double* ps = part + static_cast<std::size_t>(s) * 2 * m;
        for (int k = 0; k < 2 * m; ++k)
        {
          ps[k] = 0;
        }
        for (int i = begin; i < end; ++i)
        {
          for (int k = 0; k < m; ++k)
          {
            const std::size_t at = static_cast<std::size_t>(i) * m + k;
            ps[k] += Rv[at] * Z[at];
            ps[m + k] = std::max(ps[m + k], std::fabs(Rv[at]));
          }
        }
      });
  };

  // x = 0, r = b (interleaved).
  for_each_segment(n,
    [&](int, int begin, int end)
    {
      for (int i = begin; i < end; ++i)
      {
        for (int k = 0; k < m; ++k)
        {
          X[static_cast<std::size_t>(i) * m + k] = 0.0;
          Rv[static_cast<std::size_t>(i) * m + k] = b[static_cast<std::size_t>(k) * n + i];
        }
      }
    });

  solve_status status;
  double rz[max_group], rmax[max_group], best[max_group], initial[max_group];
  double alpha[max_group], beta[max_group], pq[max_group];
  int best_at[max_group];
  bool active[max_group];
  int restarts = 0;
  int iteration = 0;
  bool restart = true;
  while (restart)
  {
    restart = false;
    // (Re)start from the residual in r: z = M^-1 r, p = z.
    precondition();
    total(0, rz);
    largest(m, rmax);
    for (int k = 0; k < m; ++k)
    {
      active[k] = rmax[k] > tolerance[k];
      best[k] = rmax[k];
      best_at[k] = iteration;
      if (restarts == 0)
      {
        initial[k] = rmax[k];
      }
    }
    for_each_segment(n,
      [&](int, int begin, int end)
      {
        std::copy(Z + static_cast<std::size_t>(begin) * m,
          Z + static_cast<std::size_t>(end) * m,
          P + static_cast<std::size_t>(begin) * m);
      });

    for (;;)
    {
      bool any = false;
      for (int k = 0; k < m; ++k)
      {
        any = any || active[k];
      }
      if (!any || iteration >= this->options.max_iterations || status.stalled)
      {
        break;
      }
      ++iteration;
      // q = A p and the partials of p'q.
      for_each_segment(n,
        [&](int s, int begin, int end)
        { product_rows(A, m, P, Q, begin, end, part + static_cast<std::size_t>(s) * 2 * m); });
      total(0, pq);
      for (int k = 0; k < m; ++k)
      {
        alpha[k] = 0.0;
        if (active[k])
        {
          if (!(pq[k] > 0) || !std::isfinite(rz[k] / pq[k]))
          {
            status.stalled = true; // breakdown: A is not (numerically) positive definite
            active[k] = false;
          }
          else
          {
            alpha[k] = rz[k] / pq[k];
          }
        }
      }
      // x += alpha p, r -= alpha q.
      for_each_segment(n,
        [&](int, int begin, int end)
        {
          for (int i = begin; i < end; ++i)
          {
            for (int k = 0; k < m; ++k)
            {
              const std::size_t at = static_cast<std::size_t>(i) * m + k;
              X[at] += alpha[k] * P[at];
              Rv[at] -= alpha[k] * Q[at];
            }
          }
        });
      precondition();
      double rz_new[max_group];
      total(0, rz_new);
      largest(m, rmax);
      for (int k = 0; k < m; ++k)
      {
        beta[k] = 0.0;
        if (!active[k])
        {
          continue;
        }
        if (rmax[k] <= tolerance[k])
        {
          active[k] = false;
          continue;
        }
        if (rmax[k] < 0.99 * best[k])
        {
          best[k] = rmax[k];
          best_at[k] = iteration;
        }
        else if (iteration - best_at[k] >= this->options.stall_window)
        {
          status.stalled = true;
        }
        beta[k] = rz_new[k] / rz[k];
        rz[k] = rz_new[k];
      }
      // p = z + beta p.
      for_each_segment(n,
        [&](int, int begin, int end)
        {
          for (int i = begin; i < end; ++i)
          {
            for (int k = 0; k < m; ++k)
            {
              const std::size_t at = static_cast<std::size_t>(i) * m + k;
              P[at] = Z[at] + beta[k] * P[at];
            }
          }
        });
      if (progress && iteration % 10 == 0)
      {
        // The slowest right-hand side's share of its way down, in orders of magnitude.
        double done = 1.0;
        for (int k = 0; k < m; ++k)
        {
          if (active[k] && initial[k] > tolerance[k] && tolerance[k] > 0)
          {
            done = std::min(done,
              std::log(initial[k] / std::max(rmax[k], tolerance[k])) /
                std::log(initial[k] / tolerance[k]));
          }
        }
        progress(std::max(0.0, std::min(done, 1.0)));
      }
    }

    // The true residual r = b - A x; go on from it when the recurrence has drifted.
    for_each_segment(n,
      [&](int s, int begin, int end)
      {
        product_rows(A, m, X, Q, begin, end, part + static_cast<std::size_t>(s) * 2 * m);
        for (int i = begin; i < end; ++i)
        {
          for (int k = 0; k < m; ++k)
          {
            const std::size_t at = static_cast<std::size_t>(i) * m + k;
            Rv[at] = b[static_cast<std::size_t>(k) * n + i] - Q[at];
          }
        }
      });
    bool met = true;
    for_each_segment(n,
      [&](int s, int begin, int end)
      {
        double* ps = part + static_cast<std::size_t>(s) * 2 * m;
        for (int k = 0; k < m; ++k)
        {
          ps[m + k] = 0;
        }
        for (int i = begin; i < end; ++i)
        {
          for (int k = 0; k < m; ++k)
          {
            ps[m + k] = std::max(ps[m + k], std::fabs(Rv[static_cast<std::size_t>(i) * m + k]));
          }
        }
      });
    largest(m, rmax);
    for (int k = 0; k < m; ++k)
    {
      met = met && rmax[k] <= tolerance[k];
    }
    if (!met && !status.stalled && iteration < this->options.max_iterations &&
      restarts < max_restarts)
    {
      ++restarts;
      restart = true;
    }
    status.converged = met;
  }
  status.iterations = iteration;

  // b = x (column after column).
  for_each_segment(n,
    [&](int, int begin, int end)
    {
      for (int i = begin; i < end; ++i)
      {
        for (int k = 0; k < m; ++k)
        {
          b[static_cast<std::size_t>(k) * n + i] = X[static_cast<std::size_t>(i) * m + k];
        }
      }
    });
  return status;
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_iterative_solver(const iterative_options& options)
{
  return std::make_unique<iterative_solver>(options);
}

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_iterative_solver()
{
  return make_iterative_solver(iterative_options());
}

} // namespace csrbf
