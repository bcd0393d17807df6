// Translated runner programs against the interpreter: each image runs
// headless once through its own translated runner and once through vask-base,
// which interprets every image other than its own cartridge. The two runs must
// end in the same machine state (registers, cycles, memory) and reach the
// same verdict; a kit cartridge must also pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "runtime/arm_cpu.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "../../support/program_copy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct RunSpec {
  std::string name;
  std::string program;
  std::string rom;
  std::string verdict;  // "kit", "r12" or "spin" (see cmake/TranslatedRunners.cmake)
};

std::vector<RunSpec> load_runs() {
  std::vector<RunSpec> out;
  std::ifstream in(VASK_TRANSLATED_RUNS);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream s(line);
    for (std::string part; std::getline(s, part, '|');) f.push_back(part);
    // Runners built only for the conformance suite are not compared here.
    if (f.size() == 4 && f[3] != "-") out.push_back({f[0], f[1], f[2], f[3]});
  }
  return out;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Starts the program with an argument vector (no shell) and waits for it,
// from a copy in `dir`/program (what it writes beside itself stays there).
int run_program(std::vector<std::string> args, const std::vector<std::string>& env_add,
                const fs::path& dir) {
  if (!args.empty()) args[0] = test_support::program_copy(args[0], dir / "program");
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env_add;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELANTRIC_", 10) != 0 && std::strncmp(*e, "TARSEL_RTC", 10) != 0) {
      env_strings.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// r12 of the CPU section of a "GBAS" container; false when there is none.
bool state_r12(const std::vector<uint8_t>& state, uint32_t* r12) {
  if (state.size() < 52 || std::memcmp(state.data(), "GBAS", 4) != 0) return false;
  const uint32_t sections = le32(&state[48]);
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= state.size(); ++i) {
    const uint32_t tag = le32(&state[at]);
    const uint32_t length = le32(&state[at + 4]);
    if (tag == le32(reinterpret_cast<const uint8_t*>("CPU0")) && length >= 16 * 4 &&
        at + 8 + length <= state.size()) {
      *r12 = le32(&state[at + 8 + 12 * 4]);
      return true;
    }
    at += 8 + size_t{length};
  }
  return false;
}

// The sections of a "GBAS" container by tag.
std::map<uint32_t, std::vector<uint8_t>> state_sections(const std::vector<uint8_t>& state) {
  std::map<uint32_t, std::vector<uint8_t>> out;
  if (state.size() < 52 || std::memcmp(state.data(), "GBAS", 4) != 0) return out;
  const uint32_t sections = le32(&state[48]);
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= state.size(); ++i) {
    const uint32_t tag = le32(&state[at]);
    const uint32_t length = le32(&state[at + 4]);
    if (at + 8 + length > state.size()) break;
    out[tag].assign(state.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    state.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
    at += 8 + size_t{length};
  }
  return out;
}

// Where the bus section keeps its last 32-bit BIOS read: after EWRAM, IWRAM,
// palette RAM, VRAM and OAM.
constexpr size_t kBusLastBiosReadAt = 0x40000 + 0x8000 + 0x400 + 0x18000 + 0x400;

uint32_t tag_of(const char* text) {
  return le32(reinterpret_cast<const uint8_t*>(text));
}

// What must agree between the two runs: every machine section, the register
// image of the CPU section and the cycle and frame counts. The session's step
// count and the shadow call stack record how the code ran (translated
// functions call each other directly; the interpreter keeps no host frames),
// not the machine, so they are left out.
void expect_same_machine(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::map<uint32_t, std::vector<uint8_t>> sa = state_sections(a);
  std::map<uint32_t, std::vector<uint8_t>> sb = state_sections(b);
  ASSERT_FALSE(sa.empty());
  ASSERT_EQ(sa.size(), sb.size());
  const uint32_t cpu = tag_of("CPU0");
  const uint32_t meta = tag_of("META");
  for (auto& [tag, bytes] : sa) {
    std::vector<uint8_t>& other = sb[tag];
    const std::string name(reinterpret_cast<const char*>(&tag), 4);
    if (tag == cpu) {
      ASSERT_GE(bytes.size(), sizeof(uint32_t) * 37);
      ASSERT_GE(other.size(), sizeof(uint32_t) * 37);
      const size_t regs = sizeof(ArmCpuState);
      EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + regs, other.begin())) << name;
    } else if (tag == meta) {
      ASSERT_EQ(bytes.size(), 24u);
      ASSERT_EQ(other.size(), 24u);
      EXPECT_TRUE(std::equal(bytes.begin() + 8, bytes.end(), other.begin() + 8))
          << "cycle or frame count";
    } else if (tag == tag_of("BUS0") && bytes.size() == other.size() &&
               bytes.size() >= kBusLastBiosReadAt + 4) {
      // The bus's record of its last 32-bit BIOS read tells how BIOS code
      // ran: the interpreter fetches the BIOS's ARM opcodes through it, the
      // translated BIOS fetches nothing. The guest never reads it.
      std::vector<uint8_t> x = bytes;
      std::vector<uint8_t> y = other;
      std::fill_n(x.begin() + kBusLastBiosReadAt, 4, 0);
      std::fill_n(y.begin() + kBusLastBiosReadAt, 4, 0);
      EXPECT_TRUE(x == y) << "section " << name;
    } else {
      EXPECT_TRUE(bytes == other) << "section " << name;
    }
  }
}

struct RunResult {
  int exit_code = -1;
  std::vector<uint8_t> state;
  std::vector<uint8_t> iwram;
};

RunResult run_headless(const std::string& program, const RunSpec& spec, const fs::path& dir,
                       int frames = 120, const std::vector<std::string>& extra_env = {}) {
  fs::create_directories(dir);
  const std::vector<uint8_t> rom = read_bytes(spec.rom);
  const std::string sha1 = gba::sha1(rom.data(), rom.size()).hex();
  const std::vector<std::string> args = {program,
                                         "--no-window",
                                         "--frames",
                                         std::to_string(frames),
                                         "--rom",
                                         spec.rom,
                                         "--rom-sha1",
                                         sha1,
                                         "--bios",
                                         velantric::guestkit::guest_bios_path(),
                                         "--save",
                                         (dir / "game.sav").string(),
                                         "--dump-state",
                                         (dir / "final.gbas").string(),
                                         "--dump-bmp",
                                         (dir / "final.bmp").string()};
  RunResult r;
  // The cartridge clock is pinned: both runs must see the same time.
  std::vector<std::string> env = {"VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string(),
                                  "TARSEL_RTC_EPOCH=1000000000"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  r.exit_code = run_program(args, env, dir);
  r.state = read_bytes(dir / "final.gbas");
  r.iwram = read_bytes(dir / "iwram.bin");
  return r;
}

// The records of a "GFP1" fingerprint file: 16-byte header ("GFP1", record
// size, record count), then one 80-byte record per executed instruction.
struct Fingerprints {
  std::vector<uint8_t> bytes;
  uint64_t count = 0;
  const uint8_t* record(uint64_t i) const { return bytes.data() + 16 + i * 80; }
};

bool load_fingerprints(const fs::path& path, Fingerprints* out) {
  out->bytes = read_bytes(path);
  const std::vector<uint8_t>& b = out->bytes;
  if (b.size() < 16 || std::memcmp(b.data(), "GFP1", 4) != 0 || le32(&b[4]) != 80) return false;
  out->count = uint64_t{le32(&b[8])} | uint64_t{le32(&b[12])} << 32;
  return b.size() >= 16 + out->count * 80;
}

std::string describe_fingerprint(const uint8_t* rec) {
  char line[512];
  const uint64_t cycles = uint64_t{le32(rec)} | uint64_t{le32(rec + 4)} << 32;
  int n = std::snprintf(line, sizeof line, "cycles=%llu pc=0x%08X cpsr=0x%08X",
                        static_cast<unsigned long long>(cycles), le32(rec + 8), le32(rec + 12));
  for (int r = 0; r < 16 && n > 0 && static_cast<size_t>(n) < sizeof line; ++r) {
    n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " r%d=%08X", r,
                       le32(rec + 16 + 4 * r));
  }
  return line;
}

void PrintTo(const RunSpec& spec, std::ostream* os) {
  *os << spec.name;
}

class TranslatedRunTest : public ::testing::TestWithParam<RunSpec> {};

TEST_P(TranslatedRunTest, SameEndStateAsInterpretedAndPasses) {
  const RunSpec& spec = GetParam();
  VASK_REQUIRE_GUEST_PROGRAMS();
  if (spec.verdict == "spin") {
    // These images never halt, and a translated run gives control back to
    // the session only at a new frame or a halt, so a bounded run stops at
    // another instruction than the interpreted one (which stops after any
    // instruction). Their runs are compared instruction by instruction in
    // SameInstructionStreamAsInterpreted instead.
    GTEST_SKIP() << "image never halts; compared by its instruction stream";
  }
  ASSERT_TRUE(fs::exists(spec.program)) << spec.program;
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translator" / "runs" / spec.name;
  const RunResult translated = run_headless(spec.program, spec, dir / "translated");
  const RunResult interpreted = run_headless(VASK_BASE_PROGRAM, spec, dir / "interpreted");
  ASSERT_EQ(translated.exit_code, 0) << (dir / "translated" / "stderr.txt");
  ASSERT_EQ(interpreted.exit_code, 0) << (dir / "interpreted" / "stderr.txt");
  ASSERT_FALSE(translated.state.empty());
  expect_same_machine(translated.state, interpreted.state);
  EXPECT_TRUE(translated.iwram == interpreted.iwram);

  uint32_t r12 = 1;
  ASSERT_TRUE(state_r12(translated.state, &r12));
  uint32_t interpreted_r12 = 1;
  ASSERT_TRUE(state_r12(interpreted.state, &interpreted_r12));
  if (spec.verdict == "kit") {
    const velantric::guestkit::KitRecord record =
        velantric::guestkit::read_kit_record(translated.iwram.data(), translated.iwram.size());
    EXPECT_TRUE(record.passed()) << record.describe();
    EXPECT_EQ(r12, 0u);
  } else if (spec.verdict == "r12") {
    // Some of these images fail a case on this machine in every mode; the
    // translated run must reach the same verdict as the interpreter.
    EXPECT_EQ(r12, interpreted_r12) << "first failed case " << r12 << " translated, "
                                    << interpreted_r12 << " interpreted";
  }
}

// Both runs record a register fingerprint before every instruction they
// execute (pc, cpsr, R0-R15 and the cycle count). The translated run must
// execute exactly the interpreter's instructions with exactly its state and
// timing; the first record that differs is printed with its neighbours.
TEST_P(TranslatedRunTest, SameInstructionStreamAsInterpreted) {
  const RunSpec& spec = GetParam();
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_TRUE(fs::exists(spec.program)) << spec.program;
  // A few frames: some hundred thousand to a few million instructions.
  constexpr int kFrames = 30;
  constexpr uint64_t kMinimumCompared = 100000;
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "translator" / "streams" / spec.name;
  const auto traced = [&](const char* which) {
    // Idle-loop elision skips iterations of waiting loops in translated code
    // (the clock jumps ahead, the same end state): switched off so both runs
    // execute every instruction.
    return std::vector<std::string>{"VELANTRIC_INSN_TRACE=1", "VELANTRIC_IDLE_ELISION=0",
                                    "VELANTRIC_FP_SAVE=" + (dir / which / "fp.bin").string()};
  };
  const RunResult translated =
      run_headless(spec.program, spec, dir / "translated", kFrames, traced("translated"));
  const RunResult interpreted =
      run_headless(VASK_BASE_PROGRAM, spec, dir / "interpreted", kFrames, traced("interpreted"));
  ASSERT_EQ(translated.exit_code, 0) << (dir / "translated" / "stderr.txt");
  ASSERT_EQ(interpreted.exit_code, 0) << (dir / "interpreted" / "stderr.txt");
  Fingerprints a;
  Fingerprints b;
  ASSERT_TRUE(load_fingerprints(dir / "translated" / "fp.bin", &a));
  ASSERT_TRUE(load_fingerprints(dir / "interpreted" / "fp.bin", &b));
  // The runs may stop at different instructions (see above); every
  // instruction both executed is compared.
  const uint64_t n = std::min(a.count, b.count);
  ASSERT_GE(n, kMinimumCompared) << "too few instructions recorded";
  for (uint64_t i = 0; i < n; ++i) {
    if (std::memcmp(a.record(i), b.record(i), 80) == 0) continue;
    std::string context;
    for (uint64_t k = i >= 3 ? i - 3 : 0; k <= i; ++k) {
      context += "  #" + std::to_string(k) + " translated  " + describe_fingerprint(a.record(k)) +
                 "\n  #" + std::to_string(k) + " interpreted " +
                 describe_fingerprint(b.record(k)) + "\n";
    }
    ADD_FAILURE() << "instruction " << i << " of " << n << " differs:\n" << context;
    break;
  }
  // Fingerprint files are large; keep them only when they differ.
  if (!HasFailure()) {
    fs::remove(dir / "translated" / "fp.bin");
    fs::remove(dir / "interpreted" / "fp.bin");
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, TranslatedRunTest, ::testing::ValuesIn(load_runs()),
                         [](const ::testing::TestParamInfo<RunSpec>& info) {
                           return info.param.name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TranslatedRunTest);

}  // namespace
