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
 * max_iterations, when a residual has not fallen by 1 % below its best for stall_window
 * iterations, or when, from the 15th iteration on, its average rate of decrease so far would
 * need more than max_iterations in all (stalled: a matrix too ill-conditioned for the
 * iteration, where a direct method is the remedy, and the sooner the better). With a budget
 * (iterative_options::budget) it is also given up at iteration budget_check_iteration when the
 * rate of the budget_window iterations before predicts more than the budget (abandoned: a
 * matrix on which the caller's direct method is expected to be cheaper).
 *
 * Determinism. Every pass runs over fixed segments of segment_rows rows with vtkSMPTools; a
 * segment's partial sums (of p'q and r'z) are stored per segment and added in segment order, so
 * each value comes from one fixed sequence of operations whatever the number of threads or the
 * SMP back end: the same bits everywhere. Maxima do not depend on order.
 *
 * Preconditioners (see the measurements below):
 *   diagonal              z = r / diag(A);
 *   incomplete_cholesky   IC(0): L L' ~ A on A's own pattern, in a two-colour order of slabs of
 *                         rows (see the class) so that its build and its two triangular solves
 *                         run in parallel; when a pivot is not positive the diagonal is raised
 *                         by 0.1 %, 1 %, 10 %, 100 % in turn;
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
 * Why IC(0). Measured with bench/bench_iterative on the landmark transform's strictly local
 * matrix (about 30 landmarks within reach of each, 29 entries per row), three right-hand sides,
 * every landmark to 1e-9 of the bounding-box diagonal, 2 cores shared with other work (times
 * from one run each; preconditioner build + solve):
 *
 *   case                 diagonal            IC(0)               block Jacobi (32)   sparse
 *                        iter  time          iter  time          iter  time          Cholesky
 *   sphere 10^4           40   0.014 s        10   0.022 s        38   0.030 s       0.24 s
 *   sphere 10^5           41   0.21 s         11   0.18 s         42   0.34 s        2.0 s
 *   sphere 10^6           42   2.9 s          12   2.3 s          47   3.7 s         47 s
 *   cube 10^5, jittered   30   0.21 s          6   0.14 s         25   0.28 s        5.6 s
 *   cube 10^5, random    530   2.1 s          12   0.23 s        289   2.1 s         5.5 s
 *
 * Diagonal scaling is plain conjugate gradients here: A's diagonal is 1 + lambda throughout.
 * Block Jacobi on blocks of 32 consecutive unknowns (a few grid cells each) hardly lowers the
 * count on even landmarks: the matrix's small eigenvalues belong to oscillating modes that span
 * many blocks. IC(0) brings the count to about 12, flat in n; on random points, where pairs of
 * close landmarks make the matrix nearly singular (a pair's difference mode has eigenvalue
 * 1 - phi(r), small for small r), it captures each close pair exactly, and the count falls
 * from 530 to 12. Its build (about one product's work per entry of L) and its two triangular
 * solves per iteration cost more than the others, and it still wins by the iterations; the
 * random cube, where the count decides, is decisive.
 *
 * Storage. One product with the matrix (three right-hand sides, sphere 10^6, two threads):
 * values stored in double 32 ms, in float 27 ms, computed from the landmark positions on the
 * fly (grid query and Wendland's function per entry) 344 ms. Float values round each entry by
 * up to 3e-8 (relative), so an iteration on them converges to another system, whose residual in
 * the true A stalls near 3e-8 |A| |x|, above the tolerance: reaching double-precision results
 * would need residuals in the double matrix, that is, the double matrix anyway. So the matrix
 * is held once, in double with 32-bit column indices (12 bytes per entry, 350 bytes per row
 * here), and read by the solver in place; the preconditioner's values are float (a
 * preconditioner needs no more; the count did not change), 8 bytes per entry of L with its
 * index, about 130 bytes per row; the iteration's vectors take 5 m doubles per row (m the
 * right-hand sides iterated together: 3, or 7 when A^-1 P comes with the first solve).
 */
#include "iterative_solver.h"

#include "allocation.h"
#include "row_blocks.h"

#include "vtkSMPThreadLocal.h"
#include "vtkSMPTools.h"

#include <algorithm>
#include <atomic>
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
// Least rows of a slab of the incomplete Cholesky's order, and the most slabs.
constexpr int slab_rows = 2048;
constexpr int max_slabs = 64;
// Iterations after which the rate of convergence so far predicts whether the cap will be met.
constexpr int predict_after = 15;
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
  advise_large_pages(a.get(), n * sizeof(T));
  return a;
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
// IC(0) in a two-colour slab order.
//
// Slabs: the rows are cut into slabs of consecutive rows, each at least slab_rows long and long
// enough that a row couples only to rows of its own slab and of the two next to it (built
// greedily from the rows' farthest couplings; it depends on the matrix alone). Slabs 0, 2, 4, ...
// are red, 1, 3, 5, ... black, and the factorisation takes the rows in the order: all red slabs,
// then all black ones, ascending within a slab. Red slabs do not couple to each other, nor black
// ones to each other, so each colour's slabs are factored and solved in parallel.
//
// Row i of L (strictly lower part in that order) has the pattern of A's row i restricted to the
// rows before i in the order: for a red row, the rows of its slab before it; for a black row,
// the couplings into the red slabs on either side and the rows of its slab before it. Its
// columns, as keys (colour in the top bit, then the index) sorted ascending, which is the
// order's, are column[first[i] .. first[i+1]), its values lower[...] (float: a preconditioner needs
// no more, and it halves their memory); the diagonal of L is diag[i] (double).
//
// Solves: forward L y = r by rows, red slabs then black slabs; backward L' z = y by rows in the
// reverse order, each row's value scattered into the rows of its pattern: black slabs 1, 5, 9,
// ... first, then 3, 7, 11, ... (two black slabs two apart would scatter into the same red slab),
// then the red slabs. Each value receives its contributions in one fixed order, whatever the
// number of threads.
class incomplete_cholesky final : public preconditioner
{
public:
  bool build(const sparse_symmetric_matrix& A) override
  {
    const int n = A.n;
    this->n = n;
    this->make_slabs(A);
    this->first = checked_array<std::int64_t>(static_cast<std::size_t>(n) + 1);
    this->diagonal = checked_array<double>(n);
    // The pattern: counts, then columns in key order (rows in parallel, each by itself).
    std::int64_t* first = this->first.get();
    first[0] = 0;
    vtkSMPTools::For(0,
      n,
      [&](vtkIdType begin, vtkIdType end)
      {
        for (vtkIdType i = begin; i < end; ++i)
        {
          std::int64_t count = 0;
          const std::uint32_t ki = this->key(static_cast<int>(i));
          for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
          {
            count += this->key(A.index[e]) < ki;
          }
          first[i + 1] = count;
        }
      });
    for (int i = 0; i < n; ++i)
    {
      first[i + 1] += first[i];
    }
    this->column = checked_array<std::uint32_t>(first[n]);
    this->lower = checked_array<float>(first[n]);
    vtkSMPTools::For(0,
      n,
      [&](vtkIdType begin, vtkIdType end)
      {
        for (vtkIdType i = begin; i < end; ++i)
        {
          const std::uint32_t ki = this->key(static_cast<int>(i));
          std::int64_t t = first[i];
          // Red columns first (ascending index), then black ones: two sweeps.
          for (int colour = 0; colour < 2; ++colour)
          {
            for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
            {
              const int j = A.index[e];
              if (this->colour_of(j) == colour && this->key(j) < ki)
              {
                this->column[t++] = this->key(j);
              }
            }
          }
        }
      });
    this->matrix = &A;
    bool done = false;
    for (double shift : { 0.0, 1e-3, 1e-2, 1e-1, 1.0 })
    {
      if (this->factor(shift))
      {
        done = true;
        break;
      }
    }
    this->matrix = nullptr;
    return done;
  }
  bool local() const override { return false; }
  void apply_segment(int, const double*, double*, int, int) const override {}
  void apply_all(int m, const double* r, double* z) const override
  {
    // Forward: L y = r, y in z; red slabs, then black.
    for (int colour = 0; colour < 2; ++colour)
    {
      this->for_slabs(colour,
        2,
        [&](int begin, int end)
        {
          for (int i = begin; i < end; ++i)
          {
            double s[max_group];
            for (int k = 0; k < m; ++k)
            {
              s[k] = r[static_cast<std::size_t>(i) * m + k];
            }
            for (std::int64_t t = this->first[i]; t < this->first[i + 1]; ++t)
            {
              const double l = this->lower[t];
              const double* zj = z + static_cast<std::size_t>(index_of(this->column[t])) * m;
              for (int k = 0; k < m; ++k)
              {
                s[k] -= l * zj[k];
              }
            }
            for (int k = 0; k < m; ++k)
            {
              z[static_cast<std::size_t>(i) * m + k] = s[k] / this->diagonal[i];
            }
          }
        });
    }
    // Backward: L' z = y; black slabs 1, 5, 9, ..., then 3, 7, 11, ..., then the red slabs.
    auto backward = [&](int begin, int end)
    {
      for (int i = end - 1; i >= begin; --i)
      {
        double* zi = z + static_cast<std::size_t>(i) * m;
        for (int k = 0; k < m; ++k)
        {
          zi[k] /= this->diagonal[i];
        }
        for (std::int64_t t = this->first[i]; t < this->first[i + 1]; ++t)
        {
          const double l = this->lower[t];
          double* zj = z + static_cast<std::size_t>(index_of(this->column[t])) * m;
          for (int k = 0; k < m; ++k)
          {
            zj[k] -= l * zi[k];
          }
        }
      }
    };
    this->for_slabs(1, 4, backward);
    this->for_slabs(3, 4, backward);
    this->for_slabs(0, 2, backward);
  }
  std::size_t bytes() const override
  {
    return this->first[this->n] * (sizeof(float) + sizeof(std::uint32_t)) +
      this->n * (sizeof(double) + sizeof(std::int64_t) + 1) + this->slab_start.size() * sizeof(int);
  }

private:
  // Slab boundaries (slab_start) and each row's colour.
  void make_slabs(const sparse_symmetric_matrix& A)
  {
    const int n = A.n;
    const int least = std::max(slab_rows, (n + max_slabs - 1) / max_slabs);
    this->slab_start.assign(1, 0);
    int reach_before = -1; // the farthest coupling of the slab before the last one
    while (this->slab_start.back() < n)
    {
      const int begin = this->slab_start.back();
      const int end = std::min(n, std::max(begin + least, reach_before + 1));
      // The rows of the slab before [begin, end) reach no farther than end - 1.
      int reach = begin;
      for (int i = begin; i < end; ++i)
      {
        reach = std::max(reach, A.index[A.start[i + 1] - 1]);
      }
      this->slab_start.push_back(end);
      reach_before = reach;
    }
    this->colour = checked_array<unsigned char>(n);
    for (std::size_t s = 0; s + 1 < this->slab_start.size(); ++s)
    {
      std::fill(this->colour.get() + this->slab_start[s],
        this->colour.get() + this->slab_start[s + 1],
        static_cast<unsigned char>(s % 2));
    }
  }

  int colour_of(int i) const { return this->colour[i]; }
  // The position in the order's comparison: colour, then index (n < 2^31).
  std::uint32_t key(int i) const
  {
    return (static_cast<std::uint32_t>(this->colour[i]) << 31) | static_cast<std::uint32_t>(i);
  }
  static int index_of(std::uint32_t key) { return static_cast<int>(key & 0x7fffffffu); }

  // Calls f(begin, end) for the slabs first, first + step, first + 2 step, ..., in parallel.
  template<class F>
  void for_slabs(int first_slab, int step, F&& f) const
  {
    const int slabs = static_cast<int>(this->slab_start.size()) - 1;
    const int count = first_slab < slabs ? (slabs - first_slab + step - 1) / step : 0;
    vtkSMPTools::For(0,
      count,
      1,
      [&](vtkIdType a, vtkIdType b)
      {
        for (vtkIdType c = a; c < b; ++c)
        {
          const int s = first_slab + static_cast<int>(c) * step;
          f(this->slab_start[s], this->slab_start[s + 1]);
        }
      });
  }

  // L L' = A + shift diag(A) on the pattern above; false at a pivot that is not positive.
  bool factor(double shift)
  {
    std::atomic<bool> failed(false);
    std::atomic<bool> exhausted(false); // memory ran out in a worker: thrown here, after the loop
    vtkSMPThreadLocal<std::vector<int>> positions;
    for (int colour = 0; colour < 2 && !failed && !exhausted; ++colour)
    {
      this->for_slabs(colour,
        2,
        [&](int begin, int end)
        {
          try
          {
            std::vector<int>& position = positions.Local();
            if (position.empty())
            {
              position.assign(this->n, -1);
            }
            for (int i = begin; i < end && !exhausted; ++i)
            {
              if (!this->factor_row(i, shift, position.data()))
              {
                failed = true;
                return;
              }
            }
          }
          catch (const std::bad_alloc&)
          {
            exhausted = true;
          }
        });
    }
    if (exhausted)
    {
      throw std::bad_alloc();
    }
    return !failed;
  }

  // Row i of L, from the rows before it in the order (final).
  //   position  work space [n], all -1 on entry and on return.
  bool factor_row(int i, double shift, int* position)
  {
    const std::int64_t fi = this->first[i];
    const std::int64_t li = this->first[i + 1] - fi;
    double square = 0;
    // row[-1] = 0 stands for the columns outside row i's pattern (position -1), and row[t] = 0
    // until L_i,t is computed: the sums below need no test.
    double local[2][257];
    std::vector<double> wide(li > 256 ? 2 * static_cast<std::size_t>(li) + 2 : 0);
    double* row = (li > 256 ? wide.data() : local[0]) + 1;
    double* a_row = li > 256 ? wide.data() + li + 1 : local[1];
    row[-1] = 0.0;
    for (std::int64_t t = 0; t < li; ++t)
    {
      row[t] = 0.0;
      position[index_of(this->column[fi + t])] = static_cast<int>(t);
    }
    // A's values on row i's pattern, in its order (as build laid the pattern out), and A_ii.
    const sparse_symmetric_matrix& A = *this->matrix;
    const std::uint32_t ki = this->key(i);
    double a_ii = 0;
    std::int64_t at = 0;
    for (int colour = 0; colour < 2; ++colour)
    {
      for (std::int64_t e = A.start[i]; e < A.start[i + 1]; ++e)
      {
        const int j = A.index[e];
        if (j == i)
        {
          a_ii = A.value[e];
        }
        else if (this->colour_of(j) == colour && this->key(j) < ki)
        {
          a_row[at++] = A.value[e];
        }
      }
    }
    for (std::int64_t t = 0; t < li; ++t)
    {
      const int j = index_of(this->column[fi + t]);
      // L_ij = (A_ij - sum_k L_ik L_jk) / L_jj over the common pattern, which lies before j:
      // k runs over row j's pattern, and L_ik is row[position[k]] (0 outside row i's).
      double s = a_row[t];
      for (std::int64_t b = this->first[j]; b < this->first[j + 1]; ++b)
      {
        s -= row[position[index_of(this->column[b])]] * static_cast<double>(this->lower[b]);
      }
      row[t] = s / this->diagonal[j];
      square += row[t] * row[t];
    }
    for (std::int64_t t = 0; t < li; ++t)
    {
      position[index_of(this->column[fi + t])] = -1;
    }
    const double d = a_ii * (1.0 + shift) - square;
    if (!(d > 0))
    {
      return false;
    }
    for (std::int64_t t = 0; t < li; ++t)
    {
      this->lower[fi + t] = static_cast<float>(row[t]);
    }
    this->diagonal[i] = std::sqrt(d);
    return true;
  }

  int n = 0;
  std::vector<int> slab_start;             // slab s is rows [slab_start[s], slab_start[s+1])
  std::unique_ptr<unsigned char[]> colour; // [n] 0 red, 1 black
  std::unique_ptr<std::int64_t[]> first;   // [n + 1]
  std::unique_ptr<std::uint32_t[]> column; // the pattern of L (keys), in key order per row
  std::unique_ptr<float[]> lower;          // its values
  std::unique_ptr<double[]> diagonal;      // [n] the diagonal of L
  const sparse_symmetric_matrix* matrix = nullptr; // A, while building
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
  std::size_t factor_bytes() const override
  {
    return (this->M ? this->M->bytes() : 0) + this->work_size * sizeof(double);
  }
  const char* name() const override;

private:
  solve_status solve_group(double* b,
    int m,
    const double* tolerance,
    const progress_callback& progress) const;

  iterative_options options;
  const sparse_symmetric_matrix* A = nullptr;
  std::unique_ptr<preconditioner> M;
  mutable std::unique_ptr<double[]> work; // x, r, p, q, z of solve_group, n m each
  mutable std::size_t work_size = 0;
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
  this->work.reset();
  this->work_size = 0;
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
    {
      // A power of two up to segment_rows, so that blocks never cross a segment.
      int size = 1;
      while (2 * size <= std::min(this->options.block_size, segment_rows))
      {
        size *= 2;
      }
      built = std::make_unique<block_jacobi>(size);
      break;
    }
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
    all.abandoned = all.abandoned || s.abandoned;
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
  const int segments = row_block_count(n, segment_rows);
  // The vectors of the iteration, kept from one solve to the next (a target-only edit then
  // touches no new memory).
  if (this->work_size < 5 * size)
  {
    this->work.reset();
    this->work_size = 0;
    this->work = checked_array<double>(5 * size);
    this->work_size = 5 * size;
  }
  auto partial = checked_array<double>(static_cast<std::size_t>(segments) * 2 * m);
  double* X = this->work.get();
  double* Rv = X + size;
  double* P = Rv + size;
  double* Q = P + size;
  double* Z = Q + size;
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
    for_each_row_block(n,
      segment_rows,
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
  for_each_row_block(n,
    segment_rows,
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
  double window_start[max_group]; // rmax at iteration budget_check_iteration - budget_window
  int best_at[max_group];
  bool active[max_group];
  int restarts = 0;
  int iteration = 0;
  int started = 0;       // the iteration of the last (re)start
  double reported = 0.0; // the progress reported so far
  bool restart = true;
  while (restart)
  {
    restart = false;
    // (Re)start from the residual in r: z = M^-1 r, p = z.
    started = iteration;
    precondition();
    total(0, rz);
    largest(m, rmax);
    for (int k = 0; k < m; ++k)
    {
      active[k] = rmax[k] > tolerance[k];
      best[k] = rmax[k];
      best_at[k] = iteration;
      initial[k] = rmax[k];
      window_start[k] = rmax[k];
    }
    for_each_row_block(n,
      segment_rows,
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
      if (!any || iteration >= this->options.max_iterations || status.stalled || status.abandoned)
      {
        break;
      }
      ++iteration;
      // q = A p and the partials of p'q.
      for_each_row_block(n,
        segment_rows,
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
      for_each_row_block(n,
        segment_rows,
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
        // The rate so far, carried on to the tolerance: beyond the cap, stop now rather than
        // there (the caller's remedy, a direct method, gains the iterations not run).
        const int run = iteration - started;
        if (run >= predict_after && rmax[k] < initial[k])
        {
          const double rate = std::log(rmax[k] / initial[k]) / run; // < 0
          const double needed = std::log(tolerance[k] / rmax[k]) / rate;
          if (iteration + needed > this->options.max_iterations)
          {
            status.stalled = true;
          }
        }
        // The budget: the rate of the last budget_window iterations, carried on to the
        // tolerance (a rate that is not a decrease predicts no end).
        if (this->options.budget > 0)
        {
          if (iteration == budget_check_iteration - budget_window)
          {
            window_start[k] = rmax[k];
          }
          else if (iteration == budget_check_iteration)
          {
            const double rate = std::log(rmax[k] / window_start[k]) / budget_window;
            const double needed = rate < 0 ? std::log(tolerance[k] / rmax[k]) / rate : HUGE_VAL;
            if (iteration + needed > this->options.budget)
            {
              status.abandoned = true;
            }
          }
        }
        beta[k] = rz_new[k] / rz[k];
        rz[k] = rz_new[k];
      }
      // p = z + beta p.
      for_each_row_block(n,
        segment_rows,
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
        reported = std::max(reported, std::min(done, 1.0));
        progress(reported);
      }
    }

    // The true residual r = b - A x; go on from it when the recurrence has drifted.
    for_each_row_block(n,
      segment_rows,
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
    for_each_row_block(n,
      segment_rows,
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
    if (!met && !status.stalled && !status.abandoned && iteration < this->options.max_iterations &&
      restarts < max_restarts)
    {
      ++restarts;
      restart = true;
    }
    status.converged = met;
  }
  status.iterations = iteration;

  // b = x (column after column).
  for_each_row_block(n,
    segment_rows,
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
