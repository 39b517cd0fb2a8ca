// The tests' independent reference for dense linear systems, in double precision throughout.
#ifndef csrbf_tests_dense_gauss_h
#define csrbf_tests_dense_gauss_h

#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

// Gaussian elimination with partial pivoting on a dense matrix M (m x m, row by row) for k
// right-hand sides at once: B is m x k, row by row, and is overwritten by X with M X = B. One
// factorisation serves every column.
inline void dense_gauss_columns(std::vector<double> M, std::vector<double>& B, std::size_t k)
{
  const std::size_t m = B.size() / k;
  for (std::size_t col = 0; col < m; ++col)
  {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < m; ++r)
    {
      if (std::fabs(M[r * m + col]) > std::fabs(M[pivot * m + col]))
      {
        pivot = r;
      }
    }
    for (std::size_t j = 0; j < m; ++j)
    {
      std::swap(M[col * m + j], M[pivot * m + j]);
    }
    for (std::size_t j = 0; j < k; ++j)
    {
      std::swap(B[col * k + j], B[pivot * k + j]);
    }
    for (std::size_t r = col + 1; r < m; ++r)
    {
      const double f = M[r * m + col] / M[col * m + col];
      if (f == 0.0)
      {
        continue; // sparse rows: nothing to eliminate
      }
      for (std::size_t j = col; j < m; ++j)
      {
        M[r * m + j] -= f * M[col * m + j];
      }
      for (std::size_t j = 0; j < k; ++j)
      {
        B[r * k + j] -= f * B[col * k + j];
      }
    }
  }
  for (std::size_t r = m; r-- > 0;)
  {
    for (std::size_t j = 0; j < k; ++j)
    {
      double s = B[r * k + j];
      for (std::size_t c = r + 1; c < m; ++c)
      {
        s -= M[r * m + c] * B[c * k + j];
      }
      B[r * k + j] = s / M[r * m + r];
    }
  }
}

// The same for one right-hand side: returns x with M x = rhs, m being rhs.size().
inline std::vector<double> dense_gauss(std::vector<double> M, std::vector<double> rhs)
{
  dense_gauss_columns(std::move(M), rhs, 1);
  return rhs;
}

#endif
