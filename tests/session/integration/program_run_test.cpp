// Whole runs of vask-base, headless, on the public test ROMs that report a
// verdict and on the kit's cartridges, once with the open BIOS serving the
// software interrupts and once with the high-level services. Each run dumps
// its final state and picture; the verdict is read from both.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

#ifndef VASK_BASE_PROGRAM
// Lets the file compile when the build does not name the program; the tests then skip. One check
// guards both names, so a build that defines the program must define the ROM path too.
#define VASK_BASE_PROGRAM ""
#define VASK_BASE_ROM_PATH ""
#endif

enum class Verdict {
  kJsmolka,  // r12 = 0 and "All tests passed" on screen
  kKit,      // the kit's result record passed and r12 = 0
  kPicture,  // the demo game: its title screen, no verdict
};

struct RunCase {
  std::string name;
  fs::path rom;
  Verdict verdict;
  int frames;
  // Adds --bios-hle to the command line, so that software interrupts are served by the high-level
  // services.
  bool hle;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of RunCase.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name << (c.hle ? " (high-level BIOS services)" : " (open BIOS)");
}

// gtest requires unique parameter names made of letters, digits and underscores. The suffix keeps
// the two BIOS modes of one cartridge apart, as in jsmolka_arm_hle and jsmolka_arm_open_bios. The
// run's folder takes the same name.
std::string case_name(const ::testing::TestParamInfo<RunCase>& info) {
  std::string name = info.param.name + (info.param.hle ? "_hle" : "_open_bios");
  for (char& c : name) {
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Gives 8 + 4 + 1 = 13 cartridges for each BIOS mode, 26 cases. gtest asks for the list while
// registering tests, so nothing here checks whether a ROM exists; the test body does that and
// skips.
std::vector<RunCase> all_cases() {
  const fs::path roms = fs::path(VASK_TESTROMS_DIR) / "jsmolka";
  const std::vector<std::pair<std::string, std::string>> jsmolka = {
      {"arm", "arm/arm.gba"},
      {"thumb", "thumb/thumb.gba"},
      {"memory", "memory/memory.gba"},
      {"nes", "nes/nes.gba"},
      {"save_none", "save/none.gba"},
      {"save_sram", "save/sram.gba"},
      {"save_flash64", "save/flash64.gba"},
      {"save_flash128", "save/flash128.gba"},
  };
  std::vector<RunCase> cases;
  for (bool hle : {false, true}) {
    for (const auto& [name, file] : jsmolka) {
      cases.push_back({"jsmolka_" + name, roms / file, Verdict::kJsmolka, 120, hle});
    }
    for (const char* cart : {"cpu_arm", "cpu_thumb", "swi_irq", "ram_code"}) {
      cases.push_back({std::string("kit_") + cart, velantric::guestkit::guest_cart_path(cart),
                       Verdict::kKit, 300, hle});
    }
    cases.push_back(
        {"kit_demo", velantric::guestkit::guest_cart_path("demo"), Verdict::kPicture, 120, hle});
  }
  return cases;
}

class ProgramRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRunTest, HeadlessRunGivesTheVerdict) {
  const RunCase& c = GetParam();
  if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
    GTEST_SKIP() << "vask-base is not part of this build";
  }
  if (c.verdict == Verdict::kJsmolka && !fs::exists(c.rom)) {
    GTEST_SKIP() << "public test ROMs not found at " << VASK_TESTROMS_DIR;
  }
  if (c.verdict != Verdict::kJsmolka) VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(fs::exists(c.rom)) << c.rom;
  // Where this machine knowingly differs from what a cartridge checks.
  static const std::pair<const char*, const char*> kKnownDifferences[] = {
      {"jsmolka_memory",
       "expects VRAM 0x06018000-0x0601FFFF to mirror 0x06010000-0x06017FFF; "
       "this machine leaves it empty"},
      {"jsmolka_nes", "runs code from VRAM above 96 KiB, which this machine leaves empty"},
  };
  // The comparison uses the name without the BIOS mode, so a listed cartridge is skipped in both
  // of its runs.
  for (const auto& [name, why] : kKnownDifferences) {
    if (c.name == name) GTEST_SKIP() << "known difference: " << why;
  }

  // case_name reads only the parameter, so the index 0 is a filler. A folder for each case keeps
  // runs from overwriting each other's save and dumps.
  const fs::path dir = fs::temp_directory_path() / "vask_program_runs" / case_name({c, 0});
  // Old output has to go first: a dump left by an earlier run could otherwise be read as the
  // result of this one.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<uint8_t> rom = read_bytes(c.rom);
  // The program accepts by default only the cartridge it was built for, so each image is passed
  // together with its own digest.
  const std::string sha1 = gba::sha1(rom.data(), rom.size()).hex();
  std::vector<std::string> args = {VASK_BASE_PROGRAM, "--no-window",
                                   "--frames",        std::to_string(c.frames),
                                   "--rom",           c.rom.string(),
                                   "--rom-sha1",      sha1,
                                   "--bios",          velantric::guestkit::guest_bios_path(),
                                   "--save",          (dir / "game.sav").string(),
                                   "--dump-state",    (dir / "final.gbas").string(),
                                   "--dump-bmp",      (dir / "final.bmp").string()};
  if (c.hle) args.push_back("--bios-hle");
  const ProgramRun run =
      run_program(args, {"VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string()}, dir);
  // Fatal, since everything below reads files that the run writes.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("bounded_run "), std::string::npos) << run.out;

  // Starts at a value that is not a pass, because 0 in r12 means that no case failed.
  uint32_t r12 = 0xFFFFFFFF;
  ASSERT_TRUE(state_r12(read_bytes(dir / "final.gbas"), &r12)) << "no CPU state in the dump";
  Picture pic;
  ASSERT_TRUE(read_bmp(dir / "final.bmp", &pic));
  // The size must be right before any pixel is looked at: the checks below use fixed positions
  // such as (235, 130).
  ASSERT_EQ(pic.width, 240u);
  ASSERT_EQ(pic.height, 160u);

  switch (c.verdict) {
    case Verdict::kJsmolka: {
      EXPECT_EQ(r12, 0u) << "first failed case " << r12;
      const std::vector<uint32_t> font = load_font();
      ASSERT_FALSE(font.empty()) << "verdict font missing";
      // The register and the screen are checked separately, so a cartridge that passes but draws
      // wrongly still fails. The search for the failure text runs only when this check fails, to
      // word the message.
      EXPECT_TRUE(shows_text(pic, font, "All tests passed", 56, 76))
          << (shows_text(pic, font, "Failed test", 60, 76) ? "the screen shows a failed test"
                                                           : "no verdict on the screen");
      break;
    }
    case Verdict::kKit: {
      const std::vector<uint8_t> iwram = read_bytes(dir / "iwram.bin");
      // 32 KiB, the whole internal work RAM, which the program writes to the path given in
      // VELANTRIC_IWRAM_DUMP.
      ASSERT_EQ(iwram.size(), 32768u) << run.err;
      const velantric::guestkit::KitRecord record =
          velantric::guestkit::read_kit_record(iwram.data(), iwram.size());
      EXPECT_TRUE(record.passed()) << record.describe();
      // First that the register and the record in memory agree, then that both mean success. A
      // failing case thus reads differently from two reports that contradict each other.
      EXPECT_EQ(r12, record.first_failure);
      EXPECT_EQ(r12, 0u);
      break;
    }
    case Verdict::kPicture: {
      // The title over the game's layers: opposite corners differ and the
      // middle is neither black nor white.
      const uint8_t* top_left = pic.at(4, 4);
      const uint8_t* bottom_right = pic.at(235, 130);
      const uint8_t* middle = pic.at(120, 80);
      // One differing colour channel is enough for the corners to count as different.
      EXPECT_FALSE(top_left[0] == bottom_right[0] && top_left[1] == bottom_right[1] &&
                   top_left[2] == bottom_right[2]);
      // White means all three channels above 0xC0, and black all three at 0; a strong single
      // colour such as (255, 0, 0) passes both checks.
      EXPECT_FALSE(middle[0] > 0xC0 && middle[1] > 0xC0 && middle[2] > 0xC0);
      EXPECT_FALSE(middle[0] == 0 && middle[1] == 0 && middle[2] == 0);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramRunTest, ::testing::ValuesIn(all_cases()), case_name);

// The program carries the digest of the cartridge it was built for: that
// image starts without --rom-sha1, any other image is refused.
TEST(ProgramEntry, KnowsTheDigestOfItsOwnCartridge) {
  if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
    GTEST_SKIP() << "vask-base is not part of this build";
  }
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path dir = fs::temp_directory_path() / "vask_program_runs" / "program_entry";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string own = velantric::guestkit::guest_cart_path("demo");
  const std::string other = velantric::guestkit::guest_cart_path("cpu_arm");
  const std::vector<uint8_t> own_bytes = read_bytes(own);
  const std::string own_sha1 = gba::sha1(own_bytes.data(), own_bytes.size()).hex();
  // Leaves out --rom-sha1 on purpose, so that the digest built into the program decides.
  auto run_on = [&](const std::string& rom) {
    return run_program({VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--rom", rom, "--bios",
                        velantric::guestkit::guest_bios_path(), "--save",
                        (dir / "game.sav").string(), "--dump-bmp", (dir / "out.bmp").string()},
                       {}, dir);
  };
  // The built-in digest belongs to whatever image the build was given. With another cartridge the
  // first run would be refused, and the test would say nothing about the demo.
  if (fs::path(VASK_BASE_ROM_PATH) != fs::path(own)) {
    GTEST_SKIP() << "vask-base is built for another cartridge image: " << VASK_BASE_ROM_PATH;
  }
  ProgramRun run = run_on(own);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("rom_loaded sha1=" + own_sha1), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bounded_run "), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(dir / "out.bmp"));

  run = run_on(other);
  // Only the exit code and the message are checked here; out.bmp still exists from the first run
  // in the same folder.
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("ROM SHA-1 mismatch: got "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" expected " + own_sha1), std::string::npos) << run.err;
}

// The program carries the translation of the open BIOS and expects that
// image: it starts without a warning, while another BIOS image starts with
// the warning and its digest.
TEST(ProgramEntry, ExpectsTheBiosItCarriesTheTranslationOf) {
  if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
    GTEST_SKIP() << "vask-base is not part of this build";
  }
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path dir = fs::temp_directory_path() / "vask_program_runs" / "bios_digest";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string rom = velantric::guestkit::guest_cart_path("demo");
  const std::vector<uint8_t> rom_bytes = read_bytes(rom);
  const std::string rom_sha1 = gba::sha1(rom_bytes.data(), rom_bytes.size()).hex();
  std::vector<uint8_t> other = read_bytes(velantric::guestkit::guest_bios_path());
  ASSERT_EQ(other.size(), 16384u);
  // The last of the 16,384 bytes. XOR with 0xFF always changes a byte, so the digest is sure to
  // differ.
  other[0x3FFF] ^= 0xFF;  // past the code: the same BIOS under another digest
  const fs::path other_path = dir / "other_bios.bin";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the program opens it.
  std::ofstream(other_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  const std::string warning = "This is not the recompiled-against image";
  auto run_with = [&](const std::string& bios) {
    // The ROM digest is given explicitly, so this test works whichever cartridge the program was
    // built for.
    return run_program({VASK_BASE_PROGRAM, "--no-window", "--frames", "1", "--rom", rom,
                        "--rom-sha1", rom_sha1, "--bios", bios, "--save",
                        (dir / "game.sav").string()},
                       {}, dir);
  };
  ProgramRun run = run_with(velantric::guestkit::guest_bios_path());
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find(warning), std::string::npos) << run.err;

  run = run_with(other_path.string());
  // Unlike a wrong ROM, a different BIOS does not stop the program: the exit code stays 0 and only
  // the error output changes.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find(warning), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(gba::sha1(other.data(), other.size()).hex()), std::string::npos)
      << run.err;
}

// The game opts in to higher internal resolutions: a run at 2 starts, names
// the high-resolution sampler and ends with the presentation line.
TEST(ProgramEntry, RunsAtAHigherInternalResolution) {
  if (std::string(VASK_BASE_PROGRAM).empty() || !fs::exists(VASK_BASE_PROGRAM)) {
    GTEST_SKIP() << "vask-base is not part of this build";
  }
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path dir = fs::temp_directory_path() / "vask_program_runs" / "internal_resolution";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string rom = velantric::guestkit::guest_cart_path("demo");
  const std::vector<uint8_t> rom_bytes = read_bytes(rom);
  const ProgramRun run = run_program(
      {VASK_BASE_PROGRAM, "--no-window", "--frames", "2", "--internal-resolution", "2", "--rom",
       rom, "--rom-sha1", gba::sha1(rom_bytes.data(), rom_bytes.size()).hex(), "--bios",
       velantric::guestkit::guest_bios_path(), "--save", (dir / "game.sav").string()},
      {}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("hd_sampler_backend=none"), std::string::npos) << run.out;
  // 240x160 doubled is 480x320. The leading line break ties the match to the start of a line.
  EXPECT_NE(run.out.find("\npresentation scale=2 effective=480x320 "), std::string::npos)
      << run.out;
  // The line break after the 0 makes it the whole value and the end of its line.
  EXPECT_NE(run.out.find(" hd_presented=0\n"), std::string::npos) << run.out;
}

}  // namespace
