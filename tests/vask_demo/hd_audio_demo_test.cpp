// High-definition audio in whole headless runs of vask-base on the demo
// cartridge, whose software mixer plays a looping tone, a ping-pong sweep,
// ramps and a sample from work RAM: with the feature chosen in a scratch
// mods folder the float mix is recorded at 65,536 Hz and carries the game's
// tone; verification finds the game's own mixer advancing its voices as
// predicted; a sample pack beside a copy of the program replaces the tone;
// the gem pack the package ships changes the gem sound and nothing before
// it; the sample dump writes every sample met and a list that loads as a
// pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../mods/catalog_fixture.h"
#include "demo.h"
#include "guest_paths.h"
#include "hd_audio_demo_support.h"
#include "sample_packs.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
namespace program = vask_program;
using hd_wav::dominantTone;
using hd_wav::kHdSelection;
constexpr int kFrames = 400;  // the sample from work RAM plays at frame 360
// Frames in which the game's mixer runs (from DEMO_MIXER_FRAME on), less a few.
constexpr int kMixedFrames = kFrames - DEMO_MIXER_FRAME - 10;

fs::path modsRoot(const fs::path& dir) {
  const fs::path root = dir / "mods";
  const fs::path package = root / "packages" / "vask.pc" / "1.0";
  fs::create_directories(package);
  fs::copy_file(VASK_PC_MANIFEST, package / "manifest.toml");
  std::ofstream(root / "state.toml") << kHdSelection;
  return root;
}

// A run of `programPath` with hd-audio chosen and `extra` in its environment.
program::ProgramRun runHd(const fs::path& dir, std::vector<std::string> extra,
                          bool interpreted = false, const std::string& programPath = VASK_BASE_PROGRAM) {
  const fs::path root = fs::exists(dir / "mods") ? dir / "mods" : modsRoot(dir);
  extra.push_back("VELANTRIC_MODS_ROOT=" + root.string());
  extra.push_back("VELANTRIC_HEAL_CACHE=" + (dir / "heal").string());
  if (interpreted) extra.push_back("VELANTRIC_FORCE_INTERP=1");
  std::vector<std::string> args = program::base_run_args(
      VASK_BASE_ROM_PATH, velantric::guestkit::guest_bios_path(), kFrames, dir);
  args[0] = programPath;
  return program::run_program(args, extra, dir);
}

// The tone's second of the mix, well after the voices started.
double mixTone(const fs::path& wav, std::string* problem) {
  hd_wav::Recording r;
  if (!hd_wav::read(wav, r, problem)) return 0.0;
  return dominantTone(r.left, 3 * 65536, 65536, 65536.0);
}

#define REQUIRE_BASE_PROGRAM()                                                                   \
  if (!program::base_program_available()) GTEST_SKIP() << "vask-base is not part of this build"; \
  VASK_REQUIRE_GUEST_PROGRAMS()

TEST(VaskHdAudio, DemoMixIsRecordedWithTheGamesTone) {
  REQUIRE_BASE_PROGRAM();
  for (const bool interpreted : {true, false}) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    mods_fixture::TempDir dir;
    const fs::path wav = dir.path() / "mix.wav";
    const program::ProgramRun run =
        runHd(dir.path(), {"VASK_PC_HD_AUDIO_WAV=" + wav.string()}, interpreted);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("[vask] hd audio active (65536 Hz, cubic)\n"), std::string::npos)
        << run.err;
    hd_wav::Recording r;
    std::string problem;
    ASSERT_TRUE(hd_wav::read(wav, r, &problem)) << problem;
    EXPECT_EQ(r.rate, 65536u);
    // About 4 x 16,384 frames per second of the mixer running.
    EXPECT_GT(r.left.size(), size_t{65536} * kMixedFrames / 60);
    EXPECT_DOUBLE_EQ(dominantTone(r.left, 3 * 65536, 65536, 65536.0), DEMO_TONE_HZ);
  }
}

TEST(VaskHdAudio, DemoVerificationFindsNoMismatch) {
  REQUIRE_BASE_PROGRAM();
  for (const bool interpreted : {true, false}) {
    SCOPED_TRACE(interpreted ? "interpreted" : "translated");
    mods_fixture::TempDir dir;
    const program::ProgramRun run = runHd(dir.path(), {"VASK_PC_HD_AUDIO=verify"}, interpreted);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("[vask] hd audio verifying (65536 Hz, cubic)\n"), std::string::npos);
    const size_t at = run.err.find("[vask] hd audio: ");
    ASSERT_NE(at, std::string::npos) << run.err;
    unsigned long long calls = 0, odd = 0, compared = 0, mismatches = 1, stops = 0;
    ASSERT_EQ(std::sscanf(run.err.c_str() + at,
                          "[vask] hd audio: %llu calls, %llu odd counts, %llu voices compared, "
                          "%llu mismatches (%llu driver stops)",
                          &calls, &odd, &compared, &mismatches, &stops),
              5)
        << run.err;
    EXPECT_GE(calls, static_cast<unsigned long long>(kMixedFrames));
    EXPECT_GT(odd, 0u);  // 16,384 Hz is 274.3 samples a frame
    EXPECT_GT(compared, 32ull * kMixedFrames);
    EXPECT_EQ(mismatches, 0u) << run.err;
  }
}

TEST(VaskHdAudio, DemoSamplePackReplacesTheTone) {
  REQUIRE_BASE_PROGRAM();
  ASSERT_NE(hd_wav::demoSymbol("demo_tone"), 0u);
  mods_fixture::TempDir dir;
  const fs::path root = modsRoot(dir.path());
  // The program's copy finds the packs beside itself: three periods where
  // the game has one, so the tone sounds three times as high.
  const fs::path copy = dir.path() / "vask-base";
  fs::copy_file(VASK_BASE_PROGRAM, copy);
  fs::permissions(copy, fs::perms::owner_all);
  hd_wav::writeTonePack(root / "packages" / "vask.pc" / "1.0" / "samples" / "tone");
  const fs::path wav = dir.path() / "mix.wav";
  const program::ProgramRun run =
      runHd(dir.path(), {"VASK_PC_HD_AUDIO_WAV=" + wav.string()}, false, copy.string());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("[vask] sample pack tone: 1 samples\n"), std::string::npos) << run.err;
  std::string problem;
  EXPECT_DOUBLE_EQ(mixTone(wav, &problem), 3 * DEMO_TONE_HZ) << problem;
}

// The package's own gem pack (installed by the build beside vask-base):
// with "sample-packs" on the mix is the same as with it off until the gem
// sample plays (frame 360), and differs from then on.
TEST(VaskHdAudio, ShippedGemPackChangesTheGemSound) {
  REQUIRE_BASE_PROGRAM();
  hd_wav::Recording mixes[2];
  for (int packs = 0; packs < 2; ++packs) {
    SCOPED_TRACE(packs ? "sample packs on" : "sample packs off");
    mods_fixture::TempDir dir;
    const fs::path root = modsRoot(dir.path());
    std::ofstream(root / "state.toml")
        << kHdSelection << "\n[feature.values]\nsample-packs = \"" << (packs ? "true" : "false")
        << "\"\n";
    // The program runs from a copy in the test's folder ("program"): the
    // package's shipped packs go beside it as the build puts them beside
    // vask-base.
    const fs::path beside = dir.path() / "program" / "mods" / "packages" / "vask.pc" / "1.0";
    fs::create_directories(beside);
    fs::create_directory_symlink(fs::path(VASK_PC_MANIFEST).parent_path() / "samples",
                                 beside / "samples");
    const fs::path wav = dir.path() / "mix.wav";
    const program::ProgramRun run = runHd(dir.path(), {"VASK_PC_HD_AUDIO_WAV=" + wav.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find("[vask] sample pack demo-gem: 1 samples\n") != std::string::npos,
              packs == 1)
        << run.err;
    std::string problem;
    ASSERT_TRUE(hd_wav::read(wav, mixes[packs], &problem)) << problem;
  }
  const std::vector<int16_t>& off = mixes[0].left;
  const std::vector<int16_t>& on = mixes[1].left;
  ASSERT_EQ(on.size(), off.size());
  // The recording starts with the mixer (frame DEMO_MIXER_FRAME): the gem
  // comes four seconds later.
  const size_t first =
      static_cast<size_t>(std::mismatch(on.begin(), on.end(), off.begin()).first - on.begin());
  EXPECT_GT(first, size_t{39} * 65536 / 10) << "the mixes differ before the gem sound";
  ASSERT_LT(first + 65536 / 4, on.size()) << "the gem sound is the game's own";
  size_t differing = 0;
  for (size_t i = first; i < first + 65536 / 4; ++i) differing += on[i] != off[i];
  EXPECT_GT(differing, 65536u / 8) << "the gem sound is the game's own";
}

TEST(VaskHdAudio, DemoSampleDumpLoadsBackAsAPack) {
  REQUIRE_BASE_PROGRAM();
  mods_fixture::TempDir dir;
  const fs::path dump = dir.path() / "dump";
  const program::ProgramRun run = runHd(dir.path(), {"VASK_PC_SAMPLE_DUMP=" + dump.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const struct {
    const char* symbol;
    uint32_t length;
  } samples[] = {{"demo_tone", DEMO_TONE_BYTES}, {"demo_sweep", 48}, {"gem_sample", 4096}};
  for (const auto& s : samples) {
    SCOPED_TRACE(s.symbol);
    char name[16];
    std::snprintf(name, sizeof name, "%08x.wav", hd_wav::demoSymbol(s.symbol));
    ASSERT_TRUE(fs::exists(dump / name)) << name;
    EXPECT_EQ(fs::file_size(dump / name), 44u + s.length);
  }
  // The dump is a pack as it stands.
  const fs::path program = dir.path() / "program";
  const fs::path pack = program / "mods" / "packages" / "vask.pc" / "dumped" / "samples" / "dump";
  fs::create_directories(pack.parent_path());
  fs::copy(dump, pack);
  fs::rename(pack / "samples.txt", pack / "manifest.txt");
  ::testing::internal::CaptureStderr();
  vask::samplePacksLoadBeside(program);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[vask] sample pack dump: reading " + (pack / "manifest.txt").string() +
                "\n[vask] sample pack dump: 3 samples\n");
  for (const auto& s : samples) {
    const uint32_t start = hd_wav::demoSymbol(s.symbol);
    EXPECT_NE(vask::samplePackFind({start, start + s.length, 0, 0}), nullptr) << s.symbol;
  }
  vask::samplePacksClear();
}

}  // namespace
