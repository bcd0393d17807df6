// Sessions joined by wireless adapters: the pair builds and plugs one adapter
// into each console, the session clock drives the adapters' transfers, and
// the adapters' "GRFU" state is the session's link state, saved and loaded
// with the rest of it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../link/wireless_rig.h"
#include "link/wireless_link.h"
#include "session_rig.h"

namespace {

using velantric::GbaMultiplayerSession;
using velantric::GbaSessionConfig;

using link_test::kSiodata;
constexpr uint32_t kSiocnt = link_test::kSiocntOffset;
constexpr uint32_t kRcnt = link_test::kRcntOffset;
constexpr uint16_t kNormal32Internal2Mhz = link_test::kNormal32 | link_test::kInternal2Mhz;
constexpr uint16_t kStart = link_test::kStartBit;

GbaSessionConfig wireless(uint32_t machines) {
  GbaSessionConfig c = session_rig::two_consoles();
  c.links[0].medium = velantric::GbaLinkMedium::wireless;
  for (uint32_t id = 2; id < machines; ++id) {
    c.machines.push_back(c.machines[0]);
    c.machines.back().machine_id = id;
    c.links[0].ports.push_back(id);
    c.seats.push_back(id);
  }
  return c;
}

class WirelessSession : public session_rig::SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    session = std::make_unique<GbaMultiplayerSession>(wireless(2));
  }

  void run_frames(GbaMultiplayerSession& s, int frames) {
    const uint16_t rows[2] = {0, 0};
    for (int i = 0; i < frames; ++i) s.run_frame(rows);
  }

  // Console i's program starts a 32-bit transfer of `word` to its adapter,
  // as a game does through its registers.
  static void send(GbaMultiplayerSession& s, size_t i, uint32_t word) {
    gba::GbaIo& io = s.machine_at(i).bus.io;
    io.write16(kRcnt, 0);
    io.write32(kSiodata, word);
    io.write16(kSiocnt, kNormal32Internal2Mhz);
    io.write16(kSiocnt, kNormal32Internal2Mhz | kStart);
  }
  static uint32_t received(GbaMultiplayerSession& s, size_t i) {
    return s.machine_at(i).bus.io.read32(kSiodata);
  }
};

TEST_F(WirelessSession, PairBuildsWithAdaptersAndNoCable) {
  const std::vector<uint8_t> link = session->link_state();
  ASSERT_GE(link.size(), 4u);
  EXPECT_EQ(std::string(link.begin(), link.begin() + 4), "GRFU");
  // Fresh adapters answer RCNT with their power-on value.
  EXPECT_EQ(session->machine_at(0).bus.io.read16(kRcnt), 0x8000);
  EXPECT_EQ(session->machine_at(1).bus.io.read16(kRcnt), 0x8000);
  try {
    session->cable();
    ADD_FAILURE() << "a wireless session handed out a cable";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "wireless session has no cable");
  }
}

TEST_F(WirelessSession, MoreThanTwoMachinesAreRefused) {
  for (uint32_t machines : {3u, 4u}) {
    SCOPED_TRACE(machines);
    try {
      GbaMultiplayerSession three(wireless(machines));
      ADD_FAILURE() << "built";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), gba::kWirelessPairOnly);
      EXPECT_STREQ(e.what(), "wireless adapter sessions are qualified for two machines only");
    }
  }
}

// The session's device phases carry the adapters' time: a handshake word a
// console sends is answered by the next frame, in lock-step and in chunks.
TEST_F(WirelessSession, AdaptersAnswerThroughTheSessionClock) {
  for (uint32_t chunk : {0u, 1232u}) {
    SCOPED_TRACE(chunk);
    session = std::make_unique<GbaMultiplayerSession>(wireless(2));
    count_up();
    session->set_local_chunks(chunk);
    send(*session, 0, 0xFFFF494E);
    send(*session, 1, 0xFFFF494E);
    run_frames(*session, 1);
    EXPECT_EQ(received(*session, 0), 0u);  // the first word of a handshake reads 0
    EXPECT_EQ(session->machine_at(0).bus.io.read16(kSiocnt) & kStart, 0);
    send(*session, 0, 0xB6B1544E);
    run_frames(*session, 1);
    // The word's low half above the complement of the previous one.
    EXPECT_EQ(received(*session, 0), 0x544EB6B1u);
    EXPECT_EQ(received(*session, 1), 0u);
  }
}

TEST_F(WirelessSession, SavedSessionLoadsWithItsHashAndRunsOnIdentically) {
  count_up();
  session->allow_slices = true;
  run_frames(*session, 2);
  send(*session, 0, 0xFFFF494E);
  run_frames(*session, 1);
  send(*session, 0, 0xB6B1544E);  // under way when the state is taken
  const std::vector<uint8_t> blob = session->save_state();
  const uint32_t hash = session->state_hash();

  std::string error;
  ASSERT_TRUE(session->load_state(blob, &error)) << error;
  EXPECT_EQ(session->state_hash(), hash);

  GbaMultiplayerSession copy(wireless(2));
  copy.allow_slices = true;
  for (size_t i = 0; i < 2; ++i) copy.machine_at(i).bus.set_rom(rom.data(), rom.size());
  ASSERT_TRUE(copy.load_state(blob, &error)) << error;
  EXPECT_EQ(copy.state_hash(), hash);

  run_frames(*session, 3);
  run_frames(copy, 3);
  EXPECT_EQ(copy.state_hash(), session->state_hash());
  EXPECT_NE(session->state_hash(), hash);
  EXPECT_EQ(received(copy, 0), 0x544EB6B1u);
}

// The adapters refuse the link part of the blob: the session reports it as
// its own and stays as it was; a cable session's blob does not fit at all.
TEST_F(WirelessSession, RefusedLinkStateChangesNothing) {
  count_up();
  run_frames(*session, 1);
  const uint32_t hash = session->state_hash();
  std::vector<uint8_t> blob = session->save_state();
  blob.back() = 0xFF;  // the last child slot's byte count
  std::string error;
  EXPECT_FALSE(session->load_state(blob, &error));
  EXPECT_EQ(error, "invalid session link state");
  EXPECT_EQ(session->state_hash(), hash);

  GbaMultiplayerSession cable(session_rig::two_consoles());
  EXPECT_FALSE(session->load_state(cable.save_state(), &error));
  EXPECT_EQ(error, "simulation state identity mismatch");
  EXPECT_EQ(session->state_hash(), hash);
}

}  // namespace
