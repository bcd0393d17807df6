/*
 * Does the host's share of work each time the guest lets it run: it collects input, passes keys
 * and motion to the machine, and carries out window, pause, save state and rewind requests. Input
 * from the window or a substitute source is merged with scripted and menu requests before anything
 * acts on it. Successful state loads all go through the same follow-up, which resets presentation
 * and pacing for the restored frame. The solar level is kept in globals outside the pump, where an
 * override takes priority over the game's provider.
 */
#include "session/host_pump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "host/host_window.h"
#include "runtime/arm_cpu.h"
#include "runtime/yield.h"
#include "session/frame_pacer.h"
#include "session/input_drive.h"
#include "session/run_options.h"
#include "session/session_options.h"
#include "session/save_flush.h"
#include "session/session_report.h"

namespace velantric {

int32_t g_solar_override_step = -1;
uint32_t (*g_solar_game_provider)() = nullptr;

// An override step from 0 through 8 wins, then the provider, then 0 for darkness. Both sources are
// cut to their low byte.
int32_t session_solar_brightness() {
  if (g_solar_override_step >= 0 && g_solar_override_step < 9) {
    return static_cast<int32_t>(kSolarSteps[static_cast<size_t>(g_solar_override_step)] & 0xFF);
  }
  if (g_solar_game_provider != nullptr) {
    return static_cast<int32_t>(g_solar_game_provider() & 0xFF);
  }
  return 0;
}

// The rewind arguments read c_ because the parameter has already been moved from.
HostPump::HostPump(HostPumpContext context)
    : c_(std::move(context)),
      rewind_(rewind_ring_capacity(*c_.options), effective_rewind_interval(*c_.options),
              c_.ppu->frame_counter) {}

uint64_t HostPump::frame() const { return c_.ppu->frame_counter; }

std::string HostPump::slot_path(int slot) const {
  return slot_state_path(c_.args->rom_path, c_.args->state_dir, slot);
}

void HostPump::handle_host_pump() {
  if (!c_.args->window) return;
  SessionUiState& ui = *c_.ui;
  // The rewind point is taken before this call's input reaches the machine.
  if (assist_allowed()) rewind_.capture(frame(), c_.snapshot);
  HostInput in = c_.input_source ? c_.input_source() : c_.window->pump();
  queued_state_request();
  if (c_.script != nullptr && c_.script->active()) {
    const AssistRequests r = c_.script->pump();
    // A scripted slot replaces the window's when it is non-zero; rewind and fast forward are added
    // to what the window asked for.
    if (r.save_slot != 0) in.save_slot = r.save_slot;
    if (r.load_slot != 0) in.load_slot = r.load_slot;
    if (r.rewind) in.rewind = true;
    in.fast_forward = in.fast_forward || r.fast_forward;
  }
  apply_keys(in);
  // Recorded after the keys are applied, so the recording holds the values the machine now has.
  if (c_.recorder != nullptr) {
    c_.recorder->record(frame(), c_.bus->io.key_physical, c_.bus->io.key_synthesized);
  }
  if (in.quit) *c_.quit = true;
  if (in.backgrounded || in.terminating) background(in);
  solar(in);
  fast_forward_multiplier_ = std::clamp(ui.fast_forward_speed, 2, 10);
  fast_forward_active_ = (ui.fast_forward_on || in.fast_forward) && assist_allowed();
  window_hotkeys(in);
  if (in.toggle_pause) {
    paused_ = !paused_;
    // Without the reset, the time spent paused would count as lateness.
    if (!paused_ && c_.pacer != nullptr) c_.pacer->reset();
  }

  int32_t save = in.save_slot;
  int32_t load = in.load_slot;
  // A menu request takes priority over a hotkey slot. The pending values are cleared even when
  // assists are not allowed, so a refused request does not fire later.
  if (ui.pending_save_slot != 0) save = ui.pending_save_slot;
  if (ui.pending_load_slot != 0) load = ui.pending_load_slot;
  ui.pending_save_slot = 0;
  ui.pending_load_slot = 0;
  if (!assist_allowed()) save = load = 0;
  bool rewind = in.rewind || ui.pending_rewind;
  ui.pending_rewind = false;
  // During playback, loading and rewinding would leave the recorded course, so both are dropped;
  // saving is still possible.
  if (replay_playing()) {
    load = 0;
    rewind = false;
  }
  // Saving comes first, so a save and a load of the same slot in one call store the current state
  // and then read it back.
  if (save != 0) save_slot(save);
  if (load != 0) load_slot(load);
  if (rewind && assist_allowed()) rewind_step();
}

bool HostPump::replay_playing() const {
  return c_.replay_playing && c_.replay_playing();
}

void HostPump::queued_state_request() {
  if (c_.observe == nullptr) return;
  serve_queued_request(*c_.observe, [this](QueuedStateRequest& r) {
    r.error.clear();
    if (r.save) {
      r.ok = debug::save_state(r.path.c_str(), c_.snapshot, &r.error);
      return;
    }
    r.ok = debug::load_state(r.path.c_str(), c_.snapshot, &r.error);
    // The follow-up steps run only after a successful load; a failure is reported through the
    // request's error text.
    if (r.ok) {
      after_state_load(*c_.bus, *c_.ppu, c_.snapshot, true);
      resume_after_load();
    }
  });
}

// The player's keys, unless a key replay owns them, and the gyro from a
// mouse drag or the controller's rotation rate; a diagnostic replay may
// hold them back (keys_allowed).
void HostPump::apply_keys(const HostInput& in) {
  if (c_.replay != nullptr && c_.replay->active()) return;
  if (c_.keys_allowed && !c_.keys_allowed()) return;
  c_.bus->io.set_keyinput(in.keys);
  if (!c_.bus->gyro.active) return;
  // A drag replaces the controller's rate instead of adding to it: a movement of 4 gives 100
  // before sensitivity and calibration are applied.
  const double rate = in.mouse_drag ? in.mouse_dx * 25.0 : in.gyro_z * -128.0;
  const double scaled = rate * static_cast<double>(c_.args->gyro_sensitivity) *
                        static_cast<double>(effective_gyro_calibration(*c_.options));
  // Limiting the value while it is still a double keeps the integer conversion in range; 2000.7
  // becomes 1536.
  const double clamped = std::clamp(std::trunc(scaled), -1536.0, 1536.0);
  c_.bus->gyro.set_sample_offset(static_cast<int32_t>(clamped));
}

void HostPump::background(const HostInput& in) {
  // The game's own save is flushed before the suspend state is written, and a failure here does
  // not stop the later steps.
  const bool save_failed = c_.flush_save && c_.flush_save() == kSaveWriteFailed;
  write_session_diagnostics(*c_.options, in.terminating ? "terminating" : "background", frame());
  const std::string state = suspend_state_path(c_.args->rom_path);
  std::string error;
  const bool saved = debug::save_state(state.c_str(), c_.snapshot, &error);
  if (saved) {
    // The marker is written only after the state was stored, so it never announces a state that
    // this call failed to save. The failure counter advances only when the marker write fails.
    if (!write_suspend_marker(suspend_marker_path(c_.args->rom_path), frame()) &&
        marker_failures_.next()) {
      std::fprintf(stderr, "[velantric:runtime] suspend marker not written: %s (%llu times)\n",
                   suspend_marker_path(c_.args->rom_path).c_str(),
                   static_cast<unsigned long long>(marker_failures_.count()));
    }
    if (in.terminating) terminate_wrote_state_ = true;
  }
  std::fprintf(stderr, "[velantric:runtime] %s: save=%s suspend_state=%s%s%s\n",
               in.terminating ? "terminating" : "entering background",
               save_failed ? "FAILED" : "flushed", saved ? state.c_str() : "FAILED ",
               saved ? "" : error.c_str(), "");
  std::fflush(stderr);
  if (in.terminating) return;
  // Blocks until the program returns to the front. The session then continues in memory, so the
  // marker is removed and the pacer forgets the time away; a false result ends the session.
  if (c_.window->wait_for_foreground()) {
    remove_suspend_marker(suspend_marker_path(c_.args->rom_path));
    if (c_.pacer != nullptr) c_.pacer->reset();
  } else {
    *c_.quit = true;
  }
}

void HostPump::solar(const HostInput& in) {
  if (!c_.bus->solar_enabled || replay_playing()) return;
  // Releasing the override wins over a brightness key pressed at the same time.
  if (in.solar_live) {
    g_solar_override_step = -1;
    std::printf("solar_override=off (%s)\n", g_solar_game_provider != nullptr
                                                  ? "game provider resumes"
                                                  : "no provider, sensor dark");
    std::fflush(stdout);
    return;
  }
  // Neither key, or both at once, leaves the level alone.
  if (in.solar_brighter == in.solar_dimmer) return;
  int32_t& step = g_solar_override_step;
  if (in.solar_brighter) {
    // Without an override, brighter starts at step 0 and dimmer at step 8. After that the steps
    // stop at the ends: brighter at 8 gives min(8, 7) + 1 = 8, and dimmer at 0 gives max(0, 1) - 1
    // = 0.
    step = step < 0 ? 0 : std::min(step, 7) + 1;
  } else {
    step = step < 0 ? 8 : std::max(step, 1) - 1;
  }
  std::printf("solar_level=%d/9 brightness=%u (override; SolarLive releases)\n", step + 1,
              kSolarSteps[static_cast<size_t>(step)]);
  std::fflush(stdout);
}

void HostPump::window_hotkeys(const HostInput& in) {
  HostWindow& w = *c_.window;
  if (in.toggle_fullscreen) {
    // Leaving fullscreen sets mode 0; entering uses the configured mode, or 1 when that is 0.
    w.set_fullscreen(w.fullscreen() != 0 ? 0 : (c_.args->fullscreen != 0 ? c_.args->fullscreen : 1));
  }
  if (in.window_bigger) w.adjust_scale(+1);
  if (in.window_smaller) w.adjust_scale(-1);
  if (in.volume_up) w.set_volume(w.volume() + 10);
  if (in.volume_down) w.set_volume(w.volume() - 10);
  if (in.toggle_perf) w.set_fps_readout(!w.fps_readout());
  if (in.bug_report && c_.options->bug_report != nullptr) {
    c_.options->bug_report(c_.args->save_path.c_str());
  }
}

void HostPump::save_slot(int slot) {
  const std::string path = slot_path(slot);
  std::string error;
  if (debug::save_state(path.c_str(), c_.snapshot, &error)) {
    std::printf("savestate_saved slot=%d path=\"%s\"\n", slot, path.c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "[velantric:runtime] savestate save (slot %d) failed: %s\n", slot,
                 error.c_str());
  }
}

// Must run after the load, because frame() then reads the restored counter. The last presented
// frame is set one behind it, so the restored frame does not count as already shown.
void HostPump::resume_after_load() {
  ++state_loads_;
  runtime_request_present_unwind();
  *c_.last_presented_frame = frame() - 1;
  if (c_.pacer != nullptr) c_.pacer->reset();
}

void HostPump::load_slot(int slot) {
  const std::string path = slot_path(slot);
  std::string error;
  if (!debug::load_state(path.c_str(), c_.snapshot, &error)) {
    std::fprintf(stderr, "[velantric:runtime] savestate load (slot %d) failed: %s\n", slot,
                 error.c_str());
    return;
  }
  after_state_load(*c_.bus, *c_.ppu, c_.snapshot, true);
  resume_after_load();
  std::printf("savestate_loaded slot=%d path=\"%s\" pc=0x%08x frame=%llu\n", slot, path.c_str(),
              g_cpu.R[15], static_cast<unsigned long long>(frame()));
  std::fflush(stdout);
  // The stored points belong to the run that was just left, so the history starts again at the
  // loaded frame.
  rewind_.clear(frame());
}

void HostPump::rewind_step() {
  const RewindHistory::Point* point = rewind_.target(frame());
  // No suitable point exists yet, for example early in a session; the game simply carries on.
  if (point == nullptr) {
    std::fprintf(stderr, "[velantric:runtime] rewind history is not ready yet\n");
    return;
  }
  std::string error;
  if (!debug::load_state_bytes(point->state.data(), point->state.size(), c_.snapshot, &error)) {
    std::fprintf(stderr, "[velantric:runtime] rewind failed: %s\n", error.c_str());
    return;
  }
  after_state_load(*c_.bus, *c_.ppu, c_.snapshot, false);
  // Unlike a slot load, a rewind keeps the history and tells it which point was restored.
  rewind_.rewound_to(point, frame());
  resume_after_load();
  std::printf("rewind_loaded frame=%llu\n", static_cast<unsigned long long>(frame()));
  std::fflush(stdout);
}

}  // namespace velantric
