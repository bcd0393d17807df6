// Picture layout, upload sizing, the sharp scaler's target and the mapping
// of drawable points back into the view.
#include "host/presentation.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velantric::PresentationLayout;
using velantric::PresentViewMode;

TEST(PresentationLayout, EachViewModeLaysThePictureOut) {
  struct Case {
    const char* what;
    PresentViewMode mode;
    int out_w, out_h, view_w, view_h;
    // The fields are x, y, width, height and whole scale. Native reports scale 0 even at an exact
    // 3x, as its 720x480 case shows, so 0 does not prove that the picture is scaled unevenly.
    PresentationLayout want;
  };
  // Extended keeps to whole steps of the view's reduced shape: 400x160 is 5x2 and 1920 / 5 = 384
  // steps fit, so the picture is 1920x768 with (1080 - 768) / 2 = 156 above it. A 4x4 output
  // cannot hold one 5x2 step and gives an empty layout.
  const Case cases[] = {
      {"extended 400x160 in 1080p: unit 5x2, n 384",
       PresentViewMode::kExtended,
       1920,
       1080,
       400,
       160,
       {0, 156, 1920, 768, 0}},
      {"extended 480x160 in 1080p: whole multiple",
       PresentViewMode::kExtended,
       1920,
       1080,
       480,
       160,
       {0, 220, 1920, 640, 4}},
      {"resize-driven 240x160 in 1080p",
       PresentViewMode::kResizeDriven,
       1920,
       1080,
       240,
       160,
       {150, 0, 1620, 1080, 0}},
      {"resize-driven exact 3x",
       PresentViewMode::kResizeDriven,
       720,
       480,
       240,
       160,
       {0, 0, 720, 480, 3}},
      {"resize-driven portrait",
       PresentViewMode::kResizeDriven,
       1080,
       2400,
       240,
       160,
       {0, 840, 1080, 720, 0}},
      {"native letterbox in a wide output",
       PresentViewMode::kNative,
       1000,
       480,
       240,
       160,
       {140, 0, 720, 480, 0}},
      {"native same aspect fills",
       PresentViewMode::kNative,
       480,
       320,
       240,
       160,
       {0, 0, 480, 320, 0}},
      {"extended with no room", PresentViewMode::kExtended, 4, 4, 400, 160, {}},
      {"empty output", PresentViewMode::kResizeDriven, 0, 480, 240, 160, {}},
  };
  for (const Case& c : cases) {
    const PresentationLayout got =
        velantric::compute_presentation_layout(c.mode, c.out_w, c.out_h, c.view_w, c.view_h);
    EXPECT_EQ(got, c.want) << c.what << ": got " << got.x << "," << got.y << " " << got.width << "x"
                           << got.height << " s" << got.integer_scale;
  }
}

TEST(PresentationLayout, AnchorTopMovesPortraitPictureToTheInset) {
  PresentationLayout l =
      velantric::compute_presentation_layout(PresentViewMode::kResizeDriven, 1080, 2400, 240, 160);
  // Centred, the 720-high picture starts at (2400 - 720) / 2 = 840; the call replaces that with
  // the inset.
  velantric::anchor_layout_top(l, 1080, 2400, 90);
  EXPECT_EQ(l.y, 90);
  // A landscape output keeps the centred picture.
  PresentationLayout wide =
      velantric::compute_presentation_layout(PresentViewMode::kResizeDriven, 1920, 1080, 240, 160);
  velantric::anchor_layout_top(wide, 1920, 1080, 90);
  EXPECT_EQ(wide.y, 0);
}

TEST(PresentationUpload, HalvesUntilTheRendererCanHoldIt) {
  struct Case {
    int w, h, max_w, max_h, want_w, want_h;
  };
  // Both sides are halved together until neither known limit is passed. 8000x9000 against a height
  // of 4096 goes to 4500, still too high, then to 2250 with a width of 2000. Odd sizes round down,
  // so 3 becomes 1.
  const Case cases[] = {
      {8000, 4000, 4096, 4096, 4000, 2000},
      {240, 160, 4096, 4096, 240, 160},
      {240, 160, 0, 0, 240, 160},         // unknown limits
      {8000, 9000, 0, 4096, 2000, 2250},  // height limit only
      {9000, 100, 4096, 0, 2250, 25},     // width limit only
      {3, 3, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const velantric::UploadSize s = velantric::fit_upload_size(c.w, c.h, c.max_w, c.max_h);
    EXPECT_EQ(s.width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(PresentationUpload, NearestNeighbourReductionSamplesTheFrame) {
  // 4x2 frame, each pixel's red channel is its index.
  std::vector<uint8_t> frame(4 * 2 * 3, 0);
  for (int i = 0; i < 8; ++i) frame[i * 3] = static_cast<uint8_t>(i);
  std::vector<uint8_t> out;
  velantric::downsample_nearest(frame.data(), 4, 2, 2, 1, out);
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(out[0], 0);  // (0, 0)
  // Two output columns lie 4 / 2 = 2 source pixels apart, so the second output pixel, whose red is
  // byte 3, comes from index 2.
  EXPECT_EQ(out[3], 2);  // (2, 0)
}

TEST(PresentationSharp, TargetIsTheLargestWholePrescale) {
  int w = 0, h = 0;
  // 240 and 160 go 4 whole times into 999 and 666, giving 960x640. Into 479 and 319 they go once,
  // and a 1x prescale is refused.
  ASSERT_TRUE(velantric::sharp_target_size(240, 160, {0, 0, 999, 666, 0}, &w, &h));
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 640);
  EXPECT_FALSE(velantric::sharp_target_size(240, 160, {0, 0, 479, 319, 0}, &w, &h));
}

TEST(PresentationMapping, DrawablePointsMapIntoTheView) {
  const PresentationLayout l{150, 0, 1620, 1080, 0};
  float x = -1, y = -1;
  EXPECT_TRUE(velantric::presentation_point_to_logical(l, 240, 160, 150, 0, &x, &y));
  EXPECT_FLOAT_EQ(x, 0.0f);
  // The scale is 1080 / 160 = 6.75: (960 - 150) / 6.75 = 120 and 540 / 6.75 = 80.
  EXPECT_TRUE(velantric::presentation_point_to_logical(l, 240, 160, 960, 540, &x, &y));
  EXPECT_FLOAT_EQ(x, 120.0f);
  EXPECT_FLOAT_EQ(y, 80.0f);
  // The right edge is outside; left of the picture too.
  EXPECT_FALSE(velantric::presentation_point_to_logical(l, 240, 160, 1770, 10, &x, &y));
  // The picture covers columns 150 to 1769, since 150 + 1620 = 1770 is the first one past it.
  EXPECT_FALSE(velantric::presentation_point_to_logical(l, 240, 160, 100, 10, &x, &y));
  // No picture: zero outputs.
  EXPECT_FALSE(velantric::presentation_point_to_logical({}, 240, 160, 5, 5, &x, &y));
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  // Column 5 lies left of the picture, so this is a miss that must also cope with null outputs.
  EXPECT_FALSE(velantric::presentation_point_to_logical(l, 240, 160, 5, 5, nullptr, nullptr));
}

}  // namespace
