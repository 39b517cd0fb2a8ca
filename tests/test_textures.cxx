// The generated sphere textures, read back with the reader the textured programs use.
//
// CSRBF_TEXTURE_DIR is the directory the build writes them to (next to the programs).

#include <vtkBMPReader.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace
{

const char* const TextureNames[] = { "earth.bmp", "earth_scull.bmp" };

std::string texture_path(const char* name)
{
  return std::string(CSRBF_TEXTURE_DIR) + "/" + name;
}

// Mean brightness (0..255) and share of ocean-blue pixels over rows [row0, row1) of the image;
// row 0 is the bottom row, as the reader delivers it.
struct RowStats
{
  double brightness;
  double blue_share;
};

RowStats row_stats(vtkImageData* image, int row0, int row1)
{
  int dims[3];
  image->GetDimensions(dims);
  double brightness = 0.0;
  long blue = 0, count = 0;
  for (int j = row0; j < row1; ++j)
  {
    for (int i = 0; i < dims[0]; ++i)
    {
      const auto* p = static_cast<unsigned char*>(image->GetScalarPointer(i, j, 0));
      brightness += (p[0] + p[1] + p[2]) / 3.0;
      blue += (p[2] > p[0] + 40 && p[2] > p[1] + 10) ? 1 : 0;
      ++count;
    }
  }
  return { brightness / count, static_cast<double>(blue) / count };
}

} // namespace

TEST(Textures, ReaderAcceptsBothFilesWithTheirSize)
{
  for (const char* name : TextureNames)
  {
    SCOPED_TRACE(name);
    const std::string path = texture_path(name);
    vtkNew<vtkBMPReader> reader;
    ASSERT_NE(reader->CanReadFile(path.c_str()), 0);
    reader->SetFileName(path.c_str());
    reader->Update();
    vtkImageData* image = reader->GetOutput();
    int dims[3];
    image->GetDimensions(dims);
    EXPECT_EQ(dims[0], 1024);
    EXPECT_EQ(dims[1], 512);
    EXPECT_EQ(dims[2], 1);
    EXPECT_EQ(image->GetNumberOfScalarComponents(), 3);
    EXPECT_EQ(image->GetScalarType(), VTK_UNSIGNED_CHAR);
  }
}

// The sphere source puts the north pole at the top of the image (the reader's last rows):
// both caps are ice, the tropics are mostly ocean, and the picture is not upside down or skewed
// (a wrong row padding or pixel order would smear the caps into the middle rows).
TEST(Textures, EarthHasIceCapsAndOceans)
{
  vtkNew<vtkBMPReader> reader;
  const std::string path = texture_path("earth.bmp");
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  const RowStats north = row_stats(image, 500, 512);
  const RowStats south = row_stats(image, 0, 12);
  const RowStats tropics = row_stats(image, 192, 320);
  EXPECT_GT(north.brightness, 200.0);
  EXPECT_GT(south.brightness, 200.0);
  EXPECT_LT(tropics.brightness, 120.0);
  EXPECT_GT(tropics.blue_share, 0.4);
  EXPECT_LT(tropics.blue_share, 0.9);
}

// The map wraps around the sphere: the first and the last column meet at the date line and
// differ no more than neighbouring columns do elsewhere.
TEST(Textures, EarthHasNoSeamAtTheDateLine)
{
  vtkNew<vtkBMPReader> reader;
  const std::string path = texture_path("earth.bmp");
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  auto column_step = [image](int a, int b)
  {
    double sum = 0.0;
    for (int j = 0; j < 512; ++j)
    {
      const auto* p = static_cast<unsigned char*>(image->GetScalarPointer(a, j, 0));
      const auto* q = static_cast<unsigned char*>(image->GetScalarPointer(b, j, 0));
      for (int c = 0; c < 3; ++c)
      {
        sum += std::abs(p[c] - q[c]);
      }
    }
    return sum / (3 * 512);
  };
  double typical = 0.0;
  for (int i = 100; i < 1000; i += 100)
  {
    typical += column_step(i, i + 1) / 9.0;
  }
  EXPECT_LT(column_step(1023, 0), 2.0 * typical + 1.0);
}

// The skull stands upright on the sphere: at the emblem's longitude (the middle column), 30
// degrees north lies on the bone of the cranium, 30 degrees south below the jaw.
TEST(Textures, SkullStandsUpright)
{
  vtkNew<vtkBMPReader> reader;
  const std::string path = texture_path("earth_scull.bmp");
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  auto brightness = [image](int row)
  {
    double sum = 0.0;
    for (int j = row - 2; j <= row + 2; ++j)
    {
      for (int i = 510; i < 515; ++i)
      {
        const auto* p = static_cast<unsigned char*>(image->GetScalarPointer(i, j, 0));
        sum += (p[0] + p[1] + p[2]) / 3.0;
      }
    }
    return sum / 25.0;
  };
  const int north30 = 511 - 171, south30 = 511 - 341; // rows of +30 and -30 degrees
  EXPECT_GT(brightness(north30), 170.0);
  EXPECT_LT(brightness(south30), 120.0);
}
