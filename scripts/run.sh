#!/usr/bin/env bash
# Installs the dependencies, builds, and starts the daemon on this terminal's standard
# input and output (one JSON request per line; end of input stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >&2
if [[ ! -x build/bin/vantor-sandboxd ]]; then
  echo "built everything; the daemon program is not part of the build yet" >&2
  exit 0
fi
exec build/bin/vantor-sandboxd "$@"
