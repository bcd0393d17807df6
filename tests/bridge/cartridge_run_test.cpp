// Whole cartridges on the machine before any of their code is translated:
// the public CPU test cartridges run from their entry either one forced
// interpretation step at a time or through dispatch misses bridged by the
// interpreter, until they reach their idle loop. They report their verdict
// in r12 (0 when every case passed, else the number of the first failure).
//
// This needs the real memory helpers, device scheduler and SWI/IRQ entry:
// with the stand-ins of runtime/bridge_seams.cpp the machine has no device
// time, so the run is skipped until those are linked.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "bridge_machine.h"
#include "bridge_set.h"
#include "runtime/dispatch.h"
#include "runtime/interp_bridge.h"
#include "runtime/miss_registry.h"

namespace {

using bridge_test::Machine;

std::vector<uint8_t> load(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

std::string testrom(const char* relative) {
  return std::string(VASK_TESTROMS_DIR) + "/" + relative;
}

enum class Mode { kForced, kDispatchMiss };

struct Cartridge {
  const char* path;
  uint32_t idle;  // address of the closing `b idle`
};

void PrintTo(const Cartridge& c, std::ostream* os) {
  *os << c.path;
}
void PrintTo(Mode mode, std::ostream* os) {
  *os << (mode == Mode::kForced ? "forced steps" : "dispatch misses");
}

constexpr uint64_t kMaxForcedSteps = 100'000'000;
constexpr uint64_t kMaxDispatches = 5'000'000;

// Runs from the cartridge entry until the idle loop, reset as a session
// resets the CPU when it skips the BIOS intro (supervisor mode, interrupts
// masked).
bool run_to_idle(Machine& m, Mode mode, uint32_t idle) {
  Machine::reset_cpu(0x08000000, 0xD3);
  if (mode == Mode::kForced) {
    g_force_interp = 1;
    bool idle_reached = false;
    for (uint64_t n = 0; n < kMaxForcedSteps && !idle_reached; ++n) {
      const uint32_t pc = g_cpu.R[15];
      runtime_force_interp_step();
      idle_reached = pc == idle && g_cpu.R[15] == idle;
    }
    g_force_interp = 0;
    return idle_reached;
  }
  bridge_set::g_expected_idle = idle;
  bridge_set::g_idle_reached = false;
  for (uint64_t n = 0; n < kMaxDispatches && !bridge_set::g_idle_reached; ++n) {
    if (m.bus->io.halted != 0) return false;
    runtime_dispatch(g_cpu.R[15] | ((g_cpu.cpsr & velantric::cpu::kFlagT) ? 1u : 0u));
  }
  return bridge_set::g_idle_reached;
}

class CartridgeRun : public ::testing::TestWithParam<std::tuple<Cartridge, Mode>> {};

TEST_P(CartridgeRun, LeavesR12Zero) {
  const auto [cart, mode] = GetParam();
  std::vector<uint8_t> image = load(testrom(cart.path));
  if (image.empty()) GTEST_SKIP() << "test cartridge " << testrom(cart.path) << " not found";
  Machine m(std::move(image));
  // The failure path formats its case number with the BIOS division.
  const std::vector<uint8_t> bios = load(testrom("bios/open-bios-cult.bin"));
  if (bios.size() == sizeof m.bios->image) std::memcpy(m.bios->image, bios.data(), bios.size());

  ASSERT_TRUE(run_to_idle(m, mode, cart.idle))
      << "stopped at 0x" << std::hex << g_cpu.R[15] << " r12=" << std::dec << g_cpu.R[12];
  EXPECT_EQ(g_cpu.R[12], 0u) << "first failed case";
  EXPECT_GT(velantric::self_heal_interpreted_insns(), 0u);
  if (mode == Mode::kDispatchMiss) {
    EXPECT_NE(velantric::self_heal_misses_json().find("{\"pc\":\"0x08000000\",\"mode\":\"arm\""),
              std::string::npos)
        << "the entry was a miss";
  }
}

class FuzzCartridgeRun : public ::testing::TestWithParam<std::tuple<Cartridge, Mode>> {};

// Generated-case cartridges: a failure stops with a record at the start of
// EWRAM ("AAAA" or "TTTT", the opcode text, inputs, result and expected
// result) and polls the keypad; success reaches the idle loop.
TEST_P(FuzzCartridgeRun, ReachesTheEndWithoutAFailureRecord) {
  const auto [cart, mode] = GetParam();
  std::vector<uint8_t> image = load(testrom(cart.path));
  if (image.empty()) GTEST_SKIP() << "test cartridge " << testrom(cart.path) << " not found";
  Machine m(std::move(image));
  const bool idle = run_to_idle(m, mode, cart.idle);
  const std::string tag(reinterpret_cast<const char*>(m.bus->ewram), 4);
  EXPECT_TRUE(tag != "AAAA" && tag != "TTTT")
      << "failed case: "
      << std::string(reinterpret_cast<const char*>(m.bus->ewram + 4),
                     strnlen(reinterpret_cast<const char*>(m.bus->ewram + 4), 28));
  EXPECT_TRUE(idle) << "stopped at 0x" << std::hex << g_cpu.R[15];
}

const Cartridge kCpuCartridges[] = {
    {"jsmolka/arm/arm.gba", 0x08001EC4},
    {"jsmolka/thumb/thumb.gba", 0x08000AAC},
};

// These two also need video memory's upper 32 KiB to mirror the object tile
// area (0x06018000-0x0601FFFF reads and writes 0x06010000-0x06017FFF); the
// bus leaves that window empty, so they stay off until it mirrors.
const Cartridge kVideoMemoryCartridges[] = {
    {"jsmolka/memory/memory.gba", 0x080004C8},
    {"jsmolka/nes/nes.gba", 0x0800035C},
};

std::string case_name(const ::testing::TestParamInfo<std::tuple<Cartridge, Mode>>& info) {
  std::string name = std::get<0>(info.param).path;
  name = name.substr(name.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  return name + (std::get<1>(info.param) == Mode::kForced ? "_forced" : "_dispatch_miss");
}

INSTANTIATE_TEST_SUITE_P(Jsmolka, CartridgeRun,
                         ::testing::Combine(::testing::ValuesIn(kCpuCartridges),
                                            ::testing::Values(Mode::kForced, Mode::kDispatchMiss)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(DISABLED_JsmolkaVideoMemory, CartridgeRun,
                         ::testing::Combine(::testing::ValuesIn(kVideoMemoryCartridges),
                                            ::testing::Values(Mode::kForced, Mode::kDispatchMiss)),
                         case_name);

}  // namespace

namespace {

const Cartridge kFuzzCartridges[] = {
    {"fuzzarm/ARM_Any.gba", 0x080000F0},
    {"fuzzarm/THUMB_Any.gba", 0x080000F0},
    {"fuzzarm/ARM_DataProcessing.gba", 0x080000F0},
    {"fuzzarm/THUMB_DataProcessing.gba", 0x080000F0},
    {"fuzzarm/FuzzARM.gba", 0x080000F0},
};

INSTANTIATE_TEST_SUITE_P(Fuzzarm, FuzzCartridgeRun,
                         ::testing::Combine(::testing::ValuesIn(kFuzzCartridges),
                                            ::testing::Values(Mode::kForced, Mode::kDispatchMiss)),
                         case_name);

}  // namespace
