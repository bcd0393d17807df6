// The game session's start-up, first half: Session::start runs the named
// steps in their order, and this file holds the steps that take the session
// from its command line to a booted machine: the session options, the mod
// catalogue, the BIOS and cartridge images, the save configuration (or the
// hand-off to netplay), the machine with its back ends and view, the
// cartridge and its save file, the runtime and the BIOS boot.
//
// Session::run (run_game.cpp) calls start before anything else runs; the
// second half of the steps is in session_start_front_ends.cpp. Each step
// prints why it fails and returns false, so start can end the session with
// the exit code the step implies.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "debug/machine_snapshot.h"
#include "gba/dma.h"
#include "gba/env_switch.h"
#include "gba/high_resolution_frame.h"
#include "gba/wide_renderer.h"
#include "host/read_file.h"
#include "runtime/arm_cpu.h"
#include "runtime/bios_services.h"
#include "runtime/dispatch.h"
#include "runtime/exec_context.h"
#include "runtime/interp_bridge.h"
#include "runtime/miss_registry.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "session/game_session.h"
#include "session/run_game.h"

namespace velantric::game_session {

namespace {

constexpr size_t kMinRomSize = 192;
constexpr size_t kMaxRomSize = 64u << 20;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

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

}  // namespace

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

}  // namespace velantric::game_session
