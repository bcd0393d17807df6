// ImGuiOverlay on a Dear ImGui frame without a window: what reaches the
// background draw list, and text measured in either space.
#include <gtest/gtest.h>
#include <imgui.h>

#include "host/overlay.h"

namespace {

using velantric::OverlayAlign;
using velantric::OverlayPoint;
using velantric::OverlaySpace;

// Gives each test its own ImGui context with one open frame, so primitives can be counted as
// vertices in the background list without a renderer. The picture is 720 wide and centred in 1000,
// hence the left offset of (1000 - 720) / 2 = 140.
class ImGuiFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from writing its settings file into the working directory.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1000, 480);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Fetching the pixels builds the font atlas, which NewFrame needs; the pixels themselves are
    // not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::NewFrame();
    list_ = ImGui::GetBackgroundDrawList();
    state_.drawable_width = 1000;
    state_.drawable_height = 480;
    state_.layout = {140, 0, 720, 480, 3};
  }
  void TearDown() override {
    // The frame is closed but not rendered, since there is no backend to draw it.
    ImGui::EndFrame();
    ImGui::DestroyContext(context_);
  }
  int vertices() const { return list_->VtxBuffer.Size; }

  ImGuiContext* context_ = nullptr;
  ImDrawList* list_ = nullptr;
  velantric::OverlayState state_;
};

// A line needs two points and text needs a character. Null pointers must be accepted as well, both
// for drawing and for measuring.
TEST_F(ImGuiFrame, DegenerateInputsAddNothing) {
  velantric::ImGuiOverlay o(state_, 0, list_);
  const int before = vertices();
  const OverlayPoint one[1] = {{1, 1}};
  o.polyline(one, 1, 2, 0xFFFFFFFF, OverlaySpace::kView);
  o.polyline(nullptr, 0, 2, 0xFFFFFFFF, OverlaySpace::kView);
  o.text(10, 10, 8, 0xFFFFFFFF, nullptr, OverlayAlign::kLeft, OverlaySpace::kView);
  o.text(10, 10, 8, 0xFFFFFFFF, "", OverlayAlign::kLeft, OverlaySpace::kView);
  EXPECT_EQ(vertices(), before);
  EXPECT_EQ(o.text_width(nullptr, 8, OverlaySpace::kView), 0.0f);
  EXPECT_EQ(o.text_width("", 8, OverlaySpace::kDrawable), 0.0f);
  EXPECT_TRUE(o.text_supported());
}

TEST_F(ImGuiFrame, PrimitivesReachTheBackgroundList) {
  velantric::ImGuiOverlay o(state_, 0, list_);
  const OverlayPoint three[3] = {{0, 0}, {10, 0}, {10, 10}};
  // The count is taken again before each primitive, so each has to add vertices of its own.
  int before = vertices();
  o.polyline(three, 3, 1, 0xFFFFFFFF, OverlaySpace::kView);
  EXPECT_GT(vertices(), before);
  before = vertices();
  o.arc(120, 80, 20, 1, 0.0f, 0.5f, 0xFFFFFFFF, OverlaySpace::kView);
  EXPECT_GT(vertices(), before);
  EXPECT_EQ(list_->_Path.Size, 0);  // the arc leaves no path behind
  before = vertices();
  o.text(120, 80, 8, 0xFFFFFFFF, "A", OverlayAlign::kCenter, OverlaySpace::kView);
  EXPECT_GT(vertices(), before);
}

TEST_F(ImGuiFrame, TextWidthIsInTheCallersSpace) {
  velantric::ImGuiOverlay o(state_, 0, list_);
  const float k = 3.0f;  // 720 / 240
  const float view = o.text_width("SELECT", 10, OverlaySpace::kView);
  const float drawable = o.text_width("SELECT", 10, OverlaySpace::kDrawable);
  ASSERT_GT(drawable, 0.0f);
  // Size 10 in view space is size 30 on the drawable; dividing that width by 3 brings it back to
  // view units.
  EXPECT_NEAR(view, o.text_width("SELECT", 30, OverlaySpace::kDrawable) / k, 1e-3);
  // Without a picture k is 0: view text measures through the 0.0001 floor.
  velantric::OverlayState empty = state_;
  // An empty layout has width 0, so k is 0 / 240, and the result must be 0 rather than the outcome
  // of a division by zero.
  empty.layout = {};
  velantric::ImGuiOverlay none(empty, 0, list_);
  EXPECT_EQ(none.text_width("SELECT", 10, OverlaySpace::kView), 0.0f);
}

}  // namespace
