#include "xml_check.h"

#include "printable.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <limits>
#include <map>
#include <utility>
#include <vector>

namespace csrbf::apps
{

namespace
{

struct Tag
{
  std::string name;
  std::map<std::string, std::string> attributes;
  bool empty = false; // <name ... />
};

bool space(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

//------------------------------------------------------------------------------
// The tag whose '<' was just read, up to its '>' (quoted '>' are a value's). False at the end of
// the stream, or past a megabyte (no VTK writer writes such a tag).
bool read_tag(std::istream& in, Tag& tag)
{
  std::string text;
  char quote = 0;
  char c;
  for (;;)
  {
    if (!in.get(c) || text.size() > (1u << 20))
    {
      return false;
    }
    if (quote)
    {
      quote = c == quote ? 0 : quote;
    }
    else if (c == '"' || c == '\'')
    {
      quote = c;
    }
    else if (c == '>')
    {
      break;
    }
    text += c;
  }
  tag = Tag();
  tag.empty = !text.empty() && text.back() == '/';
  std::size_t i = 0;
  while (i < text.size() && !space(text[i]) && text[i] != '/')
  {
    tag.name += text[i++];
  }
  for (;;)
  {
    while (i < text.size() && (space(text[i]) || text[i] == '/'))
    {
      ++i;
    }
    std::string name;
    while (i < text.size() && !space(text[i]) && text[i] != '=')
    {
      name += text[i++];
    }
    while (i < text.size() && space(text[i]))
    {
      ++i;
    }
    if (name.empty() || i >= text.size() || text[i] != '=')
    {
      return true;
    }
    ++i;
    while (i < text.size() && space(text[i]))
    {
      ++i;
    }
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
    {
      return true;
    }
    const char q = text[i++];
    const std::size_t end = text.find(q, i);
    if (end == std::string::npos)
    {
      return true;
    }
    tag.attributes[name] = text.substr(i, end - i);
    i = end + 1;
  }
}

//------------------------------------------------------------------------------
std::string attribute(const Tag& tag, const std::string& name)
{
  const auto found = tag.attributes.find(name);
  return found == tag.attributes.end() ? std::string() : found->second;
}

//------------------------------------------------------------------------------
// The bytes of `count` base64 characters read from `in` (count a multiple of 4, no padding).
// False when a character is not base64: the reader fails on it by itself.
bool read_base64(std::istream& in, std::size_t count, std::vector<unsigned char>& bytes)
{
  auto value = [](char c) -> int
  {
    if (c >= 'A' && c <= 'Z')
      return c - 'A';
    if (c >= 'a' && c <= 'z')
      return c - 'a' + 26;
    if (c >= '0' && c <= '9')
      return c - '0' + 52;
    if (c == '+')
      return 62;
    if (c == '/')
      return 63;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < count; i += 4)
  {
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k)
    {
      char c;
      const int v = in.get(c) ? value(c) : -1;
      if (v < 0)
      {
        return false;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    bytes.push_back(static_cast<unsigned char>(group >> 8));
    bytes.push_back(static_cast<unsigned char>(group));
  }
  return true;
}

//------------------------------------------------------------------------------
// The first three words of a compression header, `word` bytes each: false when the block size
// (the second) is 0 and the last block's (the third) is not. Byte order does not matter for
// that.
bool divisible(const std::vector<unsigned char>& header, std::size_t word)
{
  bool block_zero = true, last_zero = true;
  for (std::size_t b = 0; b < word; ++b)
  {
    block_zero = block_zero && header[word + b] == 0;
    last_zero = last_zero && header[2 * word + b] == 0;
  }
  return !(block_zero && !last_zero);
}

//------------------------------------------------------------------------------
// Components of a data array: VTK's reader looks up a name for every one of them when it
// creates the array, about 70 ns each, so that a count near 2^31 (a damaged file's digits) holds
// it for minutes. 2^20 components take it 0.1 s.
constexpr long long MaxComponents = 1LL << 20;

// True when `text`, read as the reader reads an int (spaces, a sign, digits; an overflow gives
// the largest value), is more than MaxComponents. Text that is no number is left to the reader.
bool too_many_components(const std::string& text)
{
  return std::strtoll(text.c_str(), nullptr, 10) > MaxComponents; // LLONG_MAX on overflow
}

//------------------------------------------------------------------------------
// Structured extents. An extent is a box of point indices, both ends included: lo[a] .. hi[a]
// on each axis a. It is well formed when lo[a] <= hi[a] on every axis; VTK's extents are int.
struct Extent
{
  long long lo[3] = { 0, 0, 0 };
  long long hi[3] = { -1, -1, -1 };
};

// At most this many points in a WholeExtent: 24 TB of coordinates alone, beyond any machine's
// memory, and far from the overflow of a 64-bit point count.
constexpr double MaxStructuredPoints = 1099511627776.0; // 2^40

// Cells of the compressed grid (below) up to which a cover is checked point by point.
constexpr std::size_t MaxCoverCells = std::size_t(1) << 22;

//------------------------------------------------------------------------------
// Six integers within int's range in `text`, separated and surrounded by spaces only, as
// `extent`; false otherwise. Inverted axes are not refused here (see well_formed).
bool parse_extent(const std::string& text, Extent& extent)
{
  const char* at = text.c_str();
  for (int k = 0; k < 6; ++k)
  {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(at, &end, 10);
    if (end == at || errno != 0 || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max())
    {
      return false;
    }
    (k % 2 == 0 ? extent.lo : extent.hi)[k / 2] = value;
    at = end;
  }
  while (space(*at))
  {
    ++at;
  }
  return *at == '\0';
}

bool well_formed(const Extent& e)
{
  return e.lo[0] <= e.hi[0] && e.lo[1] <= e.hi[1] && e.lo[2] <= e.hi[2];
}

bool inside(const Extent& inner, const Extent& outer)
{
  for (int a = 0; a < 3; ++a)
  {
    if (inner.lo[a] < outer.lo[a] || inner.hi[a] > outer.hi[a])
    {
      return false;
    }
  }
  return true;
}

// The number of points of a well-formed extent, in double (it may exceed 64 bits).
double point_count(const Extent& e)
{
  return double(e.hi[0] - e.lo[0] + 1) * double(e.hi[1] - e.lo[1] + 1) *
    double(e.hi[2] - e.lo[2] + 1);
}

//------------------------------------------------------------------------------
// True when every point of the well-formed extent `target` lies in one of `pieces` (well formed,
// not necessarily inside `target`; they may overlap, as a writer's pieces share their boundary
// planes).
//
// On each axis, the ends of the pieces (lo, and hi + 1) cut the target into slabs; the slabs of
// the three axes make a grid of boxes, and inside one box every point lies in the same pieces.
// Each piece adds +1 and -1 at the corners of its range of boxes (inclusion-exclusion over the
// 8 corners); after running sums along the three axes, a box holds the number of pieces that
// contain it. O(pieces + boxes). Beyond MaxCoverCells boxes (thousands of pieces in a general
// position), the points are counted instead: the pieces' points within the target, summed, at
// least the target's (overlaps let some gaps through there).
bool covers(const std::vector<Extent>& pieces, const Extent& target)
{
  std::vector<Extent> clipped;
  std::vector<long long> cuts[3];
  for (int a = 0; a < 3; ++a)
  {
    cuts[a] = { target.lo[a], target.hi[a] + 1 };
  }
  for (const Extent& piece : pieces)
  {
    Extent c;
    for (int a = 0; a < 3; ++a)
    {
      c.lo[a] = std::max(piece.lo[a], target.lo[a]);
      c.hi[a] = std::min(piece.hi[a], target.hi[a]);
    }
    if (!well_formed(c))
    {
      continue; // outside the target
    }
    clipped.push_back(c);
    for (int a = 0; a < 3; ++a)
    {
      cuts[a].push_back(c.lo[a]);
      cuts[a].push_back(c.hi[a] + 1);
    }
  }
  std::size_t n[3];
  for (int a = 0; a < 3; ++a)
  {
    std::sort(cuts[a].begin(), cuts[a].end());
    cuts[a].erase(std::unique(cuts[a].begin(), cuts[a].end()), cuts[a].end());
    n[a] = cuts[a].size() - 1; // boxes along axis a
  }
  if (double(n[0]) * double(n[1]) * double(n[2]) > double(MaxCoverCells))
  {
    double covered = 0;
    for (const Extent& c : clipped)
    {
      covered += point_count(c);
    }
    return covered >= point_count(target);
  }

  // count[(i * (n1 + 1) + j) * (n2 + 1) + k]: one more than the boxes on every axis, for the
  // corners at the far ends.
  const std::size_t s1 = n[1] + 1, s2 = n[2] + 1;
  std::vector<int> count((n[0] + 1) * s1 * s2, 0);
  auto slab = [&cuts](int a, long long value)
  {
    return static_cast<std::size_t>(
      std::lower_bound(cuts[a].begin(), cuts[a].end(), value) - cuts[a].begin());
  };
  for (const Extent& c : clipped)
  {
    const std::size_t from[3] = { slab(0, c.lo[0]), slab(1, c.lo[1]), slab(2, c.lo[2]) };
    const std::size_t to[3] = { slab(0, c.hi[0] + 1), slab(1, c.hi[1] + 1), slab(2, c.hi[2] + 1) };
    for (int corner = 0; corner < 8; ++corner)
    {
      const std::size_t i = corner & 1 ? to[0] : from[0];
      const std::size_t j = corner & 2 ? to[1] : from[1];
      const std::size_t k = corner & 4 ? to[2] : from[2];
      const int far_ends = (corner & 1) + ((corner >> 1) & 1) + ((corner >> 2) & 1);
      count[(i * s1 + j) * s2 + k] += far_ends % 2 == 0 ? 1 : -1;
    }
  }
  // Running sums along k, then j, then i: count[box] = pieces containing the box.
  for (std::size_t i = 0; i <= n[0]; ++i)
    for (std::size_t j = 0; j <= n[1]; ++j)
      for (std::size_t k = 1; k <= n[2]; ++k)
        count[(i * s1 + j) * s2 + k] += count[(i * s1 + j) * s2 + k - 1];
  for (std::size_t i = 0; i <= n[0]; ++i)
    for (std::size_t j = 1; j <= n[1]; ++j)
      for (std::size_t k = 0; k <= n[2]; ++k)
        count[(i * s1 + j) * s2 + k] += count[(i * s1 + j - 1) * s2 + k];
  for (std::size_t i = 1; i <= n[0]; ++i)
    for (std::size_t j = 0; j <= n[1]; ++j)
      for (std::size_t k = 0; k <= n[2]; ++k)
        count[(i * s1 + j) * s2 + k] += count[((i - 1) * s1 + j) * s2 + k];
  for (std::size_t i = 0; i < n[0]; ++i)
    for (std::size_t j = 0; j < n[1]; ++j)
      for (std::size_t k = 0; k < n[2]; ++k)
        if (count[(i * s1 + j) * s2 + k] <= 0)
          return false;
  return true;
}

//------------------------------------------------------------------------------
// The extents of a structured grid file: its WholeExtent (the text as written, and parsed) and
// those of its pieces, in the file's order. `required`, when not null, is the extent a parallel
// file gives this file as its piece. False with `error` set when the reader must not see them.
bool check_extents(const std::string& whole_text,
  const std::vector<std::string>& piece_texts,
  const Extent* required,
  std::string& error)
{
  const std::string whole_quoted = "'" + printable(whole_text, 64) + "'";
  Extent whole;
  if (!parse_extent(whole_text, whole) || !well_formed(whole))
  {
    error =
      "its WholeExtent " + whole_quoted + " is not six integers, each minimum at most its maximum";
    return false;
  }
  if (point_count(whole) > MaxStructuredPoints)
  {
    error = "its WholeExtent " + whole_quoted + " holds more than 2^40 points";
    return false;
  }
  std::vector<Extent> pieces(piece_texts.size());
  for (std::size_t p = 0; p < piece_texts.size(); ++p)
  {
    if (!parse_extent(piece_texts[p], pieces[p]) || !well_formed(pieces[p]) ||
      !inside(pieces[p], whole))
    {
      error = "the Extent '" + printable(piece_texts[p], 64) + "' of piece " + std::to_string(p) +
        " is not six integers inside the WholeExtent " + whole_quoted;
      return false;
    }
  }
  if (!required && !covers(pieces, whole))
  {
    error = "its pieces leave points of its WholeExtent " + whole_quoted + " without data";
    return false;
  }
  if (required && !(inside(*required, whole) && covers(pieces, *required)))
  {
    error = "it has no data for some points of the extent the parallel file gives it";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// `required`: for a piece of a parallel structured grid, the extent the parallel file gives it.
bool check_file(const std::string& path, bool parallel, const Extent* required, std::string& error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    return true; // the reader says why
  }
  std::size_t word = 4; // header_type UInt32 (the default) or UInt64
  bool compressed = false;
  bool seen_root = false;
  bool structured = false; // a StructuredGrid or a PStructuredGrid
  bool seen_whole = false;
  std::string whole_extent;               // the grid element's WholeExtent, as written
  std::vector<std::string> piece_extents; // each Piece's Extent, as written
  std::vector<std::pair<std::string, long long>> appended; // (array name, offset)
  std::vector<std::string> pieces;                         // a parallel file's piece files
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  auto refuse = [&](const std::string& array)
  {
    error = "the compression header of data array '" + printable(array, 64) +
      "' gives blocks of 0 bytes and a last block that is not empty: a damaged file (VTK's "
      "reader would divide by 0)";
    return false;
  };
  std::vector<unsigned char> header;
  char c;
  for (;;)
  {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '<');
    if (!in || in.eof())
    {
      break;
    }
    Tag tag;
    if (!read_tag(in, tag))
    {
      break;
    }
    if (tag.name == "VTKFile")
    {
      seen_root = true;
      word = attribute(tag, "header_type") == "UInt64" ? 8 : 4;
      compressed = !attribute(tag, "compressor").empty();
      const std::string type = attribute(tag, "type");
      structured = type == "StructuredGrid" || type == "PStructuredGrid";
    }
    else if (!seen_root)
    {
      continue; // <?xml ...?>, comments
    }
    else if (structured && !seen_whole &&
      (tag.name == "StructuredGrid" || tag.name == "PStructuredGrid"))
    {
      seen_whole = true;
      whole_extent = attribute(tag, "WholeExtent");
    }
    else if (tag.name == "Piece")
    {
      if (structured)
      {
        piece_extents.push_back(attribute(tag, "Extent"));
      }
      const std::string source = attribute(tag, "Source");
      if (parallel)
      {
        // Kept even when empty: the i-th source goes with the i-th extent.
        pieces.push_back(source.empty() || source[0] == '/' ? source : dir + source);
      }
    }
    else if ((tag.name == "DataArray" || tag.name == "PDataArray" || tag.name == "Array") &&
      too_many_components(attribute(tag, "NumberOfComponents")))
    {
      error = "data array '" + printable(attribute(tag, "Name"), 64) + "' claims " +
        printable(attribute(tag, "NumberOfComponents"), 64) +
        " components, more than 2^20 (VTK's reader would spend minutes naming them)";
      return false;
    }
    else if (compressed && (tag.name == "DataArray" || tag.name == "Array"))
    {
      const std::string format = attribute(tag, "format");
      if (format == "appended")
      {
        try
        {
          appended.emplace_back(attribute(tag, "Name"), std::stoll(attribute(tag, "offset")));
        }
        catch (const std::exception&)
        {
          // no usable offset: the reader refuses the array itself
        }
      }
      else if (format == "binary" && !tag.empty)
      {
        while (in.get(c) && space(c))
        {
        }
        in.unget();
        if (read_base64(in, 4 * word, header) && !divisible(header, word))
        {
          return refuse(attribute(tag, "Name"));
        }
      }
    }
    else if (tag.name == "AppendedData" && !compressed)
    {
      break; // raw bytes from here on, whose '<' are no tags
    }
    else if (tag.name == "AppendedData")
    {
      const bool base64 = attribute(tag, "encoding") == "base64";
      while (in.get(c) && c != '_')
      {
      }
      if (!in)
      {
        break;
      }
      const std::streamoff start = in.tellg();
      for (const auto& [array, offset] : appended)
      {
        in.clear();
        if (offset < 0 || !in.seekg(start + offset))
        {
          continue;
        }
        bool read = false;
        if (base64)
        {
          read = read_base64(in, 4 * word, header);
        }
        else
        {
          header.assign(3 * word, 0);
          read = static_cast<bool>(in.read(
            reinterpret_cast<char*>(header.data()), static_cast<std::streamsize>(header.size())));
        }
        if (read && !divisible(header, word))
        {
          return refuse(array);
        }
      }
      break; // the rest is data
    }
  }
  if (structured && seen_whole && !check_extents(whole_extent, piece_extents, required, error))
  {
    return false;
  }
  for (std::size_t p = 0; p < pieces.size(); ++p)
  {
    const std::string& piece = pieces[p];
    if (piece.empty())
    {
      continue; // the reader refuses a piece without a file
    }
    // A parallel structured grid's piece must hold the points of the extent given to it here
    // (checked above to be well formed and inside the WholeExtent).
    Extent given;
    const bool extent_given =
      structured && seen_whole && p < piece_extents.size() && parse_extent(piece_extents[p], given);
    std::string piece_error;
    if (!check_file(piece, false, extent_given ? &given : nullptr, piece_error))
    {
      error =
        "piece " + printable(piece.substr(piece.find_last_of('/') + 1), 64) + ": " + piece_error;
      return false;
    }
  }
  return true;
}

} // namespace

//------------------------------------------------------------------------------
bool xml_file_readable(const std::string& path, std::string& error)
{
  const std::size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  const bool parallel = ext.size() == 5 && (ext[1] == 'p' || ext[1] == 'P');
  return check_file(path, parallel, nullptr, error);
}

} // namespace csrbf::apps
