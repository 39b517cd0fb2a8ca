// An Exodus II file (.exo, .e) as a case (exodus_case.h), read and written through the Exodus II
// library (Debian's libexodusii, 6.02) on netCDF.
//
// Reading. The file must be netCDF: classic (CDF-1, -2, -5; checked to hold every byte its
// header describes, netcdf_check.h, since the library reads a file cut short as zeros) or
// netCDF-4. netCDF opens it first, because the Exodus library prints to the terminal when it
// cannot open a netCDF-4 file; Exodus then reads it with every integer as 64 bits (ids, counts,
// connectivity) and every real as double (coordinates of a single-precision file are converted).
// The coordinates' own netCDF variables must be reals (float or double, axis by axis): they are
// written as doubles and stored as their variables' types, which stored_points follows.
// In a classic file every count is checked to fit in the file before anything is allocated for
// it (a damaged header may declare more nodes than any variable holds). The global attributes
// Exodus reads into fixed places, and the variables it reads whole, are checked first to fit
// the places it reads them into (exodus_attributes_fit, exodus_variables_fit).
// Exodus keeps global state (its error, its options, the files open) and netCDF is not
// thread-safe: their calls are serialised by a mutex, and Exodus's messages are off (ex_opts(0)).
//
// Points: the nodes in the file's order (point id = node number - 1); a 2-D file (num_dim 2)
// gets z = 0. Cells: each element block's elements as VTK cells of their corners, by the block's
// topology name (case ignored) and nodes an element: HEX* (hexahedron; 8, 9, 20, 27 nodes),
// TET* (tetrahedron; 4, 8, 10, 14, 15), WEDGE* (as VTK's wedge, its two triangles wound the other
// way; 6, 15, 16, 18), PYRAMID*/PYRA* (5, 13, 14), QUAD* (4, 5, 8, 9) and SHELL* (4, 8, 9) as
// quadrangles, TRI* (triangle, TRISHELL too; 3, 4, 6, 7), BAR*, BEAM*, TRUSS*, EDGE*, ROD* (line;
// 2, 3), SPHERE*, CIRCLE* (vertex; 1).
// Exodus lists an element's corners first, so a higher-order element (HEX20, TETRA10, ...)
// becomes the linear cell of its corners; its other nodes are points in no cell. Blocks of
// other topologies (NSIDED, NFACED, ...) are refused; empty blocks are passed over. Connectivity
// and set members are checked to name existing nodes and elements.
// Sets, in the file's order: node sets (kind "node set"), then side sets (kind "side set", their
// nodes from the library's side set node list), each named as the file names it, or
// "nodeset_ID" / "sideset_ID" (the set's id) when it does not.
//
// Writing: the input file copied byte for byte to a temporary name beside OUTPUT, its
// coordinates replaced there (ex_put_coord), then renamed: element blocks, sets, names, maps,
// variables, QA and info records stay as they were. A single-precision file stores the points
// rounded to float (stored_points says so); a 2-D file stores no z. The input must be unchanged
// since it was read (size and modification time), or the write is refused.
#include "exodus_case.h"

#include "netcdf_check.h"
#include "printable.h"
#include "replace_file.h"

#include <exodusII.h>
#include <netcdf.h>

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace csrbf::apps
{

namespace
{

std::mutex exodus_mutex; // the Exodus library's global state

const int Int64 = EX_ALL_INT64_API;

//------------------------------------------------------------------------------
// The Exodus library's last error, as a line.
std::string exodus_error()
{
  const char* message = nullptr;
  const char* function = nullptr;
  int code = 0;
  ex_get_err(&message, &function, &code);
  std::string text = message && *message ? message : "failed";
  if (text.compare(0, 7, "Error: ") == 0)
  {
    text.erase(0, 7);
  }
  return printable(text, 200);
}

//------------------------------------------------------------------------------
// An open Exodus file, closed with the object.
class ExodusFile
{
public:
  ~ExodusFile()
  {
    if (this->Id >= 0)
    {
      ex_close(this->Id);
    }
  }
  bool open(const std::string& path, int mode, int& word_size)
  {
    int cpu = 8;
    int io = 0;
    float version = 0;
    ex_opts(0);
    this->Id = ex_open(path.c_str(), mode | Int64, &cpu, &io, &version);
    word_size = io;
    return this->Id >= 0;
  }
  bool close()
  {
    const int id = this->Id;
    this->Id = -1;
    return ex_close(id) >= 0;
  }
  int id() const { return this->Id; }

private:
  int Id = -1;
};

//------------------------------------------------------------------------------
// The VTK cell of Exodus topology `topology` with `nodes` nodes an element, its corners in
// `corners`; -1 when not read here. Only the node counts Exodus defines for each family: the
// library's side set tables index an element's nodes by them.
int vtk_type(const std::string& topology, std::int64_t nodes, int& corners)
{
  std::string t;
  for (char c : topology)
  {
    t.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  const auto starts = [&t](const char* prefix) { return t.rfind(prefix, 0) == 0; };
  struct Family
  {
    const char* prefix;
    int type;
    int corners;
    int nodes[5]; // the node counts an element may have, 0 for none
  };
  // TRI before the others (TRISHELL is a triangle), SHELL after it.
  static const Family families[] = { { "TRI", VTK_TRIANGLE, 3, { 3, 4, 6, 7, 0 } },
    { "HEX", VTK_HEXAHEDRON, 8, { 8, 9, 20, 27, 0 } },
    { "TET", VTK_TETRA, 4, { 4, 8, 10, 14, 15 } },
    { "WEDGE", VTK_WEDGE, 6, { 6, 15, 16, 18, 0 } },
    { "PYRA", VTK_PYRAMID, 5, { 5, 13, 14, 0, 0 } },
    { "QUAD", VTK_QUAD, 4, { 4, 5, 8, 9, 0 } },
    { "SHELL", VTK_QUAD, 4, { 4, 8, 9, 0, 0 } },
    { "BAR", VTK_LINE, 2, { 2, 3, 0, 0, 0 } },
    { "BEAM", VTK_LINE, 2, { 2, 3, 0, 0, 0 } },
    { "TRUSS", VTK_LINE, 2, { 2, 3, 0, 0, 0 } },
    { "EDGE", VTK_LINE, 2, { 2, 3, 0, 0, 0 } },
    { "ROD", VTK_LINE, 2, { 2, 3, 0, 0, 0 } },
    { "SPHERE", VTK_VERTEX, 1, { 1, 0, 0, 0, 0 } },
    { "CIRCLE", VTK_VERTEX, 1, { 1, 0, 0, 0, 0 } } };
  for (const Family& family : families)
  {
    if (starts(family.prefix))
    {
      corners = family.corners;
      const bool defined = std::find(std::begin(family.nodes), std::end(family.nodes), nodes) !=
        std::end(family.nodes);
      return defined && nodes > 0 ? family.type : -1;
    }
  }
  return -1;
}

//------------------------------------------------------------------------------
// The names of the file's `count` objects of `type` ("" for none).
bool read_names(int id, ex_entity_type type, std::int64_t count, std::vector<std::string>& names)
{
  names.assign(static_cast<std::size_t>(count), std::string());
  if (count == 0)
  {
    return true;
  }
  // The longest name Exodus reads (netCDF's limit, less its terminating zero), whatever the file
  // says of its own names.
  const std::int64_t length = 255;
  ex_set_max_name_length(id, static_cast<int>(length));
  std::vector<std::vector<char>> buffers(
    static_cast<std::size_t>(count), std::vector<char>(static_cast<std::size_t>(length) + 1, 0));
  std::vector<char*> pointers;
  for (auto& buffer : buffers)
  {
    pointers.push_back(buffer.data());
  }
  if (ex_get_names(id, type, pointers.data()) < 0)
  {
    return false;
  }
  for (std::size_t i = 0; i < buffers.size(); ++i)
  {
    buffers[i].back() = '\0';
    names[i] = buffers[i].data();
  }
  return true;
}

//------------------------------------------------------------------------------
// False, with `error` set, when the open netCDF file `nc` has a global attribute that the Exodus
// library reads into a fixed place with more values than the place holds: Exodus 6.02 reads
// each of its numbers into one variable: more values overwrite its stack ("stack smashing
// detected", found by fuzzing). (A longer title it cuts to its 80 characters itself.)
bool exodus_attributes_fit(int nc, std::string& error)
{
  static const char* const scalars[] = { "version",
    "api_version",
    "api version",
    "floating_point_word_size",
    "floating point word size",
    "file_size",
    "maximum_name_length",
    "int64_status",
    "last_written_time" };
  for (const char* name : scalars)
  {
    nc_type type = 0;
    std::size_t length = 0;
    if (nc_inq_att(nc, NC_GLOBAL, name, &type, &length) == NC_NOERR && length != 1)
    {
      error = "cannot read it: its global attribute \"" + std::string(name) + "\" holds " +
        std::to_string(length) + " values, not one";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// The dimensions (by name) that the Exodus library assumes each variable it reads has, for the
// variable `name`: it reads the whole variable into an array it sizes from these dimensions
// (its own, or the caller's), so a variable of other dimensions overruns the array. Empty for
// a variable not read here.
std::vector<std::string> exodus_shape(const std::string& name)
{
  static const std::pair<const char*, const char*> fixed[] = { { "coordx", "num_nodes" },
    { "coordy", "num_nodes" },
    { "coordz", "num_nodes" },
    { "eb_prop1", "num_el_blk" },
    { "eb_status", "num_el_blk" },
    { "ns_prop1", "num_node_sets" },
    { "ns_status", "num_node_sets" },
    { "ss_prop1", "num_side_sets" },
    { "ss_status", "num_side_sets" } };
  for (const auto& [variable, dimension] : fixed)
  {
    if (name == variable)
    {
      return { dimension };
    }
  }
  if (name == "coord")
  {
    return { "num_dim", "num_nodes" };
  }
  // Numbered variables: connectN, node_nsN, elem_ssN, side_ssN (N from 1, the set's or block's
  // place in its id variable).
  const auto numbered = [&name](const char* prefix, std::string& n)
  {
    const std::size_t length = std::strlen(prefix);
    if (name.compare(0, length, prefix) != 0 || name.size() == length ||
      name.find_first_not_of("0123456789", length) != std::string::npos)
    {
      return false;
    }
    n = name.substr(length);
    return true;
  };
  std::string n;
  if (numbered("connect", n))
  {
    return { "num_el_in_blk" + n, "num_nod_per_el" + n };
  }
  if (numbered("node_ns", n))
  {
    return { "num_nod_ns" + n };
  }
  if (numbered("elem_ss", n) || numbered("side_ss", n))
  {
    return { "num_side_ss" + n };
  }
  return {};
}

//------------------------------------------------------------------------------
// False, with `error` set, when a variable of the open netCDF file `nc` that the Exodus library
// reads whole has other dimensions than it assumes (exodus_shape): Exodus 6.02 would write past
// the end of an array (found by fuzzing: the heap corrupted, the process ending later).
bool exodus_variables_fit(int nc, std::string& error)
{
  int variables = 0;
  if (nc_inq_nvars(nc, &variables) != NC_NOERR)
  {
    return true; // Exodus will say
  }
  for (int v = 0; v < variables; ++v)
  {
    char name[NC_MAX_NAME + 1] = { 0 };
    int rank = 0;
    int dims[NC_MAX_VAR_DIMS];
    if (nc_inq_varname(nc, v, name) != NC_NOERR || nc_inq_varndims(nc, v, &rank) != NC_NOERR ||
      rank > NC_MAX_VAR_DIMS || nc_inq_vardimid(nc, v, dims) != NC_NOERR)
    {
      continue;
    }
    const std::vector<std::string> expected = exodus_shape(name);
    if (expected.empty())
    {
      continue;
    }
    bool same = static_cast<std::size_t>(rank) == expected.size();
    for (int d = 0; same && d < rank; ++d)
    {
      char dimension[NC_MAX_NAME + 1] = { 0 };
      same = nc_inq_dimname(nc, dims[d], dimension) == NC_NOERR && expected[d] == dimension;
    }
    if (!same)
    {
      error = "cannot read it: its variable " + printable(name, 40) +
        " has other dimensions than Exodus II gives it";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// The netCDF types of the coordinates of the open netCDF file `nc`, in `types` (out; 0 for an
// axis not found): Exodus stores them as the variables "coordx", "coordy", "coordz", or as one
// variable "coord" of num_dim rows.
void coordinate_types(int nc, std::array<nc_type, 3>& types)
{
  types = { 0, 0, 0 };
  int var = -1;
  if (nc_inq_varid(nc, "coord", &var) == NC_NOERR)
  {
    nc_type type = 0;
    if (nc_inq_vartype(nc, var, &type) == NC_NOERR)
    {
      types = { type, type, type };
    }
    return;
  }
  const char* const names[] = { "coordx", "coordy", "coordz" };
  for (int k = 0; k < 3; ++k)
  {
    if (nc_inq_varid(nc, names[k], &var) == NC_NOERR)
    {
      nc_inq_vartype(nc, var, &types[k]);
    }
  }
}

//------------------------------------------------------------------------------
class ExodusCase : public MeshCase
{
public:
  // Reads the file `path`, whose status `info` was taken before; `classic`: a classic netCDF
  // file, checked to hold what its header describes; `types`: the netCDF types of its x, y and
  // z coordinates (coordinate_types).
  bool read(const std::string& path,
    const struct stat& info,
    bool classic,
    const std::array<nc_type, 3>& types,
    std::string& error);
  void stored_points(vtkPoints* moved, vtkPoints* stored) const override;
  bool write(vtkPoints* moved, const std::string& output, std::string& error) const override;

private:
  bool read_cells(int id, std::int64_t elements, std::string& error);
  bool read_sets(int id,
    ex_entity_type type,
    std::int64_t count,
    std::int64_t elements,
    std::string& error);

  // False when `count` values of `bytes` bytes each cannot be in the file: a classic netCDF
  // file stores its variables whole and uncompressed, within the file (netcdf_check.h). Counts
  // come from the header's dimensions, which a damaged file may make larger than any variable.
  bool fits(std::int64_t count, std::int64_t bytes) const
  {
    return !this->Classic || (count >= 0 && count <= this->Size / bytes);
  }

  std::string Input;
  bool Classic = false;
  int Dimension = 3;
  bool Single[3] = { false, false, false }; // an axis stored as float
  std::int64_t Nodes = 0;
  off_t Size = 0;
  struct timespec Modified = {};
};

//------------------------------------------------------------------------------
bool ExodusCase::read(const std::string& path,
  const struct stat& info,
  bool classic,
  const std::array<nc_type, 3>& types,
  std::string& error)
{
  this->Input = path;
  this->Size = info.st_size;
  this->Modified = info.st_mtim;
  this->Classic = classic;
  ExodusFile file;
  int word_size = 0;
  if (!file.open(path, EX_READ, word_size))
  {
    error = "not an Exodus II file: a netCDF file of another kind";
    return false;
  }
  const int id = file.id();
  ex_init_params init;
  if (ex_get_init_ext(id, &init) < 0)
  {
    error = "cannot read it: " + exodus_error();
    return false;
  }
  if (init.num_dim != 2 && init.num_dim != 3)
  {
    error = "cannot read it: a mesh of " + std::to_string(init.num_dim) +
      " dimensions (2 and 3 are read)";
    return false;
  }
  if (init.num_nodes <= 0)
  {
    error = "no points in it: not a mesh";
    return false;
  }
  // Before anything is allocated for them: floats at least.
  if (!this->fits(init.num_nodes, 4 * init.num_dim))
  {
    error = "cannot read it: the file cannot hold the coordinates of its " +
      std::to_string(init.num_nodes) + " nodes";
    return false;
  }
  // The coordinates are written as doubles and stored as the variables' types: reals only.
  for (int k = 0; k < init.num_dim; ++k)
  {
    if (types[k] == 0)
    {
      error = "cannot read it: it has no " + std::string(1, "xyz"[k]) + " coordinates";
      return false;
    }
    if (types[k] != NC_FLOAT && types[k] != NC_DOUBLE)
    {
      error = "cannot read it: its " + std::string(1, "xyz"[k]) +
        " coordinates are not stored as floating-point numbers (netCDF type " +
        std::to_string(types[k]) + ")";
      return false;
    }
    this->Single[k] = types[k] == NC_FLOAT;
  }
  this->Dimension = static_cast<int>(init.num_dim);
  this->Nodes = init.num_nodes;

  const std::size_t n = static_cast<std::size_t>(init.num_nodes);
  std::vector<double> x(n), y(n), z(n, 0.0);
  if (ex_get_coord(id, x.data(), y.data(), this->Dimension == 3 ? z.data() : nullptr) < 0)
  {
    error = "cannot read it: " + exodus_error();
    return false;
  }
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  points->SetNumberOfPoints(static_cast<vtkIdType>(n));
  for (std::size_t i = 0; i < n; ++i)
  {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]))
    {
      error = "node " + std::to_string(i + 1) + " has a coordinate that is not a finite number";
      return false;
    }
    points->SetPoint(static_cast<vtkIdType>(i), x[i], y[i], z[i]);
  }
  this->Mesh = vtkSmartPointer<vtkUnstructuredGrid>::New();
  this->Mesh->SetPoints(points);

  if (!this->read_cells(id, init.num_elem, error) ||
    !this->read_sets(id, EX_NODE_SET, init.num_node_sets, init.num_elem, error) ||
    !this->read_sets(id, EX_SIDE_SET, init.num_side_sets, init.num_elem, error))
  {
    return false;
  }
  const int single = this->Single[0] + this->Single[1] + (this->Dimension == 3 && this->Single[2]);
  this->Description = "Exodus II file (" + std::to_string(this->Dimension) + "-D, " +
    (single == 0                    ? "double"
        : single == this->Dimension ? "single"
                                    : "mixed") +
    " precision)";
  return true;
}

//------------------------------------------------------------------------------
bool ExodusCase::read_cells(int id, std::int64_t elements, std::string& error)
{
  const std::int64_t blocks = ex_inquire_int(id, EX_INQ_ELEM_BLK);
  if (blocks < 0 || !this->fits(blocks, 4))
  {
    error = "cannot read it: " + exodus_error();
    return false;
  }
  std::vector<std::int64_t> ids(static_cast<std::size_t>(blocks));
  if (blocks > 0 && ex_get_ids(id, EX_ELEM_BLOCK, ids.data()) < 0)
  {
    error = "cannot read it: " + exodus_error();
    return false;
  }
  vtkNew<vtkIdTypeArray> offsets;
  vtkNew<vtkIdTypeArray> connectivity;
  vtkNew<vtkUnsignedCharArray> types;
  offsets->InsertNextValue(0);
  std::int64_t total = 0;
  for (std::int64_t block_id : ids)
  {
    ex_block block;
    std::memset(&block, 0, sizeof(block));
    block.id = block_id;
    block.type = EX_ELEM_BLOCK;
    if (ex_get_block_param(id, &block) < 0)
    {
      error = "cannot read it: " + exodus_error();
      return false;
    }
    if (block.num_entry == 0)
    {
      continue;
    }
    block.topology[sizeof(block.topology) - 1] = '\0';
    const std::string topology = block.topology;
    int corners = 0;
    const int cell = vtk_type(topology, block.num_nodes_per_entry, corners);
    if (cell < 0)
    {
      error = "cannot read it: element block " + std::to_string(block_id) + ": " +
        printable(topology, 40) + " elements of " + std::to_string(block.num_nodes_per_entry) +
        " nodes are not read here";
      return false;
    }
    total += block.num_entry;
    if (block.num_entry < 0 || total > elements ||
      !this->fits(block.num_entry, 4 * block.num_nodes_per_entry))
    {
      error = "cannot read it: element block " + std::to_string(block_id) +
        " holds more elements than the file can hold";
      return false;
    }
    const std::size_t per = static_cast<std::size_t>(block.num_nodes_per_entry);
    std::vector<std::int64_t> nodes(static_cast<std::size_t>(block.num_entry) * per);
    if (ex_get_conn(id, EX_ELEM_BLOCK, block_id, nodes.data(), nullptr, nullptr) < 0)
    {
      error = "cannot read it: " + exodus_error();
      return false;
    }
    for (std::int64_t e = 0; e < block.num_entry; ++e)
    {
      vtkIdType ids8[8];
      for (int k = 0; k < corners; ++k)
      {
        const std::int64_t node = nodes[static_cast<std::size_t>(e) * per + k];
        if (node < 1 || node > this->Nodes)
        {
          error = "cannot read it: element block " + std::to_string(block_id) + " names node " +
            std::to_string(node) + " of " + std::to_string(this->Nodes);
          return false;
        }
        ids8[k] = static_cast<vtkIdType>(node - 1);
      }
      if (cell == VTK_WEDGE)
      {
        // Exodus winds a wedge's triangles as a tetrahedron's first face, VTK the other way.
        std::swap(ids8[1], ids8[2]);
        std::swap(ids8[4], ids8[5]);
      }
      for (int k = 0; k < corners; ++k)
      {
        connectivity->InsertNextValue(ids8[k]);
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
  this->Mesh->SetCells(types, cells);
  return true;
}

//------------------------------------------------------------------------------
bool ExodusCase::read_sets(int id,
  ex_entity_type type,
  std::int64_t count,
  std::int64_t elements,
  std::string& error)
{
  if (count <= 0)
  {
    return true;
  }
  const bool nodes = type == EX_NODE_SET;
  const std::string kind = nodes ? "node set" : "side set";
  if (!this->fits(count, 4))
  {
    error = "cannot read it: more " + kind + "s than the file can hold";
    return false;
  }
  std::vector<std::int64_t> ids(static_cast<std::size_t>(count));
  std::vector<std::string> names;
  if (ex_get_ids(id, type, ids.data()) < 0 || !read_names(id, type, count, names))
  {
    error = "cannot read it: " + exodus_error();
    return false;
  }
  for (std::size_t s = 0; s < ids.size(); ++s)
  {
    BoundarySet set;
    set.name =
      !names[s].empty() ? names[s] : (nodes ? "nodeset_" : "sideset_") + std::to_string(ids[s]);
    set.kind = kind;
    std::int64_t entries = 0, factors = 0;
    if (ex_get_set_param(id, type, ids[s], &entries, &factors) < 0)
    {
      error = "cannot read it: " + exodus_error();
      return false;
    }
    if (entries < 0 || !this->fits(entries, 4))
    {
      error = "cannot read it: " + kind + " " + printable(set.name, 80) +
        " holds more entries than the file can";
      return false;
    }
    std::vector<std::int64_t> list(static_cast<std::size_t>(entries));
    std::vector<std::int64_t> sides(nodes ? 0 : list.size());
    if (entries > 0 &&
      ex_get_set(id, type, ids[s], list.data(), nodes ? nullptr : sides.data()) < 0)
    {
      error = "cannot read it: " + exodus_error();
      return false;
    }
    if (!nodes && entries > 0)
    {
      // The library looks the sides up by element and side number: both must exist.
      for (std::size_t i = 0; i < list.size(); ++i)
      {
        if (list[i] < 1 || list[i] > elements || sides[i] < 1 || sides[i] > 6)
        {
          error = "cannot read it: " + kind + " " + printable(set.name, 80) + " names side " +
            std::to_string(sides[i]) + " of element " + std::to_string(list[i]);
          return false;
        }
      }
      std::int64_t length = 0;
      if (ex_get_side_set_node_list_len(id, ids[s], &length) < 0 || length < 0)
      {
        error = "cannot read it: " + exodus_error();
        return false;
      }
      std::vector<std::int64_t> counts(list.size());
      list.assign(static_cast<std::size_t>(length), 0);
      if (ex_get_side_set_node_list(id, ids[s], counts.data(), list.data()) < 0)
      {
        error = "cannot read it: " + exodus_error();
        return false;
      }
    }
    for (std::int64_t node : list)
    {
      if (node < 1 || node > this->Nodes)
      {
        error = "cannot read it: " + kind + " " + printable(set.name, 80) + " names node " +
          std::to_string(node) + " of " + std::to_string(this->Nodes);
        return false;
      }
      set.points.push_back(static_cast<vtkIdType>(node - 1));
    }
    std::sort(set.points.begin(), set.points.end());
    set.points.erase(std::unique(set.points.begin(), set.points.end()), set.points.end());
    this->Sets.push_back(std::move(set));
  }
  return true;
}

//------------------------------------------------------------------------------
// x as a float file stores it: rounded to the nearest float (infinite beyond float's range).
double as_float(double x)
{
  if (std::fabs(x) > static_cast<double>(FLT_MAX))
  {
    // Beyond the largest float: what rounds down to it stays, the rest is infinite.
    const double half_ulp = std::ldexp(1.0, 127 - 24);
    if (std::fabs(x) < static_cast<double>(FLT_MAX) + half_ulp)
    {
      return std::copysign(static_cast<double>(FLT_MAX), x);
    }
    return std::copysign(HUGE_VAL, x);
  }
  return static_cast<double>(static_cast<float>(x));
}

//------------------------------------------------------------------------------
void ExodusCase::stored_points(vtkPoints* moved, vtkPoints* stored) const
{
  stored->SetDataTypeToDouble();
  stored->SetNumberOfPoints(moved->GetNumberOfPoints());
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
  {
    double x[3];
    moved->GetPoint(i, x);
    if (this->Dimension == 2)
    {
      x[2] = 0;
    }
    for (int k = 0; k < 3; ++k)
    {
      x[k] = this->Single[k] ? as_float(x[k]) : x[k];
    }
    stored->SetPoint(i, x);
  }
}

//------------------------------------------------------------------------------
// Copies the file `from` to the (existing) file `to`.
bool copy_file(const std::string& from, const std::string& to, std::string& error)
{
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in)
  {
    error = "cannot copy the input: " + std::string(std::strerror(errno));
    return false;
  }
  std::FILE* out = std::fopen(to.c_str(), "wb");
  if (!out)
  {
    error = std::strerror(errno);
    std::fclose(in);
    return false;
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;)
  {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n)
    {
      ok = false;
      break;
    }
    if (n < buffer.size())
    {
      ok = !std::ferror(in);
      break;
    }
  }
  const int saved = errno;
  std::fclose(in);
  if (std::fclose(out) != 0 || !ok)
  {
    error = "cannot write it: " + std::string(std::strerror(ok ? errno : saved));
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool ExodusCase::write(vtkPoints* moved, const std::string& output, std::string& error) const
{
  const std::size_t n = static_cast<std::size_t>(this->Nodes);
  if (!moved || moved->GetNumberOfPoints() != static_cast<vtkIdType>(n))
  {
    error = "cannot write it: " + std::to_string(moved ? moved->GetNumberOfPoints() : 0) +
      " points for a mesh of " + std::to_string(n);
    return false;
  }
  std::vector<double> x(n), y(n), z(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    double p[3];
    moved->GetPoint(static_cast<vtkIdType>(i), p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      error = "cannot write it: point " + std::to_string(i) +
        " has a coordinate that is not a finite number";
      return false;
    }
    x[i] = p[0];
    y[i] = p[1];
    z[i] = p[2];
  }
  struct stat info;
  if (stat(this->Input.c_str(), &info) != 0 || info.st_size != this->Size ||
    info.st_mtim.tv_sec != this->Modified.tv_sec || info.st_mtim.tv_nsec != this->Modified.tv_nsec)
  {
    error = "cannot write it: the input " + printable(this->Input, 200) +
      " has changed since it was read";
    return false;
  }
  FileReplacement file;
  if (!file.create(output, error) || !copy_file(this->Input, file.temporary(), error))
  {
    return false;
  }
  std::lock_guard<std::mutex> lock(exodus_mutex);
  ExodusFile exodus;
  int word_size = 0;
  if (!exodus.open(file.temporary(), EX_WRITE, word_size))
  {
    error = "cannot write it: " + exodus_error();
    return false;
  }
  if (ex_inquire_int(exodus.id(), EX_INQ_NODES) != this->Nodes ||
    ex_inquire_int(exodus.id(), EX_INQ_DIM) != this->Dimension)
  {
    error = "cannot write it: the input " + printable(this->Input, 200) +
      " has changed since it was read";
    return false;
  }
  if (ex_put_coord(exodus.id(), x.data(), y.data(), this->Dimension == 3 ? z.data() : nullptr) < 0)
  {
    error = "cannot write it: " + exodus_error();
    return false;
  }
  if (!exodus.close())
  {
    error = "cannot write it: " + exodus_error();
    return false;
  }
  return file.commit(error);
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_exodus_case(const std::string& path,
  std::string& error,
  const Progress& progress)
{
  if (progress)
  {
    progress(0);
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0)
  {
    error = std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(info.st_mode))
  {
    error = std::strerror(EISDIR);
    return nullptr;
  }
  std::string damage;
  bool classic = false;
  if (!netcdf_file_complete(path, classic, damage))
  {
    error = damage.compare(0, 10, "cut short:") == 0 ? damage : "cannot read it: " + damage;
    return nullptr;
  }
  auto exodus_case = std::make_unique<ExodusCase>();
  try
  {
    // netCDF is no more thread-safe than Exodus.
    std::lock_guard<std::mutex> lock(exodus_mutex);
    // netCDF first: Exodus prints when it cannot open a netCDF-4 file.
    int nc = -1;
    const int status = nc_open(path.c_str(), NC_NOWRITE, &nc);
    if (status != NC_NOERR)
    {
      error = status == NC_ENOTNC
        ? "not an Exodus II file: not a netCDF file"
        : "cannot read it: netCDF says: " + printable(nc_strerror(status), 200);
      return nullptr;
    }
    std::array<nc_type, 3> types;
    coordinate_types(nc, types);
    const bool fit = exodus_attributes_fit(nc, error) && exodus_variables_fit(nc, error);
    nc_close(nc);
    if (!fit)
    {
      return nullptr;
    }
    if (!exodus_case->read(path, info, classic, types, error))
    {
      return nullptr;
    }
  }
  catch (const std::bad_alloc&)
  {
    error = "cannot read it: out of memory";
    return nullptr;
  }
  if (progress)
  {
    progress(1);
  }
  return exodus_case;
}

} // namespace csrbf::apps
