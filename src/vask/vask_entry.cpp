/*
 * Prepares the game's hooks, features and run options, then carries the program from its arguments
 * to the running session. program_main registers the game layer first, because the launcher step
 * already receives the finished options, and then goes through the steps held in EntrySteps. The
 * launcher step or the edition dispatch can end the program before a session starts. Engine
 * registration happens once per process, whereas the options are rebuilt at every entry.
 */
#include "vask_entry.h"

#include <cstdlib>

#include "amber_gate.h"
#include "bug_report.h"
#include "color_vision.h"
#include "combat_info.h"
#include "controls_menu.h"
#include "duel_display.h"
#include "engine_hooks.h"
#include "expanded_edition.h"
#include "extra_pieces.h"
#include "hd_audio.h"
#include "hd_icons.h"
#include "host_ram_layout.h"
#include "launcher_preboot.h"
#include "link/local_link_session.h"
#include "local_coop.h"
#include "minimap.h"
#include "mods/gba_mod.h"
#include "rumble.h"
#include "session/run_game.h"
#include "smooth_motion.h"
#include "transparency.h"
#include "widescreen.h"

namespace vask {

namespace {

// Null and empty text both become null, so the options hold either a digest or no pointer at all.
const char* digest_or_null(const char* text) {
  return text != nullptr && *text != '\0' ? text : nullptr;
}

struct EntryHook {
  const char* name;
  uint32_t address;
  // 1 for a hook on Thumb code, 0 for ARM code; the render sort, which lies in internal work RAM,
  // is the one ARM entry in the table.
  uint32_t thumb;
  GbaModFunctionEntryPlugin handler;
};
// The engine hooks, in registration order.
constexpr EntryHook kEngineHooks[] = {
    {"vask.pc-heap", 0x08032E74, 1, &pcHeapInit},
    {"vask.pc-actor-pools", 0x080304E0, 1, &pcActorPools},
    {"vask.pc-render-sort", 0x03002C30, 0, &pcRenderSort},
    {"vask.pc-push-oam", 0x08036540, 1, &pcPushOam},
    {"vask.pc-hide-oam", 0x08036590, 1, &pcHideOamEntry},
    {"vask.pc-end-frame", 0x080366A4, 1, &pcEndFrame},
};

// Features whose options the engine settings read; their activation does
// nothing of its own.
constexpr const char* kSettingsFeatures[] = {"vask.pc.large-memory", "vask.pc.actor-limits",
                                             "vask.pc.sprite-limits", "vask.pc.cpu-boost"};

// None of the five calls is guarded, so one active feature brings the frame to all of them,
// including those that are off.
void presentDecorate(const velantric::PresentFrame* frame) {
  combatInfoDecorate(frame);
  duelHudDecorate(frame);
  minimapDecorate(frame);
  colorVisionDecorate(frame);
  rumbleObserve(frame);
}

// Has to cover every feature called in presentDecorate, rumble included although it only observes;
// one missing here would not count as active when it is the only one on.
bool presentDecorateActive() {
  return combatInfoActive() || duelHudActive() || minimapActive() || colorVisionActive() ||
         rumbleActive();
}

// Steps of the entry before the run options exist; the hooks and plugins
// are registered once per process.
void registerEngine() {
  for (const EntryHook& hook : kEngineHooks) {
    gba_mod_register_function_entry_plugin(hook.name, hook.address, hook.thumb, hook.handler);
  }
  for (const char* feature : kSettingsFeatures) {
    gba_mod_register_activation_plugin(feature, &featureActivated);
  }
  hdAudioRegister();
  smoothMotionRegister();
  transparencyRegister();
  gba_mod_register_activation_plugin("vask.pc.stereo", &stereoActivated);
  gba_mod_register_reset_callback(&applyPcSettings);
}

}  // namespace

EntrySteps defaultEntrySteps() {
  // The initialisers are positional: launcher step, edition dispatch, amber gate, session.
  return EntrySteps{&vask_launcher_preboot, &expandedEditionDispatch, &amberGateFind,
                    &velantric::run_game};
}

// The editions differ only in title and expected digests; everything else is shared.
velantric::RunOptions run_options_for(Edition edition) {
  velantric::RunOptions options;
  options.game_id = "vask";
  options.widescreen_supported = 0;
  options.max_view_width = 240;
  options.resize_max_view_width = 240;
  options.view_height = 160;
  options.resize_view_supported = 0;
  options.view_density_default = 0;
  options.view_density_factor = 0.3f;
  options.assist_tools_default = 1;
  options.fast_forward_default = 4;
  options.replay_capture_default = 1;
  options.assist_tools = 1;  // save states offered
  options.state_slots = 9;
  options.rewind_seconds = 20;
  options.rewind_interval = 15;
  options.touch_param = -1;
  options.gyro_calibration = 1.0f;
  options.extended_view_selectable = 1;
  if (edition == Edition::kExpanded) {
    options.title = "VASK Expanded";
    options.expected_rom_sha1 = digest_or_null(kExpandedRomSha1);
    options.expected_rom_crc32 = kExpandedRomCrc32;
  } else {
    options.title = "VASK";
    options.expected_rom_sha1 = digest_or_null(kBaseRomSha1);
    options.expected_rom_crc32 = kBaseRomCrc32;
  }
  return options;
}

void registerGameLayer(Edition edition, velantric::RunOptions& options) {
  // Guards the process-wide registrations against a second entry, while the code below it runs
  // each time.
  static bool registered = false;
  if (!registered) {
    registered = true;
    registerEngine();
  }
  // Read at every entry, before any reset callback can set the variable.
  g_stereoFromEnv = std::getenv("VELANTRIC_AUDIO_STEREO") != nullptr;
  // Replaces the whole structure, so it has to precede the register calls that receive the
  // options; anything they had set would be lost.
  options = run_options_for(edition);
  widescreenRegister(options);
  hdIconsRegister(options);
  bugReportRegister(options);
  controlsMenuRegister(options);
  expandedEditionRegister(options);
  combatInfoRegister();
  rumbleRegister();
  colorVisionRegister();
  minimapRegister();
  options.present_decorate = &presentDecorate;
  options.present_decorate_active = &presentDecorateActive;
  localCoopRegister(options);
}

int program_main(Edition edition, int argc, char** argv, const EntrySteps& steps) {
  velantric::RunOptions options;
  registerGameLayer(edition, options);
  std::vector<std::string> args;
  // A null argument becomes an empty string, which keeps the argument positions and avoids
  // building a string from null.
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  if (steps.preboot(args, options) != 0) return 0;  // the player closed the launcher
  // A negative result means the program goes on here; 0 or more is returned as the exit code, so a
  // dispatch that ends with 0 also stops this entry.
  if (const int handed = steps.editionDispatch(args); handed >= 0) return handed;
  steps.amberGateFind(args);
  // Built only after the steps that may change args, because the pointers refer to the strings'
  // own storage. From here on args must not be altered, and it stays alive until runGame returns.
  std::vector<char*> pointers;
  pointers.reserve(args.size() + 1);
  for (std::string& arg : args) pointers.push_back(arg.data());
  // Ends the array in the way argv does; it is not part of the count passed to runGame.
  pointers.push_back(nullptr);
  // The game's co-op runs through the two-console session.
  velantric::install_local_link_session();
  return steps.runGame(static_cast<int>(args.size()), pointers.data(), options);
}

int program_main(Edition edition, int argc, char** argv) {
  return program_main(edition, argc, argv, defaultEntrySteps());
}

}  // namespace vask
