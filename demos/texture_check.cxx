#include "texture_check.h"

#include <vtkBMPReader.h>
#include <vtkNew.h>

#include <cstdint>
#include <fstream>

namespace csrbf::demo
{

namespace
{

//------------------------------------------------------------------------------
// Little-endian unsigned integer of `bytes` bytes at offset `at` of the header.
std::uint32_t read_le(const unsigned char* header, int at, int bytes)
{
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i)
  {
    value = (value << 8) | header[at + i];
  }
  return value;
}

} // namespace

//------------------------------------------------------------------------------
bool texture_file_readable(const char* file_name)
{
  if (!file_name)
  {
    return false;
  }
  vtkNew<vtkBMPReader> reader;
  if (!reader->CanReadFile(file_name))
  {
    return false;
  }

  std::ifstream file(file_name, std::ios::binary | std::ios::ate);
  if (!file)
  {
    return false;
  }
  const std::streamoff file_size = file.tellg();
  unsigned char header[30] = {};
  file.seekg(0);
  if (file_size < static_cast<std::streamoff>(sizeof header) ||
    !file.read(reinterpret_cast<char*>(header), sizeof header))
  {
    return false;
  }
  if (header[0] != 'B' || header[1] != 'M')
  {
    return false;
  }

  // File header: pixel data offset at 10. Info header: its size at 14, then either 32-bit
  // width and height (40 bytes, Windows) or 16-bit ones (12 bytes, OS/2), then planes and depth.
  const std::uint32_t pixel_offset = read_le(header, 10, 4);
  const std::uint32_t info_size = read_le(header, 14, 4);
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint32_t depth = 0;
  if (info_size == 40)
  {
    width = static_cast<std::int32_t>(read_le(header, 18, 4));
    height = static_cast<std::int32_t>(read_le(header, 22, 4));
    depth = read_le(header, 28, 2);
  }
  else if (info_size == 12)
  {
    width = read_le(header, 18, 2);
    height = read_le(header, 20, 2);
    depth = read_le(header, 24, 2);
  }
  else
  {
    return false;
  }
  if (depth != 8 && depth != 24)
  {
    return false;
  }
  if (height < 0)
  {
    height = -height; // rows stored top-down; the reader handles both orders
  }
  if (width < 1 || width > max_texture_side || height < 1 || height > max_texture_side)
  {
    return false;
  }

  // Rows are padded to whole 32-bit words. All sizes fit in 64 bits by the bounds above.
  const std::int64_t row_bytes = (width * depth + 31) / 32 * 4;
  // An 8-bit image carries a 256-entry palette (4 bytes an entry, 3 in the OS/2 layout).
  const std::int64_t palette_bytes = depth == 8 ? 256 * (info_size == 40 ? 4 : 3) : 0;
  const std::int64_t header_bytes = 14 + static_cast<std::int64_t>(info_size) + palette_bytes;
  const std::int64_t data_start =
    pixel_offset > header_bytes ? static_cast<std::int64_t>(pixel_offset) : header_bytes;
  return data_start + row_bytes * height <= file_size;
}

} // namespace csrbf::demo
