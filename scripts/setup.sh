#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the example need (clang 16 builds
# the fuzz targets of fuzz/, which ctest runs over their seeds).
# Runs apt-get only when something is missing, so a second run is quick.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git
  libtsl-ordered-map-dev
  libmariadb-dev mariadb-server mariadb-client
  openssl python3
  libsqlcipher0 libsqlite3-0 libsqlite3-dev
  libicu-dev libpcre2-dev libssl-dev uuid-dev libical-dev
  nlohmann-json3-dev libmsgpack-cxx-dev libcli11-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
