#include "session/run_game.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "debug/frame_picture.h"
#include "debug/machine_snapshot.h"
#include "debug/save_state.h"
#include "debug/tcp_debug_server.h"
#include "debug/widescreen_probes.h"
#include "gba/digest.h"
#include "gba/dma.h"
#include "gba/env_switch.h"
#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/high_resolution_frame.h"
#include "gba/machine.h"
#include "gba/rom_header.h"
#include "gba/wide_renderer.h"
#include "host/diagnostic_setting.h"
#include "host/image_resolver.h"
#include "host/read_file.h"
#include "host/runtime_ui.h"
#include "host/stop_signals.h"
#include "mods/gba_mod.h"
#include "mods/mod_state.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/bios_services.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/exceptions.h"
#include "runtime/exec_context.h"
#include "runtime/fatal_exit.h"
#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/scheduler.h"
#include "runtime/session_timing.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "selfheal/overlay_loader.h"
#include "session/debug_session.h"
#include "session/diagnostic_session.h"
#include "session/frame_dump.h"
#include "session/local_link.h"
#include "session/guest_stack_thread.h"
#include "session/host_pump.h"
#include "session/input_drive.h"
#include "session/memory_watch.h"
#include "session/runtime_rumble.h"
#include "session/save_flush.h"
#include "session/session_mods.h"
#include "session/session_options.h"
#include "session/session_replay.h"
#include "session/session_report.h"
#include "session/session_states.h"
#include "session/session_ui_state.h"
#include "session/session_touch.h"
#include "session/view_geometry.h"
#include "session/window_session.h"

namespace velantric {

namespace {

constexpr uint32_t kCyclesPerFrame = 280896;
constexpr size_t kMinRomSize = 192;
constexpr size_t kMaxRomSize = 64u << 20;

const char* env(const char* name) {
  return std::getenv(name);
}

std::string parent_folder_or_dot(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const std::filesystem::path parent = std::filesystem::path(argv[0]).parent_path();
    if (!parent.empty()) return parent.string();
  }
  return ".";
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Installs empty runtime hooks when the session ends, however it ends, so
// the runtime never calls into a finished session.
struct ClearRuntimeHooks {
  ~ClearRuntimeHooks() {
    runtime_set_frame_present_hook({});
    runtime_set_host_service_hook({});
    set_runtime_rumble_target({});
    runtime_set_vblank_input_hook({});
    runtime_set_frame_start_hook({});
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_force_interp_hook = nullptr;
  }
};

void reset_cpu() {
  std::memset(&g_cpu, 0, sizeof g_cpu);
  g_cpu.R[13] = 0x03007FE0;
  g_cpu.cpsr = 0xD3;
  g_cpu.banked_r13[cpu::bank_of(cpu::kModeUser)] = 0x03007F00;
  g_cpu.banked_r13[cpu::bank_of(cpu::kModeIrq)] = 0x03007FA0;
  g_cpu.banked_r13[cpu::bank_of(cpu::kModeSupervisor)] = 0x03007FE0;
  g_cpu.R[15] = 0;
}

// The kind of save memory configured, for messages.
const char* save_kind_name(const gba::GbaSave& save) {
  if (save.sram_enabled) return "SRAM";
  if (save.flash_enabled) return "flash";
  return "EEPROM";
}

// Configures save memory and loads the save file when it exists.
bool set_up_save(gba::GbaSave& save, const SaveConfiguration& config, const std::string& path,
                 bool quiet) {
  switch (config.type) {
    case gba::kSaveSram: save.configure_sram(config.size ? config.size : 32768); break;
    case gba::kSaveEeprom: save.configure_eeprom(config.size ? config.size : 8192); break;
    case gba::kSaveFlash64: save.configure_flash(config.size ? config.size : 65536); break;
    case gba::kSaveFlash128: save.configure_flash(config.size ? config.size : 131072); break;
    default: return true;
  }
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  std::string error;
  const std::vector<uint8_t> bytes = read_file(path, &error);
  if (!error.empty()) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", error.c_str());
    return false;
  }
  if (save.eeprom_enabled && bytes.size() == gba::GbaSave::kEepromCapacity &&
      save.eeprom_size < gba::GbaSave::kEepromCapacity) {
    save.configure_eeprom(gba::GbaSave::kEepromCapacity);
  }
  const uint64_t capacity = save.sram_enabled    ? save.sram_size
                            : save.flash_enabled ? save.flash_size
                                                 : save.eeprom_size;
  if (bytes.size() > capacity) {
    std::fprintf(stderr,
                 "[velantric:runtime] save file too large: %s (%zu bytes, %s is %zu bytes)\n",
                 path.c_str(), bytes.size(), save_kind_name(save), static_cast<size_t>(capacity));
    return false;
  }
  bool loaded = false;
  if (save.sram_enabled) {
    loaded = save.load_sram_bytes(bytes.data(), bytes.size());
  } else if (save.flash_enabled) {
    loaded = save.load_flash_bytes(bytes.data(), bytes.size());
  } else {
    loaded = save.load_eeprom_bytes(bytes.data(), bytes.size());
  }
  if (!loaded) {
    std::fprintf(stderr, "[velantric:runtime] failed to load %s save %s\n", save_kind_name(save),
                 path.c_str());
    return false;
  }
  save.dirty = false;
  if (!quiet) {
    std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", path.c_str(), bytes.size(),
                static_cast<size_t>(capacity));
  }
  return true;
}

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

int Session::run() {
  ClearRuntimeHooks clear_hooks;
  const int rc = start();
  if (rc != 0) return rc;
  // SIGINT, SIGTERM and SIGHUP end the loop (or the headless debug server)
  // like closing the window does, so the shutdown still writes the save and
  // the reports.
  install_stop_signals();
  if (args_.tcp_port > 0) {
    const int code = run_debug_server();
    remove_stop_signals();
    return code;
  }
  {
    // A host-side fault in the loop ends the process through the same
    // shutdown, with exit status 1; whatever way the loop is left, the
    // session is forgotten there.
    runtime_set_fatal_shutdown(&Session::shut_down_after_fault, this);
    struct Forget {
      ~Forget() { runtime_set_fatal_shutdown(nullptr, nullptr); }
    } forget;
    main_loop();
  }
  const int code = shut_down();
  remove_stop_signals();
  return code;
}

void Session::shut_down_after_fault(void* session, uint32_t pc) {
  std::fprintf(stderr,
               "[velantric:runtime] runtime fault at pc=0x%08X: ending the session (the save and "
               "the reports are written)\n",
               pc);
  static_cast<Session*>(session)->shut_down();
}

// Start-up in the order of its steps. Each step prints why it fails; start
// returns 1 then (or the netplay provider's result when netplay takes over).
int Session::start() {
  clear_machine_hooks();
  if (configure_session(argc_, argv_, options_, args_, &decisions_) != 0) return 1;
  start_mods();
  if (!resolve_images()) return 1;
  if (!load_images()) return 1;
  if (!choose_save_configuration()) return 1;
  if (decisions_.netplay_active) return hand_off_to_netplay();
  report_images();
  if (!commit_mods()) return 1;
  if (!build_machine()) return 1;
  if (!choose_backends()) return 1;
  configure_view();
  if (!insert_cartridge()) return 1;
  start_runtime();
  boot();
  set_up_memory_aids();
  install_frame_hooks();
  if (!set_up_input()) return 1;
  install_touch();
  if (!open_front_ends()) return 1;
  if (!start_diagnostic_replay()) return 2;
  return restore_state() ? 0 : 1;
}

// 1. Clears what a previous session may have left installed: the cartridge
// read overrides, the extended-view providers and settings, and the
// runtime's function-entry hook, Thumb immediate override and bus-read
// override.
void Session::clear_machine_hooks() {
  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;
  gba::clear_wide_view_hooks();
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_bus_read_override = nullptr;
}

// 5. The mod catalogue, read for the cartridge digest this session enforces;
// a broken mods folder only turns mods off.
void Session::start_mods() {
  if (options_.game_id != nullptr && *options_.game_id != '\0' && !decisions_.netplay_active) {
    mods_active_ =
        start_session_mods(parent_folder_or_dot(argc_, argv_), options_.game_id, args_.rom_sha1);
  }
}

// 6-8. Finds the BIOS and cartridge images and reads and checks each once,
// keeping their bytes and digests for the steps after; then the window
// default.
bool Session::resolve_images() {
  const std::string program = argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "";
  AssetSpec bios_spec;
  bios_spec.display_name = "GBA BIOS";
  bios_spec.filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0";
  bios_spec.title = "Select your GBA BIOS dump (gba_bios.bin)";
  bios_spec.cache_name = "bios.cfg";
  bios_spec.expected_size = gba::kBiosSize;
  bios_spec.expected_sha1 = args_.bios_sha1.c_str();
  bios_spec.also_accepted_sha1 = kRetailBiosSha1;
  bios_spec.expected_crc32 = args_.bios_crc32;
  bios_spec.remember = true;
  bios_spec.configured_is_final = true;
  const std::string shipped = program_folder(program) + "/" + kShippedBiosName;
  bios_spec.fallback_path = shipped.c_str();
  bios_image_ = resolve_asset(args_.bios_path, bios_spec, program);
  if (!bios_image_.ok) {
    std::fprintf(stderr, "[velantric:runtime] BIOS resolution failed: %s\n",
                 bios_image_.error.c_str());
    return false;
  }
  if (!bios_image_.warning.empty() && !args_.quiet) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", bios_image_.warning.c_str());
  }
  args_.bios_path = bios_image_.path;

  if (args_.rom_sha1.empty()) {
    std::fprintf(stderr,
                 "[velantric:runtime] missing expected ROM SHA-1; refusing to launch (per-game "
                 "TOML must set [rom].sha1)\n");
    return false;
  }
  AssetSpec rom_spec;
  rom_spec.display_name = args_.short_name.empty() ? "game ROM" : args_.short_name.c_str();
  rom_spec.filter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0";
  rom_spec.title = "Select the game ROM (.gba)";
  rom_spec.cache_name = "rom.cfg";
  rom_spec.expected_sha1 = args_.rom_sha1.c_str();
  rom_spec.expected_crc32 = args_.rom_crc32;
  rom_spec.remember = true;
  rom_spec.configured_is_final = true;
  AssetResult rom_image = resolve_asset(args_.rom_path, rom_spec, program);
  if (!rom_image.ok) {
    std::fprintf(stderr, "[velantric:runtime] ROM resolution failed: %s\n",
                 rom_image.error.c_str());
    return false;
  }
  args_.rom_path = rom_image.path;
  rom_ = std::move(rom_image.bytes);
  rom_sha1_ = std::move(rom_image.sha1);

  // Without a window, an unbounded run would have nothing to show: one frame.
  apply_window_decision(args_, HostWindow::is_available(), decisions_.netplay_active);
  return true;
}

// 9-10. Takes the resolved BIOS into the machine's BIOS image and checks the
// cartridge: its size, its digest against the expected one and its header.
bool Session::load_images() {
  std::string error;
  if (!bios_.load_image(bios_image_.bytes.data(), bios_image_.bytes.size(), bios_image_.sha1,
                        &error)) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", error.c_str());
    return false;
  }
  if (rom_.size() < kMinRomSize || rom_.size() > kMaxRomSize) {
    std::fprintf(stderr, "[velantric:runtime] invalid ROM size: %zu bytes\n", rom_.size());
    return false;
  }
  const std::string expected = lower(args_.rom_sha1);
  if (rom_sha1_ != expected) {
    std::fprintf(stderr, "[velantric:runtime] ROM SHA-1 mismatch: got %s expected %s\n",
                 rom_sha1_.c_str(), expected.c_str());
    return false;
  }
  header_ = gba::parse_rom(rom_.data(), rom_.size());
  if (!header_.valid) {
    std::fprintf(stderr, "[velantric:runtime] invalid ROM header: %s\n", header_.error.c_str());
    return false;
  }
  return true;
}

// 21 (early, the netplay boot needs it too): the save type and size, and the
// save file's path.
bool Session::choose_save_configuration() {
  std::string error;
  if (!resolve_save_configuration(header_.save_type, args_.save_type, args_.save_size,
                                  env("VELANTRIC_SAVE_TYPE"), &save_config_, &error)) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", error.c_str());
    return false;
  }
  if (args_.save_path.empty()) {
    args_.save_path = std::filesystem::path(args_.rom_path).replace_extension(".sav").string();
  }
  return true;
}

// 11. Hands the images and settings to the netplay provider, whose result
// ends the session.
int Session::hand_off_to_netplay() {
  try {
    const bool rom_matches =
        options_.expected_rom_sha1 != nullptr && lower(options_.expected_rom_sha1) == rom_sha1_;
    if (!rom_matches || bios_.sha1_hex != lower(kRetailBiosSha1)) {
      throw std::runtime_error("netplay requires this build's original ROM and retail BIOS");
    }
    GbaNetplayBoot boot;
    boot.bios.assign(bios_.image, bios_.image + sizeof bios_.image);
    boot.rom = rom_;
    boot.expected_rom_sha1 = options_.expected_rom_sha1;
    boot.title = options_.title != nullptr && *options_.title ? options_.title : "GBA";
    boot.screen = args_.screen;
    boot.scale = args_.scale;
    boot.fullscreen = args_.fullscreen;
    boot.volume = args_.volume;
    boot.internal_resolution = args_.internal_resolution;
    if (args_.frames_set) {
      if (args_.frames < 1) throw std::runtime_error("invalid netplay frame limit");
      boot.frame_limit = args_.frames;
    }
    boot.linear_filter = args_.linear_filter;
    boot.sharp_filter = args_.sharp_filter;
    boot.affine_filter = args_.affine_filter;
    boot.save_config = save_config_;
    boot.save_path = args_.save_path;
    boot.program_dir = parent_folder_or_dot(argc_, argv_);
    boot.rom_path = args_.rom_path;
    boot.bios_path = args_.bios_path;
    NetplayProvider* provider = options_.netplay_provider.get();
    if (provider->boot == nullptr) throw std::runtime_error("netplay provider cannot boot");
    return provider->boot(provider, &boot);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[velantric:netplay] %s\n", e.what());
    return 1;
  }
}

// 12. Names the images the session runs (unless quiet).
void Session::report_images() const {
  if (args_.quiet) return;
  std::printf("bios_loaded sha1=%s size=%zu\n", bios_.sha1_hex.c_str(), size_t{gba::kBiosSize});
  std::printf(
      "rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
      rom_sha1_.c_str(), rom_.size(), header_.title.c_str(), header_.game_code.c_str(),
      header_.entry_target, gba::save_type_name(header_.save_type), header_.save_signature.c_str());
}

// 13. Commits the mod selection for this cartridge, activates it and takes
// its view requests.
bool Session::commit_mods() {
  if (!mods_active_) return true;
  if (!commit_session_mods(&mod_view_)) return false;
  apply_mod_overrides(args_, true, static_cast<int32_t>(mod_view_.internal_resolution),
                      mod_view_.adaptive_view, decisions_.resize_view_undecided);
  if (decisions_.resize_view_undecided) {
    args_.view_width = mod_decided_view_width(args_.view_width, mod_view_);
  }
  return true;
}

// 14. Builds the machine with its picture unit at the internal resolution
// asked for, which needs the game's affine-layer policy from 2 upwards.
bool Session::build_machine() {
  console_ = std::make_unique<gba::Machine>(&bios_);
  // The lines are drawn on a thread of their own while the game runs on;
  // VELANTRIC_SYNC_RENDER=1 draws them here, for comparisons.
  console_->draw_lines_on_worker(!env_switch_on("VELANTRIC_SYNC_RENDER"));
  bus_ = &console_->bus();
  ppu_ = &console_->ppu();
  if (args_.internal_resolution >= 2 && options_.hd_affine_policy == nullptr) {
    std::fprintf(stderr, "This game has not enabled higher internal resolution.\n");
    return false;
  }
  ppu_->set_internal_resolution(static_cast<uint32_t>(std::max(args_.internal_resolution, 1)),
                                options_.hd_affine_policy);
  return true;
}

// 15-17. The BIOS mode, the CPU back end and the other environment switches.
bool Session::choose_backends() {
  apply_environment_overrides(args_, options_, [](const char* name) { return std::getenv(name); });
  bios_hle_set_mode(args_.bios_hle ? 1 : 0);
  if (!args_.quiet) std::printf("bios_backend=%s\n", gba::bios_hle_mode_name(bios_hle_mode()));
  std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
  if (!args_.quiet) std::printf("dma_ram_backend=%s\n", gba::dma_ram_implementation());
  std::printf("hd_sampler_backend=%s\n", ppu_->high_resolution_frame != nullptr
                                             ? gba::GbaHighResolutionFrame::sampler_implementation()
                                             : "none");

  // A program linked without a translated cartridge (the empty generated
  // set, or a translated BIOS alone) interprets every instruction; the
  // interpreter bridge alone would never give control back to the main loop.
  const bool force_interp = env_switch_on("VELANTRIC_FORCE_INTERP");
  const bool no_translation = kDispatchTableLen == 0;
  g_force_interp = (force_interp || no_translation) ? 1 : 0;
  std::fprintf(stderr, "cpu_backend=%s\n",
               force_interp     ? "interpreter (VELANTRIC_FORCE_INTERP)"
               : no_translation ? "interpreter (no translated code in this build)"
                                : "static-recompiled");
  if (force_interp && env_switch_on("VELANTRIC_STRICT_STATIC")) {
    std::fprintf(
        stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
    return false;
  }
  if (!args_.quiet) {
    std::printf("force_interp=%s\n", force_interp ? "ENABLED" : "DISABLED");
    if (force_interp) {
      std::printf("force-interp: main-thread instructions interpreted (tarsel backend disabled)\n");
    }
  }
  ws_wip_ = env_switch_on("VELANTRIC_WS_WIP");
  const bool resize_capable =
      options_.resize_view_supported == 1 && options_.resize_max_view_width >= 241;
  const bool resize_requested = args_.resize_view;
  args_.resize_view = resize_requested && resize_capable && args_.window;
  if (resize_requested && !args_.quiet) {
    std::printf(
        "[velantric:runtime] resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
        options_.resize_view_supported == 1 ? "yes" : "no", args_.window ? "yes" : "no",
        options_.resize_max_view_width, args_.resize_view ? "yes" : "no");
    if (!args_.resize_view && !resize_capable) {
      std::printf(
          "[velantric:runtime] resize-driven view requested, but this game has not opted in; "
          "rendering faithful/fixed view\n");
    } else if (!args_.resize_view) {
      std::printf(
          "[velantric:runtime] resize-driven view requires a host window; rendering the "
          "configured fixed view\n");
    }
  }
  return true;
}

// 18-19. The view: its width and margins, given to the picture unit and
// published to the machine model's extended-view globals; the game's
// widescreen set-up runs once when the view is extended.
void Session::configure_view() {
  const InitialView view =
      compute_initial_view(args_.view_width, options_, env("VELANTRIC_VIEW_WIDTH"),
                           env("VELANTRIC_WIDESCREEN"), ws_wip_, args_.quiet);
  if (!view.note.empty()) std::fputs(view.note.c_str(), stdout);
  view_ = view.geometry;
  if (options_.view_margins != nullptr) options_.view_margins(&view_, 0, 0);
  ppu_->set_view_margins(view_.margin_left, view_.margin_right, view_.margin_top,
                         view_.margin_bottom);
  const bool extended =
      (view_.margin_left | view_.margin_right | view_.margin_top | view_.margin_bottom) != 0;
  g_ws_extra_left = static_cast<int>(view_.margin_left);
  g_ws_extra_right = static_cast<int>(view_.margin_right);
  g_ws_extra = std::max(g_ws_extra_left, g_ws_extra_right);
  g_ws_view_width = static_cast<int>(ppu_->width());
  g_ws_active = extended ? 1 : 0;
  if (!extended) return;
  if (options_.widescreen_init != nullptr) {
    options_.widescreen_init(view_.margin_left, view_.margin_right);
  }
  if (!args_.quiet) {
    std::printf(
        "[velantric:runtime] extended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; "
        "set --view-width 240 for the faithful view\n",
        view.requested, ppu_->width(), ppu_->height(), view_.margin_left, view_.margin_right);
  }
}

// 20-22. The cartridge into the bus with its light sensor, then the save
// memory and the save file.
bool Session::insert_cartridge() {
  bus_->solar_enabled = options_.solar_supported != 0 || env_switch_on("VELANTRIC_SOLAR");
  bus_->set_rom(rom_.data(), rom_.size());
  g_solar_game_provider = options_.solar_provider;
  g_solar_override_step = -1;
  if (bus_->solar_enabled) bus_->solar.provider = &session_solar_brightness;
  if (!args_.quiet && bus_->matrix.enabled) {
    std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", rom_.size(),
                size_t{8192}, size_t{512});
  }
  if (save_config_.source != kSaveSourceRomSignature) {
    std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                save_type_source_name(save_config_.source), gba::save_type_name(save_config_.type),
                static_cast<size_t>(save_config_.size), gba::save_type_name(header_.save_type),
                header_.save_signature.c_str(), header_.save_signature_offset);
  }
  return set_up_save(bus_->save, save_config_, args_.save_path, args_.quiet);
}

// 23-27. Makes this machine the runtime's, resets the CPU and starts the
// miss registry afresh, named after the cartridge, and the self-heal loader.
void Session::start_runtime() {
  set_active_machine(console_.get());
  machine_active_ = true;
  runtime_init(bus_);
  runtime_trace_reset();
  reset_cpu();
  machine_ = debug::snapshot_machine(*console_);
  self_heal_reset();
  self_heal_set_program_identity(header_.title.c_str(), header_.game_code.c_str(),
                                 rom_sha1_.c_str());
  overlay_loader_.start("tarsel_cache", rom_sha1_, &bios_);
}

// 26. The BIOS intro runs, or is skipped into the state the BIOS leaves.
void Session::boot() {
  const bool hle = bios_hle_mode() == 1;
  const bool skip =
      args_.bios_skip_intro >= 0 ? args_.bios_skip_intro == 1 : (hle && !args_.bios_hle_keep_intro);
  if (!args_.load_state_path.empty()) return;
  if (skip) {
    bios_hle_boot_skip(0x08000000);
    // The boot also leaves the affine backgrounds untransformed (scale 1.0);
    // bitmap modes draw through BG2's matrix.
    for (uint32_t reg : {0x20u, 0x26u, 0x30u, 0x36u}) bus_->io.write16(reg, 0x0100);
  }
  if (!args_.quiet) {
    std::printf("bios_boot=%s (%s)\n", hle ? "HLE" : "LLE", skip ? "intro skipped" : "real intro");
  }
}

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

// The loop's replay boundary of a headless playback, for a frame the hook
// did not take.
void Session::replay_loop_boundary() {
  if (window_ || !replay_.playing() || ppu_->frame_counter == last_frame_) return;
  replay_.frame_end();
  replay_.frame_begin('l', quit_);
  last_frame_ = ppu_->frame_counter;
}

// The machine, the cartridge digest and the session's counters as the
// save-state container reads and restores them.
debug::SnapshotContext Session::snapshot_context() {
  debug::SnapshotContext ctx;
  ctx.machine = &machine_;
  ctx.rom_sha1 = rom_sha1_.c_str();
  ctx.steps = &steps_;
  ctx.cycles = &g_runtime_cycles;
  ctx.frames = &ppu_->frame_counter;
  ctx.mods = &debug::global_mod_state_registry();
  return ctx;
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
  local_link::Context context{options_, *bus_,   *ppu_, window,          nullptr,
                              dumps_,   quit_,   args_.save_path, rom_sha1_};
  driver(context);
}

int Session::shut_down() {
  end_frame_ = ppu_->frame_counter;
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  phases_->dump();
  if (const char* path = env("VELANTRIC_MMIO_DUMP"); path != nullptr && *path != '\0') {
    write_mmio_dump(path);
  }
  const bool presentation_failed = window_ && window_->failed();
  observe_.stop();
  const bool keep_marker =
      window_ && window_->host_pump() != nullptr && window_->host_pump()->terminate_wrote_state();
  if (window_) window_->close();

  const bool save_failed =
      write_save_file(bus_->save, args_.save_path, args_.quiet) == kSaveWriteFailed;
  if (window_ && !keep_marker) remove_suspend_marker(suspend_marker_path(args_.rom_path));

  if (args_.frames_set && args_.frames >= 0) {
    BoundedRunReport report;
    report.windowed = window_ != nullptr;
    report.start_frame = start_frame_;
    report.end_frame = end_frame_;
    report.presented = static_cast<uint64_t>(presented_);
    report.view_width = ppu_->width();
    report.uncapped = args_.uncapped;
    report.seconds = loop_seconds_;
    std::fputs(format_bounded_run(report).c_str(), stdout);
  }
  write_session_diagnostics(options_, "exit", ppu_->frame_counter);
  const int code = replay_.finish(save_failed || presentation_failed ? 1 : 0);

  if (!args_.dump_state_path.empty()) {
    std::string error;
    if (!debug::save_state(args_.dump_state_path.c_str(), snapshot_context(), &error)) {
      std::fprintf(stderr, "Final diagnostic snapshot failed: %s\n", error.c_str());
      runtime_shutdown();
      return 1;
    }
  }
  if (!args_.dump_bmp_path.empty() || !args_.dump_png_path.empty()) {
    if (ws_sidecar_enabled() && ws_sidecar_active_mode() && ppu_->width() > 240) {
      ws_sidecar_active_fill();
    }
    const std::vector<uint8_t> picture = debug::current_picture(*bus_, *ppu_);
    std::string error;
    const bool dumped =
        (args_.dump_bmp_path.empty() ||
         write_bmp(args_.dump_bmp_path, picture.data(), ppu_->width(), ppu_->height(), &error)) &&
        (args_.dump_png_path.empty() ||
         write_png(args_.dump_png_path, picture.data(), ppu_->width(), ppu_->height(), &error));
    if (!dumped) {
      std::fprintf(stderr, "[velantric:runtime] failed to write the picture: %s\n", error.c_str());
      runtime_shutdown();
      return 1;
    }
  }

  if (const gba::GbaHighResolutionFrame* hd = ppu_->high_resolution_frame.get()) {
    // A headless run presents no frame, at high resolution or otherwise.
    const unsigned long long hd_presented = 0;
    std::printf(
        "presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu "
        "samples=%llu hd_presented=%llu\n",
        hd->scale(), hd->scale() * hd->width(), hd->scale() * hd->height(),
        static_cast<unsigned long long>(hd->complete_frames),
        static_cast<unsigned long long>(hd->affine_lines),
        static_cast<unsigned long long>(hd->samples), hd_presented);
  }
  // The report shows the beam where the guest would read it: events nothing
  // heard may still lie in the pending cycles.
  if (velantric::g_active_bus == bus_) velantric::settle_pending_for_save();
  FinalStatus status = collect_final_status(*bus_, *ppu_, steps_, g_runtime_cycles, presented_);
  status.pc = g_cpu.R[15];
  std::fputs(format_final_status(status).c_str(), stdout);

  overlay_loader_.stop();
  write_exit_report();
  runtime_shutdown();
  std::fflush(stdout);
  return code;
}

// Exit report: the static-coverage verdict with the miss proposal and the
// coverage summary, named after the game code, then the runtime's rings
// and logs when asked for.
void Session::write_exit_report() {
  {
    std::string name;
    for (const char c : header_.game_code) {
      if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    if (name.empty()) name = "unknown";
    const char* frag = env("VELANTRIC_MISS_FRAG");
    const char* coverage = env("VELANTRIC_COVERAGE_JSON");
    // Beside the program unless named: never in the folder it was started from.
    const std::string own = program_folder(argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "") + "/";
    const std::string frag_path = frag != nullptr && *frag != '\0'
                                      ? std::string(frag)
                                      : own + "tarsel_master_misses_" + name + ".toml.frag";
    const std::string coverage_path = coverage != nullptr && *coverage != '\0'
                                          ? std::string(coverage)
                                          : own + "tarsel_coverage_" + name + ".json";
    self_heal_write_report(frag_path.c_str());
    self_heal_write_coverage_json(coverage_path.c_str());
  }
  // The runtime's rings and logs, when asked for.
  struct RuntimeLog {
    const char* variable;
    const char* line;
    uint32_t (*save)(const char* path);
  };
  const RuntimeLog logs[] = {
      {"VELANTRIC_FP_SAVE", "fp_ring_saved", runtime_fp_save_file},
      {"VELANTRIC_IRQ_LOG", "irq_log_saved", runtime_irq_log_save_file},
      {"VELANTRIC_SWI_LOG", "swi_log_saved", runtime_swi_log_save_file},
  };
  for (const RuntimeLog& log : logs) {
    const char* path = env(log.variable);
    if (path == nullptr || *path == '\0') continue;
    const uint32_t records = log.save(path);
    std::printf("%s path=\"%s\" records=%u\n", log.line, path, records);
  }
  if (const char* path = env("VELANTRIC_IWRAM_DUMP"); path != nullptr && *path != '\0') {
    dump_iwram(*bus_, path);
  }
  if (const char* path = env("VELANTRIC_WS_PROBE_DUMP");
      path != nullptr && *path != '\0' && ws_provenance_armed()) {
    ws_provenance_dump(path, g_ws_extra);
  }
  if (const char* path = env("VELANTRIC_WS_SC_DUMP");
      path != nullptr && *path != '\0' && ws_sidecar_enabled()) {
    ws_sidecar_dump(path, g_ws_extra);
  }
}

// The headless debug session: the guest on a parked game thread with the
// session's guest stack, the server on this thread until a client quits,
// then the shutdown of a headless run. Exit code 1 when the server could not
// start or the final save failed.
int Session::run_debug_server() {
  GameThreadControl control;
  GameThreadWork work;
  work.guest_step = [this] { guest_step(); };
  work.frames_begun = [] { return g_runtime_vblank_starts; };
  // The memory trace runs here on the game thread.
  work.after_frame = [this] { trace_step(); };
  StackThread game_thread;
  if (!game_thread.start(kGuestThreadStackBytes, [&] {
        runtime_mark_present_stack_base();
        game_thread_loop(control, work);
      })) {
    std::fprintf(stderr, "[velantric:runtime] could not start the game thread\n");
    runtime_shutdown();
    return 1;
  }
  bool served = false;
  {
    debug::TcpDebugServer server;
    server.stop_when_readable(stop_signal_descriptor());
    served = server.run(args_.tcp_port, headless_context(control));
  }
  quit_core(control);
  game_thread.join();

  const bool save_failed =
      write_save_file(bus_->save, args_.save_path, args_.quiet) == kSaveWriteFailed;
  write_session_diagnostics(options_, "exit", ppu_->frame_counter);
  overlay_loader_.stop();
  write_exit_report();
  runtime_shutdown();
  std::fflush(stdout);
  return save_failed || !served ? 1 : 0;
}

// Saves or loads a state; a load is followed by the steps every state load
// takes (after_state_load). The guest must not be running.
bool Session::save_or_load_state(bool save, const std::string& path, std::string& error) {
  const debug::SnapshotContext ctx = snapshot_context();
  if (save) return debug::save_state(path.c_str(), ctx, &error);
  if (!load_state_file(path, *bus_, *ppu_, ctx, &error)) return false;
  last_frame_ = ppu_->frame_counter;
  return true;
}

// The observe server of a windowed session (--tcp-observe or
// VELANTRIC_TCP_OBSERVE): reads, the runtime trace, the miss report, the run
// status and the extension; state requests and machine work are served by
// the window's next host pump.
void Session::start_observe_server() {
  if (args_.tcp_observe_port <= 0) return;
  debug::TcpDebugServer::Context c;
  c.arm_cpu = &g_cpu;
  c.bus = bus_;
  c.ppu = ppu_;
  c.runtime_trace = runtime_trace_copy_recent;
  c.misses_query = [] { return self_heal_misses_json(); };
  c.run_status = [this] {
    return observe_run_status(
        {g_cpu.R[15], g_cpu.cpsr, ppu_->frame_counter, g_runtime_vblank_starts});
  };
  c.extension = [this](const std::string& line, std::string& reply) {
    return debug_extension(options_, line, reply);
  };
  observe_.start(args_.tcp_observe_port, std::move(c));
}

debug::TcpDebugServer::Context Session::headless_context(GameThreadControl& control) {
  debug::TcpDebugServer::Context c;
  c.arm_cpu = &g_cpu;
  c.bus = bus_;
  c.ppu = ppu_;
  c.step = [&control] { return run_one_frame(control); };
  c.step_inst = [this, &control] {
    std::string ignored;
    return run_parked(
        control, [this] { guest_step(); }, ignored);
  };
  // A state operation parks the core first and fails when it does not park.
  auto parked_state = [this, &control](bool save) {
    return [this, &control, save](const std::string& path, std::string& error) {
      bool ok = false;
      const bool parked = run_parked(
          control, [&] { ok = save_or_load_state(save, path, error); }, error);
      return parked && ok;
    };
  };
  c.savestate_save = parked_state(true);
  c.savestate_load = parked_state(false);
  c.fp_save = [](const std::string& path) { return runtime_fp_save_file(path.c_str()); };
  c.runtime_trace = runtime_trace_copy_recent;
  c.irq_entries = &g_runtime_irq_entries;
  c.swi_entries = &swi_entries_;
  c.halt_steps = &halted_steps_;
  c.vblank_irqs_raised = &vblank_irqs_raised_;
  c.steps = &steps_;
  c.cycles_elapsed = &g_runtime_cycles;
  c.last_step_cycles = &last_step_cycles_;
  c.sync_frames = &ppu_->frame_counter;
  c.misses_query = [] { return self_heal_misses_json(); };
  c.resume = [&control] { resume_core(control); };
  c.pause = [&control] { pause_core(control); };
  c.run_status = [this, &control] {
    return headless_run_status(
        control, {g_cpu.R[15], g_cpu.cpsr, ppu_->frame_counter, g_runtime_vblank_starts});
  };
  c.extension = [this](const std::string& line, std::string& reply) {
    return debug_extension(options_, line, reply);
  };
  c.with_machine = [&control](const std::function<void()>& work, std::string& error) {
    return run_parked(control, work, error);
  };
  return c;
}

}  // namespace

InitialView compute_initial_view(int32_t view_width, const RunOptions& options,
                                 const char* env_view_width, const char* env_widescreen,
                                 bool ws_wip, bool quiet) {
  InitialView v;
  int64_t width = view_width;
  char line[256];
  if (env_view_width != nullptr) {
    char* end = nullptr;
    const long long parsed = std::strtoll(env_view_width, &end, 10);
    if (end != env_view_width && *end == '\0' && parsed >= 240 && parsed <= INT32_MAX) {
      width = parsed;
    } else if (!quiet) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] ignoring invalid VELANTRIC_VIEW_WIDTH='%s' (expected >= "
                    "240)\n",
                    env_view_width);
      v.note += line;
    }
  } else if (env_widescreen != nullptr) {
    char* end = nullptr;
    const long long n = std::strtoll(env_widescreen, &end, 10);
    if (end != env_widescreen && *end == '\0' && n >= 0 && n < 1073741704LL) width = 240 + 2 * n;
  }
  v.asked = static_cast<int32_t>(width);
  uint32_t limit = options.max_view_width < 241 ? 240u : options.max_view_width;
  limit = std::min<uint32_t>(limit, 1280);
  if (ws_wip) limit = 1280;
  v.limit = limit;
  v.requested = width < 241 ? 240 : static_cast<int32_t>(width);
  const uint32_t effective = std::min<uint32_t>(limit, static_cast<uint32_t>(v.requested));
  v.geometry.margin_left = effective / 2 - 120;
  v.geometry.margin_right = effective - v.geometry.margin_left - 240;
  v.geometry.width = effective;
  v.geometry.height = 160;
  if (!quiet) {
    if (!ws_wip && effective == 240 && v.asked != 240 && options.max_view_width < 241) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] extended view requested at %dx160, but this game has not "
                    "opted in; rendering faithful 240x160\n",
                    v.asked);
      v.note += line;
    } else if (effective < static_cast<uint32_t>(v.requested)) {
      std::snprintf(line, sizeof line,
                    "[velantric:runtime] requested view %dx160 exceeds this game's validated "
                    "maximum; clamping to %ux160\n",
                    v.requested, effective);
      v.note += line;
    }
  }
  return v;
}

int run_game(int argc, char** argv, const RunOptions& options) {
  int rc = 1;
  auto body = [&] {
    try {
      Session session(argc, argv, options);
      rc = session.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[velantric:runtime] %s\n", e.what());
      rc = 1;
    }
  };
  const size_t stack = std::max(kGuestThreadStackBytes, guest_stack_bytes_for_present_in_place());
  if (!run_on_thread_with_stack(stack, body)) {
    std::fprintf(stderr,
                 "[velantric:runtime] could not start the guest thread; running on the main "
                 "thread\n");
    body();
  }
  return rc;
}

}  // namespace velantric
