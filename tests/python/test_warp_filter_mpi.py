"""vtkCSRBFWarpFilter in a pipeline on 1 and 2 MPI ranks, with the mesh and the landmarks each
read in two pieces, gives the bits of one serial pass (warp_filter_pipeline.py)."""

import os
import re
import subprocess
import sys

import numpy as np
import pytest
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkPolyData
from vtkmodules.vtkFiltersCore import vtkAppendFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOXML import (
    vtkXMLPolyDataWriter,
    vtkXMLPUnstructuredGridReader,
    vtkXMLUnstructuredGridWriter,
)

HERE = os.path.dirname(os.path.abspath(__file__))
LANDMARK_PIECES = (90, 60)  # landmarks in piece 0 and piece 1 of the landmark file
XML_TYPES = {"float": "Float32", "double": "Float64"}


def write_pieces(directory, stem, pieces, writer_class, attributes):
    """Each data set as STEM_<k>.EXT, and the index STEM.pEXT naming them in order."""
    kind, extension = ("PolyData", "vtp") if writer_class is vtkXMLPolyDataWriter else (
        "UnstructuredGrid", "vtu")
    for k, piece in enumerate(pieces):
        writer = writer_class()
        writer.SetInputData(piece)
        writer.SetFileName(str(directory / ("%s_%d.%s" % (stem, k, extension))))
        assert writer.Write() == 1
    data = pieces[0].GetPointData()
    arrays = "".join('<PDataArray type="%s" Name="%s" NumberOfComponents="%d"/>' % (
        XML_TYPES[a.GetDataTypeAsString()], a.GetName(), a.GetNumberOfComponents())
        for a in (data.GetArray(i) for i in range(data.GetNumberOfArrays())))
    points = XML_TYPES[pieces[0].GetPoints().GetData().GetDataTypeAsString()]
    sources = "".join('<Piece Source="%s_%d.%s"/>' % (stem, k, extension)
                      for k in range(len(pieces)))
    path = directory / ("%s.p%s" % (stem, extension))
    path.write_text(
        '<?xml version="1.0"?>\n<VTKFile type="P%s" version="0.1" byte_order="LittleEndian">'
        '<P%s GhostLevel="0"><PPointData %s>%s</PPointData><PPoints><PDataArray type="%s" '
        'NumberOfComponents="3"/></PPoints>%s</P%s></VTKFile>\n'
        % (kind, kind, attributes, arrays, points, sources, kind))
    return str(path)


def read_output(path):
    reader = vtkXMLPUnstructuredGridReader()
    reader.SetFileName(str(path))
    reader.Update()
    output = reader.GetOutput()
    return (vtk_to_numpy(output.GetPoints().GetData()),
            vtk_to_numpy(output.GetPointData().GetNormals()))


def run(command, env):
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    output = done.stdout + done.stderr
    assert done.returncode == 0, output
    # VTK's error lines read "ERR|" through loguru, "ERROR" through a plain output window.
    assert "error" not in output.lower() and "ERR|" not in output, output
    return {int(m.group(1)): tuple(int(g) for g in m.groups()[1:])
            for m in re.finditer(r"rank (\d+): (\d+) landmarks read, (\d+) solved, (\d+) points",
                                 done.stdout)}


def write_sphere_files(work, seed, decoy_scale):
    """The mesh and the landmarks in two pieces each: work/mesh.pvtu, a sphere of radius 0.5
    made piece by piece, as unstructured grids with normals; work/landmarks.pvtp, landmarks on
    and near the sphere with "Displacement", a smooth field, and "Other", random decoy vectors
    (times decoy_scale) made active, so that only the named array gives the right answer.
    Returns the two paths, the mesh pieces and the number of landmarks."""
    meshes = []
    for piece in range(2):
        sphere = vtkSphereSource()
        sphere.SetThetaResolution(64)
        sphere.SetPhiResolution(32)
        sphere.UpdatePiece(piece, 2, 0)
        grid = vtkAppendFilter()
        grid.AddInputData(sphere.GetOutput())
        grid.Update()
        meshes.append(grid.GetOutput())
    mesh = write_pieces(work, "mesh", meshes, vtkXMLUnstructuredGridWriter, 'Normals="Normals"')

    rng = np.random.default_rng(seed)
    total = sum(LANDMARK_PIECES)
    directions = rng.normal(size=(total, 3))
    source = directions / np.linalg.norm(directions, axis=1)[:, None] * rng.uniform(
        0.45, 0.55, (total, 1))
    displacement = 0.2 * np.stack([source[:, 2] ** 2, source[:, 0] * source[:, 1],
                                   np.abs(source[:, 2])], axis=1)
    landmark_pieces = []
    for rows in np.split(np.arange(total), [LANDMARK_PIECES[0]]):
        piece = vtkPolyData()
        points = vtkPoints()
        points.SetData(numpy_to_vtk(source[rows], deep=True))
        piece.SetPoints(points)
        for name, values in (("Displacement", displacement[rows]),
                             ("Other", decoy_scale * rng.normal(size=(len(rows), 3)))):
            array = numpy_to_vtk(values, deep=True)
            array.SetName(name)
            piece.GetPointData().AddArray(array)
        landmark_pieces.append(piece)
    landmarks = write_pieces(work, "landmarks", landmark_pieces, vtkXMLPolyDataWriter,
                             'Vectors="Other"')
    return mesh, landmarks, meshes, total


@pytest.fixture(scope="module")
def job(tmp_path_factory):
    """The mesh and the landmarks in two pieces each, and the serial pass."""
    work = tmp_path_factory.mktemp("filter_mpi")
    mesh, landmarks, meshes, total = write_sphere_files(work, 17, 1.0)

    env = dict(os.environ, OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1")
    # Nothing here renders; keep Open MPI's hardware discovery off the display (see
    # test_warp_mpi.py).
    env.pop("DISPLAY", None)
    env["HWLOC_COMPONENTS"] = "-gl"
    script = os.path.join(HERE, "warp_filter_pipeline.py")
    lines = run([sys.executable, script, mesh, landmarks, str(work / "serial.pvtu")], env)
    assert lines == {0: (total, total, sum(m.GetNumberOfPoints() for m in meshes))}
    serial = read_output(work / "serial.pvtu")
    # The warp moved the mesh, by up to the largest displacement.
    reader = vtkXMLPUnstructuredGridReader()
    reader.SetFileName(mesh)
    reader.Update()
    before = vtk_to_numpy(reader.GetOutput().GetPoints().GetData())
    assert 0.05 < np.max(np.abs(serial[0] - before)) < 0.3
    return {"work": work, "script": script, "mesh": mesh, "landmarks": landmarks, "env": env,
            "serial": serial, "total": total}


@pytest.mark.parametrize("ranks", [1, 2])
def test_ranks_give_the_serial_bits(job, ranks, tool):
    output = job["work"] / ("ranks%d.pvtu" % ranks)
    command = [tool("CSRBF_MPIEXEC"), "-np", str(ranks)]
    if ranks > (os.cpu_count() or 1):
        command.append("--oversubscribe")
    command += ["-x", "PYTHONPATH", tool("CSRBF_PVTKPYTHON"), job["script"], job["mesh"],
                job["landmarks"], str(output)]
    lines = run(command, job["env"])

    # Each rank read its own pieces (the landmark file's pieces in rank order), solved with all
    # the landmarks, and warped a piece of its own.
    assert sorted(lines) == list(range(ranks))
    if ranks == 2:
        assert [lines[r][0] for r in range(2)] == list(LANDMARK_PIECES)
    assert all(lines[r][1] == job["total"] and lines[r][2] > 0 for r in range(ranks))
    points, normals = read_output(output)
    assert points.dtype == job["serial"][0].dtype
    assert np.array_equal(points, job["serial"][0])
    assert np.array_equal(normals, job["serial"][1])
