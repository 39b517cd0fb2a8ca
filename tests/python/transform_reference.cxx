// The C++ side of the Python bit-for-bit tests: warps the points of a case file with
// vtkCSRBFTransform::TransformPoints and writes them; transform_reference.py does the same from
// Python, and the tests compare the two outputs bit for bit.
//
//   transform_reference CASE.vtp OUT.vtp
//
// CASE holds the points to warp (float or double) and, as field data, the double arrays
// SourceLandmarks and TargetLandmarks (n x 3) and Settings (SupportRadius, AffineMode,
// Regularization). OUT holds the warped points, of the input's type.
#include "vtkCSRBFTransform.h"

#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <cstdio>

int main(int argc, char* argv[])
{
  if (argc != 3)
  {
    std::fprintf(stderr, "usage: transform_reference CASE.vtp OUT.vtp\n");
    return 2;
  }
  vtkNew<vtkXMLPolyDataReader> reader;
  reader->SetFileName(argv[1]);
  reader->Update();
  vtkPolyData* input = reader->GetOutput();
  vtkFieldData* field = input->GetFieldData();
  vtkDataArray* settings = field->GetArray("Settings");
  vtkDataArray* sourceArray = field->GetArray("SourceLandmarks");
  vtkDataArray* targetArray = field->GetArray("TargetLandmarks");
  if (!input->GetPoints() || !settings || !sourceArray || !targetArray)
  {
    std::fprintf(stderr, "transform_reference: %s: not a case file\n", argv[1]);
    return 1;
  }

  vtkNew<vtkPoints> source;
  source->SetData(sourceArray);
  vtkNew<vtkPoints> target;
  target->SetData(targetArray);
  vtkNew<vtkCSRBFTransform> transform;
  transform->SetSourceLandmarks(source);
  transform->SetTargetLandmarks(target);
  transform->SetSupportRadius(settings->GetComponent(0, 0));
  transform->SetAffineMode(static_cast<int>(settings->GetComponent(1, 0)));
  transform->SetRegularization(settings->GetComponent(2, 0));

  vtkNew<vtkPoints> warped;
  warped->SetDataType(input->GetPoints()->GetDataType());
  transform->TransformPoints(input->GetPoints(), warped);
  vtkNew<vtkPolyData> output;
  output->SetPoints(warped);
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(output);
  writer->SetFileName(argv[2]);
  return writer->Write() == 1 ? 0 : 1;
}
