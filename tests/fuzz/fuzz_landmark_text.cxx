// libFuzzer harness for csrbf_warp's landmark text file: any bytes as LANDMARKS with a name the
// program takes for text (landmarks.txt), through the program's steps (warp_fuzz.h):
//
//   read_landmarks (apps/landmarks.h)    a refusal names a line within the file, or none;
//   displaced_sources                    the pairs as the filter takes them (target - source);
//   update_warp of a small sphere        the program's defaults for a text file: automatic
//                                        radius, one level, global affine part, no
//                                        regularisation;
//   write_point_set                      the warped sphere, as .vtp.
//
// Every refusal must be one printable line with nothing else said and nothing written; an
// accepted file must give the sphere's points and exactly the output file. Files of more than
// warp_fuzz::MaxLandmarks landmarks are read and checked, not solved.
#include "landmarks.h"
#include "warp_fuzz.h"

#include <vtkNew.h>
#include <vtkPoints.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  warp_fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string path = warp_fuzz::write_input("landmarks.txt", data, size);
  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();

  csrbf::apps::LandmarkError error;
  if (!csrbf::apps::read_landmarks(path, source, target, error))
  {
    // The line it names is one of the file's (getline counts a last line without '\n' too).
    const long lines = static_cast<long>(std::count(data, data + size, '\n')) +
      (size > 0 && data[size - 1] != '\n' ? 1 : 0);
    if (error.line < 0 || error.line > lines)
    {
      warp_fuzz::fail("read: line " + std::to_string(error.line) + " of a file of " +
        std::to_string(lines) + " lines");
    }
    warp_fuzz::check_refusal("read", error.message);
    return 0;
  }
  if (source->GetNumberOfPoints() != target->GetNumberOfPoints() ||
    source->GetNumberOfPoints() == 0)
  {
    warp_fuzz::fail("read: accepted with " + std::to_string(source->GetNumberOfPoints()) +
      " sources and " + std::to_string(target->GetNumberOfPoints()) + " targets");
  }
  warp_fuzz::check_nothing_escaped("read");
  if (source->GetNumberOfPoints() > warp_fuzz::MaxLandmarks)
  {
    return 0;
  }

  csrbf::apps::LandmarkInput landmarks;
  std::string message;
  if (!csrbf::apps::displaced_sources(source, target, landmarks, message))
  {
    warp_fuzz::check_refusal("displacements", message);
    return 0;
  }
  warp_fuzz::warp_and_write(landmarks, 0.0);
  return 0;
}
