// Local co-op in whole headless runs of the demo game with the feature
// chosen in the mods folder: the scripted keypad pauses the game and opens
// the link screen, the two-console session starts, drives both consoles to
// their link screens and links them; a co-op test script then plays both
// consoles, and the test exit ends the session. The frame dumps show both
// consoles side by side (one compared with golden/coop_linked.png, looked
// at when it was made); player 2's copy of the save plays without music.
// Without a co-op script the session leaves the save copies and the input
// log beside the save file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo.h"
#include "demo_runner.h"
#include "engine.h"
#include "guest_paths.h"
#include "png_reader.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

// Start plays, Start pauses into the menu, Down, Down and A open the link
// screen.
constexpr const char* kToLinkScreen =
    "100 press START\n150 press START\n160 press DOWN\n170 press DOWN\n180 press A\n";
// Frames since the link: both players press A (play), then walk apart.
constexpr const char* kCoopScript = "# frame p1 p2\n0 0 0\n10 1 1\n14 0 0\n20 16 32\n";
constexpr int kShownAfterLink = 40;

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frame index the session linked at, from its message; -1 when none.
long linkedAt(const std::string& err) {
  const std::string marker = "[vask] split-screen co-op: consoles linked after ";
  const size_t at = err.find(marker);
  return at == std::string::npos ? -1 : std::stol(err.substr(at + marker.size()));
}

std::vector<std::string> sessionFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("game.sav.coop-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class VaskCoop : public ::testing::Test {
 protected:
  void SetUp() override {
    VASK_REQUIRE_GUEST_PROGRAMS();
    if (!vask_demo::interpretedRunnerBuilt()) {
      GTEST_SKIP() << "the scripted-keypad runner is not part of this build";
    }
    char pattern[] = "/tmp/vask-coop-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path package = dir_ / "mods" / "packages" / "vask.pc" / "1.0";
    fs::create_directories(package);
    fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
    std::ofstream(dir_ / "mods" / "state.toml")
        << "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
           "[[feature]]\npackage_id = \"vask.pc\"\nid = \"local-coop\"\nenabled = true\n";
    std::ofstream(dir_ / "input.txt") << kToLinkScreen;
    fs::create_directories(dir_ / "dumps");
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  ProgramRun run(std::vector<std::string> env,
                 const std::string& runner = VASK_DEMO_INTERPRETED_RUNNER) {
    return runWith(std::move(env), {}, runner);
  }
  // With more arguments after the usual ones.
  ProgramRun runWith(std::vector<std::string> env, const std::vector<std::string>& extra,
                     const std::string& runner = VASK_DEMO_INTERPRETED_RUNNER) {
    std::vector<std::string> args =
        headless_args(runner, velantric::guestkit::guest_cart_path("demo"), 400, dir_ / "game.sav");
    args.insert(args.end(), {"--input-script", (dir_ / "input.txt").string()});
    args.insert(args.end(), extra.begin(), extra.end());
    env.push_back("VELANTRIC_MODS_ROOT=" + (dir_ / "mods").string());
    env.push_back("VELANTRIC_FRAMEDUMP_DIR=" + (dir_ / "dumps").string());
    env.push_back("VELANTRIC_HEAL_CACHE=" + (dir_ / "cache").string());
    env.push_back("VELANTRIC_SELFHEAL_RECOMPILE=0");
    return run_program(args, env, dir_);
  }

  fs::path dir_;
};

TEST_F(VaskCoop, HeadlessRunLinksBothConsolesAndPlaysTheScript) {
  std::ofstream(dir_ / "coop.txt") << kCoopScript;
  // Player 1's save: no best score, a settings header with the music on
  // (the halfwords 0x0002 at 0x30 and 0xFFFE at 0x3E sum to 0). Player 2
  // plays on a copy, with the music switched off.
  std::vector<char> save(0x8000, '\xFF');
  std::fill(save.begin(), save.begin() + 64, '\0');
  save[0x30] = 0x02;
  save[0x3E] = '\xFE';
  save[0x3F] = '\xFF';
  std::ofstream(dir_ / "game.sav", std::ios::binary).write(save.data(), save.size());
  const ProgramRun r = run({"VASK_PC_COOP_TEST_INPUTS=" + (dir_ / "coop.txt").string(),
                            "VASK_PC_COOP_TEST_EXIT_AFTER=60"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const long linked = linkedAt(r.err);
  ASSERT_GT(linked, 0) << r.err;
  EXPECT_NE(r.err.find("[vask] split-screen co-op test exit: music state 1 / 0\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(sessionFiles(dir_).empty()) << "a scripted run writes no session files";

  char name[32];
  std::snprintf(name, sizeof name, "link_%06ld.png", linked + kShownAfterLink);
  vask_png::Image shown, golden;
  ASSERT_TRUE(vask_png::read_png(dir_ / "dumps" / name, &shown)) << name;
  ASSERT_TRUE(vask_png::read_png(fs::path(VASK_DEMO_GOLDEN_DIR) / "coop_linked.png", &golden));
  EXPECT_EQ(shown.width, 480u);
  EXPECT_EQ(shown.height, 160u);
  EXPECT_TRUE(shown.rgb == golden.rgb) << "dump " << (dir_ / "dumps" / name) << " differs";
}

TEST_F(VaskCoop, HeadlessRunLeavesSaveCopiesAndTheInputLog) {
  const ProgramRun r = run({"VASK_PC_COOP_TEST_EXIT_AFTER=30"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_GT(linkedAt(r.err), 0) << r.err;
  const std::vector<std::string> files = sessionFiles(dir_);
  ASSERT_EQ(files.size(), 3u);
  const std::string base = files[2].substr(0, files[2].size() - 11);  // ".inputs.txt"
  EXPECT_EQ(files[0], base + "-1.sram");
  EXPECT_EQ(files[1], base + "-2.sram");
  EXPECT_GE(fs::file_size(dir_ / files[0]), 0x8000u);  // the whole save memory
  EXPECT_EQ(fs::file_size(dir_ / files[1]), fs::file_size(dir_ / files[0]));
  EXPECT_EQ(readText(dir_ / files[2]).rfind("# split-screen co-op session: frame p1 p2", 0), 0u);
}

// The duel over the cable, interpreted and translated: player 1 walks right
// onto the field's first gem, player 2 walks left; when the duel's time has
// run out both consoles' link records (in the IWRAM dump of the last frame)
// hold the other's score and gems and the same verdict, and the cable
// carried transfers.
constexpr const char* kDuelScript = "# frame p1 p2\n0 0 0\n10 1 1\n14 0 0\n20 16 32\n60 0 0\n";
constexpr int kDuelEnd = DEMO_DUEL_SECONDS * 60 + 150;

// The link record of each console in a dump of both consoles' IWRAM.
std::vector<demo_link_record> linkRecords(const fs::path& dump) {
  std::ifstream in(dump, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<demo_link_record> records;
  constexpr size_t kEntry = 8 + 0x8000;
  for (size_t at = 0; at + kEntry <= bytes.size(); at += kEntry) {
    demo_link_record r{};
    std::memcpy(&r, bytes.data() + at + 8 + (DEMO_LINK_RECORD - 0x03000000), sizeof r);
    records.push_back(r);
  }
  return records;
}

unsigned long long transfers(const std::string& err) {
  const std::string marker = "[velantric:runtime] local link cable: ";
  const size_t at = err.find(marker);
  return at == std::string::npos ? 0 : std::stoull(err.substr(at + marker.size()));
}

TEST_F(VaskCoop, DuelOverTheCableEndsWithOneVerdictOnBothConsoles) {
  std::ofstream(dir_ / "coop.txt") << kDuelScript;
  std::vector<std::pair<std::string, std::string>> runners = {
      {"interpreted", VASK_DEMO_INTERPRETED_RUNNER}};
  if (!std::string(VASK_DEMO_TRANSLATED_RUNNER).empty() &&
      fs::exists(VASK_DEMO_TRANSLATED_RUNNER)) {
    runners.emplace_back("translated", VASK_DEMO_TRANSLATED_RUNNER);
  }
  for (const auto& [name, runner] : runners) {
    SCOPED_TRACE(name);
    fs::remove_all(dir_ / "dumps");
    fs::create_directories(dir_ / "dumps");
    const fs::path dump = dir_ / (name + ".iwram");
    const std::string last = std::to_string(kDuelEnd);
    const ProgramRun r =
        run({"VASK_PC_COOP_TEST_INPUTS=" + (dir_ / "coop.txt").string(), "VASK_PC_COOP_TEST_FAST=1",
             "VASK_PC_COOP_TEST_EXIT_AFTER=" + std::to_string(kDuelEnd + 1),
             "VASK_PC_COOP_TEST_DUMP_FROM=" + last, "VASK_PC_COOP_TEST_DUMP_UNTIL=" + last,
             "VASK_PC_COOP_TEST_DUMP=" + dump.string(),
             "VASK_PC_COOP_TEST_SHOW_FROM=" + std::to_string(kDuelEnd - 90)},
            runner);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(transfers(r.err), 0u) << r.err;
    const std::vector<demo_link_record> c = linkRecords(dump);
    ASSERT_EQ(c.size(), 2u) << r.err;
    EXPECT_EQ(c[0].id, 0u);
    EXPECT_EQ(c[1].id, 1u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_GT(c[i].received, 0u);
      EXPECT_EQ(c[i].partner_score, c[1 - i].score) << "console " << i + 1;
      EXPECT_EQ(c[i].partner_gems, c[1 - i].gems) << "console " << i + 1;
      EXPECT_EQ(c[i].phase, 2u) << "console " << i + 1;
    }
    EXPECT_GE(c[0].gems, 1u) << "player 1 walked onto the first gem";
    EXPECT_GT(c[0].score, 0u);
    EXPECT_EQ(c[0].gems1, c[0].gems);
    EXPECT_EQ(c[0].gems2, c[1].gems);
    EXPECT_EQ(c[1].gems1, c[0].gems1);
    EXPECT_EQ(c[1].gems2, c[0].gems2);
    EXPECT_NE(c[0].winner, 0u);
    EXPECT_EQ(c[1].winner, c[0].winner);

    // Both screens name the winner (golden/coop_duel_over.png).
    char picture[32];
    std::snprintf(picture, sizeof picture, "link_%06ld.png", linkedAt(r.err) + kDuelEnd);
    vask_png::Image shown, golden;
    ASSERT_TRUE(vask_png::read_png(dir_ / "dumps" / picture, &shown)) << picture;
    ASSERT_TRUE(vask_png::read_png(fs::path(VASK_DEMO_GOLDEN_DIR) / "coop_duel_over.png", &golden));
    EXPECT_TRUE(shown.rgb == golden.rgb) << "dump " << (dir_ / "dumps" / picture) << " differs";
  }
}

// State slots during the duel. The first run saves co-op slot 3 a hundred
// frames after the link, lets player 1 walk on for a while and loads the
// slot back: the session's hash after the load is the one saved, and the
// frame after the load leaves both consoles' work RAM (and so their link
// records, scores and gems) exactly as the frame after the save did. The
// slot is one file beside the single-console slots (state3.coop); a
// single-console state is left at the run's end. The second run loads
// broken slots (one table) at the frames where the first run did nothing:
// each is refused with a message naming the file and the problem, and the
// consoles go on exactly as in the first run. A co-op slot given to a
// single-console run is refused too.
constexpr int kSaveAt = 100;
constexpr int kLoadAt = 240;
constexpr int kBadLoadsAt = 102;
constexpr int kCompareAt = 110;

// The consoles' IWRAM dump entries at one frame, console 0 first.
std::vector<std::vector<char>> iwramAt(const fs::path& dump, uint32_t frame) {
  std::ifstream in(dump, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::vector<char>> found;
  constexpr size_t kEntry = 8 + 0x8000;
  for (size_t at = 0; at + kEntry <= bytes.size(); at += kEntry) {
    uint32_t header[2];
    std::memcpy(header, bytes.data() + at, sizeof header);
    if (header[0] != frame) continue;
    found.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + kEntry));
  }
  return found;
}

demo_link_record recordOf(const std::vector<char>& iwram) {
  demo_link_record r{};
  std::memcpy(&r, iwram.data() + (DEMO_LINK_RECORD - 0x03000000), sizeof r);
  return r;
}

// The hash= of the first stdout line starting with `event` for that slot.
std::string hashOf(const std::string& out, const std::string& event, int slot) {
  const std::string marker = event + " slot=" + std::to_string(slot) + " ";
  const size_t at = out.find(marker);
  if (at == std::string::npos) return "";
  const size_t hash = out.find("hash=", at);
  return hash == std::string::npos ? "" : out.substr(hash + 5, 8);
}

std::vector<char> readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

void writeAll(const fs::path& path, const std::vector<char>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(VaskCoop, StateSlotSavesAndLoadsBothConsolesAndTheCable) {
  const fs::path states = dir_ / "states";
  fs::create_directories(states);
  const std::string script = std::string(kDuelScript) + std::to_string(kSaveAt) + " save 3\n" +
                             "120 16 0\n180 0 0\n" + std::to_string(kLoadAt) + " load 3\n";
  std::ofstream(dir_ / "coop.txt") << script;
  const fs::path dump = dir_ / "slots.iwram";
  const std::vector<std::string> common = {
      "VASK_PC_COOP_TEST_INPUTS=" + (dir_ / "coop.txt").string(), "VASK_PC_COOP_TEST_FAST=1",
      "VASK_PC_COOP_TEST_DUMP=" + dump.string()};
  std::vector<std::string> env = common;
  env.insert(env.end(), {"VASK_PC_COOP_TEST_EXIT_AFTER=" + std::to_string(kLoadAt + 2),
                         "VASK_PC_COOP_TEST_DUMP_FROM=" + std::to_string(kSaveAt),
                         "VASK_PC_COOP_TEST_DUMP_UNTIL=" + std::to_string(kLoadAt + 1)});
  std::vector<std::string> extra = {"--state-dir", states.string(), "--dump-state",
                                    (dir_ / "single.state").string()};
  ProgramRun r = runWith(env, extra);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path slot = states / "state3.coop";
  ASSERT_TRUE(fs::exists(slot)) << r.out << r.err;
  EXPECT_FALSE(fs::exists(states / "state3")) << "the single-console slot is left alone";
  const std::string saved = hashOf(r.out, "coop_state_saved", 3);
  ASSERT_EQ(saved.size(), 8u) << r.out;
  EXPECT_EQ(hashOf(r.out, "coop_state_loaded", 3), saved) << r.out;

  const auto afterSave = iwramAt(dump, kSaveAt + 1);
  const auto afterLoad = iwramAt(dump, kLoadAt + 1);
  const auto beforeLoad = iwramAt(dump, kLoadAt);
  ASSERT_EQ(afterSave.size(), 2u);
  ASSERT_EQ(afterLoad.size(), 2u);
  ASSERT_EQ(beforeLoad.size(), 2u);
  EXPECT_NE(beforeLoad[0], afterSave[0]) << "the game went on between save and load";
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("console " + std::to_string(i + 1));
    const demo_link_record a = recordOf(afterSave[i]), b = recordOf(afterLoad[i]);
    EXPECT_EQ(b.score, a.score);
    EXPECT_EQ(b.gems, a.gems);
    EXPECT_EQ(b.partner_score, a.partner_score);
    EXPECT_EQ(b.received, a.received);
    EXPECT_TRUE(afterLoad[i] == afterSave[i]) << "work RAM differs after the load";
  }

  // Broken slots, loaded where the first run only waited.
  const std::vector<char> good = readAll(slot);
  const std::vector<char> single = readAll(dir_ / "single.state");
  ASSERT_GT(good.size(), 64u);
  ASSERT_GE(single.size(), 4u);
  ASSERT_EQ(std::string(single.data(), 4), "GBAS");
  const struct {
    int slot;
    const char* what;
    std::function<void()> make;
    const char* problem;
  } cases[] = {
      {4, "cut short",
       [&] {
         writeAll(states / "state4.coop", {good.begin(), good.begin() + good.size() / 2});
       },
       "is damaged: cut short"},
      {5, "another cartridge",
       [&] {
         std::vector<char> other = good;
         other[8] = other[8] == 'f' ? '0' : 'f';
         writeAll(states / "state5.coop", other);
       },
       "was saved with another cartridge"},
      {6, "a single-console state under the co-op name",
       [&] { writeAll(states / "state6.coop", single); }, "holds a single-console state"},
      {7, "a damaged byte",
       [&] {
         std::vector<char> damaged = good;
         damaged[damaged.size() - 100] ^= 0x40;
         writeAll(states / "state7.coop", damaged);
       },
       "does not match its checksum"},
      {8, "only a single-console slot", [&] { writeAll(states / "state8", single); },
       "holds only a single-console state"},
  };
  std::string badLoads;
  int at = kBadLoadsAt;
  for (const auto& k : cases) {
    k.make();
    badLoads += std::to_string(at++) + " load " + std::to_string(k.slot) + "\n";
  }
  std::ofstream(dir_ / "coop.txt") << kDuelScript << badLoads;
  // Both players start from no save, as in the first run.
  for (const char* name : {"game.sav", "game.player2.sav", "game.sav.before-link"}) {
    fs::remove(dir_ / name);
  }
  const fs::path refusedDump = dir_ / "refused.iwram";
  env = {"VASK_PC_COOP_TEST_INPUTS=" + (dir_ / "coop.txt").string(),
         "VASK_PC_COOP_TEST_FAST=1",
         "VASK_PC_COOP_TEST_DUMP=" + refusedDump.string(),
         "VASK_PC_COOP_TEST_EXIT_AFTER=" + std::to_string(kCompareAt + 1),
         "VASK_PC_COOP_TEST_DUMP_FROM=" + std::to_string(kCompareAt),
         "VASK_PC_COOP_TEST_DUMP_UNTIL=" + std::to_string(kCompareAt)};
  r = runWith(env, {"--state-dir", states.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("coop_state_loaded"), std::string::npos) << r.out;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string file = (states / ("state" + std::to_string(k.slot) + ".coop")).string();
    const std::string line = "[velantric:runtime] co-op state load (slot " +
                             std::to_string(k.slot) + ") failed, nothing changed: ";
    const size_t found = r.err.find(line);
    ASSERT_NE(found, std::string::npos) << r.err;
    const std::string message = r.err.substr(found, r.err.find('\n', found) - found);
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(message.find(k.problem), std::string::npos) << message;
  }
  const auto refused = iwramAt(refusedDump, kCompareAt);
  const auto reference = iwramAt(dump, kCompareAt);
  ASSERT_EQ(refused.size(), 2u);
  ASSERT_EQ(reference.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(refused[i] == reference[i]) << "console " << i + 1 << " changed";
  }

  // The co-op slot in a single-console run.
  std::vector<std::string> alone =
      headless_args(VASK_DEMO_INTERPRETED_RUNNER, velantric::guestkit::guest_cart_path("demo"), 10,
                    dir_ / "game.sav");
  alone.insert(alone.end(), {"--load-state", slot.string()});
  r = run_program(alone, {"VELANTRIC_HEAL_CACHE=" + (dir_ / "cache").string()}, dir_);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find(slot.string() + " is a two-console co-op state"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("savestate_loaded"), std::string::npos) << r.out;
}

}  // namespace
