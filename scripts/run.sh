#!/usr/bin/env bash
# Installs what is missing, builds the library in Release and runs the example program.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target example >/dev/null
./build/release/examples/example
