#!/usr/bin/env bash
# run_fuzzer.sh FUZZER CORPUS SECONDS [ARTIFACT_DIR]
#
# Runs one libFuzzer harness for SECONDS of wall time, starting from the seed corpus CORPUS
# (read only; new inputs go to a scratch directory), and prints one line with the number of
# inputs executed. Fails on any crash, leak, sanitizer report, timeout or out-of-memory; the
# input that caused it is kept in ARTIFACT_DIR (default: the current directory).
#
# Allocations: the harnesses ask for huge Env capacities on purpose (extreme band limits). ASan
# refuses every single request beyond 2 GiB (max_allocation_size_mb) with a null result
# (allocator_may_return_null), as a machine without that memory would, so that Solve's fallback
# runs the same way everywhere; such a refused request never reaches libFuzzer's malloc limit.
# -rss_limit_mb bounds the memory actually used.
set -uo pipefail
if [ $# -lt 3 ]; then
  echo "usage: run_fuzzer.sh FUZZER CORPUS SECONDS [ARTIFACT_DIR]" >&2
  exit 2
fi
fuzzer=$1 corpus=$2 seconds=$3 artifacts=${4:-$PWD}
name=$(basename "$fuzzer")
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=2048"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside VTK's own readers (named there); the ctest cases set the same file.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$(cd "$(dirname "$0")/../reliability" && pwd)/lsan.supp}
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
  -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$work" "$corpus" >"$work.log" 2>&1
status=$?
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work.log")
if [ $status -ne 0 ]; then
  tail -n 60 "$work.log"
  echo "$name: FAILED with status $status after ${runs:-?} executions (artifacts in $artifacts)"
  rm -f "$work.log"
  exit 1
fi
echo "$name: ${runs:-?} executions in $seconds s, $(ls "$corpus" | wc -l) seeds, $(ls "$work" | wc -l) new inputs, no crashes"
rm -f "$work.log"
