/**
 * The envelope solver of spd_solver.h: breadth-first order, envelope layout, double envelope
 * Cholesky.
 *
 * The rows are taken in the breadth-first order of the matrix graph (breadth_first_order.h,
 * neighbours in ascending index). Row k of the permuted matrix stores the columns from its
 * leftmost coupling to k - 1: the envelope is the exact profile of that order, never wider than
 * the band width of the order. The factor replaces the matrix in the same arrays.
 */
#include "breadth_first_order.h"
#include "envelope_cholesky.h"
#include "spd_solver.h"

#include <algorithm>
#include <stdexcept>

namespace csrbf
{

namespace
{

class envelope_solver final : public spd_solver
{
public:
  int factor(const sparse_symmetric_matrix& A,
    const double* coords,
    const progress_callback& progress) override;
  void solve(double* b, int nrhs) const override;
  std::size_t factor_bytes() const override;
  const char* name() const override { return "envelope"; }

private:
  int n = 0;
  std::vector<int> order;               // [n] order[k]: the row of A at position k
  std::vector<int> position;            // [n] its inverse
  std::vector<int> xenv;                // [n + 1] layout of L (1-based, envelope_cholesky.h)
  std::vector<double> env;              // the envelope of L
  std::vector<double> diag;             // [n] the diagonal of L
  mutable std::vector<double> permuted; // [n] scratch of solve
};

//------------------------------------------------------------------------------
int envelope_solver::factor(const sparse_symmetric_matrix& A,
  const double* /*coords*/,
  const progress_callback& progress)
{
  this->n = A.n;
  const int n = A.n;
  this->order.assign(n, 0);
  this->position.assign(n, 0);
  int band_width = 0;
  const neighbourhood_query rows = [&A](int id, const std::function<void(int)>& visit)
  {
    for (std::int64_t e = A.start[id]; e < A.start[id + 1]; ++e)
    {
      visit(A.index[e]);
    }
  };
  breadth_first_order(n, rows, this->order.data(), this->position.data(), &band_width);
  if (progress)
  {
    progress(0.05);
  }

  // Row k stores the columns first_k .. k-1, first_k the least position among its couplings.
  this->xenv.assign(n + 1, 1);
  std::int64_t stored = 0;
  for (int k = 0; k < n; ++k)
  {
    const int id = this->order[k];
    int first = k;
    for (std::int64_t e = A.start[id]; e < A.start[id + 1]; ++e)
    {
      first = std::min(first, this->position[A.index[e]]);
    }
    stored += k - first;
    if (stored > 2147483646)
    {
      throw std::bad_alloc(); // the layout counts positions in int
    }
    this->xenv[k + 1] = static_cast<int>(1 + stored);
  }
  this->env.assign(static_cast<std::size_t>(stored), 0.0);
  this->diag.assign(n, 0.0);
  this->permuted.assign(n, 0.0);
  for (int k = 0; k < n; ++k)
  {
    const int id = this->order[k];
    for (std::int64_t e = A.start[id]; e < A.start[id + 1]; ++e)
    {
      const int j = this->position[A.index[e]];
      if (j == k)
      {
        this->diag[k] = A.value[e];
      }
      else if (j < k)
      {
        this->env[this->xenv[k + 1] - 1 - k + j] = A.value[e];
      }
    }
  }
  if (progress)
  {
    progress(0.1);
  }

  std::vector<double> work(envelope_work_size);
  int flag = 0;
  envelope_factor(n, this->xenv.data(), this->env.data(), this->diag.data(), &flag, work.data());
  if (progress)
  {
    progress(1.0);
  }
  if (flag != 0)
  {
    this->n = 0;
    this->env.clear();
    return 1;
  }
  return 0;
}

//------------------------------------------------------------------------------
void envelope_solver::solve(double* b, int nrhs) const
{
  const int n = this->n;
  for (int c = 0; c < nrhs; ++c)
  {
    double* x = b + static_cast<std::size_t>(c) * n;
    for (int k = 0; k < n; ++k)
    {
      this->permuted[k] = x[this->order[k]];
    }
    envelope_lower_solve(
      n, this->xenv.data(), this->env.data(), this->diag.data(), this->permuted.data());
    envelope_upper_solve(
      n, this->xenv.data(), this->env.data(), this->diag.data(), this->permuted.data());
    for (int k = 0; k < n; ++k)
    {
      x[this->order[k]] = this->permuted[k];
    }
  }
}

//------------------------------------------------------------------------------
std::size_t envelope_solver::factor_bytes() const
{
  return this->env.size() * sizeof(double) + this->diag.size() * sizeof(double) +
    (this->xenv.size() + this->order.size() + this->position.size()) * sizeof(int);
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<spd_solver> make_envelope_solver()
{
  return std::make_unique<envelope_solver>();
}

} // namespace csrbf
