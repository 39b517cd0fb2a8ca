/**
 * csrbf_warp's way from its landmarks to vtkCSRBFWarpFilter: the landmarks as the filter takes
 * them (a point set of source landmarks with a point array of displacements), the filter's
 * inputs, and its update with its refusal in one line.
 *
 * csrbf_warp calls these in this order (read_landmarks or a landmark mesh first, landmarks.h);
 * so do its fuzzing harnesses (tests/fuzz/fuzz_landmark_*.cxx), which is why they are here rather
 * than in the program. Nothing here prints: a refusal comes back as one line, without the
 * program's name or a file name, which the caller puts in front.
 */
#ifndef csrbf_apps_warp_landmarks_h
#define csrbf_apps_warp_landmarks_h

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class vtkCSRBFWarpFilter;
class vtkDataArray;
class vtkPointSet;
class vtkPoints;

namespace csrbf::apps
{

/// The landmarks as the warp filter takes them: a point set whose points are the source
/// landmarks, and the name of its point array of displacements ("": its active vectors).
struct LandmarkInput
{
  vtkSmartPointer<vtkPointSet> points;
  std::string array;
};

/**
 * Landmark pairs as the warp filter takes them: the sources, with the point array
 * "Displacement" = target - source. Returns false, with `error` set, when a difference is not a
 * finite number (finite points too far apart).
 */
bool displaced_sources(vtkPoints* source,
  vtkPoints* target,
  LandmarkInput& input,
  std::string& error);

/**
 * A landmark mesh as the warp filter takes it, with `displacement`, one of its point arrays: by
 * name, or, when the name does not find that array (no name, or one it shares with an earlier
 * array), as the mesh's active vectors (which it then becomes).
 */
LandmarkInput mesh_with_displacements(vtkPointSet* mesh, vtkDataArray* displacement);

/// The coarse radius csrbf_warp gives a landmark mesh without --radius or --coarse-radius:
/// `fraction` of the diagonal of the bounding box of `source`.
double diagonal_fraction(vtkPoints* source, double fraction);

/// Gives the filter `mesh` to warp and `landmarks`, with their displacement array selected.
void set_warp_inputs(vtkCSRBFWarpFilter* warp, vtkPointSet* mesh, const LandmarkInput& landmarks);

/**
 * Updates the filter with VTK's messages caught. Its warnings (the "Landmarks: " of those it
 * relays from its transform taken off) are appended to `warnings`, one line each. Returns false,
 * with `error` set, when the filter refused: it reported an error (the transform's own first
 * error, a failed solve, is preferred to the filter's), it threw (std::bad_alloc: "out of
 * memory"), or its output does not have the points of its input.
 */
bool update_warp(vtkCSRBFWarpFilter* warp, std::vector<std::string>& warnings, std::string& error);

} // namespace csrbf::apps

#endif
