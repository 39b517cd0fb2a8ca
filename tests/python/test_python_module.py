"""The Python module: bit for bit the C++ results, bad input, numpy landmarks, the examples."""

import os
import subprocess
import sys

import numpy as np
import pytest
from vtkmodules.util.misc import calldata_type
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.util.vtkConstants import VTK_STRING
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import vtkPolyData
from vtkmodules.vtkFiltersGeneral import vtkTransformPolyDataFilter
from vtkmodules.vtkFiltersSources import vtkSphereSource
from vtkmodules.vtkIOXML import vtkXMLPolyDataReader, vtkXMLPolyDataWriter

from csrbf import VTK_CSRBF_AFFINE_GLOBAL, VTK_CSRBF_AFFINE_NONE, vtkCSRBFTransform

HERE = os.path.dirname(os.path.abspath(__file__))


def vtk_points(array, dtype=np.float64):
    points = vtkPoints()
    points.SetData(numpy_to_vtk(np.ascontiguousarray(array, dtype=dtype), deep=True))
    return points


def read_points(path):
    reader = vtkXMLPolyDataReader()
    reader.SetFileName(str(path))
    reader.Update()
    return vtk_to_numpy(reader.GetOutput().GetPoints().GetData())


# Bit-for-bit cases: landmarks scattered in the unit cube, moved a little; the points to warp are
# the source landmarks first (they must land on their targets), then points in and around the
# cube. name, landmarks, points, point type, SupportRadius, AffineMode, Regularization.
CASES = [
    ("global_automatic_float", 60, 3000, np.float32, 0.0, VTK_CSRBF_AFFINE_GLOBAL, 0.0),
    ("local_fixed_double", 40, 2000, np.float64, 0.35, VTK_CSRBF_AFFINE_NONE, 0.0),
    ("global_regularised_double", 40, 2000, np.float64, 0.5, VTK_CSRBF_AFFINE_GLOBAL, 1e-3),
]


def write_case(path, seed, landmarks, points, dtype, radius, mode, regularization):
    rng = np.random.default_rng(seed)
    source = rng.uniform(0.0, 1.0, (landmarks, 3))
    target = source + rng.normal(0.0, 0.03, (landmarks, 3))
    cloud = np.concatenate([source, rng.uniform(-0.2, 1.2, (points, 3))]).astype(dtype)
    data = vtkPolyData()
    data.SetPoints(vtk_points(cloud, dtype))
    for name, array in (("SourceLandmarks", source), ("TargetLandmarks", target),
                        ("Settings", np.array([radius, mode, regularization]))):
        vtk_array = numpy_to_vtk(array, deep=True)
        vtk_array.SetName(name)
        data.GetFieldData().AddArray(vtk_array)
    writer = vtkXMLPolyDataWriter()
    writer.SetInputData(data)
    writer.SetFileName(str(path))
    assert writer.Write() == 1
    return cloud, target


@pytest.mark.parametrize("location", ["build", "prefix"])
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_python_gives_the_cpp_bits(case, location, tmp_path, request, build_dir,
                                   python_destination, tool):
    name, landmarks, points, dtype, radius, mode, regularization = case
    root = build_dir if location == "build" else request.getfixturevalue("installed_prefix")
    package_dir = os.path.join(root, python_destination)
    cloud, target = write_case(tmp_path / "case.vtp", CASES.index(case), landmarks, points, dtype,
                               radius, mode, regularization)

    subprocess.run([tool("CSRBF_TRANSFORM_REFERENCE"), tmp_path / "case.vtp",
                    tmp_path / "cpp.vtp"], check=True)
    env = dict(os.environ, PYTHONPATH=package_dir)
    run = subprocess.run([sys.executable, os.path.join(HERE, "transform_reference.py"),
                          tmp_path / "case.vtp", tmp_path / "py.vtp"],
                         env=env, check=True, capture_output=True, text=True)

    # The package and the library came from where they should.
    lines = run.stdout.split("\n")
    assert "package " + os.path.join(package_dir, "csrbf", "__init__.py") in lines
    libraries = [line for line in lines if line.startswith("library ")]
    assert len(libraries) == 1 and libraries[0].startswith("library " + os.path.join(root, "lib"))

    cpp, py = read_points(tmp_path / "cpp.vtp"), read_points(tmp_path / "py.vtp")
    assert cpp.dtype == dtype and py.dtype == dtype
    assert np.array_equal(cpp, py)
    # Not an identity: the source landmarks reach their targets (or near, when regularised).
    tolerance = 1e-5 if regularization == 0 else 0.02
    assert np.max(np.abs(py[:landmarks] - target)) < tolerance
    assert np.max(np.abs(py - cloud)) > 0.01


# Bad landmarks: source and target points (None: not set).
BAD_INPUTS = {
    "counts_differ": (np.eye(3).tolist() + [[0.0, 0.0, 0.0]], np.eye(3).tolist()),
    "no_landmarks": (None, None),
    "empty_sets": ([], []),
}


@pytest.mark.parametrize("name", list(BAD_INPUTS))
def test_bad_input_reports_an_error_and_leaves_the_identity(name):
    source, target = BAD_INPUTS[name]
    transform = vtkCSRBFTransform()
    if source is not None:
        transform.SetSourceLandmarks(vtk_points(np.reshape(source, (-1, 3))))
        transform.SetTargetLandmarks(vtk_points(np.reshape(target, (-1, 3))))
    errors = []

    @calldata_type(VTK_STRING)
    def on_error(caller, event, message):
        errors.append(message)

    transform.AddObserver("ErrorEvent", on_error)
    point = (0.25, -0.5, 2.0)
    assert transform.TransformPoint(point) == point
    assert len(errors) >= 1 and "vtkCSRBFTransform" in errors[0], errors
    cloud = np.random.default_rng(7).uniform(-1, 1, (100, 3))
    warped = vtkPoints()
    warped.SetDataTypeToDouble()
    transform.TransformPoints(vtk_points(cloud), warped)
    assert np.array_equal(vtk_to_numpy(warped.GetData()), cloud)
    assert transform.GetSupportRadiusInUse() == 0


def test_bad_input_without_an_observer_prints_the_error_and_goes_on():
    script = """
from vtkmodules.vtkCommonCore import vtkPoints
from csrbf import vtkCSRBFTransform
source, target = vtkPoints(), vtkPoints()
source.InsertNextPoint(0, 0, 0)
source.InsertNextPoint(1, 0, 0)
target.InsertNextPoint(0, 0, 0)
transform = vtkCSRBFTransform()
transform.SetSourceLandmarks(source)
transform.SetTargetLandmarks(target)
print(transform.TransformPoint(1, 2, 3))
"""
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "(1.0, 2.0, 3.0)\n"
    # VTK's error line: "ERR|" through loguru, "ERROR" through a plain output window.
    assert ("ERR|" in run.stderr or "ERROR" in run.stderr) and "vtkCSRBFTransform" in run.stderr


def test_numpy_landmarks_reach_their_targets():
    """As a new user would: a mesh, landmarks picked from it in numpy, warped in a pipeline."""
    sphere = vtkSphereSource()
    sphere.SetThetaResolution(48)
    sphere.SetPhiResolution(24)
    sphere.Update()
    mesh = vtk_to_numpy(sphere.GetOutput().GetPoints().GetData())
    rng = np.random.default_rng(3)
    ids = rng.choice(len(mesh), 40, replace=False)
    source = mesh[ids].astype(np.float64)
    target = source + rng.normal(0.0, 0.05, source.shape)

    transform = vtkCSRBFTransform()
    transform.SetSourceLandmarks(vtk_points(source))
    transform.SetTargetLandmarks(vtk_points(target))
    warp = vtkTransformPolyDataFilter()
    warp.SetInputConnection(sphere.GetOutputPort())
    warp.SetTransform(transform)
    warp.Update()
    warped = vtk_to_numpy(warp.GetOutput().GetPoints().GetData())

    diagonal = np.linalg.norm(mesh.max(axis=0) - mesh.min(axis=0))
    assert np.max(np.linalg.norm(warped[ids] - target, axis=1)) < 1e-5 * diagonal


def test_examples_give_the_same_mesh(tmp_path, tool):
    if not os.environ.get("CSRBF_WARP_MESH"):
        pytest.skip("the C++ example is not built (CSRBF_BUILD_EXAMPLES=OFF)")
    subprocess.run([tool("CSRBF_WARP_MESH"), tmp_path / "cpp.vtp"], check=True)
    subprocess.run([sys.executable, os.path.join(tool("CSRBF_EXAMPLES_DIR"), "warp_mesh.py"),
                    tmp_path / "py.vtp"], check=True)
    cpp, py = read_points(tmp_path / "cpp.vtp"), read_points(tmp_path / "py.vtp")
    assert np.array_equal(cpp, py)
    # The sphere (radius 0.5) has its top pulled up by half its height, to z = 1.
    assert abs(py[:, 2].max() - 1.0) < 1e-6 and abs(py[:, 2].min() + 0.5) < 0.01
