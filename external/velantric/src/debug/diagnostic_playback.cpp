// The playback side of DiagnosticReplay: restores the recorded checkpoints,
// feeds each frame its recorded input at the boundary where it was recorded,
// and after the frame compares the memory fingerprints with the recorded
// ones. The first difference ends playback with a report naming the
// differing regions and leaves the divergent machine in a state file.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "debug/diagnostic_playback.h"
#include "debug/file_replace.h"
#include "debug/replay_hash.h"
#include "gba/regular_file.h"

namespace velantric {

namespace {

namespace fs = std::filesystem;
// A checkpoint record may claim at most 64 MiB (67108864 bytes). playback_checkpoint tests the
// claimed size against this before it sizes its buffer, so a damaged record cannot ask for a huge
// allocation.
constexpr std::uint64_t kMaxRecordedCheckpoint = std::uint64_t{64} << 20;
// The largest view the session presents; a recorded geometry beyond it is
// refused rather than allowed to size the presentation buffer.
constexpr unsigned kMaxViewWidth = 1280;
constexpr unsigned kMaxViewHeight = 864;

// Splits "<prefix>-NNNNNN.replay" into its prefix and segment number.
bool split_segment_name(const std::string& path, std::string& prefix, std::uint32_t& number) {
  // The shortest accepted name has 14 characters: a dash, six digits and the 7 of the suffix. For
  // "a-000012.replay" (15 characters) digits is 15 - 7 - 6 = 2, path[1] is the dash, the prefix
  // becomes "a" and the number 12. The length test keeps digits - 1 from going below zero, and six
  // digits cannot overflow 32 bits.
  static const std::string suffix = ".replay";
  if (path.size() < suffix.size() + 7 || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::size_t digits = path.size() - suffix.size() - 6;
  if (path[digits - 1] != '-') return false;
  number = 0;
  for (std::size_t i = digits; i < digits + 6; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(path[i] - '0');
  }
  prefix = path.substr(0, digits - 1);
  return true;
}

const char* place(char where) { return where == 'h' ? "present hook" : "runner loop"; }

// Drops the record letter and the space after it, so "N a b" gives "a b". A record with nothing
// after its letter gives an empty text.
std::string after_kind(const std::string& line) { return line.size() > 2 ? line.substr(2) : std::string(); }

}  // namespace

// `playing` is set before the path is examined. When the name or the segment is refused through
// fail_playback, `failed` is set as well, and playback_begin then returns at once.
bool DiagnosticReplay::start_playback(const std::string& path, const DiagnosticReplayConfig& config,
                                      const DiagnosticReplayHost& host) {
  config_ = config;
  host_ = host;
  playback_ = std::make_unique<Playback>();
  playing = true;
  std::error_code ec;
  // Later segments are opened long after this call, so the path is made absolute and a change of
  // working directory cannot lose them. If that fails, the path is used as given.
  const fs::path absolute = fs::absolute(path, ec);
  const std::string full = ec ? path : absolute.string();
  std::uint32_t number = 0;
  if (!split_segment_name(full, playback_->prefix, number)) {
    fail_playback("replay path must name a <stem>-NNNNNN.replay segment");
    return false;
  }
  // segment_path builds its names from prefix_, so it must be set before the first segment is
  // opened.
  prefix_ = playback_->prefix;
  if (!playback_open_segment(number)) return false;
  diagnostics_message("replaying " + full);
  return true;
}

// Returns false in two different ways: a segment that does not exist leaves `failed` untouched,
// which playback_begin takes as the end of the recording, while each other refusal is reported and
// sets `failed`.
bool DiagnosticReplay::playback_open_segment(std::uint32_t number) {
  Playback& p = *playback_;
  const std::string path = segment_path(number);
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  p.close();
  // Regular files only: a FIFO or device in a segment's place is refused
  // instead of blocking the replay.
  p.segment_file = gba::open_regular_file(path, nullptr);
  p.state_file = gba::open_regular_file(path + ".state", nullptr);
  if (p.segment_file == nullptr || p.state_file == nullptr) {
    fail_playback("cannot open " + path + " and its .state checkpoint file");
    return false;
  }
  // Set before the header is read, because fail_damaged names the damaged file from this number.
  p.segment = number;
  std::string magic, build, rom, segment;
  // The results of these reads can be ignored: next_line clears its argument first, so a missing
  // line stays empty and fails the prefix tests below.
  p.next_line(magic);
  p.next_line(build);
  p.next_line(rom);
  p.next_line(segment);
  if (magic != "VELANTRIC-REPLAY 1" || build.rfind("BUILD ", 0) != 0 || rom.rfind("ROM ", 0) != 0 ||
      segment.rfind("SEGMENT ", 0) != 0) {
    fail_damaged("invalid or truncated replay header in " + path);
    return false;
  }
  const std::string recorded_rom = rom.substr(4);
  if (!config_.rom_identity.empty() && recorded_rom != config_.rom_identity) {
    fail_playback("recorded ROM " + recorded_rom + " differs from the loaded ROM " + config_.rom_identity);
    return false;
  }
  // Only the revision and the hash are compared, starting after the 6 characters of "BUILD "; the
  // build name that follows them in the recorded line is not looked at. A difference is no more
  // than a warning, since another build may still reproduce the recording.
  const std::string words = config_.engine_revision + " " + config_.executable_hash;
  if (build.compare(6, words.size(), words) != 0) {
    diagnostics_message("WARNING: recorded " + build + "; replaying with BUILD " + words +
                        ". A divergence may be a build difference.");
  }
  return true;
}

// Reads and verifies the checkpoint an S record points to, but does not load it. The bytes wait in
// p.checkpoint until playback_input meets the next input record, when the T, N and O records that
// belong with it have been read too.
bool DiagnosticReplay::playback_checkpoint(const std::string& line) {
  Playback& p = *playback_;
  unsigned long long offset = 0, size = 0, hash = 0;
  char tag = 0;
  if (std::sscanf(line.c_str(), "S %llu %llu %llx %c", &offset, &size, &hash, &tag) != 4 ||
      (tag != 'C' && tag != 'R') || size < 1 || size > kMaxRecordedCheckpoint) {
    fail_damaged("invalid checkpoint record: " + line);
    return false;
  }
  p.checkpoint.resize(size);
  // The 2^31 limit keeps the offset within `long` even where that type has 32 bits. The hash is
  // checked before the bytes can reach load_checkpoint.
  const bool read = offset < (1ull << 31) && std::fseek(p.state_file, static_cast<long>(offset), SEEK_SET) == 0 &&
                    std::fread(p.checkpoint.data(), 1, size, p.state_file) == size;
  if (!read || debug::replay_hash(p.checkpoint.data(), size) != hash) {
    fail_damaged("missing or damaged machine checkpoint in segment " + std::to_string(p.segment));
    return false;
  }
  p.checkpoint_pending = true;
  p.checkpoint_tag = tag;
  return true;
}

// The first failure wins: later calls return at once, so the reason printed is the original one
// and not a consequence of it. Closing the files also makes any further next_line return false.
void DiagnosticReplay::fail_playback(const std::string& reason) {
  if (failed) return;
  failed = true;
  if (playback_) playback_->frame_open = false;
  const unsigned long long frame = host_.frame_counter ? host_.frame_counter() : 0;
  diagnostics_message("replay FAILED at frame " + std::to_string(frame) + ": " + reason);
  if (playback_) playback_->close();
}

// Names the damaged file: the open segment (its checkpoints are in the
// ".state" file beside it).
void DiagnosticReplay::fail_damaged(const std::string& reason) {
  // Tested here too, so that an earlier failure of another kind is not marked as damage
  // afterwards.
  if (failed) return;
  damaged = true;
  const std::string file = playback_ ? segment_path(playback_->segment) : std::string("the recording");
  fail_playback(reason + " (damaged recording: " + file + ")");
}

void DiagnosticReplay::playback_matched(const char* how) {
  finished = true;
  playback_->close();
  diagnostics_message("replay MATCHED: all " + std::to_string(matched_frames) +
                      " recorded frames reproduced bit-identically" + how);
}

// Consumes records up to and including the next input record, which belongs to the frame about to
// run. The records before it only change the pending state in Playback, and playback_input applies
// that state in one go.
void DiagnosticReplay::playback_begin(char where) {
  if (finished || failed) return;
  Playback& p = *playback_;
  for (std::string line;;) {
    if (!p.next_line(line)) {
      if (p.read_error()) {
        fail_damaged("replay read failed");
        return;
      }
      // At the end of a segment reading goes on in the next one within the same call, with the
      // pending state kept. If none was opened and nothing failed, the recording is over and
      // everything compared so far matched.
      if (playback_open_segment(p.segment + 1)) continue;
      if (!failed) playback_matched((" (last segment " + std::to_string(p.segment) + ")").c_str());
      return;
    }
    switch (line[0]) {
      case 'E': playback_matched("; the session ended normally"); return;
      // After a gap the recorded machine went on without records, so the next checkpoint has to be
      // loaded even when its tag is 'C'.
      case 'G': p.resync = true; continue;
      case 'S':
        if (!playback_checkpoint(line)) return;
        // The T record follows its S record. Clearing here keeps the timing of an earlier
        // checkpoint from being restored with this one.
        p.timing.clear();
        continue;
      case 'T': p.timing = after_kind(line); continue;
      case 'N':
        p.natives = after_kind(line);
        p.full_set = true;
        continue;
      case 'O':
        // The leading space separates the new keys from those already collected, or from the
        // active set that playback_input may put in front.
        p.natives.append(1, ' ').append(after_kind(line));
        p.additions = true;
        continue;
      case 'I': playback_input(line, where); return;
      default: fail_damaged("unexpected record: " + line); return;
    }
  }
}

bool DiagnosticReplay::playback_input(const std::string& line, char where) {
  Playback& p = *playback_;
  unsigned long long frame = 0;
  unsigned keyinput = 0, width = 0, height = 0, left = 0, right = 0, top = 0, bottom = 0;
  int gyro = 0, solar = 0;
  long long rtc = 0;
  char recorded_where = 0;
  const int fields = std::sscanf(line.c_str(), "I %llu %x %d %d %lld %u %u %u %u %u %u %c", &frame, &keyinput, &gyro,
                                 &solar, &rtc, &width, &height, &left, &right, &top, &bottom, &recorded_where);
  // The view must be 240 by 160 plus its margins: with left and right 40 each, the width must be
  // 320. The sums are done in 64 bits so that huge margins cannot wrap round to a plausible size,
  // and the limits also make the 16-bit casts below lossless.
  if (fields != 12 || (recorded_where != 'h' && recorded_where != 'l') || keyinput > 0x3FF || solar < -1 ||
      solar > 255 || width < 240 || width > kMaxViewWidth || 240ull + left + right != width || height < 160 ||
      height > kMaxViewHeight || 160ull + top + bottom != height) {
    fail_damaged("invalid input record: " + line);
    return false;
  }
  if (!p.checkpoint_pending && recorded_where != where) {
    fail_playback("FIRST DIVERGENCE: frame " + std::to_string(frame) + " reached at the " + place(where) +
                  " but recorded at the " + place(recorded_where));
    return false;
  }
  DiagnosticFrameInput input;
  input.keyinput = static_cast<std::uint16_t>(keyinput);
  input.gyro = gyro;
  input.solar = solar;
  input.rtc_offset = rtc;
  input.width = static_cast<std::uint16_t>(width);
  input.height = static_cast<std::uint16_t>(height);
  input.margin_left = static_cast<std::uint16_t>(left);
  input.margin_right = static_cast<std::uint16_t>(right);
  input.margin_top = static_cast<std::uint16_t>(top);
  input.margin_bottom = static_cast<std::uint16_t>(bottom);
  host_.inject_input(input);
  if (p.checkpoint_pending) {
    p.checkpoint_pending = false;
    const bool first = p.first_checkpoint_required;
    p.first_checkpoint_required = false;
    // An 'R' checkpoint is loaded each time. A 'C' checkpoint is loaded only while resync is set,
    // as it is at the start and after a gap; otherwise the replayed machine runs on, so a drift is
    // not hidden by the recorded state.
    if (p.checkpoint_tag == 'R' || p.resync) {
      std::string error;
      if (!host_.load_checkpoint(p.checkpoint, error)) {
        fail_playback("checkpoint does not load in this build: " + error);
        return false;
      }
      if (!p.timing.empty() && !host_.restore_timing(p.timing)) {
        fail_damaged("invalid scheduling record for the checkpoint");
        return false;
      }
      // Injected a second time because the load may have replaced the input set above; the frame
      // has to run with the recorded one.
      host_.inject_input(input);
      host_.request_unwind();
      diagnostics_message(std::string("replay ") +
                          (p.checkpoint_tag == 'R' && !first ? "restored recorded" : "synchronized to") +
                          " checkpoint (segment " + std::to_string(p.segment) + ", frame " +
                          std::to_string(host_.frame_counter()) + ")");
    }
    // Kept for the divergence report, also when a 'C' checkpoint was passed over without loading.
    p.last_checkpoint_segment = p.segment;
    p.last_checkpoint_frame = host_.frame_counter();
    p.resync = false;
  } else if (p.first_checkpoint_required) {
    fail_damaged("segment " + std::to_string(p.segment) + " does not begin with a machine checkpoint");
    return false;
  }
  // After an N record the collected keys are the whole set. With O records alone they extend the
  // active one: active "a b" and a record "O c" give "a b c". Failing to apply them is only a
  // warning.
  if (p.full_set || p.additions) {
    std::string keys = p.natives;
    if (!p.full_set) keys = (host_.active_natives ? host_.active_natives() : std::string()) + p.natives;
    std::string error;
    if (host_.apply_natives && !host_.apply_natives(keys, error)) {
      diagnostics_message("WARNING: " + error + "; native-code coverage differs from the recording");
    }
    p.natives.clear();
    p.full_set = false;
    p.additions = false;
  }
  // Compared after any load, since restoring a checkpoint can move the machine's frame counter.
  if (frame == host_.frame_counter()) {
    p.frame_open = true;
    return true;
  }
  fail_playback("FIRST DIVERGENCE: recorded input for frame " + std::to_string(frame) +
                " but the machine reached frame " + std::to_string(host_.frame_counter()));
  return false;
}

// Reads the one record that follows an input record. frame_open makes sure it is read only for a
// frame whose input was accepted, so the reading position stays in step with the frames.
void DiagnosticReplay::playback_end() {
  Playback& p = *playback_;
  if (!p.frame_open || failed || finished) return;
  p.frame_open = false;
  std::string line;
  if (!p.next_line(line)) {
    std::error_code ec;
    if (!fs::exists(segment_path(p.segment + 1), ec)) {
      fail_playback(
          "INCOMPLETE: the final recorded input has no fingerprint, so the recorded frame never completed (hang, "
          "crash or kill). The replay executed that input; this frame is where to look");
    } else {
      // The segment broke off after an input, but a later one exists. The next playback_begin
      // meets the same end of file, opens that segment and loads its checkpoint.
      p.resync = true;
    }
    return;
  }
  switch (line[0]) {
    case 'E': playback_matched("; the session ended normally"); return;
    // The recorder writes X when the state epoch changed during the frame. There is no fingerprint
    // to compare, and the frame is not counted as matched.
    case 'X': return;
    case 'G': p.resync = true; return;
    default: playback_fingerprint(line); return;
  }
}

void DiagnosticReplay::playback_fingerprint(const std::string& line) {
  Playback& p = *playback_;
  unsigned long long frame = 0;
  int used = 0;
  if (line[0] != 'H' || std::sscanf(line.c_str(), "H %llu%n", &frame, &used) != 1) {
    fail_damaged("invalid fingerprint record: " + line);
    return;
  }
  // Each hash is written as 16 digits: a shorter one, or a line without its
  // line end, is a record cut short, not another layout.
  std::vector<std::uint64_t> hashes;
  bool whole = !p.cut;
  for (const char* at = line.c_str() + used; *at != '\0';) {
    char* end = nullptr;
    // The digit test comes first because strtoull would also accept blanks or a sign there.
    if (*at != ' ' || !std::isxdigit(static_cast<unsigned char>(at[1]))) {
      whole = false;
      break;
    }
    hashes.push_back(std::strtoull(at + 1, &end, 16));
    whole = whole && end - (at + 1) == 16;
    at = end;
  }
  if (!whole) {
    fail_damaged("fingerprint record cut short or damaged: " + line);
    return;
  }
  std::vector<DiagnosticRegion> regions;
  host_.fingerprint_regions(regions);
  host_.save_memory(save_);
  // The save memory goes last, in the place where record_frame_end puts it; hashes are matched to
  // regions by position alone.
  regions.push_back({"save", save_.data(), save_.size(), false});
  if (hashes.size() != regions.size()) {
    fail_playback("fingerprint layout differs from this build (" + std::to_string(hashes.size()) +
                  " recorded regions, " + std::to_string(regions.size()) + " here)");
    return;
  }
  bool match = frame == host_.frame_counter();
  std::string details, notes;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    const bool same = debug::replay_hash(regions[i].data, regions[i].size) == hashes[i];
    details += std::string(" ") + regions[i].name + (same ? "=match" : "=DIFFERS");
    if (same) continue;
    // A difference in a bookkeeping region is noted but does not end the replay. The loop goes on
    // after a mismatch, so the report covers the state of each region.
    if (regions[i].bookkeeping) {
      if (!notes.empty()) notes.push_back(',');
      notes.append(regions[i].name);
    } else {
      match = false;
    }
  }
  if (!match) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "FIRST DIVERGENCE after recorded frame %llu (machine frame %llu, %llu frames matched; last "
                  "checkpoint segment %u frame %llu):",
                  frame, static_cast<unsigned long long>(host_.frame_counter()),
                  static_cast<unsigned long long>(matched_frames), p.last_checkpoint_segment,
                  static_cast<unsigned long long>(p.last_checkpoint_frame));
    diagnostics_message(head + details);
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (host_.save_checkpoint(bytes, error)) {
      // Through the safe replacement: a folder, device or link planted under
      // the name is never written into or through.
      const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (debug::write_file_replacing("replay-divergence.state", contents, &error)) {
        diagnostics_message("saved the divergent machine to replay-divergence.state");
      } else {
        diagnostics_message("the divergent machine was not saved: " + error);
      }
    }
    fail_playback("checkpoint mismatch");
    return;
  }
  ++matched_frames;
  // The counter moves only for frames that have notes, so the first three such frames are reported
  // and later ones stay silent.
  if (!notes.empty() && ++notes_ <= 3) {
    diagnostics_message("note: frame " + std::to_string(frame) + " matches; host bookkeeping differs (" + notes +
                        "), as expected after a resync");
  }
}

}  // namespace velantric
