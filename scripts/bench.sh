#!/usr/bin/env bash
# Runs every benchmark executable built under BUILD/bench.
set -euo pipefail
BUILD="${1:-build}"
found=0
for exe in $(find "$BUILD/bench" -maxdepth 2 -type f -executable -name 'bench_*' 2>/dev/null | sort); do
  found=1
  echo "== $(basename "$exe")"
  "$exe"
done
[ "$found" = 1 ] || echo "no benchmarks built"
