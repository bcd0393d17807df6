// The game session's start-up, second half: the steps Session::start takes
// once the machine has booted (session_start.cpp holds the first half): the
// memory trace, cheats and widescreen probes, the frame-start hook, the key
// drivers and the touch policy, the frame dumps and the window, the
// diagnostic replay, a state restored from --load-state or the suspend
// state, and the hook that presents frames in place.
//
// They live apart from the first half because they set up what the main
// loop and the window read every frame rather than the machine itself; the
// failing ones shut the runtime down before they return false.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "debug/widescreen_probes.h"
#include "host/diagnostic_setting.h"
#include "mods/gba_mod.h"
#include "runtime/exec_context.h"
#include "runtime/yield.h"
#include "session/diagnostic_session.h"
#include "session/game_session.h"
#include "session/session_touch.h"
#include "session/view_geometry.h"

namespace velantric::game_session {

// 28. The memory write trace, the cheats and the widescreen probes.
void Session::set_up_memory_aids() {
  if (const char* path = env("VELANTRIC_WRAM_TRACE"); path != nullptr) {
    trace_.start(*path != '\0' ? path : "velantric_trace.jsonl",
                 parse_trace_bound(env("VELANTRIC_WRAM_TRACE_LO"), 0),
                 parse_trace_bound(env("VELANTRIC_WRAM_TRACE_HI"), 0xFFFFFFFFu), *bus_);
  }
  trace_last_frame_ = ppu_->frame_counter;
  probe_last_frame_ = ppu_->frame_counter;
  if (const char* cheats = env("VELANTRIC_CHEATS"); cheats != nullptr && *cheats != '\0') {
    cheats_ = parse_cheats(cheats, *bus_);
  }
  ws_provenance_init_from_env();
  if (ws_wip_) ws_sidecar_init_from_env();
}

// 29. The frame-start hook: the cheats' writes and the game's per-frame view
// callback, which also runs once right away.
void Session::install_frame_hooks() {
  if (cheats_.empty() && options_.widescreen_frame == nullptr) return;
  auto view_frame = [this] {
    if (options_.widescreen_frame == nullptr) return;
    ExtendedViewFrameInfo info =
        extended_view_frame_info(ppu_->frame_counter, view_, bus_->io.regs);
    info.state_epoch = g_runtime_state_epoch;
    options_.widescreen_frame(&info);
  };
  runtime_set_frame_start_hook([this, view_frame] {
    apply_cheats(cheats_);
    view_frame();
  });
  view_frame();
}

// 30. Key recordings, replays, the assist script and demo keys.
bool Session::set_up_input() {
  if (!set_up_input_drivers(input_, args_.window, args_.quiet, env)) {
    runtime_shutdown();
    return false;
  }
  return true;
}

// 30. The game's touch policy: claims, the default presentation and the
// vertical-blank input hook.
void Session::install_touch() {
  TouchPolicyState state{options_, *bus_, *ppu_, view_,
                         [this]() -> HostWindow* {
                           return window_ ? &window_->window() : nullptr;
                         },
                         [this] {
                           return window_ != nullptr &&
                                  tarsel_runtime_ui_is_open(window_->menu().menu()) != 0;
                         }};
  install_touch_policy(state, args_.quiet);
}

// 31-32. The frame-dump settings, the phase ring and the window; a
// headless debug session (--tcp) opens no window.
bool Session::open_front_ends() {
  if (args_.tcp_port > 0) return true;
  dumps_ = read_frame_dump_settings([](const char* name) { return std::getenv(name); });
  const char* phase_path = env("VELANTRIC_FRAME_PHASE");
  phases_ = std::make_unique<FramePhaseRing>(phase_path != nullptr ? phase_path : "");
  if (args_.window) {
    ui_.gyro_sensitivity = &args_.gyro_sensitivity;
    ui_.resolution_scale =
        options_.hd_affine_policy != nullptr ? &args_.internal_resolution : nullptr;
    ui_.max_state_slot = effective_state_slots(options_);
    ui_.assist_gated = options_.assist_tools != 0;
    ui_.options = &options_;
    WindowSessionState state{args_,
                             options_,
                             *bus_,
                             *ppu_,
                             view_,
                             flush_,
                             dumps_,
                             last_frame_,
                             presented_,
                             quit_,
                             start_frame_,
                             parent_folder_or_dot(argc_, argv_),
                             snapshot_context(),
                             &ui_,
                             &input_.replay,
                             &input_.recorder,
                             &input_.script,
                             &observe_.channel()};
    window_ = std::make_unique<WindowSession>(std::move(state));
    if (!window_->open()) {
      window_.reset();
      runtime_shutdown();
      return false;
    }
    start_observe_server();
  }
  return true;
}

// 34. Diagnostic replay: plays back --replay-diagnostic, or records a
// windowed session when the settings ask for it. False (exit code 2) when a
// playback is refused; the overlay loader and the runtime are shut down then.
bool Session::start_diagnostic_replay() {
  const std::string folder = parent_folder_or_dot(argc_, argv_);
  DiagnosticSessionInputs inputs;
  inputs.argc = argc_;
  inputs.argv = argv_;
  inputs.title = options_.title;
  inputs.game_config_path = args_.config_path;
  inputs.save_path = args_.save_path;
  inputs.rom_sha1 = rom_sha1_;
  SessionReplayRequest request;
  request.playback_path = args_.replay_diagnostic_path;
  request.window = window_ != nullptr;
  request.present_in_place = present_in_place_enabled(env("VELANTRIC_PRESENT_IN_PLACE"));
  request.headless_debug = args_.tcp_port >= 1;
  request.setting =
      diagnostic_replay_setting((std::filesystem::path(folder) / "config.ini").string(),
                                options_.replay_capture_default != 0);
  request.mod_choice = mods_active_ ? gba_mod_diagnostic_replay_enabled() : -1;
  request.env = env("VELANTRIC_DIAGNOSTICS");
  request.cheats_active = cheats_active();
  if (replay_.start(
          request, [&inputs] { return diagnostic_replay_config(inputs); },
          session_replay_host(replay_machine()))) {
    if (window_) window_->set_diagnostic_replay(&replay_);
    return true;
  }
  overlay_loader_.stop();
  runtime_shutdown();
  return false;
}

// A session with active cheats never records: its recording would not
// reproduce.
bool Session::cheats_active() const {
  return !cheats_.empty();
}

// What the replay's host callbacks reach: the machine, its save-state
// context, the steps after a restored checkpoint and the view.
SessionReplayMachine Session::replay_machine() {
  SessionReplayMachine m;
  m.bus = bus_;
  m.ppu = ppu_;
  m.snapshot = [this] { return snapshot_context(); };
  m.after_checkpoint_load = [this] {
    velantric::after_state_load(*bus_, *ppu_, snapshot_context(), false);
    last_frame_ = ppu_->frame_counter;
    if (window_) window_->after_checkpoint_restore();
  };
  m.view = [this] { return view_; };
  m.apply_view = [this](const ViewGeometry& geometry) {
    if (window_) {
      window_->apply_geometry(geometry);
      return;
    }
    ViewGeometry g = geometry;
    if (options_.view_margins != nullptr) options_.view_margins(&g, 0, 0);
    if (g.width == ppu_->width() && g.height == ppu_->height()) return;
    apply_view_to_machine(options_, *bus_, *ppu_, view_, g);
    args_.view_width = static_cast<int32_t>(g.width);
  };
  return m;
}

// 35-36. The state file asked for with --load-state, the save-flush policy
// from the frame the run starts at, then the host-service hook and the
// present-in-place decision.
bool Session::restore_state() {
  if (!args_.load_state_path.empty()) {
    std::string error;
    if (!load_state_file(args_.load_state_path, *bus_, *ppu_, snapshot_context(), &error)) {
      std::fprintf(stderr, "[velantric:runtime] --load-state \"%s\" failed: %s\n",
                   args_.load_state_path.c_str(), error.c_str());
      overlay_loader_.stop();
      runtime_shutdown();
      return false;
    }
    std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n",
                args_.load_state_path.c_str(), g_cpu.R[15],
                static_cast<unsigned long long>(ppu_->frame_counter));
    std::fflush(stdout);
  } else if (options_.suspend_supported != 0) {
    resumed_ = resume_suspended();
  }
  flush_ = save_flush_start(ppu_->frame_counter, bus_->save.write_count);
  install_present_hook();
  return true;
}

// A state the system's background or end event left: resumed once; the
// marker goes either way, the state file stays.
bool Session::resume_suspended() {
  const std::string marker = suspend_marker_path(args_.rom_path);
  const std::string state = suspend_state_path(args_.rom_path);
  std::error_code ec;
  if (!std::filesystem::exists(marker, ec) || !std::filesystem::exists(state, ec)) return false;
  std::string error;
  const bool resumed = load_state_file(state, *bus_, *ppu_, snapshot_context(), &error);
  if (resumed) {
    std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                static_cast<unsigned long long>(ppu_->frame_counter));
    std::fflush(stdout);
    last_frame_ = ppu_->frame_counter - 1;
  } else {
    std::fprintf(stderr, "[velantric:runtime] suspend resume failed: %s (booting normally)\n",
                 error.c_str());
  }
  remove_suspend_marker(marker);
  return resumed;
}

// 35-36. The host-service hook and the present-in-place decision: a key
// driver or an armed widescreen sidecar keeps the headless hook off.
void Session::install_present_hook() {
  if (window_) {
    window_->install_hooks(!ws_sidecar_enabled());
  } else if (replay_.playing()) {
    install_replay_playback_hook();
  } else if (present_in_place_enabled(env("VELANTRIC_PRESENT_IN_PLACE")) && args_.frames_set &&
             args_.frames >= 0 && args_.replay_diagnostic_path.empty() &&
             !input_.drives_keys() && !ws_sidecar_enabled()) {
    std::fprintf(stderr,
                 "[velantric:runtime] headless present-in-place ON (unwind at final frame only; "
                 "VELANTRIC_PRESENT_IN_PLACE=0 to disable)\n");
    runtime_set_frame_present_hook([this] {
      headless_local_link();
      return ppu_->frame_counter - start_frame_ >= static_cast<uint64_t>(args_.frames);
    });
  }
}

// A headless playback takes each frame in place: the recorded frame ends,
// the next begins, and the guest unwinds once the playback is over or the
// frame limit is reached.
void Session::install_replay_playback_hook() {
  runtime_set_frame_present_hook([this] {
    if (ppu_->frame_counter != last_frame_) {
      replay_.frame_end();
      replay_.frame_begin('h', quit_);
      last_frame_ = ppu_->frame_counter;
      if (args_.frames_set && args_.frames >= 0 &&
          ppu_->frame_counter - start_frame_ >= static_cast<uint64_t>(args_.frames)) {
        quit_ = true;
      }
    }
    return quit_;
  });
}

}  // namespace velantric::game_session
