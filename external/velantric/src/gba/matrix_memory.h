// Mapper of cartridges larger than the console's 32 MiB window: sixteen
// 512-byte slots of the window's first 8 KiB can show any 512-byte-aligned
// piece of the image, programmed through registers at cartridge offset
// 0x800100. Every read of the cartridge image is bounds-checked here.
#pragma once

#include <cstdint>

namespace velantric::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace velantric::debug

namespace gba {

class GbaMatrixMemory {
 public:
  static constexpr uint64_t kWindowSize = 0x2000000;  // 32 MiB
  static constexpr uint32_t kSlotSize = 0x200;
  static constexpr uint32_t kMappedSpan = 0x2000;  // 16 slots

  bool enabled = false;
  uint64_t rom_size = 0;
  uint32_t cmd = 0;
  uint32_t paddr = 0;  // image offset to map (26 bits)
  uint32_t vaddr = 0;  // window offset to map to (23 bits)
  uint32_t size = 0;   // bytes to map
  uint32_t remap_count = 0;
  uint32_t mapped_end = 0;
  uint32_t slots[16] = {};

  // On for images above 32 MiB whose game code begins with 'M'.
  void configure(const uint8_t* image, uint64_t image_size);
  void reset();
  static bool is_register_address(uint32_t address);
  void write16(uint32_t address, uint16_t value);
  void write32(uint32_t address, uint32_t value);
  void write_register(uint32_t selector, uint32_t value);
  // Applies the registers' mapping; false (nothing changed) when they are invalid.
  bool remap();
  // Image offset of `length` bytes at window `offset`; false when they fall
  // outside the image.
  bool translate(uint64_t offset, uint64_t length, uint64_t* out) const;

  void serialize(velantric::debug::SnapshotWriter& writer) const;
  // A short section is refused (false) and leaves the mapper unchanged.
  bool deserialize(velantric::debug::SnapshotReader& reader);

 private:
  void clear_mapping();
  void install_initial_mapping();
};

}  // namespace gba
