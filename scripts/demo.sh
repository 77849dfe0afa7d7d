#!/usr/bin/env bash
# Runs the host on its demo content with a fresh data folder, twice: the
# second run shows what the first one kept.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
HOST=("$BUILD/apps/tembra-host/tembra-host" --settings "$ROOT/demo/settings.json"
      --content "$BUILD/demo-content" --data "$DATA")
echo "== first run"
"${HOST[@]}" --seconds 3
echo "== second run (same data folder)"
"${HOST[@]}" --seconds 2
