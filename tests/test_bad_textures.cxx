// Bad texture files. The textured programs check their image before VTK's BMP reader sees it
// (texture_check.h) and go on with an untextured sphere when it fails; VTK's reader alone
// crashes or aborts on most of these files.
//
//   - Each of the four textured programs, with its image missing, empty, random bytes, truncated
//     or claiming 100000 x 100000 pixels, runs through the driver (a few rendered frames, in a
//     child process): it ends normally and prints exactly one line, naming its file.
//   - The check itself on every truncation of a valid image and on single-byte changes of every
//     header byte: it never accepts a truncated file, and every file it accepts is read by VTK's
//     reader as the image the header announces (in a child process, so that a crash fails the
//     test instead of ending it).
#include "driver.h"
#include "reliability_support.h"
#include "texture_check.h"

#include <gtest/gtest.h>

#include <vtkBMPReader.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

namespace demo = csrbf::demo;
namespace rel = csrbf::reliability;
using Bytes = std::vector<unsigned char>;

void put(Bytes& b, std::size_t at, std::uint32_t value, int bytes)
{
  for (int i = 0; i < bytes; ++i)
  {
    b[at + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

// A 24-bit BMP (40-byte info header) of width x height pixels, of which `rows` rows are present.
Bytes bmp24(int width, int height, int rows)
{
  const std::size_t row = static_cast<std::size_t>((width * 24 + 31) / 32 * 4);
  Bytes b(54 + row * rows, 0);
  b[0] = 'B';
  b[1] = 'M';
  put(b, 2, static_cast<std::uint32_t>(54 + row * height), 4);
  put(b, 10, 54, 4);
  put(b, 14, 40, 4);
  put(b, 18, static_cast<std::uint32_t>(width), 4);
  put(b, 22, static_cast<std::uint32_t>(height), 4);
  put(b, 26, 1, 2);
  put(b, 28, 24, 2);
  put(b, 34, static_cast<std::uint32_t>(row * height), 4);
  for (std::size_t k = 54; k < b.size(); ++k)
  {
    b[k] = static_cast<unsigned char>(k * 7);
  }
  return b;
}

Bytes random_bytes(std::size_t n, unsigned seed)
{
  std::mt19937 random(seed);
  Bytes b(n);
  for (auto& x : b)
  {
    x = static_cast<unsigned char>(random());
  }
  return b;
}

void write(const std::string& file, const Bytes& content)
{
  std::ofstream(file, std::ios::binary)
    .write(
      reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

std::string fresh_directory(const std::string& name)
{
  const std::string dir =
    testing::TempDir() + "csrbf_bad_textures_" + std::to_string(getpid()) + "_" + name;
  mkdir(dir.c_str(), 0700);
  return dir;
}

} // namespace

TEST(BadTextures, EachTexturedProgramRunsToTheEndAndNamesItsFile)
{
  struct Kind
  {
    const char* name;
    bool exists;
    Bytes content;
  };
  const Kind kinds[] = {
    { "missing", false, {} },
    { "empty", true, {} },
    { "random bytes", true, random_bytes(5000, 3) },
    { "truncated",
      true,
      []
      {
        Bytes b = bmp24(64, 32, 32);
        b.resize(b.size() / 2);
        return b;
      }() },
    { "header claiming 100000 x 100000", true, bmp24(100000, 100000, 0) },
  };
  const rel::DisplayHold display; // see DisplayHold: the children open windows in turn
  int k = 0;
  for (const Kind& kind : kinds)
  {
    SCOPED_TRACE(kind.name);
    const std::string dir = fresh_directory(std::to_string(k++));
    for (const char* file : { "earth.bmp", "earth_scull.bmp" })
    {
      if (kind.exists)
      {
        write(dir + "/" + file, kind.content);
      }
    }
    // One process per kind of file runs the four programs, in the directory of the files.
    const rel::ChildResult child = rel::run_in_child(
      [&]
      {
        if (chdir(dir.c_str()) != 0)
        {
          return 3;
        }
        int failed = 0;
        for (const char* name : rel::textured_programs)
        {
          demo::DriverOptions options;
          options.frame_limit = 3;
          options.interact = false;
          failed += demo::run_program(*rel::find_program(name), options) != 0;
        }
        return failed;
      });
    EXPECT_EQ(child.exit_status, 0);
    EXPECT_EQ(child.signal, 0);
    std::string expected;
    for (const char* name : rel::textured_programs)
    {
      expected += std::string(rel::find_program(name)->texture_file) +
        ": missing or unreadable BMP image; the sphere is drawn without texture\n";
    }
    EXPECT_EQ(child.out, expected);
    EXPECT_EQ(child.err, ""); // nothing from VTK's reader: it never saw the file
    for (const char* file : { "earth.bmp", "earth_scull.bmp" })
    {
      std::remove((dir + "/" + file).c_str());
    }
    rmdir(dir.c_str());
  }

  // A valid image in the same setting: no message at all, so the lines above come from the
  // check and not from something else.
  const std::string dir = fresh_directory("valid");
  write(dir + "/earth.bmp", bmp24(64, 32, 32));
  const rel::ChildResult valid = rel::run_in_child(
    [&]
    {
      if (chdir(dir.c_str()) != 0)
      {
        return 3;
      }
      demo::DriverOptions options;
      options.frame_limit = 3;
      options.interact = false;
      return demo::run_program(*rel::find_program("earth_solid"), options);
    });
  EXPECT_EQ(valid.exit_status, 0);
  EXPECT_EQ(valid.out, "");
  EXPECT_EQ(valid.err, "");
  std::remove((dir + "/earth.bmp").c_str());
  rmdir(dir.c_str());
}

TEST(BadTextures, TheCheckRefusesTruncationsAndAcceptsOnlyWhatTheReaderReads)
{
  const Bytes image = bmp24(13, 7, 7); // 13 pixels: rows padded to 40 bytes
  const std::string dir = fresh_directory("mutations");
  const std::string file = dir + "/image.bmp";

  // Every proper prefix of a valid image is refused.
  write(file, image);
  ASSERT_TRUE(demo::texture_file_readable(file.c_str()));
  for (std::size_t size = 0; size < image.size(); ++size)
  {
    write(file, Bytes(image.begin(), image.begin() + static_cast<long>(size)));
    EXPECT_FALSE(demo::texture_file_readable(file.c_str())) << "prefix of " << size << " bytes";
  }

  // Single-byte changes of the file and info headers. Whatever the check accepts must read as
  // the image its header announces: dimensions within the check's limits and a scalar array of
  // that many pixels. Run in a child, where a crash of the reader is seen as a signal.
  const rel::ChildResult child = rel::run_in_child(
    [&]
    {
      int tried = 0;
      int accepted = 0;
      int wrong = 0;
      const unsigned char values[] = { 0x00, 0x01, 0x02, 0x18, 0x28, 0x7f, 0x80, 0xff };
      for (std::size_t at = 0; at < 54; ++at)
      {
        for (unsigned char value : values)
        {
          Bytes mutated = image;
          if (mutated[at] == value)
          {
            continue;
          }
          mutated[at] = value;
          ++tried;
          write(file, mutated);
          if (!demo::texture_file_readable(file.c_str()))
          {
            continue;
          }
          ++accepted;
          vtkNew<vtkBMPReader> reader;
          reader->SetFileName(file.c_str());
          reader->Update();
          int dims[3];
          reader->GetOutput()->GetDimensions(dims);
          vtkDataArray* scalars = reader->GetOutput()->GetPointData()->GetScalars();
          const bool ok = dims[0] >= 1 && dims[0] <= demo::max_texture_side && dims[1] >= 1 &&
            dims[1] <= demo::max_texture_side && scalars &&
            scalars->GetNumberOfTuples() == vtkIdType(dims[0]) * dims[1];
          if (!ok)
          {
            std::printf("byte %zu = %d: accepted, read as %d x %d\n", at, value, dims[0], dims[1]);
            ++wrong;
          }
        }
      }
      std::printf(
        "header changes: %d tried, %d accepted, %d read wrongly\n", tried, accepted, wrong);
      return wrong;
    });
  EXPECT_EQ(child.signal, 0);
  EXPECT_EQ(child.exit_status, 0) << child.out;
  std::printf("%s", child.out.c_str()); // how many changed headers the check accepted
  std::remove(file.c_str());
  rmdir(dir.c_str());
}
