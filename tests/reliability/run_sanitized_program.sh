#!/usr/bin/env bash
# run_sanitized_program.sh PROGRAM [PRELOAD]
#
# Runs a demo program built with AddressSanitizer, UndefinedBehaviorSanitizer and
# LeakSanitizer as a person would (scripts/drive_demo.sh: its own Xvfb, the whole animation,
# then q), with the library PRELOAD (Mesa's software rasteriser, see tests/reliability/
# CMakeLists.txt) loaded into the program only. Passes when the program exits with status 0,
# writes nothing on standard output, and no sanitizer reported anything on standard error.
# ASAN_OPTIONS and UBSAN_OPTIONS come from the environment.
set -uo pipefail
if [ $# -lt 1 ]; then
  echo "usage: run_sanitized_program.sh PROGRAM [PRELOAD]" >&2
  exit 2
fi
program=$(realpath "$1") preload=${2:-}
name=$(basename "$program")
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The wrapper runs in the program's directory (drive_demo.sh starts it there) and execs the
# program, so that drive_demo.sh watches the program's own process.
mkdir "$work/bin"
cat >"$work/bin/$name" <<WRAPPER
#!/bin/sh
cd "$(dirname "$program")" || exit 125
${preload:+LD_PRELOAD="$preload" }exec "$program"
WRAPPER
chmod +x "$work/bin/$name"

started=$SECONDS
"$root/scripts/drive_demo.sh" --timeout 2000 "$work/bin/$name" "$work/last.png" \
  >"$work/out" 2>"$work/err"
status=$?
echo "$name (sanitized): exit status $status after $((SECONDS - started)) s"
failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status, expected 0"
  failed=1
fi
if [ -s "$work/out" ]; then
  echo "FAIL: standard output not empty:"
  head -c 2000 "$work/out"
  echo
  failed=1
fi
if grep -qE 'Sanitizer|runtime error:|LeakSanitizer' "$work/err"; then
  echo "FAIL: sanitizer reports:"
  failed=1
fi
if [ $failed -ne 0 ] || [ -s "$work/err" ]; then
  echo "standard error:"
  head -c 20000 "$work/err"
fi
[ $failed -eq 0 ] && echo "$name (sanitized): 0 sanitizer reports"
exit $failed
