// The session options record and how it is filled: built-in defaults (some
// taken from the game's run options), the per-game configuration file and its
// overlays, then the command line, which wins. Start-up later applies the
// window decision and the environment and mod overrides on top.
//
// Everything here reports failures through a status and a message so that it
// can be driven from tests; `configure_session` is the thin wrapper that
// prints the message and gives the session's exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "session/run_options.h"
#include "gba/rom_header.h"

namespace velantric {

// Expected SHA-1 of the console's BIOS image, 40 lower-case hexadecimal
// digits, fixed when the program is built.
extern const char* const kRetailBiosSha1;

struct Args {
  std::string config_path = "game.toml";
  std::string short_name;
  std::string bios_path;
  std::string bios_sha1;
  uint32_t bios_crc32 = 0;
  std::string rom_path;
  std::string rom_sha1;
  uint32_t rom_crc32 = 0;
  std::string save_path;
  std::string state_dir;
  std::optional<gba::SaveType> save_type;
  uint64_t save_size = 0;
  int32_t steps = 0;  // meaningful only when steps_set
  int32_t frames = -1;
  int32_t scale = 3;
  int32_t tcp_port = 0;
  bool steps_set = false;
  bool frames_set = false;
  bool window_explicit = false;
  bool quiet = false;
  bool window = false;
  bool uncapped = false;
  std::string dump_bmp_path;
  std::string dump_png_path;
  std::string load_state_path;
  std::string replay_diagnostic_path;
  std::string dump_state_path;
  std::string screen;
  int32_t fullscreen = 0;
  int32_t volume = 100;
  bool linear_filter = false;
  bool sharp_filter = false;
  int32_t internal_resolution = 1;
  bool internal_resolution_set = false;
  bool affine_filter = false;
  float gyro_sensitivity = 0.25f;
  bool audio_shadow = false;
  bool bios_hle = false;
  bool bios_hle_keep_intro = false;
  int32_t bios_skip_intro = -1;  // -1 not given, 0 keep the intro, 1 skip it
  int32_t view_width = 240;
  bool resize_view = false;
  bool resize_view_set = false;
  bool touch_emulation = false;
  bool view_density = false;
  float view_zoom = 1.0f;
  int32_t tcp_observe_port = 0;
};

// The options that take a value, each listed exactly once; the pre-scan and
// the value fetcher both read this table.
struct CliValueFlag {
  const char* name;
  size_t length;
};
inline constexpr size_t kCliValueFlagCount = 28;
extern const CliValueFlag kCliValueFlags[kCliValueFlagCount];

// True when `arg` is exactly one of the value-taking option names.
bool is_cli_value_flag(std::string_view arg);

// Whole-text conversion of a decimal or "0x" hexadecimal integer (optional
// sign and leading white space; a leading 0 is still decimal). Text outside
// the int32 range fails. Stores only on success.
bool parse_int(std::string_view text, int32_t* out);
// Whole-text conversion as strtof; the result must also be finite. Stores
// only on success.
bool parse_float(std::string_view text, float* out);
// Hexadecimal with an optional 0x/0X prefix. Fails (storing nothing) on an
// empty value, text that is not all hexadecimal digits, or 2^32 or more.
bool parse_hex32(std::string_view text, uint32_t* out);
// parse_hex32, giving 0 where it fails.
uint32_t parse_hex32_or_zero(std::string_view text);
// Removes leading and trailing white space.
std::string trim(std::string_view text);
// tolower on every byte.
std::string lower_ascii(std::string text);

// Step 2: the defaults, three of them from the run options.
Args default_args(const RunOptions& options);

// Step 3: sets `config_path` from the last `--config` value or bare argument.
// Returns whether any argument named a configuration file.
bool prescan_config_path(int argc, const char* const* argv, Args& args);

// Step 5: parses the arguments from index 1 on over `args`. Stops at the first
// bad argument and returns false with `error` set.
bool parse_cli(int argc, const char* const* argv, Args& args, std::string* error);

// Step 6: what follows from the options and the run options alone.
struct PostParseDecisions {
  float gyro_calibration = 1.0f;
  bool netplay_active = false;
  // The command line left the resize-view choice open; the mods' adaptive
  // view decides it during start-up.
  bool resize_view_undecided = false;
  // Value for the machine's affine-filter switch.
  bool affine_filter_enabled = false;
};
// Applies step 6 to `args`. The gyro calibration line, when due, is appended
// to `log` (the wrapper writes it to standard error).
PostParseDecisions decide_after_parse(Args& args, const RunOptions& options, std::string* log);

enum class ConfigPhaseStatus {
  kContinue,  // options are ready; the session goes on
  kFailed,    // `error` holds the message; the session ends with exit code 1
};
struct ConfigPhaseResult {
  ConfigPhaseStatus status = ConfigPhaseStatus::kContinue;
  std::string error;
  // Lines for standard error that do not stop the session (a named
  // configuration file that does not exist, the gyro calibration line).
  std::string log;
  PostParseDecisions decisions;
};

// Steps 2 to 6 of the configuration phase, printing nothing.
ConfigPhaseResult load_session_options(int argc, const char* const* argv, const RunOptions& options,
                                       Args& args);

// The configuration phase as the session runs it: writes the log lines and,
// on failure, "[velantric:runtime] <message>" to standard error. Returns 0 to
// go on, or the exit code 1.
int configure_session(int argc, const char* const* argv, const RunOptions& options, Args& args,
                      PostParseDecisions* decisions);

// The window decision of start-up, taken after the cartridge image has been
// resolved: a bare run opens a window when one is available; a run without a
// window, frame limit, step limit or replay runs exactly one frame. Nothing
// changes when a step or frame limit, a debug-server port or an active netplay
// provider is given.
void apply_window_decision(Args& args, bool window_available, bool netplay_is_active);

// Overrides from the mods, applied right after they are committed.
void apply_mod_overrides(Args& args, bool mods_active, int32_t mod_internal_resolution,
                         std::optional<bool> mod_adaptive_view, bool resize_view_undecided);

// Overrides from the environment, applied after the machine has been built.
// `lookup` returns a variable's value or null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;
void apply_environment_overrides(Args& args, const RunOptions& options, const EnvLookup& lookup);

}  // namespace velantric
