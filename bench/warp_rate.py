#!/usr/bin/python3
"""The warp's throughput: this build against the warp before it was rewritten, side by side.

    /usr/bin/python3 bench/warp_rate.py NEW_BENCH BASE_BENCH WORK_DIR [--quick]
        [--json OUT.json] [--markdown OUT.md] [--plot OUT.png] [--performance PERFORMANCE.md]

NEW_BENCH and BASE_BENCH are bench_warp_scale built from this tree and from the commit before
the warp was rewritten (bench/run --warp builds both, the older library with this benchmark's
source). Every case runs in a process of its own, first the new build then the old one, on the
same points: points on the unit sphere (float, a Fibonacci lattice, in its spiral order or
shuffled), landmarks on the same sphere displaced by a smooth field, the global affine part:

  reach    10^5 landmarks with about 10, 30 and 100 of them within reach of a point (the
           radius 2 sqrt(K / N)), 10^7 points;
  size     10^5, 10^6 and 10^7 landmarks at about 30 within reach: 10^7 points, and at 10^7
           landmarks the landmarks themselves (the lattice's spiral: neighbours far apart);
  levels   10^5 landmarks, a multilevel field reaching a quarter of the sphere's diagonal;

each on one thread (VTK's Sequential back end) and on two (STDThread), in file order and
shuffled. Reported: points per second (the faster of two rounds), the ratio to the old warp,
the largest difference between the two builds' outputs relative to the largest displacement,
whether one and two threads gave the same bits; and VTK's thin-plate spline on 500 landmarks of
the same field (its rate scales as 1 / landmarks). --quick: 10^6 points, no 10^6 and 10^7
landmarks.
"""

import argparse
import json
import os
import subprocess
import sys

from sections import rewrite_section  # bench/, the script's folder

WARP_BEGIN = "<!-- warp throughput: begin (bench/run --warp rewrites this part) -->"
WARP_END = "<!-- warp throughput: end -->"
TPS_LANDMARKS = 500


def cases(quick):
    points = 1000000 if quick else 10000000
    out = []
    for k in (10, 30, 100):
        out.append(("reach", dict(landmarks=100000, points=points, neighbours=k)))
    sizes = (100000,) if quick else (100000, 1000000, 10000000)
    for n in sizes:
        out.append(("size", dict(landmarks=n, points=0 if n >= 10000000 else points,
                                 neighbours=30)))
    out.append(("levels", dict(landmarks=100000, points=points, neighbours=30, levels=True)))
    return out


def run(program, work, case, order, label, compare=None, tps=False):
    arguments = [program, "--landmarks", str(case["landmarks"]), "--points", str(case["points"]),
                 "--neighbours", str(case["neighbours"]), "--order", order, "--repeat", "2",
                 "--backends", "Sequential,STDThread", "--label", label]
    if case.get("levels"):
        arguments.append("--levels")
    bits = os.path.join(work, "warp.bits")
    arguments += ["--compare", bits] if compare else ["--save", bits]
    if tps:
        arguments += ["--tps", str(TPS_LANDMARKS)]
    env = dict(os.environ)
    env.pop("VTK_SMP_MAX_THREADS", None)
    done = subprocess.run(arguments, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError("%s: exit %d\n%s" % (" ".join(arguments), done.returncode,
                                                 done.stderr[-2000:]))
    return json.loads([line for line in done.stdout.splitlines() if line.startswith("{")][-1])


def pass_of(result, backend):
    return next(p for p in result["passes"] if p["backend"] == backend)


def markdown(results):
    lines = ["| case | landmarks | within reach | points | order | 1 thread, points/s | "
             "old | x | 2 threads, points/s | old | x | difference | same bits 1/2 threads |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in results["runs"]:
        new, old = r["new"], r["old"]
        one, two = pass_of(new, "Sequential"), pass_of(new, "STDThread")
        one_old, two_old = pass_of(old, "Sequential"), pass_of(old, "STDThread")
        lines.append("| %s | %d | %g | %s | %s | %.3g | %.3g | %.2f | %.3g | %.3g | %.2f | %.1e "
                     "| %s |" % (
                         r["kind"] + (" (%d levels)" % new["levels"] if new["levels"] > 1 else ""),
                         new["landmarks"], new["neighbours"],
                         "the landmarks" if r["case"]["points"] == 0 else "%d" % new["points"],
                         new["order"], one["rate"], one_old["rate"], one["rate"] / one_old["rate"],
                         two["rate"], two_old["rate"], two["rate"] / two_old["rate"],
                         old["difference"], "yes" if one["same_bits"] and two["same_bits"]
                         else "NO"))
    return "\n".join(lines) + "\n"


def find(results, kind, landmarks, order, neighbours=30):
    for r in results["runs"]:
        c = r["case"]
        if (r["kind"] == kind and c["landmarks"] == landmarks and r["order"] == order
                and c["neighbours"] == neighbours):
            return r
    return None


def targets(results):
    rows = []
    base = find(results, "size", 100000, "file")
    shuffled = find(results, "size", 100000, "shuffled")
    if base:
        one = pass_of(base["new"], "Sequential")["rate"]
        two = pass_of(base["new"], "STDThread")["rate"]
        rows.append(("10^7 points through 10^5 landmarks (about 30 within reach), file order: "
                     ">= 6 x 10^6 points/s on one thread", "%.2g" % one, one >= 6e6))
        rows.append(("the same on two threads: >= 1.1 x 10^7 points/s", "%.2g" % two, two >= 1.1e7))
        if shuffled:
            ratio = one / pass_of(shuffled["new"], "Sequential")["rate"]
            rows.append(("points in random order within 1.25x of file order (one thread)",
                         "%.2fx" % ratio, ratio <= 1.25))
    big = find(results, "size", 10000000, "file")
    if big:
        two = pass_of(big["new"], "STDThread")["rate"]
        rows.append(("the sphere's 10^7 landmarks warped at >= 4 x 10^6 points/s on two threads",
                     "%.2g" % two, two >= 4e6))
    worst = max(r["old"]["difference"] for r in results["runs"])
    ulps = max(r["old"]["ulps"] for r in results["runs"])
    rows.append(("every result within 1e-14 of the old warp's, relative to the displacement "
                 "(or, where the output's own rounding is coarser, within one rounding of it)",
                 "%.1e, %.2g rounding units of the coordinates" % (worst, ulps),
                 0 <= worst <= 1e-14 or ulps <= 1.0))
    return rows


def performance_section(results, plot_name):
    load = results["load"]
    tps = results.get("tps_rate")
    lines = [WARP_BEGIN, "## Warp throughput", "",
             "`bench/run --warp` (bench/warp_rate.py), one run, load %.1f to %.1f (1-minute "
             "average) on 2 cores: `bench_warp_scale` of this tree against the same benchmark "
             "built on the library before the warp was rewritten (commit %s), case by case in "
             "processes of their own; float points on the unit sphere, the landmarks on the same "
             "sphere, the global affine part. \"x\": the rate over the old warp's; "
             "\"difference\": the largest difference between the two builds' outputs (10^6 of "
             "the points warped once more in double precision) over the largest displacement; "
             "with coordinates near 1 and displacements near 0.01, one rounding of the sum p + u "
             "is 2.2e-14 of the displacement. The field's own terms are checked against a plain "
             "sum to 1e-14 of the displacement by the tests (tests/test_warp_evaluation.cxx)."
             % (load[0], results["load_after"][0], results["baseline"]),
             "", "| target | measured | met |", "|---|---|---|"]
    for what, figure, met in targets(results):
        lines.append("| %s | %s | %s |" % (what, figure, "yes" if met else "no"))
    lines += ["", markdown(results).rstrip()]
    if tps:
        lines += ["", "VTK's thin-plate spline (basis R) from %d landmarks of the same field warps "
                  "%.3g points/s on one thread; its evaluation visits every landmark, so at 10^5 "
                  "landmarks it would warp about %.2g points/s." % (
                      TPS_LANDMARKS, tps, tps * TPS_LANDMARKS / 1e5)]
    lines += ["", "The profile, what the evaluation does per point, and the targets missed explained: "
              "bench/notes-warp.md."]
    if plot_name:
        lines += ["", "![Warp throughput against the number of landmarks](%s)" % plot_name]
    return lines + ["", WARP_END]


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(figsize=(7, 4.2))
    for build, style in (("new", "-"), ("old", ":")):
        for backend, threads, colour in (("Sequential", 1, "C0"), ("STDThread", 2, "C1")):
            for order, marker in (("file", "o"), ("shuffled", "s")):
                runs = sorted((r for r in results["runs"] if r["kind"] == "size"
                               and r["order"] == order), key=lambda r: r["case"]["landmarks"])
                if not runs:
                    continue
                ax.plot([r["case"]["landmarks"] for r in runs],
                        [pass_of(r[build], backend)["rate"] for r in runs], style,
                        marker=marker, color=colour,
                        label="%s warp, %d thread%s, %s order" % (
                            "this" if build == "new" else "old", threads,
                            "s" if threads > 1 else "", order))
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("landmarks (about 30 within reach of a point)")
    ax.set_ylabel("points per second")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("new")
    parser.add_argument("old")
    parser.add_argument("work")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--baseline", default="?")
    parser.add_argument("--json")
    parser.add_argument("--markdown")
    parser.add_argument("--plot")
    parser.add_argument("--performance")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    results = {"runs": [], "load": os.getloadavg(), "baseline": args.baseline}
    for kind, case in cases(args.quick):
        for order in ("file", "shuffled"):
            label = "%s %d landmarks, %d within reach, %s" % (kind, case["landmarks"],
                                                              case["neighbours"], order)
            print("  " + label, flush=True)
            first = not results["runs"]
            new = run(args.new, args.work, case, order, label, tps=first)
            if first:
                results["tps_rate"] = new["tps_rate"]
            old = run(args.old, args.work, case, order, label, compare=True)
            results["runs"].append({"kind": kind, "case": case, "order": order, "new": new,
                                    "old": old})
            print("    %.3g / %.3g points/s (1 / 2 threads), old %.3g / %.3g, difference %.1e"
                  % (pass_of(new, "Sequential")["rate"], pass_of(new, "STDThread")["rate"],
                     pass_of(old, "Sequential")["rate"], pass_of(old, "STDThread")["rate"],
                     old["difference"]), flush=True)
    results["load_after"] = os.getloadavg()
    text = markdown(results)
    sys.stdout.write(text)
    for what, figure, met in targets(results):
        print("target: %s: %s (%s)" % (what, figure, "met" if met else "missed"))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if args.plot:
        plot(results, args.plot)
    if args.performance:
        name = os.path.relpath(args.plot, os.path.dirname(os.path.abspath(
            args.performance))) if args.plot else ""
        rewrite_section(args.performance, WARP_BEGIN, WARP_END, performance_section(results, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
