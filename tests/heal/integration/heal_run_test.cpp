// The heal cartridge through its translated runner: code the translation
// missed runs in the interpreter until a module for it is ready, then
// natively, and the next session loads that module from the cache at start.
// Every run must pass the cartridge's own checks and leave the same
// fingerprint stream as a run that interprets everything.
//
// The first test makes sure the hidden entries are misses in this runner: a
// finder that learns to find one fails here, not silently in the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "guest_paths.h"
#include "kit_record.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
using vask_program::ProgramRun;

// The symbol is looked up in the cartridge's symbol file; thumb only selects the word "(thumb)" or
// "(arm)" that healed_line() expects in the log.
struct Hidden {
  const char* symbol;
  bool thumb;
};
// Every entry must be in the symbol file, or SetUp() fails. The cold run test also expects at
// least three cached modules, one for each entry here, so that bound has to move with this table.
const Hidden kHidden[] = {
    {"heal_arm_mix", false},
    {"heal_thumb_mix", true},
    {"heal_arm_fold", false},
};

// Uses eight upper-case digits with leading zeros because the result is searched for as plain text
// in the log and the coverage file: 0x8000400 must read "0x08000400" to match. The text and its
// terminator take 11 of the 16 bytes.
std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// What one finished runner process left behind. run() fills it without judging the exit code, so a
// test asserts program.exit_code before it looks at the record.
struct HealRun {
  ProgramRun program;
  velantric::guestkit::KitRecord record;
  std::string coverage;
  std::vector<uint8_t> fingerprints;
};

// The coverage row of one address: {"healed": ..., "native_calls": ...}.
struct Row {
  // Stays false when the address has no row at all, which the warm run expects and which differs
  // from a row that is present but not healed.
  bool found = false;
  bool healed = false;
  unsigned long long native_calls = 0;
};
// Finds the row by text search instead of parsing JSON. It relies on "pc" being the first key, on
// no spaces around the colons, and on a row holding no nested object, since the row is cut at the
// first closing brace.
Row coverage_row(const std::string& json, uint32_t pc) {
  Row r;
  const size_t at = json.find("{\"pc\":\"" + hex8(pc) + "\"");
  if (at == std::string::npos) return r;
  const std::string row = json.substr(at, json.find('}', at) - at);
  r.found = true;
  r.healed = row.find("\"healed\":true") != std::string::npos;
  const size_t calls = row.find("\"native_calls\":");
  // 15 is the length of the key with its quotes and colon, so the number starts right there;
  // stoull stops at the first character that is not a digit, and "native_calls":42, gives 42.
  if (calls != std::string::npos) r.native_calls = std::stoull(row.substr(calls + 15));
  return r;
}

// Moves on by one character after a hit, so overlapping matches count as well: "aa" is found twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HealRunTest : public ::testing::Test {
 protected:
  std::map<std::string, uint32_t> symbols;
  std::string sha1;  // the cache folder below the base: cartridge, then BIOS

  void SetUp() override {
    VASK_REQUIRE_GUEST_PROGRAMS();
    if (!fs::exists(VASK_TRANSLATED_HEAL)) GTEST_SKIP() << "the kit_heal runner is not built";
    symbols = vask_program::read_symbols(velantric::guestkit::guest_cart_path("heal", ".sym"));
    // at() reads the map with map::at, which throws for an unknown name; asserting here names the
    // missing symbol before any runner is started.
    for (const Hidden& h : kHidden) ASSERT_TRUE(symbols.count(h.symbol)) << h.symbol;
    const std::vector<uint8_t> rom =
        vask_program::read_bytes(velantric::guestkit::guest_cart_path("heal"));
    sha1 = gba::sha1(rom.data(), rom.size()).hex();
    const std::vector<uint8_t> bios =
        vask_program::read_bytes(velantric::guestkit::guest_bios_path());
    // The cartridge's cache folder, below it the BIOS image's.
    sha1 += "/bios-" + gba::sha1(bios.data(), bios.size()).hex().substr(0, 16);
  }

  // The folder is named after the test and the run, and is emptied first, so a dump left by an
  // earlier session cannot be read as the result of a run that wrote nothing.
  static fs::path out_dir(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "heal" / "out" /
                         (std::string(info->name()) + "." + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }
  // A fresh, private cache folder for one test.
  static std::string fresh_cache() {
    // The folder is named after the test alone, so a second call in the same test deletes what the
    // first one collected. A cold and a warm run that belong together must share the result of one
    // call.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "heal" / "cache" / info->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir.string();
  }

  HealRun run(const std::string& name, std::vector<std::string> env) const {
    const fs::path dir = out_dir(name);
    std::vector<std::string> args =
        vask_program::base_run_args(velantric::guestkit::guest_cart_path("heal"),
                                    velantric::guestkit::guest_bios_path(), 30, dir);
    // base_run_args() supplies the whole command line; only the program is swapped for the
    // translated heal runner, and the other arguments stay as they are.
    args[0] = VASK_TRANSLATED_HEAL;
    env.push_back("VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string());
    env.push_back("VELANTRIC_COVERAGE_JSON=" + (dir / "coverage.json").string());
    env.push_back("VELANTRIC_MISS_FRAG=" + (dir / "misses.toml.frag").string());
    // The fingerprint of every instruction, when the test asks for them.
    env.push_back("VELANTRIC_FP_SAVE=" + (dir / "fingerprints.bin").string());
    HealRun r;
    r.program = vask_program::run_program(args, env, dir);
    const std::vector<uint8_t> iwram = vask_program::read_bytes(dir / "iwram.bin");
    r.record = velantric::guestkit::read_kit_record(iwram.data(), iwram.size());
    r.coverage = vask_program::read_text(dir / "coverage.json");
    r.fingerprints = vask_program::read_bytes(dir / "fingerprints.bin");
    return r;
  }

  // Bit 0 of a symbol marks Thumb code and is not part of the instruction address, so 0x08000401
  // becomes 0x08000400, the form the log and the coverage rows use.
  uint32_t at(const Hidden& h) const { return symbols.at(h.symbol) & ~1u; }
  // Gives, for example, "self_heal: HEALED 0x08000400 (thumb) -> native via gcc". The cold run
  // counts this text and the warm run requires its absence, so a change of wording in the runner
  // has to be followed here, or the absence check would pass for nothing.
  std::string healed_line(const Hidden& h, const char* backend) const {
    return "self_heal: HEALED " + hex8(at(h)) + " (" + (h.thumb ? "thumb" : "arm") +
           ") -> native via " + backend;
  }
  // The newline at the end closes the number: without it an expected warm_loaded=3 would also
  // match 30. The folder spelled here must stay the same as the one the cold run test hands to
  // modules_in().
  std::string start_line(const std::string& cache, const char* backend, int warm) const {
    return "self_heal_recompile=ENABLED backend=" + std::string(backend) + " cache=\"" + cache +
           "/" + sha1 + "/" + backend +
           "/linux-x64/abi7-ram3\" warm_loaded=" + std::to_string(warm) + "\n";
  }
  // Looks at one folder level only and adds 1 for each .so file; a folder that was never created
  // counts as 0 modules.
  static int modules_in(const std::string& folder) {
    int n = 0;
    if (!fs::exists(folder)) return 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ".so";
    return n;
  }
};

TEST_F(HealRunTest, HiddenEntriesAreMissesAndTheCartridgePassesWithSelfHealOff) {
  const HealRun r = run("off", {"VELANTRIC_SELFHEAL_RECOMPILE=off"});
  ASSERT_EQ(r.program.exit_code, 0) << r.program.err;
  EXPECT_NE(r.program.out.find("self_heal_recompile=DISABLED (VELANTRIC_SELFHEAL_RECOMPILE=0 - "
                               "pure Stage-1 interpreter bridge this session)\n"),
            std::string::npos)
      << r.program.out;
  EXPECT_TRUE(r.record.passed()) << r.record.describe();
  const std::vector<uint8_t> rom =
      vask_program::read_bytes(velantric::guestkit::guest_cart_path("heal"));
  for (const Hidden& h : kHidden) {
    // Searches for both forms of a pointer to the function, with bit 0 clear and set, as
    // little-endian bytes at any alignment: 0x08000401 is looked for as 01 04 00 08. A pointer
    // stored whole would give a finder an easy way to the entry.
    for (const uint32_t word : {at(h), at(h) | 1u}) {
      const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16),
                                uint8_t(word >> 24)};
      EXPECT_EQ(std::search(rom.begin(), rom.end(), bytes, bytes + 4), rom.end())
          << h.symbol << " appears whole in the image";
    }
    const Row row = coverage_row(r.coverage, at(h));
    EXPECT_TRUE(row.found) << h.symbol << " is no miss in this runner: " << r.coverage;
    EXPECT_FALSE(row.healed) << h.symbol;
  }
}

TEST_F(HealRunTest, ColdRunHealsEachHiddenFunctionAndTheWarmRunLoadsThem) {
  for (const char* backend : {"gcc", "tcc"}) {
    // Each backend starts from an emptied cache, so modules built by gcc cannot help the tcc
    // round.
    SCOPED_TRACE(backend);
    const std::string cache = fresh_cache();
    const std::string backend_env = std::string("VELANTRIC_HEAL_BACKEND=") + backend;
    const HealRun cold = run(std::string("cold_") + backend,
                             {"VELANTRIC_HEAL_CACHE=" + cache, backend_env,
                              "VELANTRIC_SELFHEAL_VERBOSE=1", "VELANTRIC_SYNC_OVERLAY_HEAL=1"});
    ASSERT_EQ(cold.program.exit_code, 0) << cold.program.err;
    EXPECT_NE(cold.program.out.find(start_line(cache, backend, 0)), std::string::npos)
        << cold.program.out;
    EXPECT_TRUE(cold.record.passed()) << cold.record.describe();
    for (const Hidden& h : kHidden) {
      // Exactly one line: none means the miss was not healed, two would mean the same entry was
      // healed again.
      EXPECT_EQ(occurrences(cold.program.err, healed_line(h, backend)), 1u) << h.symbol << "\n"
                                                                            << cold.program.err;
      // Being marked healed is not enough; a native call count above zero shows that later calls
      // went into the module.
      const Row row = coverage_row(cold.coverage, at(h));
      EXPECT_TRUE(row.healed) << h.symbol << ": " << cold.coverage;
      EXPECT_GT(row.native_calls, 0u) << h.symbol;
    }

    const int cached = modules_in(cache + "/" + sha1 + "/" + backend + "/linux-x64/abi7-ram3");
    // Other code may be healed too, so only a lower bound is fixed. The actual count is then what
    // the warm run must report as loaded.
    EXPECT_GE(cached, 3);
    const HealRun warm =
        run(std::string("warm_") + backend,
            {"VELANTRIC_HEAL_CACHE=" + cache, backend_env, "VELANTRIC_SELFHEAL_VERBOSE=1"});
    ASSERT_EQ(warm.program.exit_code, 0) << warm.program.err;
    EXPECT_NE(warm.program.out.find(start_line(cache, backend, cached)), std::string::npos)
        << warm.program.out;
    EXPECT_TRUE(warm.record.passed()) << warm.record.describe();
    // Loaded at start, the hidden functions never miss.
    EXPECT_NE(warm.coverage.find("\"healed_native\":" + std::to_string(cached) + ","),
              std::string::npos)
        << warm.coverage;
    for (const Hidden& h : kHidden) {
      // The verbose switch is set for the warm run as well, as it was when the cold run printed
      // these lines. Having neither a log line nor a coverage row shows that the entry was known
      // before it was first called.
      EXPECT_EQ(warm.program.err.find(healed_line(h, backend)), std::string::npos) << h.symbol;
      EXPECT_FALSE(coverage_row(warm.coverage, at(h)).found) << h.symbol;
    }
  }
}

TEST_F(HealRunTest, RamCodeIsHealedBeforeAndAfterItsRewrite) {
  const HealRun r = run("ram", {"VELANTRIC_HEAL_CACHE=" + fresh_cache(),
                                "VELANTRIC_RAM_OVERLAY_HEAL=1", "VELANTRIC_SELFHEAL_VERBOSE=1"});
  ASSERT_EQ(r.program.exit_code, 0) << r.program.err;
  EXPECT_TRUE(r.record.passed()) << r.record.describe();
  // The address stays the same across the rewrite, so the same line is expected twice, once for
  // each content of the routine. It stops before the backend, which this test does not choose.
  const std::string line = "self_heal: HEALED RAM " + hex8(symbols.at("ram_routine")) + " (arm)";
  EXPECT_EQ(occurrences(r.program.err, line), 2u) << r.program.err;
}

TEST_F(HealRunTest, HealedRunsLeaveTheInterpretersFingerprints) {
  const std::string trace = "VELANTRIC_INSN_TRACE=1";
  const HealRun interpreted =
      run("interp", {"VELANTRIC_HEAL_CACHE=" + fresh_cache(), trace, "VELANTRIC_FORCE_INTERP=1"});
  ASSERT_EQ(interpreted.program.exit_code, 0) << interpreted.program.err;
  ASSERT_TRUE(interpreted.record.passed()) << interpreted.record.describe();
  // Two empty streams would compare equal, so without this check a trace that was never written
  // would let all cases below pass.
  ASSERT_FALSE(interpreted.fingerprints.empty());

  struct Case {
    const char* name;
    const char* backend;
    const char* extra;  // the cold run's switch
  };
  const Case cases[] = {
      {"gcc", "gcc", "VELANTRIC_SYNC_OVERLAY_HEAL=1"},
      {"tcc", "tcc", "VELANTRIC_SYNC_OVERLAY_HEAL=1"},
      {"ram", "gcc", "VELANTRIC_RAM_OVERLAY_HEAL=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built once per case because fresh_cache() empties the folder on each call; the cold and the
    // warm run then share one cache path, and only the cold run gets the extra switch.
    const std::vector<std::string> env = {"VELANTRIC_HEAL_CACHE=" + fresh_cache() + "/" + c.name,
                                          std::string("VELANTRIC_HEAL_BACKEND=") + c.backend,
                                          trace};
    std::vector<std::string> cold_env = env;
    cold_env.push_back(c.extra);
    const HealRun cold = run(std::string("cold_") + c.name, cold_env);
    const HealRun warm = run(std::string("warm_") + c.name, env);
    for (const HealRun* r : {&cold, &warm}) {
      ASSERT_EQ(r->program.exit_code, 0) << r->program.err;
      EXPECT_TRUE(r->record.passed()) << r->record.describe();
      // Compared inside EXPECT_TRUE so that a mismatch does not print the contents of both byte
      // streams.
      EXPECT_TRUE(r->fingerprints == interpreted.fingerprints);
      // Native code did run.
      EXPECT_EQ(r->program.out.find("native_calls=0 "), std::string::npos) << r->program.out;
    }
  }
}

}  // namespace
