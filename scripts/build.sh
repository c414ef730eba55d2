#!/usr/bin/env bash
# Installs the dependencies and builds everything (programs, tests, benchmarks) into build/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
