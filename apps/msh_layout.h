/**
 * The layout of a Gmsh mesh file in the MSH 4.1 format, ASCII or binary, checked before Gmsh
 * reads it, and its node coordinates rewritten in place.
 *
 * Why this exists. Gmsh 4.8's reader trusts the file: an element naming a node tag the file does
 * not have (one digit changed), or a physical name of dimension 5, ends the process with SIGSEGV; a
 * file that does not begin with $MeshFormat is run as a script of Gmsh's own language; a file cut
 * after a complete line is read without a word. And its writer does not give the file back: it
 * rewrites the entities' bounding boxes, drops a seam curve that a surface's boundary lists twice,
 * drops the elements of no physical group unless told otherwise, drops data sections ($NodeData,
 * ...) and writes ASCII coordinates with 16 significant digits. So the file is checked here first,
 * and written by replacing the coordinates of its nodes in a copy of its bytes, everything else
 * kept as it was.
 *
 * Layout. A file is a sequence of sections, each a line "$Name", its content, and a line
 * "$EndName"; between sections only white space. The first is $MeshFormat: a line
 * "4.1 FILE_TYPE DATA_SIZE" (0 ASCII, 1 binary; in a binary file DATA_SIZE is 8, and the line is
 * followed by the int 1 as the writer's machine stores it). Then, in ASCII as white-space
 * separated numbers, in binary as int (4 bytes) and size_t (8 bytes) integers and doubles:
 *
 *   $Nodes     blocks nodes min_tag max_tag
 *              per block: entity_dim entity_tag parametric(0|1) count,
 *                         then count node tags, then count times x y z and, when parametric,
 *                         entity_dim parametric coordinates
 *   $Elements  blocks elements min_tag max_tag
 *              per block: entity_dim entity_tag element_type count,
 *                         then count times an element tag and the element's node tags
 *
 * (Block headers are ints, counts and tags size_t.) $PhysicalNames is ASCII in both: a count,
 * then per name a line "dim tag "name"". Other sections ($Entities, $Periodic, $NodeData,
 * sections Gmsh does not know) are found by their end line and kept whole.
 *
 * Checked here: the format line (version 4.1 only; other versions refused with the command that
 * converts them); every section closed; one $Nodes, one $Elements, at most one $PhysicalNames;
 * every count within what the bytes left can hold; node tags positive and distinct; coordinates
 * finite; each element of a type known here (msh_element_type), with node tags all in $Nodes;
 * each physical name's dimension from 0 to 3 (Gmsh indexes a table by it: SIGSEGV), its name
 * quoted and short enough for Gmsh's buffer. Not checked: the other sections' content (Gmsh reads
 * them and reports what it finds wrong, or warns), the min and max tags of the headers, element
 * tags. A binary section other than $Nodes and $Elements whose data holds a
 * whole line "$EndName" of its own name would end early; a binary file of the other byte order
 * is refused.
 *
 * Nothing here prints; a refusal is one line without the file's name.
 */
#ifndef csrbf_apps_msh_layout_h
#define csrbf_apps_msh_layout_h

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace csrbf::apps
{

/// A top-level section: its name without '$' and its bytes [begin, end), from '$' to the end of
/// its "$EndName" line.
struct MshSection
{
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// What read_msh_layout finds in a file. Nodes are numbered 0..n-1 in the file's order.
struct MshLayout
{
  bool binary = false;
  std::vector<MshSection> sections;          ///< in the file's order
  std::vector<std::uint64_t> node_tags;      ///< n: each node's tag
  std::vector<double> coordinates;           ///< 3n: x y z of each node
  std::vector<std::size_t> coordinate_begin; ///< n: first byte of a node's x
  std::vector<std::size_t> coordinate_end;   ///< n: one past the last byte of its z
  std::uint64_t elements = 0;                ///< the elements in $Elements
};

/// What a reader needs of an MSH element type.
struct MshElementType
{
  int nodes = 0;   ///< nodes per element
  int dim = 0;     ///< 0 a point, 1 a line, 2 a surface, 3 a volume element
  int corners = 0; ///< the element's first `corners` nodes are its corners
};

/**
 * The properties of Gmsh's element type `type` (MSH element type numbers: 1 the 2-node line,
 * 2 the triangle, ..., 15 the point, and the higher-order lines, triangles, quadrangles,
 * tetrahedra, hexahedra, prisms and pyramids Gmsh writes) into `properties` (out); false for a
 * type not read here. (Gmsh's own getElementProperties frees memory with the wrong operator for
 * prisms of order 2 and more, which AddressSanitizer reports: the readers use this table.)
 */
bool msh_element_type(int type, MshElementType& properties);

/**
 * Checks `bytes`, a whole file, as the layout above, and fills `layout`. Returns false, with
 * `error` set to one line, when the file is not MSH, is another version, or is damaged.
 */
bool read_msh_layout(std::string_view bytes, MshLayout& layout, std::string& error);

/**
 * Writes `bytes` (the file `layout` was read from) to `out` with each node's x y z replaced by
 * `xyz` (3n, in the layout's node order; finite): the same doubles in binary, in ASCII the
 * shortest decimal text that reads back as the same double. All other bytes are copied as they
 * are. Returns false when writing to `out` fails.
 */
bool write_msh_points(std::string_view bytes,
  const MshLayout& layout,
  const double* xyz,
  std::FILE* out);

/**
 * Node tags to node numbers: a table when the tags are dense enough, else a sorted list.
 */
class MshTagIndex
{
public:
  /// Indexes `tags` (distinct, positive).
  explicit MshTagIndex(const std::vector<std::uint64_t>& tags);

  /// The number of the node with tag `tag`, or -1 when there is none.
  std::int64_t find(std::uint64_t tag) const;

private:
  std::vector<std::int64_t> Dense;                            // Dense[tag] when tags are dense
  std::vector<std::pair<std::uint64_t, std::int64_t>> Sorted; // (tag, number) by tag, else
};

} // namespace csrbf::apps

#endif
