// The session's side of diagnostic replays, the parts that do not need a
// running machine: the recording settings built from the command line and
// the environment, the decision whether a session records, and the text
// forms of the timing context and of self-heal module key lists that the
// replay host callbacks exchange with the recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/diagnostic_replay.h"
#include "runtime/session_timing.h"

namespace velantric {

// What the session knows when it fills the recording settings.
struct DiagnosticSessionInputs {
  int argc = 0;
  const char* const* argv = nullptr;
  const char* title = nullptr;      // the game's title; "velantric" when null or empty
  std::string game_config_path;     // the session's TOML configuration file
  std::string save_path;            // the cartridge save file
  std::string rom_sha1;             // lower-case SHA-1 of the cartridge image
};

// The folder of the program: the parent of argv[0], "." when it has none.
std::string diagnostic_program_folder(int argc, const char* const* argv);

// The settings: folder from VELANTRIC_DIAGNOSTICS_DIR (else <program
// folder>/diagnostics/replays), session name argv[0]'s stem, BUILD words,
// the four copied sidecars, the ".args.txt" text and the checkpoint budget.
DiagnosticReplayConfig diagnostic_replay_config(const DiagnosticSessionInputs& in);

// 256 MiB, or N MiB when `value` is a whole integer N from 8 to 4096.
std::uint64_t diagnostic_checkpoint_budget(const char* value);

// Whether the user's settings ask for recording: `setting` (config.ini),
// replaced by a mod's opt-in when `mod_choice` is 0 or more, replaced by
// VELANTRIC_DIAGNOSTICS (`env`) when that is set and not empty.
bool diagnostic_recording_wanted(bool setting, int mod_choice, const char* env);

// The five timing numbers as the T record holds them, and back; parsing
// fails when fewer than five numbers are read.
std::string diagnostic_timing_text(const RuntimeTimingContext& ctx);
bool parse_diagnostic_timing(const std::string& text, RuntimeTimingContext& ctx);

// Module keys as lower-case hexadecimal separated by single spaces, and
// back; a character that is neither a hexadecimal digit nor a space gives
// "invalid native-set record".
std::string format_native_keys(const std::vector<std::uint64_t>& keys);
bool parse_native_keys(const std::string& text, std::vector<std::uint64_t>& keys, std::string& error);

}  // namespace velantric
