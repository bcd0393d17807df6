// The interpreter bridge: guest code that no translated function covers runs
// on the reference interpreter until control comes back to code translated
// functions own. Dispatch ends in runtime_dispatch_miss when nothing covers
// an address; the miss is recorded in the miss registry, offered to the
// self-heal recompiler and otherwise bridged. runtime_force_interp_step runs
// exactly one guest instruction for the interpreter CPU backend.
#pragma once

#include <cstdint>

#include "armv4t/bus.h"
#include "gba/gba_bus.h"
#include "gba/wait_states.h"
#include "runtime/memory_access.h"

extern "C" {

// Non-zero while guest code is stepped with runtime_force_interp_step
// instead of dispatched (set by the session from VELANTRIC_FORCE_INTERP).
extern int g_force_interp;

// Last stage of dispatch for an address nothing covers.
void runtime_dispatch_miss(uint32_t addr);
// Interprets from pc until a point covered code owns, a halt or (outside an
// interrupt handler) a point where translated code would yield (true), or
// until an explicit budget runs out (false). stop and budget 0 choose the
// defaults.
bool runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop, uint64_t budget);
// Executes the one instruction at R15.
void runtime_force_interp_step(void);
// Fatal end of an instruction the code generator cannot lower.
[[noreturn]] void runtime_unimplemented_op(const char* what, uint32_t pc);

}  // extern "C"

namespace velantric {

// The interpreter's view of the active bus in which data accesses take the
// translated-code memory routines, so devices are caught up before I/O and
// re-planned after it exactly as for translated code; the cycle costs come
// from the wrapped bus unchanged.
// What a run of forced steps watches: it ends after the step that changed
// any of these.
struct ForcedRunWatch {
  const uint64_t* frame;
  const uint64_t* save_writes;
  const bool* save_dirty;
};

// Forced-interpretation steps back to back, each one step as
// runtime_force_interp_step takes it (counted in *steps, its cycles left in
// *last_step_cycles as it ends). Ends after `limit` steps (at least one is
// taken), after a step that changed a watched value, halted the CPU, ended
// forced interpretation or ran anything that may change g_cpu (an exception,
// a hook, the whole yield check or the clock's slow path). After a step that
// reached no bus the next one skips the checks such a step cannot change (the
// yield check's flags, DMA and the interrupt lines, the watched values). The
// caller makes sure the CPU is not halted and forced interpretation is on.
// Returns the steps taken.
uint64_t force_interp_run(uint64_t limit, const ForcedRunWatch& watch, uint64_t* steps,
                          uint32_t* last_step_cycles);

class ForceInterpBus final : public armv4t::Bus {
 public:
  explicit ForceInterpBus(gba::GbaBus* bus) : bus_(bus) {}

  // Inline, so that the forced step, which knows this type, calls them
  // directly.
  uint8_t read8(uint32_t address) override { return static_cast<uint8_t>(bus_read_u8(address)); }
  uint16_t read16(uint32_t address) override {
    return static_cast<uint16_t>(bus_read_u16(address));
  }
  uint32_t read32(uint32_t address) override { return bus_read_u32(address); }
  void write8(uint32_t address, uint8_t value) override { bus_write_u8(address, value); }
  void write16(uint32_t address, uint16_t value) override { bus_write_u16(address, value); }
  void write32(uint32_t address, uint32_t value) override { bus_write_u32(address, value); }
  // The wrapped bus's own timing, asked of its wait table directly.
  uint32_t access_cycles(uint32_t address, uint32_t width, bool sequential) const override {
    return gba::waits_access_cycles(*bus_->waits, address, width, sequential);
  }
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override {
    return gba::waits_code(*bus_->waits, address, thumb, sequential);
  }
  // The wrapped bus's prefetch model, called directly: no bus type derives
  // from GbaBus. Code outside the cartridge, or with the buffer off, keeps
  // its cycles, and finds that out here without a call.
  int32_t prefetch_stall(int32_t cycles, uint32_t pc, bool thumb) override {
    if (!armv4t::cartridge_code(pc) || bus_->waits->prefetch_enabled == 0) return cycles;
    return bus_->gba::GbaBus::prefetch_stall(cycles, pc, thumb);
  }
  void prefetch_flush() override { bus_->gba::GbaBus::prefetch_flush(); }
  uint32_t fetch_wait(uint32_t pc, bool thumb, uint32_t plain) override {
    return gba::waits_fetch_after(*bus_->waits, pc, thumb, plain);
  }
  uint32_t refill_wait(uint32_t target, bool thumb) override {
    return gba::waits_refill(*bus_->waits, target, thumb);
  }

 private:
  gba::GbaBus* bus_;
};

}  // namespace velantric
