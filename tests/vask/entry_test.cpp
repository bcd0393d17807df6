// The program entry: what it registers with the mod system, the run options
// it fills, and the order and outcome of its steps, with the launcher, the
// edition hand-off, the earlier-game lookup and the session replaced by
// recording stand-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/controllers.h"
#include "host_ram_layout.h"
#include "mods/catalog.h"
#include "mods/function_hooks.h"
#include "mods/plugins.h"
#include "vask_entry.h"
#include "vask_test_support.h"
#include "widescreen.h"

namespace {

using Args = std::vector<std::string>;

// What the stand-ins saw.
struct Trace {
  std::vector<std::string> steps;
  Args prebootArgs;
  Args sessionArgs;
  // Zero lets the entry go on. The cases below use 1 and -3 to show that a nonzero value of either
  // sign ends the run with exit code 0.
  int prebootResult = 0;
  // -1 means no other edition took over, so the entry carries on to the session. The other values
  // tested, 0 and 1, end the run and become its exit code.
  int dispatchResult = -1;
  bool sessionRunsCallbacks = false;
  const velantric::RunOptions* options = nullptr;
  std::string stereoAfterReset;
  std::string stereoAfterPlugin;
};
// The steps are plain function pointers without a context argument, so what they see and what they
// should return has to live in a global. SetUp and the table loops reset it, otherwise steps would
// pile up across runs.
Trace g_trace;

// Maps a missing variable to a visible word, which keeps "unset" distinct from "set to an empty
// string". The stereo test depends on that difference.
std::string envText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "(unset)" : value;
}

int fakePreboot(Args& args, const velantric::RunOptions& options) {
  g_trace.steps.push_back("preboot");
  // This copy has to come before the push_back below, or the recorded arguments would include the
  // added one.
  g_trace.prebootArgs = args;
  g_trace.options = &options;
  // The list is passed by reference, so the extra argument changes the caller's copy and should
  // turn up in the session's argv.
  args.push_back("--added");
  return g_trace.prebootResult;
}
int fakeDispatch(const Args&) {
  g_trace.steps.push_back("dispatch");
  return g_trace.dispatchResult;
}
void fakeAmberGate(const Args&) {
  g_trace.steps.push_back("amber-gate");
}
// The session's part in the mod system: reset callbacks, then the stereo
// feature's activation.
int fakeSession(int argc, char** argv, const velantric::RunOptions& options) {
  g_trace.steps.push_back("session");
  EXPECT_EQ(&options, g_trace.options) << "one record for the launcher and the session";
  // argv must end in a null pointer just as main's does, also after the launcher has lengthened
  // the list.
  EXPECT_EQ(argv[argc], nullptr);
  g_trace.sessionArgs.assign(argv, argv + argc);
  if (g_trace.sessionRunsCallbacks) {
    ::testing::internal::CaptureStderr();
    // Reset callbacks run before the plugin, because the plugin's result depends on whether the
    // reset had to supply the default.
    velantric::mods::run_reset_callbacks();
    ::testing::internal::GetCapturedStderr();
    g_trace.stereoAfterReset = envText("VELANTRIC_AUDIO_STEREO");
    // The result is called without a check, so the stereo plugin must already be registered when
    // the session starts.
    velantric::mods::find_activation_plugin("vask.pc.stereo")();
    g_trace.stereoAfterPlugin = envText("VELANTRIC_AUDIO_STEREO");
  }
  // No other step in these tests yields 7, so an exit code of 7 proves the session ran and its
  // result was passed through.
  return 7;
}

constexpr vask::EntrySteps kFakeSteps{&fakePreboot, &fakeDispatch, &fakeAmberGate, &fakeSession};

class VaskEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    g_trace = Trace{};
    vask_test::clearEngineVariables(env_);
  }
  // The entry takes writable C strings, so the arguments are copied first. The pointers refer into
  // storage, which must stay unchanged and alive until program_main returns.
  int run(const Args& args) {
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    // The terminator is not counted in argc. With no arguments argc is 0 and argv[0] is this null
    // pointer.
    argv.push_back(nullptr);
    return vask::program_main(vask::Edition::kBase, static_cast<int>(args.size()), argv.data(),
                              kFakeSteps);
  }
  test_support::EnvOverride env_;
};

TEST_F(VaskEntry, RegistersTheEngineHooksPluginsAndResetCallback) {
  velantric::RunOptions options;
  vask::registerGameLayer(vask::Edition::kBase, options);
  const struct {
    const char* name;
    uint32_t address;
    uint32_t thumb;
  } hooks[] = {
      {"vask.pc-heap", 0x08032E74, 1},        {"vask.pc-actor-pools", 0x080304E0, 1},
      {"vask.pc-render-sort", 0x03002C30, 0}, {"vask.pc-push-oam", 0x08036540, 1},
      {"vask.pc-hide-oam", 0x08036590, 1},    {"vask.pc-end-frame", 0x080366A4, 1},
      {"vask.pc-smooth-compose", 0x08002484, 1},
      {"vask.pc-smooth-particle", 0x08039324, 1},
      {"vask.pc.widescreen-camera", 0x0804E0B8, 1},
      {"vask.pc.widescreen-visibility", 0x08000C38, 1},
      {"vask.pc.widescreen-tick-list", 0x08000708, 1},
      {"vask.pc.widescreen-fx-queues", 0x08038728, 1},
  };
  using velantric::mod_hooks::g_count;
  using velantric::mod_hooks::g_hooks;
  // Starts below every valid index, so the first hook may sit at index 0 and still compare
  // greater.
  int previous = -1;
  for (const auto& h : hooks) {
    int found = -1;
    for (int i = 0; i < g_count.load(); ++i) {
      // The scan does not stop at a match, so if a name occurred twice the last index would count.
      if (std::strcmp(g_hooks[i].name, h.name) == 0) found = i;
    }
    // Has to be an ASSERT: going on with -1 would index in front of the hook table.
    ASSERT_GE(found, 0) << h.name;
    // Only relative order is required; hooks from elsewhere may lie between two of these.
    EXPECT_GT(found, previous) << h.name << " registered in table order";
    EXPECT_EQ(g_hooks[found].pc, h.address) << h.name;
    EXPECT_EQ(g_hooks[found].thumb, h.thumb) << h.name;
    previous = found;
  }
  for (const char* plugin : {"vask.pc.large-memory", "vask.pc.actor-limits",
                             "vask.pc.sprite-limits", "vask.pc.cpu-boost"}) {
    EXPECT_EQ(velantric::mods::find_activation_plugin(plugin), &vask::featureActivated) << plugin;
  }
  EXPECT_EQ(velantric::mods::find_activation_plugin("vask.pc.stereo"), &vask::stereoActivated);
  const auto& resets = velantric::mods::reset_callbacks();
  // Stops the test before front() is called on an empty list, which would be undefined.
  ASSERT_FALSE(resets.empty());
  EXPECT_EQ(resets.front(), &vask::applyPcSettings);

  // A second entry registers nothing twice.
  const int hooksBefore = g_count.load();
  // Sizes are saved as plain values, so the second registration cannot alter what it is compared
  // with.
  const size_t resetsBefore = resets.size();
  // The second call names the other edition, which shows that the guard against double
  // registration holds across editions and not just for a repeat of the same one.
  vask::registerGameLayer(vask::Edition::kExpanded, options);
  EXPECT_EQ(g_count.load(), hooksBefore);
  EXPECT_EQ(velantric::mods::reset_callbacks().size(), resetsBefore);
}

// Hooks register once per process, but the run options must be filled on every call. Each edition
// therefore gets a fresh record, and only the title and the ROM checksum may differ.
TEST_F(VaskEntry, RunOptionValues) {
  for (const auto edition : {vask::Edition::kBase, vask::Edition::kExpanded}) {
    velantric::RunOptions o;
    vask::registerGameLayer(edition, o);
    const bool expanded = edition == vask::Edition::kExpanded;
    SCOPED_TRACE(expanded ? "expanded" : "base");
    EXPECT_STREQ(o.title, expanded ? "VASK Expanded" : "VASK");
    EXPECT_STREQ(o.game_id, "vask");
    EXPECT_EQ(o.expected_rom_crc32, expanded ? vask::kExpandedRomCrc32 : vask::kBaseRomCrc32);
    EXPECT_EQ(o.widescreen_supported, 1);
    // The widescreen limit is 160 columns more than the console's own 240 by 160 picture, while
    // the resize limit below stays at 240.
    EXPECT_EQ(o.max_view_width, 400);
    EXPECT_EQ(o.widescreen_init, &vask::widescreenInit);
    EXPECT_EQ(o.widescreen_frame, &vask::widescreenFrame);
    EXPECT_EQ(o.resize_max_view_width, 240);
    EXPECT_EQ(o.view_height, 160);
    EXPECT_EQ(o.resize_view_supported, 0);
    EXPECT_EQ(o.view_density_default, 0);
    EXPECT_FLOAT_EQ(o.view_density_factor, 0.3f);
    EXPECT_EQ(o.assist_tools_default, 1);
    EXPECT_EQ(o.fast_forward_default, 4);
    EXPECT_EQ(o.replay_capture_default, 1);
    EXPECT_EQ(o.assist_tools, 1);
    EXPECT_EQ(o.state_slots, 9);
    EXPECT_EQ(o.rewind_seconds, 20);
    EXPECT_EQ(o.rewind_interval, 15);
    EXPECT_EQ(o.touch_param, -1);
    EXPECT_FLOAT_EQ(o.gyro_calibration, 1.0f);
    EXPECT_EQ(o.extended_view_selectable, 1);
    EXPECT_NE(o.present_decorate, nullptr);
    EXPECT_NE(o.present_decorate_active, nullptr);
    // Registering the decorator does not switch it on: straight after registration it must still
    // report inactive.
    EXPECT_FALSE(o.present_decorate_active());
    EXPECT_EQ(o.netplay_provider, nullptr);
    // The edition fields are the edition chooser's; the entry leaves them empty.
    EXPECT_EQ(o.edition_label, nullptr);
  }
}

TEST_F(VaskEntry, StepsAndTheirOutcomes) {
  const struct {
    const char* name;
    Args args;
    int preboot;
    int dispatch;
    int exitCode;
    std::vector<std::string> steps;
  } cases[] = {
      {"session",
       {"vask-base", "--rom", "x.gba"},
       0,
       -1,
       7,
       {"preboot", "dispatch", "amber-gate", "session"}},
      {"no arguments", {}, 0, -1, 7, {"preboot", "dispatch", "amber-gate", "session"}},
      {"launcher closed", {"vask-base"}, 1, -1, 0, {"preboot"}},
      {"launcher closed, other code", {"vask-base"}, -3, -1, 0, {"preboot"}},
      {"other edition ran", {"vask-base"}, 0, 0, 0, {"preboot", "dispatch"}},
      {"hand-off failed", {"vask-base"}, 0, 1, 1, {"preboot", "dispatch"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the two results are set, since it puts them back to their defaults and
    // empties the step list.
    g_trace = Trace{};
    g_trace.prebootResult = c.preboot;
    g_trace.dispatchResult = c.dispatch;
    // For "hand-off failed", preboot returns 0, dispatch returns 1, and the run ends with 1 before
    // the gate or the session.
    EXPECT_EQ(run(c.args), c.exitCode);
    EXPECT_EQ(g_trace.steps, c.steps);
    EXPECT_EQ(g_trace.prebootArgs, c.args);
    // Only the cases that reach the session have arguments to compare. The first passes three and
    // the session must see four, with "--added" last.
    if (c.exitCode == 7) {
      Args withAdded = c.args;
      withAdded.push_back("--added");
      EXPECT_EQ(g_trace.sessionArgs, withAdded) << "arguments the launcher added reach the session";
    }
  }
}

// The reset writes "0" only if the variable is unset, and the plugin raises it to "1" only in that
// case. A "0" from the player looks the same after the reset, yet must stay "0" after the plugin.
TEST_F(VaskEntry, StereoSetByThePlayerSurvives) {
  const struct {
    const char* value;
    const char* afterReset;
    const char* afterPlugin;
  } cases[] = {
      {nullptr, "0", "1"},
      {"0", "0", "0"},
      {"", "", ""},
      {"1", "1", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    // The null row stands for a variable that is not set at all; the empty string is a value of
    // its own and must survive both steps.
    env_.set("VELANTRIC_AUDIO_STEREO", c.value);
    g_trace = Trace{};
    g_trace.sessionRunsCallbacks = true;
    EXPECT_EQ(run({"vask-base"}), 7);
    EXPECT_EQ(g_trace.stereoAfterReset, c.afterReset);
    EXPECT_EQ(g_trace.stereoAfterPlugin, c.afterPlugin);
  }
}

// The manifest the build writes beside the programs: it reads, targets the
// edition images, names every plugin the game layer registers under its
// feature, and its option defaults pass their own checks.
TEST_F(VaskEntry, ShippedManifestNamesTheGameLayer) {
  velantric::mods::Package package;
  std::string error;
  // The checks below read the package, so a manifest that fails to parse ends the test here with
  // the parser's message.
  ASSERT_TRUE(velantric::mods::read_manifest(VASK_PC_MANIFEST, package, &error)) << error;
  EXPECT_EQ(package.id, "vask.pc");
  ASSERT_FALSE(package.targets.empty());
  for (const auto& target : package.targets) EXPECT_EQ(target.game_id, "vask");

  const std::set<std::string> features = {
      "large-memory", "actor-limits", "sprite-limits", "cpu-boost",     "stereo",
      "widescreen",   "hd-audio",     "hd-icons",      "smooth-motion", "transparency",
      "combat-info",  "rumble",       "color-vision",  "minimap",       "local-coop"};
  std::set<std::string> seen;
  for (const auto& feature : package.features) {
    seen.insert(feature.id);
    EXPECT_FALSE(feature.default_enabled) << feature.id;
    // Exactly one plugin per feature, named by prefix plus id: "stereo" must list
    // "vask.pc.stereo", the name the game layer registers.
    EXPECT_EQ(feature.plugins, std::vector<std::string>{"vask.pc." + feature.id});
  }
  // Comparing whole sets catches a missing feature as well as an unexpected one, so adding a
  // feature to the manifest means extending the list above.
  EXPECT_EQ(seen, features);

  // Keyed by feature and option together because option ids repeat: "strength" belongs to both
  // transparency and rumble.
  std::set<std::pair<std::string, std::string>> options = {{"large-memory", "heap-mb"},
                                                                 {"actor-limits", "main-actors"},
                                                                 {"actor-limits", "overlay-actors"},
                                                                 {"sprite-limits", "max-sprites"},
                                                                 {"cpu-boost", "speed"},
                                                                 {"widescreen", "width"},
                                                                 {"widescreen", "hud-edges"},
                                                                 {"smooth-motion", "particles"},
                                                                 {"smooth-motion", "parallax"},
                                                                 {"transparency", "strength"},
                                                                 {"combat-info", "health-bars"},
                                                                 {"combat-info", "damage-numbers"},
                                                                 {"combat-info", "always"},
                                                                 {"rumble", "hits"},
                                                                 {"rumble", "level-up"},
                                                                 {"rumble", "strength"},
                                                                 {"color-vision", "type"},
                                                                 {"minimap", "enemies"},
                                                                 {"hd-icons", "resolution"},
                                                                 {"hd-audio", "interpolation"},
                                                                 {"hd-audio", "sample-packs"},
                                                                 {"local-coop", "player2-save"}};
  // Ten buttons with a key and a pad option each add 20 entries to the 22 above, 42 in all.
  for (const char* button : {"a", "b", "select", "start", "right", "left", "up", "down", "r", "l"}) {
    options.insert({"local-coop", std::string("p2-key-") + button});
    options.insert({"local-coop", std::string("p2-pad-") + button});
  }
  std::set<std::pair<std::string, std::string>> seenOptions;
  for (const auto& option : package.options) {
    seenOptions.insert({option.feature, option.id});
    std::string message;
    // Defaults go through the same validation as a chosen value, so a default outside its own
    // range or choices fails here.
    EXPECT_TRUE(velantric::mods::validate_option_value(option, option.default_value, &message))
        << option.id << ": " << message;
  }
  EXPECT_EQ(seenOptions, options);
}

// Player 2's key and controller options offer every key and controller
// input the controls model names, the same list under every button, and
// take a chosen one while refusing a name the model does not know.
TEST_F(VaskEntry, ShippedManifestOffersEveryKeyAndPadInputToPlayerTwo) {
  velantric::mods::Package package;
  std::string error;
  ASSERT_TRUE(velantric::mods::read_manifest(VASK_PC_MANIFEST, package, &error)) << error;
  const velantric::controls::Names& names = velantric::sdl_control_names();
  std::map<std::string, std::vector<std::string>> lists;
  for (const auto& option : package.options) {
    // rfind with position 0 can only match at the very start, which makes it a prefix test.
    const bool key = option.id.rfind("p2-key-", 0) == 0, pad = option.id.rfind("p2-pad-", 0) == 0;
    if (!key && !pad) continue;
    std::vector<std::string> values;
    for (const auto& choice : option.choices) values.push_back(choice.value);
    // emplace stores only the first list seen for "key" or "pad" and otherwise returns the stored
    // one, so every later button is compared with the first.
    const std::vector<std::string>& first = lists.emplace(key ? "key" : "pad", values).first->second;
    EXPECT_EQ(values, first) << option.id;
    std::string message;
    EXPECT_FALSE(velantric::mods::validate_option_value(option, "NoSuchInput", &message))
        << option.id;
    EXPECT_TRUE(velantric::mods::validate_option_value(option, key ? "Return" : "lefty-", &message))
        << option.id << ": " << message;
  }
  // Guards against a hollow pass: if no option id matched the prefixes, the loop above would have
  // checked nothing.
  ASSERT_EQ(lists.size(), 2u);
  const std::set<std::string> keys(lists["key"].begin(), lists["key"].end());
  // The set drops repeats, so a smaller size than the list's means a duplicate.
  EXPECT_EQ(keys.size(), lists["key"].size()) << "a key listed twice";
  for (int code = 1; code < 512; ++code) {
    const char* name = names.key_to_name(code);
    // Skips codes without a name and codes whose name leads back to a different code, since a
    // choice stored by name could not select those.
    if (name == nullptr || *name == '\0' || names.key_from_name(name) != code) continue;
    EXPECT_EQ(keys.count(name), 1u) << name;
  }
  // Fixed samples that do not depend on the loop above, including names with spaces, a backslash
  // and a quote, which are easily spoiled when the manifest is written.
  for (const char* key : {"J", "Space", "Left Shift", "Keypad 5", "F12", "\\", "'"}) {
    EXPECT_EQ(keys.count(key), 1u) << key;
  }
  const std::set<std::string> pads(lists["pad"].begin(), lists["pad"].end());
  // Buttons appear by bare name, while an axis needs a sign for its direction, as in "leftx-" and
  // "righty+".
  for (const char* pad : {"a", "x", "back", "dpup", "leftshoulder", "leftstick", "leftx-",
                          "righty+", "lefttrigger+"}) {
    EXPECT_EQ(pads.count(pad), 1u) << pad;
  }
}

}  // namespace
