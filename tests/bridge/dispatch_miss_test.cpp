// What a dispatch miss records, prints and captures before it bridges.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bridge_machine.h"
#include "bridge_set.h"
#include "runtime/interp_bridge.h"
#include "runtime/miss_registry.h"
#include "runtime/trace.h"

namespace {

using namespace bridge_test;

// Sets an environment variable for the scope of a test.
class EnvVar {
 public:
  // Overwrites any inherited value and keeps just the pointer to the name, so the name has to
  // outlive the object; the uses below pass string literals.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // Unsets the variable instead of restoring what it held before, so a value set outside the test
  // is gone for the rest of the process.
  ~EnvVar() { ::unsetenv(name_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
};

class DispatchMiss : public ::testing::Test {
 protected:
  void SetUp() override { g_interp_insns = 0; }

  // A miss at `at` whose code returns to LR at once; the captured stderr.
  std::string miss(uint32_t at, bool thumb = false) {
    // 0x1F is system mode with interrupts enabled; 0x3F is the same with the Thumb bit (0x20) set.
    // LR is then pointed at 0x08000100, where the bridge has to stop.
    Machine::reset_cpu(at, thumb ? 0x3F : 0x1F);
    g_cpu.R[14] = 0x08000100;
    if (thumb) {
      m.put16(at, {0x4770});  // bx lr
    } else {
      m.put(at, {arm_mov_reg(15, 14)});
    }
    ::testing::internal::CaptureStderr();
    // Bit 0 carries the instruction set, as in a BX target, while the code itself was written at
    // the even address.
    runtime_dispatch_miss(at | (thumb ? 1u : 0u));
    return ::testing::internal::GetCapturedStderr();
  }

  Machine m;
};

// The verbose variable stays set for the whole test, so the silence of the repeated miss comes
// from the address being known already, not from the setting.
TEST_F(DispatchMiss, CountsEveryMissAndNamesTheFirstOnly) {
  const EnvVar verbose("VELANTRIC_SELFHEAL_VERBOSE", "1");
  const uint32_t at = bridge_set::kNamedStart + 0x20;
  const std::string first = miss(at);
  EXPECT_NE(first.find("runtime_arm: SELF-HEAL dispatch miss for pc=0x08041020 <near "
                       "named_fn+0x20> (arm) - no generated function;"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("Merge the proposal into game.toml and regenerate.\n"), std::string::npos);
  EXPECT_NE(first.find("runtime_arm: SELF-HEAL bridge entered at top level (empty call-return "
                       "stack) for pc=0x08041020; LR=0x08000100 (fallback stop)"),
            std::string::npos);
  EXPECT_EQ(g_cpu.R[15], 0x08000100u) << "bridged to the caller";
  EXPECT_EQ(g_interp_insns, 1u);

  EXPECT_EQ(miss(at), "") << "a repeated miss prints nothing";
  ASSERT_NE(velantric::self_heal_find(at), nullptr);
  EXPECT_EQ(velantric::self_heal_find(at)->bridged, 2u);
  EXPECT_FALSE(velantric::self_heal_find(at)->thumb);
  EXPECT_EQ(g_interp_insns, 2u);

  // The record keeps the mode of the latest miss.
  miss(at, true);
  // The Thumb miss lands on the record of the two ARM misses: its mode flips and its count goes
  // from 2 to 3.
  EXPECT_TRUE(velantric::self_heal_find(at)->thumb);
  EXPECT_EQ(velantric::self_heal_find(at)->bridged, 3u);

  // Cleared so that the count below belongs to the BIOS miss alone.
  g_interp_insns = 0;
  const std::string bios = miss(0x00000100);
  EXPECT_EQ(g_interp_insns, 1u) << "the BIOS code ran";
  EXPECT_NE(bios.find("Re-run `velantric_codegen --bios bios/gba_bios.bin --config "
                      "bios/gba_bios.toml` after merging the proposal.\n"),
            std::string::npos)
      << bios;
}

TEST_F(DispatchMiss, TraceDumpForTheChosenAddressOnly) {
  runtime_trace_reset();
  g_runtime_trace_enabled = 1;
  // 600 events exceed the default depth of 512, so a dump of 512 shows the limit at work and not a
  // shortage of events.
  for (uint32_t i = 0; i < 600; ++i) runtime_trace_event(RUNTIME_TRACE_BRANCH, i, i, 0, 0);
  g_runtime_trace_enabled = 0;
  struct Case {
    const char* which;
    const char* depth;
    uint32_t at;
    const char* dump;  // null: no dump
  };
  // In order: a matching address, another address, "1" for any address, a depth that is no number
  // and falls back to 512, and "0" for off. Each miss has its own address except that the first
  // two rows share the chosen one.
  const Case cases[] = {
      {"0x08000040", nullptr, 0x08000040, "runtime_trace: last 512 event(s)\n"},
      {"0x08000040", nullptr, 0x08000060, nullptr},
      {"1", "20", 0x08000080, "runtime_trace: last 20 event(s)\n"},
      {"0x080000A0", "junk", 0x080000A0, "runtime_trace: last 512 event(s)\n"},
      {"0", nullptr, 0x080000C0, nullptr},
  };
  for (const Case& c : cases) {
    const EnvVar which("VELANTRIC_TRACE_ON_DISPATCH_MISS", c.which);
    // Set by hand because some rows need the depth absent, which EnvVar cannot express; it is
    // unset straight after the miss.
    if (c.depth != nullptr) ::setenv("VELANTRIC_TRACE_DUMP_DEPTH", c.depth, 1);
    const std::string err = miss(c.at);
    ::unsetenv("VELANTRIC_TRACE_DUMP_DEPTH");
    char header[80];
    std::snprintf(header, sizeof header, "runtime_trace: dispatch-miss trace for pc=0x%08X\n",
                  c.at);
    if (c.dump == nullptr) {
      EXPECT_EQ(err.find("dispatch-miss trace"), std::string::npos) << c.which << " " << c.at;
    } else {
      EXPECT_NE(err.find(std::string(header) + c.dump), std::string::npos)
          << c.which << " " << c.at << ": " << err.substr(0, 300);
    }
  }
  runtime_trace_reset();
}

// The first miss inside a work RAM writes that RAM's image once; an image
// that could not be written leaves the next miss to try again.
TEST_F(DispatchMiss, FirstWorkRamMissCapturesTheImageOnce) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("bridge_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* env;
    const char* label;
    uint32_t base;
    size_t size;
  };
  for (const Case& c : {Case{"VELANTRIC_MISS_EWRAM_DUMP", "EWRAM", 0x02000000, 0x40000},
                        Case{"VELANTRIC_MISS_IWRAM_DUMP", "IWRAM", 0x03000000, 0x8000}}) {
    const std::filesystem::path file = dir / (std::string(c.label) + ".bin");
    {
      // The directory "absent" is never created, so the write fails. The inner block ends this
      // setting before the good path is set.
      const EnvVar bad(c.env, (dir / "absent" / "x.bin").string());
      EXPECT_EQ(miss(c.base + 0x100).find("captured"), std::string::npos) << c.label;
    }
    const EnvVar good(c.env, file.string());
    // Four equal bytes make the check independent of byte order, and offset 0x10 is clear of the
    // code written at 0x100, 0x200 and 0x300.
    m.put(c.base + 0x10, {0xA5A5A5A5u});
    const std::string err = miss(c.base + 0x200);
    char line[200];
    std::snprintf(line, sizeof line,
                  "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n",
                  c.label, c.base + 0x200, file.string().c_str());
    EXPECT_NE(err.find(line), std::string::npos) << err;
    ASSERT_EQ(std::filesystem::file_size(file), c.size) << c.label;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes(c.size);
    in.read(bytes.data(), static_cast<std::streamsize>(c.size));
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x10]), 0xA5u) << c.label;
    // The ARM return instruction is 0xE1A0F00E, stored low byte first, so the image must hold 0x0E
    // at the missed offset.
    EXPECT_EQ(static_cast<uint8_t>(bytes[0x200]), 0x0Eu) << "the missed code itself";

    // With the file gone and the variable still set, a second capture would show as a new file.
    std::filesystem::remove(file);
    miss(c.base + 0x300);
    EXPECT_FALSE(std::filesystem::exists(file)) << c.label << " is captured only once";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
