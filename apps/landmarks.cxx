#include "landmarks.h"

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

//------------------------------------------------------------------------------
// The fields of a line, split at commas and white space.
std::vector<std::string> fields(const std::string& line)
{
  std::vector<std::string> out;
  std::string field;
  for (char c : line)
  {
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
    const bool header = first_content && numbers == 0;
    first_content = false;
    if (header)
    {
      continue;
    }
    if (!word.empty())
    {
      error = { line_number, "'" + word + "' is not a number" };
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
        error = { line_number, "'" + f[k] + "' is not a finite number" };
        return false;
      }
    }
    source->InsertNextPoint(v[0], v[1], v[2]);
    target->InsertNextPoint(v[3], v[4], v[5]);
    ++count;
  }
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

} // namespace csrbf::apps
