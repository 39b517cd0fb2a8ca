/*
 * Parses the motion file's text into named rigid motions, applies a motion to a point, splits
 * comma-separated name lists and looks up boundary sets by name. Each line is split into words,
 * the first word being the name, and parse_motion reads the rest as an optional rotation followed
 * by an optional translation, building R by Rodrigues' formula. parse_motion_text gathers the
 * lines, refuses a repeated name and reports the failing line's number; read_motion_file only
 * loads the bytes for it. Any text quoted from the input passes through printable with a 64-byte
 * limit.
 */
#include "named_boundaries.h"

#include "printable.h"

#include <vtkMath.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace csrbf::apps
{

namespace
{

// Text from the file quoted in a message: at most this many bytes of it.
constexpr std::size_t QuotedLimit = 64;

//------------------------------------------------------------------------------
// The words of a line up to a '#', split at white space.
std::vector<std::string> words(const std::string& line)
{
  // Everything from the first '#' on is dropped, so blank or comment-only lines give no words;
  // '\r' counts as white space, so CRLF line ends leave no stray word.
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> out;
  std::string word;
  while (in >> word)
  {
    out.push_back(word);
  }
  return out;
}

//------------------------------------------------------------------------------
// Reads `count` finite numbers from words[at ...]; false with `error` set otherwise.
bool numbers(const std::vector<std::string>& w,
  std::size_t& at,
  int count,
  const std::string& what,
  double* out,
  std::string& error)
{
  // Both k and the caller's `at` advance, so on success `at` points just past the last number,
  // where the caller looks for the next keyword.
  for (int k = 0; k < count; ++k, ++at)
  {
    if (at >= w.size())
    {
      error = what + " needs " + std::to_string(count) + (count == 1 ? " number" : " numbers");
      return false;
    }
    char* end = nullptr;
    const char* text = w[at].c_str();
    // The whole word must be consumed: '1.5x' is refused, and 'inf' or 'nan' parse but fail
    // isfinite.
    out[k] = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(out[k]))
    {
      error = what + ": '" + printable(w[at], QuotedLimit) + "' is not a finite number";
      return false;
    }
  }
  return true;
}

//------------------------------------------------------------------------------
// R for a rotation by `degrees` about the unit vector k (Rodrigues):
// R = cos a I + sin a [k]x + (1 - cos a) k k^T.
void rotation_matrix(double degrees, const double k[3], double R[3][3])
{
  // Example: 90 degrees about k = (0, 0, 1) gives s = 1, v = 1, so R[0][1] = -1, R[1][0] = 1 and
  // R[2][2] = 1, taking (1, 0, 0) to (0, 1, 0); k must already be of unit length.
  const double a = vtkMath::RadiansFromDegrees(degrees);
  const double c = std::cos(a), s = std::sin(a), v = 1 - c;
  R[0][0] = c + v * k[0] * k[0];
  R[0][1] = v * k[0] * k[1] - s * k[2];
  R[0][2] = v * k[0] * k[2] + s * k[1];
  R[1][0] = v * k[1] * k[0] + s * k[2];
  R[1][1] = c + v * k[1] * k[1];
  R[1][2] = v * k[1] * k[2] - s * k[0];
  R[2][0] = v * k[2] * k[0] - s * k[1];
  R[2][1] = v * k[2] * k[1] + s * k[0];
  R[2][2] = c + v * k[2] * k[2];
}

//------------------------------------------------------------------------------
// One line's motion from its words after the name; false with `error` set.
bool parse_motion(const std::vector<std::string>& w, RigidMotion& motion, std::string& error)
{
  // Index 0 is the name. The flags allow rotate only before any translate, and each keyword at
  // most once.
  std::size_t at = 1;
  bool rotated = false, translated = false;
  while (at < w.size())
  {
    const std::string& keyword = w[at++];
    if (keyword == "rotate" && !rotated && !translated)
    {
      double angle = 0, axis[3];
      if (!numbers(w, at, 1, "rotate", &angle, error))
      {
        return false;
      }
      if (at >= w.size() || w[at] != "axis")
      {
        error = "rotate A needs 'axis X Y Z' after the angle";
        return false;
      }
      ++at;
      if (!numbers(w, at, 3, "axis", axis, error))
      {
        return false;
      }
      // Components that are each finite can still overflow to an infinite norm; the negated
      // comparison also refuses NaN.
      const double length = vtkMath::Norm(axis);
      if (!(length > 0) || !std::isfinite(length))
      {
        error = "the axis of a rotation must be a vector of finite, non-zero length";
        return false;
      }
      // Scaled to unit length as rotation_matrix needs: 'axis 0 0 2' rotates as 'axis 0 0 1'.
      for (double& a : axis)
      {
        a /= length;
      }
      if (at < w.size() && w[at] == "origin")
      {
        ++at;
        if (!numbers(w, at, 3, "origin", motion.origin, error))
        {
          return false;
        }
      }
      rotation_matrix(angle, axis, motion.rotation);
      motion.rotates = true;
      rotated = true;
    }
    else if (keyword == "translate" && !translated)
    {
      if (!numbers(w, at, 3, "translate", motion.translation, error))
      {
        return false;
      }
      translated = true;
    }
    else
    {
      // The message says what could still come. Example: 'flap translate 0 0 1 rotate ...' gives
      // "expected the end of the line after the motion, not 'rotate'".
      error = "expected " + std::string(rotated || translated ? "" : "'rotate' or ") +
        (translated ? "the end of the line" : "'translate'") + " after " +
        (rotated || translated ? "the motion" : "the name") + ", not '" +
        printable(keyword, QuotedLimit) + "'";
      return false;
    }
  }
  if (!rotated && !translated)
  {
    error = "a name needs a motion: 'rotate A axis X Y Z [origin X Y Z]' and/or 'translate X Y Z'";
    return false;
  }
  return true;
}

} // namespace

//------------------------------------------------------------------------------
void RigidMotion::apply(const double x[3], double y[3]) const
{
  // Without a rotation the point is only shifted, so x + t picks up no rounding from R (x - o) +
  // o.
  if (!this->rotates)
  {
    for (int i = 0; i < 3; ++i)
    {
      y[i] = x[i] + this->translation[i];
    }
    return;
  }
  const double d[3] = { x[0] - this->origin[0], x[1] - this->origin[1], x[2] - this->origin[2] };
  for (int i = 0; i < 3; ++i)
  {
    const double* r = this->rotation[i];
    y[i] = (r[0] * d[0] + r[1] * d[1] + r[2] * d[2]) + this->origin[i] + this->translation[i];
  }
}

//------------------------------------------------------------------------------
bool parse_motion_text(const std::string& text,
  std::vector<NamedMotion>& motions,
  LandmarkError& error)
{
  std::istringstream in(text);
  std::string line;
  // Blank and comment-only lines are counted too, so numbers match the file's lines.
  int number = 0;
  std::set<std::string> seen;
  while (std::getline(in, line))
  {
    ++number;
    const std::vector<std::string> w = words(line);
    if (w.empty())
    {
      continue;
    }
    NamedMotion named;
    named.name = w[0];
    named.line = number;
    std::string what;
    // A malformed line reports its own error before the duplicate check.
    if (!parse_motion(w, named.motion, what))
    {
      error = { number, what };
      return false;
    }
    if (!seen.insert(named.name).second)
    {
      error = { number, "'" + printable(named.name, QuotedLimit) + "' has a motion already" };
      return false;
    }
    // Motions are appended to what `motions` already holds.
    motions.push_back(named);
  }
  if (motions.empty())
  {
    error = { 0, "no motion in it: one line a name, e.g. 'walls rotate 10 axis 0 0 1'" };
    return false;
  }
  return true;
}

//------------------------------------------------------------------------------
bool read_motion_file(const std::string& path,
  std::vector<NamedMotion>& motions,
  LandmarkError& error)
{
  // Binary mode hands the bytes over unchanged; a failed open's errno gives the message.
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    error = { 0, std::strerror(errno) };
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad())
  {
    error = { 0, "cannot be read" };
    return false;
  }
  return parse_motion_text(text.str(), motions, error);
}

//------------------------------------------------------------------------------
bool split_names(const std::string& list, std::vector<std::string>& names, std::string& error)
{
  std::set<std::string> seen;
  // Each pass takes the text from start to the next comma or the end. Example:
  // 'inlet,outlet,inlet' gives inlet and outlet; 'inlet,,outlet', a leading or trailing comma, or
  // an empty list fail. Names are not trimmed.
  std::size_t start = 0;
  while (true)
  {
    const std::size_t comma = list.find(',', start);
    const std::string name =
      list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (name.empty())
    {
      error = "an empty name in '" + printable(list, QuotedLimit) + "'";
      return false;
    }
    if (seen.insert(name).second)
    {
      names.push_back(name);
    }
    if (comma == std::string::npos)
    {
      return true;
    }
    start = comma + 1;
  }
}

//------------------------------------------------------------------------------
std::string set_names(const std::vector<BoundarySet>& sets)
{
  std::string out;
  for (const BoundarySet& set : sets)
  {
    out += (out.empty() ? "" : ", ") + printable(set.name, QuotedLimit);
    // The type is shown only when set and not the plain 'patch'.
    if (!set.type.empty() && set.type != "patch")
    {
      out += " (" + printable(set.type, QuotedLimit) + ")";
    }
  }
  return out;
}

//------------------------------------------------------------------------------
const BoundarySet* find_set(const std::vector<BoundarySet>& sets,
  const std::string& name,
  std::string& error)
{
  for (const BoundarySet& set : sets)
  {
    // The first exact match wins; the pointer refers into `sets`.
    if (set.name == name)
    {
      return &set;
    }
  }
  error = "no boundary called '" + printable(name, QuotedLimit) + "'; " +
    (sets.empty() ? std::string("the mesh has no named sets") : "the mesh has: " + set_names(sets));
  return nullptr;
}

} // namespace csrbf::apps
