// csrbf_warp run as a program: every input format into every output format with the landmarks
// hit, and each kind of bad input refused with its message and status and no output file.
#include <vtkCellArray.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkOBJWriter.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct Outcome
{
  int status;
  std::string err;
};

class CsrbfWarp : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dir = fs::temp_directory_path() /
      ("csrbf_warp_test_" + std::to_string(::getpid()) + "_" +
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  // Runs csrbf_warp with `args` (already quoted where needed) in the test's directory.
  Outcome run(const std::string& args) const
  {
    const std::string err = path("stderr.txt");
    const std::string command =
      "cd '" + dir.string() + "' && '" CSRBF_WARP "' " + args + " 2>'" + err + "' >/dev/null";
    const int raw = std::system(command.c_str());
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    return { WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, text.str() };
  }

  // No file in the directory but the ones the test wrote (no output, no temporary).
  void expect_only(std::initializer_list<std::string> names) const
  {
    for (const auto& entry : fs::directory_iterator(dir))
    {
      const std::string name = entry.path().filename().string();
      if (name == "stderr.txt")
      {
        continue;
      }
      EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
        << "unexpected file " << name;
    }
  }

  fs::path dir;
};

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> sphere()
{
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(24);
  source->SetPhiResolution(17); // a ring of vertices on the equator
  source->Update();
  vtkSmartPointer<vtkPolyData> mesh = source->GetOutput();
  return mesh;
}

//------------------------------------------------------------------------------
void write(vtkPolyData* mesh, const std::string& file)
{
  const std::string ext = fs::path(file).extension().string();
  if (ext == ".vtp")
  {
    vtkNew<vtkXMLPolyDataWriter> w;
    w->SetInputData(mesh);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
  else if (ext == ".vtk")
  {
    vtkNew<vtkPolyDataWriter> w;
    w->SetInputData(mesh);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
  else if (ext == ".stl")
  {
    vtkNew<vtkSTLWriter> w;
    w->SetInputData(mesh);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
  else if (ext == ".ply")
  {
    vtkNew<vtkPLYWriter> w;
    w->SetInputData(mesh);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
  else
  {
    vtkNew<vtkOBJWriter> w;
    w->SetInputData(mesh);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkPolyData> read(const std::string& file)
{
  const std::string ext = fs::path(file).extension().string();
  vtkSmartPointer<vtkPolyData> mesh;
  auto run = [&](auto reader)
  {
    reader->SetFileName(file.c_str());
    reader->Update();
    mesh = reader->GetOutput();
  };
  if (ext == ".vtp")
    run(vtkSmartPointer<vtkXMLPolyDataReader>::New());
  else if (ext == ".vtk")
    run(vtkSmartPointer<vtkPolyDataReader>::New());
  else if (ext == ".stl")
    run(vtkSmartPointer<vtkSTLReader>::New());
  else
    run(vtkSmartPointer<vtkPLYReader>::New());
  return mesh;
}

//------------------------------------------------------------------------------
double distance_to_nearest(vtkPolyData* mesh, const double x[3])
{
  double best = HUGE_VAL;
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    best = std::min(best, std::sqrt(vtkMath::Distance2BetweenPoints(p, x)));
  }
  return best;
}

// Three sphere vertices (the poles and one on the equator) and where the landmarks send them.
const double sources[3][3] = { { 0, 0, 0.5 }, { 0, 0, -0.5 }, { 0.5, 0, 0 } };
const double targets[3][3] = { { 0, 0.05, 0.62 }, { 0.02, 0, -0.45 }, { 0.56, 0.03, 0.01 } };

//------------------------------------------------------------------------------
void write_landmarks(const std::string& file)
{
  std::ofstream out(file);
  out << "# landmarks of the format test\nsx, sy, sz, tx, ty, tz\n\n";
  for (int j = 0; j < 3; ++j)
  {
    out << sources[j][0] << ", " << sources[j][1] << ", " << sources[j][2] << "\t" << targets[j][0]
        << " " << targets[j][1] << " " << targets[j][2] << "\n";
  }
}

} // namespace

//------------------------------------------------------------------------------
// Every readable format into every writable one: the warped source landmarks are points of the
// output at their targets, and the cells are all there.
TEST_F(CsrbfWarp, EveryFormatInAndOutHitsTheLandmarks)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere();
  write_landmarks(path("landmarks.txt"));
  for (const char* in : { ".vtp", ".vtk", ".stl", ".ply", ".obj" })
  {
    write(mesh, path(std::string("in") + in));
    for (const char* out : { ".vtp", ".vtk", ".stl", ".ply" })
    {
      SCOPED_TRACE(std::string(in) + " -> " + out);
      const std::string output = std::string("out") + out;
      const Outcome r = run(std::string("in") + in + " landmarks.txt " + output);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("3 landmarks"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("largest landmark error"), std::string::npos) << r.err;
      vtkSmartPointer<vtkPolyData> warped = read(path(output));
      EXPECT_EQ(warped->GetNumberOfPolys(), mesh->GetNumberOfPolys());
      for (int j = 0; j < 3; ++j)
      {
        // Float output: a few units in the last place of coordinates near 0.5.
        EXPECT_LT(distance_to_nearest(warped, targets[j]), 1e-6) << "landmark " << j;
      }
      fs::remove(path(output));
    }
  }
}

//------------------------------------------------------------------------------
// Strictly local, .vtp to .vtp: points beyond the radius from every landmark keep their exact
// coordinates, ids and point data; the rest of the options parse.
TEST_F(CsrbfWarp, LocalWarpKeepsFarPointsAndPointData)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere();
  write(mesh, path("in.vtp"));
  write_landmarks(path("landmarks.txt"));
  const double radius = 0.3;
  const Outcome r =
    run("in.vtp landmarks.txt out.vtp --affine none --radius=0.3 --regularization 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("radius 0.3"), std::string::npos) << r.err;
  vtkSmartPointer<vtkPolyData> warped = read(path("out.vtp"));
  ASSERT_EQ(warped->GetNumberOfPoints(), mesh->GetNumberOfPoints());
  ASSERT_NE(warped->GetPointData()->GetNormals(), nullptr);
  int far = 0;
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    mesh->GetPoint(i, p);
    warped->GetPoint(i, q);
    bool beyond = true;
    for (const auto& s : sources)
    {
      beyond = beyond && std::sqrt(vtkMath::Distance2BetweenPoints(p, s)) > radius;
    }
    if (beyond)
    {
      ++far;
      EXPECT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "point " << i;
      double n[3], m[3];
      mesh->GetPointData()->GetNormals()->GetTuple(i, n);
      warped->GetPointData()->GetNormals()->GetTuple(i, m);
      EXPECT_NEAR(vtkMath::Dot(n, m), 1.0, 1e-6) << "normal " << i;
    }
  }
  EXPECT_GT(far, mesh->GetNumberOfPoints() / 2);
  for (int j = 0; j < 3; ++j)
  {
    EXPECT_LT(distance_to_nearest(warped, targets[j]), 1e-6);
  }
}

//------------------------------------------------------------------------------
// Each bad input: its status, a message naming the file (and line), and no output left behind.
TEST_F(CsrbfWarp, BadInputsAreRefusedWithoutOutput)
{
  write(sphere(), path("in.vtp"));
  write_landmarks(path("landmarks.txt"));
  std::ofstream(path("nan.txt")) << "0 0 0.5 0 0 0.6\n0.5 0 0 nan 0 0\n";
  std::ofstream(path("malformed.txt")) << "# header comes next\nsx sy sz tx ty tz\n"
                                       << "0 0 0.5 0 0 0.6\n\n0.5 0 0 0.6 zero 0\n";
  std::ofstream(path("five.txt")) << "0 0 0.5 0 0 0.6\n0.5 0 0 0.6 0\n";
  std::ofstream(path("empty.txt")) << "# nothing but comments\n\n   \n";
  std::ofstream(path("text.vtp")) << "this is not a mesh\n";
  std::ofstream(path("text.ply")) << "this is not a mesh\n";
  std::ofstream(path("text.stl")) << "solid x\nnot a facet\n";
  {
    // A mesh of points only, no surface.
    vtkNew<vtkPolyData> cloud;
    vtkNew<vtkPoints> points;
    points->InsertNextPoint(0, 0, 0);
    cloud->SetPoints(points);
    write(cloud, path("cloud.vtp"));
  }

  struct Case
  {
    const char* args;
    int status;
    const char* message;
  };
  const Case cases[] = {
    { "missing.vtp landmarks.txt out.vtp", 1, "csrbf_warp: missing.vtp: No such file" },
    { "in.vtp missing.txt out.vtp", 1, "csrbf_warp: missing.txt: No such file" },
    { "in.xyz landmarks.txt out.vtp", 2, "csrbf_warp: in.xyz: unknown input extension" },
    { "in.vtp landmarks.txt out.obj", 2, "csrbf_warp: out.obj: unknown output extension" },
    { "in.vtp malformed.txt out.vtp", 1, "csrbf_warp: malformed.txt:5: 'zero' is not a number" },
    { "in.vtp five.txt out.vtp", 1, "csrbf_warp: five.txt:2: expected 6 numbers" },
    { "in.vtp empty.txt out.vtp", 1, "csrbf_warp: empty.txt: no landmarks" },
    { "in.vtp nan.txt out.vtp", 1, "csrbf_warp: nan.txt:2: 'nan' is not a finite number" },
    { "text.vtp landmarks.txt out.vtp", 1, "csrbf_warp: text.vtp: cannot read it" },
    { "text.ply landmarks.txt out.vtp", 1, "csrbf_warp: text.ply: cannot read it" },
    { "text.stl landmarks.txt out.vtp", 1, "csrbf_warp: text.stl: " },
    { "cloud.vtp landmarks.txt out.vtp", 1, "csrbf_warp: cloud.vtp: no polygons" },
    { "in.vtp landmarks.txt no/such/dir/out.vtp", 1, "csrbf_warp: no/such/dir/out.vtp: " },
    { "in.vtp landmarks.txt", 2, "usage: csrbf_warp INPUT LANDMARKS OUTPUT" },
    { "in.vtp landmarks.txt out.vtp --radius -1", 2, "--radius needs a finite number" },
    { "in.vtp landmarks.txt out.vtp --affine local", 2, "--affine takes global or none" },
    { "in.vtp landmarks.txt out.vtp --smooth", 2, "unknown option --smooth" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.args);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The message is one line: the last one, or the one before the usage line.
    std::vector<std::string> lines;
    std::istringstream text(r.err);
    for (std::string line; std::getline(text, line);)
    {
      lines.push_back(line);
    }
    ASSERT_GE(lines.size(), c.status == 2 ? 1u : 1u);
    if (c.status == 1)
    {
      EXPECT_NE(lines.back().find(c.message), std::string::npos) << r.err;
    }
    else
    {
      EXPECT_EQ(lines.back().rfind("usage: csrbf_warp", 0), 0u) << r.err;
      EXPECT_LE(lines.size(), 2u) << r.err;
    }
    EXPECT_EQ(r.err.find("ERR|"), std::string::npos) << "VTK's own log leaked: " << r.err;
    expect_only({ "in.vtp",
      "landmarks.txt",
      "nan.txt",
      "malformed.txt",
      "five.txt",
      "empty.txt",
      "text.vtp",
      "text.ply",
      "text.stl",
      "cloud.vtp" });
  }
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarp, HelpGoesToStandardOutput)
{
  const std::string out = path("help.txt");
  const int raw = std::system(("'" CSRBF_WARP "' --help >'" + out + "' 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  std::ifstream in(out);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("usage: csrbf_warp INPUT LANDMARKS OUTPUT", 0), 0u) << first;
}
