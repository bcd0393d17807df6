// The wireless adapter's commands and its radio, driven through consoles'
// register files: request and response words, slots, search lists, the
// radio exchange with its wait-mode event, and the trace line.
#include <cstdlib>

#include "wireless_rig.h"

namespace link_test {
namespace {

using Words = std::vector<uint32_t>;

// Who sends the command: an idle adapter (console 0), a host without
// children (console 0), a child (console 1 of host 0) or a host with a child
// (console 0, with console 2 hosting as well).
enum class Role { Idle, Host, Child, HostWithChild };

// Both directions use the same header word: 0x9966, a byte with the number of words that follow,
// and a code. A reply carries the command's code plus 0x80, so 0x12 answered with one word starts
// with 0x99660192. A refusal has the code 0xEE and one word with the error number.
struct CommandCase {
  const char* name;
  Role role;
  uint8_t code;
  Words parameters;
  Words response;
};

// Returns the index of the console that is to send the command. Each role starts from a finished
// handshake.
size_t set_up(Air& air, Role role) {
  air.handshake_all();
  switch (role) {
    case Role::Idle: return 0;
    case Role::Host: air.command(0, 0x19); return 0;
    case Role::Child: air.join(0, 1); return 1;
    case Role::HostWithChild:
      air.join(0, 1);
      // Console 2 hosts so that 0x6002, the identifier of console 2, names a real host in the join
      // cases.
      air.command(2, 0x19);
      return 0;
  }
  // The switch returns for every Role; this line only keeps the function from ending without a
  // value.
  return 0;
}

TEST(WirelessCommands, RequestsAndResponses) {
  // In these cases error 1 means that the adapter is in the wrong state for the command, and error
  // 2 that the command is unknown or its words are wrong. The state is checked first: an idle
  // adapter that sends without a parameter gets 1, not 2.
  const CommandCase cases[] = {
      {"version", Role::Idle, 0x12, {}, {0x99660192, 0x00830117}},
      {"unknown command", Role::Idle, 0x18, {}, {0x996601EE, 2}},
      {"setup without its parameter", Role::Idle, 0x17, {}, {0x996601EE, 2}},
      {"receive on a child before any data", Role::Child, 0x26, {}, {0x996600A6}},
      {"send without a parameter", Role::Idle, 0x25, {}, {0x996601EE, 1}},
      {"send as neither host nor child", Role::Idle, 0x24, {0x01}, {0x996601EE, 1}},
      {"host sends 90 bytes", Role::Host, 0x25, {0x5A, 0, 0}, {0x996601EE, 2}},
      {"host byte count beyond its words", Role::Host, 0x24, {0x05, 0}, {0x996601EE, 2}},
      {"join by a host with children", Role::HostWithChild, 0x1F, {0x6002}, {0x996601EE, 1}},
      {"join by a child", Role::Child, 0x1F, {0x6002}, {0x996601EE, 1}},
      {"hosting as a child", Role::Child, 0x19, {}, {0x996601EE, 1}},
      {"child list when not hosting", Role::Idle, 0x1A, {}, {0x996601EE, 1}},
      {"host list when not searching", Role::Idle, 0x1D, {}, {0x996601EE, 1}},
      {"radio exchange when not hosting", Role::Child, 0x37, {}, {0x996601EE, 1}},
      {"status of an idle adapter", Role::Idle, 0x13, {}, {0x99660193, 0}},
      {"status of an open host", Role::Host, 0x13, {}, {0x99660193, 0x02006000}},
      {"status of a child", Role::Child, 0x13, {}, {0x99660193, 0x05016001}},
      {"linked slots of a host", Role::HostWithChild, 0x11, {}, {0x99660191, 0x000000FF}},
      {"linked slots of a child", Role::Child, 0x11, {}, {0x99660191, 0x000000FF}},
      {"free slot and child list", Role::HostWithChild, 0x14, {}, {0x99660294, 1, 0x6001}},
      {"slot of a child", Role::Child, 0x20, {}, {0x996601A0, 0x00006001}},
      {"slot of a non-child", Role::Idle, 0x21, {}, {0x996601A1, 0x01000000}},
      {"settings", Role::Idle, 0x15, {}, {0x99660895, 0, 0, 0, 0, 0, 0, 0, 0x101}},
      {"broadcast with a wrong count", Role::Host, 0x16, {1, 2}, {0x996601EE, 2}},
      {"command below the set", Role::Idle, 0x0F, {}, {0x996601EE, 2}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new set of consoles for each case, so no link or hosting state carries over. Three are
    // needed because HostWithChild uses console 2.
    Air air(3);
    const size_t console = set_up(air, c.role);
    EXPECT_EQ(air.command(console, c.code, c.parameters), c.response);
  }
}

// A refused join leaves the host hosting its child, so the domain's state
// stays one that loads again.
TEST(WirelessCommands, RefusedJoinKeepsTheStateLoadable) {
  Air air(3);
  set_up(air, Role::HostWithChild);
  // Both ends of the existing link are checked afterwards, the host's hosting flag and the child's
  // parent, because a join that cleared one before refusing would leave them in disagreement.
  air.command(0, 0x1F, {0x6002});
  EXPECT_TRUE(air.port(0).hosting);
  EXPECT_EQ(air.port(1).parent, 0);
  std::string error;
  EXPECT_TRUE(air.domain.load_state(air.domain.save_state(), &error)) << error;
}

TEST(WirelessCommands, FreeSlotFollowsMaxChildren) {
  Air air(5);
  air.handshake_all();
  for (size_t c = 1; c <= 3; ++c) air.join(0, c);
  // Consoles 1 to 3 hold slots 0 to 2, so the next free slot is 3. Once the limit is lowered to
  // three children no slot is left, and the answer becomes 0xFF.
  EXPECT_EQ(air.command(0, 0x14)[1], 3u);
  air.command(0, 0x17, {0x00010000});
  EXPECT_EQ(air.port(0).max_children, 3);
  EXPECT_EQ(air.command(0, 0x14)[1], 0xFFu);

  air.command(4, 0x1C);
  // The reply is the normal acknowledgement, so a console can't tell from it that the join failed;
  // the parent, still -1, shows it.
  EXPECT_EQ(air.command(4, 0x1F, {0x6000}), Words{0x9966009F});  // refused without an error
  EXPECT_EQ(air.port(4).parent, -1);
  EXPECT_EQ(air.port(0).children, (std::array<int32_t, 4>{1, 2, 3, -1}));
}

TEST(WirelessCommands, SearchListsAtMostFourHosts) {
  Air air(6);
  air.handshake_all();
  for (size_t h = 0; h < 5; ++h) {
    // The broadcast takes exactly six words. The first is the console's index plus one, which lets
    // the list below show whose entry is whose.
    air.command(h, 0x16, {static_cast<uint32_t>(h + 1), 0, 0, 0, 0, 0});
    air.command(h, 0x19);
  }
  air.command(5, 0x1C);
  const Words list = air.command(5, 0x1D);
  // One header and four entries of seven words, 1 + 4 * 7 = 29; the fifth host is left out. An
  // entry is the free slot in the high half and the host's identifier in the low half, then its
  // six broadcast words. Entry 2 starts at word 15 with 0x6002, followed by 3.
  ASSERT_EQ(list.size(), 29u);
  EXPECT_EQ(list[0], header(0x9D, 28));
  for (size_t e = 0; e < 4; ++e) {
    EXPECT_EQ(list[1 + 7 * e], 0x6000u + e) << "entry " << e;  // free slot 0
    EXPECT_EQ(list[2 + 7 * e], e + 1) << "entry " << e;
  }
}

TEST(WirelessCommands, ClosedHostDropsOutOfSearchesAfterItsTime) {
  Air air(3);
  air.handshake_all();
  air.command(0, 0x19);
  air.command(0, 0x1B);  // closed to new children
  air.command(2, 0x19);  // still open
  air.command(1, 0x1C);
  const uint64_t expires = air.port(0).visible_since + gba::GbaWirelessDomain::kVisibleCycles;

  // The list is made when the header's transfer ends, 256 cycles after it starts.
  air.tick(expires - air.port(1).clock - gba::GbaWirelessDomain::kFastTransferCycles);
  EXPECT_EQ(air.command(1, 0x1D),
            (Words{header(0x9D, 14), 0x00FF6000, 0, 0, 0, 0, 0, 0, 0x6002, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(air.command(1, 0x1E), (Words{header(0x9E, 7), 0x6002, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(air.port(1).searching);
}

TEST(WirelessCommands, HostWaitsForItsRadioExchange) {
  Air air(1);
  air.handshake(0);
  air.command(0, 0x19);
  EXPECT_EQ(air.transfer(0, header(0x25, 2)), kIdleWord);
  EXPECT_EQ(air.transfer(0, 0x03), kIdleWord);
  EXPECT_EQ(air.transfer(0, 0x00ABCDEF), kIdleWord);
  // Taken before the next transfer, which moves the clock on: the delay counts from the end of the
  // last data word, not from the acknowledgement.
  const uint64_t due = air.port(0).clock + gba::GbaWirelessDomain::kTransmitDelay;
  EXPECT_EQ(air.port(0).transmit_due, due);
  EXPECT_EQ(air.transfer(0, kIdleWord), 0x996600A5u);
  ASSERT_TRUE(air.port(0).waiting);

  constexpr uint16_t kSerialIrq = 0x4000;
  air.start(0, kIdleWord, kSerialIrq);  // the adapter clocks the next transfer
  // Stops one cycle short of the due time, so the single tick after it proves the exact cycle at
  // which the event is armed.
  air.tick(due - air.port(0).clock - 1);
  EXPECT_FALSE(air.port(0).armed);
  air.tick(1);
  ASSERT_TRUE(air.port(0).armed);
  EXPECT_EQ(air.port(0).event, gba::GbaWirelessDomain::kEventData);
  // Bit 7 of the interrupt flags is the serial interrupt. It must stay clear while the event word
  // is still being shifted and be set only when that transfer ends.
  EXPECT_FALSE(air.io[0]->read16(0x202) & 0x0080);
  air.tick(gba::GbaWirelessDomain::kSlowTransferCycles);
  EXPECT_EQ(air.siodata(0), 0x99660028u);
  EXPECT_TRUE(air.io[0]->read16(0x202) & 0x0080);  // the serial interrupt

  // The console acknowledges event 0x28 with its code plus 0x80. Only after this second transfer
  // does the adapter leave wait mode, so that the console can send commands again.
  air.start(0, 0x996600A8, 0);
  air.tick(gba::GbaWirelessDomain::kSlowTransferCycles);
  EXPECT_EQ(air.siodata(0), kIdleWord);
  EXPECT_FALSE(air.port(0).waiting);
  EXPECT_FALSE(air.port(0).event_pending);
  EXPECT_EQ(air.command(0, 0x12), (Words{0x99660192, 0x00830117}));
}

// Waits in wait mode on console `i` for its radio-data event and acknowledges it.
void take_data_event(Air& air, size_t i) {
  air.start(i, kIdleWord, 0);
  // One tick covers both the rest of the delay and the transfer of the event word, since the
  // exchange can be at most one full delay away.
  air.tick(gba::GbaWirelessDomain::kTransmitDelay + gba::GbaWirelessDomain::kSlowTransferCycles);
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_EQ(air.siodata(i), 0x99660028u);
  air.start(i, 0x996600A8, 0);
  air.tick(gba::GbaWirelessDomain::kSlowTransferCycles);
  ASSERT_FALSE(air.port(i).waiting);
}

TEST(WirelessCommands, ConsolesSetUpSearchJoinAndExchangeData) {
  Air air(2);
  air.handshake_all();

  // Host set-up.
  const Words broadcast = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
  EXPECT_EQ(air.command(0, 0x17, {0x003C0420}), Words{0x99660097});
  EXPECT_EQ(air.command(0, 0x16, broadcast), Words{0x99660096});
  EXPECT_EQ(air.command(0, 0x19), Words{0x99660099});

  // Search and join.
  EXPECT_EQ(air.command(1, 0x1C), Words{0x9966009C});
  Words listed = {header(0x9D, 7), 0x6000};
  listed.insert(listed.end(), broadcast.begin(), broadcast.end());
  EXPECT_EQ(air.command(1, 0x1D), listed);
  EXPECT_EQ(air.command(1, 0x1F, {0x6000}), Words{0x9966009F});
  EXPECT_EQ(air.command(1, 0x20), (Words{0x996601A0, 0x00006001}));
  EXPECT_EQ(air.command(0, 0x1A), (Words{0x9966019A, 0x6001}));

  // The child queues 16 bytes, the host 87 and waits for its exchange.
  Words child_send = {0x00001000, 0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
  // A child gives its byte count from bit 8 upwards, so 16 bytes are 0x1000; the host below puts
  // its 87 in the low bits.
  EXPECT_EQ(air.command(1, 0x24, child_send), Words{0x996600A4});
  Words host_send = {87};
  // 87 bytes need 22 words, as 21 hold only 84. One byte of the last word is surplus.
  for (uint32_t w = 0; w < 22; ++w) host_send.push_back(0xA0A0A0A0u + w);
  EXPECT_EQ(air.command(0, 0x25, host_send), Words{0x996600A5});
  take_data_event(air, 0);

  // Both sides read what arrived.
  EXPECT_EQ(air.command(0, 0x26), (Words{header(0xA6, 5), 16u << 8, 0x03020100, 0x07060504,
                                         0x0B0A0908, 0x0F0E0D0C}));
  // The count of 23 is the length word and 22 data words. The last word sent, 0xA0A0A0B5, arrives
  // as 0x00A0A0B5.
  Words child_received = {header(0xA6, 23), 87};
  child_received.insert(child_received.end(), host_send.begin() + 1, host_send.end());
  child_received.back() &= 0x00FFFFFF;  // 87 bytes: the last word is padded
  EXPECT_EQ(air.command(1, 0x26), child_received);
  EXPECT_EQ(air.command(1, 0x26), Words{0x996600A6});  // read once

  // A single-word send keeps the count and sends the previous bytes again.
  EXPECT_EQ(air.command(0, 0x24, {4}), Words{0x996600A4});
  // Command 0x24 does not put the console in wait mode, so there is no event to take and the test
  // lets the delay pass itself.
  air.tick(gba::GbaWirelessDomain::kTransmitDelay);
  EXPECT_EQ(air.command(1, 0x26), (Words{header(0xA6, 2), 4, 0xA0A0A0A0}));
}

TEST(WirelessCommands, DisconnectsTellOnlyTheChild) {
  Air air(3);
  air.handshake_all();
  air.join(0, 1);
  air.join(0, 2);
  // A child that leaves on its own: the host is not told.
  air.command(2, 0x30, {0x2});
  EXPECT_EQ(air.port(2).parent, -1);
  EXPECT_EQ(air.port(0).children[1], -1);
  EXPECT_FALSE(air.port(0).event_pending);
  // The host drops slot 0: the child gets event 0x29.
  air.command(0, 0x30, {0x1});
  EXPECT_EQ(air.port(1).parent, -1);
  EXPECT_TRUE(air.port(1).event_pending);
  EXPECT_EQ(air.port(1).event, gba::GbaWirelessDomain::kEventDropped);
  EXPECT_TRUE(air.port(0).hosting);
}

TEST(WirelessCommands, StopLeavesTheAdapterSilentUntilReset) {
  Air air(1);
  air.handshake(0);
  air.command(0, 0x19);
  EXPECT_EQ(air.command(0, 0x3D), Words{0x996600BD});
  EXPECT_EQ(air.port(0).phase, Exchange::Stopped);
  EXPECT_FALSE(air.port(0).hosting);
  // A reply to a command without parameters would come with the transfer after its header, so both
  // transfers are checked for silence.
  EXPECT_EQ(air.transfer(0, 0x99660012), kIdleWord);
  EXPECT_EQ(air.transfer(0, kIdleWord), kIdleWord);
  air.domain.reset(0);
  EXPECT_EQ(air.port(0).phase, Exchange::Handshake);
}

TEST(WirelessCommands, TraceLine) {
  // The cycle number is larger than 32 bits can hold and must be printed whole; the command is in
  // hexadecimal without a prefix.
  EXPECT_EQ(gba::rfu_trace_line(1, 123456789012ull, 0x1F, 1, 0, 1, -1, 255),
            "rfu adapter=1 cycle=123456789012 cmd=1f words=1 reply=0 error=1 parent=-1 slot=255");

  Air air(1);
  air.handshake(0);
  // The line carries the cycle at which the header's transfer ends. With a word count of 0 the
  // command is complete at that point, so one transfer is enough to print it.
  const uint64_t cycle = air.port(0).clock + gba::GbaWirelessDomain::kFastTransferCycles;
  ::setenv("GBA_RFU_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  air.transfer(0, header(0x17, 0));
  const std::string printed = testing::internal::GetCapturedStderr();
  ::unsetenv("GBA_RFU_TRACE");
  // Error 2 is there because command 0x17 was sent without its parameter. The newline is added
  // when printing and is not part of what rfu_trace_line returns.
  EXPECT_EQ(printed, "rfu adapter=0 cycle=" + std::to_string(cycle) +
                         " cmd=17 words=0 reply=0 error=2 parent=-1 slot=255\n");
}

}  // namespace
}  // namespace link_test
