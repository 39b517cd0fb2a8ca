#!/usr/bin/python3
"""Warp a mesh with landmarks and write it.

    /usr/bin/python3 examples/warp_mesh.py [INPUT.vtp|INPUT.stl] OUTPUT.vtp

Six landmarks sit at the centres of the faces of the mesh's bounding box: the one on top moves up
by half the box's height, the other five stay where they are. Without INPUT the mesh is a sphere.
examples/warp_mesh.cxx does the same in C++, and gives the same bits.
"""

import sys

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkFiltersGeneral import vtkTransformPolyDataFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOGeometry import vtkSTLReader
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader, vtkXMLPolyDataWriter

from csrbf import vtkCSRBFTransform


def landmarks(bounds):
    """Source and target landmarks (6 x 3 arrays) for a bounding box (xmin, xmax, ymin, ...)."""
    low, high = np.array(bounds[0::2]), np.array(bounds[1::2])
    centre, half = (low + high) * 0.5, (high - low) * 0.5
    # +x, -x, +y, -y, +z (top), -z
    directions = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]])
    source = centre + directions * half
    target = source.copy()
    target[4, 2] += half[2]  # the top moves up by half the height
    return source, target


def vtk_points(array):
    """vtkPoints holding a copy of an n x 3 numpy array, as doubles."""
    points = vtkPoints()
    points.SetData(numpy_to_vtk(np.ascontiguousarray(array, dtype=np.float64), deep=True))
    return points


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    if len(argv) == 3:
        reader = vtkSTLReader() if argv[1].lower().endswith(".stl") else vtkXMLPolyDataReader()
        reader.SetFileName(argv[1])
    else:
        reader = vtkSphereSource()
        reader.SetThetaResolution(64)
        reader.SetPhiResolution(32)
    reader.Update()
    mesh = reader.GetOutput()
    if mesh.GetNumberOfPoints() == 0:
        sys.stderr.write("warp_mesh.py: %s: no points\n" % argv[1])
        return 1

    source, target = landmarks(mesh.GetBounds())
    transform = vtkCSRBFTransform()
    transform.SetSourceLandmarks(vtk_points(source))
    transform.SetTargetLandmarks(vtk_points(target))

    warp = vtkTransformPolyDataFilter()
    warp.SetInputData(mesh)
    warp.SetTransform(transform)
    writer = vtkXMLPolyDataWriter()
    writer.SetInputConnection(warp.GetOutputPort())
    writer.SetFileName(argv[-1])
    return 0 if writer.Write() == 1 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
