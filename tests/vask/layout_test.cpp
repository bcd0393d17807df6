// The engine settings: the host RAM layout each combination of options and
// variables gives, the extra sprite pieces, the hook switches and machine
// hook pointers `applyPcSettings` sets, the CPU-speed and stereo defaults,
// and the information block as the guest sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "extra_pieces.h"
#include "gba/dma.h"
#include "gba/gba_bus.h"
#include "gba/scanline_renderer.h"
#include "host_ram_layout.h"
#include "mods/gba_mod.h"
#include "rom_literals.h"
#include "vask_entry.h"
#include "vask_test_support.h"

namespace {

using vask::HostRamLayout;
using vask_test::setOption;

struct Setting {
  const char* feature;  // null: an environment variable
  const char* name;
  const char* value;
};

// SetUp registers the game layer and clears what an earlier test or the shell set. Nothing is
// worked out until applyPcSettings runs, so a test first stores its settings with apply and then
// reads g_layout, g_extra and the hook switches.
class VaskLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    velantric::RunOptions options;
    vask::registerGameLayer(vask::Edition::kBase, options);
    vask_test::clearEngineVariables(env_);
    vask_test::clearOptions();
    vask::g_currentExtra = &vask::g_extra;
    vask::g_stereoFromEnv = false;
  }
  void TearDown() override {
    vask_test::clearOptions();
    vask::g_stereoFromEnv = false;
  }
  void apply(const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
      if (s.feature == nullptr) {
        env_.set(s.name, s.value);
      } else {
        setOption(s.feature, s.name, s.value);
      }
    }
  }
  // applyPcSettings with exactly these settings; its log.
  std::string applyOnly(const std::vector<Setting>& settings) {
    vask_test::clearEngineVariables(env_);
    vask_test::clearOptions();
    apply(settings);
    return applyLogged();
  }
  // applyPcSettings with its log.
  std::string applyLogged() {
    ::testing::internal::CaptureStderr();
    vask::applyPcSettings();
    return ::testing::internal::GetCapturedStderr();
  }
  test_support::EnvOverride env_;
};

bool hook(const char* name) {
  return gba_mod_function_hook_enabled(name) != 0;
}

TEST_F(VaskLayout, StockLayoutWithoutSettings) {
  const std::string log = applyLogged();
  const HostRamLayout& l = vask::g_layout;
  EXPECT_FALSE(l.heapInHostRam);
  EXPECT_FALSE(l.poolsEnlarged);
  EXPECT_EQ(l.mainActors, 256u);
  EXPECT_EQ(l.overlayActors, 40u);
  // Address 0 stands for a structure that has no place in host RAM.
  for (uint32_t address : {l.listA, l.renderQueue, l.listC, l.mainPool, l.overlayPool, l.heapStart,
                           l.heapEnd, l.amberGateBlock, l.legacyTables}) {
    EXPECT_EQ(address, 0u);
  }
  EXPECT_EQ(log, "[vask] stock EWRAM heap\n[vask] actor pools: 256 main, 40 overlay\n");
  for (const char* name : {"vask.pc-heap", "vask.pc-actor-pools", "vask.pc-render-sort",
                           "vask.pc-push-oam", "vask.pc-hide-oam", "vask.pc-end-frame"}) {
    EXPECT_FALSE(hook(name)) << name;
  }
  EXPECT_EQ(gba::g_rom_read32_override, nullptr);
  EXPECT_EQ(g_extra_obj_provider, nullptr);
  // The DMA observer is installed even with stock settings, unlike the ROM read override and the
  // sprite provider, which stay null until a setting needs them.
  EXPECT_EQ(g_dma_observer, &vask::pcObserveDma);
  EXPECT_EQ(vask::g_extra.capacity, 0u);
}

TEST_F(VaskLayout, LayoutsOfTheSettings) {
  constexpr uint32_t kMiB = 1u << 20;
  const struct {
    const char* name;
    // A host RAM size of 225 MiB would have room for the 64 MiB heap, so the fallback in that case
    // shows that the value itself was refused and 64 used.
    std::vector<Setting> settings;
    bool heap, pools;
    // Counts below stock are raised to it, each pool for itself: 10 overlay actors become 40 while
    // 300 main actors stand.
    uint32_t main, overlay;
    // Both are 0 for the stock heap. The host heap comes after 0x11000 bytes, 68 KiB, which is why
    // 64 MiB of heap needs 65604 KiB and does not fit in 65536.
    uint32_t heapStart, heapEnd;
    const char* logLine;  // a line the log must hold
  } cases[] = {
      {"300 main, 10 overlay",
       {{"actor-limits", "main-actors", "300"}, {"actor-limits", "overlay-actors", "10"}},
       false,
       true,
       300,
       40,
       0,
       0,
       "[vask] actor pools: 300 main, 40 overlay\n"},
      {"overlay only",
       {{nullptr, "VASK_PC_OVERLAY_ACTORS", "41"}},
       false,
       true,
       256,
       41,
       0,
       0,
       "[vask] actor pools: 256 main, 41 overlay\n"},
      {"below stock stays stock",
       {{nullptr, "VASK_PC_ACTORS", "100"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "[vask] actor pools: 256 main, 40 overlay\n"},
      {"heap 8 MiB",
       {{"large-memory", "heap-mb", "8"}},
       true,
       false,
       256,
       40,
       0x12011000,
       0x12011000 + 8 * kMiB,
       "[vask] game heap: 8 MiB of host RAM\n"},
      {"variable wins over option",
       {{"large-memory", "heap-mb", "8"}, {nullptr, "VASK_PC_HEAP_MB", "0"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "[vask] stock EWRAM heap\n"},
      {"non-numeric is 0",
       {{nullptr, "VASK_PC_HEAP_MB", "lots"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "[vask] stock EWRAM heap\n"},
      {"heap 64 MiB in 64 MiB",
       {{"large-memory", "heap-mb", "64"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "[vask] PC layout needs 65604 KiB of host RAM, have 65536; stock heap and actors\n"},
      {"heap 64 MiB in 128 MiB",
       {{"large-memory", "heap-mb", "64"}, {nullptr, "VELANTRIC_HOST_RAM_MB", "128"}},
       true,
       false,
       256,
       40,
       0x12011000,
       0x12011000 + 64 * kMiB,
       "[vask] game heap: 64 MiB of host RAM\n"},
      {"host RAM out of range is 64 MiB",
       {{"large-memory", "heap-mb", "64"}, {nullptr, "VELANTRIC_HOST_RAM_MB", "225"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "stock heap and actors\n"},
      {"huge heap",
       {{nullptr, "VASK_PC_HEAP_MB", "18446744073709551615"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "stock heap and actors\n"},
      {"heap past 64 bits",
       {{nullptr, "VASK_PC_HEAP_MB", "99999999999999999999999"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "stock heap and actors\n"},
      {"actors that wrap 32 bits",
       {{nullptr, "VASK_PC_ACTORS", "4294967296"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "stock heap and actors\n"},
      {"huge actors",
       {{nullptr, "VASK_PC_ACTORS", "18446744073709551615"}},
       false,
       false,
       256,
       40,
       0,
       0,
       "stock heap and actors\n"},
  };
  // A layout that does not fit is dropped as a whole, heap and actors alike. The huge values check
  // that no wrap hides the excess: 4294967296 actors is 2^32 and would be 0 in 32 bits, which
  // would pass for a stock request and give no fallback message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = applyOnly(c.settings);
    const HostRamLayout& l = vask::g_layout;
    EXPECT_EQ(l.heapInHostRam, c.heap);
    EXPECT_EQ(l.poolsEnlarged, c.pools);
    EXPECT_EQ(l.mainActors, c.main);
    EXPECT_EQ(l.overlayActors, c.overlay);
    EXPECT_EQ(l.heapStart, c.heapStart);
    EXPECT_EQ(l.heapEnd, c.heapEnd);
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(hook("vask.pc-heap"), c.heap);
    EXPECT_EQ(hook("vask.pc-actor-pools"), c.pools);
    // Render sorting and the ROM read override go with enlarged pools, not with the heap.
    EXPECT_EQ(hook("vask.pc-render-sort"), c.pools);
    EXPECT_EQ(gba::g_rom_read32_override != nullptr, c.pools);
  }
}

TEST_F(VaskLayout, EnlargedMapIsPackedAndAligned) {
  apply({{nullptr, "VASK_PC_ACTORS", "301"},
         {nullptr, "VASK_PC_OVERLAY_ACTORS", "43"},
         {nullptr, "VASK_PC_HEAP_MB", "1"}});
  applyLogged();
  const HostRamLayout& l = vask::g_layout;
  // Three tables with 4 bytes per actor come first: 4 x 344 = 1376 bytes each, so they start at
  // 0x12011000, 0x12011560 and 0x12011AC0.
  const uint32_t tables = 4 * (301 + 43);
  EXPECT_EQ(l.listA, 0x12011000u);
  EXPECT_EQ(l.renderQueue, l.listA + tables);
  EXPECT_EQ(l.listC, l.listA + 2 * tables);
  EXPECT_EQ(l.mainPool, (l.listA + 3 * tables + 15) & ~15u);
  // An actor takes 328 bytes, and pool starts are rounded up to 16. The main pool lies at
  // 0x12012020; its 301 x 328 = 98728 bytes end at 0x1202A1C8, so the overlay pool begins at
  // 0x1202A1D0. The odd counts make this rounding visible.
  EXPECT_EQ(l.overlayPool, (l.mainPool + 301 * 328 + 15) & ~15u);
  EXPECT_EQ(l.heapStart, (l.overlayPool + 43 * 328 + 15) & ~15u);
  EXPECT_EQ(l.heapEnd, l.heapStart + (1u << 20));
  EXPECT_EQ(l.amberGateBlock, 0u);
  EXPECT_EQ(l.legacyTables, 0u);
}

TEST_F(VaskLayout, CoopLayoutRaisesTheLimits) {
  ::testing::internal::CaptureStderr();
  const HostRamLayout l = vask::makeLayout(true);
  ::testing::internal::GetCapturedStderr();
  // With no setting given, co-op alone asks for four times the stock actors, 4 x 256 and 4 x 40,
  // and for a heap of 4 MiB in host RAM.
  EXPECT_TRUE(l.poolsEnlarged);
  EXPECT_TRUE(l.heapInHostRam);
  EXPECT_EQ(l.mainActors, 1024u);
  EXPECT_EQ(l.overlayActors, 160u);
  EXPECT_EQ(l.heapEnd - l.heapStart, 4u << 20);
}

TEST_F(VaskLayout, SpritePiecesAndHardwareLimit) {
  const struct {
    const char* name;
    std::vector<Setting> settings;
    // max-sprites includes the 128 OAM entries, so 300 leaves 172 extra pieces and 100 leaves
    // none; 4000 is cut to 3800 extra. VASK_PC_EXTRA_OBJECTS gives the extra pieces directly and
    // wins. An OAM limit of 0 or 200 becomes 128, while 100 is kept.
    uint32_t capacity, limit;
  } cases[] = {
      {"none", {}, 0, 128},
      {"max-sprites 100", {{"sprite-limits", "max-sprites", "100"}}, 0, 128},
      {"max-sprites 300", {{"sprite-limits", "max-sprites", "300"}}, 172, 128},
      {"max-sprites 4000", {{"sprite-limits", "max-sprites", "4000"}}, 3800, 128},
      {"variable over option",
       {{"sprite-limits", "max-sprites", "4000"}, {nullptr, "VASK_PC_MAX_SPRITES", "129"}},
       1,
       128},
      {"extra 10 wins",
       {{"sprite-limits", "max-sprites", "4000"}, {nullptr, "VASK_PC_EXTRA_OBJECTS", "10"}},
       10,
       128},
      {"OAM limit 0",
       {{nullptr, "VASK_PC_EXTRA_OBJECTS", "10"}, {nullptr, "VASK_PC_OAM_LIMIT", "0"}},
       10,
       128},
      {"OAM limit 200",
       {{nullptr, "VASK_PC_EXTRA_OBJECTS", "10"}, {nullptr, "VASK_PC_OAM_LIMIT", "200"}},
       10,
       128},
      {"OAM limit 100",
       {{nullptr, "VASK_PC_EXTRA_OBJECTS", "10"}, {nullptr, "VASK_PC_OAM_LIMIT", "100"}},
       10,
       100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = applyOnly(c.settings);
    EXPECT_EQ(vask::g_extra.capacity, c.capacity);
    EXPECT_EQ(vask::g_extra.hardwareLimit, c.limit);
    EXPECT_EQ(vask::g_extra.pieces[0].size(), size_t{c.capacity} * 8);
    EXPECT_EQ(vask::g_extra.shown[1].size(), size_t{c.capacity} * 8);
    const bool on = c.capacity != 0;
    EXPECT_EQ(g_extra_obj_provider != nullptr, on);
    for (const char* name : {"vask.pc-push-oam", "vask.pc-hide-oam", "vask.pc-end-frame"}) {
      EXPECT_EQ(hook(name), on) << name;
    }
    // The message counts 128 OAM entries even if the hardware limit is lower: 10 extra with limit
    // 100 still reads 138. Without extra pieces the line must be missing.
    const std::string line = "[vask] sprite pieces: " + std::to_string(c.capacity + 128) +
                             " (128 OAM + " + std::to_string(c.capacity) + " extra)\n";
    EXPECT_EQ(log.find(line) != std::string::npos, on) << log;
  }
}

TEST_F(VaskLayout, RenderSortSwitch) {
  const struct {
    const char* value;
    // An unset variable means the default, on. A set one is read as a number, so "off" and the
    // empty string count as 0 and switch sorting off.
    bool on;
  } cases[] = {{nullptr, true}, {"0", false}, {"00", false},
               {"off", false},  {"1", true},  {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "(unset)" : c.value);
    env_.set("VASK_PC_ACTORS", "300");
    env_.set("VASK_PC_RENDER_SORT", c.value);
    applyLogged();
    EXPECT_TRUE(hook("vask.pc-actor-pools"));
    EXPECT_EQ(hook("vask.pc-render-sort"), c.on);
  }
}

TEST_F(VaskLayout, CpuSpeedAndStereoDefaults) {
  setOption("cpu-boost", "speed", "2");
  applyLogged();
  EXPECT_STREQ(std::getenv("VELANTRIC_CPU_OVERCLOCK"), "2");
  EXPECT_STREQ(std::getenv("VELANTRIC_AUDIO_STEREO"), "0");
  // Applying the settings writes stereo off as the default; the activation turns it on afterwards,
  // so it has to come second.
  vask::stereoActivated();
  EXPECT_STREQ(std::getenv("VELANTRIC_AUDIO_STEREO"), "1");

  // Values the player set are kept.
  env_.set("VELANTRIC_CPU_OVERCLOCK", "3");
  env_.set("VELANTRIC_AUDIO_STEREO", "");
  // Marks the stereo value as the player's. Even the empty string is then kept, by applyPcSettings
  // as well as by the activation, just as the CPU value 3 outlasts the option's 2.
  vask::g_stereoFromEnv = true;
  applyLogged();
  vask::stereoActivated();
  EXPECT_STREQ(std::getenv("VELANTRIC_CPU_OVERCLOCK"), "3");
  EXPECT_STREQ(std::getenv("VELANTRIC_AUDIO_STEREO"), "");
}

// Records the order of guest writes to the information block.
class InfoWrites : public gba::BusObserver {
 public:
  bool on_write(uint8_t, uint32_t, uint32_t address, uint8_t, uint32_t, uint32_t) override {
    if (address >= vask::kHostRamBase && address < vask::kHostRamBase + 0x40) {
      offsets.push_back(address - vask::kHostRamBase);
    }
    return false;  // let the write through
  }
  void on_io_read(uint32_t) override {}
  std::vector<uint32_t> offsets;
};

TEST_F(VaskLayout, InfoBlockWordsAndOrder) {
  vask_test::ActiveBus machine;
  InfoWrites writes;
  machine.bus().observer = &writes;
  apply({{nullptr, "VASK_PC_ACTORS", "300"},
         {nullptr, "VASK_PC_HEAP_MB", "2"},
         {nullptr, "VASK_PC_STRESS_SPAWN", "7"}});
  // The block takes its addresses from the finished layout, so the settings have to be applied
  // before it is written.
  applyLogged();
  // Forgets a write made by an earlier test, which would otherwise leave the stress word out here.
  vask::resetInfoBlockForTesting();
  vask::writeInfoBlock();

  const HostRamLayout& l = vask::g_layout;
  // Words 2 and 3 are the actor counts, 4 to 7 the pool and heap addresses and 8 the stress value
  // from the variable. The overlay count stays at the stock 40.
  const uint32_t expected[] = {
      0x31435056, 4, 300, 40, l.mainPool, l.overlayPool, l.heapStart, l.heapEnd, 7, 0, 0, 0, 0};
  for (uint32_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(bus_read_u32(vask::kHostRamBase + 4 * i), expected[i]) << "word " << i;
  }
  // Offset 0 is written last, so a guest that finds its value there can take the other twelve
  // words as filled in.
  const std::vector<uint32_t> order = {0x04, 0x08, 0x0C, 0x10, 0x14, 0x18, 0x1C,
                                       0x20, 0x24, 0x28, 0x2C, 0x30, 0x00};
  EXPECT_EQ(writes.offsets, order);

  // The stress word is written once per process; the duel word every time.
  bus_write_u32(vask::kHostRamBase + 0x20, 99);
  bus_write_u32(vask::kHostRamBase + 0x24, 5);
  // Neither the new value 8 nor a rewrite of 7 may replace the 99, while the 5 is set back to 0.
  // The recorded offsets are cleared because the two writes above pass through the observer as
  // well.
  env_.set("VASK_PC_STRESS_SPAWN", "8");
  writes.offsets.clear();
  vask::writeInfoBlock();
  EXPECT_EQ(bus_read_u32(vask::kHostRamBase + 0x20), 99u);
  EXPECT_EQ(bus_read_u32(vask::kHostRamBase + 0x24), 0u);
  EXPECT_EQ(writes.offsets.size(), order.size() - 1);
  EXPECT_EQ(writes.offsets.back(), 0x00u);
  machine.bus().observer = nullptr;
}

}  // namespace
