#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer and AddressSanitizer in their own
# build folder and runs each for a bounded time (FUZZ_SECONDS, default 120).
# New inputs found are kept in BUILD/corpus; the seeds in fuzz/corpus stay as they are.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${FUZZ_BUILD:-$ROOT/build-fuzz}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-120}"

# clang and its libFuzzer runtime are needed only here, so they are installed here.
if ! command -v clang++ >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "ok installed"; then
  echo "fuzz: installing clang and libclang-rt-14-dev"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev >/dev/null
fi

cmake -S "$ROOT/fuzz" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD"

status=0
# Every fuzz_<name> target the build made runs, with its seeds in fuzz/corpus/<name>.
for binary in "$BUILD"/fuzz_*; do
  [ -x "$binary" ] || continue
  target="${binary##*/fuzz_}"
  corpus="$BUILD/corpus/$target"
  mkdir -p "$corpus" "$BUILD/crashes/$target"
  echo "== fuzz_$target for ${SECONDS_PER_TARGET}s"
  seeds="$ROOT/fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=""
  if ! (cd "$BUILD/crashes/$target" &&
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "$binary" -max_total_time="$SECONDS_PER_TARGET" -max_len="${FUZZ_MAX_LEN:-4096}" -timeout=10 \
          -rss_limit_mb=2048 -print_final_stats=1 "$corpus" $seeds); then
    echo "fuzz: fuzz_$target failed; the input is in $BUILD/crashes/$target" >&2
    status=1
  fi
done
exit $status
