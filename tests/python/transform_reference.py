#!/usr/bin/python3
"""The Python side of the bit-for-bit tests: transform_reference.cxx, line for line.

    /usr/bin/python3 transform_reference.py CASE.vtp OUT.vtp

Prints the file the csrbf package was imported from and the libcsrbf the process loaded, so that
a test can tell a build tree from an installed prefix.
"""

import sys

from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkPolyData
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader, vtkXMLPolyDataWriter

import csrbf
from csrbf import vtkCSRBFTransform


def main(case, out):
    reader = vtkXMLPolyDataReader()
    reader.SetFileName(case)
    reader.Update()
    data = reader.GetOutput()
    field = data.GetFieldData()
    settings = field.GetArray("Settings")

    source = vtkPoints()
    source.SetData(field.GetArray("SourceLandmarks"))
    target = vtkPoints()
    target.SetData(field.GetArray("TargetLandmarks"))
    transform = vtkCSRBFTransform()
    transform.SetSourceLandmarks(source)
    transform.SetTargetLandmarks(target)
    transform.SetSupportRadius(settings.GetComponent(0, 0))
    transform.SetAffineMode(int(settings.GetComponent(1, 0)))
    transform.SetRegularization(settings.GetComponent(2, 0))

    warped = vtkPoints()
    warped.SetDataType(data.GetPoints().GetDataType())
    transform.TransformPoints(data.GetPoints(), warped)
    output = vtkPolyData()
    output.SetPoints(warped)
    writer = vtkXMLPolyDataWriter()
    writer.SetInputData(output)
    writer.SetFileName(out)
    if writer.Write() != 1:
        return 1

    print("package", csrbf.__file__)
    with open("/proc/self/maps") as maps:
        libraries = {line.split()[-1] for line in maps if "libcsrbf.so" in line}
    for library in sorted(libraries):
        print("library", library)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
