// The ram_code cartridge runs one routine from three work-RAM places, with a
// changed immediate in one copy and an instruction overwritten while another
// copy runs. Its translated runner carries templates made from the
// cartridge's ELF; vask-base interprets the cartridge. Both runs must pass the
// cartridge's own checks and end in the same machine state, and the trace of
// the translated run must show the templates at work: no interpreter entry at
// any copy while its code is unchanged, the guard of the overwritten
// instruction dispatching that instruction's address, and the cached instance
// failing its check at the next call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "guest_paths.h"
#include "kit_record.h"
#include "runtime/arm_cpu.h"
#include "vask_program.h"

namespace {

namespace fs = std::filesystem;
using vask_program::ProgramRun;

// The section tags of a "GBAS" container, in order.
std::vector<std::string> section_tags(const std::vector<uint8_t>& state) {
  std::vector<std::string> out;
  if (state.size() < 52 || std::memcmp(state.data(), "GBAS", 4) != 0) return out;
  const uint32_t sections = vask_program::le32(&state[48]);
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= state.size(); ++i) {
    const uint32_t length = vask_program::le32(&state[at + 4]);
    if (at + 8 + length > state.size()) break;
    out.emplace_back(reinterpret_cast<const char*>(&state[at]), 4);
    at += 8 + size_t{length};
  }
  return out;
}

struct CartRun {
  ProgramRun program;
  std::vector<uint8_t> state;
  velantric::guestkit::KitRecord record;
};

CartRun run_headless(const std::string& program, const std::string& name,
                     const std::vector<std::string>& env) {
  const fs::path dir = fs::path(VASK_BINARY_DIR) / "tests" / "ram_templates" / "out" / name;
  fs::create_directories(dir);
  std::vector<std::string> args =
      vask_program::base_run_args(velantric::guestkit::guest_cart_path("ram_code"),
                                  velantric::guestkit::guest_bios_path(), 60, dir);
  args[0] = program;
  args.push_back("--dump-state");
  args.push_back((dir / "final.gbas").string());
  std::vector<std::string> e = env;
  e.push_back("VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string());
  // The cartridge clock is pinned: runs compared with each other must see
  // the same time.
  e.push_back("TARSEL_RTC_EPOCH=1000000000");
  CartRun r;
  r.program = vask_program::run_program(args, e, dir);
  r.state = vask_program::read_bytes(dir / "final.gbas");
  const std::vector<uint8_t> iwram = vask_program::read_bytes(dir / "iwram.bin");
  r.record = velantric::guestkit::read_kit_record(iwram.data(), iwram.size());
  return r;
}

// One event line of a trace dump.
struct Event {
  std::string kind;
  uint32_t pc = 0, addr = 0, value = 0, aux = 0;
};

std::vector<Event> trace_events(const std::string& text) {
  std::vector<Event> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    char kind[32] = {};
    unsigned seq = 0;
    Event e;
    if (std::sscanf(line.c_str(), " #%u %31s pc=0x%x", &seq, kind, &e.pc) != 3) continue;
    e.kind = kind;
    const size_t a = line.find(" addr=0x");
    const size_t v = line.find(" value=0x");
    const size_t x = line.find(" aux=0x");
    if (a == std::string::npos || v == std::string::npos || x == std::string::npos) continue;
    e.addr = static_cast<uint32_t>(std::stoul(line.substr(a + 8), nullptr, 16));
    e.value = static_cast<uint32_t>(std::stoul(line.substr(v + 9), nullptr, 16));
    e.aux = static_cast<uint32_t>(std::stoul(line.substr(x + 7), nullptr, 16));
    out.push_back(e);
  }
  return out;
}

bool has_event(const std::vector<Event>& events, const std::string& kind, uint32_t pc,
               uint32_t addr) {
  for (const Event& e : events) {
    if (e.kind == kind && e.pc == pc && e.addr == addr) return true;
  }
  return false;
}

std::string miss_header(uint32_t pc) {
  char b[64];
  std::snprintf(b, sizeof b, "dispatch-miss trace for pc=0x%08X\n", pc);
  return b;
}

class RamCodeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velantric::guestkit::guest_programs_built() ||
        !fs::exists(velantric::guestkit::guest_cart_path("ram_code"))) {
      GTEST_SKIP() << "the ram_code cartridge is not built (guest toolchain missing)";
    }
    if (!vask_program::base_program_available() || !fs::exists(VASK_TRANSLATED_RAM_CODE)) {
      GTEST_SKIP() << "vask-base or the translated ram_code runner is not built";
    }
  }
};

// Where the bus section keeps its last 32-bit BIOS read: after EWRAM, IWRAM,
// palette RAM, VRAM and OAM.
constexpr size_t kBusLastBiosReadAt = 0x40000 + 0x8000 + 0x400 + 0x18000 + 0x400;

TEST_F(RamCodeRun, PassesTranslatedAndInterpretedWithTheSameMachineState) {
  const CartRun interpreted = run_headless(VASK_BASE_PROGRAM, "interpreted", {});
  const CartRun translated = run_headless(VASK_TRANSLATED_RAM_CODE, "translated", {});
  ASSERT_EQ(interpreted.program.exit_code, 0) << interpreted.program.err;
  ASSERT_EQ(translated.program.exit_code, 0) << translated.program.err;
  EXPECT_TRUE(interpreted.record.passed()) << "interpreted: " << interpreted.record.describe();
  EXPECT_TRUE(translated.record.passed()) << "translated: " << translated.record.describe();
  EXPECT_NE(translated.program.err.find("cpu_backend=static-recompiled"), std::string::npos)
      << translated.program.err;

  // Every machine section, the register file and the cycle count agree.
  const std::vector<std::string> tags = section_tags(interpreted.state);
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags, section_tags(translated.state));
  for (const std::string& tag : tags) {
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    size_t na = 0;
    size_t nb = 0;
    ASSERT_TRUE(vask_program::state_section(interpreted.state, tag.c_str(), &a, &na));
    ASSERT_TRUE(vask_program::state_section(translated.state, tag.c_str(), &b, &nb));
    ASSERT_EQ(na, nb) << tag;
    size_t from = 0;
    size_t to = na;
    // The register file, not the host-side call-stack record behind it.
    if (tag == "CPU0") to = std::min(na, sizeof(ArmCpuState));
    // The session's step count tells how the code ran, not what it did.
    if (tag == "META") from = std::min<size_t>(na, 8);
    if (tag == "BUS0" && na >= kBusLastBiosReadAt + 4) {
      // The bus's record of its last 32-bit BIOS read tells how BIOS code
      // ran (the interpreter fetches BIOS opcodes through it, the translated
      // BIOS fetches nothing); the guest never reads it.
      EXPECT_TRUE(std::equal(a, a + kBusLastBiosReadAt, b)) << "section " << tag;
      from = kBusLastBiosReadAt + 4;
    }
    EXPECT_TRUE(std::equal(a + from, a + to, b + from)) << "section " << tag;
  }
}

TEST_F(RamCodeRun, TraceShowsTheTemplatesAndTheGuardRedispatch) {
  const std::map<std::string, uint32_t> sym =
      vask_program::read_symbols(velantric::guestkit::guest_cart_path("ram_code", ".sym"));
  for (const char* name : {"ram_sum", "ram_sum_patch", "ram_sum_end", "iwram_copy", "ewram_copy",
                           "ram_mix", "ram_mix_end", "thumb_copy", "ram_irq_handler"}) {
    ASSERT_TRUE(sym.count(name)) << name << " missing from ram_code.sym";
  }
  const uint32_t linked = sym.at("ram_sum");
  const uint32_t patch_offset = sym.at("ram_sum_patch") - linked;
  const uint32_t iwram_copy = sym.at("iwram_copy");
  const uint32_t ewram_copy = sym.at("ewram_copy");
  const uint32_t patch_site = iwram_copy + patch_offset;

  const CartRun run =
      run_headless(VASK_TRANSLATED_RAM_CODE, "traced",
                   {"VELANTRIC_RUNTIME_TRACE=1", "VELANTRIC_TRACE_ON_DISPATCH_MISS=1",
                    "VELANTRIC_TRACE_DUMP_DEPTH=4096"});
  ASSERT_EQ(run.program.exit_code, 0) << run.program.err;
  EXPECT_TRUE(run.record.passed()) << run.record.describe();
  const std::string& err = run.program.err;

  // No code in work RAM reaches the interpreter while it is unchanged:
  // templates ran every copy, also where an interrupt returned into the
  // middle of one. Only the overwritten copy's instruction and, later, its
  // entry are interpreted.
  const uint32_t sum_size = sym.at("ram_sum_end") - linked;
  const uint32_t mix = sym.at("ram_mix") & ~1u;
  const uint32_t mix_size = sym.at("ram_mix_end") - mix;
  const std::vector<std::pair<uint32_t, uint32_t>> ram_code = {
      {linked, sum_size}, {iwram_copy, sum_size},           {ewram_copy, sum_size},
      {mix, mix_size},    {sym.at("thumb_copy"), mix_size}, {sym.at("ram_irq_handler"), 4}};
  const std::string marker = "dispatch-miss trace for pc=0x";
  for (size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) {
    const uint32_t pc =
        static_cast<uint32_t>(std::stoul(err.substr(at + marker.size(), 8), nullptr, 16));
    if (pc == patch_site || pc == iwram_copy) continue;
    for (const auto& [start, size] : ram_code) {
      EXPECT_FALSE(pc >= start && pc < start + size)
          << std::hex << "interpreted work-RAM code at 0x" << pc;
    }
  }

  // The instruction stored over the running copy fails its guard, which
  // dispatches its address; no template holds the new instruction.
  const size_t patched = err.find(miss_header(patch_site));
  ASSERT_NE(patched, std::string::npos) << "no interpreter entry at the overwritten instruction";
  const size_t next_dump = err.find("runtime_trace: dispatch-miss", patched + 1);
  const std::vector<Event> at_patch = trace_events(err.substr(patched, next_dump - patched));
  ASSERT_FALSE(at_patch.empty());
  EXPECT_TRUE(has_event(at_patch, "dispatch", patch_site, patch_site));
  bool stored = false;
  for (const Event& e : at_patch) {
    stored |= e.kind == "mem_w" && e.addr == patch_site && e.value == 0xE2400011u &&
              e.pc >= iwram_copy && e.pc < patch_site;
  }
  EXPECT_TRUE(stored) << "the running copy's own store over the instruction is not traced";
  EXPECT_EQ(at_patch.back().kind, "dispatch");
  EXPECT_EQ(at_patch.back().addr, patch_site);

  // The next call of that copy finds its cached instance changed: the check
  // reports the first differing byte (the new instruction's low byte against
  // the template's), and the call goes to the interpreter.
  const size_t entry = err.find(miss_header(iwram_copy));
  ASSERT_NE(entry, std::string::npos);
  EXPECT_GT(entry, patched);
  const std::vector<Event> at_entry = trace_events(err.substr(entry));
  bool mismatch = false;
  for (const Event& e : at_entry) {
    mismatch |= e.kind == "code_mismatch" && e.pc == iwram_copy && e.addr == patch_site &&
                e.value == 0x11u && e.aux == 0x5Au;
  }
  EXPECT_TRUE(mismatch) << "no code_mismatch event for the changed copy";
}

}  // namespace
