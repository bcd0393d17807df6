#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "probe_fixture.h"
#include "runtime/call_stack.h"
#include "runtime/scheduler.h"

namespace {

using WsSidecar = WsProbeTest;

constexpr uint32_t kPainter = 0x03001000;  // in work RAM: reached through the RAM dispatch hook
constexpr uint32_t kPtrs = 0x03000300;
constexpr uint32_t kZone = 0x03000400;
constexpr uint32_t kCoords = 0x03000410;
constexpr uint32_t kCore = 0x03000420;
constexpr uint32_t kRoam = 0x08000500;

// The stand-in block routine: writes the entries of block (R2, R3) at slot
// offset R1 of the three buffers the pointer words name, and leaves its
// registers changed as a real routine would.
struct FakePainter {
  // Records what the fill presented to the routine; buffers_seen grows by three entries per call,
  // one for each layer.
  int calls = 0;
  uint32_t shadow_tick_seen = 0;
  std::vector<uint32_t> buffers_seen;
};
FakePainter g_painter;
// The dispatch hook is a plain function without a context argument, so the machine has to reach it
// through this global.
gba::Machine* g_machine = nullptr;

// Packs layer, block and corner into separate bits, so a wrong tile reveals where it came from.
// Layer 0, block (12, 10), corner 3 gives 0x062B; layer 2 gives 0x462B. Columns repeat after 64
// blocks and rows after 32.
uint16_t block_entry(int layer, uint32_t c, uint32_t r, int k) {
  return static_cast<uint16_t>((layer << 13) | ((c & 0x3F) << 7) | ((r & 0x1F) << 2) | k);
}

int fake_painter(uint32_t pc, int) {
  // Returning 0 tells the dispatcher that this address is not handled here; 1 means the call was
  // carried out.
  if (pc != kPainter) return 0;
  ++g_painter.calls;
  g_painter.shadow_tick_seen = g_runtime_shadow_tick;
  gba::GbaBus& bus = g_machine->bus();
  for (int layer = 0; layer < 3; ++layer) {
    uint32_t buffer = 0;
    // The pointer words are read anew on each call, so the writes follow wherever the fill has
    // redirected them.
    std::memcpy(&buffer, bus.iwram + (kPtrs - 0x03000000u) + 4 * layer, 4);
    g_painter.buffers_seen.push_back(buffer);
    // Addresses from 0x06000000 up are video RAM; anything lower is taken to be external work RAM.
    uint8_t* base = buffer >= 0x06000000u ? bus.vram + (buffer - 0x06000000u)
                                          : bus.ewram + (buffer - 0x02000000u);
    // The four corners of a block in a map 32 entries wide: top left, top right, bottom left,
    // bottom right.
    const uint32_t offsets[4] = {0, 1, 32, 33};
    for (int k = 0; k < 4; ++k) {
      const uint16_t e = block_entry(layer, g_cpu.R[2], g_cpu.R[3], k);
      const uint32_t at = 2 * (g_cpu.R[1] + offsets[k]);
      base[at] = static_cast<uint8_t>(e);
      base[at + 1] = static_cast<uint8_t>(e >> 8);
    }
  }
  // All sixteen registers, the four condition flags and the shadow cycle count are spoiled on
  // purpose, so a fill that fails to restore one of them is caught.
  for (int r = 0; r < 16; ++r) g_cpu.R[r] = 0xDEAD0000u + static_cast<uint32_t>(r);
  g_cpu.cpsr ^= 0xF0000000u;
  g_runtime_shadow_cycles += 1000;
  return 1;
}

class WsSidecarFill : public WsSidecar {
 protected:
  void SetUp() override {
    // The base SetUp must come first: it clears the variables and resets the probe state that the
    // lines below prepare.
    WsSidecar::SetUp();
    g_machine = &machine_;
    g_painter = FakePainter{};
    g_runtime_ram_dispatch_hook = fake_painter;
    // The three buffers lie 0x800 bytes apart, the size of one map of 32 by 32 halfword entries.
    put_iwram32(kPtrs, 0x02000000);
    put_iwram32(kPtrs + 4, 0x02000800);
    put_iwram32(kPtrs + 8, 0x02001000);
    put_iwram32(kZone, 0x08100000);
    // The low halfword is the block column and the high one the row. The origin lies 14 tiles left
    // of and 9 above the block's first tile: 2 * 20 - 14 = 26 and 2 * 10 - 9 = 11.
    put_iwram32(kCoords, (10u << 16) | 20u);  // block (20, 10): camera origin tile (26, 11)
    put_iwram32(kCore + 4, kRoam | 1);
    setenv("VELANTRIC_WS_SIDECAR", "1", 1);
    // The odd address stands for Thumb code; the armed message shows it as 0x03001000, the value
    // fake_painter compares with.
    setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x03001001", 1);
    setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
    setenv("VELANTRIC_WS_SC_ZONEDESC", "0x03000400", 1);
    setenv("VELANTRIC_WS_SC_CURCOORDS", "0x03000410", 1);
    setenv("VELANTRIC_WS_SC_CORESTATE", "0x03000420", 1);
    setenv("VELANTRIC_WS_SC_ROAMTICK", "0x08000501", 1);
    setenv("VELANTRIC_WS_SC_ACTIVE", "1", 1);
    testing::internal::CaptureStderr();
    // Reads the variables, so it has to follow all of the setenv calls. Its message is kept for a
    // test to compare.
    velantric::ws_sidecar_init_from_env();
    armed_message_ = testing::internal::GetCapturedStderr();
  }
  void TearDown() override {
    g_machine = nullptr;
    WsSidecar::TearDown();
  }
  std::string armed_message_;
};

// 13 block rows, 4 + 5 margin blocks per row.
constexpr int kMarginBlocks = 13 * 9;

TEST_F(WsSidecar, ArmingSwitch) {
  // Both addresses are valid here, which shows that the switch alone keeps the sidecar off, and
  // without a message.
  for (const char* value : {"0", "abc", ""}) {
    SCOPED_TRACE(value);
    setenv("VELANTRIC_WS_SIDECAR", value, 1);
    setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x08001000", 1);
    setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
    testing::internal::CaptureStderr();
    velantric::ws_sidecar_init_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(velantric::ws_sidecar_enabled());
  }
  setenv("VELANTRIC_WS_SIDECAR", "1", 1);
  for (const char* missing : {"VELANTRIC_WS_SC_BLOCKPAINT", "VELANTRIC_WS_SC_TILEMAP_PTRS"}) {
    SCOPED_TRACE(missing);
    setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x08001000", 1);
    setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
    // Both addresses are set again on each pass before one is removed, so exactly one is missing
    // each time.
    unsetenv(missing);
    testing::internal::CaptureStderr();
    velantric::ws_sidecar_init_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ws-sidecar] NOT armed: need VELANTRIC_WS_SC_BLOCKPAINT and _TILEMAP_PTRS\n");
    EXPECT_FALSE(velantric::ws_sidecar_enabled());
    EXPECT_EQ(g_ws_tilemap_provider, nullptr);
  }
}

TEST_F(WsSidecar, OverridesTheProvenanceProbe) {
  setenv("VELANTRIC_WS_PROBE_BLOCKPAINT", "0x08001000", 1);
  testing::internal::CaptureStderr();
  // Armed first so that a function-entry hook is already present when the sidecar starts; that is
  // what brings out the warning.
  velantric::ws_provenance_init_from_env();
  testing::internal::GetCapturedStderr();
  setenv("VELANTRIC_WS_SIDECAR", "1", 1);
  setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x08001001", 1);
  setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
  testing::internal::CaptureStderr();
  velantric::ws_sidecar_init_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar "
            "overriding\n"
            "[ws-sidecar] armed: BlockPainter=0x08001000 tilemap_ptrs=0x03000300 cache=64x32\n");
  EXPECT_TRUE(velantric::ws_sidecar_enabled());
  EXPECT_FALSE(velantric::ws_sidecar_active_mode());
  EXPECT_NE(g_ws_tilemap_provider, nullptr);

  enter(0x08001000, 0, 1, 1);
  const auto path = dir_ / "probe.txt";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(velantric::ws_provenance_dump(path.string(), 0));
  testing::internal::GetCapturedStderr();
  // The sidecar replaces the earlier hook and does not pass calls on, so the provenance probe sees
  // none of this draw.
  EXPECT_NE(read_text(path).find("draws_recorded=0"), std::string::npos);
}

TEST_F(WsSidecarFill, ProviderRefusesUntilAFillFoundTheMap) {
  EXPECT_EQ(armed_message_,
            "[ws-sidecar] armed: BlockPainter=0x03001000 tilemap_ptrs=0x03000300 cache=64x32\n");
  uint16_t entry = 0;
  for (int bg = 0; bg < 4; ++bg) EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(bg, -8, 80, &entry));
  velantric::ws_sidecar_active_fill();
  ASSERT_EQ(g_painter.calls, kMarginBlocks);
  // Even with a filled cache, background 0, a null result pointer and a background number past 3
  // are refused.
  EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(0, -8, 80, &entry));
  EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(1, -8, 80, nullptr));
  EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(4, -8, 80, &entry));
  // Scrolled so that the ring's view starts at the camera origin (26, 11):
  // the tile left of the view on line 80 is world tile (25, 21), the bottom
  // right tile of block (12, 10).
  for (uint32_t bg : {1u, 3u}) {
    // Scroll registers come in pairs four bytes apart, so backgrounds 1 and 3 use offsets 0x14 and
    // 0x1C, each with its vertical partner two bytes on.
    put_io(0x10 + 4 * bg, 14 * 8);
    put_io(0x12 + 4 * bg, 29 * 8);
  }
  ASSERT_NE(g_ws_tilemap_provider, nullptr);
  EXPECT_EQ(g_ws_tilemap_provider(1, -8, 80, &entry), 1);
  // Background 1 takes its entries from the first buffer and background 3 from the third, so the
  // layer argument is one less than the background number.
  EXPECT_EQ(entry, block_entry(0, 12, 10, 3));
  EXPECT_EQ(g_ws_tilemap_provider(3, -8, 80, &entry), 1);
  EXPECT_EQ(entry, block_entry(2, 12, 10, 3));
  // Inside the native view nothing was drawn by the fill.
  EXPECT_EQ(g_ws_tilemap_provider(1, 8, 80, &entry), 0);

  // A machine reset frees the register image the fill saw: no answer until
  // the next fill.
  machine_.reset();
  // Making the machine active again rules out a missing active machine as the reason for the
  // refusal below.
  velantric::set_active_machine(&machine_);
  EXPECT_EQ(g_ws_tilemap_provider(1, -8, 80, &entry), 0);
  // Counts the two answers given above; refusals do not raise it.
  EXPECT_EQ(velantric::g_prov_hits, 2u);
}

TEST_F(WsSidecarFill, PillarboxesOutsideFreeRoaming) {
  // Any callback other than the roam routine means the map is not being roamed, so the fill draws
  // nothing and asks for black side bars.
  put_iwram32(kCore + 4, 0x08000701);
  velantric::ws_sidecar_active_fill();
  EXPECT_EQ(g_ws_pillarbox, 1);
  EXPECT_EQ(g_painter.calls, 0);
  uint16_t entry = 0;
  EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(1, -8, 80, &entry));

  // Written without the Thumb bit this time, while SetUp sets it; both forms must count as
  // roaming.
  put_iwram32(kCore + 4, kRoam);
  velantric::ws_sidecar_active_fill();
  EXPECT_EQ(g_ws_pillarbox, 0);
  EXPECT_EQ(g_painter.calls, kMarginBlocks);
}

TEST_F(WsSidecarFill, DrawsOnlyBlocksNotCachedWithTheirOwnWorldTile) {
  velantric::ws_sidecar_active_fill();
  EXPECT_EQ(g_painter.calls, kMarginBlocks);
  velantric::ws_sidecar_active_fill();  // same place: everything is cached
  EXPECT_EQ(g_painter.calls, kMarginBlocks);
  // One block further right: only the new column on each side is missing.
  put_iwram32(kCoords, (10u << 16) | 21u);
  velantric::ws_sidecar_active_fill();
  // Each margin shifts by one block, which uncovers one column of 13 blocks per side: 117 + 26 =
  // 143 calls in all.
  EXPECT_EQ(g_painter.calls, kMarginBlocks + 2 * 13);
  // 32 blocks further: the same cache indices hold other world tiles.
  put_iwram32(kCoords, (10u << 16) | 53u);
  velantric::ws_sidecar_active_fill();
  EXPECT_EQ(g_painter.calls, 2 * kMarginBlocks + 2 * 13);
}

TEST_F(WsSidecarFill, LeavesTheGuestAsItWas) {
  gba::GbaBus& bus = machine_.bus();
  // A varied pattern, so that scratch memory cleared to zero after the fill does not pass for
  // restored memory.
  for (size_t i = 0; i < 0x2000; ++i) bus.vram[0xC000 + i] = static_cast<uint8_t>(i * 7 + 3);
  for (int r = 0; r < 16; ++r) g_cpu.R[r] = 0x100u * static_cast<uint32_t>(r);
  // Bit 5, the Thumb flag, is clear, so the status register must be restored along with the
  // general registers.
  g_cpu.cpsr = 0x6000001F;  // ARM state: the fill calls in Thumb state
  g_runtime_shadow_tick = 0;
  g_runtime_shadow_cycles = 1234;
  const ArmCpuState cpu_before = g_cpu;
  std::vector<uint8_t> iwram_before(bus.iwram, bus.iwram + sizeof bus.iwram);
  // Reaches from the first scratch map to 128 bytes into the third, so one copy holds the starts
  // of all three.
  std::vector<uint8_t> scratch_before(bus.vram + 0xC000, bus.vram + 0xD000 + 128);
  const uint32_t depth_before = runtime_call_stack_depth();

  velantric::ws_sidecar_active_fill();
  ASSERT_EQ(g_painter.calls, kMarginBlocks);
  // The flag was 1 while the routine ran and must be 0 again afterwards; the cycles it added must
  // be gone too.
  EXPECT_EQ(g_painter.shadow_tick_seen, 1u);
  // During the fill the pointer words name scratch maps in video RAM, not the game's buffers at
  // 0x02000000.
  EXPECT_EQ(g_painter.buffers_seen[0], 0x0600C000u);
  EXPECT_EQ(g_painter.buffers_seen[1], 0x0600C800u);
  EXPECT_EQ(g_painter.buffers_seen[2], 0x0600D000u);

  EXPECT_EQ(std::memcmp(&g_cpu, &cpu_before, sizeof cpu_before), 0);
  EXPECT_EQ(g_runtime_shadow_tick, 0u);
  EXPECT_EQ(g_runtime_shadow_cycles, 1234u);
  EXPECT_EQ(runtime_call_stack_depth(), depth_before);
  // Covers the three pointer words, which the routine saw changed and which must be back in place.
  EXPECT_EQ(std::vector<uint8_t>(bus.iwram, bus.iwram + sizeof bus.iwram), iwram_before);
  for (uint32_t layer = 0; layer < 3; ++layer) {
    SCOPED_TRACE(layer);
    const uint32_t at = 0x800 * layer;
    // 128 bytes are two map rows of 64 bytes each, the height of one block.
    EXPECT_EQ(std::memcmp(bus.vram + 0xC000 + at, scratch_before.data() + at, 128), 0);
  }
  // The game's own buffers were not drawn into.
  EXPECT_EQ(std::count(bus.ewram, bus.ewram + 0x1800, 0), 0x1800);
}

TEST_F(WsSidecar, PassiveSyncCachesTheEntriesOfDrawnSlots) {
  setenv("VELANTRIC_WS_SIDECAR", "1", 1);
  setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x08001000", 1);
  setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
  setenv("VELANTRIC_WS_SC_LOGBP", "1", 1);
  testing::internal::CaptureStderr();
  velantric::ws_sidecar_init_from_env();
  put_iwram32(kPtrs, 0x02000000);
  put_iwram32(kPtrs + 4, 0x02000800);
  put_iwram32(kPtrs + 8, 0x02001000);
  // The game drew block (5, 8) at ring row 10, column 3: world tiles
  // (10..11, 16..17) in slots 323, 324, 355 and 356.
  enter(0x08001000, 10 * 32 + 3, 5, 8);
  // The entries are written after the hook call, because the hook fires at the routine's entry,
  // before it has drawn; the sync picks them up later.
  put_u16(machine_.bus().ewram, 2 * 323, 0x1234);
  put_u16(machine_.bus().ewram, 2 * 324, 0x1235);
  put_u16(machine_.bus().ewram, 0x800 + 2 * 323, 0x2234);
  velantric::ws_sidecar_sync_frame();
  uint16_t entry = 0;
  EXPECT_FALSE(velantric::ws_sidecar_tilemap_entry(1, -8, 80, &entry));  // passive: never answers

  const auto path = dir_ / "sidecar.txt";
  ASSERT_TRUE(velantric::ws_sidecar_dump(path.string(), 8));
  const std::string err = testing::internal::GetCapturedStderr();
  // The block (5, 8) is doubled to its top left world tile (10, 16), and 323 splits into row 10
  // and column 3.
  EXPECT_NE(err.find("[ws-bp] off=323 col=3 row=10 mtx=5 mty=8 wtileTL=(10,16)\n"),
            std::string::npos);
  // One block fills four cache tiles, but the report follows a single row of 30 + 2 tiles, where
  // just two of them lie.
  EXPECT_NE(err.find("[ws-sidecar] wrote " + path.string() + " (cache_filled=4 resolved=2/32)\n"),
            std::string::npos);
  const std::string report = read_text(path);
  for (const char* line : {
           "draws=1 syncs=1 active_calls=0 cache_filled=4/2048 extra_px=8\n",
           "BG1 hofs=0 vofs=0  world_origin(scan)=(7,6)\n",
           "owner_slots=4/1024  center_slot(rc=15,rr=10) owned=NO ref_world=(0,0)\n",
           "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n",
           "  -1  (6,16)  no  0x0000  <margin>\n",
           "   3  (10,16)  YES  0x1234\n",
           "   4  (11,16)  YES  0x1235\n",
           "SUMMARY: span=32  resolved_from_cache=2  world_tiles_consecutive(no-alias)=YES\n",
       }) {
    // With scroll 0, world tile (10, 16) in ring column 3, row 10 puts the origin at (10 - 3, 16 -
    // 10) = (7, 6). Offset 3 therefore resolves to world column 10, while offset -1 gives column
    // 6, which nobody drew.
    EXPECT_NE(report.find(line), std::string::npos) << line << report;
  }
}

TEST_F(WsSidecar, ReportWithoutDrawsHasOnlyTheHeader) {
  setenv("VELANTRIC_WS_SIDECAR", "1", 1);
  setenv("VELANTRIC_WS_SC_BLOCKPAINT", "0x08001000", 1);
  setenv("VELANTRIC_WS_SC_TILEMAP_PTRS", "0x03000300", 1);
  testing::internal::CaptureStderr();
  velantric::ws_sidecar_init_from_env();
  // In 0xC184, bits 2-3 give character base 1 (0x4000), bits 8-12 screen base 1 (0x800) and bits
  // 14-15 size 3, as the BG1 line of the report must show.
  put_io(0x0A, 0xC184);  // BG1CNT
  const auto path = dir_ / "sidecar.txt";
  // An empty path is refused and writes no report.
  EXPECT_FALSE(velantric::ws_sidecar_dump("", 22));
  ASSERT_TRUE(velantric::ws_sidecar_dump(path.string(), 22));
  // The dump returns true and leaves a file, yet the closing "wrote" message is absent when no
  // draw was seen.
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("wrote"), std::string::npos);
  EXPECT_EQ(read_text(path),
            "# widescreen sidecar verify report\n"
            "draws=0 syncs=0 active_calls=0 cache_filled=0/2048 extra_px=22\n"
            "provider_calls=0 provider_hits=0 pillarbox=0\n"
            "DISPCNT=0x0000 mode=0\n"
            "BG0CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
            "BG1CNT=0xC184 prio=0 charBase=1(0x04000) scrBase=1(0x00800) size=3(512x512)\n"
            "BG2CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
            "BG3CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
            "central slot not owned yet (no field draw seen)\n");
}

}  // namespace
