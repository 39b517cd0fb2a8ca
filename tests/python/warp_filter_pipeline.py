#!/usr/bin/python3
"""The warp filter in a pipeline that may run in pieces across MPI ranks.

    [mpirun -np N pvtkpython] warp_filter_pipeline.py MESH.pvtu LANDMARKS.pvtp OUTPUT.pvtu

Each rank reads its share of the pieces of MESH (an unstructured grid) and of LANDMARKS (points
with a "Displacement" array), warps its piece of the mesh with vtkCSRBFWarpFilter, which gathers
the landmarks of every rank, and writes it as OUTPUT_<rank>.vtu; rank 0 writes OUTPUT.pvtu. Each
rank prints one line: "rank R: L landmarks read, G solved, P points". Under /usr/bin/python3 it
makes one serial pass.
"""

import sys

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk
from vtkmodules.vtkCommonCore import vtkDoubleArray
from vtkmodules.vtkCommonDataModel import vtkDataObject
from vtkmodules.vtkIOParallelXML import vtkXMLPUnstructuredGridWriter
from vtkmodules.vtkIOXML import vtkXMLPPolyDataReader, vtkXMLPUnstructuredGridReader
from vtkmodules.vtkParallelCore import (
    vtkCommunicator,
    vtkDummyController,
    vtkMultiProcessController,
)

from csrbf import vtkCSRBFWarpFilter


def main(mesh_file, landmark_file, output_file):
    controller = vtkMultiProcessController.GetGlobalController()
    if controller is None:  # a plain interpreter: one process
        controller = vtkDummyController()
    rank, size = controller.GetLocalProcessId(), controller.GetNumberOfProcesses()

    mesh = vtkXMLPUnstructuredGridReader()
    mesh.SetFileName(mesh_file)
    landmarks = vtkXMLPPolyDataReader()
    landmarks.SetFileName(landmark_file)
    warp = vtkCSRBFWarpFilter()
    warp.SetInputConnection(mesh.GetOutputPort())
    warp.SetLandmarksConnection(landmarks.GetOutputPort())
    warp.SetInputArrayToProcess(0, 1, 0, vtkDataObject.FIELD_ASSOCIATION_POINTS, "Displacement")

    writer = vtkXMLPUnstructuredGridWriter()
    writer.SetInputConnection(warp.GetOutputPort())
    writer.SetFileName(output_file)
    writer.SetController(controller)
    writer.SetNumberOfPieces(size)
    writer.SetStartPiece(rank)
    writer.SetEndPiece(rank)
    ok = writer.Write() == 1
    print("rank %d: %d landmarks read, %d solved, %d points" % (
        rank, landmarks.GetOutput().GetNumberOfPoints(),
        warp.GetTransform().GetSourceLandmarks().GetNumberOfPoints(),
        warp.GetOutput().GetNumberOfPoints()), flush=True)

    # Every rank's status, so that every rank exits with the same code.
    status = vtkDoubleArray()
    controller.AllReduce(numpy_to_vtk(np.array([0.0 if ok else 1.0]), deep=True), status,
                         vtkCommunicator.MAX_OP)
    return int(status.GetValue(0))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
