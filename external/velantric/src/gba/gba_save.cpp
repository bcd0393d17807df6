/*
 * Emulates the three kinds of cartridge save memory, SRAM, flash and serial EEPROM, and moves
 * their contents to and from save images and snapshots. A configure call enables a memory, sizes
 * it and fills it with 0xFF; while a memory is disabled its reads give idle values and its writes
 * do nothing. Flash writes run through a command state machine, and EEPROM bits collect in a
 * buffer until a whole request has arrived. Writes that change a memory go through mark_changed,
 * whereas loading an image leaves it clean. Where one memory must be picked, flash comes before
 * EEPROM and EEPROM before SRAM.
 */
#include "gba/gba_save.h"

#include <algorithm>
#include <cstring>

#include "gba/snapshot.h"

namespace gba {
namespace {

// The first unlock byte and the command byte go to kFlashCmd1, the second unlock byte to
// kFlashCmd2. They are compared with the low 16 address bits, so the selected bank plays no part.
constexpr uint32_t kFlashCmd1 = 0x5555;
constexpr uint32_t kFlashCmd2 = 0x2AAA;
constexpr uint32_t kFlashSector = 0x1000;

// Address bits and block mask that an EEPROM of `size` bytes uses.
uint32_t eeprom_bits_for(uint64_t size) {
  // Blocks are 8 bytes, so 512 bytes are 64 blocks and 6 bits reach them all; anything larger uses
  // the 14-bit form.
  return size <= 512 ? 6 : 14;
}
// The mask keeps a block number inside the memory: 512 bytes give 63, 8192 bytes give 1023, so the
// upper 4 of 14 address bits are dropped there.
uint32_t eeprom_mask_for(uint64_t size) {
  return static_cast<uint32_t>(size / 8) - 1;
}

// Copies `length` bytes into a memory erased to 0xFF beforehand.
void load_erased(uint8_t* memory, size_t memory_size, const uint8_t* data, uint64_t length) {
  std::memset(memory, 0xFF, memory_size);
  // The length test matters because load_refused lets a null pointer through with length 0, and
  // memcpy must not be given null even for no bytes.
  if (length != 0) std::memcpy(memory, data, static_cast<size_t>(length));
}

// Must pass before load_erased, which does not check that the data fits. Empty input is accepted
// and leaves the memory fully erased.
bool load_refused(bool enabled, const uint8_t* data, uint64_t length, uint64_t size) {
  return !enabled || (data == nullptr && length != 0) || length > size;
}

}  // namespace

GbaSave::GbaSave() {
  eeprom.fill(0xFF);
}

// Loads and configure calls clear dirty again, but nothing here takes write_count back, so it
// still shows that a change happened after dirty is gone.
void GbaSave::mark_changed() {
  dirty = true;
  ++write_count;
}

// Forgets both a partly received request and a read in progress; the stored bytes stay.
void GbaSave::clear_serial_state() {
  eeprom_bits.clear();
  eeprom_reading = false;
  eeprom_read_addr = 0;
  eeprom_read_pos = 0;
}

// ---------------------------------------------------------------------------
// Configuration

void GbaSave::configure_sram(uint64_t size) {
  sram_enabled = true;
  // Only 0x10000 is taken as given; any other size, 0x2000 for example, becomes 0x8000.
  sram_size = size == 0x10000 ? 0x10000 : 0x8000;
  sram.assign(static_cast<size_t>(sram_size), 0xFF);
  dirty = false;
}

void GbaSave::configure_flash(uint64_t size) {
  flash_enabled = true;
  flash_size = size == 0x10000 ? 0x10000 : 0x20000;
  // The bank count decides the device byte reported in identification mode and the mask used when
  // a bank is selected.
  flash_banks = static_cast<uint32_t>(flash_size / kFlashBankSize);
  flash_maker = 0xC2;
  flash_device = flash_banks == 1 ? 0x1C : 0x09;
  flash_state = kFlashIdle;
  flash_id_mode = false;
  flash_bank = 0;
  flash.assign(static_cast<size_t>(flash_size), 0xFF);
  dirty = false;
}

void GbaSave::configure_eeprom(uint64_t size) {
  eeprom_enabled = true;
  // Zero or an oversized value falls back to the full capacity, so the bits and mask below are
  // derived from a size that fits the array.
  eeprom_size = (size >= 1 && size <= kEepromCapacity) ? size : kEepromCapacity;
  eeprom_addr_bits = eeprom_bits_for(eeprom_size);
  eeprom_block_mask = eeprom_mask_for(eeprom_size);
  eeprom.fill(0xFF);
  clear_serial_state();
  dirty = false;
}

// Takes over the kind and size of the other save but not its contents, which start erased. If the
// other has no memory enabled, nothing changes here.
void GbaSave::configure_like(const GbaSave& other) {
  if (other.flash_enabled) {
    configure_flash(other.flash_size);
  } else if (other.eeprom_enabled) {
    configure_eeprom(other.eeprom_size);
  } else if (other.sram_enabled) {
    configure_sram(other.sram_size);
  }
}

// ---------------------------------------------------------------------------
// Save-file image

std::vector<uint8_t> GbaSave::sram_bytes() const {
  return sram_enabled ? sram : std::vector<uint8_t>{};
}

std::vector<uint8_t> GbaSave::flash_bytes() const {
  return flash_enabled ? flash : std::vector<uint8_t>{};
}

std::vector<uint8_t> GbaSave::eeprom_bytes() const {
  if (!eeprom_enabled) return {};
  // The array always has full capacity; only the configured part belongs in a save image.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(eeprom_size, kEepromCapacity));
  return std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + n);
}

// Uses the same order of kinds as load_contents and store_contents, so an image taken here goes
// back into the memory it came from.
std::vector<uint8_t> GbaSave::contents() const {
  if (flash_enabled) return flash_bytes();
  if (eeprom_enabled) return eeprom_bytes();
  if (sram_enabled) return sram_bytes();
  return {};
}

bool GbaSave::load_sram_bytes(const uint8_t* data, uint64_t length) {
  if (load_refused(sram_enabled, data, length, sram.size())) return false;
  load_erased(sram.data(), sram.size(), data, length);
  dirty = false;
  return true;
}

bool GbaSave::load_flash_bytes(const uint8_t* data, uint64_t length) {
  if (load_refused(flash_enabled, data, length, flash.size())) return false;
  load_erased(flash.data(), flash.size(), data, length);
  // A half-entered command must not carry over and swallow the first writes after the load.
  flash_state = kFlashIdle;
  flash_id_mode = false;
  flash_bank = 0;
  dirty = false;
  return true;
}

bool GbaSave::load_eeprom_bytes(const uint8_t* data, uint64_t length) {
  const uint64_t size = std::min<uint64_t>(eeprom_size, kEepromCapacity);
  if (load_refused(eeprom_enabled, data, length, size)) return false;
  // The length was checked against the configured size, but the whole array is erased, including
  // the part beyond that size.
  load_erased(eeprom.data(), eeprom.size(), data, length);
  clear_serial_state();
  dirty = false;
  return true;
}

bool GbaSave::load_contents(const uint8_t* data, uint64_t length) {
  if (flash_enabled) return load_flash_bytes(data, length);
  if (eeprom_enabled) return load_eeprom_bytes(data, length);
  if (sram_enabled) return load_sram_bytes(data, length);
  return false;
}

// Unlike load_contents, this counts as a change to the save: bytes past `length` keep their
// values, the command and serial states stay as they are, and dirty is set if any byte differs.
bool GbaSave::store_contents(const uint8_t* data, uint64_t length) {
  if (data == nullptr) return false;
  uint8_t* memory = nullptr;
  uint64_t size = 0;
  if (flash_enabled) {
    memory = flash.data();
    size = flash.size();
  } else if (eeprom_enabled) {
    memory = eeprom.data();
    size = std::min<uint64_t>(eeprom_size, kEepromCapacity);
  } else if (sram_enabled) {
    memory = sram.data();
    size = sram.size();
  } else {
    return false;
  }
  if (length > size) return false;
  const size_t n = static_cast<size_t>(length);
  if (n != 0 && std::memcmp(memory, data, n) != 0) {
    std::memcpy(memory, data, n);
    mark_changed();
  }
  return true;
}

// ---------------------------------------------------------------------------
// SRAM

uint8_t GbaSave::sram_read(uint32_t offset) const {
  if (!sram_enabled || sram.empty()) return 0xFF;
  // Offsets past the end mirror: with 0x8000 bytes, 0x8010 reads cell 0x10.
  return sram[offset % sram.size()];
}

void GbaSave::sram_write(uint32_t offset, uint8_t value) {
  if (!sram_enabled || sram.empty()) return;
  uint8_t& cell = sram[offset % sram.size()];
  // Rewriting the same value is not a change, so it does not mark the save dirty.
  if (cell != value) {
    cell = value;
    mark_changed();
  }
}

// ---------------------------------------------------------------------------
// Flash

uint8_t GbaSave::flash_read(uint32_t offset) const {
  if (!flash_enabled) return 0xFF;
  const uint32_t a = offset & 0xFFFF;
  if (flash_id_mode) {
    if (a == 0) return flash_maker;
    if (a == 1) return flash_device;
    return 0xFF;
  }
  // The bank supplies bit 16 of the index: bank 1 with offset 0x1234 reads byte 0x11234.
  const size_t index = (size_t{flash_bank} << 16) | a;
  return index < flash.size() ? flash[index] : 0xFF;
}

// A command is 0xAA at 0x5555, 0x55 at 0x2AAA, then the command byte at 0x5555. Each write moves
// flash_state one step, and a wrong byte or address drops the sequence back to idle.
void GbaSave::flash_write(uint32_t offset, uint8_t value) {
  if (!flash_enabled) return;
  const uint32_t a = offset & 0xFFFF;
  const size_t bank_base = size_t{flash_bank} << 16;

  // 0xF0 aborts any command (and leaves identification mode), except as the
  // data byte of a program command.
  if (value == 0xF0 && flash_state != kFlashProgram) {
    flash_state = kFlashIdle;
    flash_id_mode = false;
    return;
  }

  switch (flash_state) {
    case kFlashIdle:
      if (value == 0xAA && a == kFlashCmd1) flash_state = kFlashUnlock1;
      break;
    case kFlashUnlock1:
      flash_state = (value == 0x55 && a == kFlashCmd2) ? kFlashUnlock2 : kFlashIdle;
      break;
    case kFlashUnlock2:
      // Going idle first means that a wrong address or an unknown command ends the sequence; only
      // the cases below move on. Identification mode is a separate flag, so it lasts beyond this
      // command.
      flash_state = kFlashIdle;
      if (a != kFlashCmd1) break;
      switch (value) {
        case 0x80: flash_state = kFlashErase; break;
        case 0x90: flash_id_mode = true; break;
        case 0xA0: flash_state = kFlashProgram; break;
        case 0xB0: flash_state = kFlashBankSel; break;
        default: break;
      }
      break;
    // Erasing needs a second unlock pair after 0x80, before the byte that says what to erase.
    case kFlashErase:
      flash_state = (value == 0xAA && a == kFlashCmd1) ? kFlashErase1 : kFlashIdle;
      break;
    case kFlashErase1:
      flash_state = (value == 0x55 && a == kFlashCmd2) ? kFlashErase2 : kFlashIdle;
      break;
    case kFlashErase2:
      flash_state = kFlashIdle;
      // Whole-chip erase is tied to the command address and covers both banks, whereas for 0x30
      // the address names the sector.
      if (value == 0x10 && a == kFlashCmd1) {
        std::fill(flash.begin(), flash.end(), 0xFF);
        mark_changed();
      } else if (value == 0x30) {
        // Bank 1 with address 0x3ABC gives start 0x13000 and stop 0x14000.
        const size_t start = bank_base | (a & 0xF000);
        if (start < flash.size()) {
          const size_t stop = std::min(start + kFlashSector, flash.size());
          std::fill(flash.begin() + start, flash.begin() + stop, 0xFF);
        }
        mark_changed();
      }
      break;
    case kFlashProgram: {
      flash_state = kFlashIdle;
      // Here the address is the target cell, not a command address. One command programs one byte,
      // so the next byte needs the unlock sequence again.
      const size_t index = bank_base | a;
      if (index < flash.size() && flash[index] != value) {
        flash[index] = value;
        mark_changed();
      }
      break;
    }
    case kFlashBankSel:
      flash_state = kFlashIdle;
      // With two banks the mask is 1, so a value of 3 selects bank 1; a one-bank chip stays on
      // bank 0.
      flash_bank = flash_banks < 2 ? 0 : static_cast<uint8_t>(value & (flash_banks - 1));
      break;
  }
}

// ---------------------------------------------------------------------------
// EEPROM

void GbaSave::eeprom_write_bit(uint16_t value) {
  if (!eeprom_enabled) return;
  eeprom_bits.push_back(static_cast<uint8_t>(value & 1));
  const size_t n = eeprom_bits.size();
  if (n < 2) return;
  // The first two bits give the request: 11 (3) reads a block, 10 (2) writes one.
  const unsigned kind = eeprom_bits[0] * 2u + eeprom_bits[1];
  const size_t a = eeprom_addr_bits;

  if (kind < 2) {  // not a request this part understands
    clear_serial_state();
    return;
  }
  // Both requests empty the buffer on reaching their exact length, so this catches a buffer that
  // was already full, such as one restored by deserialize.
  if (n > a + 67) {
    clear_serial_state();
    return;
  }

  // Bits arrive highest first: 1, 0, 1 gives 5.
  auto field = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = (v << 1) | (eeprom_bits[first + i] & 1u);
    return v;
  };

  // A read request is 2 request bits, the address and one closing bit, whose value is ignored: 9
  // bits with a 6-bit address, 17 with 14.
  if (kind == 3 && n == a + 3) {
    const uint32_t block = field(2, a) & eeprom_block_mask;
    eeprom_bits.clear();
    eeprom_read_addr = block * 8;
    eeprom_read_pos = 0;
    eeprom_reading = true;
  } else if (kind == 2 && n == a + 67) {
    // A write adds 64 data bits between address and closing bit. With 6 address bits, byte k
    // starts at bit 8 + 8 * k and the request ends at 73 bits.
    const uint64_t base = uint64_t{field(2, a) & eeprom_block_mask} * 8;
    const uint64_t size = std::min<uint64_t>(eeprom_size, kEepromCapacity);
    for (size_t k = 0; k < 8; ++k) {
      const uint64_t index = base + k;
      if (index >= size) continue;
      const auto byte = static_cast<uint8_t>(field(a + 2 + 8 * k, 8));
      if (eeprom[index] != byte) {
        eeprom[index] = byte;
        mark_changed();
      }
    }
    clear_serial_state();
  }
}

uint16_t GbaSave::eeprom_read_bit() {
  // An idle chip answers 1, which a program polling after a write takes as finished; writes here
  // complete at once.
  if (!eeprom_enabled || !eeprom_reading) return 1;
  const uint32_t p = eeprom_read_pos;
  uint16_t bit = 0;
  // A reply is 68 bits: 4 zero bits, then 8 bytes, highest bit first. At p = 13, q is 9, which is
  // bit 6 of the block's second byte.
  if (p >= 4 && p < 68) {
    const uint32_t q = p - 4;
    const uint64_t index = uint64_t{eeprom_read_addr} + q / 8;
    if (index < std::min<uint64_t>(eeprom_size, kEepromCapacity)) {
      bit = (eeprom[index] >> (7 - (q & 7))) & 1;
    }
  }
  eeprom_read_pos = p + 1;
  if (eeprom_read_pos >= 68) {
    eeprom_reading = false;
    eeprom_read_pos = 0;
  }
  return bit;
}

// Corrects a wrongly assumed EEPROM size from the length of a whole request: 9 or 73 bits mean 6
// address bits, 17 or 81 mean 14. Returns true only when the size changed. It must run before the
// request's bits are written, since a change clears the bit buffer.
bool GbaSave::eeprom_observe_request_length(uint32_t count) {
  if (!eeprom_enabled) return false;
  uint32_t bits = 0;
  switch (count) {
    case 9:
    case 73: bits = 6; break;
    case 17:
    case 81: bits = 14; break;
    default: return false;
  }
  if (bits == eeprom_addr_bits) return false;
  const uint64_t new_size = bits == 6 ? 512 : kEepromCapacity;
  // Bytes common to both sizes survive; the rest of the array is erased, so growing from 512 bytes
  // exposes only 0xFF.
  const uint64_t keep =
      std::min<uint64_t>(new_size, std::min<uint64_t>(eeprom_size, kEepromCapacity));
  std::fill(eeprom.begin() + static_cast<ptrdiff_t>(keep), eeprom.end(), 0xFF);
  eeprom_size = new_size;
  eeprom_addr_bits = bits;
  eeprom_block_mask = eeprom_mask_for(new_size);
  clear_serial_state();
  return true;
}

// Address of the request still being received. Missing bits count as 0: with 6 address bits and
// only a leading 1 received, the result is 32. Once a request has completed, its bits are gone and
// this gives 0.
uint32_t GbaSave::command_address() const {
  if (eeprom_addr_bits == 0) return 0;
  uint32_t v = 0;
  for (size_t i = 0; i < eeprom_addr_bits; ++i) {
    const size_t at = 2 + i;
    v = (v << 1) | (at < eeprom_bits.size() ? (eeprom_bits[at] & 1u) : 0u);
  }
  return v & eeprom_block_mask;
}

// ---------------------------------------------------------------------------
// Snapshot

void GbaSave::serialize(velantric::debug::SnapshotWriter& w) const {
  // The order and widths here must match deserialize field by field. The EEPROM array goes out at
  // full capacity with no length before it.
  w.byte(eeprom_enabled ? 1 : 0);
  w.byte(dirty ? 1 : 0);
  w.u64(eeprom_size);
  w.u32(eeprom_addr_bits);
  w.u32(eeprom_block_mask);
  w.bytes(eeprom.data(), eeprom.size());
  w.u32(static_cast<uint32_t>(eeprom_bits.size()));
  w.bytes(eeprom_bits.data(), eeprom_bits.size());
  w.byte(eeprom_reading ? 1 : 0);
  w.u32(eeprom_read_addr);
  w.u32(eeprom_read_pos);

  w.byte(flash_enabled ? 1 : 0);
  w.u64(flash_size);
  w.u32(flash_banks);
  w.byte(flash_maker);
  w.byte(flash_device);
  w.byte(flash_state);
  w.byte(flash_id_mode ? 1 : 0);
  w.byte(flash_bank);
  w.u32(static_cast<uint32_t>(flash.size()));
  w.bytes(flash.data(), flash.size());

  w.byte(sram_enabled ? 1 : 0);
  w.u64(sram_size);
  w.u32(static_cast<uint32_t>(sram.size()));
  w.bytes(sram.data(), sram.size());
}

void GbaSave::deserialize(velantric::debug::SnapshotReader& r) {
  // Everything is read into a scratch copy and checked before any of it
  // replaces the live state, so a bad section cannot leave a half-restored
  // or out-of-bounds memory behind.
  GbaSave s;
  // Marks data that was read but makes no sense; a reader that has already failed just returns
  // without this mark.
  auto refuse = [&r] {
    r.ok = false;
    r.refused = true;
  };

  s.eeprom_enabled = r.byte() != 0;
  s.dirty = r.byte() != 0;
  s.eeprom_size = r.u64();
  s.eeprom_addr_bits = r.u32();
  s.eeprom_block_mask = r.u32();
  r.bytes(s.eeprom.data(), s.eeprom.size());
  const uint32_t bit_count = r.u32();
  if (!r.ok) return;
  // Size 0 stands for an EEPROM that was never configured, so it may not be enabled or carry
  // address bits or a mask.
  if (s.eeprom_size == 0) {
    if (s.eeprom_enabled || s.eeprom_addr_bits != 0 || s.eeprom_block_mask != 0) return refuse();
  } else if (s.eeprom_size > kEepromCapacity ||
             s.eeprom_addr_bits != eeprom_bits_for(s.eeprom_size) ||
             s.eeprom_block_mask != eeprom_mask_for(s.eeprom_size)) {
    return refuse();
  }
  // A pending request never holds more than its own length in bits.
  if (bit_count > s.eeprom_addr_bits + 67) return refuse();
  s.eeprom_bits.resize(bit_count);
  r.bytes(s.eeprom_bits.data(), bit_count);
  // eeprom_write_bit works out the request from the first two entries without masking them, so
  // each entry must be 0 or 1.
  for (uint8_t& b : s.eeprom_bits) {
    if (b > 1) return refuse();
  }
  s.eeprom_reading = r.byte() != 0;
  s.eeprom_read_addr = r.u32();
  s.eeprom_read_pos = r.u32();
  if (s.eeprom_read_addr >= kEepromCapacity || s.eeprom_read_pos > 68) return refuse();

  s.flash_enabled = r.byte() != 0;
  s.flash_size = r.u64();
  s.flash_banks = r.u32();
  s.flash_maker = r.byte();
  s.flash_device = r.byte();
  const uint8_t state = r.byte();
  s.flash_id_mode = r.byte() != 0;
  s.flash_bank = r.byte();
  const uint32_t flash_length = r.u32();
  if (!r.ok) return;
  // The length is checked before the resize below, so a damaged count cannot ask for a huge
  // buffer, and the state before it is cast to the enum.
  if (s.flash_banks < 1 || s.flash_banks > 2 || s.flash_bank >= s.flash_banks ||
      state > kFlashBankSel || s.flash_size > kFlashMax || flash_length != s.flash_size) {
    return refuse();
  }
  if (s.flash_enabled && (s.flash_size == 0 || s.flash_size % kFlashBankSize != 0 ||
                          s.flash_size / kFlashBankSize != s.flash_banks)) {
    return refuse();
  }
  s.flash_state = static_cast<FlashState>(state);
  s.flash.resize(flash_length);
  r.bytes(s.flash.data(), flash_length);

  s.sram_enabled = r.byte() != 0;
  s.sram_size = r.u64();
  const uint32_t sram_length = r.u32();
  if (!r.ok) return;
  if (s.sram_size > kSramMax || sram_length != s.sram_size) return refuse();
  if (s.sram_enabled && s.sram_size == 0) return refuse();
  s.sram.resize(sram_length);
  r.bytes(s.sram.data(), sram_length);
  if (!r.ok) return;

  // The move replaces every member, so the live count is first copied into the scratch object.
  s.write_count = write_count;  // the counter is not part of the state
  *this = std::move(s);
}

}  // namespace gba
