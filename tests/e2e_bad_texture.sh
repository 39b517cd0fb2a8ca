#!/usr/bin/env bash
# e2e_bad_texture.sh PROGRAM CASE
#
# A textured program (PROGRAM reads earth.bmp from its working directory) given an unusable
# image, run as a person would (scripts/drive_demo.sh). CASE is the image it finds:
#   missing    no file
#   empty      an empty file
#   random     4 KiB of random bytes
#   truncated  a valid image cut off in its pixel rows
#   huge       a bare header claiming 100000 x 100000 pixels
# Passes when the program runs to its end, prints exactly one line and that line names the
# file, and exits with status 0 after q.
set -uo pipefail
if [ $# -ne 2 ]; then
  echo "usage: e2e_bad_texture.sh PROGRAM CASE" >&2
  exit 2
fi
program=$(realpath "$1") case=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program runs in $work (drive_demo.sh starts it in its own directory).
ln -s "$program" "$work/demo"
image="$work/earth.bmp"
case $case in
  missing) ;;
  empty) : >"$image" ;;
  random) head -c 4096 /dev/urandom >"$image" ;;
  truncated)
    # A 24-bit 64 x 64 image whose 12288 bytes of pixels stop after 1000.
    printf 'BM\x36\x30\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00' >"$image"
    printf '\x28\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x01\x00\x18\x00' >>"$image"
    printf '\x00\x00\x00\x00\x00\x30\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00' >>"$image"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00' >>"$image"
    head -c 1000 /dev/zero >>"$image"
    ;;
  huge)
    # BITMAPFILEHEADER and BITMAPINFOHEADER of a 24-bit 100000 x 100000 image (0x186a0), no pixels.
    printf 'BM\x36\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00' >"$image"
    printf '\x28\x00\x00\x00\xa0\x86\x01\x00\xa0\x86\x01\x00\x01\x00\x18\x00' >>"$image"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00\x13\x0b\x00\x00\x13\x0b\x00\x00' >>"$image"
    printf '\x00\x00\x00\x00\x00\x00\x00\x00' >>"$image"
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

"$root/scripts/drive_demo.sh" --timeout 600 "$work/demo" "$work/last.png" >"$work/out"
status=$?
echo "exit status $status; standard output:"
cat "$work/out"
failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status, expected 0"
  failed=1
fi
if [ "$(wc -l <"$work/out")" -ne 1 ] || ! grep -q 'earth\.bmp' "$work/out"; then
  echo "FAIL: expected exactly one line naming earth.bmp"
  failed=1
fi
exit $failed
