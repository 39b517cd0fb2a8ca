// Scene construction: the cube mesh, the clip-plane view and the program variants' settings.
// Builds real windows (one render each): run under Xvfb.
#include "cube.h"
#include "scene.h"
#include "vtkShapeTransform.h"

#include <gtest/gtest.h>
#include <vtkActor.h>
#include <vtkAlgorithmOutput.h>
#include <vtkBMPReader.h>
#include <vtkCellArray.h>
#include <vtkClipPolyData.h>
#include <vtkLinearSubdivisionFilter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkPropCollection.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkTexture.h>
#include <vtkTransformPolyDataFilter.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace csrbf::demo;

namespace
{

const Program sphere_clip = { "sphere_clip",
  Family::A,
  nullptr,
  render_clip_plane,
  false,
  MotionVariant::A };
const Program earth_wire = { "earth_wire",
  Family::A,
  "earth.bmp",
  render_wireframe,
  false,
  MotionVariant::A };
const Program sphere_solid = { "sphere_solid",
  Family::A,
  nullptr,
  render_solid,
  false,
  MotionVariant::A };
const Program cube_wire_cos = { "cube_wire_cos",
  Family::B,
  nullptr,
  render_wireframe,
  false,
  MotionVariant::B1 };
const Program cube_smooth = { "cube_smooth",
  Family::B,
  nullptr,
  render_solid,
  true,
  MotionVariant::B2 };

// A small valid 24-bit BMP.
void write_bmp(const std::string& file)
{
  const int width = 8;
  const int height = 4;
  const int row = width * 3;
  std::vector<unsigned char> b(54 + row * height, 128);
  auto put = [&](int at, std::uint32_t value, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
    {
      b[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<std::uint32_t>(b.size()), 4);
  put(6, 0, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, width, 4);
  put(22, height, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  for (int i = 30; i < 54; ++i)
  {
    b[i] = 0;
  }
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<char*>(b.data()), b.size());
}

// Each test builds its scenes in a scratch working directory, where the texture images are
// read from.
class SceneTest : public testing::Test
{
protected:
  void SetUp() override
  {
    char buffer[4096];
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    this->Home = buffer;
    this->Dir = testing::TempDir() + "scene_test_" + std::to_string(getpid());
    mkdir(this->Dir.c_str(), 0700);
    ASSERT_EQ(chdir(this->Dir.c_str()), 0);
    std::remove("earth.bmp"); // left by an earlier process with the same id that crashed
  }
  void TearDown() override
  {
    std::remove("earth.bmp");
    ASSERT_EQ(chdir(this->Home.c_str()), 0);
    rmdir(this->Dir.c_str());
  }

  Scene Build(const Program& program)
  {
    const FamilyConstants constants = family_constants(program.family);
    return build_scene(program, constants.initial_centre);
  }

  std::string Home;
  std::string Dir;
};

// Smallest and largest y of the points that the cells of `data` use.
std::pair<double, double> used_y_range(vtkPolyData* data)
{
  std::pair<double, double> range(1e300, -1e300);
  for (vtkIdType c = 0; c < data->GetNumberOfCells(); ++c)
  {
    vtkIdType n;
    const vtkIdType* ids;
    data->GetCellPoints(c, n, ids);
    for (vtkIdType k = 0; k < n; ++k)
    {
      const double y = data->GetPoint(ids[k])[1];
      range.first = std::min(range.first, y);
      range.second = std::max(range.second, y);
    }
  }
  return range;
}

bool shown(const Scene& scene, vtkActor* actor)
{
  return scene.renderer->GetViewProps()->IsItemPresent(actor) != 0;
}

} // namespace

TEST_F(SceneTest, SubdividedCubeHas386PointsAnd768TrianglesPassedThroughUnchanged)
{
  Scene scene = this->Build(sphere_solid);
  vtkPolyData* mesh = scene.subdivision->GetOutput();
  EXPECT_EQ(mesh->GetNumberOfPoints(), 386);
  EXPECT_EQ(mesh->GetNumberOfPolys(), 768);
  EXPECT_EQ(mesh->GetPolys()->IsHomogeneous(), 3);
  vtkPolyData* deformed = scene.transform_filter->GetOutput();
  ASSERT_EQ(deformed->GetNumberOfPoints(), 386);
  for (vtkIdType i = 0; i < 386; ++i)
  {
    double a[3];
    double b[3];
    mesh->GetPoint(i, a);
    deformed->GetPoint(i, b);
    ASSERT_EQ(a[0], b[0]);
    ASSERT_EQ(a[1], b[1]);
    ASSERT_EQ(a[2], b[2]);
  }
  release_scene(scene);
}

// The stand-alone cube (csrbf_deform's default mesh) is the programs' cube at rest, in both
// families: the same points, bit for bit, and the same triangles.
TEST_F(SceneTest, StandAloneCubeIsTheProgramsCubeAtRest)
{
  for (const Program* program : { &sphere_solid, &cube_smooth })
  {
    SCOPED_TRACE(program->name);
    Scene scene = this->Build(*program);
    vtkPolyData* shown = scene.subdivision->GetOutput();
    vtkPolyData* cube =
      csrbf::view::new_subdivided_cube(family_constants(program->family).half_size);
    ASSERT_EQ(cube->GetNumberOfPoints(), shown->GetNumberOfPoints());
    ASSERT_EQ(cube->GetNumberOfPolys(), shown->GetNumberOfPolys());
    for (vtkIdType i = 0; i < cube->GetNumberOfPoints(); ++i)
    {
      double a[3];
      double b[3];
      cube->GetPoint(i, a);
      shown->GetPoint(i, b);
      ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "point " << i;
    }
    for (vtkIdType c = 0; c < cube->GetNumberOfPolys(); ++c)
    {
      vtkIdType n, m;
      const vtkIdType* p;
      const vtkIdType* q;
      cube->GetCellPoints(c, n, p);
      shown->GetCellPoints(c, m, q);
      ASSERT_EQ(n, m);
      ASSERT_TRUE(std::equal(p, p + n, q)) << "cell " << c;
    }
    cube->Delete();
    release_scene(scene);
  }
}

// Every cube triangle's normal (right-hand rule) points away from the centre, along the axis
// of its face, in both families.
TEST_F(SceneTest, CubeTrianglesFaceOutward)
{
  for (const Program* program : { &sphere_solid, &cube_wire_cos })
  {
    SCOPED_TRACE(program->name);
    Scene scene = this->Build(*program);
    const double h = family_constants(program->family).half_size;
    vtkPolyData* cube = scene.cube;
    ASSERT_EQ(cube->GetNumberOfCells(), 12);
    for (vtkIdType c = 0; c < 12; ++c)
    {
      vtkIdType n;
      const vtkIdType* ids;
      cube->GetCellPoints(c, n, ids);
      ASSERT_EQ(n, 3);
      double p[3][3];
      for (int k = 0; k < 3; ++k)
      {
        cube->GetPoint(ids[k], p[k]);
      }
      double u[3];
      double v[3];
      for (int i = 0; i < 3; ++i)
      {
        u[i] = p[1][i] - p[0][i];
        v[i] = p[2][i] - p[0][i];
      }
      const double normal[3] = {
        u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]
      };
      // The face: the axis on which the three corners agree.
      int axis = -1;
      for (int i = 0; i < 3; ++i)
      {
        if (p[0][i] == p[1][i] && p[1][i] == p[2][i])
        {
          axis = i;
        }
      }
      ASSERT_GE(axis, 0) << "cell " << c;
      EXPECT_NEAR(std::fabs(p[0][axis]), h, 1e-6);
      EXPECT_GT(normal[axis] * p[0][axis], 0) << "cell " << c << " faces inward";
      EXPECT_EQ(normal[(axis + 1) % 3], 0);
      EXPECT_EQ(normal[(axis + 2) % 3], 0);
    }
    release_scene(scene);
  }
}

// sphere_clip: the cube mapper draws the part with y < 0 as the translucent blue cube, the clip
// actor the part with y > 0 as a white wireframe.
TEST_F(SceneTest, ClipPlaneViewDrawsTheTwoHalves)
{
  Scene scene = this->Build(sphere_clip);
  ASSERT_NE(scene.clip, nullptr);
  vtkPolyData* lower = vtkPolyData::SafeDownCast(scene.cube_mapper->GetInputDataObject(0, 0));
  vtkPolyData* upper = vtkPolyData::SafeDownCast(scene.clip_mapper->GetInputDataObject(0, 0));
  ASSERT_EQ(lower, scene.clip->GetOutput(0));
  ASSERT_EQ(upper, scene.clip->GetOutput(1));
  ASSERT_GT(lower->GetNumberOfPolys(), 0);
  ASSERT_GT(upper->GetNumberOfPolys(), 0);
  // The two outputs share one point set: look at the points their cells use.
  EXPECT_LE(used_y_range(lower).second, 1e-6);
  EXPECT_NEAR(used_y_range(lower).first, -1.7, 1e-6);
  EXPECT_GE(used_y_range(upper).first, -1e-6);
  EXPECT_NEAR(used_y_range(upper).second, 1.7, 1e-6);

  vtkProperty* cube = scene.cube_actor->GetProperty();
  EXPECT_EQ(cube->GetRepresentation(), VTK_SURFACE);
  EXPECT_DOUBLE_EQ(cube->GetOpacity(), 0.6);
  EXPECT_DOUBLE_EQ(cube->GetColor()[2], 0.7);
  vtkProperty* wire = scene.clip_actor->GetProperty();
  EXPECT_EQ(wire->GetRepresentation(), VTK_WIREFRAME);
  EXPECT_DOUBLE_EQ(wire->GetColor()[0] + wire->GetColor()[1] + wire->GetColor()[2], 3.0);
  EXPECT_TRUE(shown(scene, scene.clip_actor));
  EXPECT_TRUE(shown(scene, scene.cube_actor));
  EXPECT_TRUE(shown(scene, scene.sphere_actor));
  release_scene(scene);
}

// The settings that tell the programs apart.
TEST_F(SceneTest, ProgramVariants)
{
  write_bmp("earth.bmp");
  struct Case
  {
    const Program* program;
    const char* title; // nullptr: none set
    bool sphere_shown;
    bool textured;
    int representation;
    bool normals;
  };
  const Case cases[] = {
    { &sphere_solid, nullptr, true, false, VTK_SURFACE, false },
    { &earth_wire, nullptr, true, true, VTK_WIREFRAME, false },
    { &cube_wire_cos, "Morvelle Demo", false, false, VTK_WIREFRAME, false },
    { &cube_smooth, "Morvelle Demo", false, false, VTK_SURFACE, true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.program->name);
    testing::internal::CaptureStdout();
    Scene scene = this->Build(*c.program);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(scene.window->GetSize()[0], 640);
    EXPECT_EQ(scene.window->GetSize()[1], 480);
    if (c.title)
    {
      EXPECT_STREQ(scene.window->GetWindowName(), c.title);
    }
    EXPECT_EQ(shown(scene, scene.sphere_actor), c.sphere_shown);
    EXPECT_TRUE(shown(scene, scene.cube_actor));
    EXPECT_EQ(scene.renderer->GetViewProps()->GetNumberOfItems(), c.sphere_shown ? 2 : 1);
    EXPECT_EQ(scene.cube_actor->GetProperty()->GetRepresentation(), c.representation);
    EXPECT_EQ(scene.normals != nullptr, c.normals);
    EXPECT_EQ(scene.clip, nullptr);
    double background[3];
    scene.renderer->GetBackground(background);
    EXPECT_DOUBLE_EQ(background[0], 0.45);
    // Textured spheres get no colour, red ones no texture.
    const double* colour = scene.sphere_actor->GetProperty()->GetColor();
    if (c.textured)
    {
      ASSERT_NE(scene.texture, nullptr);
      EXPECT_EQ(scene.sphere_actor->GetTexture(), scene.texture);
      EXPECT_TRUE(scene.texture->GetInterpolate());
      EXPECT_STREQ(scene.reader->GetFileName(), "earth.bmp");
      EXPECT_EQ(colour[0] + colour[1] + colour[2], 3.0);
    }
    else
    {
      EXPECT_EQ(scene.sphere_actor->GetTexture(), nullptr);
      EXPECT_DOUBLE_EQ(colour[0], 0.9);
      EXPECT_EQ(colour[1] + colour[2], 0.0);
    }
    // The family B cube is white and opaque, the family A cube blue and translucent.
    const double* cube = scene.cube_actor->GetProperty()->GetColor();
    if (c.program->family == Family::B)
    {
      EXPECT_EQ(cube[0] + cube[1] + cube[2], 3.0);
      EXPECT_EQ(scene.cube_actor->GetProperty()->GetOpacity(), 1.0);
    }
    else
    {
      EXPECT_DOUBLE_EQ(cube[2], 0.7);
      EXPECT_DOUBLE_EQ(scene.cube_actor->GetProperty()->GetOpacity(), 0.6);
    }
    release_scene(scene);
  }
}

// A texture image that is missing or unreadable is named in one line and left out.
TEST_F(SceneTest, UnusableTextureLeavesTheSphereUntextured)
{
  for (bool present : { false, true })
  {
    SCOPED_TRACE(present ? "bare BM header" : "missing");
    if (present)
    {
      std::ofstream("earth.bmp", std::ios::binary) << "BM";
    }
    testing::internal::CaptureStdout();
    Scene scene = this->Build(earth_wire);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
      "earth.bmp: missing or unreadable BMP image; the sphere is drawn without texture\n");
    EXPECT_EQ(scene.texture, nullptr);
    EXPECT_EQ(scene.reader, nullptr);
    EXPECT_EQ(scene.sphere_actor->GetTexture(), nullptr);
    scene.window->Render(); // does not crash
    release_scene(scene);
  }
}

// Without a reachable X server the scene reports it instead of crashing at the first render,
// and creates nothing. The same path catches a connection that a busy server drops.
TEST_F(SceneTest, UnreachableDisplayIsReportedNotACrash)
{
  const char* saved = std::getenv("DISPLAY");
  const std::string display = saved ? saved : "";
  setenv("DISPLAY", ":65000", 1); // no server listens there
  const char* thrown = nullptr;
  try
  {
    Scene scene = this->Build(sphere_solid);
    release_scene(scene);
  }
  catch (const char* message)
  {
    thrown = message;
  }
  if (saved)
  {
    setenv("DISPLAY", display.c_str(), 1);
  }
  else
  {
    unsetenv("DISPLAY");
  }
  EXPECT_EQ(thrown, no_x_display_message);

  // The display is back: the next scene opens its own connection and renders.
  Scene scene = this->Build(sphere_solid);
  EXPECT_NE(scene.display, nullptr);
  EXPECT_EQ(scene.window->GetGenericDisplayId(), scene.display);
  release_scene(scene);
  EXPECT_EQ(scene.display, nullptr);
}
