"""csrbf.Warp: the field and its Jacobian against a dense numpy solve, bad input, the GIL, and the
README's quick start from an installed prefix and from the repository's root."""

import os
import re
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkPoints

import csrbf
from csrbf import vtkCSRBFTransform

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


# The reference: the interpolation system formed densely and solved by LU in double precision.
def wendland(r, R):
    q = np.minimum(r / R, 1.0)
    return (1 - q) ** 4 * (4 * q + 1)


class DenseReference:
    """x + u(x), u(x) = sum_j phi(|x - s_j|) c_j (+ a_0 + A (x - m) / sigma), and its Jacobian."""

    def __init__(self, source, target, R, affine, regularization):
        self.s, self.R, self.affine = source, R, affine == "global"
        n = len(source)
        self.m = source.mean(axis=0)
        self.sigma = np.sqrt(np.mean(np.sum((source - self.m) ** 2, axis=1)))
        A = wendland(self.distances(source), R) + regularization * np.eye(n)
        rhs = target - source
        if self.affine:
            P = np.hstack([np.ones((n, 1)), (source - self.m) / self.sigma])
            A = np.block([[A, P], [P.T, np.zeros((4, 4))]])
            rhs = np.vstack([rhs, np.zeros((4, 3))])
        self.coef = np.linalg.solve(A, rhs)

    def distances(self, x):
        return np.linalg.norm(x[:, None, :] - self.s[None, :, :], axis=2)

    def __call__(self, x):
        n = len(self.s)
        y = x + wendland(self.distances(x), self.R) @ self.coef[:n]
        if self.affine:
            y += np.hstack([np.ones((len(x), 1)), (x - self.m) / self.sigma]) @ self.coef[n:]
        return y

    def jacobian(self, x):
        n = len(self.s)
        q = np.minimum(self.distances(x) / self.R, 1.0)
        slope = -20.0 * (1 - q) ** 3 / self.R ** 2  # phi'(r) / r
        difference = x[:, None, :] - self.s[None, :, :]  # [p, j, k] = x_pk - s_jk
        # J[p, i, k] = delta_ik + sum_j slope_pj (x_pk - s_jk) c_ji (+ A[k, i] / sigma)
        J = np.einsum("pj,pjk,ji->pik", slope, difference, self.coef[:n])
        J += np.eye(3)
        if self.affine:
            J += self.coef[n + 1:].T / self.sigma
        return J


def landmark_problem(seed, n_side=5):
    """Landmarks on a jittered unit grid (at least 0.4 apart), moved by up to 0.15."""
    rng = np.random.default_rng(seed)
    grid = np.stack(np.meshgrid(*[np.arange(n_side)] * 3, indexing="ij"), -1).reshape(-1, 3)
    source = grid + rng.uniform(-0.3, 0.3, grid.shape)
    target = source + rng.uniform(-0.15, 0.15, source.shape)
    points = rng.uniform(-1.0, n_side, (800, 3))
    return source, target, points


# seed, radius (0: automatic), affine, regularization
FIELD_CASES = [(1, 2.0, "global", 0.0), (2, 1.6, "none", 0.0), (3, 0.0, "global", 0.0),
               (4, 2.0, "global", 1e-2)]


@pytest.mark.parametrize("seed,radius,affine,regularization", FIELD_CASES)
def test_field_and_jacobian_match_the_dense_solve(seed, radius, affine, regularization):
    source, target, points = landmark_problem(seed)
    warp = csrbf.Warp(source, target, radius=radius, affine=affine, regularization=regularization)
    if radius:
        assert warp.radius == radius
    else:  # automatic: about 30 landmarks within reach on this grid
        assert 1.5 < warp.radius < 2.5
    reference = DenseReference(source, target, warp.radius, affine, regularization)
    extent = np.ptp(source, axis=0).max()

    moved = warp(points)
    assert moved.shape == points.shape and moved.dtype == np.float64
    assert np.max(np.abs(moved - reference(points))) < 1e-11 * extent
    landed = warp(source)
    assert np.max(np.abs(landed - reference(source))) < 1e-11 * extent
    if regularization == 0:
        assert np.max(np.abs(landed - target)) < 1e-11 * extent

    J = warp.jacobian(points)
    assert J.shape == (len(points), 3, 3) and J.dtype == np.float64
    assert np.max(np.abs(J - reference.jacobian(points))) < 1e-9
    # Not the identity anywhere it matters.
    assert np.max(np.abs(J - np.eye(3))) > 0.01


def test_a_point_gets_the_transforms_bits_whatever_array_it_comes_in():
    source, target, points = landmark_problem(21)
    warp = csrbf.Warp(source, target)
    expected = warp(points)
    # The transform itself, through VTK's own interface.
    transform = csrbf.vtkCSRBFTransform()
    landmarks = []
    for array, setter in ((source, transform.SetSourceLandmarks),
                          (target, transform.SetTargetLandmarks)):
        landmarks.append(vtkPoints())
        landmarks[-1].SetData(numpy_to_vtk(array, deep=True))
        setter(landmarks[-1])
    into, out = vtkPoints(), vtkPoints()
    into.SetData(numpy_to_vtk(points, deep=True))
    out.SetDataTypeToDouble()
    transform.TransformPoints(into, out)
    assert np.array_equal(vtk_to_numpy(out.GetData()), expected)
    # Lists, Fortran order, strided views: the same bits. float32: the same bits as its doubles.
    strided = np.zeros((len(points), 6))
    strided[:, ::2] = points
    for same in (points.tolist(), np.asfortranarray(points), strided[:, ::2]):
        assert np.array_equal(warp(same), expected)
    single = points.astype(np.float32)
    assert np.array_equal(warp(single), warp(single.astype(np.float64)))
    assert warp(np.zeros((0, 3))).shape == (0, 3)


def test_the_landmarks_are_the_ones_given_at_construction():
    source, target, points = landmark_problem(22)
    warp = csrbf.Warp(source, target)
    before = warp(points)
    source += 0.5
    target[:] = 0.0
    assert np.array_equal(warp(points), before)


GOOD = np.eye(3).tolist() + [[0.0, 0.0, 0.0]]
# name, keyword arguments, part of the message
BAD_WARPS = [
    ("flat_source", dict(source=[[0, 0]] * 4, target=GOOD), "source must have shape (n, 3)"),
    ("vector_target", dict(source=GOOD, target=[0, 0, 1]), "target must have shape (n, 3)"),
    ("counts_differ", dict(source=GOOD, target=GOOD[:3]), "source has 4 landmarks and target 3"),
    ("empty", dict(source=[], target=[]), "no landmarks"),
    ("empty_rows", dict(source=np.zeros((0, 3)), target=np.zeros((0, 3))), "no landmarks"),
    ("nan_source", dict(source=GOOD[:2] + [[0, np.nan, 0]] + GOOD[3:], target=GOOD),
     "source[2] is not finite"),
    ("inf_target", dict(source=GOOD, target=GOOD[:3] + [[np.inf, 0, 0]]),
     "target[3] is not finite"),
    ("words", dict(source=[["a", "b", "c"]], target=[[0, 0, 0]]),
     "source: not an array of numbers"),
    ("complex", dict(source=np.array(GOOD) * 1j, target=GOOD), "source: complex values"),
    ("ragged", dict(source=[[0, 0, 0], [1, 0]], target=GOOD[:2]),
     "source: not an array of numbers"),
    ("affine_unknown", dict(source=GOOD, target=GOOD, affine="local"),
     "affine must be 'global' or 'none', not 'local'"),
    ("affine_upper", dict(source=GOOD, target=GOOD, affine="GLOBAL"), "affine must be"),
    ("radius_negative", dict(source=GOOD, target=GOOD, radius=-1.0), "radius must be"),
    ("radius_nan", dict(source=GOOD, target=GOOD, radius=float("nan")), "radius must be"),
    ("radius_text", dict(source=GOOD, target=GOOD, radius="2"), "radius must be"),
    ("regularization_negative", dict(source=GOOD, target=GOOD, regularization=-0.1),
     "regularization must be"),
    ("coarse_radius_negative", dict(source=GOOD, target=GOOD, coarse_radius=-0.5),
     "coarse_radius must be"),
]


def test_coarse_radius_makes_levels_that_hit_every_landmark():
    """coarse_radius: the levels reported coarsest first, every landmark on its target, and the
    bits of vtkCSRBFTransform with the same settings."""
    rng = np.random.default_rng(8)
    direction = rng.normal(size=(3000, 3))
    source = direction / np.linalg.norm(direction, axis=1)[:, None]
    target = source + 0.05 * np.sin(3 * source[:, [1, 2, 0]])
    warp = csrbf.Warp(source, target, radius=0.15, affine="none", coarse_radius=0.9)
    radii = [radius for radius, _ in warp.levels]
    counts = [count for _, count in warp.levels]
    assert len(radii) == 4 and radii[0] == 0.9 and radii[-1] == 0.15 == warp.radius
    assert counts == sorted(counts) and counts[-1] == 3000
    assert np.abs(warp(source) - target).max() < 1e-9 * 2 * np.sqrt(3)
    assert "coarse_radius=0.9, 4 levels" in repr(warp)

    transform = vtkCSRBFTransform()
    for points, setter in ((source, transform.SetSourceLandmarks),
                           (target, transform.SetTargetLandmarks)):
        vtk_points = vtkPoints()
        vtk_points.SetData(numpy_to_vtk(points, deep=True))
        setter(vtk_points)
    transform.SetSupportRadius(0.15)
    transform.SetCoarseRadius(0.9)
    transform.SetAffineModeToNone()
    at = rng.uniform(-1.2, 1.2, (50, 3))
    expected = np.array([transform.TransformPoint(*p) for p in at])
    assert np.array_equal(warp(at), expected)


@pytest.mark.parametrize("name,kwargs,message", BAD_WARPS, ids=[c[0] for c in BAD_WARPS])
def test_bad_landmarks_raise_value_error_and_print_nothing(name, kwargs, message, capfd):
    with pytest.raises(ValueError) as raised:
        csrbf.Warp(**kwargs)
    assert message in str(raised.value)
    assert capfd.readouterr() == ("", "")


BAD_POINTS = [
    ("one_point_flat", [0.0, 0.0, 1.0], "points must have shape (n, 3), not (3,)"),
    ("two_columns", np.zeros((5, 2)), "points must have shape (n, 3), not (5, 2)"),
    ("three_dimensions", np.zeros((2, 3, 3)), "points must have shape (n, 3)"),
    ("nan", [[0, 0, 0], [0, np.nan, 0]], "points[1] is not finite"),
    ("words", [["x", "y", "z"]], "points: not an array of numbers"),
]


@pytest.mark.parametrize("name,points,message", BAD_POINTS, ids=[c[0] for c in BAD_POINTS])
@pytest.mark.parametrize("method", ["__call__", "jacobian"])
def test_bad_points_raise_value_error_and_print_nothing(name, points, message, method, capfd):
    warp = csrbf.Warp(GOOD, GOOD[:3] + [[0.0, 0.0, 0.5]])
    with pytest.raises(ValueError) as raised:
        getattr(warp, method)(points)
    assert message in str(raised.value)
    assert capfd.readouterr() == ("", "")


def test_merged_landmarks_warn_through_python_and_print_nothing(capfd):
    with pytest.warns(RuntimeWarning, match="same place with different targets"):
        warp = csrbf.Warp(GOOD + [GOOD[0]], GOOD + [[0.0, 0.0, 0.2]])
    # Landmark 0 goes to the mean of its two targets, (1, 0, 0) and (0, 0, 0.2).
    assert np.allclose(warp([GOOD[0]]), [[0.5, 0.0, 0.1]], rtol=0, atol=1e-12)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("work", ["solve", "call"])
def test_other_threads_run_while_it_computes(work):
    """The GIL is released: the main thread keeps counting while a thread solves or warps."""
    rng = np.random.default_rng(5)
    source = rng.uniform(0, 1, (50_000 if work == "solve" else 200, 3))
    target = source + rng.normal(0, 0.01, source.shape)
    warp = csrbf.Warp(source[:200], target[:200])
    points = rng.uniform(0, 1, (1_000_000, 3))
    started, done = threading.Event(), []

    def compute():
        started.set()
        begin = time.perf_counter()
        if work == "solve":
            csrbf.Warp(source, target)
        else:
            warp(points)
        done.append(time.perf_counter() - begin)

    worker = threading.Thread(target=compute)
    worker.start()
    started.wait()
    counted = 0
    while worker.is_alive():
        counted += 1
    worker.join()
    # Holding the GIL through the computation, the worker would let this loop run only at its
    # switch interval (5 ms), a few hundred steps at most.
    assert done[0] > 0.1, done
    assert counted > 100_000 * done[0], (counted, done)


@pytest.mark.parametrize("where", ["installed prefix", "repository root"])
def test_the_readme_quick_start_prints_what_it_says(where, request, build_dir,
                                                    python_destination):
    """The numpy quick start, as the README writes it: from a `cmake --install` prefix, and from
    the build tree with Python started in the repository's root (where the sources' folders must
    not shadow the built package)."""
    with open(README) as readme:
        text = readme.read()
    found = re.search(r"```python\n(import csrbf\n.*?)```\n\nprints\n\n```text\n(.*?)```", text,
                      re.S)
    assert found, "the README has no numpy quick start followed by its output"
    code, expected = found.groups()
    assert len(code.strip().split("\n")) == 3
    if where == "installed prefix":
        cwd = request.getfixturevalue("installed_prefix")
        path = os.path.join(cwd, python_destination)
    else:
        cwd = os.path.dirname(os.path.abspath(README))
        path = os.path.relpath(os.path.join(build_dir, python_destination), cwd)
    env = dict(os.environ, PYTHONPATH=path)
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         cwd=cwd)
    assert run.returncode == 0 and run.stderr == "", run.stderr
    assert run.stdout == expected
