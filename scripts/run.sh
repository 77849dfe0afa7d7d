#!/usr/bin/env bash
# Runs the host by hand on the demo content: starts the loopback development
# server, points a copy of the build's demo settings at it and runs the host
# in this terminal (the progress bar, and the retry prompt when the delivery
# hosts fail). The server stops when the host ends; the host's status is the
# script's.
#   scripts/run.sh [BUILD [HOST OPTIONS...]]
# The data folder is BUILD/run-data unless the options give --data; more
# options (--seconds 10, --fixed-dt 0.0166, --entry FILE.lua, ...) go to the host.
# DEVSERVER_ARGS adds options of the development server, for instance
# DEVSERVER_ARGS="--hotfix-fault 0:500 --hotfix-fault 1:500 --hotfix-fault 2:500"
# to meet the retry prompt.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build}"
[ $# -gt 0 ] && shift
WORK="$(mktemp -d)"
source "$ROOT/scripts/dev_server.sh"
cleanup() {
  stop_dev_server
  rm -rf "$WORK"
}
trap cleanup EXIT
# Ctrl-C reaches the host too, which quits cleanly; the script then stops the server.
trap '' INT

# shellcheck disable=SC2086 # DEVSERVER_ARGS is a list of words
start_dev_server "$BUILD" "$WORK" ${DEVSERVER_ARGS:-} || { echo "run: the development server did not start" >&2; exit 1; }
echo "== development server on 127.0.0.1:$HTTP_PORT (udp $UDP_PORT), delivery hosts on ports ${HOTFIX_PORTS[*]}"
write_demo_settings "$BUILD" "$WORK/settings.json"
echo "== tembra-host (data folder ${BUILD}/run-data unless --data is given; Ctrl-C quits)"
status=0
"$BUILD/apps/tembra-host/tembra-host" --settings "$WORK/settings.json" --content "$BUILD/demo-content" \
  --data "$BUILD/run-data" "$@" || status=$?
exit "$status"
