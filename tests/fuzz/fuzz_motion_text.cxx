// libFuzzer harness for csrbf_warp's motion file (--motion): any bytes as the file's text through
// parse_motion_text (apps/named_boundaries.h).
//
// A refusal must be one printable line naming a line of the text, or none; an accepted text must
// give one motion a line it names, each a rigid motion: its rotation orthonormal with determinant
// 1 (to rounding). (A finite translation may still carry a point beyond the doubles: the warp
// filter refuses displacements that are not finite.)
#include "named_boundaries.h"
#include "warp_fuzz.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<csrbf::apps::NamedMotion> motions;
  csrbf::apps::LandmarkError error;
  const long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n')) +
    (size > 0 && text.back() != '\n' ? 1 : 0);
  if (!csrbf::apps::parse_motion_text(text, motions, error))
  {
    if (error.line < 0 || error.line > lines)
    {
      warp_fuzz::fail("motion: line " + std::to_string(error.line) + " of a text of " +
        std::to_string(lines) + " lines");
    }
    warp_fuzz::check_one_line("motion", error.message);
    return 0;
  }
  if (motions.empty() || static_cast<long>(motions.size()) > lines)
  {
    warp_fuzz::fail("motion: accepted with " + std::to_string(motions.size()) + " motions in " +
      std::to_string(lines) + " lines");
  }
  for (const csrbf::apps::NamedMotion& named : motions)
  {
    const auto& R = named.motion.rotation;
    for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
      {
        const double rrt = R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2];
        if (!(std::abs(rrt - (i == j ? 1.0 : 0.0)) <= 1e-12))
        {
          warp_fuzz::fail("motion: the rotation of '" + named.name + "' is not orthonormal");
        }
      }
    }
    const double det = R[0][0] * (R[1][1] * R[2][2] - R[1][2] * R[2][1]) -
      R[0][1] * (R[1][0] * R[2][2] - R[1][2] * R[2][0]) +
      R[0][2] * (R[1][0] * R[2][1] - R[1][1] * R[2][0]);
    if (!(std::abs(det - 1) <= 1e-12))
    {
      warp_fuzz::fail("motion: the rotation of '" + named.name + "' is not a rotation");
    }
    if (named.line < 1 || named.line > lines || named.name.empty())
    {
      warp_fuzz::fail(
        "motion: '" + named.name + "' accepted from line " + std::to_string(named.line));
    }
  }
  return 0;
}
