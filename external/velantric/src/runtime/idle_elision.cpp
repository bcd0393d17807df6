#include "runtime/idle_elision.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "gba/gba_ppu.h"
#include "gba/wait_states.h"
#include "runtime/arm_cpu.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/session_timing.h"

extern "C" {
uint64_t g_idle_skipped_cycles = 0;
uint64_t g_idle_skipped_iters = 0;
uint64_t g_idle_confirmed_sites = 0;
uint64_t g_vcount_spin_progress = 0;
}

namespace velantric {

bool idle_switch_on(const char* text) {
  return !(text && std::strcmp(text, "0") == 0);
}

namespace {

constexpr uint32_t kVcountAddress = 0x04000006;

struct IdleSite {
  uint32_t registers[15];
  uint32_t cpsr;
  uint32_t prefetch_head;
  uint32_t prefetch_fill;
  uint64_t cycles;
  uint64_t epoch;
  uint64_t period;
  int32_t confirms;
  bool has_period;
  bool valid;
};

std::unordered_map<uint32_t, IdleSite> g_idle_sites;

void exit_report() {
  if (g_idle_skipped_cycles == 0) return;
  std::fprintf(stderr,
               "[idle] elided %llu loop iterations (%llu cycles) over %llu skip ops across %zu "
               "site(s)\n",
               static_cast<unsigned long long>(g_idle_skipped_iters),
               static_cast<unsigned long long>(g_idle_skipped_cycles),
               static_cast<unsigned long long>(g_idle_confirmed_sites), g_idle_sites.size());
}

// Declared after the site map, so the report runs before the map goes away.
bool g_idle_elision_on = [] {
  const bool on = idle_switch_on(std::getenv("VELANTRIC_IDLE_ELISION"));
  if (on) std::atexit(exit_report);
  return on;
}();

int g_vcount_spin_switch = -1;  // -1: not read yet

bool vcount_spin_on() {
  if (g_vcount_spin_switch < 0)
    g_vcount_spin_switch = idle_switch_on(std::getenv("VELANTRIC_VCOUNT_SPIN_ELISION")) ? 1 : 0;
  return g_vcount_spin_switch != 0;
}

// The loop's own last I/O read was VCOUNT, made by the instruction at the
// loop head.
bool vcount_spin_at(uint32_t target) {
  if (!vcount_spin_on() || target != g_last_mmio_read_pc || g_last_mmio_read_width == 0)
    return false;
  const uint64_t lo = g_last_mmio_read_addr;
  const uint64_t hi = lo + g_last_mmio_read_width;
  return lo <= kVcountAddress && kVcountAddress < hi;
}

// The cycles a skip must stop short of: the event budget, and for a VCOUNT
// poll also the end of the beam's line (an unheard line end ends no budget,
// yet VCOUNT changes there).
int64_t skip_horizon(bool vcount_spin) {
  const int64_t budget = g_event_budget;
  const gba::GbaPpu* ppu = g_active_ppu;
  if (!vcount_spin || ppu == nullptr) return budget;
  const int64_t pending = static_cast<int64_t>(std::min<uint64_t>(g_pending_cycles, INT64_MAX));
  return std::min(budget, int64_t{ppu->cycles_until_line_end()} - pending);
}

}  // namespace

void idle_sites_clear() {
  if (!g_idle_sites.empty()) g_idle_sites.clear();
}

size_t idle_site_count() {
  return g_idle_sites.size();
}

void idle_elision_set_enabled(bool on) {
  g_idle_elision_on = on;
}

bool idle_elision_enabled() {
  return g_idle_elision_on;
}

void idle_vcount_spin_set_enabled(bool on) {
  g_vcount_spin_switch = on ? 1 : 0;
}

}  // namespace velantric

extern "C" void runtime_idle_backedge(uint32_t target) {
  using namespace velantric;
  if (g_session_execution || !g_idle_elision_on || g_runtime_shadow_tick != 0) return;
  const uint64_t now = g_runtime_cycles;
  const uint64_t epoch = g_idle_disturb_epoch;
  IdleSite& site = g_idle_sites[target];  // value-initialised: all zero, not valid
  const bool vcount_spin = vcount_spin_at(target);

  bool unchanged = false;
  if (site.valid) {
    // A VCOUNT poll disturbs by itself: the read counts once, and the device
    // catch-up that every I/O read makes over the cycles charged since the
    // previous iteration counts once more. Neither hides a change the loop
    // can see: what it reads is VCOUNT, held in a register and so compared
    // above, and a skip still stops short of the next device event.
    const bool one_disturbance =
        vcount_spin && (epoch == site.epoch + 1 || epoch == site.epoch + 2);
    unchanged = site.cpsr == g_cpu.cpsr && site.prefetch_head == g_runtime_waits.prefetch_head &&
                site.prefetch_fill == g_runtime_waits.prefetch_fill &&
                std::memcmp(site.registers, g_cpu.R, sizeof site.registers) == 0 &&
                now != site.cycles && (epoch == site.epoch || one_disturbance);
  }
  if (!unchanged) {
    site.has_period = false;
    site.confirms = 0;
  } else {
    const uint64_t period = now - site.cycles;
    if (site.has_period && period == site.period) {
      const int32_t c = site.confirms++;
      const int64_t budget = skip_horizon(vcount_spin);
      if (c >= 0 && budget > static_cast<int64_t>(period) &&
          period <= static_cast<uint64_t>(budget - 1)) {
        const uint64_t iterations = static_cast<uint64_t>(budget - 1) / period;
        const uint64_t skip = iterations * period;
        g_runtime_cycles += skip;
        g_pending_cycles += skip;
        g_idle_skipped_cycles += skip;
        g_event_budget -= static_cast<int64_t>(skip);
        g_idle_skipped_iters += iterations;
        ++g_idle_confirmed_sites;
        if (vcount_spin) ++g_vcount_spin_progress;
      }
    } else {
      site.period = period;
      site.has_period = true;
      site.confirms = 0;
    }
  }
  std::memcpy(site.registers, g_cpu.R, sizeof site.registers);
  site.cpsr = g_cpu.cpsr;
  site.prefetch_head = g_runtime_waits.prefetch_head;
  site.prefetch_fill = g_runtime_waits.prefetch_fill;
  site.cycles = g_runtime_cycles;
  site.epoch = epoch;
  site.valid = true;
}
