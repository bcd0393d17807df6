// The disc console's keyboard table on the Controller page, drawn in Dear
// ImGui frames without a window over a model with its key store loaded: a
// key on more than one slot is drawn in the warning colour, a right-click
// clears a bound slot (but not while a capture runs), and a click starts
// the capture of that very slot.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../launcher/launcher_binds_fixture.h"
#include "../launcher_mods/imgui_frames.h"
#include "core/launcher_theme.h"
#include "core/model/launcher_capture.h"
#include "ui/launcher_cards.h"

namespace {

struct Box {
  float x0, y0, x1, y1;
  ImVec2 centre() const { return ImVec2((x0 + x1) * 0.5f, (y0 + y1) * 0.5f); }
};

ImU32 packed(uint32_t rgb) {
  return IM_COL32((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF, 0);
}

// The texts last drawn in `rgb`: the vertices of that colour gathered into
// one box per text (vertices less than a glyph apart join a box), top to
// bottom, left to right.
std::vector<Box> texts_in(uint32_t rgb) {
  std::vector<Box> boxes;
  const ImDrawData* data = ImGui::GetDrawData();
  const ImU32 want = packed(rgb);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawVert& v : list->VtxBuffer) {
      if ((v.col & 0x00FFFFFF) != want) continue;
      auto near = [&](const Box& b) {
        return v.pos.x > b.x0 - 8.0f && v.pos.x < b.x1 + 8.0f && v.pos.y > b.y0 - 8.0f &&
               v.pos.y < b.y1 + 8.0f;
      };
      auto it = std::find_if(boxes.begin(), boxes.end(), near);
      if (it == boxes.end()) {
        boxes.push_back(Box{v.pos.x, v.pos.y, v.pos.x, v.pos.y});
      } else {
        it->x0 = std::min(it->x0, v.pos.x);
        it->y0 = std::min(it->y0, v.pos.y);
        it->x1 = std::max(it->x1, v.pos.x);
        it->y1 = std::max(it->y1, v.pos.y);
      }
    }
  }
  // Joins boxes that touch until none do.
  for (bool joined = true; joined;) {
    joined = false;
    for (size_t i = 0; i < boxes.size() && !joined; ++i)
      for (size_t j = i + 1; j < boxes.size() && !joined; ++j) {
        Box& a = boxes[i];
        const Box& b = boxes[j];
        if (b.x0 > a.x1 + 8.0f || b.x1 < a.x0 - 8.0f || b.y0 > a.y1 + 8.0f || b.y1 < a.y0 - 8.0f)
          continue;
        a = Box{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1),
                std::max(a.y1, b.y1)};
        boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
  }
  std::sort(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
    return std::abs(a.y0 - b.y0) > 4.0f ? a.y0 < b.y0 : a.x0 < b.x0;
  });
  return boxes;
}

class launcher_controller_page_disc_keys : public BindsModel {
 protected:
  void SetUp() override {
    BindsModel::SetUp();
    start("PLAYSTATION");
    m()->settings.input_source[0] = 1;
  }
  void draw() { draw_controller_config_view(m(), &theme_); }
  void right_click(ImGuiFrames& frames, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frames.frame([&] { draw(); });
    io.MouseDown[1] = true;
    frames.frame([&] { draw(); });
    io.MouseDown[1] = false;
    frames.frame([&] { draw(); });
  }
  uint32_t warn() const { return launcher_color_rgb(theme_.warn); }

  LauncherTheme theme_ = launcher_theme_by_name("psx");
};

// The defaults put the d-pad and the left stick on the same four arrow
// keys: eight warned labels, the first being Up's primary key. Clearing it
// leaves L-Stick Up alone on its key, so both stop being warned.
TEST_F(launcher_controller_page_disc_keys, DuplicatesAreWarnedAndARightClickClears) {
  ImGuiFrames frames;
  frames.frame([&] { draw(); });
  frames.frame([&] { draw(); });
  ASSERT_STREQ(m()->key_labels[0][0], m()->key_labels[0][16]) << "Up and L-Stick Up share a key";
  const std::vector<Box> warned = texts_in(warn());
  ASSERT_EQ(warned.size(), 8u);
  right_click(frames, warned[0].centre());
  EXPECT_STREQ(m()->key_labels[0][0], "(unbound)");
  EXPECT_STRNE(m()->key_labels[0][16], "(unbound)");
  frames.frame([&] { draw(); });
  EXPECT_EQ(texts_in(warn()).size(), 6u);
}

// While a capture waits for a key a right-click clears nothing; a left
// click on the alternate slot beside a key captures that slot.
TEST_F(launcher_controller_page_disc_keys, RightClickWaitsForTheCaptureAndAClickPicksTheSlot) {
  ImGuiFrames frames;
  frames.frame([&] { draw(); });
  frames.frame([&] { draw(); });
  const std::vector<Box> warned = texts_in(warn());
  ASSERT_EQ(warned.size(), 8u);
  const Box up = warned[0];
  const std::string kept = m()->key_labels[0][0];
  launcher_model_begin_capture_slot(m(), 5, 0);
  right_click(frames, up.centre());
  EXPECT_EQ(kept, m()->key_labels[0][0]);
  launcher_model_cancel_capture(m());
  // The alternate slot is 112 + 6 to the right of the primary one.
  frames.click(ImVec2(up.centre().x + 118.0f, up.centre().y), [&] { draw(); });
  EXPECT_TRUE(m()->capture_active);
  EXPECT_FALSE(m()->capture_pad);
  EXPECT_EQ(m()->capture_index, 0);
  EXPECT_EQ(m()->capture_slot, 1);
}

// A gamepad player with a GUID but no display name gets one before the
// page draws: the name stored for that pad, or the GUID's fallback name.
TEST_F(launcher_controller_page_disc_keys, AGamepadPlayerWithoutANameIsNamedFirst) {
  m()->settings.input_source[0] = 2;
  launcher_copy_text(m()->settings.pad_guid[0], sizeof m()->settings.pad_guid[0],
                     "030000005e0400008e02000010010000");
  m()->pad_names[0][0] = '\0';
  ImGuiFrames frames;
  frames.frame([&] { draw(); });
  EXPECT_NE(m()->pad_names[0][0], '\0');
}

}  // namespace
