#!/usr/bin/env bash
# Installs what the build needs, builds everything in build/ and runs the game.
# Without arguments vask-base runs the cartridge it was built for (the
# VASK_BASE_ROM setting, by default the demo cartridge) on the open BIOS: with
# a display (DISPLAY or WAYLAND_DISPLAY) it opens the launcher, where PLAY
# starts the game window, otherwise it runs headless for 600 frames with the
# last picture in build/last-frame.png.
# Arguments are passed to the program instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
bash scripts/ensure_packages.sh
bash scripts/configure.sh build
program=build/src/vask/vask-base
if [ ! -x "$program" ]; then
  echo "run.sh: the game program is not part of the build yet; running the test suite of what exists instead"
  exec ctest --test-dir build --output-on-failure -j "$(nproc)"
fi
if [ "$#" -gt 0 ]; then
  exec "$program" "$@"
fi
rom=$(sed -n 's/^VASK_BASE_ROM:[A-Z]*=//p' build/CMakeCache.txt)
bios=build/guest/bios/gba_bios.bin
if [ -z "$rom" ] || [ ! -f "$rom" ] || [ ! -f "$bios" ]; then
  echo "run.sh: no cartridge image or open BIOS was built (is the ARM toolchain installed?)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  # No display to open a window on: run the cartridge headless for ten
  # seconds of game time and keep the last picture.
  "$program" --no-window --frames 600 --rom "$rom" --bios "$bios" --dump-png build/last-frame.png
  echo "run.sh: no display; the last picture of 600 frames is in build/last-frame.png"
  exit 0
fi
# With a display the program opens its launcher first; the one-line files
# beside it name the build's cartridge and the open BIOS until the player
# picks others there.
folder=$(dirname "$program")
[ -f "$folder/rom.cfg" ] || printf '%s\n' "$(realpath "$rom")" > "$folder/rom.cfg"
[ -f "$folder/bios.cfg" ] || printf '%s\n' "$(realpath "$bios")" > "$folder/bios.cfg"
exec "$program"
