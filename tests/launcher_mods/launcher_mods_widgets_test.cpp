// The mod option widgets and the resource prompts, driven through Dear
// ImGui frames without a window and a fake provider: the integer field's
// clamp and step grid, the boolean and choice widgets, read-only options,
// and the chain of prompts for a feature's missing files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/launcher_pickers.h"
#include "core/model/launcher_model.h"
#include "fake_mod_provider.h"
#include "imgui_frames.h"
#include "ui/launcher_mod_features.h"
#include "ui/launcher_mod_options.h"
#include "ui/launcher_mod_resources.h"

namespace {

using fake_mods::Provider;

// Bounds and step are overwritten after fake_mods::option has built the record, and nothing here
// checks them, so a case may ask for step 0 or for a minimum above the maximum.
TarselLauncherCModOption integer(int64_t min, int64_t max, int64_t step, const char* value) {
  TarselLauncherCModOption o =
      fake_mods::option("n", "Amount", TARSEL_MOD_OPTION_INTEGER, value).record;
  o.min = min;
  o.max = max;
  o.step = step;
  return o;
}

// Types `typed` into a fresh integer widget of `o` (or presses its plus
// button when `typed` is null) and gives what it committed ("" for
// nothing).
std::string commit_integer(const TarselLauncherCModOption& o, const char* typed) {
  // Fresh frames for each call, so no focus or half-typed text carries over from one case to the
  // next.
  ImGuiFrames frames;
  std::string committed;
  ImVec2 min, max;
  auto body = [&] {
    char out[kModValueSize] = {};
    ImGui::PushID(o.id);
    // Assigned only in a frame where the widget reports a commit; the later frames of the same
    // click or typing return false and leave the value in place.
    if (draw_mod_integer_option(o, out)) committed = out;
    ImGui::PopID();
    // ImGui's item rectangle is that of the last item submitted, so it has to be read straight
    // after the widget and before anything else is drawn.
    min = ImGui::GetItemRectMin();
    max = ImGui::GetItemRectMax();
  };
  // This first frame has no input. It only lays the widget out, because the mouse positions below
  // are computed from the rectangle it leaves in min and max.
  frames.frame(body);
  if (typed != nullptr) {
    frames.type(ImVec2(min.x + 8.0f, min.y + 8.0f), typed, body);
  } else {
    // The plus button is a square of frame height at the right end of the field, so half a frame
    // height in from the bottom right corner is its centre.
    const float h = ImGui::GetFrameHeight();
    frames.click(ImVec2(max.x - h * 0.5f, max.y - h * 0.5f), body);
  }
  return committed;
}

TEST(launcher_mods_integer, TypedValuesAreClampedAndSnappedOntoTheGrid) {
  // The full int64 range is here for overflow: hi - lo does not fit in int64_t. Counting tens up
  // from lo, the distance to hi is 18446744073709551615, which leaves a remainder of 5, so typing
  // hi must give hi - 5, ending in 802.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  // A typed value is first clamped to min..max, then taken down to the nearest grid point at or
  // below it, counted from min. With 3..100 step 4, typing 10 gives 3 + (7 / 4) * 4 = 7, although
  // 11 is closer. With -10..10 step 3, typing -6 is 4 above the minimum, so one whole step fits
  // and the result is -7.
  struct Case {
    int64_t min, max, step;
    const char* value;
    const char* typed;
    const char* want;
  } cases[] = {
      {0, 100, 5, "0", "42", "40"},
      {0, 100, 5, "0", "250", "100"},
      {0, 100, 5, "0", "-3", "0"},
      {3, 100, 4, "3", "10", "7"},   // the grid 3, 7, 11, ...
      {3, 100, 0, "3", "10", "10"},  // step 0 acts as 1
      {3, 100, 1, "3", "10", "10"},
      {-10, 10, 3, "0", "-6", "-7"},  // the grid starts at the minimum
      {lo, hi, 10, "0", "9223372036854775807", "9223372036854775802"},
      {lo, hi, 10, "0", "-9223372036854775808", "-9223372036854775808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(commit_integer(integer(c.min, c.max, c.step, c.value), c.typed), c.want)
        << c.min << ".." << c.max << " step " << c.step << " typed " << c.typed;
}

TEST(launcher_mods_integer, PlusButtonStepsAndCommits) {
  EXPECT_EQ(commit_integer(integer(0, 100, 5, "95"), nullptr), "100");
  // At the maximum the press still commits: 100 + 5 is clamped back to 100 and reported, where a
  // widget that stayed silent would give an empty string.
  EXPECT_EQ(commit_integer(integer(0, 100, 5, "100"), nullptr), "100");
  EXPECT_EQ(commit_integer(integer(3, 100, 4, "3"), nullptr), "7");
}

TEST(launcher_mods_integer, ValueTextParsing) {
  // The minimum is 3 rather than 0 so that falling back to the minimum can be told from a parse
  // that yields 0. Text beyond int64 also gives the minimum, not the maximum, whereas 1000 parses
  // and is clamped to 100.
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"  42", 42},  // leading spaces
      {"+42", 42},
      {"-5", 3},                    // clamped to the minimum
      {"12abc", 3},                 // not wholly a number: the minimum
      {"42 ", 3},                   // trailing space is not consumed
      {"", 3},                      // empty counts as 0, clamped up
      {"99999999999999999999", 3},  // out of range
      {"1000", 100},
  };
  // Step 1 keeps the grid out of the picture: every whole number from 3 to 100 is a grid point, so
  // only parsing and clamping show.
  for (const Case& c : cases)
    EXPECT_EQ(mod_integer_value(integer(3, 100, 1, c.value)), c.want) << '"' << c.value << '"';
  // Crossed bounds: the minimum wins.
  EXPECT_EQ(mod_integer_value(integer(50, 10, 1, "30")), 50);
  // Snapping a number keeps the same rule as parsing the text: with minimum 50 and maximum 10, 30
  // becomes 50.
  EXPECT_EQ(mod_integer_snap(integer(50, 10, 1, "30"), 30), 50);
}

TEST(launcher_mods_integer, UnfinishedEditSurvivesUntilTheValueChangesOutside) {
  ModIntegerEditState state;
  TarselLauncherCModOption o = integer(0, 100, 5, "20");
  // The first sync on a fresh state loads the option's value, as nothing has been seen yet.
  mod_integer_sync(&state, o);
  EXPECT_EQ(state.value, 20);
  // 33 is off the grid of 5 on purpose: a sync with an unchanged option must neither snap it to 30
  // nor put 20 back, or typing would be disturbed on every frame.
  state.value = 33;  // typing in progress
  mod_integer_sync(&state, o);
  EXPECT_EQ(state.value, 33);
  // Only the option's stored text changes here. Sync has to notice that it differs from what it
  // last saw, and then the unfinished 33 gives way to 60.
  std::strcpy(o.value, "60");  // changed elsewhere
  mod_integer_sync(&state, o);
  EXPECT_EQ(state.value, 60);
}

// What a click on a widget reported.
struct ClickResult {
  // Kept apart from value so that a reported change with empty text is not mistaken for no report
  // at all.
  bool changed = false;
  std::string value;
};

// The tick itself is not inspected; it is inferred from what one click flips it to. A stored
// "True" or "1" turns into "true", so it was drawn unticked, while "true" turns into "false".
TEST(launcher_mods_widgets, BooleanIsTickedOnlyByExactlyTrue) {
  struct Case {
    const char* value;
    const char* after_click;
  } cases[] = {{"True", "true"}, {"1", "true"}, {"", "true"}, {"true", "false"}};
  for (const Case& c : cases) {
    const TarselLauncherCModOption o =
        fake_mods::option("b", "Flag", TARSEL_MOD_OPTION_BOOLEAN, c.value).record;
    ImGuiFrames frames;
    ClickResult r;
    ImVec2 min;
    auto body = [&] {
      char out[kModValueSize] = {};
      if (draw_mod_boolean_option(o, out)) {
        r.changed = true;
        r.value = out;
      }
      min = ImGui::GetItemRectMin();
    };
    frames.frame(body);
    const float h = ImGui::GetFrameHeight();
    // The box is a square of frame height at the widget's left edge, so this is its centre.
    frames.click(ImVec2(min.x + h * 0.5f, min.y + h * 0.5f), body);
    EXPECT_TRUE(r.changed) << c.value;
    EXPECT_EQ(r.value, c.after_click) << c.value;
  }
}

TEST(launcher_mods_widgets, TextCommitsOnLeavingAndFollowsOutsideChanges) {
  TarselLauncherCModOption o =
      fake_mods::option("name", "Name", TARSEL_MOD_OPTION_TEXT, "Link").record;
  ImGuiFrames frames;
  std::string committed;
  std::string shown;
  ImVec2 min;
  auto body = [&] {
    char out[kModValueSize] = {};
    ImGui::PushID(o.id);
    if (draw_mod_text_option(o, out)) committed = out;
    ImGui::PopID();
    min = ImGui::GetItemRectMin();
  };
  frames.frame(body);
  // Here the typed text replaces the old content: the commit is "Zelda" alone, with nothing left
  // of "Link".
  frames.type(ImVec2(min.x + 8.0f, min.y + 8.0f), "Zelda", body);
  EXPECT_EQ(committed, "Zelda");
  // Not being edited: the field shows the stored value again, whatever it
  // becomes; leaving it unchanged commits nothing.
  committed.clear();
  std::strcpy(o.value, "Impa");
  // One frame without input lets the field pick up "Impa" before it is clicked again.
  frames.frame(body);
  frames.type(ImVec2(min.x + 8.0f, min.y + 8.0f), "", body, true);
  EXPECT_TRUE(committed.empty());
  // With the last argument true the typed text is added to what the field holds. Committing
  // "Impa!" therefore shows that the outside change reached the edit buffer and that "Zelda" is
  // gone.
  frames.type(ImVec2(min.x + 8.0f, min.y + 8.0f), "!", body, true);
  EXPECT_EQ(committed, "Impa!");
}

// The preview is the label of the choice whose value matches exactly, including case. A choice
// without a label shows its value, and a stored value that matches no choice is shown as it
// stands, so "turbo" and "Fast" come back unchanged.
TEST(launcher_mods_widgets, ChoicePreview) {
  fake_mods::Option o = fake_mods::option("c", "Mode", TARSEL_MOD_OPTION_CHOICE, "");
  TarselLauncherCModChoice a{}, b{};
  std::strcpy(a.value, "fast");
  std::strcpy(a.label, "Fast mode");
  std::strcpy(b.value, "slow");  // no label
  // The vector holds copies, so a and b must be filled in before this line.
  o.choices = {a, b};
  o.record.choice_count = 3;  // one more than there are: that fetch fails
  const ModChoiceFetch fetch = [&](int i, TarselLauncherCModChoice* out) {
    // Cleared before the range check, so a failed fetch, such as index 2 here, hands back an empty
    // choice and not the one fetched before it.
    std::memset(out, 0, sizeof *out);
    if (i < 0 || i >= static_cast<int>(o.choices.size())) return 0;
    *out = o.choices[static_cast<size_t>(i)];
    return 1;
  };
  struct Case {
    const char* value;
    const char* preview;
  } cases[] = {{"fast", "Fast mode"}, {"slow", "slow"}, {"turbo", "turbo"}, {"Fast", "Fast"}};
  for (const Case& c : cases) {
    std::strcpy(o.record.value, c.value);
    char preview[kModValueSize];
    mod_choice_preview(o.record, fetch, preview);
    EXPECT_STREQ(preview, c.preview) << c.value;
  }
}

// One option of a feature drawn with the feature flavour over the fake
// provider, with the frames that drive it.
struct FeatureOptionRun {
  // body captures this and the model keeps the address of table, so a run must stay where it was
  // built: copying or moving it would leave both pointing at the old object.
  Provider provider;
  TarselLauncherCModProvider table{};
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  ImGuiFrames frames;
  ImVec2 min;  // the widget's top left, from the last frame
  std::function<void()> body = [this] {
    // The record is looked up in the provider on every frame, so a change made to it between
    // frames is drawn in the next one.
    draw_mod_feature_option(model.get(), provider.features[0].record,
                            provider.features[0].options[0].record);
    min = ImGui::GetItemRectMin();
  };

  explicit FeatureOptionRun(const fake_mods::Option& option) {
    fake_mods::Feature f = fake_mods::feature("pkg", "feat", "Feature");
    // The option is copied in here; a test has to set its fields before it constructs the run.
    f.options = {option};
    provider.features = {f};
    table = provider.table();
    // The model is zeroed as a whole first and given its provider afterwards; the other order
    // would wipe the pointer.
    std::memset(model.get(), 0, sizeof *model);
    model->mod_provider = &table;
    // Draws once without input so that min is valid by the time a test aims its first click.
    frames.frame(body);
  }
};

TEST(launcher_mods_widgets, FeatureOptionsReachTheProviderUnlessReadOnly) {
  for (const bool read_only : {false, true}) {
    fake_mods::Option flag = fake_mods::option("flag", "Flag", TARSEL_MOD_OPTION_BOOLEAN, "false");
    // Both rounds make the same click on the same unticked flag, so this field alone accounts for
    // the difference. The writable one logs one call with value "true", the read-only one logs
    // none.
    flag.record.read_only = read_only;
    FeatureOptionRun run(flag);
    const float h = ImGui::GetFrameHeight();
    run.frames.click(ImVec2(run.min.x + h * 0.5f, run.min.y + h * 0.5f), run.body);
    EXPECT_EQ(run.provider.calls_of("feature_set_option"),
              read_only ? std::vector<std::string>{}
                        : std::vector<std::string>{"feature_set_option pkg/feat flag true"})
        << read_only;
  }
}

TEST(launcher_mods_widgets, RefusedOptionValueShowsTheProviderText) {
  fake_mods::Option amount = fake_mods::option("n", "Amount", TARSEL_MOD_OPTION_INTEGER, "0");
  amount.record.max = 100;
  FeatureOptionRun run(amount);
  // Set once the run exists, so it affects only the typing below. The refused value still reaches
  // the provider and is logged; the refusal shows in the model's status text.
  run.provider.failures["feature_set_option"] = "Amount must be even.";
  run.frames.type(ImVec2(run.min.x + 8.0f, run.min.y + 8.0f), "7", run.body);
  EXPECT_EQ(run.provider.calls_of("feature_set_option"),
            std::vector<std::string>{"feature_set_option pkg/feat n 7"});
  EXPECT_STREQ(run.model->status_text, "Amount must be even.");
}

// ---- Resource prompts ----------------------------------------------------------

// The desktop dialogs the prompts open: each records what it was asked and
// gives the next queued answer (a path, or null for a cancel).
struct DialogLog {
  struct Ask {
    std::string kind, title;
    std::vector<std::string> patterns;
    std::string description;
  };
  std::vector<Ask> asks;
  // Holds bare pointers, so the strings queued must outlive the test's calls; the tests queue
  // literals.
  std::deque<const char*> answers;
};
// The dialog callbacks are plain functions without a context argument, so they find the running
// test's log through this global. It is set only between the fixture's SetUp and TearDown.
DialogLog* g_dialogs_log = nullptr;

int answer(char* out, size_t size) {
  DialogLog& log = *g_dialogs_log;
  // An empty queue counts as a cancel, just like a queued null. A test that expects fewer prompts
  // than it gets therefore ends with extra entries in asks, not with a crash.
  const char* next = log.answers.empty() ? nullptr : log.answers.front();
  if (!log.answers.empty()) log.answers.pop_front();
  if (next == nullptr) return 0;
  std::snprintf(out, size, "%s", next);
  return 1;
}

int open_file(const char* title, const char* const* patterns, int count, const char* description,
              char* out, size_t size) {
  DialogLog::Ask ask{"file", title, {}, description != nullptr ? description : ""};
  for (int i = 0; i < count; ++i) ask.patterns.emplace_back(patterns[i]);
  // Recorded before the answer is taken, so a cancelled dialog is logged too.
  g_dialogs_log->asks.push_back(ask);
  return answer(out, size);
}

int select_folder(const char* title, char* out, size_t size) {
  g_dialogs_log->asks.push_back({"folder", title, {}, ""});
  return answer(out, size);
}

bool available() {
  return true;
}

class launcher_mods_prompts : public testing::Test {
 protected:
  void SetUp() override {
    g_dialogs_log = &log;
    launcher_set_dialogs(&dialogs);
    std::memset(model.get(), 0, sizeof *model);
    fake_mods::Feature f = fake_mods::feature("pkg", "feat", "Feature");
    // The optional resource sits between the two required ones, so the prompts have to pass over
    // it to reach the music folder, not merely stop early.
    f.resources = {fake_mods::resource("bios", "Sound BIOS", true, "file", "*.bin"),
                   fake_mods::resource("opt", "Extra art", false),
                   fake_mods::resource("music", "Music folder", true, "directory")};
    provider.features = {f};
  }
  void TearDown() override {
    // dialogs and log are members that die with the fixture, so the launcher and the global must
    // let go of them before the next test.
    launcher_set_dialogs(nullptr);
    g_dialogs_log = nullptr;
  }
  // Tests arrange paths, failures and answers first and call this last. The whole chain of prompts
  // runs inside mod_set_feature_enabled, so log and model can be checked as soon as it returns.
  void switch_on() {
    table = provider.table();
    model->mod_provider = &table;
    mod_set_feature_enabled(model.get(), provider.features[0].record, true);
  }
  std::vector<std::string> asked_titles() const {
    std::vector<std::string> titles;
    for (const DialogLog::Ask& a : log.asks) titles.push_back(a.kind + ":" + a.title);
    return titles;
  }

  DialogLog log;
  LauncherDialogs dialogs{available, open_file, select_folder, nullptr, nullptr};
  Provider provider;
  TarselLauncherCModProvider table{};
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
};

TEST_F(launcher_mods_prompts, EachMissingRequiredResourceInTurn) {
  // Accepting the first asks for the second; cancelling that names it.
  log.answers = {"/data/sound.bin", nullptr};
  switch_on();
  EXPECT_EQ(asked_titles(), (std::vector<std::string>{"file:Sound BIOS", "folder:Music folder"}));
  EXPECT_EQ(provider.calls_of("resource_set"),
            std::vector<std::string>{"resource_set pkg/feat bios /data/sound.bin"});
  EXPECT_STREQ(model->status_text, "Music folder not selected. Select it under Files before PLAY.");
}

TEST_F(launcher_mods_prompts, AllAcceptedAndAlreadyChosenOnesAreSkipped) {
  // A required resource that already has a path is not asked for. If it were, it would use up the
  // only queued answer and the folder prompt would be cancelled.
  std::strcpy(provider.features[0].resources[0].path, "/data/sound.bin");
  log.answers = {"/data/music"};
  switch_on();
  EXPECT_EQ(asked_titles(), std::vector<std::string>{"folder:Music folder"});
  EXPECT_STREQ(model->status_text, "Music folder verified. Changes apply on PLAY.");
}

TEST_F(launcher_mods_prompts, ARefusedPathStops) {
  // The key names the resource as well as the call, so only the first path is refused. The music
  // folder is then not asked for, and the provider's text stays in the status.
  provider.failures["resource_set bios"] = "That is not the sound BIOS.";
  log.answers = {"/data/other.bin"};
  switch_on();
  EXPECT_EQ(asked_titles(), std::vector<std::string>{"file:Sound BIOS"});
  EXPECT_STREQ(model->status_text, "That is not the sound BIOS.");
}

TEST_F(launcher_mods_prompts, NoPromptWhenSwitchingOffOrWhenTheSwitchFails) {
  table = provider.table();
  model->mod_provider = &table;
  mod_set_feature_enabled(model.get(), provider.features[0].record, false);
  // Now the switch on itself fails. Required files are still missing, but no dialog may open for a
  // feature that did not come on.
  provider.failures["feature_enable"] = "";
  mod_set_feature_enabled(model.get(), provider.features[0].record, true);
  EXPECT_TRUE(log.asks.empty());
  EXPECT_STREQ(model->status_text, "The mod operation failed.");
}

TEST_F(launcher_mods_prompts, PatternsAndKinds) {
  // Patterns are split at commas and empty pieces are dropped, so "*.bin,,*.img" offers two
  // patterns and ",*.bin," one. The folder picker is used for "directory" and "folder" in lower
  // case; "Directory" gets the file picker.
  struct Case {
    const char* kind;
    const char* patterns;
    const char* picker;
    std::vector<std::string> offered;
  } cases[] = {
      {"file", "*.bin,,*.img", "file", {"*.bin", "*.img"}},
      {"file", ",*.bin,", "file", {"*.bin"}},
      {"file", " *.bin", "file", {" *.bin"}},  // nothing is trimmed
      {"Directory", "", "file", {}},           // only the exact words make a folder
      {"directory", "", "folder", {}},
      {"folder", "", "folder", {}},
  };
  for (const Case& c : cases) {
    // The log is shared by all cases; without clearing it, asks[0] below would still be the first
    // case's dialog. No answers are queued, so each picker is cancelled and only the question is
    // checked.
    log.asks.clear();
    table = provider.table();
    model->mod_provider = &table;
    const TarselLauncherCModResource r =
        fake_mods::resource("r", "Thing", true, c.kind, c.patterns);
    pick_mod_feature_resource(model.get(), "pkg", "feat", r, {});
    ASSERT_EQ(log.asks.size(), 1u) << c.kind << " " << c.patterns;
    EXPECT_EQ(log.asks[0].kind, c.picker) << c.kind;
    EXPECT_EQ(log.asks[0].patterns, c.offered) << c.patterns;
  }
}

}  // namespace
