/*
 * Records a session into numbered segment files and holds the frame boundary logic that recording
 * and playback share. frame_begin and frame_end bracket a machine frame: the first writes the
 * input, preceded by a checkpoint where one is due, and the second writes the memory fingerprint.
 * Records go through a background writer that may refuse them; status 1 then means a gap, after
 * which recording resumes in a new segment with a fresh checkpoint, while other failures stop the
 * capture. Old segments are evicted to stay within a segment count and a checkpoint budget.
 * shutdown queues the end record and finishes the writer.
 */
#include "debug/diagnostic_replay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "debug/diagnostic_playback.h"
#include "debug/file_replace.h"
#include "debug/replay_writer.h"

namespace velantric {

namespace {

namespace fs = std::filesystem;
// After a gap recording waits until the writer has 16 MiB free, because it resumes with a whole
// checkpoint and would otherwise soon be refused again.
constexpr std::uint64_t kResumeFreeBytes = std::uint64_t{16} << 20;
// With the 10 ms pause in queue_final this waits about 5 seconds at most for one final record.
constexpr int kFinalAttempts = 500;

// Keeps the header fields from being empty, so the words of the BUILD line stay in their places.
// The result refers to the argument or to the static text, so the argument must outlive its use.
const std::string& or_unknown(const std::string& text) {
  static const std::string unknown = "unknown";
  return text.empty() ? unknown : text;
}

// Creates `path` and its parents and checks that a file can be made in it.
bool probe_directory(const fs::path& path) {
  // The error is ignored on purpose: whether the probe file can be created decides. The process id
  // keeps the probes of two running processes apart.
  std::error_code ec;
  fs::create_directories(path, ec);
  const fs::path probe = path / (".probe-" + std::to_string(::getpid()));
  FILE* file = debug::create_new_file(probe.string());
  if (file == nullptr) return false;
  std::fclose(file);
  fs::remove(probe, ec);
  return true;
}

// `path` is a folder of this user's own that nobody else may write into or
// read (not a link, owner only).
bool private_folder(const fs::path& path) {
  struct stat st {};
  // lstat examines the name itself, so a link to a folder fails the directory test. Mode 0700
  // passes the mask, while 0750 leaves 050 and is refused.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The fallback folder under the shared temporary folder, whose name anyone
// can predict: "<temp>/<program>/replays", each level made with mode 0700
// and used only when it is private (someone else may have made it first).
// Empty, after saying why, when it cannot be had.
fs::path private_temporary_folder(const std::string& program) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) return {};
  fs::path folder = temp;
  for (const fs::path& level : {fs::path(program), fs::path("replays")}) {
    folder /= level;
    // An existing folder is accepted here because private_folder judges it next. The outer level
    // is checked before the inner one is made, so nothing is created inside a folder that belongs
    // to someone else.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!private_folder(folder)) {
      diagnostics_message("replay capture: " + folder.string() +
                          " is not a private folder of this user; not used");
      return {};
    }
  }
  return folder;
}

std::string local_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32];
  if (localtime_r(&now, &local) == nullptr || std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local) == 0) {
    return "session";
  }
  return text;
}

// VELANTRIC_DIAGNOSTICS_DUMP_FRAMES="first-last", read once per process.
struct DumpRange {
  bool on = false;
  unsigned long long first = 0;
  unsigned long long last = 0;
};

const DumpRange& dump_range() {
  static const DumpRange range = [] {
    DumpRange r;
    const char* value = std::getenv("VELANTRIC_DIAGNOSTICS_DUMP_FRAMES");
    if (value == nullptr) return r;
    char tail = 0;
    // The trailing %c catches leftover text: "10-20" converts two fields and is accepted, "10-20x"
    // converts three and is not.
    if (std::sscanf(value, "%llu-%llu%c", &r.first, &r.last, &tail) == 2) r.on = true;
    return r;
  }();
  return range;
}

}  // namespace

void diagnostics_message(const std::string& text) {
  std::fprintf(stderr, "[velantric:diagnostics] %s\n", text.c_str());
  std::fflush(stderr);
}

// The order and number bases must match the sscanf in playback_input, which demands all twelve
// fields. Frame 5 with keyinput 0x3FF, solar -1, a plain 240 by 160 view and zero elsewhere, taken
// at 'l', gives "I 5 03ff 0 -1 0 240 160 0 0 0 0 l".
std::string format_diagnostic_input(std::uint64_t frame, const DiagnosticFrameInput& in, char where) {
  char text[192];
  std::snprintf(text, sizeof text, "I %llu %04x %d %d %lld %u %u %u %u %u %u %c\n",
                static_cast<unsigned long long>(frame), static_cast<unsigned>(in.keyinput), in.gyro, in.solar,
                static_cast<long long>(in.rtc_offset), static_cast<unsigned>(in.width),
                static_cast<unsigned>(in.height), static_cast<unsigned>(in.margin_left),
                static_cast<unsigned>(in.margin_right), static_cast<unsigned>(in.margin_top),
                static_cast<unsigned>(in.margin_bottom), where);
  return text;
}

DiagnosticReplay::DiagnosticReplay() = default;

DiagnosticReplay::~DiagnosticReplay() { shutdown(); }

// Prepares the writer and the file prefix but opens no segment; the first frame_begin does that,
// when the machine state can be saved together with the input that follows it.
bool DiagnosticReplay::start_recording(const DiagnosticReplayConfig& config, const DiagnosticReplayHost& host) {
  config_ = config;
  host_ = host;
  writer_.reset();
  writer_ = debug::ReplayWriter::create();
  if (!writer_) {
    diagnostics_message("replay capture unavailable on this host (no worker thread)");
    return false;
  }
  fs::path folder = config_.directory.empty() ? fs::path("diagnostics") / "replays" : fs::path(config_.directory);
  if (!probe_directory(folder)) {
    folder = private_temporary_folder(config_.session_name.empty() ? "velantric" : config_.session_name);
    if (folder.empty() || !probe_directory(folder)) {
      diagnostics_message("replay capture disabled: no writable diagnostics directory");
      writer_.reset();
      return false;
    }
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(folder, ec);
  directory_ = (ec ? folder : absolute).string();
  const std::string stem = config_.session_name.empty() ? "velantric" : config_.session_name;
  // The process id separates two sessions that start within the same second.
  prefix_ = (fs::path(directory_) / (stem + "-" + local_time_stamp() + "-" + std::to_string(::getpid()))).string();
  std::fill(checkpoint_table_.begin(), checkpoint_table_.end(), 0);
  recording = true;
  return true;
}

// Six digits with leading zeros, so 12 gives "-000012.replay"; playback accepts exactly that form.
std::string DiagnosticReplay::segment_path(std::uint32_t number) const {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%06u.replay", number);
  return prefix_ + suffix;
}

// Ends the capture for good but keeps the writer object, which shutdown still has to finish.
// Clearing `recording` first makes a nested or later call return at once.
void DiagnosticReplay::stop(const std::string& reason) {
  if (!recording) return;
  diagnostics_message("replay capture stopped: " + (reason.empty() ? std::string("unknown error") : reason));
  recording = false;
  segment_open_ = false;
  frame_open_ = false;
  if (writer_) writer_->end();
  if (host_.capture_stopped) host_.capture_stopped();
}

void DiagnosticReplay::stop_recording(const char* reason) { stop(reason == nullptr ? "" : reason); }

void DiagnosticReplay::note_writer_failure() {
  if (writer_ && writer_->status() == 1) {
    ++gaps_;
    // True for powers of two only: gaps 1, 2, 4 and 8 are reported, while 3 (3 & 2 = 2) is not, so
    // a slow disk does not flood the log.
    if ((gaps_ & (gaps_ - 1)) == 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "storage fell behind at frame %llu; replay resumes with a new checkpoint (gaps=%llu)",
                    static_cast<unsigned long long>(host_.frame_counter()), static_cast<unsigned long long>(gaps_));
      diagnostics_message(text);
    }
    resync_needed_ = true;
    // The G record is owed only if a segment was open to lose records. Marking the segment closed
    // makes the next recorded frame start a new one.
    if (segment_open_) gap_pending_ = true;
    segment_open_ = false;
    frame_open_ = false;
    return;
  }
  stop(writer_ && writer_->error() != nullptr ? writer_->error() : "no writer");
}

// Removes the oldest segment with its checkpoint and sidecar files. The byte count and oldest_
// change only after each removal was accepted, so a refused one leaves the segment on the books to
// be tried again.
bool DiagnosticReplay::evict_oldest() {
  const std::string path = segment_path(oldest_);
  std::vector<std::string> files = {path, path + ".state"};
  for (const auto& [source, suffix] : config_.copied_sidecars) files.push_back(path + suffix);
  for (const auto& [text, suffix] : config_.written_sidecars) files.push_back(path + suffix);
  for (const std::string& file : files) {
    if (!writer_->remove(file)) {
      note_writer_failure();
      return false;
    }
  }
  std::uint64_t& entry = checkpoint_table_[oldest_ % kLiveSegments];
  live_checkpoint_bytes_ -= entry;
  entry = 0;
  ++oldest_;
  return true;
}

bool DiagnosticReplay::start_segment() {
  if (segment_open_ && !writer_->end()) {
    note_writer_failure();
    return false;
  }
  segment_open_ = false;
  // The number is taken only once its begin record is accepted, so a
  // refused begin leaves no hole that would end playback early.
  const std::uint32_t next = segment_ + 1;
  // Leaves at most kLiveSegments segments including the new one, so no two live segments share a
  // slot in checkpoint_table_. With a limit of 4, next 5 and oldest 1, 4 > 3 evicts segment 1;
  // then 3 > 3 is false and 2 to 5 remain.
  while (next - oldest_ > kLiveSegments - 1) {
    if (!evict_oldest()) return false;
  }
  const std::string path = segment_path(next);
  // playback_open_segment reads these four lines in this order and compares the revision and hash
  // directly after "BUILD ".
  const std::string header = "VELANTRIC-REPLAY 1\nBUILD " + or_unknown(config_.engine_revision) + " " +
                             or_unknown(config_.executable_hash) + " " + or_unknown(config_.build_name) +
                             "\nROM " + or_unknown(config_.rom_identity) + "\nSEGMENT " + std::to_string(next) +
                             " " + std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
  std::vector<debug::ReplayWriter::Sidecar> copies, texts;
  for (const auto& [source, suffix] : config_.copied_sidecars) copies.push_back({source, path + suffix});
  for (const auto& [text, suffix] : config_.written_sidecars) texts.push_back({text, path + suffix});
  if (!writer_->begin(path, header, copies, texts)) {
    note_writer_failure();
    return false;
  }
  segment_ = next;
  checkpoint_table_[segment_ % kLiveSegments] = 0;
  segment_checkpoint_bytes_ = 0;
  segment_open_ = true;
  frames_in_segment_ = 0;
  if (segment_ == 1) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "recording %s (background writer; up to one hour, %zu MiB checkpoint budget; attach every file "
                  "of this session; VELANTRIC_DIAGNOSTICS=0 opts out)",
                  path.c_str(), static_cast<std::size_t>(config_.checkpoint_budget / 1048576));
    diagnostics_message(text);
  }
  return true;
}

bool DiagnosticReplay::write_checkpoint(char tag) {
  std::string error;
  if (!host_.save_checkpoint(checkpoint_, error)) {
    stop("cannot serialize machine checkpoint: " + error);
    return false;
  }
  const std::uint64_t size = checkpoint_.size();
  if (size >= kMaxCheckpoint) {
    stop("machine checkpoint exceeds the replay queue");
    return false;
  }
  for (;;) {
    // Evicts until the new checkpoint fits: with a budget of 100, 80 live and a size of 30,
    // evicting 25 leaves 55 + 30 = 85. Once the current segment is the oldest there is nothing
    // left to evict, and the checkpoint is written even over the budget.
    if (oldest_ >= segment_ || config_.checkpoint_budget >= size + live_checkpoint_bytes_) {
      // The T record must come directly after the snapshot, since playback discards older timing
      // when it reads the checkpoint record.
      if (!writer_->snapshot(checkpoint_.data(), size, tag) || !writer_->line("T " + host_.timing_text() + "\n")) {
        note_writer_failure();
        return false;
      }
      segment_checkpoint_bytes_ += size;
      live_checkpoint_bytes_ += size;
      checkpoint_table_[segment_ % kLiveSegments] += size;
      checkpoint_since_fingerprint_ = true;
      return true;
    }
    if (!evict_oldest()) return false;
  }
}

void DiagnosticReplay::frame_begin(char where) {
  if (!recording && !playing) return;
  // The previous frame_end found that no frame had run, so the input already written still stands
  // and this boundary must not write another.
  if (skip_next_boundary_) {
    skip_next_boundary_ = false;
    return;
  }
  if (recording) record_frame_begin(where);
  if (playing && playback_) playback_begin(where);
  // Read after playback_begin, because a restored checkpoint may have changed the counter.
  last_counter_ = host_.frame_counter();
  boundary_seen_ = true;
}

void DiagnosticReplay::record_frame_begin(char where) {
  if (writer_->status() == 2 || writer_->status() == 3) {
    stop(writer_->error());
    return;
  }
  const std::uint64_t frame = host_.frame_counter();
  const std::uint64_t epoch = host_.state_epoch();
  if (resync_needed_) {
    if (writer_->free_bytes() < kResumeFreeBytes) return;
    if (gap_pending_) {
      // The gap mark has to precede the new segment, so that playback knows to load the checkpoint
      // there.
      if (!writer_->line("G\n")) return;
      gap_pending_ = false;
    }
    resync_needed_ = false;
  }
  bool new_segment = false;
  bool checkpoint_due = false;
  char tag = 'C';
  // The tag tells playback whether to load the checkpoint. 'C' is enough for the first segment and
  // after a gap, because playback has resync set in both cases. 'R' marks a state that changed
  // outside the recorded run, shown by a different epoch.
  if (!segment_open_) {
    new_segment = true;
  } else if (frames_in_segment_ >= kFramesPerSegment) {
    new_segment = true;
    tag = epoch != frame_epoch_ ? 'R' : 'C';
  } else if (epoch != frame_epoch_) {
    checkpoint_due = true;
    const std::uint64_t cap = std::min(config_.checkpoint_budget, kMaxCheckpoint);
    // checkpoint_ still holds the previous checkpoint, whose size serves as the estimate for the
    // one about to be made.
    if (segment_checkpoint_bytes_ + checkpoint_.size() > cap) {
      new_segment = true;
      tag = 'R';
    }
  }
  const std::string adopted = host_.adopt_natives ? host_.adopt_natives() : std::string();
  if (new_segment) {
    if (!start_segment() || !write_checkpoint(tag)) return;
    // A new segment lists the whole active set, so that playback can start from it; a running
    // segment only gets the additions, as an O record.
    if (host_.active_natives && !writer_->line("N " + host_.active_natives() + "\n")) {
      note_writer_failure();
      return;
    }
  } else {
    if (checkpoint_due && !write_checkpoint('R')) return;
    if (!adopted.empty() && !writer_->line("O " + adopted + "\n")) {
      note_writer_failure();
      return;
    }
  }
  frame_epoch_ = epoch;
  DiagnosticFrameInput input;
  host_.capture_input(input);
  if (writer_->line(format_diagnostic_input(frame, input, where))) {
    frame_open_ = true;
  } else {
    note_writer_failure();
  }
}

void DiagnosticReplay::frame_end() {
  if (!recording && !playing) return;
  // The counter has not moved since frame_begin, so no frame ran. With begin and end both at 7,
  // the next begin is skipped, and an end at 8 then closes the input written at 7.
  if (boundary_seen_ && host_.frame_counter() == last_counter_) {
    skip_next_boundary_ = true;
    return;
  }
  skip_next_boundary_ = false;
  dump_frame_state();
  if (recording) record_frame_end();
  if (playing && playback_) playback_end();
}

void DiagnosticReplay::record_frame_end() {
  if (!frame_open_) return;
  frame_open_ = false;
  if (!segment_open_) return;
  const std::uint64_t frame = host_.frame_counter();
  // The state was replaced during the frame, so a fingerprint would not follow from the recorded
  // input. frame_epoch_ keeps its old value, which makes the next frame_begin write an 'R'
  // checkpoint.
  if (host_.state_epoch() != frame_epoch_) {
    if (writer_->line("X " + std::to_string(frame) + "\n")) {
      ++frames_in_segment_;
    } else {
      note_writer_failure();
    }
    return;
  }
  host_.fingerprint_regions(regions_);
  debug::ReplayWriter::Part parts[debug::ReplayWriter::kMaxParts];
  std::uint32_t count = 0;
  for (const DiagnosticRegion& region : regions_) {
    // The last slot stays free for the save memory, which is added after the loop.
    if (count == debug::ReplayWriter::kMaxParts - 1) break;
    parts[count++] = {region.data, region.size, false};
  }
  const std::uint64_t generation = host_.save_generation();
  // When the save generation is unchanged and no checkpoint came since the last fingerprint, the
  // copy is skipped and an empty part with its flag set stands in for the save memory.
  if (!checkpoint_since_fingerprint_ && generation == last_save_generation_) {
    parts[count++] = {nullptr, 0, true};
  } else {
    host_.save_memory(save_);
    parts[count++] = {save_.data(), save_.size(), false};
  }
  if (writer_->frame(frame, parts, count)) {
    // Updated only after the writer took the record; after a refusal the save memory is hashed
    // again in full.
    last_save_generation_ = generation;
    checkpoint_since_fingerprint_ = false;
    ++frames_in_segment_;
  } else {
    note_writer_failure();
  }
}

bool DiagnosticReplay::repeated_boundary() const {
  if ((!recording && !playing) || !boundary_seen_) return false;
  return host_.frame_counter() == last_counter_;
}

// Queues one of the final records, waiting a little while the ring is full.
bool DiagnosticReplay::queue_final(const std::string& text) {
  for (int attempt = 0; attempt < kFinalAttempts; ++attempt) {
    if (writer_->line(text)) return true;
    // Only status 1 is worth waiting for; any other status will not clear by itself.
    if (writer_->status() != 1) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void DiagnosticReplay::shutdown() {
  if (writer_) {
    if (recording && segment_ > 0) {
      bool gap_written = true;
      if (gap_pending_) {
        gap_written = queue_final("G\n");
        gap_pending_ = false;
      }
      // Without its G record a gap would be hidden behind a normal ending, so the E record is left
      // out when the gap mark could not be queued.
      if (gap_written) queue_final("E " + std::to_string(host_.frame_counter()) + "\n");
    }
    frame_open_ = false;
    if (segment_open_) writer_->end();
    segment_open_ = false;
    const char* failure = writer_->shutdown();
    // After stop `recording` is already false, so a failure reported there is not reported a
    // second time.
    if (failure != nullptr && recording) {
      diagnostics_message(std::string("replay capture incomplete: ") + failure);
    } else if (recording && segment_ > 0) {
      char text[512];
      std::snprintf(text, sizeof text, "replay saved: %s-*.replay (segments %u..%u, gaps=%llu)", prefix_.c_str(),
                    oldest_, segment_, static_cast<unsigned long long>(gaps_));
      diagnostics_message(text);
    }
    writer_.reset();
  }
  recording = false;
  playback_.reset();
}

void DiagnosticReplay::dump_frame_state() {
  const DumpRange& range = dump_range();
  if (!range.on || prefix_.empty()) return;
  const std::uint64_t frame = host_.frame_counter();
  if (frame < range.first || frame > range.last) return;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!host_.save_checkpoint(bytes, error)) return;
  // Recording and playback use different endings, so the dumps of one frame can be told apart.
  // Both ends of the frame range are included.
  const std::string path =
      prefix_ + "-frame-" + std::to_string(frame) + (playing ? ".replay.state" : ".record.state");
  if (FILE* file = debug::create_new_file(path)) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

}  // namespace velantric
