// Gmsh meshes as cases (apps/gmsh_case.h, apps/msh_layout.h), on meshes the gmsh program makes
// from .geo files written here: a box with a spherical hole and physical groups; a skewed block
// of hexahedra, of prisms, and of tetrahedra with pyramids under a quadrangle face.
//
// What is checked, and against what:
//  - the element types' node counts, dimensions and corners against Gmsh's element properties;
//  - the groups' points against the geometry (the hole's on its sphere, the inlet's on x = 0);
//  - the cells of every volume type against the fold check (valid cells measure valid);
//  - node tags that are not 1..n, in any order, against a mesh made node by node through Gmsh's
//    API;
//  - the round trip (ASCII and binary, parametric coordinates, elements of no group, data and
//    unknown sections): read back by Gmsh itself (elements, entities, groups identical, each
//    node at exactly the moved place) and compared line by line or byte by byte outside the
//    coordinates;
//  - damaged files, other versions and scripts refused in one line, nothing printed.
#include "case_scratch.h"
#include "fold_check.h"
#include "gmsh_case.h"
#include "mesh_case.h"
#include "msh_layout.h"

#include <gmsh.h>
#include <gtest/gtest.h>

#include <vtkCellType.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using case_scratch::gmsh_mesh;
using case_scratch::printed_by;
using case_scratch::read_bytes;
using case_scratch::ScratchDir;
using case_scratch::write_bytes;
using csrbf::apps::MeshCase;

namespace
{

//------------------------------------------------------------------------------
// A unit box with a spherical hole of radius 0.25 at its centre: physical surfaces "inlet"
// (x = 0), "outlet" (x = 1), "walls" (the other four faces), an unnamed surface group 17 (the
// hole) and the volume "fluid". `size`: the largest element size.
std::string box_geo(double size)
{
  std::ostringstream geo;
  geo << "SetFactory(\"OpenCASCADE\");\n"
         "Box(1) = {0, 0, 0, 1, 1, 1};\n"
         "Sphere(2) = {0.5, 0.5, 0.5, 0.25};\n"
         "BooleanDifference(3) = { Volume{1}; Delete; }{ Volume{2}; Delete; };\n"
         "e = 1e-3;\n"
         "Physical Surface(\"inlet\") = Surface In BoundingBox{-e, -e, -e, e, 1+e, 1+e};\n"
         "Physical Surface(\"outlet\") = Surface In BoundingBox{1-e, -e, -e, 1+e, 1+e, 1+e};\n"
         "Physical Surface(\"walls\") = {Surface In BoundingBox{-e, -e, -e, 1+e, e, 1+e},\n"
         "  Surface In BoundingBox{-e, 1-e, -e, 1+e, 1+e, 1+e},\n"
         "  Surface In BoundingBox{-e, -e, -e, 1+e, 1+e, e},\n"
         "  Surface In BoundingBox{-e, -e, 1-e, 1+e, 1+e, 1+e}};\n"
         "Physical Surface(17) = Surface In BoundingBox{0.25-e, 0.25-e, 0.25-e, 0.75+e, "
         "0.75+e, 0.75+e};\n"
         "Physical Volume(\"fluid\") = {3};\n"
         "Mesh.MeshSizeMax = "
      << size << ";\n";
  return geo.str();
}

//------------------------------------------------------------------------------
// A skewed block over the quadrangle (0,0) (1,0.1) (1.2,1) (0,0.9), extruded by (0.1, 0, 1):
// `kind` "hexahedra" (structured, recombined), "prisms" (triangles extruded in layers) or
// "pyramids" (tetrahedra, with pyramids under the recombined bottom face).
std::string block_geo(const std::string& kind)
{
  std::string geo = "Point(1) = {0, 0, 0}; Point(2) = {1, 0.1, 0}; Point(3) = {1.2, 1, 0};\n"
                    "Point(4) = {0, 0.9, 0};\n"
                    "Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
                    "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\n";
  if (kind == "hexahedra")
  {
    geo += "Transfinite Curve{1, 2, 3, 4} = 4; Transfinite Surface{1}; Recombine Surface{1};\n"
           "out[] = Extrude{0.1, 0, 1}{ Surface{1}; Layers{3}; Recombine; };\n";
  }
  else if (kind == "prisms")
  {
    geo += "Mesh.MeshSizeMax = 0.3;\n"
           "out[] = Extrude{0.1, 0, 1}{ Surface{1}; Layers{3}; Recombine; };\n";
  }
  else
  {
    geo += "Transfinite Curve{1, 2, 3, 4} = 4; Transfinite Surface{1}; Recombine Surface{1};\n"
           "out[] = Extrude{0.1, 0, 1}{ Surface{1}; };\n";
  }
  return geo + "Physical Volume(\"solid\") = {out[1]};\n";
}

//------------------------------------------------------------------------------
// Starts Gmsh in this process for the tests' own reading (silent; errors logged, not thrown).
void start_gmsh()
{
  gmsh::initialize(0, nullptr, false);
  gmsh::option::setNumber("General.Terminal", 0);
  gmsh::option::setNumber("General.AbortOnError", 0);
}

//------------------------------------------------------------------------------
// A mesh as Gmsh itself reads it, for comparing two files.
struct GmshView
{
  std::map<std::size_t, std::array<double, 3>> nodes;
  std::vector<int> types;
  std::vector<std::vector<std::size_t>> element_tags, element_nodes;
  gmsh::vectorpair entities;
  std::vector<std::pair<std::pair<int, int>, std::string>> groups;
  std::vector<std::vector<int>> group_entities;
  std::vector<std::vector<int>> entity_groups;
};

GmshView view_of(const std::string& path)
{
  start_gmsh();
  gmsh::clear();
  gmsh::merge(path);
  GmshView view;
  std::vector<std::size_t> tags;
  std::vector<double> xyz, parametric;
  gmsh::model::mesh::getNodes(tags, xyz, parametric, -1, -1, false, false);
  for (std::size_t i = 0; i < tags.size(); ++i)
  {
    view.nodes[tags[i]] = { xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2] };
  }
  gmsh::model::mesh::getElements(view.types, view.element_tags, view.element_nodes);
  gmsh::model::getEntities(view.entities);
  for (const auto& [dim, tag] : view.entities)
  {
    std::vector<int> groups;
    gmsh::model::getPhysicalGroupsForEntity(dim, tag, groups);
    view.entity_groups.push_back(groups);
  }
  gmsh::vectorpair groups;
  gmsh::model::getPhysicalGroups(groups);
  for (const auto& [dim, tag] : groups)
  {
    std::string name;
    gmsh::model::getPhysicalName(dim, tag, name);
    view.groups.push_back({ { dim, tag }, name });
    std::vector<int> entities;
    gmsh::model::getEntitiesForPhysicalGroup(dim, tag, entities);
    view.group_entities.push_back(entities);
  }
  gmsh::clear();
  return view;
}

//------------------------------------------------------------------------------
// A smooth motion whose results need all 17 digits.
void motion(const double p[3], double q[3])
{
  q[0] = p[0] + 0.05 * std::sin(3.0 * p[1]) + p[2] / 3.0;
  q[1] = p[1] * (1.0 + 1.0 / 7.0) - 0.1;
  q[2] = p[2] + 1e-3 * p[0] * p[1];
}

vtkSmartPointer<vtkPoints> moved_points(vtkPoints* points)
{
  auto moved = vtkSmartPointer<vtkPoints>::New();
  moved->SetDataTypeToDouble();
  moved->SetNumberOfPoints(points->GetNumberOfPoints());
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3], q[3];
    points->GetPoint(i, p);
    motion(p, q);
    moved->SetPoint(i, q);
  }
  return moved;
}

//------------------------------------------------------------------------------
const csrbf::apps::BoundarySet* find_set(const MeshCase& mesh_case, const std::string& name)
{
  for (const auto& set : mesh_case.sets())
  {
    if (set.name == name)
    {
      return &set;
    }
  }
  return nullptr;
}

//------------------------------------------------------------------------------
std::vector<std::string> lines_of(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
  {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> tokens_of(const std::string& line)
{
  std::vector<std::string> tokens;
  std::istringstream in(line);
  for (std::string token; in >> token;)
  {
    tokens.push_back(token);
  }
  return tokens;
}

} // namespace

//------------------------------------------------------------------------------
// The reader's table of element types against Gmsh's own element properties. Under
// AddressSanitizer the prisms of order 2 and more are left out: Gmsh 4.8 frees memory with the
// wrong operator when it computes their properties (alloc-dealloc-mismatch), which is why the
// reader keeps a table.
#if defined(__SANITIZE_ADDRESS__)
#define CSRBF_TESTS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CSRBF_TESTS_ASAN 1
#endif
#endif
TEST(GmshCase, ElementTypesAreGmshs)
{
  start_gmsh();
  int known = 0;
  for (int type = 1; type <= 140; ++type)
  {
    SCOPED_TRACE("element type " + std::to_string(type));
    csrbf::apps::MshElementType ours;
    if (!csrbf::apps::msh_element_type(type, ours))
    {
      continue;
    }
    ++known;
#ifdef CSRBF_TESTS_ASAN
    if (ours.dim == 3 && ours.corners == 6 && ours.nodes > 6)
    {
      continue;
    }
#endif
    std::string name;
    int dim = 0, order = 0, nodes = 0, corners = 0;
    std::vector<double> local;
    gmsh::model::mesh::getElementProperties(type, name, dim, order, nodes, local, corners);
    EXPECT_EQ(ours.nodes, nodes) << name;
    EXPECT_EQ(ours.dim, dim) << name;
    EXPECT_EQ(ours.corners, corners) << name;
  }
  EXPECT_EQ(known, 117);
}

//------------------------------------------------------------------------------
// The box with its hole, ASCII and binary: every node a point, every group a set whose points
// lie where the geometry says, every tetrahedron valid.
TEST(GmshCase, BoxWithAHoleReadsItsGroupsAndValidCells)
{
  ScratchDir dir("gmsh_case_box");
  ASSERT_TRUE(dir.ok());
  for (const std::string& options : { std::string("-3"), std::string("-3 -bin") })
  {
    SCOPED_TRACE("gmsh " + options);
    const std::string msh = dir / "box.msh";
    ASSERT_TRUE(gmsh_mesh(box_geo(0.12), msh, options));

    std::string error;
    std::unique_ptr<MeshCase> mesh_case;
    const std::string printed =
      printed_by([&]() { mesh_case = csrbf::apps::read_gmsh_case(msh, error); });
    ASSERT_TRUE(mesh_case) << error;
    EXPECT_EQ(printed, "");
    EXPECT_EQ(mesh_case->description(),
      options.find("-bin") != std::string::npos ? "Gmsh mesh (MSH 4.1, binary)"
                                                : "Gmsh mesh (MSH 4.1, ASCII)");
    vtkUnstructuredGrid* mesh = mesh_case->mesh();
    ASSERT_EQ(mesh->GetPoints()->GetDataType(), VTK_DOUBLE);

    // The nodes of the file, as Gmsh reads them.
    const GmshView view = view_of(msh);
    ASSERT_EQ(mesh->GetNumberOfPoints(), static_cast<vtkIdType>(view.nodes.size()));

    std::vector<std::string> names;
    for (const auto& set : mesh_case->sets())
    {
      names.push_back(set.name);
      EXPECT_EQ(set.kind, "physical group");
      EXPECT_TRUE(std::is_sorted(set.points.begin(), set.points.end()));
      EXPECT_TRUE(std::adjacent_find(set.points.begin(), set.points.end()) == set.points.end());
    }
    EXPECT_EQ(
      names, (std::vector<std::string>{ "inlet", "outlet", "walls", "surface_17", "fluid" }));

    // Each group's points where the geometry puts them, and every point on a face in its group.
    const auto on = [&](vtkIdType id, int axis, double value)
    {
      double p[3];
      mesh->GetPoint(id, p);
      return std::fabs(p[axis] - value) < 1e-12;
    };
    const auto on_hole = [&](vtkIdType id)
    {
      double p[3];
      mesh->GetPoint(id, p);
      const double r = std::sqrt(
        (p[0] - 0.5) * (p[0] - 0.5) + (p[1] - 0.5) * (p[1] - 0.5) + (p[2] - 0.5) * (p[2] - 0.5));
      return std::fabs(r - 0.25) < 1e-9;
    };
    const auto* inlet = find_set(*mesh_case, "inlet");
    const auto* hole = find_set(*mesh_case, "surface_17");
    const auto* walls = find_set(*mesh_case, "walls");
    const auto* fluid = find_set(*mesh_case, "fluid");
    ASSERT_TRUE(inlet && hole && walls && fluid);
    std::set<vtkIdType> inlet_ids(inlet->points.begin(), inlet->points.end());
    std::set<vtkIdType> hole_ids(hole->points.begin(), hole->points.end());
    std::set<vtkIdType> wall_ids(walls->points.begin(), walls->points.end());
    for (vtkIdType id = 0; id < mesh->GetNumberOfPoints(); ++id)
    {
      EXPECT_EQ(inlet_ids.count(id) == 1, on(id, 0, 0.0)) << "point " << id;
      EXPECT_EQ(hole_ids.count(id) == 1, on_hole(id)) << "point " << id;
      const bool wall = on(id, 1, 0.0) || on(id, 1, 1.0) || on(id, 2, 0.0) || on(id, 2, 1.0);
      EXPECT_EQ(wall_ids.count(id) == 1, wall) << "point " << id;
    }
    // Every node belongs to a tetrahedron of the volume.
    EXPECT_EQ(fluid->points.size(), static_cast<std::size_t>(mesh->GetNumberOfPoints()));

    const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(mesh, mesh);
    EXPECT_GT(folds.cells_3d, 1000);
    EXPECT_EQ(folds.measured, folds.cells_3d);
    EXPECT_EQ(folds.inverted_before, 0);
  }
}

//------------------------------------------------------------------------------
// Every volume type Gmsh makes, first and second order, as VTK cells that measure valid.
TEST(GmshCase, EveryVolumeTypeMeasuresValid)
{
  ScratchDir dir("gmsh_case_types");
  ASSERT_TRUE(dir.ok());
  struct Case
  {
    const char* kind;
    const char* options;
    std::vector<int> vtk_types; // the 3-D cell types expected
  };
  const Case cases[] = {
    { "hexahedra", "-3", { VTK_HEXAHEDRON } },
    { "prisms", "-3", { VTK_WEDGE } },
    { "pyramids", "-3", { VTK_TETRA, VTK_PYRAMID } },
    { "hexahedra", "-3 -order 2", { VTK_HEXAHEDRON } },
    { "prisms", "-3 -order 2", { VTK_WEDGE } },
    { "pyramids", "-3 -order 2 -bin", { VTK_TETRA, VTK_PYRAMID } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(c.kind) + ", gmsh " + c.options);
    const std::string msh = dir / "block.msh";
    ASSERT_TRUE(gmsh_mesh(block_geo(c.kind), msh, c.options));
    std::string error;
    std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_gmsh_case(msh, error);
    ASSERT_TRUE(mesh_case) << error;
    vtkUnstructuredGrid* mesh = mesh_case->mesh();

    std::set<int> types;
    for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
    {
      if (mesh->GetCell(i)->GetCellDimension() == 3)
      {
        types.insert(mesh->GetCellType(i));
      }
    }
    EXPECT_EQ(types, std::set<int>(c.vtk_types.begin(), c.vtk_types.end()));
    // Second order: the edge (and face) nodes are points too.
    EXPECT_EQ(mesh->GetNumberOfPoints(), static_cast<vtkIdType>(view_of(msh).nodes.size()));

    const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(mesh, mesh);
    EXPECT_GT(folds.cells_3d, 0);
    EXPECT_EQ(folds.measured, folds.cells_3d);
    EXPECT_EQ(folds.inverted_before, 0);
  }
}

//------------------------------------------------------------------------------
// Node tags far from 1..n and out of order, made node by node through Gmsh's API: the points
// come in the file's order, and each cell and set names the points of the right tags.
TEST(GmshCase, NodeTagsAreMappedToPointsInTheFilesOrder)
{
  ScratchDir dir("gmsh_case_tags");
  ASSERT_TRUE(dir.ok());
  const std::string msh = dir / "tags.msh";
  // Two tetrahedra sharing the face (1000, 7, 55); apexes 3 (below) and 90001 (above).
  const std::vector<std::size_t> tags = { 1000, 7, 55, 3, 90001 };
  const std::vector<double> xyz = { 0, 0, 0, 1, 0, 0, 0, 1, 0, 0.2, 0.2, -1, 0.3, 0.3, 1 };
  start_gmsh();
  gmsh::clear();
  gmsh::model::add("tags");
  gmsh::model::addDiscreteEntity(3, 1);
  gmsh::model::addDiscreteEntity(2, 2);
  gmsh::model::mesh::addNodes(3, 1, tags, xyz);
  gmsh::model::mesh::addElementsByType(1, 4, { 5, 6 }, { 1000, 7, 55, 90001, 7, 1000, 55, 3 });
  gmsh::model::mesh::addElementsByType(2, 2, { 8 }, { 1000, 7, 55 });
  gmsh::model::addPhysicalGroup(2, { 2 }, 4);
  gmsh::model::addPhysicalGroup(3, { 1 }, 9);
  gmsh::model::setPhysicalName(3, 9, "solid");
  gmsh::option::setNumber("Mesh.MshFileVersion", 4.1);
  gmsh::write(msh);
  gmsh::clear();

  std::string error;
  std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_gmsh_case(msh, error);
  ASSERT_TRUE(mesh_case) << error;
  vtkUnstructuredGrid* mesh = mesh_case->mesh();
  ASSERT_EQ(mesh->GetNumberOfPoints(), 5);
  for (vtkIdType i = 0; i < 5; ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    EXPECT_EQ(p[0], xyz[3 * i]);
    EXPECT_EQ(p[1], xyz[3 * i + 1]);
    EXPECT_EQ(p[2], xyz[3 * i + 2]);
  }
  // Cells by their corners' coordinates: tag t is point i where tags[i] == t.
  std::vector<std::vector<vtkIdType>> cells;
  for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c)
  {
    vtkIdType n = 0;
    const vtkIdType* ids = nullptr;
    mesh->GetCellPoints(c, n, ids);
    cells.emplace_back(ids, ids + n);
  }
  EXPECT_EQ(
    cells, (std::vector<std::vector<vtkIdType>>{ { 0, 1, 2 }, { 0, 1, 2, 4 }, { 1, 0, 2, 3 } }));
  const csrbf::apps::CellFolds folds = csrbf::apps::measure_cell_folds(mesh, mesh);
  EXPECT_EQ(folds.measured, 2);
  EXPECT_EQ(folds.inverted_before, 0);

  ASSERT_EQ(mesh_case->sets().size(), 2u);
  EXPECT_EQ(mesh_case->sets()[0].name, "surface_4");
  EXPECT_EQ(mesh_case->sets()[0].points, (std::vector<vtkIdType>{ 0, 1, 2 }));
  EXPECT_EQ(mesh_case->sets()[1].name, "solid");
  EXPECT_EQ(mesh_case->sets()[1].points, (std::vector<vtkIdType>{ 0, 1, 2, 3, 4 }));
}

//------------------------------------------------------------------------------
// Written with moved points and read back: by Gmsh, the same elements, entities and groups with
// each node exactly where the motion puts it; line by line (ASCII) or byte by byte (binary),
// nothing but the coordinates changed, including what Gmsh's own writer would change or drop
// (entity bounding boxes, the hole's seam curve, elements of no group, parametric coordinates,
// $NodeData and an unknown section).
TEST(GmshCase, RoundTripChangesOnlyTheCoordinates)
{
  ScratchDir dir("gmsh_case_round_trip");
  ASSERT_TRUE(dir.ok());
  struct Case
  {
    const char* name;
    const char* options;
    bool extra_sections; // $NodeData and $Comments appended (ASCII)
  };
  const Case cases[] = {
    { "ascii", "-3", true },
    { "binary", "-3 -bin", false },
    { "ascii, parametric, every element",
      "-3 -setnumber Mesh.SaveParametric 1 "
      "-setnumber Mesh.SaveAll 1",
      false },
    { "binary, parametric, every element",
      "-3 -bin -setnumber Mesh.SaveParametric 1 "
      "-setnumber Mesh.SaveAll 1",
      false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string input = dir / "in.msh";
    const std::string output = dir / "out.msh";
    ASSERT_TRUE(gmsh_mesh(box_geo(0.15), input, c.options));
    if (c.extra_sections)
    {
      write_bytes(input,
        read_bytes(input) +
          "$NodeData\n1\n\"temperature\"\n1\n0.5\n3\n0\n1\n3\n1 20.5\n2 21.5\n3 22.5\n"
          "$EndNodeData\n$Comments\nmade by the tests\n$EndComments\n");
    }
    const std::string before = read_bytes(input);

    std::string error;
    std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_gmsh_case(input, error);
    ASSERT_TRUE(mesh_case) << error;
    vtkSmartPointer<vtkPoints> moved = moved_points(mesh_case->mesh()->GetPoints());
    std::string printed =
      printed_by([&]() { EXPECT_TRUE(mesh_case->write(moved, output, error)) << error; });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(
      dir.files(), (std::vector<std::string>{ "in.msh", "in.msh.geo", "in.msh.log", "out.msh" }));

    // What stored_points promises is what the file holds: the moved points exactly.
    vtkNew<vtkPoints> stored;
    mesh_case->stored_points(moved, stored);
    std::unique_ptr<MeshCase> again = csrbf::apps::read_gmsh_case(output, error);
    ASSERT_TRUE(again) << error;
    ASSERT_EQ(again->mesh()->GetNumberOfPoints(), moved->GetNumberOfPoints());
    for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
    {
      double a[3], b[3], s[3];
      moved->GetPoint(i, a);
      again->mesh()->GetPoint(i, b);
      stored->GetPoint(i, s);
      ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "point " << i;
      ASSERT_EQ(std::memcmp(a, s, sizeof(a)), 0) << "point " << i;
    }
    ASSERT_EQ(again->sets().size(), mesh_case->sets().size());
    for (std::size_t s = 0; s < again->sets().size(); ++s)
    {
      EXPECT_EQ(again->sets()[s].name, mesh_case->sets()[s].name);
      EXPECT_EQ(again->sets()[s].points, mesh_case->sets()[s].points);
    }

    // Gmsh's reading of both files: everything equal, each node moved by the motion.
    const GmshView in = view_of(input);
    const GmshView out = view_of(output);
    EXPECT_EQ(out.types, in.types);
    EXPECT_EQ(out.element_tags, in.element_tags);
    EXPECT_EQ(out.element_nodes, in.element_nodes);
    EXPECT_EQ(out.entities, in.entities);
    EXPECT_EQ(out.entity_groups, in.entity_groups);
    EXPECT_EQ(out.groups, in.groups);
    EXPECT_EQ(out.group_entities, in.group_entities);
    ASSERT_EQ(out.nodes.size(), in.nodes.size());
    for (const auto& [tag, p] : in.nodes)
    {
      double q[3];
      motion(p.data(), q);
      const auto& o = out.nodes.at(tag);
      ASSERT_TRUE(q[0] == o[0] && q[1] == o[1] && q[2] == o[2]) << "node " << tag;
    }

    // The files: equal outside the coordinates.
    const std::string after = read_bytes(output);
    const std::size_t nodes_begin = before.find("\n$Nodes\n");
    const std::size_t nodes_end = before.find("\n$EndNodes\n");
    ASSERT_NE(nodes_begin, std::string::npos);
    if (std::string(c.options).find("-bin") != std::string::npos)
    {
      ASSERT_EQ(after.size(), before.size());
      EXPECT_EQ(after.substr(0, nodes_begin), before.substr(0, nodes_begin));
      EXPECT_EQ(after.substr(nodes_end), before.substr(nodes_end));
      EXPECT_NE(after.substr(nodes_begin, nodes_end - nodes_begin),
        before.substr(nodes_begin, nodes_end - nodes_begin));
    }
    else
    {
      const std::vector<std::string> a = lines_of(before);
      const std::vector<std::string> b = lines_of(after);
      ASSERT_EQ(a.size(), b.size());
      bool in_nodes = false;
      std::size_t changed = 0;
      for (std::size_t i = 0; i < a.size(); ++i)
      {
        in_nodes = a[i] == "$Nodes" ? true : a[i] == "$EndNodes" ? false : in_nodes;
        if (a[i] == b[i])
        {
          continue;
        }
        // Only a coordinate line of $Nodes may change, and only in its first three numbers.
        ASSERT_TRUE(in_nodes) << "line " << i + 1 << ": " << a[i] << " | " << b[i];
        const std::vector<std::string> ta = tokens_of(a[i]);
        const std::vector<std::string> tb = tokens_of(b[i]);
        ASSERT_EQ(ta.size(), tb.size()) << "line " << i + 1;
        ASSERT_GE(ta.size(), 3u) << "line " << i + 1;
        EXPECT_EQ(std::vector<std::string>(ta.begin() + 3, ta.end()),
          std::vector<std::string>(tb.begin() + 3, tb.end()))
          << "line " << i + 1;
        ++changed;
      }
      EXPECT_EQ(changed, in.nodes.size());
    }
    std::remove(output.c_str());
  }
}

//------------------------------------------------------------------------------
// The size this is for: a box with a hole of about 50 000 tetrahedra, round trip with its
// groups. The times go to the test's record (--gtest_output=xml).
TEST(GmshCase, FiftyThousandTetrahedraRoundTripWithTheirGroups)
{
  ScratchDir dir("gmsh_case_large");
  ASSERT_TRUE(dir.ok());
  const std::string input = dir / "box.msh";
  const std::string output = dir / "moved.msh";
  ASSERT_TRUE(gmsh_mesh(box_geo(0.045), input, "-3"));

  using Clock = std::chrono::steady_clock;
  std::string error;
  const Clock::time_point t0 = Clock::now();
  std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_gmsh_case(input, error);
  const Clock::time_point t1 = Clock::now();
  ASSERT_TRUE(mesh_case) << error;
  const csrbf::apps::CellFolds folds =
    csrbf::apps::measure_cell_folds(mesh_case->mesh(), mesh_case->mesh());
  EXPECT_GE(folds.cells_3d, 45000);
  EXPECT_EQ(folds.inverted_before, 0);

  vtkSmartPointer<vtkPoints> moved = moved_points(mesh_case->mesh()->GetPoints());
  const Clock::time_point t2 = Clock::now();
  ASSERT_TRUE(mesh_case->write(moved, output, error)) << error;
  const Clock::time_point t3 = Clock::now();
  testing::Test::RecordProperty("tetrahedra", std::to_string(folds.cells_3d));
  testing::Test::RecordProperty(
    "read_ms", std::to_string(std::chrono::duration<double, std::milli>(t1 - t0).count()));
  testing::Test::RecordProperty(
    "write_ms", std::to_string(std::chrono::duration<double, std::milli>(t3 - t2).count()));

  std::unique_ptr<MeshCase> again = csrbf::apps::read_gmsh_case(output, error);
  ASSERT_TRUE(again) << error;
  ASSERT_EQ(again->sets().size(), 5u);
  for (std::size_t s = 0; s < 5; ++s)
  {
    EXPECT_EQ(again->sets()[s].name, mesh_case->sets()[s].name);
    EXPECT_EQ(again->sets()[s].points, mesh_case->sets()[s].points);
  }
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
  {
    double a[3], b[3];
    moved->GetPoint(i, a);
    again->mesh()->GetPoint(i, b);
    ASSERT_TRUE(a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) << "point " << i;
  }
  EXPECT_EQ(again->mesh()->GetNumberOfCells(), mesh_case->mesh()->GetNumberOfCells());
}

//------------------------------------------------------------------------------
// Files that are not MSH 4.1 meshes, or damaged ones: refused in one exact line, nothing printed,
// the process alive (a script would be run by Gmsh, an unknown node tag crash it).
TEST(GmshCase, BadFilesAreRefusedInOneLine)
{
  ScratchDir dir("gmsh_case_bad");
  ASSERT_TRUE(dir.ok());
  const std::string good = dir / "good.msh";
  const std::string good_binary = dir / "good_binary.msh";
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), good, "-3"));
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), good_binary, "-3 -bin"));
  const std::string ascii = read_bytes(good);
  const std::string binary = read_bytes(good_binary);
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), dir / "v22.msh", "-3 -format msh22"));
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), dir / "v22b.msh", "-3 -bin -format msh22"));
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), dir / "v40.msh", "-3 -format msh40"));
  const std::string hint = "; convert it with: gmsh FILE -save -format msh41 -o NEW.msh";

  std::mt19937 random(7);
  std::string garbage(4096, '\0');
  for (char& c : garbage)
  {
    c = static_cast<char>(random() & 0xff);
  }
  const std::size_t elements = ascii.find("$Elements\n");
  const std::size_t end_nodes = ascii.find("$EndNodes\n");
  const std::size_t end_elements = ascii.find("$EndElements\n");
  ASSERT_NE(end_elements, std::string::npos);
  // The last element's last node tag, replaced by a tag no node has; the last element cut off.
  const std::size_t last_line = ascii.rfind('\n', end_elements - 2) + 1;
  std::string unknown_node = ascii;
  {
    const std::size_t end = ascii.find_last_not_of(" \n", end_elements - 1) + 1;
    const std::size_t begin = ascii.rfind(' ', end - 1) + 1;
    unknown_node.replace(begin, end - begin, "999999");
  }
  // A physical name of dimension 5 (Gmsh indexes a table of four by it).
  std::string dimension5 = ascii;
  const std::string dimension3 = "$PhysicalNames\n1\n3 ";
  dimension5.replace(dimension5.find(dimension3), dimension3.size(), "$PhysicalNames\n1\n5 ");
  std::string swapped = binary;
  const std::size_t one = swapped.find('\n', swapped.find('\n') + 1) + 1;
  std::swap(swapped[one], swapped[one + 3]);

  struct Case
  {
    std::string name;
    std::string bytes; // "" with `missing`: no file at all
    bool missing;
    std::string error;
  };
  const std::vector<Case> cases = {
    { "missing", "", true, "No such file or directory" },
    { "empty", "", false, "not a Gmsh mesh: it does not begin with $MeshFormat" },
    { "a Gmsh script",
      "Printf(\"script ran\");\nExit;\n",
      false,
      "not a Gmsh mesh: it does not begin with $MeshFormat" },
    { "random bytes", garbage, false, "not a Gmsh mesh: it does not begin with $MeshFormat" },
    { "MSH 1",
      "$NOD\n1\n1 0 0 0\n$ENDNOD\n",
      false,
      "MSH version 1: only version 4.1 is read" + hint },
    { "MSH 2.2",
      read_bytes(dir / "v22.msh"),
      false,
      "MSH version 2.2: only version 4.1 is read" + hint },
    { "MSH 2.2 binary",
      read_bytes(dir / "v22b.msh"),
      false,
      "MSH version 2.2: only version 4.1 is read" + hint },
    { "MSH 4.0",
      read_bytes(dir / "v40.msh"),
      false,
      "MSH version 4: only version 4.1 is read" + hint },
    { "a version of control characters",
      std::string("$MeshFormat\n\x1b[2J4.1 0 8\n$EndMeshFormat\n"),
      false,
      "MSH version \\x1b[2J4.1: only version 4.1 is read" + hint },
    { "cut before the last element",
      ascii.substr(0, last_line),
      false,
      "damaged: the file ends where an element tag should be" },
    { "cut inside $Elements' header",
      ascii.substr(0, ascii.find('\n', elements + 40) + 1),
      false,
      "damaged: $Elements counts more elements than the file can hold" },
    { "cut inside the last element",
      ascii.substr(0, end_elements - 2),
      false,
      "damaged: $Elements does not end with $EndElements" },
    { "cut after $EndNodes",
      ascii.substr(0, end_nodes + 10),
      false,
      "no elements in it: not a mesh" },
    { "cut inside $Entities",
      ascii.substr(0, ascii.find("$Entities\n") + 30),
      false,
      "damaged: $Entities has no $EndEntities (the file ends inside it)" },
    { "binary cut in half",
      binary.substr(0, binary.size() / 2),
      false,
      "damaged: $Nodes counts more nodes than the file can hold" },
    { "binary cut before its end",
      binary.substr(0, binary.size() - 40),
      false,
      "damaged: an element block is longer than the file" },
    { "an element names a node the file lacks",
      unknown_node,
      false,
      "damaged: element 27 names node 999999, which $Nodes does not have" },
    { "a physical name of dimension 5",
      dimension5,
      false,
      "damaged: physical name 1 is not a dimension from 0 to 3, a tag and a name in quotes" },
    { "binary of the other byte order",
      swapped,
      false,
      "binary MSH file of the other byte order: not read here" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "bad.msh";
    std::remove(path.c_str());
    if (!c.missing)
    {
      write_bytes(path, c.bytes);
    }
    std::string error;
    std::unique_ptr<MeshCase> mesh_case;
    const std::string printed =
      printed_by([&]() { mesh_case = csrbf::apps::read_gmsh_case(path, error); });
    EXPECT_FALSE(mesh_case);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(printed, "");
  }
  // And a good file reads after all that.
  std::string error;
  EXPECT_TRUE(csrbf::apps::read_gmsh_case(good, error)) << error;
}

//------------------------------------------------------------------------------
// Gmsh runs FILE.opt after FILE when there is one; the reader must not let it.
TEST(GmshCase, AnOptionsFileBesideTheMeshIsNotRun)
{
  ScratchDir dir("gmsh_case_opt");
  ASSERT_TRUE(dir.ok());
  const std::string msh = dir / "block.msh";
  ASSERT_TRUE(gmsh_mesh(block_geo("prisms"), msh, "-3"));
  write_bytes(msh + ".opt", "General.Terminal = 1;\nPrintf(\"the options file ran\");\n");
  std::string error;
  std::unique_ptr<MeshCase> mesh_case;
  const std::string printed =
    printed_by([&]() { mesh_case = csrbf::apps::read_gmsh_case(msh, error); });
  EXPECT_TRUE(mesh_case) << error;
  EXPECT_EQ(printed, "");
}

//------------------------------------------------------------------------------
// A count beyond memory in a section only Gmsh reads ($Entities) makes Gmsh throw: the read is
// refused in one line, and the next read works.
TEST(GmshCase, AReadAfterGmshThrewWorks)
{
  ScratchDir dir("gmsh_case_throw");
  ASSERT_TRUE(dir.ok());
  const std::string good = dir / "good.msh";
  const std::string bad = dir / "bad.msh";
  ASSERT_TRUE(gmsh_mesh(block_geo("prisms"), good, "-3 -bin"));
  std::string bytes = read_bytes(good);
  const std::size_t entities = bytes.find("$Entities\n");
  ASSERT_NE(entities, std::string::npos);
  const std::uint64_t huge = std::uint64_t(1) << 60; // the number of point entities
  std::memcpy(&bytes[entities + 10], &huge, sizeof(huge));
  write_bytes(bad, bytes);

  std::string error;
  std::unique_ptr<MeshCase> mesh_case;
  const std::string printed =
    printed_by([&]() { mesh_case = csrbf::apps::read_gmsh_case(bad, error); });
  EXPECT_FALSE(mesh_case);
  EXPECT_EQ(error, "cannot read it: Gmsh says: cannot create std::vector larger than max_size()");
  EXPECT_EQ(printed, "");
  mesh_case = csrbf::apps::read_gmsh_case(good, error);
  ASSERT_TRUE(mesh_case) << error;
  EXPECT_GT(mesh_case->mesh()->GetNumberOfCells(), 0);
}

//------------------------------------------------------------------------------
// A write that cannot be done says so in one line and leaves nothing behind.
TEST(GmshCase, AFailedWriteLeavesNothing)
{
  ScratchDir dir("gmsh_case_write");
  ASSERT_TRUE(dir.ok());
  const std::string msh = dir / "block.msh";
  ASSERT_TRUE(gmsh_mesh(block_geo("hexahedra"), msh, "-3"));
  std::string error;
  std::unique_ptr<MeshCase> mesh_case = csrbf::apps::read_gmsh_case(msh, error);
  ASSERT_TRUE(mesh_case) << error;
  const vtkIdType n = mesh_case->mesh()->GetNumberOfPoints();
  const std::vector<std::string> files = dir.files();

  vtkNew<vtkPoints> too_few;
  too_few->SetNumberOfPoints(3);
  vtkSmartPointer<vtkPoints> not_finite = moved_points(mesh_case->mesh()->GetPoints());
  not_finite->SetPoint(n - 1, 0, std::nan(""), 0);
  vtkSmartPointer<vtkPoints> moved = moved_points(mesh_case->mesh()->GetPoints());
  struct Case
  {
    const char* name;
    vtkPoints* points;
    std::string output;
    std::string error;
  };
  const Case cases[] = {
    { "too few points",
      too_few,
      dir / "out.msh",
      "cannot write it: 3 points for a mesh of " + std::to_string(n) },
    { "a point not finite",
      not_finite,
      dir / "out.msh",
      "cannot write it: point " + std::to_string(n - 1) +
        " has a coordinate that is not a finite number" },
    { "no such directory", moved, dir / "missing/out.msh", "No such file or directory" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(mesh_case->write(c.points, c.output, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dir.files(), files);
  }
}
