/**
 * Test problems shared by the benchmarks: points spread evenly over a sphere, a support radius
 * that gives each point about k neighbours, the breadth-first ordering of the demos, random
 * displacements, and the plain CSR copy of the CSRBF matrix that the Eigen peers factor.
 *
 * Every problem is deterministic (Fibonacci points, a fixed seed), so two runs and two
 * benchmarks of one run see the same matrices and right-hand sides.
 *
 * The support radius is the one the family A programs use (4.9); the sphere is scaled so that
 * about k points lie within it of each point. Keeping the radius fixed lets the ordering use the
 * demos' neighbourhood radius unchanged.
 */
#ifndef csrbf_bench_problems_h
#define csrbf_bench_problems_h

#include <vtkNew.h>
#include <vtkPointLocator.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <cstddef>
#include <vector>

namespace csrbf_bench
{

/// Support radius of every benchmark problem (the family A radius of the demos).
constexpr float SupportRadius = 4.9f;

/// Sphere radius for which n points spread evenly over it have about k neighbours within R
/// (the cap of chord radius R holds the fraction R^2 / (4 rho^2) of the sphere's area).
double sphere_radius_for(std::size_t n, double k, double R);

/// n points spread evenly over the sphere of radius rho about the origin (Fibonacci lattice,
/// ids in order of decreasing z), stored in single precision.
vtkSmartPointer<vtkPoints> sphere_points(std::size_t n, double rho);

/// Wendland's function for points p, q as the coefficient solve evaluates it (double).
double wendland(const double p[3], const double q[3], double R);

/// One CSRBF problem: points, locator, ordering, right-hand sides and the CSR copy of its
/// matrix in the order of the ordering.
struct Problem
{
  std::size_t n = 0;
  float R = SupportRadius;
  vtkSmartPointer<vtkPoints> points;
  vtkSmartPointer<vtkPolyData> locatorData;
  vtkSmartPointer<vtkPointLocator> locator;
  std::vector<int> order;   ///< order[k]: id of the point at position k (from sort_list)
  std::vector<int> inverse; ///< inverse[order[k]] = k
  int band = 0;             ///< band width written by sort_list; Max is band + 1
  std::vector<float> b[3];  ///< right-hand sides in order positions (x, y, z)

  /// The assembled matrix in order positions, lower triangle with the diagonal, compressed
  /// by rows (entries that Solve stores as zeros inside its envelope are left out).
  std::vector<int> rowStart, column;
  std::vector<float> value;

  /// Size of the envelope that Solve stores (off-diagonal entries plus the diagonal).
  std::size_t envelopeEntries = 0;
  /// Nonzeros of the lower triangle with the diagonal.
  std::size_t lowerNonzeros() const { return this->value.size(); }
};

/// Builds the problem of n points with about k neighbours each, displacements uniform in
/// [-0.05 R, 0.05 R] from a fixed seed. Calls the demos' sort_list.
Problem make_problem(std::size_t n, double k = 30.0);

/// The problem of n points, built once per process and kept.
const Problem& cached_problem(std::size_t n);

/// The envelope arrays (Neq, Diag, Xenv, Env) for problem p, assembled as Solve assembles them
/// (band Max - 1 = band): diag[n], xenv[n + 1] (1-based), env[xenv[n] - 1].
void assemble_envelope(const Problem& p,
  std::vector<float>& diag,
  std::vector<int>& xenv,
  std::vector<float>& env);

} // namespace csrbf_bench

#endif
