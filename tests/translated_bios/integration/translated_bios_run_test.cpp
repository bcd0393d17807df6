// Runner programs that carry a translated BIOS, against the interpreter: each
// image runs headless once through its runner, with the BIOS image the
// runner's translation was made from, and once through vask-base with every
// instruction interpreted and the same BIOS. The translated run must leave no
// BIOS address to the interpreter, both runs must end in the same machine
// state, and the image's own verdict must be a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "runtime/arm_cpu.h"
#include "vask_program_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace vask_harness;

struct RunSpec {
  std::string name;
  std::string program;
  std::string rom;
  std::string verdict;  // "kit", "jsmolka" or "fuzz"
  std::string bios;
};

std::vector<RunSpec> load_runs() {
  std::vector<RunSpec> out;
  std::ifstream in(VASK_TRANSLATED_BIOS_RUNS);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '|');) f.push_back(part);
    if (f.size() == 5) out.push_back({f[0], f[1], f[2], f[3], f[4]});
  }
  return out;
}

void PrintTo(const RunSpec& spec, std::ostream* os) {
  *os << spec.name;
}

// Where the memories sit in the bus section of a dumped state, and the bus's
// record of its last 32-bit BIOS read after them.
constexpr size_t kEwramAt = 0;
constexpr size_t kIwramAt = 0x40000;
constexpr size_t kLastBiosReadAt = kIwramAt + 0x8000 + 0x400 + 0x18000 + 0x400;

int frames_for(const RunSpec& spec) {
  if (spec.verdict == "fuzz") return 3000;
  if (spec.verdict == "kit") return 300;
  return 120;
}

struct RunOutcome {
  ProgramRun program;
  std::vector<uint8_t> state;
};

RunOutcome run_headless(const std::string& program, const RunSpec& spec, bool interpreted,
                        const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::vector<uint8_t> rom = read_bytes(spec.rom);
  const std::vector<std::string> args = {program,        "--no-window",
                                         "--frames",     std::to_string(frames_for(spec)),
                                         "--rom",        spec.rom,
                                         "--rom-sha1",   gba::sha1(rom.data(), rom.size()).hex(),
                                         "--bios",       spec.bios,
                                         "--save",       (dir / "game.sav").string(),
                                         "--dump-state", (dir / "final.gbas").string(),
                                         "--dump-bmp",   (dir / "final.bmp").string()};
  std::vector<std::string> env = {"VELANTRIC_SELFHEAL_VERBOSE=1", "TARSEL_RTC_EPOCH=1000000000"};
  if (interpreted) env.push_back("VELANTRIC_FORCE_INTERP=1");
  RunOutcome r;
  r.program = run_program(args, env, dir);
  r.state = read_bytes(dir / "final.gbas");
  return r;
}

// The BIOS addresses the translated run left to the interpreter, one line each.
std::string bios_misses(const std::string& err) {
  std::string out;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.find("dispatch miss for pc=0x0000") != std::string::npos) out += line + "\n";
  }
  return out;
}

// The register state a program can observe. The saved copies of the live
// mode's own bank (its R13, R14, and the R8-R12 set that is live) are stale
// storage that depends on how mode switches were carried out, so they are
// cleared; so is the SPSR slot of User/System mode, which does not exist.
std::vector<uint8_t> architectural_registers(const uint8_t* bytes) {
  ArmCpuState cpu;
  std::memcpy(&cpu, bytes, sizeof cpu);
  const uint32_t mode = cpu.cpsr & velantric::cpu::kModeMask;
  const unsigned bank = velantric::cpu::bank_of(mode);
  cpu.banked_r13[bank] = 0;
  cpu.banked_r14[bank] = 0;
  cpu.spsr[0] = 0;
  if (mode == velantric::cpu::kModeFiq) {
    std::fill(std::begin(cpu.fiq_r8_r12), std::end(cpu.fiq_r8_r12), 0u);
  } else {
    std::fill(std::begin(cpu.user_r8_r12), std::end(cpu.user_r8_r12), 0u);
  }
  std::vector<uint8_t> out(sizeof cpu);
  std::memcpy(out.data(), &cpu, sizeof cpu);
  return out;
}

// Every section must agree, apart from what records how the code ran rather
// than the machine: the step count of the session and the bus's last 32-bit
// BIOS read (the interpreter fetches BIOS opcodes through it, translated
// BIOS code fetches nothing, and the guest never sees it).
void expect_same_machine(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (const char* tag : {"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META"}) {
    const uint8_t* pa = nullptr;
    const uint8_t* pb = nullptr;
    size_t na = 0;
    size_t nb = 0;
    ASSERT_TRUE(state_section(a, tag, &pa, &na)) << tag;
    ASSERT_TRUE(state_section(b, tag, &pb, &nb)) << tag;
    ASSERT_EQ(na, nb) << tag;
    std::vector<uint8_t> x(pa, pa + na);
    std::vector<uint8_t> y(pb, pb + nb);
    if (std::strcmp(tag, "META") == 0) {
      ASSERT_GE(na, 8u);
      std::fill_n(x.begin(), 8, 0);
      std::fill_n(y.begin(), 8, 0);
    }
    if (std::strcmp(tag, "CPU0") == 0) {
      // The register image; the shadow call stack after it records host frames.
      ASSERT_GE(na, sizeof(ArmCpuState));
      ASSERT_GE(nb, sizeof(ArmCpuState));
      x = architectural_registers(pa);
      y = architectural_registers(pb);
    }
    if (std::strcmp(tag, "BUS0") == 0) {
      ASSERT_GE(na, kLastBiosReadAt + 4);
      std::fill_n(x.begin() + kLastBiosReadAt, 4, 0);
      std::fill_n(y.begin() + kLastBiosReadAt, 4, 0);
    }
    if (x != y) {
      size_t at = 0;
      while (at < x.size() && x[at] == y[at]) ++at;
      ADD_FAILURE() << "section " << tag << " differs first at byte " << at;
    }
  }
}

void expect_verdict(const RunSpec& spec, const RunOutcome& run, const fs::path& dir) {
  uint32_t r12 = 1;
  const uint8_t* bus = nullptr;
  size_t bus_size = 0;
  ASSERT_TRUE(state_r12(run.state, &r12));
  ASSERT_TRUE(state_section(run.state, "BUS0", &bus, &bus_size));
  ASSERT_GE(bus_size, kIwramAt + 0x8000);
  if (spec.verdict == "kit") {
    const velantric::guestkit::KitRecord record =
        velantric::guestkit::read_kit_record(bus + kIwramAt, 0x8000);
    EXPECT_TRUE(record.passed()) << record.describe();
    EXPECT_EQ(r12, 0u);
  } else if (spec.verdict == "jsmolka") {
    EXPECT_EQ(r12, 0u) << "first failed case " << r12;
    Picture pic;
    static const std::vector<uint32_t> font = load_font();
    EXPECT_TRUE(read_bmp(dir / "final.bmp", &pic) &&
                shows_text(pic, font, "All tests passed", 56, 76))
        << "no \"All tests passed\" on the screen";
  } else if (spec.verdict == "fuzz") {
    const uint8_t* e = bus + kEwramAt;
    const bool stopped = std::memcmp(e, "AAAA", 4) == 0 || std::memcmp(e, "TTTT", 4) == 0;
    EXPECT_FALSE(stopped) << "failure record: "
                          << std::string(reinterpret_cast<const char*>(e + 4),
                                         strnlen(reinterpret_cast<const char*>(e + 4), 16));
    // "End of testing" reaches past the case counter of the first text row.
    Picture pic;
    bool ended = false;
    if (read_bmp(dir / "final.bmp", &pic)) {
      for (uint32_t y = 0; y < 8 && !ended; ++y) {
        for (uint32_t x = 72; x < 112 && !ended; ++x) ended = pic.at(x, y)[0] > 0xC0;
      }
    }
    EXPECT_TRUE(ended) << "still testing at the last frame";
  } else {
    FAIL() << "unknown verdict " << spec.verdict;
  }
}

class TranslatedBiosRunTest : public ::testing::TestWithParam<RunSpec> {};

TEST_P(TranslatedBiosRunTest, FullyStaticBiosSameEndStateAndPasses) {
  const RunSpec& spec = GetParam();
  if (!fs::exists(spec.rom)) GTEST_SKIP() << "image not found: " << spec.rom;
  if (!fs::exists(spec.bios)) GTEST_SKIP() << "BIOS image not found: " << spec.bios;
  if (spec.verdict != "kit" && !fs::exists(fs::path(VASK_TESTROMS_DIR) / "README.md")) {
    GTEST_SKIP() << "public test ROMs not found at " << VASK_TESTROMS_DIR;
  }
  ASSERT_TRUE(fs::exists(spec.program)) << spec.program;
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translated_bios" / "runs" / spec.name;
  const RunOutcome translated = run_headless(spec.program, spec, false, dir / "translated");
  ASSERT_EQ(translated.program.exit_code, 0) << translated.program.err;
  EXPECT_NE(translated.program.out.find("bios_backend=LLE"), std::string::npos);
  EXPECT_EQ(bios_misses(translated.program.err), "");
  const RunOutcome interpreted = run_headless(VASK_BASE_PROGRAM, spec, true, dir / "interpreted");
  ASSERT_EQ(interpreted.program.exit_code, 0) << interpreted.program.err;
  expect_same_machine(translated.state, interpreted.state);
  expect_verdict(spec, translated, dir / "translated");
}

INSTANTIATE_TEST_SUITE_P(Runners, TranslatedBiosRunTest, ::testing::ValuesIn(load_runs()),
                         [](const ::testing::TestParamInfo<RunSpec>& info) {
                           return info.param.name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TranslatedBiosRunTest);

// Without the public test ROMs the cult BIOS and ROM runners are not built;
// say so instead of passing silently.
TEST(TranslatedBiosRuns, PublicRomsPresent) {
  if (!fs::exists(fs::path(VASK_TESTROMS_DIR) / "bios" / "open-bios-cult.bin")) {
    GTEST_SKIP() << "public test ROMs not found at " << VASK_TESTROMS_DIR
                 << ": the second open BIOS and the public CPU ROMs are not checked";
  }
  bool cult = false;
  for (const RunSpec& spec : load_runs()) cult = cult || spec.name.rfind("cult_", 0) == 0;
  EXPECT_TRUE(cult) << "the test ROMs exist but no runner with the second open BIOS was built "
                       "(reconfigure the build)";
}

}  // namespace
