// Cartridge backup memory: battery-backed SRAM, JEDEC-style flash (one or two
// 64 KiB banks) or a serial EEPROM clocked one bit per access through the
// 0x0D000000 window. The bus routes guest accesses here; the DMA controller
// reports EEPROM request lengths so the part's size can be learnt from the
// game's own traffic.
//
// The raw save-file image (`contents` / `load_contents`) has no header:
//   flash  - `flash_size` bytes, bank 0 then bank 1;
//   EEPROM - `eeprom_size` bytes, 64-bit block b at bytes 8b..8b+7, the first
//            bit on the serial line being bit 7 of each byte;
//   SRAM   - `sram_size` bytes in address order.
// Erased memory reads 0xFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velantric::debug {
class SnapshotWriter;
class SnapshotReader;
}  // namespace velantric::debug

namespace gba {

class GbaSave {
 public:
  // Flash command state machine (see flash_write).
  enum FlashState : uint8_t {
    kFlashIdle = 0,
    kFlashUnlock1 = 1,  // 0xAA seen at 0x5555
    kFlashUnlock2 = 2,  // 0x55 seen at 0x2AAA: command byte expected
    kFlashErase = 3,    // 0x80: erase command, second unlock follows
    kFlashErase1 = 4,   // 0xAA seen at 0x5555 after 0x80
    kFlashErase2 = 5,   // 0x55 seen at 0x2AAA: chip or sector erase
    kFlashProgram = 6,  // 0xA0: the next write programs one byte
    kFlashBankSel = 7,  // 0xB0: the next write selects the bank
  };

  static constexpr size_t kEepromCapacity = 8192;
  static constexpr uint64_t kSramMax = 0x10000;
  static constexpr uint64_t kFlashBankSize = 0x10000;
  static constexpr uint64_t kFlashMax = 0x20000;

  GbaSave();

  bool sram_enabled = false;
  uint64_t sram_size = 0;
  std::vector<uint8_t> sram;

  bool eeprom_enabled = false;
  bool dirty = false;
  uint64_t write_count = 0;
  uint64_t eeprom_size = 0;
  uint32_t eeprom_addr_bits = 0;
  uint32_t eeprom_block_mask = 0;
  std::array<uint8_t, kEepromCapacity> eeprom{};
  std::vector<uint8_t> eeprom_bits;
  bool eeprom_reading = false;
  uint32_t eeprom_read_addr = 0;
  uint32_t eeprom_read_pos = 0;

  bool flash_enabled = false;
  uint64_t flash_size = 0;
  uint32_t flash_banks = 1;
  uint8_t flash_maker = 0xC2;
  uint8_t flash_device = 0x09;
  FlashState flash_state = kFlashIdle;
  bool flash_id_mode = false;
  uint8_t flash_bank = 0;
  std::vector<uint8_t> flash;

  // Configuration: exactly one of these is called before the save file loads.
  void configure_sram(uint64_t size);
  void configure_flash(uint64_t size);
  void configure_eeprom(uint64_t size);
  // Same technology and size as `other` (checked in the order flash, EEPROM,
  // SRAM); nothing when `other` has none.
  void configure_like(const GbaSave& other);

  // Save-file image of the active memory (order flash, EEPROM, SRAM).
  std::vector<uint8_t> contents() const;
  bool load_contents(const uint8_t* data, uint64_t length);
  bool store_contents(const uint8_t* data, uint64_t length);

  std::vector<uint8_t> sram_bytes() const;
  std::vector<uint8_t> flash_bytes() const;
  std::vector<uint8_t> eeprom_bytes() const;
  bool load_sram_bytes(const uint8_t* data, uint64_t length);
  bool load_flash_bytes(const uint8_t* data, uint64_t length);
  bool load_eeprom_bytes(const uint8_t* data, uint64_t length);

  // Bus side.
  uint8_t sram_read(uint32_t offset) const;
  void sram_write(uint32_t offset, uint8_t value);
  uint8_t flash_read(uint32_t offset) const;
  void flash_write(uint32_t offset, uint8_t value);
  void eeprom_write_bit(uint16_t value);
  uint16_t eeprom_read_bit();
  // DMA 3 is about to send `count` units into the EEPROM window. Request
  // lengths 9/73 (read/write, 6 address bits) and 17/81 (14 address bits)
  // reveal the part's size; returns true when the EEPROM was re-sized.
  bool eeprom_observe_request_length(uint32_t count);
  // Block number carried by the request bits received so far (diagnostics).
  uint32_t command_address() const;

  void serialize(velantric::debug::SnapshotWriter& w) const;
  // Restores a state written by serialize. A state that is truncated or
  // inconsistent (sizes beyond a technology's maximum, vectors that differ
  // from the recorded sizes, indices out of range) is refused whole: the
  // reader's `ok` is cleared and nothing is applied.
  void deserialize(velantric::debug::SnapshotReader& r);

 private:
  void clear_serial_state();
  void mark_changed();
};

}  // namespace gba
