// Warps a mesh with landmarks and writes it.
//
//   warp_mesh [INPUT.vtp|INPUT.stl] OUTPUT.vtp
//
// Six landmarks sit at the centres of the faces of the mesh's bounding box: the one on top moves
// up by half the box's height, the other five stay where they are. Without INPUT the mesh is a
// sphere. examples/warp_mesh.py does the same in Python, and gives the same bits.
#include "vtkCSRBFTransform.h"

#include <vtkAlgorithm.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSTLReader.h>
#include <vtkSmartPointer.h>
#include <vtkSphereSource.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <cstdio>
#include <string>

namespace
{

// The landmarks for a bounding box (xmin, xmax, ymin, ymax, zmin, zmax): source at the six face
// centres (+x, -x, +y, -y, +z, -z), target the same with the top moved up by half the height.
void make_landmarks(const double bounds[6], vtkPoints* source, vtkPoints* target)
{
  static const double directions[6][3] = {
    { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 }
  };
  double centre[3];
  double half[3];
  for (int i = 0; i < 3; ++i)
  {
    centre[i] = (bounds[2 * i] + bounds[2 * i + 1]) * 0.5;
    half[i] = (bounds[2 * i + 1] - bounds[2 * i]) * 0.5;
  }
  source->SetDataTypeToDouble();
  target->SetDataTypeToDouble();
  for (const auto& d : directions)
  {
    double p[3];
    for (int i = 0; i < 3; ++i)
    {
      p[i] = centre[i] + d[i] * half[i];
    }
    source->InsertNextPoint(p);
    if (d[2] > 0)
    {
      p[2] += half[2]; // the top moves up by half the height
    }
    target->InsertNextPoint(p);
  }
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc != 2 && argc != 3)
  {
    std::fprintf(stderr, "usage: warp_mesh [INPUT.vtp|INPUT.stl] OUTPUT.vtp\n");
    return 2;
  }
  vtkSmartPointer<vtkAlgorithm> reader;
  if (argc == 3)
  {
    const std::string name = argv[1];
    if (name.size() >= 4 &&
      (name.substr(name.size() - 4) == ".stl" || name.substr(name.size() - 4) == ".STL"))
    {
      auto stl = vtkSmartPointer<vtkSTLReader>::New();
      stl->SetFileName(argv[1]);
      reader = stl;
    }
    else
    {
      auto xml = vtkSmartPointer<vtkXMLPolyDataReader>::New();
      xml->SetFileName(argv[1]);
      reader = xml;
    }
  }
  else
  {
    auto sphere = vtkSmartPointer<vtkSphereSource>::New();
    sphere->SetThetaResolution(64);
    sphere->SetPhiResolution(32);
    reader = sphere;
  }
  reader->Update();
  vtkPolyData* mesh = vtkPolyData::SafeDownCast(reader->GetOutputDataObject(0));
  if (!mesh || mesh->GetNumberOfPoints() == 0)
  {
    std::fprintf(stderr, "warp_mesh: %s: no points\n", argv[1]);
    return 1;
  }

  vtkNew<vtkPoints> source;
  vtkNew<vtkPoints> target;
  make_landmarks(mesh->GetBounds(), source, target);
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);

  vtkNew<vtkTransformPolyDataFilter> warp;
  warp->SetInputData(mesh);
  warp->SetTransform(transform);
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputConnection(warp->GetOutputPort());
  writer->SetFileName(argv[argc - 1]);
  return writer->Write() == 1 ? 0 : 1;
}
