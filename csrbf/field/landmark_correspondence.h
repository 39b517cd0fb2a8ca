/**
 * The first guess of the landmark transform's inverse, drawn from the landmark correspondence.
 *
 * The warp sends source landmark s_i to target landmark t_i. For a point p of target space near
 * t_k, the preimage to look for is the one near s_k: the guess is s_k + (p - t_k), the source of
 * the nearest target landmark shifted by p's offset from it. At p = t_k it is s_k itself, which
 * the warp sends exactly (or, with regularisation, nearly) to p. Farther than `radius` from
 * every target landmark there is no guess, and the caller uses vtkWarpTransform's own, 2p - f(p).
 *
 * Storage. source and target hold the input landmarks (not merged), x y z after each other
 * [3n]; grid sorts the target landmarks by cubic cells of edge >= radius (landmark_grid.h), so a
 * query visits the target landmarks of the cells within one cell of p.
 *
 * Built once, when the transform updates; queries only read it and may run concurrently. Not
 * checked: finiteness of the landmarks (the transform checks them first).
 */
#ifndef csrbf_landmark_correspondence_h
#define csrbf_landmark_correspondence_h

#include "landmark_grid.h"

#include <vector>

namespace csrbf
{

struct landmark_correspondence
{
  int n = 0;                  // landmarks
  double radius = 0;          // a guess needs a target landmark within this distance
  std::vector<double> source; // [3n]
  std::vector<double> target; // [3n]
  cell_grid grid;             // over target

  /**
   * Keeps the n landmarks (s and t input, [3n] each) and sorts the targets by cell.
   * radius: input, > 0, the support radius of the warp.
   */
  void build(const std::vector<double>& s, const std::vector<double>& t, int n, double radius);

  /// Forgets every landmark: no guess until the next build.
  void clear();

  /**
   * The guess for the preimage of p [3] (input) in x [3] (output): s_k + (p - t_k) for the
   * nearest target landmark t_k within radius (the least k among equally near ones). Returns
   * false, with x unset, when there is none.
   */
  bool guess(const double p[3], double x[3]) const;
};

} // namespace csrbf

#endif
