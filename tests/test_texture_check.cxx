// The texture check: which BMP files may be handed to VTK's reader.
#include "texture_check.h"

#include <gtest/gtest.h>
#include <vtkBMPReader.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using csrbf::demo::texture_file_readable;

namespace
{

using Bytes = std::vector<unsigned char>;

// Writes the low `bytes` bytes of value at offset `at`, least significant first, as BMP header
// fields are stored.
void put(Bytes& b, std::size_t at, std::uint32_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
  {
    b[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// A BMP image of the given header fields; `pixel_rows` rows of pixel data are present.
Bytes bmp(int width, int height, int info_size, int depth, int pixel_rows)
{
  // Only 8-bit images get a palette of 256 entries: 3 bytes each after a 12-byte header, 4 bytes
  // each otherwise.
  const int palette = depth == 8 ? 256 * (info_size == 12 ? 3 : 4) : 0;
  // Pixel data starts after the 14-byte file header, the info header and the palette.
  const std::size_t offset = 14 + info_size + palette;
  // Each row is padded to a multiple of 4 bytes; e.g. width 5 at 24 bits gives (120 + 31) / 32 * 4
  // = 16 bytes.
  const std::size_t row = static_cast<std::size_t>((width * depth + 31) / 32 * 4);
  // Zero-filled, so the palette and pixels are black and unset header fields are 0.
  Bytes b(offset + row * pixel_rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  put(b, 2, static_cast<std::uint32_t>(b.size()), 4);
  put(b, 10, static_cast<std::uint32_t>(offset), 4);
  put(b, 14, info_size, 4);
  // A 12-byte header stores width and height in 16 bits; the larger headers use 32 bits.
  if (info_size == 12)
  {
    put(b, 18, width, 2);
    put(b, 20, height, 2);
    put(b, 22, 1, 2);
    put(b, 24, depth, 2);
  }
  else
  {
    put(b, 18, static_cast<std::uint32_t>(width), 4);
    // A negative height wraps to its two's-complement bits, which marks top-down row order.
    put(b, 22, static_cast<std::uint32_t>(height), 4);
    put(b, 26, 1, 2);
    put(b, 28, depth, 2);
  }
  return b;
}

Bytes random_bytes(std::size_t n)
{
  // A fixed seed gives the same bytes on every run.
  std::mt19937 random(11);
  Bytes b(n);
  for (auto& x : b)
  {
    x = static_cast<unsigned char>(random());
  }
  // The first byte is never 'B', so the content cannot carry the BM signature.
  b[0] = 'x';
  return b;
}

struct Case
{
  const char* name;
  Bytes content;
  bool write; // false: the file does not exist
  bool readable;
  int width, height; // dimensions VTK reads from an accepted file
};

} // namespace

TEST(TextureCheck, AcceptsOnlyFilesTheReaderHandles)
{
  // Cases with readable false need no dimensions, so they carry 0, 0.
  const std::vector<Case> cases = {
    { "missing", {}, false, false, 0, 0 },
    { "empty", {}, true, false, 0, 0 },
    { "random bytes", random_bytes(4000), true, false, 0, 0 },
    { "bare BM", { 'B', 'M' }, true, false, 0, 0 },
    { "header only", bmp(64, 64, 40, 24, 0), true, false, 0, 0 },
    { "truncated pixel data", bmp(64, 64, 40, 24, 32), true, false, 0, 0 },
    { "huge dimensions", bmp(100000, 100000, 40, 24, 1), true, false, 0, 0 },
    { "zero width", bmp(0, 4, 40, 24, 4), true, false, 0, 0 },
    { "32 bits per pixel", bmp(4, 2, 40, 32, 2), true, false, 0, 0 },
    { "version 4 info header", bmp(4, 2, 108, 24, 2), true, false, 0, 0 },
    { "24-bit", bmp(5, 3, 40, 24, 3), true, true, 5, 3 },
    { "24-bit top-down", bmp(4, -2, 40, 24, 2), true, true, 4, 2 },
    { "8-bit with palette", bmp(6, 4, 40, 8, 4), true, true, 6, 4 },
    { "OS/2 header", bmp(3, 3, 12, 24, 3), true, true, 3, 3 },
  };
  const std::string dir = testing::TempDir();
  int n = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A distinct name per case, so one case's file cannot satisfy another.
    const std::string file = dir + "texture_check_" + std::to_string(n++) + ".bmp";
    // Cleared first so the "missing" case really finds no file.
    std::remove(file.c_str());
    if (c.write)
    {
      // The temporary stream is closed at the end of the statement, so the bytes are on disk
      // before the check.
      std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.content.data()), c.content.size());
    }
    EXPECT_EQ(texture_file_readable(file.c_str()), c.readable);
    if (c.readable)
    {
      // An accepted file is safe for the reader and gives the announced image.
      vtkNew<vtkBMPReader> reader;
      reader->SetFileName(file.c_str());
      reader->Update();
      int dims[3];
      reader->GetOutput()->GetDimensions(dims);
      EXPECT_EQ(dims[0], c.width);
      // The top-down case, written with height -2, is expected to read back with height 2.
      EXPECT_EQ(dims[1], c.height);
    }
    std::remove(file.c_str());
  }
  EXPECT_FALSE(texture_file_readable(nullptr));
}

#ifdef CSRBF_TEXTURE_DIR
TEST(TextureCheck, AcceptsTheProgramsImages)
{
  for (const char* name : { "earth.bmp", "earth_scull.bmp" })
  {
    EXPECT_TRUE(texture_file_readable((std::string(CSRBF_TEXTURE_DIR) + "/" + name).c_str()))
      << name;
  }
}
#endif
