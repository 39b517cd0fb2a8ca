#!/usr/bin/env bash
# run_valgrind.sh VALGRIND SUPPRESSIONS LOG PROGRAM [ARGS...]
#
# Runs PROGRAM under valgrind memcheck with a full leak check and the suppressions, keeps the
# report in LOG, and passes when the program exits with status 0 and valgrind finds no
# definitely lost block and no error (invalid access, use of an uninitialised value, bad free)
# outside the suppressions.
set -uo pipefail
if [ $# -lt 4 ]; then
  echo "usage: run_valgrind.sh VALGRIND SUPPRESSIONS LOG PROGRAM [ARGS...]" >&2
  exit 2
fi
valgrind=$1 suppressions=$2 log=$3
shift 3
started=$SECONDS
"$valgrind" --tool=memcheck --leak-check=full --show-leak-kinds=definite \
  --errors-for-leak-kinds=definite --suppressions="$suppressions" --num-callers=40 \
  --gen-suppressions=all --log-file="$log" "$@"
status=$?
echo "valgrind: $* exited with status $status after $((SECONDS - started)) s; report in $log"
definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes in \([0-9,]*\) blocks.*/\1 bytes in \2 blocks/p' "$log" | tail -n 1)
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9,]*\) errors from \([0-9,]*\) contexts (suppressed: \([0-9,]*\) from \([0-9,]*\)).*/\1 \3/p' "$log" | tail -n 1)
read -r error_count suppressed_count <<<"${errors:-? ?}"
if grep -q 'All heap blocks were freed' "$log"; then
  definite="0 bytes in 0 blocks"
fi
echo "valgrind: definitely lost ${definite:-?}; errors $error_count (suppressed $suppressed_count)"
grep -E 'definitely lost:|indirectly lost:|possibly lost:|still reachable:|suppressed:' "$log" | tail -n 5
failed=0
if [ $status -ne 0 ]; then
  echo "FAIL: exit status $status"
  failed=1
fi
case $definite in
  "0 bytes in 0 blocks") ;;
  *) echo "FAIL: definitely lost ${definite:-(no leak summary)}"; failed=1 ;;
esac
if [ "$error_count" != 0 ]; then
  echo "FAIL: $error_count errors outside the suppressions:"
  failed=1
fi
[ $failed -ne 0 ] && grep -v '^==[0-9]*== *$' "$log" | head -n 400
exit $failed
