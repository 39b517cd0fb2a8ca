// Exodus II files as cases (apps/exodus_case.h, apps/netcdf_check.h), on files the tests write
// through the Exodus library (a small fixture writer below): a 3-D mesh of every volume type with
// a shell, named and unnamed node sets and side sets, a nodal variable over two time steps, QA
// and info records; and a 2-D mesh of quadrangles and triangles. Written as classic netCDF in
// double and in single precision, with 64-bit integers, and as netCDF-4.
//
// What is checked, and against what:
//  - the points against the coordinates the fixture wrote (rounded to float for a float file);
//  - every volume cell against the fold check (Exodus's valid elements measure valid);
//  - the side sets' points against the geometry of the sides named;
//  - the round trip: the output's coordinates read by the Exodus library itself, exactly the
//    moved ones (or their float rounding, which stored_points must give); everything else
//    unchanged in ncdump's listing of both files;
//  - files cut short, not netCDF, netCDF but not Exodus, with bad node numbers: refused in one
//    line, nothing printed.
#include "case_scratch.h"
#include "exodus_case.h"
#include "fold_check.h"
#include "mesh_case.h"

#include <exodusII.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <vtkCellType.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using case_scratch::printed_by;
using case_scratch::read_bytes;
using case_scratch::ScratchDir;
using case_scratch::write_bytes;
using csrbf::apps::MeshCase;

namespace
{

//------------------------------------------------------------------------------
// How a fixture is stored.
struct Storage
{
  const char* name;
  int word_size = 8;    // of the reals: 8 or 4
  bool int64 = false;   // 64-bit integers in the file
  bool netcdf4 = false; // HDF5-based netCDF-4 rather than classic
};

const Storage storages[] = {
  { "classic, double", 8, false, false },
  { "classic, float", 4, false, false },
  { "classic, 64-bit integers", 8, true, false },
  { "netCDF-4", 8, false, true },
};

//------------------------------------------------------------------------------
// The 3-D fixture. Nodes (1-based): a 2 x 1 x 1 block of hexahedra, top corners shifted by 0.1
// in x (1-12); wedges over the left hexahedron's top (13-16 at z = 2), a tetrahedron over the
// right one's top (17), a pyramid under the right one's bottom (18).
//
// Elements (1-based, in block order): 1, 2 hexahedra (block 10 "bricks"); 3, 4 wedges (20);
// 5 tetrahedron (30); 6 pyramid (40); 7 a shell on the face x = 0 (block 50). Every volume
// element valid in Exodus's convention.
struct Fixture3
{
  std::vector<double> x, y, z;
  Fixture3()
  {
    for (int k = 0; k < 2; ++k)
    {
      for (int j = 0; j < 2; ++j)
      {
        for (int i = 0; i < 3; ++i)
        {
          x.push_back(i + 0.1 * k);
          y.push_back(j);
          z.push_back(k);
        }
      }
    }
    const double top[4][3] = { { 0.1, 0, 2 }, { 1.1, 0, 2 }, { 1.1, 1, 2 }, { 0.1, 1, 2 } };
    for (const auto& p : top)
    {
      x.push_back(p[0]);
      y.push_back(p[1]);
      z.push_back(p[2]);
    }
    x.push_back(1.6);
    y.push_back(0.3);
    z.push_back(1.8);
    x.push_back(1.5);
    y.push_back(0.5);
    z.push_back(-0.7);
  }
  // Node number of grid corner (i, j, k).
  static std::int64_t n(int i, int j, int k) { return 1 + i + 3 * j + 6 * k; }
};

//------------------------------------------------------------------------------
// Writes the 3-D fixture to `path`. False when the Exodus library refuses.
bool write_fixture3(const std::string& path, const Storage& storage)
{
  int cpu = 8;
  int io = storage.word_size;
  int mode = EX_CLOBBER | EX_ALL_INT64_API;
  mode |= storage.int64 ? EX_ALL_INT64_DB : 0;
  mode |= storage.netcdf4 ? EX_NETCDF4 : 0;
  const int id = ex_create(path.c_str(), mode, &cpu, &io);
  if (id < 0)
  {
    return false;
  }
  const Fixture3 f;
  bool ok = ex_put_init(id, "fixture", 3, 18, 7, 5, 2, 2) >= 0 &&
    ex_put_coord(id, f.x.data(), f.y.data(), f.z.data()) >= 0;
  const char* coordinate_names[] = { "x", "y", "z" };
  ok = ok && ex_put_coord_names(id, const_cast<char**>(coordinate_names)) >= 0;

  using N = std::int64_t;
  const auto n = Fixture3::n;
  const std::vector<N> hexes = { n(0, 0, 0),
    n(1, 0, 0),
    n(1, 1, 0),
    n(0, 1, 0),
    n(0, 0, 1),
    n(1, 0, 1),
    n(1, 1, 1),
    n(0, 1, 1),
    n(1, 0, 0),
    n(2, 0, 0),
    n(2, 1, 0),
    n(1, 1, 0),
    n(1, 0, 1),
    n(2, 0, 1),
    n(2, 1, 1),
    n(1, 1, 1) };
  // Bottom triangles counter-clockwise seen from above, the top above them.
  const std::vector<N> wedges = {
    n(0, 0, 1), n(1, 0, 1), n(1, 1, 1), 13, 14, 15, n(0, 0, 1), n(1, 1, 1), n(0, 1, 1), 13, 15, 16
  };
  const std::vector<N> tetra = { n(1, 0, 1), n(2, 0, 1), n(2, 1, 1), 17 };
  // The base counter-clockwise seen from the apex below.
  const std::vector<N> pyramid = { n(1, 0, 0), n(1, 1, 0), n(2, 1, 0), n(2, 0, 0), 18 };
  const std::vector<N> shell = { n(0, 0, 0), n(0, 1, 0), n(0, 1, 1), n(0, 0, 1) };
  struct Block
  {
    N id;
    const char* topology;
    const std::vector<N>* nodes;
    N per;
  };
  const Block blocks[] = { { 10, "HEX8", &hexes, 8 },
    { 20, "WEDGE", &wedges, 6 },
    { 30, "TETRA", &tetra, 4 },
    { 40, "PYRAMID", &pyramid, 5 },
    { 50, "SHELL4", &shell, 4 } };
  for (const Block& b : blocks)
  {
    const N count = static_cast<N>(b.nodes->size()) / b.per;
    ok = ok && ex_put_block(id, EX_ELEM_BLOCK, b.id, b.topology, count, b.per, 0, 0, 0) >= 0 &&
      ex_put_conn(id, EX_ELEM_BLOCK, b.id, b.nodes->data(), nullptr, nullptr) >= 0;
  }
  ok = ok && ex_put_name(id, EX_ELEM_BLOCK, 10, "bricks") >= 0;

  // Node sets: "inlet" (1), the corners on x = 0; 7 (unnamed), the tetrahedron's apex.
  const std::vector<N> inlet = { n(0, 1, 1), n(0, 0, 0), n(0, 1, 0), n(0, 0, 1) };
  const std::vector<N> apex = { 17 };
  ok = ok && ex_put_set_param(id, EX_NODE_SET, 1, 4, 0) >= 0 &&
    ex_put_set(id, EX_NODE_SET, 1, inlet.data(), nullptr) >= 0 &&
    ex_put_set_param(id, EX_NODE_SET, 7, 1, 0) >= 0 &&
    ex_put_set(id, EX_NODE_SET, 7, apex.data(), nullptr) >= 0 &&
    ex_put_name(id, EX_NODE_SET, 1, "inlet") >= 0;
  // Side sets: "walls" (3), the hexahedra's side 1 (y = 0) and the wedges' side 5 (their top);
  // 4 (unnamed), the tetrahedron's side 4 (its base).
  const std::vector<N> wall_elements = { 1, 2, 3, 4 }, wall_sides = { 1, 1, 5, 5 };
  const std::vector<N> base_elements = { 5 }, base_sides = { 4 };
  ok = ok && ex_put_set_param(id, EX_SIDE_SET, 3, 4, 0) >= 0 &&
    ex_put_set(id, EX_SIDE_SET, 3, wall_elements.data(), wall_sides.data()) >= 0 &&
    ex_put_set_param(id, EX_SIDE_SET, 4, 1, 0) >= 0 &&
    ex_put_set(id, EX_SIDE_SET, 4, base_elements.data(), base_sides.data()) >= 0 &&
    ex_put_name(id, EX_SIDE_SET, 3, "walls") >= 0;

  // A nodal variable over two time steps, a QA and an info record.
  ok = ok && ex_put_variable_param(id, EX_NODAL, 1) >= 0 &&
    ex_put_variable_name(id, EX_NODAL, 1, "temperature") >= 0;
  for (int step = 1; step <= 2 && ok; ++step)
  {
    const double time = 0.25 * step;
    std::vector<double> values(18);
    for (std::size_t i = 0; i < values.size(); ++i)
    {
      values[i] = 20.0 + step + 0.5 * static_cast<double>(i);
    }
    ok = ex_put_time(id, step, &time) >= 0 &&
      ex_put_var(id, step, EX_NODAL, 1, 1, 18, values.data()) >= 0;
  }
  char* qa[1][4] = { { const_cast<char*>("csrbf tests"),
    const_cast<char*>("1.0"),
    const_cast<char*>("2026-01-01"),
    const_cast<char*>("00:00:00") } };
  const char* info[] = { "the case tests' fixture" };
  ok = ok && ex_put_qa(id, 1, qa) >= 0 && ex_put_info(id, 1, const_cast<char**>(info)) >= 0;
  return ex_close(id) >= 0 && ok;
}

//------------------------------------------------------------------------------
// The 2-D fixture: nodes on a 3 x 2 grid (1-6) and one above it (7); two quadrangles (block 1)
// and two triangles (block 2, on the left quadrangle's top edge); node set "fixed", side set 5
// (unnamed): the first quadrangle's side 1 (y = 0).
bool write_fixture2(const std::string& path)
{
  int cpu = 8;
  int io = 8;
  const int id = ex_create(path.c_str(), EX_CLOBBER | EX_ALL_INT64_API, &cpu, &io);
  if (id < 0)
  {
    return false;
  }
  using N = std::int64_t;
  const std::vector<double> x = { 0, 1, 2, 0, 1, 2, 0.5, 1.5 };
  const std::vector<double> y = { 0, 0, 0, 1, 1, 1, 1.8, 1.8 };
  const std::vector<N> quads = { 1, 2, 5, 4, 2, 3, 6, 5 };
  const std::vector<N> triangles = { 4, 5, 7, 5, 6, 8 };
  const std::vector<N> fixed = { 1, 4 };
  const std::vector<N> elements = { 1 }, sides = { 1 };
  bool ok = ex_put_init(id, "plane", 2, 8, 4, 2, 1, 1) >= 0 &&
    ex_put_coord(id, x.data(), y.data(), nullptr) >= 0 &&
    ex_put_block(id, EX_ELEM_BLOCK, 1, "QUAD4", 2, 4, 0, 0, 0) >= 0 &&
    ex_put_conn(id, EX_ELEM_BLOCK, 1, quads.data(), nullptr, nullptr) >= 0 &&
    ex_put_block(id, EX_ELEM_BLOCK, 2, "TRI3", 2, 3, 0, 0, 0) >= 0 &&
    ex_put_conn(id, EX_ELEM_BLOCK, 2, triangles.data(), nullptr, nullptr) >= 0 &&
    ex_put_set_param(id, EX_NODE_SET, 1, 2, 0) >= 0 &&
    ex_put_set(id, EX_NODE_SET, 1, fixed.data(), nullptr) >= 0 &&
    ex_put_name(id, EX_NODE_SET, 1, "fixed") >= 0 &&
    ex_put_set_param(id, EX_SIDE_SET, 5, 1, 0) >= 0 &&
    ex_put_set(id, EX_SIDE_SET, 5, elements.data(), sides.data()) >= 0;
  return ex_close(id) >= 0 && ok;
}

//------------------------------------------------------------------------------
// The coordinates of the Exodus file `path` as the Exodus library reads them (z empty in 2-D).
bool exodus_coordinates(const std::string& path,
  std::vector<double>& x,
  std::vector<double>& y,
  std::vector<double>& z)
{
  int cpu = 8;
  int io = 0;
  float version = 0;
  const int id = ex_open(path.c_str(), EX_READ | EX_ALL_INT64_API, &cpu, &io, &version);
  if (id < 0)
  {
    return false;
  }
  const std::int64_t n = ex_inquire_int(id, EX_INQ_NODES);
  const std::int64_t dim = ex_inquire_int(id, EX_INQ_DIM);
  x.assign(n, 0);
  y.assign(n, 0);
  z.assign(dim == 3 ? n : 0, 0);
  const bool ok = ex_get_coord(id, x.data(), y.data(), dim == 3 ? z.data() : nullptr) >= 0;
  return ex_close(id) >= 0 && ok;
}

//------------------------------------------------------------------------------
double as_float(double x)
{
  return static_cast<double>(static_cast<float>(x));
}

//------------------------------------------------------------------------------
// ncdump's listing of `path` without the coordinates' data and with the dataset's name
// (taken from the file name) left out.
std::string listing_without_coordinates(const std::string& path)
{
  const std::string command = "ncdump '" + path + "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe)
  {
    return "cannot run ncdump";
  }
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
  {
    text.append(buffer, n);
  }
  if (pclose(pipe) != 0)
  {
    return "ncdump failed: " + text;
  }
  std::string kept;
  bool skipping = false;
  std::size_t at = 0;
  bool first = true;
  while (at < text.size())
  {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (first)
    {
      first = false; // "netcdf NAME {"
      continue;
    }
    for (const char* variable : { " coordx =", " coordy =", " coordz =", " coord =" })
    {
      if (line.rfind(variable, 0) == 0)
      {
        skipping = true;
      }
    }
    if (!skipping)
    {
      kept += line + "\n";
    }
    if (skipping && line.find(';') != std::string::npos)
    {
      skipping = false;
    }
  }
  return kept;
}

//------------------------------------------------------------------------------
// A motion whose results need all 17 digits.
vtkSmartPointer<vtkPoints> moved_points(vtkPoints* points)
{
  auto moved = vtkSmartPointer<vtkPoints>::New();
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    moved->SetPoint(i,
      p[0] + 0.05 * std::sin(3.0 * p[1]) + p[2] / 3.0,
      p[1] * (1.0 + 1.0 / 7.0) - 0.1,
      p[2] + 0.1 + 1e-3 * p[0]);
  }
  return moved;
}

//------------------------------------------------------------------------------
std::set<vtkIdType> as_set(const std::vector<vtkIdType>& ids)
{
  return std::set<vtkIdType>(ids.begin(), ids.end());
}

} // namespace

//------------------------------------------------------------------------------
// The 3-D fixture in every storage: points, cells of every type (valid), and the sets.
TEST(ExodusCase, ReadsBlocksAsValidCellsAndSetsWithTheirNames)
{
  ScratchDir dir("exodus_case_read");
  ASSERT_TRUE(dir.ok());
  const Fixture3 f;
  for (const Storage& storage : storages)
  {
    SCOPED_TRACE(storage.name);
    const std::string path = dir / "mesh.exo";
    ASSERT_TRUE(write_fixture3(path, storage));

    std::string error;
    std::unique_ptr<MeshCase> mesh_case;
    const std::string printed =
      printed_by([&]() { mesh_case = csrbf::apps::read_exodus_case(path, error); });
    ASSERT_TRUE(mesh_case) << error;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(mesh_case->description(),
      storage.word_size == 4 ? "Exodus II file (3-D, single precision)"
                             : "Exodus II file (3-D, double precision)");
    vtkUnstructuredGrid* mesh = mesh_case->mesh();
    ASSERT_EQ(mesh->GetNumberOfPoints(), 18);
    for (vtkIdType i = 0; i < 18; ++i)
    {
      double p[3];
      mesh->GetPoint(i, p);
      const double expected[3] = { f.x[i], f.y[i], f.z[i] };
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(p[k], storage.word_size == 4 ? as_float(expected[k]) : expected[k])
          << "point " << i;
      }
    }

    std::vector<int> types;
    for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c)
    {
      types.push_back(mesh->GetCellType(c));
    }
    EXPECT_EQ(types,
      (std::vector<int>{
        VTK_HEXAHEDRON, VTK_HEXAHEDRON, VTK_WEDGE, VTK_WEDGE, VTK_TETRA, VTK_PYRAMID, VTK_QUAD }));
    const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(mesh, mesh);
    EXPECT_EQ(folds.cells_3d, 6);
    EXPECT_EQ(folds.measured, 6);
    EXPECT_EQ(folds.inverted_before, 0);

    const auto& sets = mesh_case->sets();
    ASSERT_EQ(sets.size(), 4u);
    EXPECT_EQ(sets[0].name, "inlet");
    EXPECT_EQ(sets[1].name, "nodeset_7");
    EXPECT_EQ(sets[2].name, "walls");
    EXPECT_EQ(sets[3].name, "sideset_4");
    EXPECT_EQ(sets[0].kind, "node set");
    EXPECT_EQ(sets[1].kind, "node set");
    EXPECT_EQ(sets[2].kind, "side set");
    EXPECT_EQ(sets[3].kind, "side set");
    // Node sets: as written, ascending, 0-based.
    EXPECT_EQ(sets[0].points, (std::vector<vtkIdType>{ 0, 3, 6, 9 }));
    EXPECT_EQ(sets[1].points, (std::vector<vtkIdType>{ 16 }));
    // Side sets: the nodes of the sides named, from the geometry: the hexahedra's corners on
    // y = 0 and the wedges' top (z = 2); the tetrahedron's base, its corners but the apex.
    std::set<vtkIdType> walls;
    for (vtkIdType i = 0; i < 18; ++i)
    {
      if ((i < 12 && f.y[i] == 0) || f.z[i] == 2)
      {
        walls.insert(i);
      }
    }
    EXPECT_EQ(as_set(sets[2].points), walls);
    EXPECT_EQ(sets[3].points,
      (std::vector<vtkIdType>{
        Fixture3::n(1, 0, 1) - 1, Fixture3::n(2, 0, 1) - 1, Fixture3::n(2, 1, 1) - 1 }));
    for (const auto& set : sets)
    {
      EXPECT_TRUE(std::is_sorted(set.points.begin(), set.points.end()));
    }
  }
}

//------------------------------------------------------------------------------
// A 2-D file: z = 0 on reading; writing stores no z, and stored_points says so.
TEST(ExodusCase, TwoDimensionalFilesHaveZZero)
{
  ScratchDir dir("exodus_case_2d");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "plane.exo";
  const std::string output = dir / "moved.e";
  ASSERT_TRUE(write_fixture2(path));
  std::string error;
  std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_exodus_case(path, error);
  ASSERT_TRUE(mesh_case) << error;
  EXPECT_EQ(mesh_case->description(), "Exodus II file (2-D, double precision)");
  vtkUnstructuredGrid* mesh = mesh_case->mesh();
  ASSERT_EQ(mesh->GetNumberOfPoints(), 8);
  for (vtkIdType i = 0; i < 8; ++i)
  {
    EXPECT_EQ(mesh->GetPoint(i)[2], 0.0);
  }
  ASSERT_EQ(mesh->GetNumberOfCells(), 4);
  EXPECT_EQ(mesh->GetCellType(0), VTK_QUAD);
  EXPECT_EQ(mesh->GetCellType(3), VTK_TRIANGLE);
  ASSERT_EQ(mesh_case->sets().size(), 2u);
  EXPECT_EQ(mesh_case->sets()[0].name, "fixed");
  EXPECT_EQ(mesh_case->sets()[0].points, (std::vector<vtkIdType>{ 0, 3 }));
  EXPECT_EQ(mesh_case->sets()[1].name, "sideset_5");
  EXPECT_EQ(mesh_case->sets()[1].points, (std::vector<vtkIdType>{ 0, 1 }));

  vtkSmartPointer<vtkPoints> moved = moved_points(mesh->GetPoints()); // moves z too
  vtkNew<vtkPoints> stored;
  mesh_case->stored_points(moved, stored);
  ASSERT_TRUE(mesh_case->write(moved, output, error)) << error;
  std::vector<double> x, y, z;
  ASSERT_TRUE(exodus_coordinates(output, x, y, z));
  EXPECT_TRUE(z.empty());
  std::unique_ptr<MeshCase> again = csrbf::apps::read_exodus_case(output, error);
  ASSERT_TRUE(again) << error;
  for (vtkIdType i = 0; i < 8; ++i)
  {
    double m[3], s[3], a[3];
    moved->GetPoint(i, m);
    stored->GetPoint(i, s);
    again->mesh()->GetPoint(i, a);
    EXPECT_EQ(s[0], m[0]);
    EXPECT_EQ(s[1], m[1]);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_EQ(x[i], m[0]);
    EXPECT_EQ(y[i], m[1]);
    EXPECT_TRUE(a[0] == s[0] && a[1] == s[1] && a[2] == s[2]) << "point " << i;
  }
}

//------------------------------------------------------------------------------
// Written with moved points: the Exodus library reads exactly the moved coordinates (rounded to
// float in a float file, as stored_points says), and ncdump lists everything else unchanged.
TEST(ExodusCase, RoundTripChangesOnlyTheCoordinates)
{
  ScratchDir dir("exodus_case_round_trip");
  ASSERT_TRUE(dir.ok());
  for (const Storage& storage : storages)
  {
    SCOPED_TRACE(storage.name);
    const std::string input = dir / "in.exo";
    const std::string output = dir / "out.e";
    ASSERT_TRUE(write_fixture3(input, storage));
    std::string error;
    std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_exodus_case(input, error);
    ASSERT_TRUE(mesh_case) << error;
    vtkSmartPointer<vtkPoints> moved = moved_points(mesh_case->mesh()->GetPoints());
    vtkNew<vtkPoints> stored;
    mesh_case->stored_points(moved, stored);
    const std::string printed =
      printed_by([&]() { EXPECT_TRUE(mesh_case->write(moved, output, error)) << error; });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(dir.files(), (std::vector<std::string>{ "in.exo", "out.e" }));

    std::vector<double> x, y, z;
    ASSERT_TRUE(exodus_coordinates(output, x, y, z));
    ASSERT_EQ(z.size(), 18u);
    for (vtkIdType i = 0; i < 18; ++i)
    {
      double m[3], s[3];
      moved->GetPoint(i, m);
      stored->GetPoint(i, s);
      const double file[3] = { x[i], y[i], z[i] };
      for (int k = 0; k < 3; ++k)
      {
        EXPECT_EQ(file[k], storage.word_size == 4 ? as_float(m[k]) : m[k]) << "point " << i;
        EXPECT_EQ(s[k], file[k]) << "point " << i;
      }
    }
    if (storage.word_size == 4)
    {
      // The rounding is real: a float file cannot hold these coordinates.
      double m[3];
      moved->GetPoint(5, m);
      EXPECT_NE(as_float(m[1]), m[1]);
    }

    const std::string before = listing_without_coordinates(input);
    EXPECT_NE(before.find("temperature"), std::string::npos) << before;
    EXPECT_EQ(listing_without_coordinates(output), before);

    std::unique_ptr<MeshCase> again = csrbf::apps::read_exodus_case(output, error);
    ASSERT_TRUE(again) << error;
    ASSERT_EQ(again->sets().size(), mesh_case->sets().size());
    for (std::size_t s = 0; s < again->sets().size(); ++s)
    {
      EXPECT_EQ(again->sets()[s].name, mesh_case->sets()[s].name);
      EXPECT_EQ(again->sets()[s].points, mesh_case->sets()[s].points);
    }
    std::remove(output.c_str());
  }
}

//------------------------------------------------------------------------------
// Files that are not Exodus II, or damaged ones: refused in one exact line, nothing printed.
TEST(ExodusCase, BadFilesAreRefusedInOneLine)
{
  ScratchDir dir("exodus_case_bad");
  ASSERT_TRUE(dir.ok());
  const std::string classic = dir / "classic.exo";
  const std::string netcdf4 = dir / "netcdf4.exo";
  ASSERT_TRUE(write_fixture3(classic, storages[0]));
  ASSERT_TRUE(write_fixture3(netcdf4, storages[3]));
  const std::string whole = read_bytes(classic);
  const std::string whole4 = read_bytes(netcdf4);

  // A netCDF file that is not Exodus: one dimension, one variable.
  const std::string plain = dir / "plain.nc";
  {
    int nc = -1, dim = -1, var = -1;
    ASSERT_EQ(nc_create(plain.c_str(), NC_CLOBBER, &nc), NC_NOERR);
    nc_def_dim(nc, "n", 4, &dim);
    nc_def_var(nc, "values", NC_DOUBLE, 1, &dim, &var);
    nc_enddef(nc);
    const double values[4] = { 1, 2, 3, 4 };
    nc_put_var_double(nc, var, values);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
  }
  // Exodus headers of their own: `nodes` nodes, one node set of one node, with (when `shaped`)
  // coordinates and the node set's variables, of the dimensions named (Exodus reads them whole).
  const auto header = [&](const std::string& name,
                        int nodes,
                        bool shaped,
                        const char* coordinates,
                        const char* node_set)
  {
    const std::string path = dir / name;
    int nc = -1, dim = -1;
    if (nc_create(path.c_str(), NC_CLOBBER, &nc) != NC_NOERR)
    {
      return std::string();
    }
    const float version = 6.02f;
    const int word_size = 8, file_size = 1;
    nc_put_att_float(nc, NC_GLOBAL, "api_version", NC_FLOAT, 1, &version);
    nc_put_att_float(nc, NC_GLOBAL, "version", NC_FLOAT, 1, &version);
    nc_put_att_int(nc, NC_GLOBAL, "floating_point_word_size", NC_INT, 1, &word_size);
    nc_put_att_int(nc, NC_GLOBAL, "file_size", NC_INT, 1, &file_size);
    nc_put_att_text(nc, NC_GLOBAL, "title", 6, "header");
    for (const auto& [dimension, length] :
      std::vector<std::pair<const char*, int>>{ { "len_string", 33 },
        { "len_line", 81 },
        { "four", 4 },
        { "len_name", 33 },
        { "num_dim", 3 },
        { "num_nodes", nodes },
        { "num_node_sets", 1 },
        { "num_nod_ns1", 1 },
        { "five", 5 } })
    {
      nc_def_dim(nc, dimension, static_cast<std::size_t>(length), &dim);
    }
    if (shaped)
    {
      int var = -1, id = -1;
      nc_inq_dimid(nc, coordinates, &dim);
      for (const char* axis : { "coordx", "coordy", "coordz" })
      {
        nc_def_var(nc, axis, NC_DOUBLE, 1, &dim, &var);
      }
      nc_inq_dimid(nc, "num_node_sets", &dim);
      nc_def_var(nc, "ns_prop1", NC_INT, 1, &dim, &id);
      nc_inq_dimid(nc, node_set, &dim);
      nc_def_var(nc, "node_ns1", NC_INT, 1, &dim, &var);
      nc_enddef(nc);
      const int one = 1;
      nc_put_var_int(nc, id, &one);
    }
    return nc_close(nc) == NC_NOERR ? read_bytes(path) : std::string();
  };
  const std::string hollow = header("hollow.exo", 100000000, false, "", "");
  const std::string long_coordinates = header("coordinates.exo", 3, true, "five", "num_nod_ns1");
  const std::string long_node_set = header("node_set.exo", 3, true, "num_nodes", "num_nodes");
  ASSERT_FALSE(hollow.empty() || long_coordinates.empty() || long_node_set.empty());
  // Exodus files naming nodes that are not there, through netCDF.
  const auto damaged = [&](const char* variable, long long value)
  {
    const std::string path = dir / (std::string(variable) + ".exo");
    write_bytes(path, whole);
    int nc = -1, var = -1;
    const std::size_t first[2] = { 0, 0 }; // the first value, of a 1-D or 2-D variable
    if (nc_open(path.c_str(), NC_WRITE, &nc) != NC_NOERR ||
      nc_inq_varid(nc, variable, &var) != NC_NOERR ||
      nc_put_var1_longlong(nc, var, first, &value) != NC_NOERR || nc_close(nc) != NC_NOERR)
    {
      return std::string();
    }
    return read_bytes(path);
  };
  // The y coordinates stored as integers (netCDF converts them silently either way).
  const std::string integers = dir / "integers.exo";
  {
    int nc = -1, var = -1;
    ASSERT_EQ(nc_create(integers.c_str(), NC_CLOBBER, &nc), NC_NOERR);
    int nodes = -1, dim = -1;
    const float version = 6.02f;
    const int word_size = 8, file_size = 1;
    nc_put_att_float(nc, NC_GLOBAL, "api_version", NC_FLOAT, 1, &version);
    nc_put_att_float(nc, NC_GLOBAL, "version", NC_FLOAT, 1, &version);
    nc_put_att_int(nc, NC_GLOBAL, "floating_point_word_size", NC_INT, 1, &word_size);
    nc_put_att_int(nc, NC_GLOBAL, "file_size", NC_INT, 1, &file_size);
    nc_put_att_text(nc, NC_GLOBAL, "title", 8, "integers");
    nc_def_dim(nc, "len_name", 33, &dim);
    nc_def_dim(nc, "num_dim", 2, &dim);
    nc_def_dim(nc, "num_nodes", 3, &nodes);
    nc_def_var(nc, "coordx", NC_DOUBLE, 1, &nodes, &var);
    nc_def_var(nc, "coordy", NC_INT, 1, &nodes, &var);
    ASSERT_EQ(nc_close(nc), NC_NOERR);
  }
  // A global attribute of more values than the place Exodus reads it into (on its stack).
  const auto attribute = [&](const char* name)
  {
    const std::string path = dir / (std::string("attribute_") + name + ".exo");
    write_bytes(path, whole);
    int nc = -1;
    const float values[8] = { 6.02f, 6.02f, 6.02f, 6.02f, 6.02f, 6.02f, 6.02f, 6.02f };
    if (nc_open(path.c_str(), NC_WRITE, &nc) != NC_NOERR || nc_redef(nc) != NC_NOERR ||
      nc_put_att_float(nc, NC_GLOBAL, name, NC_FLOAT, 8, values) != NC_NOERR ||
      nc_close(nc) != NC_NOERR)
    {
      return std::string();
    }
    return read_bytes(path);
  };
  const std::string eight_versions = attribute("version");
  ASSERT_FALSE(eight_versions.empty());
  const std::string bad_connectivity = damaged("connect1", 0);
  const std::string bad_node_set = damaged("node_ns1", 999);
  const std::string bad_side = damaged("side_ss1", 9);
  ASSERT_FALSE(bad_connectivity.empty() || bad_node_set.empty() || bad_side.empty());

  std::mt19937 random(11);
  std::string garbage(4096, '\0');
  for (char& c : garbage)
  {
    c = static_cast<char>(random() & 0xff);
  }
  struct Case
  {
    std::string name;
    std::string bytes;
    bool missing;
    std::string error;
  };
  const std::vector<Case> cases = {
    { "missing", "", true, "No such file or directory" },
    { "empty", "", false, "not an Exodus II file: not a netCDF file" },
    { "text", "not a mesh\n", false, "not an Exodus II file: not a netCDF file" },
    { "random bytes", garbage, false, "not an Exodus II file: not a netCDF file" },
    { "cut inside the header",
      whole.substr(0, 100),
      false,
      "cut short: the file ends inside its netCDF header" },
    { "cut inside the data",
      whole.substr(0, whole.size() - 100),
      false,
      "cut short: it holds " + std::to_string(whole.size() - 100) + " bytes of the " +
        std::to_string(whole.size()) + " its netCDF header describes" },
    { "netCDF-4 cut short",
      whole4.substr(0, whole4.size() - 1),
      false,
      "cannot read it: netCDF says: NetCDF: HDF error" },
    { "netCDF but not Exodus",
      read_bytes(plain),
      false,
      "not an Exodus II file: a netCDF file of another kind" },
    { "10^8 nodes in a small file",
      hollow,
      false,
      "cannot read it: the file cannot hold the coordinates of its 100000000 nodes" },
    { "coordinates longer than the nodes",
      long_coordinates,
      false,
      "cannot read it: its variable coordx has other dimensions than Exodus II gives it" },
    { "a node set's nodes longer than its count",
      long_node_set,
      false,
      "cannot read it: its variable node_ns1 has other dimensions than Exodus II gives it" },
    { "eight versions",
      eight_versions,
      false,
      "cannot read it: its global attribute \"version\" holds 8 values, not one" },
    { "integer coordinates",
      read_bytes(integers),
      false,
      "cannot read it: its y coordinates are not stored as floating-point numbers (netCDF type "
      "4)" },
    { "an element names node 0",
      bad_connectivity,
      false,
      "cannot read it: element block 10 names node 0 of 18" },
    { "a node set names node 999",
      bad_node_set,
      false,
      "cannot read it: node set inlet names node 999 of 18" },
    { "a side set names side 9",
      bad_side,
      false,
      "cannot read it: side set walls names side 9 of element 1" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.exo";
    std::remove(path.c_str());
    if (!c.missing)
    {
      write_bytes(path, c.bytes);
    }
    std::string error;
    std::unique_ptr<MeshCase> mesh_case;
    const std::string printed =
      printed_by([&]() { mesh_case = csrbf::apps::read_exodus_case(path, error); });
    EXPECT_FALSE(mesh_case);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(printed, "");
  }
}

//------------------------------------------------------------------------------
// A write that cannot be done says so in one line and leaves nothing behind; an input that
// changed since it was read is not copied.
TEST(ExodusCase, AFailedWriteLeavesNothing)
{
  ScratchDir dir("exodus_case_write");
  ASSERT_TRUE(dir.ok());
  const std::string input = dir / "in.exo";
  ASSERT_TRUE(write_fixture3(input, storages[0]));
  std::string error;
  std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_exodus_case(input, error);
  ASSERT_TRUE(mesh_case) << error;
  vtkSmartPointer<vtkPoints> moved = moved_points(mesh_case->mesh()->GetPoints());
  vtkNew<vtkPoints> too_few;
  too_few->SetNumberOfPoints(3);

  EXPECT_FALSE(mesh_case->write(too_few, dir / "out.exo", error));
  EXPECT_EQ(error, "cannot write it: 3 points for a mesh of 18");
  EXPECT_FALSE(mesh_case->write(moved, dir / "missing/out.exo", error));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{ "in.exo" }));

  // The input rewritten after the read (same size, a later time).
  ASSERT_TRUE(write_fixture3(input, storages[0]));
  struct timespec times[2] = { { 0, UTIME_OMIT }, { 2000000000, 0 } };
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
  EXPECT_FALSE(mesh_case->write(moved, dir / "out.exo", error));
  EXPECT_EQ(error, "cannot write it: the input " + input + " has changed since it was read");
  EXPECT_EQ(dir.files(), (std::vector<std::string>{ "in.exo" }));
}
