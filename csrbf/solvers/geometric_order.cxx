// Geometric nested dissection (see geometric_order.h for the method and the layout).
#include "geometric_order.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace csrbf
{

namespace
{

// The directions a set may be cut across: the three axes, the six face diagonals and the four
// body diagonals of the cube (unit vectors).
constexpr double f = 0.70710678118654752440; // 1 / sqrt(2)
constexpr double b = 0.57735026918962576451; // 1 / sqrt(3)
constexpr int max_directions = 13;
constexpr double directions[max_directions][3] = { { 1, 0, 0 },
  { 0, 1, 0 },
  { 0, 0, 1 },
  { f, f, 0 },
  { f, -f, 0 },
  { f, 0, f },
  { f, 0, -f },
  { 0, f, f },
  { 0, f, -f },
  { b, b, b },
  { b, b, -b },
  { b, -b, b },
  { -b, b, b } };

// One dissection: the graph, the coordinates, and the per-point state of the recursion.
struct dissection
{
  const std::int64_t* start;
  const int* index;
  const double* coords;
  int leaf;
  int ndirections;                  // the first ndirections of `directions` are tried
  double reach;                     // the longest coupling |x_i - x_j|
  std::vector<int> label;           // [n] the set point i belongs to; -1 once in a separator
  std::vector<std::uint16_t> right; // [n] bit a: point i lies right of the cut across direction a
  std::vector<std::pair<double, int>> sorted; // [n] work space: projections and points
  std::vector<int> copy;                      // [n] work space: the partition
  int sets = 0;                               // labels handed out so far

  double along(int i, int a) const
  {
    const double* u = directions[a];
    const double* p = this->coords + 3 * static_cast<std::int64_t>(i);
    return u[0] * p[0] + u[1] * p[1] + u[2] * p[2];
  }

  // True when point i (of set s) couples to a point of set s across the cut of direction a.
  bool crosses(int i, int s, int a) const
  {
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << a);
    const std::uint16_t mine = this->right[i] & bit;
    for (std::int64_t e = this->start[i]; e < this->start[i + 1]; ++e)
    {
      const int j = this->index[e];
      if (this->label[j] == s && (this->right[j] & bit) != mine)
      {
        return true;
      }
    }
    return false;
  }

  bool is_right(int i, int a) const { return (this->right[i] >> a) & 1; }

  void cut(int* ids, int count, int s);
  bool split_components(int* ids, int count, int s);
};

//------------------------------------------------------------------------------
// When the set s falls apart into several connected pieces, orders each piece on its own (no
// separator is needed between them) and returns true; returns false for a connected set.
bool dissection::split_components(int* ids, int count, int s)
{
  // Breadth-first sweeps over the set, each piece relabelled as it is reached; out holds the
  // points in the order reached, so each piece is contiguous in it.
  int* out = this->copy.data();
  const int first_label = this->sets + 1;
  int placed = 0;
  int pieces = 0;
  for (int k = 0; k < count && placed < count; ++k)
  {
    if (this->label[ids[k]] != s)
    {
      continue;
    }
    const int piece = ++this->sets;
    ++pieces;
    int head = placed;
    out[placed++] = ids[k];
    this->label[ids[k]] = piece;
    while (head < placed)
    {
      const int i = out[head++];
      for (std::int64_t e = this->start[i]; e < this->start[i + 1]; ++e)
      {
        const int j = this->index[e];
        if (this->label[j] == s)
        {
          this->label[j] = piece;
          out[placed++] = j;
        }
      }
    }
    if (pieces == 1 && placed == count)
    {
      // Connected: give the points their label back and keep their order.
      for (int m = 0; m < count; ++m)
      {
        this->label[ids[m]] = s;
      }
      this->sets = first_label - 1;
      return false;
    }
  }
  // ids = the pieces one after the other; piece p holds the label first_label + p.
  std::copy(out, out + count, ids);
  int begin = 0;
  while (begin < count)
  {
    const int piece = this->label[ids[begin]];
    int end = begin;
    while (end < count && this->label[ids[end]] == piece)
    {
      ++end;
    }
    this->cut(ids + begin, end - begin, piece);
    begin = end;
  }
  return true;
}

//------------------------------------------------------------------------------
// Orders the set s, whose count points are ids[0 .. count-1], in place: halves first, separator
// last, each half ordered the same way.
void dissection::cut(int* ids, int count, int s)
{
  if (count <= this->leaf)
  {
    return; // a leaf keeps its order
  }
  if (this->split_components(ids, count, s))
  {
    return;
  }
  const int half = count / 2;
  double median[max_directions];
  for (int a = 0; a < this->ndirections; ++a)
  {
    // The lower half of the ranks across direction a lies left; ties are split by rank.
    auto* p = this->sorted.data();
    for (int k = 0; k < count; ++k)
    {
      p[k] = { this->along(ids[k], a), ids[k] };
    }
    std::nth_element(p, p + half, p + count);
    median[a] = p[half].first;
    const std::uint16_t bit = static_cast<std::uint16_t>(1u << a);
    for (int k = 0; k < count; ++k)
    {
      std::uint16_t& r = this->right[p[k].second];
      r = static_cast<std::uint16_t>(k < half ? (r & ~bit) : (r | bit));
    }
  }

  // Separator sizes of the candidate cuts (direction, side); only points within reach of the
  // plane can couple across it.
  int size[max_directions][2] = {};
  for (int k = 0; k < count; ++k)
  {
    const int i = ids[k];
    for (int a = 0; a < this->ndirections; ++a)
    {
      if (std::fabs(this->along(i, a) - median[a]) <= this->reach && this->crosses(i, s, a))
      {
        ++size[a][this->is_right(i, a)];
      }
    }
  }
  int axis = 0;
  int side = 0;
  for (int a = 0; a < this->ndirections; ++a)
  {
    for (int d = 0; d < 2; ++d)
    {
      if (size[a][d] < size[axis][side])
      {
        axis = a;
        side = d;
      }
    }
  }

  // Stable partition into [left | right | separator]; the separator is taken off side `side`.
  std::vector<char> in_separator(static_cast<std::size_t>(count), 0);
  for (int k = 0; k < count; ++k)
  {
    const int i = ids[k];
    in_separator[k] = static_cast<char>(this->is_right(i, axis) == (side == 1) &&
      std::fabs(this->along(i, axis) - median[axis]) <= this->reach && this->crosses(i, s, axis));
  }
  // Labels change only now: crosses() above still saw the whole set s.
  const int left_label = ++this->sets;
  const int right_label = ++this->sets;
  int* out = this->copy.data();
  int nl = 0;
  for (int k = 0; k < count; ++k)
  {
    if (!in_separator[k] && !this->is_right(ids[k], axis))
    {
      out[nl++] = ids[k];
      this->label[ids[k]] = left_label;
    }
  }
  int nr = nl;
  for (int k = 0; k < count; ++k)
  {
    if (!in_separator[k] && this->is_right(ids[k], axis))
    {
      out[nr++] = ids[k];
      this->label[ids[k]] = right_label;
    }
  }
  int ns = nr;
  for (int k = 0; k < count; ++k)
  {
    if (in_separator[k])
    {
      out[ns++] = ids[k];
      this->label[ids[k]] = -1;
    }
  }
  std::copy(out, out + count, ids);
  in_separator = std::vector<char>(); // released before recursing
  // ids = [left (nl) | right (nr - nl) | separator (count - nr)]; no coupling joins the first
  // two groups.
  this->cut(ids, nl, left_label);
  this->cut(ids + nl, nr - nl, right_label);
}

} // namespace

//------------------------------------------------------------------------------
void geometric_nested_dissection(int n,
  const std::int64_t* start,
  const int* index,
  const double* coords,
  int leaf,
  int* order)
{
  dissection d;
  d.start = start;
  d.index = index;
  d.coords = coords;
  d.leaf = std::max(leaf, 1);
  d.ndirections = max_directions;
  d.reach = 0.0;
  for (int i = 0; i < n; ++i)
  {
    const double* p = coords + 3 * static_cast<std::int64_t>(i);
    for (std::int64_t e = start[i]; e < start[i + 1]; ++e)
    {
      const double* q = coords + 3 * static_cast<std::int64_t>(index[e]);
      const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
      d.reach = std::max(d.reach, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  }
  d.label.assign(n, 0);
  d.right.assign(n, 0);
  d.sorted.resize(n);
  d.copy.assign(n, 0);
  for (int i = 0; i < n; ++i)
  {
    order[i] = i;
  }
  d.cut(order, n, 0);
}

} // namespace csrbf
