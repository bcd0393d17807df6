/*
 * Redirects reads in the first 8 KiB of the cartridge window to other parts of the image through a
 * sixteen-entry table. Register writes only latch an offset, a destination and a length; a command
 * write then makes remap copy them into the table. translate looks up that table and checks the
 * result against rom_size, whether the mapper is on or off. Snapshots carry the registers and the
 * table in one fixed field order.
 */
#include "gba/matrix_memory.h"

#include <algorithm>

#include "gba/snapshot.h"

namespace gba {

void GbaMatrixMemory::clear_mapping() {
  cmd = paddr = vaddr = 0;
  size = 0x1000;
  remap_count = mapped_end = 0;
  std::fill(std::begin(slots), std::end(slots), 0u);
}

void GbaMatrixMemory::install_initial_mapping() {
  // The first 4 KiB show themselves; the second 4 KiB start one slot into the image.
  for (uint32_t i = 0; i < 8; ++i) slots[i] = i * kSlotSize;
  // Entry 8 holds 0x200 and entry 15 holds 0x1000, the table that a remap with the paddr, vaddr
  // and size below would leave.
  for (uint32_t i = 8; i < 16; ++i) slots[i] = (i - 7) * kSlotSize;
  cmd = 0;
  paddr = 0x200;
  vaddr = 0x1000;
  size = 0x1000;
  remap_count = 0;
  mapped_end = 0x1200;
}

void GbaMatrixMemory::configure(const uint8_t* image, uint64_t image_size) {
  rom_size = image_size;
  // The size test comes before the read of image[0xAC], so a short image is never indexed.
  enabled = image && image_size > kWindowSize && image[0xAC] == 'M';
  clear_mapping();
  if (enabled) install_initial_mapping();
}

void GbaMatrixMemory::reset() {
  clear_mapping();
  if (enabled) install_initial_mapping();
}

bool GbaMatrixMemory::is_register_address(uint32_t address) {
  // The mask drops the low eight bits and everything from bit 25 up, so 0x8800100 and 0x880013C
  // both match.
  return (address & 0x1FFFF00) == 0x800100;
}

void GbaMatrixMemory::write16(uint32_t address, uint16_t value) {
  if (!enabled || !is_register_address(address)) return;
  const uint32_t selector = address & 0x3C;
  uint32_t stored = 0;
  switch (selector) {
    case 0x00: stored = cmd; break;
    case 0x04: stored = paddr; break;
    case 0x08: stored = vaddr; break;
    case 0x0C: stored = size; break;
    default: return;
  }
  write_register(selector, (stored & 0xFFFF0000u) | value);
}

void GbaMatrixMemory::write32(uint32_t address, uint32_t value) {
  if (!enabled || !is_register_address(address)) return;
  write_register(address & 0x3C, value);
}

void GbaMatrixMemory::write_register(uint32_t selector, uint32_t value) {
  switch (selector) {
    case 0x04: paddr = value & 0x3FFFFFF; break;
    case 0x08: vaddr = value & 0x7FFFFF; break;
    case 0x0C:
      // The register counts slots: 8 gives 0x1000 bytes. Zero keeps the earlier size.
      if (value != 0) size = value * kSlotSize;
      break;
    case 0x00:
      cmd = value;
      if ((value == 1 || value == 0x11) && remap()) ++remap_count;
      break;
    default: break;
  }
}

bool GbaMatrixMemory::remap() {
  // Each mask admits only multiples of 0x200 up to 0x1E00. The sum must also fit: 0x1000 + 0x1000
  // passes, 0x1200 + 0x1000 does not.
  if ((vaddr & ~0x1E00u) != 0 || (size & ~0x1E00u) != 0 || size == 0 ||
      vaddr + size > kMappedSpan) {
    return false;
  }
  const uint32_t first = vaddr / kSlotSize;
  const uint32_t count = size / kSlotSize;
  for (uint32_t k = 0; k < count; ++k) slots[(first + k) & 15] = paddr + kSlotSize * k;
  const uint64_t end = std::min<uint64_t>(uint64_t{paddr} + size, 0xFFFFFFFFu);
  mapped_end = std::max<uint32_t>(mapped_end, static_cast<uint32_t>(end));
  return true;
}

bool GbaMatrixMemory::translate(uint64_t offset, uint64_t length, uint64_t* out) const {
  if (length == 0 || !out) return false;
  if (enabled && offset < kMappedSpan) {
    // With the initial mapping, offset 0x1010 falls in slot 8 and becomes 0x200 + 0x10 = 0x210.
    offset = uint64_t{slots[offset / kSlotSize]} + (offset & (kSlotSize - 1));
  }
  // Testing length first keeps the subtraction from wrapping, and offset + length is never formed,
  // so it cannot overflow.
  if (length > rom_size || offset > rom_size - length) return false;
  *out = offset;
  return true;
}

void GbaMatrixMemory::serialize(velantric::debug::SnapshotWriter& w) const {
  w.byte(enabled ? 1 : 0);
  w.u64(rom_size);
  w.u32(cmd);
  w.u32(paddr);
  w.u32(vaddr);
  w.u32(size);
  w.u32(remap_count);
  w.u32(mapped_end);
  for (uint32_t slot : slots) w.u32(slot);
}

bool GbaMatrixMemory::deserialize(velantric::debug::SnapshotReader& r) {
  const bool saved_enabled = r.byte() != 0;
  const uint64_t saved_rom_size = r.u64();
  // Six registers, then sixteen slots, in serialize's order. They are held locally until r.ok is
  // known, so a short section changes nothing.
  uint32_t words[22];
  for (uint32_t& word : words) word = r.u32();
  if (!r.ok) return false;
  // A saved mapping only means something for the very image it was made with.
  if (saved_enabled && !(rom_size > kWindowSize && saved_rom_size == rom_size)) {
    enabled = false;
    clear_mapping();
    return true;
  }
  // Otherwise the saved registers come back as they were (while the mapper is
  // off they have no effect, and a later snapshot reproduces them exactly).
  enabled = saved_enabled;
  cmd = words[0];
  paddr = words[1];
  vaddr = words[2];
  size = words[3];
  remap_count = words[4];
  mapped_end = words[5];
  std::copy(words + 6, words + 22, slots);
  return true;
}

}  // namespace gba
