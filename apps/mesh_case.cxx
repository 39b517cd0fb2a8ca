/*
 * Maps a path to one of three case formats and hands reading to that format's reader. Extensions
 * are compared in lower case and tested before the file system, so a directory named "run.e"
 * counts as Exodus. Only a path that is an existing directory with no such extension counts as an
 * OpenFOAM case. `can_write_case` applies the same mapping to both paths, so an output is accepted
 * only in the input's own format.
 */
#include "mesh_case.h"

#include "exodus_case.h"
#include "foam_case.h"
#include "gmsh_case.h"

#include <vtkPoints.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace csrbf::apps
{

namespace
{

// `none` is what every path outside the three formats maps to; read_case and can_write_case refuse
// it.
enum class CaseFormat
{
  none,
  foam,
  gmsh,
  exodus
};

//------------------------------------------------------------------------------
std::string lower_extension(const std::string& path)
{
  // The extension starts at the file name's last dot, so "Mesh.MSH" gives ".msh", "a.tar.e" gives
  // ".e", and a name without a dot gives "".
  std::string extension = fs::path(path).extension().string();
  std::transform(extension.begin(),
    extension.end(),
    extension.begin(),
    [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

//------------------------------------------------------------------------------
CaseFormat format_of(const std::string& path)
{
  const std::string extension = lower_extension(path);
  if (extension == ".msh")
  {
    return CaseFormat::gmsh;
  }
  // The extension tests come before the directory test, so the extension alone decides for a path
  // that has one of these.
  if (extension == ".exo" || extension == ".e")
  {
    return CaseFormat::exodus;
  }
  // The error_code overload reports a missing or unreadable path as "not a directory" instead of
  // throwing, so such a path falls through to none.
  std::error_code ec;
  if (fs::is_directory(path, ec))
  {
    return CaseFormat::foam;
  }
  return CaseFormat::none;
}

} // namespace

//------------------------------------------------------------------------------
void MeshCase::stored_points(vtkPoints* moved, vtkPoints* stored) const
{
  // The base version, for formats that keep full precision: what is stored is the moved points
  // themselves.
  stored->SetDataTypeToDouble();
  stored->DeepCopy(moved);
}

//------------------------------------------------------------------------------
bool is_case_path(const std::string& path)
{
  return format_of(path) != CaseFormat::none;
}

//------------------------------------------------------------------------------
std::unique_ptr<MeshCase> read_case(const std::string& path,
  std::string& error,
  const Progress& progress)
{
  switch (format_of(path))
  {
    case CaseFormat::foam:
      return read_foam_case(path, error, progress);
    case CaseFormat::gmsh:
      return read_gmsh_case(path, error, progress);
    case CaseFormat::exodus:
      return read_exodus_case(path, error, progress);
    case CaseFormat::none:
      break;
  }
  error = "not a case: neither a directory (an OpenFOAM case) nor a .msh, .exo or .e file";
  return nullptr;
}

//------------------------------------------------------------------------------
bool can_write_case(const std::string& input, const std::string& output, std::string& error)
{
  const CaseFormat in = format_of(input);
  const std::string extension = lower_extension(output);
  switch (in)
  {
    // A path that exists as a directory, or a not-yet-existing one whose extension is none of the
    // point-set or case formats. For example, "case.morphed" passes, while "out.vtu" and "out.msh"
    // are refused.
    case CaseFormat::foam:
      // A directory, whatever its name (case.morphed), but not a file of a mesh format.
      if (format_of(output) == CaseFormat::foam ||
        (!readable_point_set_extension(output) && !writable_point_set_extension(output) &&
          format_of(output) == CaseFormat::none))
      {
        return true;
      }
      error = "an OpenFOAM case is written as a case: OUTPUT must be a directory";
      return false;
    case CaseFormat::gmsh:
      if (extension == ".msh")
      {
        return true;
      }
      error = "a Gmsh mesh is written as a Gmsh mesh: OUTPUT must end in .msh";
      return false;
    case CaseFormat::exodus:
      if (extension == ".exo" || extension == ".e")
      {
        return true;
      }
      error = "an Exodus II file is written as one: OUTPUT must end in .exo or .e";
      return false;
    case CaseFormat::none:
      break;
  }
  // Reached only when the input itself is no case.
  error = "not a case";
  return false;
}

} // namespace csrbf::apps
