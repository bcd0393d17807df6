// The view a windowed session derives from its window.
#include "session/view_geometry.h"

#include <gtest/gtest.h>

namespace {

using velantric::ResizeViewInputs;

// Expected values in the order of the case tables' braces. In each row the margins surround a 240
// x 160 picture: width = 240 + left + right and height = 160 + top + bottom.
struct Want {
  uint32_t width, height, left, right, top, bottom;
};

// Uses non-fatal checks, so one wrong field doesn't hide the others; `what` names the failing row.
void expect_geometry(const velantric::ViewGeometry& g, const Want& w, const char* what) {
  EXPECT_EQ(g.width, w.width) << what;
  EXPECT_EQ(g.height, w.height) << what;
  EXPECT_EQ(g.margin_left, w.left) << what;
  EXPECT_EQ(g.margin_right, w.right) << what;
  EXPECT_EQ(g.margin_top, w.top) << what;
  EXPECT_EQ(g.margin_bottom, w.bottom) << what;
}

TEST(ViewGeometry, ResizeViewFollowsTheDrawable) {
  struct Case {
    const char* what;
    int w, h;
    uint32_t max_width, view_height;
    Want want;
  };
  // Widths follow the drawable's shape at 160 lines: 1920 x 160 / 1080 = 284.4 gives 284, and 1203
  // x 160 / 800 = 240.6 gives 241. A drawable narrower than 3:2 keeps 240 columns and grows in
  // height instead, as in 240 x 2400 / 1080 = 533. An odd extra pixel goes to the right or bottom
  // margin.
  const Case cases[] = {
      {"1080p, max 400", 1920, 1080, 400, 160, {284, 160, 22, 22, 0, 0}},
      {"1080p, max 1280 widens fully", 1920, 1080, 1280, 160, {284, 160, 22, 22, 0, 0}},
      {"ultrawide, clamped at max", 3440, 1000, 400, 160, {400, 160, 80, 80, 0, 0}},
      {"square, game height 160", 1000, 1000, 400, 160, {240, 160, 0, 0, 0, 0}},
      {"square, taller game", 1000, 1000, 400, 300, {240, 240, 0, 0, 40, 40}},
      {"portrait grows tall", 1080, 2400, 400, 864, {240, 533, 0, 0, 186, 187}},
      {"odd width split", 1203, 800, 400, 160, {241, 160, 0, 1, 0, 0}},
      {"no drawable", 0, 0, 400, 160, {240, 160, 0, 0, 0, 0}},
      {"game not wider than 240", 1920, 1080, 200, 160, {240, 160, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ResizeViewInputs in;
    in.drawable_w = c.w;
    in.drawable_h = c.h;
    in.resize_max_view_width = c.max_width;
    in.view_height = c.view_height;
    expect_geometry(velantric::resize_view_geometry(in), c.want, c.what);
  }
}

TEST(ViewGeometry, DensityViewSizesByPixelsPerMillimetre) {
  struct Case {
    const char* what;
    int w, h;
    float px_per_mm, zoom;
    uint32_t max_width, view_height;
    Want want;
  };
  // The scale is drawable pixels per view pixel. Its upper bound, 6.75 = 1080 / 160, keeps at
  // least 240 x 160 visible; the lower bounds are width / `max_width`, height / `view_height` and
  // the density term.
  const Case cases[] = {
      // scale = min(6.75, max(4.8, 6.75, 1.13)): 1920 / 6.75 = 284.4
      {"1080p at 96 dpi, short game",
       1920,
       1080,
       3.7795277f,
       1.0f,
       400,
       160,
       {284, 160, 22, 22, 0, 0}},
      // scale = min(6.75, max(1.5, 1.25, 1.13)) = 1.5: the largest view
      {"1080p at 96 dpi, large game",
       1920,
       1080,
       3.7795277f,
       1.0f,
       1280,
       864,
       {1280, 720, 520, 520, 280, 280}},
      // s = 4 x 0.3 x 5 = 6: scale 6 gives 320 x 180
      {"dense screen zoomed", 1920, 1080, 5.0f, 4.0f, 1280, 864, {320, 180, 40, 40, 10, 10}},
      {"no drawable", 0, 100, 3.7795277f, 1.0f, 400, 160, {240, 160, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ResizeViewInputs in;
    in.drawable_w = c.w;
    in.drawable_h = c.h;
    in.density = true;
    in.px_per_mm = c.px_per_mm;
    in.zoom = c.zoom;
    // Held constant so that only density and zoom vary the third term: 3.7795277 x 0.3 x 1 = 1.13.
    in.density_factor = 0.3f;
    in.resize_max_view_width = c.max_width;
    in.view_height = c.view_height;
    expect_geometry(velantric::resize_view_geometry(in), c.want, c.what);
  }
}

// Mode 0 ignores the width limit. Mode 1 takes 284 columns, cut to the limit but never below 240:
// a limit of 260 leaves 20 extra columns, 10 a side, while 100 leaves none.
TEST(ViewGeometry, FixedModesOfTheMenu) {
  expect_geometry(velantric::fixed_view_geometry(0, 400), {240, 160, 0, 0, 0, 0}, "faithful");
  expect_geometry(velantric::fixed_view_geometry(1, 400), {284, 160, 22, 22, 0, 0}, "wide");
  expect_geometry(velantric::fixed_view_geometry(1, 260), {260, 160, 10, 10, 0, 0}, "narrow game");
  expect_geometry(velantric::fixed_view_geometry(1, 100), {240, 160, 0, 0, 0, 0}, "no wide view");
}

}  // namespace
