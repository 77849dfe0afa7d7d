#!/usr/bin/env bash
# Runs the host on its demo content with a fresh data folder.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
DATA="$(mktemp -d)"
trap 'rm -rf "$DATA"' EXIT
"$BUILD/apps/tembra-host/tembra-host" --settings "$ROOT/demo/settings.json" --data "$DATA" --seconds 4
