// Session state: a saved session loads back with the same hash and runs on
// identically; blobs that do not belong to the session, or are broken, are
// refused without touching it; the digest and the partial hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kit_record.h"
#include "session_rig.h"

namespace {

using velantric::GbaMultiplayerSession;
using Blob = std::vector<uint8_t>;

class SessionState : public session_rig::SessionFixture {
 protected:
  void run_frames(GbaMultiplayerSession& s, int frames) {
    const uint16_t rows[2] = {0, 0};
    for (int i = 0; i < frames; ++i) s.run_frame(rows);
  }
  // A link_cable session in lock-step with slices (or in local chunks of
  // `chunk` cycles, the cable loose), some frames in.
  void start_link_cable(GbaMultiplayerSession& s, int frames, uint32_t chunk = 0) {
    boot_link_cable(s);
    s.allow_slices = true;
    if (chunk != 0) s.set_local_chunks(chunk);
    run_frames(s, frames);
  }
  // A second session (in local chunks of `chunk` cycles, 0 for lock step)
  // loads the blob of this one, saved with `hash`, and ten frames on both
  // stand alike, and elsewhere than at the save.
  void expect_a_second_session_runs_on_alike(const Blob& blob, uint32_t hash, uint32_t chunk) {
    GbaMultiplayerSession copy(session_rig::two_consoles());
    start_link_cable(copy, 0, chunk);
    std::string error;
    ASSERT_TRUE(copy.load_state(blob, &error)) << error;
    EXPECT_EQ(copy.state_hash(), hash);
    run_frames(*session, 10);
    run_frames(copy, 10);
    EXPECT_EQ(copy.state_hash(), session->state_hash());
    EXPECT_NE(session->state_hash(), hash);
  }
  // load_state's verdict on a blob, and that a refusal changed nothing.
  std::string refusal(const Blob& blob) {
    const uint32_t before = session->state_hash();
    std::string error;
    const bool ok = session->load_state(blob, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(session->state_hash(), before);
    return error;
  }
};

// Offset of the first little-endian u32 `value` in the blob.
size_t find_u32(const Blob& blob, uint32_t value) {
  uint8_t pattern[4];
  std::memcpy(pattern, &value, 4);
  return static_cast<size_t>(std::search(blob.begin(), blob.end(), pattern, pattern + 4) -
                             blob.begin());
}

TEST_F(SessionState, LoadedSessionKeepsItsHashAndRunsOnIdentically) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  start_link_cable(*session, 5);
  const Blob blob = session->save_state();
  const uint32_t hash = session->state_hash();
  EXPECT_EQ(GbaMultiplayerSession::state_digest(blob), hash);

  std::string error;
  ASSERT_TRUE(session->load_state(blob, &error)) << error;
  EXPECT_EQ(session->state_hash(), hash);
  EXPECT_EQ(session->clock(), 5 * GbaMultiplayerSession::kFrameCycles);

  expect_a_second_session_runs_on_alike(blob, hash, 0);
}

// In local chunks each cable port keeps its console's own clock and the
// loose transfers in flight are part of the state: a session saved between
// two frames loads back with its hash and runs on as the saved one, also in
// a second session; a lock-step session refuses the loose blob, and the
// loose one the lock-step blob.
TEST_F(SessionState, LocalChunkSessionLoadsBackWithItsLooseCable) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  constexpr uint32_t kChunk = 1232;
  start_link_cable(*session, 20, kChunk);
  ASSERT_GT(session->cable().loose_statistics().started, 0u) << "the cable carried transfers";
  const Blob blob = session->save_state();
  const uint32_t hash = session->state_hash();
  const uint64_t transfers = session->cable().loose_statistics().started;

  std::string error;
  ASSERT_TRUE(session->load_state(blob, &error)) << error;
  EXPECT_EQ(session->state_hash(), hash);
  EXPECT_TRUE(session->cable().loose);
  EXPECT_EQ(session->cable().loose_statistics().started, transfers) << "the counts go on";

  expect_a_second_session_runs_on_alike(blob, hash, kChunk);

  GbaMultiplayerSession lock_step(session_rig::two_consoles());
  start_link_cable(lock_step, 2);
  const Blob strict = lock_step.save_state();
  const uint32_t strict_hash = lock_step.state_hash();
  EXPECT_FALSE(lock_step.load_state(blob, &error));
  EXPECT_EQ(error, "invalid session link state");
  EXPECT_EQ(lock_step.state_hash(), strict_hash);
  EXPECT_EQ(refusal(strict), "invalid session link state");
}

TEST_F(SessionState, BlobsThatDoNotFitAreRefusedAndChangeNothing) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  start_link_cable(*session, 3);
  const Blob good = session->save_state();
  const std::string sha1(40, 'a');
  const size_t first_identity = static_cast<size_t>(
      std::search(good.begin(), good.end(), sha1.begin(), sha1.end()) - good.begin());
  const size_t second_identity = static_cast<size_t>(
      std::search(good.begin() + static_cast<std::ptrdiff_t>(first_identity) + 40, good.end(),
                  sha1.begin(), sha1.end()) -
      good.begin());
  ASSERT_LT(second_identity, 400u);
  const uint32_t device_bytes =
      static_cast<uint32_t>(635487 + 32768 + session->machine_at(0).bus.host_ram_used);
  const size_t device_count = find_u32(good, device_bytes);
  ASSERT_LT(device_count, 10000u);

  const struct {
    const char* name;
    std::function<void(Blob&)> change;
    const char* message;
  } cases[] = {
      {"another cartridge on machine 1", [&](Blob& b) { b[second_identity] = 'b'; },
       "program identity mismatch"},
      {"other magic", [](Blob& b) { b[0] = 'X'; }, "simulation state identity mismatch"},
      {"a byte after the link state", [](Blob& b) { b.push_back(0); },
       "invalid session link state"},
      {"device vector of 4 MiB + 1",
       [&](Blob& b) {
         const uint32_t n = 4194305;
         std::memcpy(&b[device_count], &n, 4);
       },
       "state vector exceeds bound"},
      {"cut short", [](Blob& b) { b.resize(b.size() / 2); }, "truncated state vector"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Blob blob = good;
    k.change(blob);
    EXPECT_EQ(refusal(blob), k.message);
  }
}

TEST_F(SessionState, CpuStateRulesAreChecked) {
  spin();
  const Blob good = session->save_state();
  // Machine 0's CPSR follows the manifest, the clock and R0-R15.
  const size_t manifest = 4 + 4 + 4 + 2 * (4 + 4 + 10 + 4 + 40 + 1) + 4 + 2 * 4 + 4 + 1 + 4 + 2 * 4;
  const size_t cpsr = manifest + 8 + 64;
  ASSERT_EQ(good[cpsr], 0x1F);
  Blob bad = good;
  bad[cpsr] = 0x15;
  EXPECT_EQ(refusal(bad), "invalid CPU mode");
  // The call-return stack depth right after the banked registers.
  const size_t depth = cpsr + 4 + 4 * (6 + 6 + 6 + 5 + 5);
  bad = good;
  bad[depth] = 0x01;
  bad[depth + 1] = 0x04;  // 1025
  EXPECT_EQ(refusal(bad), "excessive guest return depth");
}

TEST_F(SessionState, DigestIsFnv1a) {
  EXPECT_EQ(GbaMultiplayerSession::state_digest({}), 0x811C9DC5u);
  const uint8_t a = 0x61;
  EXPECT_EQ(GbaMultiplayerSession::state_digest(std::span(&a, 1)), 0xE40C292Cu);
}

TEST_F(SessionState, PartsHashEachMachineAndTheSharedState) {
  spin();
  const auto before = session->state_hash_parts();
  session->machine_at(1).bus.ewram[10] ^= 1;
  const auto second = session->state_hash_parts();
  EXPECT_EQ(second[0], before[0]);
  EXPECT_NE(second[1], before[1]);
  EXPECT_EQ(second[2], before[2]);
  session->machine_at(0).bus.iwram[10] ^= 1;
  const auto first = session->state_hash_parts();
  EXPECT_NE(first[0], second[0]);
  EXPECT_EQ(first[1], second[1]);
  session->run_until(1000);
  EXPECT_NE(session->state_hash_parts()[2], first[2]);  // the clock
}

TEST_F(SessionState, MutatedBlobsNeverThrowAndRefusalsChangeNothing) {
  spin();
  session->run_until(5000);
  const Blob good = session->save_state();
  std::mt19937 random(0x6B55);
  const auto pick = [&](size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(random);
  };
  int refused = 0;
  for (int round = 0; round < 150; ++round) {
    Blob blob = good;
    switch (round % 4) {
      case 0: blob[pick(2048)] ^= static_cast<uint8_t>(1 + pick(255)); break;  // head fields
      case 1: blob[blob.size() - 1 - pick(4096)] ^= static_cast<uint8_t>(1 + pick(255)); break;
      case 2: blob.resize(pick(blob.size())); break;
      case 3: blob.insert(blob.begin() + static_cast<std::ptrdiff_t>(pick(2048)), 0xFF); break;
    }
    const uint32_t before = session->state_hash();
    std::string error;
    bool ok = false;
    EXPECT_NO_THROW(ok = session->load_state(blob, &error)) << "round " << round;
    if (!ok) {
      ++refused;
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(session->state_hash(), before) << "round " << round << ": " << error;
    } else {
      ASSERT_TRUE(session->load_state(good, &error)) << error;
    }
  }
  EXPECT_GT(refused, 50);
}

}  // namespace
