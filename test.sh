#!/usr/bin/env bash
# Installs what the build needs, builds everything in build/ and runs the
# whole test suite. The exit code is the suite's.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/ensure_packages.sh
bash scripts/configure.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
