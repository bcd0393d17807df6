// Translated programs run headless: the spin cartridge translated into its
// own program ends in the same machine state with idle-loop elision on and
// off, and with it on skips loop iterations. The coverage report: the demo
// cartridge that vask-base carries runs fully static; translated spin misses
// nothing in the cartridge (its interrupts still enter the BIOS, which is
// interpreted); spin on vask-base, which carries another cartridge's
// translation, reports its missed entries and writes a proposal for the
// translator's configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "../session/integration/vask_program_harness.h"
#include "gba/digest.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "runtime/arm_cpu.h"

namespace {

namespace fs = std::filesystem;
using vask_harness::ProgramRun;

struct CartRun {
  ProgramRun run;
  std::vector<uint8_t> state;
  std::vector<uint8_t> iwram;
  std::string coverage;  // the coverage summary file
  fs::path dir;
};

CartRun run_cart(const std::string& program, const std::string& cart, const std::string& name,
                 std::vector<std::string> env = {}) {
  CartRun r;
  r.dir = fs::path(VASK_BINARY_DIR) / "tests" / "translator_features" / "runs" / name;
  fs::remove_all(r.dir);
  fs::create_directories(r.dir);
  const std::string rom = velantric::guestkit::guest_cart_path(cart);
  const std::vector<uint8_t> bytes = vask_harness::read_bytes(rom);
  const std::vector<std::string> args = {program,
                                         "--no-window",
                                         "--frames",
                                         "30",
                                         "--bios-hle",
                                         "--rom",
                                         rom,
                                         "--rom-sha1",
                                         gba::sha1(bytes.data(), bytes.size()).hex(),
                                         "--bios",
                                         velantric::guestkit::guest_bios_path(),
                                         "--save",
                                         (r.dir / "game.sav").string(),
                                         "--dump-state",
                                         (r.dir / "final.gbas").string()};
  // A cache of its own: modules another run compiled would be loaded and
  // counted in this run's coverage.
  env.push_back("VELANTRIC_HEAL_CACHE=" + (r.dir / "heal_cache").string());
  env.push_back("VELANTRIC_IWRAM_DUMP=" + (r.dir / "iwram.bin").string());
  env.push_back("VELANTRIC_COVERAGE_JSON=" + (r.dir / "coverage.json").string());
  env.push_back("VELANTRIC_MISS_FRAG=" + (r.dir / "misses.toml.frag").string());
  r.run = vask_harness::run_program(args, env, r.dir);
  r.state = vask_harness::read_bytes(r.dir / "final.gbas");
  r.iwram = vask_harness::read_bytes(r.dir / "iwram.bin");
  r.coverage = vask_harness::read_text(r.dir / "coverage.json");
  return r;
}

std::vector<uint8_t> section(const std::vector<uint8_t>& state, const char tag[4]) {
  const uint8_t* payload = nullptr;
  size_t size = 0;
  if (!vask_harness::state_section(state, tag, &payload, &size)) return {};
  return std::vector<uint8_t>(payload, payload + size);
}

void expect_passed(const CartRun& r) {
  ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
  const velantric::guestkit::KitRecord record =
      velantric::guestkit::read_kit_record(r.iwram.data(), r.iwram.size());
  EXPECT_TRUE(record.passed()) << record.describe();
}

TEST(TranslatedSpin, ElisionKeepsTheEndStateAndSkipsLoopIterations) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const CartRun on = run_cart(FEAT_SPIN_PROGRAM, "spin", "spin_elision_on");
  const CartRun off =
      run_cart(FEAT_SPIN_PROGRAM, "spin", "spin_elision_off", {"VELANTRIC_IDLE_ELISION=0"});
  expect_passed(on);
  expect_passed(off);
  // The registers, every device and memory, and the cycle and frame counts
  // (the machine record after its first 8 bytes, the session's step count).
  const std::vector<uint8_t> cpu_on = section(on.state, "CPU0");
  const std::vector<uint8_t> cpu_off = section(off.state, "CPU0");
  ASSERT_GE(cpu_on.size(), sizeof(ArmCpuState));
  ASSERT_GE(cpu_off.size(), sizeof(ArmCpuState));
  EXPECT_TRUE(std::equal(cpu_on.begin(), cpu_on.begin() + sizeof(ArmCpuState), cpu_off.begin()));
  const std::vector<uint8_t> meta_on = section(on.state, "META");
  const std::vector<uint8_t> meta_off = section(off.state, "META");
  ASSERT_EQ(meta_on.size(), 24u);
  ASSERT_EQ(meta_off.size(), 24u);
  EXPECT_TRUE(std::equal(meta_on.begin() + 8, meta_on.end(), meta_off.begin() + 8))
      << "cycle or frame count";
  EXPECT_TRUE(on.iwram == off.iwram);
  // Only the run with elision skipped anything; its exit report says how much.
  const size_t report = on.run.err.find("[idle] elided ");
  ASSERT_NE(report, std::string::npos) << on.run.err;
  EXPECT_GT(std::stoull(on.run.err.substr(report + 14)), 0u) << on.run.err.substr(report);
  EXPECT_EQ(off.run.err.find("[idle] elided"), std::string::npos) << off.run.err;
}

// Guest addresses of the coverage summary's missed entries.
std::vector<uint32_t> missed_pcs(const std::string& coverage) {
  std::vector<uint32_t> out;
  constexpr std::string_view kKey = "\"pc\":\"0x";
  for (size_t at = coverage.find(kKey); at != std::string::npos;
       at = coverage.find(kKey, at + 1)) {
    const size_t digits = at + kKey.size();
    if (digits + 9 > coverage.size() || coverage[digits + 8] != '"') continue;
    const std::string hex = coverage.substr(digits, 8);
    if (hex.find_first_not_of("0123456789ABCDEF") != std::string::npos) continue;
    out.push_back(static_cast<uint32_t>(std::stoul(hex, nullptr, 16)));
  }
  return out;
}

TEST(CoverageReport, FullyStaticWhenEveryDispatchHitsTranslatedCode) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const CartRun demo = run_cart(FEAT_BASE_PROGRAM, "demo", "demo_coverage");
  ASSERT_EQ(demo.run.exit_code, 0) << demo.run.err;
  EXPECT_NE(demo.run.out.find("self_heal_coverage=FULLY_STATIC dispatch_misses=0 "
                              "interpreted_insns=0 healed_native=0\n"),
            std::string::npos)
      << demo.run.out;
  EXPECT_EQ(demo.run.out.find("bridged 0x"), std::string::npos) << demo.run.out;
  EXPECT_NE(demo.coverage.find("\"coverage\":\"FULLY_STATIC\""), std::string::npos)
      << demo.coverage;
  EXPECT_NE(demo.coverage.find("\"distinct_misses\":0,"), std::string::npos) << demo.coverage;
  EXPECT_NE(demo.coverage.find("\"misses\":[]}"), std::string::npos) << demo.coverage;
  // Nothing to propose, so no proposal file.
  EXPECT_FALSE(fs::exists(demo.dir / "misses.toml.frag"));
}

TEST(CoverageReport, TranslatedSpinMissesNothingInTheCartridge) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const CartRun spin = run_cart(FEAT_SPIN_PROGRAM, "spin", "spin_coverage_translated");
  expect_passed(spin);
  EXPECT_NE(spin.coverage.find("\"code\":\"ZSPE\""), std::string::npos) << spin.coverage;
  for (const uint32_t pc : missed_pcs(spin.coverage)) {
    EXPECT_LT(pc, 0x4000u) << "cartridge code missed at 0x" << std::hex << pc;
  }
}

TEST(CoverageReport, InterpretedCartridgeIsProposedForTheConfiguration) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const CartRun spin = run_cart(FEAT_BASE_PROGRAM, "spin", "spin_coverage_interpreted");
  expect_passed(spin);
  EXPECT_NE(spin.run.out.find("self_heal_coverage=NOT_STATIC dispatch_misses="), std::string::npos)
      << spin.run.out;
  EXPECT_NE(spin.coverage.find("\"coverage\":\"NOT_STATIC\""), std::string::npos);
  const std::vector<uint32_t> missed = missed_pcs(spin.coverage);
  EXPECT_NE(std::find(missed.begin(), missed.end(), 0x08000000u), missed.end()) << spin.coverage;
  const std::string proposal = vask_harness::read_text(spin.dir / "misses.toml.frag");
  EXPECT_EQ(proposal.rfind("# tarsel_master_misses.toml.frag", 0), 0u) << proposal;
  EXPECT_NE(proposal.find("# game:  SPIN\n# code:  ZSPE\n"), std::string::npos) << proposal;
  EXPECT_NE(proposal.find("[[extra_func]]\naddr = 0x08000000\nmode = \"arm\"\n"), std::string::npos)
      << proposal;
}

}  // namespace
