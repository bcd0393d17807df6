#!/usr/bin/env bash
# Installs what the build needs, builds everything in build/ and runs the game.
# Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/ensure_packages.sh
bash scripts/configure.sh build
program=build/src/vask/vask-base
if [ -x "$program" ]; then
  exec "$program" "$@"
fi
echo "run.sh: the game program is not part of the build yet; running the test suite of what exists instead"
exec ctest --test-dir build --output-on-failure -j "$(nproc)"
