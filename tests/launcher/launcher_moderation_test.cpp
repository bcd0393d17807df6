// The moderation list: how "moderation.ini" is read, and how the list is
// changed, written back and handed to the lobby connection.
#include "core/launcher_moderation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "launcher_golden.h"
#include "launcher_test_util.h"

namespace {

struct Entry {
  std::string id;
  std::string label;
  int level;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries() {
  std::vector<Entry> out;
  for (int i = 0; i < tarsel_moderation_count(); ++i) {
    char id[64];
    char label[80];
    int32_t level = 0;
    EXPECT_EQ(tarsel_moderation_get(i, id, sizeof id, label, sizeof label, &level), 1);
    out.push_back({id, label, level});
  }
  return out;
}

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "p" + std::to_string(i) + " = n" + std::to_string(i) + "\n";
  return text;
}

}  // namespace

class launcher_moderation : public LauncherFolder {
 protected:
  std::string folder() const { return path("program"); }
  std::string file() const { return folder() + "/moderation.ini"; }
  void load(const std::string& text) {
    write("program/moderation.ini", text);
    tarsel_moderation_load(folder().c_str());
  }
};

TEST_F(launcher_moderation, SaveBeforeAnyLoadFails) {
  // The list is process-wide: run in a fresh process that has loaded nothing.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(tarsel_moderation_save() == -1 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(launcher_moderation, LoaderRules) {
  const std::string id39(39, 'x');
  const std::string id40(40, 'y');
  struct Case {
    const char* what;
    std::string text;
    std::vector<Entry> expected;
  };
  const Case cases[] = {
      {"id length", "[ignored]\n" + id40 + " = long\n" + id39 + " = fits\n", {{id39, "fits", 1}}},
      {"unknown headers",
       "early = before any header\n[Ignored]\na = 1\n[ ignored ]\nb = 2\n[blocked]\nc = 3\n",
       {{"c", "3", 2}}},
      {"labels and empty ids",
       "[ignored]\nabc=\n  abc\t\n = label\n; note\n# note\n\n",
       {{"abc", "", 1}, {"abc", "", 1}}},
      {"trimming and first equals", "  [blocked]  \r\n\t id = a = b \r\n", {{"id", "a = b", 2}}},
      {"label cut at 63",
       "[ignored]\nq = " + std::string(70, 'L') + "\n",
       {{"q", std::string(63, 'L'), 1}}},
  };
  for (const Case& c : cases) {
    load(c.text);
    EXPECT_EQ(entries(), c.expected) << c.what;
  }
}

TEST_F(launcher_moderation, FirstLineWinsAndReadingStopsWhenFull) {
  load("[blocked]\nq = a\n[ignored]\nq = b\nr = c\n");
  EXPECT_EQ(tarsel_moderation_level("q"), 2);
  EXPECT_EQ(tarsel_moderation_is_blocked("q"), 1);
  EXPECT_EQ(tarsel_moderation_is_ignored("q"), 1);
  EXPECT_EQ(tarsel_moderation_is_blocked("r"), 0);
  EXPECT_EQ(tarsel_moderation_is_ignored("r"), 1);
  EXPECT_EQ(tarsel_moderation_level("Q"), 0);
  EXPECT_EQ(tarsel_moderation_level(""), 0);
  EXPECT_EQ(tarsel_moderation_level(nullptr), 0);

  load("[ignored]\n" + numbered_lines(513) + "[blocked]\nlate = x\n");
  ASSERT_EQ(tarsel_moderation_count(), 512);
  EXPECT_EQ(entries().back(), (Entry{"p511", "n511", 1}));
  EXPECT_EQ(tarsel_moderation_level("p512"), 0);
  EXPECT_EQ(tarsel_moderation_level("late"), 0);
}

TEST_F(launcher_moderation, MissingFileIsAnEmptyListAndNothingIsWritten) {
  tarsel_moderation_load(folder().c_str());
  EXPECT_EQ(tarsel_moderation_count(), 0);
  EXPECT_FALSE(exists("program/moderation.ini"));
  // A null folder means the working folder.
  tarsel_moderation_load(nullptr);
  EXPECT_FALSE(exists("work/moderation.ini"));
}

TEST_F(launcher_moderation, SaveWritesHeaderAndSections) {
  tarsel_moderation_load(folder().c_str());
  tarsel_moderation_set("b1", "Bee", 2);
  tarsel_moderation_set("i1", "Ida", 1);
  tarsel_moderation_set("i2", "Eye", 1);
  EXPECT_EQ(read("program/moderation.ini"), launcher_golden("moderation.ini"));
  // An empty label leaves the id, " = " and nothing else.
  tarsel_moderation_set("i3", nullptr, 1);
  EXPECT_NE(read("program/moderation.ini").find("\ni2 = Eye\ni3 = \n\n[blocked]\n"),
            std::string::npos);
  EXPECT_EQ(temporaries_in(folder()), 0);
  tarsel_moderation_load(folder().c_str());
  EXPECT_EQ(entries(), (std::vector<Entry>{
                           {"i1", "Ida", 1}, {"i2", "Eye", 1}, {"i3", "", 1}, {"b1", "Bee", 2}}));
}

TEST_F(launcher_moderation, SetChangesKeepsAndRemoves) {
  tarsel_moderation_load(folder().c_str());
  tarsel_moderation_set("one", "First", 1);
  tarsel_moderation_set("two", "Second", 1);
  tarsel_moderation_set("three", "Third", 2);
  tarsel_moderation_set("one", "", 2);  // an empty label keeps the stored one
  EXPECT_EQ(entries()[0], (Entry{"one", "First", 2}));
  tarsel_moderation_set("one", nullptr, 0);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"three", "Third", 2}, {"two", "Second", 1}}));
  tarsel_moderation_set("absent", nullptr, 0);
  tarsel_moderation_set("", "x", 1);
  tarsel_moderation_set(nullptr, "x", 1);
  EXPECT_EQ(tarsel_moderation_count(), 2);
  EXPECT_EQ(tarsel_moderation_get(2, nullptr, 0, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tarsel_moderation_get(-1, nullptr, 0, nullptr, 0, nullptr), 0);
  char id[3] = "zz";
  EXPECT_EQ(tarsel_moderation_get(0, id, sizeof id, nullptr, 0, nullptr), 1);
  EXPECT_STREQ(id, "th");
}

TEST_F(launcher_moderation, BlockedList) {
  tarsel_moderation_load(folder().c_str());
  EXPECT_EQ(tarsel_moderation_blocked_list(nullptr, 0), 0);
  tarsel_moderation_set("ab", nullptr, 2);
  tarsel_moderation_set("quiet", nullptr, 1);
  tarsel_moderation_set("cd", nullptr, 2);
  struct Case {
    size_t size;
    const char* text;
  };
  const Case cases[] = {{4, "ab"}, {5, "ab"}, {6, "ab;cd"}, {2, ""}, {64, "ab;cd"}};
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(tarsel_moderation_blocked_list(buffer, c.size), 5) << c.size;
    EXPECT_STREQ(buffer, c.text) << c.size;
  }
  EXPECT_EQ(tarsel_moderation_blocked_list(nullptr, 64), 5);
  // The first id that does not fit ends the list, even if a later one would.
  tarsel_moderation_set("longer-id", nullptr, 2);
  tarsel_moderation_set("e", nullptr, 2);
  char buffer[8];
  EXPECT_EQ(tarsel_moderation_blocked_list(buffer, sizeof buffer), 17);
  EXPECT_STREQ(buffer, "ab;cd");
}

TEST_F(launcher_moderation, FullListTakesNoNewIdButChangesOld) {
  load("[ignored]\n" + numbered_lines(512));
  const std::string before = read("program/moderation.ini");
  tarsel_moderation_set("newcomer", "New", 2);
  EXPECT_EQ(tarsel_moderation_count(), 512);
  EXPECT_EQ(tarsel_moderation_level("newcomer"), 0);
  EXPECT_EQ(read("program/moderation.ini"), before);
  tarsel_moderation_set("p7", "Renamed", 2);
  EXPECT_EQ(tarsel_moderation_level("p7"), 2);
  tarsel_moderation_load(folder().c_str());
  EXPECT_EQ(tarsel_moderation_count(), 512);
  EXPECT_EQ(entries().back(), (Entry{"p7", "Renamed", 2}));
}

TEST_F(launcher_moderation, LabelControlBytesCannotForgeLines) {
  tarsel_moderation_load(folder().c_str());
  tarsel_moderation_set("friend", "x\n[blocked]\nvictim\x7f", 1);
  tarsel_moderation_load(folder().c_str());
  EXPECT_EQ(entries(), (std::vector<Entry>{{"friend", "x [blocked] victim", 1}}));
  EXPECT_EQ(tarsel_moderation_level("victim"), 0);
}

TEST_F(launcher_moderation, IdsTheFileCannotHoldAreRefused) {
  tarsel_moderation_load(folder().c_str());
  const std::string cases[] = {
      std::string(40, 'k'), "a=b", "[blocked]", "#x", ";x", "a\nb", "t\tab"};
  for (const std::string& id : cases) {
    tarsel_moderation_set(id.c_str(), "label", 2);
    EXPECT_EQ(tarsel_moderation_count(), 0) << id;
  }
  EXPECT_FALSE(exists("program/moderation.ini"));
  const std::string id39(39, 'k');
  tarsel_moderation_set(id39.c_str(), nullptr, 2);
  EXPECT_EQ(tarsel_moderation_level(id39.c_str()), 2);
}

TEST_F(launcher_moderation, UnreadableAndUnwritableFilesAreReported) {
  // A folder in the file's place can be opened but not read.
  std::filesystem::create_directories(file());
  ::testing::internal::CaptureStderr();
  tarsel_moderation_load(folder().c_str());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(file()), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(tarsel_moderation_count(), 0);
  std::filesystem::remove(file());

  load("[ignored]\nold = Old\n");
  const std::string before = read("program/moderation.ini");
  UnwritableFolder locked(folder());
  if (!locked.ok()) GTEST_SKIP() << "cannot make " << folder() << " unwritable here";
  ::testing::internal::CaptureStderr();
  tarsel_moderation_set("kept", "in memory", 2);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(file()), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(tarsel_moderation_level("kept"), 2);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(tarsel_moderation_save(), -1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read("program/moderation.ini"), before);
}
