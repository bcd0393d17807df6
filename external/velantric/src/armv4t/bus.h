// The abstract guest memory interface. The interpreter, DMA and the runtime
// reach memory through it; gba::MemoryBus and gba::GbaBus implement it. The
// order of the virtual operations is fixed (self-heal modules and wrappers
// rely on it): destructor pair, read8, read16, read32, write8, write16,
// write32, access_cycles, code_wait, prefetch_stall, prefetch_flush,
// fetch_wait, refill_wait.
#pragma once

#include <cstdint>

namespace armv4t {

// The address a halfword or word access of `width` bytes hands the bus.
// Every memory but one ignores the low address bits, so the access goes to
// the aligned address. The cartridge save memory (0x0E000000-0x0FFFFFFF)
// sits on an 8-bit bus that sees all address bits: there the address is kept
// whole, so the save memory can read or write the byte it names.
constexpr uint32_t bus_address(uint32_t address, uint32_t width) {
  return (address >> 25) == 7 ? address : address & ~(width - 1);
}

// Opcodes the cartridge prefetch buffer serves: those in cartridge ROM.
constexpr bool cartridge_code(uint32_t address) {
  return address >= 0x08000000u && address <= 0x0DFFFFFFu;
}

// The cartridge starts a new burst at the first address of every 128 KiB
// block: an access or opcode fetch there is non-sequential whatever came
// before it.
constexpr bool cartridge_block_start(uint32_t address) {
  return cartridge_code(address) && (address & 0x1FFFFu) == 0;
}

// Address of the opcode the instruction at `pc` fetches while it runs (the
// pipeline is two instructions ahead).
constexpr uint32_t pipeline_fetch_address(uint32_t pc, bool thumb) {
  return pc + (thumb ? 4u : 8u);
}

class Bus {
 public:
  virtual ~Bus() = default;

  virtual uint8_t read8(uint32_t address) = 0;
  virtual uint16_t read16(uint32_t address) = 0;
  virtual uint32_t read32(uint32_t address) = 0;
  virtual void write8(uint32_t address, uint8_t value) = 0;
  virtual void write16(uint32_t address, uint16_t value) = 0;
  virtual void write32(uint32_t address, uint32_t value) = 0;

  // Cycles of one data access of `width` bytes, the access cycle included.
  virtual uint32_t access_cycles(uint32_t address, uint32_t width, bool sequential) const = 0;
  // Wait states of one opcode fetch.
  virtual uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const = 0;
  // Adjusts an instruction's cycle count for the cartridge prefetch buffer.
  virtual int32_t prefetch_stall(int32_t cycles, uint32_t pc, bool thumb) = 0;
  // Empties the prefetch buffer: the pipeline refilled at a cartridge
  // address. Memories without a buffer ignore it.
  virtual void prefetch_flush() {}
  // Wait states of the opcode fetch that follows the instruction at `pc` in
  // straight flow, charged with it after its data accesses; `plain` is what
  // code_wait prices it at, which memories without a prefetch buffer charge.
  virtual uint32_t fetch_wait(uint32_t pc, bool thumb, uint32_t plain) {
    (void)pc;
    (void)thumb;
    return plain;
  }
  // Wait states of the two fetches that refill the pipeline at `target`
  // (with a prefetch buffer, less what it saves the target's own first
  // fetch: read the answer as signed).
  virtual uint32_t refill_wait(uint32_t target, bool thumb) {
    const uint32_t second = target + (thumb ? 2u : 4u);
    return code_wait(target, thumb, false) +
           code_wait(target, thumb, !cartridge_block_start(second));
  }
};

}  // namespace armv4t
