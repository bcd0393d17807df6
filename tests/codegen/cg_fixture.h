// Shared by the differential test and the tool that generates its code: the
// fixture record, where each fixture is placed and how generated fixture
// functions are listed.
#pragma once

#include <cstddef>
#include <cstdint>

struct CgFixture {
  const char* name;
  int thumb;
  const uint8_t* bytes;
  uint32_t size;
};

// Every fixture runs from EWRAM and from the cartridge, so fetch waits, the
// refill terms and the cartridge prefetch adjustments all take part; the
// third copy starts 64 bytes before a 128 KiB cartridge block, whose first
// address is fetched and read non-sequentially.
inline constexpr uint32_t kCgBases[] = {0x02000100u, 0x08000100u, 0x0801FFC0u};
inline constexpr size_t kCgBaseCount = sizeof kCgBases / sizeof kCgBases[0];

// The EWRAM copy is also generated as a relocatable RAM template at
// kCgTemplateBase and run from kCgTemplateRunBase, its addresses computed
// from g_cgtest_ram_base at run time.
inline constexpr uint32_t kCgTemplateBase = 0x02000100u;
inline constexpr uint32_t kCgTemplateRunBase = 0x02000340u;

// Return address handed to each fixture in LR; leaving to it ends a run.
inline constexpr uint32_t kCgExit = 0x0203F000u;

typedef void (*CgFixtureFn)(void);

// One generated function per fixture and base. It starts at the label the
// resume address selects (0 or the fixture's first address: its start).
struct CgFixtureFnRow {
  size_t fixture;
  uint32_t base;      // where the fixture runs
  bool ram_template;  // generated relative to g_cgtest_ram_base
  CgFixtureFn fn;
};

extern "C" uint32_t g_cgtest_resume;
extern "C" uint32_t g_cgtest_ram_base;
extern const CgFixtureFnRow kCgFixtureFns[];
extern const size_t kCgFixtureFnCount;
