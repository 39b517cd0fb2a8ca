/**
 * OpenFOAM cases read and written where they live: constant/polyMesh, and a decomposed case's
 * processorN/constant/polyMesh, with or without the reconstructed mesh beside them.
 *
 * Reading. The files of a polyMesh (foam_file.h: plain or gzipped, ASCII or binary) give the
 * points in the case's order, the faces (each a loop of point labels), each face's owner cell
 * (its normal points out of that cell) and, for the first nInternalFaces faces, its neighbour
 * (the normal points into it), and the patches: consecutive runs of the boundary faces that
 * follow the internal ones. A neighbour list as long as the faces, padded with -1 (an older
 * form), is read as OpenFOAM reads it.
 *
 * Cells. Each cell is gathered from its faces, each face turned to point out of the cell. Six
 * quadrilaterals make a hexahedron, two triangles and three quadrilaterals a wedge, four
 * triangles a tetrahedron, a quadrilateral and four triangles a pyramid, each in VTK's point
 * order: one face is the base (turned inwards for a hexahedron, pyramid and tetrahedron, whose
 * base VTK winds towards the rest of the cell; outwards for a wedge, whose first triangle VTK
 * winds away from the second), and each base corner is followed along the edge that leaves the
 * base (or to the apex). A valid cell then has a positive scaled Jacobian (fold_check.h). A cell
 * of those face counts whose faces do not close up that way, and every other cell, becomes a
 * VTK_POLYHEDRON with its faces turned outwards.
 *
 * Sets. Each patch (but processor and processorCyclic patches, which only join the pieces of a
 * decomposed case) is a set of kind "patch" with its type; each group a set of kind "patch
 * group", the union of its patches' points. A patch's groups are its `inGroups` and, as
 * OpenFOAM has it, its own type when that is wall or a constraint type (empty, wedge, symmetry,
 * symmetryPlane, cyclic and its kin): a wall patch is in the group "wall" whether or not its
 * file says so (decomposePar writes it out, the tutorials' meshes do not). A group named like a
 * patch is left out: a name finds one set. Patches come first, in the boundary file's order,
 * then the groups, in the order they first appear.
 *
 * Decomposed cases. processor0 .. processorN-1 must all be there (and as many as
 * system/decomposeParDict's numberOfSubdomains when it gives it); each one's pointProcAddressing
 * maps its points to the whole mesh's. With the reconstructed mesh present, it is the mesh, and
 * every processor's points must be its points, bit for bit. Without it, the whole mesh is
 * assembled: point g from the processors that hold it (which must agree bit for bit), each
 * processor's cells with their points mapped (processor 0's cells first), and each patch the
 * union over the processors. Either way the points, their order and their bits, and so the
 * sets, are those of the reconstructed case. A collated case (processorsN) is not read.
 *
 * Writing. A copy of the whole case (every file and directory) is made under a temporary name
 * beside the output and renamed when complete; in it, only the points files are new: same
 * header and text around the list, the values in the input's format (text: the shortest text
 * OpenFOAM reads back as the same double, foam_file.h; binary: raw scalars of the input's
 * size), gzipped when the input was. Each processor's point i gets the moved point
 * pointProcAddressing[i], so a point on two processors gets the same bits on both. Given the
 * input case itself as the output, only its points files are replaced, each through a
 * temporary file renamed over it. What is stored (stored_points): the moved points rounded to
 * float when a points file holds 32-bit scalars, and, when one is text, with coordinates of
 * magnitude up to 1e-300 made 0 (OpenFOAM reads no less); beyond 1e300 a text file cannot hold
 * them, and the write is refused.
 *
 * Not read: a case's other regions (constant/REGION/polyMesh), meshes of time directories
 * (TIME/polyMesh, a moving mesh's), and the collated form. Their files are copied as they are.
 *
 * VTK's own reader (vtkOpenFOAMReader, 9.1) was checked on the airFoil2D tutorial, gzipped ASCII
 * and binary (tests/test_foam_case.cxx, VtkReaderOnAirfoil): it keeps OpenFOAM's point order,
 * but its points are 32-bit floats even with Use64BitFloatsOn (which only says how wide a binary
 * file's scalars are), each OpenFOAM's double rounded to float; a warp from them would not give
 * a case's own bits. Nor does it read a decomposed case whole, write a case back, or refuse a
 * damaged file in one line: hence this reader.
 */
#include "foam_case.h"

#include "foam_file.h"
#include "printable.h"

#include <vtkCellArray.h>
#include <vtkCellType.h>
#include <vtkDoubleArray.h>
#include <vtkIdTypeArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkSMPTools.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <new>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace csrbf::apps
{

namespace
{

using foam::FoamFile;
using foam::PatchEntry;

constexpr std::size_t QuotedLimit = 60;
constexpr std::int64_t NoLimit = std::numeric_limits<std::int64_t>::max();

const char* const MeshDir = "constant/polyMesh";

/// How a points file is written back.
struct PointsFile
{
  std::string name; ///< relative to the case, as found (".gz" included)
  bool gzipped = false;
  bool binary = false;
  int scalar_bytes = 8;
  int label_bytes = 4;
  bool uniform = false;              ///< the values were a uniform list "N{...}"
  std::string head;                  ///< the file's bytes before the values
  std::string tail;                  ///< and after them
  std::vector<std::int64_t> to_mesh; ///< its point i is mesh point to_mesh[i]; empty: i
  std::size_t count = 0;             ///< its points
};

/// One polyMesh directory as read.
struct PolyMesh
{
  std::string dir; ///< relative to the case
  std::vector<double> points;
  std::vector<std::int64_t> face_offsets; ///< faces + 1
  std::vector<std::int64_t> face_points;
  std::vector<std::int64_t> owner;     ///< one per face
  std::vector<std::int64_t> neighbour; ///< one per internal face
  std::string owner_name;              ///< the owner, neighbour and boundary files, as found
  std::string neighbour_name;
  std::string boundary_name;
  std::int64_t cells = 0;
  std::vector<PatchEntry> patches;
  PointsFile points_file;

  std::int64_t faces() const { return static_cast<std::int64_t>(this->face_offsets.size()) - 1; }
};

/// The cells of a mesh as VTK takes them; polyhedra with their face streams.
struct CellArrays
{
  std::vector<unsigned char> types;
  std::vector<vtkIdType> offsets{ 0 };
  std::vector<vtkIdType> connectivity;
  std::vector<vtkIdType> face_locations; ///< one per cell once a polyhedron is met, -1 else
  std::vector<vtkIdType> faces;          ///< per polyhedron: faces, then size and ids of each
};

/// Reports a reader's progress by the bytes of the files it has read.
class ByteProgress
{
public:
  ByteProgress(const Progress& progress, std::uintmax_t total)
    : progress(progress)
    , total(std::max<std::uintmax_t>(total, 1))
  {
  }
  void add(const FoamFile& file)
  {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(file.path, ec);
    this->done += ec ? 0 : size;
    if (this->progress)
    {
      this->progress(
        std::min(1.0, static_cast<double>(this->done) / static_cast<double>(this->total)));
    }
  }

private:
  const Progress& progress;
  std::uintmax_t total;
  std::uintmax_t done = 0;
};

//------------------------------------------------------------------------------
// The size of the file `relative` (or of its .gz) in the case; 0 when missing.
std::uintmax_t file_size(const std::string& root, const std::string& relative)
{
  std::string path;
  bool gzipped = false;
  std::error_code ec;
  if (!foam::find_foam_file(root, relative, path, gzipped))
  {
    return 0;
  }
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

//------------------------------------------------------------------------------
bool load(const std::string& root,
  const std::string& relative,
  FoamFile& file,
  ByteProgress& progress,
  std::string& error)
{
  if (!foam::load_foam_file(root, relative, file, error))
  {
    return false;
  }
  progress.add(file);
  return true;
}

//------------------------------------------------------------------------------
// The points file of `dir` into `mesh.points` and `mesh.points_file`.
bool read_points(const std::string& root,
  const std::string& dir,
  PolyMesh& mesh,
  ByteProgress& progress,
  std::string& error)
{
  FoamFile file;
  foam::ValueSpan span;
  if (!load(root, dir + "/points", file, progress, error) ||
    !foam::read_point_list(file, mesh.points, span, error))
  {
    return false;
  }
  if (mesh.points.empty())
  {
    error = file.name + ": no points";
    return false;
  }
  PointsFile& out = mesh.points_file;
  out.name = file.name;
  out.gzipped = file.gzipped;
  out.binary = file.binary;
  out.scalar_bytes = file.binary ? file.scalar_bytes : 8;
  out.label_bytes = file.label_bytes;
  out.uniform = span.uniform;
  out.head = file.bytes.substr(0, span.begin);
  out.tail = file.bytes.substr(span.end);
  out.count = mesh.points.size() / 3;
  return true;
}

//------------------------------------------------------------------------------
// Faces, owner, neighbour and boundary of `dir`, checked against each other.
bool read_topology(const std::string& root,
  const std::string& dir,
  PolyMesh& mesh,
  ByteProgress& progress,
  std::string& error)
{
  const auto points = static_cast<std::int64_t>(mesh.points_file.count);
  FoamFile file;
  if (!load(root, dir + "/faces", file, progress, error) ||
    !foam::read_face_list(file, points, mesh.face_offsets, mesh.face_points, error))
  {
    return false;
  }
  const auto faces = static_cast<std::int64_t>(mesh.face_offsets.size()) - 1;
  if (faces == 0)
  {
    error = file.name + ": no faces";
    return false;
  }

  if (!load(root, dir + "/owner", file, progress, error) ||
    !foam::read_label_list(file, 0, NoLimit, "cell label", faces, mesh.owner, error))
  {
    return false;
  }
  mesh.owner_name = file.name;
  if (static_cast<std::int64_t>(mesh.owner.size()) != faces)
  {
    error = file.name + ": " + std::to_string(mesh.owner.size()) + " owners for " +
      std::to_string(faces) + " faces";
    return false;
  }

  if (!load(root, dir + "/neighbour", file, progress, error) ||
    !foam::read_label_list(file, -1, NoLimit, "cell label", faces, mesh.neighbour, error))
  {
    return false;
  }
  mesh.neighbour_name = file.name;
  if (static_cast<std::int64_t>(mesh.neighbour.size()) > faces)
  {
    error = file.name + ": " + std::to_string(mesh.neighbour.size()) + " neighbours for " +
      std::to_string(faces) + " faces";
    return false;
  }
  // A neighbour list as long as the faces may end in -1s (boundary faces); else no -1 at all.
  const auto first_boundary = static_cast<std::size_t>(
    std::find(mesh.neighbour.begin(), mesh.neighbour.end(), -1) - mesh.neighbour.begin());
  if (first_boundary < mesh.neighbour.size())
  {
    if (static_cast<std::int64_t>(mesh.neighbour.size()) != faces ||
      std::any_of(mesh.neighbour.begin() + static_cast<std::ptrdiff_t>(first_boundary),
        mesh.neighbour.end(),
        [](std::int64_t c) { return c != -1; }))
    {
      error = file.name + ": face " + std::to_string(first_boundary) +
        " has neighbour -1 before the last internal face";
      return false;
    }
    mesh.neighbour.resize(first_boundary);
  }
  const std::int64_t internal = static_cast<std::int64_t>(mesh.neighbour.size());

  // Cells: each has four faces at least, so there are at most a quarter as many as face sides.
  const std::int64_t most = (faces + internal) / 4;
  std::int64_t largest = -1;
  for (const auto* labels : { &mesh.owner, &mesh.neighbour })
  {
    const std::int64_t in_file =
      labels->empty() ? -1 : *std::max_element(labels->begin(), labels->end());
    if (in_file >= most)
    {
      error = (labels == &mesh.owner ? mesh.owner_name : mesh.neighbour_name) + ": cell label " +
        std::to_string(in_file) + " out of range: " + std::to_string(faces) +
        " faces bound at most " + std::to_string(most) + " cells";
      return false;
    }
    largest = std::max(largest, in_file);
  }
  mesh.cells = largest + 1;
  for (std::int64_t f = 0; f < internal; ++f)
  {
    if (mesh.owner[f] == mesh.neighbour[f])
    {
      error = mesh.neighbour_name + ": face " + std::to_string(f) + " has cell " +
        std::to_string(mesh.owner[f]) + " on both sides";
      return false;
    }
  }

  if (!load(root, dir + "/boundary", file, progress, error) ||
    !foam::read_patch_list(file, mesh.patches, error))
  {
    return false;
  }
  mesh.boundary_name = file.name;
  // The patches follow each other from the first boundary face to the last.
  std::int64_t next = internal;
  for (const PatchEntry& patch : mesh.patches)
  {
    if (patch.start != next || patch.size > faces - patch.start)
    {
      error = file.name + ": line " + std::to_string(patch.line) + ": patch " +
        printable(patch.name, QuotedLimit) + ": startFace " + std::to_string(patch.start) +
        " and nFaces " + std::to_string(patch.size) + ", but the boundary faces left are " +
        std::to_string(next) + " to " + std::to_string(faces - 1);
      return false;
    }
    next += patch.size;
  }
  if (next != faces)
  {
    error = file.name + ": the patches end at face " + std::to_string(next - 1) + ", before the " +
      "last face " + std::to_string(faces - 1);
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// Processor and processorCyclic patches join the pieces of a decomposed case.
bool is_processor(const std::string& type)
{
  return type == "processor" || type == "processorCyclic";
}

//------------------------------------------------------------------------------
// The groups OpenFOAM puts a patch in without its file saying so: its own type, for a wall
// and for the constraint types.
bool type_is_group(const std::string& type)
{
  static const std::set<std::string> types = { "wall",
    "empty",
    "wedge",
    "symmetryPlane",
    "symmetry",
    "cyclic",
    "cyclicAMI",
    "cyclicACMI",
    "cyclicSlip",
    "cyclicPeriodicAMI",
    "nonuniformTransformCyclic",
    "overset",
    "processor",
    "processorCyclic" };
  return types.count(type) > 0;
}

/**
 * The cells of one polyMesh, appended to a CellArrays. Point labels are mapped through
 * `to_mesh` when it is not empty (a processor's cells into the whole mesh).
 *
 * Each cell's shape (its VTK type and points) depends on its faces alone, so the cells are
 * built in parallel, in two passes: the types and sizes, then, once the offsets are summed, the
 * points, each cell into its own place. Polyhedra's face streams follow, in cell order.
 */
class CellBuilder
{
public:
  /// The mesh's owners and neighbours are released once each cell's faces are gathered.
  CellBuilder(PolyMesh& mesh, const std::vector<std::int64_t>& to_mesh)
    : mesh(mesh)
    , to_mesh(to_mesh)
  {
  }

  void build(CellArrays& out)
  {
    this->gather_faces();
    std::vector<std::int64_t>().swap(this->mesh.owner);
    std::vector<std::int64_t>().swap(this->mesh.neighbour);
    const std::int64_t cells = this->mesh.cells;
    const std::size_t first = out.types.size();
    out.types.resize(first + static_cast<std::size_t>(cells));
    out.offsets.resize(first + static_cast<std::size_t>(cells) + 1);
    unsigned char* types = out.types.data() + first;
    vtkIdType* offsets = out.offsets.data() + first; // offsets[0] is where these cells start
    const vtkIdType start = offsets[0];
    // The cells whose faces do not close up as their face counts say (rare): polyhedra then.
    std::vector<unsigned char> odd(static_cast<std::size_t>(cells), 0);
    for (bool again = true; again;)
    {
      // Types and sizes from the face counts alone.
      vtkSMPTools::For(0,
        cells,
        [&](vtkIdType begin, vtkIdType end)
        {
          std::vector<std::int64_t> unique;
          for (vtkIdType c = begin; c < end; ++c)
          {
            types[c] = odd[c] ? static_cast<unsigned char>(VTK_POLYHEDRON) : this->type_of(c);
            offsets[c + 1] = types[c] == VTK_POLYHEDRON ? this->unique_points(c, unique)
                                                        : points_of_type(types[c]);
          }
        });
      offsets[0] = start;
      for (std::int64_t c = 0; c < cells; ++c)
      {
        offsets[c + 1] += offsets[c];
      }
      out.connectivity.resize(static_cast<std::size_t>(offsets[cells]));
      vtkIdType* connectivity = out.connectivity.data();
      // The points, each cell into its place; a cell that does not close up is marked odd.
      std::atomic<bool> found_odd(false);
      vtkSMPTools::For(0,
        cells,
        [&](vtkIdType begin, vtkIdType end)
        {
          std::int64_t points[8];
          std::vector<std::int64_t> unique;
          for (vtkIdType c = begin; c < end; ++c)
          {
            vtkIdType* to = connectivity + offsets[c];
            const std::int64_t* from = points;
            const std::int64_t n = offsets[c + 1] - offsets[c];
            if (types[c] == VTK_POLYHEDRON)
            {
              this->unique_points(c, unique);
              from = unique.data();
            }
            else if (!this->standard_points(c, types[c], points))
            {
              odd[c] = 1;
              found_odd = true;
              continue;
            }
            for (std::int64_t k = 0; k < n; ++k)
            {
              to[k] = this->mapped(from[k]);
            }
          }
        });
      again = found_odd;
    }
    if (std::find(types, types + cells, VTK_POLYHEDRON) != types + cells ||
      !out.face_locations.empty())
    {
      this->add_face_streams(types, out, first);
    }
  }

private:
  PolyMesh& mesh;
  const std::vector<std::int64_t>& to_mesh;
  std::vector<std::int64_t> start; // cell c's faces: sides[start[c] .. start[c + 1])
  std::vector<std::int64_t> sides; // 2 f for a face it owns, 2 f + 1 for one it neighbours

  //------------------------------------------------------------------------------
  void gather_faces()
  {
    const std::int64_t cells = this->mesh.cells;
    this->start.assign(static_cast<std::size_t>(cells) + 1, 0);
    for (std::int64_t c : this->mesh.owner)
    {
      ++this->start[c + 1];
    }
    for (std::int64_t c : this->mesh.neighbour)
    {
      ++this->start[c + 1];
    }
    for (std::int64_t c = 0; c < cells; ++c)
    {
      this->start[c + 1] += this->start[c];
    }
    this->sides.resize(static_cast<std::size_t>(this->start[cells]));
    std::vector<std::int64_t> next(this->start.begin(), this->start.end() - 1);
    for (std::int64_t f = 0; f < this->mesh.faces(); ++f)
    {
      this->sides[next[this->mesh.owner[f]]++] = 2 * f;
    }
    for (std::int64_t f = 0; f < static_cast<std::int64_t>(this->mesh.neighbour.size()); ++f)
    {
      this->sides[next[this->mesh.neighbour[f]]++] = 2 * f + 1;
    }
  }

  //------------------------------------------------------------------------------
  std::int64_t face_size(std::int64_t side) const
  {
    const std::int64_t f = side / 2;
    return this->mesh.face_offsets[f + 1] - this->mesh.face_offsets[f];
  }

  //------------------------------------------------------------------------------
  // The points of a face side turned to point out of the cell, into `points` (its size).
  void outward(std::int64_t side, std::int64_t* points) const
  {
    const std::int64_t f = side / 2;
    const std::int64_t* p = this->mesh.face_points.data() + this->mesh.face_offsets[f];
    const std::int64_t n = this->face_size(side);
    if (side % 2 == 0)
    {
      std::copy(p, p + n, points);
    }
    else
    {
      std::reverse_copy(p, p + n, points);
    }
  }

  //------------------------------------------------------------------------------
  vtkIdType mapped(std::int64_t point) const
  {
    return this->to_mesh.empty() ? point : this->to_mesh[point];
  }

  //------------------------------------------------------------------------------
  static bool contains(const std::int64_t* points, int n, std::int64_t p)
  {
    return std::find(points, points + n, p) != points + n;
  }

  //------------------------------------------------------------------------------
  static bool distinct(const std::int64_t* points, int n)
  {
    for (int i = 0; i < n; ++i)
    {
      for (int j = i + 1; j < n; ++j)
      {
        if (points[i] == points[j])
        {
          return false;
        }
      }
    }
    return true;
  }

  //------------------------------------------------------------------------------
  // A prism on `points[0 .. n)` (n = 3 or 4 distinct corners, in VTK's order for the cell's first
  // face): points[n + k] becomes where the edge that leaves base corner k along the side faces
  // ends; the far face must hold exactly those. False when the faces do not close up that way.
  bool extrude(const std::int64_t* sides,
    std::int64_t count,
    std::int64_t base_side,
    std::int64_t far_side,
    std::int64_t* points,
    int n) const
  {
    std::int64_t q[4];
    std::int64_t far[4];
    for (int k = n; k < 2 * n; ++k)
    {
      points[k] = -1;
    }
    for (std::int64_t i = 0; i < count; ++i)
    {
      if (sides[i] == base_side || sides[i] == far_side)
      {
        continue;
      }
      this->outward(sides[i], q); // a quadrilateral
      for (int e = 0; e < 4; ++e)
      {
        const std::int64_t a = q[e];
        const std::int64_t b = q[(e + 1) % 4];
        for (int k = 0; k < n; ++k)
        {
          if ((points[k] == a && !contains(points, n, b)) ||
            (points[k] == b && !contains(points, n, a)))
          {
            const std::int64_t other = points[k] == a ? b : a;
            if (points[n + k] != -1 && points[n + k] != other)
            {
              return false;
            }
            points[n + k] = other;
          }
        }
      }
    }
    this->outward(far_side, far);
    for (int k = n; k < 2 * n; ++k)
    {
      if (points[k] == -1 || !contains(far, n, points[k]))
      {
        return false;
      }
    }
    return distinct(points, 2 * n);
  }

  //------------------------------------------------------------------------------
  // The apex of a pyramid or tetrahedron of base points[0 .. n) into points[n]: the one point of
  // every other face (a triangle) outside the base. False when the faces disagree.
  bool apex(const std::int64_t* sides,
    std::int64_t count,
    std::int64_t base_side,
    std::int64_t* points,
    int n) const
  {
    if (!distinct(points, n))
    {
      return false;
    }
    points[n] = -1;
    std::int64_t t[3];
    for (std::int64_t i = 0; i < count; ++i)
    {
      if (sides[i] == base_side)
      {
        continue;
      }
      this->outward(sides[i], t);
      int outside = 0;
      for (int k = 0; k < 3; ++k)
      {
        if (!contains(points, n, t[k]))
        {
          ++outside;
          if (points[n] != -1 && points[n] != t[k])
          {
            return false;
          }
          points[n] = t[k];
        }
      }
      if (outside != 1)
      {
        return false;
      }
    }
    return points[n] != -1;
  }

  //------------------------------------------------------------------------------
  // The base of a hexahedron, pyramid or tetrahedron: the face `side` turned inwards, as VTK
  // winds it (towards the rest of the cell), into points[0 .. n).
  void inward(std::int64_t side, std::int64_t* points, int n) const
  {
    std::int64_t q[4];
    this->outward(side, q);
    points[0] = q[0];
    for (int k = 1; k < n; ++k)
    {
      points[k] = q[n - k];
    }
  }

  //------------------------------------------------------------------------------
  static int points_of_type(unsigned char type)
  {
    return type == VTK_HEXAHEDRON ? 8 : type == VTK_WEDGE ? 6 : type == VTK_PYRAMID ? 5 : 4;
  }

  //------------------------------------------------------------------------------
  // Cell c's type by the sizes of its faces: six quadrilaterals a hexahedron, two triangles and
  // three quadrilaterals a wedge, a quadrilateral and four triangles a pyramid, four triangles a
  // tetrahedron; anything else a polyhedron.
  unsigned char type_of(std::int64_t c) const
  {
    const std::int64_t count = this->start[c + 1] - this->start[c];
    if (count < 4 || count > 6)
    {
      return VTK_POLYHEDRON;
    }
    int triangles = 0;
    int quads = 0;
    for (std::int64_t i = this->start[c]; i < this->start[c + 1]; ++i)
    {
      const std::int64_t n = this->face_size(this->sides[i]);
      triangles += n == 3;
      quads += n == 4;
    }
    if (count == 6 && quads == 6)
    {
      return VTK_HEXAHEDRON;
    }
    if (count == 5 && triangles == 2 && quads == 3)
    {
      return VTK_WEDGE;
    }
    if (count == 5 && triangles == 4 && quads == 1)
    {
      return VTK_PYRAMID;
    }
    return count == 4 && triangles == 4 ? VTK_TETRA : VTK_POLYHEDRON;
  }

  //------------------------------------------------------------------------------
  // The points of cell c, of `type` (not a polyhedron), in VTK's order. False when its faces do
  // not close up as that type's.
  bool standard_points(std::int64_t c, unsigned char type, std::int64_t* points) const
  {
    const std::int64_t* sides = this->sides.data() + this->start[c];
    const std::int64_t count = this->start[c + 1] - this->start[c];
    switch (type)
    {
      case VTK_HEXAHEDRON:
      {
        // The far face (4 5 6 7) is the one without a base corner.
        this->inward(sides[0], points, 4);
        std::int64_t q[4];
        for (int i = 1; i < 6; ++i)
        {
          this->outward(sides[i], q);
          if (!contains(q, 4, points[0]) && !contains(q, 4, points[1]) &&
            !contains(q, 4, points[2]) && !contains(q, 4, points[3]))
          {
            return distinct(points, 4) &&
              this->extrude(sides, count, sides[0], sides[i], points, 4);
          }
        }
        return false;
      }
      case VTK_WEDGE:
      {
        // VTK's wedge winds its first triangle (0 1 2) away from the second: turned outwards.
        std::int64_t triangle[2] = { -1, -1 };
        for (int i = 0; i < 5; ++i)
        {
          if (this->face_size(sides[i]) == 3)
          {
            triangle[triangle[0] < 0 ? 0 : 1] = sides[i];
          }
        }
        this->outward(triangle[0], points);
        return distinct(points, 3) &&
          this->extrude(sides, count, triangle[0], triangle[1], points, 3);
      }
      case VTK_PYRAMID:
      {
        int base = 0;
        while (this->face_size(sides[base]) != 4)
        {
          ++base;
        }
        this->inward(sides[base], points, 4);
        return this->apex(sides, count, sides[base], points, 4);
      }
      default: // VTK_TETRA
        this->inward(sides[0], points, 3);
        return this->apex(sides, count, sides[0], points, 3);
    }
  }

  //------------------------------------------------------------------------------
  // The points of cell c, each once, in the order its faces meet them, into `unique`; returns
  // how many.
  std::int64_t unique_points(std::int64_t c, std::vector<std::int64_t>& unique) const
  {
    unique.clear();
    for (std::int64_t i = this->start[c]; i < this->start[c + 1]; ++i)
    {
      const std::int64_t f = this->sides[i] / 2;
      for (std::int64_t k = this->mesh.face_offsets[f]; k < this->mesh.face_offsets[f + 1]; ++k)
      {
        const std::int64_t p = this->mesh.face_points[k];
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
        {
          unique.push_back(p);
        }
      }
    }
    return static_cast<std::int64_t>(unique.size());
  }

  //------------------------------------------------------------------------------
  // The face streams of the polyhedra among the cells from `first` on (types of these cells in
  // `types`), each face turned outwards; every other cell's location -1.
  void add_face_streams(const unsigned char* types, CellArrays& out, std::size_t first) const
  {
    out.face_locations.resize(first, -1); // the cells before, when none of them was a polyhedron
    std::vector<std::int64_t> loop;
    for (std::int64_t c = 0; c < this->mesh.cells; ++c)
    {
      if (types[c] != VTK_POLYHEDRON)
      {
        out.face_locations.push_back(-1);
        continue;
      }
      out.face_locations.push_back(static_cast<vtkIdType>(out.faces.size()));
      const std::int64_t count = this->start[c + 1] - this->start[c];
      out.faces.push_back(count);
      for (std::int64_t i = this->start[c]; i < this->start[c + 1]; ++i)
      {
        loop.resize(static_cast<std::size_t>(this->face_size(this->sides[i])));
        this->outward(this->sides[i], loop.data());
        out.faces.push_back(static_cast<vtkIdType>(loop.size()));
        for (std::int64_t p : loop)
        {
          out.faces.push_back(this->mapped(p));
        }
      }
    }
  }
};

//------------------------------------------------------------------------------
// Every cell needs four faces at least; the check comes before any cell is built.
bool check_cell_faces(const PolyMesh& mesh, std::string& error)
{
  std::vector<int> count(static_cast<std::size_t>(mesh.cells), 0);
  for (std::int64_t c : mesh.owner)
  {
    ++count[c];
  }
  for (std::int64_t c : mesh.neighbour)
  {
    ++count[c];
  }
  for (std::int64_t c = 0; c < mesh.cells; ++c)
  {
    if (count[c] < 4)
    {
      error = mesh.owner_name + ": cell " + std::to_string(c) + " has " + std::to_string(count[c]) +
        (count[c] == 1 ? " face" : " faces") + " (a cell has at least 4)";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// Ascending unique labels.
void sort_unique(std::vector<vtkIdType>& ids)
{
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

/// The sets of a case as they are gathered from one or more polyMeshes.
class SetGatherer
{
public:
  //------------------------------------------------------------------------------
  // The patches of `mesh` (points mapped through `to_mesh` when not empty).
  bool add(const PolyMesh& mesh, const std::vector<std::int64_t>& to_mesh, std::string& error)
  {
    for (const PatchEntry& patch : mesh.patches)
    {
      if (is_processor(patch.type))
      {
        continue;
      }
      auto found = this->index.find(patch.name);
      if (found == this->index.end())
      {
        found = this->index.emplace(patch.name, this->patches.size()).first;
        this->patches.push_back({ patch.name, "patch", patch.type, {} });
      }
      BoundarySet& set = this->patches[found->second];
      if (set.type != patch.type)
      {
        error = mesh.boundary_name + ": line " + std::to_string(patch.line) + ": patch " +
          printable(patch.name, QuotedLimit) + " is of type " + printable(patch.type, QuotedLimit) +
          " here but of type " + printable(set.type, QuotedLimit) + " before";
        return false;
      }
      for (std::int64_t f = patch.start; f < patch.start + patch.size; ++f)
      {
        for (std::int64_t k = mesh.face_offsets[f]; k < mesh.face_offsets[f + 1]; ++k)
        {
          const std::int64_t p = mesh.face_points[k];
          set.points.push_back(to_mesh.empty() ? p : to_mesh[p]);
        }
      }
      std::vector<std::string> groups = patch.groups;
      if (type_is_group(patch.type) &&
        std::find(groups.begin(), groups.end(), patch.type) == groups.end())
      {
        groups.push_back(patch.type);
      }
      for (const std::string& group : groups)
      {
        auto& members = this->groups[group];
        if (members.empty())
        {
          this->group_order.push_back(group);
        }
        if (std::find(members.begin(), members.end(), found->second) == members.end())
        {
          members.push_back(found->second);
        }
      }
    }
    return true;
  }

  //------------------------------------------------------------------------------
  std::vector<BoundarySet> sets()
  {
    for (BoundarySet& set : this->patches)
    {
      sort_unique(set.points);
    }
    std::vector<BoundarySet> out = this->patches;
    for (const std::string& group : this->group_order)
    {
      if (this->index.count(group))
      {
        continue; // a patch has that name
      }
      BoundarySet set{ group, "patch group", "", {} };
      for (std::size_t member : this->groups[group])
      {
        const auto& points = this->patches[member].points;
        set.points.insert(set.points.end(), points.begin(), points.end());
      }
      sort_unique(set.points);
      out.push_back(std::move(set));
    }
    return out;
  }

private:
  std::vector<BoundarySet> patches;
  std::map<std::string, std::size_t> index;
  std::map<std::string, std::vector<std::size_t>> groups;
  std::vector<std::string> group_order;
};

//------------------------------------------------------------------------------
// How a points file stores its values, for the description.
std::string format_of(const PointsFile& file)
{
  std::string format = file.binary ? "binary" : "ASCII";
  if (file.binary && file.label_bytes == 8)
  {
    format += ", 64-bit labels";
  }
  if (file.binary && file.scalar_bytes == 4)
  {
    format += ", 32-bit scalars";
  }
  if (file.gzipped)
  {
    format += ", gzipped";
  }
  return format;
}

//------------------------------------------------------------------------------
// The numbers N of the directories processorN of the case; false, with `error` set, when they
// are not 0 .. N-1, fewer than decomposeParDict's numberOfSubdomains, or a collated case.
bool processor_numbers(const std::string& root, std::vector<int>& numbers, std::string& error)
{
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, ec))
  {
    const std::string name = entry.path().filename().string();
    // processors, processors4, processors4_0-1: OpenFOAM's collated form
    if (name.rfind("processors", 0) == 0 &&
      (name.size() == 10 || std::isdigit(static_cast<unsigned char>(name[10]))) &&
      entry.is_directory(ec))
    {
      error = printable(name, QuotedLimit) +
        ": a collated decomposed case is not read (decompose it with -fileHandler uncollated)";
      return false;
    }
    if (name.rfind("processor", 0) != 0 || name.size() == 9 || name.size() > 9 + 9 ||
      !std::all_of(name.begin() + 9, name.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (name.size() > 10 && name[9] == '0') || !entry.is_directory(ec))
    {
      continue;
    }
    numbers.push_back(std::stoi(name.substr(9)));
  }
  if (ec)
  {
    error = "cannot list the case's directory: " + ec.message();
    return false;
  }
  std::sort(numbers.begin(), numbers.end());
  for (std::size_t k = 0; k < numbers.size(); ++k)
  {
    if (numbers[k] != static_cast<int>(k))
    {
      error = "processor" + std::to_string(k) + ": missing (processor" +
        std::to_string(numbers.back()) + " is there)";
      return false;
    }
  }
  FoamFile dict;
  std::string ignored;
  std::int64_t subdomains = 0;
  if (!numbers.empty() && foam::load_foam_file(root, "system/decomposeParDict", dict, ignored) &&
    foam::find_label_entry(dict, "numberOfSubdomains", subdomains))
  {
    const auto found = static_cast<std::int64_t>(numbers.size());
    if (subdomains > found)
    {
      error = "processor" + std::to_string(found) +
        ": missing (system/decomposeParDict: " + "numberOfSubdomains " +
        std::to_string(subdomains) + ")";
      return false;
    }
    if (subdomains < found)
    {
      error = "processor" + std::to_string(subdomains) + ": more processor directories than " +
        "the numberOfSubdomains " + std::to_string(subdomains) + " of system/decomposeParDict";
      return false;
    }
  }
  return true;
}

/// An OpenFOAM case read.
class FoamCase : public MeshCase
{
public:
  FoamCase() = default;

  std::string Root;              ///< the case directory as given
  std::vector<PointsFile> Files; ///< every points file, written back by `write`
  bool Rounded = false;          ///< a points file holds 32-bit scalars
  bool Text = false;             ///< a points file is ASCII

  /// What was read: the mesh, its sets and its description (mesh_case.h).
  void set_read(vtkSmartPointer<vtkUnstructuredGrid> mesh,
    std::vector<BoundarySet> sets,
    std::string description)
  {
    this->Mesh = mesh;
    this->Sets = std::move(sets);
    this->Description = std::move(description);
  }

  void stored_points(vtkPoints* moved, vtkPoints* stored) const override;

  /// A coordinate as the points files store it and OpenFOAM reads it back: rounded to float
  /// when a file holds 32-bit scalars, 0 for magnitudes up to 1e-300 when a file is text.
  double stored(double x) const;
  bool write(vtkPoints* moved, const std::string& output, std::string& error) const override;

private:
  bool contents(const std::vector<double>& xyz,
    std::vector<std::string>& out,
    std::string& error) const;
  bool replace_in_place(const std::vector<std::string>& bytes, std::string& error) const;
  bool copy_to(const std::vector<std::string>& bytes,
    const fs::path& target,
    std::string& error) const;
};

//------------------------------------------------------------------------------
void FoamCase::stored_points(vtkPoints* moved, vtkPoints* stored) const
{
  const vtkIdType n = moved->GetNumberOfPoints();
  stored->SetDataTypeToDouble();
  stored->SetNumberOfPoints(n);
  for (vtkIdType i = 0; i < n; ++i)
  {
    double p[3];
    moved->GetPoint(i, p);
    for (double& x : p)
    {
      x = this->stored(x);
    }
    stored->SetPoint(i, p);
  }
}

//------------------------------------------------------------------------------
double FoamCase::stored(double x) const
{
  if (this->Rounded)
  {
    x = static_cast<float>(x);
  }
  if (this->Text && std::fabs(x) <= foam::SmallestNumber)
  {
    x = 0; // OpenFOAM reads no less from text ("-0" too)
  }
  return x;
}

//------------------------------------------------------------------------------
// The new bytes of every points file, for `xyz` (3 per mesh point).
bool FoamCase::contents(const std::vector<double>& xyz,
  std::vector<std::string>& out,
  std::string& error) const
{
  out.clear();
  std::vector<double> own;
  for (const PointsFile& file : this->Files)
  {
    const double* values = xyz.data();
    if (!file.to_mesh.empty())
    {
      own.resize(3 * file.count);
      for (std::size_t i = 0; i < file.count; ++i)
      {
        std::copy_n(xyz.data() + 3 * file.to_mesh[i], 3, own.data() + 3 * i);
      }
      values = own.data();
    }
    std::string bytes = file.head +
      foam::point_values(file.binary, file.scalar_bytes, file.uniform, values, file.count) +
      file.tail;
    if (file.gzipped)
    {
      std::string compressed;
      if (!foam::gzip(bytes, compressed))
      {
        error = file.name + ": zlib cannot compress it";
        return false;
      }
      bytes.swap(compressed);
    }
    out.push_back(std::move(bytes));
  }
  return true;
}

//------------------------------------------------------------------------------
// `bytes` into a new file `path` (which must not exist) with `mode`.
bool write_new_file(const std::string& path, const std::string& bytes, std::string& error)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out)
  {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// The directory's path without a trailing separator ("out/" is "out").
fs::path directory_path(const std::string& text)
{
  fs::path path(text);
  while (path.has_relative_path() && !path.has_filename())
  {
    path = path.parent_path();
  }
  return path;
}

//------------------------------------------------------------------------------
// True when `inner` is `outer` or lies inside it (both made absolute, links resolved as far as
// they exist).
bool lies_within(const fs::path& inner, const fs::path& outer)
{
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  auto i = a.begin();
  for (auto j = b.begin(); j != b.end(); ++j, ++i)
  {
    if (j->empty() && std::next(j) == b.end())
    {
      break; // a trailing separator
    }
    if (i == a.end() || *i != *j)
    {
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// The permission bits of `path`, or those a new file gets when it cannot be read.
mode_t mode_of(const std::string& path)
{
  struct stat info;
  if (stat(path.c_str(), &info) == 0)
  {
    return info.st_mode & 07777;
  }
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

//------------------------------------------------------------------------------
// Each points file replaced by its new bytes: all written under temporary names beside them
// first, then each renamed over its file.
bool FoamCase::replace_in_place(const std::vector<std::string>& bytes, std::string& error) const
{
  std::vector<std::string> temporaries;
  const auto discard = [&]()
  {
    for (const std::string& temporary : temporaries)
    {
      unlink(temporary.c_str());
    }
  };
  for (std::size_t k = 0; k < this->Files.size(); ++k)
  {
    const fs::path target = fs::path(this->Root) / this->Files[k].name;
    std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
    {
      error = this->Files[k].name + ": cannot write beside it: " + std::strerror(errno);
      discard();
      return false;
    }
    temporaries.push_back(pattern);
    fchmod(fd, mode_of(target.string()));
    const std::string& data = bytes[k];
    std::size_t written = 0;
    while (written < data.size())
    {
      const ssize_t w = ::write(fd, data.data() + written, data.size() - written);
      if (w <= 0)
      {
        break;
      }
      written += static_cast<std::size_t>(w);
    }
    const int saved = errno;
    if (close(fd) != 0 || written != data.size())
    {
      error = this->Files[k].name +
        ": cannot write it: " + std::strerror(written != data.size() ? saved : errno);
      discard();
      return false;
    }
  }
  for (std::size_t k = 0; k < this->Files.size(); ++k)
  {
    const std::string target = (fs::path(this->Root) / this->Files[k].name).string();
    if (std::rename(temporaries[k].c_str(), target.c_str()) != 0)
    {
      error = this->Files[k].name + ": cannot replace it: " + std::strerror(errno) +
        (k > 0 ? " (the points files before it are replaced)" : "");
      temporaries.erase(temporaries.begin(), temporaries.begin() + static_cast<std::ptrdiff_t>(k));
      discard();
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// A copy of the whole case at `target` (which does not exist), its points files replaced: made
// under a temporary name beside `target`, renamed when complete.
bool FoamCase::copy_to(const std::vector<std::string>& bytes,
  const fs::path& target,
  std::string& error) const
{
  const fs::path root = directory_path(this->Root);
  if (lies_within(target, root))
  {
    error = "it lies inside the input case: give a directory outside it";
    return false;
  }
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (parent / ("." + target.filename().string() + ".XXXXXX")).string();
  if (!mkdtemp(temporary.data()))
  {
    error = std::string("cannot make it: ") + std::strerror(errno);
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  chmod(temporary.c_str(), 0777 & ~mask);

  std::error_code ec;
  fs::copy(root, temporary, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec)
  {
    error = "cannot copy the case into it: " + ec.message();
    fs::remove_all(temporary, ec);
    return false;
  }
  for (std::size_t k = 0; k < this->Files.size(); ++k)
  {
    // The copy's file goes first: it may be a link to a file outside the copy.
    const std::string path = (fs::path(temporary) / this->Files[k].name).string();
    unlink(path.c_str());
    std::string why;
    if (!write_new_file(path, bytes[k], why))
    {
      error = "cannot write its " + this->Files[k].name + ": " + why;
      fs::remove_all(temporary, ec);
      return false;
    }
    chmod(path.c_str(), mode_of((root / this->Files[k].name).string()));
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0)
  {
    error = std::string("cannot make it: ") + std::strerror(errno);
    fs::remove_all(temporary, ec);
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool FoamCase::write(vtkPoints* moved, const std::string& output, std::string& error) const
{
  const vtkIdType n = this->Mesh->GetNumberOfPoints();
  if (moved->GetNumberOfPoints() != n)
  {
    error = "cannot write the case: " + std::to_string(moved->GetNumberOfPoints()) +
      " points for a mesh of " + std::to_string(n);
    return false;
  }
  std::vector<std::string> bytes;
  try
  {
    std::vector<double> xyz(3 * static_cast<std::size_t>(n));
    for (vtkIdType i = 0; i < n; ++i)
    {
      moved->GetPoint(i, xyz.data() + 3 * i);
      for (int k = 0; k < 3; ++k)
      {
        double& x = xyz[3 * i + k];
        x = std::isfinite(x) ? this->stored(x) : x;
        if (!std::isfinite(x))
        {
          error = "cannot write the case: moved point " + std::to_string(i) +
            (this->Rounded ? " is not finite as a 32-bit scalar" : " is not finite");
          return false;
        }
        if (this->Text && std::fabs(x) > foam::LargestNumber)
        {
          error = "cannot write the case: moved point " + std::to_string(i) +
            " lies beyond 1e300, which OpenFOAM does not read";
          return false;
        }
      }
    }
    if (!this->contents(xyz, bytes, error))
    {
      return false;
    }
  }
  catch (const std::bad_alloc&)
  {
    error = "cannot write the case: not enough memory";
    return false;
  }

  const fs::path root = directory_path(this->Root);
  const fs::path target = directory_path(output);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)))
  {
    if (!fs::equivalent(target, root, ec))
    {
      error = "it exists: give a new directory, or the input case itself to morph it in place";
      return false;
    }
    return this->replace_in_place(bytes, error);
  }
  return this->copy_to(bytes, target, error);
}

//------------------------------------------------------------------------------
// The points and pointProcAddressing of processor `k`: its points into `piece`, its map to the
// mesh (labels below `high`) into piece.points_file.to_mesh.
bool read_processor_points(const std::string& root,
  int k,
  std::int64_t high,
  PolyMesh& piece,
  ByteProgress& progress,
  std::string& error)
{
  piece.dir = "processor" + std::to_string(k) + "/" + MeshDir;
  FoamFile file;
  if (!read_points(root, piece.dir, piece, progress, error) ||
    !load(root, piece.dir + "/pointProcAddressing", file, progress, error) ||
    !foam::read_label_list(file,
      0,
      high,
      "point label",
      static_cast<std::int64_t>(piece.points_file.count),
      piece.points_file.to_mesh,
      error))
  {
    return false;
  }
  if (piece.points_file.to_mesh.size() != piece.points_file.count)
  {
    error = file.name + ": " + std::to_string(piece.points_file.to_mesh.size()) +
      " labels for the " + std::to_string(piece.points_file.count) + " points of " +
      piece.points_file.name;
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
// The points of `piece` agree with the points `xyz` of the mesh (read from `source`), bit for
// bit, where they map to.
bool check_piece(const PolyMesh& piece,
  const std::vector<double>& xyz,
  const std::string& source,
  std::string& error)
{
  const auto& to_mesh = piece.points_file.to_mesh;
  for (std::size_t i = 0; i < to_mesh.size(); ++i)
  {
    if (std::memcmp(piece.points.data() + 3 * i, xyz.data() + 3 * to_mesh[i], 3 * sizeof(double)) !=
      0)
    {
      error = piece.points_file.name + ": point " + std::to_string(i) + " differs from point " +
        std::to_string(to_mesh[i]) + " of " + source + " (the reconstructed mesh)";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// The mesh of a decomposed case without its reconstructed mesh: the points of `pieces` (their
// points and maps read) put in place, each piece's topology read and its cells and patches
// added.
bool assemble(const std::string& root,
  std::vector<PolyMesh>& pieces,
  std::vector<double>& xyz,
  CellArrays& cells,
  SetGatherer& sets,
  ByteProgress& progress,
  std::string& error)
{
  std::int64_t largest = -1;
  std::size_t held = 0;
  const PolyMesh* holder = nullptr;
  for (const PolyMesh& piece : pieces)
  {
    for (std::int64_t g : piece.points_file.to_mesh)
    {
      if (g > largest)
      {
        largest = g;
        holder = &piece;
      }
    }
    held += piece.points_file.count;
  }
  // Every point of the mesh is on a processor: no more of them than the processors hold.
  if (static_cast<std::size_t>(largest) >= held)
  {
    error = holder->dir + "/pointProcAddressing: point label " + std::to_string(largest) +
      ", but the processors hold " + std::to_string(held) + " points";
    return false;
  }
  const auto n = static_cast<std::size_t>(largest + 1);
  xyz.assign(3 * n, 0.0);
  std::vector<int> from(n, -1);
  for (std::size_t k = 0; k < pieces.size(); ++k)
  {
    const PolyMesh& piece = pieces[k];
    const auto& to_mesh = piece.points_file.to_mesh;
    for (std::size_t i = 0; i < to_mesh.size(); ++i)
    {
      const auto g = static_cast<std::size_t>(to_mesh[i]);
      const double* p = piece.points.data() + 3 * i;
      if (from[g] < 0)
      {
        from[g] = static_cast<int>(k);
        std::copy_n(p, 3, xyz.data() + 3 * g);
      }
      else if (std::memcmp(p, xyz.data() + 3 * g, 3 * sizeof(double)) != 0)
      {
        error = piece.points_file.name + ": point " + std::to_string(i) + " differs from " +
          "processor" + std::to_string(from[g]) + "'s point for mesh point " + std::to_string(g);
        return false;
      }
    }
  }
  const auto missing = std::find(from.begin(), from.end(), -1);
  if (missing != from.end())
  {
    error = "processor*/" + std::string(MeshDir) + "/pointProcAddressing: no processor holds " +
      "mesh point " + std::to_string(missing - from.begin());
    return false;
  }
  for (PolyMesh& piece : pieces)
  {
    std::vector<double>().swap(piece.points);
    if (!read_topology(root, piece.dir, piece, progress, error) || !check_cell_faces(piece, error))
    {
      return false;
    }
    if (!sets.add(piece, piece.points_file.to_mesh, error))
    {
      return false;
    }
    CellBuilder(piece, piece.points_file.to_mesh).build(cells);
    // The topology is not needed any more.
    std::vector<std::int64_t>().swap(piece.face_offsets);
    std::vector<std::int64_t>().swap(piece.face_points);
    std::vector<std::int64_t>().swap(piece.owner);
    std::vector<std::int64_t>().swap(piece.neighbour);
  }
  return true;
}

//------------------------------------------------------------------------------
// A VTK array of `values`, which are released.
template<class Array, class Value>
vtkSmartPointer<Array> to_array(std::vector<Value>& values, int components = 1)
{
  auto array = vtkSmartPointer<Array>::New();
  array->SetNumberOfComponents(components);
  array->SetNumberOfTuples(
    static_cast<vtkIdType>(values.size() / static_cast<std::size_t>(components)));
  std::copy(values.begin(), values.end(), array->GetPointer(0));
  std::vector<Value>().swap(values);
  return array;
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkUnstructuredGrid> make_grid(std::vector<double>& xyz, CellArrays& cells)
{
  auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
  vtkNew<vtkPoints> points;
  points->SetData(to_array<vtkDoubleArray>(xyz, 3));
  grid->SetPoints(points);
  const auto offsets = to_array<vtkIdTypeArray>(cells.offsets);
  const auto connectivity = to_array<vtkIdTypeArray>(cells.connectivity);
  vtkNew<vtkCellArray> cell_array;
  cell_array->SetData(offsets, connectivity);
  const auto types = to_array<vtkUnsignedCharArray>(cells.types);
  if (cells.face_locations.empty())
  {
    grid->SetCells(types, cell_array);
  }
  else
  {
    grid->SetCells(types,
      cell_array,
      to_array<vtkIdTypeArray>(cells.face_locations),
      to_array<vtkIdTypeArray>(cells.faces));
  }
  return grid;
}

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_whole_case(const std::string& path,
  std::string& error,
  const Progress& progress)
{
  const std::string root = directory_path(path).string();
  std::error_code ec;
  if (!fs::is_directory(root, ec))
  {
    error = "not a directory";
    return nullptr;
  }
  std::vector<int> numbers;
  if (!processor_numbers(root, numbers, error))
  {
    return nullptr;
  }
  // The whole mesh is there when its points are (a decomposed case may keep constant/polyMesh
  // empty); without processors, a polyMesh directory is read and its missing files named.
  std::string path_found;
  bool gzipped = false;
  const bool reconstructed =
    foam::find_foam_file(root, std::string(MeshDir) + "/points", path_found, gzipped) ||
    (numbers.empty() && fs::is_directory(root + "/" + MeshDir, ec));
  if (!reconstructed && numbers.empty())
  {
    error = std::string(MeshDir) + ": missing, and no processor directories: not an OpenFOAM case";
    return nullptr;
  }

  // The files to read, for the progress.
  std::uintmax_t total = 0;
  for (const char* name : { "points", "faces", "owner", "neighbour", "boundary" })
  {
    if (reconstructed)
    {
      total += file_size(root, std::string(MeshDir) + "/" + name);
    }
    for (int k : numbers)
    {
      const std::string dir = "processor" + std::to_string(k) + "/" + MeshDir + "/";
      if (!reconstructed || std::strcmp(name, "points") == 0)
      {
        total += file_size(root, dir + name);
      }
      if (std::strcmp(name, "points") == 0)
      {
        total += file_size(root, dir + "pointProcAddressing");
      }
    }
  }
  ByteProgress bytes(progress, total);

  auto result = std::make_unique<FoamCase>();
  result->Root = path;
  std::vector<double> xyz;
  CellArrays cells;
  SetGatherer sets;
  std::vector<PolyMesh> pieces(numbers.size());
  if (reconstructed)
  {
    PolyMesh mesh;
    mesh.dir = MeshDir;
    if (!read_points(root, mesh.dir, mesh, bytes, error) ||
      !read_topology(root, mesh.dir, mesh, bytes, error) || !check_cell_faces(mesh, error))
    {
      return nullptr;
    }
    if (!sets.add(mesh, {}, error))
    {
      return nullptr;
    }
    CellBuilder(mesh, {}).build(cells);
    xyz.swap(mesh.points);
    result->Files.push_back(std::move(mesh.points_file));
    const auto n = static_cast<std::int64_t>(xyz.size() / 3);
    for (std::size_t k = 0; k < pieces.size(); ++k)
    {
      if (!read_processor_points(root, numbers[k], n, pieces[k], bytes, error) ||
        !check_piece(pieces[k], xyz, result->Files[0].name, error))
      {
        return nullptr;
      }
      std::vector<double>().swap(pieces[k].points);
    }
  }
  else
  {
    for (std::size_t k = 0; k < pieces.size(); ++k)
    {
      if (!read_processor_points(root, numbers[k], NoLimit, pieces[k], bytes, error))
      {
        return nullptr;
      }
    }
    if (!assemble(root, pieces, xyz, cells, sets, bytes, error))
    {
      return nullptr;
    }
  }
  for (PolyMesh& piece : pieces)
  {
    result->Files.push_back(std::move(piece.points_file));
  }

  std::string format;
  for (const PointsFile& file : result->Files)
  {
    result->Rounded = result->Rounded || (file.binary && file.scalar_bytes == 4);
    result->Text = result->Text || !file.binary;
    format = format.empty() || format == format_of(file) ? format_of(file) : "mixed formats";
  }
  std::string description = "OpenFOAM case (";
  if (!numbers.empty())
  {
    description += std::to_string(numbers.size()) +
      (numbers.size() == 1 ? " processor" : " processors") +
      (reconstructed ? " and the reconstructed mesh, " : ", ");
  }
  result->set_read(make_grid(xyz, cells), sets.sets(), description + format + ")");
  if (progress)
  {
    progress(1.0);
  }
  return result;
}

} // namespace

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_foam_case(const std::string& path,
  std::string& error,
  const Progress& progress)
{
  try
  {
    return read_whole_case(path, error, progress);
  }
  catch (const std::bad_alloc&)
  {
    error = "not enough memory to read the case";
  }
  catch (const std::length_error&)
  {
    error = "not enough memory to read the case";
  }
  return nullptr;
}

} // namespace csrbf::apps
