// Where the build put the guest programs, for host tests. The definitions
// come with the vask_guest_kit target (which every program linking `velantric`
// gets): VASK_GUEST_AVAILABLE (0 when the ARM toolchain was absent and nothing
// was built), VASK_GUEST_BIOS and VASK_GUEST_CARTS_DIR.
//
// A test that needs a cartridge starts with VASK_REQUIRE_GUEST_PROGRAMS();
// it is then reported as skipped, not passed, on a machine without the
// toolchain.
#pragma once

#include <string>

#ifndef VASK_GUEST_AVAILABLE
#define VASK_GUEST_AVAILABLE 0
#define VASK_GUEST_BIOS ""
#define VASK_GUEST_CARTS_DIR ""
#endif

namespace velantric::guestkit {

inline bool guest_programs_built() {
  return VASK_GUEST_AVAILABLE != 0;
}

// The open BIOS image (16,384 bytes); its label map and SHA-1 file sit beside
// it as gba_bios.labels and gba_bios.sha1.
inline std::string guest_bios_path() {
  return VASK_GUEST_BIOS;
}

// A cartridge's files: guest_cart_path("cpu_arm") is cpu_arm.gba; pass ".elf"
// or ".sym" for the linked program or its symbol list.
inline std::string guest_cart_path(const std::string& name, const std::string& ext = ".gba") {
  return std::string(VASK_GUEST_CARTS_DIR) + "/" + name + ext;
}

}  // namespace velantric::guestkit

#define VASK_REQUIRE_GUEST_PROGRAMS()                                                       \
  do {                                                                                      \
    if (!::velantric::guestkit::guest_programs_built()) {                                   \
      GTEST_SKIP() << "ARM toolchain (arm-none-eabi-gcc) absent: guest programs not built"; \
    }                                                                                       \
  } while (0)
