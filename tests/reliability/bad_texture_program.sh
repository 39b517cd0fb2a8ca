#!/usr/bin/env bash
# bad_texture_program.sh PROGRAM KIND
#
# Runs a textured demo program as a person would (scripts/drive_demo.sh: its own Xvfb, the
# whole animation, then q) with its texture image replaced by a bad file of the given KIND:
#   random   5000 random bytes (VTK's reader alone crashes at the first render)
#   huge     a header claiming 100000 x 100000 pixels (VTK's reader alone aborts)
# The program is copied into a scratch directory with the bad image, since the programs read
# their images from the working directory. Passes when the program exits with status 0 after q
# and its standard output is exactly one line naming the file.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: bad_texture_program.sh PROGRAM KIND" >&2
  exit 2
fi
program=$(realpath "$1") kind=$2
name=$(basename "$program")
root=$(cd "$(dirname "$0")/../.." && pwd)
case $name in
  earth_*) image=earth.bmp ;;
  scull_*) image=earth_scull.bmp ;;
  *) echo "$name reads no texture image" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/$name"
case $kind in
  random) head -c 5000 /dev/urandom >"$work/$image" ;;
  huge)
    # "BM", file size, reserved, pixel offset 54; info header 40 bytes: 100000 x 100000, one
    # plane, 24 bits per pixel; then a few bytes of pixels.
    printf 'BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\xa0\x86\x01\x00\xa0\x86\x01\x00\x01\x00\x18\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$work/$image"
    head -c 300 /dev/zero >>"$work/$image"
    ;;
  *) echo "unknown kind $kind" >&2; exit 2 ;;
esac

started=$SECONDS
"$root/scripts/drive_demo.sh" --timeout 1500 "$work/$name" "$work/last.png" >"$work/out"
status=$?
echo "$name with a bad $image ($kind): exit status $status after $((SECONDS - started)) s"
echo "standard output:"
cat "$work/out"
failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status, expected 0"
  failed=1
fi
expected="$image: missing or unreadable BMP image; the sphere is drawn without texture"
if [ "$(cat "$work/out")" != "$expected" ] || [ "$(wc -l <"$work/out")" -ne 1 ]; then
  echo "FAIL: expected exactly one line: $expected"
  failed=1
fi
exit $failed
