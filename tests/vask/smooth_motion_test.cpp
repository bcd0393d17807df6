// Smooth motion from scripted frames: recordings, piece notes, the ends of
// composition and the shadow copies, checked on the line-0 copies of the
// display registers and OAM that the present hook adjusts.
#include "smooth_motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "extra_pieces.h"
#include "gba/gba_ppu.h"
#include "mods/gba_mod.h"
#include "display_switch_cases.h"
#include "vask_test_support.h"

namespace {

constexpr uint32_t kActorA = 0x02003000;
constexpr uint32_t kActorB = 0x02003200;
constexpr uint32_t kParticle = 0x02003400;

struct Source {
  uint32_t address;
  int32_t x, y;
  bool pinned = false;
  bool particle = false;
};

class VaskSmooth : public ::testing::Test {
 protected:
  void SetUp() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_SMOOTH_PARTICLES", nullptr);
    env_.set("VASK_PC_SMOOTH_PARALLAX", nullptr);
    env_.set("VASK_PC_TRANSPARENCY", nullptr);
    env_.set("VASK_PC_SMOOTH", "1");
    vask::smoothMotionApply();
    bus_write_u32(0x030041B0, 1);  // field
    bus_write_u8(0x03003F59, 0);
    io_ = {};
  }
  void TearDown() override {
    env_.set("VASK_PC_SMOOTH", nullptr);
    vask::smoothMotionApply();
    vask_test::clearOptions();
  }
  // The game composes `buffer`: each source draws one piece, then the
  // frame ends with the camera at (cx, cy).
  static void compose(int buffer, const std::vector<Source>& sources, int32_t cx, int32_t cy) {
    bus_write_u32(vask::kShadowFillPointer, buffer == 0 ? vask::kShadow0 : vask::kShadow1);
    uint32_t piece = 0;
    for (const Source& s : sources) {
      ArmCpuState cpu{};
      cpu.R[0] = s.address;
      if (s.particle) {
        bus_write_u16(s.address + 0x1A, static_cast<uint16_t>(s.x));
        bus_write_u16(s.address + 0x1E, static_cast<uint16_t>(s.y));
        bus_write_u16(s.address + 0x3E, s.pinned ? 0x0200 : 0);
        EXPECT_EQ(vask::drawParticleEntry(0x08039324, 1, &cpu), 0);
      } else {
        bus_write_u32(s.address + 0xCC, static_cast<uint32_t>(s.x) << 16 | 0x4000);
        bus_write_u32(s.address + 0xD0, static_cast<uint32_t>(s.y) << 16);
        bus_write_u32(s.address + 0xE8, s.pinned ? 1u << 21 : 0);
        EXPECT_EQ(vask::composeOamEntry(0x08002484, 1, &cpu), 0);
      }
      vask::smoothNotePiece(buffer, piece++);
    }
    bus_write_u32(0x030020F8, static_cast<uint32_t>(cx));
    bus_write_u32(0x030020FC, static_cast<uint32_t>(cy));
    vask::smoothEndFrame(buffer);
  }
  // The buffer is copied to OAM and line 0 drawn; OAM holds `pieces`
  // entries at x 100, y 50.
  void show(int buffer, uint32_t pieces = 4) {
    vask::smoothSetDisplayedBuffer(buffer);
    std::memset(oam_, 0, sizeof oam_);
    for (uint32_t i = 0; i < pieces; ++i) {
      oam_[8 * i] = 50;
      oam_[8 * i + 2] = 100;
      oam_[8 * i + 3] = 0x40;  // size bits above the X field are kept
    }
    vask::presentScanline(0, io_.bytes, oam_);
  }
  int pieceX(uint32_t i) const { return (oam_[8 * i + 2] | oam_[8 * i + 3] << 8) & 0x1FF; }
  int pieceY(uint32_t i) const { return oam_[8 * i]; }
  // The displayed buffer 0 shown, then buffer 1 composed with `next`, then
  // buffer 0 shown again.
  void secondShowing(const std::vector<Source>& now, int32_t cx, const std::vector<Source>& next,
                     int32_t nextCx, uint32_t pieces = 4) {
    vask::smoothSetDisplayedBuffer(-1);  // another copy came between
    compose(0, now, cx, 0);
    show(0, pieces);
    compose(1, next, nextCx, 0);
    show(0, pieces);
  }

  test_support::EnvOverride env_;
  vask_test::ActiveBus machine_;
  vask_test::IoBlock io_;
  uint8_t oam_[1024] = {};
};

TEST_F(VaskSmooth, SecondShowingIsDrawnHalfway) {
  ASSERT_EQ(g_present_scanline_hook, &vask::presentScanline);
  io_.set(0x18, 0x100);  // BG2 scroll
  secondShowing({{kActorA, 100, 50}, {kActorB, 20, 20, true}}, 0,
                {{kActorA, 110, 56}, {kActorB, 10, 30, true}}, 8);
  const vask::SmoothState& s = vask::smoothState();
  ASSERT_EQ(s.interpolating, 1);
  // Camera +8: the world layers move 4; a world piece moves half its own
  // step less the layers' (5 - 4, 3); a screen-space piece half its step.
  EXPECT_EQ(vask::smoothBgShift(3, 0), 4);
  EXPECT_EQ(vask::smoothBgShift(2, 0), 4);
  EXPECT_EQ(vask::smoothBgShift(2, 1), 0);
  EXPECT_EQ(io_.half(0x1C), 4);
  EXPECT_EQ(io_.half(0x18), 0x104);
  EXPECT_EQ(pieceX(0), 101);
  EXPECT_EQ(pieceY(0), 53);
  EXPECT_EQ(pieceX(1), 95);
  EXPECT_EQ(pieceY(1), 55);
  EXPECT_EQ(oam_[8 * 1 + 3] & 0xFE, 0x40);
  EXPECT_EQ(pieceX(2), 100);  // no piece of the buffer
  EXPECT_EQ(s.interpolatedFrames, 1u);
  EXPECT_EQ(s.movedBgFrames, 1u);
  EXPECT_EQ(s.movedSpriteFrames, 1u);
  // Every later line of the frame gets the same.
  uint8_t line[1024] = {};
  line[2] = 100;
  vask::presentScanline(77, io_.bytes, line);
  EXPECT_EQ(line[2], 101);
  // The third showing is drawn as the game made it.
  show(0);
  EXPECT_EQ(s.interpolating, 0);
  EXPECT_EQ(pieceX(0), 100);
  EXPECT_EQ(vask::smoothBgShift(3, 0), 0);
  EXPECT_EQ(s.frames, 3u);
}

TEST_F(VaskSmooth, WorldLayersStayInsideTheirTile) {
  io_.set(0x1C, 6);  // fine scroll 6
  secondShowing({{kActorA, 100, 50}}, 0, {{kActorA, 100, 50}}, 8);
  EXPECT_EQ(vask::smoothBgShift(3, 0), 2);  // 4 limited to 8 - 6
  EXPECT_EQ(io_.half(0x1C), 8);
  EXPECT_EQ(pieceX(0), 98);  // the standing actor stays with the world
}

TEST_F(VaskSmooth, CameraJumpKeepsTheWorldStill) {
  secondShowing({{kActorA, 100, 50}, {kActorB, 20, 20, true}}, 0,
                {{kActorA, 110, 50}, {kActorB, 30, 20, true}}, 40);
  const vask::SmoothState& s = vask::smoothState();
  EXPECT_EQ(s.interpolating, 1);
  EXPECT_EQ(vask::smoothBgShift(3, 0), 0);
  EXPECT_EQ(pieceX(0), 100);  // world piece
  EXPECT_EQ(pieceX(1), 105);  // screen-space piece
  EXPECT_EQ(s.movedBgFrames, 0u);
}

TEST_F(VaskSmooth, OnlyNearMatchingSourcesMove) {
  const struct {
    const char* what;
    Source now, next;
    int x, y;
  } cases[] = {
      {"moved 33", {kActorA, 100, 50}, {kActorA, 133, 50}, 100, 50},
      {"moved -32", {kActorA, 100, 50}, {kActorA, 68, 50}, 84, 50},
      {"moved down 33", {kActorA, 100, 50}, {kActorA, 100, 83}, 100, 50},
      {"became screen-space", {kActorA, 100, 50}, {kActorA, 110, 50, true}, 100, 50},
      {"gone", {kActorA, 100, 50}, {kActorB, 110, 50}, 100, 50},
      {"particle", {kParticle, 100, 50, false, true}, {kParticle, 90, 40, false, true}, 95, 45},
      {"odd step rounds towards zero", {kActorA, 100, 50}, {kActorA, 97, 53}, 99, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    secondShowing({c.now}, 0, {c.next}, 0);
    EXPECT_EQ(pieceX(0), c.x);
    EXPECT_EQ(pieceY(0), c.y);
  }
}

TEST_F(VaskSmooth, PiecesWithoutASourceNeverMove) {
  // A piece pushed after the frame's end, with no source drawing.
  compose(0, {{kActorA, 100, 50}}, 0, 0);
  vask::smoothNotePiece(0, 1);
  show(0);
  compose(1, {{kActorA, 110, 50}, {kActorA, 110, 50}}, 0, 0);
  show(0);
  EXPECT_EQ(pieceX(0), 105);
  EXPECT_EQ(pieceX(1), 100);

  // Particles while particles are off.
  env_.set("VASK_PC_SMOOTH_PARTICLES", "0");
  vask::smoothMotionApply();
  ASSERT_EQ(vask::smoothState().particles, 0);
  secondShowing({{kParticle, 100, 50, false, true}}, 0, {{kParticle, 110, 50, false, true}}, 0);
  EXPECT_EQ(pieceX(0), 100);
}

TEST_F(VaskSmooth, DisabledEntriesAndUnfinishedPicturesStay) {
  compose(0, {{kActorA, 100, 50}}, 0, 0);
  show(0);
  compose(1, {{kActorA, 110, 50}}, 0, 0);
  vask::smoothSetDisplayedBuffer(0);
  std::memset(oam_, 0, sizeof oam_);
  oam_[0] = 50;
  oam_[1] = 0x02;  // disabled
  oam_[2] = 100;
  vask::presentScanline(0, io_.bytes, oam_);
  EXPECT_EQ(vask::smoothState().interpolating, 1);
  EXPECT_EQ(pieceX(0), 100);
  EXPECT_EQ(pieceY(0), 50);

  // The next picture is still being composed: nothing is interpolated.
  compose(1, {{kActorA, 100, 50}}, 0, 0);
  show(1);
  bus_write_u32(vask::kShadowFillPointer, vask::kShadow0);
  ArmCpuState cpu{};
  cpu.R[0] = kActorA;
  vask::composeOamEntry(0x08002484, 1, &cpu);
  show(1);
  EXPECT_EQ(vask::smoothState().interpolating, 0);
}

TEST_F(VaskSmooth, ExtraPiecesMoveWithTheirDeltas) {
  std::vector<Source> now, next;
  for (uint32_t i = 0; i < 130; ++i) {
    now.push_back({kActorA + 0x200 * (i % 4), 100 + static_cast<int32_t>(i % 4), 50});
  }
  for (uint32_t i = 0; i < 4; ++i) {
    next.push_back({kActorA + 0x200 * i, 110 + static_cast<int32_t>(i), 50});
  }
  secondShowing(now, 0, next, 0, 128);
  uint8_t extra[16] = {50, 0, 100, 0, 0, 0, 0, 0, 50, 0x02, 100, 0, 0, 0, 0, 0};
  const uint8_t* drawn = vask::smoothAdjustExtra(extra, 2);
  ASSERT_NE(drawn, extra);
  EXPECT_EQ(drawn[2], 105);   // piece 128
  EXPECT_EQ(drawn[10], 100);  // piece 129 is disabled
  EXPECT_EQ(extra[2], 100);   // the game's pieces are left alone
  show(0);                     // third showing
  EXPECT_EQ(vask::smoothAdjustExtra(extra, 2), extra);
}

TEST_F(VaskSmooth, ParallaxLayerMovesByItsRatio) {
  io_.set(0x00, 0x0200);  // BG1 on
  // Two fresh pictures: BG1 moved 4 while the camera moved 8.
  io_.set(0x14, 10);
  compose(0, {{kActorA, 100, 50}}, 0, 0);
  show(0);
  io_.set(0x14, 14);
  compose(1, {{kActorA, 100, 50}}, 8, 0);
  show(1);
  EXPECT_FLOAT_EQ(vask::smoothState().parallaxRatioX, 0.5f);
  compose(0, {{kActorA, 100, 50}}, 20, 0);
  show(1);  // camera +12: BG1 gets 12 x 0.5 / 2 = 3
  EXPECT_EQ(vask::smoothBgShift(1, 0), 3);
  EXPECT_EQ(io_.half(0x14), 17);

  vask_test::setOption("smooth-motion", "parallax", "false");
  env_.set("VASK_PC_SMOOTH", nullptr);
  vask::smoothMotionApply();
  vask::smoothActivated();
  EXPECT_EQ(vask::smoothState().parallax, 0);
}

TEST_F(VaskSmooth, VariableDecidesOverThePlugin) {
  vask_test::expectVariableDecidesOverPlugin(env_, "VASK_PC_SMOOTH", &vask::smoothMotionApply,
                                             &vask::smoothActivated, &vask::smoothMotionActive);
}


// Co-op: both consoles start afresh with the ordinary record's switches;
// each records and interpolates on its own.
TEST_F(VaskSmooth, CoopConsolesHaveTheirOwnRecords) {
  env_.set("VASK_PC_SMOOTH_PARALLAX", "0");
  vask::smoothMotionApply();
  vask::smoothRecord(1).frames = 7;
  vask::smoothStartCoop();
  for (int i : {1, 2}) {
    const vask::SmoothState& s = vask::smoothRecord(i);
    EXPECT_EQ(s.enabled, 1) << i;
    EXPECT_EQ(s.parallax, 0) << i;
    EXPECT_EQ(s.particles, 1) << i;
    EXPECT_EQ(s.frames, 0u) << i;
    EXPECT_EQ(s.tags[1].size(), vask::kSmoothPieceSlots) << i;
  }
  vask::smoothSelectConsole(1);
  EXPECT_EQ(&vask::smoothState(), &vask::smoothRecord(2));
  secondShowing({{kActorA, 100, 50}}, 0, {{kActorA, 110, 50}}, 0);
  EXPECT_EQ(pieceX(0), 105);
  EXPECT_EQ(vask::smoothRecord(2).interpolatedFrames, 1u);
  EXPECT_EQ(vask::smoothRecord(0).interpolatedFrames, 0u);
  vask::smoothEndCoop();
  EXPECT_EQ(&vask::smoothState(), &vask::smoothRecord(0));
}

}  // namespace
