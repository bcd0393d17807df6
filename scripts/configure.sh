#!/usr/bin/env bash
# Configures (once) and builds the tree in the given build folder.
# Usage: scripts/configure.sh BUILD_DIR [--target NAME] [extra cmake options...]
# With --target only that target (and what it needs) is built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$1"; shift
target=()
if [ "${1:-}" = "--target" ]; then target=(--target "$2"); shift 2; fi
werror=OFF
if [ -n "${CI:-}" ] && [ "${CI}" != "0" ] && [ "${CI}" != "false" ]; then werror=ON; fi
if [ ! -f "${build}/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELANTRIC_WERROR=$werror "$@"
else
  cmake "$build" -DVELANTRIC_WERROR=$werror "$@" >/dev/null
fi
cmake --build "$build" -j "$(nproc)" "${target[@]}"
