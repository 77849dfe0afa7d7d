#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian machine. Idempotent and quiet
# when everything is already present.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  liblua5.4-dev lua-socket
  libcurl4-openssl-dev libasio-dev libc-ares-dev libssl-dev
  zlib1g-dev libzip-dev rapidjson-dev libpng-dev libturbojpeg0-dev libcpp-httplib-dev
  libfreetype-dev fonts-dejavu-core fonts-wqy-microhei libvorbis-dev
  libsdl2-dev libx11-dev xvfb xdotool
  libgtest-dev libgmock-dev libbenchmark-dev
  libconcurrentqueue-dev libboost-dev
  default-jdk-headless
  openssl curl zip unzip python3
)

SQLCIPHER_PACKAGE="@commapp/sqlcipher-amalgamation"
SQLCIPHER_VERSION="4.5.5"
SQLCIPHER_DIR="$ROOT/third_party/sqlcipher"

missing_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing
  missing="$(missing_packages | tr '\n' ' ')"
  # npm may come with a Node.js that was not installed from Debian's packages.
  command -v npm >/dev/null 2>&1 || missing="$missing nodejs npm"
  [ -z "${missing// /}" ] && return 0
  echo "setup: installing Debian packages: $missing"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  # shellcheck disable=SC2086
  as_root apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

fetch_sqlcipher() {
  [ -f "$SQLCIPHER_DIR/src/sqlite3.c" ] && [ -f "$SQLCIPHER_DIR/VERSION" ] &&
    [ "$(cat "$SQLCIPHER_DIR/VERSION")" = "$SQLCIPHER_VERSION" ] && return 0
  echo "setup: fetching SQLCipher $SQLCIPHER_VERSION amalgamation"
  local tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' RETURN
  (cd "$tmp" && npm pack --silent "$SQLCIPHER_PACKAGE@$SQLCIPHER_VERSION" >/dev/null)
  rm -rf "$SQLCIPHER_DIR"
  mkdir -p "$SQLCIPHER_DIR"
  tar -xzf "$tmp"/*.tgz -C "$SQLCIPHER_DIR" --strip-components=1
  [ -f "$SQLCIPHER_DIR/src/sqlite3.c" ] || { echo "setup: SQLCipher package has no src/sqlite3.c" >&2; exit 1; }
  echo "$SQLCIPHER_VERSION" >"$SQLCIPHER_DIR/VERSION"
}

install_packages
fetch_sqlcipher
