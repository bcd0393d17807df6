// Diagnostic replays over the real machine: the display-mode cartridge
// interpreted from the BIOS reset vector, recorded through the session's
// host callbacks (checkpoints of the whole machine, fingerprints of its
// memory, the frame input) and played back on a freshly reset machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cart_machine.h"
#include "debug/diagnostic_replay.h"
#include "gba/digest.h"
#include "guest_paths.h"
#include "replay_test_support.h"
#include "runtime/session_timing.h"
#include "session/session_replay.h"
#include "debug/machine_snapshot.h"

namespace {

namespace fs = std::filesystem;
using velantric::DiagnosticReplay;
using velantric::DiagnosticReplayConfig;

constexpr int kFrames = 605;  // one whole segment and five frames of the next

// The cartridge with the session's replay host over it.
class CartReplayRig {
 public:
  CartReplayRig()
      : cart_("ppu_modes"),
        snapshot_(velantric::debug::snapshot_machine(cart_.machine())),
        sha1_(gba::sha1(cart_.bus().rom_data, cart_.bus().rom_size).hex()) {}

  bool ok() const { return cart_.ok(); }
  carts_test::CartMachine& cart() { return cart_; }
  const std::string& sha1() const { return sha1_; }

  velantric::DiagnosticReplayHost host() {
    velantric::SessionReplayMachine m;
    m.bus = &cart_.bus();
    m.ppu = &cart_.ppu();
    m.snapshot = [this] {
      velantric::debug::SnapshotContext ctx;
      ctx.machine = &snapshot_;
      ctx.rom_sha1 = sha1_.c_str();
      ctx.steps = &steps_;
      ctx.cycles = &g_runtime_cycles;
      ctx.frames = &cart_.ppu().frame_counter;
      return ctx;
    };
    m.after_checkpoint_load = [this] {
      gba::GbaIo& io = cart_.bus().io;
      io.set_keyinput(static_cast<uint16_t>(io.regs[0x130] | (io.regs[0x131] << 8)));
      g_runtime_cycles = 0;
      ++velantric::g_runtime_state_epoch;
    };
    m.view = [] { return velantric::ViewGeometry{}; };
    m.apply_view = [](const velantric::ViewGeometry&) {};
    return velantric::session_replay_host(m);
  }

  // Runs frames, marking each boundary as the session's loop does.
  void run(DiagnosticReplay& replay, int frames) {
    for (int i = 0; i < frames && !replay.finished && !replay.failed; ++i) {
      cart_.run_frame();
      replay.frame_end();
      replay.frame_begin('l');
    }
  }

 private:
  carts_test::CartMachine cart_;
  velantric::debug::SnapshotMachine snapshot_;
  std::string sha1_;
  uint64_t steps_ = 0;
};

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool starts(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

class ReplayRecord : public replay_test::ScratchTest {
 protected:
  DiagnosticReplayConfig config(const std::string& sha1) const {
    DiagnosticReplayConfig c;
    c.directory = dir_.string();
    c.session_name = "kit";
    c.rom_identity = sha1;
    c.engine_revision = "rev";
    c.executable_hash = "exe";
    c.build_name = "kit";
    return c;
  }

  // Records kFrames frames of the cartridge; the prefix of its files.
  std::string record() {
    CartReplayRig rig;
    if (!rig.ok()) {
      ADD_FAILURE() << "the cartridge or the BIOS did not load";
      return "";
    }
    DiagnosticReplay replay;
    if (!replay.start_recording(config(rig.sha1()), rig.host())) return "";
    rig.run(replay, kFrames);
    replay.shutdown();
    return replay.session_prefix();
  }
};

TEST_F(ReplayRecord, RealMachineSegmentsHoldCheckpointsInputsAndFingerprints) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  testing::internal::CaptureStderr();
  const std::string prefix = record();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(prefix.empty()) << err;
  EXPECT_NE(err.find("[velantric:diagnostics] recording "), std::string::npos) << err;

  const std::vector<std::string> one = lines_of(replay_test::segment_name(prefix, 1));
  ASSERT_GE(one.size(), 7u + 2 * 600);
  EXPECT_EQ(one[0], "VELANTRIC-REPLAY 1");
  EXPECT_EQ(one[1], "BUILD rev exe kit");
  EXPECT_TRUE(starts(one[2], "ROM ")) << one[2];
  EXPECT_TRUE(starts(one[3], "SEGMENT 1 ")) << one[3];
  EXPECT_TRUE(starts(one[4], "S 0 ") && one[4].back() == 'C') << one[4];
  EXPECT_TRUE(starts(one[5], "T ")) << one[5];
  EXPECT_TRUE(starts(one[6], "N")) << one[6];
  // Then one input record and one fingerprint of ten regions per frame.
  for (std::size_t i = 7; i < 7 + 2 * 600; i += 2) {
    ASSERT_TRUE(starts(one[i], "I ") && one[i].back() == 'l') << i << ": " << one[i];
    ASSERT_TRUE(starts(one[i + 1], "H ")) << i + 1 << ": " << one[i + 1];
    EXPECT_EQ(std::count(one[i + 1].begin(), one[i + 1].end(), ' '), 11) << one[i + 1];
  }
  EXPECT_EQ(one.size(), 7u + 2 * 600) << "segment 1 ends after its 600 frames";
  EXPECT_GT(fs::file_size(replay_test::segment_name(prefix, 1) + ".state"), 0u);

  // Frame 601 opened segment 2, which begins with its own checkpoint.
  const std::vector<std::string> two = lines_of(replay_test::segment_name(prefix, 2));
  ASSERT_GE(two.size(), 8u);
  EXPECT_TRUE(starts(two[3], "SEGMENT 2 ")) << two[3];
  EXPECT_TRUE(starts(two[4], "S 0 ") && two[4].back() == 'C') << two[4];
  EXPECT_TRUE(starts(two.back(), "E ")) << two.back();
}

TEST_F(ReplayRecord, RealMachineRecordingPlaysBackBitForBit) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  testing::internal::CaptureStderr();
  const std::string prefix = record();
  ASSERT_FALSE(prefix.empty()) << testing::internal::GetCapturedStderr();

  CartReplayRig rig;
  DiagnosticReplay replay;
  ASSERT_TRUE(
      replay.start_playback(replay_test::segment_name(prefix, 1), config(rig.sha1()), rig.host()));
  rig.run(replay, kFrames + 10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(replay.finished) << err;
  EXPECT_FALSE(replay.failed) << err;
  // The last recorded frame has its input but no fingerprint: the
  // recording ended before it did.
  EXPECT_EQ(replay.matched_frames, static_cast<uint64_t>(kFrames - 1)) << err;
  EXPECT_NE(err.find("replay MATCHED: all " + std::to_string(kFrames - 1) +
                     " recorded frames reproduced bit-identically; the session ended normally"),
            std::string::npos)
      << err;
}

}  // namespace
