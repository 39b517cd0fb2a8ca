"""examples/warp_mpi.py on 2 and 3 ranks gives the points of one serial pass, for a surface in
.pvtp pieces and for a tetrahedral mesh in .pvtu pieces."""

import os
import subprocess
import sys

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkFiltersGeneral import vtkDataSetTriangleFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkImagingCore import vtkRTAnalyticSource
from vtkmodules.vtkIOParallelXML import vtkXMLPPolyDataWriter, vtkXMLPUnstructuredGridWriter
from vtkmodules.vtkIOXML import vtkXMLGenericDataObjectReader

PIECES = 6  # of the input file; 2 and 3 ranks read 3 and 2 each


def read(path):
    reader = vtkXMLGenericDataObjectReader()
    reader.SetFileName(str(path))
    reader.Update()
    return reader.GetOutput()


def read_points(path):
    return vtk_to_numpy(read(path).GetPoints().GetData())


def input_pipeline(kind):
    """A sphere (surface, .pvtp) or a block cut into tetrahedra (.pvtu), made piece by piece."""
    if kind == "pvtp":
        sphere = vtkSphereSource()
        sphere.SetThetaResolution(96)
        sphere.SetPhiResolution(48)
        return sphere, vtkXMLPPolyDataWriter()
    block = vtkRTAnalyticSource()
    block.SetWholeExtent(0, 12, 0, 12, 0, 12)
    tetrahedra = vtkDataSetTriangleFilter()
    tetrahedra.SetInputConnection(block.GetOutputPort())
    return tetrahedra, vtkXMLPUnstructuredGridWriter()


def run(command, env):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    output = done.stdout + done.stderr
    assert done.returncode == 0, output
    # VTK's error lines read "ERR|" through loguru, "ERROR" through a plain output window.
    assert "error" not in output.lower() and "ERR|" not in output, output
    return done


@pytest.fixture(scope="module", params=["pvtp", "pvtu"])
def job(request, tmp_path_factory, tool):
    """The input in pieces, the serial result, and how to start the script."""
    kind = request.param
    work = tmp_path_factory.mktemp("mpi_" + kind)
    source, writer = input_pipeline(kind)
    writer.SetInputConnection(source.GetOutputPort())
    writer.SetFileName(str(work / ("input." + kind)))
    writer.SetNumberOfPieces(PIECES)
    writer.SetStartPiece(0)
    writer.SetEndPiece(PIECES - 1)
    assert writer.Write() == 1

    script = os.path.join(tool("CSRBF_EXAMPLES_DIR"), "warp_mpi.py")
    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    # Nothing here renders. Without this, Open MPI's hardware discovery (hwloc's GL plugin)
    # connects every rank to the test display, and a rank dies when that connection breaks.
    env.pop("DISPLAY", None)
    env["HWLOC_COMPONENTS"] = "-gl"
    run([sys.executable, script, work / ("input." + kind), work / ("serial." + kind)], env)
    serial = read(work / ("serial." + kind))
    given = read(work / ("input." + kind))
    assert serial.GetNumberOfPoints() == given.GetNumberOfPoints()
    assert serial.GetNumberOfCells() == given.GetNumberOfCells()
    return {"work": work, "script": script, "env": env, "kind": kind, "given": given,
            "serial": vtk_to_numpy(serial.GetPoints().GetData())}


@pytest.mark.parametrize("ranks", [2, 3])
def test_ranks_give_the_serial_points(job, ranks, tool):
    work, kind = job["work"], job["kind"]
    output = work / ("ranks%d.%s" % (ranks, kind))
    command = [tool("CSRBF_MPIEXEC"), "-np", str(ranks)]
    if ranks > (os.cpu_count() or 1):
        command.append("--oversubscribe")
    command += ["-x", "PYTHONPATH", tool("CSRBF_PVTKPYTHON"), job["script"],
                work / ("input." + kind), output]
    run(command, job["env"])

    # One non-empty piece per rank, and together, in rank order, the serial pass's bits.
    for rank in range(ranks):
        assert len(read_points(work / ("ranks%d_%d.%s" % (ranks, rank, kind[1:])))) > 0
    merged = read_points(output)
    assert merged.dtype == job["serial"].dtype
    assert np.array_equal(merged, job["serial"])
    # The warp did move the mesh: the top went up by half the height.
    low, high = job["given"].GetBounds()[4:6]
    assert abs(merged[:, 2].max() - (high + (high - low) / 2)) < 1e-6 * (high - low)
