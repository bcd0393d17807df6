// A tiny deterministic machine and a fixture that records it and plays the
// recording back, for the playback tests (tests/replay) and the damaged
// recording tests (tests/robustness).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/diagnostic_replay.h"
#include "replay_test_support.h"

namespace replay_test {

namespace fs = std::filesystem;
using velantric::DiagnosticReplay;
using velantric::DiagnosticReplayConfig;
using velantric::DiagnosticReplayHost;

// A tiny deterministic machine: each frame folds the pressed keys into its
// memory. Its checkpoint is the frame counter followed by the memory.
struct Machine {
  // Also the index of the frame about to run; step raises it last.
  std::uint64_t counter = 0;
  std::uint16_t keys = 0x3FF;
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(64, 0);
  // Kept out of the checkpoint and reported as a bookkeeping region, so a difference here alone
  // does not fail playback.
  std::uint8_t call_stack[4] = {};
  int extra_regions = 0;
  std::int64_t corrupt_at = -1;  // frame whose memory this machine gets wrong
  bool bookkeeping_drift = false;

  void step() {
    // Only the low eight key bits reach memory, at a slot that wraps after 64 frames. Frame 0 with
    // keys 0x3FF turns ram[0] from 0 into 0xFF.
    ram[counter % ram.size()] ^= static_cast<std::uint8_t>(keys);
    if (static_cast<std::int64_t>(counter) == corrupt_at) ram[0] ^= 0x80;
    if (bookkeeping_drift) ++call_stack[0];
    ++counter;
  }

  // The callbacks capture this machine by address, so it must stay in place and outlive every use
  // of the host.
  DiagnosticReplayHost host() {
    DiagnosticReplayHost h;
    h.frame_counter = [this] { return counter; };
    h.state_epoch = [] { return std::uint64_t{0}; };
    h.save_checkpoint = [this](std::vector<std::uint8_t>& out, std::string&) {
      out.resize(8 + ram.size());
      std::memcpy(out.data(), &counter, 8);
      std::memcpy(out.data() + 8, ram.data(), ram.size());
      return true;
    };
    h.load_checkpoint = [this](const std::vector<std::uint8_t>& in, std::string& error) {
      // Checked before any copy, so a checkpoint of the wrong size leaves the machine unchanged.
      if (in.size() != 8 + ram.size()) {
        error = "wrong size";
        return false;
      }
      std::memcpy(&counter, in.data(), 8);
      std::memcpy(ram.data(), in.data() + 8, ram.size());
      return true;
    };
    h.timing_text = [] { return std::string("1 2 3 4 5"); };
    // Accepts only what timing_text gives, which is why hand-written segments must carry "T 1 2 3
    // 4 5".
    h.restore_timing = [](const std::string& text) { return text == "1 2 3 4 5"; };
    h.fingerprint_regions = [this](std::vector<velantric::DiagnosticRegion>& regions) {
      regions = {{"EWRAM", ram.data(), ram.size(), false}, {"call-stack", call_stack, 4, true}};
      for (int i = 0; i < extra_regions; ++i) regions.push_back({"extra", ram.data(), 1, false});
    };
    h.save_memory = [](std::vector<std::uint8_t>& out) { out.assign(8, 0xFF); };
    h.save_generation = [] { return std::uint64_t{0}; };
    h.capture_input = [this](velantric::DiagnosticFrameInput& in) {
      // The live input: what the machine sees is what gets recorded.
      keys = static_cast<std::uint16_t>(0x3FF - counter % 5);
      in.keyinput = keys;
    };
    h.inject_input = [this](const velantric::DiagnosticFrameInput& in) { keys = in.keyinput; };
    h.request_unwind = [] {};
    return h;
  }
};

class ReplayPlay : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    old_cwd_ = fs::current_path();
    // Playback writes replay-divergence.state into the working directory, so the test moves into
    // its scratch directory.
    fs::current_path(dir_);
    config_.directory = (dir_ / "rec").string();
    config_.session_name = "vask-test";
    config_.engine_revision = "0123456789ab";
    config_.executable_hash = "00112233445566ff";
    config_.rom_identity = "abcd";
  }
  void TearDown() override {
    // Steps out of the scratch directory before the base class tears down.
    fs::current_path(old_cwd_);
    ScratchTest::TearDown();
  }

  // Records `frames` frames; returns the session prefix.
  std::string record(int frames) {
    Machine machine;
    DiagnosticReplay replay;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(replay.start_recording(config_, machine.host()));
    for (int i = 0; i < frames; ++i) {
      replay.frame_end();
      replay.frame_begin('l');
      machine.step();
    }
    // A frame's fingerprint is taken at the boundary after it, so n frames need n + 1 frame_end
    // calls. Without this one the last input would have no H record.
    replay.frame_end();
    replay.shutdown();
    testing::internal::GetCapturedStderr();
    return replay.session_prefix();
  }

  static std::string segment(const std::string& prefix, unsigned n) { return segment_name(prefix, n); }

  struct Outcome {
    bool started = false;
    bool finished = false;
    bool failed = false;
    bool damaged = false;
    std::uint64_t matched = 0;
    std::string err;
  };

  // Plays `path` back on `machine` until playback ends (bounded).
  Outcome play(const std::string& path, Machine machine = {}) {
    Outcome out;
    DiagnosticReplay replay;
    testing::internal::CaptureStderr();
    out.started = replay.start_playback(path, config_, machine.host());
    for (int i = 0; out.started && i < 5000 && !replay.finished && !replay.failed; ++i) {
      replay.frame_end();
      replay.frame_begin('l');
      // Either boundary call can end playback; leaving here keeps the machine from running a frame
      // that has no recorded input.
      if (replay.finished || replay.failed) break;
      machine.step();
    }
    // The results are copied before shutdown, while stderr is read after it so that closing
    // messages are included.
    out.finished = replay.finished;
    out.failed = replay.failed;
    out.damaged = replay.damaged;
    out.matched = replay.matched_frames;
    replay.shutdown();
    out.err = testing::internal::GetCapturedStderr();
    return out;
  }

  fs::path old_cwd_;
  DiagnosticReplayConfig config_;
};

}  // namespace replay_test
