/*
 * Builds OpenFOAM test cases by running OpenFOAM's tools, gzip and tetgen in a shell through run,
 * and offers the file helpers and checkMesh parsers the tests use. Each case function hands a
 * maker lambda to cached, which builds in a fresh mkdtemp directory and renames it into place only
 * when the maker returns. Case functions can therefore build on one another: airfoil_binary copies
 * airfoil, and airfoil_binary_gzipped copies airfoil_binary. must_run turns any failed command
 * into an exception carrying its output, and cached catches it to delete the partial directory.
 * write_poly_mesh writes polyMesh files from a VTK grid by matching faces on their sorted point
 * ids.
 */
#include "foam_cases.h"

#include <vtkCell.h>
#include <vtkCellTypeSource.h>
#include <vtkIdList.h>
#include <vtkNew.h>
#include <vtkPoints.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace fs = std::filesystem;

namespace foam_cases
{

// Absolute tutorial root: copy_tutorial, airfoil and tutorial_mesh append relative paths to it.
const char* const Examples = "/usr/share/doc/openfoam-examples/examples";

namespace
{

//------------------------------------------------------------------------------
std::string work_dir()
{
  // create_directories does nothing when the directory already exists, so every caller can make
  // it.
  const std::string dir = CSRBF_FOAM_WORK_DIR;
  fs::create_directories(dir);
  return dir;
}

//------------------------------------------------------------------------------
// Runs `command`; throws with its output when it fails.
void must_run(const std::string& command)
{
  std::string output;
  // A nonzero exit status and run's -1 (popen failure or abnormal end) both count as failure.
  if (run(command, &output) != 0)
  {
    throw std::runtime_error("failed: " + command + "\n" + output);
  }
}

//------------------------------------------------------------------------------
std::string quoted(const std::string& path)
{
  // Single quotes keep spaces in a path from splitting it into several shell words.
  return "'" + path + "'";
}

//------------------------------------------------------------------------------
// The tutorial `relative` (under Examples) copied into `dir`, every gzipped file but those of
// constant/polyMesh inflated (OpenFOAM's tools read both; the tests read dictionaries plainly).
void copy_tutorial(const std::string& relative, const std::string& dir)
{
  // The trailing "/." copies the tutorial's contents into the existing dir (made by cached)
  // instead of nesting a subdirectory.
  must_run("cp -r " + quoted(std::string(Examples) + "/" + relative) + "/. " + quoted(dir));
  // With -exec ... +, find passes many files to each gunzip run.
  must_run("find " + quoted(dir) + " -name '*.gz' -not -path '*/polyMesh/*' -exec gunzip {} +");
}

//------------------------------------------------------------------------------
// The system directory of airFoil2D (controlDict, fvSchemes, fvSolution) in `dir`.
void add_system(const std::string& dir)
{
  // airfoil() is cached itself, so the first call may build it; fs::remove returns false, not an
  // error, when the file is absent.
  must_run("cp -r " + quoted(airfoil() + "/system") + " " + quoted(dir));
  fs::remove(dir + "/system/decomposeParDict");
}

//------------------------------------------------------------------------------
void write_decompose_dict(const std::string& dir, int pieces, const std::string& method)
{
  // Both coefficient blocks are written whatever the method: simple splits along x as (pieces 1
  // 1), hierarchical as (2 pieces/2 1), so 4 pieces give (2 2 1).
  std::ostringstream dict;
  dict << "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       dictionary;\n"
       << "    object      decomposeParDict;\n}\n\nnumberOfSubdomains " << pieces << ";\n\n"
       << "method          " << method << ";\n\n"
       << "simpleCoeffs\n{\n    n           (" << pieces << " 1 1);\n    delta       0.001;\n}\n\n"
       << "hierarchicalCoeffs\n{\n    n           (2 " << pieces / 2 << " 1);\n"
       << "    delta       0.001;\n    order       xyz;\n}\n";
  write_bytes(dir + "/system/decomposeParDict", dict.str());
}

//------------------------------------------------------------------------------
std::string header(const std::string& class_name, const std::string& object)
{
  // The location field names constant/polyMesh, as every file passed to header lives there.
  return "FoamFile\n{\n    version     2.0;\n    format      ascii;\n    class       " +
    class_name + ";\n    location    \"constant/polyMesh\";\n    object      " + object +
    ";\n}\n\n";
}

} // namespace

//------------------------------------------------------------------------------
int run(const std::string& command, std::string* output)
{
  // 2>&1 merges stderr into the captured text, so error messages reach the caller.
  const std::string line = "export WM_PROJECT_DIR=/usr/share/openfoam; " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe)
  {
    return -1;
  }
  std::string text;
  char buffer[4096];
  std::size_t n;
  // Reads to end of file before pclose, so the child never blocks on a full pipe while pclose
  // waits for it.
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
  {
    text.append(buffer, n);
  }
  const int status = pclose(pipe);
  if (output)
  {
    *output = text;
  }
  // A child that ends by a signal gives -1, like a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

//------------------------------------------------------------------------------
std::string cached(const std::string& name, const std::function<void(const std::string&)>& make)
{
  // An existing directory is reused as is; it can only have appeared through the rename below,
  // after a maker finished.
  const std::string path = work_dir() + "/" + name;
  if (fs::is_directory(path))
  {
    return path;
  }
  // mkdtemp replaces the XXXXXX suffix in place, through the string's writable data().
  std::string temporary = path + ".XXXXXX";
  if (!mkdtemp(temporary.data()))
  {
    throw std::runtime_error("cannot make " + temporary);
  }
  try
  {
    make(temporary);
  }
  catch (...)
  {
    fs::remove_all(temporary);
    throw;
  }
  // Renaming onto an existing non-empty directory fails, so when another process finished first
  // its copy stays and this one is deleted; either way path holds a complete case.
  if (std::rename(temporary.c_str(), path.c_str()) != 0)
  {
    fs::remove_all(temporary); // made at the same time by another test
  }
  return path;
}

//------------------------------------------------------------------------------
Scratch::Scratch()
{
  // Each Scratch gets a unique name from mkdtemp, so parallel tests never share one.
  this->dir = work_dir() + "/scratch.XXXXXX";
  if (!mkdtemp(this->dir.data()))
  {
    throw std::runtime_error("cannot make " + this->dir);
  }
}

//------------------------------------------------------------------------------
Scratch::~Scratch()
{
  // Any value of CSRBF_KEEP_SCRATCH keeps the directory, even an empty one.
  if (std::getenv("CSRBF_KEEP_SCRATCH"))
  {
    return; // for a look at what a test wrote
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  fs::remove_all(this->dir, ec);
}

//------------------------------------------------------------------------------
void copy_dir(const std::string& from, const std::string& to)
{
  // copy_symlinks copies links as links instead of following them.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

//------------------------------------------------------------------------------
std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // When the file cannot be opened, the insertion copies nothing and the result is empty.
  out << in.rdbuf();
  return out.str();
}

//------------------------------------------------------------------------------
void write_bytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check after the write covers both a failed open and a failed write.
  if (!out)
  {
    throw std::runtime_error("cannot write " + path);
  }
}

//------------------------------------------------------------------------------
std::string gunzipped(const std::string& path)
{
  std::string text;
  if (run("zcat " + quoted(path), &text) != 0)
  {
    throw std::runtime_error("zcat " + path + " failed");
  }
  return text;
}

//------------------------------------------------------------------------------
void write_gzipped(const std::string& path, const std::string& bytes)
{
  // path must end in ".gz": dropping three characters gives the plain name, and gzip writes path
  // back from it; -n leaves out the name and timestamp, so equal bytes give equal files.
  const std::string plain = path.substr(0, path.size() - 3);
  write_bytes(plain, bytes);
  fs::remove(path);
  must_run("gzip -n " + quoted(plain));
}

//------------------------------------------------------------------------------
void set_entry(const std::string& dict, const std::string& keyword, const std::string& value)
{
  std::string text = read_bytes(dict);
  // Matches the keyword at the start of the text or of a line, then a space or tab, then the rest
  // of the line up to a semicolon; "writeFormat     ascii;" becomes "writeFormat binary;". The
  // keyword is used as regex text.
  const std::regex line("(^|\n)" + keyword + "[ \t][^\n]*;");
  const std::string entry = keyword + " " + value + ";";
  if (std::regex_search(text, line))
  {
    // $1 restores the newline the match consumed; only the first match is replaced.
    text = std::regex_replace(text, line, "$1" + entry, std::regex_constants::format_first_only);
  }
  else
  {
    // When no line matches, the entry is appended at the end.
    text += "\n" + entry + "\n";
  }
  write_bytes(dict, text);
}

//------------------------------------------------------------------------------
std::map<std::string, std::string> tree(const std::string& dir)
{
  std::map<std::string, std::string> files;
  // The map is ordered by relative path, so two trees compare with ==.
  for (const auto& entry : fs::recursive_directory_iterator(dir))
  {
    if (entry.is_regular_file())
    {
      files[fs::relative(entry.path(), dir).string()] = read_bytes(entry.path().string());
    }
  }
  return files;
}

//------------------------------------------------------------------------------
std::string airfoil()
{
  return cached("airfoil",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(std::string(Examples) + "/incompressible/simpleFoam/airFoil2D") +
        "/. " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::string airfoil_binary()
{
  return cached("airfoil_binary",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil()) + "/. " + quoted(dir));
      set_entry(dir + "/system/controlDict", "writeFormat", "binary");
      // -constant makes foamFormatConvert rewrite constant/polyMesh too, in the format controlDict
      // now names.
      must_run("foamFormatConvert -constant -case " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::string airfoil_binary_gzipped()
{
  // OpenFOAM 1912 writes binary files uncompressed whatever writeCompression says: gzip's own.
  return cached("airfoil_binary_gz",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil_binary()) + "/. " + quoted(dir));
      // OpenFOAM reads points.gz when points is absent, so these four files are gzipped in place.
      for (const char* name : { "points", "faces", "owner", "neighbour" })
      {
        must_run("gzip -n " + quoted(dir + "/constant/polyMesh/" + name));
      }
      std::string output;
      // checkMesh must read the gzipped mesh; otherwise the throw makes cached delete the
      // directory.
      if (!geometry_ok(check_mesh(dir)))
      {
        throw std::runtime_error("checkMesh does not read " + dir);
      }
    });
}

//------------------------------------------------------------------------------
std::string airfoil_decomposed()
{
  return cached("airfoil_decomposed",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil()) + "/. " + quoted(dir));
      // Three pieces split along x by the simple method.
      write_decompose_dict(dir, 3, "simple");
      must_run("decomposePar -case " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::string airfoil_decomposed_only()
{
  return cached("airfoil_decomposed_only",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil_decomposed()) + "/. " + quoted(dir));
      // Leaves only the processor directories, so a reader must use them.
      fs::remove_all(dir + "/constant/polyMesh");
    });
}

//------------------------------------------------------------------------------
std::string airfoil_decomposed_binary()
{
  return cached("airfoil_decomposed_binary",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil()) + "/. " + quoted(dir));
      set_entry(dir + "/system/controlDict", "writeFormat", "binary");
      // Four pieces in a 2 x 2 x 1 hierarchical split, written in binary.
      write_decompose_dict(dir, 4, "hierarchical");
      must_run("decomposePar -case " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::string airfoil_decomposed_gzipped_only()
{
  return cached("airfoil_decomposed_gz_only",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(airfoil()) + "/. " + quoted(dir));
      // writeCompression on makes decomposePar write gzipped processor files.
      set_entry(dir + "/system/controlDict", "writeCompression", "on");
      write_decompose_dict(dir, 2, "simple");
      must_run("decomposePar -case " + quoted(dir));
      fs::remove_all(dir + "/constant/polyMesh");
    });
}

//------------------------------------------------------------------------------
std::string cavity()
{
  return cached("cavity",
    [](const std::string& dir)
    {
      copy_tutorial("incompressible/icoFoam/cavity/cavity", dir);
      must_run("blockMesh -case " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::string cavity_binary()
{
  return cached("cavity_binary",
    [](const std::string& dir)
    {
      must_run("cp -r " + quoted(cavity()) + "/. " + quoted(dir));
      set_entry(dir + "/system/controlDict", "writeFormat", "binary");
      must_run("foamFormatConvert -constant -case " + quoted(dir));
    });
}

//------------------------------------------------------------------------------
std::vector<double> points_through_openfoam(const std::string& dir)
{
  // ASCII, 17 significant digits and no compression make the points file plain text that gives
  // back each double exactly.
  set_entry(dir + "/system/controlDict", "writeFormat", "ascii");
  set_entry(dir + "/system/controlDict", "writePrecision", "17");
  set_entry(dir + "/system/controlDict", "writeCompression", "off");
  must_run("foamFormatConvert -constant -case " + quoted(dir));
  // The converted points must be in the plain file that ascii_points reads below.
  if (fs::exists(dir + "/constant/polyMesh/points.gz"))
  {
    throw std::runtime_error("foamFormatConvert left points.gz in " + dir);
  }
  return ascii_points(dir + "/constant/polyMesh/points");
}

//------------------------------------------------------------------------------
void processor_case(const std::string& dir, int k, const std::string& out)
{
  // Makes out itself; copy_dir then makes constant and system, which must not exist yet.
  fs::create_directories(out);
  copy_dir(dir + "/processor" + std::to_string(k) + "/constant", out + "/constant");
  copy_dir(dir + "/system", out + "/system");
}

//------------------------------------------------------------------------------
std::vector<long> ascii_labels(const std::string& path)
{
  const std::string text =
    path.size() > 3 && path.substr(path.size() - 3) == ".gz" ? gunzipped(path) : read_bytes(path);
  // The list starts at the first "\n(\n" after the header's "\n}", so the count line is skipped;
  // "3\n(\n4\n7\n9\n)" gives 4, 7, 9, and reading stops at ")", which is not a number.
  const std::size_t open = text.find("\n(\n", text.find("\n}"));
  std::istringstream in(text.substr(open + 3));
  std::vector<long> labels;
  long label = 0;
  while (in >> label)
  {
    labels.push_back(label);
  }
  return labels;
}

namespace
{

// Tutorial meshes: shipped ones (a polyMesh directory), and blockMesh ones (a case).
struct Tutorial
{
  const char* name;
  const char* path;
  // True: path is a whole case for blockMesh; false: path is a polyMesh directory.
  bool block_mesh;
};
// The order here is the order tutorial_mesh_names returns.
const Tutorial tutorials[] = {
  { "airFoil2D", "incompressible/simpleFoam/airFoil2D/constant/polyMesh", false },
  { "naca0012",
    "incompressible/adjointOptimisationFoam/resources/meshes/naca0012/polyMesh",
    false },
  { "sbend", "incompressible/adjointOptimisationFoam/resources/meshes/sbend/polyMesh", false },
  { "tank3D", "multiphase/driftFluxFoam/RAS/tank3D/constant/polyMesh", false },
  { "movingCone", "incompressible/pimpleFoam/laminar/movingCone", true },
  { "pipeCyclic", "incompressible/simpleFoam/pipeCyclic", true },
  { "SandiaD_LTS", "combustion/reactingFoam/RAS/SandiaD_LTS", true },
  { "pitzDaily", "incompressible/simpleFoam/pitzDaily", true },
};

} // namespace

//------------------------------------------------------------------------------
std::vector<std::string> tutorial_mesh_names()
{
  std::vector<std::string> names;
  for (const Tutorial& t : tutorials)
  {
    names.push_back(t.name);
  }
  return names;
}

//------------------------------------------------------------------------------
std::string tutorial_mesh(const std::string& name)
{
  // A linear search by name; an unknown name falls through to the throw below.
  for (const Tutorial& t : tutorials)
  {
    if (name != t.name)
    {
      continue;
    }
    // The lambda captures t by reference, which stays valid because tutorials is a static array.
    return cached("tutorial_" + name,
      [&t](const std::string& dir)
      {
        // A blockMesh tutorial is copied whole and meshed; a shipped mesh is copied alone, and
        // airFoil2D's system directory is added so OpenFOAM's tools find a controlDict.
        if (t.block_mesh)
        {
          copy_tutorial(t.path, dir);
          must_run("blockMesh -case " + quoted(dir));
        }
        else
        {
          fs::create_directories(dir + "/constant");
          must_run("cp -r " + quoted(std::string(Examples) + "/" + t.path) + " " +
            quoted(dir + "/constant/polyMesh"));
          add_system(dir);
        }
      });
  }
  throw std::runtime_error("no tutorial mesh " + name);
}

//------------------------------------------------------------------------------
std::string tetgen_box()
{
  return cached("tetgen_box",
    [](const std::string& dir)
    {
      // system goes in first, since tetgenToFoam runs as an OpenFOAM tool in this case.
      add_system(dir);
      write_bytes(dir + "/box.poly",
        "8 3 0 0\n1 0 0 0\n2 2 0 0\n3 2 1 0\n4 0 1 0\n5 0 0 1\n6 2 0 1\n7 2 1 1\n8 0 1 1\n"
        "6 0\n1\n4 1 2 3 4\n1\n4 5 6 7 8\n1\n4 1 2 6 5\n1\n4 2 3 7 6\n1\n4 3 4 8 7\n1\n4 4 1 5 8\n"
        "0\n0\n");
      // tetgen writes box.1.* from box.poly; tetgenToFoam reads them by the prefix box.1.
      must_run("cd " + quoted(dir) + " && tetgen -pq1.5a0.002Q box.poly");
      must_run("cd " + quoted(dir) + " && tetgenToFoam -noFaceFile box.1");
    });
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkUnstructuredGrid> vtk_block(int type)
{
  vtkNew<vtkCellTypeSource> source;
  source->SetCellType(type);
  // Three by two by two blocks, each filled with cells of the given type.
  source->SetBlocksDimensions(3, 2, 2);
  source->SetOutputPrecision(vtkAlgorithm::DOUBLE_PRECISION);
  source->Update();
  // The smart pointer keeps the grid alive after source is destroyed.
  vtkSmartPointer<vtkUnstructuredGrid> grid = source->GetOutput();
  return grid;
}

//------------------------------------------------------------------------------
void write_poly_mesh(const std::string& dir,
  vtkUnstructuredGrid* grid,
  const std::vector<int>& merge,
  bool mirror)
{
  struct Face
  {
    std::vector<vtkIdType> points; // outward from owner
    int owner = -1;
    int neighbour = -1;
  };
  // Keyed by sorted point ids, so the two cells sharing a face find one entry whatever their
  // winding; the first cell's winding is kept, outward from it.
  std::map<std::vector<vtkIdType>, Face> faces;
  int cells = 0;
  // bounds[0] is the smallest x; the left patch is decided against it before mirroring.
  double x_min = grid->GetBounds()[0];
  for (vtkIdType c = 0; c < grid->GetNumberOfCells(); ++c)
  {
    vtkCell* cell = grid->GetCell(c);
    // merge maps a VTK cell to an OpenFOAM cell, and an empty merge keeps each cell on its own.
    const int of = merge.empty() ? static_cast<int>(c) : merge[c];
    cells = std::max(cells, of + 1);
    for (int k = 0; k < cell->GetNumberOfFaces(); ++k)
    {
      vtkIdList* ids = cell->GetFace(k)->GetPointIds();
      std::vector<vtkIdType> points(ids->GetPointer(0), ids->GetPointer(0) + ids->GetNumberOfIds());
      std::vector<vtkIdType> key = points;
      std::sort(key.begin(), key.end());
      auto found = faces.find(key);
      if (found == faces.end())
      {
        faces[key] = Face{ points, of, -1 };
      }
      else if (found->second.owner == of)
      {
        // The same owner seen twice means two VTK cells merged into one: with merge {0, 0, 1} the
        // face between cells 0 and 1 disappears.
        faces.erase(found); // inside a merged cell
      }
      else
      {
        found->second.neighbour = of;
      }
    }
  }
  std::vector<Face> internal;
  std::vector<Face> left;
  std::vector<Face> walls;
  for (auto& [key, face] : faces)
  {
    if (face.neighbour >= 0)
    {
      // The lower-numbered cell becomes owner; reversing the points flips the normal so it still
      // points away from the new owner.
      if (face.owner > face.neighbour)
      {
        std::swap(face.owner, face.neighbour);
        std::reverse(face.points.begin(), face.points.end());
      }
      internal.push_back(face);
      continue;
    }
    bool at_left = true;
    for (vtkIdType p : face.points)
    {
      // Exact comparison: a boundary face goes to left only when every one of its points has x
      // equal to x_min.
      at_left = at_left && grid->GetPoint(p)[0] == x_min;
    }
    (at_left ? left : walls).push_back(face);
  }
  const auto by_cells = [](const Face& a, const Face& b)
  { return a.owner != b.owner ? a.owner < b.owner : a.neighbour < b.neighbour; };
  // stable_sort keeps the map's order among faces with the same cells; boundary faces all have
  // neighbour -1, so they sort by owner alone.
  std::stable_sort(internal.begin(), internal.end(), by_cells);
  std::stable_sort(left.begin(), left.end(), by_cells);
  std::stable_sort(walls.begin(), walls.end(), by_cells);
  // Internal faces, then left, then walls, matching the startFace values below: 10 internal and 4
  // left faces put left at 10 and walls at 14.
  std::vector<Face> all = internal;
  all.insert(all.end(), left.begin(), left.end());
  all.insert(all.end(), walls.begin(), walls.end());

  const std::string mesh = dir + "/constant/polyMesh";
  fs::create_directories(mesh);
  add_system(dir);
  std::ostringstream points;
  points << header("vectorField", "points") << grid->GetNumberOfPoints() << "\n(\n";
  char line[128];
  for (vtkIdType i = 0; i < grid->GetNumberOfPoints(); ++i)
  {
    const double* x = grid->GetPoint(i);
    // Only x is negated and the face windings are kept, which turns each cell inside out.
    std::snprintf(line, sizeof(line), "(%.17g %.17g %.17g)\n", mirror ? -x[0] : x[0], x[1], x[2]);
    points << line;
  }
  points << ")\n";
  write_bytes(mesh + "/points", points.str());
  std::ostringstream face_file;
  std::ostringstream owner;
  std::ostringstream neighbour;
  face_file << header("faceList", "faces") << all.size() << "\n(\n";
  owner << header("labelList", "owner") << all.size() << "\n(\n";
  // Only internal faces have a neighbour, so this list is internal.size() long.
  neighbour << header("labelList", "neighbour") << internal.size() << "\n(\n";
  for (const Face& face : all)
  {
    face_file << face.points.size() << "(";
    for (std::size_t k = 0; k < face.points.size(); ++k)
    {
      face_file << (k ? " " : "") << face.points[k];
    }
    face_file << ")\n";
    owner << face.owner << "\n";
    if (face.neighbour >= 0)
    {
      neighbour << face.neighbour << "\n";
    }
  }
  write_bytes(mesh + "/faces", face_file.str() + ")\n");
  write_bytes(mesh + "/owner", owner.str() + ")\n");
  write_bytes(mesh + "/neighbour", neighbour.str() + ")\n");
  std::ostringstream boundary;
  // Always two patches, even when one of them has no faces.
  boundary << header("polyBoundaryMesh", "boundary") << "2\n(\n"
           << "left\n{\n    type patch;\n    nFaces " << left.size() << ";\n    startFace "
           << internal.size() << ";\n}\n"
           << "walls\n{\n    type wall;\n    nFaces " << walls.size() << ";\n    startFace "
           << internal.size() + left.size() << ";\n}\n)\n";
  write_bytes(mesh + "/boundary", boundary.str());
}

//------------------------------------------------------------------------------
std::string check_mesh(const std::string& dir)
{
  std::string output;
  // The exit status is ignored: the text is returned even when checkMesh fails, and geometry_ok
  // judges it.
  run("checkMesh -case " + quoted(dir), &output);
  return output;
}

//------------------------------------------------------------------------------
bool geometry_ok(const std::string& output)
{
  // Any of these markers fails the mesh; otherwise both OK lines must appear, so empty output is
  // false.
  for (const char* failure : { "***Zero or negative cell volume",
         "***Error in face pyramids",
         "***Boundary openness",
         "***Open cells",
         "***Number of edges not aligned",
         "***Zero or negative face area",
         "***Wrong orientated" })
  {
    if (output.find(failure) != std::string::npos)
    {
      return false;
    }
  }
  return output.find("Cell volumes OK.") != std::string::npos &&
    output.find("Face pyramids OK.") != std::string::npos;
}

//------------------------------------------------------------------------------
std::map<std::string, long> cell_counts(const std::string& output)
{
  std::map<std::string, long> counts;
  // Rows indented by four spaces under the cell-type summary; group 2 is the count.
  const std::regex row("\n    (hexahedra|prisms|wedges|pyramids|tet wedges|tetrahedra|polyhedra):"
                       " +([0-9]+)");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), row);
       it != std::sregex_iterator();
       ++it)
  {
    // A later row with the same name overwrites an earlier one.
    counts[(*it)[1]] = std::stol((*it)[2]);
  }
  return counts;
}

//------------------------------------------------------------------------------
std::map<std::string, long> patch_point_counts(const std::string& output)
{
  std::map<std::string, long> counts;
  // The table starts on the line after the first "    Patch " header.
  const std::size_t table = output.find("    Patch ");
  if (table == std::string::npos)
  {
    return counts;
  }
  std::istringstream lines(output.substr(output.find('\n', table) + 1));
  std::string line;
  // The table ends at the first empty or all-blank line.
  while (
    std::getline(lines, line) && !line.empty() && line.find_first_not_of(' ') != std::string::npos)
  {
    std::istringstream fields(line);
    std::string name;
    long faces = 0;
    long points = 0;
    // Lines that do not read as name, faces, points are skipped.
    if (fields >> name >> faces >> points)
    {
      counts[name] = points;
    }
  }
  return counts;
}

//------------------------------------------------------------------------------
std::vector<double> ascii_points(const std::string& path)
{
  const std::string text = read_bytes(path);
  // The list follows the header's closing brace: "N\n(\n(x y z)\n...)".
  const std::size_t header_end = text.find("\n}");
  // Without a header, parsing starts at the beginning of the text.
  const char* p = text.c_str() + (header_end == std::string::npos ? 0 : header_end + 2);
  // Past the banner comment line "// * * *".
  while (*p && (*p == '\n' || *p == ' ' || *p == '/' || *p == '*'))
  {
    if (*p == '/')
    {
      while (*p && *p != '\n')
      {
        ++p;
      }
    }
    else
    {
      ++p;
    }
  }
  char* end = nullptr;
  // The count before the list sets how many numbers to read: count 2 means six values.
  const long count = std::strtol(p, &end, 10);
  p = end;
  std::vector<double> xyz;
  while (static_cast<long>(xyz.size()) < 3 * count && *p)
  {
    // Brackets, spaces and newlines are skipped; strtod itself skips other leading whitespace.
    if (*p == '(' || *p == ')' || *p == ' ' || *p == '\n')
    {
      ++p;
      continue;
    }
    xyz.push_back(std::strtod(p, &end));
    if (end == p)
    {
      // The message gives the byte offset in the file where parsing stopped.
      throw std::runtime_error(path + ": not a number at byte " + std::to_string(p - text.c_str()));
    }
    p = end;
  }
  // A text that ends early yields fewer than 3 * count values.
  return xyz;
}

} // namespace foam_cases
