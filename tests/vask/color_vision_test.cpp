// The colour-vision filter: its table per type (fixed points, red kept,
// reference corrections), the type rules of the option and the variable,
// and the filter over a frame's rows.
#include "color_vision.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "decorator_fixture.h"
#include "vask_test_support.h"

namespace {

using vask_test::TestFrame;

class VaskColorVision : public ::testing::Test {
 protected:
  void SetUp() override { vask_test::clearOptions(); }
  void TearDown() override {
    vask_test::clearOptions();
    env_.set("VASK_PC_COLOR_VISION", nullptr);
    vask::colorVisionReset();
  }
  void activate(const char* type) {
    env_.set("VASK_PC_COLOR_VISION", type);
    vask::colorVisionReset();
  }
  test_support::EnvOverride env_;
};

TEST_F(VaskColorVision, TablePerType) {
  struct Reference {
    const char* type;
    uint8_t in[3];
    int out[3];  // worked out separately in double precision
  } const references[] = {
      {"protan", {255, 0, 0}, {255, 130, 157}}, {"protan", {128, 64, 192}, {130, 98, 234}},
      {"deutan", {255, 0, 0}, {255, 52, 132}},  {"deutan", {0, 255, 0}, {0, 203, 0}},
      {"tritan", {255, 0, 0}, {255, 0, 255}},   {"tritan", {128, 64, 192}, {130, 56, 255}},
  };
  for (const Reference& r : references) {
    activate(r.type);
    const uint8_t* e = vask::colorVisionEntry(r.in[0], r.in[1], r.in[2]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(e[c], r.out[c], 1) << r.type << " channel " << c;
  }
  for (const char* type : {"protan", "deutan", "tritan"}) {
    activate(type);
    const uint8_t* black = vask::colorVisionEntry(0, 0, 0);
    const uint8_t* white = vask::colorVisionEntry(255, 255, 255);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(black[c], 0) << type;
      EXPECT_EQ(white[c], 255) << type;
    }
    // The correction never touches red.
    for (int level = 0; level < 64; ++level) {
      const int red = static_cast<int>(level * 255.0 / 63.0 + 0.5);
      for (const int other : {0, 100, 255}) {
        const uint8_t* e = vask::colorVisionEntry(static_cast<uint8_t>(level * 4),
                                                  static_cast<uint8_t>(other),
                                                  static_cast<uint8_t>(255 - other));
        ASSERT_EQ(e[0], red) << type << " level " << level;
      }
    }
  }
}

TEST_F(VaskColorVision, TypeFromOptionAndVariable) {
  struct Case {
    const char* variable;  // null: unset
    const char* option;    // null: absent
    vask::ColorVisionMode mode;
  } const cases[] = {
      {nullptr, "protan", vask::kProtan}, {nullptr, "tritan", vask::kTritan},
      {nullptr, "deutan", vask::kDeutan}, {nullptr, "sepia", vask::kDeutan},
      {nullptr, nullptr, vask::kDeutan},  {"tritan", "protan", vask::kTritan},
      {"0", nullptr, vask::kDeutan},      {"", "protan", vask::kDeutan},
  };
  for (const Case& c : cases) {
    vask_test::clearOptions();
    if (c.option != nullptr) vask_test::setOption("color-vision", "type", c.option);
    env_.set("VASK_PC_COLOR_VISION", c.variable);
    vask::colorVisionReset();
    if (c.variable == nullptr) {
      // Only the feature's activation switches it on.
      EXPECT_FALSE(vask::colorVisionActive());
      vask::colorVisionActivated();
    }
    EXPECT_TRUE(vask::colorVisionActive());
    EXPECT_EQ(vask::colorVisionMode(), c.mode) << (c.variable ? c.variable : "-") << " "
                                               << (c.option ? c.option : "-");
  }
}

TEST_F(VaskColorVision, FilterWorksOnOutputPixelsByQuantisedColour) {
  activate("deutan");
  // Two rows of 4 pixels, 6 pixels apart: the two pixels past each row's
  // width are not the frame's.
  TestFrame f(6, 2, 2);
  (*f).width = 4;
  std::vector<uint8_t>& p = f.pixels();
  const uint8_t colours[4][3] = {{200, 40, 12}, {203, 43, 15}, {201, 41, 13}, {204, 40, 12}};
  for (int row = 0; row < 2; ++row) {
    for (int i = 0; i < 6; ++i) {
      const uint8_t* c = colours[i % 4];
      for (int k = 0; k < 3; ++k) p[(row * 6 + i) * 3 + k] = c[k];
    }
  }
  vask::colorVisionDecorate(f.get());
  const vask::Color first = f.output(0, 0);
  // Colours that differ only in their two low bits map alike.
  EXPECT_EQ(f.output(1, 0), first);
  EXPECT_EQ(f.output(2, 1), first);
  EXPECT_NE(f.output(3, 0), first);  // red 204 is the next level
  EXPECT_NE(first, (vask::Color{200, 40, 12}));
  for (uint32_t row = 0; row < 2; ++row) {
    EXPECT_EQ(f.output(4, row), (vask::Color{200, 40, 12})) << row;
    EXPECT_EQ(f.output(5, row), (vask::Color{203, 43, 15})) << row;
  }
  // Switched off, nothing changes.
  env_.set("VASK_PC_COLOR_VISION", nullptr);
  vask::colorVisionReset();
  TestFrame g(4, 1, 1, nullptr, -1, {200, 40, 12});
  vask::colorVisionDecorate(g.get());
  EXPECT_TRUE(g.untouched({200, 40, 12}));
}

}  // namespace
