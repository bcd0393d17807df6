// The wireless adapter's serial side: domain size, handshake, header and
// response, wait-mode time-out, unplugging, the RCNT reset pulse and the
// clock's overflow.
#include "wireless_rig.h"

namespace link_test {
namespace {

// Drives one to three adapters through their consoles' serial registers and checks the returned
// words against the phase and association fields of each port. An adapter takes commands after its
// five-word handshake, so tests that send commands run that first. A command is then a header
// transfer, its parameter transfers and a response that the console fetches with idle words. Time
// passes by explicit ticks, so a time-out can be checked to the cycle.
TEST(WirelessModel, DomainSizeIsOneTo256AndALoneAdapterFindsNoHosts) {
  EXPECT_EQ(thrown<std::invalid_argument>([] { gba::GbaWirelessDomain d(257); }),
            "invalid wireless domain size");
  EXPECT_EQ(thrown<std::invalid_argument>([] { gba::GbaWirelessDomain d(0); }),
            "invalid wireless domain size");
  gba::GbaWirelessDomain two(2);
  EXPECT_THROW(two.endpoint(2), std::out_of_range);
  EXPECT_THROW(two.cycle(2), std::out_of_range);

  Air air(1);
  air.handshake(0);
  EXPECT_EQ(air.port(0).id, 0x6000);
  air.command(0, 0x1C);
  // The reply is 0x9966009D: the command code plus 0x80, with a count of 0, so no words follow it.
  EXPECT_EQ(air.command(0, 0x1D), std::vector<uint32_t>{header(0x9D, 0)});
}

// Each reply is the word sent with its halves exchanged: 0xFFFF494E brings 0x494EFFFF, and the
// next word, 0xB6B1544E, brings 0x544EB6B1. The leading zero transfer is needed because the first
// word heard is answered with 0 whatever it is.
TEST(WirelessModel, HandshakeRepliesCarryEachLowHalfAndReachHeader) {
  Air air(1);
  EXPECT_EQ(air.transfer(0, 0), 0u);  // heard, but no handshake word: no answer yet
  const std::vector<uint32_t> words = handshake_words();
  uint16_t previous = 0;
  for (size_t b = 0; b < words.size(); ++b) {
    const uint32_t reply = air.transfer(0, words[b]);
    EXPECT_EQ(reply >> 16, words[b] & 0xFFFF) << "word " << b;
    EXPECT_EQ(reply & 0xFFFF, static_cast<uint16_t>(~previous)) << "word " << b;
    EXPECT_EQ(air.port(0).handshake_step, b + 1);
    previous = static_cast<uint16_t>(words[b]);
  }
  EXPECT_EQ(air.port(0).phase, Exchange::Header);
}

// Both halves must fit the current step. The first word moves the step to 1 although its reply is
// 0; the second arrives as 0xB6B0544E, its low half right but one bit of the complement wrong, and
// the step stays.
TEST(WirelessModel, HandshakeWordWithWrongHighHalfKeepsTheStep) {
  Air air(1);
  const std::vector<uint32_t> words = handshake_words();
  EXPECT_EQ(air.transfer(0, words[0]), 0u);  // the first word heard gets no answer
  air.transfer(0, words[1] ^ 0x00010000);
  EXPECT_EQ(air.port(0).handshake_step, 1);
  air.transfer(0, words[2]);  // a later step may not be skipped to
  EXPECT_EQ(air.port(0).handshake_step, 1);
  EXPECT_EQ(air.port(0).phase, Exchange::Handshake);
}

// With a count of 0 in bits 8 to 15 the phase goes from the header straight to Response. One idle
// word fetches the reply, and as no words follow it the phase is Header again.
TEST(WirelessModel, HeaderWithoutParametersRunsAtOnce) {
  Air air(1);
  air.handshake(0);
  EXPECT_EQ(air.transfer(0, 0x99660010), kIdleWord);
  EXPECT_EQ(air.port(0).phase, Exchange::Response);
  EXPECT_EQ(air.transfer(0, kIdleWord), 0x99660090u);
  EXPECT_EQ(air.port(0).phase, Exchange::Header);
  // Words without the header tag are ignored.
  EXPECT_EQ(air.transfer(0, 0x12345610), kIdleWord);
  EXPECT_EQ(air.port(0).phase, Exchange::Header);
}

TEST(WirelessModel, WaitWithoutEventsTimesOutAfterSetupFrames) {
  Air air(1);
  air.handshake(0);
  // The parameter 2 gives the wait below its length of two frames.
  air.command(0, 0x17, {0x00000002});
  EXPECT_EQ(air.command(0, 0x27), std::vector<uint32_t>{header(0xA7, 0)});
  ASSERT_TRUE(air.port(0).waiting);
  const uint64_t waited_from = air.port(0).clock;

  // The console hands the clock to the adapter and waits.
  air.start(0, kIdleWord, 0);
  EXPECT_EQ(air.domain.endpoint(0).cycles_until_event(), 2 * kFrame);
  air.tick(2 * kFrame - 1);
  EXPECT_FALSE(air.port(0).armed);
  air.tick(1);
  EXPECT_EQ(air.port(0).clock - waited_from, 2 * kFrame);
  ASSERT_TRUE(air.port(0).armed);
  // The adapter clocks this transfer itself. Its word is a command header, code 0x27 without the
  // 0x80 of a reply.
  air.tick(gba::GbaWirelessDomain::kSlowTransferCycles);
  EXPECT_EQ(air.siodata(0), 0x99660027u);
}

TEST(WirelessModel, UnpluggingAHostResetsItAndDropsItsChildren) {
  Air air(3);
  air.handshake_all();
  air.join(0, 1);
  air.join(0, 2);
  air.io[0]->set_serial_device(nullptr);

  EXPECT_EQ(air.port(0).phase, Exchange::Handshake);
  EXPECT_FALSE(air.port(0).hosting);
  EXPECT_EQ(air.port(0).children, (std::array<int32_t, 4>{-1, -1, -1, -1}));
  for (size_t c : {1u, 2u}) {
    EXPECT_EQ(air.port(c).parent, -1);
    EXPECT_EQ(air.port(c).parent_slot, 255);
    EXPECT_TRUE(air.port(c).event_pending);
    EXPECT_EQ(air.port(c).event, gba::GbaWirelessDomain::kEventDropped);
  }
}

// A pulse is bit 1 going from clear to set while bit 15 is set. It clears the association on both
// sides, but the clock and the id must survive it.
TEST(WirelessModel, RcntResetPulseResetsTheAdapter) {
  Air air(2);
  air.handshake_all();
  air.join(0, 1);
  const uint64_t clock = air.port(1).clock;
  air.io[1]->write16(kRcntOffset, 0x8020);  // bit 1 still clear: no pulse yet
  EXPECT_EQ(air.port(1).phase, Exchange::Header);
  air.io[1]->write16(kRcntOffset, 0x8022);
  EXPECT_EQ(air.port(1).phase, Exchange::Handshake);
  EXPECT_EQ(air.port(1).parent, -1);
  EXPECT_EQ(air.port(0).children[0], -1);
  EXPECT_EQ(air.port(1).clock, clock);
  EXPECT_EQ(air.port(1).id, 0x6001);
  EXPECT_EQ(air.io[1]->read16(kRcntOffset), 0x8022);
  // With bit 1 already set, another write is no new pulse.
  air.io[1]->write16(kRcntOffset, 0x0000);
  air.handshake(1);
  // Bit 1 rises here with bit 15 clear, and is already set when bit 15 follows. The phase is still
  // Header afterwards, so neither write was a pulse.
  air.io[1]->write16(kRcntOffset, 0x0002);
  air.io[1]->write16(kRcntOffset, 0x8022);
  EXPECT_EQ(air.port(1).phase, Exchange::Header);
}

// With bit 0 set, bit 2 reads as the inverse of bit 3: 0x1001 reads back as 0x1005, while 0x1009
// reads back unchanged.
TEST(WirelessModel, SiocntBitTwoAnswersTheClockDirection) {
  Air air(1);
  air.io[0]->write16(kSiocntOffset, kNormal32 | 0x0001);
  EXPECT_EQ(air.io[0]->read16(kSiocntOffset), kNormal32 | 0x0005);
  air.io[0]->write16(kSiocntOffset, kNormal32 | 0x0009);
  EXPECT_EQ(air.io[0]->read16(kSiocntOffset), kNormal32 | 0x0009);
  // Outside normal 32-bit mode nothing starts.
  air.io[0]->write16(kSiocntOffset, 0x2000 | kStartBit | 1);
  EXPECT_FALSE(air.port(0).armed);
  EXPECT_FALSE(air.io[0]->read16(kSiocntOffset) & kStartBit);
}

TEST(WirelessModel, ClockOverflowIsRefused) {
  Air air(1);
  std::vector<uint8_t> blob = air.domain.save_state();
  // The clock has room for 10 more cycles, so the 11 ticked below are the smallest step that
  // overflows.
  const uint64_t near_end = ~uint64_t{0} - 10;
  put_le(blob, 12, near_end, 8);  // the adapter's clock
  ASSERT_TRUE(air.domain.load_state(blob, nullptr));
  EXPECT_EQ(thrown<std::overflow_error>([&] { air.domain.endpoint(0).tick(11); }),
            "RFU cycle overflow");
}

}  // namespace
}  // namespace link_test
