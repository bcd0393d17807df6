// The session's settings menu on a real window: the pages a game with and
// without assist tools gets, the callbacks acting on the window, the ids
// left to the game, and detaching at the end; then a view mode chosen in a
// running session setting the view.
#include "session/session_menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "session/run_game.h"
#include "session_test_util.h"
#include "window_cart_args.h"
#include "xvfb_display.h"

namespace {

using velantric::HostWindow;
using velantric::RunOptions;
using velantric::SessionMenu;

TarselRuntimeUiItem row(const char* id) {
  TarselRuntimeUiItem item{};
  item.id = id;
  item.path = "Extras";
  item.label = id;
  item.kind = TARSEL_RUNTIME_UI_TOGGLE;
  item.max = 1;
  return item;
}

// The labels of a section's rows.
std::vector<std::string> section_labels(const TarselRuntimeUi* ui, const char* name) {
  std::vector<std::string> labels;
  for (size_t s = 0; s < ui->section_count; ++s) {
    if (std::strcmp(ui->section_names[s], name) != 0) continue;
    for (size_t i = 0; i < tarsel_runtime_ui_section_item_count(ui, s); ++i)
      labels.push_back(tarsel_runtime_ui_section_item(ui, s, i)->label);
  }
  return labels;
}

class SessionMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_DISPLAY();
    ASSERT_TRUE(window.open(2, 240, 160, "vask test", nullptr, false, false, false, false));
  }
  void TearDown() override {
    menu.destroy();
    window.close();
  }

  int get(const char* id, int* value) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_get(&menu.state(), &item, value);
  }
  int set(const char* id, int value) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_set(&menu.state(), &item, value);
  }

  HostWindow window;
  SessionMenu menu;
};

TEST_F(SessionMenuTest, PagesFollowTheAssistToolsAndTheMenuIsAttachedUntilDestroyed) {
  const struct {
    uint8_t assist_tools;
    std::vector<std::string> system;
  } cases[] = {
      {0, {"Resume game", "Save state", "Load state"}},
      {1, {"Resume game"}},
  };
  for (const auto& c : cases) {
    RunOptions options;
    options.assist_tools = c.assist_tools;
    ASSERT_TRUE(menu.create(window, options, 0));
    const TarselRuntimeUi* ui = menu.menu();
    EXPECT_EQ(window.backend()->runtime_ui, ui);
    EXPECT_STREQ(ui->title, "velantric");
    EXPECT_STREQ(ui->theme, "gba");
    EXPECT_EQ(section_labels(ui, "System"), c.system) << int{c.assist_tools};
    EXPECT_EQ(section_labels(ui, "Display"),
              (std::vector<std::string>{"Fullscreen", "Window scale"}));
    menu.destroy();
    EXPECT_EQ(window.backend()->runtime_ui, nullptr);
  }
}

TEST_F(SessionMenuTest, WindowRowsActAtOnce) {
  RunOptions options;
  ASSERT_TRUE(menu.create(window, options, 0));
  int v = -1;
  ASSERT_TRUE(set("display.window_scale", 3));
  EXPECT_EQ(window.window_scale(), 3);
  ASSERT_TRUE(get("display.window_scale", &v));
  EXPECT_EQ(v, 3);
  ASSERT_TRUE(set("graphics.linear_filter", 5));
  EXPECT_TRUE(window.linear_filter());
  ASSERT_TRUE(set("audio.volume", 40));
  ASSERT_TRUE(get("audio.volume", &v));
  EXPECT_EQ(v, 40);
  ASSERT_TRUE(set("audio.enabled", 0));
  EXPECT_FALSE(window.audio_enabled());
  ASSERT_TRUE(set("display.fps_readout", 1));
  EXPECT_TRUE(window.fps_readout());

  // The scale row is disabled while full screen.
  const TarselRuntimeUiItem scale = row("display.window_scale");
  EXPECT_EQ(velantric::runtime_ui_enabled(&menu.state(), &scale), 1);
  window.set_fullscreen(1);
  EXPECT_EQ(velantric::runtime_ui_enabled(&menu.state(), &scale), 0);
  window.set_fullscreen(0);

  // The view mode is left for the view geometry, once.
  int32_t mode = -1;
  EXPECT_FALSE(menu.take_view_mode_change(&mode));
  ASSERT_TRUE(set("display.view_mode", 1));
  ASSERT_TRUE(get("display.view_mode", &v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(menu.take_view_mode_change(&mode));
  EXPECT_EQ(mode, 1);
  EXPECT_FALSE(menu.take_view_mode_change(&mode));

  // Resume closes the menu.
  tarsel_runtime_ui_open(menu.menu());
  const TarselRuntimeUiItem resume = row("system.resume");
  EXPECT_EQ(velantric::runtime_ui_action(&menu.state(), &resume), 1);
  EXPECT_FALSE(tarsel_runtime_ui_is_open(menu.menu()));
}

// The game's callbacks, recording the ids they were asked about.
std::vector<std::string> g_asked;
bool game_get(const char* id, int* out) {
  g_asked.push_back(std::string("get ") + id);
  *out = 7;
  return true;
}
bool game_set(const char* id, int) {
  g_asked.push_back(std::string("set ") + id);
  return true;
}
bool game_action(const char* id) {
  g_asked.push_back(std::string("action ") + id);
  return true;
}
bool game_enabled(const char* id) {
  g_asked.push_back(std::string("enabled ") + id);
  return false;
}
bool game_get_text(const char* id, char* buffer, size_t capacity) {
  g_asked.push_back(std::string("get_text ") + id);
  std::snprintf(buffer, capacity, "x");
  return true;
}
bool game_set_text(const char* id, const char*) {
  g_asked.push_back(std::string("set_text ") + id);
  return true;
}

TEST_F(SessionMenuTest, IdsTheSessionDoesNotKnowGoToTheGame) {
  const TarselRuntimeUiItem item = row("game.mystery");
  char text[8];
  for (bool game : {false, true}) {
    RunOptions options;
    if (game) {
      options.menu_get = game_get;
      options.menu_set = game_set;
      options.menu_action = game_action;
      options.menu_enabled = game_enabled;
      options.menu_get_text = game_get_text;
      options.menu_set_text = game_set_text;
    }
    g_asked.clear();
    ASSERT_TRUE(menu.create(window, options, 0));
    void* s = &menu.state();
    int v = 0;
    const int want = game ? 1 : 0;
    EXPECT_EQ(velantric::runtime_ui_get(s, &item, &v), want);
    EXPECT_EQ(velantric::runtime_ui_set(s, &item, 1), want);
    EXPECT_EQ(velantric::runtime_ui_action(s, &item), want);
    EXPECT_EQ(velantric::runtime_ui_enabled(s, &item), game ? 0 : 1);
    EXPECT_EQ(velantric::runtime_ui_get_text(s, &item, text, sizeof text), want);
    EXPECT_EQ(velantric::runtime_ui_set_text(s, &item, "y"), want);
    EXPECT_EQ(velantric::runtime_ui_get_text(s, &item, text, 0), 0);
    if (game) {
      EXPECT_EQ(g_asked,
                (std::vector<std::string>{"get game.mystery", "set game.mystery",
                                          "action game.mystery", "enabled game.mystery",
                                          "get_text game.mystery", "set_text game.mystery"}));
    }
    // Missing pieces: nothing read, enabled by default.
    EXPECT_EQ(velantric::runtime_ui_get(nullptr, &item, &v), 0);
    EXPECT_EQ(velantric::runtime_ui_get(s, &item, nullptr), 0);
    EXPECT_EQ(velantric::runtime_ui_set(s, nullptr, 1), 0);
    EXPECT_EQ(velantric::runtime_ui_action(nullptr, &item), 0);
    EXPECT_EQ(velantric::runtime_ui_enabled(nullptr, &item), 1);
    menu.destroy();
  }
}

TEST(SessionMenuViewModes, FromTheGamesViewOptions) {
  const struct {
    uint8_t extended_selectable;
    uint16_t max_view_width;
    uint8_t resize_selectable;
    uint8_t resize_supported;
    uint16_t resize_max_view_width;
    uint32_t modes;
  } cases[] = {
      {1, 240, 0, 0, 240, 1}, {1, 284, 0, 0, 240, 3}, {0, 284, 0, 0, 240, 1},
      {1, 240, 1, 1, 400, 5}, {1, 284, 1, 0, 400, 3}, {1, 400, 1, 1, 240, 3},
  };
  for (const auto& c : cases) {
    RunOptions o;
    o.extended_view_selectable = c.extended_selectable;
    o.max_view_width = c.max_view_width;
    o.resize_view_selectable = c.resize_selectable;
    o.resize_view_supported = c.resize_supported;
    o.resize_max_view_width = c.resize_max_view_width;
    EXPECT_EQ(velantric::session_menu_view_modes(o), c.modes) << c.max_view_width;
  }
}

// The width of every decorated frame; at frame 5 the menu's "View mode"
// row is set to the fixed wide mode, at frame 15 back to native.
std::vector<uint32_t> g_widths;

void set_view_mode_from_the_menu(const velantric::PresentFrame* frame) {
  g_widths.push_back(frame->width);
  const size_t f = g_widths.size() - 1;
  if (f != 5 && f != 15) return;
  TarselRuntimeUi* ui = velantric::g_haptic_window->backend()->runtime_ui;
  for (size_t s = 0; s < ui->section_count; ++s) {
    for (size_t i = 0; i < tarsel_runtime_ui_section_item_count(ui, s); ++i) {
      const TarselRuntimeUiItem* item = tarsel_runtime_ui_section_item(ui, s, i);
      if (std::strcmp(item->id, "display.view_mode") == 0)
        ui->set_value(ui->context, item, f == 5 ? 1 : 0);
    }
  }
}

TEST(SessionMenuView, AViewModeChosenInTheMenuSetsTheView) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  g_widths.clear();
  const std::filesystem::path dir = session_test::scratch_dir();
  std::vector<std::string> args = window_test::windowed_cart_args(dir, "demo");
  args.insert(args.end(), {"--frames", "25", "--uncapped"});
  RunOptions options;
  options.max_view_width = 284;
  options.present_decorate = set_view_mode_from_the_menu;
  const session_test::CapturedRun r = session_test::run_game_captured(std::move(args), options);
  velantric::set_dialog_backend(previous);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(g_widths.size(), 25u);
  for (size_t f = 0; f < 25; ++f)
    EXPECT_EQ(g_widths[f], f >= 6 && f < 16 ? 284u : 240u) << "frame " << f;
}

}  // namespace
