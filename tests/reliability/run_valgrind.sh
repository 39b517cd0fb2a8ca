#!/usr/bin/env bash
# run_valgrind.sh VALGRIND SUPPRESSIONS LOG PROGRAM [ARGS...]
#
# Runs PROGRAM under valgrind memcheck with a full leak check and the suppressions
# (valgrind.supp: Mesa and the system loader only), keeps the report in LOG, and passes when
#   - the program exits with status 0,
#   - no block is definitely lost,
#   - no invalid read, write or free occurs anywhere, and
#   - no other error (use of an uninitialised value, ...) starts in the program's own code.
# Errors of the last kind that start inside a system library (VTK 9.1 has one: an uninitialised
# read in vtkViewport::ComputeAspect, reached from vtkRenderer::ResetCamera during the first
# render) are not suppressed: they are listed below, and counted, but do not fail the run.
#
# Mesa's shader disk cache is switched off (MESA_SHADER_CACHE_DISABLE): its zstd compression
# thread produces thousands of uninitialised-value reports of its own, and the cache's state
# would make the run depend on earlier runs.
set -uo pipefail
if [ $# -lt 4 ]; then
  echo "usage: run_valgrind.sh VALGRIND SUPPRESSIONS LOG PROGRAM [ARGS...]" >&2
  exit 2
fi
valgrind=$1 suppressions=$2 log=$3
shift 3
program=$(realpath "$1")
export MESA_SHADER_CACHE_DISABLE=true
started=$SECONDS
"$valgrind" --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --suppressions="$suppressions" --num-callers=40 \
  --log-file="$log" "$@"
status=$?
echo "valgrind: $* exited with status $status after $((SECONDS - started)) s; report in $log"

# One line per error: "<kind>|<innermost frame>".
errors=$(awk '
  /^==[0-9]+== [A-Z]/ && !/(HEAP|LEAK|ERROR) SUMMARY|Memcheck, a memory|Copyright|Using Valgrind|Command:|Parent PID|For lists|Use --track|Reachable blocks|To see them|All heap|More than/ {
    kind = $0; sub(/^==[0-9]+== /, "", kind); want = 1; next }
  want && /^==[0-9]+== +(at|by) / { frame = $0; sub(/^==[0-9]+== +at /, "", frame);
    print kind "|" frame; want = 0 }
' "$log" | grep -v 'definitely lost in loss record' || true)
definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes in \([0-9,]*\) blocks.*/\1 bytes in \2 blocks/p' "$log" | tail -n 1)
grep -q 'All heap blocks were freed' "$log" && definite="0 bytes in 0 blocks"
suppressed=$(sed -n 's/.*ERROR SUMMARY: .*(suppressed: \([0-9,]*\) from .*/\1/p' "$log" | tail -n 1)
severe=$(printf '%s\n' "$errors" | grep -E '^(Invalid|Mismatched|Source and destination)' || true)
ours=$(printf '%s\n' "$errors" | grep -F "$program" || true)
others=$(printf '%s\n' "$errors" | grep -vF "$program" | grep -vE '^(Invalid|Mismatched|Source and destination)' | grep -v '^$' || true)

echo "valgrind: definitely lost ${definite:-?}; errors: $(printf '%s\n' "$errors" | grep -c .)" \
  "in all ($(printf '%s\n' "$severe" | grep -c .) invalid accesses or frees," \
  "$(printf '%s\n' "$ours" | grep -c .) starting in the program's code); ${suppressed:-?} suppressed"
grep -E '(definitely|indirectly|possibly) lost:|still reachable:' "$log" | sed 's/^==[0-9]*== */  /'
if [ -n "$others" ]; then
  echo "errors that start in system libraries (listed, not suppressed):"
  printf '%s\n' "$others" | sort | uniq -c | sed 's/^/  /'
fi
failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status"
  failed=1
fi
if [ "$definite" != "0 bytes in 0 blocks" ]; then
  echo "FAIL: definitely lost ${definite:-(no leak summary)}"
  failed=1
fi
if [ -n "$severe" ] || [ -n "$ours" ]; then
  echo "FAIL: memory errors:"
  printf '%s\n' "$severe" "$ours" | grep -v '^$' | sort -u
  failed=1
fi
[ $failed -ne 0 ] && grep -v '^==[0-9]*== *$' "$log" | head -n 300
exit $failed
