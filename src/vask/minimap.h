// The minimap: a small map of the current area in the top right corner of
// the picture while the player is in the field. Open ground, partly blocked
// and blocked areas in three shades with a frame around them, the part of
// the area the console's screen shows, the players and (optionally) the
// enemies. The map is built from the game's metatile map and per-metatile
// collision records in guest memory, once per area and console. Third in
// the game's present-time chain. The feature "minimap" or VASK_PC_MINIMAP;
// enemy dots: VASK_PC_MINIMAP_ENEMIES or the option "enemies".
#pragma once

#include <cstdint>
#include <vector>

#include "gba/gba_bus.h"
#include "session/run_options.h"

namespace vask {

// Registers the activation plugin "vask.pc.minimap" and the reset callback.
void minimapRegister();
bool minimapActive();
// Draws the map of the frame's console.
void minimapDecorate(const velantric::PresentFrame* frame);

// The feature's activation and reset steps.
void minimapActivated();
void minimapReset();

struct MinimapMap {
  uint32_t address = 0;  // the metatile map it was built from
  uint32_t widthPixels = 0, heightPixels = 0;
  uint32_t columns = 0, rows = 0;
  uint32_t cellMetatiles = 1;  // metatiles per cell side
  // columns x rows cells, row by row: the most open tiles (0..16) of any
  // metatile in the cell.
  std::vector<uint8_t> cells;
};

// Builds `map` for the metatile map at `mapAddress` of an area of the
// given size in world pixels, with the collision records the cartridge
// names.
void build(gba::GbaBus& bus, MinimapMap& map, uint32_t mapAddress, uint32_t widthPixels,
           uint32_t heightPixels);

}  // namespace vask
