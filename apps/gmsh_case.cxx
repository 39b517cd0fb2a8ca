// A Gmsh mesh (.msh, format 4.1, ASCII or binary) as a case (gmsh_case.h): checked by
// msh_layout.h, read by the Gmsh SDK, written by msh_layout.h.
//
// Reading. The file is read whole into memory and checked (msh_layout.h); Gmsh then reads it
// (gmsh::merge) for its elements and physical groups, and its nodes are compared with the
// check's, tag for tag and bit for bit. Gmsh runs "FILE.opt" after FILE when there is one (a
// script of its language, which may change options or run commands): it is handed a link to the
// file in a private temporary directory, so that nothing beside the user's file runs. Gmsh is
// started by the first read (starting it again changes nothing), without its configuration
// files, silent (General.Terminal 0), its errors logged rather than thrown
// (General.AbortOnError 0, logger). A read that throws all the
// same (a count beyond memory in a section only Gmsh reads) leaves Gmsh in a state nobody knows
// (thrown errors, the API's default, leave its reader locked: every later read returns nothing),
// so Gmsh is then finalised and started afresh for the next read. Gmsh is one global state: reads
// are serialised by a mutex, and the options are set again for each (another part of the program
// may use Gmsh too). Gmsh's initialisation sets the process's locale from the environment; it is
// put back as it was.
//
// Points: every node, in the file's order (the point id is the node's place in $Nodes; the
// node tags are kept for writing). Cells: each element as the VTK cell of its corners: points
// (15) as vertices, lines, triangles, quadrangles, tetrahedra, hexahedra, prisms (as wedges,
// their two triangles wound the other way, VTK's convention) and pyramids. Gmsh lists an
// element's corners first, so an element of second or higher order becomes the linear cell of
// its corners; its other nodes are points like any other (moved and written) but in no cell.
// Sets: one per physical group (kind "physical group"), in Gmsh's order (by dimension, then
// tag), with the nodes of its elements. A group without a name is called by its dimension and
// tag: "point_7", "curve_7", "surface_7" or "volume_7" (tags are unique within a dimension
// only). Two groups of different dimensions may share a name; both are kept.
//
// Writing: the input's bytes with the nodes' coordinates replaced (msh_layout.h), so everything
// else (entities, elements, tags, physical groups, other sections, ASCII or binary) is kept byte
// for byte; ASCII coordinates are written in the shortest form that reads back exactly, so
// stored_points is the moved points themselves. The input's bytes are kept in memory from the
// read for that.
#include "gmsh_case.h"

#include "msh_layout.h"
#include "printable.h"
#include "replace_file.h"

#include <gmsh.h>

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace csrbf::apps
{

namespace
{

std::mutex gmsh_mutex; // Gmsh's global state

//------------------------------------------------------------------------------
// Starts Gmsh (a call when it runs already changes nothing) and sets the options this reader
// needs: nothing printed, errors logged and not thrown.
void start_gmsh()
{
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string locale = current ? current : "C";
  gmsh::initialize(0, nullptr, false);
  std::setlocale(LC_ALL, locale.c_str());
  gmsh::option::setNumber("General.Terminal", 0);
  gmsh::option::setNumber("General.AbortOnError", 0);
}

//------------------------------------------------------------------------------
// Finalises Gmsh after a read that threw, so that the next read starts a fresh Gmsh.
void stop_gmsh()
{
  try
  {
    gmsh::finalize();
  }
  catch (...)
  {
  }
}

//------------------------------------------------------------------------------
// A link to a file in a private temporary directory, removed with the directory.
class TemporaryLink
{
public:
  ~TemporaryLink()
  {
    if (!this->Link.empty())
    {
      unlink(this->Link.c_str());
    }
    if (!this->Directory.empty())
    {
      rmdir(this->Directory.c_str());
    }
  }

  bool make(const std::string& path, std::string& error)
  {
    std::error_code ec;
    const fs::path target = fs::absolute(path, ec);
    fs::path base = fs::temp_directory_path(ec);
    if (ec)
    {
      base = "/tmp";
    }
    std::string pattern = (base / "csrbf-gmsh-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
    {
      error = "cannot make a temporary directory in " + base.string() + ": " + std::strerror(errno);
      return false;
    }
    this->Directory = name.data();
    const std::string link = this->Directory + "/mesh.msh";
    if (symlink(target.c_str(), link.c_str()) != 0)
    {
      error = "cannot make a link in " + this->Directory + ": " + std::strerror(errno);
      return false;
    }
    this->Link = link;
    return true;
  }

  const std::string& path() const { return this->Link; }

private:
  std::string Directory;
  std::string Link;
};

//------------------------------------------------------------------------------
// What Gmsh read.
struct GmshModel
{
  std::vector<std::size_t> node_tags;
  std::vector<double> coordinates;
  std::vector<int> element_types;
  std::vector<std::vector<std::size_t>> element_nodes; // per type
  struct Group
  {
    int dim = 0;
    int tag = 0;
    std::string name;
    std::vector<std::size_t> node_tags;
  };
  std::vector<Group> groups;
};

//------------------------------------------------------------------------------
// The first error in Gmsh's log, with `link` replaced by `path`; "" when there is none.
std::string first_logged_error(const std::string& link, const std::string& path)
{
  std::vector<std::string> log;
  gmsh::logger::get(log);
  for (std::string line : log)
  {
    if (line.compare(0, 7, "Error: ") == 0)
    {
      line.erase(0, 7);
      for (std::size_t at = line.find(link); at != std::string::npos; at = line.find(link, at))
      {
        line.replace(at, link.size(), path);
        at += path.size();
      }
      return line;
    }
  }
  return std::string();
}

//------------------------------------------------------------------------------
// Reads the file behind `link` (the user's `path`) with Gmsh.
bool read_with_gmsh(const std::string& link,
  const std::string& path,
  GmshModel& model,
  std::string& error)
{
  std::lock_guard<std::mutex> lock(gmsh_mutex);
  std::string thrown;
  bool logging = false;
  try
  {
    start_gmsh();
    gmsh::clear();
    gmsh::logger::start();
    logging = true;
    gmsh::merge(link);
    error = first_logged_error(link, path);
    if (error.empty())
    {
      std::vector<double> parametric;
      gmsh::model::mesh::getNodes(
        model.node_tags, model.coordinates, parametric, -1, -1, false, false);
      std::vector<std::vector<std::size_t>> element_tags;
      gmsh::model::mesh::getElements(model.element_types, element_tags, model.element_nodes);
      gmsh::vectorpair groups;
      gmsh::model::getPhysicalGroups(groups);
      for (const auto& [dim, tag] : groups)
      {
        GmshModel::Group group;
        group.dim = dim;
        group.tag = tag;
        gmsh::model::getPhysicalName(dim, tag, group.name);
        std::vector<double> coordinates;
        gmsh::model::mesh::getNodesForPhysicalGroup(dim, tag, group.node_tags, coordinates);
        model.groups.push_back(std::move(group));
      }
      if (error.empty())
      {
        error = first_logged_error(link, path);
      }
    }
    gmsh::logger::stop();
    logging = false;
    gmsh::clear();
  }
  catch (const std::bad_alloc&)
  {
    thrown = "out of memory";
  }
  catch (const std::exception& e)
  {
    thrown = e.what();
  }
  catch (...)
  {
    thrown = "Gmsh failed";
  }
  if (!thrown.empty())
  {
    std::string logged;
    try
    {
      if (logging)
      {
        logged = first_logged_error(link, path);
      }
    }
    catch (...)
    {
    }
    error = logged.empty() ? thrown : logged;
    stop_gmsh();
  }
  if (!error.empty())
  {
    error = "cannot read it: Gmsh says: " + printable(error, 200);
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// The VTK cell of an element of dimension `dim` with `corners` corners, or -1.
int vtk_type(int dim, int corners)
{
  switch (dim * 10 + corners)
  {
    case 1:
      return VTK_VERTEX;
    case 12:
      return VTK_LINE;
    case 23:
      return VTK_TRIANGLE;
    case 24:
      return VTK_QUAD;
    case 34:
      return VTK_TETRA;
    case 38:
      return VTK_HEXAHEDRON;
    case 36:
      return VTK_WEDGE;
    case 35:
      return VTK_PYRAMID;
    default:
      return -1;
  }
}

//------------------------------------------------------------------------------
std::string group_name(const GmshModel::Group& group)
{
  if (!group.name.empty())
  {
    return group.name;
  }
  static const char* const words[] = { "point", "curve", "surface", "volume" };
  const char* word = group.dim >= 0 && group.dim <= 3 ? words[group.dim] : "group";
  return std::string(word) + "_" + std::to_string(group.tag);
}

//------------------------------------------------------------------------------
class GmshCase : public MeshCase
{
public:
  // Takes the file's `bytes` and `layout` and builds the case from them and Gmsh's `model`.
  bool build(std::string bytes, MshLayout layout, const GmshModel& model, std::string& error);
  bool write(vtkPoints* moved, const std::string& output, std::string& error) const override;

private:
  std::string Bytes;
  MshLayout Layout;
};

//------------------------------------------------------------------------------
bool GmshCase::build(std::string bytes,
  MshLayout layout,
  const GmshModel& model,
  std::string& error)
{
  this->Bytes = std::move(bytes);
  this->Layout = std::move(layout);
  const MshLayout& L = this->Layout;
  const std::size_t n = L.node_tags.size();
  const MshTagIndex index(L.node_tags);

  // Gmsh's nodes are the file's, tag for tag and bit for bit.
  if (model.node_tags.size() != n || model.coordinates.size() != 3 * n)
  {
    error = "cannot read it: Gmsh reads " + std::to_string(model.node_tags.size()) +
      " nodes where the file holds " + std::to_string(n);
    return false;
  }
  for (std::size_t i = 0; i < n; ++i)
  {
    const std::int64_t at = index.find(model.node_tags[i]);
    if (at < 0 || std::memcmp(&model.coordinates[3 * i], &L.coordinates[3 * at], 24) != 0)
    {
      error = "cannot read it: Gmsh reads node " + std::to_string(model.node_tags[i]) +
        " otherwise than the file holds it";
      return false;
    }
  }

  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(n));
  for (std::size_t i = 0; i < n; ++i)
  {
    points->SetPoint(static_cast<vtkIdType>(i), &L.coordinates[3 * i]);
  }

  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  vtkNew<vtkUnsignedCharArray> types;
  offsets->InsertNextValue(0);
  for (std::size_t t = 0; t < model.element_types.size(); ++t)
  {
    MshElementType type;
    const bool known = msh_element_type(model.element_types[t], type);
    const int cell = known ? vtk_type(type.dim, type.corners) : -1;
    if (cell < 0)
    {
      error = "cannot read it: element type " + std::to_string(model.element_types[t]) +
        " is not read here";
      return false;
    }
    const std::vector<std::size_t>& nodes = model.element_nodes[t];
    const std::size_t count = nodes.size() / static_cast<std::size_t>(type.nodes);
    for (std::size_t e = 0; e < count; ++e)
    {
      const std::size_t* corner = &nodes[e * static_cast<std::size_t>(type.nodes)];
      vtkIdType ids[8];
      for (int k = 0; k < type.corners; ++k)
      {
        const std::int64_t id = index.find(corner[k]);
        if (id < 0)
        {
          error = "cannot read it: an element names node " + std::to_string(corner[k]) +
            ", which the file does not have";
          return false;
        }
        ids[k] = static_cast<vtkIdType>(id);
      }
      if (cell == VTK_WEDGE)
      {
        // Gmsh winds a prism's triangles as a tetrahedron's first face, VTK the other way.
        std::swap(ids[1], ids[2]);
        std::swap(ids[4], ids[5]);
      }
      for (int k = 0; k < type.corners; ++k)
      {
        connectivity->InsertNextValue(ids[k]);
      }
      offsets->InsertNextValue(connectivity->GetNumberOfTuples());
      types->InsertNextValue(static_cast<unsigned char>(cell));
    }
  }
  if (types->GetNumberOfTuples() == 0)
  {
    error = "no cells in it: not a mesh";
    return false;
  }
  vtkNew<vtkCellArray> cells;
  cells->SetData(offsets, connectivity);
  this->Mesh = vtkSmartPointer<vtkUnstructuredGrid>::New();
  this->Mesh->SetPoints(points);
  this->Mesh->SetCells(types, cells);

  for (const GmshModel::Group& group : model.groups)
  {
    BoundarySet set;
    set.name = group_name(group);
    set.kind = "physical group";
    set.points.reserve(group.node_tags.size());
    for (std::size_t tag : group.node_tags)
    {
      const std::int64_t id = index.find(tag);
      if (id < 0)
      {
        error = "cannot read it: physical group " + printable(set.name, 80) + " names node " +
          std::to_string(tag) + ", which the file does not have";
        return false;
      }
      set.points.push_back(static_cast<vtkIdType>(id));
    }
    std::sort(set.points.begin(), set.points.end());
    set.points.erase(std::unique(set.points.begin(), set.points.end()), set.points.end());
    this->Sets.push_back(std::move(set));
  }
  this->Description = std::string("Gmsh mesh (MSH 4.1, ") + (L.binary ? "binary" : "ASCII") + ")";
  return true;
}

//------------------------------------------------------------------------------
bool GmshCase::write(vtkPoints* moved, const std::string& output, std::string& error) const
{
  const std::size_t n = this->Layout.node_tags.size();
  if (!moved || moved->GetNumberOfPoints() != static_cast<vtkIdType>(n))
  {
    error = "cannot write it: " + std::to_string(moved ? moved->GetNumberOfPoints() : 0) +
      " points for a mesh of " + std::to_string(n);
    return false;
  }
  std::vector<double> xyz(3 * n);
  for (std::size_t i = 0; i < n; ++i)
  {
    moved->GetPoint(static_cast<vtkIdType>(i), &xyz[3 * i]);
    if (!std::isfinite(xyz[3 * i]) || !std::isfinite(xyz[3 * i + 1]) ||
      !std::isfinite(xyz[3 * i + 2]))
    {
      error = "cannot write it: point " + std::to_string(i) +
        " has a coordinate that is not a finite number";
      return false;
    }
  }
  FileReplacement file;
  if (!file.create(output, error))
  {
    return false;
  }
  std::FILE* out = std::fopen(file.temporary().c_str(), "wb");
  if (!out)
  {
    error = std::strerror(errno);
    return false;
  }
  const bool written = write_msh_points(this->Bytes, this->Layout, xyz.data(), out);
  const int saved = errno;
  if (std::fclose(out) != 0 || !written)
  {
    error = "cannot write it: " + std::string(std::strerror(written ? errno : saved));
    return false;
  }
  return file.commit(error);
}

//------------------------------------------------------------------------------
// The whole file `path` into `bytes`.
bool read_bytes(const std::string& path, std::string& bytes, std::string& error)
{
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0)
  {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode))
  {
    error = std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    error = std::strerror(errno);
    return false;
  }
  try
  {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  catch (const std::bad_alloc&)
  {
    error = "cannot read it: out of memory";
    return false;
  }
  if (in.bad())
  {
    error = "cannot read it: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_gmsh_case(const std::string& path,
  std::string& error,
  const Progress& progress)
{
  const auto report = [&progress](double fraction)
  {
    if (progress)
    {
      progress(fraction);
    }
  };
  report(0);
  std::string bytes;
  if (!read_bytes(path, bytes, error))
  {
    return nullptr;
  }
  MshLayout layout;
  try
  {
    if (!read_msh_layout(bytes, layout, error))
    {
      return nullptr;
    }
  }
  catch (const std::bad_alloc&)
  {
    error = "cannot read it: out of memory";
    return nullptr;
  }
  report(0.3);

  TemporaryLink link;
  if (!link.make(path, error))
  {
    error = "cannot read it: " + error;
    return nullptr;
  }
  GmshModel model;
  if (!read_with_gmsh(link.path(), path, model, error))
  {
    return nullptr;
  }
  report(0.8);

  auto gmsh_case = std::make_unique<GmshCase>();
  try
  {
    if (!gmsh_case->build(std::move(bytes), std::move(layout), model, error))
    {
      return nullptr;
    }
  }
  catch (const std::bad_alloc&)
  {
    error = "cannot read it: out of memory";
    return nullptr;
  }
  report(1);
  return gmsh_case;
}

} // namespace csrbf::apps
