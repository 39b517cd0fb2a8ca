#!/usr/bin/env bash
# e2e_deform.sh PROGRAM PROBE CASE
#
# End-to-end test of csrbf_deform, used as a person would (scripts/drive_deform.sh): on a
# display of its own, the default cube; real mouse drags with xdotool starting at the screen
# position of known vertices of the cube's front face (PROBE computes them from the documented
# camera), keys, then q; the program writes its mesh with --output on quitting. Cases:
#   drag       one drag of the vertex (-0.5, 0.25, 1) by (40, -30) pixels;
#   undo       the same drag, then a drag of (0.5, -0.25, 1) (farther than the radius from the
#              first) by (-35, 25), then z: the mesh must be that of the first drag alone.
# Passes when the program exits 0 after q, and PROBE finds in the written mesh: the first vertex
# where the drag left it (within a pixel's worth in world units), every vertex beyond the radius
# unmoved (and, after the undo, the second vertex too), the cube's cells.
set -uo pipefail
if [ $# -ne 3 ]; then
  echo "usage: e2e_deform.sh PROGRAM PROBE drag|undo" >&2
  exit 2
fi
program=$1 probe=$2 case=$3
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

read -r first fx fy <<<"$("$probe" screen -0.5 0.25 1)" || exit 1
read -r second sx sy <<<"$("$probe" screen 0.5 -0.25 1)" || exit 1
actions=(--drag "$fx $fy 40 -30")
still=()
case $case in
  drag) ;;
  undo)
    actions+=(--drag "$sx $sy -35 25" --key z)
    still=("$second")
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

"$root/scripts/drive_deform.sh" "${actions[@]}" "$program" --output "$work/out.vtp"
status=$?
echo "csrbf_deform: exit status $status"
[ $status -eq 0 ] || { echo "FAIL: exit status $status, expected 0"; exit 1; }
[ -s "$work/out.vtp" ] || { echo "FAIL: no mesh written"; exit 1; }
"$probe" check "$work/out.vtp" "$first" 40 -30 "${still[@]}"
