// The translated BIOS linked into a program: it serves the BIOS addresses
// only while the BIOS image on the active bus is the one it was made from
// (with any other BIOS, or none, those addresses go to the interpreter), and
// a software interrupt enters it through the SWI vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "guest_paths.h"
#include "runtime/active_machine.h"
#include "runtime/arm_cpu.h"
#include "runtime/bios_services.h"
#include "runtime/dispatch.h"
#include "runtime/exceptions.h"
#include "runtime/exec_context.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/scheduler.h"

namespace {

namespace fs = std::filesystem;

struct ActiveMachine {
  gba::Machine machine;
  ActiveMachine() { velantric::set_active_machine(&machine); }
  ~ActiveMachine() { velantric::set_active_machine(nullptr); }
};

fs::path changed_copy(const fs::path& bios, size_t offset) {
  std::ifstream in(bios, std::ios::binary);
  std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ 0x01);
  const fs::path out = fs::path(VASK_BINARY_DIR) / "tests" / "translated_bios" / "changed_bios.bin";
  fs::create_directories(out.parent_path());
  std::ofstream(out, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out;
}

TEST(TranslatedBiosGate, ServesOnlyTheImageItWasMadeFrom) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  ASSERT_GT(kBiosDispatchTableLen, 0u);
  ASSERT_NE(g_runtime_bios_image_check, nullptr);
  const fs::path open = velantric::guestkit::guest_bios_path();
  struct Case {
    const char* what;
    fs::path image;  // empty: no BIOS loaded
    bool attach;
    bool translated;
  };
  const std::vector<Case> cases = {
      {"the translated image", open, true, true},
      {"one bit changed in the code", changed_copy(open, 0x140), true, false},
      {"one bit changed in the last word", changed_copy(open, 0x3FFC), true, false},
      {"an image that failed to load", fs::path(VASK_BINARY_DIR) / "no-such-bios.bin", true, false},
      {"no BIOS on the bus", {}, false, false},
  };
  for (const Case& c : cases) {
    ActiveMachine active;
    gba::GbaBios bios;
    if (!c.image.empty()) bios.load_from_file(c.image.string(), "", nullptr);
    if (c.attach) active.machine.bus().bios = &bios;
    EXPECT_EQ(g_runtime_bios_image_check() != 0, c.translated) << c.what;
    for (const uint32_t vector : {0x00u, 0x08u, 0x18u}) {
      EXPECT_EQ(runtime_has_static_entry(vector, 0) != 0, c.translated) << c.what << " " << vector;
    }
    // The vectors that are never entered have no rows at all.
    for (const uint32_t vector : {0x04u, 0x0Cu, 0x10u, 0x14u}) {
      EXPECT_EQ(runtime_has_static_entry(vector, 0), 0) << c.what << " " << vector;
    }
  }
  // Without an active bus nothing can be checked, so nothing is served.
  EXPECT_EQ(g_runtime_bios_image_check(), 0);
  EXPECT_EQ(runtime_has_static_entry(0x08, 0), 0);
}

// Address of a label in the open BIOS's label map; 0 when it has none.
uint32_t label_address(const std::string& name) {
  std::ifstream in(fs::path(velantric::guestkit::guest_bios_path()).parent_path() /
                   "gba_bios.labels");
  std::string address;
  std::string label;
  while (in >> address >> label) {
    if (label == name) return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  }
  return 0;
}

// Function entries seen, with the clock at each.
struct Entered {
  uint32_t address;
  uint64_t cycles;
};
std::vector<Entered> g_entered;
void note_entry(uint32_t address) {
  g_entered.push_back({address, g_runtime_cycles});
}

// A machine with the open BIOS loaded and Thumb code in EWRAM about to
// issue a SWI: System mode, the stacks where the BIOS sets them up.
class BiosMachine {
 public:
  BiosMachine() {
    loaded_ = bios_.load_from_file(velantric::guestkit::guest_bios_path(), "", nullptr);
    velantric::set_active_machine(&machine_);
    runtime_init(&machine_.bus());
    using namespace velantric::cpu;
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = kModeSystem | kFlagT;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.banked_r13[bank_of(kModeSupervisor)] = kSupervisorTop;
    g_cpu.banked_r13[bank_of(kModeIrq)] = 0x03007FA0;
  }
  ~BiosMachine() {
    g_runtime_fn_entry_hook = nullptr;
    velantric::bios_hle_set_mode(gba::kBiosLle);
    runtime_shutdown();
    velantric::set_active_machine(nullptr);
  }
  bool loaded() const { return loaded_; }
  gba::GbaBus& bus() { return machine_.bus(); }

  // Runs SWI `number` issued by the Thumb instruction at 0x02000000, with the
  // entries of translated functions recorded.
  void swi(uint8_t number) {
    bus().ewram[0] = number;
    bus().ewram[1] = 0xDF;
    g_cpu.R[15] = 0x02000002;
    g_entered.clear();
    g_runtime_fn_entry_hook = note_entry;
    runtime_swi(number);
    g_runtime_fn_entry_hook = nullptr;
  }

  static constexpr uint32_t kSupervisorTop = 0x03007FE0;

 private:
  gba::GbaBios bios_;
  bool loaded_ = false;
  gba::Machine machine_{&bios_};
};

// SWI 2 (Halt) served by the translated BIOS, in both service modes (the
// high-level services decline Halt): the SWI vector runs as one branch of 3
// cycles into the SWI handler, the service writes the halt register, and the
// translated code stops inside the BIOS with the CPU halted. Nothing is
// interpreted on the way.
TEST(TranslatedBiosEntry, SwiRunsTheVectorAndTheServiceUntilItHalts) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const uint32_t halt = label_address("halt");
  ASSERT_NE(halt, 0u);
  for (const int mode : {gba::kBiosLle, gba::kBiosHle}) {
    BiosMachine m;
    ASSERT_TRUE(m.loaded());
    velantric::bios_hle_set_mode(mode);
    const uint64_t interpreted_before = g_interp_insns;
    m.swi(0x02);

    ASSERT_GE(g_entered.size(), 2u) << "mode " << mode;
    EXPECT_EQ(g_entered[0].address, 0x00000008u);
    EXPECT_EQ(g_entered[1].address, 0x00000140u);
    EXPECT_EQ(g_entered[1].cycles - g_entered[0].cycles, 3u);
    EXPECT_TRUE(std::any_of(g_entered.begin(), g_entered.end(),
                            [halt](const Entered& e) { return e.address == halt; }))
        << "mode " << mode;
    EXPECT_EQ(g_interp_insns, interpreted_before);
    EXPECT_NE(m.bus().io.halted, 0);
    EXPECT_LT(g_cpu.R[15], 0x4000u) << std::hex << g_cpu.R[15];
    // The service runs in System mode with the caller's state saved on the
    // Supervisor stack.
    using namespace velantric::cpu;
    EXPECT_EQ(g_cpu.cpsr & kModeMask, kModeSystem);
    EXPECT_LT(g_cpu.banked_r13[bank_of(kModeSupervisor)], BiosMachine::kSupervisorTop);
  }
}

// An interrupt runs the BIOS's IRQ vector and first-level handler, which
// jumps to the game's handler through the word at 0x03FFFFFC. That handler
// returns with BX LR, which finds no shadow-stack entry and reaches the
// handler's return point through dispatch; its SUBS PC, LR, #4 ends the
// interrupt and puts the interrupted state back.
TEST(TranslatedBiosEntry, InterruptReturnsThroughTheBiosReturnPoint) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const uint32_t after_interrupt = label_address("after_interrupt");
  ASSERT_NE(after_interrupt, 0u);
  BiosMachine m;
  ASSERT_TRUE(m.loaded());
  gba::GbaBus& bus = m.bus();
  const uint32_t game_handler = 0x02000100;
  for (int i = 0; i < 4; ++i) {
    bus.ewram[0x100 + i] = static_cast<uint8_t>(0xE12FFF1Eu >> (8 * i));  // bx lr
    bus.iwram[0x7FFC + i] = static_cast<uint8_t>(game_handler >> (8 * i));
  }
  const uint32_t interrupted = 0x02000010;
  const uint32_t cpsr = g_cpu.cpsr;
  g_cpu.R[0] = 0x11111111;
  g_cpu.R[15] = interrupted;
  g_entered.clear();
  g_runtime_fn_entry_hook = note_entry;
  runtime_irq(interrupted);
  g_runtime_fn_entry_hook = nullptr;

  std::vector<uint32_t> seen;
  for (const Entered& e : g_entered) seen.push_back(e.address);
  // The game's handler has no translated code of its own; everything else
  // is the translated BIOS.
  const std::vector<uint32_t> expected = {0x00000018u, 0x00000128u, after_interrupt};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(g_cpu.R[15], interrupted);
  EXPECT_EQ(g_cpu.cpsr, cpsr);
  EXPECT_EQ(g_cpu.R[0], 0x11111111u);
  EXPECT_EQ(g_irq_nest_depth, 0u);
}

// A SWI the high-level services take never enters the BIOS.
TEST(TranslatedBiosEntry, SwiTakenByTheHighLevelServicesSkipsTheBios) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  BiosMachine m;
  ASSERT_TRUE(m.loaded());
  velantric::bios_hle_set_mode(gba::kBiosHle);
  g_cpu.R[0] = 7;
  g_cpu.R[1] = 2;
  m.swi(0x06);  // Div
  EXPECT_TRUE(g_entered.empty());
  EXPECT_EQ(g_cpu.R[0], 3u);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[15], 0x02000002u);
  EXPECT_EQ(g_cpu.cpsr, velantric::cpu::kModeSystem | velantric::cpu::kFlagT);
}

}  // namespace
