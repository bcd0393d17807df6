// The launcher window's life cycle (see launcher_life_cycle.h).
#include "core/flow/launcher_life_cycle.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/flow/launcher_model_init.h"
#include "core/flow/launcher_setup.h"
#include "core/launcher_pickers.h"
#include "core/launcher_settings.h"
#include "core/model/launcher_binds.h"
#include "core/model/launcher_game_file.h"
#include "core/tarsel_launcher_mod_provider.h"
#include "debug/file_replace.h"
#include "gba/regular_file.h"

namespace {

// Path of the rebuilt program from the last run that ended in a relaunch. Each run clears it on
// entry, so tarsel_launcher_relaunch_exe cannot report a path left over from an earlier run.
char g_last_relaunch_exe[512];

constexpr int kDefaultWidth = 1100;
constexpr int kDefaultHeight = 880;
constexpr long kMinSide = 200;
constexpr long kMaxSide = 16384;
// Upper bound in bytes (4 MiB) on a launch record, checked before read_record allocates a buffer
// of the file's size.
constexpr long kMaxRecord = 4194304;

bool side_valid(long v) {
  return v >= kMinSide && v <= kMaxSide;
}

// The value after "key=" when it is a whole decimal number in range
// followed only by blanks; 0 otherwise.
int geometry_value(const char* text) {
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise reject a
  // good number. "1100\n" gives 1100, while "1100px", "199" and an empty value all give 0.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || !side_valid(v)) return 0;
  for (const char* p = end; *p != '\0'; ++p)
    if (std::strchr(" \t\r\n", *p) == nullptr) return 0;
  return static_cast<int>(v);
}

void copy_out(char* out, size_t size, const char* text) {
  if (out != nullptr && size > 0) launcher_copy_text(out, size, text);
}

// ---- The netplay hand-off -----------------------------------------------------

std::string format(const char* pattern, const char* a, const char* b = "") {
  // Longer messages are cut at 1399 characters. A pattern with a single %s simply leaves `b`
  // unused.
  char buf[1400];
  std::snprintf(buf, sizeof buf, pattern, a, b);
  return buf;
}

bool read_record(const char* path, std::vector<char>* text, std::string* why) {
  // Regular files only: a FIFO in the record's place must not hang the launch.
  std::FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) {
    *why = format("cannot read the launch record %s", path);
    return false;
  }
  // A failed seek leaves -1 here, so it falls into the same rejection as an empty file.
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size < 1 || size > kMaxRecord || std::fseek(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    *why = format("the launch record %s is empty or too large", path);
    return false;
  }
  // The extra zero byte ends the text, because the host receives the record as a plain C string
  // without a length.
  text->assign(static_cast<size_t>(size) + 1, '\0');
  const bool read =
      std::fread(text->data(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
  std::fclose(f);
  if (!read) *why = format("cannot read the launch record %s", path);
  return read;
}

// Runs the host's steps in order: accept the record, settle the launch, apply the mods, then
// report completion. Mind the return values: accept_launch_record signals success with 0, while
// launch_record and lobby_apply signal failure with 0. Any failure fills `why` and skips the steps
// after it, so launch_done is reached only for a match that passed them all.
bool settle_match(const TarselLauncherCNetplayCallbacks* n, const TarselLauncherCHostConfig* host,
                  const char* record_text, const char* rom_path,
                  TarselLauncherCNetplayLaunch* launch, std::string* why) {
  char reason[512] = {0};
  if (n->accept_launch_record(n->context, record_text, reason, sizeof reason) != 0) {
    // The host filled this buffer, so the terminator is forced before the text is read.
    reason[sizeof reason - 1] = '\0';
    *why = reason[0] != '\0' ? reason : "the game refused the launch record";
    return false;
  }
  *launch = TarselLauncherCNetplayLaunch{};
  if (n->launch_record(n->context, launch) == 0 || launch->valid == 0) {
    const char* error = n->last_error != nullptr ? n->last_error(n->context) : nullptr;
    const bool has_error = error != nullptr && error[0] != '\0';
    *why = format("the game could not settle the match%s%s", has_error ? ": " : "",
                  has_error ? error : "");
    return false;
  }
  const TarselLauncherCModProvider* mods = host->mod_provider;
  // A host without a mod provider, or without this operation, has nothing to apply and passes.
  if (mods != nullptr && mods->lobby_apply != nullptr &&
      mods->lobby_apply(mods->context, rom_path != nullptr ? rom_path : "") == 0) {
    *why = "the game's mods could not be cleared for the match";
    return false;
  }
  if (n->launch_done != nullptr) n->launch_done(n->context);
  return true;
}

// ---- The window run -----------------------------------------------------------

struct Run {
  // What one window run owns. `snapshot` holds the settings as they were before the interface ran,
  // the baseline for telling what changed; `geometry` is the path of the window size file, empty
  // when there is none.
  LauncherPlatform platform{};
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  TarselLauncherCSettings snapshot{};
  std::string geometry;
};

// Steps 8 to 12: settings, model, bindings and the snapshot.
void build_model(Run& r, TarselLauncherCSettings* settings, const TarselLauncherCHostConfig* host,
                 const char* rom_path) {
  // A host that has already filled `settings` says so, and loading again would overwrite its
  // values.
  if (host == nullptr || host->settings_preloaded == 0) launcher_settings_load(settings, host);
  launcher_model_init(r.model.get(), settings, host, rom_path);
  r.model->settings_file_applies = launcher_settings_supported(host);
  launcher_binds_load(r.model.get(), host != nullptr ? host->config_path : nullptr,
                      host != nullptr ? host->keybinds_path : nullptr);
  // Taken after the model and bindings are built, so defaults those steps fill in, such as a
  // player name from the netplay table, belong to the baseline and do not count as changes made by
  // the player.
  r.snapshot = r.model->settings;
  launcher_boot_timing_mark("tui:model+binds_ready");
}

// Steps 15 to 18: geometry, close, commit and the changed settings.
void finish(Run& r, TarselLauncherCSettings* settings, const TarselLauncherCHostConfig* host) {
  // The size is read while the platform is still open. A size outside 200..16384 leaves the
  // previous file as it was.
  if (side_valid(r.platform.logical_width) && side_valid(r.platform.logical_height))
    launcher_geometry_write(r.geometry, r.platform.logical_width, r.platform.logical_height);
  launcher_platform_close(&r.platform);
  launcher_boot_timing_mark("tui:platform_closed");
  // Waits for a preparation job that is still running, so this can block until the host's callback
  // returns. A worker left unjoined at program exit would end the process through std::terminate.
  launcher_prep_join();
  // The model's values go back to the caller first; the save below then compares the model's
  // settings with the snapshot.
  launcher_model_commit(r.model.get(), settings);
  launcher_settings_save(&r.model->settings, &r.snapshot, host);
}

}  // namespace

std::string launcher_geometry_path(const char* config_path) {
  if (config_path == nullptr || config_path[0] == '\0') return "";
  const std::string config = config_path;
  // Both kinds of slash count and the separator stays in the folder: "/a/b.cfg" gives
  // "/a/launcher-window.ini", and a bare "b.cfg" gives "launcher-window.ini" in the current
  // folder.
  const size_t sep = config.find_last_of("/\\");
  const std::string folder = sep == std::string::npos ? "" : config.substr(0, sep + 1);
  // At most 1004 characters of folder plus the 19 of the file name make 1023, which still fits a
  // 1024-byte path with its terminator.
  if (folder.size() >= 1005) return "";
  return folder + "launcher-window.ini";
}

void launcher_geometry_read(const std::string& path, int* width, int* height) {
  *width = kDefaultWidth;
  *height = kDefaultHeight;
  if (path.empty()) return;
  std::FILE* f = gba::open_regular_file(path, nullptr);
  if (f == nullptr) return;
  int w = 0, h = 0;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // A repeated key replaces the earlier value, and a bad repeat sets it back to 0, which rejects
    // the pair below.
    if (std::strncmp(line, "logical_width=", 14) == 0) w = geometry_value(line + 14);
    if (std::strncmp(line, "logical_height=", 15) == 0) h = geometry_value(line + 15);
  }
  std::fclose(f);
  // The two values are taken together: one good value beside a missing or bad one leaves both
  // defaults standing.
  if (w != 0 && h != 0) {
    *width = w;
    *height = h;
  }
}

void launcher_geometry_write(const std::string& path, int width, int height) {
  if (path.empty() || !side_valid(width) || !side_valid(height)) return;
  char text[128];
  std::snprintf(text, sizeof text,
                "# Launcher dimensions in logical UI units.\nlogical_width=%d\nlogical_height=%d\n",
                width, height);
  velantric::debug::write_file_replacing(path, text, nullptr);
}

void handoff_status(const char* record_path, int ok, const char* why) {
  if (record_path == nullptr || record_path[0] == '\0') return;
  std::string path = std::string(record_path) + ".status";
  if (path.size() > 1099) path.resize(1099);
  std::string line = ok ? "{\"ok\":true}" : "{\"ok\":false,\"why\":\"";
  if (!ok) {
    for (const char* p = why != nullptr ? why : ""; *p != '\0'; ++p) {
      // Unsigned, so that UTF-8 bytes of 0x80 and above do not turn negative and get blanked by
      // the test below. Quotes and backslashes gain a backslash, and control characters such as a
      // newline become spaces, which keeps the status one line of valid JSON.
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '\\' || c == '"') line += '\\';
      line += c < 0x21 ? ' ' : static_cast<char>(c);
    }
    line += "\"}";
  }
  line += '\n';
  velantric::debug::write_file_replacing(path, line, nullptr);
}

int launcher_netplay_handoff(const char* record_path, TarselLauncherCSettings* settings,
                             const TarselLauncherCHostConfig* host, const char* rom_path,
                             char* out_rom_path, size_t out_size) {
  std::string why;
  std::vector<char> record;
  TarselLauncherCNetplayLaunch launch{};
  const TarselLauncherCNetplayCallbacks* n = host != nullptr ? host->netplay : nullptr;
  bool ok = false;
  // Both operations are needed: one takes the record in and the other gives back the settled
  // launch.
  if (n == nullptr || n->accept_launch_record == nullptr || n->launch_record == nullptr) {
    why =
        "this build of the game cannot start a match it did not negotiate itself; update the game";
  } else if (read_record(record_path, &record, &why)) {
    ok = settle_match(n, host, record.data(), rom_path, &launch, &why);
  }
  record.clear();
  record.shrink_to_fit();
  if (!ok) {
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    handoff_status(record_path, 0, why.c_str());
    return kLauncherQuit;
  }
  // Written only on success, so a failed hand-off leaves the caller's settings and game path
  // untouched.
  if (settings != nullptr) settings->netplay_launch = launch;
  copy_out(out_rom_path, out_size, rom_path != nullptr ? rom_path : "");
  std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path, launch.session,
               launch.seat);
  // The success status comes last, once the settings and the path are filled in for the caller.
  handoff_status(record_path, 1, nullptr);
  return kLauncherPlay;
}

int launcher_life_cycle_run(const char* window_title, TarselLauncherCSettings* settings,
                            const TarselLauncherCHostConfig* host, const char* /*program_dir*/,
                            const char* rom_path, char* out_rom_path, size_t out_size,
                            LauncherBackend backend) {
  g_last_relaunch_exe[0] = '\0';
  if (launcher_file_picker_selftest()) return kLauncherNotRun;
  const char* launch = std::getenv("TARSEL_NETPLAY_LAUNCH");
  if (launch != nullptr && launch[0] != '\0') {
    char record_path[1024];
    // Copied before setenv, which may invalidate the pointer getenv returned. The variable is then
    // blanked so that a later run in this process, or a program started from it, does not take the
    // same record again.
    launcher_copy_text(record_path, sizeof record_path, launch);
    setenv("TARSEL_NETPLAY_LAUNCH", "", 1);
    return launcher_netplay_handoff(record_path, settings, host, rom_path, out_rom_path, out_size);
  }
  launcher_boot_timing_mark("tui:run_window:enter");

  Run r;
  r.geometry = launcher_geometry_path(host != nullptr ? host->config_path : nullptr);
  int width = 0, height = 0;
  launcher_geometry_read(r.geometry, &width, &height);
  // Nothing but the geometry has been read at this point, so a failed open returns without the
  // commit and save in finish().
  if (!launcher_platform_open(&r.platform, window_title != nullptr ? window_title : "Launcher",
                              width, height))
    return kLauncherNotRun;
  launcher_platform_set_icon(&r.platform, host != nullptr ? host->icon_path : nullptr);
  build_model(r, settings, host, rom_path);
  const LauncherTheme theme = launcher_theme_by_name(host != nullptr ? host->console_id : nullptr);
  const int result =
      backend != nullptr ? backend(&r.platform, r.model.get(), &theme) : kLauncherQuit;
  // The window closes and the settings are written here, but the model lives on in `r`, so its
  // game path and rebuilt program can still be read below.
  finish(r, settings, host);

  // The interface's codes are not those of LauncherResult: it returns 1 for Play, while
  // kLauncherPlay is 0. The result therefore has to be translated, not passed through.
  const bool play = result == 1;
  const bool relaunch = result == kLauncherRelaunch;
  // A run that ends without play or relaunch must not leave a netplay launch in the settings for
  // the host to act on.
  if (!play && !relaunch && settings != nullptr)
    settings->netplay_launch = TarselLauncherCNetplayLaunch{};
  if ((play || relaunch) && out_rom_path != nullptr && out_size > 0) {
    // The model's own choice wins, then the path the caller passed in, then an empty string.
    const char* effective = launcher_model_effective_rom_path(r.model.get());
    copy_out(out_rom_path, out_size,
             effective != nullptr && effective[0] != '\0' ? effective
             : rom_path != nullptr                        ? rom_path
                                                          : "");
  }
  if (play) return kLauncherPlay;
  if (!relaunch) return kLauncherQuit;
  // Without a rebuilt program the relaunch is still reported, and tarsel_launcher_relaunch_exe
  // then answers 0.
  if (r.model->rebuilt_program_path[0] != '\0')
    launcher_copy_text(g_last_relaunch_exe, sizeof g_last_relaunch_exe,
                       r.model->rebuilt_program_path);
  return kLauncherRelaunch;
}

extern "C" {

void tarsel_launcher_set_preserve_sdl(int preserve) {
  // The sense is inverted: preserving SDL means the platform must not shut it down on close.
  launcher_platform_set_quit_sdl(!preserve);
}

int tarsel_launcher_relaunch_exe(char* buf, size_t size) {
  // With nothing to report, `buf` is left as it was, so callers have to check the result before
  // reading it.
  if (buf == nullptr || size == 0 || g_last_relaunch_exe[0] == '\0') return 0;
  launcher_copy_text(buf, size, g_last_relaunch_exe);
  return 1;
}

}  // extern "C"
