/*
 * Keeps the widescreen state and serves it to the renderer and the game. Once per frame
 * widescreenFrame judges from the game mode and the display registers whether the margins can show
 * the world and the HUD can move, publishes the provider pointers and copies the map data into the
 * current record. The providers then answer from that record, while the hooks change camera
 * positions and actor flags in game memory. All of them go through g_state, so a console's record
 * must be selected before its code or its picture runs. The camera is latched apart from the rest,
 * when the game copies BG3's tile map, so that margins and native picture show the same moment.
 */
#include "widescreen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game_memory.h"
#include "gba/wide_renderer.h"
#include "guest_return.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "smooth_motion.h"

namespace vask {

namespace {

// Game memory of the camera and the world layers.
constexpr uint32_t kCameraSecondCopy = 0x03005880;  // 8 bytes per camera; the margins latch it
constexpr uint32_t kCameraThirdCopyX = 0x03005FA0;  // 8 bytes per camera
constexpr uint32_t kFineScrollA = 0x03005FB8;       // uint16
constexpr uint32_t kFineScrollB = 0x0300211E;       // uint16
constexpr uint32_t kMapColumns = 0x03005F90;        // uint16, tiles
constexpr uint32_t kMapRows = 0x03005F88;           // uint16, tiles
constexpr uint32_t kMetatileStride = 0x03005878;    // uint16
constexpr uint32_t kBg2Metatiles = 0x0300586C;
constexpr uint32_t kBg2Definitions = 0x03005FC0;
constexpr uint32_t kBg3Metatiles = 0x03005FB4;
constexpr uint32_t kBg3Definitions = 0x03005FBC;

// Actor records handed to the visibility routine in r0.
constexpr uint32_t kActorFlags = 0xE8;
constexpr uint32_t kActorX = 0xAC;  // 16.16
constexpr uint32_t kActorY = 0xB0;
constexpr uint32_t kActorAlwaysVisible = 0xFE;
constexpr uint32_t kActorScreenSpace = 0xFF;
// Bit 4 of this byte, together with bit 0 of the flags, widens the visibility border from 40 to
// 100 pixels.
constexpr uint32_t kActorMarginKind = 0x100;
// Set when at least one camera sees the actor; kFlagVisibleHere is set only for the camera whose
// index is current.
constexpr uint32_t kFlagVisible = 1u << 12;
constexpr uint32_t kFlagScreenSpace = 1u << 21;
constexpr uint32_t kFlagVisibleHere = 1u << 30;

// The camera routine is clamped only when called from the field's update.
constexpr uint32_t kCameraCallerReturn = 0x0803EC49;

// The table drives both the registration and the co-op switch that lets hooks run while suspended.
// Enabling goes by the name constants below, which must equal the names in the table.
struct HookSpec {
  const char* name;
  uint32_t address;
  GbaModFunctionEntryPlugin handler;
};
constexpr HookSpec kHooks[] = {
    {"vask.pc.widescreen-camera", 0x0804E0B8, &clampCameraToView},
    {"vask.pc.widescreen-visibility", 0x08000C38, &updateVisibilityWide},
    {"vask.pc.widescreen-tick-list", 0x08000708, &noteTickAllInList},
    {"vask.pc.widescreen-fx-queues", 0x08038728, &noteFxBuildQueues},
};
constexpr const char* kCameraHook = "vask.pc.widescreen-camera";
constexpr const char* kVisibilityHook = "vask.pc.widescreen-visibility";
constexpr const char* kTickListHook = "vask.pc.widescreen-tick-list";
constexpr const char* kFxQueuesHook = "vask.pc.widescreen-fx-queues";

WidescreenState g_states[3];
// Never null: it points at the ordinary record until co-op selects another.
WidescreenState* g_state = &g_states[0];
uint8_t g_enabled = 0;
uint8_t g_hudEdges = 0;

// The console's OBJ widths by shape (square, wide, tall, prohibited) and size.
constexpr int kPieceWidth[4][4] = {{8, 16, 32, 64}, {16, 32, 32, 64}, {8, 8, 16, 32}, {8, 8, 8, 8}};

int32_t readS32(uint32_t address) {
  return static_cast<int32_t>(bus_read_u32(address));
}

uint16_t ioHalf(const uint8_t* io, uint32_t offset) {
  return static_cast<uint16_t>(io[offset] | io[offset + 1] << 8);
}

// Floor division by 8 (also for negative values).
int32_t tileOf(int32_t pixel) {
  // Rounding down matters left of the map: pixel -3 gives tile -1, which the range checks reject,
  // while -3 / 8 would give the valid tile 0.
  return pixel >> 3;
}

bool inWorld() {
  return bus_read_u32(kGameMode) == 1;
}

// Reads the second camera copy at the current camera index. The result stays in the record until
// the next latch, even if the game moves the camera meanwhile.
void latchCamera(WidescreenState& s) {
  const uint32_t slot = kCameraSecondCopy + kCameraSlotBytes * (bus_read_u8(kCameraIndex) & 1u);
  s.latchedCameraX = readS32(slot);
  s.latchedCameraY = readS32(slot + 4);
}

// The camera X that keeps the wide view inside the map: centred when the
// map is narrower than the view.
int32_t clampedCameraX(int32_t cameraX) {
  const int32_t minX = g_ws_extra_left;
  // With margins of 22, a map of 60 columns allows 22 to 480 - 22 - 240 = 218. A map of 30 columns
  // gives the limits 22 and -22, and the middle, 0, centres its 240 pixels.
  const int32_t maxX = static_cast<int32_t>(bus_read_u16(kMapColumns)) * 8 - g_ws_extra_right - 240;
  if (maxX < minX) return (minX + maxX) / 2;
  if (cameraX < minX) return minX;
  if (cameraX > maxX) return maxX;
  return cameraX;
}

// These renderer globals are shared by the three records, so they must be published again whenever
// the selected record changes.
void publishRendererSettings(const WidescreenState& s) {
  g_ws_pillarbox = s.active ? 0 : 1;
  g_ws_tilemap_provider = s.active ? &vaskWorldTile : nullptr;
  g_ws_bg_x_provider = s.hud ? &vaskHudBgX : nullptr;
  g_ws_bg_x_provider_layers = 1;  // BG0, the HUD layer
  g_ws_obj_attr_x_provider = s.hud ? &vaskHudObjX : nullptr;
}

// A fresh record also loses its hudPieces storage, which has to be sized again before pieces can
// be noted. Its missing-frame count starts at the grace limit, so the HUD is not placed before its
// signature has been seen.
void resetRecord(WidescreenState& s) {
  s = WidescreenState{};
}

// The game's HUD shows three fixed tiles on its BG0 map.
bool hudSignatureSeen(const uint8_t* io) {
  // Bits 8-12 of BG0CNT number the 2 KiB screen block, and shifting by 3 turns them into a byte
  // offset. The tiles tested lie at row 18, columns 3 and 19, and at row 19, column 3: 0x486 / 2 =
  // 579 = 18 * 32 + 3.
  const uint32_t map = 0x06000000u + ((uint32_t{ioHalf(io, 0x08)} << 3) & 0xF800u);
  return bus_read_u16(map + 0x486) == 40 && bus_read_u16(map + 0x4A6) == 48 &&
         bus_read_u16(map + 0x4C6) == 5;
}

void traceHud(bool seen, uint64_t frame) {
  static int printed = 0;
  if (printed >= 40 || std::getenv("VASK_PC_TRACE_HUD") == nullptr) return;
  ++printed;
  std::fprintf(stderr, "[vask] hud signature %s at frame %llu, state %s %s%s", seen ? "seen" : "lost",
               static_cast<unsigned long long>(frame), seen ? "" : "missing", "", "\n");
}

// Whether the HUD stays placed this frame: while its signature shows and
// for 29 frames after it went.
bool keepHud(WidescreenState& s, bool seen) {
  s.hudSignature = seen ? 1 : 0;
  if (seen) {
    s.hudMissingFrames = 0;
    return true;
  }
  if (s.hudMissingFrames > kHudGraceFrames - 1) return false;
  const int32_t before = s.hudMissingFrames++;
  // The count is 0 before the first missing frame and 28 before the 29th, which is still kept. The
  // 30th reads 29, returns false and leaves 30, where the test above stops further counting.
  return before != kHudGraceFrames - 1;
}

uint16_t mapEntry(const LayerSource& layer, int32_t stride, int32_t column, int32_t row) {
  // Two steps: the metatile's index from the map, then one of its 16 entries. With stride 20,
  // column 9 and row 6 read map byte (1 * 20 + 2) * 2 = 44 and definition byte 2 * 8 + 1 * 2 = 18.
  // Nothing is range-checked here, so callers must reject tiles outside the map first.
  const uint32_t metatileAt =
      layer.metatileMap + static_cast<uint32_t>(((row >> 2) * stride + (column >> 2)) * 2);
  const uint32_t metatile = bus_read_u16(metatileAt);
  return static_cast<uint16_t>(bus_read_u16(layer.metatileTiles + metatile * 32 +
                                            static_cast<uint32_t>((row & 3) * 8 + (column & 3) * 2)));
}

// Diagnostics: how many of the 30 x 20 tiles the map data gives differ from
// the layer's tile map in VRAM.
void traceMargins(const WidescreenState& s, const uint8_t* io, uint64_t frame) {
  // The environment is read once, so setting the variable later has no effect.
  static const bool wanted = std::getenv("VASK_PC_TRACE_MARGINS") != nullptr;
  if (!wanted) return;
  for (int layer : {2, 3}) {
    const uint32_t map = 0x06000000u + (ioHalf(io, 0x08 + 2 * layer) & 0x1F00u) * 8;
    int differ = 0, firstColumn = -1, firstRow = -1;
    for (int row = 0; row < 20; ++row) {
      for (int column = 0; column < 30; ++column) {
        const int32_t c = tileOf(s.cameraX) + column, r = tileOf(s.cameraY) + row;
        if (c < 0 || r < 0 || c >= s.mapColumns || r >= s.mapRows) continue;
        const uint16_t want = mapEntry(s.layers[layer], s.metatileStride, c, r);
        // The comparison takes entry 0,0 of the VRAM map to be the tile under the camera's top
        // left corner.
        if (want == bus_read_u16(map + static_cast<uint32_t>(row * 32 + column) * 2)) continue;
        if (differ++ == 0) {
          firstColumn = column;
          firstRow = row;
        }
      }
    }
    if (differ != 0) {
      std::fprintf(stderr,
                   "[vask] widescreen margins: frame %llu BG%d %d/600 tiles differ from VRAM "
                   "(first %d,%d), camera %d,%d\n",
                   static_cast<unsigned long long>(frame), layer, differ, firstColumn, firstRow,
                   s.cameraX, s.cameraY);
    }
  }
}

void readWorldLayers(WidescreenState& s, const uint8_t* io) {
  // The latched camera is used, not the live one, which may already belong to the next tile map.
  s.cameraX = s.latchedCameraX;
  s.cameraY = s.latchedCameraY;
  s.mapColumns = bus_read_u16(kMapColumns);
  s.mapRows = bus_read_u16(kMapRows);
  s.metatileStride = bus_read_u16(kMetatileStride);
  // Also arms widescreenObserveDma, which ignores every transfer while this base is 0.
  s.bg3ScreenBase = 0x06000000u + (ioHalf(io, 0x0E) & 0x1F00u) * 8;
  s.layers[3].metatileMap = bus_read_u32(kBg3Metatiles);
  s.layers[3].metatileTiles = bus_read_u32(kBg3Definitions);
  s.layers[2].metatileMap = bus_read_u32(kBg2Metatiles);
  s.layers[2].metatileTiles = bus_read_u32(kBg2Definitions);
  for (int layer : {2, 3}) {
    LayerSource& source = s.layers[layer];
    source.scrollX = ioHalf(io, 0x10 + 4 * layer) & 0x1FF;
    source.scrollY = ioHalf(io, 0x12 + 4 * layer) & 0x1FF;
    // The map pointers and the camera may have changed since the last frame. Emptying the line is
    // enough, because a hit needs column, row and line to agree.
    source.cachedLine = -1;
  }
}

}  // namespace

WidescreenState& widescreenState() {
  return *g_state;
}

// The index goes straight into the array, so it must be 0, 1 or 2.
WidescreenState& widescreenRecord(int i) {
  return g_states[i];
}

void widescreenRegister(velantric::RunOptions& options) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    gba_mod_register_activation_plugin("vask.pc.widescreen", &widescreenActivated);
    gba_mod_register_reset_callback(&widescreenReset);
    for (const HookSpec& hook : kHooks) {
      gba_mod_register_function_entry_plugin(hook.name, hook.address, 1, hook.handler);
    }
  }
  // Written on every call, outside the guard, because each call may bring another options object.
  options.widescreen_supported = 1;
  options.max_view_width = 400;
  options.widescreen_init = &widescreenInit;
  options.widescreen_frame = &widescreenFrame;
}

void widescreenActivated() {
  const char* width = gba_mod_option_value(kPcPackage, "widescreen", "width");
  // Without the option the view is 284 columns wide, 44 more than the console's 240.
  gba_mod_set_view_width(width != nullptr ? static_cast<uint32_t>(std::atoi(width)) : 284u);
  g_enabled = 1;
  gba_mod_set_function_hook_enabled(kCameraHook, 1);
  gba_mod_set_function_hook_enabled(kVisibilityHook, 1);
  const char* edges = gba_mod_option_value(kPcPackage, "widescreen", "hud-edges");
  g_hudEdges = edges != nullptr && std::strcmp(edges, "true") == 0 ? 1 : 0;
  // The hooks below only tell HUD pieces from others, so they stay untouched when the HUD keeps
  // its place.
  if (g_hudEdges == 0) return;
  gba_mod_set_function_hook_enabled(kTickListHook, 1);
  gba_mod_set_function_hook_enabled(kFxQueuesHook, 1);
  gba_mod_set_function_hook_enabled("vask.pc-push-oam", 1);
  // Only the ordinary record is sized here; widescreenStartCoop does the same for the other two.
  for (std::vector<uint8_t>& pieces : g_states[0].hudPieces) pieces.assign(kHudPieceSlots, 0);
}

void widescreenReset() {
  g_enabled = 0;
  g_hudEdges = 0;
  if (std::getenv("VASK_PC_TEST_VISIBILITY") != nullptr) {
    gba_mod_set_function_hook_enabled(kVisibilityHook, 1);
  }
}

// The margins are the feature's only while it is selected: a view widened
// without it keeps the renderer's own margins.
void widescreenInit(uint32_t /*marginLeft*/, uint32_t /*marginRight*/) {
  if (g_enabled == 0) return;
  g_ws_authored_margin_layers = 1;
  // Gives the first frames a camera position before any tile-map copy has been observed.
  latchCamera(*g_state);
}

void widescreenFrame(const velantric::ExtendedViewFrameInfo* info) {
  if (g_enabled == 0) return;
  WidescreenState& s = *g_state;
  const uint8_t* io = info != nullptr ? info->io : nullptr;
  s.active = 0;
  // Game modes 1 and 0x11 both pass, but only in video mode 0. Without register data the record
  // stays inactive.
  if (io != nullptr && (bus_read_u32(kGameMode) & ~0x10u) == 1 && (ioHalf(io, 0) & 7) == 0) {
    // Bits 10 and 11 of DISPCNT switch on BG2 and BG3; the margins need both layers.
    s.active = (ioHalf(io, 0) & 0x0C00) == 0x0C00 ? 1 : 0;
  }
  bool keep = false;
  if (g_hudEdges != 0 && s.active != 0) {
    const bool seen = hudSignatureSeen(io);
    // `info` cannot be null here, since `active` is set only when its registers were present.
    if (seen != (s.hudSignature != 0)) traceHud(seen, info->frame);
    keep = keepHud(s, seen);
  }
  s.hud = keep && s.active != 0 && g_hudEdges != 0 ? 1 : 0;
  // Must come before the early return below, so that an inactive frame withdraws the providers.
  publishRendererSettings(s);
  const uint64_t frame = info != nullptr ? info->frame : s.lastFrame;
  // After frame 100, frames 100 and 101 keep the latch, while 40 or 250 are jumps for which the
  // latched position no longer holds.
  if (frame != s.lastFrame && frame != s.lastFrame + 1) latchCamera(s);
  s.lastFrame = frame;
  if (s.active == 0) return;
  readWorldLayers(s, io);
  traceMargins(s, io, frame);
}

void widescreenObserveDma(uint32_t /*source*/, uint32_t destination) {
  WidescreenState& s = *g_state;
  if (s.bg3ScreenBase == 0) return;
  // One screen map is 32 x 32 entries of 2 bytes, 0x800 bytes. A copy into BG3's map is the moment
  // when the picture takes over the camera's new position.
  if (destination >= s.bg3ScreenBase && destination < s.bg3ScreenBase + 0x800) latchCamera(s);
}

bool widescreenEnabled() {
  return g_ws_active != 0 && g_enabled != 0;
}

void widescreenNotePiece(int buffer, uint32_t index) {
  if (buffer != 0 && buffer != 1) return;
  std::vector<uint8_t>& pieces = g_state->hudPieces[buffer];
  // Zeros are stored as well as ones, so a slot reused by another sprite loses its HUD mark.
  // Indices past the sized slots are ignored.
  if (index < pieces.size()) pieces[index] = g_state->notingHud;
}

void widescreenSetDisplayedBuffer(int buffer) {
  g_state->displayedBuffer = buffer == 0 || buffer == 1 ? buffer : -1;
}

void widescreenStartCoop() {
  for (int i : {1, 2}) {
    // The reset must come before the sizing below, because it empties the piece lists.
    resetRecord(g_states[i]);
    if (g_hudEdges != 0) {
      for (std::vector<uint8_t>& pieces : g_states[i].hudPieces) pieces.assign(kHudPieceSlots, 0);
    }
  }
  // In co-op this hook also clamps the cameras, so it is needed even when the HUD is not moved.
  if (g_enabled != 0) gba_mod_set_function_hook_enabled(kTickListHook, 1);
  for (const HookSpec& hook : kHooks) gba_mod_set_function_hook_runs_suspended(hook.name, 1);
}

void widescreenEndCoop() {
  for (const HookSpec& hook : kHooks) gba_mod_set_function_hook_runs_suspended(hook.name, 0);
  // Puts the tick-list hook back to what widescreenActivated chose.
  if (g_hudEdges == 0) gba_mod_set_function_hook_enabled(kTickListHook, 0);
  g_state = &g_states[0];
  if (g_enabled != 0) publishRendererSettings(*g_state);
}

void widescreenSelectConsole(int console) {
  // Consoles 0 and 1 use records 1 and 2.
  WidescreenState* next = console == 0 || console == 1 ? &g_states[console + 1] : &g_states[0];
  if (next == g_state) return;
  g_state = next;
  if (g_enabled != 0) publishRendererSettings(*g_state);
}

int vaskWorldTile(int layer, int x, int y, uint16_t* entry) {
  if (layer == 1) return 2;  // BG1 keeps its own tile map
  if (layer != 2 && layer != 3) return 0;
  const WidescreenState& s = *g_state;
  if (s.active == 0) return 0;
  LayerSource& source = g_state->layers[layer];
  // The camera supplies whole tiles and the scroll the pixels within them, so each is rounded down
  // by itself. With camera 100, scroll 4 and no smooth shift, x = -5 gives sx = -1 and column 12 -
  // 1 = 11.
  const int32_t sx = x + source.scrollX + smoothBgShift(layer, 0);
  const int32_t sy = y + source.scrollY + smoothBgShift(layer, 1);
  const int32_t column = tileOf(s.cameraX) + tileOf(sx);
  const int32_t row = tileOf(s.cameraY) + tileOf(sy);
  if (column < 0 || row < 0 || column >= s.mapColumns || row >= s.mapRows) return 0;
  // Neighbouring pixels mostly share a tile, so the two game-memory reads are done once per tile
  // and line.
  if (column != source.cachedColumn || row != source.cachedRow || y != source.cachedLine) {
    source.cachedEntry = mapEntry(source, s.metatileStride, column, row);
    source.cachedColumn = column;
    source.cachedRow = row;
    source.cachedLine = y;
  }
  *entry = source.cachedEntry;
  return 1;
}

int vaskHudBgX(int /*layer*/, int column, int line, int* x) {
  if (line >= 24 && line <= 127) return 0;  // the play area
  if (g_state->hud == 0) return 0;
  const int left = g_ws_extra_left;
  const int right = g_ws_extra_right;
  if (column < 88) {
    *x = column;
  } else if (column >= left + right + 152) {
    *x = column - (left + right);
  } else if (column >= left + 88 && column < left + 152) {
    *x = column - left;
  } else if (line < 152) {
    return -1;
  } else {
    *x = 72 + (column & 7);  // the bottom frame stretched
  }
  return 1;
}

int vaskHudObjX(int index, uint16_t attr0, uint16_t attr1, uint16_t /*attr2*/, int* x) {
  const WidescreenState& s = *g_state;
  if (s.hud == 0 || index < 0 || s.displayedBuffer < 0) return 0;
  // Marks are kept per shadow buffer, so an OAM index has meaning only for the buffer last copied.
  const std::vector<uint8_t>& pieces = s.hudPieces[s.displayedBuffer];
  if (static_cast<size_t>(index) >= pieces.size() || pieces[static_cast<size_t>(index)] == 0) {
    return 0;
  }
  int y = attr0 & 0xFF;
  // Sprite Y wraps at 256: 250 means -6, partly above the screen. X below wraps at 512 in the same
  // way.
  if (y >= 160) y -= 256;
  if (y >= 24 && y <= 120) return 0;  // a sprite of the play area
  int pieceX = attr1 & 0x1FF;
  if (pieceX >= 256) pieceX -= 512;
  // The piece's centre picks its side, so a piece is never split. At X 100 a width of 32 has its
  // centre at 116 and goes left; a width of 64 has it at 132 and goes right.
  const int half = kPieceWidth[(attr0 >> 14) & 3][(attr1 >> 14) & 3] / 2;
  *x = pieceX + half < 120 ? pieceX - g_ws_extra_left : pieceX + g_ws_extra_right;
  return 1;
}

int clampCameraToView(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  // The return address is odd because bit 0 marks a Thumb caller.
  if (cpu->R[14] != kCameraCallerReturn || g_ws_active == 0 || !inWorld()) return 0;
  const uint32_t k = (cpu->R[0] & 1u) * kCameraSlotBytes;
  const int32_t cameraX = readS32(kCameraSlots + k);
  const int32_t target = clampedCameraX(cameraX);
  if (target == cameraX) return 0;
  const auto value = static_cast<uint32_t>(target);
  // For a co-op record the first copy is left alone here; noteTickAllInList clamps it.
  if (g_state == &g_states[0]) bus_write_u32(kCameraSlots + k, value);
  bus_write_u32(kCameraSecondCopy + k, value);
  bus_write_u32(kCameraThirdCopyX + k, value);
  // The fine scroll is the camera's pixel within its tile and must follow the clamp: 218 gives 2.
  bus_write_u16(kFineScrollA, value & 7u);
  bus_write_u16(kFineScrollB, value & 7u);
  return 0;
}

// Does the routine's whole work on the host, then returns to the guest's caller through
// guestReturn and reports 1. The camera hook reports 0 and leaves the program counter alone.
int updateVisibilityWide(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  const int left = g_ws_extra_left;
  const int right = g_ws_extra_right;
  static bool announced = false;
  if (!announced) {
    announced = true;
    std::fprintf(stderr, "[vask] host actor visibility active, margins %u/%u\n",
                 static_cast<unsigned>(left), static_cast<unsigned>(right));
  }
  const uint32_t a = cpu->R[0];
  uint32_t flags = bus_read_u32(a + kActorFlags);
  const uint32_t forced = flags | kFlagVisibleHere | kFlagVisible;
  if (bus_read_u8(a + kActorAlwaysVisible) == 1) flags = forced;
  if ((flags & kFlagScreenSpace) != 0 || bus_read_u8(a + kActorScreenSpace) == 1) {
    bus_write_u32(a + kActorFlags, forced);
  } else {
    // A camera count of 0 is treated as one camera.
    const uint32_t cameras = std::max<uint32_t>(bus_read_u8(kCameraCount), 1);
    const uint32_t me = bus_read_u8(kCameraIndex);
    const int32_t ax = readS32(a + kActorX) >> 16;
    const int32_t ay = readS32(a + kActorY) >> 16;
    const int32_t h =
        (flags & 1u) != 0 && (bus_read_u8(a + kActorMarginKind) & 0x10u) != 0 ? 100 : 40;
    for (uint32_t i = 0; i < cameras; ++i) {
      const int32_t cx = readS32(kCameraSlots + kCameraSlotBytes * i);
      const int32_t cy = readS32(kCameraSlots + kCameraSlotBytes * i + 4);
      // With the camera at 0,0, margins of 22 and h = 40, an actor passes from X -62 to 302 and
      // from Y -40 to 200, limits included.
      if (ax < cx - left - h || ax > cx + 240 + right + h || ay < cy - h || ay > cy + 160 + h) {
        continue;
      }
      // Bits are only added: whatever visibility the flags held on entry remains.
      flags |= kFlagVisible;
      if (i == me) flags |= kFlagVisibleHere;
    }
    bus_write_u32(a + kActorFlags, flags);
  }
  guestReturn(cpu);
  return 1;
}

int noteTickAllInList(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* /*cpu*/) {
  if (g_state != &g_states[0] && g_ws_active != 0 && inWorld()) {
    const uint32_t cameras = std::min<uint32_t>(bus_read_u8(kCameraCount), 2);
    for (uint32_t i = 0; i < cameras; ++i) {
      const uint32_t k = kCameraSlotBytes * i;
      // Each copy is clamped from its own value, since the three may hold different positions.
      for (const uint32_t copy : {kCameraSlots + k, kCameraSecondCopy + k, kCameraThirdCopyX + k}) {
        const int32_t x = readS32(copy);
        const int32_t target = clampedCameraX(x);
        if (target != x) bus_write_u32(copy, static_cast<uint32_t>(target));
      }
    }
  }
  // From here until noteFxBuildQueues clears the mark, pieces that get an index are recorded as
  // the HUD's.
  if (g_hudEdges != 0) g_state->notingHud = 1;
  return 0;
}

int noteFxBuildQueues(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* /*cpu*/) {
  g_state->notingHud = 0;
  return 0;
}

}  // namespace vask
