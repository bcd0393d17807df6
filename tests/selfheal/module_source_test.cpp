// Module source: the fixed frame around the per-instruction body, the
// function's mode and the name of its export.
#include "selfheal/module_source.h"

#include <cstdlib>

#include "heal_rig.h"

namespace heal_test {
namespace {

using velantric::emit_overlay_c;

// The whole text of a Thumb fixture's module. Regenerate the golden file
// with VASK_WRITE_GOLDEN=1 after a deliberate change, and read it over.
TEST(ModuleSource, ThumbFixtureModuleMatchesTheGoldenText) {
  const std::vector<uint8_t> rom = rom_with(fixture("thumb_swi"));
  uint32_t end = 0;
  const std::string text = emit_overlay_c(kFixtureAt, true, rom.data(), rom.size(), kRomBase, &end);
  ASSERT_FALSE(text.empty());
  const std::string golden =
      std::string(VASK_SOURCE_DIR) + "/tests/selfheal/data/thumb_swi_module.c";
  if (std::getenv("VASK_WRITE_GOLDEN") != nullptr) write_file(golden, text, 0644);
  EXPECT_EQ(text, read_file(golden));
  EXPECT_GT(end, kFixtureAt);
}

// Module text names only what the self-heal table gives a module: no
// straight-run helpers, RAM-template names, live immediates or direct calls.
TEST(ModuleSource, EveryFixtureNamesOnlyWhatTheTableGives) {
  for (const CgFixture& f : kCgFixtures) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> rom = rom_with(f);
    const std::string text =
        emit_overlay_c(kFixtureAt, f.thumb != 0, rom.data(), rom.size(), kRomBase, nullptr);
    ASSERT_FALSE(text.empty());
    for (const char* absent : {"runtime_straight_run_quiet", "runtime_tick_quiet",
                               "runtime_run_read_u", "runtime_run_load_plain", "runtime_native_",
                               "_ram_base", "runtime_thumb_alu_immediate", "VELANTRIC_TAIL_CALL"}) {
      EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
  }
}

TEST(ModuleSource, ModeAndAddressDecideTheFunction) {
  const std::vector<uint8_t> arm = rom_with(fixture("arm_alu"));
  // ARM code whose first halfword is no Thumb instruction: known only as ARM.
  const uint8_t arm_only_code[] = {0x11, 0xE8, 0xA0, 0xE3,   // mov lr, #0x110000
                                   0x1E, 0xFF, 0x2F, 0xE1};  // bx lr
  const std::vector<uint8_t> arm_only =
      rom_with(CgFixture{"arm_only", 0, arm_only_code, sizeof arm_only_code});
  const std::vector<uint8_t> thumb = rom_with(fixture("thumb_alu"));
  struct Case {
    const char* what;
    const std::vector<uint8_t>* rom;
    uint32_t pc;
    bool thumb;
    const char* header;  // second line, empty for no module
  };
  const Case cases[] = {
      {"ARM code as ARM", &arm, kFixtureAt, false, "// function 0x08000100 mode=arm end=0x"},
      {"ARM-only code as ARM", &arm_only, kFixtureAt, false,
       "// function 0x08000100 mode=arm end=0x08000108"},
      {"ARM-only code asked for as Thumb", &arm_only, kFixtureAt, true, ""},
      {"Thumb code at its even address", &thumb, kFixtureAt, true,
       "// function 0x08000100 mode=thumb end=0x"},
      {"Thumb code at the odd address of a branch", &thumb, kFixtureAt + 1, true,
       "// function 0x08000100 mode=thumb end=0x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t end = 0xDEADBEEFu;
    const std::string text =
        emit_overlay_c(c.pc, c.thumb, c.rom->data(), c.rom->size(), kRomBase, &end);
    if (c.header[0] == '\0') {
      EXPECT_EQ(text, "");
      EXPECT_EQ(end, 0xDEADBEEFu) << "end is left alone without a function";
      continue;
    }
    EXPECT_NE(text.find(std::string("\n") + c.header), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(text.find("OVL_EXPORT void func_08000100(void) {\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace heal_test
