// The Controller page's 3D camera section, drawn in Dear ImGui frames
// without a window: it shows for the first player only, and only while the
// mod provider lists a feature that is both enabled and asks for camera
// controls; on the console with camera keys it shows their labels.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <vector>

#include "../launcher/launcher_binds_fixture.h"
#include "../launcher_mods/imgui_frames.h"
#include "core/launcher_console_keys.h"
#include "core/launcher_theme.h"
#include "core/tarsel_launcher_mod_provider.h"
#include "ui/launcher_cards.h"

namespace {

struct FeatureFlags {
  int enabled;
  int camera_controls;
};

// The provider's feature list: only what the section reads of it.
std::vector<FeatureFlags> g_features;

int feature_count(void*) {
  return static_cast<int>(g_features.size());
}

int feature_get(void*, int index, TarselLauncherCModFeature* out) {
  if (index < 0 || index >= feature_count(nullptr)) return 0;
  *out = TarselLauncherCModFeature{};
  std::snprintf(out->id, sizeof out->id, "feature%d", index);
  std::snprintf(out->package_id, sizeof out->package_id, "test.pack");
  std::snprintf(out->name, sizeof out->name, "Free camera %d", index);
  out->enabled = g_features[index].enabled;
  out->camera_controls = g_features[index].camera_controls;
  return 1;
}

class launcher_controller_page_camera : public BindsModel {
 protected:
  void SetUp() override {
    BindsModel::SetUp();
    tui_console_keys_forget_for_tests();
    table_.feature_count = feature_count;
    table_.feature_get = feature_get;
  }
  void TearDown() override {
    g_features.clear();
    BindsModel::TearDown();
  }
  void draw() { draw_controller_config_view(m(), &theme_); }
  // Whether this frame drew the camera table (its id below the section's).
  bool camera_table_drawn(ImGuiFrames& frames) {
    bool drawn = false;
    frames.frame([&] {
      draw();
      ImGui::PushID("cfg_camera");
      const ImGuiTable* table = ImGui::TableFindByID(ImGui::GetID("camera_binds"));
      ImGui::PopID();
      drawn = table != nullptr && table->LastFrameActive == ImGui::GetFrameCount();
    });
    return drawn;
  }

  TarselLauncherCModProvider table_{};
  LauncherTheme theme_ = launcher_theme_by_name("gba");
};

TEST_F(launcher_controller_page_camera, ShownForPlayerOneWithAnEnabledCameraFeature) {
  struct Case {
    const char* name;
    std::vector<FeatureFlags> features;
    bool provider;
    int player;
    bool shown;
  } cases[] = {
      {"enabled camera feature", {{1, 1}}, true, 0, true},
      {"the second feature qualifies", {{1, 0}, {0, 1}, {1, 1}}, true, 0, true},
      {"camera feature switched off", {{0, 1}}, true, 0, false},
      {"enabled feature without a camera", {{1, 0}}, true, 0, false},
      {"second player", {{1, 1}}, true, 1, false},
      {"no provider", {{1, 1}}, false, 0, false},
  };
  start();
  for (const Case& c : cases) {
    g_features = c.features;
    m()->mod_provider = c.provider ? &table_ : nullptr;
    m()->current_player = c.player;
    ImGuiFrames frames;
    EXPECT_EQ(camera_table_drawn(frames), c.shown) << c.name;
  }
}

// On the console that keeps camera keys, the section reads them from its
// key file each frame and a capture shows on its action's button.
TEST_F(launcher_controller_page_camera, ShowsTheStoredCameraKeys) {
  start("NINTENDO ENTERTAINMENT SYSTEM");
  g_features = {{1, 1}};
  m()->mod_provider = &table_;
  ImGuiFrames frames;
  ASSERT_TRUE(camera_table_drawn(frames));
  EXPECT_STREQ(m()->camera_labels[0], "Keypad 8");
  EXPECT_STREQ(m()->camera_labels[11], "Keypad 0");
  launcher_binds_set_camera(m(), 0, SDL_SCANCODE_I);
  m()->camera_labels[0][0] = '\0';
  ASSERT_TRUE(camera_table_drawn(frames));
  EXPECT_STREQ(m()->camera_labels[0], "I");
}

}  // namespace
