// Stand-ins for machine devices that the bus and the I/O register file talk
// to but that are not built yet. Each class carries exactly the members the
// bus and the register file use, with the names and types of the real
// device, so the real class replaces its stand-in without touching callers.
// Bodies do the least that keeps the machine coherent (no image loaded, no
// backup memory, no cartridge extras, a silent sound unit).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/snapshot.h"
#include "gba/digest.h"
#include "gba/gpio.h"
#include "gba/matrix_memory.h"
#include "gba/solar_gyro.h"

namespace gba {

// ---- BIOS image -----------------------------------------------------------

class GbaBios {
 public:
  bool loaded = false;
  uint8_t image[0x4000] = {};
  std::string sha1_hex;  // the loaded image's own SHA-1, lower-case hexadecimal

  // Reads a 16,384-byte image. With a nonempty `expected` digest a different
  // image is refused. On failure `error` (when not null) gets the reason.
  bool load_from_file(const std::string& path, const std::string& expected, std::string* error) {
    loaded = false;
    sha1_hex.clear();
    auto fail = [&](std::string text) {
      if (error) *error = std::move(text);
      return false;
    };
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail("open failed: " + path);
    uint8_t buffer[0x4000 + 1];
    const size_t got = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    if (got != sizeof image) {
      return fail("BIOS size mismatch: expected 16384 bytes, got " +
                  (got > sizeof image ? std::string("more") : std::to_string(got)));
    }
    const std::string digest = sha1(buffer, sizeof image).hex();
    if (!expected.empty() && digest != expected) {
      return fail("BIOS SHA-1 mismatch: got " + digest + " expected " + expected);
    }
    for (size_t i = 0; i < sizeof image; ++i) image[i] = buffer[i];
    sha1_hex = digest;
    loaded = true;
    return true;
  }

  uint8_t read8(uint32_t offset) const { return (loaded && offset <= 0x3FFF) ? image[offset] : 0; }
  uint16_t read16(uint32_t offset) const {
    if (!loaded || offset > 0x3FFE) return 0;
    return static_cast<uint16_t>(image[offset] | (image[offset + 1] << 8));
  }
  uint32_t read32(uint32_t offset) const {
    if (!loaded || offset > 0x3FFC) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | image[offset + static_cast<uint32_t>(i)];
    return v;
  }
};

// ---- Sound unit -----------------------------------------------------------

struct Mp2kSig {
  uint64_t sound_main_off = 0;
  uint32_t sound_main_ram = 0;
};

inline std::vector<Mp2kSig> mp2k_detect(const uint8_t* /*image*/, uint64_t /*length*/) {
  return {};
}

class GbaAudio;

// The sound-driver shadow renderer is not built yet: configuring it does nothing.
inline void configure_audio_shadow(GbaAudio& /*audio*/, const std::vector<Mp2kSig>& /*signatures*/,
                                   const uint8_t* /*rom*/, uint64_t /*rom_size*/,
                                   const uint8_t* /*ewram*/, uint64_t /*ewram_size*/,
                                   const uint8_t* /*iwram*/, uint64_t /*iwram_size*/,
                                   bool /*default_on*/) {}

// ---- Picture unit ---------------------------------------------------------
// The register file reads the beam position directly.

class GbaHighResolutionFrame;

class GbaPpu {
 public:
  uint32_t line = 0;
  uint32_t dot = 0;
  uint16_t vcount = 0;
  uint64_t frame_counter = 0;
  std::vector<uint8_t> latched_framebuffer;
  bool framebuffer_latched = false;
  uint32_t margin_left = 0;
  uint32_t margin_right = 0;
  uint32_t margin_top = 0;
  uint32_t margin_bottom = 0;
  // Present only while the internal resolution is above 1; never here.
  GbaHighResolutionFrame* high_resolution_frame = nullptr;

  void note_affine_reference_write(uint32_t /*bg*/, bool /*is_y*/) {}

  uint32_t width() const { return margin_left + 240 + margin_right; }
  uint32_t height() const { return margin_top + 160 + margin_bottom; }
  // The stand-in keeps no beam, so there is no event to wait for.
  uint32_t cycles_until_next_event() const { return 1232; }
  void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom) {
    margin_left = left;
    margin_right = right;
    margin_top = top;
    margin_bottom = bottom;
  }
  void set_internal_resolution(uint32_t /*scale*/, bool (* /*filter*/)(int, int)) {}
  // Whole frame into `out` (width() x height() x 3 bytes): black here.
  void render(uint8_t* out, uint16_t /*dispcnt*/, const uint8_t* /*io*/, const uint8_t* /*vram*/,
              const uint8_t* /*oam*/, const uint8_t* /*palette*/) const {
    const size_t n = size_t{width()} * height() * 3;
    for (size_t i = 0; i < n; ++i) out[i] = 0;
  }
  void serialize(velantric::debug::SnapshotWriter& writer) const { writer.u64(frame_counter); }
  void deserialize(velantric::debug::SnapshotReader& reader) { frame_counter = reader.u64(); }
};

}  // namespace gba
