/*
 * Scans a VTK XML file, and for a parallel file each piece it names, for compression headers whose
 * block size is 0 while the last block's size is not, so that such a file is refused with a
 * message before it reaches VTK's reader. A scanner working byte by byte finds tags. The VTKFile
 * root gives the header word size and whether a compressor is set. Inline binary array headers are
 * checked as they come; appended arrays' offsets are recorded and checked once AppendedData is
 * reached. Anything the scan cannot make sense of passes, leaving the error to the reader.
 */
#include "xml_block_check.h"

#include "printable.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

namespace csrbf::apps
{

namespace
{

// One start tag as read_tag parses it; when an attribute name repeats, the last value is kept.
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
    // The size limit is tested before each character, so text stops growing just past one
    // mebibyte.
    if (!in.get(c) || text.size() > (1u << 20))
    {
      return false;
    }
    if (quote)
    {
      // Inside quotes only the same quote character closes, so '>' and the other quote kind are
      // kept as text.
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
  // A trailing '/' marks an empty element such as <DataArray ... />, which has no inline data to
  // read.
  tag.empty = !text.empty() && text.back() == '/';
  std::size_t i = 0;
  // A closing tag such as </Piece> stops at its leading '/', which gives an empty name that
  // matches no tag the scan looks for.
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
    // Parsing stops at the first malformed attribute but keeps those already read; the tag still
    // counts as read.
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
    // Values are taken as written, without decoding entities.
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
  // The standard base64 alphabet; '=' padding and whitespace map to -1 and fail the read.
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
  // Each group of 4 characters gives 3 bytes, so with 4-byte words 16 characters give the 12 bytes
  // of the first three words.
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
  // Example with 4-byte words: header bytes 1 0 0 0, 0 0 0 0, 8 0 0 0 mean blocks of 0 bytes and a
  // last block of 8, so the function returns false. Both callers supply at least 3 * word bytes.
  bool block_zero = true, last_zero = true;
  for (std::size_t b = 0; b < word; ++b)
  {
    block_zero = block_zero && header[word + b] == 0;
    last_zero = last_zero && header[2 * word + b] == 0;
  }
  return !(block_zero && !last_zero);
}

//------------------------------------------------------------------------------
bool check_file(const std::string& path, bool parallel, std::string& error)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    return true; // the reader says why
  }
  std::size_t word = 4; // header_type UInt32 (the default) or UInt64
  bool compressed = false;
  bool seen_root = false;
  std::vector<std::pair<std::string, long long>> appended; // (array name, offset)
  std::vector<std::string> pieces;
  // dir keeps the trailing '/'. It is empty when the path has no '/', since npos + 1 wraps to 0.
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
  while (in.get(c))
  {
    if (c != '<')
    {
      continue;
    }
    Tag tag;
    if (!read_tag(in, tag))
    {
      break;
    }
    if (tag.name == "VTKFile")
    {
      seen_root = true;
      // Any header_type other than UInt64 is read as 4-byte words.
      word = attribute(tag, "header_type") == "UInt64" ? 8 : 4;
      compressed = !attribute(tag, "compressor").empty();
      // An uncompressed single file has no headers to check, so the scan ends at its root; a
      // parallel file goes on to collect its pieces.
      if (!compressed && !parallel)
      {
        return true;
      }
    }
    else if (!seen_root)
    {
      continue; // <?xml ...?>, comments
    }
    else if (parallel && tag.name == "Piece")
    {
      const std::string source = attribute(tag, "Source");
      if (!source.empty())
      {
        // A relative piece source is resolved against the parallel file's directory.
        pieces.push_back(source[0] == '/' ? source : dir + source);
      }
    }
    else if (compressed && (tag.name == "DataArray" || tag.name == "Array"))
    {
      const std::string format = attribute(tag, "format");
      if (format == "appended")
      {
        try
        {
          // stoll reads the leading digits and throws when there are none.
          appended.emplace_back(attribute(tag, "Name"), std::stoll(attribute(tag, "offset")));
        }
        catch (const std::exception&)
        {
          // no usable offset: the reader refuses the array itself
        }
      }
      else if (format == "binary" && !tag.empty)
      {
        // Skips the whitespace before the base64 text, then puts back the first other character
        // for read_base64.
        while (in.get(c) && space(c))
        {
        }
        in.unget();
        // Only the first three header words are decoded; a stream that is too short or is not
        // base64 passes.
        if (read_base64(in, 4 * word, header) && !divisible(header, word))
        {
          return refuse(attribute(tag, "Name"));
        }
      }
    }
    else if (compressed && tag.name == "AppendedData")
    {
      const bool base64 = attribute(tag, "encoding") == "base64";
      // Appended data begins after the first '_' that follows the tag, and offsets count from the
      // byte after it.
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
        // A failed read for one array leaves the stream failed, so its state is cleared before
        // each seek.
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
          // Raw encoding: the three header words are read directly, 3 * word bytes in all.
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
  // Pieces are checked as single files, so a piece that names further pieces is not followed.
  for (const std::string& piece : pieces)
  {
    std::string piece_error;
    // The piece's error is prefixed with its file name, without the directory.
    if (!check_file(piece, false, piece_error))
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
bool compressed_blocks_readable(const std::string& path, std::string& error)
{
  const std::size_t dot = path.find_last_of('.');
  const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  // A parallel extension is five characters with a 'p' or 'P' after the dot, such as .pvtu; any
  // other extension, or none, means a single file.
  const bool parallel = ext.size() == 5 && (ext[1] == 'p' || ext[1] == 'P');
  return check_file(path, parallel, error);
}

} // namespace csrbf::apps
