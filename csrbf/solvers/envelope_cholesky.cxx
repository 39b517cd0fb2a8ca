/**
 * Envelope Cholesky: factorisation and the two triangular solves.
 *
 * See envelope_cholesky.h for the storage layout, the precision rules and what is not checked.
 * In short: row i of the lower triangle holds band = xenv[i+1] - xenv[i] entries for the columns
 * i - band .. i - 1, the last of them next to the diagonal, so that entry (i, j) is
 * env[xenv[i+1] - 1 - i + j]; diag holds the diagonal apart.
 *
 * All arithmetic is double; float is stored only into diag, env and rhs.
 */
#include "envelope_cholesky.h"

#include <algorithm>
#include <cmath>

namespace csrbf
{
int Neq = 0;
float* Diag = nullptr;
int* Xenv = nullptr;
float* Env = nullptr;
int FactorError = 0;

namespace
{

//------------------------------------------------------------------------------
// Exact zero test of the solves: a NaN counts as zero.
inline bool is_zero(double x)
{
  return !(x < 0 || x > 0);
}

//------------------------------------------------------------------------------
// Stored length of row i, cut to the i columns left of the diagonal. The cut matters only on
// the sub-blocks of the factorisation, where a row may reach left of the sub-block.
inline int row_length(const int* xenv, int i)
{
  const int band = xenv[i + 1] - xenv[i];
  return band >= i + 1 ? i : band;
}

} // namespace

//------------------------------------------------------------------------------
int envelope_solve(int mode, float* rhs)
{
  switch (mode)
  {
    case 0:
      envelope_factor(Neq, Xenv, Env, Diag, &FactorError);
      envelope_lower_solve(Neq, Xenv, Env, Diag, rhs);
      envelope_upper_solve(Neq, Xenv, Env, Diag, rhs);
      break;
    case 1:
      envelope_factor(Neq, Xenv, Env, Diag, &FactorError);
      break;
    case 2:
      envelope_lower_solve(Neq, Xenv, Env, Diag, rhs);
      envelope_upper_solve(Neq, Xenv, Env, Diag, rhs);
      break;
    default:
      break;
  }
  return FactorError;
}

//------------------------------------------------------------------------------
// The factorisation, eight rows at a time.
//
// Row i of L is the solution of the sub-block system L[first..i-1] l = a (a the stored part
// of row i of A), as envelope_lower_solve computes it: entry (i, g) is
//
//   L(i,g) = (A(i,g) - sum_{j = lo .. g-1} L(g,j) L(i,j)) / L(g,g),  lo = max(g - len_g, first),
//
// the sum in double, in ascending j, rounded to float once; entries left of the first nonzero
// of a are left alone, the sum is skipped while every L(i,j) under row g's band is still zero,
// and a zero (or NaN) numerator leaves the entry at +0 without a division. Row i needs only the
// rows above it and their diagonals, so the rows of a block of eight are computed column by
// column together: the entries (i .. i+7, g) of one column g are eight independent sums over
// the same row g of L, which the processor runs side by side, where one row alone would wait
// on every addition. Each entry still gets exactly the operations above, in the same order:
// the results are those of the row-by-row bordering, bit for bit.
//
// While a block is factored, its rows are also kept interleaved in BlockCopy (column by column,
// eight floats per column), so that the eight sums read one contiguous group of floats per
// term. A block whose rows span more than BlockColumns columns works on env directly.
namespace
{

constexpr int RowBlock = 8;
constexpr int BlockColumns = 2048;
static_assert(RowBlock * BlockColumns == envelope_work_size, "work space of the double factor");

// The rows of the block being factored, interleaved: entry (i + r, c) is
// copy[(c - lo) * RowBlock + r] for the block's first row i and first column lo; zero outside a
// row's envelope. The float factorisation of the module-level system uses this module-level
// work space; the double one works in space its caller gives it.
float BlockCopy[BlockColumns * RowBlock];

// One row of the block being factored.
template<class T>
struct BlockRow
{
  T* a;       // env + xenv[i] - 1: a[c] is entry (i, first + c); A on entry, L on return
  int first;  // first stored column, i - len_i
  int start;  // first column computed: first plus the leading zeros of a (left alone)
  int last;   // latest column whose entry came out nonzero; first before any
  int lane;   // position of the row in the block
  double sum; // the numerator of the entry being computed
};

// The block being factored: where its interleaved copy starts, if it has one.
template<class T>
struct Block
{
  bool copied; // copy holds the block's rows
  int lo;      // first column of copy
  T* copy;     // the interleaved copy, [BlockColumns * RowBlock]
};

//------------------------------------------------------------------------------
// sum_k -= L(g, j) * y_k(j) for j = 0 .. count-1, k = 0 .. K-1, each sum in ascending j.
// Lg[j] is L(g, from + j) and y[k][j] is entry (row k, from + j).
template<int K, class T>
inline void subtract_products(const T* Lg, const T* const* y, double* sum, int count)
{
  double s[K];
  for (int k = 0; k < K; ++k)
  {
    s[k] = sum[k];
  }
  for (int j = 0; j < count; ++j)
  {
    const double l = Lg[j];
    for (int k = 0; k < K; ++k)
    {
      s[k] -= l * static_cast<double>(y[k][j]);
    }
  }
  for (int k = 0; k < K; ++k)
  {
    sum[k] = s[k];
  }
}

//------------------------------------------------------------------------------
// The same on the interleaved copy, for all eight lanes: Y[RowBlock * j + k] is entry
// (row k, from + j). Lanes whose rows take no part compute values that nobody reads.
template<class T>
inline void subtract_products_interleaved(const T* Lg, const T* Y, double* sum, int count)
{
  double s[RowBlock];
  for (int k = 0; k < RowBlock; ++k)
  {
    s[k] = sum[k];
  }
  for (int j = 0; j < count; ++j)
  {
    const double l = Lg[j];
    const T* y = Y + RowBlock * j;
    for (int k = 0; k < RowBlock; ++k)
    {
      s[k] -= l * static_cast<double>(y[k]);
    }
  }
  for (int k = 0; k < RowBlock; ++k)
  {
    sum[k] = s[k];
  }
}

//------------------------------------------------------------------------------
// The entries (r, g) of every row r of the block below g that has reached column g.
template<class T>
void factor_column(int g,
  const int* xenv,
  const T* env,
  const T* diag,
  const Block<T>& block,
  BlockRow<T>* const* rows,
  int count)
{
  const int len_g = xenv[g + 1] - xenv[g];
  const T* Lg = env + (xenv[g + 1] - 1 - g); // Lg[j] = L(g, j)

  BlockRow<T>* dot[RowBlock]; // rows whose sum runs over row g
  int lo[RowBlock];           // and where each sum starts
  int ndot = 0, common = 0;
  for (int r = 0; r < count; ++r)
  {
    BlockRow<T>& row = *rows[r];
    const int k = g - row.first; // local column in the row's sub-block
    const int band = len_g >= k + 1 ? k : len_g;
    const int l = g - band;
    row.sum = row.a[k];
    row.a[k] = 0;
    if (band != 0 && row.last >= l)
    {
      dot[ndot] = &row;
      lo[ndot] = l;
      common = ndot == 0 || l > common ? l : common;
      ++ndot;
    }
  }
  // Each sum first runs alone up to the column where all of them are under way, then all of
  // them run together to g - 1: every sum still adds its terms in ascending j.
  const T* y[RowBlock];
  double sum[RowBlock];
  for (int d = 0; d < ndot; ++d)
  {
    BlockRow<T>& row = *dot[d];
    double s = row.sum;
    for (int j = lo[d]; j < common; ++j)
    {
      s -= static_cast<double>(Lg[j]) * static_cast<double>(row.a[j - row.first]);
    }
    sum[d] = s;
    y[d] = row.a + (common - row.first);
  }
  const int span = g - common;
  if (ndot > 0 && block.copied)
  {
    double lane[RowBlock] = {};
    for (int d = 0; d < ndot; ++d)
    {
      lane[dot[d]->lane] = sum[d];
    }
    subtract_products_interleaved(
      Lg + common, block.copy + RowBlock * (common - block.lo), lane, span);
    for (int d = 0; d < ndot; ++d)
    {
      sum[d] = lane[dot[d]->lane];
    }
  }
  else
  {
    switch (ndot)
    {
      case 8:
        subtract_products<8>(Lg + common, y, sum, span);
        break;
      case 7:
        subtract_products<7>(Lg + common, y, sum, span);
        break;
      case 6:
        subtract_products<6>(Lg + common, y, sum, span);
        break;
      case 5:
        subtract_products<5>(Lg + common, y, sum, span);
        break;
      case 4:
        subtract_products<4>(Lg + common, y, sum, span);
        break;
      case 3:
        subtract_products<3>(Lg + common, y, sum, span);
        break;
      case 2:
        subtract_products<2>(Lg + common, y, sum, span);
        break;
      case 1:
        subtract_products<1>(Lg + common, y, sum, span);
        break;
      default:
        break;
    }
  }
  for (int d = 0; d < ndot; ++d)
  {
    dot[d]->sum = sum[d];
  }
  for (int r = 0; r < count; ++r)
  {
    BlockRow<T>& row = *rows[r];
    T& entry = row.a[g - row.first];
    if (!is_zero(row.sum))
    {
      entry = static_cast<T>(row.sum / static_cast<double>(diag[g]));
      row.last = g;
    }
    // else L(r, g) = +0 and no division is made.
    if (block.copied)
    {
      block.copy[RowBlock * (g - block.lo) + row.lane] = entry;
    }
  }
}

//------------------------------------------------------------------------------
// Copies the rows i .. i + count - 1 of a block into copy, if they fit: the columns from the
// first any row stores to i + count - 2, the last any row computes.
template<class T>
Block<T> copy_block(int i, const BlockRow<T>* rows, int count, T* copy)
{
  const int end = i + count - 1;
  Block<T> block{ false, end, copy };
  for (int r = 0; r < count; ++r)
  {
    block.lo = rows[r].first < block.lo ? rows[r].first : block.lo;
  }
  const int columns = end - block.lo;
  if (columns <= 0 || columns > BlockColumns)
  {
    return block;
  }
  block.copied = true;
  std::fill(copy, copy + RowBlock * columns, T(0));
  for (int r = 0; r < count; ++r)
  {
    const BlockRow<T>& row = rows[r];
    for (int c = row.first; c < i + r; ++c) // the stored columns of row i + r
    {
      copy[RowBlock * (c - block.lo) + r] = row.a[c - row.first];
    }
  }
  return block;
}

//------------------------------------------------------------------------------
// The diagonal of row i once its off-diagonal entries are final: the square root of the
// reduced pivot A(i,i) - sum_j L(i,j)^2, or the flag when that is not positive.
template<class T>
void factor_diagonal(int i, const int* xenv, const T* env, T* diag, int* flag)
{
  const int band = xenv[i + 1] - xenv[i];
  const T* a = env + (xenv[i] - 1);
  double temp = diag[i];
  for (int k = 0; k < band; ++k)
  {
    temp -= static_cast<double>(a[k]) * static_cast<double>(a[k]);
  }
  // A NaN is not greater than zero.
  if (temp > 0)
  {
    diag[i] = static_cast<T>(std::sqrt(temp));
  }
  else
  {
    *flag = 1; // diag[i] keeps A(i,i); go on with the next row
  }
}

//------------------------------------------------------------------------------
template<class T>
void factor(int n, const int* xenv, T* env, T* diag, int* flag, T* copy)
{
  if (n <= 0)
  {
    return; // nothing to factor; diag may not even exist
  }
  // A NaN pivot is not greater than zero.
  if (!(diag[0] > 0))
  {
    *flag = 1;
    return; // nothing changed
  }
  diag[0] = static_cast<T>(std::sqrt(static_cast<double>(diag[0])));
  // Row 0 of L is final.

  for (int i = 1; i < n; i += RowBlock)
  {
    // Rows 0 .. i-1 of L are final; rows i .. n-1 still hold A.
    const int count = n - i < RowBlock ? n - i : RowBlock;
    BlockRow<T> rows[RowBlock];
    int g0 = i + count - 1; // the first column any row of the block computes
    for (int r = 0; r < count; ++r)
    {
      const int band = xenv[i + r + 1] - xenv[i + r];
      BlockRow<T>& row = rows[r];
      row.a = env + (xenv[i + r] - 1);
      row.first = i + r - band;
      row.last = row.first;
      row.lane = r;
      row.start = i + r; // nothing to compute in an empty row
      if (band > 0)
      {
        // The leading zeros of a (NaN counts as zero), all but the last entry, stay as they are.
        int k = 0;
        while (k < band - 1 && is_zero(row.a[k]))
        {
          ++k;
        }
        row.start = row.first + k;
      }
      g0 = row.start < g0 ? row.start : g0;
    }
    const Block<T> block = copy_block(i, rows, count, copy);
    for (int g = g0; g < i + count; ++g)
    {
      if (g >= i)
      {
        // Row g's entries are final (they lie left of column g): its diagonal.
        factor_diagonal(g, xenv, env, diag, flag);
      }
      // Column g of the rows of the block below row g that have reached column g.
      BlockRow<T>* active[RowBlock];
      int nactive = 0;
      for (int r = (g >= i ? g - i + 1 : 0); r < count; ++r)
      {
        if (rows[r].start <= g)
        {
          active[nactive++] = &rows[r];
        }
      }
      if (nactive > 0)
      {
        factor_column(g, xenv, env, diag, block, active, nactive);
      }
    }
  }
}

//------------------------------------------------------------------------------
template<class T>
void lower_solve(int n, const int* xenv, const T* env, const T* diag, T* rhs)
{
  if (n <= 0)
  {
    return;
  }
  // i0: the first nonzero of rhs, or n-1 when rhs[0 .. n-2] are all zero.
  int i0 = 0;
  while (i0 < n - 1 && is_zero(rhs[i0]))
  {
    ++i0;
  }
  // y[0 .. i0) is zero: rhs keeps those entries, and their rows are never read.

  // Rows are taken eight at a time. The part of a row's sum over the columns left of its
  // block, where y is final, is formed for all rows of the block together (eight independent
  // sums run side by side); row by row, each row then adds its columns inside the block, in
  // ascending order after the others, or drops the sum when its row is skipped. Every y[i] gets
  // the operations of the plain row-by-row solve, in the same order.
  int last = 0; // the latest i with y[i] != 0 (0 before any)
  for (int block = i0; block < n; block += RowBlock)
  {
    // y[0 .. block) is final in rhs[0 .. block); y[j] == 0 for last < j < block.
    const int count = n - block < RowBlock ? n - block : RowBlock;
    int first[RowBlock]; // first column of each row
    int row[RowBlock], nrows = 0, common = block;
    for (int r = 0; r < count; ++r)
    {
      first[r] = block + r - row_length(xenv, block + r);
      if (first[r] < block)
      {
        common = nrows == 0 || first[r] > common ? first[r] : common;
        row[nrows++] = r;
      }
    }
    // sum[k]: rhs minus the part of the sum of row row[k] over columns first .. block - 1.
    double sum[RowBlock];
    const T* L[RowBlock];
    for (int k = 0; k < nrows; ++k)
    {
      const int i = block + row[k];
      const T* Li = env + (xenv[i + 1] - 1 - i + first[row[k]]); // L(i, first ..)
      double s = rhs[i];
      for (int j = first[row[k]]; j < common; ++j)
      {
        s -= static_cast<double>(Li[j - first[row[k]]]) * static_cast<double>(rhs[j]);
      }
      sum[k] = s;
      L[k] = Li + (common - first[row[k]]);
    }
    const T* y = rhs + common;
    const int span = block - common;
    switch (nrows)
    {
      case 8:
        subtract_products<8>(y, L, sum, span);
        break;
      case 7:
        subtract_products<7>(y, L, sum, span);
        break;
      case 6:
        subtract_products<6>(y, L, sum, span);
        break;
      case 5:
        subtract_products<5>(y, L, sum, span);
        break;
      case 4:
        subtract_products<4>(y, L, sum, span);
        break;
      case 3:
        subtract_products<3>(y, L, sum, span);
        break;
      case 2:
        subtract_products<2>(y, L, sum, span);
        break;
      case 1:
        subtract_products<1>(y, L, sum, span);
        break;
      default:
        break;
    }

    for (int r = 0, k = 0; r < count; ++r)
    {
      // y[0 .. i) is final in rhs[0 .. i); y[j] == 0 for last < j < i.
      const int i = block + r;
      const int l = first[r]; // first column of row i
      double s = rhs[i];
      rhs[i] = 0;
      const bool left = l < block; // row i has columns left of the block, summed above
      if (i != l && last >= l)
      {
        // s -= L(i, l .. i-1) . y[l .. i-1], ascending: the columns left of the block, then
        // those inside it.
        s = left ? sum[k] : s;
        const int from = left ? block : l;
        const T* Li = env + (xenv[i + 1] - 1 - i + from); // L(i, from ..)
        for (int j = from; j < i; ++j)
        {
          s -= static_cast<double>(Li[j - from]) * static_cast<double>(rhs[j]);
        }
      }
      k += left ? 1 : 0;
      if (!is_zero(s))
      {
        rhs[i] = static_cast<T>(s / static_cast<double>(diag[i]));
        last = i;
      }
      // else y[i] = 0 and no division is made.
    }
  }
}

//------------------------------------------------------------------------------
template<class T>
void upper_solve(int n, const int* xenv, const T* env, const T* diag, T* rhs)
{
  for (int i = n - 1; i >= 0; --i)
  {
    // x[i+1 .. n) is final, and its columns have been applied to rhs[0 .. i].
    if (is_zero(rhs[i]))
    {
      continue; // x[i] = 0: its column is not read
    }
    const T x = static_cast<T>(static_cast<double>(rhs[i]) / diag[i]);
    rhs[i] = x;
    const int len = row_length(xenv, i);
    // Column i of L' is row i of L: rhs[j] -= x * L(i, j) for j = i-len .. i-1.
    const int end = xenv[i + 1] - 1; // L(i, j) = env[end - i + j]
    for (int j = i - len; j < i; ++j)
    {
      rhs[j] = static_cast<T>(static_cast<double>(rhs[j]) -
        static_cast<double>(x) * static_cast<double>(env[end - i + j]));
    }
  }
}

} // namespace

//------------------------------------------------------------------------------
void envelope_factor(int n, int* xenv, float* env, float* diag, int* flag)
{
  factor<float>(n, xenv, env, diag, flag, BlockCopy);
}

//------------------------------------------------------------------------------
void envelope_lower_solve(int n, int* xenv, float* env, float* diag, float* rhs)
{
  lower_solve<float>(n, xenv, env, diag, rhs);
}

//------------------------------------------------------------------------------
void envelope_upper_solve(int n, int* xenv, float* env, float* diag, float* rhs)
{
  upper_solve<float>(n, xenv, env, diag, rhs);
}

//------------------------------------------------------------------------------
void envelope_factor(int n, const int* xenv, double* env, double* diag, int* flag, double* work)
{
  factor<double>(n, xenv, env, diag, flag, work);
}

//------------------------------------------------------------------------------
void envelope_lower_solve(int n,
  const int* xenv,
  const double* env,
  const double* diag,
  double* rhs)
{
  lower_solve<double>(n, xenv, env, diag, rhs);
}

//------------------------------------------------------------------------------
void envelope_upper_solve(int n,
  const int* xenv,
  const double* env,
  const double* diag,
  double* rhs)
{
  upper_solve<double>(n, xenv, env, diag, rhs);
}

} // namespace csrbf
