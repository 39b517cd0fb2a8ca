/*
 * Finds, for a target-space point, the nearest target landmark within the support radius using the
 * cell grid over the targets, and returns that landmark's source shifted by the point's offset
 * from it. Build must run before any guess; clear restores the empty state, where every guess
 * fails.
 */
#include "landmark_correspondence.h"

namespace csrbf
{

//------------------------------------------------------------------------------
void landmark_correspondence::build(const std::vector<double>& s,
  const std::vector<double>& t,
  int count,
  double support)
{
  this->n = count;
  this->radius = support;
  this->source.assign(s.begin(), s.begin() + 3 * static_cast<std::size_t>(count));
  this->target.assign(t.begin(), t.begin() + 3 * static_cast<std::size_t>(count));
  this->grid.build(this->target, count, support);
}

//------------------------------------------------------------------------------
void landmark_correspondence::clear()
{
  *this = landmark_correspondence();
}

//------------------------------------------------------------------------------
bool landmark_correspondence::guess(const double p[3], double x[3]) const
{
  if (this->n == 0)
  {
    return false;
  }
  int nearest = -1;
  double best = this->radius * this->radius; // squared distance to beat (or equal)
  this->grid.for_each_near(p,
    [&](std::int64_t e)
    {
      const int k = this->grid.sorted[e];
      const double* t = &this->target[3 * static_cast<std::size_t>(k)];
      const double d2 = (p[0] - t[0]) * (p[0] - t[0]) + (p[1] - t[1]) * (p[1] - t[1]) +
        (p[2] - t[2]) * (p[2] - t[2]);
      // Equal distances go to the least k, so the answer does not depend on the grid's visiting
      // order; because best starts at radius squared, a landmark exactly at the radius still
      // counts.
      if (d2 < best || (d2 == best && (nearest < 0 || k < nearest)))
      {
        best = d2;
        nearest = k;
      }
    });
  if (nearest < 0)
  {
    return false;
  }
  // Invariant: t_nearest is the nearest target landmark to p, within radius.
  const double* s = &this->source[3 * static_cast<std::size_t>(nearest)];
  const double* t = &this->target[3 * static_cast<std::size_t>(nearest)];
  for (int c = 0; c < 3; ++c)
  {
    // Example: s = (0,0,0), t = (1,0,0), p = (1.2,0,0) gives x = (0.2,0,0).
    x[c] = s[c] + (p[c] - t[c]);
  }
  return true;
}

} // namespace csrbf
