/*
 * Builds the Args record a session runs by from several sources, each written over the one before.
 * load_session_options starts from the game's defaults, scans the command line for the
 * configuration file's name, applies that file, parses the command line over it and then settles
 * what depends on several options at once. The window, mod and environment steps are separate
 * calls that adjust the same record afterwards. Fields ending in "_set" or "_explicit" remember
 * that the player made a choice, so that later steps can leave it alone. The number parsers accept
 * a whole text or fail, and leave their output untouched on failure.
 */
#include "session/session_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/env_switch.h"
#include "runtime/dispatch.h"
#include "session/game_config.h"

// SHA-1 of the retail console BIOS image; a build may name another.
#ifndef VELANTRIC_RETAIL_BIOS_SHA1
#define VELANTRIC_RETAIL_BIOS_SHA1 "300c20df6731a33952ded8c436f7f186d25d3492"
#endif

namespace velantric {

// default_args lowers the case, so a build may define the digest in either case.
const char* const kRetailBiosSha1 = VELANTRIC_RETAIL_BIOS_SHA1;

// sizeof counts the terminator, hence the minus one: "--rom" takes 6 bytes and has length 5. This
// works for string literals; a pointer would give the pointer's size.
#define VALUE_FLAG(text)   \
  CliValueFlag {           \
    text, sizeof(text) - 1 \
  }
// Both passes over the command line depend on this table: prescan_config_path skips the values of
// these options, and ValueFetcher refuses an option that is not listed. A new option with a value
// needs an entry here, a larger kCliValueFlagCount and a place in parse_cli.
const CliValueFlag kCliValueFlags[kCliValueFlagCount] = {
    VALUE_FLAG("--config"),
    VALUE_FLAG("--bios"),
    VALUE_FLAG("--rom"),
    VALUE_FLAG("--bios-sha1"),
    VALUE_FLAG("--rom-sha1"),
    VALUE_FLAG("--rom-crc32"),
    VALUE_FLAG("--steps"),
    VALUE_FLAG("--frames"),
    VALUE_FLAG("--scale"),
    VALUE_FLAG("--tcp"),
    VALUE_FLAG("--tcp-observe"),
    VALUE_FLAG("--dump-bmp"),
    VALUE_FLAG("--dump-png"),
    VALUE_FLAG("--load-state"),
    VALUE_FLAG("--dump-state"),
    VALUE_FLAG("--view-width"),
    VALUE_FLAG("--widescreen"),
    VALUE_FLAG("--save"),
    VALUE_FLAG("--save-path"),
    VALUE_FLAG("--gyro-sensitivity"),
    VALUE_FLAG("--sharp-filter"),
    VALUE_FLAG("--linear-filter"),
    VALUE_FLAG("--affine-filter"),
    VALUE_FLAG("--internal-resolution"),
    VALUE_FLAG("--screen"),
    VALUE_FLAG("--volume"),
    VALUE_FLAG("--replay-diagnostic"),
    VALUE_FLAG("--state-dir"),
};
#undef VALUE_FLAG

// Compares the whole argument, so a form such as "--name=value" does not match.
bool is_cli_value_flag(std::string_view arg) {
  for (const CliValueFlag& flag : kCliValueFlags) {
    if (arg == std::string_view(flag.name, flag.length)) return true;
  }
  return false;
}

// Accepts leading spaces and a sign but nothing after the digits: " 12" is 12, "010" is 10,
// "-0x10" is -16, and "12 " fails.
bool parse_int(std::string_view text, int32_t* out) {
  // strtoll needs a terminated copy; an embedded NUL stops the conversion
  // early and so fails the whole-text rule.
  const std::string copy(text);
  const char* begin = copy.c_str();
  // Decimal unless the digits start with "0x": a leading zero is not octal.
  size_t digits = 0;
  while (digits < copy.size() && std::isspace(static_cast<unsigned char>(copy[digits]))) ++digits;
  // Steps over the sign just to find the prefix; strtoll reads the text again from its start and
  // handles the sign itself.
  if (digits < copy.size() && (copy[digits] == '+' || copy[digits] == '-')) ++digits;
  const bool hexadecimal = copy.compare(digits, 2, "0x") == 0 || copy.compare(digits, 2, "0X") == 0;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it, so an old ERANGE would reject a good
  // number below.
  errno = 0;
  const long long value = std::strtoll(begin, &end, hexadecimal ? 16 : 10);
  // The first test catches a text without digits, the second anything left over after them.
  if (end == begin || static_cast<size_t>(end - begin) != copy.size()) return false;
  // ERANGE covers numbers too large for long long; the other tests cover those that fit there but
  // not in 32 bits, such as 2147483648.
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// Same whole-text rule as parse_int.
bool parse_float(std::string_view text, float* out) {
  const std::string copy(text);
  const char* begin = copy.c_str();
  char* end = nullptr;
  const float value = std::strtof(begin, &end);
  if (end == begin || static_cast<size_t>(end - begin) != copy.size()) return false;
  // strtof reads "inf" and "nan" as numbers and turns an overflow such as "1e50" into infinity;
  // all of these are refused here.
  if (!std::isfinite(value)) return false;
  *out = value;
  return true;
}

// Reads hexadecimal with or without "0x" and takes neither sign nor spaces.
bool parse_hex32(std::string_view text, uint32_t* out) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  // Reached after the prefix is removed, so a bare "0x" fails as well.
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * 16 + static_cast<uint64_t>(digit);
    // Tested at each digit, so the 64-bit value cannot overflow however long the text is.
    // "1FFFFFFFF" is refused at its ninth digit.
    if (value > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// A result of 0 can mean either a written zero or an unreadable text; callers that must tell them
// apart need parse_hex32.
uint32_t parse_hex32_or_zero(std::string_view text) {
  uint32_t value = 0;
  return parse_hex32(text, &value) ? value : 0;
}

std::string trim(std::string_view text) {
  // isspace is undefined for negative values, which a plain char above 127 can be, hence the cast.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && space(text[begin])) ++begin;
  while (end > begin && space(text[end - 1])) --end;
  // A text of nothing but spaces leaves begin equal to end and gives an empty string.
  return std::string(text.substr(begin, end - begin));
}

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The lowest layer of the settings. A null or empty text, or a CRC of 0, counts as not given and
// leaves the default of Args in place.
Args default_args(const RunOptions& options) {
  Args args;
  if (options.title != nullptr && options.title[0] != '\0') args.short_name = options.title;
  // The BIOS image the program carries the translation of, else the retail one.
  args.bios_sha1 = lower_ascii(g_runtime_translated_bios_sha1 != nullptr
                                   ? g_runtime_translated_bios_sha1
                                   : kRetailBiosSha1);
  if (options.expected_rom_sha1 != nullptr && options.expected_rom_sha1[0] != '\0') {
    args.rom_sha1 = lower_ascii(options.expected_rom_sha1);
  }
  if (options.expected_rom_crc32 != 0) args.rom_crc32 = options.expected_rom_crc32;
  return args;
}

// Finds the configuration file before the real parse, because the file must be applied first for
// the command line to override it. It reports no errors, as parse_cli walks the same arguments
// later. When several files are named the last one wins.
bool prescan_config_path(int argc, const char* const* argv, Args& args) {
  bool named = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A "--config" at the very end has no value and is passed over here; parse_cli then reports
    // it.
    const bool has_next = i + 1 < argc;
    if (arg == "--config" && has_next) {
      args.config_path = argv[++i];
      named = true;
    } else if (has_next && is_cli_value_flag(arg)) {
      // Skips the option's value, which could otherwise pass for a bare file name: in "--rom
      // game.gba my.cfg" only my.cfg is the configuration.
      ++i;
    } else if (!arg.empty() && arg[0] != '-') {
      args.config_path = std::string(arg);
      named = true;
    }
  }
  // Tells apply_game_config whether the path was the player's choice or a default.
  return named;
}

namespace {

// Hands out the value of a value-taking option: the next argument, whatever
// it begins with.
class ValueFetcher {
 public:
  // The index is the caller's own loop variable, so fetching a value also moves the parse loop
  // past it.
  ValueFetcher(std::string* error, int* index, int argc, const char* const* argv)
      : error_(error), index_(index), argc_(argc), argv_(argv) {}

  // Returns a pointer into argv, or null with the error text already set.
  const char* operator()(std::string_view option) {
    // Fails even when a value follows, so an option left out of the table shows up at its first
    // use. Otherwise prescan_config_path could mistake its value for a configuration file.
    if (!is_cli_value_flag(option)) {
      *error_ = "internal: value flag " + std::string(option) + " is missing from kCliValueFlags";
      return nullptr;
    }
    if (*index_ + 1 < argc_) {
      ++*index_;
      return argv_[*index_];
    }
    *error_ = "missing value for " + std::string(option);
    return nullptr;
  }

 private:
  std::string* error_;
  int* index_;
  int argc_;
  const char* const* argv_;
};

// Largest widescreen margin N for which 240 + 2N still fits in an int32.
constexpr int32_t kMaxWidescreenMargin = (INT32_MAX - 240) / 2;

// Integer option with an inclusive range and one message for both a value
// that does not parse and one outside the range.
bool read_ranged(const char* value, int32_t lo, int32_t hi, int32_t* out) {
  // Parsed into a local so that a value outside the range does not reach the caller's field.
  int32_t parsed = 0;
  if (!parse_int(value, &parsed) || parsed < lo || parsed > hi) return false;
  *out = parsed;
  return true;
}

}  // namespace

// Applies the arguments from left to right, so a later option overrides an earlier one. It stops
// at the first error with the message set, and args then keeps what was read up to that point.
bool parse_cli(int argc, const char* const* argv, Args& args, std::string* error) {
  int i = 1;
  ValueFetcher fetch(error, &i, argc, argv);
  auto fail = [&](const char* message) {
    *error = message;
    return false;
  };

  // Options that only consume or store their value as it is.
  struct PathOption {
    const char* name;
    std::string Args::*field;
  };
  // Two spellings may share a field, as --save and --save-path do. Every name here must also be in
  // kCliValueFlags, or fetch rejects it.
  static const PathOption kPathOptions[] = {
      {"--rom", &Args::rom_path},
      {"--bios", &Args::bios_path},
      {"--dump-bmp", &Args::dump_bmp_path},
      {"--dump-png", &Args::dump_png_path},
      {"--dump-state", &Args::dump_state_path},
      {"--load-state", &Args::load_state_path},
      {"--state-dir", &Args::state_dir},
      {"--replay-diagnostic", &Args::replay_diagnostic_path},
      {"--save", &Args::save_path},
      {"--save-path", &Args::save_path},
      {"--screen", &Args::screen},
  };
  // Switches without a value.
  struct SwitchOption {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything and work on the Args
    // they are given.
    void (*apply)(Args&);
  };
  static const SwitchOption kSwitches[] = {
      {"--resize-view",
       [](Args& a) {
         a.resize_view = true;
         // Lets decide_after_parse tell a choice on the command line from a value that was already
         // there.
         a.resize_view_set = true;
       }},
      {"--no-resize-view",
       [](Args& a) {
         a.resize_view = false;
         a.resize_view_set = true;
       }},
      {"--touch-emulation", [](Args& a) { a.touch_emulation = true; }},
      {"--view-density", [](Args& a) { a.view_density = true; }},
      {"--fullscreen", [](Args& a) { a.fullscreen = 1; }},
      {"--quiet", [](Args& a) { a.quiet = true; }},
      {"--bios-hle", [](Args& a) { a.bios_hle = true; }},
      {"--no-bios-hle", [](Args& a) { a.bios_hle = false; }},
      {"--bios-hle-keep-intro", [](Args& a) { a.bios_hle_keep_intro = true; }},
      {"--bios-skip-intro", [](Args& a) { a.bios_skip_intro = 1; }},
      {"--no-bios-skip-intro", [](Args& a) { a.bios_skip_intro = 0; }},
      {"--uncapped", [](Args& a) { a.uncapped = true; }},
      {"--window",
       [](Args& a) {
         a.window = true;
         // Keeps apply_window_decision from replacing the player's choice with its default;
         // --no-window sets it for the same reason.
         a.window_explicit = true;
         a.quiet = true;
       }},
      {"--no-window",
       [](Args& a) {
         a.window = false;
         a.window_explicit = true;
       }},
      {"--help", [](Args&) {}},
      {"-h", [](Args&) {}},
  };

  // fetch advances i as well, so one turn uses up an option together with its value.
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];

    bool handled = false;
    for (const SwitchOption& option : kSwitches) {
      if (arg == option.name) {
        option.apply(args);
        handled = true;
        break;
      }
    }
    if (handled) continue;
    for (const PathOption& option : kPathOptions) {
      if (arg == option.name) {
        const char* value = fetch(arg);
        if (value == nullptr) return false;
        args.*option.field = value;
        handled = true;
        break;
      }
    }
    if (handled) continue;

    // The bare --fullscreen was handled as a switch meaning mode 1. This form carries its value in
    // the same argument and so needs no entry in kCliValueFlags; an empty value fails to parse.
    constexpr std::string_view kFullscreenEq = "--fullscreen=";
    if (arg.substr(0, kFullscreenEq.size()) == kFullscreenEq) {
      int32_t mode = 0;
      if (!parse_int(arg.substr(kFullscreenEq.size()), &mode) || mode < 0 || mode > 2) {
        return fail("invalid --fullscreen value (expected 0..2)");
      }
      args.fullscreen = mode;
      continue;
    }

    if (arg == "--config") {
      // The file was found by the pre-scan and applied before this parse. Fetching here steps over
      // the name and reports a missing one.
      if (fetch(arg) == nullptr) return false;
    } else if (arg == "--rom-sha1" || arg == "--bios-sha1") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      (arg == "--rom-sha1" ? args.rom_sha1 : args.bios_sha1) = lower_ascii(value);
    } else if (arg == "--rom-crc32") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!parse_hex32(value, &args.rom_crc32)) {
        return fail("invalid --rom-crc32 value (expected up to 8 hexadecimal digits)");
      }
    } else if (arg == "--steps") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      // Zero and negative counts are accepted; Session::main_loop turns both into a budget of no
      // steps.
      if (!parse_int(value, &args.steps)) return fail("invalid --steps value");
      args.steps_set = true;
    } else if (arg == "--frames") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      // With 0 a headless run still takes one turn of the main loop, because the limit is tested
      // after the step.
      if (!read_ranged(value, 0, INT32_MAX, &args.frames)) {
        return fail("invalid --frames value (expected 0..2147483647)");
      }
      args.frames_set = true;
    } else if (arg == "--scale") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!parse_int(value, &args.scale)) return fail("invalid --scale value");
    } else if (arg == "--tcp") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!read_ranged(value, 1, 65535, &args.tcp_port)) {
        return fail("invalid --tcp value (expected 1..65535)");
      }
      // The port chosen here also makes apply_window_decision leave the window settings alone.
      args.quiet = true;
    } else if (arg == "--tcp-observe") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!read_ranged(value, 1, 65535, &args.tcp_observe_port)) {
        return fail("invalid --tcp-observe port");
      }
    } else if (arg == "--view-width") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      // 240 is the native width and so the lower limit. --widescreen writes the same field, and
      // the later of the two counts.
      if (!read_ranged(value, 240, INT32_MAX, &args.view_width)) {
        return fail("invalid --view-width value (expected >= 240)");
      }
    } else if (arg == "--widescreen") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      int32_t margin = 0;
      if (!read_ranged(value, 0, kMaxWidescreenMargin, &margin)) {
        return fail("invalid --widescreen value (expected >= 0)");
      }
      // The margin is added on both sides: 93 gives 240 + 186 = 426. The limit in read_ranged
      // keeps this sum within int32.
      args.view_width = 240 + 2 * margin;
    } else if (arg == "--volume") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!read_ranged(value, 0, 100, &args.volume)) {
        return fail("invalid --volume value (expected 0..100)");
      }
    } else if (arg == "--linear-filter") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      int32_t on = 0;
      if (!parse_int(value, &on)) return fail("invalid --linear-filter value (expected 0 or 1)");
      args.linear_filter = on != 0;
    } else if (arg == "--sharp-filter" || arg == "--affine-filter") {
      const bool sharp = arg == "--sharp-filter";
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      int32_t on = 0;
      if (!read_ranged(value, 0, 1, &on)) {
        return fail(sharp ? "invalid --sharp-filter value (expected 0 or 1)"
                          : "invalid --affine-filter value (expected 0 or 1)");
      }
      (sharp ? args.sharp_filter : args.affine_filter) = on != 0;
    } else if (arg == "--internal-resolution") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      if (!read_ranged(value, 1, 16, &args.internal_resolution)) {
        return fail("--internal-resolution must be from 1 through 16");
      }
      // Marks the value as the player's, so apply_mod_overrides does not replace it.
      args.internal_resolution_set = true;
    } else if (arg == "--gyro-sensitivity") {
      const char* value = fetch(arg);
      if (value == nullptr) return false;
      float sensitivity = 0.0f;
      // The same limits as the menu's gyro row. A NaN would slip through both comparisons, but
      // parse_float has already refused it.
      if (!parse_float(value, &sensitivity) || sensitivity < 0.25f || sensitivity > 4.0f) {
        return fail("invalid --gyro-sensitivity value (expected 0.25..4.00)");
      }
      args.gyro_sensitivity = sensitivity;
    } else if (!arg.empty() && arg[0] != '-') {
      // A bare argument names the configuration file; the pre-scan took it.
    } else {
      *error = "unknown argument " + std::string(arg);
      return false;
    }
  }
  return true;
}

// Settles what needs both the parsed arguments and the game's options. It prints nothing: its
// message is appended to log, which may be null.
PostParseDecisions decide_after_parse(Args& args, const RunOptions& options, std::string* log) {
  PostParseDecisions decisions;

  decisions.gyro_calibration = effective_gyro_calibration(options);
  if (decisions.gyro_calibration != 1.0f && options.gyro_supported != 0 && log != nullptr) {
    char line[160];
    // Computed for the message alone; the player's factor and the calibration stay separate in
    // args and decisions. A setting of 1.50 with a calibration of 0.80 is shown as 1.20.
    const float effective = args.gyro_sensitivity * decisions.gyro_calibration;
    std::snprintf(line, sizeof(line),
                  "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n",
                  static_cast<double>(args.gyro_sensitivity),
                  static_cast<double>(decisions.gyro_calibration), static_cast<double>(effective));
    *log += line;
  }

  decisions.netplay_active = netplay_active(options);

  // Games without widescreen support skip this and keep resize_view as parsed.
  if (options.widescreen_supported != 0) {
    // Only a command-line choice the game lets the player make is final.
    const bool decided =
        args.resize_view_set && (args.resize_view ? options.resize_view_selectable != 0
                                                  : options.extended_view_selectable != 0);
    // An undecided view starts as off, and the flag lets apply_mod_overrides choose later. Asking
    // for --resize-view in a game that does not make it selectable ends up here too.
    if (!decided) {
      args.resize_view = false;
      decisions.resize_view_undecided = true;
    }
  }

  // Netplay forces the filter off in the decisions, while args.affine_filter keeps what was asked
  // for.
  decisions.affine_filter_enabled = decisions.netplay_active ? false : args.affine_filter;
  return decisions;
}

// Replaces args completely and prints nothing; messages and errors travel in the result. After a
// failure args may be half filled and should not be used.
ConfigPhaseResult load_session_options(int argc, const char* const* argv, const RunOptions& options,
                                       Args& args) {
  ConfigPhaseResult result;
  args = default_args(options);
  // The result decides how a missing file is treated: one the player named earns a warning, and
  // the start-up goes on in either case.
  const bool named = prescan_config_path(argc, argv, args);

  std::string error;
  switch (apply_game_config(args, named, &error)) {
    case ConfigFileStatus::kFailed:
      result.status = ConfigPhaseStatus::kFailed;
      result.error = error;
      return result;
    case ConfigFileStatus::kMissingNamed:
      result.log += "[velantric:runtime] warning: configuration file " + args.config_path +
                    " not found; going on without it\n";
      break;
    case ConfigFileStatus::kApplied:
    case ConfigFileStatus::kNoFile: break;
  }

  // Runs after the file has been applied, which is what gives the command line the last word over
  // it.
  if (!parse_cli(argc, argv, args, &error)) {
    result.status = ConfigPhaseStatus::kFailed;
    result.error = error;
    return result;
  }
  result.decisions = decide_after_parse(args, options, &result.log);
  return result;
}

// Returns 0, or 1 after printing the error. The decisions pointer may be null and is not written
// on failure.
int configure_session(int argc, const char* const* argv, const RunOptions& options, Args& args,
                      PostParseDecisions* decisions) {
  const ConfigPhaseResult result = load_session_options(argc, argv, options, args);
  // Printed before the failure check, so a warning about a missing configuration file still
  // appears ahead of a later error.
  if (!result.log.empty()) std::fputs(result.log.c_str(), stderr);
  if (result.status == ConfigPhaseStatus::kFailed) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", result.error.c_str());
    return 1;
  }
  if (decisions != nullptr) *decisions = result.decisions;
  return 0;
}

void apply_window_decision(Args& args, bool window_available, bool netplay_is_active) {
  // Runs bounded by steps or frames, runs with a --tcp port and netplay keep their window settings
  // as they are.
  if (args.steps_set || args.frames_set || args.tcp_port >= 1 || netplay_is_active) return;
  if (!args.window_explicit && window_available) {
    args.window = true;
    args.quiet = true;
  }
  // A headless run with nothing to play back would have no end, so it gets a limit of one frame: a
  // lone --no-window leads here. A diagnostic replay is left without this limit.
  if (!args.window && args.replay_diagnostic_path.empty()) {
    args.frames = 1;
    args.frames_set = true;
  }
}

// Gives a mod's wishes priority over values from lower layers, but not over a resolution set on
// the command line or a view already decided.
void apply_mod_overrides(Args& args, bool mods_active, int32_t mod_internal_resolution,
                         std::optional<bool> mod_adaptive_view, bool resize_view_undecided) {
  if (!mods_active) return;
  // Zero means that no mod asked for a resolution.
  if (mod_internal_resolution > 0 && !args.internal_resolution_set) {
    args.internal_resolution = mod_internal_resolution;
  }
  if (resize_view_undecided && mod_adaptive_view.has_value()) {
    args.resize_view = *mod_adaptive_view;
  }
}

namespace {

// Leading decimal digits as atoi reads them, saturating instead of
// overflowing.
int64_t leading_decimal(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  // The pointer moves past a sign only if there is one; a minus is remembered for the return.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    // Once the value reaches INT32_MAX further digits are read but not added, so it stays far from
    // the int64 limit and still lies above any valid port. Text after the digits is ignored:
    // "8080x" gives 8080, and a text without digits gives 0.
    if (value < INT32_MAX) value = value * 10 + (*text - '0');
    ++text;
  }
  return negative ? -value : value;
}

}  // namespace

// Overwrites whatever args holds when it is called, without looking at the "_set" fields, so the
// place of this call in the start-up decides what it overrides. The lookup function returns null
// for a variable that is not set.
void apply_environment_overrides(Args& args, const RunOptions& options, const EnvLookup& lookup) {
  // Switch form: unset changes nothing; set, it is on unless empty or "0...".
  auto read_switch = [&](const char* name, bool* field) {
    const char* value = lookup(name);
    // The return value says whether the variable was present, not whether it was on.
    if (value == nullptr) return false;
    *field = switch_text_on(value);
    return true;
  };

  read_switch("VELANTRIC_BIOS_HLE", &args.bios_hle);
  read_switch("VELANTRIC_BIOS_HLE_KEEP_INTRO", &args.bios_hle_keep_intro);
  bool skip = false;
  // Goes through a local bool so that the field is written only when the variable is present, and
  // keeps its earlier value otherwise.
  if (read_switch("VELANTRIC_BIOS_SKIP_INTRO", &skip)) args.bios_skip_intro = skip ? 1 : 0;
  // For a widescreen game this variable is ignored, as decide_after_parse and the mods settle the
  // view there.
  if (options.widescreen_supported == 0) read_switch("VELANTRIC_RESIZE_VIEW", &args.resize_view);
  read_switch("VELANTRIC_TOUCH_EMULATION", &args.touch_emulation);
  read_switch("VELANTRIC_VIEW_DENSITY", &args.view_density);

  if (const char* value = lookup("VELANTRIC_TCP_OBSERVE")) {
    const int64_t port = leading_decimal(value);
    // A port outside the range is dropped silently, whereas --tcp-observe reports an error.
    if (port >= 1 && port <= 65535) args.tcp_observe_port = static_cast<int32_t>(port);
  }
  if (const char* value = lookup("VELANTRIC_VIEW_ZOOM")) {
    const double zoom = std::strtod(value, nullptr);
    // Text that is not a number reads as 0 and a NaN fails both comparisons, so either leaves the
    // zoom unchanged.
    if (zoom >= 0.25 && zoom <= 4.0) args.view_zoom = static_cast<float>(zoom);
  }
}

}  // namespace velantric
