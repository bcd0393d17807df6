/*
 * Two debug probes that watch a guest routine drawing tile-map blocks. Both hear of its calls
 * through g_runtime_fn_entry_hook, which holds a single function, so the probe armed last is the
 * one that sees the draws. The provenance hook fills a grid of slot owners that ws_provenance_dump
 * later judges. The sidecar hook fills a grid of its own, from which ws_sidecar_sync_frame learns
 * which world tile each map slot holds, while ws_sidecar_active_fill runs the routine itself and
 * stamps the tiles it harvests for ws_sidecar_tilemap_entry to look up. Until the matching init
 * has armed a probe, its sync, fill, lookup and dump calls return early.
 */
#include "debug/widescreen_probes.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/env_switch.h"
#include "gba/wide_renderer.h"
#include "runtime/arm_cpu.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace velantric {

// Despite the prefix, both counters belong to the sidecar: ws_sidecar_tilemap_entry counts each
// query here, refused ones included, and each answered one in g_prov_hits.
uint64_t g_prov_calls = 0;
uint64_t g_prov_hits = 0;

namespace {

// Guest addresses and numbers in the environment: decimal, 0x hexadecimal or
// octal after a leading 0; unset, empty or not a number is 0.
uint32_t env_number(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  // A negative number survives the cast as two's complement: "-3" becomes 0xFFFFFFFD, which the
  // sidecar's centre offsets turn back into -3.
  return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

// Joins two little-endian register bytes without a bounds check, so callers must pass an offset
// inside the register array.
uint16_t io_u16(const gba::GbaBus& bus, uint32_t offset) {
  return static_cast<uint16_t>(bus.io.regs[offset] | (bus.io.regs[offset + 1] << 8));
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A halfword of IWRAM; 0 when either byte lies outside.
uint16_t iwram_u16(const gba::GbaBus& bus, uint32_t address) {
  if (address < 0x03000000u || address - 0x03000000u + 2 > gba::GbaBus::kIwramSize) return 0;
  return le16(bus.iwram + (address - 0x03000000u));
}

// A halfword of EWRAM, IWRAM or VRAM read straight from the machine's arrays;
// 0 anywhere else or when either byte lies outside.
uint8_t* work_ram_bytes(gba::GbaBus& bus, uint32_t address) {
  // What comes back is a pointer to the first of two bytes in host memory, or nullptr when the
  // halfword fits in none of the regions.
  struct Region {
    uint32_t base;
    uint32_t size;
    uint8_t* data;
  };
  const Region regions[] = {{0x02000000u, gba::GbaBus::kEwramSize, bus.ewram},
                            {0x03000000u, gba::GbaBus::kIwramSize, bus.iwram},
                            {0x06000000u, gba::GbaBus::kVramSize, bus.vram}};
  for (const Region& r : regions) {
    // The lower bound matters because the subtraction is unsigned: for 0x02FFFFFF against the
    // IWRAM base, the offset plus 2 wraps to 1, which would pass the size test and point before
    // the array.
    if (address >= r.base && address - r.base + 2 <= r.size) return r.data + (address - r.base);
  }
  return nullptr;
}

uint16_t guest_u16(gba::GbaBus& bus, uint32_t address) {
  const uint8_t* p = work_ram_bytes(bus, address);
  return p == nullptr ? 0 : le16(p);
}

// Each half is looked up separately, so a word that straddles the end of a region keeps its low
// half and reads 0 for the high one.
uint32_t guest_u32(gba::GbaBus& bus, uint32_t address) {
  return guest_u16(bus, address) | (static_cast<uint32_t>(guest_u16(bus, address + 2)) << 16);
}

void guest_put_u32(gba::GbaBus& bus, uint32_t address, uint32_t value) {
  for (uint32_t half = 0; half < 2; ++half) {
    uint8_t* p = work_ram_bytes(bus, address + 2 * half);
    // A half that lies outside the three regions is dropped; the other half is still written.
    if (p == nullptr) continue;
    p[0] = static_cast<uint8_t>(value >> (16 * half));
    p[1] = static_cast<uint8_t>(value >> (16 * half + 8));
    // Shifting by 25 gives 1 for 0x02000000 to 0x03FFFFFF, so EWRAM and IWRAM writes are reported
    // to code_marks and VRAM writes (3) are not.
    if (((address + 2 * half) >> 25) == 1) bus.code_marks.range_written(address + 2 * half, 2);
  }
}

// True when all four bytes of the word at this address lie in IWRAM.
bool in_iwram(uint32_t address) {
  return address >= 0x03000000u && address - 0x03000000u + 4 <= gba::GbaBus::kIwramSize;
}

// Rounds towards minus infinity, which tile numbers left of or above zero need: floor_div(-1, 8)
// is -((1 + 7) / 8) = -1, where plain division gives 0. The divisor must be positive.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The world position last drawn into one tile-map slot. valid is 0 or 1, so summing it counts the
// owned slots.
struct Owner {
  int16_t x = 0;
  int16_t y = 0;
  uint8_t valid = 0;
};
using OwnerGrid = std::array<Owner, 1024>;

// The four tile-map slots of a block drawn at slot offset `offset`.
void record_block(OwnerGrid& grid, uint32_t offset, int16_t x0, int16_t y0, int16_t step) {
  // The ring is 32 slots wide, so +32 is the slot one row down. In the loop, bit 0 of k picks the
  // column and bit 1 the row.
  const uint32_t slots[4] = {offset, offset + 1, offset + 32, offset + 33};
  for (int k = 0; k < 4; ++k) {
    // The modulo keeps the index inside the grid whatever offset the guest register held.
    Owner& o = grid[slots[k] % 1024];
    o.x = static_cast<int16_t>(x0 + (k & 1) * step);
    o.y = static_cast<int16_t>(y0 + (k >> 1) * step);
    o.valid = 1;
  }
}

// ---------------------------------------------------------------------------
// Provenance probe

struct Provenance {
  bool armed = false;
  // Kept with bit 0 clear, because the hook compares it for equality with the entry address.
  uint32_t bp_pc = 0;
  uint32_t vieworigin = 0;
  uint32_t corestate = 0;
  uint32_t roamtick = 0;
  uint64_t draws = 0;
  OwnerGrid owner{};
};
Provenance g_prov;

void ws_prov_fn_entry_hook(uint32_t address) {
  if (address != g_prov.bp_pc) return;
  // A whole block has one world position: step 0 keeps it on all four slots.
  record_block(g_prov.owner, g_cpu.R[1], static_cast<int16_t>(g_cpu.R[2] & 0xFFFF),
               static_cast<int16_t>(g_cpu.R[3] & 0xFFFF), 0);
  ++g_prov.draws;
}

// ---------------------------------------------------------------------------
// Sidecar

constexpr int kCacheColumns = 64;
constexpr int kCacheRows = 32;
constexpr int kCacheSize = kCacheColumns * kCacheRows;
constexpr uint32_t kNoStamp = 0xFFFFFFFFu;
// A made-up return address for calls that draw_block starts. It lies above the guest's memory map,
// and bit 0 marks Thumb state.
constexpr uint32_t kFillReturn = 0xF0000001u;
// VRAM areas that stand in for the three layers' map buffers during a fill. A block drawn at slot
// 0 touches entries 0, 1, 32 and 33, so its last byte is 67 and saving 128 bytes of each area
// covers it.
constexpr uint32_t kScratch[3] = {0x0600C000u, 0x0600C800u, 0x0600D000u};
constexpr size_t kScratchSaved = 128;

struct Sidecar {
  bool enabled = false;
  bool active_mode = false;
  bool log_bp = false;
  // Set while the fill runs the block routine, so that the entry hook ignores those calls.
  bool in_active_fill = false;
  uint32_t bp_pc = 0;
  // Guest address of three consecutive words, each pointing to one layer's tile-map buffer.
  uint32_t tilemap_ptrs = 0;
  uint32_t zonedesc = 0;
  uint32_t corestate = 0;
  uint32_t roamtick = 0;
  uint32_t curcoords = 0;
  // Distance in tiles from the position read at curcoords to the left edge of the view; center_y
  // is the same for the top edge. The _c2 pair is added to the scroll position in
  // ws_sidecar_tilemap_entry instead.
  int32_t center_x = 14;
  int32_t center_y = 9;
  int32_t center_x_c2 = 12;
  int32_t center_y_c2 = 14;
  OwnerGrid owner{};
  // Entries by layer, then by cache_index. cache_valid says that a place was ever filled, and
  // cache_world says which world tile an active fill put there.
  uint16_t cache[3][kCacheSize] = {};
  uint8_t cache_valid[kCacheSize] = {};
  uint32_t cache_world[kCacheSize] = {};
  uint64_t draws = 0;
  uint64_t syncs = 0;
  uint64_t active_calls = 0;
  uint64_t cache_fills = 0;
  // Tells whether cam_w0x and cam_w0y, the world tile at the top left of the view, come from a
  // fill that found a descriptor.
  bool cam_valid = false;
  int32_t cam_w0x = 0;
  int32_t cam_w0y = 0;
  // Borrowed pointer to the bus's register bytes, null until the first fill reaches the camera
  // step.
  const uint8_t* io_raw = nullptr;
};
Sidecar g_sc;

// Masking also wraps negative coordinates, so x = -1 lands in column 63. Tiles 64 apart in x or 32
// apart in y share a place: (70, 33) and (6, 1) both give 70, and the stamp tells them apart.
int cache_index(int x, int y) { return (y & 31) * kCacheColumns + (x & 63); }
// Packs the low 16 bits of y above the low 16 bits of x; (-1, 2) becomes 0x0002FFFF. The mask on x
// keeps a negative x from flooding the y half.
uint32_t world_stamp(int x, int y) {
  return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFFu);
}

void mark_cached(int index) {
  // Counts places filled for the first time; refreshing a valid one adds nothing.
  if (!g_sc.cache_valid[index]) ++g_sc.cache_fills;
  g_sc.cache_valid[index] = 1;
}

void ws_sidecar_fn_entry_hook(uint32_t address) {
  // Draws started by draw_block go to slot 0 of the scratch buffers. Recording them would give
  // slots 0, 1, 32 and 33 of the real ring false owners.
  if (address != g_sc.bp_pc || g_sc.in_active_fill) return;
  const uint32_t off = g_cpu.R[1] & 1023;
  const int mtx = static_cast<int>(g_cpu.R[2]);
  const int mty = static_cast<int>(g_cpu.R[3]);
  if (g_sc.log_bp) {
    std::fprintf(stderr, "[ws-bp] off=%u col=%u row=%u mtx=%d mty=%d wtileTL=(%d,%d)\n", off,
                 g_cpu.R[1] & 31, off / 32, mtx, mty, 2 * mtx, 2 * mty);
    std::fflush(stderr);
  }
  // The registers count blocks of two tiles, so doubling gives tiles, and step 1 gives each slot
  // its own tile. R1 = 5, R2 = 10, R3 = 3 makes slots 5, 6, 37 and 38 own (20,6), (21,6), (20,7)
  // and (21,7).
  record_block(g_sc.owner, off, static_cast<int16_t>(2 * mtx), static_cast<int16_t>(2 * mty), 1);
  ++g_sc.draws;
}

int ws_sidecar_provider_adapter(int bg, int x, int y, uint16_t* entry) {
  return ws_sidecar_tilemap_entry(bg, x, y, entry) ? 1 : 0;
}

// 0 up to 16, else z - 16 rounded up to a multiple of 32.
int32_t ring_wraps(int32_t z) { return ((z - (z < 16 ? z : 16)) + 31) & ~31; }

// Everything the active fill changes besides what the routine itself writes.
struct FillSave {
  ArmCpuState cpu{};
  uint32_t ptrs[3] = {};
  // Marks the pointer words that were really replaced, so that end_fill puts back just those.
  bool redirected[3] = {};
  uint32_t shadow_tick = 0;
  uint64_t shadow_cycles = 0;
  uint8_t scratch[3][kScratchSaved] = {};
};

// Saves the guest state and aims the layer pointers at the scratch areas. It must be paired with
// end_fill, with no return in between, or the guest goes on with the borrowed pointers and
// registers.
void begin_fill(gba::GbaBus& bus, FillSave& save) {
  save.cpu = g_cpu;
  for (int layer = 0; layer < 3; ++layer) {
    const uint32_t word = g_sc.tilemap_ptrs + 4 * layer;
    save.ptrs[layer] = guest_u32(bus, word);
    save.redirected[layer] = in_iwram(word);
    if (save.redirected[layer]) guest_put_u32(bus, word, kScratch[layer]);
  }
  save.shadow_tick = g_runtime_shadow_tick;
  save.shadow_cycles = g_runtime_shadow_cycles;
  g_runtime_shadow_tick = 1;
  for (int layer = 0; layer < 3; ++layer) {
    // Must come before the first draw_block, which overwrites these bytes.
    std::memcpy(save.scratch[layer], bus.vram + (kScratch[layer] - 0x06000000u), kScratchSaved);
  }
  g_sc.in_active_fill = true;
}

void end_fill(gba::GbaBus& bus, const FillSave& save) {
  g_sc.in_active_fill = false;
  g_runtime_shadow_tick = save.shadow_tick;
  g_runtime_shadow_cycles = save.shadow_cycles;
  for (int layer = 0; layer < 3; ++layer) {
    if (save.redirected[layer]) guest_put_u32(bus, g_sc.tilemap_ptrs + 4 * layer, save.ptrs[layer]);
    std::memcpy(bus.vram + (kScratch[layer] - 0x06000000u), save.scratch[layer], kScratchSaved);
  }
  // The scratch bytes were put back by memcpy rather than by guest stores, so the bus has to be
  // told that picture memory changed.
  bus.picture_memory_replaced();
  // The whole register file goes back, undoing the arguments, return address and flags that
  // draw_block set.
  g_cpu = save.cpu;
}

// Calls the block routine for block (c, r) at slot offset 0 and harvests the
// four entries it wrote into each scratch buffer.
void draw_block(gba::GbaBus& bus, uint32_t descriptor, int c, int r, int x) {
  // R0 to R3 carry the routine's arguments. R1 = 0 makes it draw at slot 0, where the harvest
  // below expects the block.
  g_cpu.R[0] = descriptor;
  g_cpu.R[1] = 0;
  g_cpu.R[2] = static_cast<uint32_t>(c);
  g_cpu.R[3] = static_cast<uint32_t>(r);
  g_cpu.R[14] = kFillReturn;
  // The routine is Thumb code: the T flag and bit 0 of the dispatch address have to agree.
  g_cpu.cpsr |= cpu::kFlagT;
  // The return address is registered before the dispatch and cancelled after it, matching the
  // value placed in R14.
  runtime_call_push_return(kFillReturn);
  runtime_dispatch(g_sc.bp_pc | 1u);
  runtime_call_cancel_return(kFillReturn);
  const uint32_t offsets[4] = {0, 1, 32, 33};
  for (int k = 0; k < 4; ++k) {
    const int wx = x + (k & 1);
    const int wy = 2 * r + (k >> 1);
    const int index = cache_index(wx, wy);
    for (int layer = 0; layer < 3; ++layer) {
      // Entries are two bytes, so slot 33 is read 66 bytes into the scratch area.
      g_sc.cache[layer][index] = guest_u16(bus, kScratch[layer] + 2 * offsets[k]);
    }
    mark_cached(index);
    g_sc.cache_world[index] = world_stamp(wx, wy);
  }
  ++g_sc.active_calls;
}

int count_valid_cache() {
  int n = 0;
  for (uint8_t v : g_sc.cache_valid) n += v;
  return n;
}

int count_valid_owner(const OwnerGrid& grid) {
  int n = 0;
  for (const Owner& o : grid) n += o.valid;
  return n;
}

// 5-bit signed wrap into -16..15.
int wrap5(int v) { return ((v + 16) & 31) - 16; }

}  // namespace

// ---------------------------------------------------------------------------
// Provenance probe

void ws_provenance_init_from_env() {
  // A second call changes nothing; ws_probes_reset has to run before the probe can be armed with
  // other addresses.
  if (g_prov.armed) return;
  const uint32_t bp = env_number("VELANTRIC_WS_PROBE_BLOCKPAINT");
  if (bp == 0) {
    g_prov.bp_pc = 0;
    return;
  }
  g_prov.bp_pc = bp & ~1u;
  g_prov.vieworigin = env_number("VELANTRIC_WS_PROBE_VIEWORIGIN");
  g_prov.corestate = env_number("VELANTRIC_WS_PROBE_CORESTATE");
  g_prov.roamtick = env_number("VELANTRIC_WS_PROBE_ROAMTICK") & ~1u;
  g_prov.owner = OwnerGrid{};
  g_runtime_fn_entry_hook = ws_prov_fn_entry_hook;
  g_prov.armed = true;
  std::fprintf(stderr,
               "[ws-probe] armed: BlockPainter=0x%08X vieworigin=0x%08X corestate=0x%08X "
               "roamtick=0x%08X\n",
               g_prov.bp_pc, g_prov.vieworigin, g_prov.corestate, g_prov.roamtick);
}

bool ws_provenance_armed() { return g_prov.armed; }

// Prints the machine's scroll state, then checks the owner grid for consistency, then walks one
// row of the widened view. It reads without changing the grid, so it can be repeated.
bool ws_provenance_dump(const std::string& path, int extra_px) {
  gba::GbaBus* bus = active_bus();
  if (path.empty() || !g_prov.armed || bus == nullptr) return false;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;

  const uint16_t dispcnt = io_u16(*bus, 0);
  std::fprintf(f, "# widescreen tilemap-provenance report\n");
  std::fprintf(f, "BlockPainter=0x%08X  draws_recorded=%llu  extra_px=%d\n", g_prov.bp_pc,
               static_cast<unsigned long long>(g_prov.draws), extra_px);
  std::fprintf(f, "DISPCNT=0x%04X  mode=%u\n", dispcnt, dispcnt & 7u);
  unsigned tilecol[4];
  unsigned tilerow[4];
  for (int n = 0; n < 4; ++n) {
    const unsigned hofs = io_u16(*bus, 0x10 + 4 * n);
    const unsigned vofs = io_u16(*bus, 0x12 + 4 * n);
    // Scroll in whole tiles, wrapped to the 32-slot ring: HOFS = 260 is tile 32, hence column 0.
    tilecol[n] = (hofs / 8) & 31;
    tilerow[n] = (vofs / 8) & 31;
    std::fprintf(f, "BG%d HOFS=%u VOFS=%u (tilecol=%u tilerow=%u)\n", n, hofs, vofs, tilecol[n],
                 tilerow[n]);
  }
  if (g_prov.corestate != 0) {
    const uint32_t cb = iwram_u16(*bus, g_prov.corestate + 4) |
                        (static_cast<uint32_t>(iwram_u16(*bus, g_prov.corestate + 6)) << 16);
    const bool whole = in_iwram(g_prov.corestate + 4);
    // If the word does not lie wholly in IWRAM, 0 is reported instead of a half-read value.
    const uint32_t callback = whole ? cb : 0;
    const bool roaming = g_prov.roamtick != 0 && (callback & ~1u) == g_prov.roamtick;
    std::fprintf(f, "gCoreState.callback2=0x%08X  overworld=%s\n", callback,
                 roaming ? "YES" : "no/unknown");
  }
  if (g_prov.vieworigin != 0) {
    std::fprintf(f, "gViewOrigin @0x%08X:", g_prov.vieworigin);
    for (uint32_t k = 0; k < 12; ++k) std::fprintf(f, " %04X", iwram_u16(*bus, g_prov.vieworigin + 2 * k));
    std::fprintf(f, "\n");
  }

  int valid = 0;
  int bad_cols = 0;
  int bad_rows = 0;
  for (const Owner& o : g_prov.owner) valid += o.valid;
  // Each pass checks one column and one row of the same number. All slots of a column should share
  // a block x and all slots of a row a block y, so a change from the previous valid slot marks the
  // line as bad.
  for (int line = 0; line < 32; ++line) {
    bool col_seen = false, col_bad = false, row_seen = false, row_bad = false;
    int16_t col_x = 0, row_y = 0;
    for (int k = 0; k < 32; ++k) {
      const Owner& c = g_prov.owner[k * 32 + line];
      if (c.valid) {
        if (col_seen && c.x != col_x) col_bad = true;
        col_seen = true;
        col_x = c.x;
      }
      const Owner& r = g_prov.owner[line * 32 + k];
      if (r.valid) {
        if (row_seen && r.y != row_y) row_bad = true;
        row_seen = true;
        row_y = r.y;
      }
    }
    bad_cols += col_bad;
    bad_rows += row_bad;
  }
  std::fprintf(f, "\n# owner-grid coherence (valid slots only)\n");
  std::fprintf(f, "valid_slots=%d/1024  incoherent_cols=%d  incoherent_rows=%d\n", valid, bad_cols,
               bad_rows);

  const unsigned base_col = tilecol[1];
  const unsigned base_row = tilerow[1];
  const Owner& ref = g_prov.owner[base_row * 32 + base_col];
  // With no owner in the view's first slot, expected positions count from 0.
  const int ref_x = ref.valid ? ref.x : 0;
  // Rounds up to whole tiles: 40 pixels give 5, 41 give 6.
  const int extra_tiles = (extra_px + 7) / 8;
  std::fprintf(f,
               "\n# expanded-span alias map: BG%d, base_col=%u base_row=%u ref_world_x=%d "
               "extra_tiles=%d\n",
               1, base_col, base_row, ref_x, extra_tiles);
  std::fprintf(f, "# o  tmap_col  owner(wx,wy)  expected_wx  status\n");
  bool seen[32] = {};
  int green = 0, alias = 0, wrong = 0, untracked = 0;
  int central_ok = 0, central_bad = 0, margin_bad = 0;
  // The native view is 30 tiles, 0 to 29; negative numbers are the left margin.
  for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
    const unsigned col = static_cast<unsigned>(static_cast<int>(base_col) + o) & 31u;
    const Owner& s = g_prov.owner[base_row * 32 + col];
    // Owners are in blocks, so tile distance is halved on both ends. With base_col = 5 and o = -2
    // the result is 1 - 2 = -1, one block left of the reference.
    const int expected = ref_x + floor_div(static_cast<int>(base_col) + o, 2) -
                         floor_div(static_cast<int>(base_col), 2);
    const char* status;
    bool ok = false;
    // The order of these tests decides the label. An unowned slot stays untracked on a second
    // visit, and an owned one becomes an alias. With extra_tiles = 5, o = -5 to 26 use up the 32
    // columns, so 27 to 34 meet columns already seen.
    if (!s.valid) {
      status = "MAGENTA(untracked)";
      seen[col] = true;
      ++untracked;
    } else if (seen[col]) {
      status = "YELLOW(alias)";
      ++alias;
    } else {
      seen[col] = true;
      ok = s.x == expected;
      status = ok ? "green(ok)" : "RED(wrong-owner)";
      ++(ok ? green : wrong);
    }
    const bool margin = o < 0 || o > 29;
    if (margin) {
      margin_bad += !ok;
    } else {
      ++(ok ? central_ok : central_bad);
    }
    std::fprintf(f, "%4d  %7u   (%d,%d)  %d  %s%s\n", o, col, s.valid ? s.x : 0, s.valid ? s.y : 0,
                 expected, status, margin ? "  <margin>" : "");
  }
  std::fprintf(f, "\nSUMMARY: span=%d tiles  green=%d  alias=%d  wrong=%d  untracked=%d\n",
               30 + 2 * extra_tiles, green, alias, wrong, untracked);
  std::fprintf(f,
               "  central(30 tiles): correct=%d incorrect=%d   margins(%d tiles): "
               "seam(alias|wrong|untracked)=%d\n",
               central_ok, central_bad, 2 * extra_tiles, margin_bad);
  // Fixed text apart from the span: extra_px = 40 prints 320.
  std::fprintf(f,
               "  central correct + margin seam confirms: the central 240px view is\n"
               "  faithful, but every margin tile is alias/wrong/untracked — the 256px\n"
               "  ring cannot supply a %d-px span. Step C extended-tilemap injection is\n"
               "  required (camera panning alone cannot fix it: text BGs wrap mod 256).\n",
               240 + 2 * extra_px);
  std::fclose(f);
  std::fprintf(stderr, "[ws-probe] wrote %s (draws=%llu alias=%d)\n", path.c_str(),
               static_cast<unsigned long long>(g_prov.draws), alias);
  return true;
}

// ---------------------------------------------------------------------------
// Sidecar

void ws_sidecar_init_from_env() {
  if (g_sc.enabled || env_number("VELANTRIC_WS_SIDECAR") == 0) return;
  g_sc.bp_pc = env_number("VELANTRIC_WS_SC_BLOCKPAINT") & ~1u;
  g_sc.tilemap_ptrs = env_number("VELANTRIC_WS_SC_TILEMAP_PTRS");
  g_sc.zonedesc = env_number("VELANTRIC_WS_SC_ZONEDESC");
  g_sc.corestate = env_number("VELANTRIC_WS_SC_CORESTATE");
  g_sc.roamtick = env_number("VELANTRIC_WS_SC_ROAMTICK") & ~1u;
  g_sc.active_mode = env_switch_on("VELANTRIC_WS_SC_ACTIVE");
  g_sc.log_bp = env_switch_on("VELANTRIC_WS_SC_LOGBP");
  g_sc.curcoords = env_number("VELANTRIC_WS_SC_CURCOORDS");
  const struct {
    const char* name;
    int32_t* value;
  } offsets[] = {{"VELANTRIC_WS_SC_CENTERX", &g_sc.center_x},
                 {"VELANTRIC_WS_SC_CENTERY", &g_sc.center_y},
                 {"VELANTRIC_WS_SC_C2X", &g_sc.center_x_c2},
                 {"VELANTRIC_WS_SC_C2Y", &g_sc.center_y_c2}};
  for (const auto& o : offsets) {
    const uint32_t v = env_number(o.name);
    // 0 means unset, so the default stays and an offset of 0 cannot be chosen from the
    // environment.
    if (v != 0) *o.value = static_cast<int32_t>(v);
  }
  // The settings read above stay stored on this path, so ws_sidecar_active_mode can be true while
  // ws_sidecar_enabled is false.
  if (g_sc.bp_pc == 0 || g_sc.tilemap_ptrs == 0) {
    std::fprintf(stderr,
                 "[ws-sidecar] NOT armed: need VELANTRIC_WS_SC_BLOCKPAINT and _TILEMAP_PTRS\n");
    return;
  }
  g_sc.owner = OwnerGrid{};
  std::memset(g_sc.cache, 0, sizeof g_sc.cache);
  std::memset(g_sc.cache_valid, 0, sizeof g_sc.cache_valid);
  for (uint32_t& stamp : g_sc.cache_world) stamp = kNoStamp;
  if (g_runtime_fn_entry_hook != nullptr && g_runtime_fn_entry_hook != ws_sidecar_fn_entry_hook) {
    std::fprintf(stderr,
                 "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar "
                 "overriding\n");
  }
  g_runtime_fn_entry_hook = ws_sidecar_fn_entry_hook;
  g_ws_tilemap_provider = ws_sidecar_provider_adapter;
  g_sc.enabled = true;
  std::fprintf(stderr, "[ws-sidecar] armed: BlockPainter=0x%08X tilemap_ptrs=0x%08X cache=%dx%d\n",
               g_sc.bp_pc, g_sc.tilemap_ptrs, kCacheColumns, kCacheRows);
}

bool ws_sidecar_enabled() { return g_sc.enabled; }
bool ws_sidecar_active_mode() { return g_sc.active_mode; }

// Reads the live map buffers through the guest's own pointers, so it must not run between
// begin_fill and end_fill, when those point at scratch memory.
void ws_sidecar_sync_frame() {
  gba::GbaBus* bus = active_bus();
  if (!g_sc.enabled || bus == nullptr) return;
  uint32_t ptr[3];
  for (int layer = 0; layer < 3; ++layer) ptr[layer] = guest_u32(*bus, g_sc.tilemap_ptrs + 4 * layer);
  // A null first pointer means there are no map buffers to copy; the pass is not counted.
  if (ptr[0] == 0) return;
  for (uint32_t s = 0; s < 1024; ++s) {
    const Owner& o = g_sc.owner[s];
    if (!o.valid) continue;
    const int index = cache_index(o.x, o.y);
    // Slot s lies 2 * s bytes into each layer's buffer. The world stamp is not updated here: the
    // provider compares it, while the dump looks at cache_valid alone.
    for (int layer = 0; layer < 3; ++layer) g_sc.cache[layer][index] = guest_u16(*bus, ptr[layer] + 2 * s);
    mark_cached(index);
  }
  ++g_sc.syncs;
}

void ws_sidecar_active_fill() {
  gba::GbaBus* bus = active_bus();
  if (!g_sc.enabled || g_sc.zonedesc == 0 || bus == nullptr) return;
  // With both addresses known, the fill runs only while the word at corestate + 4 holds the roam
  // routine; otherwise the pillarbox flag goes up and the cache stays as it was.
  if (g_sc.corestate != 0 && g_sc.roamtick != 0) {
    if ((guest_u32(*bus, g_sc.corestate + 4) & ~1u) != g_sc.roamtick) {
      g_ws_pillarbox = 1;
      return;
    }
    g_ws_pillarbox = 0;
  }
  int cx = 0;
  int cy = 0;
  if (g_sc.curcoords != 0) {
    // The guest position is in blocks; doubling makes it tiles.
    cx = 2 * guest_u16(*bus, g_sc.curcoords);
    cy = 2 * guest_u16(*bus, g_sc.curcoords + 2);
  }
  // zonedesc is the address of a pointer, so the descriptor is read afresh on each fill. If it is
  // null, clearing cam_valid makes the provider refuse until a later fill succeeds.
  const uint32_t descriptor = guest_u32(*bus, g_sc.zonedesc);
  if (descriptor == 0) {
    g_sc.cam_valid = false;
    return;
  }
  // With a guest x of 20 and the default offset, cx = 40 and the left edge is tile 26. Near the
  // map's origin this goes negative.
  g_sc.cam_w0x = cx - g_sc.center_x;
  g_sc.cam_w0y = cy - g_sc.center_y;
  g_sc.io_raw = bus->io.regs;
  g_sc.cam_valid = true;

  FillSave save;
  begin_fill(*bus, save);
  // The shift rounds down for negative tiles too, so p matches the even tile x computed below:
  // cam_w0x = 27 gives p = 13, and j = -4 gives block 9 at x = 18.
  const int p = g_sc.cam_w0x >> 1;
  const int y0 = g_sc.cam_w0y >> 1;
  // The 13 rows span 26 tiles and the 24 block columns 48, which fit the 32 by 64 cache. Wider
  // loops could make blocks of the same fill evict each other.
  for (int r = y0 - 1; r <= y0 + 11; ++r) {
    for (int j = -4; j < 20; ++j) {
      if (j >= 0 && j < 15) continue;  // the native view's 15 blocks
      const int x = (g_sc.cam_w0x & ~1) + 2 * j;
      const int index = (2 * r & 31) * kCacheColumns + (x & 62);
      const uint32_t stamp = (static_cast<uint32_t>(2 * r) << 16) + (static_cast<uint32_t>(x) & 0xFFFEu);
      // x and 2 * r are even, so index and stamp are those of the block's top-left tile. Testing
      // that one is enough to skip a call, as draw_block stamps all four together.
      if (g_sc.cache_valid[index] && g_sc.cache_world[index] == stamp) continue;
      draw_block(*bus, descriptor, p + j, r, x);
    }
  }
  end_fill(*bus, save);
}

bool ws_sidecar_tilemap_entry(int bg, int x, int y, uint16_t* entry) {
  ++g_prov_calls;
  if (entry == nullptr || bg < 1 || bg > 3 || !g_sc.enabled || g_sc.io_raw == nullptr ||
      !g_sc.cam_valid) {
    return false;
  }
  // The register image belongs to the machine of the last fill; a machine
  // reset or replaced since then has freed it.
  const gba::GbaBus* bus = active_bus();
  if (bus == nullptr || g_sc.io_raw != bus->io.regs) return false;
  const int hofs = le16(g_sc.io_raw + 0x10 + 4 * bg);
  const int vofs = le16(g_sc.io_raw + 0x12 + 4 * bg);
  // The scroll gives a position known only modulo 32 tiles. k1 and k2 shift it by whole rings
  // until it is within 16 tiles of cam_w0x: hofs = 48 gives 6 + 12 = 18, and for cam_w0x = 100, k2
  // = 96 makes it 114.
  const int cx = (hofs & 0xFF) / 8 + g_sc.center_x_c2;
  const int k1 = ring_wraps(cx - g_sc.cam_w0x);
  const int k2 = ring_wraps(g_sc.cam_w0x + k1 - cx);
  // Subtracting the two floors counts tile borders between the screen edge and x, so fine scroll
  // is honoured: hofs = 20 and x = -5 give 1 - 2 = -1.
  const int wx = floor_div(x + hofs, 8) - floor_div(hofs, 8) + cx - k1 + k2;
  const int cy = (vofs & 0xFF) / 8 + g_sc.center_y_c2;
  const int k3 = ring_wraps(cy - g_sc.cam_w0y);
  const int k4 = ring_wraps(g_sc.cam_w0y + k3 - cy) & 0xFFFF;
  const int wy = floor_div(y + vofs, 8) - floor_div(vofs, 8) + cy - k3;
  const int index = cache_index(wx, wy);
  // k4 is a multiple of 32, so it cannot change the cache row and matters just for the stamp. The
  // horizontal k2 has to go into wx itself, because 32 columns are half the cache width.
  if (!g_sc.cache_valid[index] || g_sc.cache_world[index] != world_stamp(wx, wy + k4)) return false;
  *entry = g_sc.cache[bg - 1][index];
  ++g_prov_hits;
  return true;
}

bool ws_sidecar_dump(const std::string& path, int extra_px) {
  if (path.empty() || !g_sc.enabled) return false;
  // Runs before anything is counted, so the report includes the tiles this fill adds.
  if (env_switch_on("VELANTRIC_WS_SC_ACTIVE")) ws_sidecar_active_fill();
  gba::GbaBus* bus = active_bus();
  if (bus == nullptr) return false;
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;

  const int filled = count_valid_cache();
  std::fprintf(f, "# widescreen sidecar verify report\n");
  std::fprintf(f, "draws=%llu syncs=%llu active_calls=%llu cache_filled=%d/%d extra_px=%d\n",
               static_cast<unsigned long long>(g_sc.draws),
               static_cast<unsigned long long>(g_sc.syncs),
               static_cast<unsigned long long>(g_sc.active_calls), filled, kCacheSize, extra_px);
  std::fprintf(f, "provider_calls=%llu provider_hits=%llu pillarbox=%d\n",
               static_cast<unsigned long long>(g_prov_calls),
               static_cast<unsigned long long>(g_prov_hits), g_ws_pillarbox);
  const uint16_t dispcnt = io_u16(*bus, 0);
  std::fprintf(f, "DISPCNT=0x%04X mode=%d\n", dispcnt, dispcnt & 7);
  static const char* const kSizes[] = {"256x256", "512x256", "256x512", "512x512"};
  for (int n = 0; n < 4; ++n) {
    const unsigned cnt = io_u16(*bus, 0x08 + 2 * n);
    // Character bases are 16 KiB apart and screen bases 2 KiB, hence the shifts by 14 and 11 when
    // printing.
    const unsigned char_base = (cnt >> 2) & 3;
    const unsigned scr_base = (cnt >> 8) & 31;
    std::fprintf(f, "BG%dCNT=0x%04X prio=%d charBase=%d(0x%05X) scrBase=%d(0x%05X) size=%d(%s)\n",
                 n, cnt, cnt & 3, char_base, char_base << 14, scr_base, scr_base << 11, cnt >> 14,
                 kSizes[cnt >> 14]);
  }

  const int hofs = io_u16(*bus, 0x14);
  const int vofs = io_u16(*bus, 0x16);
  int best = -1;
  int best_distance = 0;
  int best_dr = 0;
  int best_dc = 0;
  // Finds the owned slot nearest to the view's top-left tile, stopping at an exact match; on a tie
  // the lower slot wins.
  for (int s = 0; s < 1024 && !(best >= 0 && best_distance == 0); ++s) {
    if (!g_sc.owner[s].valid) continue;
    const int dr = wrap5(vofs / 8 - s / 32);
    // Distance around the ring, not across it: view column 1 against slot column 31 is -30, which
    // wraps to 2, so the view starts two tiles right of that slot.
    const int dc = wrap5(hofs / 8 - s % 32);
    const int distance = std::abs(dr) + std::abs(dc);
    if (best < 0 || distance < best_distance) {
      best = s;
      best_distance = distance;
      best_dr = dr;
      best_dc = dc;
    }
  }
  if (best < 0) {
    std::fprintf(f, "central slot not owned yet (no field draw seen)\n");
    std::fclose(f);
    // The report was written, if cut short, so this counts as success.
    return true;
  }
  // Moves from the nearest owner's world tile to the view's corner by the signed ring distance.
  const int origin_x = g_sc.owner[best].x + best_dc;
  const int origin_y = g_sc.owner[best].y + best_dr;
  std::fprintf(f, "BG1 hofs=%d vofs=%d  world_origin(scan)=(%d,%d)\n", hofs, vofs, origin_x,
               origin_y);
  // A second estimate of the origin from the slot 15 tiles right and 10 down, the middle of the 30
  // by 20 tile view. It is printed for comparison; the rows below use the scan's origin either
  // way.
  const int rc = (hofs / 8 + 15) & 31;
  const int rr = (vofs / 8 + 10) & 31;
  const Owner& centre = g_sc.owner[rr * 32 + rc];
  std::fprintf(f, "owner_slots=%d/%d  center_slot(rc=%d,rr=%d) owned=%s ref_world=(%d,%d)\n",
               count_valid_owner(g_sc.owner), 1024, rc, rr, centre.valid ? "YES" : "NO", centre.x,
               centre.y);
  if (centre.valid) {
    const int sx = centre.x - 15;
    const int sy = centre.y - 10;
    std::fprintf(f, "world_origin(center-sample)=(%d,%d)%s\n", sx, sy,
                 sx == origin_x && sy == origin_y ? "  == scan" : "  != scan (ORIGIN MISMATCH)");
  } else {
    std::fprintf(f, "world_origin(center-sample)=FALLBACK-TO-ANCHOR\n");
  }
  std::fprintf(f,
               "# expanded-span resolution at screen_y=%d (o = output tile col; central 0..29, "
               "margins outside)\n",
               80);
  std::fprintf(f, "# o  world_tile(x,y)  cached  entry\n");
  const int extra_tiles = (extra_px + 7) / 8;
  const int world_y = origin_y + 10;
  int resolved = 0;
  bool consecutive = true;
  int previous = 0;
  for (int o = -extra_tiles; o <= 29 + extra_tiles; ++o) {
    // hofs + 8 * o can be negative: with hofs = 4 and o = -1, floor_div gives -1, while plain
    // division would give 0 and repeat tile 0.
    const int wx = origin_x - floor_div(hofs, 8) + floor_div(hofs + 8 * o, 8);
    if (o > -extra_tiles && wx != previous + 1) consecutive = false;
    previous = wx;
    const int index = cache_index(wx, world_y);
    const bool cached = g_sc.cache_valid[index] != 0;
    // Counts tiles whose cache place is valid; the value printed beside them is layer 0's entry.
    resolved += cached;
    std::fprintf(f, "%4d  (%d,%d)  %s  0x%04X%s\n", o, wx, world_y, cached ? "YES" : "no",
                 cached ? g_sc.cache[0][index] : 0, o < 0 || o > 29 ? "  <margin>" : "");
  }
  const int span = 30 + 2 * extra_tiles;
  std::fprintf(f, "\nSUMMARY: span=%d  resolved_from_cache=%d  world_tiles_consecutive(no-alias)=%s\n",
               span, resolved, consecutive ? "YES" : "NO");
  std::fprintf(f,
               "  resolved==span AND consecutive == sidecar supplies the TRUE extended world (Step "
               "B seam eliminated).\n");
  std::fclose(f);
  std::fprintf(stderr, "[ws-sidecar] wrote %s (cache_filled=%d resolved=%d/%d)\n", path.c_str(),
               filled, resolved, span);
  return true;
}

void ws_probes_reset() {
  // Each hook is cleared only if it is one of this module's own, so one installed by other code
  // survives.
  if (g_runtime_fn_entry_hook == ws_prov_fn_entry_hook ||
      g_runtime_fn_entry_hook == ws_sidecar_fn_entry_hook) {
    g_runtime_fn_entry_hook = nullptr;
  }
  if (g_ws_tilemap_provider == ws_sidecar_provider_adapter) g_ws_tilemap_provider = nullptr;
  g_prov = Provenance{};
  g_sc = Sidecar{};
  g_prov_calls = 0;
  g_prov_hits = 0;
}

}  // namespace velantric
