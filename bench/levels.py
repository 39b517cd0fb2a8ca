#!/usr/bin/python3
"""The multilevel field against one level, on large boundaries.

    /usr/bin/python3 bench/levels.py WORK_DIR [--quick] [--json OUT.json] [--markdown OUT.md]
        [--plot OUT.png] [--performance docs/PERFORMANCE.md]

Each case runs in a process of its own (its peak resident memory is its own), through csrbf.Warp
(the library's vtkCSRBFTransform, strictly local, the automatic fine radius):

  update   landmarks on a sphere (a Fibonacci lattice) and on a refined scan (CGAL's bunny00.off
           from Debian's libcgal-demo, each triangle split in four once or twice), 10^5 and 10^6
           of each, displaced by a smooth field; the update with a coarse radius of 0.1 and 0.25
           of the diagonal (the multilevel field), against one level at that radius where its
           matrix would fit (its estimate otherwise, from the library's own refusal); wall and
           processor time, peak memory, levels, the largest landmark error;
  quality  CGAL's fandisk tetrahedralised by tetgen (184 408 cells, 21 047 boundary points, the
           README's case), bent and twisted: one level at 0.1 of the diagonal against levels
           reaching 0.1 and 0.25 of it: for every cell its scaled Jacobian after over before, the
           worst such ratio over the cells that are not slivers (scaled Jacobian before >= 0.2)
           and its 1st percentile, the worst scaled Jacobian, the inverted cells.

--quick runs 10^5 only and a smaller fandisk. Prints the tables; with --performance, rewrites
the multilevel field's part of that file (between its two markers) with them, the targets and
the plot.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import tarfile
import time

import numpy as np

from sections import rewrite_section  # bench/, the script's folder

HERE = os.path.dirname(os.path.abspath(__file__))
CGAL_DATA = "/usr/share/doc/libcgal-demo/data.tar.gz"
# One level is run only when its matrix is estimated below this (its direct factor, needed at
# that many entries a row, takes several times more, and the time grows with it).
ONE_LEVEL_BUDGET_GB = 2.0


def sphere(n):
    """n points on the unit sphere, evenly spread (a Fibonacci lattice)."""
    i = np.arange(n) + 0.5
    z = 1.0 - 2.0 * i / n
    r = np.sqrt(1.0 - z * z)
    angle = np.pi * (3.0 - np.sqrt(5.0)) * np.arange(n)
    return np.stack([r * np.cos(angle), r * np.sin(angle), z], axis=1)


def read_off(path):
    with open(path) as f:
        words = f.read().split()
    assert words[0] == "OFF"
    nv, nf = int(words[1]), int(words[2])
    v = np.array(words[4:4 + 3 * nv], dtype=float).reshape(nv, 3)
    faces = np.array(words[4 + 3 * nv:4 + 3 * nv + 4 * nf], dtype=np.int64).reshape(nf, 4)
    return v, faces[:, 1:]


def refine(v, f):
    """Every triangle split in four at its edge midpoints (shared midpoints once)."""
    edges = np.sort(np.concatenate([f[:, [0, 1]], f[:, [1, 2]], f[:, [2, 0]]]), axis=1)
    unique, inverse = np.unique(edges, axis=0, return_inverse=True)
    mid = len(v) + inverse.reshape(3, -1).T  # the midpoints of edges 01, 12, 20 of each face
    v = np.vstack([v, 0.5 * (v[unique[:, 0]] + v[unique[:, 1]])])
    a, b, c = f[:, 0], f[:, 1], f[:, 2]
    ab, bc, ca = mid[:, 0], mid[:, 1], mid[:, 2]
    f = np.concatenate([np.stack(t, axis=1) for t in
                        ((a, ab, ca), (ab, b, bc), (ca, bc, c), (ab, bc, ca))])
    return v, f


def scan(work, n):
    """The bunny refined until it has at least n / 2 points (about 1.5 x 10^5 and 6 x 10^5)."""
    path = os.path.join(work, "bunny00.off")
    if not os.path.exists(path):
        with tarfile.open(CGAL_DATA) as data:
            with open(path, "wb") as out:
                out.write(data.extractfile("data/meshes/bunny00.off").read())
    v, f = read_off(path)
    while len(v) < n / 2:
        v, f = refine(v, f)
    return v


def landmarks(problem, n, work):
    s = sphere(n) if problem == "sphere" else scan(work, n)
    s = s - s.mean(axis=0)
    diagonal = np.linalg.norm(s.max(axis=0) - s.min(axis=0))
    q = s / diagonal
    d = 0.05 * diagonal * np.stack([np.sin(3 * q[:, 1] + 1), np.cos(2 * q[:, 2]) * q[:, 0],
                                    q[:, 0] * q[:, 1] + 0.3 * np.sin(4 * q[:, 0])], axis=1)
    return s, s + d, diagonal


def run_case(args):
    """One update, in this process; prints its figures as one JSON line."""
    import csrbf
    s, t, diagonal = landmarks(args.problem, args.n, args.work)
    coarse = args.coarse_fraction * diagonal
    figures = {"problem": args.problem, "n": len(s), "coarse": args.coarse_fraction,
               "mode": args.mode, "diagonal": diagonal}
    kwargs = {"affine": "none"}
    if args.mode == "levels":
        kwargs["coarse_radius"] = coarse
    else:
        kwargs["radius"] = coarse
    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    try:
        warp = csrbf.Warp(s, t, **kwargs)
    except ValueError as error:
        figures["refused"] = str(error)
        print(json.dumps(figures))
        return
    figures["wall"] = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    figures["cpu"] = (after.ru_utime - usage.ru_utime) + (after.ru_stime - usage.ru_stime)
    figures["levels"] = warp.levels
    figures["error"] = float(np.abs(warp(s) - t).max() / diagonal)
    figures["peak_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    print(json.dumps(figures))


def estimate_one_level(problem, n, fraction, work):
    """The library's estimate of one level's matrix at this radius (GB), from its refusal, and
    the number of landmarks it counted; (None, n) when it gave none."""
    code = ("import sys\n"
            "sys.path.insert(0, %r)\n"
            "import levels\n"
            "from csrbf import vtkCSRBFTransform\n"
            "from vtkmodules.vtkCommonCore import vtkPoints\n"
            "from vtkmodules.util.numpy_support import numpy_to_vtk\n"
            "s, t, d = levels.landmarks(%r, %d, %r)\n"
            "T = vtkCSRBFTransform()\n"
            "for a, f in ((s, T.SetSourceLandmarks), (t, T.SetTargetLandmarks)):\n"
            "    p = vtkPoints(); p.SetData(numpy_to_vtk(a, deep=True)); f(p)\n"
            "T.SetSupportRadius(%r * d); T.SetAffineModeToNone(); T.SetMemoryLimit(1)\n"
            "T.Update()\n" % (HERE, problem, n, work, fraction))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    text = run.stdout + run.stderr
    marker = "would need about "
    at = text.find(marker)
    if at < 0:
        return None, n
    words = text[at + len(marker):].split()
    # "... about G GB for its matrix (N landmarks, ..."
    return float(words[0]), int(float(words[5].lstrip("(")))


def fandisk_quality(work, quick):
    """One level at 0.1 of the diagonal against levels reaching 0.1 and 0.25, on the README's
    fandisk morph, through csrbf.Warp on the mesh's points (the boundary as landmarks)."""
    sys.path.insert(0, os.path.join(HERE, "..", "examples"))
    import morph_volume_mesh as mvm
    from vtkmodules.util.numpy_support import numpy_to_vtk, vtk_to_numpy
    from vtkmodules.vtkFiltersGeometry import vtkDataSetSurfaceFilter
    import csrbf
    grid = mvm.tetrahedralise("fandisk", "pq1.4", 0 if quick else 4e-6, work)
    points = vtk_to_numpy(grid.GetPoints().GetData()).astype(np.float64)
    diagonal = grid.GetLength()
    surface = vtkDataSetSurfaceFilter()
    surface.SetInputData(grid)
    surface.PassThroughPointIdsOn()
    surface.Update()
    ids = vtk_to_numpy(surface.GetOutput().GetPointData().GetArray("vtkOriginalPointIds"))
    at = points[ids]
    target = at + mvm.moderate(at, grid.GetBounds())
    before = mvm.scaled_jacobians(grid)
    rows = []
    for label, kwargs in (("one level, radius 0.1", {"radius": 0.1 * diagonal}),
                          ("levels to 0.1", {"coarse_radius": 0.1 * diagonal}),
                          ("levels to 0.25", {"coarse_radius": 0.25 * diagonal})):
        start = time.monotonic()
        warp = csrbf.Warp(at, target, **kwargs)
        moved = warp(points)
        seconds = time.monotonic() - start
        grid.GetPoints().SetData(numpy_to_vtk(moved, deep=True))
        after = mvm.scaled_jacobians(grid)
        grid.GetPoints().SetData(numpy_to_vtk(points, deep=True))
        kept = before >= 0.2
        ratio = after[kept] / before[kept]
        rows.append({"case": label, "seconds": seconds, "levels": len(warp.levels),
                     "inverted": int(np.sum(after <= 0)), "worst_sj": float(after.min()),
                     "worst_ratio": float(ratio.min()),
                     "p1_ratio": float(np.percentile(ratio, 1)),
                     "error": float(np.abs(warp(at) - target).max() / diagonal)})
    return {"cells": grid.GetNumberOfCells(), "boundary": len(ids),
            "worst_sj_before": float(before.min()), "rows": rows}


def markdown(results):
    lines = ["| landmarks | n | coarse radius | field | update s | CPU s | peak MB | levels "
             "(landmarks each) | largest landmark error |",
             "|---|---|---|---|---|---|---|---|---|"]
    for r in results["update"]:
        if "refused" in r or "skipped" in r:
            what = r.get("skipped") or r["refused"]
            lines.append("| %s | %d | %.2f | %s | does not fit: %s | | | | |" % (
                r["problem"], r["n"], r["coarse"], r["mode"], what))
            continue
        lines.append("| %s | %d | %.2f | %s | %.2f | %.2f | %.0f | %s | %.2g |" % (
            r["problem"], r["n"], r["coarse"], r["mode"], r["wall"], r["cpu"], r["peak_mb"],
            " ".join(str(c) for _, c in r["levels"]), r["error"]))
    q = results.get("quality")
    if q:
        lines += ["", "fandisk, %d cells, %d boundary landmarks, worst scaled Jacobian before "
                  "%.3g:" % (q["cells"], q["boundary"], q["worst_sj_before"]), "",
                  "| field | levels | seconds | inverted cells | worst scaled Jacobian | worst "
                  "after/before (cells >= 0.2 before) | 1st percentile after/before | boundary "
                  "error |", "|---|---|---|---|---|---|---|---|"]
        for r in q["rows"]:
            lines.append("| %s | %d | %.2f | %d | %.4f | %.3f | %.3f | %.2g |" % (
                r["case"], r["levels"], r["seconds"], r["inverted"], r["worst_sj"],
                r["worst_ratio"], r["p1_ratio"], r["error"]))
    return "\n".join(lines) + "\n"


LEVELS_BEGIN = "<!-- multilevel field: begin (bench/run --levels rewrites this part) -->"
LEVELS_END = "<!-- multilevel field: end -->"


def find(results, problem, n, coarse, mode):
    for r in results["update"]:
        if r["problem"] == problem and r["n"] == n and r["coarse"] == coarse and r["mode"] == mode:
            return r
    return None


def targets(results):
    """The targets' rows: what, the figure, met or not."""
    rows = []
    big = find(results, "sphere", 1000000, 0.25, "levels")
    if big and "wall" in big:
        rows.append(("10^6 landmarks on a sphere, coarse radius 0.25 of the diagonal: update "
                     "<= 20 s within 4 GB", "%.1f s, %.2f GB" % (big["wall"], big["peak_mb"] / 1e3),
                     big["wall"] <= 20 and big["peak_mb"] <= 4000))
    small = find(results, "sphere", 100000, 0.1, "levels")
    if small and "wall" in small:
        rows.append(("10^5 on a sphere at 0.1: update <= 2 s", "%.2f s" % small["wall"],
                     small["wall"] <= 2))
    q = results.get("quality")
    if q:
        one = [r for r in q["rows"] if r["case"].startswith("one level")][0]
        levels = [r for r in q["rows"] if r["case"] == "levels to 0.1"][0]
        share = levels["worst_ratio"] / one["worst_ratio"]
        rows.append(("where one level at the coarse radius fits (fandisk, %d boundary landmarks "
                     "at 0.1): the most spoiled cell keeps >= 90 %% of what one level keeps"
                     % q["boundary"], "%.0f %% (%.3f against %.3f)" % (
                         100 * share, levels["worst_ratio"], one["worst_ratio"]), share >= 0.9))
    return rows


def performance_section(results, plot_name):
    load = results.get("load", (0, 0, 0))
    lines = [LEVELS_BEGIN, "## Multilevel field: large boundaries at a long reach", "",
             "`bench/run --levels` (bench/levels.py), one run, load %.1f to %.1f (1-minute "
             "average) on 2 cores; every case in a process of its own, through `csrbf.Warp` "
             "(strictly local, automatic fine radius, the automatic solver choice). One level at "
             "the coarse radius runs only where its matrix is estimated below %g GB; elsewhere the "
             "table gives the estimate the library refuses it with (its direct factor would need "
             "several times more)." % (load[0], results.get("load_after", load)[0],
                                        ONE_LEVEL_BUDGET_GB), "",
             "| target | measured | met |", "|---|---|---|"]
    for what, figure, met in targets(results):
        lines.append("| %s | %s | %s |" % (what, figure, "yes" if met else "no"))
    lines += ["", markdown(results).rstrip(), "", "![Update time of the multilevel field and of "
              "one level](%s)" % plot_name, "", LEVELS_END]
    return lines


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4.5))
    for problem, marker in (("sphere", "o"), ("scan", "s")):
        for coarse, colour in ((0.1, "tab:blue"), (0.25, "tab:red")):
            for mode, style in (("levels", "-"), ("one level", "--")):
                rows = [r for r in results["update"] if r["problem"] == problem
                        and r["coarse"] == coarse and r["mode"] == mode and "wall" in r]
                if rows:
                    ax.loglog([r["n"] for r in rows], [r["wall"] for r in rows], style,
                              marker=marker, color=colour,
                              label="%s, %s at %.2f" % (problem, mode, coarse))
    ax.set_xlabel("landmarks")
    ax.set_ylabel("update (s)")
    ax.set_title("Multilevel field against one level at the coarse radius")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--json")
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    parser.add_argument("--performance")
    parser.add_argument("--no-quality", action="store_true")
    parser.add_argument("--from-json", help="write the outputs from an earlier run's JSON")
    # One case, in this process (what main runs for each case).
    parser.add_argument("--case", action="store_true")
    parser.add_argument("--problem")
    parser.add_argument("--n", type=int)
    parser.add_argument("--coarse-fraction", type=float)
    parser.add_argument("--mode")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.case:
        run_case(args)
        return 0

    sizes = [100000] if args.quick else [100000, 1000000]
    results = {"update": [], "load": os.getloadavg()}
    if args.from_json:
        with open(args.from_json) as f:
            results = json.load(f)
        sizes = []
    for problem in ("sphere", "scan"):
        for n in sizes:
            for fraction in (0.1, 0.25):
                for mode in ("levels", "one level"):
                    print("  %s %d, coarse %.2f, %s" % (problem, n, fraction, mode), flush=True)
                    if mode == "one level":
                        estimate, counted = estimate_one_level(problem, n, fraction, args.work)
                        if estimate is None or estimate > ONE_LEVEL_BUDGET_GB:
                            results["update"].append({
                                "problem": problem, "n": counted, "coarse": fraction,
                                "mode": mode,
                                "skipped": "matrix about %s GB" % (
                                    "%.3g" % estimate if estimate else "?")})
                            continue
                    run = subprocess.run(
                        [sys.executable, os.path.abspath(__file__), args.work, "--case",
                         "--problem", problem, "--n", str(n), "--coarse-fraction", str(fraction),
                         "--mode", "levels" if mode == "levels" else "one"],
                        capture_output=True, text=True)
                    line = [l for l in run.stdout.splitlines() if l.startswith("{")]
                    if run.returncode != 0 or not line:
                        results["update"].append({"problem": problem, "n": n, "coarse": fraction,
                                                  "mode": mode, "skipped": "failed: " +
                                                  run.stderr.strip().splitlines()[-1:][0]
                                                  if run.stderr.strip() else "failed"})
                        continue
                    figures = json.loads(line[-1])
                    figures["mode"] = mode
                    results["update"].append(figures)
    if not args.no_quality and not args.from_json:
        print("  fandisk quality", flush=True)
        results["quality"] = fandisk_quality(args.work, args.quick)
    results.setdefault("load_after", os.getloadavg())
    text = markdown(results)
    sys.stdout.write(text)
    if args.markdown:
        with open(args.markdown, "w") as out:
            out.write(text)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(results, out, indent=1)
    if args.plot:
        plot(results, args.plot)
    for what, figure, met in targets(results):
        print("target: %s: %s (%s)" % (what, figure, "met" if met else "missed"))
    if args.performance:
        name = os.path.relpath(args.plot, os.path.dirname(args.performance)) if args.plot else ""
        rewrite_section(args.performance, LEVELS_BEGIN, LEVELS_END,
                        performance_section(results, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
