/*
 * Draws a small map of the current area into the top right corner of a frame. `minimapDecorate`
 * checks that there is an area to show, has `build` reduce its collision data to a grid when the
 * area has changed, and paints cells, screen outline, enemies and players in that order, so later
 * layers cover earlier ones. The grids are cached per console slot, and world positions are
 * divided by the pixels one cell stands for.
 */
#include "minimap.h"

#include <algorithm>

#include "canvas.h"
#include "field_memory.h"
#include "mods/gba_mod.h"
#include "pc_settings.h"

namespace vask {

namespace {

// Indexed by `field::consoleSlot`, so two consoles in different areas don't force each other to
// rebuild.
MinimapMap g_maps[3];
bool g_enabled = false;
bool g_enemies = true;

// Cartridge words that point to the words holding the current metatile
// map's address and the collision table's.
constexpr uint32_t kMetatileMapRef = 0x080347D0;
constexpr uint32_t kCollisionRef = 0x080347D4;
constexpr uint32_t kMostCells = 72;  // along the longer side
constexpr int kInset = 4;            // from the top and right edges

constexpr Color kFrameShade{16, 16, 16};
constexpr Color kBlocked{20, 20, 28};
constexpr Color kPartly{90, 90, 84};
constexpr Color kOpen{150, 150, 140};
constexpr Color kScreen{240, 240, 240};
constexpr Color kEnemy{224, 56, 40};
constexpr Color kOtherPlayer{255, 210, 70};
constexpr Color kOwnPlayer{80, 220, 255};

// Counts the zero bytes in the metatile's 16-byte record, 0 to 16. The offset wraps at 16 bits:
// metatile 0x1001 reads the record at 0x0010.
int openTiles(gba::GbaBus& bus, uint32_t table, uint16_t metatile) {
  const uint32_t record = table + ((uint32_t{metatile} * 16) & 0xFFFF);
  int open = 0;
  for (uint32_t i = 0; i < 16; ++i) open += bus.read8(record + i) == 0;
  return open;
}

void drawCells(const Canvas& canvas, const MinimapMap& map, int x0, int y0) {
  const int columns = static_cast<int>(map.columns), rows = static_cast<int>(map.rows);
  // Runs one cell past each side to draw the frame, so those indexes must be caught before
  // `map.cells` is read.
  for (int r = -1; r <= rows; ++r) {
    for (int c = -1; c <= columns; ++c) {
      if (c < 0 || r < 0 || c == columns || r == rows) {
        canvas.blendPixel(x0 + c, y0 + r, kFrameShade, 200);
        continue;
      }
      const uint8_t value = map.cells[static_cast<size_t>(r) * map.columns + c];
      if (value == 0) {
        canvas.blendPixel(x0 + c, y0 + r, kBlocked, 150);
      } else {
        canvas.blendPixel(x0 + c, y0 + r, value < 8 ? kPartly : kOpen, 170);
      }
    }
  }
}

// The outline of the native screen, corners blended twice.
void drawScreen(const Canvas& canvas, field::Point camera, int p, int x0, int y0) {
  const int cx = camera.x / p, cy = camera.y / p;
  // One cell of 32 pixels makes the outline 7 by 5, one of 64 makes it 3 by 2; at least 1 is kept
  // on coarse maps.
  const int w = std::max(240 / p, 1), h = std::max(160 / p, 1);
  for (int x = x0 + cx; x <= x0 + cx + w; ++x) {
    canvas.blendPixel(x, y0 + cy, kScreen, 140);
    canvas.blendPixel(x, y0 + cy + h, kScreen, 140);
  }
  for (int y = y0 + cy; y <= y0 + cy + h; ++y) {
    canvas.blendPixel(x0 + cx, y, kScreen, 140);
    canvas.blendPixel(x0 + cx + w, y, kScreen, 140);
  }
}

void drawPlayers(gba::GbaBus& bus, const Canvas& canvas, int p, int x0, int y0) {
  const uint32_t own = static_cast<uint32_t>(field::playerIndex(bus));
  // The player's own marker comes second so that it stays visible when both stand together.
  for (const uint32_t player : {own ^ 1u, own}) {
    const uint32_t actor = bus.read32(field::kPlayerActor + field::kPlayerStride * player);
    if (actor == 0) continue;
    const field::Point at = field::actorPosition(bus, actor);
    canvas.rect(x0 + at.x / p - 1, y0 + at.y / p - 1, 2, 2,
                player == own ? kOwnPlayer : kOtherPlayer, 256);
  }
}

}  // namespace

void build(gba::GbaBus& bus, MinimapMap& map, uint32_t mapAddress, uint32_t widthPixels,
           uint32_t heightPixels) {
  const uint32_t mw = widthPixels / 32, mh = heightPixels / 32;
  map.address = mapAddress;
  map.widthPixels = widthPixels;
  map.heightPixels = heightPixels;
  // Rounds up so that the longer side fits in 72 cells: 72 metatiles give 1 per cell, 73 give 2,
  // and 100 give 2 with 50 cells.
  const uint32_t g = std::max<uint32_t>((std::max(mw, mh) + kMostCells - 1) / kMostCells, 1);
  map.cellMetatiles = g;
  map.columns = (mw + g - 1) / g;
  map.rows = (mh + g - 1) / g;
  map.cells.assign(size_t{map.columns} * map.rows, 0);
  // Address and size are already stored, so an empty map isn't built again on the next frame.
  if (mw == 0 || mh == 0) return;
  const uint32_t table = bus.read32(bus.read32(kCollisionRef));
  for (uint32_t y = 0; y < mh; ++y) {
    for (uint32_t x = 0; x < mw; ++x) {
      const uint16_t metatile = bus.read16(mapAddress + (y * mw + x) * 2);
      uint8_t& cell = map.cells[size_t{y / g} * map.columns + x / g];
      // Keeps the most open metatile of the cell, so a narrow path doesn't vanish when several
      // share one.
      cell = static_cast<uint8_t>(std::max(int{cell}, openTiles(bus, table, metatile)));
    }
  }
}

// The enemy setting is read here and not per frame, so a change takes effect with the next
// activation.
void minimapActivated() {
  g_enabled = true;
  g_enemies = pcSubSwitchOr("VASK_PC_MINIMAP_ENEMIES", "minimap", "enemies", true);
}

void minimapReset() {
  g_enabled = false;
  // Drops the grids of the previous run, which could otherwise match by address and size and be
  // shown again.
  for (MinimapMap& map : g_maps) map = MinimapMap{};
  if (pcSwitchOn("VASK_PC_MINIMAP")) minimapActivated();
}

void minimapRegister() {
  gba_mod_register_activation_plugin("vask.pc.minimap", &minimapActivated);
  gba_mod_register_reset_callback(&minimapReset);
}

bool minimapActive() {
  return g_enabled;
}

void minimapDecorate(const velantric::PresentFrame* frame) {
  if (!g_enabled || frame == nullptr || frame->bus == nullptr || frame->scale <= 0) return;
  const int slot = field::consoleSlot(frame->console);
  if (slot < 0) return;
  gba::GbaBus& bus = *frame->bus;
  if (!field::overlaysShown(bus)) return;
  const uint32_t w = bus.read16(field::kAreaWidthTiles), h = bus.read16(field::kAreaHeightTiles);
  const uint32_t address = bus.read32(bus.read32(kMetatileMapRef));
  // 3 tiles are 24 pixels, less than one 32-pixel metatile, so such an area would give an empty
  // grid.
  if (w <= 3 || h <= 3 || address == 0) return;
  MinimapMap& map = g_maps[slot];
  // Reading the collision data takes 16 bus reads per metatile, so it is done only when address or
  // size differ from the cached ones.
  if (map.address != address || map.widthPixels != w * 8 || map.heightPixels != h * 8) {
    build(bus, map, address, w * 8, h * 8);
  }
  // In unscaled pixels: a frame 960 wide at scale 4 with 60 columns starts at 240 - 60 - 4 = 176.
  const int x0 = static_cast<int>(frame->width) / frame->scale - static_cast<int>(map.columns) -
                 kInset;
  const int y0 = kInset;
  // World pixels per cell, the divisor for every position below; 2 metatiles per cell make it 64.
  const int p = static_cast<int>(map.cellMetatiles) * 32;
  const Canvas canvas(frame);
  drawCells(canvas, map, x0, y0);
  drawScreen(canvas, field::camera(bus), p, x0, y0);
  if (g_enemies) {
    field::forEachActor(bus, [&](const field::FieldActor& actor) {
      if (actor.health > 0) {
        canvas.rect(x0 + actor.position.x / p, y0 + actor.position.y / p, 1, 1, kEnemy, 256);
      }
    });
  }
  drawPlayers(bus, canvas, p, x0, y0);
}

}  // namespace vask
