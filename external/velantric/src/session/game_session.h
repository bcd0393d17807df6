// The game session behind run_game, and the files its run is split into.
//
// run_game (run_game.cpp) builds one Session on the guest thread and calls
// run(): the start-up steps in their order (session_start.cpp for the images,
// the machine and the boot; session_start_front_ends.cpp for the memory
// aids, the input, the window and the replay), then either the headless
// debug server (session_debug_server.cpp) or the main loop
// (session_main_loop.cpp) followed by the shutdown (session_shutdown.cpp).
// The session holds what these pieces share: the options, the images, the
// machine, the front ends and the run's counters; each member function is
// one named step. Only those files include this header; everything else
// reaches the session through run_game.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "debug/tcp_debug_server.h"
#include "gba/gba_bios.h"
#include "gba/machine.h"
#include "gba/rom_header.h"
#include "host/image_resolver.h"
#include "runtime/active_machine.h"
#include "selfheal/overlay_loader.h"
#include "session/debug_session.h"
#include "session/frame_dump.h"
#include "session/input_drive.h"
#include "session/memory_watch.h"
#include "session/run_options.h"
#include "session/save_flush.h"
#include "session/session_mods.h"
#include "session/session_options.h"
#include "session/session_replay.h"
#include "session/session_report.h"
#include "session/session_ui_state.h"
#include "session/window_session.h"

namespace velantric::game_session {

// The environment variable `name`, or null when it is not set.
const char* env(const char* name);
// The folder the program was started from (argv[0]'s), or "." when argv[0]
// names none.
std::string parent_folder_or_dot(int argc, char** argv);

class Session {
 public:
  Session(int argc, char** argv, const RunOptions& options)
      : argc_(argc), argv_(argv), options_(options) {}
  // The runtime must not keep pointing at a machine that is about to go away.
  ~Session() {
    if (machine_active_) set_active_machine(nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  int run();

 private:
  int start();
  void clear_machine_hooks();
  void start_mods();
  bool resolve_images();
  bool load_images();
  bool choose_save_configuration();
  int hand_off_to_netplay();
  void report_images() const;
  bool commit_mods();
  bool build_machine();
  bool choose_backends();
  void configure_view();
  bool insert_cartridge();
  void start_runtime();
  void boot();
  void set_up_memory_aids();
  void install_frame_hooks();
  bool set_up_input();
  void install_touch();
  bool open_front_ends();
  bool start_diagnostic_replay();
  SessionReplayMachine replay_machine();
  bool cheats_active() const;
  bool restore_state();
  bool resume_suspended();
  void install_present_hook();
  void install_replay_playback_hook();
  void replay_loop_boundary();
  void main_loop();
  void headless_local_link();
  void after_guest_step();
  void frame_probes();
  void trace_step();
  int shut_down();
  void write_exit_report();
  static void shut_down_after_fault(void* session, uint32_t pc);
  void guest_step();
  void step_once();
  uint64_t interpret_within_frame(uint64_t limit);
  debug::SnapshotContext snapshot_context();
  int run_debug_server();
  debug::TcpDebugServer::Context headless_context(GameThreadControl& control);
  bool save_or_load_state(bool save, const std::string& path, std::string& error);
  void start_observe_server();

  int argc_;
  char** argv_;
  const RunOptions& options_;
  Args args_;
  PostParseDecisions decisions_;
  AssetResult bios_image_;  // the resolved BIOS file, read and hashed once
  SaveConfiguration save_config_;
  bool ws_wip_ = false;  // VELANTRIC_WS_WIP
  std::vector<uint8_t> rom_;
  std::string rom_sha1_;
  gba::GbaBios bios_;
  gba::RomHeader header_;
  std::unique_ptr<gba::Machine> console_;
  gba::GbaBus* bus_ = nullptr;  // console_'s parts
  gba::GbaPpu* ppu_ = nullptr;
  debug::SnapshotMachine machine_;
  SaveFlushState flush_;
  FrameDumpSettings dumps_;
  std::unique_ptr<FramePhaseRing> phases_;
  std::unique_ptr<WindowSession> window_;
  // Idle unless this session records itself or plays a recording back.
  SessionReplay replay_;
  ObserveServer observe_;  // --tcp-observe; stopped before the window closes
  bool quit_ = false;
  uint64_t last_frame_ = 0;
  ViewGeometry view_;
  bool mods_active_ = false;
  SessionModView mod_view_;
  bool machine_active_ = false;
  bool runnable_ = true;
  SessionUiState ui_;
  InputDrivers input_;
  MemoryTrace trace_;
  uint64_t trace_last_frame_ = 0;
  uint64_t probe_last_frame_ = 0;
  uint64_t coop_last_frame_ = 0;  // the frame co-op was last offered on
  std::vector<Cheat> cheats_;
  bool resumed_ = false;  // the suspend state was loaded at start-up

  uint64_t steps_ = 0;
  uint64_t halted_steps_ = 0;
  uint32_t last_step_cycles_ = 0;
  // The debug server's SWI and VBlank-interrupt counters; nothing counts them.
  uint64_t swi_entries_ = 0;
  uint64_t vblank_irqs_raised_ = 0;
  uint64_t device_cycles_[2] = {0, 0};
  uint64_t start_frame_ = 0;
  uint64_t end_frame_ = 0;
  int32_t presented_ = 0;
  double loop_seconds_ = 0.0;
  // Last, so its worker stops before the machine and the cartridge go away.
  OverlayLoaderScope overlay_loader_;
};

}  // namespace velantric::game_session
