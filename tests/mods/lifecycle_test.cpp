// Initialisation, the activation pass and the plain entry points.
#include <gtest/gtest.h>

#include <stdexcept>

#include "catalog_fixture.h"
#include "mods/mod_runtime.h"

namespace {

using namespace mods_fixture;
using velantric::mod_runtime_activate_plugins;
using velantric::mod_runtime_initialize;
using velantric::mods::runtime;

// Drives the mod runtime from initialisation through commit to the activation pass and checks the
// state each stage leaves. The callbacks append to this shared list, so its order is the order in
// which the pass called them. Stream registration serves as a probe for the activation bracket: it
// yields a non-zero handle inside the bracket and 0 outside. Plugins and callbacks have to be
// registered before the pass that is to run them.
std::vector<std::string> g_events;
uint64_t g_old_stream = 0;
const uint16_t kPixels[240 * 160] = {};

uint64_t silent(void*, int16_t*, uint64_t) {
  return 0;
}

int hook_handler(uint32_t, int, ArmCpuState*) {
  return 0;
}

// The first reset callback records what the pass had already put back.
void first_reset() {
  // Builds one line from four probes. Enabling the old stream doubles as its liveness test, since
  // the call succeeds for a live handle and fails for a retired one.
  g_events.push_back(
      "reset 1: view width " + std::to_string(gba_mod_view_width()) + ", background " +
      (gba::foreign_presentation_internal::background() ? "shown" : "cleared") + ", hook " +
      (gba_mod_function_hook_enabled("hook") ? "on" : "off") + ", old stream " +
      (gba_mod_audio_stream_set_enabled(g_old_stream, 1) ? "alive" : "retired"));
}
void second_reset() {
  g_events.push_back("reset 2");
}
// A plugin inside its bracket may register a stream.
void record_bracket(const char* name) {
  const bool inside = gba_mod_audio_stream_register_s16_mono(silent, nullptr) != 0;
  g_events.push_back(std::string(name) + (inside ? " inside bracket" : " outside bracket"));
}
// Only one plugin of a pass can own the stream, so the first one only records.
void plugin_a() {
  g_events.push_back("a");
}
void plugin_b() {
  record_bracket("b");
}
void plugin_throws() {
  g_events.push_back("throws");
  throw std::runtime_error("plugin failed");
}

class ModLifecycle : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The list is a global and would otherwise carry entries over from an earlier test in the same
    // process.
    g_events.clear();
  }
  // A failed ASSERT in here leaves this helper but not the calling test, which goes on to its next
  // line.
  void initialise_and_commit() {
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
    ASSERT_TRUE(velantric::mod_runtime_commit("", &error)) << error;
  }
};

// A refused identity is reported through the caller's error string alone: the C entry point
// returns 0, the stored last error stays empty, and there is no launcher provider.
TEST_F(ModLifecycle, ABadIdentityFailsWithoutTouchingTheRecordsError) {
  struct Case {
    const char* name;
    std::string game;
    std::string sha1;
  };
  // The length rows sit one character either side of the 40 hex digits of a SHA-1; the first row
  // has the right length but contains capitals.
  const Case cases[] = {
      {"upper case", kGame, "0123456789ABCDEF0123456789abcdef01234567"},
      {"39 characters", kGame, kRomSha1.substr(1)},
      {"41 characters", kGame, kRomSha1 + "0"},
      {"empty game id", "", kRomSha1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(root(), c.game, c.sha1, &error));
    EXPECT_EQ(error, "invalid GBA mod target identity");
    EXPECT_EQ(gba_mod_runtime_initialize_c(root().c_str(), c.game.c_str(), c.sha1.c_str()), 0);
    EXPECT_STREQ(gba_mod_runtime_last_error_c(), "");
    EXPECT_EQ(gba_mod_runtime_launcher_provider_c(), nullptr);
    EXPECT_FALSE(runtime().initialized);
  }
  EXPECT_EQ(gba_mod_runtime_initialize_c(root().c_str(), kGame.c_str(), kRomSha1.c_str()), 1);
  EXPECT_EQ(gba_mod_runtime_launcher_provider_c(), velantric::mod_runtime_launcher_provider());
  EXPECT_NE(gba_mod_runtime_launcher_provider_c(), nullptr);
  EXPECT_EQ(gba_mod_runtime_commit_c(nullptr), 1);
  EXPECT_EQ(gba_mod_required_asset_path(nullptr, "a"), nullptr);
}

TEST_F(ModLifecycle, AStateFileThatCannotBeReadFailsInitialisation) {
  // A folder in the place of the state file exists but cannot be read as a file, which forces the
  // read error without any change of permissions.
  fs::create_directories(root() / "state.toml");
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(root(), kGame, kRomSha1, &error));
  const std::string expected = "cannot read mod state " + (root() / "state.toml").string() + ": is a folder";
  EXPECT_EQ(error, expected);
  // Unlike a refused identity, this failure also lands in the stored last error.
  EXPECT_EQ(gba_mod_runtime_last_error_c(), expected);
  // A mods root that is a file fails the scan.
  fs::remove_all(root());
  write_text(root(), "a file");
  EXPECT_FALSE(mod_runtime_initialize(root(), kGame, kRomSha1, &error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

// The plugins are declared and registered as zz.b then aa.a, yet a is expected before b, so
// neither manifest order nor registration order could pass for id order. Reset callbacks come
// first, in the order they were registered.
TEST_F(ModLifecycle, ThePassResetsEverythingThenRunsPluginsByIdEachBracketed) {
  install("pkg", "1",
          manifest("pkg", "1", feature("f", true, {"zz.b"}) + feature("g", true, {"aa.a"})));
  ASSERT_EQ(gba_mod_register_activation_plugin("zz.b", plugin_b), 1);
  ASSERT_EQ(gba_mod_register_activation_plugin("aa.a", plugin_a), 1);
  ASSERT_EQ(gba_mod_register_reset_callback(first_reset), 1);
  ASSERT_EQ(gba_mod_register_reset_callback(second_reset), 1);
  ASSERT_EQ(gba_mod_register_function_entry_plugin("hook", 0x08000100, 0, hook_handler), 1);
  initialise_and_commit();

  // What an earlier pass left switched on.
  gba_mod_set_view_width(400);
  gba_mod_set_function_hook_enabled("hook", 1);
  gba::foreign_presentation_internal::set_background(kPixels);
  // Registration outside a bracket returns 0, so one is opened by hand to get a handle that
  // predates the pass.
  velantric::mod_audio_engine_private::begin_stream_activation();
  g_old_stream = gba_mod_audio_stream_register_s16_mono(silent, nullptr);
  velantric::mod_audio_engine_private::end_stream_activation();
  ASSERT_NE(g_old_stream, 0u);

  mod_runtime_activate_plugins();
  EXPECT_EQ(g_events, (std::vector<std::string>{
                          "reset 1: view width 0, background cleared, hook off, old stream retired",
                          "reset 2", "a", "b inside bracket"}));
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(silent, nullptr), 0u) << "bracket left open";
}

// The exception reaches the caller of the pass. b.after sorts behind a.throws, so its missing
// entry shows that the remaining plugins are skipped.
TEST_F(ModLifecycle, AThrowingPluginEndsThePassWithTheBracketClosed) {
  install("pkg", "1", manifest("pkg", "1", feature("f", true, {"a.throws", "b.after"})));
  ASSERT_EQ(gba_mod_register_activation_plugin("a.throws", plugin_throws), 1);
  ASSERT_EQ(gba_mod_register_activation_plugin("b.after", plugin_b), 1);
  initialise_and_commit();
  EXPECT_THROW(mod_runtime_activate_plugins(), std::runtime_error);
  EXPECT_EQ(g_events, std::vector<std::string>{"throws"});
  EXPECT_EQ(gba_mod_audio_stream_register_s16_mono(silent, nullptr), 0u) << "bracket left open";
}

// After a failed initialisation both entry points leave everything alone: the reset callback is
// not called, and view width and background keep the values set here.
TEST_F(ModLifecycle, NoPassWithoutInitialisation) {
  ASSERT_EQ(gba_mod_register_reset_callback(second_reset), 1);
  std::string error;
  EXPECT_FALSE(mod_runtime_initialize(root(), "", kRomSha1, &error));
  gba_mod_set_view_width(400);
  gba::foreign_presentation_internal::set_background(kPixels);
  mod_runtime_activate_plugins();
  gba_mod_runtime_activate_plugins_c();
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(gba_mod_view_width(), 400u);
  EXPECT_NE(gba::foreign_presentation_internal::background(), nullptr);
}

// The option names no type, so it is a boolean and commits as "false". After the second
// initialisation the same lookup returns null.
TEST_F(ModLifecycle, ASecondInitialisationDropsTheCommittedValues) {
  install("pkg", "1",
          manifest("pkg", "1",
                   feature("f", true, {}) +
                       "[[option]]\nfeature = \"f\"\nid = \"mode\"\nlabel = \"Mode\"\n"));
  initialise_and_commit();
  EXPECT_STREQ(gba_mod_option_value("pkg", "f", "mode"), "false");
  std::string error;
  ASSERT_TRUE(mod_runtime_initialize(root(), kGame, kRomSha1, &error)) << error;
  EXPECT_EQ(gba_mod_option_value("pkg", "f", "mode"), nullptr);
  EXPECT_TRUE(runtime().active.plugins.empty());
}

}  // namespace
