/*
 * Decides how the extra host RAM is divided between the info block, enlarged actor pools, item
 * tables and the game heap, and applies the settings that depend on it. makeLayout computes the
 * addresses in 64 bits and returns the stock layout if the total does not fit. applyPcSettings
 * stores the result in g_layout, then switches hooks, overrides and observers to match.
 * writeInfoBlock publishes the same addresses to the guest, so it has to run after the layout is
 * set.
 */
#include "host_ram_layout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "amber_gate.h"
#include "engine_hooks.h"
#include "extra_pieces.h"
#include "gba/dma.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/scanline_renderer.h"
#include "hd_audio.h"
#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "rom_literals.h"
#include "runtime/memory_access.h"
#include "smooth_motion.h"
#include "transparency.h"

namespace vask {

HostRamLayout g_layout;
bool g_stereoFromEnv = false;

namespace {

// Set once the stress number has been handed to the guest; later writes of the info block then
// leave that word alone.
bool g_stressArmed = false;

constexpr uint32_t kInfoMagic = 0x31435056;  // "VPC1"
constexpr uint64_t kMiB = uint64_t{1} << 20;
// Doubles as the "too large" mark: the helpers below stick at it instead of wrapping, so an absurd
// setting cannot come out as a small size.
constexpr uint64_t kUnfit = std::numeric_limits<uint64_t>::max();

// Sizes are summed in 64 bits; a sum or product that leaves 64 bits is a
// size no host RAM holds.
uint64_t addSizes(uint64_t a, uint64_t b) {
  return a > kUnfit - b ? kUnfit : a + b;
}
uint64_t mulSize(uint64_t a, uint64_t b) {
  // Dividing first detects the overflow without causing it; the test for zero guards the division.
  return b != 0 && a > kUnfit / b ? kUnfit : a * b;
}
uint64_t align16(uint64_t address) {
  // Rounds up to the next multiple of 16, so 0x1001 becomes 0x1010. Values too near the top would
  // wrap when 15 is added and become kUnfit.
  return address >= kUnfit - 15 ? kUnfit : (address + 15) & ~uint64_t{15};
}

// The host RAM the machine maps, by the machine's own rule.
uint64_t hostRamBytes() {
  const uint64_t mib = pcNumber(std::getenv("VELANTRIC_HOST_RAM_MB"));
  // A number outside 1 to kMaxHostRamMiB selects the default size; it is not clamped to the
  // nearest limit.
  if (mib >= 1 && mib <= gba::GbaBus::kMaxHostRamMiB) return mib * kMiB;
  return gba::GbaBus::kDefaultHostRamMiB * kMiB;
}

uint64_t settingNumber(const char* variable, const char* feature, const char* option,
                       uint64_t fallback) {
  const char* text = pcSettingText(variable, feature, option);
  // The fallback applies only when the setting is absent; text that is present always goes through
  // pcNumber.
  return text == nullptr ? fallback : pcNumber(text);
}

void logStock(uint64_t needed, uint64_t have) {
  std::fprintf(
      stderr, "[vask] PC layout needs %llu KiB of host RAM, have %llu; stock heap and actors\n",
      static_cast<unsigned long long>(needed / 1024), static_cast<unsigned long long>(have / 1024));
}

void logLayout(const HostRamLayout& layout) {
  if (layout.heapInHostRam) {
    std::fprintf(stderr, "[vask] game heap: %lu MiB of host RAM\n",
                 static_cast<unsigned long>((layout.heapEnd - layout.heapStart) / kMiB));
  } else {
    std::fprintf(stderr, "[vask] stock EWRAM heap\n");
  }
  std::fprintf(stderr, "[vask] actor pools: %u main, %u overlay\n", layout.mainActors,
               layout.overlayActors);
}

// Extra sprite pieces the settings ask for, before the capacity limit.
uint64_t extraPiecesWanted() {
  // This variable counts the extra pieces directly, while the setting below counts all sprites
  // including the 128 of OAM: 512 gives 384 extra, and less than 128 gives none.
  if (const char* direct = std::getenv("VASK_PC_EXTRA_OBJECTS")) return pcNumber(direct);
  const char* total = pcSettingText("VASK_PC_MAX_SPRITES", "sprite-limits", "max-sprites");
  if (total == nullptr) return 0;
  const uint64_t pieces = pcNumber(total);
  return pieces < 128 ? 0 : pieces - 128;
}

uint32_t hardwareLimitSetting() {
  const char* text = std::getenv("VASK_PC_OAM_LIMIT");
  const uint64_t limit = pcNumber(text);
  return text != nullptr && limit >= 1 && limit <= 128 ? static_cast<uint32_t>(limit) : 128;
}

void applyCpuSpeed() {
  // A speed already in the environment wins over the option.
  if (std::getenv("VELANTRIC_CPU_OVERCLOCK") != nullptr) return;
  if (const char* speed = gba_mod_option_value(kPcPackage, "cpu-boost", "speed")) {
    setenv("VELANTRIC_CPU_OVERCLOCK", speed, 1);
  }
}

bool renderSortWanted() {
  const char* text = std::getenv("VASK_PC_RENDER_SORT");
  return text == nullptr || pcNumber(text) != 0;
}

void switchHooks(bool extraHooks) {
  // The hooks follow g_layout, so it must be set first. Render sorting needs the enlarged pools as
  // well as its own setting.
  gba_mod_set_function_hook_enabled("vask.pc-heap", g_layout.heapInHostRam ? 1 : 0);
  gba_mod_set_function_hook_enabled("vask.pc-actor-pools", g_layout.poolsEnlarged ? 1 : 0);
  gba_mod_set_function_hook_enabled("vask.pc-render-sort",
                                    g_layout.poolsEnlarged && renderSortWanted() ? 1 : 0);
  for (const char* name : {"vask.pc-push-oam", "vask.pc-hide-oam", "vask.pc-end-frame"}) {
    gba_mod_set_function_hook_enabled(name, extraHooks ? 1 : 0);
  }
}

void writeInfoWord(uint32_t offset, uint32_t value) {
  bus_write_u32(kHostRamBase + offset, value);
}

}  // namespace

// Areas are placed one after another from the base: info block, three actor tables, main pool,
// overlay pool, item tables and last the heap. Areas that are not wanted take no room and keep
// address 0.
HostRamLayout makeLayout(bool coop) {
  const uint64_t have = hostRamBytes();
  uint64_t heap = mulSize(settingNumber("VASK_PC_HEAP_MB", "large-memory", "heap-mb", 0), kMiB);
  uint64_t main = settingNumber("VASK_PC_ACTORS", "actor-limits", "main-actors", kStockMainActors);
  uint64_t overlay = settingNumber("VASK_PC_OVERLAY_ACTORS", "actor-limits", "overlay-actors",
                                   kStockOverlayActors);
  if (coop) {
    // Co-op raises smaller settings to these minimums and leaves larger ones alone.
    heap = std::max(heap, 4 * kMiB);
    main = std::max<uint64_t>(main, 1024);
    overlay = std::max<uint64_t>(overlay, 160);
  }

  HostRamLayout layout;
  uint64_t next = uint64_t{kHostRamBase} + kInfoBlockReserve;
  uint64_t listA = 0, mainPool = 0, overlayPool = 0;
  const bool enlarge = coop || main > kStockMainActors || overlay > kStockOverlayActors;
  if (enlarge) {
    // Enlarging one pool must not shrink the other, so a setting below stock is raised to the
    // stock count.
    main = std::max<uint64_t>(main, kStockMainActors);
    overlay = std::max<uint64_t>(overlay, kStockOverlayActors);
    // Each table has one 4-byte entry per actor of both pools. With 1024 main and 160 overlay
    // actors that is 4736 bytes, and the three tables take 14208.
    const uint64_t tableBytes = mulSize(addSizes(main, overlay), 4);
    listA = next;
    mainPool = align16(addSizes(listA, mulSize(tableBytes, 3)));
    overlayPool = align16(addSizes(mainPool, mulSize(main, kActorEntryBytes)));
    next = align16(addSizes(overlayPool, mulSize(overlay, kActorEntryBytes)));
  }
  uint64_t amberGate = 0, legacy = 0;
  if (const uint32_t block = amberGateBlockSize(); block != 0) {
    amberGate = next;
    legacy = align16(addSizes(amberGate, block));
    next = align16(addSizes(legacy, legacyItemTablesSize()));
  }
  const uint64_t heapStart = next;
  const uint64_t end = addSizes(next, heap);
  // Counted from the base, so the info block's reserve is included; kUnfit is passed on so that it
  // stays larger than any real size.
  const uint64_t needed = end == kUnfit ? kUnfit : end - kHostRamBase;
  if (needed > have) {
    logStock(needed, have);
    // All or nothing: if the sum does not fit, the pools, the item tables and the heap all go back
    // to their defaults.
    return HostRamLayout{};
  }

  // Everything below fits in host RAM, so in 32 bits.
  layout.poolsEnlarged = enlarge;
  layout.mainActors = static_cast<uint32_t>(enlarge ? main : kStockMainActors);
  layout.overlayActors = static_cast<uint32_t>(enlarge ? overlay : kStockOverlayActors);
  if (enlarge) {
    const uint32_t tableBytes = 4 * (layout.mainActors + layout.overlayActors);
    layout.listA = static_cast<uint32_t>(listA);
    // The second and third tables follow the first without gaps, inside the room reserved for
    // three tables above.
    layout.renderQueue = layout.listA + tableBytes;
    layout.listC = layout.listA + 2 * tableBytes;
    layout.mainPool = static_cast<uint32_t>(mainPool);
    layout.overlayPool = static_cast<uint32_t>(overlayPool);
  }
  layout.amberGateBlock = static_cast<uint32_t>(amberGate);
  layout.legacyTables = static_cast<uint32_t>(legacy);
  if (heap != 0) {
    layout.heapInHostRam = true;
    layout.heapStart = static_cast<uint32_t>(heapStart);
    layout.heapEnd = static_cast<uint32_t>(end);
  }
  logLayout(layout);
  return layout;
}

void applyPcSettings() {
  g_layout = makeLayout(false);

  const auto capacity =
      static_cast<uint32_t>(std::min<uint64_t>(extraPiecesWanted(), kMaxExtraPieces));
  resetExtraPieces(g_extra, capacity, hardwareLimitSetting());
  if (capacity != 0) {
    std::fprintf(stderr, "[vask] sprite pieces: %u (128 OAM + %u extra)\n", capacity + 128,
                 capacity);
  }

  applyCpuSpeed();
  // Stereo starts out off on each configuration, and stereoActivated turns it on when its feature
  // is activated. A value the user set in the environment is left alone in both places.
  if (!g_stereoFromEnv) setenv("VELANTRIC_AUDIO_STEREO", "0", 1);
  smoothMotionApply();
  transparencyApply();

  const bool providerWanted = g_currentExtra->capacity != 0;
  // The sprite hooks serve both the extra pieces and smooth motion, so smoothMotionApply has to
  // run before its state is asked for here.
  switchHooks(providerWanted || smoothMotionActive());
  if (g_layout.legacyTables == 0) legacyItemTablesReset();
  // ROM reads go through the override only while the item tables or the enlarged pools need
  // changed literals.
  gba::g_rom_read32_override =
      g_layout.legacyTables != 0 || g_layout.poolsEnlarged ? &pcRomLiterals : nullptr;
  g_dma_observer = &pcObserveDma;
  // The line worker reads the provider while it draws: it finishes the lines
  // it was given before the provider changes.
  if (const gba::GbaPpu* ppu = velantric::active_ppu()) ppu->settle_lines();
  g_extra_obj_provider = providerWanted ? &pcExtraObjects : nullptr;
  hdAudioApply();
}

void stereoActivated() {
  if (!g_stereoFromEnv) setenv("VELANTRIC_AUDIO_STEREO", "1", 1);
}

void featureActivated() {}

void writeInfoBlock() {
  writeInfoWord(0x04, kInfoBlockVersion);
  writeInfoWord(0x08, g_layout.mainActors);
  writeInfoWord(0x0C, g_layout.overlayActors);
  writeInfoWord(0x10, g_layout.mainPool);
  writeInfoWord(0x14, g_layout.overlayPool);
  writeInfoWord(0x18, g_layout.heapStart);
  writeInfoWord(0x1C, g_layout.heapEnd);
  // The stress number is passed on only the first time, so writing the block again does not repeat
  // the request.
  if (!g_stressArmed) {
    g_stressArmed = true;
    writeInfoWord(0x20, static_cast<uint32_t>(pcNumber(std::getenv("VASK_PC_STRESS_SPAWN"))));
  }
  writeInfoWord(0x24, 0);
  // Tables already in guest memory are kept; only missing ones are written, before the words that
  // point to them.
  if (g_layout.amberGateBlock != 0 && !amberGatePresent(g_layout.amberGateBlock)) {
    amberGateWrite(g_layout.amberGateBlock);
  }
  const uint32_t legacy = g_layout.legacyTables;
  if (legacy != 0 && !legacyItemTablesPresent(legacy)) legacyItemTablesWrite(legacy);
  writeInfoWord(0x28, g_layout.amberGateBlock);
  writeInfoWord(0x2C, legacy != 0 ? legacyItemTablesInfos(legacy) : 0);
  writeInfoWord(0x30, legacy);
  // The magic goes last, so on the first write a reader that finds it also finds the other words
  // filled in.
  writeInfoWord(0x00, kInfoMagic);
}

void resetInfoBlockForTesting() {
  g_stressArmed = false;
}

}  // namespace vask
