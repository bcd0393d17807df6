#include "gba/gba_bios.h"

#include <cstdio>

#include "gba/bios_hle.h"
#include "gba/digest.h"
#include "runtime/arm_cpu.h"
#include "runtime/memory_access.h"
#include "runtime/sched_seams.h"

namespace gba {

namespace {

int g_bios_mode = kBiosLle;

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

bool GbaBios::load_from_file(const std::string& path, const std::string& expected,
                             std::string* error) {
  loaded = false;
  sha1_hex.clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    set_error(error, "open failed: " + path);
    return false;
  }
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size != static_cast<long>(kBiosSize)) {
    std::fclose(f);
    set_error(error, "BIOS size mismatch: expected " + std::to_string(kBiosSize) + " bytes, got " +
                         (size < 0 ? std::string("<seek failed>") : std::to_string(size)));
    return false;
  }
  const bool rewound = std::fseek(f, 0, SEEK_SET) == 0;
  const size_t got = rewound ? std::fread(image, 1, kBiosSize, f) : 0;
  std::fclose(f);
  if (got != kBiosSize) {
    set_error(error, "short read from BIOS file: " + path);
    return false;
  }
  sha1_hex = sha1(image, kBiosSize).hex();
  if (!expected.empty() && expected != sha1_hex) {
    set_error(error, "BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected);
    return false;
  }
  loaded = true;
  return true;
}

uint8_t GbaBios::read8(uint32_t offset) const {
  return (loaded && offset < kBiosSize) ? image[offset] : 0;
}

uint16_t GbaBios::read16(uint32_t offset) const {
  if (!loaded || offset > kBiosSize - 2) return 0;
  return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
}

uint32_t GbaBios::read32(uint32_t offset) const {
  if (!loaded || offset > kBiosSize - 4) return 0;
  return uint32_t{image[offset]} | (uint32_t{image[offset + 1]} << 8) |
         (uint32_t{image[offset + 2]} << 16) | (uint32_t{image[offset + 3]} << 24);
}

void bios_hle_set_mode(int mode) {
  g_bios_mode = mode;
  g_bios_hle_hook = mode == kBiosHle ? &bios_hle_dispatch : nullptr;
}

int bios_hle_mode() {
  return g_bios_mode;
}

const char* bios_hle_mode_name(int mode) {
  switch (mode) {
    case kBiosLle: return "LLE (recompiled BIOS)";
    case kBiosHle: return "HLE (with LLE fallback)";
    default: return "unknown";
  }
}

void bios_hle_boot_skip(uint32_t entry) {
  using namespace velantric::cpu;
  for (uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0;
  g_cpu.R[13] = 0x03007F00;
  g_cpu.R[14] = 0;
  g_cpu.R[15] = entry;
  g_cpu.cpsr = kModeSystem;
  g_cpu.banked_r13[bank_of(kModeUser)] = 0x03007F00;
  g_cpu.banked_r13[bank_of(kModeIrq)] = 0x03007FA0;
  g_cpu.banked_r13[bank_of(kModeSupervisor)] = 0x03007FE0;
  g_cpu.banked_r14[bank_of(kModeIrq)] = 0;
  g_cpu.banked_r14[bank_of(kModeSupervisor)] = 0;
  bus_write_u32(0x03007FFC, 0);
}

}  // namespace gba
