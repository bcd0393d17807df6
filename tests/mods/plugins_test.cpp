// Trusted plugins, reset callbacks and the mod view settings.
#include "mods/plugins.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mods/gba_mod.h"
#include "mods/runtime.h"

namespace {

using velantric::mods::find_activation_plugin;

// The callbacks are plain functions without a context, so they leave their marks in this shared
// list. SetUp empties it for each test.
std::vector<std::string> g_calls;
void plugin_a() {
  g_calls.push_back("a");
}
void plugin_b() {
  g_calls.push_back("b");
}
void reset_a() {
  g_calls.push_back("reset a");
}
void reset_b() {
  g_calls.push_back("reset b");
}

class ModPlugins : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registries belong to the process, so they are cleared before each test and again after
    // it. Otherwise an id taken in one test would be refused or found in the next.
    velantric::mods::clear_plugin_registries_for_testing();
    g_calls.clear();
  }
  void TearDown() override { velantric::mods::clear_plugin_registries_for_testing(); }
};

TEST_F(ModPlugins, IdentifiersFollowTheIdentifierRule) {
  struct Case {
    std::string id;
    int result;
  };
  // The length edge lies between 96 and 97 characters. A dot may stand inside an id but not at
  // either end, and the accented letter is two bytes outside ASCII.
  const Case cases[] = {
      {"a", 1},
      {"vask.pc.widescreen", 1},
      {"x_y-z.0", 1},
      {std::string(96, 'p'), 1},
      {"", 0},
      {".a", 0},
      {"a.", 0},
      {"A", 0},
      {"a b", 0},
      {"caf\xC3\xA9", 0},
      {std::string(97, 'q'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("id \"" + c.id + "\"");
    // All rows share one registry, which works because no id appears twice.
    EXPECT_EQ(gba_mod_register_activation_plugin(c.id.c_str(), plugin_a), c.result);
    // The lookup must agree with the answer, so a refused id may not be left behind in the
    // registry.
    EXPECT_EQ(find_activation_plugin(c.id), c.result != 0 ? plugin_a : nullptr);
  }
  EXPECT_EQ(gba_mod_register_activation_plugin(nullptr, plugin_a), 0);
  EXPECT_EQ(gba_mod_register_activation_plugin("b", nullptr), 0);
  EXPECT_EQ(find_activation_plugin("b"), nullptr);
}

TEST_F(ModPlugins, AnIdentifierKeepsItsFirstCallback) {
  EXPECT_EQ(gba_mod_register_activation_plugin("vask.pc.stereo", plugin_a), 1);
  // Repeating the same pair is harmless and answers 1. Only a different function under a taken id
  // is refused, and the first one stays.
  EXPECT_EQ(gba_mod_register_activation_plugin("vask.pc.stereo", plugin_a), 1);
  EXPECT_EQ(gba_mod_register_activation_plugin("vask.pc.stereo", plugin_b), 0);
  EXPECT_EQ(find_activation_plugin("vask.pc.stereo"), plugin_a);
  // One callback may stand behind several identifiers.
  EXPECT_EQ(gba_mod_register_activation_plugin("vask.pc.stereo2", plugin_a), 1);
}

TEST_F(ModPlugins, ResetCallbacksRunOnceEachInRegistrationOrder) {
  // reset_b goes first, so an order by name would show up as wrong.
  EXPECT_EQ(gba_mod_register_reset_callback(reset_b), 1);
  EXPECT_EQ(gba_mod_register_reset_callback(reset_a), 1);
  // Registering it again answers 1 but adds no second entry and does not move the first. The list
  // stays at reset_b, reset_a.
  EXPECT_EQ(gba_mod_register_reset_callback(reset_b), 1);
  EXPECT_EQ(gba_mod_register_reset_callback(nullptr), 0);
  EXPECT_EQ(velantric::mods::reset_callbacks(),
            (std::vector<GbaModResetCallback>{reset_b, reset_a}));
  velantric::mods::run_reset_callbacks();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"reset b", "reset a"}));
}

TEST(ModViewSettings, GettersGiveTheDefaultsBeforeAnythingElse) {
  // In this style the child process starts the test program anew and runs only this test. The
  // default style would fork and take over whatever settings earlier tests had made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process of its own, so that no other test has made the record.
  EXPECT_EXIT(
      {
        const bool defaults = gba_mod_adaptive_view_enabled() == 0 &&
                              gba_mod_diagnostic_replay_enabled() == -1 &&
                              gba_mod_view_width() == 0 && gba_mod_internal_resolution() == 0;
        std::exit(defaults ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Each row sets a known value, tries the new one, and compares both the answer and the value then
// read back.
TEST(ModViewSettings, SettersTakeOnlyTheirAcceptedValues) {
  struct Setting {
    const char* name;
    int (*set)(uint32_t);
    // The wide signed type holds both -1, the replay setting's value before it is set, and the
    // whole range of uint32_t, so the two can't be mixed up.
    int64_t (*get)();
  };
  const Setting adaptive{
      "adaptive view",
      [](uint32_t v) { return gba_mod_set_adaptive_view_enabled(static_cast<int>(v)); },
      []() -> int64_t { return gba_mod_adaptive_view_enabled(); }};
  const Setting replay{"diagnostic replay", gba_mod_set_diagnostic_replay_enabled,
                       []() -> int64_t { return gba_mod_diagnostic_replay_enabled(); }};
  const Setting width{"view width", gba_mod_set_view_width,
                      []() -> int64_t { return gba_mod_view_width(); }};
  const Setting scale{"internal resolution", gba_mod_set_internal_resolution,
                      []() -> int64_t { return gba_mod_internal_resolution(); }};
  struct Case {
    // A reference, so the four settings above must live at least as long as the table.
    const Setting& setting;
    uint32_t before;  // set first, so a refusal shows it stays
    uint32_t value;
    int result;
    int64_t after;
  };
  // The view width takes 0 or a value from 240 to 65535, tested on both sides of each edge. The
  // resolution takes 16 but not 17. Replay takes 0 and 1 only; 0xFFFFFFFF has the bits of -1, so
  // the unset state can't be set again. Adaptive view turns any non-zero value into 1, as 5 shows.
  const Case cases[] = {
      {width, 300, 239, 0, 300},   {width, 300, 240, 1, 240}, {width, 300, 65535, 1, 65535},
      {width, 300, 65536, 0, 300}, {width, 300, 0, 1, 0},     {scale, 2, 16, 1, 16},
      {scale, 2, 17, 0, 2},        {scale, 2, 0, 1, 0},       {replay, 1, 0, 1, 0},
      {replay, 0, 1, 1, 1},        {replay, 1, 2, 0, 1},      {replay, 1, 0xFFFFFFFFu, 0, 1},
      {adaptive, 0, 5, 1, 1},      {adaptive, 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting.name << " " << c.value);
    // In the accepted rows this first value differs from the expected one, so a setter that did
    // nothing would be noticed.
    ASSERT_EQ(c.setting.set(c.before), 1);
    EXPECT_EQ(c.setting.set(c.value), c.result);
    EXPECT_EQ(c.setting.get(), c.after);
  }
  // The settings live in the record shared by the process, so a fresh one keeps these values from
  // later tests.
  velantric::mods::runtime() = velantric::mods::Runtime{};
}

}  // namespace
