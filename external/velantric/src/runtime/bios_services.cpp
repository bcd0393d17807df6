/*
 * Connects the high-level BIOS services to the live CPU. The mode decides whether the hook is
 * installed; an installed hook leads to the dispatcher, which hands the services the CPU state,
 * the active bus and the scheduler's clock.
 */
#include "runtime/bios_services.h"

#include "cpu/arm_cpu.h"
#include "gba/bios_hle.h"
#include "gba/gba_bios.h"
#include "runtime/exceptions.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace velantric {

namespace {

int g_bios_mode = gba::kBiosLle;

// The scheduler as the clock the services charge.
class RuntimeClock final : public gba::Clock {
 public:
  void tick(uint32_t cycles) override { runtime_tick(cycles); }
};

}  // namespace

int bios_hle_dispatch(uint8_t swi) {
  ForceInterpBus bus(active_bus());
  RuntimeClock clock;
  return gba::bios_serve_swi(swi, g_cpu, bus, clock);
}

void bios_hle_set_mode(int mode) {
  g_bios_mode = mode;
  // Any mode other than kBiosHle is stored as given and clears the hook.
  g_bios_hle_hook = mode == gba::kBiosHle ? &bios_hle_dispatch : nullptr;
}

int bios_hle_mode() {
  return g_bios_mode;
}

void bios_hle_boot_skip(uint32_t entry) {
  using namespace velantric::cpu;
  for (uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0;
  g_cpu.R[13] = 0x03007F00;
  g_cpu.R[14] = 0;
  g_cpu.R[15] = entry;
  g_cpu.cpsr = kModeSystem;
  // System mode uses the user bank's registers, so this copy must equal R[13] above.
  g_cpu.banked_r13[bank_of(kModeUser)] = 0x03007F00;
  g_cpu.banked_r13[bank_of(kModeIrq)] = 0x03007FA0;
  g_cpu.banked_r13[bank_of(kModeSupervisor)] = 0x03007FE0;
  g_cpu.banked_r14[bank_of(kModeIrq)] = 0;
  g_cpu.banked_r14[bank_of(kModeSupervisor)] = 0;
  bus_write_u32(0x03007FFC, 0);
  // The devices stand where the console's boot leaves them.
  charge_full(gba::kBootCycles, false);
}

}  // namespace velantric
