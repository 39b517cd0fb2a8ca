/**
 * The queries' order along Morton's curve (query_order.h).
 *
 * Each point gets a key: its lattice cell's x, y, z (10 bits each, over the block's bounding
 * box) with their bits interleaved, above its index in the block. A least-significant-digit
 * radix sort on the 30 bits of the curve (three passes of 10 bits, each stable) then leaves the
 * keys in curve order, ties in index order.
 */
#include "query_order.h"

#include <algorithm>
#include <cmath>

namespace csrbf
{

namespace
{

constexpr int LatticeBits = 10;
constexpr int Lattice = 1 << LatticeBits;

//------------------------------------------------------------------------------
// v's 10 low bits spread to every third bit: bit k of v at bit 3k.
std::uint64_t spread_bits(std::uint64_t v)
{
  v &= 0x3ff;
  v = (v | (v << 16)) & 0x030000ff;
  v = (v | (v << 8)) & 0x0300f00f;
  v = (v | (v << 4)) & 0x030c30c3;
  v = (v | (v << 2)) & 0x09249249;
  return v;
}

//------------------------------------------------------------------------------
// The lattice coordinate of value v on [lo, lo + Lattice / scale): 0 .. Lattice-1, clamped.
std::uint64_t lattice_coordinate(double v, double lo, double scale)
{
  const double c = (v - lo) * scale;
  if (!(c > 0.0)) // also not finite
  {
    return 0;
  }
  return c >= Lattice - 1 ? Lattice - 1 : static_cast<std::uint64_t>(c);
}

} // namespace

//------------------------------------------------------------------------------
void sort_along_curve(const double* xyz, int count, std::uint64_t* keys, std::uint64_t* scratch)
{
  double lo[3], hi[3];
  for (int d = 0; d < 3; ++d)
  {
    lo[d] = count > 0 ? xyz[d] : 0.0;
    hi[d] = lo[d];
  }
  for (int k = 1; k < count; ++k)
  {
    for (int d = 0; d < 3; ++d)
    {
      lo[d] = std::min(lo[d], xyz[3 * k + d]);
      hi[d] = std::max(hi[d], xyz[3 * k + d]);
    }
  }
  // One scale for the three axes: the lattice's cells are cubes over the longest extent.
  const double extent = std::max({ hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2] });
  const double scale = extent > 0.0 && std::isfinite(extent) ? Lattice / extent : 0.0;
  for (int k = 0; k < count; ++k)
  {
    std::uint64_t curve = 0;
    for (int d = 0; d < 3; ++d)
    {
      curve |= spread_bits(lattice_coordinate(xyz[3 * k + d], lo[d], scale)) << d;
    }
    keys[k] = curve << 32 | static_cast<std::uint64_t>(k);
  }
  // Invariant after pass p: the keys are ordered by the curve's 10 (p + 1) lowest bits, ties in
  // index order.
  std::uint64_t* from = keys;
  std::uint64_t* to = scratch;
  for (int pass = 0; pass < 3; ++pass)
  {
    const int shift = 32 + LatticeBits * pass;
    int start[Lattice + 1] = {};
    for (int k = 0; k < count; ++k)
    {
      ++start[((from[k] >> shift) & (Lattice - 1)) + 1];
    }
    for (int digit = 0; digit < Lattice; ++digit)
    {
      start[digit + 1] += start[digit];
    }
    for (int k = 0; k < count; ++k)
    {
      to[start[(from[k] >> shift) & (Lattice - 1)]++] = from[k];
    }
    std::swap(from, to);
  }
  // An odd number of passes leaves the sorted keys in scratch.
  std::copy(from, from + count, keys);
}

} // namespace csrbf
