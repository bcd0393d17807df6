// The command line of a windowed session on one of the project's own
// cartridges, with the open BIOS and a save file in the test's folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "guest_paths.h"
#include "session_test_util.h"

namespace window_test {

// The program path sits in `dir`, so the window reads its controls there.
inline std::vector<std::string> windowed_cart_args(const std::filesystem::path& dir,
                                                   const char* cart) {
  const std::string rom = velantric::guestkit::guest_cart_path(cart);
  const std::vector<uint8_t> bytes = session_test::read_bytes(rom);
  return {(dir / "vask-test").string(),
          "--window",
          "--rom",
          rom,
          "--rom-sha1",
          gba::sha1(bytes.data(), bytes.size()).hex(),
          "--bios",
          velantric::guestkit::guest_bios_path(),
          "--save",
          (dir / "game.sav").string()};
}

}  // namespace window_test
