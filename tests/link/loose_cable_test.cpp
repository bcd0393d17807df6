// The cable while consoles run in separate chunks: each port joins and
// leaves a transfer at its own clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "cable_rig.h"

namespace {

using namespace link_test;

const std::vector<uint16_t> kNothing = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
const std::vector<uint16_t> kBoth = {0x1111, 0x2222, 0xFFFF, 0xFFFF};

// Port 1 runs 500 cycles behind port 0 when port 0 starts at 10,000.
struct LooseCable : ::testing::Test {
  Cable c{2};
  void SetUp() override {
    c.hub.loose = true;
    c.multiplayer();
    c.tick_to(0, 10000);
    c.tick_to(1, 9500);
  }
  void start() { c.write(0, kSiocnt, kMultiplayer115200 | kIrq | kStart); }
};

TEST_F(LooseCable, EachPortContributesAndReceivesAtItsOwnClock) {
  start();
  EXPECT_TRUE(c.hub.loose_pending(0));
  EXPECT_FALSE(c.hub.loose_pending(1));
  EXPECT_EQ(c.read(0, kSiocnt) & kStart, kStart);
  EXPECT_EQ(c.read(1, kSiocnt) & kStart, 0);  // not joined yet
  // Waiting for port 1 to join: no time of its own can move port 0 on.
  EXPECT_EQ(c.until_event(0), kNoEvent);
  EXPECT_EQ(c.until_event(1), 500u);
  c.tick_to(1, 9999);
  EXPECT_FALSE(c.hub.loose_pending(1));
  c.tick_to(1, 10000);
  EXPECT_TRUE(c.hub.loose_pending(1));
  EXPECT_EQ(c.read(1, kSiocnt) & kStart, kStart);
  EXPECT_EQ(c.until_event(0), 5755u);
  EXPECT_EQ(c.until_event(1), 5755u);
  // Port 0 runs ahead to the end and receives there; port 1 is still on its way.
  c.tick_to(0, 15754);
  EXPECT_EQ(c.multi(0), kNothing);
  c.tick_to(0, 15755);
  EXPECT_EQ(c.multi(0), kBoth);
  EXPECT_EQ(c.irq_flags(0) & 0x80, 0x80);
  EXPECT_EQ(c.read(0, kSiocnt) & kStart, 0);
  EXPECT_EQ(c.multi(1), kNothing);
  EXPECT_EQ(c.irq_flags(1) & 0x80, 0);
  EXPECT_EQ(c.until_event(1), 5755u);
  c.tick_to(1, 15755);
  EXPECT_EQ(c.multi(1), kBoth);
  EXPECT_EQ(c.irq_flags(1) & 0x80, 0x80);
  EXPECT_TRUE(c.hub.loose_transfers().empty());
  EXPECT_EQ(c.until_event(0), kNoEvent);
  const auto& stats = c.hub.loose_statistics();
  EXPECT_EQ(stats.started, 1u);
  EXPECT_EQ(stats.started_over_undelivered, 0u);
  EXPECT_EQ(stats.max_partner_lag, 500u);
}

TEST_F(LooseCable, ParentAtTheEndReceivesWhenTheLateChildJoins) {
  start();
  c.tick_to(0, 20000);  // past the end before port 1 joined
  EXPECT_EQ(c.multi(0), kNothing);
  c.tick_to(1, 10000);  // port 1 joins; port 0 is due at once
  EXPECT_EQ(c.multi(0), kBoth);
  EXPECT_EQ(c.multi(1), kNothing);
  EXPECT_EQ(c.until_event(1), 5755u);
}

TEST_F(LooseCable, TransfersStartedBeforeThePartnerJoinsAreTakenInOrder) {
  start();
  c.tick_to(0, 11000);
  c.write(0, kSend, 0x3333);
  c.hub.start();  // port 0's session starts another before port 1 got the first
  ASSERT_EQ(c.hub.loose_transfers().size(), 2u);
  c.tick_to(1, 10000);
  c.write(1, kSend, 0x4444);
  // Port 1 receives the first and joins the second at once, which overwrites
  // the result it has had no time to read.
  c.tick_to(1, 15755);
  EXPECT_EQ(c.hub.loose_transfers().front().delivered, 0b10);
  EXPECT_EQ(c.hub.loose_transfers().back().latched, 0b10);  // port 0 waits for the first
  EXPECT_EQ(c.hub.loose_statistics().cleared_unread, 1u);
  c.tick_to(0, 15755);
  EXPECT_EQ(c.hub.loose_statistics().cleared_unread, 2u);
  ASSERT_EQ(c.hub.loose_transfers().size(), 1u);
  EXPECT_EQ(c.hub.loose_transfers().front().start_cycle, 11000u);
  EXPECT_EQ(c.until_event(1), 1000u);
  c.tick_to(0, 16755);
  c.tick_to(1, 16755);
  const std::vector<uint16_t> second = {0x3333, 0x4444, 0xFFFF, 0xFFFF};
  EXPECT_EQ(c.multi(0), second);
  EXPECT_EQ(c.multi(1), second);
  EXPECT_TRUE(c.hub.loose_transfers().empty());
  EXPECT_EQ(c.hub.loose_statistics().started, 2u);
  EXPECT_EQ(c.hub.loose_statistics().started_over_undelivered, 1u);
  EXPECT_EQ(c.hub.loose_statistics().max_partner_lag, 1500u);
}

TEST_F(LooseCable, UnreadResultOverwrittenByTheNextTransferIsCounted) {
  start();
  c.tick_all_to(15755);
  c.multi(1);  // port 1 reads its result, port 0 does not
  c.tick_all_to(20000);
  start();
  EXPECT_EQ(c.hub.loose_statistics().cleared_unread, 1u);
  c.tick_all_to(25755);
  EXPECT_EQ(c.hub.loose_statistics().cleared_unread, 1u);
}

TEST_F(LooseCable, ModeChangeDropsEveryLooseTransfer) {
  start();
  c.tick_to(0, 11000);
  c.hub.start();
  ASSERT_EQ(c.hub.loose_transfers().size(), 2u);
  c.write(1, kSiocnt, 0x0000);  // port 1 leaves multiplayer mode
  EXPECT_TRUE(c.hub.loose_transfers().empty());
  EXPECT_FALSE(c.hub.loose_pending(0));
  EXPECT_EQ(c.until_event(0), kNoEvent);
  c.tick_all_to(30000);
  EXPECT_EQ(c.multi(0), kNothing);
}

TEST_F(LooseCable, NormalTransferCompletesAtEachPortsOwnClock) {
  for (size_t i = 0; i < 2; ++i) c.write(i, kSiocnt, kIrq);  // normal 8-bit, 256 KHz
  c.write(0, kSend, 0x0011);
  c.write(1, kSend, 0x0022);
  c.write(1, kSiocnt, kIrq | kStart);
  c.write(0, kSiocnt, kIrq | 0x0001 | kStart);  // no rendezvous needed while loose
  EXPECT_EQ(c.until_event(0), 512u);
  EXPECT_EQ(c.until_event(1), 512u);
  c.tick_to(1, 10011);
  EXPECT_EQ(c.read(1, kSend), 0x0022);
  c.tick_to(1, 10012);
  EXPECT_EQ(c.read(1, kSend), 0x0011);
  EXPECT_EQ(c.read(1, kSiocnt) & kStart, 0);
  EXPECT_EQ(c.until_event(1), kNoEvent);
  EXPECT_EQ(c.read(0, kSiocnt) & kStart, kStart);
  EXPECT_EQ(c.until_event(0), 512u);
  c.tick_to(0, 10512);
  EXPECT_EQ(c.read(0, kSend), 0x00FF);
  EXPECT_EQ(c.read(0, kSiocnt) & kStart, 0);
  EXPECT_EQ(c.until_event(0), kNoEvent);
  // The transfer is over: a new one can start.
  c.write(1, kSiocnt, kIrq | kStart);
  c.write(0, kSiocnt, kIrq | 0x0001 | kStart);
  EXPECT_EQ(c.until_event(0), 512u);
}

TEST_F(LooseCable, CaptureFileGetsOneLinePerDelivery) {
  const std::string path =
      ::testing::TempDir() + "link_capture_" + std::to_string(::getpid()) + ".txt";
  ::setenv("VELANTRIC_LINK_CAPTURE", path.c_str(), 1);
  start();
  c.tick_to(1, 10000);
  c.tick_to(0, 16000);
  c.tick_to(1, 15755);
  ::unsetenv("VELANTRIC_LINK_CAPTURE");
  c.tick_all_to(20000);
  start();
  c.tick_all_to(30000);  // not captured: the variable is gone
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "0 10000 15755 16000 1111 2222 ffff ffff\n"
            "1 10000 15755 15755 1111 2222 ffff ffff\n");
  std::remove(path.c_str());
}

TEST_F(LooseCable, TraceLineAtDestructionOfALooseHub) {
  ::setenv("VELANTRIC_LINK_TRACE", "1", 1);
  for (const bool loose : {true, false}) {
    SCOPED_TRACE(loose);
    ::testing::internal::CaptureStderr();
    {
      Cable c(3);
      c.hub.loose = loose;
      c.multiplayer();
      c.tick_to(0, 700);
      c.tick_to(1, 400);
      if (loose) {
        c.write(0, kSiocnt, kMultiplayer115200 | kStart);
        c.hub.start();
      }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, loose ? "[gba:link] loose transfers 2: started over an undelivered one 2, "
                           "cleared unread data 0, partner behind by up to 700 cycles\n"
                         : "");
  }
  ::unsetenv("VELANTRIC_LINK_TRACE");
}

// A loose hub's state (version 3) carries the transfer in flight, each
// port's part in it and its own clock: a copy loaded mid-transfer finishes
// it as the original does. A lock-step hub refuses the blob and a loose hub
// the lock-step one; damaged blobs never throw and change nothing.
TEST_F(LooseCable, StateMidTransferLoadsIntoALooseHubOnly) {
  start();
  c.tick_to(1, 10000);  // port 1 joined, nobody received yet
  const std::vector<uint8_t> blob = c.hub.save_state();
  ASSERT_EQ(blob[4], 3);
  Cable copy(2);
  copy.hub.loose = true;
  copy.multiplayer();
  std::string error;
  ASSERT_TRUE(copy.hub.load_state(blob, &error)) << error;
  EXPECT_EQ(copy.hub.save_state(), blob);
  EXPECT_TRUE(copy.hub.loose_pending(1));
  for (Cable* k : {&c, &copy}) {
    k->tick_to(0, 15755);
    k->tick_to(1, 15755);
    EXPECT_EQ(k->multi(0), kBoth);
    EXPECT_EQ(k->multi(1), kBoth);
  }
  EXPECT_EQ(copy.hub.save_state(), c.hub.save_state());

  Cable strict(2);
  strict.multiplayer();
  const std::vector<uint8_t> before = strict.hub.save_state();
  EXPECT_FALSE(strict.hub.load_state(blob, &error));
  EXPECT_EQ(error, gba::GbaLinkHub::kStateError);
  EXPECT_EQ(strict.hub.save_state(), before);
  const std::vector<uint8_t> loose_before = copy.hub.save_state();
  EXPECT_FALSE(copy.hub.load_state(before, nullptr));
  EXPECT_EQ(copy.hub.save_state(), loose_before);

  uint32_t seed = 0x10053;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  size_t refused = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> damaged = blob;
    if (round % 3 == 2) {
      damaged.resize(next() % damaged.size());
    } else {
      damaged[next() % damaged.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
    }
    Cable target(2);
    target.hub.loose = true;
    target.multiplayer();
    const std::vector<uint8_t> untouched = target.hub.save_state();
    bool ok = false;
    EXPECT_NO_THROW(ok = target.hub.load_state(damaged, nullptr));
    if (ok) {
      EXPECT_EQ(target.hub.save_state(), damaged);
    } else {
      ++refused;
      ASSERT_EQ(target.hub.save_state(), untouched) << "round " << round;
    }
  }
  EXPECT_GT(refused, 500u);
}

}  // namespace
