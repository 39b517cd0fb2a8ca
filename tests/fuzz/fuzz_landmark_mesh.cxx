// libFuzzer harness for csrbf_warp's landmark mesh: any bytes as a LANDMARKS mesh, through the
// program's steps (warp_fuzz.h) from the file to the warp filter:
//
//   read_point_set (apps/mesh_io.h)      no cells needed; the extension follows the bytes: an
//                                        XML file of type UnstructuredGrid or StructuredGrid
//                                        .vtu or .vts, anything else .vtp; input that starts as a
//                                        legacy file ("# vtk DataFile") is skipped (below);
//   displacement_array                   twice, as without --array (the active vectors, else the
//                                        only 3-component point array) and as with
//                                        --array displacement;
//   landmarks_from_displacements         per array found: the pairs, every displacement finite;
//   mesh_with_displacements              the mesh and its array as the filter takes them;
//   update_warp of a small sphere        the program's defaults for a landmark mesh: automatic
//                                        radius, coarse radius a quarter of the sources'
//                                        diagonal, global affine part, no regularisation;
//   write_point_set                      the warped sphere, as .vtp.
//
// The --array displacement run is warped only when it chose another array than the run without
// (the same array would be the same warp). Every refusal must be one printable line with
// nothing else said and nothing written; an accepted mesh must give the sphere's points and
// exactly the output file. Meshes of more than warp_fuzz::MaxLandmarks points are read and
// checked, not solved. Parallel files (.pvtp, ...) are left out: they name other files to read.
// Legacy files are left out too: VTK 9.1's legacy reader trusts the counts in a file's cell
// sections and reads past its buffer where a damaged file's counts disagree with its data (a
// fault of VTK, not of these steps; read_point_set refuses the one kind that is recognisable
// from the header, a version VTK cannot parse); fuzzed, it would end every run in VTK's code.
#include "landmarks.h"
#include "mesh_io.h"
#include "warp_fuzz.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>

namespace
{

// The extension the program would need to read these bytes as what they are.
std::string extension_of(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 512));
  if (text.rfind("# vtk", 0) == 0)
  {
    return ""; // legacy: left out (see the head of this file)
  }
  if (text.find("type=\"UnstructuredGrid\"") != std::string::npos)
  {
    return ".vtu";
  }
  if (text.find("type=\"StructuredGrid\"") != std::string::npos)
  {
    return ".vts";
  }
  return ".vtp";
}

// The landmarks of `mesh` with the array that `--array name` (or no --array: "") chooses, up to
// the warp filter. Returns the array chosen, null when refused.
vtkDataArray* landmarks_of(vtkPointSet* mesh,
  const std::string& name,
  const std::string& step,
  vtkDataArray* skip)
{
  std::string error;
  vtkDataArray* displacement = csrbf::apps::displacement_array(mesh, name, error);
  if (!displacement)
  {
    warp_fuzz::check_refusal(step + " array", error);
    return nullptr;
  }
  warp_fuzz::check_nothing_escaped(step + " array");
  if (displacement == skip)
  {
    return displacement;
  }
  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  if (!csrbf::apps::landmarks_from_displacements(mesh, displacement, source, target, error))
  {
    warp_fuzz::check_refusal(step + " displacements", error);
    return nullptr;
  }
  warp_fuzz::check_nothing_escaped(step + " displacements");
  if (source->GetNumberOfPoints() != mesh->GetNumberOfPoints() ||
    target->GetNumberOfPoints() != mesh->GetNumberOfPoints())
  {
    warp_fuzz::fail(step + ": " + std::to_string(source->GetNumberOfPoints()) + " sources and " +
      std::to_string(target->GetNumberOfPoints()) + " targets for " +
      std::to_string(mesh->GetNumberOfPoints()) + " points");
  }
  const csrbf::apps::LandmarkInput landmarks =
    csrbf::apps::mesh_with_displacements(mesh, displacement);
  warp_fuzz::warp_and_write(landmarks, csrbf::apps::diagonal_fraction(source, 0.25));
  return displacement;
}

} // namespace

// Whole allocation stacks (to a depth of 12): VTK 9.1's readers leak on some malformed files
// (tests/reliability/lsan.supp names them), and only a stack that reaches the reader's own
// function can name such a leak; VTK, built without frame pointers, stops the fast unwinder at
// its first frame. The cost: about a fifth of the executions a second.
extern "C" const char* __asan_default_options()
{
  return "fast_unwind_on_malloc=0:malloc_context_size=12";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  warp_fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string ext = extension_of(data, size);
  if (ext.empty())
  {
    return 0;
  }
  const std::string path = warp_fuzz::write_input("landmarks" + ext, data, size);
  vtkSmartPointer<vtkPointSet> mesh;
  std::string error;
  const bool read = csrbf::apps::read_point_set(path, mesh, error, csrbf::apps::Progress(), false);
  unlink(path.c_str()); // the next input may have another extension
  if (!read)
  {
    warp_fuzz::check_refusal("read", error);
    return 0;
  }
  warp_fuzz::check_nothing_escaped("read");
  if (!mesh || mesh->GetNumberOfPoints() == 0)
  {
    warp_fuzz::fail("read: accepted without points");
  }
  if (mesh->GetNumberOfPoints() > warp_fuzz::MaxLandmarks)
  {
    return 0;
  }
  // --array displacement first: it leaves the mesh as it was read (a named array is passed by
  // its name), where the run without --array may make its array the active vectors.
  vtkDataArray* named = landmarks_of(mesh, "displacement", "--array displacement", nullptr);
  landmarks_of(mesh, "", "no --array", named);
  return 0;
}
