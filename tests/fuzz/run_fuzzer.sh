#!/usr/bin/env bash
# run_fuzzer.sh FUZZER CORPUS SECONDS [ARTIFACT_DIR]
#
# Runs one libFuzzer harness for SECONDS of wall time, starting from the seed corpus CORPUS
# (read only; new inputs go to a scratch directory), and prints one line with the number of
# inputs executed. Fails on any crash, leak, sanitizer report, timeout or out-of-memory; the
# input that caused it is kept in ARTIFACT_DIR (default: the current directory).
#
# Options: -malloc_limit_mb is raised so that the harness may ask for the huge Env capacities
# that extreme band limits produce (the allocator refuses them and Solve falls back; with
# libFuzzer's default the request itself would count as a crash); -rss_limit_mb still bounds
# the memory actually used.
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

export ASAN_OPTIONS=${ASAN_OPTIONS:-allocator_may_return_null=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=2000000000 \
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
