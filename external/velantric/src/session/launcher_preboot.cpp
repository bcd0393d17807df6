// The pre-boot step (see launcher_preboot.h).
#include "session/launcher_preboot.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/launcher_pickers.h"
#include "gba/env_switch.h"
#include "host/controls.h"
#include "host/dialogs.h"
#include "host/player_controls.h"
#include "mods/mod_runtime.h"
#include "runtime/dispatch.h"
#include "session/launcher_seam.h"
#include "ui/tarsel_launcher.h"

namespace velantric {
namespace {

namespace fs = std::filesystem;

// Replaces the launcher's window function when set; null means tarsel_launcher_run_window.
LauncherWindowCall g_window_call = nullptr;

constexpr const char* kAssistBindings[] = {"Rewind", "Fast-forward"};
// The launcher reads eight entries of each (one per possible action).
constexpr int32_t kAssistDefaultKeys[8] = {30, 31};
// The values not listed here are zero, so the launcher's eight reads stay inside both arrays while
// describe_host announces two actions at most.
constexpr int32_t kAssistDefaultPads[8] = {109, 111};
constexpr const char* kAssistHelp =
    "Rewind returns to a recent point kept in memory. Fast-forward runs without the normal frame "
    "limiter while its key is held. Their keys and buttons are set on the Controller page under "
    "Assist shortcuts. The Fast-forward hotkey in Settings (Tab unless changed) is a second key "
    "for the same fast-forward.";

struct Flags {
  // One of the arguments in kRunArguments was given, which rules the launcher out.
  bool named_run = false;
  // --launcher was given: it overrides --no-launcher, the environment switch and the saved wish to
  // skip the launcher, but not a named run or active netplay.
  bool force = false;
  bool no_launcher = false;
};

// Step 1: drops the two launcher flags and notes whether a run is named.
Flags scan_arguments(std::vector<std::string>& args) {
  static const char* const kRunArguments[] = {
      "--rom",       "--steps",    "--frames",   "--load-state", "--replay-diagnostic",
      "--no-window", "--dump-bmp", "--dump-png", "--tcp",        "--help",
      "-h"};
  Flags flags;
  std::vector<std::string> kept;
  for (size_t i = 0; i < args.size(); ++i) {
    // The first entry is the program's own name; it is kept without being compared with the flags.
    if (i == 0) {
      kept.push_back(args[i]);
      continue;
    }
    if (args[i] == "--launcher") {
      flags.force = true;
      continue;
    }
    if (args[i] == "--no-launcher") {
      flags.no_launcher = true;
      continue;
    }
    // Whole arguments are compared, so a form such as "--rom=x" does not count as naming a run.
    // The run arguments stay in the list, while the two launcher flags are dropped even when no
    // launcher opens.
    for (const char* run : kRunArguments) flags.named_run |= args[i] == run;
    kept.push_back(args[i]);
  }
  args = std::move(kept);
  return flags;
}

// Sets the precedence: a named run comes first, then --launcher over both ways of switching the
// launcher off, and active netplay keeps it closed even when it is forced.
bool launcher_wanted(const Flags& flags, const RunOptions& options) {
  if (flags.named_run) return false;
  const bool env_off = env_switch_on("VELANTRIC_NO_LAUNCHER");
  if ((flags.no_launcher || env_off) && !flags.force) return false;
  return !(options.netplay_provider && options.netplay_provider->active);
}

bool has_text(const char* text) {
  return text != nullptr && text[0] != '\0';
}

// Recognizes drive names ("C:/x"), double-slash network names and POSIX roots by their text, so
// the answer is the same on every platform, which std::filesystem's own test would not give. "C:x"
// and a single leading backslash count as relative.
bool absolute_name(const std::string& name) {
  if (name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
      (name[2] == '/' || name[2] == '\\'))
    return true;
  if (name.size() >= 2 && (name[0] == '/' || name[0] == '\\') &&
      (name[1] == '/' || name[1] == '\\'))
    return true;
  return !name.empty() && name[0] == '/';
}

// A name beside the program: absolute names stay, others join the folder.
std::string beside(const std::string& folder, const char* name, const char* fallback) {
  const std::string n = has_text(name) ? name : fallback;
  return absolute_name(n) ? n : (fs::path(folder) / n).string();
}

// Step 8: the path a one-line file names, when something is there.
std::string saved_path(const std::string& line_file) {
  const std::string line = velantric_seam::read_single_line(line_file);
  if (line.empty()) return "";
  fs::path p(line);
  // A relative line is meant from the folder of the file that holds it, not from the working
  // directory.
  if (p.is_relative()) p = fs::path(line_file).parent_path() / p;
  // The error_code overloads keep a file system error from throwing: a path that cannot be
  // examined counts as absent, and one that exists but cannot be resolved is only tidied as text.
  std::error_code ec;
  if (!fs::exists(p, ec)) return "";
  const fs::path canonical = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : canonical.string();
}

// Step 9: a path from the game configuration file, relative to that file.
void fill_from_game_config(const std::string& program_dir, const char* config_file,
                           std::string* rom, std::string* bios) {
  // Nothing to do when the saved files already gave both paths; below, each path is filled only
  // where it is still empty, so a saved choice wins over the configuration.
  if ((!rom->empty() && !bios->empty()) || !has_text(config_file)) return;
  const fs::path given(config_file);
  std::error_code ec;
  // The name is tried as given, then in the program's folder, then in the folder above. The first
  // file that exists settles it, even when it lacks one of the two values. An absolute name stays
  // itself in all three, as joining it replaces the folder.
  for (const fs::path& candidate :
       {given, fs::path(program_dir) / given, fs::path(program_dir).parent_path() / given}) {
    if (!fs::exists(candidate, ec)) continue;
    const fs::path folder = candidate.parent_path();
    const auto value = [&](const char* section) {
      // The value is joined to the configuration file's folder; an absolute value replaces that
      // folder. Unlike in saved_path, whether the result exists is not checked.
      const std::string v = velantric_seam::toml_path_value(candidate.string(), section, "path");
      return v.empty() ? v : (folder / v).lexically_normal().string();
    };
    if (rom->empty()) *rom = value("rom");
    if (bios->empty()) *bios = value("bios");
    return;
  }
}

// Step 4: brings the controls files up to the current version.
void migrate_controls(const std::string& keybinds_path) {
  const controls::Names& names = *player_control_names();
  const std::string folder = fs::path(keybinds_path).parent_path().string();
  controls::Settings settings = controls::load(folder, names);
  // The files are written back only when the upgrade reports that it changed something.
  if (controls::upgrade(settings, names)) controls::save(folder, settings, names);
}

// Step 5: the mod catalogue for the launcher's Mods page, or null.
const TarselLauncherCModProvider* open_mods(const std::string& program_dir,
                                            const RunOptions& options) {
  // The catalogue is opened for one game and one ROM digest, so without either there is no Mods
  // page.
  if (!has_text(options.game_id) || !has_text(options.expected_rom_sha1)) return nullptr;
  std::string error;
  if (mod_runtime_initialize(fs::path(program_dir) / "mods", options.game_id,
                             options.expected_rom_sha1, &error))
    return mod_runtime_launcher_provider();
  std::fprintf(stderr, "[velantric:launcher] mods unavailable: %s\n", error.c_str());
  // Broken packages are listed on the Mods page rather than hidden with it.
  return mod_runtime_load_error_count() != 0 ? mod_runtime_launcher_provider() : nullptr;
}

// Step 11: the patch cache folder, or empty.
std::string patch_cache(const std::string& program_dir) {
  const fs::path folder = fs::path(program_dir) / "mods" / "rom-patches";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // create_directories also returns false when the folder is already there, so the error code
  // decides and not the result.
  if (ec) {
    std::fprintf(stderr, "[velantric:launcher] patch cache unavailable: %s\n",
                 ec.message().c_str());
    return "";
  }
  return folder.string();
}

// Everything the host description points to, alive for the launcher call.
struct HostTexts {
  std::string title;
  std::string config_path;
  std::string keybinds_path;
  std::string save_path;
  std::string patch_cache_dir;
  // Sits here because the host description keeps a pointer to the array itself, not just to its
  // strings.
  const char* digests[2] = {nullptr, nullptr};
};

// Step 12: the host description.
void describe_host(const RunOptions& o, const std::string& rom_path,
                   const TarselLauncherCModProvider* mods, HostTexts& t,
                   TarselLauncherCHostConfig* h) {
  // Fields not set below stay zero or null. Many of those set point into t, so its strings must be
  // complete before this call and must not change until the launcher returns.
  std::memset(h, 0, sizeof *h);
  t.title = o.title != nullptr ? o.title : "GBA cartridge";
  h->game_title = t.title.c_str();
  h->region_label = o.launcher_subtitle;
  int count = 0;
  // The launcher's own digest takes the place of the expected one when given. The edition's digest
  // comes on top, and only if the edition also has a label, so the list holds two at most.
  const char* digest = o.launcher_rom_sha1 != nullptr ? o.launcher_rom_sha1 : o.expected_rom_sha1;
  if (has_text(digest)) t.digests[count++] = digest;
  if (has_text(o.edition_label) && has_text(o.edition_rom_sha1))
    t.digests[count++] = o.edition_rom_sha1;
  h->expected_sha1 = count > 0 ? t.digests : nullptr;
  h->sha1_count = count;
  const bool width_list =
      o.extended_view_selectable && o.view_width_choice_count > 0 && o.view_width_choices;
  // The console's picture is 240 pixels wide, so 241 is the first width that counts as wide. The
  // plain switch and the list of widths exclude each other: with a list the choice goes through
  // the aspect labels below.
  h->widescreen_offered = o.extended_view_selectable && o.default_view_width >= 241 && !width_list;
  h->player_count = o.local_link != nullptr ? 2 : 1;
  // Without a save path from the game, the save sits beside the ROM: "game.gba" gives "game.sav".
  // With no ROM known either, the launcher gets null.
  if (has_text(o.save_path)) {
    t.save_path = o.save_path;
  } else if (!rom_path.empty()) {
    t.save_path = fs::path(rom_path).replace_extension(".sav").string();
  }
  h->save_path = t.save_path.empty() ? nullptr : t.save_path.c_str();
  h->console_title = "GAME BOY ADVANCE";
  h->console_id = "gba";
  h->config_path = t.config_path.c_str();
  h->keybinds_path = t.keybinds_path.c_str();
  h->media_noun = "ROM";
  h->bios_required = 1;
  h->screen_kind_offered = 1;
  // The game's own extra and its view-width choices sit in the record where
  // the launcher keeps its box art and its host aspect names; the saved
  // aspect index then picks the view width (seam_append_setting_args).
  h->boxart_path = static_cast<const char*>(o.launcher_extra);
  if (width_list) {
    h->aspect_labels = o.view_width_choices;
    h->aspect_label_count = o.view_width_choice_count;
    h->aspect_experimental = 1;
  }
  h->solar_offered = o.solar_supported;
  h->adaptive_view_offered =
      o.resize_view_selectable && o.resize_view_supported && o.resize_max_view_width >= 241;
  h->bios_verify = velantric_seam::verify_retail_gba_bios;
  h->mod_provider = mods;
  h->gyro_offered = o.gyro_supported;
  h->sharp_scaling_offered = o.sharp_filter_supported;
  h->affine_filter_offered = o.affine_filter_supported;
  h->assist_tools_offered = o.assist_tools;
  h->assist_tools_note = kAssistHelp;
  h->assist_actions = kAssistBindings;
  h->assist_action_count = o.assist_tools ? 2 : 0;
  h->assist_default_keys = kAssistDefaultKeys;
  h->assist_default_pads = kAssistDefaultPads;
  h->ff_multiplier_min = 2;
  h->ff_multiplier_max = 10;
  // Patching is offered only when patch_cache could provide its folder, so a failure there takes
  // the choice away and leaves the rest of the launcher working.
  h->rom_patch_offered = o.rom_patching && !t.patch_cache_dir.empty();
  h->rom_patch_note = static_cast<const char*>(o.rom_patch_info);
  h->rom_patch_cache_dir = t.patch_cache_dir.c_str();
  h->rom_patch_expected_sha1 = static_cast<const char*>(o.rom_patch_info2);
  h->edition_label = o.edition_label;
  h->edition_description = o.edition_description;
}

// ---- The desktop's dialogs for the launcher's pickers ---------------------------

std::vector<FileFilter> launcher_filters(const char* const* patterns, int count,
                                         const char* description) {
  // Joins the patterns into one filter, so "*.gba" and "*.bin" become "*.gba;*.bin"; null entries
  // are skipped. With no patterns the dialog gets no filter at all.
  if (patterns == nullptr || count < 1) return {};
  std::string list;
  for (int i = 0; i < count; ++i) {
    if (patterns[i] == nullptr) continue;
    if (!list.empty()) list += ';';
    list += patterns[i];
  }
  return {{has_text(description) ? description : "Files", list}};
}

// Turns a dialog's outcome into the picker's number: -2 when it could not run, 1 with the path
// copied to out, and 0 for everything else, such as a cancelled dialog. The copy is cut to fit and
// stays terminated.
int answer(DialogOutcome outcome, const std::string& path, char* out, size_t size) {
  if (outcome == DialogOutcome::kCouldNotRun) return -2;
  if (outcome != DialogOutcome::kPicked || size == 0) return 0;
  std::snprintf(out, size, "%s", path.c_str());
  return 1;
}

// The launcher gets the address of this table, so it has static lifetime. In the three pickers the
// dialog fills path while answer's arguments are evaluated; that works in whatever order they are
// evaluated, because answer takes path by reference and reads it afterwards.
const LauncherDialogs kDesktopDialogs = {
    [] { return dialog_backend().available(); },
    [](const char* title, const char* const* patterns, int count, const char* description,
       char* out, size_t size) {
      std::string path;
      return answer(
          dialog_backend().pick_file(title, launcher_filters(patterns, count, description), &path),
          path, out, size);
    },
    [](const char* title, char* out, size_t size) {
      std::string path;
      return answer(dialog_backend().pick_folder(title, &path), path, out, size);
    },
    [](const char* title, const char* const* patterns, int count, const char* description,
       char* out, size_t size) {
      std::string path;
      return answer(dialog_backend().pick_save_file(
                        title, launcher_filters(patterns, count, description), &path),
                    path, out, size);
    },
    [](const char* title, const char* text) {
      // The backend takes the text before the title, the reverse of the order in which they arrive
      // here.
      dialog_backend().message_box(text, title, MessageIcon::kWarning);
    },
};

// Called on both ways into the game, with the launcher skipped or completed, so the game hears of
// the choice either way. It gets exactly 0 or 1, and nothing when it has no edition label.
void tell_edition(const RunOptions& o, int on) {
  if (o.edition_chosen != nullptr && o.edition_label != nullptr) o.edition_chosen(on != 0 ? 1 : 0);
}

}  // namespace

// The call stays in force for later launches until it is replaced; null brings the normal launcher
// window back.
void set_launcher_window_call(LauncherWindowCall call) {
  g_window_call = call;
}

}  // namespace velantric

// Returns 1 when the launcher's window call returned 1, and 0 to go on with args, which by then
// carries the choices as ordinary command-line arguments. Saved settings and paths are read first,
// the launcher edits a copy, and only a result of 0 writes them back. The steps share config:
// loaded from the file, updated from the launcher's settings, then saved and turned into
// arguments.
int32_t velantric_launcher_preboot(std::vector<std::string>& args,
                                   const velantric::RunOptions& options) {
  using namespace velantric;
  const Flags flags = scan_arguments(args);
  if (!launcher_wanted(flags, options)) return 0;

  const std::string program_dir = velantric_seam::exe_dir(args);
  HostTexts texts;
  texts.config_path = beside(program_dir, options.config_ini_name, "config.ini");
  texts.keybinds_path = beside(program_dir, options.keybinds_ini_name, "keybinds.ini");
  migrate_controls(texts.keybinds_path);
  const TarselLauncherCModProvider* mods = open_mods(program_dir, options);

  velantric_seam::SeamConfig config;
  velantric_seam::SeamSolar solar;
  velantric_seam::seam_config_load(texts.config_path, &config);
  if (options.solar_supported) velantric_seam::seam_solar_load(texts.config_path, &solar);
  const bool patching_wanted = options.rom_patching && config.rom_patch_enabled;
  // A saved wish to skip the launcher gives way to --launcher and to enabled ROM patching. When it
  // holds, the saved settings still have to reach args, as the launcher would have added them. The
  // controls upgrade and the mod catalogue have already run by now.
  if (config.skip_launcher && !flags.force && !patching_wanted) {
    tell_edition(options, config.edition_enabled);
    velantric_seam::seam_append_setting_args(args, config, options);
    return 0;
  }

  const std::string rom_cfg = beside(program_dir, options.rom_cfg_name, "rom.cfg");
  const std::string bios_cfg = beside(program_dir, options.bios_cfg_name, "bios.cfg");
  std::string rom_path = saved_path(rom_cfg);
  std::string bios_path = saved_path(bios_cfg);
  fill_from_game_config(program_dir, options.config_file, &rom_path, &bios_path);

  TarselLauncherCSettings settings;
  velantric_seam::seam_fill_settings(config, solar, options, bios_path.substr(0, 511), &settings);
  // Must come before describe_host, which looks at this string to decide whether patching is
  // offered and keeps a pointer to its text.
  if (options.rom_patching) texts.patch_cache_dir = patch_cache(program_dir);
  TarselLauncherCHostConfig host;
  describe_host(options, rom_path, mods, texts, &host);

  // The BIOS image the program carries the translation of passes the
  // launcher's check as the retail image does.
  if (g_runtime_translated_bios_sha1 != nullptr)
    velantric_seam::seam_set_carried_bios_sha1(g_runtime_translated_bios_sha1);
  const std::string title = texts.title + " \xE2\x80\x94 Launcher";
  // Starts out empty, so that after the call an empty string means the launcher named no ROM.
  char out[1024] = {0};
  const LauncherWindowCall call =
      g_window_call != nullptr ? g_window_call : tarsel_launcher_run_window;
  // The desktop dialogs are in place for the duration of the window call and are taken away again
  // before its result is looked at.
  launcher_set_dialogs(&kDesktopDialogs);
  const int result = call(title.c_str(), &settings, &host, program_dir.c_str(),
                          rom_path.empty() ? nullptr : rom_path.c_str(), out, sizeof out);
  launcher_set_dialogs(nullptr);
  if (result == 1) return 1;
  // Any other non-zero result continues the start with args as scan_arguments left them: nothing
  // is saved, no setting is appended and the edition is not reported.
  if (result != 0) return 0;

  // Has to come before the save and before the settings are appended, since both read config and
  // would otherwise carry the values from before the launcher.
  velantric_seam::seam_take_settings(settings, options, &config, &solar);
  velantric_seam::seam_config_save(texts.config_path, config);
  if (options.solar_supported) velantric_seam::seam_solar_save(texts.config_path, solar);
  if (out[0] != '\0') {
    args.push_back("--rom");
    args.push_back(out);
    // The digests go along only for a patched ROM, and the CRC only together with the SHA-1.
    if (settings.rom_patch_enabled && settings.rom_patch_sha1[0] != '\0') {
      args.push_back("--rom-sha1");
      args.push_back(settings.rom_patch_sha1);
      if (settings.rom_patch_crc32[0] != '\0') {
        args.push_back("--rom-crc32");
        args.push_back(settings.rom_patch_crc32);
      }
    }
    // For a patched ROM the source path is remembered and not the file being started, so
    // saved_path finds the source at the next start.
    const char* selected =
        settings.rom_patch_source_path[0] != '\0' ? settings.rom_patch_source_path : out;
    velantric_seam::write_single_line(rom_cfg, selected);
  }
  if (settings.bios_path[0] != '\0') {
    args.push_back("--bios");
    args.push_back(settings.bios_path);
    velantric_seam::write_single_line(bios_cfg, settings.bios_path);
  }
  tell_edition(options, settings.edition_enabled);
  velantric_seam::seam_append_setting_args(args, config, options);
  return 0;
}
