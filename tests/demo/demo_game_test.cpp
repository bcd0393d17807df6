// The demo game played through the scripted-keypad runner, headless, the
// way a person would play its first seconds: the title, Start, a walk to the
// first gem, a shot, the shield, a colour change, a pause, more play. The
// run is made interpreted and translated; both must show the same pictures,
// and the marked ones must equal the stored pictures in golden/ (looked at
// when they were made). The same run leaves the best score in the save
// file, and a second run started on that file shows it on the title. The
// sound sources' levels per frame show the chime, the music and each
// effect where the script causes them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "demo.h"
#include "demo_runner.h"
#include "guest_paths.h"
#include "png_reader.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

constexpr int kFrames = 600;

// Frames count vertical blanks from power-on; a press holds the keys for
// four frames.
constexpr int kStartFrame = 100;   // Start on the title
constexpr int kGemCaughtBy = 135;  // the walk right reaches the first gem
constexpr int kShotFrame = 150;    // A
constexpr int kPauseFrame = 200;   // Start, and Start again at kResumeFrame
constexpr int kResumeFrame = 230;

// Pictures compared with golden/<name>.png.
const std::map<int, std::string> kGoldenFrames = {
    {80, "title"},
    {160, "play_after_move"},
    {215, "pause"},
};

std::string script_text() {
  std::ostringstream s;
  s << kStartFrame << " press START\n";
  for (int f = 110; f < 130; f += 4) s << f << " press RIGHT\n";
  s << kShotFrame << " press A\n";
  s << "170 press B\n";
  s << "180 press R\n";
  s << kPauseFrame << " press START\n";
  s << kResumeFrame << " press START\n";
  for (int f = 240; f < 300; f += 4) s << f << " press DOWN+RIGHT\n";
  for (int f = 300; f < 360; f += 4) s << f << " press LEFT\n";
  for (int f = 310; f < 420; f += 20) s << f << " press A\n";
  s << "430 press L\n";
  for (int f = 440; f < 520; f += 4) s << f << " press UP\n";
  s << "470 press B\n";
  return s.str();
}

// Every 20th frame and the golden ones are captured.
std::vector<int> capture_frames() {
  std::vector<int> frames;
  for (int f = 20; f <= kFrames - 20; f += 20) frames.push_back(f);
  for (const auto& [frame, name] : kGoldenFrames) frames.push_back(frame);
  return frames;
}

fs::path capture_path(const fs::path& dir, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "f%03d.png", frame);
  return dir / name;
}

struct Play {
  ProgramRun run;
  fs::path dir;
};

// Runs go below a folder of the test that started them, so tests running in
// parallel processes never share one.
fs::path run_folder() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return fs::path(VASK_DEMO_OUTPUT_DIR) / (test ? test->name() : "suite");
}

// One run of the game: `script` plus captures, save file in the run's folder
// (copied from `save_from` first when given).
Play play(const std::string& runner, const std::string& name, const std::string& script,
          const std::vector<int>& captures, const fs::path& save_from, bool interpreted) {
  Play p;
  p.dir = run_folder() / name;
  fs::remove_all(p.dir);
  fs::create_directories(p.dir);
  {
    std::ofstream out(p.dir / "input.txt");
    out << script;
    for (int f : captures) out << f << " capture " << capture_path(p.dir, f).string() << "\n";
  }
  if (!save_from.empty()) fs::copy_file(save_from, p.dir / "game.sav");
  std::vector<std::string> args = headless_args(
      runner, velantric::guestkit::guest_cart_path("demo"), kFrames, p.dir / "game.sav");
  args.insert(args.end(), {"--input-script", (p.dir / "input.txt").string(), "--sound-levels",
                           (p.dir / "levels.txt").string()});
  std::vector<std::string> env;
  if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
  p.run = run_program(args, env, p.dir);
  return p;
}

bool load_picture(const fs::path& path, vask_png::Image* image) {
  return vask_png::read_png(path, image) && image->width == 240 && image->height == 160;
}

// Pixels that differ between two pictures of the same size.
size_t differing_pixels(const vask_png::Image& a, const vask_png::Image& b) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < a.rgb.size() && i + 2 < b.rgb.size(); i += 3) {
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  }
  return n;
}

// Levels per frame: ch1 ch2 ch3 ch4 fifo_a fifo_b.
std::map<int, std::vector<int>> read_levels(const fs::path& path) {
  std::map<int, std::vector<int>> levels;
  std::ifstream in(path);
  int frame = 0;
  while (in >> frame) {
    std::vector<int> row(6);
    for (int& v : row) in >> v;
    levels[frame] = row;
  }
  return levels;
}

enum Source { kCh1, kCh2, kCh3, kCh4, kFifoA, kFifoB };

// Frames in [from, to) at which `source` is heard.
int frames_heard(const std::map<int, std::vector<int>>& levels, Source source, int from, int to) {
  int n = 0;
  for (int f = from; f < to; ++f) {
    const auto it = levels.find(f);
    if (it != levels.end() && it->second[source] > 0) ++n;
  }
  return n;
}

class DemoGame : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete interpreted_;
    interpreted_ = nullptr;
  }
  static bool runnable() {
    return VASK_GUEST_AVAILABLE && vask_demo::interpretedRunnerBuilt();
  }
  void SetUp() override {
    VASK_REQUIRE_GUEST_PROGRAMS();
    if (!runnable()) GTEST_SKIP() << "the scripted-keypad runner is not part of this build";
    // The scripted play every test looks at, made once per process.
    if (!interpreted_) {
      interpreted_ = new Play(play(VASK_DEMO_INTERPRETED_RUNNER, "interpreted", script_text(),
                                   capture_frames(), {}, true));
    }
    ASSERT_EQ(interpreted_->run.exit_code, 0) << interpreted_->run.err;
  }
  static Play* interpreted_;
};

Play* DemoGame::interpreted_ = nullptr;

TEST_F(DemoGame, ScriptedPlayShowsTheStoredPictures) {
  for (const auto& [frame, name] : kGoldenFrames) {
    SCOPED_TRACE(name);
    vask_png::Image got, want;
    ASSERT_TRUE(load_picture(capture_path(interpreted_->dir, frame), &got));
    ASSERT_TRUE(load_picture(fs::path(VASK_DEMO_GOLDEN_DIR) / (name + ".png"), &want));
    EXPECT_EQ(differing_pixels(got, want), 0u)
        << "frame " << frame << " differs from golden/" << name << ".png; see "
        << capture_path(interpreted_->dir, frame);
  }
}

TEST_F(DemoGame, TranslatedPlayShowsTheSamePictures) {
  if (std::string(VASK_DEMO_TRANSLATED_RUNNER).empty() ||
      !fs::exists(VASK_DEMO_TRANSLATED_RUNNER)) {
    GTEST_SKIP() << "no translated runner for the demo cartridge in this build";
  }
  const Play translated =
      play(VASK_DEMO_TRANSLATED_RUNNER, "translated", script_text(), capture_frames(), {}, false);
  ASSERT_EQ(translated.run.exit_code, 0) << translated.run.err;
  for (int frame : capture_frames()) {
    SCOPED_TRACE(frame);
    vask_png::Image a, b;
    ASSERT_TRUE(load_picture(capture_path(interpreted_->dir, frame), &a));
    ASSERT_TRUE(load_picture(capture_path(translated.dir, frame), &b));
    EXPECT_EQ(differing_pixels(a, b), 0u);
  }
  EXPECT_EQ(read_bytes(interpreted_->dir / "game.sav"), read_bytes(translated.dir / "game.sav"));
}

TEST_F(DemoGame, BestScoreIsSavedAndShownAfterARestart) {
  const std::vector<uint8_t> save = read_bytes(interpreted_->dir / "game.sav");
  ASSERT_GE(save.size(), 16u);
  EXPECT_EQ(std::string(save.begin(), save.begin() + 4), DEMO_SAVE_MAGIC);
  const uint32_t best = le32(&save[DEMO_SAVE_BEST_OFFSET]);
  EXPECT_GE(best, uint32_t{DEMO_GEM_POINTS}) << "the script catches at least one gem";
  EXPECT_EQ(save[DEMO_SAVE_SUM_OFFSET],
            static_cast<uint8_t>(save[4] + save[5] + save[6] + save[7] + 0x5A));

  // The second run only looks at the title.
  const int title = kGoldenFrames.begin()->first;
  const Play again = play(VASK_DEMO_INTERPRETED_RUNNER, "restart", "", {title},
                          interpreted_->dir / "game.sav", true);
  ASSERT_EQ(again.run.exit_code, 0) << again.run.err;
  vask_png::Image first, second, want;
  ASSERT_TRUE(load_picture(capture_path(interpreted_->dir, title), &first));
  ASSERT_TRUE(load_picture(capture_path(again.dir, title), &second));
  ASSERT_TRUE(load_picture(fs::path(VASK_DEMO_GOLDEN_DIR) / "title_best.png", &want));
  EXPECT_EQ(differing_pixels(second, want), 0u) << "see " << capture_path(again.dir, title);
  EXPECT_GT(differing_pixels(first, second), 0u) << "the title shows the best score";
  // The save file stays as it was: the title does not write it.
  EXPECT_EQ(read_bytes(again.dir / "game.sav"), save);
}

// A damaged record counts as no best score at all: the title shows zero,
// never the damaged number.
TEST_F(DemoGame, DamagedSaveRecordShowsNoBestScore) {
  const std::vector<uint8_t> save = read_bytes(interpreted_->dir / "game.sav");
  ASSERT_GE(save.size(), 16u);
  struct Damage {
    const char* name;
    size_t offset;
    uint8_t value;
  };
  const Damage kDamages[] = {
      {"magic", DEMO_SAVE_MAGIC_OFFSET, 'X'},
      {"score", DEMO_SAVE_BEST_OFFSET + 1,
       static_cast<uint8_t>(save[DEMO_SAVE_BEST_OFFSET + 1] ^ 1)},
      {"sum", DEMO_SAVE_SUM_OFFSET, static_cast<uint8_t>(save[DEMO_SAVE_SUM_OFFSET] + 1)},
  };
  const int title = kGoldenFrames.begin()->first;
  vask_png::Image want;
  ASSERT_TRUE(load_picture(fs::path(VASK_DEMO_GOLDEN_DIR) / "title.png", &want));
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    const fs::path damaged = run_folder() / (std::string("damaged_") + d.name);
    std::vector<uint8_t> bytes = save;
    bytes[d.offset] = d.value;
    {
      std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    const Play run = play(VASK_DEMO_INTERPRETED_RUNNER, std::string("damaged_") + d.name + "_run",
                          "", {title}, damaged, true);
    ASSERT_EQ(run.run.exit_code, 0) << run.run.err;
    vask_png::Image got;
    ASSERT_TRUE(load_picture(capture_path(run.dir, title), &got));
    EXPECT_EQ(differing_pixels(got, want), 0u) << "see " << capture_path(run.dir, title);
  }
}

TEST_F(DemoGame, SoundFollowsTheGame) {
  const auto levels = read_levels(interpreted_->dir / "levels.txt");
  ASSERT_GE(levels.size(), static_cast<size_t>(kFrames - 10));
  // Silence from power-on until the chime (at least 250 ms).
  for (Source s : {kCh1, kCh2, kCh3, kCh4, kFifoA, kFifoB}) {
    EXPECT_EQ(frames_heard(levels, s, 1, DEMO_CHIME_FRAME), 0) << "source " << s;
  }
  EXPECT_GE(DEMO_CHIME_FRAME * 1000 / 60, 250);
  // The chime alone on channel 1 for its 250 ms, then the music.
  EXPECT_GE(frames_heard(levels, kCh1, DEMO_CHIME_FRAME, DEMO_CHIME_FRAME + 16), 13);
  EXPECT_EQ(frames_heard(levels, kCh2, DEMO_CHIME_FRAME, DEMO_MUSIC_FRAME), 0);
  EXPECT_GT(frames_heard(levels, kCh2, DEMO_MUSIC_FRAME, kFrames), 100);
  EXPECT_GT(frames_heard(levels, kCh3, DEMO_MUSIC_FRAME, kFrames), 100);
  // Channel 1 is quiet between the chime and the first shot, then the shot.
  EXPECT_EQ(frames_heard(levels, kCh1, DEMO_CHIME_FRAME + 20, kShotFrame), 0);
  EXPECT_GT(frames_heard(levels, kCh1, kShotFrame, kShotFrame + 8), 3);
  // The software mixer on FIFO A (left) and B (right): silent until its
  // voices start, then the tone and the gem.
  EXPECT_EQ(frames_heard(levels, kFifoA, 1, kStartFrame), 0);
  EXPECT_GT(frames_heard(levels, kFifoA, kStartFrame, kGemCaughtBy + 20), 8);
  EXPECT_EQ(frames_heard(levels, kFifoB, 1, DEMO_MIXER_FRAME - 1), 0);
  EXPECT_GT(frames_heard(levels, kFifoB, DEMO_MIXER_FRAME + 2, kFrames), 400);
  // Hits on the noise channel come only from play.
  EXPECT_EQ(frames_heard(levels, kCh4, 1, kStartFrame), 0);
  EXPECT_GT(frames_heard(levels, kCh4, kStartFrame, kFrames), 5);
  // The pause stops the music: the last bass note ends and no new one starts.
  EXPECT_EQ(frames_heard(levels, kCh3, kPauseFrame + 12, kResumeFrame), 0);
  EXPECT_GT(frames_heard(levels, kCh3, kResumeFrame, kResumeFrame + 40), 0);
}

}  // namespace
