// The cartridge clock driven through the port's data register bit by bit, as
// a game's clock driver does it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cart_port.h"
#include "gba/snapshot.h"
#include "gba/gpio.h"
#include "rtc_link.h"

using gpio_test::Bytes3;
using gpio_test::Bytes7;
using gpio_test::CartBus;
using gpio_test::FakeHostClock;
using gpio_test::kControl;
using gpio_test::kData;
using gpio_test::kDirection;
using gpio_test::RtcLink;
using gpio_test::ScopedEnv;

namespace {

constexpr int64_t kTuesdayEvening = 1700000000;  // 2023-11-14 22:13:20, a Tuesday

std::vector<uint8_t> cart_image(bool with_clock) {
  std::vector<uint8_t> image(0x10000);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  if (with_clock) std::memcpy(image.data() + 0x4321, "SIIRTC_V", 8);
  return image;
}

// A cartridge with the clock attached to its port, built under the current environment.
struct RtcCart {
  CartBus bus;
  gba::GbaRtc rtc;
  explicit RtcCart(bool with_clock = true) : bus(cart_image(with_clock)) {
    rtc.configure(bus.image.data(), bus.image.size());
    bus.port.attach(&rtc);
  }
};

class RtcTest : public ::testing::Test {
 protected:
  ScopedEnv no_off_{"TARSEL_RTC_OFF", std::nullopt};
  ScopedEnv no_trace_{"TARSEL_TRACE_RTC", std::nullopt};
  ScopedEnv no_epoch_{"TARSEL_RTC_EPOCH", std::nullopt};

  static std::unique_ptr<RtcCart> cart_at_epoch(int64_t epoch) {
    ScopedEnv env("TARSEL_RTC_EPOCH", std::to_string(epoch));
    return std::make_unique<RtcCart>();
  }
};

TEST_F(RtcTest, DetectionBySignatureAndOffSwitch) {
  struct Case {
    bool signature;
    std::optional<std::string> off;
    bool active;
  };
  const Case cases[] = {
      {true, std::nullopt, true},
      {false, std::nullopt, false},
      {true, "0", false},  // the switch counts whenever it exists
      {true, "", false},
  };
  for (const Case& c : cases) {
    ScopedEnv off("TARSEL_RTC_OFF", c.off);
    RtcCart cart(c.signature);
    EXPECT_EQ(cart.rtc.enabled, c.active) << c.signature << " " << c.off.value_or("<unset>");
    EXPECT_EQ(cart.bus.port.active(), c.active);
    // With the port switched to readable, an inactive clock leaves the image visible.
    cart.bus.write16(kControl, 1);
    const uint16_t image_word =
        static_cast<uint16_t>(cart.bus.image[0xC4] | cart.bus.image[0xC5] << 8);
    if (c.active) {
      EXPECT_EQ(cart.bus.read16(kControl), 1);
    } else {
      EXPECT_EQ(cart.bus.read16(kData), image_word);
    }
  }
}

TEST_F(RtcTest, SignatureAtTheVeryEndOfTheImageIsFound) {
  std::vector<uint8_t> image(64, 0);
  std::memcpy(image.data() + 56, "SIIRTC_V", 8);
  gba::GbaRtc rtc;
  rtc.configure(image.data(), image.size());
  EXPECT_TRUE(rtc.enabled);
  rtc.enabled = false;
  rtc.configure(image.data(), image.size() - 1);  // signature cut short
  EXPECT_FALSE(rtc.enabled);
  rtc.configure(nullptr, 0);
  EXPECT_FALSE(rtc.enabled);
}

TEST_F(RtcTest, PortReadsMixOutputsWithTheClockDataLine) {
  RtcCart cart;
  CartBus& bus = cart.bus;
  bus.write16(kControl, 1);
  bus.write16(kDirection, 0x5);  // SCK and CS driven by the console, SIO an input
  EXPECT_EQ(bus.read16(kDirection), 0x5);
  EXPECT_EQ(bus.read16(kControl), 1);

  cart.rtc.sio_out = true;
  bus.write16(kData, 0x5);  // CS rises, SCK high
  EXPECT_EQ(bus.read16(kData), 0x7) << "bits 0 and 2 as written, bit 1 from the chip";
  bus.write16(kData, 0xF);  // written levels on input pins (1 and 3) do not show
  EXPECT_EQ(bus.read16(kData), 0x7);
  cart.rtc.sio_out = false;
  bus.write16(kData, 0xF);
  EXPECT_EQ(bus.read16(kData), 0x5);

  // With every pin an output, nothing the chip drives comes back.
  cart.rtc.sio_out = true;
  bus.write16(kDirection, 0xF);
  EXPECT_EQ(bus.read16(kData), 0xF);
  bus.write16(kData, 0x0);
  EXPECT_EQ(bus.read16(kData), 0x0);

  // Reads switched off: the bus serves the image at the same addresses.
  bus.write16(kControl, 0);
  EXPECT_EQ(bus.read16(kData), bus.image[0xC4] | bus.image[0xC5] << 8);
  EXPECT_EQ(bus.port.read(0xC4), 0);
}

TEST_F(RtcTest, EpochZeroReadsThursdayFirstOfJanuary1970AndStaysFrozen) {
  FakeHostClock host(2031, 6, 15, 12, 0, 0);
  auto cart = cart_at_epoch(0);
  RtcLink link(cart->bus);
  const Bytes7 expected{0x70, 0x01, 0x01, 0x04, 0x12, 0x00, 0x00};  // 12-hour mode: 12 a.m.
  EXPECT_EQ(link.read_datetime(), expected);
  host.advance(3600);
  EXPECT_EQ(link.read_datetime(), expected);
  link.write_status(0x40);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x70, 0x01, 0x01, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(link.read_time(), (Bytes3{0x00, 0x00, 0x00}));
}

TEST_F(RtcTest, BitOrderFollowsTheWayTheCommandArrived) {
  for (bool fixed_first : {true, false}) {
    auto cart = cart_at_epoch(kTuesdayEvening);
    RtcLink link(cart->bus, fixed_first);
    link.write_status(0x40);
    EXPECT_EQ(cart->rtc.lsb_first, fixed_first);
    EXPECT_EQ(link.read_status(), 0x40) << fixed_first;
    EXPECT_EQ(link.read_datetime(), (Bytes7{0x23, 0x11, 0x14, 0x02, 0x22, 0x13, 0x20}))
        << fixed_first;
  }
}

TEST_F(RtcTest, HourRegisterIn12And24HourModes) {
  struct Case {
    int64_t hour;
    uint8_t status;
    uint8_t hour_byte;
  };
  const Case cases[] = {
      {0, 0x00, 0x12},  {9, 0x00, 0x09}, {11, 0x00, 0x11}, {12, 0x00, 0x92}, {13, 0x00, 0x81},
      {22, 0x00, 0x90}, {0, 0x40, 0x00}, {12, 0x40, 0x12}, {22, 0x40, 0x22}, {23, 0x40, 0x23},
  };
  for (const Case& c : cases) {
    auto cart = cart_at_epoch(c.hour * 3600 + 5 * 60 + 7);
    RtcLink link(cart->bus);
    if (c.status) link.write_status(c.status);
    EXPECT_EQ(link.read_time(), (Bytes3{c.hour_byte, 0x05, 0x07})) << c.hour << " " << +c.status;
    EXPECT_EQ(link.read_datetime()[4], c.hour_byte);
  }
}

TEST_F(RtcTest, WritingTheDateAndTimeClampsLikeTheChip) {
  struct Case {
    uint8_t status;  // mode in effect while writing
    Bytes7 written;
    Bytes7 read_24h;  // read back in 24-hour mode
  };
  const Case cases[] = {
      // In range: read back unchanged (the weekday follows from the date).
      {0x40,
       {0x24, 0x02, 0x29, 0x00, 0x17, 0x45, 0x30},
       {0x24, 0x02, 0x29, 0x04, 0x17, 0x45, 0x30}},
      // Month 13 is December; day 0 is the 1st.
      {0x40,
       {0x05, 0x13, 0x00, 0x00, 0x08, 0x00, 0x00},
       {0x05, 0x12, 0x01, 0x04, 0x08, 0x00, 0x00}},
      // Hours past 23, minutes and seconds past 59 stick at the top.
      {0x40,
       {0x10, 0x06, 0x15, 0x00, 0x25, 0x75, 0x99},
       {0x10, 0x06, 0x15, 0x02, 0x23, 0x59, 0x59}},
      // 12-hour mode: 12 with the p.m. bit is noon, 12 without it midnight.
      {0x00,
       {0x10, 0x06, 0x15, 0x00, 0x92, 0x00, 0x00},
       {0x10, 0x06, 0x15, 0x02, 0x12, 0x00, 0x00}},
      {0x00,
       {0x10, 0x06, 0x15, 0x00, 0x12, 0x30, 0x00},
       {0x10, 0x06, 0x15, 0x02, 0x00, 0x30, 0x00}},
      {0x00,
       {0x10, 0x06, 0x15, 0x00, 0x87, 0x00, 0x00},
       {0x10, 0x06, 0x15, 0x02, 0x19, 0x00, 0x00}},
      // 31 February runs on into March.
      {0x40,
       {0x23, 0x02, 0x31, 0x00, 0x00, 0x00, 0x00},
       {0x23, 0x03, 0x03, 0x05, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    auto cart = cart_at_epoch(kTuesdayEvening);
    RtcLink link(cart->bus);
    link.write_status(c.status);
    link.write_datetime(c.written);
    link.write_status(0x40);
    EXPECT_EQ(link.read_datetime(), c.read_24h)
        << "written month " << std::hex << +c.written[1] << " hour " << +c.written[4];
  }
}

TEST_F(RtcTest, TimeWriteKeepsTheDateAndResetClearsSettings) {
  auto cart = cart_at_epoch(kTuesdayEvening);
  RtcLink link(cart->bus);
  link.write_status(0x40);
  link.write_time({0x06, 0x30, 0x15});
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x23, 0x11, 0x14, 0x02, 0x06, 0x30, 0x15}));
  EXPECT_NE(cart->rtc.offset, 0);

  link.reset();
  EXPECT_EQ(cart->rtc.status, 0);
  EXPECT_EQ(cart->rtc.offset, 0);
  EXPECT_EQ(link.read_status(), 0x00);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x23, 0x11, 0x14, 0x02, 0x90, 0x13, 0x20}));
}

TEST_F(RtcTest, DroppingChipSelectAbandonsATransfer) {
  auto cart = cart_at_epoch(kTuesdayEvening);
  RtcLink link(cart->bus);
  link.open();
  link.send_command(2, false);
  link.send_byte(0x99);
  link.send_byte(0x01);
  link.close();  // only two of seven bytes arrived
  EXPECT_EQ(cart->rtc.state, 0);
  EXPECT_EQ(cart->rtc.offset, 0);
  link.write_status(0x40);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x23, 0x11, 0x14, 0x02, 0x22, 0x13, 0x20}));

  // Clocks past the end of a read change nothing and keep the last bit on the line.
  link.open();
  link.send_command(1, true);
  EXPECT_EQ(link.recv_byte(), 0x40);
  EXPECT_EQ(link.recv_byte(), 0x00);
  link.close();
}

TEST_F(RtcTest, HostTimeRunsOnAcrossMidnightAndSnapshotsKeepTheSavedTime) {
  FakeHostClock host(2024, 3, 9, 8, 0, 0);
  RtcCart cart;
  RtcLink link(cart.bus);
  link.write_status(0x40);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x24, 0x03, 0x09, 0x06, 0x08, 0x00, 0x00}));

  link.write_time({0x23, 0x59, 0x59});
  host.advance(2);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x24, 0x03, 0x10, 0x00, 0x00, 0x00, 0x01}));

  velantric::debug::SnapshotWriter w;
  cart.rtc.serialize(w);
  host.advance(5000);

  RtcCart later;
  velantric::debug::SnapshotReader r(w.buffer);
  ASSERT_TRUE(later.rtc.deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  RtcLink later_link(later.bus);
  EXPECT_EQ(later_link.read_datetime(), (Bytes7{0x24, 0x03, 0x10, 0x00, 0x00, 0x00, 0x01}));
  host.advance(59);
  EXPECT_EQ(later_link.read_time(), (Bytes3{0x00, 0x01, 0x00}));
}

TEST_F(RtcTest, UnseededClockFollowsTheHostClock) {
  FakeHostClock host(2024, 3, 9, 8, 0, 0);
  gba::GbaRtc rtc;  // never configured
  const gba::GbaRtc::Civil now = rtc.now();
  EXPECT_EQ(now.year, 2024);
  EXPECT_EQ(now.day, 9);
  EXPECT_EQ(now.hour, 8);
  gba::GbaRtc::Civil target = now;
  target.hour = 10;
  rtc.set_offset_from(target);
  EXPECT_EQ(rtc.offset, 7200);
  EXPECT_EQ(rtc.now().hour, 10);
}

TEST_F(RtcTest, EmulatedClockCountsConsoleCycles) {
  FakeHostClock host(2024, 3, 9, 8, 0, 0);
  RtcCart cart;
  cart.rtc.set_emulated_clock(0, 0);
  cart.rtc.advance_emulated_clock(60u << 24);
  RtcLink link(cart.bus);
  link.write_status(0x40);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x70, 0x01, 0x01, 0x04, 0x00, 0x01, 0x00}));
  host.advance(1000);  // host time plays no part
  EXPECT_EQ(link.read_time(), (Bytes3{0x00, 0x01, 0x00}));

  // The game's setting shifts the emulated time; it keeps counting from there.
  link.write_time({0x12, 0x00, 0x00});
  cart.rtc.advance_emulated_clock(30u << 24);
  EXPECT_EQ(link.read_time(), (Bytes3{0x12, 0x00, 0x30}));

  // A snapshot loaded into an emulated clock resumes at the saved time even
  // though that clock has counted cycles of its own.
  velantric::debug::SnapshotWriter w;
  cart.rtc.serialize(w);
  RtcCart other;
  other.rtc.set_emulated_clock(0, 0);
  other.rtc.advance_emulated_clock(500u << 24);
  velantric::debug::SnapshotReader r(w.buffer);
  ASSERT_TRUE(other.rtc.deserialize(r));
  RtcLink other_link(other.bus);
  EXPECT_EQ(other_link.read_time(), (Bytes3{0x12, 0x00, 0x30}));
  other.rtc.advance_emulated_clock(1u << 24);
  EXPECT_EQ(other_link.read_time(), (Bytes3{0x12, 0x00, 0x31}));
}

TEST_F(RtcTest, PinnedTimeWinsOverEverySource) {
  auto cart = cart_at_epoch(0);
  cart->rtc.set_emulated_clock(100, 0);
  cart->rtc.pinned = true;
  cart->rtc.pinned_seconds = kTuesdayEvening;
  RtcLink link(cart->bus);
  link.write_status(0x40);
  EXPECT_EQ(link.read_datetime(), (Bytes7{0x23, 0x11, 0x14, 0x02, 0x22, 0x13, 0x20}));
}

TEST_F(RtcTest, CivilConversions) {
  struct Case {
    int64_t seconds;
    int32_t year;
    uint8_t month, day, weekday, hour, minute, second;
  };
  const Case cases[] = {
      {0, 1970, 1, 1, 4, 0, 0, 0},
      {-1, 1969, 12, 31, 3, 23, 59, 59},
      {-31622400, 1968, 12, 31, 2, 0, 0, 0},
      {951782400, 2000, 2, 29, 2, 0, 0, 0},
      {4107542400, 2100, 3, 1, 1, 0, 0, 0},
      {4102444799, 2099, 12, 31, 4, 23, 59, 59},
      {kTuesdayEvening, 2023, 11, 14, 2, 22, 13, 20},
  };
  gba::GbaRtc rtc;
  for (const Case& c : cases) {
    const gba::GbaRtc::Civil civil = rtc.civil_from_seconds(c.seconds);
    EXPECT_EQ(civil.year, c.year) << c.seconds;
    EXPECT_EQ(civil.month, c.month) << c.seconds;
    EXPECT_EQ(civil.day, c.day) << c.seconds;
    EXPECT_EQ(civil.weekday, c.weekday) << c.seconds;
    EXPECT_EQ(civil.hour, c.hour) << c.seconds;
    EXPECT_EQ(civil.minute, c.minute) << c.seconds;
    EXPECT_EQ(civil.second, c.second) << c.seconds;
    EXPECT_EQ(rtc.linear_seconds(civil), c.seconds);
  }
}

TEST_F(RtcTest, UnparsableEpochIsIgnored) {
  const struct {
    const char* value;
    bool fixed;
    int64_t seconds;
  } cases[] = {{"86400", true, 86400}, {"-60", true, -60}, {"12abc", true, 12},
               {"abc", false, 0},      {"", false, 0},     {"-", false, 0}};
  for (const auto& c : cases) {
    ScopedEnv env("TARSEL_RTC_EPOCH", std::string(c.value));
    gba::GbaRtc rtc;
    EXPECT_EQ(rtc.fixed_epoch, c.fixed) << c.value;
    EXPECT_EQ(rtc.epoch_seconds, c.seconds) << c.value;
  }
}

TEST_F(RtcTest, TraceSwitchReportsCommandsAndSettings) {
  ScopedEnv trace("TARSEL_TRACE_RTC", std::string("0"));
  auto cart = cart_at_epoch(0);
  ASSERT_TRUE(cart->rtc.trace);
  RtcLink link(cart->bus);
  testing::internal::CaptureStderr();
  link.write_status(0x40);
  link.write_datetime({0x24, 0x12, 0x25, 0x03, 0x07, 0x08, 0x09});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("rtc: cmd reg=1 write len=1 msb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("rtc: cmd reg=2 write len=7 msb\n"), std::string::npos) << err;
  EXPECT_NE(err.find("rtc: clock set to 2024-12-25 07:08:09 (offset 1735110489 s)\n"),
            std::string::npos)
      << err;
}

// A snapshot taken in the middle of a read continues the same transfer.
TEST_F(RtcTest, SnapshotMidTransferRoundTrips) {
  auto cart = cart_at_epoch(kTuesdayEvening);
  RtcLink link(cart->bus);
  link.write_status(0x40);
  link.open();
  link.send_command(2, true);
  EXPECT_EQ(link.recv_byte(), 0x23);
  const bool bit0 = link.recv_bit();
  const bool bit1 = link.recv_bit();

  velantric::debug::SnapshotWriter w;
  cart->rtc.serialize(w);
  EXPECT_EQ(w.buffer.size(), 7u + 16 + 7 + 3 + 8 + 1);

  auto copy = cart_at_epoch(0);
  velantric::debug::SnapshotReader r(w.buffer);
  ASSERT_TRUE(copy->rtc.deserialize(r));
  copy->bus.port = cart->bus.port;  // the port's registers belong to the bus snapshot
  copy->bus.port.devices[0] = &copy->rtc;
  RtcLink copy_link(copy->bus);
  uint8_t rest = static_cast<uint8_t>(bit0 | bit1 << 1);  // already clocked out
  for (int i = 2; i < 8; ++i) rest |= static_cast<uint8_t>(copy_link.recv_bit() << i);
  EXPECT_EQ(rest, 0x11);
  EXPECT_EQ(copy_link.recv_byte(), 0x14);
}

TEST_F(RtcTest, HostileSnapshotsAreClampedOrRefused) {
  auto cart = cart_at_epoch(kTuesdayEvening);
  velantric::debug::SnapshotWriter good;
  cart->rtc.serialize(good);

  // Out-of-range engine fields.
  std::vector<uint8_t> bytes = good.buffer;
  bytes[4] = 0xEE;                          // state
  bytes[6] = 0xFD;                          // bit index
  std::memset(bytes.data() + 7, 0xFF, 16);  // byte_pos, byte_count
  gba::GbaRtc rtc;
  velantric::debug::SnapshotReader r(bytes);
  ASSERT_TRUE(rtc.deserialize(r));
  EXPECT_EQ(rtc.state, 0);
  EXPECT_LE(rtc.bit_index, 7);
  EXPECT_EQ(rtc.byte_pos, 7u);
  EXPECT_EQ(rtc.byte_count, 7u);
  // Clocking such a clock in every state stays inside its registers.
  for (int32_t state = 0; state <= 3; ++state) {
    rtc.state = state;
    for (int i = 0; i < 20; ++i) rtc.clock_bit(i & 1);
  }

  // A state in send mode at the last byte with a wild bit index.
  bytes = good.buffer;
  bytes[4] = 2;
  bytes[6] = 0x80;
  bytes[7] = 6;   // byte_pos
  bytes[15] = 7;  // byte_count
  velantric::debug::SnapshotReader r2(bytes);
  ASSERT_TRUE(rtc.deserialize(r2));
  EXPECT_EQ(rtc.bit_index, 0);
  for (int i = 0; i < 16; ++i) rtc.clock_bit(false);
  EXPECT_EQ(rtc.byte_pos, 7u);

  // Huge saved seconds do not overflow the clock's arithmetic.
  bytes = good.buffer;
  std::memset(bytes.data() + bytes.size() - 9, 0xFF, 8);
  bytes[bytes.size() - 2] = 0x7F;
  velantric::debug::SnapshotReader r3(bytes);
  ASSERT_TRUE(rtc.deserialize(r3));
  (void)rtc.now();

  // A short section is refused and changes nothing.
  gba::GbaRtc before;
  before.status = 0x55;
  before.state = 3;
  for (size_t cut : {size_t{0}, size_t{5}, good.buffer.size() - 1}) {
    gba::GbaRtc target = before;
    velantric::debug::SnapshotReader shortr(good.buffer.data(), cut);
    EXPECT_FALSE(target.deserialize(shortr)) << cut;
    EXPECT_EQ(target.status, 0x55);
    EXPECT_EQ(target.state, 3);
  }
}

}  // namespace
