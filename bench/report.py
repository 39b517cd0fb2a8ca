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

from sections import rewrite_section  # noqa: E402 (bench/, the script's folder)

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


# The large systems' methods: key in bench_large's JSON, label, plot marker and colour.
LARGE_METHODS = [
    ("transform-auto", "vtkCSRBFTransform, automatic choice", "o", "C0"),
    ("transform-iterative", "vtkCSRBFTransform, iterative method", "o", "C9"),
    ("iterative", "iterative method (`make_iterative_solver`)", "v", "C2"),
    ("sparse", "sparse direct method (`make_sparse_solver`)", "^", "C3"),
    ("transform", "vtkCSRBFTransform, sparse method", "^", "C5"),
    ("cholmod", "CHOLMOD, called as its own user would", "s", "C1"),
    ("eigen-cg", "Eigen `ConjugateGradient` + `IncompleteCholesky`", "D", "C4"),
]
LARGE_LABEL = {k: label for k, label, _, _ in LARGE_METHODS}
PROBLEMS = ["sphere", "scan", "graded", "random", "cube"]
PROBLEM_NAMES = {"sphere": "sphere", "scan": "scanned surface (bunny, refined)",
                 "graded": "graded boundary (spacing 100:1)",
                 "random": "random points in a cube", "cube": "jittered lattice in a cube"}


def headline_method(runs):
    """The library's row the targets are judged on: the transform's whole update as a user
    gets it (its automatic choice), else the iterative method."""
    for key in ("transform-auto", "transform-iterative", "iterative"):
        if any(k[2] == key for k in runs):
            return key
    return None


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
    loads = [r.get(k) for rs in rounds.values() for r in rs for k in ("load_before", "load_after")
             if r.get(k) is not None]
    lib = headline_method(runs)
    mach = machine()
    out = [LARGE_BEGIN, "## Large systems: the iterative method, the sparse method, CHOLMOD and "
           "Eigen\n"]
    out.append(
        "`bench/bench_large`, one process per case and method (so that the peak resident memory, "
        "VmHWM, is that method's alone), the methods one after the other on the same case. "
        "Strictly local matrix A(i, j) = phi(|s_i - s_j|), Wendland's phi(r) = (1 - r/R)^4 "
        "(4r/R + 1), R giving about 30 landmarks within reach of each (on the scan and the "
        "graded boundary, a curved panel whose spacing grows smoothly 100:1 from one end to the "
        "other, R is fitted to that mean); the displacements are a smooth field of 1 %% of the bounding-box "
        "diagonal. The whole update is timed: assembly, the method's own copy, ordering and "
        "factorisation or preconditioner, and the solve of three displacement components. Then "
        "a target-only edit: the landmarks within a fifth of the diagonal of one landmark move "
        "by up to another 0.5 %% of the diagonal, and the method solves again with what it kept "
        "(a direct method its factor, an iterative one starting from the coefficients it has). "
        "Every method uses both cores: OpenBLAS's threads for the direct methods, VTK's SMP "
        "back end (TBB) for the library's iterative method, OpenMP for Eigen's matrix product "
        "(its triangular solves are sequential).\n\n"
        "Machine: %s, %s CPUs, %s RAM. It was shared with other work during the run: load "
        "average (1 minute) from %.1f to %.1f, so the wall-clock figures are those of each "
        "method's fastest round, and the processor time (all threads, user and system) is given "
        "beside them. Rounds: column *rounds* (fastest and slowest whole update). Run of %s, "
        "commit %s.\n"
        % (mach["model"], mach["cpus"], mach["memory"], min(loads or [0]), max(loads or [0]),
           datetime.date.today().isoformat(),
           run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short",
                "HEAD"]) or "unknown"))
    out.append(
        "- **vtkCSRBFTransform, automatic choice**: the library as a user gets it, "
        "`vtkCSRBFTransform` with `SetAffineModeToNone()`, the same radius, default settings: "
        "its whole `Update()` (reading the landmarks, merging, its own assembly, the method it "
        "chooses) and, for the edit, `Update()` after new targets. *ran* says which method it "
        "took (`GetSolverMethodInUse`), iterations are `GetNumberOfIterations`. The targets are "
        "judged on this row.\n"
        "- **iterative method**: `make_iterative_solver()` through `spd_solver` on the "
        "benchmark's own assembly, solved with `solve_within` to |A c - d| <= 1e-9 diagonal; "
        "the edit solves for the correction A e = d' - A c.\n"
        "- **sparse direct method**: `make_sparse_solver()` (CHOLMOD's supernodal factorisation "
        "on the library's choice of order).\n"
        "- **CHOLMOD**: called directly as its own user would: supernodal, its default "
        "ordering (AMD, then METIS where AMD fills much).\n"
        "- **Eigen CG + IC**: Eigen 3.4 `ConjugateGradient<..., Lower|Upper, "
        "IncompleteCholesky<double>>` with its defaults (AMD order, its scaling and shift), "
        "tolerance |r|_2 <= 1e-9 diagonal (which bounds every landmark's error by the same), one "
        "solve per component, the edit through `solveWithGuess`.\n"
        "- *error*: the largest |A c - d| over the landmarks and components (for the transform: "
        "the displacement `TransformPoint` gives at a landmark against its target), relative to "
        "the bounding-box diagonal. *factor / preconditioner*: CHOLMOD's numeric factorisation, "
        "or the building of the preconditioner.\n")
    out.append("| case | n | method | ran | assembly / factor / solve | **whole update** | "
               "processor | iterations | peak memory | error | edit | edit iterations | "
               "edit error | rounds |")
    out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    cases = sorted({(k[0], k[1]) for k in runs if k[2] != "envelope"},
                   key=lambda c: (PROBLEMS.index(c[0]) if c[0] in PROBLEMS else 9, c[1]))
    envelope_only = {(k[0], k[1]) for k in runs if k[2] == "envelope"}
    cases = [c for c in cases if any((c[0], c[1], m) in runs for m, _, _, _ in LARGE_METHODS)]
    small_crossover = {c for c in cases if c in envelope_only and c[1] < 32000}
    cases = [c for c in cases if c not in small_crossover]
    for problem, n in cases:
        for method, label, _, _ in LARGE_METHODS:
            r = runs.get((problem, n, method))
            if not r:
                continue
            transform = method.startswith("transform")
            ran = r["detail"]
            if transform:
                ran = ran.replace("vtkCSRBFTransform, ", "")
            elif method == "cholmod":
                ran = ran.replace("CHOLMOD ordering ", "") + " order"
            elif method == "sparse":
                ran = ran.replace("supernodal Cholesky, ", "")
            phases = "-" if transform else "%.2f / %.2f / %.2f s" % (
                r["assembly_s"], r["factor_s"], r["solve_s"])
            iterative = method in ("iterative", "eigen-cg") or r.get("iterations", 0) > 0
            out.append("| %s | %s | %s | %s | %s | **%.2f s** | %.2f s | %s | %s | %.1e | %.2f s "
                       "| %s | %.1e | %d: %.2f - %.2f s |" % (
                           PROBLEM_NAMES.get(problem, problem), fmt_int(n), label, ran, phases,
                           r["total_s"], r.get("cpu_s", r["total_s"]),
                           r.get("iterations", 0) if iterative else "-",
                           fmt_bytes(r["peak_bytes"]), r["error_rel"], r.get("edit_s", 0),
                           r.get("edit_iterations", 0) if iterative else "-",
                           r.get("edit_error_rel", 0), r["rounds"], r["fastest"], r["slowest"]))
    out.append("")
    if any(k[0] == "sphere" and k[1] >= 10000000 for k in runs):
        out.append("At 10^7 landmarks only the library's iterative method runs (through the "
                   "transform and through `spd_solver`): a direct method's factor would not fit in "
                   "this machine's memory (CHOLMOD's own analysis at 10^7 below gives its size), and "
                   "Eigen's CG + IC, which at 10^6 already takes several times the library's time, "
                   "was left out to keep the run's length (its work grows like n times its "
                   "iterations).\n")

    # ---- targets -------------------------------------------------------------------------------
    targets = []
    if lib:
        for problem, n in cases:
            label = "%s, n = %s" % (PROBLEM_NAMES.get(problem, problem), fmt_int(n))
            l_, c_ = runs.get((problem, n, lib)), runs.get((problem, n, "cholmod"))
            if not l_:
                continue
            limit = None
            if problem == "sphere" and n == 1000000:
                limit = 0.1
            elif (problem == "sphere" and n in (32000, 100000)) or problem == "scan":
                limit = 0.5
            elif (problem == "random" and n == 100000) or problem == "graded":
                limit = 1.0
            if limit is not None and c_:
                ratio = l_["total_s"] / c_["total_s"]
                cpu_ratio = l_["cpu_s"] / c_["cpu_s"] if c_.get("cpu_s") else float("nan")
                targets.append(("%s: update <= %sx CHOLMOD's time" % (label, limit),
                                "%.2f s / %.2f s = %.3f (processor time: %.3f)"
                                % (l_["total_s"], c_["total_s"], ratio, cpu_ratio),
                                ratio <= limit))
            if problem == "sphere" and n == 1000000 and c_:
                ratio = l_["peak_bytes"] / c_["peak_bytes"]
                targets.append(("%s: peak memory <= 0.25x CHOLMOD's" % label,
                                "%s / %s = %.3f" % (fmt_bytes(l_["peak_bytes"]),
                                                    fmt_bytes(c_["peak_bytes"]), ratio),
                                ratio <= 0.25))
            if problem == "sphere" and n >= 10000000:
                targets.append(("%s: the update runs here within 16 GB" % label,
                                "%.1f s (processor %.1f s), %s"
                                % (l_["total_s"], l_["cpu_s"], fmt_bytes(l_["peak_bytes"])),
                                l_["peak_bytes"] <= 16e9 and l_["error_rel"] <= 1e-9))
            worst = max(l_["error_rel"], l_.get("edit_error_rel", 0))
            targets.append(("%s: every landmark within 1e-9 of the diagonal" % label,
                            "%.1e (edit %.1e)" % (l_["error_rel"], l_.get("edit_error_rel", 0)),
                            worst <= 1e-9))
            targets.append(("%s: target-only edit no slower than the update" % label,
                            "%.2f s against %.2f s" % (l_.get("edit_s", 0), l_["total_s"]),
                            l_.get("edit_s", 0) <= l_["total_s"]))
    out.append("Targets (judged on *%s*; wall clock of the fastest rounds, processor time "
               "beside):\n" % LARGE_LABEL.get(lib, lib))
    out.append("| target | measured | |")
    out.append("|---|---|---|")
    for name, value, ok in targets:
        out.append("| %s | %s | %s |" % (name, value, verdict(ok)))
    out.append("")
    # The hand-written reading of the targets (what the load did to them, why one is missed).
    reading = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes-large-targets.md")
    if os.path.exists(reading):
        with open(reading) as f:
            out.append(f.read().rstrip() + "\n")

    # ---- CHOLMOD where it does not fit -----------------------------------------------------------
    big = sorted((k[1], r) for k, r in runs.items()
                 if k[0] == "sphere" and k[2] == "cholmod" and k[1] > 1000000)
    analysis = sorted((k[1], r) for k, r in runs.items()
                      if k[0] == "sphere" and k[2] == "cholmod-analysis")
    one = runs.get(("sphere", 1000000, "cholmod"))
    if big or analysis:
        out.append("### CHOLMOD at 3 x 10^6 and 10^7 landmarks\n")
        lines = []
        for n, r in big:
            lines.append("CHOLMOD on %s points of the sphere: whole update %.0f s (processor %.0f "
                         "s), peak memory **%s**, of which its factor holds %s (%.3g entries)."
                         % (fmt_int(n), r["total_s"], r["cpu_s"], fmt_bytes(r["peak_bytes"]),
                            fmt_bytes(8 * r["factor_entries"]), r["factor_entries"]))
        for n, r in analysis:
            factor = 8 * r["factor_entries"]
            text = ("CHOLMOD's ordering and symbolic analysis alone on %s points (%.0f s, peak "
                    "%s): its factor would hold %.3g entries, **%s** for the factor alone, and "
                    "%.3g flops" % (fmt_int(n), r["total_s"], fmt_bytes(r["peak_bytes"]),
                                    r["factor_entries"], fmt_bytes(factor), r.get("flops", 0)))
            if big:
                m, b = big[-1]
                rest = (b["peak_bytes"] - 8 * b["factor_entries"]) * n / m
                text += ("; with the rest of the peak at %s growing like n (the matrix, its "
                         "copies, work space), the update would need about **%s**"
                         % (fmt_int(m), fmt_bytes(factor + rest)))
            if r.get("flops"):
                text += (", and its numeric factorisation about %.0f minutes at 10 GFlop/s (what "
                         "OpenBLAS reaches on these two cores at 10^6 on a quiet machine)"
                         % (r["flops"] / 1e10 / 60))
                if big and b.get("flops"):
                    rate = b["flops"] / b["factor_s"]
                    text += (", %.0f minutes at the rate of this run's %s (%.1f GFlop/s)"
                             % (r["flops"] / rate / 60, fmt_int(m), rate / 1e9))
            lines.append(text + ".")
        lib_top = runs.get(("sphere", 10000000, lib)) if lib else None
        if lib_top:
            lines.append("The library's update at 10^7 (above) peaked at %s." %
                         fmt_bytes(lib_top["peak_bytes"]))
        out.append(" ".join(lines) + " This machine has %s.\n" % mach["memory"])

    # ---- the automatic choice at small n ---------------------------------------------------------
    cross = sorted({k[1] for k in runs if k[0] == "sphere" and k[2] == "envelope"})
    if cross:
        out.append("The automatic choice's threshold: the envelope solver, the sparse method and "
                   "the iterative method through `spd_solver` on the sphere (whole update as "
                   "above, fastest round).\n")
        out.append("| n | envelope | sparse | iterative | peak, envelope | peak, sparse | "
                   "peak, iterative |")
        out.append("|---|---|---|---|---|---|---|")
        for n in cross:
            row = [runs.get(("sphere", n, m)) for m in ("envelope", "sparse", "iterative")]
            out.append("| %s | %s | %s | %s | %s | %s | %s |" % tuple(
                [fmt_int(n)] + ["%.3f s" % r["total_s"] if r else "-" for r in row] +
                [fmt_bytes(r["peak_bytes"]) if r else "-" for r in row]))
        out.append("")

    # ---- plot ------------------------------------------------------------------------------------
    fig, (ax, am) = plt.subplots(1, 2, figsize=(12, 5))
    for method, label, marker, colour in LARGE_METHODS:
        pts = sorted((k[1], r) for k, r in runs.items() if k[0] == "sphere" and k[2] == method)
        if pts:
            ax.loglog([p[0] for p in pts], [p[1]["total_s"] for p in pts], marker + "-",
                      color=colour, label=label.replace("`", "") + ", sphere")
            am.loglog([p[0] for p in pts], [p[1]["peak_bytes"] / 1e9 for p in pts], marker + "-",
                      color=colour, label=label.replace("`", "") + ", sphere")
        for problem, fill in (("scan", "none"), ("graded", "none"), ("random", colour),
                              ("cube", "none")):
            pts = [(k[1], r) for k, r in runs.items() if k[0] == problem and k[2] == method]
            if pts:
                ax.loglog([p[0] for p in pts], [p[1]["total_s"] for p in pts],
                          {"scan": "*", "graded": "h", "random": "X", "cube": "P"}[problem],
                          color=colour,
                          markersize=9, linestyle="none")
    for problem, marker in (("scan", "*"), ("graded", "h"), ("random", "X"), ("cube", "P")):
        if any(k[0] == problem for k in runs):
            ax.plot([], [], marker, color="grey", linestyle="none",
                    label=PROBLEM_NAMES[problem] + " (colour: method)")
    for n, r in analysis:
        am.loglog([n], [8 * r["factor_entries"] / 1e9], "s", color="C1", fillstyle="none",
                  markersize=9, label="CHOLMOD's factor alone at %s (its analysis)" % fmt_int(n))
    am.axhline(16, color="grey", linestyle=":", linewidth=1)
    am.text(0.01, 17, "16 GB", fontsize=8, color="grey", transform=am.get_yaxis_transform())
    ax.set_xlabel("landmarks n")
    ax.set_ylabel("whole update (s, wall clock, fastest round)")
    ax.set_title("Time, about 30 landmarks within reach of each")
    am.set_xlabel("landmarks n")
    am.set_ylabel("peak resident memory (GB)")
    am.set_title("Peak memory, sphere")
    for a in (ax, am):
        a.grid(True, which="both", alpha=0.3)
        a.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(docs, "perf-large.png"), dpi=110)
    plt.close(fig)
    out.append("![large systems: time and memory against n](perf-large.png)\n")
    out.extend(warp_scale_section(results, targets))
    out.extend(edits_section(results))
    # The hand-written analysis: the large systems' investigation, then the iterative method's.
    for name in ("notes-large.md", "notes-iterative.md"):
        notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
        if os.path.exists(notes):
            with open(notes) as f:
                out.append(f.read().rstrip() + "\n")
    out.append(LARGE_END)
    return out, targets


def edits_section(results):
    """A run of target-only edits (edits.jsonl of bench_large --edits): lines of the large
    section, empty without it. The fastest round of each case and method, by its whole time."""
    path = os.path.join(results, "edits.jsonl")
    if not os.path.exists(path):
        return []
    rounds = {}
    with open(path) as f:
        for line in f:
            if line.strip():
                r = json.loads(line)
                rounds.setdefault((r["problem"], r["n"]), {}).setdefault(r["method"], []).append(r)
    out = ["### A run of target-only edits: the automatic choice against each fixed method\n",
           "`bench_large --edits 50`: the update, then 50 target-only edits (a drag in 50 steps) "
           "through vtkCSRBFTransform, strictly local, about 30 landmarks within reach; each "
           "method in its own process, the methods alternating, the fastest of the rounds by the "
           "whole time (wall clock; processor time of all threads beside it). *auto/best*: the "
           "automatic choice's whole time over the best fixed method's, in wall clock and in "
           "processor time.\n",
           "| case | n | method | update (s) | 50 edits (s) | whole (s) | processor (s) | "
           "changed at edit | auto/best wall | auto/best processor |",
           "|---|---|---|---|---|---|---|---|---|---|"]
    for (problem, n), methods in sorted(rounds.items()):
        best = {m: min(rs, key=lambda r: r["total_s"]) for m, rs in methods.items()}
        fixed = [r for m, r in best.items() if m != "transform-auto"]
        auto = best.get("transform-auto")
        for m in sorted(best):
            r = best[m]
            ratio_wall = ratio_cpu = ""
            if r is auto and fixed:
                ratio_wall = "%.2f" % (r["total_s"] / min(f["total_s"] for f in fixed))
                ratio_cpu = "%.2f" % (r["total_cpu_s"] / min(f["total_cpu_s"] for f in fixed))
            out.append("| %s | %d | %s | %.2f | %.2f | %.2f | %.2f | %s | %s | %s |" % (
                problem, n, m.replace("transform-", ""), r["update_s"], r["edits_s"],
                r["total_s"], r["total_cpu_s"], r["switched_at"] or "-", ratio_wall, ratio_cpu))
    loads = [r[k] for ms in rounds.values() for rs in ms.values() for r in rs
             for k in ("load_before", "load_after")]
    out.append("\nLoad average during these runs: %.1f to %.1f.\n" % (min(loads), max(loads)))
    return out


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
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write("# Performance\n\n")
    rewrite_section(path, LARGE_BEGIN, LARGE_END, lines)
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
    # The large systems' targets join the table (their section follows the others).
    large = large_section(args.results, args.docs)
    if large:
        targets += large[1]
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
    if large:
        doc += large[0]
        doc.append("")
    if args.notes and os.path.exists(args.notes):
        with open(args.notes) as f:
            doc.append(f.read().rstrip() + "\n")
    with open(os.path.join(args.docs, "PERFORMANCE.md"), "w") as f:
        f.write("\n".join(doc))
    for name, value, ok in targets:
        print("%-55s %-25s %s" % (name, value, "met" if ok else "MISSED"))


if __name__ == "__main__":
    main()
