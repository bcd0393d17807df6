// The catalogue record's look-ups: the selected version, the effective option
// value and the target match; and the move rule of a validation result.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "mods/runtime.h"

namespace {

using namespace velantric::mods;

// Checks selected_package(), option_value() and target_matches() on Runtime records built in
// memory, without a mods folder, and then how Validation behaves when moved or copied.
// make_package() builds a package with one target, feature and option, and with_versions() files
// several versions of it under the id "pkg"; the tests then set selections by hand. The tables
// build a fresh Runtime for each case, which matters for option_value() because it changes the
// record it reads from.
const std::string kSha1 = "0123456789abcdef0123456789abcdef01234567";

Package make_package(const std::string& id, const std::string& version) {
  Package p;
  p.format_version = 1;
  p.id = id;
  p.version = version;
  p.name = id;
  p.targets.push_back({"game", kSha1});
  Feature f;
  f.id = "feat";
  f.name = "Feature";
  p.features.push_back(f);
  // The option is tied to its feature by id, so both must say "feat". Its default is "true" and
  // the tests store "false", which tells the two sources apart.
  Option o;
  o.feature = "feat";
  o.id = "opt";
  o.label = "Option";
  o.default_value = "true";
  p.options.push_back(o);
  return p;
}

Runtime with_versions(const std::vector<std::string>& versions) {
  Runtime r;
  for (const std::string& v : versions) r.packages["pkg"][v] = make_package("pkg", v);
  return r;
}

TEST(ModRuntimeRecord, SelectedPackageTakesTheStoredVersionElseTheLastInTextOrder) {
  struct Case {
    std::vector<std::string> installed;
    std::string stored;
    std::string chosen;  // empty: nothing
  };
  // Text order puts "1.2" after "1.10" and "9.0" after "10.0", so the default choice is not the
  // highest number.
  const Case cases[] = {
      {{"1.2", "1.10"}, "", "1.2"},    {{"1.2", "1.10"}, "1.10", "1.10"},
      {{"1.2", "1.10"}, "3.0", "1.2"},  // stored but no longer installed
      {{"9.0", "10.0"}, "", "9.0"},    {{}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored \"" + c.stored + "\", expected \"" + c.chosen + "\"");
    Runtime r = with_versions(c.installed);
    // operator[] creates the id with an empty version map, which is a different case from the id
    // that was never added, checked at the end.
    if (c.installed.empty()) r.packages["pkg"];  // known id, no version
    // Written only when there is a value, so the other cases run with no selection entry at all.
    if (!c.stored.empty()) r.selections["pkg"].version = c.stored;
    const Package* p = selected_package(r, "pkg");
    if (c.chosen.empty()) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->version, c.chosen);
    }
  }
  Runtime r = with_versions({"1.0"});
  EXPECT_EQ(selected_package(r, "other"), nullptr);
}

TEST(ModRuntimeRecord, OptionValueIsTheStoredValueElseTheDefault) {
  struct Case {
    const char* what;
    bool stored;
    std::string stored_version;
    std::string value;
    std::string version_after;
  };
  const Case cases[] = {
      {"stored value, no version", true, "", "false", "1.2"},
      {"default, no version", false, "", "true", "1.2"},
      {"stored value, own version kept", true, "0.9", "false", "0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runtime r = with_versions({"1.2"});
    const Package& p = r.packages["pkg"]["1.2"];
    r.selections["pkg"].version = c.stored_version;
    if (c.stored) r.selections["pkg"].features["feat"].values["opt"] = "false";
    EXPECT_EQ(option_value(r, p, p.features[0], p.options[0]), c.value);
    // The read fills an empty stored version with that of the package, 1.2, but keeps 0.9 even
    // though it is not installed.
    EXPECT_EQ(r.selections["pkg"].version, c.version_after);
    EXPECT_EQ(r.selections["pkg"].features.count("feat"), 1u);
  }
  // Reading a value of a package nobody chose adds its selection entries.
  Runtime r = with_versions({"1.2"});
  const Package& p = r.packages["pkg"]["1.2"];
  EXPECT_EQ(option_value(r, p, p.features[0], p.options[0]), "true");
  // count() comes first because operator[] would add the very entry this looks for.
  ASSERT_EQ(r.selections.count("pkg"), 1u);
  EXPECT_EQ(r.selections["pkg"].version, "1.2");
  // The added feature entry does not count as a choice to switch the feature on or off.
  EXPECT_FALSE(r.selections["pkg"].features["feat"].enabled_set);
}

TEST(ModRuntimeRecord, TargetsMatchByteForByte) {
  std::string upper = kSha1;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string game_id;
    std::string sha1;
    bool match;
  };
  // The last digest drops the first digit and appends another, so it keeps its 40 characters and
  // can fail only on content.
  const Case cases[] = {
      {"game", kSha1, true},
      {"game", upper, false},
      {"Game", kSha1, false},
      {"game", kSha1.substr(1) + "8", false},
  };
  const Package p = make_package("pkg", "1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.game_id + " " + c.sha1);
    Runtime r;
    r.game_id = c.game_id;
    r.rom_sha1 = c.sha1;
    EXPECT_EQ(target_matches(p, r), c.match);
  }
}

TEST(ModRuntimeRecord, MovingAValidationEmptiesTheSource) {
  Validation source;
  source.ok = false;
  source.diagnostics.push_back({"pkg", "feat", "", "", "target:game", "not for this game"});
  source.plugins.push_back({"vask.pc.stereo", "pkg", "feat", nullptr});
  // The chain from source to moved to assigned covers both the move constructor and the move
  // assignment.
  Validation moved = std::move(source);
  Validation assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(assigned.ok);
  ASSERT_EQ(assigned.diagnostics.size(), 1u);
  EXPECT_EQ(assigned.diagnostics[0].code, "target:game");
  EXPECT_EQ(assigned.plugins.size(), 1u);
  // An emptied Validation must read as not ok with nothing listed, so it cannot be taken for a
  // check that passed.
  for (const Validation* v : {&source, &moved}) {
    EXPECT_FALSE(v->ok);
    EXPECT_TRUE(v->diagnostics.empty());
    EXPECT_TRUE(v->plugins.empty());
  }
  // A copy, unlike a move, leaves its source filled.
  const Validation copy = assigned;
  EXPECT_EQ(copy.plugins.size(), 1u);
  EXPECT_EQ(assigned.plugins.size(), 1u);
}

}  // namespace
