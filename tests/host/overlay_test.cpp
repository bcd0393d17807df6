// The overlays' shared mapping and SdlOverlay's tessellation, recorded on a
// canvas instead of a renderer.
#include "host/overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using velantric::OverlayColor;
using velantric::OverlayPoint;
using velantric::OverlaySpace;
using velantric::OverlayVertex;

// A record of one triangles() call. The index count is kept as whole triangles and the indices
// themselves are dropped, so the tests judge shapes by their vertices.
struct Recorded {
  std::vector<OverlayVertex> vertices;
  int triangles = 0;
};

// The size of calls tells how many separate shapes SdlOverlay sent, which is what the segment and
// join counts below rely on.
class RecordingCanvas final : public velantric::OverlayCanvas {
 public:
  void triangles(const OverlayVertex* v, int count, const int*, int index_count) override {
    Recorded r;
    // The vertices are copied, so a record stays usable after the caller's array is gone or
    // reused.
    r.vertices.assign(v, v + count);
    r.triangles = index_count / 3;
    calls.push_back(r);
  }
  void fill_rect(float x, float y, float w, float h, OverlayColor) override {
    rects.push_back({x, y, w, h});
  }
  std::vector<Recorded> calls;
  std::vector<std::vector<float>> rects;
};

// A 240x160 view at scale 3 is 720x480; centred in 1000 pixels that leaves (1000 - 720) / 2 = 140
// at the left and nothing above.
velantric::OverlayState state_3x() {
  velantric::OverlayState s;
  s.drawable_width = 1000;
  s.drawable_height = 480;
  s.layout = {140, 0, 720, 480, 3};
  return s;
}

TEST(OverlayMapping, ViewPointsAndLengthsFollowThePicture) {
  const velantric::OverlayState s = state_3x();
  RecordingCanvas canvas;
  velantric::SdlOverlay o(s, 1234, canvas);
  float x = 0, y = 0;
  // View points are scaled, then moved by the picture's corner: 140 + 10 * 3 = 170 and 0 + 20 * 3
  // = 60.
  o.to_drawable(10, 20, OverlaySpace::kView, &x, &y);
  EXPECT_FLOAT_EQ(x, 170.0f);
  EXPECT_FLOAT_EQ(y, 60.0f);
  o.to_drawable(10, 20, OverlaySpace::kDrawable, &x, &y);
  EXPECT_FLOAT_EQ(x, 10.0f);
  // Unknown space values are view space.
  o.to_drawable(10, 20, static_cast<OverlaySpace>(7), &x, nullptr);
  // x held 10 from the drawable call, so 170 proves it was written again; the null y output is
  // accepted.
  EXPECT_FLOAT_EQ(x, 170.0f);
  EXPECT_EQ(o.host_ms(), 1234u);
  EXPECT_EQ(o.game_rect(), s.layout);
  // Rectangle sizes scale by k = 3 in view space.
  o.fill_rect(0, 0, 10, 5, 0, 0xFFFFFFFF, OverlaySpace::kView);
  ASSERT_EQ(canvas.rects.size(), 1u);
  EXPECT_EQ(canvas.rects[0], (std::vector<float>{140, 0, 30, 15}));
}

// Half the quad's width, from its first vertex to the line's start.
float quad_half_width(const Recorded& r, float x0, float y0) {
  // Vertex 0 has to be a corner at the line's start, half the thickness away from it. The start
  // passed in must already be in drawable coordinates, as the vertices are.
  return std::hypot(r.vertices[0].x - x0, r.vertices[0].y - y0);
}

TEST(OverlayStrokes, ThicknessScalesAndNeverDropsBelowOnePixel) {
  velantric::OverlayState empty;  // no picture on screen
  empty.layout = {};
  struct Case {
    const char* what;
    velantric::OverlayState state;
    float x0, y0, x1, y1;
    float thickness;
    OverlaySpace space;
    // Half the drawable width: 2 * 3 / 2 = 3 in view space, while 0.1 * 3 = 0.3 is raised to one
    // pixel and gives 0.5.
    float want_half;
  };
  const Case cases[] = {
      {"view space scales by k", state_3x(), 0, 0, 10, 0, 2.0f, OverlaySpace::kView, 3.0f},
      {"thin view stroke is 1 px", state_3x(), 0, 0, 10, 0, 0.1f, OverlaySpace::kView, 0.5f},
      {"drawable space as given", state_3x(), 0, 0, 10, 0, 4.0f, OverlaySpace::kDrawable, 2.0f},
      {"drawable hairline is 1 px", state_3x(), 0, 0, 10, 0, 0.0f, OverlaySpace::kDrawable, 0.5f},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    velantric::SdlOverlay o(c.state, 0, canvas);
    o.line(c.x0, c.y0, c.x1, c.y1, c.thickness, 0xFF, c.space);
    ASSERT_EQ(canvas.calls.size(), 1u) << c.what;
    EXPECT_EQ(canvas.calls[0].triangles, 2) << c.what;
    float sx = 0, sy = 0;
    // The vertices are recorded after mapping, so the start goes through the same space before the
    // distance is taken.
    o.to_drawable(c.x0, c.y0, c.space, &sx, &sy);
    EXPECT_NEAR(quad_half_width(canvas.calls[0], sx, sy), c.want_half, 1e-4) << c.what;
  }
  // No picture: every view point maps to the origin, so a view line is
  // zero-length and draws nothing; drawable strokes still have 1 px.
  RecordingCanvas canvas;
  velantric::SdlOverlay o(empty, 0, canvas);
  float x = 5, y = 5;
  o.to_drawable(100, 100, OverlaySpace::kView, &x, &y);
  EXPECT_EQ(x, 0.0f);
  EXPECT_EQ(y, 0.0f);
  o.line(0, 0, 50, 50, 3, 0xFF, OverlaySpace::kView);
  EXPECT_TRUE(canvas.calls.empty());
  o.line(0, 0, 50, 0, 0.2f, 0xFF, OverlaySpace::kDrawable);
  ASSERT_EQ(canvas.calls.size(), 1u);
  EXPECT_NEAR(quad_half_width(canvas.calls[0], 0, 0), 0.5f, 1e-4);
}

TEST(OverlayStrokes, DegenerateInputsDrawNothing) {
  const velantric::OverlayState s = state_3x();
  RecordingCanvas canvas;
  velantric::SdlOverlay o(s, 0, canvas);
  const OverlayPoint one[1] = {{1, 1}};
  o.polyline(nullptr, 0, 1, 0xFF, OverlaySpace::kView);
  o.polyline(one, 1, 1, 0xFF, OverlaySpace::kView);
  // Equal ends give no direction to widen the line across, so there is no quad to build.
  o.line(3, 3, 3, 3, 1, 0xFF, OverlaySpace::kDrawable);
  EXPECT_TRUE(canvas.calls.empty());
  EXPECT_FALSE(o.text_supported());
  EXPECT_EQ(o.text_width("abc", 10, OverlaySpace::kView), 0.0f);
  // Three points: two segments and one round join.
  const OverlayPoint three[3] = {{0, 0}, {10, 0}, {10, 10}};
  o.polyline(three, 3, 1, 0xFF, OverlaySpace::kView);
  // The open ends add no caps, otherwise the count would pass three.
  EXPECT_EQ(canvas.calls.size(), 3u);
}

TEST(OverlayTessellation, CirclesAndArcsStayWithinTheirSegmentBounds) {
  velantric::OverlayState s;
  s.layout = {0, 0, 240, 160, 1};  // k = 1
  struct Case {
    const char* what;
    float radius, start, end;
    bool circle;
    // A circle takes 0.8 * radius segments held to 12..64, an arc its turns * radius held to
    // 8..96. The backwards arc covers 0.25 - 0.5 = -0.25 turns, so the product is negative and the
    // lower limit of 8 applies; it is drawn, not skipped.
    size_t want;  // triangles of a circle, segments of an arc
  };
  const Case cases[] = {
      {"tiny circle: 12", 1, 0, 0, true, 12},          {"medium circle: 0.8 r", 40, 0, 0, true, 32},
      {"huge circle: 64", 5000, 0, 0, true, 64},       {"small arc: 8", 2, 0, 1, false, 8},
      {"medium arc: turns x r", 50, 0, 1, false, 50},  {"huge arc: 96", 5000, 0, 1, false, 96},
      {"backwards arc: 8", 50, 0.5f, 0.25f, false, 8},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    velantric::SdlOverlay o(s, 0, canvas);
    if (c.circle) {
      o.fill_circle(100, 80, c.radius, 0xFF, OverlaySpace::kView);
      ASSERT_EQ(canvas.calls.size(), 1u) << c.what;
      // A circle goes out as one call holding its triangles, an arc as one call per segment, hence
      // the two ways of counting.
      EXPECT_EQ(static_cast<size_t>(canvas.calls[0].triangles), c.want) << c.what;
    } else {
      o.arc(100, 80, c.radius, 1, c.start, c.end, 0xFF, OverlaySpace::kView);
      EXPECT_EQ(canvas.calls.size(), c.want) << c.what;
    }
  }
}

TEST(OverlayTessellation, ArcsStartAtTwelveOClockAndRunClockwise) {
  velantric::OverlayState s;
  s.layout = {0, 0, 240, 160, 1};
  RecordingCanvas canvas;
  velantric::SdlOverlay o(s, 0, canvas);
  o.arc(100, 80, 50, 1, 0.0f, 0.25f, 0xFF, OverlaySpace::kView);
  ASSERT_FALSE(canvas.calls.empty());
  // First segment starts above the centre; the quarter ends right of it.
  const Recorded& first = canvas.calls.front();
  // Vertices 0 and 3 are the corners at a segment's start, 1 and 2 those at its end. Averaging a
  // pair cancels the stroke's width and leaves the centre line: 80 - 50 = 30, above the centre
  // because y grows downwards.
  EXPECT_NEAR((first.vertices[0].x + first.vertices[3].x) / 2, 100.0f, 1e-3);
  EXPECT_NEAR((first.vertices[0].y + first.vertices[3].y) / 2, 30.0f, 1e-3);
  const Recorded& last = canvas.calls.back();
  EXPECT_NEAR((last.vertices[1].x + last.vertices[2].x) / 2, 150.0f, 1e-3);
  EXPECT_NEAR((last.vertices[1].y + last.vertices[2].y) / 2, 80.0f, 1e-3);
}

}  // namespace
