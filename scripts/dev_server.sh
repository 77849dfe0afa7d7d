# shellcheck shell=bash
# The loopback development server for a build, and the build's demo settings
# pointed at it. Sourced by demo.sh and run.sh:
#   start_dev_server BUILD WORK [more tembra-devserver options]
#       starts it on free ports with the demo's newer content on its delivery
#       hosts, output in WORK/server.out; sets SERVER_PID, HTTP_PORT,
#       UDP_PORT and HOTFIX_PORTS (three), or fails with a message
#   write_demo_settings BUILD OUT
#       writes the build's demo settings with those ports in place of the
#       DEV_*_PORT placeholders (the host refuses the placeholders)
#   stop_dev_server
#       stops it and waits for it to end (nothing when none runs)

SERVER_PID=""

start_dev_server() {
  local build="$1" work="$2" root
  shift 2
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  mkdir -p "$work/uploads"
  "$build/apps/tembra-devserver/tembra-devserver" --settings "$root/demo/settings.json" \
    --udp-port 0 --content "$build/demo-content" --uploads "$work/uploads" --hotfix "$build/demo-cdn" \
    "$@" >"$work/server.out" &
  SERVER_PID=$!
  # It prints the delivery hosts' ports last; 5 s at most.
  for _ in $(seq 1 100); do
    grep -q "^tembra-devserver: hotfix 2 " "$work/server.out" 2>/dev/null && break
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.05
  done
  HTTP_PORT="$(sed -n 's/^tembra-devserver: http 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.out")"
  UDP_PORT="$(sed -n 's/^tembra-devserver: udp 127.0.0.1:\([0-9]*\)$/\1/p' "$work/server.out")"
  HOTFIX_PORTS=()
  local host
  for host in 0 1 2; do
    HOTFIX_PORTS+=("$(sed -n "s/^tembra-devserver: hotfix $host 127.0.0.1:\([0-9]*\)$/\1/p" "$work/server.out")")
  done
  if [ -z "$HTTP_PORT" ] || [ -z "$UDP_PORT" ] || [ -z "${HOTFIX_PORTS[2]}" ]; then
    echo "the development server did not start" >&2
    return 1
  fi
}

write_demo_settings() {
  local build="$1" out="$2"
  # The build's copy of the demo settings carries the demo signing key's public half.
  sed -e "s/DEV_HTTP_PORT/$HTTP_PORT/g" -e "s/DEV_UDP_PORT/$UDP_PORT/g" \
      -e "s/DEV_HOTFIX_PORT_0/${HOTFIX_PORTS[0]}/g" -e "s/DEV_HOTFIX_PORT_1/${HOTFIX_PORTS[1]}/g" \
      -e "s/DEV_HOTFIX_PORT_2/${HOTFIX_PORTS[2]}/g" "$build/demo-settings.json" >"$out"
}

stop_dev_server() {
  [ -n "$SERVER_PID" ] || return 0
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}
