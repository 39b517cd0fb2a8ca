/*
 * Parses a Gmsh MSH 4.1 file held in memory, either ASCII or binary with 8-byte sizes in this
 * machine's byte order, into an MshLayout: the byte range of each section, the node tags in file
 * order, their coordinates, the byte span each node's x, y, z take in the file, and the element
 * count. read_msh_layout runs one Cursor through read_format and then each section in turn.
 * $Nodes, $Elements and $PhysicalNames are checked value by value, and elements must name existing
 * nodes, looked up through MshTagIndex. Any other section is skipped to its $End line.
 * write_msh_points then copies those same bytes to a file, replacing only each node's coordinate
 * span, so the layout and the bytes must come from the same call.
 */
#include "msh_layout.h"

#include "printable.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

namespace csrbf::apps
{

namespace
{

// The MSH element types read here, { type, nodes, dimension, corners }: every type Gmsh 4.8 gives
// a fixed number of nodes, the corners first (as its getElementProperties says, checked in the
// tests). Left out: polygons and polyhedra (34, 35), border and child elements (67 to 70), the
// one-node "order 0" elements (84 to 89, 132), the X-FEM elements (133 to 136) and numbers Gmsh
// does not use.
// clang-format off
const int element_types[][4] = {
  { 1, 2, 1, 2 }, { 2, 3, 2, 3 }, { 3, 4, 2, 4 }, { 4, 4, 3, 4 },
  { 5, 8, 3, 8 }, { 6, 6, 3, 6 }, { 7, 5, 3, 5 }, { 8, 3, 1, 2 },
  { 9, 6, 2, 3 }, { 10, 9, 2, 4 }, { 11, 10, 3, 4 }, { 12, 27, 3, 8 },
  { 13, 18, 3, 6 }, { 14, 14, 3, 5 }, { 15, 1, 0, 1 }, { 16, 8, 2, 4 },
  { 17, 20, 3, 8 }, { 18, 15, 3, 6 }, { 19, 13, 3, 5 }, { 20, 9, 2, 3 },
  { 21, 10, 2, 3 }, { 22, 12, 2, 3 }, { 23, 15, 2, 3 }, { 24, 15, 2, 3 },
  { 25, 21, 2, 3 }, { 26, 4, 1, 2 }, { 27, 5, 1, 2 }, { 28, 6, 1, 2 },
  { 29, 20, 3, 4 }, { 30, 35, 3, 4 }, { 31, 56, 3, 4 }, { 32, 22, 3, 4 },
  { 33, 28, 3, 4 }, { 36, 16, 2, 4 }, { 37, 25, 2, 4 }, { 38, 36, 2, 4 },
  { 39, 12, 2, 4 }, { 40, 16, 2, 4 }, { 41, 20, 2, 4 }, { 42, 28, 2, 3 },
  { 43, 36, 2, 3 }, { 44, 45, 2, 3 }, { 45, 55, 2, 3 }, { 46, 66, 2, 3 },
  { 47, 49, 2, 4 }, { 48, 64, 2, 4 }, { 49, 81, 2, 4 }, { 50, 100, 2, 4 },
  { 51, 121, 2, 4 }, { 52, 18, 2, 3 }, { 53, 21, 2, 3 }, { 54, 24, 2, 3 },
  { 55, 27, 2, 3 }, { 56, 30, 2, 3 }, { 57, 24, 2, 4 }, { 58, 28, 2, 4 },
  { 59, 32, 2, 4 }, { 60, 36, 2, 4 }, { 61, 40, 2, 4 }, { 62, 7, 1, 2 },
  { 63, 8, 1, 2 }, { 64, 9, 1, 2 }, { 65, 10, 1, 2 }, { 66, 11, 1, 2 },
  { 71, 84, 3, 4 }, { 72, 120, 3, 4 }, { 73, 165, 3, 4 }, { 74, 220, 3, 4 },
  { 75, 286, 3, 4 }, { 79, 34, 3, 4 }, { 80, 40, 3, 4 }, { 81, 46, 3, 4 },
  { 82, 52, 3, 4 }, { 83, 58, 3, 4 }, { 90, 40, 3, 6 }, { 91, 75, 3, 6 },
  { 92, 64, 3, 8 }, { 93, 125, 3, 8 }, { 94, 216, 3, 8 }, { 95, 343, 3, 8 },
  { 96, 512, 3, 8 }, { 97, 729, 3, 8 }, { 98, 1000, 3, 8 }, { 99, 32, 3, 8 },
  { 100, 44, 3, 8 }, { 101, 56, 3, 8 }, { 102, 68, 3, 8 }, { 103, 80, 3, 8 },
  { 104, 92, 3, 8 }, { 105, 104, 3, 8 }, { 106, 126, 3, 6 }, { 107, 196, 3, 6 },
  { 108, 288, 3, 6 }, { 109, 405, 3, 6 }, { 110, 550, 3, 6 }, { 111, 24, 3, 6 },
  { 112, 33, 3, 6 }, { 113, 42, 3, 6 }, { 114, 51, 3, 6 }, { 115, 60, 3, 6 },
  { 116, 69, 3, 6 }, { 117, 78, 3, 6 }, { 118, 30, 3, 5 }, { 119, 55, 3, 5 },
  { 120, 91, 3, 5 }, { 121, 140, 3, 5 }, { 122, 204, 3, 5 }, { 123, 285, 3, 5 },
  { 124, 385, 3, 5 }, { 125, 21, 3, 5 }, { 126, 29, 3, 5 }, { 127, 37, 3, 5 },
  { 128, 45, 3, 5 }, { 129, 53, 3, 5 }, { 130, 61, 3, 5 }, { 131, 69, 3, 5 },
  { 137, 16, 3, 4 }
};
// clang-format on

const char* const convert_hint = "; convert it with: gmsh FILE -save -format msh41 -o NEW.msh";

//------------------------------------------------------------------------------
bool is_space(char c)
{
  // The six characters C's isspace takes in the "C" locale, checked without depending on any
  // locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

//------------------------------------------------------------------------------
// A cursor over the file's bytes. Every read checks the bytes left; a failed read leaves `error`
// set and returns false.
class Cursor
{
public:
  // The cursor neither owns the bytes nor the error string; both must outlive it, and every
  // failure is written into the caller's string.
  Cursor(std::string_view bytes, std::string& error)
    : Bytes(bytes)
    , Error(error)
  {
  }

  std::size_t position() const { return this->At; }
  // Relies on At never passing the end: every advance below stops at the size of the bytes.
  std::size_t left() const { return this->Bytes.size() - this->At; }
  bool at_end() const { return this->At >= this->Bytes.size(); }
  void skip_space()
  {
    while (this->At < this->Bytes.size() && is_space(this->Bytes[this->At]))
    {
      ++this->At;
    }
  }

  // The next line (without its '\n' and trailing white space); false at the end of the bytes.
  bool line(std::string_view& text)
  {
    if (this->at_end())
    {
      return false;
    }
    // find gives npos when no '\n' is left; min turns that into the end of the bytes, so a last
    // line without a newline is still returned.
    const std::size_t end = std::min(this->Bytes.find('\n', this->At), this->Bytes.size());
    std::size_t last = end;
    // Trimming takes '\r' too, so a line "$EndNodes\r" from a file with CRLF line ends still
    // compares equal to "$EndNodes".
    while (last > this->At && is_space(this->Bytes[last - 1]))
    {
      --last;
    }
    text = this->Bytes.substr(this->At, last - this->At);
    // Steps over the '\n' only when there is one, so At stays within the bytes.
    this->At = end < this->Bytes.size() ? end + 1 : end;
    return true;
  }

  // The next white-space separated token; `what` names it in the error.
  bool token(std::string_view& text, const char* what)
  {
    this->skip_space();
    const std::size_t begin = this->At;
    while (this->At < this->Bytes.size() && !is_space(this->Bytes[this->At]))
    {
      ++this->At;
    }
    // After skip_space any byte left is not white space, so an empty token happens only at the end
    // of the bytes.
    if (this->At == begin)
    {
      return this->fail(std::string("the file ends where ") + what + " should be");
    }
    text = this->Bytes.substr(begin, this->At - begin);
    return true;
  }

  template<typename Integer>
  bool text_integer(Integer& value, const char* what)
  {
    std::string_view text;
    if (!this->token(text, what))
    {
      return false;
    }
    const char* last = text.data() + text.size();
    // from_chars accepts no leading '+' and no sign for an unsigned type, and reports overflow as
    // an error; end != last rejects trailing bytes, so "12x" fails, and the byte given is the
    // token's first.
    const auto [end, status] = std::from_chars(text.data(), last, value);
    if (status != std::errc() || end != last)
    {
      return this->fail(
        std::string(what) + " is not an integer at byte " + std::to_string(this->At - text.size()));
    }
    return true;
  }

  bool text_double(double& value, std::size_t& begin, std::size_t& end, const char* what)
  {
    std::string_view text;
    if (!this->token(text, what))
    {
      return false;
    }
    // The token's byte span [begin, end) in the file; read_nodes keeps the spans of x to z so that
    // write_msh_points can replace exactly those bytes.
    begin = this->At - text.size();
    end = this->At;
    // strtod, as the C library Gmsh reads with: a copy ends the token.
    char buffer[128];
    // strtod needs a terminating NUL, which the view does not have after the token; tokens of 128
    // bytes or more are refused rather than cut short.
    if (text.size() >= sizeof(buffer))
    {
      return this->fail(std::string(what) + " is not a number at byte " + std::to_string(begin));
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    char* stop = nullptr;
    value = std::strtod(buffer, &stop);
    // The whole token must be consumed. strtod also takes forms such as "inf" and "nan", which
    // read_nodes turns away with its finiteness check.
    if (stop != buffer + text.size())
    {
      return this->fail(std::string(what) + " is not a number at byte " + std::to_string(begin));
    }
    return true;
  }

  template<typename Value>
  bool binary(Value& value, const char* what)
  {
    if (this->left() < sizeof(Value))
    {
      return this->fail(std::string("the file ends where ") + what + " should be");
    }
    // memcpy reads without any alignment requirement and keeps the machine's byte order, which
    // read_format has matched against the file's.
    std::memcpy(&value, this->Bytes.data() + this->At, sizeof(Value));
    this->At += sizeof(Value);
    return true;
  }

  // Unchecked: the caller must keep At + n within the bytes, as skip_section does.
  void skip(std::size_t n) { this->At += n; }

  bool fail(const std::string& what)
  {
    // Every failure found by the cursor is reported with the same "damaged: " prefix.
    this->Error = "damaged: " + what;
    return false;
  }

private:
  std::string_view Bytes;
  std::string& Error;
  std::size_t At = 0;
};

//------------------------------------------------------------------------------
// An integer of the file: size_t (8 bytes) in binary when `wide`, else int (4 bytes).
template<typename Integer>
bool read_integer(Cursor& in, bool binary, bool wide, Integer& value, const char* what)
{
  // In ASCII `wide` plays no part: from_chars parses straight into Integer and range-checks it
  // there.
  if (!binary)
  {
    return in.text_integer(value, what);
  }
  if (wide)
  {
    std::uint64_t v = 0;
    if (!in.binary(v, what))
    {
      return false;
    }
    // The callers here pass `wide` only with std::uint64_t, so the cast keeps every value; the
    // check matters for a signed 64-bit destination.
    if (std::is_signed<Integer>::value &&
      v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    {
      return in.fail(std::string(what) + " is out of range");
    }
    value = static_cast<Integer>(v);
    return true;
  }
  std::int32_t v = 0;
  if (!in.binary(v, what))
  {
    return false;
  }
  // A negative 32-bit value would wrap to a huge unsigned number, so it is refused; signed
  // destinations, such as an entity tag, keep it, and the callers check what they need.
  if (!std::is_signed<Integer>::value && v < 0)
  {
    return in.fail(std::string(what) + " is negative");
  }
  value = static_cast<Integer>(v);
  return true;
}

//------------------------------------------------------------------------------
// The end line of section `name` at the cursor (after white space).
bool expect_end(Cursor& in, const std::string& name)
{
  // Skipping white space first accepts the newline after the last value and blank lines before the
  // end line.
  in.skip_space();
  std::string_view text;
  if (!in.line(text) || text != "$End" + name)
  {
    return in.fail("$" + name + " does not end with $End" + name); // names known here
  }
  return true;
}

//------------------------------------------------------------------------------
// $MeshFormat, the cursor at the start of the file. Sets layout.binary.
bool read_format(Cursor& in, MshLayout& layout, std::string& error)
{
  std::string_view first;
  // The result is not needed: on empty bytes `first` stays empty and fails the $MeshFormat test
  // below.
  in.line(first);
  if (first == "$NOD" || first == "$NOE")
  {
    error = std::string("MSH version 1: only version 4.1 is read") + convert_hint;
    return false;
  }
  if (first != "$MeshFormat")
  {
    error = "not a Gmsh mesh: it does not begin with $MeshFormat";
    return false;
  }
  std::string_view version;
  int file_type = -1;
  int data_size = 0;
  // The version is compared as text, so "4.1" passes while "4.10" or "2.2" fail, the latter with
  // the hint to convert.
  if (!in.token(version, "the version") || !in.text_integer(file_type, "the file type") ||
    !in.text_integer(data_size, "the data size"))
  {
    return false;
  }
  if (version != "4.1")
  {
    error = "MSH version " + printable(std::string(version), 16) + ": only version 4.1 is read" +
      convert_hint;
    return false;
  }
  if (file_type != 0 && file_type != 1)
  {
    return in.fail("file type " + std::to_string(file_type) + " (0 is ASCII, 1 binary)");
  }
  layout.binary = file_type == 1;
  if (layout.binary)
  {
    // Sizes are the 8-byte fields that read_integer reads when `wide` is set; any other width
    // would misplace every later value.
    if (data_size != 8)
    {
      error = "binary MSH file with " + std::to_string(data_size) +
        "-byte sizes: only 8-byte sizes are read";
      return false;
    }
    // The rest of the format line, then the int 1 in the writer's byte order.
    std::string_view rest;
    // Consumes the '\n' ending the format line, so the binary 1 is read from the byte right after
    // it.
    in.line(rest);
    std::int32_t one = 0;
    if (!in.binary(one, "the byte order's 1"))
    {
      return false;
    }
    // The 1 with its four bytes reversed: the file was written on a machine of the opposite byte
    // order.
    if (one == 0x01000000)
    {
      error = "binary MSH file of the other byte order: not read here";
      return false;
    }
    if (one != 1)
    {
      return in.fail("the binary format's 1 is " + std::to_string(one));
    }
  }
  return expect_end(in, "MeshFormat");
}

//------------------------------------------------------------------------------
// $Nodes, the cursor after its first line.
bool read_nodes(Cursor& in, MshLayout& layout)
{
  const bool binary = layout.binary;
  std::uint64_t blocks = 0, nodes = 0, min_tag = 0, max_tag = 0;
  if (!read_integer(in, binary, true, blocks, "the number of node blocks") ||
    !read_integer(in, binary, true, nodes, "the number of nodes") ||
    !read_integer(in, binary, true, min_tag, "the smallest node tag") ||
    !read_integer(in, binary, true, max_tag, "the largest node tag"))
  {
    return false;
  }
  // Each node takes at least 32 bytes in binary, 8 in ASCII ("1\n0 0 0\n").
  if (nodes > in.left() / (binary ? 32 : 8) || blocks > in.left() / (binary ? 20 : 8))
  {
    return in.fail("$Nodes counts more nodes than the file can hold");
  }
  layout.node_tags.reserve(nodes);
  layout.coordinates.reserve(3 * nodes);
  layout.coordinate_begin.reserve(nodes);
  layout.coordinate_end.reserve(nodes);
  for (std::uint64_t b = 0; b < blocks; ++b)
  {
    int dim = 0, entity = 0, parametric = 0;
    std::uint64_t count = 0;
    if (!read_integer(in, binary, false, dim, "a node block's dimension") ||
      !read_integer(in, binary, false, entity, "a node block's entity") ||
      !read_integer(in, binary, false, parametric, "a node block's parametric flag") ||
      !read_integer(in, binary, true, count, "a node block's size"))
    {
      return false;
    }
    if (dim < 0 || dim > 3 || (parametric != 0 && parametric != 1))
    {
      return in.fail("node block " + std::to_string(b + 1) + " has dimension " +
        std::to_string(dim) + " and parametric flag " + std::to_string(parametric));
    }
    // Three coordinates, plus `dim` parametric ones when the flag is 1: a dimension-2 parametric
    // block has 5 values per node, of which only the first 3 are kept.
    const int values = 3 + parametric * dim;
    // Cannot underflow: node_tags never grows past `nodes`, since every earlier block passed this
    // same check.
    if (count > nodes - layout.node_tags.size())
    {
      return in.fail("$Nodes holds more nodes than its header counts");
    }
    // Each binary node of the block takes an 8-byte tag plus 8 bytes per value; in ASCII a short
    // file shows up as a failed token instead.
    if (binary && count > in.left() / (8 + 8 * values))
    {
      return in.fail("a node block is longer than the file");
    }
    const std::size_t first = layout.node_tags.size();
    // MSH 4.1 gives all of a block's tags first, then one row of values per node, hence two loops
    // over `count`.
    for (std::uint64_t i = 0; i < count; ++i)
    {
      std::uint64_t tag = 0;
      if (!read_integer(in, binary, true, tag, "a node tag"))
      {
        return false;
      }
      if (tag == 0)
      {
        return in.fail("node tag 0");
      }
      layout.node_tags.push_back(tag);
    }
    for (std::uint64_t i = 0; i < count; ++i)
    {
      double x[3];
      std::size_t begin = 0, end = 0;
      for (int k = 0; k < values; ++k)
      {
        double value = 0;
        std::size_t b0 = in.position(), b1 = 0;
        if (binary)
        {
          if (!in.binary(value, "a node coordinate"))
          {
            return false;
          }
          b1 = in.position();
        }
        else if (!in.text_double(value, b0, b1, "a node coordinate"))
        {
          return false;
        }
        // The span runs from the first byte of x to the last byte of z; parametric values after z
        // stay outside it, so write_msh_points keeps them as they are.
        if (k < 3)
        {
          x[k] = value;
          begin = k == 0 ? b0 : begin;
          end = b1;
        }
      }
      // Refuses infinities and NaNs, whether they come from strtod's text forms or from binary bit
      // patterns.
      if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
      {
        return in.fail("node " + std::to_string(layout.node_tags[first + i]) +
          " has a coordinate that is not a finite number");
      }
      layout.coordinates.insert(layout.coordinates.end(), x, x + 3);
      layout.coordinate_begin.push_back(begin);
      layout.coordinate_end.push_back(end);
    }
  }
  if (layout.node_tags.size() != nodes)
  {
    return in.fail("$Nodes holds fewer nodes than its header counts");
  }
  // Duplicates are found on a sorted copy so that node_tags keeps file order, the order the
  // coordinates and spans share.
  std::vector<std::uint64_t> sorted(layout.node_tags);
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end())
  {
    return in.fail("node tag " + std::to_string(*twice) + " is given twice");
  }
  return expect_end(in, "Nodes");
}

//------------------------------------------------------------------------------
// $Elements, the cursor after its first line; the nodes already read.
bool read_elements(Cursor& in, MshLayout& layout)
{
  const bool binary = layout.binary;
  // Built once from the tags read_nodes gathered; read_msh_layout calls this only after a $Nodes
  // section.
  const MshTagIndex index(layout.node_tags);
  std::uint64_t blocks = 0, elements = 0, min_tag = 0, max_tag = 0;
  if (!read_integer(in, binary, true, blocks, "the number of element blocks") ||
    !read_integer(in, binary, true, elements, "the number of elements") ||
    !read_integer(in, binary, true, min_tag, "the smallest element tag") ||
    !read_integer(in, binary, true, max_tag, "the largest element tag"))
  {
    return false;
  }
  // Lower bounds per element: in binary an 8-byte tag and at least one 8-byte node tag (16); in
  // ASCII "1 1\n" (4).
  if (elements > in.left() / (binary ? 16 : 4) || blocks > in.left() / (binary ? 20 : 8))
  {
    return in.fail("$Elements counts more elements than the file can hold");
  }
  std::uint64_t seen = 0;
  for (std::uint64_t b = 0; b < blocks; ++b)
  {
    int dim = 0, entity = 0, type = 0;
    std::uint64_t count = 0;
    if (!read_integer(in, binary, false, dim, "an element block's dimension") ||
      !read_integer(in, binary, false, entity, "an element block's entity") ||
      !read_integer(in, binary, false, type, "an element block's type") ||
      !read_integer(in, binary, true, count, "an element block's size"))
    {
      return false;
    }
    MshElementType properties;
    // The table has no entry with 0 nodes, so 0 marks only an element type it lacks.
    const int nodes = msh_element_type(type, properties) ? properties.nodes : 0;
    if (nodes == 0)
    {
      return in.fail("element type " + std::to_string(type) + " (block " + std::to_string(b + 1) +
        ") is not read here");
    }
    if (count > elements - seen)
    {
      return in.fail("$Elements holds more elements than its header counts");
    }
    // In binary each element is a tag and `nodes` node tags of 8 bytes each: type 4 (4 nodes)
    // takes 40 bytes.
    if (binary && count > in.left() / (8 * (1 + static_cast<std::uint64_t>(nodes))))
    {
      return in.fail("an element block is longer than the file");
    }
    for (std::uint64_t e = 0; e < count; ++e)
    {
      std::uint64_t tag = 0;
      if (!read_integer(in, binary, true, tag, "an element tag"))
      {
        return false;
      }
      for (int k = 0; k < nodes; ++k)
      {
        std::uint64_t node = 0;
        if (!read_integer(in, binary, true, node, "an element's node tag"))
        {
          return false;
        }
        // Elements are checked but not stored; only their number reaches the layout.
        if (index.find(node) < 0)
        {
          return in.fail("element " + std::to_string(tag) + " names node " + std::to_string(node) +
            ", which $Nodes does not have");
        }
      }
    }
    seen += count;
  }
  if (seen != elements)
  {
    return in.fail("$Elements holds fewer elements than its header counts");
  }
  layout.elements = elements;
  return expect_end(in, "Elements");
}

//------------------------------------------------------------------------------
// $PhysicalNames (ASCII in either format), the cursor after its first line: a count, then per
// name a line "dim tag "name"". Gmsh indexes a table by the dimension without looking.
bool read_physical_names(Cursor& in)
{
  // This section is text even in binary files, so only text_integer is used here.
  std::uint64_t names = 0;
  if (!in.text_integer(names, "the number of physical names"))
  {
    return false;
  }
  // Allows at most one name for every 8 bytes left, so a huge count fails before the loop starts.
  if (names > in.left() / 8)
  {
    return in.fail("$PhysicalNames counts more names than the file can hold");
  }
  for (std::uint64_t i = 0; i < names; ++i)
  {
    int dim = -1, tag = 0;
    if (!in.text_integer(dim, "a physical name's dimension") ||
      !in.text_integer(tag, "a physical name's tag"))
    {
      return false;
    }
    std::string_view name;
    // The rest of the line after the tag, e.g. ` "Wall"`: the first non-blank byte must be a
    // quote, and a closing quote must follow.
    in.line(name);
    const std::size_t quote = name.find('"');
    if (dim < 0 || dim > 3 || quote == std::string_view::npos ||
      name.find_first_not_of(" \t") != quote || name.find('"', quote + 1) == std::string_view::npos)
    {
      return in.fail("physical name " + std::to_string(i + 1) +
        " is not a dimension from 0 to 3, a tag and a name in quotes");
    }
    // Gmsh reads the rest of the line into 256 bytes.
    if (name.size() > 250)
    {
      return in.fail("physical name " + std::to_string(i + 1) + " is longer than Gmsh reads");
    }
  }
  return expect_end(in, "PhysicalNames");
}

//------------------------------------------------------------------------------
// Another section, the cursor after its first line: up to its "$EndName" line.
bool skip_section(Cursor& in, std::string_view bytes, const std::string& name)
{
  // Searching from the '\n' that ends the first line lets an empty section, "$Foo\n$EndFoo", match
  // at once.
  const std::string end = "\n$End" + name;
  std::size_t at = in.position() - 1; // the '\n' of the section's first line
  for (;;)
  {
    at = bytes.find(end, at);
    if (at == std::string_view::npos)
    {
      const std::string shown = printable(name, 40);
      return in.fail("$" + shown + " has no $End" + shown + " (the file ends inside it)");
    }
    std::size_t after = at + end.size();
    // Only blanks may follow the match on its line; for a section "Foo", a line "$EndFooBar"
    // leaves 'B' here and the search goes on.
    while (after < bytes.size() && bytes[after] != '\n' && is_space(bytes[after]))
    {
      ++after;
    }
    if (after >= bytes.size() || bytes[after] == '\n')
    {
      // Moves the cursor to just past that line's '\n', or to the end of the bytes when the file
      // ends on this line.
      in.skip(std::min(after + 1, bytes.size()) - in.position());
      return true;
    }
    // Resumes the search after the rejected match.
    at += end.size();
  }
}

} // namespace

//------------------------------------------------------------------------------
bool msh_element_type(int type, MshElementType& properties)
{
  // A linear search over the table; it runs once per element block, not per element.
  for (const auto& entry : element_types)
  {
    if (entry[0] == type)
    {
      properties.nodes = entry[1];
      properties.dim = entry[2];
      properties.corners = entry[3];
      return true;
    }
  }
  return false;
}

//------------------------------------------------------------------------------
bool read_msh_layout(std::string_view bytes, MshLayout& layout, std::string& error)
{
  // Resets the layout and clears the error so nothing is left from an earlier call.
  layout = MshLayout();
  error.clear();
  Cursor in(bytes, error);
  if (!read_format(in, layout, error))
  {
    return false;
  }
  // The format section spans from byte 0 to just past its $EndMeshFormat line.
  layout.sections.push_back({ "MeshFormat", 0, in.position() });
  for (;;)
  {
    in.skip_space();
    if (in.at_end())
    {
      break;
    }
    const std::size_t begin = in.position();
    std::string_view first;
    in.line(first);
    // A section starts with a "$Name" line; a stray "$End..." line or any other text between
    // sections is an error.
    if (first.size() < 2 || first[0] != '$' || first.substr(0, 4) == "$End")
    {
      return in.fail("a line outside every section at byte " + std::to_string(begin));
    }
    const std::string name(first.substr(1));
    bool read = true;
    // Only these four sections may not repeat. MeshFormat is already recorded, so a second
    // $MeshFormat fails here too, while unknown sections may appear any number of times.
    if (name == "Nodes" || name == "Elements" || name == "MeshFormat" || name == "PhysicalNames")
    {
      for (const MshSection& section : layout.sections)
      {
        if (section.name == name)
        {
          return in.fail("a second $" + name);
        }
      }
    }
    if (name == "Nodes")
    {
      read = read_nodes(in, layout);
    }
    else if (name == "Elements")
    {
      // $Elements needs the node tags already gathered to check the nodes each element names.
      if (std::none_of(layout.sections.begin(),
            layout.sections.end(),
            [](const MshSection& s) { return s.name == "Nodes"; }))
      {
        return in.fail("$Elements before $Nodes");
      }
      read = read_elements(in, layout);
    }
    else if (name == "PhysicalNames")
    {
      read = read_physical_names(in);
    }
    else
    {
      // Every other section, for example $Entities, is kept only as a byte range.
      read = skip_section(in, bytes, name);
    }
    if (!read)
    {
      return false;
    }
    // Each section's range runs from its '$' line to just past its end line.
    layout.sections.push_back({ name, begin, in.position() });
  }
  const auto has = [&layout](const char* name)
  {
    return std::any_of(layout.sections.begin(),
      layout.sections.end(),
      [name](const MshSection& s) { return s.name == name; });
  };
  // A file is accepted only with at least one node and one element.
  if (!has("Nodes") || layout.node_tags.empty())
  {
    error = "no nodes in it: not a mesh";
    return false;
  }
  if (!has("Elements") || layout.elements == 0)
  {
    error = "no elements in it: not a mesh";
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool write_msh_points(std::string_view bytes,
  const MshLayout& layout,
  const double* xyz,
  std::FILE* out)
{
  // `layout` must come from read_msh_layout on these same bytes, and `xyz` holds 3 doubles per
  // node in node_tags order. Nodes were stored in file order, so the spans increase and `begin -
  // copied` never goes negative.
  std::size_t copied = 0; // bytes[0, copied) are written
  // Room for three shortest round-trip doubles, each at most 24 characters, plus two spaces: 74 of
  // the 96 bytes.
  char text[3 * 32];
  const std::size_t n = layout.node_tags.size();
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::size_t begin = layout.coordinate_begin[i];
    if (std::fwrite(bytes.data() + copied, 1, begin - copied, out) != begin - copied)
    {
      return false;
    }
    std::size_t length = 0;
    if (layout.binary)
    {
      // Three 8-byte doubles in the machine's byte order, the same 24 bytes the span held when it
      // was read.
      std::memcpy(text, xyz + 3 * i, 24);
      length = 24;
    }
    else
    {
      char* at = text;
      for (int k = 0; k < 3; ++k)
      {
        if (k > 0)
        {
          *at++ = ' ';
        }
        // Without a format, to_chars writes the shortest text that reads back to the same double,
        // e.g. 0.1 as "0.1". The new text may differ in length from the old; only the source
        // offsets are used.
        at = std::to_chars(at, text + sizeof(text), xyz[3 * i + k]).ptr;
      }
      length = static_cast<std::size_t>(at - text);
    }
    if (std::fwrite(text, 1, length, out) != length)
    {
      return false;
    }
    copied = layout.coordinate_end[i];
  }
  // The tail after the last node's z: $EndNodes and every later section, copied unchanged. A short
  // write returns false, and `out` is left open for the caller.
  return std::fwrite(bytes.data() + copied, 1, bytes.size() - copied, out) == bytes.size() - copied;
}

//------------------------------------------------------------------------------
MshTagIndex::MshTagIndex(const std::vector<std::uint64_t>& tags)
{
  // Maps a tag to its position in `tags`. When the largest tag is at most 2n + 1024, a direct
  // table is used: 1000 tags up to 3024 take 3025 entries. Sparse tags, such as a few up to 10^9,
  // are sorted as (tag, position) pairs for binary search instead.
  const std::uint64_t largest = tags.empty() ? 0 : *std::max_element(tags.begin(), tags.end());
  if (largest <= 2 * static_cast<std::uint64_t>(tags.size()) + 1024)
  {
    this->Dense.assign(largest + 1, -1);
    for (std::size_t i = 0; i < tags.size(); ++i)
    {
      // With a repeated tag the last position wins; read_nodes has already refused repeats before
      // read_elements builds this.
      this->Dense[tags[i]] = static_cast<std::int64_t>(i);
    }
    return;
  }
  this->Sorted.reserve(tags.size());
  for (std::size_t i = 0; i < tags.size(); ++i)
  {
    this->Sorted.emplace_back(tags[i], static_cast<std::int64_t>(i));
  }
  std::sort(this->Sorted.begin(), this->Sorted.end());
}

//------------------------------------------------------------------------------
std::int64_t MshTagIndex::find(std::uint64_t tag) const
{
  // An empty `tags` still builds a one-entry table, since its largest tag counts as 0, so the
  // table branch also answers -1 for every tag then.
  if (!this->Dense.empty() || this->Sorted.empty())
  {
    return tag < this->Dense.size() ? this->Dense[tag] : -1;
  }
  // Pairing the tag with -1 sorts it before any stored pair of the same tag, since stored
  // positions are never negative, so lower_bound lands on the match if there is one.
  const auto at = std::lower_bound(
    this->Sorted.begin(), this->Sorted.end(), std::make_pair(tag, std::int64_t(-1)));
  return at != this->Sorted.end() && at->first == tag ? at->second : -1;
}

} // namespace csrbf::apps
