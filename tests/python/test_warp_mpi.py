"""examples/warp_mpi.py on 2 and 3 ranks gives the points of one serial pass."""

import os
import subprocess
import sys

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOParallelXML import vtkXMLPPolyDataWriter
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader, vtkXMLPPolyDataReader

PIECES = 6  # of the input file; 2 and 3 ranks read 3 and 2 each


def read_points(path):
    reader = vtkXMLPPolyDataReader() if str(path).endswith(".pvtp") else vtkXMLPolyDataReader()
    reader.SetFileName(str(path))
    reader.Update()
    return vtk_to_numpy(reader.GetOutput().GetPoints().GetData())


def run(command, env):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    output = done.stdout + done.stderr
    assert done.returncode == 0, output
    # VTK's error lines read "ERR|" through loguru, "ERROR" through a plain output window.
    assert "error" not in output.lower() and "ERR|" not in output, output
    return done


@pytest.fixture(scope="module")
def job(tmp_path_factory, tool):
    """The input in pieces, the serial result, and how to start the script."""
    work = tmp_path_factory.mktemp("mpi")
    sphere = vtkSphereSource()
    sphere.SetThetaResolution(96)
    sphere.SetPhiResolution(48)
    writer = vtkXMLPPolyDataWriter()
    writer.SetInputConnection(sphere.GetOutputPort())
    writer.SetFileName(str(work / "input.pvtp"))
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
    run([sys.executable, script, work / "input.pvtp", work / "serial.pvtp"], env)
    serial = read_points(work / "serial.pvtp")
    assert len(serial) == len(read_points(work / "input.pvtp"))
    return {"work": work, "script": script, "env": env, "serial": serial}


@pytest.mark.parametrize("ranks", [2, 3])
def test_ranks_give_the_serial_points(job, ranks, tool):
    work = job["work"]
    output = work / ("ranks%d.pvtp" % ranks)
    command = [tool("CSRBF_MPIEXEC"), "-np", str(ranks)]
    if ranks > (os.cpu_count() or 1):
        command.append("--oversubscribe")
    command += ["-x", "PYTHONPATH", tool("CSRBF_PVTKPYTHON"), job["script"],
                work / "input.pvtp", output]
    run(command, job["env"])

    # One non-empty piece per rank, and together, in rank order, the serial pass's bits.
    for rank in range(ranks):
        assert len(read_points(work / ("ranks%d_%d.vtp" % (ranks, rank)))) > 0
    merged = read_points(output)
    assert merged.dtype == job["serial"].dtype
    assert np.array_equal(merged, job["serial"])
    # The warp did move the mesh: the top went up by half the height.
    assert abs(merged[:, 2].max() - 1.0) < 1e-6
