// Driving the guest's keys without a player: key-input recordings and their
// replay, the assist script of timed fast-forward, rewind and slot requests,
// and the fixed demo key patterns of headless runs.
//
// Recording file ("# velantric-keyinput-v1"): two header lines, then one
// record "<frame>,0x<KKKK>" per change of the key word (active-low, 10 bits,
// four upper-case hexadecimal digits). Readers skip empty lines and lines
// beginning with "#"; the last record of a frame wins on replay.
//
// Key words are the console's KEYINPUT: bits 0-9 are A, B, Select, Start,
// Right, Left, Up, Down, R, L; a clear bit is a pressed key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "session/session_states.h"

namespace velantric {

// ---- Recording ------------------------------------------------------------

class InputRecorder {
 public:
  InputRecorder() = default;
  ~InputRecorder();
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // Creates (truncates) the file and writes the header; false when it
  // cannot be created.
  bool open(const std::string& path);
  bool active() const { return file_ != nullptr; }
  // One look at the key words at frame `frame`: writes a record when nothing
  // was written yet or the combined word changed. A failed write is
  // reported on standard error at its 1st, 2nd, 4th ... occurrence.
  void record(uint64_t frame, uint16_t player_keys, uint16_t synthesized_keys);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool written_ = false;
  uint16_t last_ = 0x03FF;
  OccurrenceReport failures_;
};

// ---- Replay ---------------------------------------------------------------

struct InputTraceEvent {
  uint64_t frame = 0;
  uint16_t keys = 0x03FF;  // active-low, below 0x400
};

// Parses a recording's text. On failure returns false with `error` set to
// the message ("invalid input trace line: <line>" or "input trace has no
// events: <name>"), `name` being the file's path.
bool parse_input_trace(const std::string& text, const std::string& name,
                       std::vector<InputTraceEvent>* events, std::string* error);

class InputReplay {
 public:
  void start(std::vector<InputTraceEvent> events) {
    events_ = std::move(events);
    cursor_ = 0;
  }
  bool active() const { return !events_.empty(); }
  size_t size() const { return events_.size(); }
  // The key word for frame `frame` (the last event at or before it), or
  // nullopt before the first event.
  std::optional<uint16_t> keys_at(uint64_t frame);

 private:
  std::vector<InputTraceEvent> events_;
  size_t cursor_ = 0;
};

// ---- Assist script --------------------------------------------------------

enum AssistAction : int32_t {
  kAssistFastOn = 0,
  kAssistFastOff = 1,
  kAssistSave = 2,
  kAssistLoad = 3,
  kAssistRewind = 4,
};

struct AssistScriptEvent {
  uint64_t pump = 0;  // >= 1
  int32_t action = kAssistFastOn;
  int32_t slot = 0;  // 1..10 for save and load
  std::string text;  // the action as written
};

// Parses "<pump>:<action>;..." (actions "fast_on", "fast_off", "rewind",
// "save<N>", "load<N>"; pump numbers from 1, never decreasing; a ";" at the
// very end is allowed). On failure `bad_part` holds the refused part.
bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>* events,
                         std::string* bad_part);

// What the events due at one pump ask for.
struct AssistRequests {
  int32_t save_slot = 0;
  int32_t load_slot = 0;
  bool rewind = false;
  bool fast_forward = false;  // the script's fast-forward flag after the events
};

class AssistScript {
 public:
  void start(std::vector<AssistScriptEvent> events) { events_ = std::move(events); }
  bool active() const { return !events_.empty(); }
  // Counts one pump and applies every event now due, in script order,
  // printing "assist_script_event" for each.
  AssistRequests pump();

 private:
  std::vector<AssistScriptEvent> events_;
  size_t cursor_ = 0;
  uint64_t pumps_ = 0;
  bool fast_ = false;
};

// ---- Demo keys ------------------------------------------------------------

// The key word (active-low) of the boss strategy `strategy` at frame offset
// `a` into the fight.
uint16_t boss_strategy_keys(const std::string& strategy, uint64_t a);

// The key word (active-low) of demo mode `mode` at frame `frame`, with the
// boss strategy `strategy` for "campaign-clear".
uint16_t demo_keys(const std::string& mode, const std::string& strategy, uint64_t frame);

}  // namespace velantric

namespace velantric {

// The key drivers a session sets up from the environment.
struct InputDrivers {
  InputRecorder recorder;  // VELANTRIC_INPUT_RECORD
  InputReplay replay;      // VELANTRIC_INPUT_REPLAY
  AssistScript script;     // VELANTRIC_ASSIST_SCRIPT
  // VELANTRIC_DEMO_INPUT (headless only) and VELANTRIC_BOSS_STRATEGY.
  bool demo = false;
  std::string demo_mode;
  std::string boss_strategy = "kervo_attempt";
  bool demo_applied = false;
  uint64_t demo_last_frame = 0;

  // Any of them drives the keys (the headless present hook stays off).
  bool drives_keys() const { return recorder.active() || replay.active() || demo; }
};

// Reads the variables through `get` and sets the drivers up, printing the
// status lines (unless quiet) and, on a failure, its message; false then.
bool set_up_input_drivers(InputDrivers& drivers, bool windowed, bool quiet,
                          const char* (*get)(const char*));

}  // namespace velantric
