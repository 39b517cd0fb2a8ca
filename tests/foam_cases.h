// OpenFOAM cases for the tests of the case reader, made at run time from Debian's
// openfoam-examples with OpenFOAM's own tools (foamFormatConvert, decomposePar, blockMesh,
// tetgenToFoam, checkMesh), and a writer of small polyMesh directories from VTK's own cells.
//
// Cases are made once per build tree, in CSRBF_FOAM_WORK_DIR, each under a temporary name renamed
// when complete, so that test processes running at the same time share them safely. OpenFOAM's
// tools run with WM_PROJECT_DIR set (its bashrc is not sourced).
#ifndef csrbf_tests_foam_cases_h
#define csrbf_tests_foam_cases_h

#include <vtkSmartPointer.h>
#include <vtkUnstructuredGrid.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace foam_cases
{

/// Where the tutorials are.
extern const char* const Examples;

/// Runs `command` in a shell with OpenFOAM's environment; its output (stdout and stderr) into
/// `output` when given. Returns the exit status.
int run(const std::string& command, std::string* output = nullptr);

/// The case `name` in the work directory, made by `make` (given an empty directory) unless it is
/// there already.
std::string cached(const std::string& name, const std::function<void(const std::string&)>& make);

/// A new empty directory under the work directory, for one test's output; removed by the
/// returned guard's destructor.
struct Scratch
{
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string dir;
};

/// Copies directory `from` to `to` (which must not exist).
void copy_dir(const std::string& from, const std::string& to);

/// The bytes of a file ("" when it cannot be read); writes bytes into a file.
std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);

/// The gzip file `path` inflated (through zcat), and bytes gzipped into a file (through gzip).
std::string gunzipped(const std::string& path);
void write_gzipped(const std::string& path, const std::string& bytes);

/// Sets `keyword value;` in an OpenFOAM dictionary file (replacing the line that starts with
/// the keyword, or appending it).
void set_entry(const std::string& dict, const std::string& keyword, const std::string& value);

/// Every regular file under `dir`, relative to it, with its bytes.
std::map<std::string, std::string> tree(const std::string& dir);

/// The tutorial cases used here:
std::string airfoil();                         ///< airFoil2D as shipped: gzipped ASCII
std::string airfoil_binary();                  ///< foamFormatConvert to binary
std::string airfoil_binary_gzipped();          ///< the same, gzipped (by gzip: OpenFOAM does not)
std::string airfoil_decomposed();              ///< decomposePar (3 pieces), reconstructed mesh kept
std::string airfoil_decomposed_only();         ///< the same without constant/polyMesh
std::string airfoil_decomposed_binary();       ///< decomposePar writing binary (4 pieces)
std::string airfoil_decomposed_gzipped_only(); ///< 2 gzipped ASCII pieces, no constant/polyMesh
std::string cavity();                          ///< blockMesh of the cavity tutorial: plain ASCII
std::string cavity_binary();                   ///< the same through foamFormatConvert to binary

/// A tutorial mesh for the cell checks, by name (see foam_cases.cxx for the list).
std::string tutorial_mesh(const std::string& name);
std::vector<std::string> tutorial_mesh_names();

/// A tetrahedral box from tetgen through tetgenToFoam.
std::string tetgen_box();

/**
 * A case whose polyMesh holds the cells of `grid` (3-D cells of VTK's own types), written as
 * ASCII by their VTK faces (outward): internal faces first, ordered by owner then neighbour;
 * boundary faces at x = min in the patch "left" (type patch), the others in "walls" (wall).
 * Cells with the same `merge[c]` (when given) become one OpenFOAM cell: their shared faces go.
 * With `mirror`, x becomes -x in every point: each cell is then inside out.
 */
void write_poly_mesh(const std::string& dir,
  vtkUnstructuredGrid* grid,
  const std::vector<int>& merge = {},
  bool mirror = false);

/// A block of VTK's valid cells of `type` (vtkCellTypeSource, 3 x 2 x 2 blocks, double).
vtkSmartPointer<vtkUnstructuredGrid> vtk_block(int type);

/// checkMesh's output on `dir`, and whether its geometry checks (volumes, face pyramids,
/// openness, 2-D alignment, face areas) all pass.
std::string check_mesh(const std::string& dir);
bool geometry_ok(const std::string& check_output);

/// The counts checkMesh gives: "hexahedra", "prisms", "wedges", "pyramids", "tet wedges",
/// "tetrahedra", "polyhedra"; and per patch its points ("Patch Faces Points" table).
std::map<std::string, long> cell_counts(const std::string& check_output);
std::map<std::string, long> patch_point_counts(const std::string& check_output);

/// The points of an ASCII points file (parsed with strtod, the file's own text).
std::vector<double> ascii_points(const std::string& path);

/// The points of the case in `dir` as OpenFOAM reads them: foamFormatConvert writes them as
/// ASCII with 17 significant digits (which any reader gives back exactly), parsed here. The
/// case is converted in place.
std::vector<double> points_through_openfoam(const std::string& dir);

/// Processor `k` of the decomposed case `dir` as a case of its own at `out` (its constant
/// directory and the case's system directory), for OpenFOAM's serial tools.
void processor_case(const std::string& dir, int k, const std::string& out);

/// The labels of an ASCII label list file (pointProcAddressing).
std::vector<long> ascii_labels(const std::string& path);

} // namespace foam_cases

#endif
