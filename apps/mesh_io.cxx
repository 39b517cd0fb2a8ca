/*
 * Reads and writes meshes by their lower-case file extension. Point sets may be of any kind;
 * surface meshes are polygonal data only, checked by a second, narrower pair of extension lists. A
 * read goes through an extension check, then a file-system check, an XML pre-check or a legacy
 * header check, and then the reader itself. The reader runs with progress forwarded, thrown
 * exceptions caught and VTK error output collected, and its result is converted to a point set and
 * checked for finite points. A write picks a writer by extension and, for legacy files, by data
 * type. It checks that the file can hold the type and writes to a temporary file that is renamed
 * only on success. Failures come back as one message in `error`.
 */
#include "mesh_io.h"

#include "printable.h"
#include "replace_file.h"
#include "vtk_messages.h"
#include "xml_check.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkDataSetReader.h>
#include <vtkDataSetWriter.h>
#include <vtkImageData.h>
#include <vtkImageDataToPointSet.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearGridToPointSet.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkStructuredGridWriter.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkWriter.h>
#include <vtkXMLPPolyDataReader.h>
#include <vtkXMLPStructuredGridReader.h>
#include <vtkXMLPUnstructuredGridReader.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtkXMLStructuredGridReader.h>
#include <vtkXMLStructuredGridWriter.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridWriter.h>
#include <vtkXMLWriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <new>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace csrbf::apps
{

namespace
{

// These lists serve both the membership tests and the "known: ..." list in messages. An extension
// added here also needs a branch in make_reader or make_writer.
const char* const point_set_read_extensions[] = { ".vtu",
  ".vts",
  ".vtp",
  ".pvtu",
  ".pvts",
  ".pvtp",
  ".vtk",
  ".stl",
  ".ply",
  ".obj" };
const char* const point_set_write_extensions[] = { ".vtu", ".vts", ".vtp", ".vtk", ".stl", ".ply" };
// Surface formats only: subsets of the point-set lists holding just the extensions that give
// polygonal data.
const char* const read_extensions[] = { ".vtp", ".vtk", ".stl", ".ply", ".obj" };
const char* const write_extensions[] = { ".vtp", ".vtk", ".stl", ".ply" };

//------------------------------------------------------------------------------
// True when the file's first line is a legacy header as VTK writes it, "# vtk DataFile Version
// X.Y". VTK 9.1's reader takes a header whose version it cannot parse for a file of the old
// cell layout and, given cells in the 5.1 layout, reads past its buffer (found by fuzzing).
bool legacy_header_readable(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line))
  {
    return false;
  }
  // Dropping a trailing carriage return lets a file with CRLF line ends pass.
  if (!line.empty() && line.back() == '\r')
  {
    line.pop_back();
  }
  static const std::regex header("# vtk DataFile Version [0-9]+\\.[0-9]+[ \t]*");
  // The whole line must match; only trailing blanks are allowed after the version. "# vtk DataFile
  // Version 5.1" passes, while "# vtk DataFile Version 5" does not.
  return std::regex_match(line, header);
}

//------------------------------------------------------------------------------
// The extension of the file name, lower case, with its dot; "" when there is none.
std::string extension(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory. "run.v2/mesh" gives "", while "a/Mesh.VTU"
  // gives ".vtu". Only '/' counts as a separator.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
  {
    return std::string();
  }
  std::string ext = path.substr(dot);
  std::transform(ext.begin(),
    ext.end(),
    ext.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

//------------------------------------------------------------------------------
template<std::size_t N>
std::string join(const char* const (&list)[N])
{
  std::string s;
  for (const char* e : list)
  {
    // Entries are separated by ", ", with none before the first: ".vtp, .vtk, .stl".
    s += s.empty() ? "" : ", ";
    s += e;
  }
  return s;
}

//------------------------------------------------------------------------------
template<std::size_t N>
bool known(const char* const (&list)[N], const std::string& ext)
{
  // An exact comparison, so `ext` must already be lower case, as extension() gives it.
  return std::find_if(std::begin(list), std::end(list), [&](const char* e) { return ext == e; }) !=
    std::end(list);
}

//------------------------------------------------------------------------------
void forward_progress(vtkObject*, unsigned long, void* client, void* call)
{
  // `client` is the Progress that read_point_set received, and `call` points to the progress
  // fraction of a ProgressEvent. Both live only while read_point_set runs, which is also the
  // lifetime of the reader and the observer.
  const Progress& progress = *static_cast<const Progress*>(client);
  progress(*static_cast<double*>(call));
}

//------------------------------------------------------------------------------
template<class Reader>
vtkSmartPointer<vtkAlgorithm> reader_of(const std::string& path)
{
  auto reader = vtkSmartPointer<Reader>::New();
  reader->SetFileName(path.c_str());
  return reader;
}

//------------------------------------------------------------------------------
// The reader for the extension, configured; nullptr for an unknown extension.
vtkSmartPointer<vtkAlgorithm> make_reader(const std::string& ext, const std::string& path)
{
  if (ext == ".vtu")
  {
    return reader_of<vtkXMLUnstructuredGridReader>(path);
  }
  if (ext == ".vts")
  {
    return reader_of<vtkXMLStructuredGridReader>(path);
  }
  if (ext == ".vtp")
  {
    return reader_of<vtkXMLPolyDataReader>(path);
  }
  if (ext == ".pvtu")
  {
    return reader_of<vtkXMLPUnstructuredGridReader>(path);
  }
  if (ext == ".pvts")
  {
    return reader_of<vtkXMLPStructuredGridReader>(path);
  }
  if (ext == ".pvtp")
  {
    return reader_of<vtkXMLPPolyDataReader>(path);
  }
  if (ext == ".stl")
  {
    return reader_of<vtkSTLReader>(path);
  }
  if (ext == ".ply")
  {
    return reader_of<vtkPLYReader>(path);
  }
  if (ext == ".obj")
  {
    return reader_of<vtkOBJReader>(path);
  }
  if (ext == ".vtk")
  {
    // Without these, the legacy reader keeps only the first or named array of each attribute kind;
    // with them, every array in the file is read.
    auto reader = vtkSmartPointer<vtkDataSetReader>::New();
    reader->SetFileName(path.c_str());
    reader->ReadAllScalarsOn();
    reader->ReadAllVectorsOn();
    reader->ReadAllNormalsOn();
    reader->ReadAllTensorsOn();
    reader->ReadAllColorScalarsOn();
    reader->ReadAllTCoordsOn();
    reader->ReadAllFieldsOn();
    return reader;
  }
  return nullptr;
}

//------------------------------------------------------------------------------
// The writer for the extension, configured for exact output; nullptr for an unknown one.
vtkSmartPointer<vtkAlgorithm> make_writer(const std::string& ext)
{
  if (ext == ".vtp")
  {
    return vtkSmartPointer<vtkXMLPolyDataWriter>::New();
  }
  if (ext == ".vtu")
  {
    return vtkSmartPointer<vtkXMLUnstructuredGridWriter>::New();
  }
  if (ext == ".vts")
  {
    return vtkSmartPointer<vtkXMLStructuredGridWriter>::New();
  }
  if (ext == ".vtk")
  {
    // The legacy, STL and PLY writers are switched to binary; the XML writers keep their defaults.
    auto writer = vtkSmartPointer<vtkDataSetWriter>::New();
    writer->SetFileTypeToBinary();
    return writer;
  }
  if (ext == ".stl")
  {
    auto writer = vtkSmartPointer<vtkSTLWriter>::New();
    writer->SetFileTypeToBinary();
    return writer;
  }
  if (ext == ".ply")
  {
    auto writer = vtkSmartPointer<vtkPLYWriter>::New();
    writer->SetFileTypeToBinary();
    return writer;
  }
  return nullptr;
}

//------------------------------------------------------------------------------
void set_file_name(vtkAlgorithm* writer, const std::string& path)
{
  // The writer families have no common SetFileName, so each is reached through its own class.
  if (auto* xml = vtkXMLWriter::SafeDownCast(writer))
  {
    xml->SetFileName(path.c_str());
  }
  else if (auto* legacy = vtkDataWriter::SafeDownCast(writer))
  {
    legacy->SetFileName(path.c_str());
  }
  else if (auto* stl = vtkSTLWriter::SafeDownCast(writer))
  {
    stl->SetFileName(path.c_str());
  }
  else if (auto* ply = vtkPLYWriter::SafeDownCast(writer))
  {
    ply->SetFileName(path.c_str());
  }
}

//------------------------------------------------------------------------------
// Runs the writer; 1 on success, as the writers' own Write does.
int write(vtkAlgorithm* writer)
{
  // XML writers are tried first. Every other writer that make_writer or write_point_set produces
  // is a vtkWriter.
  if (auto* xml = vtkXMLWriter::SafeDownCast(writer))
  {
    return xml->Write();
  }
  return vtkWriter::SafeDownCast(writer)->Write();
}

//------------------------------------------------------------------------------
// Runs `step`, a reader's update or a writer's write. VTK's readers and writers let through what
// their containers throw: std::bad_alloc for a count in a file beyond any memory (an offset of
// 2^60 in a cell array), std::length_error. That is a failure with a message, not the end of the
// program; false with `thrown` set then.
template<class Step>
bool run_guarded(const Step& step, std::string& thrown)
{
  try
  {
    step();
    return true;
  }
  catch (const std::bad_alloc&)
  {
    // bad_alloc is caught before std::exception, from which it derives, so it gets its own short
    // message.
    thrown = "out of memory";
  }
  catch (const std::exception& e)
  {
    thrown = printable(e.what());
  }
  return false;
}

//------------------------------------------------------------------------------
// Checks that what was read is a mesh: points, all of them finite, and cells.
bool check_point_set(vtkPointSet* mesh, bool cells_required, std::string& error)
{
  // An empty mesh is refused before the point loop.
  if (mesh->GetNumberOfPoints() == 0)
  {
    error = "no points in it: not a mesh";
    return false;
  }
  // With cells_required false, a mesh of points only passes.
  if (cells_required && mesh->GetNumberOfCells() == 0)
  {
    error = "no cells in it: not a mesh";
    return false;
  }
  vtkPoints* points = mesh->GetPoints();
  // Every point is checked, and the first bad one is named, for example "point 7 has a coordinate
  // that is not a finite number".
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double x[3];
    points->GetPoint(i, x);
    if (!std::isfinite(x[0]) || !std::isfinite(x[1]) || !std::isfinite(x[2]))
    {
      error = "point " + std::to_string(i) + " has a coordinate that is not a finite number";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// What the reader made, as a point set: image data and rectilinear grids (legacy files) become
// the structured grid of their points. Null when it is none of these.
vtkSmartPointer<vtkPointSet> as_point_set(vtkDataObject* data)
{
  // Polygonal data, unstructured and structured grids are returned as they are.
  if (auto* points = vtkPointSet::SafeDownCast(data))
  {
    return points;
  }
  vtkSmartPointer<vtkAlgorithm> convert;
  if (vtkImageData::SafeDownCast(data))
  {
    convert = vtkSmartPointer<vtkImageDataToPointSet>::New();
  }
  else if (vtkRectilinearGrid::SafeDownCast(data))
  {
    convert = vtkSmartPointer<vtkRectilinearGridToPointSet>::New();
  }
  else
  {
    return nullptr;
  }
  convert->SetInputDataObject(data);
  convert->Update();
  // The smart pointer takes its own reference, so the converted grid outlives the local converter.
  return vtkPointSet::SafeDownCast(convert->GetOutputDataObject(0));
}

//------------------------------------------------------------------------------
// The data set type that a file of this name holds by its extension alone; -1 for a legacy .vtk
// file, which may hold any, and for an unknown extension.
int data_type_of_extension(const std::string& path)
{
  // Only the name is used; the file is never opened here.
  const std::string ext = extension(path);
  if (ext == ".vtu" || ext == ".pvtu")
  {
    return VTK_UNSTRUCTURED_GRID;
  }
  if (ext == ".vts" || ext == ".pvts")
  {
    return VTK_STRUCTURED_GRID;
  }
  if (ext == ".vtp" || ext == ".pvtp" || ext == ".stl" || ext == ".ply" || ext == ".obj")
  {
    return VTK_POLY_DATA;
  }
  return -1;
}

} // namespace

//------------------------------------------------------------------------------
bool readable_point_set_extension(const std::string& path)
{
  return known(point_set_read_extensions, extension(path));
}

//------------------------------------------------------------------------------
bool writable_point_set_extension(const std::string& path)
{
  return known(point_set_write_extensions, extension(path));
}

//------------------------------------------------------------------------------
std::string readable_point_set_extensions()
{
  return join(point_set_read_extensions);
}

//------------------------------------------------------------------------------
std::string writable_point_set_extensions()
{
  return join(point_set_write_extensions);
}

//------------------------------------------------------------------------------
int data_type_of(const std::string& path)
{
  // Only a legacy file needs to be opened; every other extension is answered by
  // data_type_of_extension.
  if (extension(path) != ".vtk")
  {
    return data_type_of_extension(path);
  }
  // The header alone names the type; -1 when it cannot be read. Image data and rectilinear
  // grids are read as structured grids.
  VtkMessages messages;
  vtkNew<vtkDataSetReader> reader;
  reader->SetFileName(path.c_str());
  // ReadOutputType reads only the header. Errors from it go to `messages`, which was created
  // before the reader.
  const int type = reader->ReadOutputType();
  if (!messages.errors().empty())
  {
    return -1;
  }
  // These types are reported as a structured grid, the type that as_point_set turns them into. For
  // example, a STRUCTURED_POINTS file reports VTK_STRUCTURED_GRID.
  const bool grid = type == VTK_STRUCTURED_POINTS || type == VTK_IMAGE_DATA ||
    type == VTK_UNIFORM_GRID || type == VTK_RECTILINEAR_GRID;
  return grid ? VTK_STRUCTURED_GRID : type;
}

//------------------------------------------------------------------------------
bool can_write_point_set(int data_type, const std::string& path)
{
  if (!writable_point_set_extension(path))
  {
    return false;
  }
  // Among writable extensions, -1 means .vtk, which takes any type. For example, polygonal data
  // may go to .stl or .vtk but not to .vtu.
  const int holds = data_type_of_extension(path);
  return holds == -1 || holds == data_type;
}

//------------------------------------------------------------------------------
std::string data_type_name(int data_type)
{
  switch (data_type)
  {
    case VTK_POLY_DATA:
      return "polygonal data";
    case VTK_UNSTRUCTURED_GRID:
      return "an unstructured grid";
    case VTK_STRUCTURED_GRID:
      return "a structured grid";
    default:
      return "a data set of type " + std::to_string(data_type);
  }
}

//------------------------------------------------------------------------------
bool read_point_set(const std::string& path,
  vtkSmartPointer<vtkPointSet>& mesh,
  std::string& error,
  const Progress& progress,
  bool cells_required)
{
  // The checks run from cheapest to costliest: extension, file system, format pre-check, then the
  // reader.
  const std::string ext = extension(path);
  if (!known(point_set_read_extensions, ext))
  {
    error = "unknown extension '" + ext + "' (known: " + join(point_set_read_extensions) + ")";
    return false;
  }
  // The readers' own messages for a missing file are vague; ask the system first.
  struct stat info;
  // stat tests existence and access tests read permission; errno comes from whichever failed. A
  // missing file gives "No such file or directory".
  if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0)
  {
    error = std::strerror(errno);
    return false;
  }
  // A directory passes both stat and access, so it is refused separately.
  if (S_ISDIR(info.st_mode))
  {
    error = std::strerror(EISDIR);
    return false;
  }

  // VTK 9.1's XML reader dies of a division by zero on some damaged compressed files, and of
  // structured extents that disagree (xml_check.h).
  const bool xml = ext == ".vtu" || ext == ".vts" || ext == ".vtp" || ext == ".pvtu" ||
    ext == ".pvts" || ext == ".pvtp";
  if (xml && !xml_file_readable(path, error))
  {
    error = "cannot read it: " + error;
    return false;
  }

  VtkMessages messages;
  vtkSmartPointer<vtkAlgorithm> reader = make_reader(ext, path);
  if (auto* legacy = vtkDataSetReader::SafeDownCast(reader))
  {
    // The header regex runs first, so the reader never parses a header with a version it cannot
    // read. The file is closed on both paths because OpenVTKFile may have opened it.
    if (!legacy_header_readable(path) || !legacy->OpenVTKFile() || !legacy->ReadHeader())
    {
      legacy->CloseVTKFile();
      error = "not a VTK legacy file";
      return false;
    }
    legacy->CloseVTKFile();
  }
  vtkNew<vtkCallbackCommand> observer;
  if (progress)
  {
    observer->SetCallback(forward_progress);
    // Client data is a void pointer, hence the const_cast; forward_progress only reads through it.
    observer->SetClientData(const_cast<Progress*>(&progress));
    reader->AddObserver(vtkCommand::ProgressEvent, observer);
  }
  std::string thrown;
  if (!run_guarded([&reader]() { reader->Update(); }, thrown))
  {
    error = "cannot read it: " + thrown;
    return false;
  }
  // A reader can report errors through VTK's output without throwing and still leave output
  // behind; any error counts as a failure.
  if (!messages.errors().empty())
  {
    error = "cannot read it: " + messages.first_error();
    return false;
  }
  // Null here means the reader produced something that is neither a point set nor a grid that can
  // be converted.
  mesh = as_point_set(reader->GetOutputDataObject(0));
  if (!mesh)
  {
    error = "cannot read it: not a data set with points";
    return false;
  }
  return check_point_set(mesh, cells_required, error);
}

//------------------------------------------------------------------------------
bool write_point_set(vtkPointSet* mesh,
  const std::string& path,
  std::string& error,
  int legacy_version)
{
  const std::string ext = extension(path);
  vtkSmartPointer<vtkAlgorithm> writer = make_writer(ext);
  if (!writer)
  {
    error = "unknown extension '" + ext + "' (known: " + join(point_set_write_extensions) + ")";
    return false;
  }
  // The vtkDataSetWriter is replaced by the writer for the mesh's type. Other types keep the
  // vtkDataSetWriter.
  if (vtkDataWriter::SafeDownCast(writer))
  {
    // vtkDataSetWriter does not hand its file version to the writer of the data set's type that
    // it makes: use that writer directly.
    vtkSmartPointer<vtkDataWriter> legacy;
    switch (mesh->GetDataObjectType())
    {
      case VTK_POLY_DATA:
        legacy = vtkSmartPointer<vtkPolyDataWriter>::New();
        break;
      case VTK_UNSTRUCTURED_GRID:
        legacy = vtkSmartPointer<vtkUnstructuredGridWriter>::New();
        break;
      case VTK_STRUCTURED_GRID:
        legacy = vtkSmartPointer<vtkStructuredGridWriter>::New();
        break;
      default:
        legacy = vtkDataWriter::SafeDownCast(writer);
        break;
    }
    legacy->SetFileTypeToBinary();
    // `legacy_version` is in the form legacy_file_version returns, such as 51 for version 5.1.
    legacy->SetFileVersion(legacy_version);
    writer = legacy;
  }
  // For example, polygonal data written to "out.vts" is refused with "a .vts file cannot hold
  // polygonal data".
  if (!can_write_point_set(mesh->GetDataObjectType(), path))
  {
    error = "a " + ext + " file cannot hold " + data_type_name(mesh->GetDataObjectType());
    return false;
  }

  // A temporary file beside the output, renamed to it once written (replace_file.h). It ends in
  // the extension in lower case: the PLY writer appends ".ply" to a name without it.
  FileReplacement replacement;
  // The extension is passed as the temporary name's suffix.
  if (!replacement.create(path, error, ext.c_str()))
  {
    return false;
  }
  const std::string& temporary = replacement.temporary();

  // The inner scope ends `messages` before commit, so the rename's own outcome is judged only by
  // commit.
  bool written = false;
  {
    VtkMessages messages;
    writer->SetInputDataObject(mesh);
    set_file_name(writer, temporary);
    int status = 0;
    std::string thrown;
    // Success needs all three: no exception, a status of 1 and no VTK error output.
    written = run_guarded([&]() { status = write(writer); }, thrown) && status == 1 &&
      messages.errors().empty();
    if (!written)
    {
      // A thrown message comes first, then a VTK error; a plain failed status gives the bare
      // message.
      error = !thrown.empty()       ? "cannot write it: " + thrown
        : messages.errors().empty() ? std::string("cannot write it")
                                    : "cannot write it: " + messages.first_error();
    }
  }
  // Short-circuit: commit, which does the rename, runs only after a complete write.
  return written && replacement.commit(error);
}

//------------------------------------------------------------------------------
bool readable_extension(const std::string& path)
{
  return known(read_extensions, extension(path));
}

//------------------------------------------------------------------------------
bool writable_extension(const std::string& path)
{
  return known(write_extensions, extension(path));
}

//------------------------------------------------------------------------------
std::string readable_extensions()
{
  return join(read_extensions);
}

//------------------------------------------------------------------------------
std::string writable_extensions()
{
  return join(write_extensions);
}

//------------------------------------------------------------------------------
bool read_mesh(const std::string& path,
  vtkPolyData* mesh,
  std::string& error,
  const Progress& progress)
{
  const std::string ext = extension(path);
  // The narrower list is checked first, so a .vtu is refused here by name even though
  // read_point_set would read it.
  if (!known(read_extensions, ext))
  {
    error = "unknown extension '" + ext + "' (known: " + join(read_extensions) + ")";
    return false;
  }
  vtkSmartPointer<vtkPointSet> read;
  if (!read_point_set(path, read, error, progress))
  {
    return false;
  }
  auto* surface = vtkPolyData::SafeDownCast(read);
  if (!surface)
  {
    error = data_type_name(read->GetDataObjectType()) + ", not polygonal data";
    return false;
  }
  // Polygons and triangle strips both count. A mesh of only vertices or lines is refused.
  if (surface->GetNumberOfPolys() + surface->GetNumberOfStrips() == 0)
  {
    error = "no polygons in it: not a surface mesh";
    return false;
  }
  // The caller's object shares the arrays of what was read.
  mesh->ShallowCopy(surface);
  return true;
}

//------------------------------------------------------------------------------
bool write_mesh(vtkPolyData* mesh, const std::string& path, std::string& error)
{
  // Only surface extensions are allowed, which keeps .vtu and .vts out even for polygonal data.
  if (!writable_extension(path))
  {
    error = "unknown extension '" + extension(path) + "' (known: " + join(write_extensions) + ")";
    return false;
  }
  return write_point_set(mesh, path, error);
}

//------------------------------------------------------------------------------
int legacy_file_version(const std::string& path)
{
  // 0 for any file that is not legacy .vtk or whose header fails the regex, so the sscanf below
  // sees only well-formed headers.
  if (extension(path) != ".vtk" || !legacy_header_readable(path))
  {
    return 0;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  int major = 0, minor = 0;
  // A major above 99 or a minor above 9 is refused, so the encoding stays one-to-one: "5.1" gives
  // 51, "4.2" gives 42, and "3.10" gives 0.
  if (std::sscanf(line.c_str(), "# vtk DataFile Version %d.%d", &major, &minor) != 2 || major < 0 ||
    major > 99 || minor < 0 || minor > 9)
  {
    return 0;
  }
  return 10 * major + minor;
}

} // namespace csrbf::apps
