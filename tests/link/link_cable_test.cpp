// The link cable in lock-step: transfer timing, the register rules seen
// through each console's register file, and the protocol errors.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "cable_rig.h"

namespace {

using namespace link_test;
using gba::GbaLinkHub;

// Drives two to four consoles over a cable whose ports share one timeline, and checks when
// transfers end, what arrives and which errors are thrown. Guest-style register writes set the
// mode and start a transfer, ticks move the port clocks, and reads of the registers and interrupt
// flags show the result. A started transfer has a fixed end cycle, and it completes only when the
// clocks have reached it; ticking beyond it is an error. The later tests cover cancelled
// transfers, competing clock drivers, cycle overflow and narrow or wide register accesses.
TEST(LinkCable, MultiplayerTransferCyclesByBaudAndPortCount) {
  const uint32_t expected[4][3] = {
      {63427, 94884, 125829}, {16241, 24104, 31457}, {10998, 16241, 20972}, {5755, 8376, 10486}};
  for (uint16_t baud = 0; baud < 4; ++baud) {
    for (uint64_t ports = 2; ports <= 4; ++ports) {
      SCOPED_TRACE(testing::Message() << "baud bits " << baud << ", " << ports << " ports");
      EXPECT_EQ(GbaLinkHub::kTransferCycles[baud][ports - 2], expected[baud][ports - 2]);
      // And a transfer started at cycle 0 ends there.
      Cable c(ports);
      c.multiplayer();
      // Replaces the 115,200 baud setting of multiplayer() with the rate under test, on all ports
      // and still without the start bit.
      for (size_t i = 0; i < ports; ++i) c.write(i, kSiocnt, 0x2000 | baud);
      // 0x2080 is multiplayer mode with the start bit. With the clocks at 0, the cycles until the
      // event equal the whole transfer time.
      c.write(0, kSiocnt, 0x2080 | baud);
      EXPECT_EQ(c.until_event(0), expected[baud][ports - 2]);
    }
  }
}

TEST(LinkCable, PortCountAndIndexAreChecked) {
  for (uint64_t ports : {0, 1, 5}) {
    EXPECT_EQ(thrown<std::invalid_argument>([&] { GbaLinkHub hub(ports); }),
              "GBA cable requires two to four ports");
  }
  GbaLinkHub hub(3);
  // Ports count from 0, so 3 is the first index past the end of a three-port hub.
  EXPECT_EQ(thrown<std::out_of_range>([&] { hub.endpoint(3); }), "GBA cable port");
  EXPECT_EQ(thrown<std::out_of_range>([&] { (void)hub.cycle(3); }), "GBA cable port");
}

TEST(LinkCable, MultiplayerTransferCompletesWhenBothClocksReachTheEnd) {
  Cable c(2);
  c.multiplayer();
  c.tick_all_to(1000);
  EXPECT_EQ(c.read(0, kSiocnt), 0x6003 | 0x0008);                    // parent, all ready, ID 0
  EXPECT_EQ(c.read(1, kSiocnt), 0x6003 | 0x0008 | 0x0004 | 0x0010);  // child, ID 1
  EXPECT_EQ(c.read(1, kRcnt), 0x0007);                               // not busy, all ready, child
  c.write(0, kSiocnt, kMultiplayer115200 | kIrq | kStart);
  EXPECT_EQ(c.until_event(0), 5755u);

  // The transfer started at 1000 ends at 1000 + 5755 = 6755. The three pairs leave at least one
  // clock short of that, the last by a single cycle. The values must not fall from pair to pair,
  // because tick_to only moves forward.
  for (const auto& [c0, c1] :
       {std::pair<uint64_t, uint64_t>{3000, 3000}, {6755, 6000}, {6755, 6754}}) {
    SCOPED_TRACE(testing::Message() << "clocks " << c0 << " " << c1);
    c.tick_to(0, c0);
    c.tick_to(1, c1);
    for (size_t port = 0; port < 2; ++port) {
      // While the transfer runs, all four data slots read as ones, even for a port whose own clock
      // is already at the end.
      EXPECT_EQ(c.multi(port), (std::vector<uint16_t>{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
      EXPECT_EQ(c.read(port, kSiocnt) & kStart, kStart);
      EXPECT_EQ(c.read(port, kRcnt) & 1, 0);
      EXPECT_EQ(c.irq_flags(port) & 0x80, 0);
    }
  }
  EXPECT_EQ(c.until_event(0), 0u);  // at the end, waiting for port 1
  // This one cycle on port 1 completes the transfer for both ports, so port 0 gets its data and
  // interrupt without being ticked again.
  c.tick_to(1, 6755);
  for (size_t port = 0; port < 2; ++port) {
    SCOPED_TRACE(port);
    EXPECT_EQ(c.multi(port), (std::vector<uint16_t>{0x1111, 0x2222, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(c.read(port, kSiocnt) & kStart, 0);
    EXPECT_EQ(c.irq_flags(port) & 0x80, 0x80);
    EXPECT_EQ(c.until_event(port), kNoEvent);
  }
}

TEST(LinkCable, StartsThatDoNothing) {
  struct Case {
    const char* what;
    size_t port;
    // Written to port 1 after multiplayer(), so it decides whether all ports are in the same mode
    // when the start comes.
    uint16_t port1_siocnt;
  };
  for (const Case k : {Case{"child writes the start bit", 1, kMultiplayer115200},
                       Case{"a port in normal mode", 0, 0x0001}}) {
    SCOPED_TRACE(k.what);
    Cable c(2);
    c.multiplayer();
    c.write(1, kSiocnt, k.port1_siocnt);
    c.write(k.port, kSiocnt, kMultiplayer115200 | kStart);
    EXPECT_EQ(c.until_event(0), kNoEvent);
    // The start bit must not stay set, or a guest polling it would wait for a transfer that does
    // not exist.
    EXPECT_EQ(c.read(0, kSiocnt) & kStart, 0);
    // Ticking beyond a pending end cycle throws, so this long tick also proves that nothing was
    // scheduled.
    c.tick_all_to(100000);  // no event to cross
  }
}

TEST(LinkCable, StartWithClocksApartNeedsARendezvous) {
  Cable c(2);
  c.multiplayer();
  c.tick_to(0, 1000);
  c.tick_to(1, 996);
  EXPECT_FALSE(c.hub.synchronized());
  // Kept to show that the refused start changes no register bit: the exception has to come before
  // the write takes effect.
  const uint16_t before = c.read(0, kSiocnt);
  EXPECT_EQ(
      thrown<std::logic_error>([&] { c.write(0, kSiocnt, kMultiplayer115200 | kIrq | kStart); }),
      "SIO start requires a session rendezvous");
  EXPECT_EQ(c.read(0, kSiocnt), before);
  EXPECT_EQ(c.until_event(0), kNoEvent);
  // Normal mode has its own text.
  c.write(0, kSiocnt, 0x0001);
  EXPECT_EQ(thrown<std::logic_error>([&] { c.write(0, kSiocnt, 0x0081); }),
            "normal serial start requires a session rendezvous");
  // A loose cable needs no common clock.
  c.hub.loose = true;
  EXPECT_TRUE(c.hub.synchronized());
  c.write(0, kSiocnt, 0x0081);
  // Eight bits at 64 cycles each, counted from port 0's own clock although port 1 is still at 996.
  EXPECT_EQ(c.until_event(0), 512u);
}

// Port 1 (external clock) is ready first, then port 0 clocks the transfer.
TEST(LinkCable, NormalTransfersTakeTheirBitsAndPassDownTheChain) {
  struct Case {
    uint16_t control;  // width and speed bits
    // Bits times cycles per bit: 8 x 64 = 512, 8 x 8 = 64, 32 x 64 = 2048 and 32 x 8 = 256. Bit 12
    // of the control word selects 32 bits and bit 1 the faster clock.
    uint64_t cycles;
  };
  for (const Case k :
       {Case{0x0000, 512}, Case{0x0002, 64}, Case{0x1000, 2048}, Case{0x1002, 256}}) {
    SCOPED_TRACE(testing::Message() << "SIOCNT " << std::hex << k.control);
    const bool wide = k.control & 0x1000;
    Cable c(2);
    for (size_t i = 0; i < 2; ++i) {
      c.write(i, kRcnt, 0);
      c.write(i, kSiocnt, k.control | kIrq);
    }
    if (wide) {
      c.io[0]->write32(0x120, 0x12345678);
      c.io[1]->write32(0x120, 0x9ABCDEF0);
    } else {
      c.write(0, kSend, 0x0011);
      c.write(1, kSend, 0x0022);
    }
    c.tick_all_to(1000);
    c.write(1, kSiocnt, k.control | kIrq | kStart);  // external clock: waits
    EXPECT_EQ(c.until_event(1), kNoEvent);
    EXPECT_EQ(c.read(1, kSiocnt) & 0x0004, 0);       // SI: port 0's SO, low
    EXPECT_EQ(c.read(0, kSiocnt) & 0x0004, 0x0004);  // port 0 hears nobody: high
    // Bit 0 makes port 0 the clock source, so this write begins the transfer for both ports; port
    // 1's start bit alone only armed it.
    c.write(0, kSiocnt, k.control | kIrq | 0x0001 | kStart);
    EXPECT_EQ(c.until_event(0), k.cycles);
    // One cycle before the end the start bit must still be set, which pins the length exactly.
    c.tick_all_to(1000 + k.cycles - 1);
    EXPECT_EQ(c.read(1, kSiocnt) & kStart, kStart);
    c.tick_all_to(1000 + k.cycles);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(c.read(i, kSiocnt) & kStart, 0);
      EXPECT_EQ(c.irq_flags(i) & 0x80, 0x80);
    }
    if (wide) {
      // Data moves one way along the chain: port 1 receives port 0's word, while port 0 has no
      // port before it and reads all ones.
      EXPECT_EQ(c.io[1]->read32(0x120), 0x12345678u);
      EXPECT_EQ(c.io[0]->read32(0x120), 0xFFFFFFFFu);
    } else {
      EXPECT_EQ(c.read(1, kSend), 0x0011);
      EXPECT_EQ(c.read(0, kSend), 0x00FF);
    }
  }
}

// Each port hears the port before it when that one takes part; a port that
// is not armed neither sends nor receives.
TEST(LinkCable, NormalChainOfFourWithAPortLeftOut) {
  Cable c(4);
  for (size_t i = 0; i < 4; ++i) {
    c.write(i, kRcnt, 0);
    // The ports hold 0xAA10, 0xAA20, 0xAA30 and 0xAA40. The 0xAA half shows that an 8-bit transfer
    // replaces only the low byte.
    c.write(i, kSend, static_cast<uint16_t>(0xAA00 | (0x10 * (i + 1))));
  }
  c.write(1, kSiocnt, kStart);
  c.write(2, kSiocnt, 0x0000);  // not armed
  c.write(3, kSiocnt, kStart);
  // Port 0 comes last, because its start fixes who takes part: ports 0, 1 and 3.
  c.write(0, kSiocnt, 0x0081);
  c.tick_all_to(512);
  EXPECT_EQ(c.read(0, kSend), 0xAAFF);
  EXPECT_EQ(c.read(1, kSend), 0xAA10);  // port 0's byte
  EXPECT_EQ(c.read(2, kSend), 0xAA30);  // untouched
  EXPECT_EQ(c.read(3, kSend), 0xAAFF);  // port 2 sent nothing
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(c.read(i, kSiocnt) & kStart, 0) << i;
}

TEST(LinkCable, MultiplayerSlotsFollowThePortCount) {
  for (uint64_t ports : {3, 4}) {
    SCOPED_TRACE(ports);
    Cable c(ports);
    c.multiplayer();
    c.write(0, kSiocnt, kMultiplayer115200 | kStart);
    // The clocks start at 0, so the tabulated length is also the end cycle.
    c.tick_all_to(GbaLinkHub::kTransferCycles[3][ports - 2]);
    const std::vector<uint16_t> expected = {0x1111, 0x2222, 0x3333,
                                            static_cast<uint16_t>(ports == 4 ? 0x4444 : 0xFFFF)};
    for (size_t i = 0; i < ports; ++i) {
      EXPECT_EQ(c.multi(i), expected) << "port " << i;
      // Bits 4 and 5 of SIOCNT hold the port's ID after the transfer.
      EXPECT_EQ((c.read(i, kSiocnt) >> 4) & 3, i);
    }
  }
}

TEST(LinkCable, ModeChangeOrUnplugCancelsTheTransfer) {
  struct Case {
    const char* what;
    bool normal_transfer;
    std::function<void(Cable&)> act;
  };
  const std::vector<Case> cases = {
      {"child leaves multiplayer mode", false, [](Cable& c) { c.write(1, kSiocnt, 0x0000); }},
      {"parent sets RCNT bit 15", false, [](Cable& c) { c.write(0, kRcnt, 0x8000); }},
      {"child unplugged", false, [](Cable& c) { c.io[1]->set_serial_device(nullptr); }},
      {"port 0 switches to 32-bit", true, [](Cable& c) { c.write(0, kSiocnt, 0x1001); }},
      {"child clears its start bit", true, [](Cable& c) { c.write(1, kSiocnt, 0x0000); }},
      {"child unplugged", true, [](Cable& c) { c.io[1]->set_serial_device(nullptr); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.what << (k.normal_transfer ? " (normal)" : ""));
    Cable c(2);
    if (k.normal_transfer) {
      for (size_t i = 0; i < 2; ++i) c.write(i, kRcnt, 0);
      c.write(1, kSiocnt, kStart);
      c.write(0, kSiocnt, 0x0081);
    } else {
      c.multiplayer();
      c.write(0, kSiocnt, kMultiplayer115200 | kStart);
    }
    // Confirms that a transfer was pending, since otherwise the check for no event after the
    // action would pass without any cancellation.
    ASSERT_NE(c.until_event(0), kNoEvent);
    c.tick_all_to(10);
    k.act(c);
    EXPECT_EQ(c.until_event(0), kNoEvent);
    // When the child causes the cancellation, nothing has written port 0's SIOCNT since the start,
    // so the hub itself must have cleared the start bit.
    if (k.normal_transfer) {
      EXPECT_EQ(c.read(0, kSiocnt) & kStart, 0);
    }
    // Goes past both possible ends, 512 and 5755, with port 0 alone; a leftover event would make
    // this tick throw.
    c.tick_to(0, 100000);  // nothing left to cross
  }
}

TEST(LinkCable, UartStartIsRefusedWithBothRegisters) {
  Cable c(2);
  c.write(0, kRcnt, 0x0000);
  // 0x3080 sets both mode bits, 12 and 13, together with the start bit. The message gives the
  // attempted SIOCNT value, not the one held before.
  EXPECT_EQ(thrown<std::logic_error>([&] { c.write(0, kSiocnt, 0x3080); }),
            "unqualified serial start: SIOCNT=3080 RCNT=0000");
}

TEST(LinkCable, SecondClockDriverMustMatchOrConflict) {
  // Port 0 without its start bit is not a participant of a transfer begun
  // for it; its own start joins only at the same cycle, width and speed.
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "same cycle");
    Cable c(2);
    for (size_t i = 0; i < 2; ++i) c.write(i, kRcnt, 0);
    c.write(0, kSend, 0x0042);
    c.write(1, kSiocnt, kStart);
    c.write(0, kSiocnt, 0x0001);
    // Called directly, this starts the clock while port 0's start bit is clear, so only port 1 is
    // taking part at first.
    c.hub.start_normal(0);
    if (late) {
      c.tick_all_to(8);
      // At cycle 8 the transfer is already under way, so the same write that joins at cycle 0 is
      // now a second, conflicting driver.
      EXPECT_EQ(thrown<std::logic_error>([&] { c.write(0, kSiocnt, 0x0081); }),
                "conflicting serial clock drivers");
    } else {
      c.write(0, kSiocnt, 0x0081);
      c.tick_all_to(512);
      // The low byte 0x42 is port 0's. Had port 0 not joined, port 1 would have read 0xFF there,
      // as port 3 does behind the unarmed port in the chain test.
      EXPECT_EQ(c.read(1, kSend), 0xFF42);  // port 0 took part
      EXPECT_EQ(c.read(0, kSiocnt) & kStart, 0);
    }
  }
  Cable c(2);
  c.multiplayer();
  c.write(0, kSiocnt, kMultiplayer115200 | kStart);
  // The cycle is the same here, but a normal start cannot join a multiplayer transfer.
  EXPECT_EQ(thrown<std::logic_error>([&] { c.hub.start_normal(0); }),
            "conflicting serial clock drivers");
}

// Clocks close to the end of time, through a loaded snapshot.
TEST(LinkCable, CycleOverflowsAreReported) {
  constexpr uint64_t kLate = std::numeric_limits<uint64_t>::max() - 100;
  // Overwrites only the two port clocks, at offsets 56 and 79, low byte first. Both get the same
  // value, so a later start passes the rendezvous check and reaches the overflow check. Call it
  // after the mode is set, since the blob carries the ports' registers too.
  auto at_end_of_time = [&](Cable& c) {
    std::vector<uint8_t> blob = c.hub.save_state();
    for (size_t port = 0; port < 2; ++port)
      for (int b = 0; b < 8; ++b)
        blob[55 + 23 * port + 1 + b] = static_cast<uint8_t>(kLate >> (8 * b));
    ASSERT_TRUE(c.hub.load_state(blob, nullptr));
  };
  {
    Cable c(2);
    c.multiplayer();
    at_end_of_time(c);
    // Only 100 cycles remain before the counter's maximum, and the transfer would need 5755, so
    // its end cycle cannot be represented.
    EXPECT_EQ(
        thrown<std::overflow_error>([&] { c.write(0, kSiocnt, kMultiplayer115200 | kStart); }),
        "GBA cable cycle overflow");
    // 101 is the smallest tick that overflows from here; 100 would land exactly on the maximum.
    EXPECT_EQ(thrown<std::overflow_error>([&] { c.tick(1, 101); }), "GBA serial cycle overflow");
  }
  {
    Cable c(2);
    for (size_t i = 0; i < 2; ++i) c.write(i, kRcnt, 0);
    at_end_of_time(c);
    EXPECT_EQ(thrown<std::overflow_error>([&] { c.write(0, kSiocnt, 0x0081); }),
              "normal serial cycle overflow");
  }
}

TEST(LinkCable, TickPastTheEndCycleIsTheSessionsFault) {
  Cable c(2);
  c.multiplayer();
  c.write(0, kSiocnt, kMultiplayer115200 | kStart);
  // One cycle more than the 5755 the transfer takes.
  EXPECT_EQ(thrown<std::logic_error>([&] { c.tick(0, 5756); }),
            "GBA crossed an unprocessed cable event");
  // The refused tick must leave the clock where it was, so that the caller can still stop at the
  // end cycle, as the next tick does.
  EXPECT_EQ(c.hub.cycle(0), 0u);
  c.tick(0, 5755);  // up to the end is fine
}

TEST(LinkCable, ByteAndWordAccessesThroughTheRegisterFile) {
  Cable c(2);
  c.multiplayer();
  EXPECT_EQ(c.io[0]->read8(0x129), 0x60);  // SIOCNT high byte: IRQ enable, multiplayer
  EXPECT_EQ(c.io[1]->read8(0x128), 0x1F);  // baud 3, child, all ready, ID 1
  c.io[0]->write8(0x12B, 0xAB);
  // A byte write merges with the other half: 0x1111 becomes 0xAB11 here, then 0xABCD after the low
  // byte is written.
  EXPECT_EQ(c.read(0, kSend), 0xAB11);
  c.io[0]->write8(0x12A, 0xCD);
  EXPECT_EQ(c.read(0, kSend), 0xABCD);
  // A word write covers SIOCNT and SIOMLT_SEND, low half first.
  c.io[1]->write32(kSiocnt, 0x5A5A0000u | kMultiplayer115200);
  EXPECT_EQ(c.read(1, kSend), 0x5A5A);
  // The low half reads 0x201F rather than the 0x2003 written: the status bits 0x1C come from the
  // cable, and the interrupt bit is gone because the write left it clear.
  EXPECT_EQ(c.io[1]->read32(kSiocnt), 0x5A5A0000u | 0x201F);
  // Starting with a byte write of SIOCNT's low half.
  c.io[0]->write8(0x128, 0x83);
  // The byte 0x83 holds the start bit and baud 3. The mode bits in the untouched high byte still
  // count, so this is a full multiplayer start.
  EXPECT_EQ(c.until_event(0), 5755u);
  c.tick_all_to(5755);
  // A word read joins two slots, with port 0's 0xABCD in the low half and port 1's 0x5A5A in the
  // high half.
  EXPECT_EQ(c.io[0]->read32(0x120), 0x5A5AABCDu);
  EXPECT_EQ(c.io[1]->read32(0x124), 0xFFFFFFFFu);
  EXPECT_EQ(c.io[0]->read8(0x121), 0xAB);
}

}  // namespace
