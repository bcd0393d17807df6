/*
 * Turns the program path, the session's inputs and environment variables into recording settings,
 * and converts timing numbers and key lists to text and back. Missing or unusable settings fall
 * back to defaults instead of failing, whereas the two parsers report malformed text to their
 * caller. Each writer and its parser must change together, since the text is their only link.
 */
#include "session/diagnostic_session.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "debug/engine_revision.h"
#include "debug/replay_hash.h"
#include "gba/env_switch.h"
#include "session/session_options.h"

namespace velantric {

namespace fs = std::filesystem;

std::string diagnostic_program_folder(int argc, const char* const* argv) {
  const std::string program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  const fs::path parent = fs::path(program).parent_path();
  // "bin/game" gives "bin"; a bare "game", or no argument at all, gives ".".
  return parent.empty() ? "." : parent.string();
}

DiagnosticReplayConfig diagnostic_replay_config(const DiagnosticSessionInputs& in) {
  DiagnosticReplayConfig config;
  const std::string folder = diagnostic_program_folder(in.argc, in.argv);
  const char* dir = std::getenv("VELANTRIC_DIAGNOSTICS_DIR");
  // A variable that is set but empty counts as unset.
  config.directory = dir != nullptr && dir[0] != '\0' ? dir : (fs::path(folder) / "diagnostics" / "replays").string();
  const std::string program = in.argc > 0 && in.argv[0] != nullptr ? in.argv[0] : "";
  config.session_name = fs::path(program).stem().string();
  if (config.session_name.empty()) config.session_name = "velantric";
  config.rom_identity = in.rom_sha1;
  config.engine_revision = diagnostic_engine_revision();
  config.executable_hash = diagnostic_executable_hash();
  config.build_name = in.title != nullptr && in.title[0] != '\0' ? in.title : "velantric";
  // Each pair is a source path and the suffix of its copy.
  config.copied_sidecars = {{(fs::path(folder) / "config.ini").string(), ".config.ini"},
                            {in.game_config_path, ".game.toml"},
                            {(fs::path(folder) / "mods" / "state.toml").string(), ".mods.toml"},
                            {in.save_path, ".sav"}};
  std::string args;
  for (int i = 0; i < in.argc; ++i) {
    if (in.argv[i] != nullptr) args += in.argv[i];
    // Ends each argument with a newline, even a null one, which keeps its place as an empty line.
    args += '\n';
  }
  // Unlike the copied pairs, the first element here is the content itself, not a path.
  config.written_sidecars = {{args, ".args.txt"}};
  config.checkpoint_budget = diagnostic_checkpoint_budget(std::getenv("VELANTRIC_DIAGNOSTICS_HISTORY_MIB"));
  return config;
}

std::uint64_t diagnostic_checkpoint_budget(const char* value) {
  constexpr std::uint64_t kDefault = std::uint64_t{256} << 20;
  std::int32_t mib = 0;
  // Values out of range are not clamped: "4" gives the default 256 MiB, not 8.
  if (value == nullptr || !parse_int(value, &mib) || mib < 8 || mib > 4096) return kDefault;
  return static_cast<std::uint64_t>(mib) << 20;
}

bool diagnostic_recording_wanted(bool setting, int mod_choice, const char* env) {
  bool wanted = setting;
  // A negative choice leaves the setting alone, while 0 switches recording off even if the setting
  // is on.
  if (mod_choice >= 0) wanted = mod_choice != 0;
  return switch_text_or(env, wanted);
}

std::string diagnostic_timing_text(const RuntimeTimingContext& ctx) {
  // Five numbers of at most 20 characters and four spaces make 104, so the text fits.
  char text[128];
  std::snprintf(text, sizeof text, "%llu %llu %llu %llu %lld", static_cast<unsigned long long>(ctx.cycles),
                static_cast<unsigned long long>(ctx.vblank_starts),
                static_cast<unsigned long long>(ctx.yielded_vblank_start),
                static_cast<unsigned long long>(ctx.pending_cycles), static_cast<long long>(ctx.event_budget));
  return text;
}

bool parse_diagnostic_timing(const std::string& text, RuntimeTimingContext& ctx) {
  unsigned long long cycles = 0, vblanks = 0, yielded = 0, pending = 0;
  long long budget = 0;
  // Reads into locals, so `ctx` stays unchanged on failure.
  if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %lld", &cycles, &vblanks, &yielded, &pending, &budget) != 5) {
    return false;
  }
  ctx.cycles = cycles;
  ctx.vblank_starts = vblanks;
  ctx.yielded_vblank_start = yielded;
  ctx.pending_cycles = pending;
  ctx.event_budget = budget;
  // The text does not carry this field, so it is reset rather than left over from before.
  ctx.overclock_remainder = 0;
  return true;
}

std::string format_native_keys(const std::vector<std::uint64_t>& keys) {
  std::string text;
  for (std::uint64_t key : keys) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(key));
    if (!text.empty()) text.push_back(' ');
    text += hex;
  }
  return text;
}

bool parse_native_keys(const std::string& text, std::vector<std::uint64_t>& keys, std::string& error) {
  keys.clear();
  std::uint64_t value = 0;
  bool in_number = false;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= 0) {
      // Shifts in one digit: "1f" becomes 1, then 1 * 16 + 15 = 31.
      value = value * 16 + static_cast<std::uint64_t>(digit);
      in_number = true;
    } else if (c == ' ') {
      // The flag tells a key of 0 from no key, so "0" is stored while doubled or leading spaces
      // add nothing.
      if (in_number) keys.push_back(value);
      value = 0;
      in_number = false;
    } else {
      // Drops the keys read so far, so a failure never leaves a partial list.
      keys.clear();
      error = "invalid native-set record";
      return false;
    }
  }
  // The last key has no space after it to store it. Empty text succeeds with an empty list,
  // matching what format_native_keys writes for one.
  if (in_number) keys.push_back(value);
  return true;
}

}  // namespace velantric
