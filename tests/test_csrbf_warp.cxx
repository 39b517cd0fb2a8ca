// csrbf_warp run as a program: every input format into every output format with the landmarks
// hit, a tetrahedral mesh morphed from its boundary's displacement (and refused when the warp
// folds it), and each kind of bad input refused with its message and status and no output file.
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataSetReader.h>
#include <vtkDataSetSurfaceFilter.h>
#include <vtkDataSetTriangleFilter.h>
#include <vtkDataSetWriter.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkImageData.h>
#include <vtkMath.h>
#include <vtkMeshQuality.h>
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
#include <vtkStructuredGrid.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLDataSetWriter.h>
#include <vtkXMLGenericDataObjectReader.h>
#include <vtkXMLPDataSetWriter.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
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

  // The names of the files in the directory, but for the captured standard error.
  std::set<std::string> files() const
  {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
    {
      if (entry.path().filename() != "stderr.txt")
      {
        names.insert(entry.path().filename().string());
      }
    }
    return names;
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

//------------------------------------------------------------------------------
// Writes any data set by extension: .vtu/.vts/.vtp through VTK's XML writer, the parallel
// .pvtu/.pvts/.pvtp in two pieces, .vtk in VTK's legacy format.
void write_data(vtkDataObject* data, const std::string& file)
{
  const std::string ext = fs::path(file).extension().string();
  if (ext == ".vtk")
  {
    vtkNew<vtkDataSetWriter> w;
    w->SetInputData(data);
    w->SetFileName(file.c_str());
    w->SetFileTypeToBinary();
    ASSERT_EQ(w->Write(), 1);
  }
  else if (ext.rfind(".pvt", 0) == 0)
  {
    vtkNew<vtkXMLPDataSetWriter> w;
    w->SetInputData(data);
    w->SetFileName(file.c_str());
    w->SetNumberOfPieces(2);
    w->SetStartPiece(0);
    w->SetEndPiece(1);
    ASSERT_EQ(w->Write(), 1);
  }
  else
  {
    vtkNew<vtkXMLDataSetWriter> w;
    w->SetInputData(data);
    w->SetFileName(file.c_str());
    ASSERT_EQ(w->Write(), 1);
  }
}

//------------------------------------------------------------------------------
// Reads any data set that csrbf_warp writes; null when the file is not there.
vtkSmartPointer<vtkDataSet> read_data(const std::string& file)
{
  if (!fs::exists(file))
  {
    return nullptr;
  }
  const std::string ext = fs::path(file).extension().string();
  if (ext == ".vtk")
  {
    vtkNew<vtkDataSetReader> r;
    r->SetFileName(file.c_str());
    r->ReadAllScalarsOn();
    r->ReadAllVectorsOn();
    r->Update();
    return vtkDataSet::SafeDownCast(r->GetOutputDataObject(0));
  }
  if (ext == ".stl" || ext == ".ply")
  {
    return read(file);
  }
  vtkNew<vtkXMLGenericDataObjectReader> r;
  r->SetFileName(file.c_str());
  r->Update();
  return vtkDataSet::SafeDownCast(r->GetOutputDataObject(0));
}

//------------------------------------------------------------------------------
double distance_to_nearest_point(vtkDataSet* mesh, const double x[3])
{
  double best = HUGE_VAL;
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    best = std::min(best, std::sqrt(vtkMath::Distance2BetweenPoints(mesh->GetPoint(i), x)));
  }
  return best;
}

//------------------------------------------------------------------------------
// The image data of a block [-0.5, 0.5]^3 with 6 points a side.
vtkSmartPointer<vtkImageData> block_image()
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(6, 6, 6);
  image->SetOrigin(-0.5, -0.5, -0.5);
  image->SetSpacing(0.2, 0.2, 0.2);
  return image;
}

//------------------------------------------------------------------------------
// The block cut into tetrahedra (625 of them, all of positive volume), with double points, a
// point array "height" (active scalars) and a cell array "cell_id".
vtkSmartPointer<vtkUnstructuredGrid> tetrahedral_block()
{
  vtkNew<vtkDataSetTriangleFilter> cut;
  cut->SetInputData(block_image());
  cut->Update();
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  grid->ShallowCopy(cut->GetOutput());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->DeepCopy(cut->GetOutput()->GetPoints());
  grid->SetPoints(points);
  vtkNew<vtkDoubleArray> height;
  height->SetName("height");
  vtkNew<vtkIdTypeArray> cell_id;
  cell_id->SetName("cell_id");
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
  {
    height->InsertNextValue(grid->GetPoint(i)[2]);
  }
  for (vtkIdType i = 0; i < grid->GetNumberOfCells(); ++i)
  {
    cell_id->InsertNextValue(i);
  }
  grid->GetPointData()->SetScalars(height);
  grid->GetCellData()->AddArray(cell_id);
  return grid;
}

//------------------------------------------------------------------------------
// The block as a structured grid of hexahedra.
vtkSmartPointer<vtkStructuredGrid> structured_block()
{
  vtkSmartPointer<vtkImageData> image = block_image();
  auto grid = vtkSmartPointer<vtkStructuredGrid>::New();
  grid->SetDimensions(image->GetDimensions());
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < image->GetNumberOfPoints(); ++i)
  {
    points->InsertNextPoint(image->GetPoint(i));
  }
  grid->SetPoints(points);
  return grid;
}

//------------------------------------------------------------------------------
// The boundary surface of `mesh`, with the ids of its points in `mesh`.
vtkSmartPointer<vtkPolyData> boundary_of(vtkDataSet* mesh, std::vector<vtkIdType>& ids)
{
  vtkNew<vtkDataSetSurfaceFilter> surface;
  surface->SetInputData(mesh);
  surface->PassThroughPointIdsOn();
  surface->Update();
  vtkSmartPointer<vtkPolyData> boundary = surface->GetOutput();
  vtkDataArray* original = boundary->GetPointData()->GetArray("vtkOriginalPointIds");
  ids.clear();
  for (vtkIdType i = 0; i < boundary->GetNumberOfPoints(); ++i)
  {
    ids.push_back(static_cast<vtkIdType>(original->GetTuple1(i)));
  }
  boundary->GetPointData()->Initialize();
  return boundary;
}

//------------------------------------------------------------------------------
// A 3-component point array of `mesh` from a function of the point; active vectors when asked.
template<class F>
vtkSmartPointer<vtkDoubleArray> add_vectors(vtkPointSet* mesh, const char* name, F f, bool active)
{
  auto array = vtkSmartPointer<vtkDoubleArray>::New();
  array->SetName(name);
  array->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double d[3];
    f(mesh->GetPoint(i), d);
    array->InsertNextTuple(d);
  }
  if (active)
  {
    mesh->GetPointData()->SetVectors(array);
  }
  else
  {
    mesh->GetPointData()->AddArray(array);
  }
  return array;
}

// A moderate displacement of the block's boundary: it bends (the end x = 0.5 rises by 0.05) and
// bulges sideways by up to 0.03.
void bend(const double x[3], double d[3])
{
  d[0] = 0.03 * std::cos(vtkMath::Pi() * x[1]);
  d[1] = 0;
  d[2] = 0.05 * (x[0] + 0.5) * (x[0] + 0.5);
}

// An extreme one: the upper half moves down by 1.5 times the height, through the lower half.
void crush(const double x[3], double d[3])
{
  d[0] = d[1] = 0;
  d[2] = x[2] > 0 ? -1.5 : 0;
}

//------------------------------------------------------------------------------
// The cells of a tetrahedral mesh with a scaled Jacobian <= 0, by VTK's mesh quality filter.
int inverted_cells(vtkDataSet* mesh)
{
  vtkNew<vtkMeshQuality> quality;
  quality->SetInputData(mesh);
  quality->SetTetQualityMeasureToScaledJacobian();
  quality->Update();
  vtkDataArray* q = quality->GetOutput()->GetCellData()->GetArray("Quality");
  int inverted = 0;
  for (vtkIdType i = 0; i < q->GetNumberOfTuples(); ++i)
  {
    inverted += q->GetTuple1(i) <= 0;
  }
  return inverted;
}

//------------------------------------------------------------------------------
// The text of a file, and a file of that text.
std::string slurp(const std::string& file)
{
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void spill(const std::string& file, const std::string& text)
{
  std::ofstream(file, std::ios::binary) << text;
}

// `text` with the value of its nth (from 0) attribute `name` replaced by `value`.
std::string with_attribute(std::string text,
  const std::string& name,
  int nth,
  const std::string& value)
{
  std::size_t at = 0;
  for (int k = 0; k <= nth; ++k)
  {
    at = text.find(" " + name + "=\"", at);
    if (at == std::string::npos)
    {
      ADD_FAILURE() << "no attribute " << name << " number " << nth;
      return text;
    }
    at += name.size() + 3;
  }
  return text.replace(at, text.find('"', at) - at, value);
}

// The grid of structured_block() (6 x 6 x 6 points) as a parallel file `name`.pvts of two
// pieces, k from 0 to 2 and from 2 to 5 (sharing a plane, as VTK's writer splits a grid), both
// piece files holding the whole grid; then `edit` applied to the parallel file's text.
void write_split_grid(vtkDataObject* grid,
  const std::string& dir,
  const std::string& name,
  const std::function<std::string(std::string)>& edit)
{
  write_data(grid, dir + "/" + name + ".pvts");
  std::string text = slurp(dir + "/" + name + ".pvts");
  text = with_attribute(text, "Extent", 0, "0 5 0 5 0 2");
  text = with_attribute(text, "Extent", 1, "0 5 0 5 2 5");
  spill(dir + "/" + name + ".pvts", edit(text));
}

//------------------------------------------------------------------------------
// `mesh` written compressed (zlib) with 64-bit headers, in one of the XML writer's data modes
// (0 appended raw, 1 appended base64, 2 inline base64), then damaged as an edit or a converter
// may damage it: the header_type attribute gone, so that the reader takes the headers for 32-bit
// words, the block size among them 0. VTK 9.1's reader then divides by that 0 (SIGFPE).
void write_without_header_type(vtkPolyData* mesh, const std::string& file, int mode)
{
  vtkNew<vtkXMLPolyDataWriter> w;
  w->SetInputData(mesh);
  w->SetFileName(file.c_str());
  w->SetCompressorTypeToZLib();
  w->SetHeaderTypeToUInt64();
  if (mode == 2)
  {
    w->SetDataModeToBinary();
  }
  else
  {
    w->SetDataModeToAppended();
    w->SetEncodeAppendedData(mode == 1);
  }
  ASSERT_EQ(w->Write(), 1);
  std::string text = slurp(file);
  const std::string attribute = " header_type=\"UInt64\"";
  const std::size_t at = text.find(attribute);
  ASSERT_NE(at, std::string::npos);
  spill(file, text.erase(at, attribute.size()));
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
// Unstructured and structured grids, legacy files of any type and the parallel XML files: the
// output is of the input's type (image data: the structured grid of its points), with as many
// points and cells as VTK's own reader reads from the input (every piece of a parallel file,
// joined), and the landmarks hit.
TEST_F(CsrbfWarp, EveryPointSetFormatInAndOut)
{
  {
    std::ofstream out(path("block.txt"));
    out << "-0.5 -0.5 -0.5  -0.52 -0.5 -0.48\n0.5 0.5 0.5  0.55 0.5 0.5\n"
        << "0.1 -0.1 0.3  0.1 -0.05 0.3\n";
  }
  write_landmarks(path("sphere.txt"));
  const std::vector<std::pair<std::string, vtkSmartPointer<vtkDataSet>>> meshes = {
    { "tets", tetrahedral_block() },
    { "grid", structured_block() },
    { "image", block_image() },
    { "sphere", sphere() },
  };
  struct Case
  {
    const char* mesh;
    const char* in;
    const char* out;
    int type;
  };
  const Case cases[] = {
    { "tets", ".vtu", ".vtu", VTK_UNSTRUCTURED_GRID },
    { "tets", ".vtu", ".vtk", VTK_UNSTRUCTURED_GRID },
    { "tets", ".vtk", ".vtu", VTK_UNSTRUCTURED_GRID },
    { "tets", ".pvtu", ".vtu", VTK_UNSTRUCTURED_GRID },
    { "grid", ".vts", ".vts", VTK_STRUCTURED_GRID },
    { "grid", ".vts", ".vtk", VTK_STRUCTURED_GRID },
    { "grid", ".vtk", ".vts", VTK_STRUCTURED_GRID },
    { "grid", ".pvts", ".vts", VTK_STRUCTURED_GRID },
    { "image", ".vtk", ".vts", VTK_STRUCTURED_GRID },
    { "sphere", ".pvtp", ".vtp", VTK_POLY_DATA },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.mesh) + c.in + " -> " + c.out);
    vtkDataSet* mesh = nullptr;
    for (const auto& m : meshes)
    {
      mesh = m.first == c.mesh ? m.second.Get() : mesh;
    }
    const std::string input = std::string(c.mesh) + c.in;
    write_data(mesh, path(input));
    const std::string landmarks = std::string(c.mesh) == "sphere" ? "sphere.txt" : "block.txt";
    const Outcome r = run(input + " " + landmarks + " out" + c.out);
    ASSERT_EQ(r.status, 0) << r.err;
    vtkSmartPointer<vtkDataSet> read = read_data(path(input));
    vtkSmartPointer<vtkDataSet> warped = read_data(path(std::string("out") + c.out));
    ASSERT_NE(warped, nullptr);
    EXPECT_EQ(warped->GetDataObjectType(), c.type);
    EXPECT_EQ(warped->GetNumberOfPoints(), read->GetNumberOfPoints());
    EXPECT_EQ(warped->GetNumberOfCells(), read->GetNumberOfCells());
    EXPECT_GE(warped->GetNumberOfCells(), mesh->GetNumberOfCells());
    std::ifstream in(path(landmarks));
    for (double s[3], t[3]; in >> s[0] >> s[1] >> s[2] >> t[0] >> t[1] >> t[2];)
    {
      EXPECT_LT(distance_to_nearest_point(warped, t), 1e-6);
    }
    fs::remove(path(std::string("out") + c.out));
  }
}

//------------------------------------------------------------------------------
// A parallel structured grid whose pieces share a plane, and whose piece files hold more than
// the extent each is given, passes the check of its extents and is read point for point.
TEST_F(CsrbfWarp, StructuredPiecesSharingAPlaneAreRead)
{
  vtkSmartPointer<vtkStructuredGrid> grid = structured_block();
  write_split_grid(grid, dir.string(), "shared", [](std::string t) { return t; });
  std::ofstream(path("block.txt"))
    << "-0.5 -0.5 -0.5  -0.52 -0.5 -0.48\n0.5 0.5 0.5  0.55 0.5 0.5\n"
    << "0.1 -0.1 0.3  0.1 -0.05 0.3\n";
  const Outcome r = run("shared.pvts block.txt out.vts");
  ASSERT_EQ(r.status, 0) << r.err;
  vtkSmartPointer<vtkDataSet> read = read_data(path("shared.pvts"));
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->GetNumberOfPoints(), grid->GetNumberOfPoints());
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    grid->GetPoint(i, p);
    read->GetPoint(i, q);
    ASSERT_TRUE(p[0] == q[0] && p[1] == q[1] && p[2] == q[2]) << "point " << i;
  }
  vtkSmartPointer<vtkDataSet> warped = read_data(path("out.vts"));
  ASSERT_NE(warped, nullptr);
  EXPECT_EQ(warped->GetNumberOfPoints(), grid->GetNumberOfPoints());
}

//------------------------------------------------------------------------------
// A tetrahedral mesh follows its boundary surface's displacement (the active vectors of the
// landmark mesh): the boundary points land on their targets, cells and data go through
// unchanged, no cell is inverted; with one level (--radius), with levels asked for
// (--coarse-radius) and with the default of a landmark mesh (levels reaching a quarter of its
// diagonal, which is 1.73 here).
struct VolumeCase
{
  const char* options;
  const char* levels; // what csrbf_warp says of the levels, or nullptr for one level
};

class CsrbfWarpVolume
  : public CsrbfWarp
  , public testing::WithParamInterface<VolumeCase>
{
};

TEST_P(CsrbfWarpVolume, VolumeMeshFollowsItsBoundary)
{
  vtkSmartPointer<vtkUnstructuredGrid> mesh = tetrahedral_block();
  ASSERT_EQ(inverted_cells(mesh), 0);
  write_data(mesh, path("mesh.vtu"));
  std::vector<vtkIdType> ids;
  vtkSmartPointer<vtkPolyData> boundary = boundary_of(mesh, ids);
  vtkSmartPointer<vtkDoubleArray> displacement = add_vectors(boundary, "displacement", bend, true);
  write_data(boundary, path("boundary.vtp"));

  const Outcome r = run(std::string("mesh.vtu boundary.vtp out.vtu ") + GetParam().options);
  ASSERT_EQ(r.status, 0) << r.err;
  if (GetParam().levels)
  {
    EXPECT_NE(r.err.find(GetParam().levels), std::string::npos) << r.err;
  }
  else
  {
    EXPECT_EQ(r.err.find("level"), std::string::npos) << r.err;
  }
  EXPECT_NE(r.err.find("displacements: point-data array 'displacement'"), std::string::npos)
    << r.err;
  EXPECT_NE(
    r.err.find("scaled Jacobian <= 0: 0 before, 0 after, of 625 measured"), std::string::npos)
    << r.err;
  vtkSmartPointer<vtkDataSet> warped = read_data(path("out.vtu"));
  auto* grid = vtkUnstructuredGrid::SafeDownCast(warped);
  ASSERT_NE(grid, nullptr);

  double largest = 0;
  for (std::size_t k = 0; k < ids.size(); ++k)
  {
    const double* x = boundary->GetPoint(static_cast<vtkIdType>(k));
    const double* d = displacement->GetTuple3(static_cast<vtkIdType>(k));
    const double* y = grid->GetPoint(ids[k]);
    for (int c = 0; c < 3; ++c)
    {
      largest = std::max(largest, std::abs(y[c] - (x[c] + d[c])));
    }
  }
  EXPECT_LE(largest, 1e-9 * mesh->GetLength());

  ASSERT_EQ(grid->GetNumberOfCells(), mesh->GetNumberOfCells());
  for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
  {
    vtkNew<vtkIdList> a, b;
    mesh->GetCellPoints(i, a);
    grid->GetCellPoints(i, b);
    ASSERT_EQ(grid->GetCellType(i), mesh->GetCellType(i)) << "cell " << i;
    ASSERT_EQ(a->GetNumberOfIds(), b->GetNumberOfIds()) << "cell " << i;
    for (vtkIdType k = 0; k < a->GetNumberOfIds(); ++k)
    {
      ASSERT_EQ(a->GetId(k), b->GetId(k)) << "cell " << i;
    }
    ASSERT_EQ(grid->GetCellData()->GetArray("cell_id")->GetTuple1(i), i);
  }
  vtkDataArray* height = grid->GetPointData()->GetScalars();
  ASSERT_NE(height, nullptr);
  EXPECT_STREQ(height->GetName(), "height");
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    ASSERT_EQ(height->GetTuple1(i), mesh->GetPoint(i)[2]) << "point " << i;
  }
  EXPECT_EQ(inverted_cells(grid), 0);
}

INSTANTIATE_TEST_SUITE_P(CsrbfWarp,
  CsrbfWarpVolume,
  testing::Values(VolumeCase{ "--radius 0.5", nullptr },
    VolumeCase{ "--radius 0.4 --coarse-radius 1.5", "3 levels, coarse radius 1.5;" },
    // 152 boundary points: the automatic radius already reaches farther than a quarter of the
    // diagonal.
    VolumeCase{ "", "one level: the coarse radius 0.433013 (default: a quarter of the" }));

//------------------------------------------------------------------------------
// The active point vectors go through the warp's Jacobian: with landmarks that an affine map x ->
// A x + b sends exactly, the warp is that map, and a vector v comes out as A v. Other arrays,
// the cell data's vectors among them, come out as they went in.
TEST_F(CsrbfWarp, ActiveVectorsGoThroughTheJacobian)
{
  const double A[3][3] = { { 1.2, 0.1, 0 }, { 0, 0.9, 0.05 }, { 0, 0, 1.1 } };
  const double b[3] = { 0.1, 0, -0.05 };
  vtkSmartPointer<vtkUnstructuredGrid> mesh = tetrahedral_block();
  add_vectors(
    mesh, "velocity", [](const double* x, double* v) { v[0] = 1, v[1] = x[0], v[2] = -0.5; }, true);
  vtkNew<vtkDoubleArray> cell_vectors;
  cell_vectors->SetName("flux");
  cell_vectors->SetNumberOfComponents(3);
  for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
  {
    cell_vectors->InsertNextTuple3(1, 2, 3);
  }
  mesh->GetCellData()->SetVectors(cell_vectors);
  write_data(mesh, path("mesh.vtu"));
  {
    std::ofstream out(path("affine.txt"));
    out.precision(17);
    for (double x : { -0.5, 0.5 })
      for (double y : { -0.5, 0.5 })
        for (double z : { -0.5, 0.5 })
        {
          const double s[3] = { x, y, z };
          out << x << " " << y << " " << z;
          for (int r = 0; r < 3; ++r)
          {
            out << " " << A[r][0] * s[0] + A[r][1] * s[1] + A[r][2] * s[2] + b[r];
          }
          out << "\n";
        }
  }
  const Outcome r = run("mesh.vtu affine.txt out.vtu");
  ASSERT_EQ(r.status, 0) << r.err;
  vtkSmartPointer<vtkDataSet> warped = read_data(path("out.vtu"));
  ASSERT_NE(warped, nullptr);
  vtkDataArray* in = mesh->GetPointData()->GetVectors();
  vtkDataArray* out = warped->GetPointData()->GetVectors();
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out->GetName(), "velocity");
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    const double* v = in->GetTuple3(i);
    double expected[3];
    for (int c = 0; c < 3; ++c)
    {
      expected[c] = A[c][0] * v[0] + A[c][1] * v[1] + A[c][2] * v[2];
    }
    const double* w = out->GetTuple3(i);
    for (int c = 0; c < 3; ++c)
    {
      ASSERT_NEAR(w[c], expected[c], 1e-9) << "point " << i << " component " << c;
    }
  }
  vtkDataArray* flux = warped->GetCellData()->GetArray("flux");
  ASSERT_NE(flux, nullptr);
  for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
  {
    ASSERT_EQ(flux->GetTuple3(i)[0], 1);
    ASSERT_EQ(flux->GetTuple3(i)[2], 3);
  }
}

//------------------------------------------------------------------------------
// A displacement that pushes the top of the block through its bottom is refused: exit 3,
// nothing written, and the message names as many cells turned inside out as the mesh written
// with --allow-folds has (counted here by VTK's mesh quality filter).
TEST_F(CsrbfWarp, WarpThatFoldsTheMeshIsRefused)
{
  vtkSmartPointer<vtkUnstructuredGrid> mesh = tetrahedral_block();
  write_data(mesh, path("mesh.vtu"));
  std::vector<vtkIdType> ids;
  vtkSmartPointer<vtkPolyData> boundary = boundary_of(mesh, ids);
  add_vectors(boundary, "crush", crush, false);
  write_data(boundary, path("boundary.vtp"));
  const std::set<std::string> written = files();

  const Outcome refused = run("mesh.vtu boundary.vtp out.vtu --radius 0.5");
  EXPECT_EQ(refused.status, 3) << refused.err;
  EXPECT_EQ(files(), written) << "an output or a temporary file was left";
  std::smatch match;
  ASSERT_TRUE(std::regex_search(refused.err,
    match,
    std::regex("csrbf_warp: mesh.vtu: the warp folds the mesh: ([0-9]+) cells turned inside out "
               "\\(worst scaled Jacobian -[0-9.e-]+ in cell [0-9]+ at \\(.*\\)\\); Jacobian "
               "determinant <= 0 at [0-9]+ points? \\(smallest -[0-9.e+-]+ at point [0-9]+ "
               "\\(.*\\)\\); nothing written")))
    << refused.err;

  // The largest safe fraction t of the motion: 0.97 t is taken, 1.03 t refused.
  std::smatch fraction;
  ASSERT_TRUE(std::regex_search(refused.err,
    fraction,
    std::regex("csrbf_warp: largest safe fraction of the motion: ([0-9.e-]+) \\(where ")))
    << refused.err;
  const double safe = std::stod(fraction[1].str());
  EXPECT_GT(safe, 0.05);
  EXPECT_LT(safe, 1);
  for (const double scale : { 0.97, 1.03 })
  {
    SCOPED_TRACE(scale);
    vtkSmartPointer<vtkPolyData> scaled = boundary_of(mesh, ids);
    add_vectors(
      scaled,
      "crush",
      [&](const double x[3], double d[3])
      {
        crush(x, d);
        for (int c = 0; c < 3; ++c)
        {
          d[c] *= scale * safe;
        }
      },
      false);
    write_data(scaled, path("scaled.vtp"));
    const Outcome r = run("mesh.vtu scaled.vtp scaled.vtu --radius 0.5");
    EXPECT_EQ(r.status, scale < 1 ? 0 : 3) << r.err;
    fs::remove(path("scaled.vtu"));
    fs::remove(path("scaled.vtp"));
  }

  // The report of the folded cells: as many as turned, with their measures.
  const Outcome reported =
    run("mesh.vtu boundary.vtp out.vtu --radius 0.5 --fold-report folds.vtu");
  EXPECT_EQ(reported.status, 3) << reported.err;
  EXPECT_FALSE(fs::exists(path("out.vtu")));
  vtkSmartPointer<vtkDataSet> folds = read_data(path("folds.vtu"));
  ASSERT_NE(folds, nullptr);
  EXPECT_EQ(folds->GetNumberOfCells(), std::stoi(match[1].str()));
  EXPECT_NE(folds->GetCellData()->GetArray("ScaledJacobianBefore"), nullptr);
  EXPECT_NE(folds->GetCellData()->GetArray("ScaledJacobianAfter"), nullptr);
  fs::remove(path("folds.vtu"));

  const Outcome allowed = run("mesh.vtu boundary.vtp out.vtu --radius 0.5 --allow-folds");
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_NE(allowed.err.find("written anyway"), std::string::npos) << allowed.err;
  vtkSmartPointer<vtkDataSet> folded = read_data(path("out.vtu"));
  ASSERT_NE(folded, nullptr);
  EXPECT_EQ(inverted_cells(folded), std::stoi(match[1].str()));
  EXPECT_GT(std::stoi(match[1].str()), 0);
}

//------------------------------------------------------------------------------
// --targets: a surface before and after, point i going to point i. Every point of the input is
// a landmark, so the output is the second surface.
TEST_F(CsrbfWarp, TargetsFromASecondSurface)
{
  vtkSmartPointer<vtkPolyData> before = sphere();
  vtkNew<vtkPolyData> after;
  after->DeepCopy(before);
  vtkNew<vtkPoints> moved;
  moved->SetDataTypeToDouble();
  for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
  {
    const double* x = before->GetPoint(i);
    moved->InsertNextPoint(1.2 * x[0], x[1] + 0.1 * x[0] * x[0], x[2] * (1 + 0.2 * x[1]));
  }
  after->SetPoints(moved);
  vtkNew<vtkPolyData> surface;
  surface->DeepCopy(before);
  vtkNew<vtkPoints> exact;
  exact->SetDataTypeToDouble();
  exact->DeepCopy(before->GetPoints());
  surface->SetPoints(exact);
  write_data(surface, path("before.vtp"));
  write_data(after, path("after.vtk"));

  const Outcome r = run("before.vtp before.vtp out.vtp --targets after.vtk");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(targets: the points of after.vtk)"), std::string::npos) << r.err;
  vtkSmartPointer<vtkDataSet> warped = read_data(path("out.vtp"));
  ASSERT_NE(warped, nullptr);
  double largest = 0;
  for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
  {
    largest = std::max(
      largest, std::sqrt(vtkMath::Distance2BetweenPoints(warped->GetPoint(i), moved->GetPoint(i))));
  }
  // The sphere's float coordinates, read back as the output's float points.
  EXPECT_LE(largest, 1e-6);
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
  // Finite numbers whose target - source overflows, and landmarks the solve refuses.
  std::ofstream(path("overflow.txt")) << "0 0 0 0 0 1\n1e308 0 0 -1e308 0 0\n0 1 0 0 1 0\n";
  std::ofstream(path("unsolvable.txt")) << "0 0 0 0 0 1\n1e200 0 0 -1e200 0 0\n0 1 0 0 1 0\n";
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
  {
    // Landmark meshes: a boundary surface and its point arrays, good and bad.
    vtkSmartPointer<vtkUnstructuredGrid> mesh = tetrahedral_block();
    write_data(mesh, path("tets.vtu"));
    write_data(mesh, path("tets.vtk"));
    std::vector<vtkIdType> ids;
    vtkSmartPointer<vtkPolyData> boundary = boundary_of(mesh, ids);
    vtkNew<vtkDoubleArray> height;
    height->SetName("height");
    for (vtkIdType i = 0; i < boundary->GetNumberOfPoints(); ++i)
    {
      height->InsertNextValue(boundary->GetPoint(i)[2]);
    }
    boundary->GetPointData()->AddArray(height);
    write_data(boundary, path("no_vectors.vtp"));
    add_vectors(boundary, "bend", bend, false);
    add_vectors(boundary, "crush", crush, false);
    write_data(boundary, path("two_vectors.vtp"));
    vtkNew<vtkPolyData> fewer;
    fewer->DeepCopy(boundary);
    fewer->GetPoints()->SetNumberOfPoints(boundary->GetNumberOfPoints() - 1);
    fewer->SetPolys(nullptr);
    fewer->GetPointData()->Initialize();
    write_data(fewer, path("fewer.vtp"));
    boundary->GetPointData()->GetArray("bend")->SetComponent(7, 1, std::nan(""));
    write_data(boundary, path("nan_vectors.vtp"));
    vtkNew<vtkPolyData> nothing;
    vtkNew<vtkPoints> none;
    nothing->SetPoints(none);
    write_data(nothing, path("no_points.vtp"));
    // A parallel file whose second piece is gone.
    write_data(mesh, path("pieces.pvtu"));
    ASSERT_TRUE(fs::remove(path("pieces_1.vtu")));
  }
  // Found by fuzzing csrbf_warp's landmark inputs (tests/fuzz, docs/RELIABILITY.md).
  // Control characters and a long word in a landmark line: quoted printable, and cut.
  std::ofstream(path("escape.txt")) << "0 0 0.5 0 0 0.6\n0.5 0 0 \x1b[2J\a 0 0\n";
  std::ofstream(path("long_word.txt")) << "0 0 0.5 0 0 " << std::string(5000, 'x') << "\n";
  // Finite landmarks whose squared distances overflow: the update never ended.
  std::ofstream(path("far_apart.txt")) << "1e308 0 0 1e308 0 0\n-1e308 0 0 -1e308 0 0\n"
                                       << "0 1 0 0 1.1 0\n";
  {
    vtkSmartPointer<vtkPolyData> surface = sphere();
    // VTK's own reader threw std::bad_alloc (uncaught: the program aborted) for a last offset of
    // 10^15 in a cell array.
    spill(path("huge_offset.vtp"),
      "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" "
      "byte_order=\"LittleEndian\" header_type=\"UInt64\">\n<PolyData>\n<Piece "
      "NumberOfPoints=\"3\" NumberOfVerts=\"0\" NumberOfLines=\"0\" NumberOfStrips=\"0\" "
      "NumberOfPolys=\"1\">\n<Points>\n<DataArray type=\"Float64\" NumberOfComponents=\"3\" "
      "format=\"ascii\">0 0 0 1 0 0 0 1 0</DataArray>\n</Points>\n<Polys>\n<DataArray "
      "type=\"Int64\" Name=\"connectivity\" format=\"ascii\">0 1 2</DataArray>\n<DataArray "
      "type=\"Int64\" Name=\"offsets\" format=\"ascii\">1000000000000000</DataArray>\n"
      "</Polys>\n</Piece>\n</PolyData>\n</VTKFile>\n");
    // A compressed file whose headers the reader would divide by zero with (SIGFPE), in each of
    // the writer's data modes and as a piece of a parallel file.
    for (int mode = 0; mode < 3; ++mode)
    {
      write_without_header_type(surface, path("damaged" + std::to_string(mode) + ".vtp"), mode);
    }
    write_data(surface, path("damaged.pvtp"));
    write_without_header_type(surface, path("damaged_1.vtp"), 0);
    // An array name with a line break in it (the legacy format percent-encodes it), in the
    // list of arrays of the message.
    vtkNew<vtkPolyData> named;
    named->DeepCopy(surface);
    add_vectors(named, "two\nlines", bend, false);
    add_vectors(named, "bend", bend, false);
    write_data(named, path("line_break.vtk"));
    // A cluster of landmarks far smaller than the spread of the rest: the automatic radius at the
    // cluster's scale, the default coarse radius at the spread's, more than 2^63 apart.
    vtkNew<vtkPolyData> cluster;
    vtkNew<vtkPoints> points;
    points->SetDataTypeToDouble();
    for (vtkIdType i = 0; i < surface->GetNumberOfPoints(); ++i)
    {
      const double* x = surface->GetPoint(i);
      const double scale = i + 6 < surface->GetNumberOfPoints() ? 1e-30 : 1.0;
      points->InsertNextPoint(scale * x[0], scale * x[1], scale * x[2]);
    }
    cluster->SetPoints(points);
    add_vectors(
      cluster,
      "pull",
      [](const double x[3], double d[3])
      {
        d[0] = 0.01 * x[0];
        d[1] = d[2] = 0;
      },
      true);
    write_data(cluster, path("cluster.vtp"));
  }
  {
    // Structured grids whose extents disagree. VTK's reader trusts them: a WholeExtent with a
    // minimum above its maximum gave a grid of -12 points; a piece outside the WholeExtent was
    // copied through a null pointer (SIGSEGV) or leaked; points that no piece covers were read
    // as whatever the allocator left there.
    vtkSmartPointer<vtkStructuredGrid> grid = structured_block();
    add_vectors(grid, "bend", bend, true);
    write_data(grid, path("grid.vts"));
    const std::string text = slurp(path("grid.vts"));
    spill(path("inverted.vts"), with_attribute(text, "WholeExtent", 0, "0 5 0 5 5 0"));
    spill(path("outside.vts"), with_attribute(text, "WholeExtent", 0, "1 5 0 5 0 5"));
    spill(path("uncovered.vts"), with_attribute(text, "WholeExtent", 0, "0 5 0 5 0 6"));
    spill(path("not_numbers.vts"), with_attribute(text, "Extent", 0, "0 5 0 5 0 five"));
    // Two pieces with a plane between them (k = 3) that neither holds.
    write_split_grid(grid,
      dir.string(),
      "gap",
      [](std::string t) { return with_attribute(t, "Extent", 1, "0 5 0 5 4 5"); });
    // A piece file that holds k from 3 to 5 where the parallel file gives it 2 to 5.
    write_split_grid(grid, dir.string(), "short", [](std::string t) { return t; });
    spill(path("short_1.vts"),
      with_attribute(
        with_attribute(text, "WholeExtent", 0, "0 5 0 5 3 5"), "Extent", 0, "0 5 0 5 3 5"));
  }
  // A component count of 2^31 and more (digits run together): VTK's reader named the
  // components one by one, for minutes.
  spill(path("components.vtp"),
    "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" "
    "byte_order=\"LittleEndian\">\n<PolyData>\n<Piece NumberOfPoints=\"1\">\n<PointData>\n"
    "<DataArray type=\"Float64\" Name=\"bend\" NumberOfComponents=\"3233995736766e-17\" "
    "format=\"ascii\">0 0 0.1</DataArray>\n</PointData>\n<Points>\n<DataArray "
    "type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">0 0 0</DataArray>\n</Points>\n"
    "</Piece>\n</PolyData>\n</VTKFile>\n");
  // A legacy header whose version VTK cannot parse, over cells in the 5.1 layout: VTK's reader
  // took them for the old layout and read past its buffer.
  std::ofstream(path("bad_header.vtk"))
    << "# vtk DataFile Version!5.1\nx\nASCII\nDATASET POLYDATA\nPOINTS 3 float\n"
    << "0 0 0 1 0 0 0 1 0\nPOLYGONS 2 3\nOFFSETS vtktypeint64\n0 3\n"
    << "CONNECTIVITY vtktypeint64\n0 1 2\n";
  const std::set<std::string> written = files();

  struct Case
  {
    const char* args;
    int status;
    std::string message;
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
    { "in.vtp overflow.txt out.vtp",
      1,
      "csrbf_warp: overflow.txt: landmark 1: target - source is not a finite number" },
    { "in.vtp unsolvable.txt out.vtp",
      1,
      "csrbf_warp: unsolvable.txt: The source landmarks are too far apart for double precision" },
    { "in.vtp escape.txt out.vtp", 1, "csrbf_warp: escape.txt:2: '\\x1b[2J\\x07' is not a number" },
    { "in.vtp long_word.txt out.vtp",
      1,
      "csrbf_warp: long_word.txt:1: '" + std::string(64, 'x') + "...' is not a number" },
    { "in.vtp far_apart.txt out.vtp",
      1,
      "csrbf_warp: far_apart.txt: The source landmarks are too far apart for double precision" },
    { "huge_offset.vtp landmarks.txt out.vtp",
      1,
      "csrbf_warp: huge_offset.vtp: cannot read it: out of memory" },
    { "damaged0.vtp landmarks.txt out.vtp",
      1,
      "csrbf_warp: damaged0.vtp: cannot read it: the compression header of data array" },
    { "damaged1.vtp landmarks.txt out.vtp",
      1,
      "csrbf_warp: damaged1.vtp: cannot read it: the compression header of data array" },
    { "damaged2.vtp landmarks.txt out.vtp",
      1,
      "csrbf_warp: damaged2.vtp: cannot read it: the compression header of data array" },
    { "damaged.pvtp landmarks.txt out.vtp",
      1,
      "csrbf_warp: damaged.pvtp: cannot read it: piece damaged_1.vtp: the compression header" },
    { "inverted.vts landmarks.txt out.vts",
      1,
      "csrbf_warp: inverted.vts: cannot read it: its WholeExtent '0 5 0 5 5 0' is not six "
      "integers, each minimum at most its maximum" },
    { "in.vtp outside.vts out.vtp",
      1,
      "csrbf_warp: outside.vts: cannot read it: the Extent '0 5 0 5 0 5' of piece 0 is not six "
      "integers inside the WholeExtent '1 5 0 5 0 5'" },
    { "uncovered.vts landmarks.txt out.vts",
      1,
      "csrbf_warp: uncovered.vts: cannot read it: its pieces leave points of its WholeExtent "
      "'0 5 0 5 0 6' without data" },
    { "not_numbers.vts landmarks.txt out.vts",
      1,
      "csrbf_warp: not_numbers.vts: cannot read it: the Extent '0 5 0 5 0 five' of piece 0" },
    { "in.vtp components.vtp out.vtp",
      1,
      "csrbf_warp: components.vtp: cannot read it: data array 'bend' claims 3233995736766e-17 "
      "components, more than 2^20" },
    { "gap.pvts landmarks.txt out.vts",
      1,
      "csrbf_warp: gap.pvts: cannot read it: its pieces leave points of its WholeExtent "
      "'0 5 0 5 0 5' without data" },
    { "in.vtp short.pvts out.vtp",
      1,
      "csrbf_warp: short.pvts: cannot read it: piece short_1.vts: it has no data for some points "
      "of the extent the parallel file gives it" },
    { "in.vtp line_break.vtk out.vtp",
      1,
      "csrbf_warp: line_break.vtk: several point-data arrays of 3 components: name one with "
      "--array (arrays: Normals (3), two\\x0alines (3), bend (3))" },
    { "in.vtp cluster.vtp out.vtp", 1, "times the automatic support radius" },
    { "bad_header.vtk landmarks.txt out.vtp",
      1,
      "csrbf_warp: bad_header.vtk: not a VTK legacy file" },
    { "text.vtp landmarks.txt out.vtp", 1, "csrbf_warp: text.vtp: cannot read it" },
    { "text.ply landmarks.txt out.vtp", 1, "csrbf_warp: text.ply: cannot read it" },
    { "text.stl landmarks.txt out.vtp", 1, "csrbf_warp: text.stl: " },
    { "cloud.vtp landmarks.txt out.vtp", 1, "csrbf_warp: cloud.vtp: no cells in it" },
    { "tets.vtu no_vectors.vtp out.vtu",
      1,
      "csrbf_warp: no_vectors.vtp: no point-data array of 3 components for the displacements "
      "(arrays: height (1))" },
    { "tets.vtu two_vectors.vtp out.vtu",
      1,
      "csrbf_warp: two_vectors.vtp: several point-data arrays of 3 components: name one with "
      "--array (arrays: height (1), bend (3), crush (3))" },
    { "tets.vtu two_vectors.vtp out.vtu --array nope",
      1,
      "csrbf_warp: two_vectors.vtp: no point-data array called 'nope'" },
    { "tets.vtu two_vectors.vtp out.vtu --array height",
      1,
      "csrbf_warp: two_vectors.vtp: point-data array 'height' has 1 components, not 3" },
    { "tets.vtu nan_vectors.vtp out.vtu --array bend",
      1,
      "csrbf_warp: nan_vectors.vtp: the displacement of point 7 is not a finite number" },
    { "tets.vtu two_vectors.vtp out.vtu --targets fewer.vtp", 1, "csrbf_warp: fewer.vtp: " },
    { "tets.vtu no_points.vtp out.vtu", 1, "csrbf_warp: no_points.vtp: no points in it" },
    { "pieces.pvtu landmarks.txt out.vtu", 1, "csrbf_warp: pieces.pvtu: cannot read it" },
    { "tets.vtu landmarks.txt out.stl",
      2,
      "out.stl: cannot hold an unstructured grid, the type of the input" },
    { "tets.vtk landmarks.txt out.ply",
      2,
      "out.ply: cannot hold an unstructured grid, the type of the input" },
    { "tets.vtu landmarks.txt out.vtu --array bend",
      2,
      "--array needs a mesh as LANDMARKS, not the text file landmarks.txt" },
    { "tets.vtu two_vectors.vtp out.vtu --array bend --targets fewer.vtp",
      2,
      "--array and --targets exclude each other" },
    { "in.vtp landmarks.txt no/such/dir/out.vtp", 1, "csrbf_warp: no/such/dir/out.vtp: " },
    { "in.vtp landmarks.txt",
      2,
      "expected INPUT LANDMARKS OUTPUT (LANDMARKS may be left out only with --motion)" },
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
    EXPECT_TRUE(std::none_of(r.err.begin(),
      r.err.end(),
      [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }))
      << "a control character: " << r.err;
    EXPECT_EQ(files(), written) << "an output or a temporary file was left";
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
  EXPECT_EQ(first.rfind("usage: csrbf_warp INPUT [LANDMARKS] OUTPUT", 0), 0u) << first;
}

namespace
{

//------------------------------------------------------------------------------
// The first line of a file.
std::string first_line(const std::string& file)
{
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

//------------------------------------------------------------------------------
// The sphere moved by `offset` with its points in `type` (VTK_FLOAT or VTK_DOUBLE), and a
// landmark file of its three landmarks, moved alike, whose targets are shifted by `nudge` (for a
// float sphere, from the floats nearest them).
void offset_sphere(const std::string& mesh_file,
  const std::string& landmark_file,
  double offset,
  int type,
  double nudge)
{
  vtkSmartPointer<vtkPolyData> mesh = sphere();
  vtkNew<vtkPoints> points;
  points->SetDataType(type);
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    double x[3];
    mesh->GetPoint(i, x);
    points->InsertNextPoint(x[0] + offset, x[1], x[2]);
  }
  mesh->SetPoints(points);
  write(mesh, mesh_file);
  std::ofstream out(landmark_file);
  out.precision(17);
  for (int k = 0; k < 3; ++k)
  {
    double t[3] = { targets[k][0] + offset, targets[k][1], targets[k][2] };
    for (double& c : t)
    {
      c = type == VTK_FLOAT ? static_cast<float>(c) : c;
    }
    out << sources[k][0] + offset << " " << sources[k][1] << " " << sources[k][2] << " "
        << t[0] + nudge << " " << t[1] << " " << t[2] << "\n";
  }
}

} // namespace

//------------------------------------------------------------------------------
TEST_F(CsrbfWarp, PointPrecisionFollowsTheLandmarks)
{
  // Float points are written as float when float meets the landmarks to 1e-9 of the diagonal,
  // and as double when it does not (a target 1e-7 from every float); .stl holds float only, and a
  // float far from the origin misses the landmarks by more than 1e-6 of the diagonal: refused.
  struct Case
  {
    double offset, nudge;
    int type;
    const char* output;
    int status, written_type;
    const char* message;
  };
  const Case cases[] = {
    { 0, 0, VTK_FLOAT, "out.vtp", 0, VTK_FLOAT, "largest landmark error" },
    { 0,
      1e-7,
      VTK_FLOAT,
      "out.vtp",
      0,
      VTK_DOUBLE,
      "out.vtp: points written in double precision: in float they would miss a landmark by" },
    { 0, 1e-7, VTK_DOUBLE, "out.vtp", 0, VTK_DOUBLE, "largest landmark error" },
    { 3e4,
      0,
      VTK_DOUBLE,
      "out.stl",
      1,
      -1,
      "csrbf_warp: landmarks.txt: the warp misses a landmark by" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.output) + " offset " + std::to_string(c.offset) + " nudge " +
      std::to_string(c.nudge) + (c.type == VTK_FLOAT ? " float" : " double"));
    offset_sphere(path("in.vtp"), path("landmarks.txt"), c.offset, c.type, c.nudge);
    const Outcome r = run(std::string("in.vtp landmarks.txt ") + c.output);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status != 0)
    {
      EXPECT_FALSE(fs::exists(path(c.output)));
      continue;
    }
    vtkSmartPointer<vtkPolyData> out = read(path(c.output));
    EXPECT_EQ(out->GetPoints()->GetDataType(), c.written_type);
    // The landmarks as written, against their targets.
    for (int k = 0; k < 3; ++k)
    {
      double t[3] = { targets[k][0] + c.offset, targets[k][1], targets[k][2] };
      for (double& x : t)
      {
        x = c.type == VTK_FLOAT ? static_cast<float>(x) : x;
      }
      t[0] += c.nudge;
      EXPECT_LT(distance_to_nearest(out, t), 1e-9 * out->GetLength()) << "landmark " << k;
    }
    fs::remove(path(c.output));
  }
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarp, LegacyOutputKeepsTheLayoutOlderReadersTake)
{
  write(sphere(), path("in.vtp"));
  write_landmarks(path("landmarks.txt"));
  ASSERT_EQ(run("in.vtp landmarks.txt out42.vtk").status, 0);
  EXPECT_EQ(first_line(path("out42.vtk")), "# vtk DataFile Version 4.2");
  // A 5.1 file (VTK 9 writes that layout by default) stays 5.1.
  write(sphere(), path("in51.vtk"));
  ASSERT_EQ(first_line(path("in51.vtk")), "# vtk DataFile Version 5.1");
  ASSERT_EQ(run("in51.vtk landmarks.txt out51.vtk").status, 0);
  EXPECT_EQ(first_line(path("out51.vtk")), "# vtk DataFile Version 5.1");
  ASSERT_EQ(run("out42.vtk landmarks.txt again42.vtk").status, 0);
  EXPECT_EQ(first_line(path("again42.vtk")), "# vtk DataFile Version 4.2");
  EXPECT_EQ(read(path("again42.vtk"))->GetNumberOfCells(), sphere()->GetNumberOfCells());
}

//------------------------------------------------------------------------------
TEST_F(CsrbfWarp, UpperCaseExtensionsAreWrittenWhole)
{
  // VTK's PLY writer appends ".ply" to a name that does not end in it: the temporary file must.
  write(sphere(), path("in.vtp"));
  write_landmarks(path("landmarks.txt"));
  for (const char* output : { "OUT.PLY", "OUT.VTP", "OUT.VTK" })
  {
    SCOPED_TRACE(output);
    const Outcome r = run(std::string("in.vtp landmarks.txt ") + output);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(files(), (std::set<std::string>{ "in.vtp", "landmarks.txt", output }));
    EXPECT_GT(fs::file_size(path(output)), 1000u);
    fs::remove(path(output));
  }
}
