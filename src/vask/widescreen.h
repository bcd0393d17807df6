// Widescreen: the game's picture widened past the console's 240 columns.
//
// The machine model's wide scanline renderer draws the margins left and
// right of the native picture and asks three providers of this unit what
// goes there: `vaskWorldTile` reads the world layers' tiles from the game's
// own metatile maps, so the margins continue the map instead of wrapping;
// `vaskHudBgX` and `vaskHudObjX` move the HUD layer and the HUD's sprite
// pieces out to the view's edges. Four function-entry hooks adapt the game:
// the camera never shows past the map's edges, actors inside the margins
// count as visible, and the sprite pieces the HUD pushes are noted.
//
// One record per console (ordinary play, co-op console 0 and 1); every
// entry point runs on the emulation thread.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/arm_cpu.h"
#include "session/run_options.h"

namespace vask {

// Where the margins of one background layer come from.
struct LayerSource {
  uint32_t metatileMap = 0;    // one uint16 metatile index per metatile
  uint32_t metatileTiles = 0;  // 32 bytes per metatile: 4 x 4 tile-map entries
  int32_t scrollX = 0;         // hardware scroll, 9 bits
  int32_t scrollY = 0;
  // The last tile looked up on `cachedLine`; -1 = empty.
  int32_t cachedColumn = -1;
  int32_t cachedRow = -1;
  int32_t cachedLine = -1;
  uint16_t cachedEntry = 0;
};

inline constexpr int32_t kHudGraceFrames = 30;
inline constexpr size_t kHudPieceSlots = 4096;

struct WidescreenState {
  uint8_t active = 0;  // the margins show world tiles this frame
  uint8_t hud = 0;     // the HUD is placed at the edges this frame
  int32_t cameraX = 0;
  int32_t cameraY = 0;
  int32_t mapColumns = 0;
  int32_t mapRows = 0;
  int32_t metatileStride = 0;
  uint32_t bg3ScreenBase = 0;
  LayerSource layers[4];  // only BG2 and BG3 are filled
  // Camera of the tile map now in VRAM (latched when the game copies it).
  int32_t latchedCameraX = 0;
  int32_t latchedCameraY = 0;
  uint64_t lastFrame = 0;
  int32_t hudMissingFrames = kHudGraceFrames;
  uint8_t hudSignature = 0;
  std::vector<uint8_t> hudPieces[2];  // per shadow buffer: 1 = pushed by the HUD
  int32_t displayedBuffer = -1;
  uint8_t notingHud = 0;
};

// Registers the plugin, the reset callback and the four hooks (once per
// process) and opts `options` in to views up to 400 columns.
void widescreenRegister(velantric::RunOptions& options);

// Mod callbacks and the session's extended-view callbacks; the latter act
// only while the feature is selected.
void widescreenActivated();
void widescreenReset();
void widescreenInit(uint32_t marginLeft, uint32_t marginRight);
void widescreenFrame(const velantric::ExtendedViewFrameInfo* info);

// From the game layer's sprite hooks and DMA observer.
void widescreenObserveDma(uint32_t source, uint32_t destination);
// A piece of shadow buffer `buffer` (-1 none) got index `index`.
void widescreenNotePiece(int buffer, uint32_t index);
// Shadow buffer copied to OAM (-1 none).
void widescreenSetDisplayedBuffer(int buffer);
// Margins are on and the feature is selected.
bool widescreenEnabled();

// Co-op: records 1 and 2 start afresh; a console's record is selected
// (0 or 1; anything else the ordinary one); co-op ends.
void widescreenStartCoop();
void widescreenEndCoop();
void widescreenSelectConsole(int console);

// The renderer's providers (gba/wide_renderer.h).
int vaskWorldTile(int layer, int x, int y, uint16_t* entry);
int vaskHudBgX(int layer, int column, int line, int* x);
int vaskHudObjX(int index, uint16_t attr0, uint16_t attr1, uint16_t attr2, int* x);

// Function-entry hooks: camera clamp at 0x0804E0B8, actor visibility at
// 0x08000C38, tick list at 0x08000708, effect queues at 0x08038728.
int clampCameraToView(uint32_t pc, int thumb, ArmCpuState* cpu);
int updateVisibilityWide(uint32_t pc, int thumb, ArmCpuState* cpu);
int noteTickAllInList(uint32_t pc, int thumb, ArmCpuState* cpu);
int noteFxBuildQueues(uint32_t pc, int thumb, ArmCpuState* cpu);

// The current record; record `i` (0 ordinary, 1 and 2 co-op).
WidescreenState& widescreenState();
WidescreenState& widescreenRecord(int i);

}  // namespace vask
