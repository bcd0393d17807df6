// The game session's main loop: Session::main_loop runs guest steps until
// the window closes, a stop signal arrives, or the frame or step limit of a
// bounded run is reached, and after each step gives the frame its keys (a
// replay or the headless demo), the widescreen probes and memory trace, the
// replay boundary of a headless playback, the window's host pump and frame
// work (or a headless run's co-op), and the save-flush policy.
//
// Session::run (run_game.cpp) calls main_loop between the start-up and the
// shutdown; the headless debug server (session_debug_server.cpp) drives the
// same guest_step from its game thread instead. One guest step is a
// dispatch into translated code, one interpreted instruction, or a slice of
// device time while the CPU is halted.

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "debug/widescreen_probes.h"
#include "host/stop_signals.h"
#include "runtime/arm_cpu.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/scheduler.h"
#include "runtime/yield.h"
#include "session/game_session.h"
#include "session/local_link.h"

namespace velantric::game_session {

namespace {

constexpr uint32_t kCyclesPerFrame = 280896;

// Advances device time while the CPU waits for an interrupt: slices no
// longer than the next device event (the scheduler's own answer, so serial
// transfers end on time too), one frame at most in all.
void advance_halted(gba::GbaBus& bus, gba::GbaPpu& ppu, uint64_t* device_cycles) {
  uint64_t budget = kCyclesPerFrame;
  for (;;) {
    const uint64_t n = std::min<uint64_t>(cycles_until_next_device_event(&bus, &ppu), budget);
    runtime_tick_device_time(static_cast<uint32_t>(n));
    device_cycles[0] += n;
    device_cycles[1] += n;
    if (!bus.io.halted || n == budget) break;
    budget -= n;
  }
}

}  // namespace

// The loop's replay boundary of a headless playback, for a frame the hook
// did not take.
void Session::replay_loop_boundary() {
  if (window_ || !replay_.playing() || ppu_->frame_counter == last_frame_) return;
  replay_.frame_end();
  replay_.frame_begin('l', quit_);
  last_frame_ = ppu_->frame_counter;
}

void Session::guest_step() {
  overlay_drain_ready();
  step_once();
}

// One guest step without adopting finished self-heal modules first.
void Session::step_once() {
  const uint64_t cycles_before = g_runtime_cycles;
  if (bus_->io.halted) {
    ++halted_steps_;
    advance_halted(*bus_, *ppu_, device_cycles_);
  } else if (g_force_interp != 0) {
    runtime_force_interp_step();
  } else {
    const uint32_t pc = g_cpu.R[15];
    const int thumb = (g_cpu.cpsr & cpu::kFlagT) ? 1 : 0;
    if (g_runtime_force_interp_hook != nullptr && g_runtime_force_interp_hook(pc & ~1u, thumb)) {
      runtime_force_interp_step();
    } else {
      runtime_dispatch(pc);
    }
  }
  ++steps_;
  last_step_cycles_ = static_cast<uint32_t>(g_runtime_cycles - cycles_before);
}

// Forced interpretation without a window runs instructions back to back:
// what the main loop does between steps (keys, probes, the replay frame, the
// save flush, the frame limit) depends only on the frame and the save's
// write count, so steps taken while neither changes need no loop turn in
// between. Each instruction is still one step. Returns the steps taken, at
// least one and at most `limit`.
uint64_t Session::interpret_within_frame(uint64_t limit) {
  const uint64_t frame = ppu_->frame_counter;
  const uint64_t writes = bus_->save.write_count;
  const bool dirty = bus_->save.dirty;
  // Forced interpretation runs no self-heal module, so finished ones are
  // adopted once for the whole run of steps.
  overlay_drain_ready();
  const ForcedRunWatch watch{&ppu_->frame_counter, &bus_->save.write_count, &bus_->save.dirty};
  uint64_t taken = 0;
  do {
    if (bus_->io.halted == 0 && g_force_interp != 0) {
      taken += force_interp_run(limit - taken, watch, &steps_, &last_step_cycles_);
    } else {
      step_once();
      ++taken;
    }
  } while (taken < limit && ppu_->frame_counter == frame && bus_->save.write_count == writes &&
           bus_->save.dirty == dirty);
  return taken;
}

// The keys a replay or the headless demo gives for the current frame.
void Session::after_guest_step() {
  const uint64_t frame = ppu_->frame_counter;
  if (input_.replay.active()) {
    if (const std::optional<uint16_t> keys = input_.replay.keys_at(frame)) {
      bus_->io.set_keyinput(*keys);
    }
  } else if (input_.demo && (!input_.demo_applied || input_.demo_last_frame != frame)) {
    bus_->io.set_keyinput(demo_keys(input_.demo_mode, input_.boss_strategy, frame));
    input_.demo_applied = true;
    input_.demo_last_frame = frame;
  }
}

// Once per new frame: the widescreen sidecar's upkeep and the memory trace.
void Session::frame_probes() {
  const uint64_t frame = ppu_->frame_counter;
  if (frame != probe_last_frame_) {
    probe_last_frame_ = frame;
    if (ws_sidecar_enabled()) {
      if (ws_sidecar_active_mode()) {
        if (ppu_->width() > 240) ws_sidecar_active_fill();
      } else {
        ws_sidecar_sync_frame();
      }
    }
  }
  trace_step();
}

// The memory trace compares once per new frame.
void Session::trace_step() {
  if (ppu_->frame_counter == trace_last_frame_) return;
  trace_last_frame_ = ppu_->frame_counter;
  trace_.frame();
}

void Session::main_loop() {
  runtime_mark_present_stack_base();
  start_frame_ = ppu_->frame_counter;
  // A resumed state's frame is presented like a new one.
  last_frame_ = resumed_ ? start_frame_ - 1 : start_frame_;
  if (input_.replay.active()) after_guest_step();
  if (window_) window_->pump();
  const auto started = std::chrono::steady_clock::now();

  uint64_t budget = std::numeric_limits<uint64_t>::max();
  if (args_.steps_set) budget = args_.steps > 0 ? static_cast<uint64_t>(args_.steps) : 0;
  if (!runnable_) budget = 0;
  // Built once: the flush policy is asked after every step.
  const std::function<int()> write = [this] {
    return write_save_file(bus_->save, args_.save_path, args_.quiet);
  };

  if (budget != 0 && !quit_) {
    int pump_counter = 0;
    const bool back_to_back = !window_ && g_force_interp != 0;
    for (uint64_t iteration = 1;; ++iteration) {
      if (window_ && !quit_) window_->pause_loop();
      if (quit_) break;
      if (back_to_back) {
        iteration += interpret_within_frame(budget - iteration + 1) - 1;
      } else {
        guest_step();
      }
      after_guest_step();
      frame_probes();
      replay_loop_boundary();
      const uint64_t frame = ppu_->frame_counter;
      if (window_) {
        // Without presentation in place, the host pump also every 512
        // iterations between frames (in place, the present hook pumps once
        // per frame, so script pump numbers count frames); then the frame
        // work for a frame the present hook did not take.
        if (!window_->presents_in_place() && ++pump_counter >= 512) {
          window_->pump();
          pump_counter = 0;
        }
        if (frame != last_frame_) {
          window_->loop_frame_work();
          pump_counter = 0;
        }
      }
      if (!window_) headless_local_link();
      save_flush_policy(flush_, frame, bus_->save.dirty, bus_->save.write_count, write);
      if (!window_ && args_.frames_set && args_.frames >= 0 &&
          frame - start_frame_ >= static_cast<uint64_t>(args_.frames)) {
        break;
      }
      if (stop_requested()) quit_ = true;
      if (iteration >= budget || quit_) break;
    }
  }
  loop_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A headless run offers the game its co-op once per new frame, as the
// window's present step does; the two-console session runs without a
// window, unpaced.
void Session::headless_local_link() {
  const LocalLinkHooks* hooks = options_.local_link;
  if (hooks == nullptr || hooks->wanted == nullptr || ppu_->frame_counter == coop_last_frame_) {
    return;
  }
  coop_last_frame_ = ppu_->frame_counter;
  const local_link::Driver driver = local_link::driver();
  if (driver == nullptr || !hooks->wanted()) return;
  local_link::ClosedWindow window;
  local_link::Context context{options_,  *bus_,          *ppu_,          window,
                              nullptr,   dumps_,         quit_,          args_.save_path,
                              rom_sha1_, args_.rom_path, args_.state_dir};
  driver(context);
}

}  // namespace velantric::game_session
