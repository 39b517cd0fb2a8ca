#!/usr/bin/python3
"""Warp a mesh with landmarks across the ranks of an MPI job; write the pieces as a .pvtp.

    mpirun -np N pvtkpython examples/warp_mpi.py [INPUT.pvtp|INPUT.vtp] OUTPUT.pvtp

Every rank reads its own piece of INPUT (vtkXMLPPolyDataReader hands each rank its share of the
file's pieces), or without INPUT generates its piece of a sphere (vtkSphereSource makes only the
piece it is asked for). The landmarks come from the bounding box of the whole mesh, reduced over
the ranks: six at the centres of its faces, the top one moved up by half the height, as in
warp_mesh.py. Every rank solves the same landmark system (it is small, and replicating it costs
less than sending the solution around) and warps only its own points. vtkXMLPPolyDataWriter writes
one OUTPUT_<rank>.vtp per rank and, from rank 0, OUTPUT.pvtp naming them.

Run with /usr/bin/python3 instead of pvtkpython, the same script makes one serial pass.
"""

import sys

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkDoubleArray, vtkPoints
from vtkmodules.vtkFiltersGeneral import vtkTransformPolyDataFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOParallelXML import vtkXMLPPolyDataWriter
from vtkmodules.vtkIOXML import vtkXMLPPolyDataReader, vtkXMLPolyDataReader
from vtkmodules.vtkParallelCore import (
    vtkCommunicator,
    vtkDummyController,
    vtkMultiProcessController,
)

from csrbf import vtkCSRBFTransform


def landmarks(bounds):
    """Source and target landmarks (6 x 3 arrays) for a bounding box (xmin, xmax, ymin, ...)."""
    low, high = np.array(bounds[0::2]), np.array(bounds[1::2])
    centre, half = (low + high) * 0.5, (high - low) * 0.5
    directions = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]])
    source = centre + directions * half
    target = source.copy()
    target[4, 2] += half[2]
    return source, target


def vtk_points(array):
    points = vtkPoints()
    points.SetData(numpy_to_vtk(np.ascontiguousarray(array, dtype=np.float64), deep=True))
    return points


def global_bounds(controller, piece):
    """The bounding box of the union of every rank's piece (an empty piece adds nothing)."""
    low, high = np.full(3, np.inf), np.full(3, -np.inf)
    if piece.GetNumberOfPoints() > 0:
        bounds = piece.GetBounds()
        low, high = np.array(bounds[0::2]), np.array(bounds[1::2])
    lows, highs = vtkDoubleArray(), vtkDoubleArray()
    controller.AllReduce(numpy_to_vtk(low, deep=True), lows, vtkCommunicator.MIN_OP)
    controller.AllReduce(numpy_to_vtk(high, deep=True), highs, vtkCommunicator.MAX_OP)
    return [v for i in range(3) for v in (lows.GetValue(i), highs.GetValue(i))]


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    controller = vtkMultiProcessController.GetGlobalController()
    if controller is None:  # a plain interpreter: one process
        controller = vtkDummyController()
    rank, size = controller.GetLocalProcessId(), controller.GetNumberOfProcesses()

    if len(argv) == 3:
        reader = vtkXMLPPolyDataReader() if argv[1].endswith(".pvtp") else vtkXMLPolyDataReader()
        reader.SetFileName(argv[1])
    else:
        reader = vtkSphereSource()
        reader.SetThetaResolution(256)
        reader.SetPhiResolution(128)
    # This rank's piece only: the source or reader makes or reads no more than that.
    reader.UpdatePiece(rank, size, 0)
    piece = reader.GetOutput()

    # The same landmarks, and so the same solve, on every rank.
    source, target = landmarks(global_bounds(controller, piece))
    transform = vtkCSRBFTransform()
    transform.SetSourceLandmarks(vtk_points(source))
    transform.SetTargetLandmarks(vtk_points(target))

    warp = vtkTransformPolyDataFilter()
    warp.SetInputConnection(reader.GetOutputPort())
    warp.SetTransform(transform)
    writer = vtkXMLPPolyDataWriter()
    writer.SetInputConnection(warp.GetOutputPort())
    writer.SetFileName(argv[-1])
    writer.SetController(controller)
    writer.SetNumberOfPieces(size)
    writer.SetStartPiece(rank)
    writer.SetEndPiece(rank)
    ok = writer.Write() == 1
    # Every rank's status, so that every rank exits with the same code.
    status = vtkDoubleArray()
    controller.AllReduce(numpy_to_vtk(np.array([0.0 if ok else 1.0]), deep=True), status,
                         vtkCommunicator.MAX_OP)
    return int(status.GetValue(0))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
