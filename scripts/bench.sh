#!/usr/bin/env bash
# Runs every benchmark executable built under BUILD/bench. Besides the printed
# rows, each benchmark appends its rows as JSON lines to TEMBRA_BENCH_RESULTS
# (bench/bench_results.h); they are gathered into BUILD/bench/results.json, one
# array of objects {name, ours, baseline_name, baseline, unit, ratio, bench}.
set -euo pipefail
BUILD="${1:-build}"
found=0
lines="$BUILD/bench/results.jsonl"
mkdir -p "$BUILD/bench"
rm -f "$lines"
export TEMBRA_BENCH_RESULTS="$(cd "$BUILD/bench" && pwd)/results.jsonl"
for exe in $(find "$BUILD/bench" -maxdepth 2 -type f -executable -name 'bench_*' 2>/dev/null | sort); do
  found=1
  echo "== $(basename "$exe")"
  "$exe"
done
[ "$found" = 1 ] || echo "no benchmarks built"
{
  echo "["
  [ -f "$lines" ] && sed '$!s/$/,/' "$lines"
  echo "]"
} > "$BUILD/bench/results.json"
rm -f "$lines"
echo "rows written to $BUILD/bench/results.json"
