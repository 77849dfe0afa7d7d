#!/usr/bin/env bash
# Runs the host on its demo content against the loopback development server,
# with a fresh data folder, twice: the second run shows what the first one kept.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/data" "$WORK/uploads"
"$BUILD/apps/tembra-devserver/tembra-devserver" --settings "$ROOT/demo/settings.json" \
  --udp-port 0 --content "$BUILD/demo-content" --uploads "$WORK/uploads" --hotfix "$BUILD/demo-cdn" \
  --seconds 60 >"$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 1 100); do
  grep -q "^tembra-devserver: hotfix 2 " "$WORK/server.out" 2>/dev/null && break
  sleep 0.05
done
HTTP_PORT="$(sed -n 's/^tembra-devserver: http 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/server.out")"
UDP_PORT="$(sed -n 's/^tembra-devserver: udp 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/server.out")"
HOTFIX_PORTS=()
for host in 0 1 2; do
  HOTFIX_PORTS+=("$(sed -n "s/^tembra-devserver: hotfix $host 127.0.0.1:\([0-9]*\)$/\1/p" "$WORK/server.out")")
done
[ -n "$HTTP_PORT" ] && [ -n "${HOTFIX_PORTS[2]}" ] || { echo "demo: the development server did not start" >&2; exit 1; }
echo "== development server on 127.0.0.1:$HTTP_PORT (udp $UDP_PORT), delivery hosts on ports ${HOTFIX_PORTS[*]}"
# The build's copy of the demo settings carries the demo signing key's public half.
sed -e "s/DEV_HTTP_PORT/$HTTP_PORT/g" -e "s/DEV_UDP_PORT/$UDP_PORT/g" \
    -e "s/DEV_HOTFIX_PORT_0/${HOTFIX_PORTS[0]}/g" -e "s/DEV_HOTFIX_PORT_1/${HOTFIX_PORTS[1]}/g" \
    -e "s/DEV_HOTFIX_PORT_2/${HOTFIX_PORTS[2]}/g" "$BUILD/demo-settings.json" >"$WORK/settings.json"

HOST=("$BUILD/apps/tembra-host/tembra-host" --settings "$WORK/settings.json"
      --content "$BUILD/demo-content" --data "$WORK/data")
echo "== first run (a newer content version is on the delivery hosts)"
"${HOST[@]}" --seconds 4
echo "== second run (same data folder: the catalog is up to date, nothing to download)"
"${HOST[@]}" --seconds 2 --screenshot "$BUILD/demo-screen.png"
echo "== the last frame of the second run is in $BUILD/demo-screen.png"
