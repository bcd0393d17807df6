// The session's settings menu on a real window: the pages a game with and
// without assist tools gets, the callbacks acting on the window and on the
// session's slot, assist, resolution and gyro settings, the assist switch
// gating its rows, the ids left to the game, and detaching at the end; then
// a view mode chosen and a state saved from the menu of a running session.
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

// Builds a stand-alone row to hand to the callbacks, which go by its id. It is a toggle with a
// maximum of 1 whatever the id, so when slot 12 reads back as 9 the limit came from the session
// and not from the row. The id pointer is stored, not copied, so the string must outlive the row.
TarselRuntimeUiItem row(const char* id) {
  TarselRuntimeUiItem item{};
  item.id = id;
  item.path = "Extras";
  item.label = id;
  item.kind = TARSEL_RUNTIME_UI_TOGGLE;
  item.max = 1;
  return item;
}

// The row with `id` on the menu's pages, or null.
const TarselRuntimeUiItem* find_item(const TarselRuntimeUi* ui, const char* id) {
  for (size_t s = 0; s < ui->section_count; ++s) {
    for (size_t i = 0; i < tarsel_runtime_ui_section_item_count(ui, s); ++i) {
      const TarselRuntimeUiItem* item = tarsel_runtime_ui_section_item(ui, s, i);
      // A row may have no id, and strcmp must not be given null.
      if (item->id != nullptr && std::strcmp(item->id, id) == 0) return item;
    }
  }
  return nullptr;
}

// The labels of a section's rows.
std::vector<std::string> section_labels(const TarselRuntimeUi* ui, const char* name) {
  std::vector<std::string> labels;
  for (size_t s = 0; s < ui->section_count; ++s) {
    // An absent section yields an empty list, the same as a section without rows; the page tests
    // expect `{}` in that case.
    if (std::strcmp(ui->section_names[s], name) != 0) continue;
    for (size_t i = 0; i < tarsel_runtime_ui_section_item_count(ui, s); ++i)
      labels.push_back(tarsel_runtime_ui_section_item(ui, s, i)->label);
  }
  return labels;
}

// Tests call the menu's callbacks directly with the menu's state as their context, and then look
// at the window, at `ui` and at the two settings `ui` points to.
class SessionMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_DISPLAY();
    ASSERT_TRUE(window.open(2, 240, 160, "vask test", nullptr, false, false, false, false));
  }
  void TearDown() override {
    // The menu goes first because the window's backend holds a pointer to it. Some tests have
    // already destroyed it, so destroy() has to bear a second call.
    menu.destroy();
    window.close();
  }

  // Starts from a fresh session state each time, so a test can create, destroy and create again.
  // The menu goes on using this same `ui` object: tests read results from it and change it after
  // creation.
  bool create(const RunOptions& options) {
    ui = velantric::SessionUiState{};
    ui.gyro_sensitivity = &gyro;
    ui.resolution_scale = &resolution;
    ui.max_state_slot = 9;
    // Gating follows the game's options: without assist tools there is no switch that could enable
    // the rows.
    ui.assist_gated = options.assist_tools != 0;
    return menu.create(window, options, 0, ui);
  }

  // Returns 1 when the id was handled and 0 when neither the session nor the game took it; set()
  // and action() do the same.
  int get(const char* id, int* value) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_get(&menu.state(), &item, value);
  }
  int set(const char* id, int value) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_set(&menu.state(), &item, value);
  }
  int enabled(const char* id) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_enabled(&menu.state(), &item);
  }
  int action(const char* id) {
    const TarselRuntimeUiItem item = row(id);
    return velantric::runtime_ui_action(&menu.state(), &item);
  }

  HostWindow window;
  SessionMenu menu;
  velantric::SessionUiState ui;
  float gyro = 1.0f;
  int32_t resolution = 1;
};

// Having a policy at all is what adds the "Resolution scale" row, so the answer it gives does not
// matter here.
bool resolution_policy(int, int) { return true; }

TEST_F(SessionMenuTest, PagesFollowTheGamesOptionsAndTheMenuIsAttachedUntilDestroyed) {
  using Labels = std::vector<std::string>;
  const struct {
    const char* what;
    uint8_t assist_tools;
    uint8_t rewind_seconds;
    bool resolution_policy;
    uint8_t gyro_supported;
    Labels system, assist, display, motion;
  } cases[] = {
      {"no assist tools: the slot joins the standard save and load",
       0, 20, false, 0,
       {"Resume game", "Save state", "Load state", "State slot"},
       {},
       {"Fullscreen", "Window scale", "Show FPS"},
       {}},
      {"assist tools with rewind, a resolution policy and a gyro",
       1, 20, true, 1,
       {"Resume game"},
       {"Assist Tools", "State slot", "Save state", "Load state", "Fast-forward",
        "Fast-forward speed", "Rewind 1 second"},
       {"Fullscreen", "Window scale", "Resolution scale", "Show FPS"},
       {"Gyro sensitivity"}},
      {"assist tools without rewind", 1, 0, false, 0,
       {"Resume game"},
       {"Assist Tools", "State slot", "Save state", "Load state", "Fast-forward",
        "Fast-forward speed"},
       {"Fullscreen", "Window scale", "Show FPS"},
       {}},
  };
  // The three cases run on one window, so each menu must detach fully before the next is created.
  for (const auto& c : cases) {
    RunOptions options;
    options.assist_tools = c.assist_tools;
    options.rewind_seconds = c.rewind_seconds;
    options.hd_affine_policy = c.resolution_policy ? resolution_policy : nullptr;
    options.gyro_supported = c.gyro_supported;
    ASSERT_TRUE(create(options));
    // This local hides the fixture's member of the same name, hence the `this->ui` below.
    const TarselRuntimeUi* ui = menu.menu();
    // The menu is attached in two places, the window's backend and the session state, and
    // destroy() must clear both.
    EXPECT_EQ(window.backend()->runtime_ui, ui);
    EXPECT_EQ(this->ui.menu, ui);
    EXPECT_STREQ(ui->title, "velantric");
    EXPECT_STREQ(ui->theme, "gba");
    EXPECT_EQ(section_labels(ui, "System"), c.system) << c.what;
    EXPECT_EQ(section_labels(ui, "Assist Tools"), c.assist) << c.what;
    EXPECT_EQ(section_labels(ui, "Display"), c.display) << c.what;
    EXPECT_EQ(section_labels(ui, "Motion"), c.motion) << c.what;
    // The slot row keeps its id and limit whether it sits under "System" or under "Assist Tools".
    const TarselRuntimeUiItem* slot = find_item(ui, "system.state_slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->max, 9);
    if (c.resolution_policy) {
      const TarselRuntimeUiItem* scale = find_item(ui, "graphics.resolution_scale");
      ASSERT_NE(scale, nullptr);
      // Option n is labelled n + 1, so index 3 is "4x". Factors above 4 carry the experimental
      // mark.
      ASSERT_EQ(scale->option_count, 16u);
      EXPECT_STREQ(scale->options[3], "4x");
      EXPECT_STREQ(scale->options[4], "5x (experimental)");
      EXPECT_STREQ(scale->options[15], "16x (experimental)");
    }
    menu.destroy();
    EXPECT_EQ(window.backend()->runtime_ui, nullptr);
    EXPECT_EQ(this->ui.menu, nullptr);
  }
}

TEST_F(SessionMenuTest, SessionSettingsAreClampedAndReadBack) {
  RunOptions options;
  options.assist_tools = 1;
  ASSERT_TRUE(create(options));
  // Each setting is tried below its range, above it and, for most, inside it: slots 1 to 9, gyro
  // 25 to 400, fast-forward speed 2 to 10, resolution 1 to 16. The last entry for an id leaves the
  // value that is checked after the loop.
  const struct {
    const char* id;
    int set, reads;
  } cases[] = {
      {"system.state_slot", 0, 1},          {"system.state_slot", 12, 9},
      {"system.state_slot", 4, 4},          {"input.gyro_sensitivity", 10, 25},
      {"input.gyro_sensitivity", 1000, 400}, {"input.gyro_sensitivity", 150, 150},
      {"assist.fast_forward_speed", 1, 2},  {"assist.fast_forward_speed", 11, 10},
      {"graphics.resolution_scale", 0, 1},  {"graphics.resolution_scale", 20, 16},
      {"graphics.resolution_scale", 3, 3},
  };
  for (const auto& c : cases) {
    // The assist switch is still off here, yet the gated settings are accepted: gating shows in
    // the enabled callback and does not block a set.
    ASSERT_EQ(set(c.id, c.set), 1) << c.id;
    int v = -1;
    ASSERT_EQ(get(c.id, &v), 1) << c.id;
    EXPECT_EQ(v, c.reads) << c.id << " set to " << c.set;
  }
  EXPECT_EQ(ui.state_slot, 4);
  EXPECT_EQ(resolution, 3);
  // The row works in percent and the session in a factor: 10 is raised to 25 and stored as 0.25,
  // 1000 is lowered to 400 and stored as 4.0.
  ASSERT_TRUE(set("input.gyro_sensitivity", 10));
  EXPECT_FLOAT_EQ(gyro, 0.25f);
  ASSERT_TRUE(set("input.gyro_sensitivity", 1000));
  EXPECT_FLOAT_EQ(gyro, 4.0f);

  // Without the pointers the ids are the game's.
  ui.gyro_sensitivity = nullptr;
  // Cleared after the menu was created, and the menu notices, because it looks at the pointers on
  // each call. No game callbacks are given here, so the ids end up unhandled and the resolution
  // keeps its 3.
  ui.resolution_scale = nullptr;
  int v = 0;
  EXPECT_EQ(get("input.gyro_sensitivity", &v), 0);
  EXPECT_EQ(set("graphics.resolution_scale", 2), 0);
  EXPECT_EQ(resolution, 3);
}

TEST_F(SessionMenuTest, TheAssistSwitchGatesItsRows) {
  const char* gated[] = {"system.state_slot", "system.save_state", "system.load_state",
                         "assist.fast_forward", "assist.fast_forward_speed", "assist.rewind"};
  RunOptions options;
  options.assist_tools = 1;
  options.rewind_seconds = 20;
  ASSERT_TRUE(create(options));
  // Assist starts off in a new session.
  EXPECT_FALSE(ui.assist_enabled);
  for (const char* id : gated) EXPECT_EQ(enabled(id), 0) << id;
  // The switch itself and "Resume game" stay usable, or the rows could never be enabled.
  EXPECT_EQ(enabled("assist.enabled"), 1);
  EXPECT_EQ(enabled("system.resume"), 1);

  ASSERT_TRUE(set("assist.enabled", 1));
  for (const char* id : gated) EXPECT_EQ(enabled(id), 1) << id;
  ASSERT_TRUE(set("assist.fast_forward", 1));
  EXPECT_TRUE(ui.fast_forward_on);
  // Switching assist off also ends fast-forward, since its own row is disabled from then on and
  // could not be used to stop it.
  ASSERT_TRUE(set("assist.enabled", 0));
  EXPECT_FALSE(ui.assist_enabled);
  EXPECT_FALSE(ui.fast_forward_on);
  int v = -1;
  ASSERT_TRUE(get("assist.fast_forward", &v));
  EXPECT_EQ(v, 0);
  menu.destroy();

  // A game without assist tools never gates them.
  options.assist_tools = 0;
  ASSERT_TRUE(create(options));
  for (const char* id : gated) EXPECT_EQ(enabled(id), 1) << id;
}

TEST_F(SessionMenuTest, SaveLoadAndRewindAreQueuedAndCloseTheMenu) {
  RunOptions options;
  options.assist_tools = 1;
  ASSERT_TRUE(create(options));
  ASSERT_TRUE(set("system.state_slot", 3));
  // A pending slot of 0 means no request, which works because slots start at 1. Save and load each
  // carry the chosen slot, 3, and leave the other at 0.
  const struct {
    const char* id;
    int32_t save, load;
    bool rewind;
  } cases[] = {
      {"system.save_state", 3, 0, false},
      {"system.load_state", 0, 3, false},
      {"assist.rewind", 0, 0, true},
  };
  for (const auto& c : cases) {
    // The menu just leaves its requests here and nothing in this test collects them, so they are
    // cleared before each case.
    ui.pending_save_slot = ui.pending_load_slot = 0;
    ui.pending_rewind = false;
    // Opened for every case, since each action closes it again.
    tarsel_runtime_ui_open(menu.menu());
    EXPECT_EQ(action(c.id), 1) << c.id;
    EXPECT_FALSE(tarsel_runtime_ui_is_open(menu.menu())) << c.id;
    EXPECT_EQ(ui.pending_save_slot, c.save) << c.id;
    EXPECT_EQ(ui.pending_load_slot, c.load) << c.id;
    EXPECT_EQ(ui.pending_rewind, c.rewind) << c.id;
  }
}

TEST_F(SessionMenuTest, WindowRowsActAtOnce) {
  RunOptions options;
  ASSERT_TRUE(create(options));
  int v = -1;
  ASSERT_TRUE(set("display.window_scale", 3));
  EXPECT_EQ(window.window_scale(), 3);
  ASSERT_TRUE(get("display.window_scale", &v));
  EXPECT_EQ(v, 3);
  // Any value other than 0 counts as on; 5 is not rejected.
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
  // Matches the window, where adjusting the scale does nothing in full screen.
  EXPECT_EQ(velantric::runtime_ui_enabled(&menu.state(), &scale), 0);
  window.set_fullscreen(0);

  // The view mode is left for the view geometry, once.
  int32_t mode = -1;
  EXPECT_FALSE(menu.take_view_mode_change(&mode));
  ASSERT_TRUE(set("display.view_mode", 1));
  ASSERT_TRUE(get("display.view_mode", &v));
  EXPECT_EQ(v, 1);
  // Taking the change hands over the mode and clears the request, so the second call returns false
  // and the view is set once.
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
// Returning true tells the session that the game handled the id. The fixed 7 stands in for a real
// setting.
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
// Answers false, the opposite of the default for an unknown row, so the result shows that the game
// was really asked.
bool game_enabled(const char* id) {
  g_asked.push_back(std::string("enabled ") + id);
  return false;
}
bool game_get_text(const char* id, char* buffer, size_t capacity) {
  g_asked.push_back(std::string("get_text ") + id);
  // snprintf cuts the text to the capacity and ends it with a null.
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
  // The same calls run without and with the game's callbacks. Without them an unknown id gives 0,
  // except that a row counts as enabled.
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
    ASSERT_TRUE(create(options));
    void* s = &menu.state();
    int v = 0;
    const int want = game ? 1 : 0;
    EXPECT_EQ(velantric::runtime_ui_get(s, &item, &v), want);
    EXPECT_EQ(velantric::runtime_ui_set(s, &item, 1), want);
    EXPECT_EQ(velantric::runtime_ui_action(s, &item), want);
    EXPECT_EQ(velantric::runtime_ui_enabled(s, &item), game ? 0 : 1);
    EXPECT_EQ(velantric::runtime_ui_get_text(s, &item, text, sizeof text), want);
    EXPECT_EQ(velantric::runtime_ui_set_text(s, &item, "y"), want);
    // A buffer of size 0 is refused before the game is asked; the list below holds one get_text
    // entry, not two.
    EXPECT_EQ(velantric::runtime_ui_get_text(s, &item, text, 0), 0);
    if (game) {
      // Comparing the whole list checks the order as well, and that each callback was asked once.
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
  // `modes` has one bit for each view mode: 1 native, 2 the fixed wide view, 4 the resize-driven
  // view. The wide view must be selectable and have a width beyond 240: 284 gives 1 + 2 = 3. The
  // resize view must be selectable, supported and wider than 240 by its own limit: 1 + 4 = 5 in
  // the fourth case, while the last two miss one condition each.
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
  // Frames count from 0, and the width is noted before the mode is changed, so frame 5 itself is
  // still native.
  const size_t f = g_widths.size() - 1;
  if (f != 5 && f != 15) return;
  // The session owns its window and menu, so the running menu is reached through the global window
  // pointer.
  TarselRuntimeUi* ui = velantric::g_haptic_window->backend()->runtime_ui;
  const TarselRuntimeUiItem* item = find_item(ui, "display.view_mode");
  // Goes through the menu's own callback, as accepting the row would. If the row is missing
  // nothing is set and the width check fails.
  if (item != nullptr) ui->set_value(ui->context, item, f == 5 ? 1 : 0);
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
  // Restored before the first ASSERT, which may leave the function while the backend still points
  // at the local no_dialogs.
  velantric::set_dialog_backend(previous);
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(g_widths.size(), 25u);
  // A choice made during one frame shows in the next: set at 5, the view is 284 wide from frame 6;
  // set back at 15, it is 240 again from frame 16.
  for (size_t f = 0; f < 25; ++f)
    EXPECT_EQ(g_widths[f], f >= 6 && f < 16 ? 284u : 240u) << "frame " << f;
}

// At frame 5 the running session's menu is opened, slot 4 chosen and "Save
// state" accepted; whether the menu was still open after it is kept.
int g_frames = 0;
// -1 means the save was never reached, which the test can tell apart from a closed (0) or open
// menu.
int g_open_after_save = -1;

void save_state_from_the_menu(const velantric::PresentFrame*) {
  // Counts every call but acts on the sixth alone, index 5.
  if (g_frames++ != 5) return;
  TarselRuntimeUi* ui = velantric::g_haptic_window->backend()->runtime_ui;
  const TarselRuntimeUiItem* slot = find_item(ui, "system.state_slot");
  const TarselRuntimeUiItem* save = find_item(ui, "system.save_state");
  if (slot == nullptr || save == nullptr) return;
  tarsel_runtime_ui_open(ui);
  // The slot comes first, because the save request takes the slot chosen at that moment.
  ui->set_value(ui->context, slot, 4);
  ui->activate(ui->context, save);
  g_open_after_save = tarsel_runtime_ui_is_open(ui);
}

TEST(SessionMenuSave, SaveStateInTheMenuIsWrittenByTheNextPump) {
  VASK_REQUIRE_DISPLAY();
  VASK_REQUIRE_GUEST_PROGRAMS();
  session_test::NoDialogs no_dialogs;
  velantric::DialogBackend* previous = velantric::set_dialog_backend(&no_dialogs);
  // These globals keep their values between runs in one process, so they are reset before the
  // session starts.
  g_frames = 0;
  g_open_after_save = -1;
  const std::filesystem::path dir = session_test::scratch_dir();
  std::vector<std::string> args = window_test::windowed_cart_args(dir, "demo");
  // Twelve frames leave several after frame 5 in which the queued save can be carried out. The
  // scratch folder is also the state folder, so slot 4 appears there as "state4".
  args.insert(args.end(),
              {"--frames", "12", "--uncapped", "--state-dir", dir.string()});
  RunOptions options;
  options.present_decorate = save_state_from_the_menu;
  const session_test::CapturedRun r = session_test::run_game_captured(std::move(args), options);
  velantric::set_dialog_backend(previous);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(g_open_after_save, 0);
  EXPECT_NE(r.out.find("savestate_saved slot=4"), std::string::npos) << r.out << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "state4"));
}

}  // namespace
