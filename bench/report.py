#!/usr/bin/python3
"""Turn the benchmark results of bench/run into docs/PERFORMANCE.md and its log-log plots.

Inputs (in --results): solve.json and warp.json (Google Benchmark JSON with median
aggregates) and frame.json (written by bench_frame). The hand-written analysis in --notes is
copied into the report after the generated tables.
"""
import argparse
import datetime
import json
import os
import platform
import re
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def medians(path):
    """{(benchmark name, args tuple): entry} of the median aggregates of a benchmark JSON."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        parts = [p for p in name.split("/") if p not in ("real_time", "manual_time")]
        parts = [p for p in parts if not p.startswith(("iterations:", "repeats:"))]
        key = (parts[0], tuple(int(p) for p in parts[1:]))
        # Everything measured here runs on one thread, so its processor time is its running
        # time, without the time the process waited for a core on this shared machine.
        b["ms"] = b["cpu_time"] * TO_MS[b.get("time_unit", "ns")]
        # The wall clock, for what runs on worker threads (the multi-threaded warp).
        b["real_ms"] = b["real_time"] * TO_MS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate" or key not in out:
            out[key] = b
    return data.get("context", {}), out


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def machine():
    lscpu = run(["lscpu"])
    field = {}
    for line in lscpu.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            field[k.strip()] = v.strip()
    mem = ""
    try:
        with open("/proc/meminfo") as f:
            kb = int(f.readline().split()[1])
            mem = "%.0f GiB" % (kb / 2**20)
    except OSError:
        pass
    os_name = ""
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("PRETTY_NAME="):
                    os_name = line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return {
        "model": field.get("Model name", platform.processor()),
        "cpus": field.get("CPU(s)", ""),
        "threads_per_core": field.get("Thread(s) per core", ""),
        "hypervisor": field.get("Hypervisor vendor", ""),
        "memory": mem,
        "os": os_name,
        "compiler": run(["c++", "--version"]).splitlines()[0] if run(["c++", "--version"]) else "",
    }


def fmt_ms(ms):
    if ms is None:
        return "-"
    if ms >= 1000:
        return "%.2f s" % (ms / 1000)
    if ms >= 1:
        return "%.2f ms" % ms
    return "%.1f us" % (ms * 1000)


def fmt_ratio(r):
    if r is None:
        return "-"
    if r >= 100:
        return "%.0fx" % r
    return "%.2fx" % r


def fmt_int(v):
    return "{:,}".format(int(round(v))).replace(",", " ")


def fmt_rate(v):
    return "%.3g" % v


def verdict(ok):
    return "**met**" if ok else "**missed**"


LARGE_BEGIN = "<!-- large systems: begin (bench/run --large rewrites this part) -->"
LARGE_END = "<!-- large systems: end -->"


def fmt_bytes(b):
    return "%.2f GB" % (b / 1e9) if b >= 1e9 else "%.0f MB" % (b / 1e6)


def large_section(results, docs):
    """The section on large systems (from large.jsonl of bench_large), or None without it."""
    path = os.path.join(results, "large.jsonl")
    if not os.path.exists(path):
        return None
    rounds = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                rounds.setdefault((r["problem"], r["n"], r["method"]), []).append(r)
    # The fastest round of each case and method (by the wall clock of the whole update), with the
    # range of the rounds: other work on this shared machine only ever adds time.
    runs = {}
    for key, rs in rounds.items():
        rs = sorted(rs, key=lambda r: r["total_s"])
        runs[key] = dict(rs[0], rounds=len(rs), fastest=rs[0]["total_s"],
                         slowest=rs[-1]["total_s"])
    names = {"sphere": "sphere", "scan": "scanned surface (bunny, refined)", "cube": "cube (volume)"}
    out = [LARGE_BEGIN, "## Large systems: the sparse method against CHOLMOD\n"]
    out.append(
        "`bench/bench_large`, one process per case and method (so that the peak resident memory, "
        "VmHWM, is that method's alone), the two methods one after the other on the same case. "
        "Strictly local matrix A(i, j) = phi(|s_i - s_j|), Wendland's phi(r) = (1 - r/R)^4 "
        "(4r/R + 1), R giving about 30 landmarks within reach of each (on the scan R is fitted "
        "to that mean). The whole update is timed: assembly (uniform grid of cell R, compressed "
        "rows), the method's own copy, ordering, analysis, numeric factorisation, and the solve "
        "of three displacement components. Both methods run on 2 cores through OpenBLAS "
        "(`libopenblas0-pthread`). Wall-clock times on a shared machine: compare the two methods "
        "of one case, run back to back. Three rounds (the 10^6 case: one), the methods "
        "alternating within each round; the figures are those of each method's fastest round "
        "by the wall clock of the whole update, since other work on this shared machine only "
        "ever adds time (slowest and fastest round: column *rounds*; from one round to the next "
        "a case took up to 2.5 times as long). The processor time (all threads, user and "
        "system) is given for information: it counts the two BLAS threads of the numeric "
        "factorisation twice and the single-threaded ordering once, so it does not rank the "
        "methods by the time a user waits.\n\n"
        "- **sparse**: the library's method for large systems (`make_sparse_solver`): CHOLMOD's "
        "supernodal factorisation on AMD, or on the geometric nested-dissection order "
        "(`csrbf/geometric_order.h`) where AMD fills much (column *order*).\n"
        "- **CHOLMOD**: CHOLMOD called directly as its own user would: supernodal, its default "
        "ordering (AMD, then METIS where AMD fills much; the one it kept is named).\n"
        "- *error*: the largest |A c - d| over the landmarks and components, relative to the "
        "bounding-box diagonal (the displacements are 1 % of it).\n")
    out.append("| case | n | couplings / landmark | method | order | assembly | factor | solve | "
               "whole update (wall) | whole update (processor) | rounds | peak memory | error |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    cases = sorted({(k[0], k[1]) for k in runs if k[2] == "cholmod"},
                   key=lambda c: (["sphere", "scan", "cube"].index(c[0]), c[1]))
    targets = []
    for problem, n in cases:
        for method in ("sparse", "cholmod"):
            r = runs.get((problem, n, method))
            if not r:
                continue
            order = r["detail"].split(", ")[-1] if method == "sparse" else \
                r["detail"].replace("CHOLMOD ordering ", "")
            out.append("| %s | %s | %.1f | %s | %s | %.2f s | %.2f s | %.2f s | **%.2f s** | %.2f s "
                       "| %s | %s | %.1e |" % (
                           names[problem], fmt_int(n), r["nnz"] / n,
                           "sparse" if method == "sparse" else "CHOLMOD", order,
                           r["assembly_s"], r["factor_s"], r["solve_s"], r["total_s"],
                           r.get("cpu_s", r["total_s"]),
                           "%d: %.2f - %.2f s" % (r["rounds"], r["fastest"], r["slowest"]),
                           fmt_bytes(r["peak_bytes"]), r["error_rel"]))
        s_, c_ = runs.get((problem, n, "sparse")), runs.get((problem, n, "cholmod"))
        if s_ and c_:
            label = "%s, n = %s" % (names[problem], fmt_int(n))
            sw, cw = s_["total_s"], c_["total_s"]
            targets.append(("%s: update no slower than CHOLMOD" % label,
                            "%.2f s / %.2f s = %.2f" % (sw, cw, sw / cw), sw <= cw))
            limit = max(c_["peak_bytes"], 4e9)
            targets.append(("%s: peak memory <= max(CHOLMOD's, 4 GB)" % label,
                            "%s (CHOLMOD %s; difference %+.1f MB)"
                            % (fmt_bytes(s_["peak_bytes"]), fmt_bytes(c_["peak_bytes"]),
                               (s_["peak_bytes"] - c_["peak_bytes"]) / 1e6),
                            s_["peak_bytes"] <= limit))
            targets.append(("%s: every landmark within 1e-5 of the diagonal" % label,
                            "%.1e" % s_["error_rel"], s_["error_rel"] <= 1e-5))
            if problem == "sphere" and n >= 1000000:
                targets.append(("%s: fits in 8 GB" % label, fmt_bytes(s_["peak_bytes"]),
                                s_["peak_bytes"] <= 8e9))
    out.append("")
    out.append("| target | measured | |")
    out.append("|---|---|---|")
    for name, value, ok in targets:
        out.append("| %s | %s | %s |" % (name, value, verdict(ok)))
    out.append("")

    cross = sorted({k[1] for k in runs if k[0] == "sphere" and k[2] == "envelope"})
    if cross:
        out.append("The automatic choice's threshold: the envelope solver against the sparse "
                   "method on the sphere (whole update as above, fastest of three rounds).\n")
        out.append("| n | envelope | sparse | envelope / sparse | peak, envelope | peak, sparse |")
        out.append("|---|---|---|---|---|---|")
        for n in cross:
            e, s_ = runs.get(("sphere", n, "envelope")), runs.get(("sphere", n, "sparse"))
            if e and s_:
                ec, sc = e["total_s"], s_["total_s"]
                out.append("| %s | %.3f s | %.3f s | %.2f | %s | %s |" % (
                    fmt_int(n), ec, sc, ec / sc,
                    fmt_bytes(e["peak_bytes"]), fmt_bytes(s_["peak_bytes"])))
        out.append("")

    fig, ax = plt.subplots(figsize=(7, 5))
    for method, label, style in (("sparse", "sparse method (library)", "o-"),
                                 ("cholmod", "CHOLMOD, default ordering", "s--"),
                                 ("envelope", "envelope (library)", "^:")):
        pts = sorted((k[1], r["total_s"]) for k, r in runs.items()
                     if k[0] == "sphere" and k[2] == method)
        if pts:
            ax.loglog([p[0] for p in pts], [p[1] for p in pts], style, label=label + ", sphere")
    for problem, marker in (("scan", "D"), ("cube", "P")):
        for method, colour in (("sparse", "C0"), ("cholmod", "C1")):
            pts = [(k[1], r["total_s"]) for k, r in runs.items()
                   if k[0] == problem and k[2] == method]
            if pts:
                ax.loglog([p[0] for p in pts], [p[1] for p in pts], marker, color=colour,
                          label="%s, %s" % ("sparse" if method == "sparse" else "CHOLMOD",
                                            names[problem]))
    ax.set_xlabel("landmarks n")
    ax.set_ylabel("whole update (s, fastest round)")
    ax.set_title("Large systems, about 30 landmarks within reach of each")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(docs, "perf-large.png"), dpi=110)
    plt.close(fig)
    out.append("![large systems](perf-large.png)\n")
    out.extend(warp_scale_section(results, targets))
    if os.path.exists(os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes-large.md")):
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes-large.md")) as f:
            out.append(f.read().rstrip() + "\n")
    out.append(LARGE_END)
    return out, targets


def warp_scale_section(results, targets):
    """The warp at scale (warp_scale.jsonl of bench_warp_scale): lines of the large section."""
    path = os.path.join(results, "warp_scale.jsonl")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        runs = [json.loads(line) for line in f if line.strip()]
    r = runs[-1]
    out = ["### The warp at scale\n",
           "`bench/bench_warp_scale`: %s points (float, on the unit sphere) through "
           "`vtkCSRBFTransform::TransformPoints` with %s landmarks on the same sphere (automatic "
           "radius %.4g, global affine part; update %.1f s), once per SMP back end in one process. "
           "*Extra memory*: the peak resident memory during the warp less the resident memory "
           "before it and the output points themselves (0: nothing beyond the output, within a "
           "page). *Same bits*: the output equals the one-thread output bit for bit.\n"
           % (fmt_int(r["points"]), fmt_int(r["landmarks"]), r["radius"], r["update_s"]),
           "| back end | threads | time | points/s | extra memory | same bits as one thread |",
           "|---|---|---|---|---|---|"]
    one = r["passes"][0]["seconds"]
    for p in r["passes"]:
        out.append("| %s | %d | %.2f s | %s | %s | %s |" % (
            p["backend"], p["threads"], p["seconds"], fmt_rate(p["rate"]),
            fmt_bytes(p["extra_bytes"]), "yes" if p["same_bits"] else "**no**"))
    out.append("")
    same = all(p["same_bits"] for p in r["passes"])
    targets.append(("Warp of %s points with %s landmarks: same bits on every back end and "
                    "thread count" % (fmt_int(r["points"]), fmt_int(r["landmarks"])),
                    "%s; %.2fx one thread's rate on %d threads" % (
                        "same bits" if same else "bits differ",
                        one / min(p["seconds"] for p in r["passes"][1:]),
                        max(p["threads"] for p in r["passes"])),
                    verdict(same)))
    return out


def rewrite_large_only(args):
    """Replaces the large systems' part of docs/PERFORMANCE.md, keeping the rest."""
    section = large_section(args.results, args.docs)
    if section is None:
        raise SystemExit("report.py: no large.jsonl in %s" % args.results)
    lines, targets = section
    path = os.path.join(args.docs, "PERFORMANCE.md")
    text = open(path).read() if os.path.exists(path) else "# Performance\n"
    block = "\n".join(lines)
    if LARGE_BEGIN in text and LARGE_END in text:
        head, rest = text.split(LARGE_BEGIN, 1)
        tail = rest.split(LARGE_END, 1)[1]
        text = head + block + tail
    elif "\n## Notes" in text:
        head, tail = text.split("\n## Notes", 1)
        text = head + "\n" + block + "\n\n## Notes" + tail
    else:
        text = text.rstrip() + "\n\n" + block + "\n"
    with open(path, "w") as f:
        f.write(text)
    for name, value, ok in targets:
        print("%-70s %-30s %s" % (name, value, "met" if ok else "MISSED"))
def drag_update_section(path, targets):
    """The section on csrbf_deform's drag update (bench_deform), and its target row."""
    if not os.path.exists(path):
        return []
    _, drag = medians(path)
    update = drag.get(("BM_DragUpdate", ()))
    solve = drag.get(("BM_DragSolve", ()))
    start = drag.get(("BM_DragStart", ()))
    if not update:
        return []
    points = int(update.get("points", 0))
    landmarks = int(update.get("landmarks", 0))
    targets.append(("Drag update of `csrbf_deform` <= 10 ms (%s vertices, %d landmarks)"
                    % (fmt_int(points), landmarks), fmt_ms(update["ms"]), update["ms"] <= 10))
    out = ["## Drag update: `csrbf_deform`\n"]
    out.append(
        "One motion event of a drag in `csrbf_deform`, as the program runs it "
        "(`csrbf::apps::MeshDeformer`): the dragged landmark's target moves, "
        "`vtkCSRBFTransform` solves again with the factorisation it has (the sources are those "
        "of the press; the benchmark fails if a factorisation happens), and "
        "`vtkTransformPolyDataFilter` warps the points and the point normals (through the "
        "Jacobian). The mesh is a UV sphere of %s vertices (`vtkSphereSource`, 200 x 160) with "
        "%d landmarks spread over it, each pulled outwards, and the program's default support "
        "radius (0.2 of the bounding box diagonal, so that each landmark reaches about an eighth "
        "of the sphere). The press that starts a drag (new source set: a factorisation) is "
        "timed as well. Rendering is not included. `bench/bench_deform`.\n"
        % (fmt_int(points), landmarks))
    out.append("| step | time |")
    out.append("|---|---|")
    out.append("| motion event: solve and warp | %s |" % fmt_ms(update["ms"]))
    if solve:
        out.append("| of which the solve | %s |" % fmt_ms(solve["ms"]))
    if start:
        out.append("| press: factorisation, solve and warp | %s |" % fmt_ms(start["ms"]))
    out.append("")
    out.append("The warp of the mesh is nearly all of it; the solve of %d landmarks with a kept "
               "factorisation costs microseconds. The program itself runs the warp on VTK's "
               "default SMP back end (TBB here), across both cores.\n" % landmarks)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--results", required=True)
    ap.add_argument("--docs", required=True)
    ap.add_argument("--notes")
    ap.add_argument("--command", default="bench/run")
    ap.add_argument("--large-only", action="store_true",
                    help="rewrite only the large systems' part of PERFORMANCE.md")
    args = ap.parse_args()
    os.makedirs(args.docs, exist_ok=True)
    if args.large_only:
        rewrite_large_only(args)
        return

    ctx, solve = medians(os.path.join(args.results, "solve.json"))
    _, warp = medians(os.path.join(args.results, "warp.json"))
    with open(os.path.join(args.results, "frame.json")) as f:
        frame = json.load(f)

    def get(bench, *a):
        e = solve.get((bench, tuple(a)))
        return e["ms"] if e else None

    sizes = sorted({k[1][0] for k in solve if k[0] == "BM_Solve"})
    rows, targets = [], []

    # ---- frame cost ------------------------------------------------------------------------
    out = []
    out.append("## Frame cost: the demo frame loop\n")
    out.append(
        "One process under Xvfb (Mesa llvmpipe, 640 x 480, the programs' own render settings). "
        "For each program the demo driver runs its frame loop with three kinds of frames "
        "interleaved in one run, in random order within each triple of frames: the real frame "
        "(camera turn, contacts, deformation update, render); the same frame with the "
        "deformation update skipped (the render alone, this program's physical limit; the cube "
        "keeps the field installed last); and a frame without the update in which the transform "
        "is only marked modified (*geometry touched*: VTK runs the transform filter again, from "
        "the transform's cache, and the mapper uploads the same geometry again). %d runs of %d "
        "frames per program; a frame's time is the time between the ends of two consecutive "
        "frames, the first %d frames of a run left out. The ratio is the median over the runs of "
        "(median real frame / median render-alone frame) of the run, with its range over the "
        "runs. The plain program and the heaviest pipeline of each family are measured (the clip "
        "filter and the normals filter re-execute whenever the cube deforms).\n"
        % (frame["rounds"], frame["frames_per_run"], frame.get("warm_up_frames", 0)))
    out.append(
        "The deformation update alone is timed in the same process on the constraint sets the "
        "real frames produced: locator, `sort_list`, inverse map, right-hand sides, `Solve`, "
        "install, and the warp of the %d mesh points through `vtkTransformPolyDataFilter` "
        "(median of all updates). The driver's own timing of the update inside the loop "
        "(without the warp, which VTK runs during the render) is given as well, and the ratio "
        "that the update alone implies, free of the render's noise.\n"
        % frame.get("mesh_points", 386))
    out.append("| family | program | constraints | real frame | render alone | geometry touched "
               "| real / render alone (range) | touched / render alone | real / touched | update "
               "alone, warp included | update in the loop, no warp | 1 + update alone / "
               "render alone |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for fam in frame["families"]:
        ratio = fam["ratio"]
        out.append("| %s | `%s` | %d | %s | %s | %s | %.4f (%.3f - %.3f) | %.4f | %.4f | "
                   "%.0f us | %.0f us | %.4f |" % (
                       fam["family"], fam["program"], fam["constraints_median"],
                       fmt_ms(fam["frame_ms_full"]), fmt_ms(fam["frame_ms_render"]),
                       fmt_ms(fam["frame_ms_touched"]), ratio, fam["ratio_min"],
                       fam["ratio_max"], fam["frame_ms_touched"] / fam["frame_ms_render"],
                       fam["frame_ms_full"] / fam["frame_ms_touched"], fam["deformation_us"],
                       fam["deformation_in_loop_us"],
                       1 + fam["deformation_us"] / (1000 * fam["frame_ms_render"])))
        targets.append(("Frame cost ratio <= 1.02, family %s (`%s`)" % (fam["family"],
                                                                     fam["program"]),
                        "%.4f (render of a changed geometry alone: %.4f)"
                        % (ratio, fam["frame_ms_touched"] / fam["frame_ms_render"]),
                        ratio <= 1.02))
    out.append("")
    out.append("The lower quartiles of the frame times (the frames least disturbed by the other "
               "work on the machine) give these ratios:\n")
    out.append("| program | real frame, q25 | render alone, q25 | geometry touched, q25 | "
               "real / render alone | touched / render alone |")
    out.append("|---|---|---|---|---|---|")
    for fam in frame["families"]:
        out.append("| `%s` | %s | %s | %s | %.3f | %.3f |" % (
            fam["program"], fmt_ms(fam["frame_ms_full_q25"]), fmt_ms(fam["frame_ms_render_q25"]),
            fmt_ms(fam["frame_ms_touched_q25"]),
            fam["frame_ms_full_q25"] / fam["frame_ms_render_q25"],
            fam["frame_ms_touched_q25"] / fam["frame_ms_render_q25"]))
    out.append("")
    frame_section = out

    # ---- solve scaling ---------------------------------------------------------------------
    out = []
    out.append("## Solve scaling\n")
    out.append(
        "n constraint points spread evenly over a sphere (Fibonacci lattice), support radius "
        "4.9 with the sphere scaled so that every point has about 30 neighbours within it, "
        "ordered by `sort_list`, `Max` = band width + 1, random displacements (fixed seed). "
        "All paths do the same work: one factorisation, the four columns of P and the three "
        "displacement components, and the 4 x 4 Schur complement solve.\n\n"
        "- **Solve**: `vtkMatrixSolver::Solve`, as the driver calls it (its time includes the "
        "assembly of the envelope).\n"
        "- **Eigen AMD**: Eigen 3.4 `SimplicialLLT` with AMD ordering, single precision, "
        "analysis + factorisation + the same solves. The matrix is assembled once outside the "
        "timing, which favours Eigen.\n"
        "- **Eigen natural**: the same with `NaturalOrdering`, on the same matrix in the order of "
        "`sort_list`: kernel against kernel.\n"
        "- **TPS**: VTK's `vtkThinPlateSplineTransform` (basis R) on the same landmarks: its "
        "dense solve (n <= 1000 only).\n")
    out.append("| n | band | Solve | Eigen AMD | Solve / AMD | Eigen natural | "
               "Solve / natural | TPS | TPS / Solve |")
    out.append("|---|---|---|---|---|---|---|---|---|")
    for n in sizes:
        s, a, nat, t = (get("BM_Solve", n), get("BM_EigenAMD", n), get("BM_EigenNatural", n),
                        get("BM_ThinPlateSpline", n))
        band = solve[("BM_Solve", (n,))].get("band", 0)
        out.append("| %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
            fmt_int(n), band, fmt_ms(s), fmt_ms(a), fmt_ratio(s / a if a else None), fmt_ms(nat),
            fmt_ratio(s / nat if nat else None), fmt_ms(t), fmt_ratio(t / s if t else None)))
        if n == 2000 and a:
            targets.append(("At n = 2000, Solve no slower than Eigen AMD", "Solve / AMD = %.2f"
                            % (s / a), s <= a))
        if nat:
            targets.append(("n = %s: Solve within 1.5x of Eigen natural" % fmt_int(n),
                            "Solve / natural = %.2f" % (s / nat), s <= 1.5 * nat))
    out.append("")
    out.append("Storage: the envelope that Solve factors (entries stored, diagonal included) "
               "against the nonzeros of the Cholesky factor L of the two Eigen orderings, and the "
               "nonzeros of the lower triangle of A. Differences of the coefficients are the "
               "largest difference between Solve's and Eigen AMD's coefficients, relative to the "
               "largest coefficient.\n")
    out.append("| n | nnz(A), lower | envelope | nnz(L), AMD | envelope / nnz(L) AMD | "
               "nnz(L), natural | coefficient difference |")
    out.append("|---|---|---|---|---|---|---|")
    for n in sizes:
        e = solve[("BM_Solve", (n,))]
        amd = solve.get(("BM_EigenAMD", (n,)), {}).get("nnzL", 0)
        nat = solve.get(("BM_EigenNatural", (n,)), {}).get("nnzL", 0)
        out.append("| %s | %s | %s | %s | %.1f | %s | %.1e |" % (
            fmt_int(n), fmt_int(e["nnzA"]), fmt_int(e["envelope"]), fmt_int(amd),
            e["envelope"] / amd if amd else 0, fmt_int(nat), e.get("diff_vs_eigen", 0)))
    out.append("")
    out.append("The kernels alone, without assembly and Schur complement: factorisation and "
               "seven solves on the same matrix. *Plain* is the row-by-row method "
               "(`bench/plain_envelope.h`, one inner product after the other); *envelope* is the "
               "library's kernels, which work on eight rows at a time and give the same bits "
               "(checked in every run: *same bits*); Eigen natural is Eigen's factorisation and "
               "seven solves with natural ordering.\n")
    out.append("| n | plain | envelope | plain / envelope | same bits | Eigen natural | "
               "envelope / Eigen natural |")
    out.append("|---|---|---|---|---|---|---|")
    for n in sizes:
        k, pk, ek = (get("BM_EnvelopeKernels", n), get("BM_PlainKernels", n),
                     get("BM_EigenNaturalKernels", n))
        same = solve.get(("BM_PlainKernels", (n,)), {}).get("same_bits")
        if k:
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % (
                fmt_int(n), fmt_ms(pk), fmt_ms(k), fmt_ratio(pk / k if pk else None),
                "-" if same is None else ("yes" if same == 1 else "**no**"), fmt_ms(ek),
                fmt_ratio(k / ek if ek else None)))
    out.append("")
    solve_section = out

    # solve plot
    fig, ax = plt.subplots(figsize=(7, 5))
    for bench, label, style in (("BM_Solve", "vtkMatrixSolver::Solve", "o-"),
                                ("BM_EigenAMD", "Eigen SimplicialLLT, AMD", "s--"),
                                ("BM_EigenNatural", "Eigen SimplicialLLT, natural order", "^--"),
                                ("BM_ThinPlateSpline", "vtkThinPlateSplineTransform", "x:")):
        pts = [(n, get(bench, n)) for n in sizes if get(bench, n)]
        if pts:
            ax.loglog([p[0] for p in pts], [p[1] for p in pts], style, label=label)
    ax.set_xlabel("constraint points n")
    ax.set_ylabel("median time per solve (ms)")
    ax.set_title("Coefficient solve, about 30 neighbours per point")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(args.docs, "perf-solve.png"), dpi=110)
    plt.close(fig)

    # ---- deformation at n = 1000 --------------------------------------------------------------
    out = []
    dc = [k for k in solve if k[0] == "BM_DeformCSRBF"]
    if dc:
        key = dc[0]
        n, m = key[1]
        c = solve[key]["ms"]
        tsolve = get("BM_ThinPlateSpline", n)
        twarp = solve.get(("BM_DeformTPSWarp", key[1]), {}).get("ms")
        t = tsolve + twarp if tsolve and twarp else None
        out.append("## Solve plus warp at n = %s\n" % fmt_int(n))
        out.append(
            "The whole deformation: the coefficient solve and the warp of %s mesh points spread "
            "over the same sphere through `vtkTransformPolyDataFilter`, timed together, against "
            "the thin-plate spline doing the same: its dense solve (the median above) plus its "
            "warp of the same mesh (timed apart, since its solve is too slow to repeat).\n"
            % fmt_int(m))
        out.append("| n | mesh points | CSRBF solve + warp | TPS solve | TPS warp | TPS / CSRBF |")
        out.append("|---|---|---|---|---|---|")
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            fmt_int(n), fmt_int(m), fmt_ms(c), fmt_ms(tsolve), fmt_ms(twarp),
            fmt_ratio(t / c if t else None)))
        out.append("")
        if t:
            targets.append(("At n = 1000, solve plus warp >= 1000x faster than TPS",
                            "%.0fx" % (t / c), t / c >= 1000))
    deform_section = out

    # ---- drag update of csrbf_deform -----------------------------------------------------------
    drag_section = drag_update_section(os.path.join(args.results, "drag.json"), targets)

    # ---- warp scaling ------------------------------------------------------------------------
    out = []
    out.append("## Warp scaling\n")
    out.append(
        "m mesh points spread over a sphere, 2000 centres on the same sphere with about 30 "
        "centres within the support radius of every point; the points go through "
        "`vtkTransformPolyDataFilter`. The CSRBF side installs its coefficients again before "
        "every pass, so every pass evaluates the field (the computing pass, not a cache read); "
        "the thin-plate spline's dense solve is done once, outside the timing.\n")
    out.append("| m | CSRBF time | CSRBF points/s | TPS time | TPS points/s | CSRBF / TPS rate |")
    out.append("|---|---|---|---|---|---|")
    ms = sorted({k[1][0] for k in warp if k[0] == "BM_WarpCSRBF"})

    def rate(entry, m):
        return m * 1000.0 / entry["ms"]

    tps_rate = None
    for m in ms:
        c = warp[("BM_WarpCSRBF", (m,))]
        t = warp.get(("BM_WarpTPS", (m,)))
        if t:
            tps_rate = rate(t, m)
        out.append("| %s | %s | %s | %s | %s | %s |" % (
            fmt_int(m), fmt_ms(c["ms"]), fmt_rate(rate(c, m)),
            fmt_ms(t["ms"]) if t else "not run",
            fmt_rate(rate(t, m)) if t else
            ("(%s, the rate at the largest m run)" % fmt_rate(tps_rate) if tps_rate else "-"),
            fmt_ratio(rate(c, m) / tps_rate) if tps_rate else "-"))
    nb = [warp[("BM_WarpCSRBF", (m,))].get("neighbours") for m in ms]
    out.append("")
    if any(nb):
        out.append("Centres within R of a mesh point: %.1f on average. " % nb[0])
    out.append("The thin-plate spline is not run at m = 10^6: one pass costs 2 x 10^9 kernel "
               "evaluations. Its cost is linear in m, so its rate at the largest measured m "
               "stands for it.\n")
    warp_section = out

    fig, ax = plt.subplots(figsize=(7, 5))
    for bench, label, style in (("BM_WarpCSRBF", "vtkShapeTransform", "o-"),
                                ("BM_WarpTPS", "vtkThinPlateSplineTransform", "x:")):
        pts = [(k[1][0], warp[k]["ms"]) for k in sorted(warp) if k[0] == bench]
        if pts:
            ax.loglog([p[0] for p in pts], [p[1] for p in pts], style, label=label)
    ax.set_xlabel("mesh points m")
    ax.set_ylabel("median time per warp (ms)")
    ax.set_title("Warp through vtkTransformPolyDataFilter, 2000 centres")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(args.docs, "perf-warp.png"), dpi=110)
    plt.close(fig)

    # ---- the landmark transform ----------------------------------------------------------------
    out = []
    upd = sorted({k[1] for k in solve if k[0] == "BM_TransformUpdate"}, key=lambda a: (-a[1], a[0]))
    wt = sorted({k[1] for k in warp if k[0] == "BM_WarpTransform"})
    if upd or wt:
        out.append("## The landmark transform: vtkCSRBFTransform\n")
        out.append(
            "The library's `vtkThinPlateSplineTransform` replacement on the problems above "
            "(landmarks: the n points of the sphere, targets moved by the same random "
            "displacements, support radius 4.9 set explicitly, so that every side solves the "
            "same matrix). Its update computes everything from the landmarks in double precision: "
            "neighbourhoods, order, assembly, factorisation, affine part and coefficients; the "
            "benchmark edits the source landmarks before every update, so that each one factors "
            "again. Modes: *global* (the default; the affine part through a 4 x 4 Schur "
            "complement) and *local* (no affine part).\n\n"
            "- **Eigen update**: the same update with Eigen 3.4 `SimplicialLLT`, AMD ordering, in "
            "double: neighbourhoods by VTK's `vtkStaticPointLocator`, assembly of the lower "
            "triangle, analysis + factorisation, and the same solves (global: the four columns "
            "of P and the Schur complement). The target compares with this.\n"
            "- **Eigen factor + solve**: the same factorisation and solves alone, the matrix "
            "assembled outside the timing (a stricter peer).\n"
            "- **TPS**: the thin-plate spline's update at n = 1 000 (the median of the solve table "
            "above, same landmarks).\n")
        out.append("| n | mode | update | Eigen update | update / Eigen | Eigen factor + solve "
                   "| update / Eigen factor + solve | TPS | TPS / update |")
        out.append("|---|---|---|---|---|---|---|---|---|")
        for n, mode in upd:
            u = get("BM_TransformUpdate", n, mode)
            e = get("BM_EigenUpdate", n, mode)
            f = get("BM_EigenFactorSolve", n, mode)
            t = get("BM_ThinPlateSpline", n) if mode == 1 else None
            out.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
                fmt_int(n), "global" if mode == 1 else "local", fmt_ms(u), fmt_ms(e),
                "%.2f" % (u / e) if e else "-", fmt_ms(f), "%.2f" % (u / f) if f else "-",
                fmt_ms(t), fmt_ratio(t / u if t else None)))
            if n in (2000, 8000, 32000) and e:
                targets.append(("n = %s, %s: transform update no slower than Eigen AMD (double)"
                                % (fmt_int(n), "global" if mode == 1 else "local"),
                                "update / Eigen = %.2f" % (u / e), u <= e))
            if t:
                targets.append(("At n = 1000, transform update >= 1000x faster than TPS",
                                "%.0fx" % (t / u), t / u >= 1000))
        out.append("")
        sparse = [k for k in upd if solve[("BM_TransformUpdate", k)].get("sparse_method")]
        if sparse:
            out.append("At n = %s the transform took its large-system method (the number of "
                       "landmarks is above its large-system threshold).\n"
                       % ", ".join(sorted({fmt_int(k[0]) for k in sparse})))
    if wt:
        out.append(
            "The warp: the mesh and centres of *Warp scaling* above (2000 landmarks, about 30 "
            "within reach of a mesh point, against 2000 for the thin-plate spline), through "
            "`vtkTransformPolyDataFilter`, the transform updated once outside the timing (it "
            "keeps no per-point cache: every pass evaluates every point). Threads are VTK's "
            "STDThread SMP back end; since the work runs on worker threads these figures are wall "
            "clock times, and so is the thin-plate spline's rate they are compared with (its "
            "largest measured m).\n")
        out.append("| m | threads | time | points/s | / TPS rate | / 1 thread |")
        out.append("|---|---|---|---|---|---|")
        tps = [warp[k] for k in sorted(warp) if k[0] == "BM_WarpTPS"]
        tps_rate = tps[-1]["m"] * 1000.0 / tps[-1]["real_ms"] if tps else None
        for m, threads in wt:
            e = warp[("BM_WarpTransform", (m, threads))]
            r = m * 1000.0 / e["real_ms"]
            one = warp.get(("BM_WarpTransform", (m, 1)))
            speedup = e["real_ms"] and one and one["real_ms"] / e["real_ms"]
            out.append("| %s | %d | %s | %s | %s | %s |" % (
                fmt_int(m), threads, fmt_ms(e["real_ms"]), fmt_rate(r),
                fmt_ratio(r / tps_rate) if tps_rate else "-", "%.2fx" % speedup if one else "-"))
            if m == 1000000 and threads == 1 and tps_rate:
                targets.append(("Warp of 10^6 points, 2000 landmarks, one thread: >= 20x TPS",
                                "%.1fx" % (r / tps_rate), r / tps_rate >= 20))
            if m == 1000000 and threads == 2 and one:
                targets.append(("Warp of 10^6 points: 2 threads >= 1.6x one thread",
                                "%.2fx" % speedup, speedup >= 1.6))
        out.append("")
    transform_section = out

    # ---- the report ----------------------------------------------------------------------------
    mach = machine()
    commit = run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                  "--short", "HEAD"])
    reps = ""
    for e in solve.values():
        if "repetitions" in e:
            reps = e["repetitions"]
            break
    doc = []
    doc.append("# Performance\n")
    doc.append("Generated by `%s` on %s (commit %s). Every figure is a median over repetitions, "
               "and every comparison is a ratio against a peer measured in the same process: "
               "this machine is shared and noisy, so compare ratios rather than absolute times "
               "across runs.\n" % (args.command, datetime.date.today().isoformat(),
                                   commit or "unknown"))
    doc.append("Machine: %s, %s CPUs (%s thread(s) per core)%s, %s RAM; %s; %s. All benchmarks "
               "run on one thread (VTK's sequential SMP back end; the landmark transform's warp "
               "says its own) and the tables give their "
               "processor time, which leaves out the time the process waited for a core; the "
               "frame loop is timed by the wall clock. Google Benchmark, %s repetitions per "
               "figure, interleaved at random. Plots: "
               "[solve](perf-solve.png), [warp](perf-warp.png).\n" % (
                   mach["model"], mach["cpus"], mach["threads_per_core"],
                   ", under %s" % mach["hypervisor"] if mach["hypervisor"] else "",
                   mach["memory"], mach["os"], mach["compiler"], reps or "several"))
    doc.append("Reproduce: `%s` from the repository root (builds the Release benchmarks into "
               "`build/`, runs them, rewrites this file and the plots; raw JSON in "
               "`build/bench-results/`).\n" % args.command)
    doc.append("## Targets\n")
    doc.append("| target | measured | |")
    doc.append("|---|---|---|")
    for name, value, ok in targets:
        doc.append("| %s | %s | %s |" % (name, value, verdict(ok)))
    doc.append("")
    if any(not ok for name, value, ok in targets if name.startswith("Frame")):
        doc.append("Where the frame target is missed, see *Frame cost* in the notes below: a "
                   "frame that only redraws the changed geometry, with no deformation "
                   "computation at all, costs as much more than the render alone.\n")
    doc += frame_section + solve_section
    doc.append("![solve scaling](perf-solve.png)\n")
    doc += deform_section + warp_section
    doc.append("![warp scaling](perf-warp.png)\n")
    doc += transform_section
    doc += drag_section
    large = large_section(args.results, args.docs)
    if large:
        doc += large[0]
        doc.append("")
        targets += large[1]
    if args.notes and os.path.exists(args.notes):
        with open(args.notes) as f:
            doc.append(f.read().rstrip() + "\n")
    with open(os.path.join(args.docs, "PERFORMANCE.md"), "w") as f:
        f.write("\n".join(doc))
    for name, value, ok in targets:
        print("%-55s %-25s %s" % (name, value, "met" if ok else "MISSED"))


if __name__ == "__main__":
    main()
