/*
 * Gathers pairs of source and target points in three ways: from a text file of six numbers per
 * line, from a mesh's points plus a 3-component point-data displacement array, or from two meshes
 * point by point. Each appends to the caller's source and target vtkPoints in step, so the i-th
 * source point pairs with the i-th target point. On failure a function returns false with a
 * message, and points appended before the failure are left in place. displacement_array chooses
 * the array that landmarks_from_displacements then reads.
 */
#include "landmarks.h"

#include "printable.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace csrbf::apps
{

namespace
{

// Text from the file quoted in a message: at most this many bytes of it (printable.h).
constexpr std::size_t QuotedLimit = 64;

//------------------------------------------------------------------------------
// The fields of a line, split at commas and white space.
std::vector<std::string> fields(const std::string& line)
{
  std::vector<std::string> out;
  std::string field;
  for (char c : line)
  {
    // Commas and white space both separate fields, and a run of them counts as one separator, so
    // "1,,2" gives two fields and never an empty one.
    if (c == ',' || std::isspace(static_cast<unsigned char>(c)))
    {
      if (!field.empty())
      {
        out.push_back(field);
        field.clear();
      }
    }
    else
    {
      field += c;
    }
  }
  if (!field.empty())
  {
    out.push_back(field);
  }
  return out;
}

//------------------------------------------------------------------------------
// True when the whole field is a number (finite or not); its value in `value`.
bool number(const std::string& field, double& value)
{
  char* end = nullptr;
  value = std::strtod(field.c_str(), &end);
  // Refuses an empty field, where end stays at the start, and trailing text such as "1.5x"; strtod
  // accepts "inf" and "nan", so they count as numbers here and are refused later as not finite.
  return end != field.c_str() && *end == '\0';
}

} // namespace

//------------------------------------------------------------------------------
bool read_landmarks(const std::string& path,
  vtkPoints* source,
  vtkPoints* target,
  LandmarkError& error)
{
  std::ifstream in(path);
  if (!in)
  {
    error = { 0, std::strerror(errno) };
    return false;
  }
  std::string line;
  int line_number = 0;
  bool first_content = true;
  vtkIdType count = 0;
  while (std::getline(in, line))
  {
    ++line_number;
    const std::vector<std::string> f = fields(line);
    // fields never yields an empty field, so front()[0] exists; a line whose first field starts
    // with '#' is a comment.
    if (f.empty() || f.front()[0] == '#')
    {
      continue;
    }
    double v[6];
    int numbers = 0;
    std::string word;
    for (const std::string& field : f)
    {
      double x;
      if (number(field, x))
      {
        // Numbers past the sixth are counted but not stored, so the count message below can report
        // how many there were.
        if (numbers < 6)
        {
          v[numbers] = x;
        }
        ++numbers;
      }
      else if (word.empty())
      {
        word = field;
      }
    }
    // Only the first line with content may be a header, and only if it holds no number at all: "sx
    // sy sz tx ty tz" is skipped, but "x 1 2" fails on 'x'.
    const bool header = first_content && numbers == 0;
    first_content = false;
    if (header)
    {
      continue;
    }
    if (!word.empty())
    {
      error = { line_number, "'" + printable(word, QuotedLimit) + "' is not a number" };
      return false;
    }
    if (numbers != 6)
    {
      error = { line_number,
        "expected 6 numbers (sx sy sz tx ty tz), found " + std::to_string(numbers) };
      return false;
    }
    for (int k = 0; k < 6; ++k)
    {
      if (!std::isfinite(v[k]))
      {
        // f[k] is the field that gave v[k], because a line with any non-number field has already
        // failed above.
        error = { line_number, "'" + printable(f[k], QuotedLimit) + "' is not a finite number" };
        return false;
      }
    }
    source->InsertNextPoint(v[0], v[1], v[2]);
    target->InsertNextPoint(v[3], v[4], v[5]);
    ++count;
  }
  // bad() rather than fail(), since getline sets failbit on reaching the end of the file.
  if (in.bad())
  {
    error = { 0, std::strerror(errno) };
    return false;
  }
  if (count == 0)
  {
    error = { 0, "no landmarks in it" };
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
vtkDataArray* displacement_array(vtkPointSet* mesh, const std::string& name, std::string& error)
{
  vtkPointData* data = mesh->GetPointData();
  // A named array must exist and have 3 components; otherwise error is set and null is returned,
  // with no fallback to the search below.
  if (!name.empty())
  {
    vtkDataArray* array = data->GetArray(name.c_str());
    if (!array)
    {
      error = "no point-data array called '" + printable(name, QuotedLimit) + "'";
    }
    else if (array->GetNumberOfComponents() != 3)
    {
      error = "point-data array '" + printable(name, QuotedLimit) + "' has " +
        std::to_string(array->GetNumberOfComponents()) + " components, not 3";
      array = nullptr;
    }
    return array;
  }
  // The array marked as the point data's vectors is taken without a search.
  if (vtkDataArray* vectors = data->GetVectors())
  {
    return vectors;
  }
  vtkDataArray* only = nullptr;
  int three = 0;
  std::string listed;
  for (int i = 0; i < data->GetNumberOfArrays(); ++i)
  {
    vtkDataArray* array = data->GetArray(i);
    if (!array)
    {
      continue; // not numeric
    }
    listed += listed.empty() ? "" : ", ";
    listed += (array->GetName() ? printable(array->GetName(), QuotedLimit) : "(unnamed)") + " (" +
      std::to_string(array->GetNumberOfComponents()) + ")";
    if (array->GetNumberOfComponents() == 3)
    {
      only = array;
      ++three;
    }
  }
  // Only a single 3-component array is chosen; with two or more, none is, and listed names each
  // numeric array with its component count for the message.
  if (three == 1)
  {
    return only;
  }
  error = (three == 0 ? "no point-data array of 3 components for the displacements"
                      : "several point-data arrays of 3 components: name one with --array") +
    std::string(listed.empty() ? " (no point-data arrays)" : " (arrays: " + listed + ")");
  return nullptr;
}

//------------------------------------------------------------------------------
bool landmarks_from_displacements(vtkPointSet* mesh,
  vtkDataArray* displacement,
  vtkPoints* source,
  vtkPoints* target,
  std::string& error)
{
  const vtkIdType n = mesh->GetNumberOfPoints();
  if (displacement->GetNumberOfTuples() != n)
  {
    error = "the displacement array has " + std::to_string(displacement->GetNumberOfTuples()) +
      " tuples for " + std::to_string(n) + " points";
    return false;
  }
  for (vtkIdType i = 0; i < n; ++i)
  {
    double x[3], d[3];
    mesh->GetPoint(i, x);
    displacement->GetTuple(i, d);
    if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2]))
    {
      error = "the displacement of point " + std::to_string(i) + " is not a finite number";
      return false;
    }
    source->InsertNextPoint(x);
    // The target is the point moved by its displacement, and the source is the point itself.
    target->InsertNextPoint(x[0] + d[0], x[1] + d[1], x[2] + d[2]);
  }
  return true;
}

//------------------------------------------------------------------------------
bool landmarks_from_meshes(vtkPointSet* before,
  vtkPointSet* after,
  vtkPoints* source,
  vtkPoints* target,
  std::string& error)
{
  if (after->GetNumberOfPoints() != before->GetNumberOfPoints())
  {
    error = std::to_string(after->GetNumberOfPoints()) + " points, but the landmark mesh has " +
      std::to_string(before->GetNumberOfPoints()) + ": point i goes to point i";
    return false;
  }
  // Point i of before pairs with point i of after; only the counts are compared, not the cells.
  for (vtkIdType i = 0; i < before->GetNumberOfPoints(); ++i)
  {
    source->InsertNextPoint(before->GetPoint(i));
    target->InsertNextPoint(after->GetPoint(i));
  }
  return true;
}

} // namespace csrbf::apps
