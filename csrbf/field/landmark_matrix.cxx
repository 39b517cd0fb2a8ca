/**
 * The assembly of A + lambda I (landmark_matrix.h).
 *
 * Two parallel passes over the rows: the first counts each row's entries, a prefix sum places
 * the rows, the second writes them. Each pass screens the candidates of a run of cells without
 * branches (squared distances of a chunk of candidates at once, which the compiler vectorises),
 * then takes the ones within reach in ascending order. Computing the distances twice costs less
 * than holding a second copy of the matrix, which at 10^7 landmarks would be gigabytes.
 */
#include "landmark_matrix.h"

#include "allocation.h"
#include "wendland.h"

#include "vtkSMPTools.h"

#include <algorithm>
#include <cmath>

namespace csrbf
{

namespace
{

constexpr int chunk = 128;

//------------------------------------------------------------------------------
// Calls take(j, r2) for every unknown j within reach of unknown i (r2 < R2, and j == i), in
// ascending j.
template<class Take>
void row_entries(const landmark_points& points, int i, double R2, Take&& take)
{
  const double p[3] = { points.x[i], points.y[i], points.z[i] };
  const double* X = points.x.data();
  const double* Y = points.y.data();
  const double* Z = points.z.data();
  double distance2[chunk];
  int hit[chunk];
  points.grid.for_each_run(p,
    [&](std::int64_t begin, std::int64_t end)
    {
      for (std::int64_t from = begin; from < end; from += chunk)
      {
        const int span = static_cast<int>(std::min<std::int64_t>(end - from, chunk));
        for (int k = 0; k < span; ++k) // vectorised
        {
          const double dx = p[0] - X[from + k];
          const double dy = p[1] - Y[from + k];
          const double dz = p[2] - Z[from + k];
          distance2[k] = dx * dx + dy * dy + dz * dz;
        }
        // The ones within reach, packed without branches, then taken in order.
        int hits = 0;
        for (int k = 0; k < span; ++k)
        {
          hit[hits] = k;
          hits += (distance2[k] < R2) | (from + k == i);
        }
        for (int h = 0; h < hits; ++h)
        {
          const int k = hit[h];
          take(static_cast<int>(from + k), distance2[k]);
        }
      }
    });
}

} // namespace

//------------------------------------------------------------------------------
void assemble_landmark_matrix(const landmark_points& points,
  double radius,
  double inverse_radius,
  double lambda,
  sparse_symmetric_matrix& A)
{
  const int n = points.n;
  const double R2 = radius * radius;
  A.n = n;
  A.index = std::vector<int>();
  A.value = std::vector<double>();
  A.start.assign(static_cast<std::size_t>(n) + 1, 0);

  // Pass 1: A.start[i + 1] = the number of entries of row i.
  std::int64_t* start = A.start.data();
  vtkSMPTools::For(0,
    n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        std::int64_t count = 0;
        row_entries(points, static_cast<int>(i), R2, [&](int, double) { ++count; });
        start[i + 1] = count;
      }
    });
  for (int i = 0; i < n; ++i)
  {
    start[i + 1] += start[i];
  }
  // start[] is final: row i occupies [start[i], start[i+1]).

  // Pass 2: the entries.
  // Reserved, advised to large pages, then filled: a few faults instead of one per 4 KiB.
  A.index.reserve(static_cast<std::size_t>(start[n]));
  A.value.reserve(static_cast<std::size_t>(start[n]));
  advise_large_pages(A.index.data(), A.index.capacity() * sizeof(int));
  advise_large_pages(A.value.data(), A.value.capacity() * sizeof(double));
  A.index.resize(static_cast<std::size_t>(start[n]));
  A.value.resize(static_cast<std::size_t>(start[n]));
  int* index = A.index.data();
  double* value = A.value.data();
  const double diagonal = 1.0 + lambda;
  vtkSMPTools::For(0,
    n,
    [&](vtkIdType begin, vtkIdType end)
    {
      for (vtkIdType i = begin; i < end; ++i)
      {
        std::int64_t e = start[i];
        row_entries(points,
          static_cast<int>(i),
          R2,
          [&](int j, double r2)
          {
            index[e] = j;
            value[e] = j == i ? diagonal : wendland(std::sqrt(r2), inverse_radius);
            ++e;
          });
      }
    });
}

} // namespace csrbf
