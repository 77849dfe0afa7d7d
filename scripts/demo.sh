#!/usr/bin/env bash
# Runs the host on its demo content against the loopback development server,
# with a fresh data folder, twice: the second run shows what the first one kept.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
WORK="$(mktemp -d)"
source "$ROOT/scripts/dev_server.sh"
cleanup() {
  stop_dev_server
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/data"
start_dev_server "$BUILD" "$WORK" --seconds 60 || { echo "demo: the development server did not start" >&2; exit 1; }
echo "== development server on 127.0.0.1:$HTTP_PORT (udp $UDP_PORT), delivery hosts on ports ${HOTFIX_PORTS[*]}"
write_demo_settings "$BUILD" "$WORK/settings.json"

HOST=("$BUILD/apps/tembra-host/tembra-host" --settings "$WORK/settings.json"
      --content "$BUILD/demo-content" --data "$WORK/data")
echo "== first run (a newer content version is on the delivery hosts)"
"${HOST[@]}" --seconds 4
echo "== second run (same data folder: the catalog is up to date, nothing to download)"
"${HOST[@]}" --seconds 2 --screenshot "$BUILD/demo-screen.png"
echo "== the last frame of the second run is in $BUILD/demo-screen.png"
