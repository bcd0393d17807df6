// Shared set-up of the exception tests: a clean CPU in System mode with a
// stack pointer per bank, power-on wait states, no hooks, no context.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "exception_fixture.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "gba/wait_states.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/exceptions.h"
#include "runtime/exec_context.h"
#include "runtime/memory_access.h"
#include "runtime/trace.h"

namespace exfix {

using velantric::cpu::kFlagC;
using velantric::cpu::kFlagF;
using velantric::cpu::kFlagI;
using velantric::cpu::kFlagN;
using velantric::cpu::kFlagT;
using Log = std::vector<uint32_t>;

inline constexpr uint32_t kBaseReturn = 0x0800FFF0;  // return address of the test's own "call"
inline constexpr uint32_t kUserSp = 0x03007F00;
inline constexpr uint32_t kIrqSp = 0x03007FA0;
inline constexpr uint32_t kSvcSp = 0x03007FE0;

class ExceptionTest : public ::testing::Test {
 protected:
  // Charges reach the clock only with a machine to drive, so every test has
  // an idle one (no cartridge, no interrupts enabled).
  void SetUp() override {
    clean();
    velantric::set_active_machine(&machine_);
    gba::waits_reset(g_runtime_waits);
  }
  void TearDown() override {
    clean();
    velantric::set_active_machine(nullptr);
  }

  gba::Machine machine_;

  static void clean() {
    std::memset(&g_cpu, 0, sizeof g_cpu);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[13] = kUserSp;
    g_cpu.banked_r13[2] = kIrqSp;
    g_cpu.banked_r13[3] = kSvcSp;
    reset();
    runtime_call_stack_restore(nullptr, 0);
    g_call_return_floor = 0;
    g_dispatch_suspended = false;
    g_runtime_resume_pc = 0;
    g_runtime_force_interp_hook = nullptr;
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_trace_enabled = 0;
    g_bios_hle_hook = nullptr;
    g_irq_nest_depth = 0;
    g_irq_iret_depth = 0;
    g_runtime_irq_entries = 0;
    g_runtime_irq_max_depth = 0;
    g_runtime_sync_irq = false;
    velantric::runtime_set_resumable_context(nullptr);
    gba::waits_reset(g_runtime_waits);
    runtime_trace_reset();
  }

  static void set_thumb(bool thumb) {
    g_cpu.cpsr = thumb ? (g_cpu.cpsr | kFlagT) : (g_cpu.cpsr & ~kFlagT);
  }

  // Enters guest code at addr the way a call would: the return address is on
  // the shadow stack and in LR, so the code's final return ends the chain.
  static void run_from(uint32_t addr, bool thumb) {
    set_thumb(thumb);
    runtime_call_push_return(kBaseReturn);
    g_cpu.R[14] = kBaseReturn | (thumb ? 1 : 0);
    runtime_dispatch(addr);
  }

  static const Log& executed() { return g_state.executed; }
};

}  // namespace exfix
