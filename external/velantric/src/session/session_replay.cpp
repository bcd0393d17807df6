/*
 * Connects a running machine to the diagnostic recorder and player. The host built here is a set
 * of callbacks through which the replay engine saves and loads checkpoints, hashes memory, and
 * reads or imposes one frame's input, without knowing the machine itself. SessionReplay then
 * chooses between playback, recording and neither, and sets the overlay adoption mode to match.
 * The session calls start() first, frame_begin() and frame_end() around the frames, and finish()
 * last to turn the outcome into an exit code.
 */
#include "session/session_replay.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "debug/diagnostic_playback.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "runtime/call_stack.h"
#include "runtime/session_timing.h"
#include "runtime/yield.h"
#include "selfheal/overlay_loader.h"
#include "session/diagnostic_session.h"

namespace velantric {

namespace {

// Marks an input that carries no clock reading. Zero could not serve, because it is a valid
// distance from the clock's base.
constexpr int64_t kNoClock = std::numeric_limits<int64_t>::min();

// The memory the recorder hashes after every frame, in file order; only the
// call stack is the host's bookkeeping rather than machine state.
void fingerprint_regions(gba::GbaBus& bus, std::vector<DiagnosticRegion>& regions) {
  regions.clear();
  regions.push_back({"EWRAM", bus.ewram, gba::GbaBus::kEwramSize, false});
  regions.push_back({"IWRAM", bus.iwram, gba::GbaBus::kIwramSize, false});
  // Only the part of the host RAM block written so far: the block itself is
  // tens of MiB, more than a frame record can carry.
  regions.push_back({"HostRAM", bus.host_ram.get(), bus.host_ram_used, false});
  regions.push_back({"CPU", &g_cpu, sizeof g_cpu, false});
  regions.push_back({"IO", bus.io.regs, 1024, false});
  // Only the live entries are hashed, at 4 bytes each, so a depth of 3 gives 12 bytes. Widening
  // the depth first keeps the product in 64 bits.
  regions.push_back(
      {"call-stack", runtime_call_stack_data(), uint64_t{runtime_call_stack_depth()} * 4, true});
  regions.push_back({"VRAM", bus.vram, gba::GbaBus::kVramSize, false});
  regions.push_back({"palette", bus.palette, gba::GbaBus::kPaletteSize, false});
  regions.push_back({"OAM", bus.oam, gba::GbaBus::kOamSize, false});
}

}  // namespace

void capture_frame_input(const gba::GbaBus& bus, const ViewGeometry& view,
                         DiagnosticFrameInput& input) {
  // Joins the two register bytes, low byte first, and keeps the ten key bits. Bytes 0xFE and 0x03
  // give 0x3FE: a clear bit is a pressed key, so only the lowest one is down.
  input.keyinput = static_cast<uint16_t>((bus.io.regs[0x130] | (bus.io.regs[0x131] << 8)) & 0x3FF);
  input.gyro = bus.gyro.active ? bus.gyro.sample_offset : 0;
  input.solar = bus.solar.active ? bus.solar.diagnostic_brightness() : -1;
  // With the clock disabled the field keeps whatever the caller put there. Storing a distance
  // rather than a time lets playback start from a different base.
  if (bus.rtc.enabled) input.rtc_offset = bus.rtc.current_seconds() - bus.rtc.base_seconds;
  // Margins widen the 240x160 screen: 24 on the left and 24 on the right give a width of 288.
  input.width = static_cast<uint16_t>(240 + view.margin_left + view.margin_right);
  input.height = static_cast<uint16_t>(160 + view.margin_top + view.margin_bottom);
  input.margin_left = static_cast<uint16_t>(view.margin_left);
  input.margin_right = static_cast<uint16_t>(view.margin_right);
  input.margin_top = static_cast<uint16_t>(view.margin_top);
  input.margin_bottom = static_cast<uint16_t>(view.margin_bottom);
}

void inject_frame_input(gba::GbaBus& bus, const DiagnosticFrameInput& input) {
  bus.io.set_keyinput(input.keyinput);
  // All ten bits set means no key held, so the synthesized source adds no press to the recorded
  // ones.
  bus.io.set_synthesized_keyinput(0x3FF);
  if (bus.gyro.active) bus.gyro.set_sample_offset(input.gyro);
  if (bus.solar.active) bus.solar.override_level = input.solar;
  if (bus.rtc.enabled && input.rtc_offset != kNoClock) {
    // The clock reads its base plus the recorded distance from now on; the
    // game's own offset stays as the machine holds it.
    bus.rtc.pinned = true;
    // Subtracting the game's offset makes pinned time plus offset equal base plus distance. With
    // base 1000, distance 60 and offset 5, the pin is 1055, and 1055 + 5 gives 1060.
    bus.rtc.pinned_seconds = bus.rtc.base_seconds + input.rtc_offset - bus.rtc.offset;
  }
}

// The callbacks copy `m` or its pointers, so the struct passed in may go away, but the bus and PPU
// must outlive the returned host.
DiagnosticReplayHost session_replay_host(const SessionReplayMachine& m) {
  gba::GbaBus* bus = m.bus;
  gba::GbaPpu* ppu = m.ppu;
  DiagnosticReplayHost h;
  h.frame_counter = [ppu] { return ppu->frame_counter; };
  h.state_epoch = [] { return g_runtime_state_epoch; };
  h.save_checkpoint = [m](std::vector<uint8_t>& out, std::string& error) {
    return debug::save_state_bytes(&out, m.snapshot(), &error);
  };
  h.load_checkpoint = [m](const std::vector<uint8_t>& in, std::string& error) {
    if (!debug::load_state_bytes(in.data(), in.size(), m.snapshot(), &error)) return false;
    // Runs only after a successful load; a failed one returns early with `error` for the caller.
    m.after_checkpoint_load();
    return true;
  };
  h.timing_text = [] {
    RuntimeTimingContext ctx;
    runtime_capture_timing_context(ctx);
    return diagnostic_timing_text(ctx);
  };
  h.restore_timing = [](const std::string& text) {
    RuntimeTimingContext ctx;
    // Parsing fills a local context, so text that does not parse leaves the running timing
    // untouched.
    if (!parse_diagnostic_timing(text, ctx)) return false;
    runtime_restore_timing_values(ctx);
    return true;
  };
  h.fingerprint_regions = [bus](std::vector<DiagnosticRegion>& regions) {
    fingerprint_regions(*bus, regions);
  };
  h.save_memory = [bus](std::vector<uint8_t>& out) { out = bus->save.contents(); };
  h.save_generation = [bus] { return bus->save.write_count; };
  h.capture_input = [m](DiagnosticFrameInput& input) {
    capture_frame_input(*m.bus, m.view(), input);
  };
  h.inject_input = [m](const DiagnosticFrameInput& input) {
    inject_frame_input(*m.bus, input);
    ViewGeometry g;
    g.width = input.width;
    g.height = input.height;
    g.margin_left = input.margin_left;
    g.margin_right = input.margin_right;
    g.margin_top = input.margin_top;
    g.margin_bottom = input.margin_bottom;
    m.apply_view(g);
  };
  h.request_unwind = [] { runtime_request_present_unwind(); };
  h.adopt_natives = [] { return format_native_keys(overlay_adopt_parked()); };
  h.active_natives = [] { return format_native_keys(overlay_active_keys()); };
  // Ends the parked mode that start() selects for a recording.
  h.capture_stopped = [] { overlay_set_adoption_mode(OverlayAdoptionMode::Immediate); };
  h.apply_natives = [](const std::string& text, std::string& error) {
    std::vector<uint64_t> keys;
    if (!parse_native_keys(text, keys, error)) return false;
    return overlay_replay_set_active(keys, &error);
  };
  return h;
}

// Playback takes precedence over recording. False is returned only when a requested playback
// cannot start; a recording that is unwanted, ruled out or fails to start still returns true, so
// the session goes on without it. `config` is called only once one of the two is really attempted.
bool SessionReplay::start(const SessionReplayRequest& r,
                          const std::function<DiagnosticReplayConfig()>& config,
                          const DiagnosticReplayHost& host) {
  if (!r.playback_path.empty()) {
    if (!r.present_in_place || r.headless_debug) {
      diagnostics_message("--replay-diagnostic needs present-in-place and no --tcp");
      return false;
    }
    if (!replay_.start_playback(r.playback_path, config(), host)) return false;
    // Set only after playback has started, since finish() uses it to decide whether the replay
    // result may replace the exit code.
    played_ = true;
    overlay_set_adoption_mode(OverlayAdoptionMode::NoBackground);
    return true;
  }
  if (!diagnostic_recording_wanted(r.setting, r.mod_choice, r.env)) return true;
  if (r.cheats_active) {
    diagnostics_message("replay capture disabled while VELANTRIC_CHEATS is active");
    return true;
  }
  if (!r.window || !r.present_in_place || r.headless_debug) return true;
  if (replay_.start_recording(config(), host)) {
    // Switched only once recording has begun, so a failed start leaves the adoption mode as it
    // was.
    overlay_set_adoption_mode(OverlayAdoptionMode::Parked);
  } else {
    diagnostics_message("replay capture needs present-in-place; not recording");
  }
  return true;
}

bool SessionReplay::frame_end() {
  // Read before the frame is closed, so the caller gets the answer for the boundary as it stood on
  // entry.
  const bool repeated = replay_.repeated_boundary();
  replay_.frame_end();
  return repeated;
}

void SessionReplay::frame_begin(char where, bool& quit) {
  replay_.frame_begin(where);
  // Only ever raises `quit`, so a request made elsewhere survives. Recording does not end the
  // session here.
  if (replay_.playing && (replay_.finished || replay_.failed)) quit = true;
}

// Without playback the session's own code passes through. After playback, failure is tested first
// and gives kDamagedRecording or 3, an unfinished replay gives 4, and a finished one keeps `code`.
int SessionReplay::finish(int code) {
  replay_.shutdown();
  if (!played_) return code;
  if (replay_.failed) return replay_.damaged ? kDamagedRecording : 3;
  if (!replay_.finished) {
    std::fprintf(stderr, "[velantric:diagnostics] replay stopped early after %llu matched frames\n",
                 static_cast<unsigned long long>(replay_.matched_frames));
    return 4;
  }
  return code;
}

}  // namespace velantric
