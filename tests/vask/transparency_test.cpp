// Transparency: which pieces of the shown shadow buffer are drawn
// see-through, the blend registers each strength gives, frames where the
// game blends itself, and the extra sprite pieces.
#include "transparency.h"

#include <gtest/gtest.h>

#include <cstring>

#include "extra_pieces.h"
#include "gba/gba_ppu.h"
#include "smooth_motion.h"
#include "display_switch_cases.h"
#include "vask_test_support.h"

namespace {

constexpr uint32_t kSecondHalf = vask::kShadow0 + vask::kShadowHalfBytes;

class VaskTransparency : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_TRANSPARENCY_STRENGTH", nullptr);
    env_.set("VASK_PC_SMOOTH", nullptr);
    env_.set("VASK_PC_TRANSPARENCY", "1");
    vask::smoothMotionApply();
    vask::transparencyApply();
  }
  void TearDown() override {
    env_.set("VASK_PC_TRANSPARENCY", nullptr);
    vask::transparencyApply();
    vask_test::clearOptions();
  }
  // Entry i of both halves of shadow 0: attribute 0 in each, the same
  // attributes 1 and 2.
  static void setEntry(uint32_t i, uint16_t first, uint16_t second) {
    bus_write_u16(vask::kShadow0 + 8 * i, first);
    bus_write_u16(vask::kShadow0 + 8 * i + 2, 0x4000 | (20 + i));
    bus_write_u16(vask::kShadow0 + 8 * i + 4, 0x0100 + i);
    bus_write_u16(kSecondHalf + 8 * i, second);
    bus_write_u16(kSecondHalf + 8 * i + 2, 0x4000 | (20 + i));
    bus_write_u16(kSecondHalf + 8 * i + 4, 0x0100 + i);
  }
  // The second half was copied to OAM; line `line` is drawn.
  void drawLine(unsigned line) {
    for (uint32_t i = 0; i < 1024; ++i) oam_[i] = static_cast<uint8_t>(bus_read_u8(kSecondHalf + i));
    vask::transparencyScanline(line, io_.bytes, oam_);
  }
  uint16_t oamHalf(uint32_t offset) const {
    return static_cast<uint16_t>(oam_[offset] | oam_[offset + 1] << 8);
  }

  test_support::EnvOverride env_;
  vask_test::ActiveBus machine_;
  vask_test::IoBlock io_;
  uint8_t oam_[1024] = {};
};

TEST_F(VaskTransparency, FlickeringPiecesAreDrawnBlended) {
  ASSERT_EQ(g_present_scanline_hook, &vask::presentScanline);
  for (uint32_t i = 0; i < 128; ++i) setEntry(i, 0x0200, 0x0200);  // all hidden
  setEntry(3, 0x0030, 0x0230);  // shown in the first half only: see-through
  setEntry(4, 0x0231, 0x0231);  // hidden in both
  setEntry(5, 0x0432, 0x0232);  // already semi-transparent
  setEntry(6, 0x0833, 0x0233);  // an OBJ window piece
  setEntry(7, 0x0034, 0x0034);  // shown in both
  setEntry(9, 0x0135, 0x0235);  // affine, shown in the first half only: see-through
  vask::transparencySetDisplayed(0, 1);
  io_.set(0x50, 0x0001);  // an effect target of the game's own
  for (unsigned line : {0u, 1u, 159u}) {
    SCOPED_TRACE(line);
    drawLine(line);
    EXPECT_EQ(oamHalf(8 * 3), 0x0430);
    EXPECT_EQ(oamHalf(8 * 3 + 2), 0x4017);
    EXPECT_EQ(oamHalf(8 * 9), 0x0535);
    EXPECT_EQ(oamHalf(8 * 4), 0x0231);
    EXPECT_EQ(oamHalf(8 * 5), 0x0232);
    EXPECT_EQ(oamHalf(8 * 6), 0x0233);
    EXPECT_EQ(oamHalf(8 * 7), 0x0034);
    EXPECT_EQ(io_.half(0x50), 0x3F01);
    EXPECT_EQ(io_.half(0x52), 6 | 10 << 8);
  }
  const vask::TransparencyState& s = vask::transparencyState();
  EXPECT_EQ(s.pieces, (std::vector<uint32_t>{3, 9}));
  EXPECT_EQ(s.frames, 1u);
  EXPECT_EQ(s.seeThroughFrames, 1u);

  // The first half shown: the same pieces, the same blend.
  vask::transparencySetDisplayed(0, 0);
  drawLine(0);
  EXPECT_EQ(oamHalf(8 * 3), 0x0430);
  EXPECT_EQ(s.frames, 2u);
}

TEST_F(VaskTransparency, StrengthGivesTheWeights) {
  setEntry(0, 0x0010, 0x0210);
  vask::transparencySetDisplayed(0, 1);
  const struct {
    const char* option;    // null: absent
    const char* variable;  // null: unset
    uint16_t bldalpha;
  } cases[] = {
      {"37", nullptr, 6 | 10 << 8},   {"0", nullptr, 1 | 15 << 8},
      {"100", nullptr, 15 | 1 << 8},  {"50", nullptr, 8 | 8 << 8},
      {"-20", nullptr, 1 | 15 << 8},  {"400", nullptr, 15 | 1 << 8},
      {nullptr, nullptr, 6 | 10 << 8}, {"37", "75", 12 | 4 << 8},
      {"abc", nullptr, 1 | 15 << 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.option ? c.option : "-") << " / "
                                    << (c.variable ? c.variable : "-"));
    vask_test::clearOptions();
    if (c.option != nullptr) vask_test::setOption("transparency", "strength", c.option);
    env_.set("VASK_PC_TRANSPARENCY_STRENGTH", c.variable);
    vask::transparencyApply();
    vask::transparencySetDisplayed(0, 1);
    io_ = {};
    drawLine(0);
    EXPECT_EQ(io_.half(0x52), c.bldalpha);
  }
}

TEST_F(VaskTransparency, GameBlendAndEmptyFramesKeepTheRegisters) {
  setEntry(0, 0x0010, 0x0210);
  vask::transparencySetDisplayed(0, 1);
  io_.set(0x50, 0x0844);  // the game's alpha blend
  io_.set(0x52, 0x0C04);
  drawLine(0);
  EXPECT_EQ(oamHalf(0), 0x0410);  // the piece is still blended
  EXPECT_EQ(io_.half(0x50), 0x0844);
  EXPECT_EQ(io_.half(0x52), 0x0C04);

  // Nothing see-through, or no shadow shown: nothing is touched.
  for (const int buffer : {0, -1}) {
    setEntry(0, buffer == 0 ? 0x0210 : 0x0010, 0x0210);
    vask::transparencySetDisplayed(buffer, 1);
    io_.set(0x50, 0x00C1);
    io_.set(0x52, 0x0000);
    drawLine(0);
    EXPECT_EQ(io_.half(0x50), 0x00C1) << buffer;
    EXPECT_EQ(io_.half(0x52), 0x0000) << buffer;
    EXPECT_TRUE(vask::transparencyState().pieces.empty());
  }
  EXPECT_EQ(vask::transparencyState().seeThroughFrames, 1u);
}

TEST_F(VaskTransparency, SeeThroughExtraPiecesAloneSetTheBlend) {
  // Extra piece 1 is shown in the pieces as pushed and hidden in the shown
  // copy; piece 0 is shown in both.
  const uint8_t pieces[16] = {0x10, 0x00, 0x20, 0x40, 0x01, 0x00, 0xAA, 0xBB,
                              0x11, 0x00, 0x21, 0x40, 0x02, 0x00, 0xCC, 0xDD};
  uint8_t shown[16];
  std::memcpy(shown, pieces, sizeof shown);
  shown[9] = 0x02;
  const uint8_t* drawn = vask::transparencyAdjustExtra(shown, pieces, shown, 2);
  ASSERT_NE(drawn, shown);
  EXPECT_EQ(std::memcmp(drawn, pieces, 8), 0);
  EXPECT_EQ(drawn[8], 0x11);
  EXPECT_EQ(drawn[9], 0x04);  // semi-transparent, not hidden
  EXPECT_EQ(drawn[14], 0xCC);
  EXPECT_EQ(shown[9], 0x02);  // the game layer's copy is left alone

  vask::transparencySetDisplayed(-1, 0);
  drawLine(0);
  EXPECT_EQ(io_.half(0x50), 0x3F00);
  EXPECT_EQ(io_.half(0x52), 6 | 10 << 8);

  // No see-through extra piece: the chosen pieces themselves, no blend.
  EXPECT_EQ(vask::transparencyAdjustExtra(pieces, pieces, pieces, 2), pieces);
  EXPECT_EQ(vask::transparencyAdjustExtra(shown, pieces, nullptr, 2), shown);
  io_ = {};
  drawLine(0);
  EXPECT_EQ(io_.half(0x50), 0);
}

TEST_F(VaskTransparency, VariableDecidesOverThePlugin) {
  vask_test::expectVariableDecidesOverPlugin(env_, "VASK_PC_TRANSPARENCY", &vask::transparencyApply,
                                             &vask::transparencyActivated,
                                             &vask::transparencyActive);
}


TEST_F(VaskTransparency, CoopConsolesTakeTheOrdinarySwitches) {
  env_.set("VASK_PC_TRANSPARENCY_STRENGTH", "75");
  vask::transparencyApply();
  vask::transparencyRecord(2).frames = 9;
  vask::transparencyStartCoop();
  for (int i : {1, 2}) {
    EXPECT_EQ(vask::transparencyRecord(i).enabled, 1) << i;
    EXPECT_EQ(vask::transparencyRecord(i).strength, 12) << i;
    EXPECT_EQ(vask::transparencyRecord(i).frames, 0u) << i;
  }
  vask::transparencySelectConsole(0);
  EXPECT_EQ(&vask::transparencyState(), &vask::transparencyRecord(1));
  vask::transparencySelectConsole(-1);
  EXPECT_EQ(&vask::transparencyState(), &vask::transparencyRecord(0));
}

}  // namespace
