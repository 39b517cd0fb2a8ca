/*
 * Checks that a classic netCDF file, magic "CDF" and version byte 1, 2 or 5, holds every byte its
 * header describes. netcdf_file_complete reads a growing prefix of the file and has
 * netcdf_classic_extent parse it; that parser walks the dimension, global attribute and variable
 * lists through Header, which sets Short when the prefix ends, so a short prefix answers more
 * rather than damaged. From each variable's begin and size, and for record variables the record
 * count and record size, the furthest end byte becomes the extent, compared with the file's size.
 * Files without the classic magic are left to the library.
 */
#include "netcdf_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

namespace csrbf::apps
{

namespace
{

// The arithmetic below saturates here: an overflowing size stays Huge, which exceeds any real file
// size.
constexpr std::uint64_t Huge = std::numeric_limits<std::uint64_t>::max();

// a * b, or Huge when it overflows.
std::uint64_t times(std::uint64_t a, std::uint64_t b)
{
  return b != 0 && a > Huge / b ? Huge : a * b;
}

// a + b, or Huge when it overflows.
std::uint64_t plus(std::uint64_t a, std::uint64_t b)
{
  return a > Huge - b ? Huge : a + b;
}

// n rounded up to a multiple of 4, the padding of names and values: 5 gives 8, 8 stays 8.
std::uint64_t round4(std::uint64_t n)
{
  return n > Huge - 3 ? Huge : (n + 3) / 4 * 4;
}

//------------------------------------------------------------------------------
// Big-endian reads over the header; `Short` once the bytes end.
class Header
{
public:
  Header(std::string_view bytes, int version)
    : Bytes(bytes)
    , Version(version)
  {
  }

  // Set when a read would pass the end of the bytes given, telling a prefix that ends too soon
  // from a damaged header.
  bool Short = false;

  std::uint64_t left() const { return this->Bytes.size() - this->At; }

  // Reads `size` bytes most significant first: 00 00 01 02 with size 4 gives 258. Nothing is
  // consumed on failure.
  bool word(std::uint64_t& value, int size)
  {
    if (this->left() < static_cast<std::uint64_t>(size))
    {
      this->Short = true;
      return false;
    }
    value = 0;
    for (int i = 0; i < size; ++i)
    {
      value = (value << 8) | static_cast<unsigned char>(this->Bytes[this->At + i]);
    }
    this->At += size;
    return true;
  }

  // NON_NEG and nelems: 4 bytes, 8 in version 5.
  bool count(std::uint64_t& value) { return this->word(value, this->Version == 5 ? 8 : 4); }
  // begin: 4 bytes in version 1, else 8.
  bool offset(std::uint64_t& value) { return this->word(value, this->Version == 1 ? 4 : 8); }

  bool skip(std::uint64_t n)
  {
    if (this->left() < n)
    {
      this->Short = true;
      return false;
    }
    this->At += n;
    return true;
  }

  // A name: nelems, then the bytes padded to 4.
  bool name()
  {
    // A name's count is its byte length; round4 also skips its padding.
    std::uint64_t n = 0;
    return this->count(n) && this->skip(round4(n));
  }

private:
  std::string_view Bytes;
  int Version;
  // Starts past the magic and version byte, which netcdf_classic_extent checks before building the
  // reader.
  std::uint64_t At = 4;
};

//------------------------------------------------------------------------------
// The size of one value of netCDF type `type`, 0 for none.
std::uint64_t type_size(std::uint64_t type)
{
  switch (type)
  {
    case 1: // byte
    case 2: // char
    case 7: // ubyte
      return 1;
    case 3: // short
    case 8: // ushort
      return 2;
    case 4: // int
    case 5: // float
    case 9: // uint
      return 4;
    case 6:  // double
    case 10: // int64
    case 11: // uint64
      return 8;
    default:
      return 0;
  }
}

//------------------------------------------------------------------------------
// A list's tag and length: ABSENT (0 0) gives n = 0.
bool list_head(Header& in, std::uint64_t expected_tag, std::uint64_t& n, std::string& error)
{
  std::uint64_t tag = 0;
  if (!in.word(tag, 4) || !in.count(n))
  {
    return false;
  }
  // An absent list (tag 0, count 0) is valid and empty.
  if (tag == 0 && n == 0)
  {
    return true;
  }
  if (tag != expected_tag)
  {
    error = "damaged netCDF header: a list has tag " + std::to_string(tag);
    return false;
  }
  // Every element takes at least 4 bytes.
  if (n > in.left() / 4)
  {
    // A count larger than the remaining bytes could hold is taken as a header going on past the
    // prefix, so the caller reads more before judging it.
    in.Short = true;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool skip_attributes(Header& in, std::string& error)
{
  std::uint64_t n = 0;
  if (!list_head(in, 0x0C, n, error))
  {
    return false;
  }
  for (std::uint64_t a = 0; a < n; ++a)
  {
    std::uint64_t type = 0, values = 0;
    if (!in.name() || !in.word(type, 4) || !in.count(values))
    {
      return false;
    }
    // An unknown type has size 0; its values could not be skipped, so it is damage.
    const std::uint64_t size = type_size(type);
    if (size == 0)
    {
      error = "damaged netCDF header: an attribute of type " + std::to_string(type);
      return false;
    }
    // Values are padded to 4: 3 chars take 4 bytes, 5 shorts take 12.
    if (!in.skip(round4(times(values, size))))
    {
      return false;
    }
  }
  return true;
}

} // namespace

//------------------------------------------------------------------------------
NetcdfHeader netcdf_classic_extent(std::string_view head, std::uint64_t& extent, std::string& error)
{
  extent = 0;
  if (head.size() < 4)
  {
    return NetcdfHeader::more;
  }
  // The version sets field widths: version 5 uses 8-byte counts, version 1 4-byte offsets.
  const int version = static_cast<unsigned char>(head[3]);
  if (head.compare(0, 3, "CDF") != 0 || (version != 1 && version != 2 && version != 5))
  {
    error = "not a classic netCDF file";
    return NetcdfHeader::damaged;
  }
  Header in(head, version);
  // Running out of bytes with no message set means more header is needed; a failure that set
  // `error` is damage.
  const auto stop = [&in, &error]()
  { return in.Short && error.empty() ? NetcdfHeader::more : NetcdfHeader::damaged; };

  std::uint64_t numrecs = 0;
  if (!in.count(numrecs))
  {
    return stop();
  }
  // A count of all ones marks a streaming file with no known record count; its record variables
  // then add nothing to the extent.
  const bool streaming = numrecs == (version == 5 ? Huge : 0xFFFFFFFFu);

  std::uint64_t dims = 0;
  if (!list_head(in, 0x0A, dims, error))
  {
    return stop();
  }
  std::vector<std::uint64_t> length;
  for (std::uint64_t d = 0; d < dims; ++d)
  {
    std::uint64_t n = 0;
    if (!in.name() || !in.count(n))
    {
      return stop();
    }
    // Dimension lengths by id; a length of 0 marks the record dimension.
    length.push_back(n);
  }
  if (!skip_attributes(in, error))
  {
    return stop();
  }

  std::uint64_t vars = 0;
  if (!list_head(in, 0x0B, vars, error))
  {
    return stop();
  }
  struct Variable
  {
    std::uint64_t begin = 0;
    std::uint64_t size = 0; // whole, or per record
    bool record = false;
  };
  std::vector<Variable> variables;
  for (std::uint64_t v = 0; v < vars; ++v)
  {
    std::uint64_t rank = 0;
    if (!in.name() || !in.count(rank))
    {
      return stop();
    }
    // Each dimension id takes at least 4 bytes, so a larger rank cannot fit in what is left.
    if (rank > in.left() / 4)
    {
      in.Short = true;
      return stop();
    }
    Variable variable;
    std::uint64_t product = 1;
    for (std::uint64_t r = 0; r < rank; ++r)
    {
      std::uint64_t id = 0;
      if (!in.count(id))
      {
        return stop();
      }
      if (id >= length.size())
      {
        error = "damaged netCDF header: a variable names dimension " + std::to_string(id);
        return NetcdfHeader::damaged;
      }
      // Only a first dimension of length 0 makes a record variable; its size then counts one
      // record.
      if (r == 0 && length[id] == 0)
      {
        variable.record = true;
      }
      else
      {
        product = times(product, length[id]);
      }
    }
    std::uint64_t type = 0, vsize = 0;
    if (!skip_attributes(in, error) || !in.word(type, 4) || !in.count(vsize) ||
      !in.offset(variable.begin))
    {
      return stop();
    }
    const std::uint64_t size = type_size(type);
    if (size == 0)
    {
      error = "damaged netCDF header: a variable of type " + std::to_string(type);
      return NetcdfHeader::damaged;
    }
    // Example: a double over dimensions 10 and 3 has size 240; products saturate at Huge instead
    // of wrapping.
    variable.size = times(product, size);
    variables.push_back(variable);
  }

  // recsize: the record variables' sizes per record, each rounded up to 4, one alone not.
  std::uint64_t recsize = 0;
  std::size_t records = 0;
  for (const Variable& v : variables)
  {
    if (v.record)
    {
      recsize = plus(recsize, round4(v.size));
      ++records;
    }
  }
  // A lone record variable is not padded: one of 3 bytes per record gives recsize 3, while two of
  // 3 and 6 bytes give 4 + 8 = 12.
  if (records == 1)
  {
    for (const Variable& v : variables)
    {
      recsize = v.record ? v.size : recsize;
    }
  }
  for (const Variable& v : variables)
  {
    std::uint64_t end = 0;
    if (!v.record)
    {
      end = plus(v.begin, v.size);
    }
    else if (!streaming && numrecs > 0)
    {
      // The last record starts numrecs - 1 records after begin: begin 100, recsize 12, v.size 6
      // and numrecs 5 end at 100 + 48 + 6 = 154.
      end = plus(plus(v.begin, times(numrecs - 1, recsize)), v.size);
    }
    extent = std::max(extent, end);
  }
  return NetcdfHeader::whole;
}

//------------------------------------------------------------------------------
bool netcdf_file_complete(const std::string& path, bool& classic, std::string& error)
{
  classic = false;
  // Opened at the end so tellg gives the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
  {
    error = std::strerror(errno);
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  std::string head;
  // The header is read in growing pieces: most are a few kB, a file's whole is a bound.
  for (std::uint64_t want = 1 << 16;; want = std::min(size, 4 * want))
  {
    // Reads the first min(want, size) bytes from byte 0 again, want starting at 64 KiB and growing
    // fourfold up to the size.
    head.resize(static_cast<std::size_t>(std::min(want, size)));
    in.seekg(0);
    if (!in.read(head.data(), static_cast<std::streamsize>(head.size())))
    {
      error = "cannot read it: " + std::string(std::strerror(errno));
      return false;
    }
    if (head.size() < 4 ||
      !(head.compare(0, 3, "CDF") == 0 && (head[3] == 1 || head[3] == 2 || head[3] == 5)))
    {
      // True with `classic` false: the caller leaves the check to the library.
      return true; // not a classic file: the library checks the others
    }
    classic = true;
    std::uint64_t extent = 0;
    std::string damage;
    switch (netcdf_classic_extent(head, extent, damage))
    {
      case NetcdfHeader::whole:
        // More bytes described than present means data was cut off; a saturated Huge extent lands
        // here too.
        if (extent > size)
        {
          error = "cut short: it holds " + std::to_string(size) + " bytes of the " +
            std::to_string(extent) + " its netCDF header describes";
          return false;
        }
        return true;
      case NetcdfHeader::damaged:
        error = damage;
        return false;
      case NetcdfHeader::more:
        // Needing more once the whole file is read means the header itself is cut; otherwise a
        // larger prefix is read.
        if (head.size() >= size)
        {
          error = "cut short: the file ends inside its netCDF header";
          return false;
        }
        break;
    }
  }
}

} // namespace csrbf::apps
