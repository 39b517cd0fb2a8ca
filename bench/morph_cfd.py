#!/usr/bin/python3
"""Morph a CFD-scale tetrahedral mesh with csrbf_warp and with OpenFOAM's moveMesh, side by side.

    /usr/bin/python3 bench/morph_cfd.py WORK_DIR [--csrbf-warp PATH] [--small]
        [--json OUT.json] [--markdown OUT.md] [--performance docs/PERFORMANCE.md]
        [--picture PNG [--picture-amplitude A] [--picture-only]]

The case, as a flow solver would have it: CGAL's fandisk (a CAD part, Debian's libcgal-demo) in
a box of twice its extent in every direction, the space between them cut into tetrahedra by
tetgen (Debian's tetgen), the part a hole: 1.5 x 10^6 tetrahedra and 2.2 x 10^5 boundary points,
or with --small 1.2 x 10^5 tetrahedra (SIZES below). WORK_DIR/mesh.vtu is the mesh (its point i
is tetgen's node i, and OpenFOAM's point i), WORK_DIR/boundary.vtp its boundary surface, every
boundary point, with the point array "displacement" of the nominal case, a = 1.

The displacement at amplitude a: the box stays, the part bends and twists, a times NOMINAL_SCALE
times the displacement of examples/morph_volume_mesh.py's moderate case over the part's own
bounds. At a = 1 the part's far end rises by 0.25 % of its diagonal and twists by about half a
degree: what csrbf_warp takes at the small radius, its nominal run, without turning a cell over
(on the small mesh up to a = 2.7).

The runs, each timed by GNU time (wall, user + system time, peak resident memory), each output
read back as an unstructured grid and measured here:

  csrbf_warp   one level at the small radius (0.02 of the mesh's diagonal d) and at 0.1 d
               (skipped, with the reason, when the time or memory estimated from the first does
               not fit); with --coarse-radius 0.25 d when csrbf_warp --help lists it, with the
               automatic fine radius and with 0.02 d. Always with --allow-folds, so that a
               folded mesh is written and measured too.
  moveMesh     OpenFOAM's displacementLaplacian motion solver (uniform diffusivity) on the same
               mesh (tetgenToFoam) and the same boundary displacement (fixedValue on the patch),
               in one step and ramped over 5 (the boundary at a k / 5 at step k), on 1 process
               and on 2 (decomposePar, mpirun, reconstructPar); and on 1 process with the
               quadratic inverse distance diffusivity, which keeps the cells near the moving part
               stiffer.

For each output: the largest distance of a boundary point from its target over d; by VTK's
vtkMeshQuality (tetrahedron scaled Jacobian, the same measure for every output) the cells at or
below 0, the worst value and the 1st percentile; and the largest amplitude a before the first
inverted cell. That last comes from a bisection on a in (0, SWEEP_HIGH] to two significant
digits, on 1 process (with --small, no run of a sweep starts after a minute of it). The morphs
of csrbf_warp and of the one-step moveMesh are linear in a: there the bisection starts from the
bracket their output at a = 1 predicts (the first a at which a tetrahedron's volume, a cubic in
a, reaches 0), and two runs confirm it.

Writes the table (markdown) to --markdown, every figure to --json, and prints the table; with
--performance, also rewrites the volume morph's part of docs/PERFORMANCE.md (the targets, the
table and its notes, the picture).

With --picture (run it under xvfb-run), the README's picture: the cells that the plane through
the part's middle cuts, before and after the morph at amplitude A (default
PICTURE_AMPLITUDE), coloured by scaled Jacobian: tetgen's mesh, csrbf_warp's multilevel field
(--coarse-radius 0.25 d) and the ramped moveMesh on 1 process. --picture-only skips the
table's runs.
"""

import argparse
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
import textwrap
import time

import numpy as np
from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
from vtkmodules.vtkCommonCore import vtkPoints
from vtkmodules.vtkCommonDataModel import VTK_TETRA, vtkCellArray, vtkUnstructuredGrid
from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter
from vtkmodules.vtkIOXML import (
    vtkXMLPolyDataWriter,
    vtkXMLUnstructuredGridReader,
    vtkXMLUnstructuredGridWriter,
)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "examples"))
import morph_volume_mesh as example  # noqa: E402 (the mesh helpers and the moderate case)
from sections import rewrite_section  # noqa: E402 (bench/, the script's folder)

# The mesh, full and --small: the part's surface split `subdivisions` times, the box's faces
# a grid of triangles `box_spacing` (times the part's diagonal) apart, then tetgen with these
# switches (q the radius-edge bound; tetgen adds points on the surfaces where it needs them).
# Full: 1.5 x 10^6 tetrahedra, 2.2 x 10^5 boundary points, most of them on the box: a part this
# dense would give csrbf_warp's small radius some 1000 landmarks within reach of each, a matrix
# of more memory than this machine has (tetgen 1.5.0 also crashes on the part split twice).
SIZES = {
    "full": {"subdivisions": 1, "box_spacing": 0.0062, "tetgen": "q1.4"},
    "small": {"subdivisions": 0, "box_spacing": 0.055, "tetgen": "q1.4"},
}
BOX_MARGIN = 0.5          # the box: the part's bounds widened by this times its extent each side
NOMINAL_SCALE = 0.05      # a = 1: this times the example's moderate displacement
SMALL_RADIUS = 0.02       # csrbf_warp's radii, in mesh diagonals
LARGE_RADIUS = 0.1
COARSE_RADIUS = 0.25
RAMP_STEPS = 5
SWEEP_HIGH = 32.0         # the amplitude sweep's upper end
SMALL_SWEEP_BUDGET = 60   # --small: no run of a sweep starts after this many seconds of it
TIME_LIMIT = 15 * 60      # skip a run estimated to take longer (s)
PICTURE_AMPLITUDE = 12.0  # the picture's morph: between the ramped moveMesh's limit and ours
FOAM = "/usr/share/openfoam"
# moveMesh's displacementLaplacian diffusivity, on 1 and 2 processes; the second, on 1 process
DIFFUSIVITY = "uniform"
SECOND_DIFFUSIVITY = "quadratic inverseDistance (defaultFaces)"
PACKAGES = ["tetgen", "libcgal-demo", "openfoam", "time", "openmpi-bin"]


def ensure_packages(packages):
    """Installs the Debian packages that are missing (as root), or stops with the command."""
    missing = [p for p in packages if subprocess.run(
        ["dpkg-query", "-W", "-f=${Status}", p], capture_output=True, text=True).stdout
        != "install ok installed"]
    if not missing:
        return
    command = ["apt-get", "install", "-y", "--no-install-recommends"] + missing
    if os.geteuid() != 0:
        sys.exit("missing packages; as root: apt-get update && " + " ".join(command))
    print("installing " + " ".join(missing), flush=True)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run(command + ["-qq"], check=True, env=env, stdout=subprocess.DEVNULL)


def read_off(path):
    """The points and triangles of an OFF file."""
    with open(path) as f:
        words = f.read().split()
    points, faces = int(words[1]), int(words[2])
    xyz = np.array(words[4:4 + 3 * points], dtype=np.float64).reshape(-1, 3)
    polygons = np.array(words[4 + 3 * points:4 + 3 * points + 4 * faces], dtype=np.int64)
    polygons = polygons.reshape(-1, 4)
    assert np.all(polygons[:, 0] == 3), path + ": not all triangles"
    return xyz, polygons[:, 1:]


def split_by_midpoints(points, triangles):
    """Each triangle into four at its edges' midpoints: the same surface, four times the facets."""
    edges = np.sort(np.concatenate([triangles[:, [0, 1]], triangles[:, [1, 2]],
                                    triangles[:, [2, 0]]]), axis=1)
    unique, index = np.unique(edges, axis=0, return_inverse=True)
    middle = len(points) + index.reshape(3, -1).T
    points = np.vstack([points, (points[unique[:, 0]] + points[unique[:, 1]]) / 2])
    a, b, c = triangles.T
    ab, bc, ca = middle.T
    return points, np.vstack([np.c_[a, ab, ca], np.c_[ab, b, bc], np.c_[ca, bc, c],
                              np.c_[ab, bc, ca]])


def read_tetgen(path, columns):
    """A tetgen .node or .ele file: its rows (index column dropped), as float64."""
    with open(path) as f:
        header = f.readline()
        body = f.read()
    rows = int(header.split()[0])
    body = body[:body.find("#")] if "#" in body else body
    table = np.array(body.split(), dtype=np.float64).reshape(rows, columns + 1)
    return table[:, 1:]


def inside_point(surface, work):
    """A point inside the closed surface: the centroid of a tetrahedron tetgen makes of it."""
    subprocess.run(["tetgen", "-pzQ", surface], check=True, cwd=work, stdout=subprocess.DEVNULL)
    prefix = os.path.splitext(surface)[0] + ".1"
    nodes = read_tetgen(prefix + ".node", 3)
    first = read_tetgen(prefix + ".ele", 4)[0].astype(np.int64)
    return nodes[first].mean(axis=0)


def box_surface(low, high, spacing):
    """The box's six faces as grids of triangles about spacing apart, sharing the points of
    their edges: (points, triangles)."""
    points, triangles, count = [], [], 0
    for axis in range(3):
        u, v = [k for k in range(3) if k != axis]
        gu, gv = np.meshgrid(*[np.linspace(low[k], high[k], 1 + max(1, math.ceil(
            (high[k] - low[k]) / spacing))) for k in (u, v)], indexing="ij")
        index = np.arange(gu.size).reshape(gu.shape)
        a, b = index[:-1, :-1].ravel(), index[1:, :-1].ravel()
        c, d = index[1:, 1:].ravel(), index[:-1, 1:].ravel()
        for side in (low[axis], high[axis]):
            face = np.empty((gu.size, 3))
            face[:, u], face[:, v], face[:, axis] = gu.ravel(), gv.ravel(), side
            points.append(face)
            triangles.append(np.vstack([np.c_[a, b, c], np.c_[a, c, d]]) + count)
            count += gu.size
    # the faces' grids share their edges' coordinates exactly
    unique, index = np.unique(np.vstack(points), axis=0, return_inverse=True)
    return unique, index.ravel()[np.vstack(triangles)]


def write_smesh(path, points, triangles, hole):
    """tetgen's .smesh: points, triangles as facets, and one hole."""
    with open(path, "w") as out:
        out.write("%d 3 0 0\n" % len(points))
        out.write("".join("%d %.17g %.17g %.17g\n" % (i, x, y, z)
                          for i, (x, y, z) in enumerate(points)))
        out.write("%d 0\n" % len(triangles))
        out.write("".join("3 %d %d %d\n" % tuple(t) for t in triangles))
        out.write("1\n0 %.17g %.17g %.17g\n0\n" % tuple(hole))


def part_in_box(size, work):
    """The part in its box, tetrahedralised: (points, tetrahedra, part bounds, box bounds, the
    tetgen prefix, seconds)."""
    name = "fandisk"
    surface = os.path.join(work, name + ".off")
    with tarfile.open(example.CGAL_DATA) as data:
        with open(surface, "wb") as out:
            out.write(data.extractfile("data/meshes/%s.off" % name).read())
    points, triangles = read_off(surface)
    hole = inside_point(surface, work)
    for _ in range(size["subdivisions"]):
        points, triangles = split_by_midpoints(points, triangles)
    low, high = points.min(axis=0), points.max(axis=0)
    box = (low - BOX_MARGIN * (high - low), high + BOX_MARGIN * (high - low))
    box_points, box_triangles = box_surface(
        box[0], box[1], size["box_spacing"] * np.linalg.norm(high - low))
    smesh = os.path.join(work, "case.smesh")
    write_smesh(smesh, np.vstack([points, box_points]),
                np.vstack([triangles, box_triangles + len(points)]), hole)
    start = time.monotonic()
    subprocess.run(["tetgen", "-pzQ" + size["tetgen"], smesh], check=True, cwd=work,
                   stdout=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    prefix = os.path.join(work, "case.1")
    nodes = read_tetgen(prefix + ".node", 3)
    tetrahedra = read_tetgen(prefix + ".ele", 4).astype(np.int64)
    return nodes, tetrahedra, (low, high), box, prefix, seconds


def unstructured_grid(points, tetrahedra):
    grid = vtkUnstructuredGrid()
    vtk_points = vtkPoints()
    vtk_points.SetData(numpy_to_vtk(points, deep=True))
    grid.SetPoints(vtk_points)
    offsets = numpy_to_vtk(np.arange(0, 4 * len(tetrahedra) + 1, 4, dtype=np.int64), deep=True)
    connectivity = numpy_to_vtk(tetrahedra.ravel().astype(np.int64), deep=True)
    cells = vtkCellArray()
    cells.SetData(offsets, connectivity)
    grid.SetCells(VTK_TETRA, cells)
    return grid


def with_points(grid, points):
    """The grid's cells on other points."""
    moved = vtkUnstructuredGrid()
    moved.ShallowCopy(grid)
    vtk_points = vtkPoints()
    vtk_points.SetData(numpy_to_vtk(np.ascontiguousarray(points), deep=True))
    moved.SetPoints(vtk_points)
    return moved


def read_points(path):
    reader = vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    return reader.GetOutput()


def bend_and_twist(points, part_bounds, box, amplitude):
    """The boundary displacement at amplitude a: the part bends and twists, the box stays."""
    low, high = part_bounds
    bounds = [v for pair in zip(low, high) for v in pair]
    displacement = amplitude * NOMINAL_SCALE * example.moderate(points, bounds)
    tolerance = 1e-9 * np.linalg.norm(box[1] - box[0])
    on_box = np.any((np.abs(points - box[0]) <= tolerance)
                    | (np.abs(points - box[1]) <= tolerance), axis=1)
    displacement[on_box] = 0
    return displacement


def quality_figures(grid):
    """Cells with a scaled Jacobian <= 0, the worst, the 1st percentile."""
    jacobians = example.scaled_jacobians(grid)
    return {"inverted": int(np.sum(jacobians <= 0)), "worst": float(jacobians.min()),
            "percentile1": float(np.percentile(jacobians, 1))}


def volume_cubics(points, displacement, tetrahedra):
    """Six times each tetrahedron's volume on points + a * displacement, a cubic in a: its
    coefficients, lowest first, [4, tetrahedra]."""
    cubics = np.zeros((4, len(tetrahedra)))
    for start in range(0, len(tetrahedra), 200000):
        t = tetrahedra[start:start + 200000]
        edges = [points[t[:, 1:]] - points[t[:, :1]],
                 displacement[t[:, 1:]] - displacement[t[:, :1]]]
        # det(E0 + a E1) = sum over the subsets of columns taken from E1 of a^(their count)
        # times that determinant
        for mask in range(8):
            c = [edges[(mask >> k) & 1][:, k] for k in range(3)]
            cubics[bin(mask).count("1"), start:start + len(t)] += np.einsum(
                "ij,ij->i", c[0], np.cross(c[1], c[2]))
    return cubics


def first_inversion(cubics, amplitudes):
    """The index of the first amplitude at which some volume is at or below 0, or None."""
    for j, a in enumerate(amplitudes):
        if np.any(cubics[0] + a * (cubics[1] + a * (cubics[2] + a * cubics[3])) <= 0):
            return j
    return None


def predicted_threshold(points, moved, tetrahedra):
    """For a morph linear in a, from its output at a = 1: the largest a up to SWEEP_HIGH, on a
    grid of 1/1000, before a tetrahedron turns over (SWEEP_HIGH when none does; a tetrahedron
    that turns over and back within 0.1 is missed)."""
    cubics = volume_cubics(points, moved - points, tetrahedra)
    coarse = np.linspace(0, SWEEP_HIGH, int(SWEEP_HIGH * 10) + 1)
    j = first_inversion(cubics, coarse)
    if j is None:
        return SWEEP_HIGH
    if j == 0:
        return 0.0
    fine = np.linspace(coarse[j - 1], coarse[j], 101)
    return float(fine[first_inversion(cubics, fine) - 1])


def two_digits_unit(a):
    """The step of a's second significant digit."""
    return 10.0 ** (math.floor(math.log10(a)) - 1)


def largest_amplitude(inverts, known, guess=None, budget=None):
    """Bisection for the largest a in (0, SWEEP_HIGH] before the first inverted cell, to two
    significant digits. inverts(a) runs the morph at a; known holds results already measured
    ({a: inverted}); a guess (a predicted threshold) is tried first, at its two significant
    digits and one step of the second digit above. With a budget (s), no run starts after it
    is spent (the bracket may then be wider). Returns the largest a that does not invert, the
    bracket [a, the least a that inverts or None], the runs, and whether the budget cut it."""
    results = dict(known)
    start = time.monotonic()

    def bracket():
        low = max([a for a, bad in results.items() if not bad], default=0.0)
        high = min([a for a, bad in results.items() if bad and a > low], default=None)
        return low, high

    def test(a):
        a = float("%.3g" % a)
        if a not in results:
            results[a] = inverts(a)

    if guess is not None and guess > 0:
        unit = two_digits_unit(guess)
        for a in (math.floor(guess / unit) * unit, (math.floor(guess / unit) + 1) * unit):
            low, high = bracket()
            if low < a < (math.inf if high is None else high) and a <= SWEEP_HIGH:
                test(a)
    low, high = bracket()
    if high is None:
        test(SWEEP_HIGH)
        low, high = bracket()
        if high is None:
            return SWEEP_HIGH, [SWEEP_HIGH, None], len(results) - len(known), False
    cut = False
    while (low == 0 and high > 1e-3) or (low > 0 and high - low > 1.001 * two_digits_unit(low)):
        if budget is not None and time.monotonic() - start > budget:
            cut = True
            break
        test((low + high) / 2)
        low, high = bracket()
    return low, [low, high], len(results) - len(known), cut


def slug(text):
    """text as a file name."""
    return re.sub(r"\W+", "_", text).strip("_")


def timed(command, log, cwd=None, env=None):
    """Runs command under GNU time, its output into log: (exit status, wall s, CPU s, peak MB)."""
    figures = log + ".time"
    with open(log, "w") as out:
        run = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", figures] + command,
                             stdout=out, stderr=subprocess.STDOUT, cwd=cwd, env=env)
    return (run.returncode,) + time_figures(figures)


def time_figures(path):
    """GNU time's wall s, user + system s and peak MB from its -f "%e %U %S %M" file."""
    with open(path) as f:
        wall, user, system, peak = f.read().split("\n")[-2].split()
    return float(wall), float(user) + float(system), float(peak) / 1024


class Case:
    """The mesh, its boundary and what every run is measured against."""

    def __init__(self, work, size):
        self.work = work
        points, tetrahedra, part, box, prefix, seconds = part_in_box(size, work)
        grid = unstructured_grid(points, tetrahedra)
        if np.sum(volume_cubics(points, np.zeros_like(points), tetrahedra)[0] < 0) * 2 > len(
                tetrahedra):
            # tetgen's order of corners is the other hand of VTK's
            tetrahedra = tetrahedra[:, [0, 2, 1, 3]]
            grid = unstructured_grid(points, tetrahedra)
        self.points, self.tetrahedra, self.grid = points, tetrahedra, grid
        self.part, self.box, self.prefix = part, box, prefix
        self.diagonal = float(np.linalg.norm(box[1] - box[0]))
        self.mesh = os.path.join(work, "mesh.vtu")
        example.write(vtkXMLUnstructuredGridWriter, grid, self.mesh)
        surface = vtkDataSetSurfaceFilter()
        surface.SetInputData(grid)
        surface.PassThroughPointIdsOn()
        surface.Update()
        self.surface = surface.GetOutput()
        self.ids = vtk_to_numpy(self.surface.GetPointData().GetArray("vtkOriginalPointIds"))
        self.ids = self.ids.astype(np.int64)
        nominal = self.displacement(1.0)
        self.moving = int(np.sum(np.any(nominal != 0, axis=1)))
        self.boundary = self.boundary_file(1.0, os.path.join(work, "boundary.vtp"))
        self.before = quality_figures(grid)
        self.facts = {
            "surface": "fandisk", "subdivisions": size["subdivisions"],
            "box_spacing": size["box_spacing"],
            "tetgen": "-pzQ" + size["tetgen"], "tetgen_s": round(seconds, 1),
            "points": len(points), "tetrahedra": len(tetrahedra),
            "boundary_points": len(self.ids), "moving_boundary_points": self.moving,
            "diagonal": self.diagonal, "part_diagonal": float(np.linalg.norm(part[1] - part[0])),
            "before": self.before,
        }

    def displacement(self, amplitude):
        """The boundary points' displacement at amplitude a, in the order of self.ids."""
        return bend_and_twist(self.points[self.ids], self.part, self.box, amplitude)

    def boundary_file(self, amplitude, path):
        example.write(vtkXMLPolyDataWriter,
                      example.boundary_with(self.surface, self.displacement(amplitude)), path)
        return path

    def measure(self, grid, amplitude):
        """The figures of a morphed mesh: boundary error and cell quality."""
        moved = vtk_to_numpy(grid.GetPoints().GetData()).astype(np.float64)
        target = self.points[self.ids] + self.displacement(amplitude)
        error = np.linalg.norm(moved[self.ids] - target, axis=1) / self.diagonal
        return dict(quality_figures(grid), boundary_error=float(error.max()),
                    boundary_points_off=int(np.sum(error > 1e-8))), moved


class CsrbfWarp:
    """csrbf_warp with a set of options."""

    def __init__(self, case, program, label, options):
        self.case, self.program, self.label, self.options = case, program, label, options
        self.folder = os.path.join(case.work, slug(label))
        os.makedirs(self.folder, exist_ok=True)
        self.linear, self.processes = True, 1

    def run(self, amplitude, keep=False):
        """Morphs at amplitude a: the figures, and the morphed points."""
        boundary = self.case.boundary if amplitude == 1.0 else self.case.boundary_file(
            amplitude, os.path.join(self.folder, "boundary.vtp"))
        output = os.path.join(self.folder, "morphed.vtu")
        log = os.path.join(self.folder, "a%g.log" % amplitude)
        status, wall, cpu, peak = timed(
            [self.program, self.case.mesh, boundary, output, "--array", "displacement",
             "--allow-folds"] + self.options, log)
        if status != 0:
            with open(log) as f:
                raise RuntimeError("%s exit %d:\n%s" % (self.label, status, f.read()))
        figures, moved = self.case.measure(read_points(output), amplitude)
        if not keep:
            os.remove(output)
        with open(log) as f:
            report = f.read()
        figures.update(wall=wall, cpu=cpu, peak_mb=peak, processes=1)
        for name, pattern in (("radius", r"radius ([0-9.eE+-]+)"), ("levels", r"(\d+) levels"),
                              ("solve_ms", r"solve ([0-9.eE+-]+) ms"),
                              ("warp_ms", r"warp ([0-9.eE+-]+) ms")):
            found = re.search(pattern, report)
            figures[name] = float(found.group(1)) if found else None
        return figures, moved


def foam_dictionary(path, foam_class, body):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("FoamFile { version 2.0; format ascii; class %s; object %s; }\n%s" % (
            foam_class, os.path.basename(path), body))


def read_foam_lists(path, widths):
    """The lists of a binary OpenFOAM file, one array for each entry of widths: 3 for a list of
    vectors (float64), 1 for a list of labels (32 bits)."""
    with open(path, "rb") as f:
        data = f.read()
    header_end = data.index(b"}", data.index(b"FoamFile"))
    assert re.search(rb"format\s+binary", data[:header_end]), path + ": not binary"
    assert b"label=32;scalar=64" in data[:header_end], path + ": not 32-bit labels, doubles"
    lists, position = [], header_end
    for width in widths:
        count = re.compile(rb"(\d+)\s*\(").search(data, position)
        n, start = int(count.group(1)), count.end()
        if width == 3:
            lists.append(np.frombuffer(data, "<f8", 3 * n, start).reshape(n, 3).copy())
        else:
            lists.append(np.frombuffer(data, "<i4", n, start).astype(np.int64))
        position = start + n * (24 if width == 3 else 4)
    return lists


def patch_points(folder):
    """The points of the patch defaultFaces in the mesh of folder (a case or one processor's
    part), in the order of a point field's values on it (its faces' points, each where it first
    appears), as indices of tetgen's nodes."""
    mesh = os.path.join(folder, "constant", "polyMesh")
    with open(os.path.join(mesh, "boundary"), errors="replace") as f:
        patch = re.search(r"defaultFaces\s*\{([^}]*)\}", f.read()).group(1)
    faces = int(re.search(r"nFaces\s+(\d+)", patch).group(1))
    start = int(re.search(r"startFace\s+(\d+)", patch).group(1))
    offsets, labels = read_foam_lists(os.path.join(mesh, "faces"), [1, 1])
    used = labels[offsets[start]:offsets[start + faces]]
    _, first = np.unique(used, return_index=True)
    points = used[np.sort(first)]
    addressing = os.path.join(mesh, "pointProcAddressing")
    if os.path.exists(addressing):
        points = read_foam_lists(addressing, [1])[0][points]
    return points


def write_point_displacement(path, values):
    """pointDisplacement: the values on the patch defaultFaces fixed, in its points' order."""
    foam_dictionary(path, "pointVectorField", """
dimensions [0 1 0 0 0 0 0];
internalField uniform (0 0 0);
boundaryField
{
    defaultFaces
    {
        type fixedValue;
        value nonuniform List<vector> %d
(
%s
);
    }
    "procBoundary.*" { type processor; }
}
""" % (len(values), "".join("(%.17g %.17g %.17g)\n" % tuple(v) for v in values)))


class FoamCase:
    """An OpenFOAM case of the mesh for moveMesh's displacementLaplacian on some processes."""

    def __init__(self, case, processes, diffusivity):
        self.case, self.processes, self.diffusivity = case, processes, diffusivity
        self.folder = os.path.join(case.work, "foam_%s_%d" % (slug(diffusivity), processes))
        # Open MPI busy-waits by default: on a machine shared with other work a rank that waits
        # spins on a core the other rank needs. mpi_yield_when_idle lets it yield.
        self.env = dict(os.environ, WM_PROJECT_DIR=FOAM, OMPI_ALLOW_RUN_AS_ROOT="1",
                        OMPI_ALLOW_RUN_AS_ROOT_CONFIRM="1", OMPI_MCA_mpi_yield_when_idle="1")
        self.seconds = {}
        shutil.rmtree(self.folder, ignore_errors=True)
        system = os.path.join(self.folder, "system")
        self.control(1)
        foam_dictionary(os.path.join(system, "fvSchemes"), "dictionary", """
ddtSchemes { default Euler; }
gradSchemes { default Gauss linear; }
divSchemes { default none; }
laplacianSchemes { default Gauss linear corrected; }
interpolationSchemes { default linear; }
snGradSchemes { default corrected; }
""")
        # Tolerance 1e-30: at 1e-10, PCG may stop after one iteration with the points unmoved.
        foam_dictionary(os.path.join(system, "fvSolution"), "dictionary", """
solvers
{
    cellDisplacement { solver PCG; preconditioner DIC; tolerance 1e-30; relTol 0;
                       maxIter 3000; }
}
""")
        foam_dictionary(os.path.join(system, "decomposeParDict"), "dictionary", """
numberOfSubdomains %d;
method simple;
simpleCoeffs { n (%d 1 1); delta 0.001; }
""" % (processes, processes))
        foam_dictionary(os.path.join(self.folder, "constant", "dynamicMeshDict"), "dictionary",
                        """
dynamicFvMesh dynamicMotionSolverFvMesh;
motionSolverLibs ("libfvMotionSolvers.so");
motionSolver displacementLaplacian;
displacementLaplacianCoeffs { diffusivity %s; }
""" % diffusivity)
        os.makedirs(os.path.join(self.folder, "0"))
        self.seconds["tetgenToFoam"] = self.tool(["tetgenToFoam", "-noFaceFile", case.prefix])
        points = read_foam_lists(os.path.join(self.folder, "constant", "polyMesh", "points"),
                                 [3])[0]
        assert np.array_equal(points, case.points), "OpenFOAM's points are not tetgen's nodes"
        self.parts = [self.folder]
        if processes > 1:
            self.seconds["decomposePar"] = self.tool(["decomposePar", "-force"])
            self.parts = [os.path.join(self.folder, "processor%d" % k) for k in range(processes)]
        # Where each part's values of pointDisplacement on the patch come from.
        self.patches = [patch_points(part) for part in self.parts]

    def tool(self, command):
        """Runs an OpenFOAM tool in the case; its wall time."""
        log = os.path.join(self.folder, command[0] + ".log")
        status, wall, _, _ = timed(command, log, cwd=self.folder, env=self.env)
        if status != 0:
            with open(log) as f:
                raise RuntimeError("%s exit %d:\n%s" % (command[0], status, f.read()[-3000:]))
        return wall

    def control(self, end):
        """controlDict: from the latest time to end, in steps of 1, each written in binary."""
        foam_dictionary(os.path.join(self.folder, "system", "controlDict"), "dictionary", """
application moveMesh;
startFrom latestTime;
startTime 0;
stopAt endTime;
endTime %d;
deltaT 1;
writeControl timeStep;
writeInterval 1;
writeFormat binary;
writePrecision 17;
writeCompression off;
timeFormat general;
timePrecision 6;
runTimeModifiable false;
""" % end)

    def clear(self):
        """Removes the time folders of an earlier run."""
        for folder in self.parts:
            for name in os.listdir(folder):
                if re.fullmatch(r"[0-9.e+-]+", name) and name != "0":
                    shutil.rmtree(os.path.join(folder, name))

    def move(self, log):
        """One run of moveMesh: (exit status, wall s, CPU s, peak MB; on several processes
        their peaks added)."""
        if self.processes == 1:
            return timed(["moveMesh"], log, cwd=self.folder, env=self.env)
        # Each rank runs under its own GNU time, for its own peak memory.
        ranks = log + ".rank"
        status, wall, cpu, _ = timed(
            ["mpirun", "-np", str(self.processes), "--bind-to", "none", "sh", "-c",
             'exec /usr/bin/time -f "%e %U %S %M" -o "$0.$OMPI_COMM_WORLD_RANK" '
             'moveMesh -parallel', ranks], log, cwd=self.folder, env=self.env)
        return status, wall, cpu, sum(time_figures("%s.%d" % (ranks, k))[2]
                                      for k in range(self.processes) if status == 0)


class MoveMesh:
    """OpenFOAM's moveMesh in a case, in one step or ramped over several.

    The patch's displacement is a fixedValue list in its points' order. A ramp runs moveMesh
    once a step, from the time before with the next step's values written into it: the same
    as one run over all steps (the motion from the points of constant/polyMesh, the Laplacian
    on the mesh of the time before, its solution there the first guess), without
    timeVaryingMappedFixedValue, whose nearest-point mapping compares every point of the patch
    with every sample point (on 2 x 10^5 points it took minutes, the solve seconds)."""

    def __init__(self, foam, steps):
        self.foam, self.steps = foam, steps
        self.label = "moveMesh, %s, %s" % (foam.diffusivity,
                                           "1 step" if steps == 1 else "%d steps" % steps)
        self.linear, self.processes = steps == 1, foam.processes

    def run(self, amplitude, keep=False):
        """Morphs at amplitude a: the figures, and the morphed points."""
        foam, case = self.foam, self.foam.case
        foam.clear()
        every = np.zeros_like(case.points)
        figures = {"wall": 0.0, "cpu": 0.0, "peak_mb": 0.0, "processes": foam.processes}
        text = ""
        for step in range(1, self.steps + 1):
            every[case.ids] = case.displacement(amplitude * step / self.steps)
            for part, points in zip(foam.parts, foam.patches):
                write_point_displacement(os.path.join(part, str(step - 1), "pointDisplacement"),
                                         every[points])
            foam.control(step)
            log = os.path.join(foam.folder, "moveMesh-a%g-%d.log" % (amplitude, step))
            status, wall, cpu, peak = foam.move(log)
            with open(log) as f:
                text += f.read()
            if status != 0:
                raise RuntimeError("%s exit %d:\n%s" % (self.label, status, text[-3000:]))
            figures["wall"] += wall
            figures["cpu"] += cpu
            figures["peak_mb"] = max(figures["peak_mb"], peak)
        figures["pcg_iterations"] = max(int(n) for n in re.findall(r"No Iterations (\d+)", text))
        figures["final_residual"] = max(float(r) for r in re.findall(
            r"Final residual = ([0-9.eE+-]+)", text))
        if foam.processes > 1:
            figures["reconstructPar_s"] = foam.tool(["reconstructPar", "-latestTime"])
        figures.update(("%s_s" % k, v) for k, v in foam.seconds.items())
        moved = read_foam_lists(os.path.join(foam.folder, str(self.steps), "polyMesh", "points"),
                                [3])[0]
        quality, moved = case.measure(with_points(case.grid, moved), amplitude)
        figures.update(quality)
        return figures, moved


def sweep(method, case, nominal, moved, budget):
    """The largest amplitude before the first inverted cell, by bisection (see the docstring)."""
    guess = predicted_threshold(case.points, moved, case.tetrahedra) if method.linear else None
    print("  sweep %s%s" % (method.label, "" if guess is None else
                            " (predicted %.3g)" % guess), flush=True)

    def inverts(a):
        figures, _ = method.run(a)
        print("    a = %-6g %d inverted" % (a, figures["inverted"]), flush=True)
        return figures["inverted"] > 0

    a, bracket, runs, cut = largest_amplitude(inverts, {1.0: nominal["inverted"] > 0}, guess,
                                              budget)
    return {"largest_amplitude": a, "bracket": bracket, "sweep_runs": runs, "sweep_cut": cut,
            "predicted": guess}


def neighbours(points, radius, samples=400):
    """The mean number of points within radius of one of them (a sample)."""
    every = max(1, len(points) // samples)
    count = 0
    for p in points[::every]:
        count += np.count_nonzero(np.sum((points - p) ** 2, axis=1) <= radius * radius) - 1
    return count / len(points[::every])


def help_lists(program, option):
    run = subprocess.run([program, "--help"], capture_output=True, text=True)
    return option in run.stdout + run.stderr


def table(case, rows):
    """The markdown table of the runs."""
    lines = ["| method | processes | wall s | CPU s | peak MB | boundary error | inverted cells "
             "| worst SJ | 1st-percentile SJ | largest a before inversion |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    b = case.before
    lines.append("| tetgen's mesh (before) | | | | | | %d | %.3f | %.3f | |" % (
        b["inverted"], b["worst"], b["percentile1"]))
    for row in rows:
        if "skipped" in row:
            lines.append("| %s | | | | | | | | | skipped (see below) |" % row["method"])
            continue
        a = row["largest_amplitude"]
        amplitude = "> %g" % SWEEP_HIGH if a >= SWEEP_HIGH else "%.2g" % a
        if row.get("sweep_cut"):
            amplitude = "%.3g to %.3g" % tuple(row["bracket"])
        if row.get("swept_on"):
            amplitude += " (on %s)" % row["swept_on"]
        lines.append("| %s | %d | %.1f | %.1f | %.0f | %.1e | %d | %.3f | %.3f | %s |" % (
            row["method"], row["processes"], row["wall"], row["cpu"], row["peak_mb"],
            row["boundary_error"], row["inverted"], row["worst"], row["percentile1"], amplitude))
    return "\n".join(lines)


def describe(case, rows, seconds):
    """The notes under the table: the case, and what the columns do not show."""
    f = case.facts
    notes = [
        "The mesh: CGAL's fandisk, its surface split %d times by edge midpoints, in a box of %g "
        "times its extent whose faces are grids of triangles %.3g apart (%g of the part's "
        "diagonal); tetgen %s (%.0f s): %d points, %d tetrahedra, %d boundary points (%d on the "
        "part, which moves; the box's stay). d, the mesh's diagonal: %.4g (the part's: %.4g)."
        % (f["subdivisions"], 1 + 2 * BOX_MARGIN, f["box_spacing"] * f["part_diagonal"],
           f["box_spacing"], f["tetgen"], f["tetgen_s"], f["points"], f["tetrahedra"],
           f["boundary_points"], f["moving_boundary_points"], case.diagonal,
           f["part_diagonal"]),
        "a = 1: the part's far end rises by %.2g %% of its diagonal and it twists by about %.2g "
        "degrees (%g times examples/morph_volume_mesh.py's moderate case)." % (
            5 * NOMINAL_SCALE, 10 * NOMINAL_SCALE, NOMINAL_SCALE),
        "Largest a before inversion: bisection in (0, %g] to two significant digits; for "
        "csrbf_warp and the one-step moveMesh from the bracket their output at a = 1 predicts "
        "(the morph is linear in a)." % SWEEP_HIGH,
    ]
    for row in rows:
        if "skipped" in row:
            continue
        what = []
        if row.get("solve_ms") is not None:
            what.append("%d level%s, radius %.4g, solve %.1f s, warp %.1f s" % (
                row["levels"] or 1, "s" if (row["levels"] or 1) > 1 else "", row["radius"],
                row["solve_ms"] / 1000, row["warp_ms"] / 1000))
        if "pcg_iterations" in row:
            what.append("at most %d PCG iterations a component and step" % row["pcg_iterations"])
        for tool in ("decomposePar", "reconstructPar"):
            if "%s_s" % tool in row:
                what.append("%s %.1f s besides" % (tool, row["%s_s" % tool]))
        if row["boundary_points_off"]:
            what.append("%d boundary points off their targets by more than 1e-8 d%s" % (
                row["boundary_points_off"], " (points of the boundary that one process holds "
                "without a boundary face: it interpolates their displacement, and the "
                "processes agree on the larger value)" if row["processes"] > 1 else ""))
        if "sweep_runs" in row:
            what.append("sweep: %d runs, a in [%s, %s]" % (row["sweep_runs"], row["bracket"][0],
                                                           row["bracket"][1]))
        notes.append("%s, %d process%s: %s." % (row["method"], row["processes"],
                                                "es" if row["processes"] > 1 else "",
                                                "; ".join(what)))
    notes.append("csrbf_warp is one process on both cores (VTK's SMP threads); moveMesh on 2 "
                 "processes: simple decomposition in x, mpirun --bind-to none with "
                 "mpi_yield_when_idle, peak MB the sum of the ranks' peaks. A ramp runs "
                 "moveMesh once a step, each from the time before: wall and CPU time added, "
                 "the peak the largest. Whole run %.0f min." % (seconds / 60))
    return notes


def run_all(case, program, small):
    """Every run of the table, in order; its rows and notes."""
    rows, notes = [], []

    def measure(method, twin=None):
        """The run at a = 1, and the sweep (unless twin, the same method on 1 process, has
        it)."""
        print("%s, %d process%s ..." % (method.label, method.processes,
                                        "es" if method.processes > 1 else ""), flush=True)
        figures, moved = method.run(1.0, keep=True)
        print("  %.1f s, %d inverted, worst %.3f" % (figures["wall"], figures["inverted"],
                                                      figures["worst"]), flush=True)
        if twin is None:
            figures.update(sweep(method, case, figures, moved, SMALL_SWEEP_BUDGET if small
                                 else None))
        else:
            figures.update(largest_amplitude=twin["largest_amplitude"], swept_on="1 process")
        rows.append(dict(figures, method=method.label))
        return rows[-1]

    radius = lambda fraction: ["--radius", "%.17g" % (fraction * case.diagonal)]  # noqa: E731
    first = measure(CsrbfWarp(case, program, "csrbf_warp, radius %g d" % SMALL_RADIUS,
                              radius(SMALL_RADIUS)))
    # The large radius: its matrix and its time grow with the landmarks within reach.
    landmarks = case.points[case.ids]
    within = [neighbours(landmarks, fraction * case.diagonal)
              for fraction in (SMALL_RADIUS, LARGE_RADIUS)]
    estimate = {"seconds": first["wall"] * within[1] / within[0],
                "mb": first["peak_mb"] * within[1] / within[0], "neighbours": within}
    with open("/proc/meminfo") as meminfo:
        available = int(re.search(r"MemAvailable:\s+(\d+)", meminfo.read()).group(1)) / 1024
    large = CsrbfWarp(case, program, "csrbf_warp, radius %g d" % LARGE_RADIUS,
                      radius(LARGE_RADIUS))
    if estimate["seconds"] > TIME_LIMIT or estimate["mb"] > 0.8 * available:
        rows.append({"method": large.label, "skipped": True, "estimate": estimate})
        notes.append("%s skipped: about %.0f landmarks within reach of each instead of %.0f, "
                     "estimated %.0f min and %.1f GB (%.1f GB available)." % (
                         large.label, within[1], within[0], estimate["seconds"] / 60,
                         estimate["mb"] / 1024, available / 1024))
    else:
        measure(large)["estimate"] = estimate
    if help_lists(program, "--coarse-radius"):
        coarse = ["--coarse-radius", "%.17g" % (COARSE_RADIUS * case.diagonal)]
        measure(CsrbfWarp(case, program, "csrbf_warp --coarse-radius %g d" % COARSE_RADIUS,
                          coarse))
        measure(CsrbfWarp(case, program, "csrbf_warp --coarse-radius %g d --radius %g d" % (
            COARSE_RADIUS, SMALL_RADIUS), coarse + radius(SMALL_RADIUS)))
    else:
        notes.append("csrbf_warp --help does not list --coarse-radius: no multilevel runs.")

    for diffusivity, counts in ((DIFFUSIVITY, (1, 2)), (SECOND_DIFFUSIVITY, (1,))):
        foams = [FoamCase(case, processes, diffusivity) for processes in counts]
        for steps in (1, RAMP_STEPS):
            serial = measure(MoveMesh(foams[0], steps))
            for foam in foams[1:]:
                measure(MoveMesh(foam, steps), serial)
    return rows, notes


MORPH_BEGIN = "<!-- volume morph: begin (bench/run --morph rewrites this part) -->"
MORPH_END = "<!-- volume morph: end -->"


def targets(facts, rows):
    """The targets' rows: what, the figure, met or not."""
    ours = next((r for r in rows if r["method"] == "csrbf_warp --coarse-radius %g d"
                 % COARSE_RADIUS and "wall" in r), None)
    peers = [r for r in rows if r["method"].startswith("moveMesh, %s," % DIFFUSIVITY)
             and "wall" in r]
    if ours is None or not peers:
        return []
    lines = [(
        "the CFD-scale morph (%d tetrahedra, %d boundary points): the whole csrbf_warp run <= "
        "20 s within 4 GB, every boundary point within 1e-9 of the diagonal, no cell inverted"
        % (facts["tetrahedra"], facts["boundary_points"]),
        "%.1f s, %.2f GB, %.1e, %d inverted" % (ours["wall"], ours["peak_mb"] / 1024,
                                                 ours["boundary_error"], ours["inverted"]),
        ours["wall"] <= 20 and ours["peak_mb"] <= 4096 and ours["boundary_error"] <= 1e-9
        and ours["inverted"] == 0)]
    fastest = min(peers, key=lambda r: r["wall"])
    lines.append((
        "against OpenFOAM's moveMesh (displacementLaplacian, %s) on the same case: no more time"
        % DIFFUSIVITY, "%.1f s against %s" % (ours["wall"], ", ".join(
            "%.1f s (%s, %d process%s)" % (r["wall"], r["method"].split(", ")[-1],
                                            r["processes"], "es" if r["processes"] > 1 else "")
            for r in peers)), ours["wall"] <= fastest["wall"]))
    widest = max(r["largest_amplitude"] for r in peers)
    lines.append((
        "and a larger amplitude before the first inverted cell",
        "%.2g against %s" % (ours["largest_amplitude"], ", ".join(sorted(
            {"%.2g (%s)" % (r["largest_amplitude"], r["method"].split(", ")[-1])
             for r in peers}))), ours["largest_amplitude"] > widest))
    return lines


def performance_section(facts, rows, text, picture_name, drawn):
    """The part of docs/PERFORMANCE.md: the targets, the table and its notes, the picture."""
    lines = [MORPH_BEGIN, "## Volume morph at CFD scale: csrbf_warp against OpenFOAM's moveMesh",
             "", "`bench/run --morph` (bench/morph_cfd.py, whose docstring describes the case, "
             "the runs and the measures), one run on this 2-core machine (bench/notes-morph.md: "
             "the machine's load during the run that gave these figures, what the figures say, "
             "and what went wrong with OpenFOAM and the way round). d is the mesh's "
             "diagonal, a the amplitude of the part's bend and twist, SJ VTK's scaled Jacobian "
             "of a tetrahedron.", "", "| target | measured | met |", "|---|---|---|"]
    for what, figure, met in targets(facts, rows):
        lines.append("| %s | %s | %s |" % (what, figure, "yes" if met else "no"))
    lines += ["", text.rstrip()]
    if picture_name and drawn:
        runs = drawn["runs"]
        lines += ["", "![A cut through the CFD-scale mesh before and after the morph at a = %g by "
                  "csrbf_warp's levels and by moveMesh, cells coloured by scaled Jacobian](%s)" % (
                      drawn["amplitude"], picture_name), "",
                  "The cells that the plane through the part's middle cuts, before and after the "
                  "morph at a = %g (between the ramped moveMesh's limit and csrbf_warp's), "
                  "coloured by scaled Jacobian: %s." % (drawn["amplitude"], "; ".join(
                      "%s: %d cells inverted in the whole mesh, worst SJ %.3f, %.0f s" % (
                          method, r["inverted"], r["worst"], r["wall"])
                      for method, r in runs.items()))]
    return lines + ["", MORPH_END]


def picture(case, program, path, amplitude):
    """Draws the morph at amplitude a by csrbf_warp's levels and by the ramped moveMesh beside
    the mesh before; their figures."""
    levels = CsrbfWarp(case, program, "csrbf_warp --coarse-radius %g d" % COARSE_RADIUS,
                       ["--coarse-radius", "%.17g" % (COARSE_RADIUS * case.diagonal)])
    ramp = MoveMesh(FoamCase(case, 1, DIFFUSIVITY), RAMP_STEPS)
    panels, figures = [(case.grid, "before: tetgen's mesh\n%d tetrahedra" % len(
        case.tetrahedra))], {}
    for method, title in ((levels, "csrbf_warp, levels to %g d" % COARSE_RADIUS),
                          (ramp, "moveMesh, Laplacian, %d steps" % RAMP_STEPS)):
        print("picture: %s at a = %g ..." % (method.label, amplitude), flush=True)
        run, moved = method.run(amplitude)
        figures[method.label] = run
        panels.append((with_points(case.grid, moved), "%s\na = %g: %d inverted, %.0f s" % (
            title, amplitude, run["inverted"], run["wall"])))
        print("  %d inverted, worst %.3f, %.1f s" % (run["inverted"], run["worst"], run["wall"]),
              flush=True)
    low, high = case.part
    margin = 0.15 * (high - low)
    focus = [v for pair in zip(low - margin, high + margin) for v in pair]
    example.draw_panels(panels, path, slab=True, focus=focus, face_on=True)
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work")
    parser.add_argument("--csrbf-warp", default=os.path.join(ROOT, "build", "bin", "csrbf_warp"))
    parser.add_argument("--small", action="store_true", help="about 10^5 tetrahedra")
    parser.add_argument("--json")
    parser.add_argument("--markdown")
    parser.add_argument("--picture")
    parser.add_argument("--picture-amplitude", type=float, default=PICTURE_AMPLITUDE)
    parser.add_argument("--picture-only", action="store_true")
    parser.add_argument("--performance", help="rewrite its part of docs/PERFORMANCE.md")
    args = parser.parse_args()
    ensure_packages(PACKAGES)
    if not os.path.exists(args.csrbf_warp):
        subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "--target",
                        "csrbf_warp"], check=True)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    started = time.monotonic()

    case = Case(work, SIZES["small" if args.small else "full"])
    f = case.facts
    print("mesh: %d points, %d tetrahedra (tetgen %s, %.0f s); %d boundary points, %d on the "
          "part; diagonal %.4g" % (f["points"], f["tetrahedra"], f["tetgen"], f["tetgen_s"],
                                   f["boundary_points"], f["moving_boundary_points"],
                                   case.diagonal), flush=True)
    if args.picture:
        drawn = {"amplitude": args.picture_amplitude, "runs": picture(
            case, args.csrbf_warp, args.picture, args.picture_amplitude)}
        if args.picture_only:
            return 0
    rows, notes = run_all(case, args.csrbf_warp, args.small)
    if not args.small and (f["tetrahedra"] < 1e6 or f["boundary_points"] < 2e5):
        notes.append("The mesh is below the size meant (10^6 tetrahedra, 2 x 10^5 boundary "
                     "points): tetgen %s gave fewer." % f["tetgen"])
    seconds = time.monotonic() - started
    text = "%s\n\n%s\n" % (table(case, rows), "\n".join(
        textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ")
        for n in describe(case, rows, seconds) + notes))
    print("\n" + text, flush=True)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.performance:
        name = os.path.relpath(args.picture, os.path.dirname(os.path.abspath(
            args.performance))) if args.picture else ""
        rewrite_section(args.performance, MORPH_BEGIN, MORPH_END, performance_section(
            case.facts, rows, text, name, drawn if args.picture else None))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"case": case.facts, "runs": rows, "notes": notes, "seconds": seconds,
                       "picture": drawn if args.picture else None},
                      out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
