#include "mesh_io.h"

#include "vtk_messages.h"

#include <vtkAlgorithm.h>
#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkOBJReader.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSTLReader.h>
#include <vtkSTLWriter.h>
#include <vtkSmartPointer.h>
#include <vtkWriter.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>
#include <vtkXMLWriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace csrbf::apps
{

namespace
{

const char* const read_extensions[] = { ".vtp", ".vtk", ".stl", ".ply", ".obj" };
const char* const write_extensions[] = { ".vtp", ".vtk", ".stl", ".ply" };

//------------------------------------------------------------------------------
// The extension of the file name, lower case, with its dot; "" when there is none.
std::string extension(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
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
    s += s.empty() ? "" : ", ";
    s += e;
  }
  return s;
}

//------------------------------------------------------------------------------
template<std::size_t N>
bool known(const char* const (&list)[N], const std::string& ext)
{
  return std::find_if(std::begin(list), std::end(list), [&](const char* e) { return ext == e; }) !=
    std::end(list);
}

//------------------------------------------------------------------------------
void forward_progress(vtkObject*, unsigned long, void* client, void* call)
{
  const Progress& progress = *static_cast<const Progress*>(client);
  progress(*static_cast<double*>(call));
}

//------------------------------------------------------------------------------
// The reader for the extension, configured; nullptr for an unknown extension.
vtkSmartPointer<vtkAlgorithm> make_reader(const std::string& ext, const std::string& path)
{
  if (ext == ".vtp")
  {
    auto reader = vtkSmartPointer<vtkXMLPolyDataReader>::New();
    reader->SetFileName(path.c_str());
    return reader;
  }
  if (ext == ".vtk")
  {
    auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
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
  if (ext == ".stl")
  {
    auto reader = vtkSmartPointer<vtkSTLReader>::New();
    reader->SetFileName(path.c_str());
    return reader;
  }
  if (ext == ".ply")
  {
    auto reader = vtkSmartPointer<vtkPLYReader>::New();
    reader->SetFileName(path.c_str());
    return reader;
  }
  if (ext == ".obj")
  {
    auto reader = vtkSmartPointer<vtkOBJReader>::New();
    reader->SetFileName(path.c_str());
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
  if (ext == ".vtk")
  {
    auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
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
  if (auto* xml = vtkXMLPolyDataWriter::SafeDownCast(writer))
  {
    xml->SetFileName(path.c_str());
  }
  else if (auto* legacy = vtkPolyDataWriter::SafeDownCast(writer))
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
  if (auto* xml = vtkXMLWriter::SafeDownCast(writer))
  {
    return xml->Write();
  }
  return vtkWriter::SafeDownCast(writer)->Write();
}

//------------------------------------------------------------------------------
// Checks that what was read is a surface mesh with finite coordinates.
bool check_mesh(vtkPolyData* mesh, std::string& error)
{
  if (mesh->GetNumberOfPoints() == 0)
  {
    error = "no points in it: not a surface mesh";
    return false;
  }
  if (mesh->GetNumberOfPolys() + mesh->GetNumberOfStrips() == 0)
  {
    error = "no polygons in it: not a surface mesh";
    return false;
  }
  vtkPoints* points = mesh->GetPoints();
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

} // namespace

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
  if (!known(read_extensions, ext))
  {
    error = "unknown extension '" + ext + "' (known: " + join(read_extensions) + ")";
    return false;
  }
  // The readers' own messages for a missing file are vague; ask the system first.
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

  VtkMessages messages;
  vtkSmartPointer<vtkAlgorithm> reader = make_reader(ext, path);
  if (auto* legacy = vtkPolyDataReader::SafeDownCast(reader))
  {
    if (!legacy->OpenVTKFile() || !legacy->ReadHeader())
    {
      legacy->CloseVTKFile();
      error = "not a VTK legacy file";
      return false;
    }
    legacy->CloseVTKFile();
    if (!legacy->IsFilePolyData())
    {
      error = "a VTK legacy file of another data set type, not polygonal data";
      return false;
    }
  }
  vtkNew<vtkCallbackCommand> observer;
  if (progress)
  {
    observer->SetCallback(forward_progress);
    observer->SetClientData(const_cast<Progress*>(&progress));
    reader->AddObserver(vtkCommand::ProgressEvent, observer);
  }
  reader->Update();
  if (!messages.errors().empty())
  {
    error = "cannot read it: " + messages.first_error();
    return false;
  }
  vtkPolyData* output = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (!output)
  {
    error = "cannot read it: not polygonal data";
    return false;
  }
  mesh->ShallowCopy(output);
  return check_mesh(mesh, error);
}

//------------------------------------------------------------------------------
bool write_mesh(vtkPolyData* mesh, const std::string& path, std::string& error)
{
  const std::string ext = extension(path);
  vtkSmartPointer<vtkAlgorithm> writer = make_writer(ext);
  if (!writer)
  {
    error = "unknown extension '" + ext + "' (known: " + join(write_extensions) + ")";
    return false;
  }

  // A temporary name next to the output, so that the rename stays on one file system.
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // It keeps the extension: the PLY writer appends ".ply" to a name without it.
  std::string temporary = dir + "." + base + ".XXXXXX" + ext;
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(ext.size()));
  if (fd < 0)
  {
    error = std::strerror(errno);
    return false;
  }
  // mkstemps makes the file private; give it the mode a new file gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  temporary = name.data();

  bool written = false;
  {
    VtkMessages messages;
    writer->SetInputDataObject(mesh);
    set_file_name(writer, temporary);
    written = write(writer) == 1 && messages.errors().empty();
    if (!written)
    {
      error = messages.errors().empty() ? std::string("cannot write it")
                                        : "cannot write it: " + messages.first_error();
    }
  }
  if (written && std::rename(temporary.c_str(), path.c_str()) != 0)
  {
    error = std::strerror(errno);
    written = false;
  }
  if (!written)
  {
    unlink(temporary.c_str());
  }
  return written;
}

} // namespace csrbf::apps
