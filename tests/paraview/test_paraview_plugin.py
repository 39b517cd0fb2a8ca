"""The ParaView plugin CSRBFWarp in ParaView's own processes, against the library's
vtkCSRBFWarpFilter (built for the system's VTK) on the same files:

- serial pvbatch, a chosen array, radius, coarse radius (three levels) and affine mode, and the
  filter's defaults (the active
  vectors, the automatic radius, the global affine part): the library's points, bit for bit;
- mpirun -np 2 pvbatch, the mesh (.pvtu) and the landmarks (.pvtp) each read in two pieces: the
  serial run's points, bit for bit;
- bad input on 2 ranks (a radius below 0, a missing array): every rank reports the reason, the
  output is empty, and every rank exits;
- the GUI under Xvfb (paraview --script, the plugin from PV_PLUGIN_PATH): the filter applied and
  shown, its panel and the warped mesh in a picture of the window, which is checked and kept
  (build/paraview-gui.png, the README's picture);
- the README's pvbatch script and command lines, typed as written: the library's bits.
"""

import os
import re
import shutil
import subprocess
import sys
import time

import numpy as np
import pytest
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonDataModel import vtkDataObject
from vtkmodules.vtkIOImage import vtkPNGReader
from vtkmodules.vtkIOXML import (
    vtkXMLPPolyDataReader,
    vtkXMLPUnstructuredGridReader,
    vtkXMLPolyDataReader,
    vtkXMLPolyDataWriter,
    vtkXMLUnstructuredGridReader,
    vtkXMLUnstructuredGridWriter,
)

from csrbf import vtkCSRBFWarpFilter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
from test_warp_filter_mpi import write_sphere_files  # noqa: E402

# The chosen settings of the first case: not the defaults, so that each must reach the filter.
# Three levels (a multilevel field from 1.2 down to 0.35).
CHOSEN = {"array": "Displacement", "radius": 0.35, "affine": "None", "coarse-radius": 1.2}


def _environment(name):
    value = os.environ.get(name)
    if not value:
        pytest.fail("%s is not set: run these tests through ctest" % name)
    return value


@pytest.fixture(scope="module")
def paraview():
    """The plugin, ParaView's programs and the environment of ParaView's processes."""
    settings = {}
    with open(_environment("CSRBF_PARAVIEW_ENV")) as env_file:
        for line in env_file:
            key, _, value = line.strip().partition("=")
            settings[key] = value
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "DISPLAY")}
    # ParaView's Python modules (paraview.simple), unpacked next to the plugin's build when
    # ParaView's own Python package is not installed; never this project's VTK 9.1 modules.
    if settings["CSRBF_PARAVIEW_PYTHONPATH"]:
        env["PYTHONPATH"] = settings["CSRBF_PARAVIEW_PYTHONPATH"]
    env.update(OMPI_ALLOW_RUN_AS_ROOT="1", OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1",
               HWLOC_COMPONENTS="-gl", PYTHONDONTWRITEBYTECODE="1")
    return {"plugin": settings["CSRBF_PARAVIEW_PLUGIN"], "env": env,
            "pvbatch": _environment("CSRBF_PVBATCH"), "paraview": _environment("CSRBF_PARAVIEW"),
            "mpiexec": _environment("CSRBF_MPIEXEC")}


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """A sphere mesh with normals in two pieces (.pvtu) and landmarks on and near it in two
    pieces (.pvtp): "Displacement", a smooth field, and "Other", small random decoy vectors made
    active, so that only the chosen array gives the chosen case's answer."""
    work = tmp_path_factory.mktemp("paraview")
    mesh, landmarks, _, _ = write_sphere_files(work, 23, 0.05)
    return {"work": work, "mesh": mesh, "landmarks": landmarks}


def library_points(files, array=None, radius=None, affine=None, **more):
    """The library's filter on the whole files, with the same settings."""
    parallel = files["mesh"].endswith(".pvtu")
    mesh = vtkXMLPUnstructuredGridReader() if parallel else vtkXMLUnstructuredGridReader()
    mesh.SetFileName(files["mesh"])
    landmarks = vtkXMLPPolyDataReader() if parallel else vtkXMLPolyDataReader()
    landmarks.SetFileName(files["landmarks"])
    warp = vtkCSRBFWarpFilter()
    warp.SetInputConnection(mesh.GetOutputPort())
    warp.SetLandmarksConnection(landmarks.GetOutputPort())
    if array:
        warp.SetInputArrayToProcess(0, 1, 0, vtkDataObject.FIELD_ASSOCIATION_POINTS, array)
    if radius is not None:
        warp.SetSupportRadius(radius)
    if affine == "None":
        warp.SetAffineModeToNone()
    if "coarse-radius" in more:
        warp.SetCoarseRadius(more["coarse-radius"])
    warp.Update()
    if "coarse-radius" in more:
        assert warp.GetTransform().GetNumberOfLevels() == 3
    before = vtk_to_numpy(mesh.GetOutput().GetPoints().GetData())
    return before, vtk_to_numpy(warp.GetOutput().GetPoints().GetData()).copy()


def read_points(path):
    reader = vtkXMLPUnstructuredGridReader()
    reader.SetFileName(str(path))
    reader.Update()
    points = reader.GetOutput().GetPoints()
    return vtk_to_numpy(points.GetData()).copy() if points else np.zeros((0, 3))


def pvbatch(paraview, files, output, ranks=0, **settings):
    """pv_warp.py in pvbatch (on `ranks` MPI ranks when > 0); its output, with the exit code."""
    command = []
    if ranks:
        command = [paraview["mpiexec"], "-np", str(ranks)]
        if ranks > (os.cpu_count() or 1):
            command.append("--oversubscribe")
        command += ["-x", "PYTHONPATH"] if "PYTHONPATH" in paraview["env"] else []
    command += [paraview["pvbatch"], os.path.join(HERE, "pv_warp.py"), paraview["plugin"],
                files["mesh"], files["landmarks"], str(output)]
    for key, value in settings.items():
        command += ["--" + key, str(value)]
    done = subprocess.run(command, env=paraview["env"], capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout + done.stderr


@pytest.mark.parametrize("settings", [CHOSEN, {}], ids=["chosen", "defaults"])
def test_serial_pvbatch_gives_the_library_bits(paraview, files, settings):
    output = files["work"] / ("serial_%d.pvtu" % len(settings))
    settings = dict(settings)
    code, text = pvbatch(paraview, files, output, **settings)
    assert code == 0, text
    assert "ERR|" not in text and "rror" not in text, text
    before, expected = library_points(files, **settings)
    assert "points %d" % len(expected) in text, text
    assert "label CSRBF Warp, category CSRBF" in text, text
    points = read_points(output)
    assert points.dtype == expected.dtype
    # The warp moved the mesh (by up to the largest displacement, about 0.2).
    assert 0.02 < np.max(np.abs(expected - before)) < 0.3
    assert np.array_equal(points, expected), np.max(np.abs(points - expected))


def test_two_ranks_give_the_serial_bits(paraview, files):
    serial = files["work"] / ("serial_%d.pvtu" % len(CHOSEN))
    if not serial.exists():
        assert pvbatch(paraview, files, serial, **CHOSEN)[0] == 0
    output = files["work"] / "ranks2.pvtu"
    code, text = pvbatch(paraview, files, output, ranks=2, **CHOSEN)
    assert code == 0, text
    assert "ERR|" not in text, text
    # Two pieces written, one a rank, and together the serial points in the serial order.
    assert len(list(files["work"].glob("ranks2/*.vtu")) +
               list(files["work"].glob("ranks2_*.vtu"))) == 2, sorted(os.listdir(files["work"]))
    assert np.array_equal(read_points(output), read_points(serial))


@pytest.mark.parametrize("bad,reason", [
    ({"radius": -1}, "SupportRadius is -1; it must be 0 (automatic) or positive"),
    ({"array": "Missing"}, 'no point-data array named "Missing"'),
], ids=["negative radius", "missing array"])
def test_bad_input_on_two_ranks_is_reported_and_gives_an_empty_output(paraview, files, bad,
                                                                       reason):
    output = files["work"] / ("bad_%s.pvtu" % "_".join(bad))
    started = time.monotonic()
    code, text = pvbatch(paraview, files, output, ranks=2, **bad)
    # Both ranks exit (no hang: well within the timeout), each with the reason.
    assert code == 0, text
    assert time.monotonic() - started < 120
    assert text.count(reason) >= 2, text
    assert "points 0" in text, text
    assert len(read_points(output)) == 0


def orange_share(path):
    """The share of the picture's pixels in the warped mesh's orange (lit: any shade of it)."""
    reader = vtkPNGReader()
    reader.SetFileName(str(path))
    reader.Update()
    image = reader.GetOutput()
    width, height, _ = image.GetDimensions()
    rgb = vtk_to_numpy(image.GetPointData().GetScalars())[:, :3].astype(int)
    r, g, b = rgb[:, 0], rgb[:, 1], rgb[:, 2]
    orange = (r > 60) & (r > 1.6 * g) & (g > 1.5 * b + 5)
    return (width, height), float(np.mean(orange))


def test_the_gui_applies_and_shows_the_filter(paraview, files):
    work = files["work"]
    done, view, window = work / "gui.done", work / "gui-view.png", work / "gui-window.png"
    # The plugin from PV_PLUGIN_PATH, as the README tells a user to load it.
    env = dict(paraview["env"], PV_PLUGIN_PATH=os.path.dirname(paraview["plugin"]),
               CSRBF_PV_MESH=files["mesh"], CSRBF_PV_LANDMARKS=files["landmarks"],
               CSRBF_PV_VIEW=str(view), CSRBF_PV_DONE=str(done))
    command = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
               os.path.join(HERE, "gui_shot.sh"), paraview["paraview"],
               os.path.join(HERE, "pv_gui.py"), str(done), str(window)]
    run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    assert done.exists(), run.stdout + run.stderr
    result = done.read_text()
    assert result.startswith("points 1984"), result
    assert run.returncode == 0, run.stdout + run.stderr
    # The warped sphere fills much of the view, and the view is in the window's picture, which
    # also holds the panels around it.
    size, share = orange_share(view)
    assert size == (800, 600) and share > 0.15, share
    size, share = orange_share(window)
    assert size == (1280, 1024) and 0.05 < share < 0.5, share
    kept = os.environ.get("CSRBF_GUI_PICTURE")
    if kept:
        shutil.copyfile(window, kept)


def test_the_readme_script_typed_as_written_warps_a_mesh(paraview, files):
    """The README's pvbatch script and its command lines (serial and 2 ranks), run as written
    from a folder holding mesh.vtu and boundary.vtp, when this build is the README's
    (<repository>/build); otherwise with the same variables pointing at this build."""
    root = os.path.abspath(os.path.join(HERE, "..", ".."))
    with open(os.path.join(root, "README.md")) as readme:
        text = readme.read()
    script = re.search(r"```python\n(from paraview\.simple import \*\n.*?)```", text, re.S)
    lines = re.search(r"```sh\n(CSRBF=/path/to/this/repository\n.*?)```", text, re.S)
    assert script and lines, "the README has no pvbatch script with its command lines"
    script, lines = script.group(1), lines.group(1)
    assert len(script.strip().split("\n")) == 3

    work = files["work"] / "readme"
    work.mkdir()
    (work / "warp.py").write_text(script)
    # The same data in single files, as the script names them.
    for reader, writer, source, name in (
            (vtkXMLPUnstructuredGridReader, vtkXMLUnstructuredGridWriter, "mesh", "mesh.vtu"),
            (vtkXMLPPolyDataReader, vtkXMLPolyDataWriter, "landmarks", "boundary.vtp")):
        read, write = reader(), writer()
        read.SetFileName(files[source])
        write.SetInputConnection(read.GetOutputPort())
        write.SetFileName(str(work / name))
        assert write.Write() == 1
    expected = library_points({"mesh": str(work / "mesh.vtu"),
                               "landmarks": str(work / "boundary.vtp")}, array="Displacement")[1]

    env = dict(paraview["env"])
    lines = lines.replace("CSRBF=/path/to/this/repository", "CSRBF=" + root)
    plugin_dir = os.path.dirname(paraview["plugin"])
    if plugin_dir != os.path.join(root, "build", os.path.relpath(plugin_dir, os.path.join(
            root, "build"))) or not paraview["env"].get("PYTHONPATH"):
        pytest.skip("this build is not <repository>/build with ParaView's modules unpacked")
    commands = [line for line in lines.split("\n") if line.startswith(("pvbatch", "mpirun"))]
    assert len(commands) == 2
    for command in commands:
        shutil.rmtree(work / "warped", ignore_errors=True)
        (work / "warped.pvtu").unlink(missing_ok=True)
        shell = "\n".join(l for l in lines.split("\n") if not l.startswith(("pvbatch", "mpirun")))
        done = subprocess.run(["bash", "-euc", shell + "\n" + command], cwd=work, env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, command + "\n" + done.stdout + done.stderr
        points = read_points(work / "warped.pvtu")
        assert np.array_equal(points, expected), command
