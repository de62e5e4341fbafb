#!/usr/bin/env bash
# Installs what is missing, builds the library in Release, runs the example program and
# then the quendra tool's environment report.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target example quendra >/dev/null
./build/release/examples/example
./build/release/Quendrix/bin/quendra envinfo
