#!/usr/bin/python3
"""Warp a mesh with landmarks across the ranks of an MPI job; write the pieces as a .pvtp or .pvtu.

    mpirun -np N pvtkpython examples/warp_mpi.py [INPUT.pvtp|INPUT.vtp] OUTPUT.pvtp
    mpirun -np N pvtkpython examples/warp_mpi.py INPUT.pvtu|INPUT.vtu OUTPUT.pvtu

Every rank reads its own piece of INPUT (vtkXMLPPolyDataReader, or vtkXMLPUnstructuredGridReader
for a volume mesh, hands each rank its share of the file's pieces), or without INPUT generates
its piece of a sphere (vtkSphereSource makes only the piece it is asked for). The landmarks come
from the bounding box of the whole mesh, reduced over the ranks: six at the centres of its faces,
the top one moved up by half the height, as in warp_mesh.py. Rank 0 hands them to
vtkCSRBFWarpFilter as points with a "Displacement" array, the other ranks hand it none: the
filter gathers the landmarks of every rank, so that every rank solves the same small system,
and warps only its own points (cells and data unchanged). vtkXMLPPolyDataWriter
(vtkXMLPUnstructuredGridWriter) writes one OUTPUT_<rank>.vtp (.vtu) per rank and, from rank 0,
OUTPUT.pvtp (.pvtu) naming them.

Run with /usr/bin/python3 instead of pvtkpython, the same script makes one serial pass.
"""

import sys

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkDoubleArray, vtkPoints
from vtkmodules.vtkCommonDataModel import vtkDataObject, vtkPolyData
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

from csrbf import vtkCSRBFWarpFilter


def landmarks(bounds):
    """The landmarks for a bounding box (xmin, xmax, ymin, ...) as vtkCSRBFWarpFilter takes them:
    points (the source landmarks) with a point array "Displacement" (where each one goes)."""
    low, high = np.array(bounds[0::2]), np.array(bounds[1::2])
    centre, half = (low + high) * 0.5, (high - low) * 0.5
    directions = np.array([[1, 0, 0], [-1, 0, 0], [0, 1, 0], [0, -1, 0], [0, 0, 1], [0, 0, -1]])
    displacement = np.zeros((6, 3))
    displacement[4, 2] = half[2]
    points = vtkPoints()
    points.SetData(numpy_to_vtk(centre + directions * half, deep=True))
    array = numpy_to_vtk(displacement, deep=True)
    array.SetName("Displacement")
    result = vtkPolyData()
    result.SetPoints(points)
    result.GetPointData().AddArray(array)
    return result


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

    # The landmarks, from the bounds of the whole mesh, on rank 0; none on the others. The filter
    # gathers them from every rank, so that every rank solves the same system.
    bounds = global_bounds(controller, piece)
    warp = vtkCSRBFWarpFilter()
    warp.SetController(controller)
    warp.SetInputConnection(reader.GetOutputPort())
    warp.SetLandmarksData(landmarks(bounds) if rank == 0 else vtkPolyData())
    warp.SetInputArrayToProcess(0, 1, 0, vtkDataObject.FIELD_ASSOCIATION_POINTS, "Displacement")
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
