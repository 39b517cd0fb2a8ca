#!/usr/bin/python3
"""Turn a body in OpenFOAM's own tutorial cases, angle by angle, with csrbf_warp and with moveMesh.

    /usr/bin/python3 bench/morph_cases.py WORK_DIR [--csrbf-warp PATH] [--quick] [--no-cfd]
        [--json OUT.json] [--markdown OUT.md] [--performance docs/PERFORMANCE.md]

The cases come from Debian's openfoam-examples at run time (nothing here is committed):

  airFoil2D       incompressible/simpleFoam/airFoil2D, its mesh as shipped: 21 812 points,
                  10 720 hexahedra one cell thick. The aerofoil (patch walls) turns about z
                  through its quarter chord; inlet and outlet stay; frontAndBack is empty (2D).
  floatingObject  multiphase/interFoam/RAS/floatingObject, its mesh made as its Allrun makes it
                  (blockMesh, topoSet, subsetMesh: a box of 20 x 20 x 30 hexahedra with a cuboid
                  of 0.3 x 0.2 x 0.5 cut out): a body in 3D that the tutorial itself turns (its
                  rigid-body joint rotates about y). The cuboid (patch floatingObject) turns
                  about y through its centre, the tutorial's centre of mass; stationaryWalls and
                  atmosphere stay.

The body's points get their rotated positions, right-handed about the axis, at each angle of
ANGLES (degrees). The methods, each run timed by GNU time (wall, user + system, peak resident):

  moveMesh     OpenFOAM's displacementLaplacian, diffusivity uniform and inverseDistance of the
               body's patch, in one step and ramped over RAMP_STEPS (the body at angle k/n times
               the angle after step k: one moveMesh run, the displacement of the body's patch a
               timeVaryingMappedFixedValue from constant/boundaryData, every other patch
               fixedValue 0 except the empty ones).
  csrbf_warp   CASE OUT --motion FILE --fixed PATCHES: without options, and with --coarse-radius
               twice the body's length (the largest extent of its bounding box: the aerofoil's
               chord, the cuboid's height). When it refuses (exit 3: the warp would fold the
               mesh) it prints the largest safe fraction of the motion; it then runs once more
               with --allow-folds (when it takes that option), so that checkMesh counts what the
               folded mesh has.

Then each method's largest valid angle, to a whole degree: bisection between the sweep's last
valid angle before its first invalid one (or 0) and that angle (or LIMIT_HIGH, tried first when
every angle of the sweep is valid).

After every run checkMesh (on the time moveMesh wrote, or on csrbf_warp's output case) counts the
cells of zero or negative volume, the faces whose pyramids point the wrong way (incorrectly
oriented) and, in a 2D case, the edges not aligned with or perpendicular to the 2D plane: a mesh is
valid at an angle when all three are 0. Its other failures are kept in the JSON but do not count:
airFoil2D fails "Faces not in upper triangular order" before anything moves. Measured here from the
points read back: the body's points' largest distance from their rotated positions, the fixed
patches' points' largest displacement, and in 2D the largest distance of a point from its plane.

The CFD-scale part measures what reading and writing an OpenFOAM case costs csrbf_warp: the mesh
of bench/morph_cfd.py (1.5 x 10^6 tetrahedra from tetgen; with --quick its small mesh) as a .vtu
and as an OpenFOAM case made by tetgenToFoam -noFaceFile (its boundary one patch, defaultFaces),
both with the same landmark mesh (boundary.vtp, the displacement of the nominal bend and twist)
and no other option, CFD_ROUNDS times each, alternating; the ratio of the median times OpenFOAM
case / .vtu, and the largest difference between the two outputs' points.

--quick: the angles of QUICK_ANGLES and the small CFD mesh, into --markdown and --json only;
--no-cfd leaves the CFD-scale part out. Without a csrbf_warp that takes --motion only moveMesh runs
on the tutorial cases.
Writes the tables (markdown) to --markdown, every figure to --json, and prints the tables; with
--performance, also rewrites its part of docs/PERFORMANCE.md.
"""

import argparse
import gzip
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import textwrap
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import morph_cfd  # noqa: E402 (the CFD-scale mesh, GNU time, OpenFOAM's binary lists)
from sections import rewrite_section  # noqa: E402

EXAMPLES = "/usr/share/doc/openfoam-examples/examples"
FOAM = "/usr/share/openfoam"
ANGLES = [2, 5, 10, 20, 30, 45]
LIMIT_HIGH = 90  # the search for a method's largest valid angle goes up to this
QUICK_ANGLES = [5, 20, 45]
RAMP_STEPS = 5
COARSE_LENGTHS = 2.0  # csrbf_warp's --coarse-radius, in the body's lengths
CFD_ROUNDS = 3
PACKAGES = ["openfoam", "openfoam-examples", "time", "tetgen", "libcgal-demo"]
DIFFUSIVITIES = ["uniform", "inverseDistance"]


# ---------------------------------------------------------------------------------------------
# OpenFOAM's files

def read_foam_file(path):
    """The bytes of an OpenFOAM file, path or path.gz."""
    if not os.path.exists(path) and os.path.exists(path + ".gz"):
        path += ".gz"
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as f:
        return f.read()


def foam_body(data):
    """(header, body) of an OpenFOAM file's bytes: the FoamFile dictionary and what follows it,
    comments removed from the body's start."""
    start = data.index(b"FoamFile")
    end = data.index(b"}", start) + 1
    return data[start:end], data[end:]


def is_binary(header):
    return re.search(rb"format\s+binary", header) is not None


def read_points(path):
    """A pointField (ascii or binary, compressed or not): float64 [n, 3]."""
    data = read_foam_file(path)
    header, body = foam_body(data)
    if is_binary(header):
        tmp = path + ".bin"
        with open(tmp, "wb") as out:
            out.write(data)
        try:
            return morph_cfd.read_foam_lists(tmp, [3])[0]
        finally:
            os.remove(tmp)
    text = re.sub(rb"//[^\n]*", b"", body).decode()
    count = re.search(r"(\d+)\s*\(", text)
    values = np.array(re.sub(r"[()]", " ", text[count.end():]).split()[:3 * int(count.group(1))],
                      dtype=np.float64)
    return values.reshape(-1, 3)


def read_labels(path):
    """A labelList (ascii or binary, compressed or not)."""
    data = read_foam_file(path)
    header, body = foam_body(data)
    if is_binary(header):
        tmp = path + ".bin"
        with open(tmp, "wb") as out:
            out.write(data)
        try:
            return morph_cfd.read_foam_lists(tmp, [1])[0]
        finally:
            os.remove(tmp)
    text = re.sub(rb"//[^\n]*", b"", body).decode()
    count = re.search(r"(\d+)\s*\(", text)
    return np.array(text[count.end():].replace(")", " ").split()[:int(count.group(1))],
                    dtype=np.int64)


def read_faces(path):
    """A faceList (ascii) or faceCompactList (binary): (offsets [faces + 1], point labels)."""
    data = read_foam_file(path)
    header, body = foam_body(data)
    if is_binary(header):
        tmp = path + ".bin"
        with open(tmp, "wb") as out:
            out.write(data)
        try:
            return tuple(morph_cfd.read_foam_lists(tmp, [1, 1]))
        finally:
            os.remove(tmp)
    text = re.sub(rb"//[^\n]*", b"", body).decode()
    count = re.search(r"(\d+)\s*\(", text)
    numbers = np.array(re.sub(r"[()]", " ", text[count.end():]).split(), dtype=np.int64)
    offsets, labels, i = [0], [], 0
    for _ in range(int(count.group(1))):
        n = numbers[i]
        labels.append(numbers[i + 1:i + 1 + n])
        offsets.append(offsets[-1] + n)
        i += n + 1
    return np.array(offsets), np.concatenate(labels)


def read_boundary(mesh):
    """The patches of a polyMesh folder, in order: [(name, {type, nFaces, startFace})]."""
    _, body = foam_body(read_foam_file(os.path.join(mesh, "boundary")))
    text = re.sub(r"//[^\n]*", "", body.decode(errors="replace"))
    patches = []
    for name, entries in re.findall(r"([A-Za-z_][\w.:-]*)\s*\{([^{}]*)\}", text):
        fields = dict(re.findall(r"(\w+)\s+([^;]+);", entries))
        patches.append((name, {"type": fields["type"].strip(),
                               "nFaces": int(fields["nFaces"]),
                               "startFace": int(fields["startFace"])}))
    return patches


def patch_point_ids(offsets, labels, patches, names):
    """The ids of the points of the named patches, ascending, each once."""
    ids = []
    for name, patch in patches:
        if name in names:
            first, count = patch["startFace"], patch["nFaces"]
            ids.append(labels[offsets[first]:offsets[first + count]])
    return np.unique(np.concatenate(ids)) if ids else np.zeros(0, dtype=np.int64)


def raw_vector_list(path, values):
    """A list of vectors as constant/boundaryData holds them: no header."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as out:
        out.write("%d\n(\n%s)\n" % (len(values), "".join(
            "(%.17g %.17g %.17g)\n" % tuple(v) for v in values)))


# ---------------------------------------------------------------------------------------------
# The cases

def rotation(axis, degrees):
    """The matrix of a right-handed rotation by degrees about the unit vector along axis."""
    k = np.asarray(axis, dtype=np.float64)
    k = k / np.linalg.norm(k)
    theta = np.radians(degrees)
    cross = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.cos(theta) * np.eye(3) + np.sin(theta) * cross + (1 - np.cos(theta)) * np.outer(k, k)


def rotated(points, axis, origin, degrees):
    """points turned by degrees about the axis through origin."""
    return (points - origin) @ rotation(axis, degrees).T + origin


class TutorialCase:
    """A tutorial's mesh, its body and the patches that stay.

    folder holds the case as csrbf_warp gets it: the tutorial's files with its mesh unpacked."""

    def __init__(self, name, folder, body, fixed, axis, origin_rule, origin_text, setup_s):
        self.name, self.folder, self.body, self.fixed = name, folder, body, fixed
        self.axis = np.asarray(axis, dtype=np.float64)
        mesh = os.path.join(folder, "constant", "polyMesh")
        self.points = read_points(os.path.join(mesh, "points"))
        self.offsets, self.labels = read_faces(os.path.join(mesh, "faces"))
        self.patches = read_boundary(mesh)
        names = [n for n, _ in self.patches]
        for patch in [body] + fixed:
            assert patch in names, "%s: no patch %s (patches %s)" % (name, patch, names)
        self.empty = [n for n, p in self.patches if p["type"] == "empty"]
        self.others = [n for n, p in self.patches if n not in [body] + fixed + self.empty
                       and p["type"] != "empty"]
        ids = lambda names: patch_point_ids(  # noqa: E731
            self.offsets, self.labels, self.patches, names)
        self.body_ids = ids([body])
        self.fixed_ids = ids(fixed + self.others)
        body_points = self.points[self.body_ids]
        low, high = body_points.min(axis=0), body_points.max(axis=0)
        self.length = float(np.max(high - low))
        self.origin = origin_rule(body_points)
        self.origin_text = origin_text
        # A 2D case: the planes of its empty patches (one coordinate each), where every point
        # must stay.
        self.planes = None
        if self.empty:
            normal = int(np.argmax(np.abs(self.axis)))
            self.planes = (normal, self.points[:, normal].copy())
        cells = int(read_labels(os.path.join(mesh, "owner")).max()) + 1
        # checkMesh before anything moves; the sets it writes go, so that the case stays as made.
        self.before = check_mesh(folder, os.path.join(os.path.dirname(folder),
                                                      "checkMesh-before.log"))
        shutil.rmtree(os.path.join(mesh, "sets"), ignore_errors=True)
        self.facts = {
            "case": name, "points": len(self.points), "cells": cells,
            "faces": len(self.offsets) - 1, "patches": {n: p for n, p in self.patches},
            "body": body, "body_points": len(self.body_ids), "fixed": fixed + self.others,
            "empty": self.empty, "axis": self.axis.tolist(), "origin": self.origin.tolist(),
            "origin_is": origin_text, "body_length": self.length,
            "body_bounds": [low.tolist(), high.tolist()], "setup_s": round(setup_s, 2),
            "before": self.before,
        }

    def targets(self, degrees):
        """The body's points turned by degrees."""
        return rotated(self.points[self.body_ids], self.axis, self.origin, degrees)

    def measure(self, moved, degrees):
        """What the points read back say: body error, fixed patches' largest displacement, and
        in 2D the largest distance from the plane; all over the body's length."""
        figures = {
            "body_error": float(np.max(np.linalg.norm(
                moved[self.body_ids] - self.targets(degrees), axis=1)) / self.length),
            "fixed_moved": float(np.max(np.linalg.norm(
                moved[self.fixed_ids] - self.points[self.fixed_ids], axis=1)) / self.length),
        }
        if self.planes is not None:
            axis, coordinate = self.planes
            figures["off_plane"] = float(np.max(np.abs(moved[:, axis] - coordinate))
                                         / self.length)
        return figures


def copy_tutorial(source, folder):
    """The tutorial's files in folder, with its compressed files unpacked."""
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(source, folder)
    for root, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".gz"):
                path = os.path.join(root, name)
                with gzip.open(path, "rb") as f, open(path[:-3], "wb") as out:
                    shutil.copyfileobj(f, out)
                os.remove(path)


def foam_env():
    return dict(os.environ, WM_PROJECT_DIR=FOAM)


def run_tool(command, folder, log):
    """An OpenFOAM tool in folder; its wall time. Stops with its log's tail when it fails."""
    status, wall, _, _ = morph_cfd.timed(command, log, cwd=folder, env=foam_env())
    if status != 0:
        with open(log) as f:
            raise RuntimeError("%s exit %d:\n%s" % (command[0], status, f.read()[-3000:]))
    return wall


def quarter_chord(points):
    """An aerofoil's quarter chord from its points: a quarter of the way from the leading edge
    (the point farthest from the trailing edge) to the trailing edge (the point of largest x),
    on the plane z = the points' least z."""
    trailing = points[np.argmax(points[:, 0])]
    leading = points[np.argmax(np.linalg.norm(points - trailing, axis=1))]
    origin = leading + 0.25 * (trailing - leading)
    origin[2] = points[:, 2].min()
    return origin


def bounds_centre(points):
    return (points.min(axis=0) + points.max(axis=0)) / 2


def make_airfoil(work):
    folder = os.path.join(work, "airFoil2D", "case")
    start = time.monotonic()
    copy_tutorial(os.path.join(EXAMPLES, "incompressible/simpleFoam/airFoil2D"), folder)
    return TutorialCase("airFoil2D", folder, "walls", ["inlet", "outlet"], (0, 0, 1),
                        quarter_chord, "the aerofoil's quarter chord", time.monotonic() - start)


def make_floating_object(work):
    folder = os.path.join(work, "floatingObject", "case")
    start = time.monotonic()
    copy_tutorial(os.path.join(EXAMPLES, "multiphase/interFoam/RAS/floatingObject"), folder)
    # As the tutorial's Allrun: the box, the cells of the body's box, the body cut out as a
    # patch of its own.
    run_tool(["blockMesh"], folder, os.path.join(folder, "blockMesh.log"))
    run_tool(["topoSet"], folder, os.path.join(folder, "topoSet.log"))
    run_tool(["subsetMesh", "-overwrite", "c0", "-patch", "floatingObject"], folder,
             os.path.join(folder, "subsetMesh.log"))
    shutil.rmtree(os.path.join(folder, "constant", "polyMesh", "sets"), ignore_errors=True)
    shutil.copytree(os.path.join(folder, "0.orig"), os.path.join(folder, "0"))
    return TutorialCase("floatingObject", folder, "floatingObject",
                        ["stationaryWalls", "atmosphere"], (0, 1, 0), bounds_centre,
                        "the cuboid's centre (the tutorial's centre of mass)",
                        time.monotonic() - start)


# ---------------------------------------------------------------------------------------------
# checkMesh

def check_mesh(folder, log, latest=False):
    """checkMesh on the case in folder (its latest time with latest): its figures."""
    command = ["checkMesh"] + (["-latestTime"] if latest else [])
    status, wall, cpu, peak = morph_cfd.timed(command, log, cwd=folder, env=foam_env())
    with open(log, errors="replace") as f:
        text = f.read()
    if "FOAM FATAL" in text or "Checking geometry" not in text:
        # The case could not be read or checked: no figures, and not valid.
        return {"check_error": "checkMesh exit %d: %s" % (status, " ".join(
            text[text.find("FOAM FATAL"):].split()[:40]) if "FOAM FATAL" in text else
            text[-300:]), "check_s": wall, "valid": False, "failures": []}

    def count(pattern):
        found = re.search(pattern, text)
        return int(found.group(1)) if found else 0

    figures = {
        "negative_volumes": count(r"Number of negative volume cells: (\d+)"),
        "wrong_faces": count(r"Error in face pyramids: (\d+) faces"),
        "not_2d": count(r"not aligned with or perpendicular to non-empty directions: (\d+)"),
        "failed_checks": count(r"Failed (\d+) mesh checks"),
        "failures": sorted(set(re.findall(r"\*\*\*([A-Za-z][^.:\n]*)", text))),
        "check_s": wall,
    }
    for name, pattern in (("non_orthogonality", r"non-orthogonality Max: ([0-9.eE+-]+)"),
                          ("skewness", r"Max skewness = ([0-9.eE+-]+)"),
                          ("min_volume", r"Min volume = ([0-9.eE+-]+)")):
        found = re.search(pattern, text)
        figures[name] = float(found.group(1).rstrip(".")) if found else None
    if "Zero or negative cell volume" in text and not figures["negative_volumes"]:
        figures["negative_volumes"] = -1  # seen, not counted
    figures["valid"] = (figures["negative_volumes"] == 0 and figures["wrong_faces"] == 0
                        and figures["not_2d"] == 0)
    return figures


# ---------------------------------------------------------------------------------------------
# moveMesh

class MoveMesh:
    """OpenFOAM's displacementLaplacian on a copy of a case's mesh, in one step or ramped."""

    def __init__(self, case, work, diffusivity, steps):
        self.case, self.steps = case, steps
        self.diffusivity = diffusivity
        setting = diffusivity if diffusivity == "uniform" else "%s (%s)" % (diffusivity,
                                                                            case.body)
        self.label = "moveMesh, %s, %s" % (setting, "1 step" if steps == 1 else
                                           "%d steps" % steps)
        self.folder = os.path.join(work, case.name, morph_cfd.slug(self.label))
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.copytree(os.path.join(case.folder, "constant", "polyMesh"),
                        os.path.join(self.folder, "constant", "polyMesh"))
        system = os.path.join(self.folder, "system")
        morph_cfd.foam_dictionary(os.path.join(system, "controlDict"), "dictionary", """
application moveMesh;
startFrom startTime;
startTime 0;
stopAt endTime;
endTime %d;
deltaT 1;
writeControl timeStep;
writeInterval %d;
writeFormat binary;
writePrecision 17;
writeCompression off;
timeFormat general;
timePrecision 6;
runTimeModifiable false;
""" % (steps, steps))
        morph_cfd.foam_dictionary(os.path.join(system, "fvSchemes"), "dictionary", """
ddtSchemes { default Euler; }
gradSchemes { default Gauss linear; }
divSchemes { default none; }
laplacianSchemes { default Gauss linear corrected; }
interpolationSchemes { default linear; }
snGradSchemes { default corrected; }
""")
        # Tolerance 1e-30: at 1e-10, PCG may stop after one iteration with the points unmoved.
        morph_cfd.foam_dictionary(os.path.join(system, "fvSolution"), "dictionary", """
solvers
{
    cellDisplacement { solver PCG; preconditioner DIC; tolerance 1e-30; relTol 0;
                       maxIter 3000; }
}
""")
        morph_cfd.foam_dictionary(
            os.path.join(self.folder, "constant", "dynamicMeshDict"), "dictionary", """
dynamicFvMesh dynamicMotionSolverFvMesh;
motionSolverLibs ("libfvMotionSolvers.so");
motionSolver displacementLaplacian;
displacementLaplacianCoeffs { diffusivity %s; }
""" % setting)
        patches = []
        for name, patch in case.patches:
            if patch["type"] == "empty":
                patches.append("    %s { type empty; }" % name)
            elif name == case.body:
                patches.append("    %s { type timeVaryingMappedFixedValue; mapMethod nearest; "
                               "offset (0 0 0); setAverage false; value uniform (0 0 0); }"
                               % name)
            else:
                patches.append("    %s { type fixedValue; value uniform (0 0 0); }" % name)
        morph_cfd.foam_dictionary(
            os.path.join(self.folder, "0", "pointDisplacement"), "pointVectorField", """
dimensions [0 1 0 0 0 0 0];
internalField uniform (0 0 0);
boundaryField
{
%s
}
""" % "\n".join(patches))
        self.samples = os.path.join(self.folder, "constant", "boundaryData", case.body)
        raw_vector_list(os.path.join(self.samples, "points"), case.points[case.body_ids])

    def clear(self):
        """Removes the time folders of an earlier run."""
        for name in os.listdir(self.folder):
            if re.fullmatch(r"[0-9.e+-]+", name) and name != "0":
                shutil.rmtree(os.path.join(self.folder, name))

    def run(self, degrees, diagnose=True):
        """Turns the body by degrees: the figures (diagnose: see CsrbfWarp.run)."""
        case = self.case
        self.clear()
        for name in os.listdir(self.samples):
            if name != "points":
                shutil.rmtree(os.path.join(self.samples, name))
        start = case.points[case.body_ids]
        for step in range(self.steps + 1):
            raw_vector_list(os.path.join(self.samples, str(step), "pointDisplacement"),
                            case.targets(degrees * step / self.steps) - start)
        log = os.path.join(self.folder, "moveMesh-%g.log" % degrees)
        status, wall, cpu, peak = morph_cfd.timed(["moveMesh"], log, cwd=self.folder,
                                                  env=foam_env())
        with open(log, errors="replace") as f:
            text = f.read()
        figures = {"wall": wall, "cpu": cpu, "peak_mb": peak, "status": status}
        if status != 0:
            figures["error"] = text[-2000:]
            return figures
        iterations = [int(n) for n in re.findall(r"No Iterations (\d+)", text)]
        figures["pcg_iterations"] = max(iterations) if iterations else None
        moved = read_points(os.path.join(self.folder, str(self.steps), "polyMesh", "points"))
        figures.update(case.measure(moved, degrees))
        figures.update(check_mesh(self.folder, os.path.join(
            self.folder, "checkMesh-%g.log" % degrees), latest=True))
        return figures


# ---------------------------------------------------------------------------------------------
# csrbf_warp

class CsrbfWarp:
    """csrbf_warp CASE OUT --motion FILE --fixed PATCHES [options]."""

    def __init__(self, case, work, program, label, options):
        self.case, self.program, self.label, self.options = case, program, label, options
        self.folder = os.path.join(work, case.name, morph_cfd.slug(label))
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.allow_folds = help_lists(program, "--allow-folds")

    def motion_file(self, degrees):
        path = os.path.join(self.folder, "motion-%g.txt" % degrees)
        case = self.case
        with open(path, "w") as out:
            out.write("# %s: %s turned by %g degrees about %s through %s\n" % (
                case.name, case.body, degrees, " ".join("%g" % v for v in case.axis),
                case.origin_text))
            out.write("%s rotate %.17g axis %s origin %s\n" % (
                case.body, degrees, " ".join("%.17g" % v for v in case.axis),
                " ".join("%.17g" % v for v in case.origin)))
        return path

    def warp(self, degrees, extra, tag):
        output = os.path.join(self.folder, "out-%g%s" % (degrees, tag))
        shutil.rmtree(output, ignore_errors=True)
        log = os.path.join(self.folder, "warp-%g%s.log" % (degrees, tag))
        command = [self.program, self.case.folder, output, "--motion",
                   self.motion_file(degrees), "--fixed", ",".join(self.case.fixed)]
        status, wall, cpu, peak = morph_cfd.timed(command + self.options + extra, log)
        with open(log, errors="replace") as f:
            text = f.read()
        return output, log, text, {"wall": wall, "cpu": cpu, "peak_mb": peak, "status": status,
                                   "command": " ".join(
                                       ["case", "out", "--motion", "motion-%g.txt" % degrees,
                                        "--fixed", ",".join(self.case.fixed)] + self.options +
                                       extra)}

    def run(self, degrees, diagnose=True):
        """Turns the body by degrees: the figures. With diagnose, a refused warp runs again with
        --allow-folds, for checkMesh's view of the folded mesh."""
        output, log, text, figures = self.warp(degrees, [], "")
        if figures["status"] == 3:
            found = re.search(r"largest safe fraction of the motion: ([0-9.eE+-]+)", text)
            figures["safe_fraction"] = float(found.group(1)) if found else None
            figures["refused"] = True
            figures["written"] = os.path.exists(output)
            if not self.allow_folds or not diagnose:
                return figures
            # The folded mesh as checkMesh sees it.
            output, log, text, folded = self.warp(degrees, ["--allow-folds"], "-folded")
            figures["folded_run"] = folded
            if folded["status"] != 0:
                figures["folded_error"] = text[-2000:]
                return figures
        elif figures["status"] != 0:
            figures["error"] = text[-2000:]
            return figures
        moved = read_points(os.path.join(output, "constant", "polyMesh", "points"))
        figures.update(self.case.measure(moved, degrees))
        figures.update(check_mesh(output, os.path.join(self.folder, "checkMesh-%g.log"
                                                       % degrees)))
        for name, pattern in (("levels", r"(\d+) levels"), ("radius", r"radius ([0-9.eE+-]+)")):
            found = re.search(pattern, text)
            figures[name] = float(found.group(1)) if found else None
        shutil.rmtree(output)
        return figures


def help_lists(program, option):
    run = subprocess.run([program, "--help"], capture_output=True, text=True)
    return option in run.stdout + run.stderr


# ---------------------------------------------------------------------------------------------
# The sweep

def load():
    """The 1-minute load average."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def methods(case, work, program):
    """Every method of the sweep on case, in the table's order (csrbf_warp's only when it takes
    --motion)."""
    found = [MoveMesh(case, work, diffusivity, steps)
             for diffusivity in DIFFUSIVITIES for steps in (1, RAMP_STEPS)]
    if program and help_lists(program, "--motion"):
        coarse = COARSE_LENGTHS * case.length
        found += [CsrbfWarp(case, work, program, "csrbf_warp", []),
                  CsrbfWarp(case, work, program, "csrbf_warp --coarse-radius %.4g (%g L)"
                            % (coarse, COARSE_LENGTHS), ["--coarse-radius", repr(coarse)])]
    return found


def sweep(case, work, program, angles):
    """Every method at every angle, then its limit: ({label: {angle: figures}},
    {label: limit})."""
    results, limits = {}, {}
    for method in methods(case, work, program):
        results[method.label] = {}
        for angle in angles:
            figures = dict(method.run(angle), load=load())
            results[method.label][angle] = figures
            print("  %-48s %4g deg: %-34s %6.2f s %5.0f MB" % (
                method.label, angle, verdict(figures), figures["wall"], figures["peak_mb"]),
                flush=True)
        limits[method.label] = limit(method, results[method.label], angles)
        print("  %-48s limit %s" % (method.label, limit_text(limits[method.label])), flush=True)
    return results, limits


def limit(method, by_angle, angles):
    """The largest whole angle that is valid, by bisection between the sweep's last valid angle
    before its first invalid one (or 0) and that invalid one (or LIMIT_HIGH, tried first):
    {angle, bracket [valid, invalid or None], runs}."""
    low = largest_valid(by_angle, angles) or 0
    later = [a for a in angles if a > low]
    high, runs = (later[0] if later else None), 0
    if high is None:
        runs += 1
        if valid(method.run(LIMIT_HIGH, diagnose=False)):
            return {"angle": LIMIT_HIGH, "bracket": [LIMIT_HIGH, None], "runs": runs}
        high = LIMIT_HIGH
    while high - low > 1:
        middle = (low + high) // 2
        runs += 1
        if valid(method.run(middle, diagnose=False)):
            low = middle
        else:
            high = middle
    return {"angle": low, "bracket": [low, high], "runs": runs}


def limit_text(found):
    if found["bracket"][1] is None:
        return ">= %g deg" % found["angle"]
    return "%g deg" % found["angle"] if found["angle"] else "none (fails at 1 deg)"


def counts(figures):
    """checkMesh's geometry failures, in words ("" when none)."""
    words = []
    for key, what in (("negative_volumes", "cell"), ("wrong_faces", "face"),
                      ("not_2d", "edge")):
        n = figures.get(key, 0)
        if n:
            words.append("%s %s%s" % ("some" if n < 0 else n, what, "s" if n != 1 else ""))
    return ", ".join(words)


def verdict(figures):
    """A table cell: ok, what checkMesh counted, or csrbf_warp's refusal."""
    if figures.get("refused"):
        text = "refused (%s)" % ("%.2g" % figures["safe_fraction"]
                                 if figures.get("safe_fraction") is not None else "?")
        if "negative_volumes" in figures:
            text += ": %s" % (counts(figures) or "checkMesh clean")
        return text
    if "error" in figures:
        return "failed (exit %d)" % figures["status"]
    if "check_error" in figures:
        return "checkMesh failed"
    return "ok" if figures["valid"] else counts(figures)


def valid(figures):
    return not figures.get("refused") and "error" not in figures and figures.get("valid", False)


def largest_valid(by_angle, angles):
    """The largest angle up to which every angle of the sweep is valid (None: not the first)."""
    best = None
    for angle in angles:
        if not valid(by_angle[angle]):
            break
        best = angle
    return best


# ---------------------------------------------------------------------------------------------
# The CFD-scale mesh: a .vtu against the same mesh as an OpenFOAM case

def cfd_ratio(work, program, size, rounds):
    """csrbf_warp on morph_cfd's mesh as .vtu and as an OpenFOAM case, alternating: figures."""
    folder = os.path.join(work, "cfd")
    os.makedirs(folder, exist_ok=True)
    start = time.monotonic()
    case = morph_cfd.Case(folder, morph_cfd.SIZES[size])
    made = time.monotonic() - start
    foam = morph_cfd.FoamCase(case, 1, "uniform")  # tetgenToFoam -noFaceFile, points checked
    facts = dict(case.facts, made_s=round(made, 1),
                 tetgenToFoam_s=foam.seconds["tetgenToFoam"])
    runs = {"vtu": [], "foam": []}
    outputs = {"vtu": os.path.join(folder, "warped.vtu"),
               "foam": os.path.join(folder, "warped_case")}
    inputs = {"vtu": case.mesh, "foam": foam.folder}
    for round_ in range(rounds):
        for kind in ("vtu", "foam"):
            output = outputs[kind]
            shutil.rmtree(output, ignore_errors=True)
            if os.path.exists(output):
                os.remove(output)
            log = os.path.join(folder, "warp-%s-%d.log" % (kind, round_))
            command = [program, inputs[kind], case.boundary, output, "--array", "displacement"]
            status, wall, cpu, peak = morph_cfd.timed(command, log)
            with open(log, errors="replace") as f:
                text = f.read()
            run = {"wall": wall, "cpu": cpu, "peak_mb": peak, "status": status, "load": load(),
                   "command": " ".join(["csrbf_warp"] + [os.path.relpath(c, folder)
                                                         if os.path.isabs(c) else c
                                                         for c in command[1:]])}
            if status != 0:
                run["error"] = text[-2000:]
            runs[kind].append(run)
            print("  csrbf_warp on the %-4s round %d: %6.1f s %6.0f MB%s" % (
                kind, round_ + 1, wall, peak, "" if status == 0 else " (exit %d)" % status),
                flush=True)
    figures = {"case": facts, "runs": runs}
    if all(r["status"] == 0 for r in runs["vtu"] + runs["foam"]):
        vtu = morph_cfd.vtk_to_numpy(morph_cfd.read_points(outputs["vtu"]).GetPoints()
                                     .GetData()).astype(np.float64)
        ours = read_points(os.path.join(outputs["foam"], "constant", "polyMesh", "points"))
        figures["difference"] = float(np.max(np.abs(vtu - ours))) / case.diagonal
        figures["boundary_error"] = case.measure(morph_cfd.with_points(case.grid, ours),
                                                 1.0)[0]["boundary_error"]
        figures["check"] = check_mesh(outputs["foam"], os.path.join(folder, "checkMesh.log"))
        for kind in ("vtu", "foam"):
            figures[kind] = {key: statistics.median(r[key] for r in runs[kind])
                             for key in ("wall", "cpu", "peak_mb")}
        figures["ratio"] = figures["foam"]["wall"] / figures["vtu"]["wall"]
    return figures


# ---------------------------------------------------------------------------------------------
# The report

CASES_BEGIN = "<!-- tutorial cases: begin (bench/run --cases rewrites this part) -->"
CASES_END = "<!-- tutorial cases: end -->"


def sweep_table(case, results, limits, angles):
    """Methods by angles: ok or what checkMesh counted; the largest valid angle; time and
    memory."""
    lines = ["| method | %s | largest valid angle | wall s (median) | CPU s (median) | peak MB |"
             % " | ".join("%g deg" % a for a in angles),
             "|---|%s---|---|---|---|" % ("---|" * len(angles))]
    for label, by_angle in results.items():
        lines.append("| %s | %s | %s | %.2f | %.2f | %.0f |" % (
            label,
            " | ".join(verdict(by_angle[a]) for a in angles),
            limit_text(limits[label]),
            statistics.median(by_angle[a]["wall"] for a in angles),
            statistics.median(by_angle[a]["cpu"] for a in angles),
            max(by_angle[a]["peak_mb"] for a in angles)))
    return "\n".join(lines)


def case_notes(case, results, angles):
    """What the table of a case does not show."""
    f = case.facts
    notes = ["%s: %d points, %d cells, patches %s; the body %s (%d points) turns about (%s) "
             "through %s, (%s); its length L (the largest extent of its bounds) %.4g; fixed: %s%s."
             % (case.name, f["points"], f["cells"], ", ".join(
                 "%s (%s)" % (n, p["type"]) for n, p in case.patches), case.body,
                f["body_points"], " ".join("%g" % v for v in case.axis), case.origin_text,
                " ".join("%.6g" % v for v in case.origin), case.length, ", ".join(f["fixed"]),
                "; 2D between the empty patch %s" % ", ".join(case.empty) if case.empty else "")]
    before = case.before
    notes.append("checkMesh before any motion: %s%s." % (
        "geometry clean" if before["valid"] else counts(before),
        "; it fails %s" % ", ".join('"%s"' % x for x in before["failures"])
        if before["failures"] else ""))
    worst = {}
    for label, by_angle in results.items():
        done = [by_angle[a] for a in angles if "body_error" in by_angle[a]]
        if done:
            worst[label] = (max(r["body_error"] for r in done),
                            max(r["fixed_moved"] for r in done),
                            max(r.get("off_plane", 0) for r in done))
        iterations = [by_angle[a].get("pcg_iterations") for a in angles
                      if by_angle[a].get("pcg_iterations")]
        extra = []
        if iterations:
            extra.append("at most %d PCG iterations a component and step" % max(iterations))
        missed = [a for a in angles if by_angle[a].get("status") == 0 and
                  label.startswith("csrbf_warp") and not by_angle[a].get("valid", True)]
        if missed:
            extra.append("wrote a mesh checkMesh finds invalid at %s degrees" % ", ".join(
                "%g" % a for a in missed))
        unchecked = [a for a in angles if "check_error" in by_angle[a]]
        if unchecked:
            extra.append("checkMesh could not check its output at %s degrees: %s" % (
                ", ".join("%g" % a for a in unchecked),
                by_angle[unchecked[0]]["check_error"][:200]))
        failed = [a for a in angles if "error" in by_angle[a]]
        if failed:
            extra.append("failed at %s degrees: %s" % (", ".join("%g" % a for a in failed),
                                                       by_angle[failed[0]]["error"]
                                                       .strip().split("\n")[-1][:200]))
        if extra:
            notes.append("%s: %s." % (label, "; ".join(extra)))
    if worst:
        notes.append("Largest distance of a body point from its rotated position, over L: %s. "
                     "Largest displacement of a fixed point: %s%s." % (
                         ", ".join("%.1e (%s)" % (w[0], label) for label, w in worst.items()),
                         "0 in every run" if all(w[1] == 0 for w in worst.values()) else
                         ", ".join("%.1e (%s)" % (w[1], label) for label, w in worst.items()),
                         "" if not case.empty else "; largest distance of a point from its "
                         "plane: %s" % ("0 in every run" if all(w[2] == 0 for w in
                                                                worst.values()) else ", ".join(
                             "%.1e (%s)" % (w[2], label) for label, w in worst.items()))))
    return notes


def cfd_table(cfd):
    """The .vtu against the OpenFOAM case."""
    lines = ["| input | runs | wall s (median) | CPU s (median) | peak MB (median) | each run's "
             "wall s |", "|---|---|---|---|---|---|"]
    for kind, what in (("vtu", "mesh.vtu (VTK XML)"), ("foam", "the OpenFOAM case "
                                                               "(tetgenToFoam)")):
        runs = cfd["runs"][kind]
        if kind in cfd:
            m = cfd[kind]
            lines.append("| %s | %d | %.1f | %.1f | %.0f | %s |" % (
                what, len(runs), m["wall"], m["cpu"], m["peak_mb"],
                ", ".join("%.1f" % r["wall"] for r in runs)))
        else:
            lines.append("| %s | %d | exit %s | | | |" % (
                what, len(runs), ", ".join(str(r["status"]) for r in runs)))
    if "ratio" in cfd:
        lines.append("| OpenFOAM case / .vtu | | %.2f | %.2f | %.2f | |" % (
            cfd["ratio"], cfd["foam"]["cpu"] / cfd["vtu"]["cpu"],
            cfd["foam"]["peak_mb"] / cfd["vtu"]["peak_mb"]))
    return "\n".join(lines)


def cfd_notes(cfd):
    f = cfd["case"]
    notes = ["The mesh of bench/run --morph%s: %d points, %d tetrahedra, %d boundary points (%d "
             "move: the part's bend and twist at a = 1; the box's stay), made in %.0f s; "
             "tetgenToFoam -noFaceFile %.1f s. Both runs: csrbf_warp INPUT boundary.vtp OUTPUT "
             "--array displacement, no other option." % (
                 "" if f["tetrahedra"] > 10 ** 6 else " --quick", f["points"], f["tetrahedra"],
                 f["boundary_points"], f["moving_boundary_points"], f["made_s"],
                 f["tetgenToFoam_s"])]
    if "difference" in cfd:
        notes.append("The two outputs' points differ by at most %.1e of the mesh's diagonal; "
                     "the OpenFOAM output's boundary points are within %.1e of the diagonal of "
                     "their targets; checkMesh on it (%.0f s): %s." % (
                         cfd["difference"], cfd["boundary_error"], cfd["check"]["check_s"],
                         "geometry clean" if cfd["check"]["valid"] else counts(cfd["check"])))
    for kind in ("vtu", "foam"):
        for r in cfd["runs"][kind]:
            if "error" in r:
                notes.append("csrbf_warp on the %s: exit %d: %s" % (
                    kind, r["status"], r["error"].strip().split("\n")[-1][:300]))
                break
    return notes


def targets(cases, sweeps, angles, cfd):
    """The targets' rows: what, the figure, met or not (None: not measured)."""
    rows = []
    airfoil = next((c for c in cases if c.name == "airFoil2D"), None)
    if airfoil is not None:
        results = sweeps[airfoil.name][0]
        for prefix, angle, what in (
                ("csrbf_warp", 20, "csrbf_warp without options"),
                ("csrbf_warp --coarse-radius", 45, "csrbf_warp --coarse-radius twice the chord")):
            goal = "airFoil2D's aerofoil turned by %d degrees, %s: checkMesh's geometry clean " \
                   "(no negative volume, no face turned, no edge out of the 2D plane)" % (
                       angle, what)
            label = next((k for k in results if k == prefix or (
                k.startswith(prefix) and prefix != "csrbf_warp")), None)
            figures = results.get(label, {}).get(angle)
            if figures is None:
                rows.append((goal, "not measured", None))
            else:
                rows.append((goal, verdict(figures), valid(figures)))
    if cfd is not None:
        goal = ("the CFD-scale mesh as an OpenFOAM case: csrbf_warp's time at most 1.3 times its "
                "time on the same mesh as a .vtu")
        if "ratio" in cfd:
            rows.append((goal, "%.2f (%.1f s against %.1f s)" % (
                cfd["ratio"], cfd["foam"]["wall"], cfd["vtu"]["wall"]), cfd["ratio"] <= 1.3))
        else:
            rows.append((goal, "not measured", None))
    return rows


def start_up(program, work):
    """What the two programs cost before they read anything: csrbf_warp --help and moveMesh
    -help, each under GNU time: {name: (wall s, peak MB)}."""
    found = {}
    for name, command in (("csrbf_warp", [program, "--help"]), ("moveMesh", ["moveMesh",
                                                                          "-help"])):
        if command[0]:
            _, wall, _, peak = morph_cfd.timed(command, os.path.join(work, name + "-help.log"),
                                               env=foam_env())
            found[name] = (wall, peak)
    return found


def reading(cases, sweeps, angles, cfd, start):
    """A few lines on what the tables say: the angles each method keeps, time and memory."""
    lines = []
    for case in cases:
        results, limits = sweeps[case.name]
        ours = {k: v for k, v in limits.items() if k.startswith("csrbf_warp")}
        peers = {k: v for k, v in limits.items() if k.startswith("moveMesh")}
        best = max(peers, key=lambda k: peers[k]["angle"]) if peers else None
        text = "%s: " % case.name
        if ours:
            text += "csrbf_warp keeps the mesh valid up to %s; " % " and ".join(
                "%s (%s)" % (limit_text(v), "no option" if k == "csrbf_warp" else
                             k[len("csrbf_warp "):]) for k, v in ours.items())
        if best:
            text += "moveMesh at best up to %s (%s), at worst %s." % (
                limit_text(peers[best]), best[len("moveMesh, "):],
                limit_text(min(peers.values(), key=lambda v: v["angle"])))
        refused_clean = [(k, a) for k, by in results.items() for a in angles
                         if by[a].get("refused") and by[a].get("valid")]
        if refused_clean:
            text += " csrbf_warp's fold gate refused %s where checkMesh finds the mesh written " \
                    "with --allow-folds clean: its test (a corner's scaled Jacobian) is " \
                    "stricter than checkMesh's." % ", ".join(
                        "%g deg (%s)" % (a, "no option" if k == "csrbf_warp" else
                                         k[len("csrbf_warp "):]) for k, a in refused_clean)
        lines.append(text)
    runs = [(label, f) for c in cases for label, by in sweeps[c.name][0].items()
            for f in by.values()]
    for name in ("moveMesh", "csrbf_warp"):
        mine = [f for label, f in runs if label.startswith(name)]
        if mine:
            lines.append("%s on the tutorial cases: %.1f to %.1f s wall, %.0f to %.0f MB%s." % (
                name, min(f["wall"] for f in mine), max(f["wall"] for f in mine),
                min(f["peak_mb"] for f in mine), max(f["peak_mb"] for f in mine),
                "; %s alone takes %.2f s and %.0f MB" % (
                    "csrbf_warp --help" if name == "csrbf_warp" else "moveMesh -help",
                    start[name][0], start[name][1]) if name in start else ""))
    if runs:
        lines.append("On meshes of 10^4 cells both programs spend most of their time and memory "
                     "starting (loading their libraries); the ramp costs moveMesh about its "
                     "steps' solves.")
    if cfd is not None and "ratio" in cfd:
        lines.append("The CFD-scale mesh: csrbf_warp takes %.2f times as long on the OpenFOAM "
                     "case as on the .vtu (%.1f s against %.1f s), %.2f times the memory, and "
                     "writes the same points." % (cfd["ratio"], cfd["foam"]["wall"],
                                                  cfd["vtu"]["wall"], cfd["foam"]["peak_mb"] /
                                                  cfd["vtu"]["peak_mb"]))
    return lines


def commands(cases, sweeps, cfd, quick):
    """The commands of one run of each kind, as run."""
    lines = ["`bench/run --cases%s` (bench/morph_cases.py)" % (" --quick" if quick else "")]
    for case in cases:
        results = sweeps[case.name][0]
        lines.append("%s, moveMesh: in a copy of the mesh with constant/dynamicMeshDict "
                     "(displacementLaplacian, the diffusivity) and 0/pointDisplacement (%s "
                     "timeVaryingMappedFixedValue from constant/boundaryData/%s, the other "
                     "patches fixedValue 0%s): `moveMesh`, then `checkMesh -latestTime`" % (
                         case.name, case.body, case.body, ", %s empty" % ", ".join(case.empty)
                         if case.empty else ""))
        for label, by in results.items():
            if label.startswith("csrbf_warp"):
                first = next(iter(by.values()))
                if "command" in first:
                    lines.append("%s: `csrbf_warp %s` (motion-A.txt: `%s rotate A axis %s origin "
                                 "%s`), then `checkMesh` in the output" % (
                                     case.name, re.sub(r"motion-[0-9.]+\.txt", "motion-A.txt",
                                                       first["command"]), case.body,
                                     " ".join("%g" % v for v in case.axis),
                                     " ".join("%.6g" % v for v in case.origin)))
    if cfd is not None:
        for kind in ("vtu", "foam"):
            lines.append("CFD-scale mesh: `%s`" % cfd["runs"][kind][0]["command"])
    return lines


def report(cases, sweeps, angles, cfd, uptimes, seconds, program, start, quick):
    """The markdown of the whole run, and the lines of its part of docs/PERFORMANCE.md."""
    parts = ["Reading:", ""]
    parts += [textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ")
              for n in reading(cases, sweeps, angles, cfd, start)]
    parts += ["", "Commands:", ""]
    parts += [textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ",
                            break_on_hyphens=False, break_long_words=False)
              for n in commands(cases, sweeps, cfd, quick)]
    parts.append("")
    for case in cases:
        results, limits = sweeps[case.name]
        parts += ["### %s" % case.name, "", sweep_table(case, results, limits, angles), ""]
        parts += [textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ")
                  for n in case_notes(case, results, angles)]
        parts.append("")
    if cfd is not None:
        parts += ["### The CFD-scale mesh: a .vtu against an OpenFOAM case", "",
                  cfd_table(cfd), ""]
        parts += [textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ")
                  for n in cfd_notes(cfd)]
        parts.append("")
    loads = [r["load"] for s, _ in sweeps.values() for by in s.values() for r in by.values()]
    if cfd is not None:
        loads += [r["load"] for k in ("vtu", "foam") for r in cfd["runs"][k]]
    general = [
        "A cell of the tables is ok when checkMesh finds no cell of zero or negative volume, no "
        "face incorrectly oriented (its pyramids) and, in 2D, no edge out of line with the plane; "
        "otherwise it gives those counts. refused (T): csrbf_warp refused the warp as folding "
        "(exit 3, nothing written) and gave T, the largest safe fraction of the motion; what "
        "follows the colon is checkMesh on its output with --allow-folds.",
        "Largest valid angle: the largest whole angle found valid by bisection between the "
        "sweep's last valid angle before its first invalid one (or 0) and that one (or %g "
        "degrees, tried first when the whole sweep is valid). Validity need not fall off "
        "monotonely with the angle: this is the end of the first valid stretch. Times and memory "
        "are those of the sweep's angles." % LIMIT_HIGH,
        "moveMesh: displacementLaplacian, PCG with DIC to 1e-30, in one step or ramped over %d "
        "(the body at k/%d of the angle after step k), one process. csrbf_warp: one process, "
        "both cores (VTK's SMP threads). Each run timed by GNU time (wall, user + system, peak "
        "resident memory); checkMesh's time not included." % (RAMP_STEPS, RAMP_STEPS),
        "Machine load (1-minute average) during the runs: %.1f to %.1f; uptime at the start: "
        "%s; at the end: %s. Whole run %.0f min." % (
            min(loads) if loads else 0, max(loads) if loads else 0, uptimes[0], uptimes[1],
            seconds / 60),
    ]
    if not program or not help_lists(program, "--motion"):
        general.append("csrbf_warp --help does not list --motion: no csrbf_warp runs on the "
                       "tutorial cases.")
    parts += [textwrap.fill(n, 100, initial_indent="- ", subsequent_indent="  ")
              for n in general]
    text = "\n".join(parts) + "\n"
    section = [CASES_BEGIN, "## A body turned in OpenFOAM's tutorial cases: csrbf_warp against "
               "moveMesh", "",
               "`bench/run --cases` (bench/morph_cases.py, whose docstring describes the cases, "
               "the runs and the measures; bench/notes-cases.md: the commands, what the figures "
               "say and what they leave out). The body of each case turns about a fixed axis by "
               "each angle of the sweep; the other patches stay.", "",
               "| target | measured | met |", "|---|---|---|"]
    for goal, figure, met in targets(cases, sweeps, angles, cfd):
        section.append("| %s | %s | %s |" % (goal, figure, "not measured" if met is None else
                                             "yes" if met else "no"))
    section += ["", text.rstrip(), "", CASES_END]
    return text, section


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work")
    parser.add_argument("--csrbf-warp", default=os.path.join(morph_cfd.ROOT, "build", "bin",
                                                             "csrbf_warp"))
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--no-cfd", action="store_true", help="leave the CFD-scale part out")
    parser.add_argument("--json")
    parser.add_argument("--markdown")
    parser.add_argument("--performance", help="rewrite its part of docs/PERFORMANCE.md")
    args = parser.parse_args()
    morph_cfd.ensure_packages(PACKAGES)
    program = os.path.abspath(args.csrbf_warp) if os.path.exists(args.csrbf_warp) else None
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    angles = QUICK_ANGLES if args.quick else ANGLES
    started = time.monotonic()
    uptime = lambda: subprocess.run(["uptime"], capture_output=True,  # noqa: E731
                                    text=True).stdout.strip()
    uptimes = [uptime()]
    cases, sweeps = [], {}
    for make in (make_airfoil, make_floating_object):
        case = make(work)
        print("%s: %d points, %d cells; %s turns about (%s) through (%s); L = %.4g" % (
            case.name, len(case.points), case.facts["cells"], case.body,
            " ".join("%g" % v for v in case.axis), " ".join("%.6g" % v for v in case.origin),
            case.length), flush=True)
        cases.append(case)
        sweeps[case.name] = sweep(case, work, program, angles)
    cfd = None
    if not args.no_cfd and program:
        print("CFD-scale mesh (%s) ..." % ("small" if args.quick else "full"), flush=True)
        cfd = cfd_ratio(work, program, "small" if args.quick else "full", CFD_ROUNDS)
    uptimes.append(uptime())
    seconds = time.monotonic() - started
    text, section = report(cases, sweeps, angles, cfd, uptimes, seconds, program,
                           start_up(program, work), args.quick)
    print("\n" + "\n".join(section[5:]), flush=True)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write("\n".join(section[1:-1]) + "\n")
    if args.performance:
        rewrite_section(args.performance, CASES_BEGIN, CASES_END, section)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"cases": [c.facts for c in cases], "angles": angles,
                       "sweeps": {n: {m: {str(a): f for a, f in by.items()}
                                      for m, by in s.items()} for n, (s, _) in sweeps.items()},
                       "limits": {n: l for n, (_, l) in sweeps.items()},
                       "cfd": cfd, "uptime": uptimes, "seconds": seconds}, out, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
