// Running vask-base headless from a test: the program-run helpers of
// vask_program_harness.h plus the argument vector of a plain headless run.
#pragma once

#include <string>
#include <vector>

#include "gba/digest.h"
#include "vask_program_harness.h"

#ifndef VASK_BASE_PROGRAM
#define VASK_BASE_PROGRAM ""
#define VASK_BASE_ROM_PATH ""
#endif

namespace vask_program {

using namespace vask_harness;
namespace fs = std::filesystem;

inline bool base_program_available() {
  return !std::string(VASK_BASE_PROGRAM).empty() && fs::exists(VASK_BASE_PROGRAM);
}

// The start of a headless run of vask-base on `rom` for `frames` frames,
// with the open BIOS `bios` and a save file in `dir`.
inline std::vector<std::string> base_run_args(const std::string& rom, const std::string& bios,
                                              int frames, const fs::path& dir) {
  const std::vector<uint8_t> bytes = read_bytes(rom);
  return {VASK_BASE_PROGRAM, "--no-window", "--frames", std::to_string(frames), "--rom", rom,
          "--rom-sha1", gba::sha1(bytes.data(), bytes.size()).hex(), "--bios", bios, "--save",
          (dir / "game.sav").string()};
}

}  // namespace vask_program
