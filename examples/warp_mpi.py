#!/usr/bin/python3
"""Warp a mesh with landmarks across the ranks of an MPI job; write the pieces as a .pvtp or .pvtu.

    mpirun -np N pvtkpython examples/warp_mpi.py [INPUT.pvtp|INPUT.vtp] OUTPUT.pvtp
    mpirun -np N pvtkpython examples/warp_mpi.py INPUT.pvtu|INPUT.vtu OUTPUT.pvtu

Every rank reads its own piece of INPUT (vtkXMLPPolyDataReader, or vtkXMLPUnstructuredGridReader
for a volume mesh, hands each rank its share of the file's pieces), or without INPUT generates
its piece of a sphere (vtkSphereSource makes only the piece it is asked for). The landmarks come from the bounding box of the whole mesh, reduced over
the ranks: six at the centres of its faces, the top one moved up by half the height, as in
warp_mesh.py. Every rank solves the same landmark system (it is small, and replicating it costs
less than sending the solution around) and warps only its own points (vtkTransformFilter: cells
and data unchanged). vtkXMLPPolyDataWriter (vtkXMLPUnstructuredGridWriter) writes one
OUTPUT_<rank>.vtp (.vtu) per rank and, from rank 0, OUTPUT.pvtp (.pvtu) naming them.

Run with /usr/bin/python3 instead of pvtkpython, the same script makes one serial pass.
"""

import sys

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkDoubleArray, vtkPoints
from vtkmodules.vtkFiltersGeneral import vtkTransformFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOParallelXML import vtkXMLPPolyDataWriter, vtkXMLPUnstructuredGridWriter
from vtkmodules.vtkIOXML import (
    vtkXMLPPolyDataReader,
    vtkXMLPUnstructuredGridReader,
    vtkXMLPolyDataReader,
    vtkXMLUnstructuredGridReader,
)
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


# Readers and writer by extension: polygonal data, or an unstructured grid (a volume mesh).
READERS = {".pvtp": vtkXMLPPolyDataReader, ".vtp": vtkXMLPolyDataReader,
           ".pvtu": vtkXMLPUnstructuredGridReader, ".vtu": vtkXMLUnstructuredGridReader}
WRITERS = {".pvtp": vtkXMLPPolyDataWriter, ".pvtu": vtkXMLPUnstructuredGridWriter}
KIND = {".pvtp": "polygonal data", ".vtp": "polygonal data",
        ".pvtu": "an unstructured grid", ".vtu": "an unstructured grid"}


def extension(path):
    return "." + str(path).rsplit(".", 1)[-1].lower() if "." in str(path) else ""


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    given = extension(argv[1]) if len(argv) == 3 else ".vtp"
    wanted = extension(argv[-1])
    if given not in READERS or wanted not in WRITERS or KIND[given] != KIND[wanted]:
        sys.stderr.write("warp_mpi.py: reads .pvtp .vtp .pvtu .vtu and writes .pvtp (polygonal "
                         "data) or .pvtu (an unstructured grid), of the input's type\n")
        return 2
    controller = vtkMultiProcessController.GetGlobalController()
    if controller is None:  # a plain interpreter: one process
        controller = vtkDummyController()
    rank, size = controller.GetLocalProcessId(), controller.GetNumberOfProcesses()

    if len(argv) == 3:
        reader = READERS[given]()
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

    warp = vtkTransformFilter()
    warp.SetInputConnection(reader.GetOutputPort())
    warp.SetTransform(transform)
    writer = WRITERS[wanted]()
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
