// Extra sprite pieces: when the push hook takes over from the game, what it
// keeps of each piece, the hide and end-of-frame hooks, and which pieces the
// picture unit gets after each kind of OAM copy.
#include "extra_pieces.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vask_test_support.h"

namespace {

using vask::g_extra;

constexpr uint32_t kPieceAt = 0x02000100;  // where the game keeps the piece it pushes

class VaskExtraPieces : public ::testing::Test {
 protected:
  void SetUp() override {
    vask::g_currentExtra = &g_extra;
    selectShadow(vask::kShadow0);
  }
  void TearDown() override { vask::resetExtraPieces(g_extra, 0, 128); }
  static void selectShadow(uint32_t shadow) { bus_write_u32(vask::kShadowFillPointer, shadow); }
  static void setFilled(uint32_t filled) { bus_write_u8(vask::kShadowFilled, filled); }
  // One push of the piece (a0, a1, a2) with `filled` entries in the shadow.
  static int push(uint32_t filled, uint16_t a0, ArmCpuState* cpu) {
    setFilled(filled);
    bus_write_u16(kPieceAt, a0);
    bus_write_u16(kPieceAt + 2, 0x1234);
    bus_write_u16(kPieceAt + 4, 0x5678);
    bus_write_u16(kPieceAt + 6, 0x9ABC);
    *cpu = ArmCpuState{};
    cpu->R[0] = 0x55;
    cpu->R[1] = kPieceAt;
    cpu->R[14] = 0x08002001;
    return vask::pcPushOam(0x08036540, 1, cpu);
  }
  vask_test::ActiveBus machine_;
};

TEST_F(VaskExtraPieces, PushesPastTheHardwareLimitBecomeExtra) {
  vask::resetExtraPieces(g_extra, 10, 100);
  ArmCpuState cpu;
  for (uint32_t filled = 0; filled < 100; ++filled) {
    ASSERT_EQ(push(filled, 0x0010, &cpu), 0) << filled;  // the game stores these
    EXPECT_FALSE(g_extra.lastPushExtra);
  }
  ASSERT_EQ(push(100, 0x0042, &cpu), 1);  // the 101st: extra piece 0, index 128
  EXPECT_EQ(cpu.R[0], 0u);
  EXPECT_EQ(cpu.R[15], 0x08002000u);
  EXPECT_NE(cpu.cpsr & velantric::cpu::kFlagT, 0u);
  EXPECT_EQ(g_extra.count[0], 1u);
  EXPECT_EQ(g_extra.count[1], 0u);
  EXPECT_TRUE(g_extra.lastPushExtra);
  const uint8_t expected[8] = {0x42, 0x00, 0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A};
  EXPECT_EQ(std::memcmp(g_extra.pieces[0].data(), expected, 8), 0);
  EXPECT_EQ(std::memcmp(g_extra.shown[0].data(), expected, 8), 0);
  // The game's shadow is untouched.
  EXPECT_EQ(bus_read_u32(vask::kShadow0), 0u);

  // The other shadow counts on its own; a shadow pointer naming neither is
  // left to the game.
  selectShadow(vask::kShadow1);
  ASSERT_EQ(push(100, 0x0043, &cpu), 1);
  EXPECT_EQ(g_extra.count[1], 1u);
  selectShadow(0x03001000);
  EXPECT_EQ(push(100, 0x0043, &cpu), 0);
  // A push with an empty shadow starts a new frame in it.
  selectShadow(vask::kShadow0);
  EXPECT_EQ(push(0, 0x0010, &cpu), 0);
  EXPECT_EQ(g_extra.count[0], 0u);
}

TEST_F(VaskExtraPieces, FullBufferRefusesThePush) {
  vask::resetExtraPieces(g_extra, 2, 128);
  ArmCpuState cpu;
  ASSERT_EQ(push(128, 1, &cpu), 1);
  ASSERT_EQ(push(128, 2, &cpu), 1);
  ASSERT_EQ(push(128, 3, &cpu), 1);
  EXPECT_EQ(cpu.R[0], 0xFFFFFFFFu);
  EXPECT_EQ(cpu.R[15], 0x08002000u);
  EXPECT_EQ(g_extra.count[0], 2u);
  EXPECT_FALSE(g_extra.lastPushExtra);
  // Capacity 0: every push past the limit is refused the same way.
  vask::resetExtraPieces(g_extra, 0, 128);
  ASSERT_EQ(push(128, 1, &cpu), 1);
  EXPECT_EQ(cpu.R[0], 0xFFFFFFFFu);
}

TEST_F(VaskExtraPieces, HideOnlyTheLastExtraPieceAtTheLimit) {
  vask::resetExtraPieces(g_extra, 4, 100);
  ArmCpuState cpu;
  ASSERT_EQ(push(100, 0x0000, &cpu), 1);
  ASSERT_EQ(push(100, 0x0100, &cpu), 1);  // attribute 0 high byte 0x01
  const struct {
    uint32_t index;
    bool handled;
  } cases[] = {{98, false}, {100, false}, {127, false}, {99, true}};
  for (const auto& c : cases) {
    ArmCpuState hide{};
    hide.R[0] = c.index;
    hide.R[14] = 0x08002001;
    EXPECT_EQ(vask::pcHideOamEntry(0x08036590, 1, &hide), c.handled ? 1 : 0) << c.index;
  }
  EXPECT_EQ(g_extra.shown[0][8 + 1], 0x02);   // bits 8-9 of attribute 0: 10
  EXPECT_EQ(g_extra.pieces[0][8 + 1], 0x01);  // as pushed
  EXPECT_EQ(g_extra.shown[0][1], 0x00);       // the earlier piece stays

  // After a push the game stored itself, the hide is the game's again.
  ASSERT_EQ(push(50, 0, &cpu), 0);
  ArmCpuState hide{};
  hide.R[0] = 99;
  EXPECT_EQ(vask::pcHideOamEntry(0x08036590, 1, &hide), 0);
}

TEST_F(VaskExtraPieces, EndOfFrame) {
  vask::resetExtraPieces(g_extra, 4, 128);
  ArmCpuState cpu;
  ASSERT_EQ(push(128, 0, &cpu), 1);
  setFilled(3);
  EXPECT_EQ(vask::pcEndFrame(0x080366A4, 1, &cpu), 0);
  EXPECT_EQ(g_extra.count[0], 1u) << "entries still filled: the frame goes on";
  EXPECT_FALSE(g_extra.lastPushExtra);
  setFilled(0);
  EXPECT_EQ(vask::pcEndFrame(0x080366A4, 1, &cpu), 0);
  EXPECT_EQ(g_extra.count[0], 0u);
}

TEST_F(VaskExtraPieces, OamCopyChoosesWhatIsDrawn) {
  vask::resetExtraPieces(g_extra, 4, 128);
  ArmCpuState cpu;
  ASSERT_EQ(push(128, 0x0011, &cpu), 1);
  ASSERT_EQ(push(128, 0x0122, &cpu), 1);
  ArmCpuState hide{};
  hide.R[0] = 127;
  ASSERT_EQ(vask::pcHideOamEntry(0x08036590, 1, &hide), 1);
  selectShadow(vask::kShadow1);
  ASSERT_EQ(push(128, 0x0033, &cpu), 1);

  const struct {
    const char* name;
    unsigned source, destination, bytes;
    int displayed;
    uint32_t count;
    uint8_t secondHigh;  // byte 1 of the second piece drawn, when there is one
  } cases[] = {
      {"first half of shadow 0", vask::kShadow0, vask::kOamAddress, 1024, 0, 2, 0x01},
      {"second half: shown pieces", vask::kShadow0 + 0x400, vask::kOamAddress, 1024, 0, 2, 0x02},
      {"shadow 1", vask::kShadow1, vask::kOamAddress, 1024, 1, 1, 0},
      {"512 bytes", vask::kShadow0, vask::kOamAddress, 512, -1, 0, 0},
      {"other source", 0x02000000, vask::kOamAddress, 1024, -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vask::pcObserveDma(3, c.source, c.destination, c.bytes);
    EXPECT_EQ(g_extra.displayed, c.displayed);
    uint32_t count = 99;
    const uint8_t* pieces = vask::pcExtraObjects(&count);
    EXPECT_EQ(count, c.count);
    if (c.displayed < 0) {
      EXPECT_EQ(pieces, nullptr);
      continue;
    }
    ASSERT_NE(pieces, nullptr);
    if (c.count == 2) {
      EXPECT_EQ(pieces[8 + 1], c.secondHigh);
    }
  }
  // A copy elsewhere leaves the choice alone.
  vask::pcObserveDma(3, vask::kShadow1, vask::kOamAddress, 1024);
  vask::pcObserveDma(0, vask::kShadow0, 0x06000000, 1024);
  EXPECT_EQ(g_extra.displayed, 1);
}

}  // namespace
