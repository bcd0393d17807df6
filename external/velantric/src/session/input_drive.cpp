/*
 * Produces, records and replays 10-bit active-low key words by frame, and parses the timed
 * requests of the assist script. set_up_input_drivers reads the environment and fills the
 * recorder, replay, script and demo settings; trace and script text is parsed into a local list
 * first, so refused text leaves its driver idle. After that the recorder, replay and demo patterns
 * are asked by frame number, while the script counts its own pumps. Replay and script each keep a
 * cursor that moves forward only, which is why both parsers refuse events that go back in time.
 * The demo patterns keep no state and depend on their arguments alone.
 */
#include "session/input_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "gba/regular_file.h"

namespace velantric {

// ---- Recording ------------------------------------------------------------

InputRecorder::~InputRecorder() {
  // The recorder owns the stream; it is still null when open was not called or failed.
  if (file_ != nullptr) std::fclose(file_);
}

namespace {

// Opens `path` for writing from its start without ever blocking at the open:
// a FIFO (which would wait for a reader), socket or folder there is refused
// before anything is written; a regular file is truncated, and a character
// device (/dev/null) is written as it is.
std::FILE* open_for_recording(const std::string& path) {
  // O_TRUNC is left out because the kind of file is not known yet; ftruncate empties it once fstat
  // shows a regular file. With O_NONBLOCK a FIFO without a reader fails here at once, and one with
  // a reader is turned away by the type check.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  const bool usable = ::fstat(fd, &st) == 0 &&
                      (S_ISCHR(st.st_mode) || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0));
  if (!usable) {
    ::close(fd);
    return nullptr;
  }
  // Non-blocking mode is wanted for the open alone. Left on, a later write to a device could fail
  // with EAGAIN instead of waiting.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // On success the stream takes over the descriptor, so fclose ends both; after a failed fdopen
  // the descriptor still has to be closed here.
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

bool InputRecorder::open(const std::string& path) {
  file_ = open_for_recording(path);
  if (file_ == nullptr) return false;
  path_ = path;
  std::fputs("# velantric-keyinput-v1\n# frame,keyinput_active_low\n", file_);
  std::fflush(file_);
  return true;
}

void InputRecorder::record(uint64_t frame, uint16_t player_keys, uint16_t synthesized_keys) {
  if (file_ == nullptr) return;
  // Active-low words combine with AND, so a key counts as pressed when either source presses it:
  // 0x03FE (A) and 0x03FD (B) give 0x03FC, both held. The mask keeps the value below 0x400, the
  // limit parse_trace_line enforces.
  const uint16_t value = static_cast<uint16_t>(player_keys & synthesized_keys & 0x03FF);
  // The first word is written even when it equals last_'s initial 0x03FF. Without written_, a
  // recording that starts with no key held would have no record there and keys_at would answer
  // nullopt until the first press.
  if (written_ && value == last_) return;
  const bool ok = std::fprintf(file_, "%llu,0x%04X\n", static_cast<unsigned long long>(frame),
                               static_cast<unsigned>(value)) > 0 &&
                  std::fflush(file_) == 0;
  // The word counts as written even after a failure, so the next attempt comes with the next key
  // change and not at every frame.
  written_ = true;
  last_ = value;
  if (!ok) {
    std::clearerr(file_);
    if (failures_.next()) {
      std::fprintf(stderr, "[velantric:runtime] input trace write failed: %s (%llu times)\n",
                   path_.c_str(), static_cast<unsigned long long>(failures_.count()));
    }
  }
}

// ---- Replay ---------------------------------------------------------------

namespace {

// Reads an unsigned number at `*p` in `base` that fits `max`; digits only
// (no sign, no space, no prefix). Moves `*p` past it.
bool read_number(const char** p, int base, unsigned long long max, unsigned long long* out) {
  // strtoull would skip leading spaces and accept a sign, turning "-1" into the largest value, so
  // the first character must already be a digit of the base.
  const unsigned char first = static_cast<unsigned char>(**p);
  if (base == 10 ? !std::isdigit(first) : !std::isxdigit(first)) return false;
  char* end = nullptr;
  // On overflow strtoull returns its largest value, which is also a valid result when max is
  // UINT64_MAX. Only errno tells the two apart, and it must be cleared first. On failure neither
  // *p nor *out has changed.
  errno = 0;
  const unsigned long long value = std::strtoull(*p, &end, base);
  if (errno == ERANGE || value > max) return false;
  *p = end;
  *out = value;
  return true;
}

// "<decimal frame>,0x<hex>" followed by anything.
bool parse_trace_line(const std::string& line, InputTraceEvent* event) {
  const char* p = line.c_str();
  unsigned long long frame = 0;
  unsigned long long keys = 0;
  // "120,0x03FE" gives frame 120 with A pressed: the first number stops at the comma, the three
  // characters ",0x" are stepped over, and 0x3FE passes the 10-bit limit. "120,0x0400" is refused.
  if (!read_number(&p, 10, UINT64_MAX, &frame)) return false;
  if (std::strncmp(p, ",0x", 3) != 0) return false;
  p += 3;
  if (!read_number(&p, 16, 0xFFFFFFFFull, &keys) || keys >= 0x400) return false;
  event->frame = frame;
  event->keys = static_cast<uint16_t>(keys);
  return true;
}

}  // namespace

bool parse_input_trace(const std::string& text, const std::string& name,
                       std::vector<InputTraceEvent>* events, std::string* error) {
  events->clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // Accepts traces with CRLF line ends; a line holding nothing but the carriage return then
    // counts as empty.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    InputTraceEvent event;
    // Equal frames are accepted and a smaller one is refused, since keys_at searches forward only.
    // After a failure the list still holds the events read before the bad line.
    if (!parse_trace_line(line, &event) ||
        (!events->empty() && event.frame < events->back().frame)) {
      *error = "invalid input trace line: " + line;
      return false;
    }
    events->push_back(event);
  }
  // A trace of headers alone is an error, because InputReplay::active() takes an empty list to
  // mean that no replay was set up.
  if (events->empty()) {
    *error = "input trace has no events: " + name;
    return false;
  }
  return true;
}

// Frames are expected in non-decreasing order, as the cursor does not go back. With events at
// frames 10, 10 and 50, frame 9 gives nullopt, frames 10 to 49 give the second event's word, and
// from 50 on the last word stays in force.
std::optional<uint16_t> InputReplay::keys_at(uint64_t frame) {
  if (events_.empty()) return std::nullopt;
  while (cursor_ + 1 < events_.size() && events_[cursor_ + 1].frame <= frame) ++cursor_;
  if (events_[cursor_].frame > frame) return std::nullopt;
  return events_[cursor_].keys;
}

// ---- Assist script --------------------------------------------------------

namespace {

bool parse_assist_action(const std::string& text, AssistScriptEvent* event) {
  if (text == "fast_on") {
    event->action = kAssistFastOn;
  } else if (text == "fast_off") {
    event->action = kAssistFastOff;
  } else if (text == "rewind") {
    event->action = kAssistRewind;
  } else if (text.rfind("save", 0) == 0 || text.rfind("load", 0) == 0) {
    // Both words are four letters long, so the slot number starts at offset 4. "save10" passes;
    // "save0", "save11" and "save1x" are refused, the last because the number does not reach the
    // end of the text.
    const char* p = text.c_str() + 4;
    unsigned long long slot = 0;
    if (!read_number(&p, 10, 10, &slot) || *p != '\0' || slot == 0) return false;
    event->action = text[0] == 's' ? kAssistSave : kAssistLoad;
    event->slot = static_cast<int32_t>(slot);
  } else {
    return false;
  }
  event->text = text;
  return true;
}

}  // namespace

bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>* events,
                         std::string* bad_part) {
  events->clear();
  size_t start = 0;
  // After a final ";" start equals the text's size and the loop ends, so no empty part is read
  // there. An empty part elsewhere has no colon and is refused.
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    start = end + 1;
    const size_t colon = part.find(':');
    AssistScriptEvent event;
    const char* p = part.c_str();
    unsigned long long pump = 0;
    // The order of these tests matters: the colon must be known to exist before its offset is
    // used, and the number must end exactly at it. Pump 0 is refused because AssistScript::pump
    // counts from 1.
    const bool ok = colon != std::string::npos && read_number(&p, 10, UINT64_MAX, &pump) &&
                    p == part.c_str() + colon && pump != 0 &&
                    (events->empty() || pump >= events->back().pump) &&
                    parse_assist_action(part.substr(colon + 1), &event);
    if (!ok) {
      *bad_part = part;
      return false;
    }
    event.pump = pump;
    events->push_back(std::move(event));
  }
  return true;
}

// The count goes up before the events are looked at, so the first call is pump 1. With
// "60:fast_on;300:fast_off" the fast-forward flag is returned as true from pump 60 to 299; fast_
// carries it between calls, whereas slot and rewind requests last for one call.
AssistRequests AssistScript::pump() {
  ++pumps_;
  AssistRequests r;
  for (; cursor_ < events_.size() && events_[cursor_].pump <= pumps_; ++cursor_) {
    const AssistScriptEvent& e = events_[cursor_];
    switch (e.action) {
      case kAssistFastOn: fast_ = true; break;
      case kAssistFastOff: fast_ = false; break;
      case kAssistSave: r.save_slot = e.slot; break;
      case kAssistLoad: r.load_slot = e.slot; break;
      default: r.rewind = true; break;
    }
    std::printf("assist_script_event pump=%llu action=%s\n",
                static_cast<unsigned long long>(pumps_), e.text.c_str());
    std::fflush(stdout);
  }
  r.fast_forward = fast_;
  return r;
}

// ---- Demo keys ------------------------------------------------------------

namespace {

constexpr uint16_t kA = 0x001, kB = 0x002, kRight = 0x010, kLeft = 0x020, kR = 0x100,
                   kL = 0x200;
constexpr uint16_t kDirs[4] = {0x10, 0x80, 0x20, 0x40};
constexpr uint16_t kButtons[12] = {0x08, 0x01, 0x01, 0x80, 0x01, 0x10,
                                   0x02, 0x01, 0x20, 0x01, 0x40, 0x02};

uint16_t when(bool on, uint16_t keys) { return on ? keys : 0; }
// Flips the ten key bits: pressed Right and A, 0x011, become 0x3EE. Bits above 9 would pass
// through unchanged, so patterns must stay within ten bits.
uint16_t active_low(uint16_t pressed) { return static_cast<uint16_t>(pressed ^ 0x03FF); }

// A timeline of phases measured from the start of the fight. Later phases subtract their own start
// so their cycle begins at 0: at a = 6230, h is 30 and A and R are both held, while a % 120 would
// be 110 and press nothing.
uint16_t kervo_attempt(uint64_t a) {
  const uint64_t d = a % 120;
  if (a < 5500) return when(d >= 18 && d < 50, kA) | when(d >= 30 && d <= 37, kR);
  if (a < 5554) return kRight;
  if (a < 6200) return when((a - 5554) % 12 < 4, kA);
  if (a < 9700) {
    const uint64_t h = (a - 6200) % 120;
    return when(h >= 18 && h < 50, kA) | when(h >= 30 && h < 38, kR);
  }
  if (a < 9820) return when((a - 9700) % 12 < 4, kA);
  const uint64_t u = a - 9820;
  const uint64_t m = u % 120;
  return when(u < 70, kRight) | when(u > 49 && u % 12 < 4, kB) | when(m >= 18 && m < 50, kA);
}

// d repeats every 120 frames, so A is held for frames 18 to 49 of each cycle, and b1 presses B for
// 3 frames in 10. The retreat tests a itself, so Left is held once, for the first 180 frames. An
// unknown name gets the last pattern.
uint16_t boss_pressed(const std::string& s, uint64_t a) {
  const uint64_t d = a % 120;
  const bool a1 = d >= 18 && d < 50;
  const bool b1 = a % 10 < 3;
  if (s == "jump_fire") return when(a1, kA) | when(b1, kB);
  if (s == "stand_fire") return when(b1, kB);
  if (s == "jump_slash") return when(a1, kA) | when(d >= 30 && d <= 35, kB);
  if (s == "charge_jump") return when(d >= 30 && d < 66, kA) | when(d < 72, kB);
  if (s == "retreat_jump_fire") return when(a < 180, kLeft) | when(a1, kA) | when(b1, kB);
  if (s == "vanth_jump") return when(a1, kA) | when(d >= 30 && d <= 37, kR);
  if (s == "vanth_charge_jump") return when(d >= 30 && d < 66, kA) | when(d < 72, kR);
  if (s == "kervo_attempt") return kervo_attempt(a);
  return kRight | when(a1, kA) | when(b1, kB);
}

}  // namespace

uint16_t boss_strategy_keys(const std::string& strategy, uint64_t a) {
  return active_low(boss_pressed(strategy, a));
}

uint16_t demo_keys(const std::string& mode, const std::string& strategy, uint64_t f) {
  const bool campaign = mode.rfind("campaign", 0) == 0;
  if (mode == "walk") return active_low(kDirs[(f / 180) % 4] | when(f % 60 < 2, kA));
  // Has to come before the campaign block, which would otherwise keep this mode on its frame 9000
  // pattern. The strategy sees offset 0 at frame 14500.
  if (mode == "campaign-clear" && f >= 14500) return boss_strategy_keys(strategy, f - 14500);
  if (campaign && f >= 9000) {
    const uint64_t t = f - 9000;
    if (mode == "campaign-clear" || mode == "campaign-safe") {
      return active_low(kRight | when(t % 10 < 3, kB) | when(t % 120 >= 18 && t % 120 < 50, kA));
    }
    if (mode == "campaign-traverse") {
      return active_low(kRight | when(t % 10 < 3, kB) |
                        when(t % 120 >= 18 && t % 120 < 50, kA) | when(t % 120 < 75, kL));
    }
    if (mode == "campaign-combat") {
      return active_low(kRight | when(t % 12 < 3, kB) |
                        when(t % 180 >= 30 && t % 180 < 40, kA) | when(t % 180 < 50, kL));
    }
    if (mode == "campaign") return active_low(kDirs[(t / 180) % 4] | when(t % 60 < 2, kA));
  }
  // Also the pattern of campaign modes before frame 9000 and of unknown modes. Each table entry is
  // held for 6 frames and released for 6, so the twelve repeat after 144: frames 0 to 5 press
  // Start, 6 to 11 nothing, 12 to 17 A.
  return active_low(when((f / 6) % 2 == 0, kButtons[(f / 12) % 12]));
}

}  // namespace velantric

namespace velantric {

namespace {

bool nonempty(const char* value) { return value != nullptr && *value != '\0'; }

// The largest input trace read: one line per change of the keys, so hours
// of play stay far below it.
constexpr uint64_t kMaxInputTraceBytes = 64u << 20;

bool read_replay(InputReplay& replay, const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!gba::read_regular_file(path, kMaxInputTraceBytes, bytes, &reason)) {
    std::fprintf(stderr, "[velantric:runtime] could not open input trace %s: %s\n", path.c_str(),
                 reason.c_str());
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  std::vector<InputTraceEvent> events;
  std::string error;
  if (!parse_input_trace(text, path, &events, &error)) {
    std::fprintf(stderr, "[velantric:runtime] %s\n", error.c_str());
    return false;
  }
  replay.start(std::move(events));
  return true;
}

}  // namespace

bool set_up_input_drivers(InputDrivers& d, bool windowed, bool quiet,
                          const char* (*get)(const char*)) {
  const char* record = get("VELANTRIC_INPUT_RECORD");
  const char* replay = get("VELANTRIC_INPUT_REPLAY");
  // Checked before anything is opened, because opening the recorder empties its file, which could
  // be the very trace to replay.
  if (nonempty(record) && nonempty(replay)) {
    std::fprintf(stderr,
                 "[velantric:runtime] VELANTRIC_INPUT_RECORD and VELANTRIC_INPUT_REPLAY are "
                 "mutually exclusive\n");
    return false;
  }
  if (nonempty(record)) {
    if (!d.recorder.open(record)) {
      std::fprintf(stderr, "[velantric:runtime] could not create input trace %s\n", record);
      return false;
    }
    if (!quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record);
  }
  if (nonempty(replay)) {
    if (!read_replay(d.replay, replay)) return false;
    if (!quiet) {
      std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay, d.replay.size());
    }
  } else if (!quiet) {
    std::printf("input_replay=DISABLED\n");
  }
  if (const char* script = get("VELANTRIC_ASSIST_SCRIPT"); nonempty(script)) {
    std::vector<AssistScriptEvent> events;
    std::string bad;
    if (!parse_assist_script(script, &events, &bad)) {
      std::fprintf(stderr, "[velantric:runtime] invalid Assist script event: %s\n", bad.c_str());
      return false;
    }
    if (!quiet) std::printf("assist_script=ENABLED events=%zu\n", events.size());
    d.script.start(std::move(events));
  }
  // This variable only has to be present, unlike those above, which count as unset when empty. A
  // windowed session ignores it.
  if (const char* demo = get("VELANTRIC_DEMO_INPUT"); demo != nullptr && !windowed) {
    d.demo = true;
    d.demo_mode = demo;
    if (const char* boss = get("VELANTRIC_BOSS_STRATEGY"); boss != nullptr) d.boss_strategy = boss;
  }
  return true;
}

}  // namespace velantric
