// Idle-loop elision. Translated code reports every backward branch it takes;
// a loop iteration that leaves registers, CPSR, the prefetch buffer and the
// bus undisturbed, and lasts as long as the iteration before, is provably
// idle until the next device event. From the third such iteration on, the
// clock jumps ahead by as many whole iterations as fit before that event.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Called by translated code at every backward branch it takes, after the
// branch's cycles were charged; `target` is the loop head.
void runtime_idle_backedge(uint32_t target);

// Totals over the run.
extern uint64_t g_idle_skipped_cycles;
extern uint64_t g_idle_skipped_iters;
extern uint64_t g_idle_confirmed_sites;
// Skip operations at loops that poll VCOUNT; the hang watchdog counts them as
// progress.
extern uint64_t g_vcount_spin_progress;

}  // extern "C"

namespace velantric {

// Switch value of VELANTRIC_IDLE_ELISION / VELANTRIC_VCOUNT_SPIN_ELISION:
// on unless the text is exactly "0".
bool idle_switch_on(const char* text);

// Forgets every loop site (the timing context was replaced wholesale).
void idle_sites_clear();
size_t idle_site_count();

// Test tools: override the two switches read from the environment.
void idle_elision_set_enabled(bool on);
bool idle_elision_enabled();
void idle_vcount_spin_set_enabled(bool on);

}  // namespace velantric
