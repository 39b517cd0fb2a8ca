#!/usr/bin/env bash
# e2e_demo.sh PROGRAM PICTURE COLOUR MIN_SHARE
#
# End-to-end test of one demo program, run as a person would (scripts/drive_demo.sh): the
# program animates to its end on a display of its own, its last picture is grabbed into
# PICTURE, and q closes its window. Passes when
#   - the program exits with status 0 after q,
#   - it wrote nothing on standard output,
#   - the cube shows: pixels of its colour cover at least MIN_SHARE of the window. COLOUR is
#     "blue" (the translucent blue cube of the sphere programs over the gray background:
#     blue well above red, red and green equal, which tells it from the oceans of the
#     textured sphere) or "white" (the white cube of the pulsating programs: all three
#     channels high and nearly equal).
set -uo pipefail
if [ $# -ne 4 ]; then
  echo "usage: e2e_demo.sh PROGRAM PICTURE COLOUR MIN_SHARE" >&2
  exit 2
fi
program=$1 picture=$2 colour=$3 min_share=$4
root=$(cd "$(dirname "$0")/.." && pwd)

case $colour in
  blue) is_colour='b - r > 0.15 && abs(r - g) < 0.02' ;;
  white) is_colour='r > 0.6 && g > 0.6 && b > 0.6 && abs(r - b) < 0.08 && abs(r - g) < 0.08' ;;
  *) echo "unknown colour $colour" >&2; exit 2 ;;
esac

out=$(mktemp)
trap 'rm -f "$out"' EXIT
mkdir -p "$(dirname "$picture")"
rm -f "$picture"
started=$SECONDS
"$root/scripts/drive_demo.sh" --timeout 1700 "$program" "$picture" >"$out"
status=$?
echo "$(basename "$program"): exit status $status after $((SECONDS - started)) s"

failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status, expected 0"
  failed=1
fi
if [ -s "$out" ]; then
  echo "FAIL: standard output not empty:"
  cat "$out"
  echo
  failed=1
fi
if [ ! -s "$picture" ]; then
  echo "FAIL: no picture at $picture"
  exit 1
fi
share=$(/usr/bin/convert "$picture" -fx "($is_colour) ? 1 : 0" -format '%[fx:mean]' info:)
echo "picture $picture: $colour share $share (at least $min_share expected)"
if ! awk -v s="$share" -v m="$min_share" 'BEGIN { exit !(s >= m) }'; then
  echo "FAIL: the cube's colour covers too little of the window"
  failed=1
fi
exit $failed
