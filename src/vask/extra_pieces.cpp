/*
 * Stores the sprite entries that a full shadow cannot take and serves them when that shadow is
 * shown. Pushes append to the row of the shadow being filled, the DMA observer notes which shadow
 * and half reached OAM, and the provider then returns that row after the transparency and
 * smooth-motion adjustments. The hooks all work on the record behind g_currentExtra, so switching
 * consoles means moving that pointer. resetExtraPieces must size a record's buffers before it can
 * hold pieces.
 */
#include "extra_pieces.h"

#include <cstdio>

#include "guest_return.h"
#include "runtime/memory_access.h"
#include "smooth_motion.h"
#include "transparency.h"
#include "widescreen.h"

namespace vask {

ExtraPieces g_extra;
ExtraPieces g_coopExtra[2];
ExtraPieces* g_currentExtra = &g_extra;

namespace {

// Extra pieces held at the last "peak" line; a line is printed each time
// the count grows by 16 past it.
uint32_t g_pushPeak = 0;
constexpr uint32_t kPeakStep = 16;

constexpr uint32_t kNoRoom = 0xFFFFFFFFu;

// The shadow being filled: 0, 1, or -1 when the pointer names neither.
int currentRow() {
  const uint32_t shadow = bus_read_u32(kShadowFillPointer);
  if (shadow == kShadow0) return 0;
  if (shadow == kShadow1) return 1;
  return -1;
}

uint32_t filledEntries() {
  return bus_read_u8(kShadowFilled);
}

}  // namespace

void resetExtraPieces(ExtraPieces& record, uint32_t capacity, uint32_t hardwareLimit) {
  // The fresh record also has no displayed shadow, so nothing is served until the next OAM copy is
  // observed.
  record = ExtraPieces{};
  record.capacity = capacity;
  record.hardwareLimit = hardwareLimit;
  if (capacity == 0) return;
  for (int row = 0; row < 2; ++row) {
    record.pieces[row].assign(size_t{capacity} * kPieceBytes, 0);
    record.shown[row].assign(size_t{capacity} * kPieceBytes, 0);
  }
}

int pcPushOam(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  ExtraPieces& extra = *g_currentExtra;
  const int row = currentRow();
  if (row < 0) return 0;
  const uint32_t filled = filledEntries();
  if (filled == 0) extra.count[row] = 0;  // a new frame began in this shadow
  if (filled < extra.hardwareLimit) {
    // The game stores the entry itself.
    extra.lastPushExtra = false;
    widescreenNotePiece(row, filled);
    smoothNotePiece(row, filled);
    return 0;
  }
  const uint32_t c = extra.count[row];
  // Also taken when the capacity is 0: the push is answered with kNoRoom and the guest routine
  // does not run.
  if (c >= extra.capacity) {
    extra.lastPushExtra = false;
    cpu->R[0] = kNoRoom;
    guestReturn(cpu);
    return 1;
  }
  if (c + 1 >= g_pushPeak + kPeakStep) {
    g_pushPeak = c + 1;
    std::fprintf(stderr, "[vask] extra sprite pieces peak %u\n", g_pushPeak);
  }
  // Extra indices start at 128 whatever the limit: with a hardwareLimit of 100 the first surplus
  // piece is 128, not 100.
  widescreenNotePiece(row, 128 + c);
  smoothNotePiece(row, 128 + c);
  extra.count[row] = c + 1;
  const size_t at = size_t{c} * kPieceBytes;
  for (uint32_t i = 0; i < kPieceBytes; ++i) {
    const auto byte = static_cast<uint8_t>(bus_read_u8(cpu->R[1] + i));
    extra.pieces[row][at + i] = byte;
    extra.shown[row][at + i] = byte;
  }
  extra.lastPushExtra = true;
  cpu->R[0] = 0;
  guestReturn(cpu);
  return 1;
}

int pcHideOamEntry(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* cpu) {
  ExtraPieces& extra = *g_currentExtra;
  const int row = currentRow();
  // An extra push does not advance the game's own fill count, so a hide that follows it names
  // entry hardwareLimit - 1 but means the newest extra piece. Without lastPushExtra, a hide of the
  // real last hardware entry would be mistaken for it.
  if (row < 0 || !extra.lastPushExtra || cpu->R[0] != extra.hardwareLimit - 1 ||
      extra.count[row] == 0) {
    return 0;
  }
  // Attribute 0 bits 8-9 = 10: the console's disabled sprite. Only the shown
  // copy hides the piece.
  uint8_t& high = extra.shown[row][size_t{extra.count[row] - 1} * kPieceBytes + 1];
  high = static_cast<uint8_t>((high & ~0x03u) | 0x02u);
  guestReturn(cpu);
  return 1;
}

int pcEndFrame(uint32_t /*pc*/, int /*thumb*/, ArmCpuState* /*cpu*/) {
  ExtraPieces& extra = *g_currentExtra;
  const int row = currentRow();
  // A frame that pushed nothing never reached the reset in pcPushOam, so the old pieces are
  // dropped here.
  if (row >= 0 && filledEntries() == 0) extra.count[row] = 0;
  extra.lastPushExtra = false;
  smoothEndFrame(row);
  return 0;
}

void pcObserveDma(int /*channel*/, unsigned source, unsigned destination, unsigned bytes) {
  widescreenObserveDma(source, destination);
  if (destination != kOamAddress) return;
  ExtraPieces& extra = *g_currentExtra;
  // Cleared before the size and source are checked, so an OAM copy that matches no shadow half
  // stops the extra pieces from being served.
  extra.displayed = -1;
  if (bytes != kShadowHalfBytes) return;  // one half of a shadow, 128 entries
  if (source == kShadow0 || source == kShadow1) {
    extra.displayed = source == kShadow0 ? 0 : 1;
    extra.displayedHalf = 0;
  } else if (source == kShadow0 + kShadowHalfBytes || source == kShadow1 + kShadowHalfBytes) {
    extra.displayed = source == kShadow0 + kShadowHalfBytes ? 0 : 1;
    extra.displayedHalf = 1;
  }
  widescreenSetDisplayedBuffer(extra.displayed);
  smoothSetDisplayedBuffer(extra.displayed);
  transparencySetDisplayed(extra.displayed, extra.displayedHalf);
}

const uint8_t* pcExtraObjects(uint32_t* count) {
  const ExtraPieces& extra = *g_currentExtra;
  if (extra.displayed < 0) {
    *count = 0;
    return nullptr;
  }
  const int row = extra.displayed;
  *count = extra.count[row];
  const uint8_t* pieces = extra.pieces[row].data();
  const uint8_t* shown = extra.shown[row].data();
  // Hiding takes effect only with a shadow's second half; the first half shows the pieces as
  // pushed.
  const uint8_t* chosen = extra.displayedHalf == 0 ? pieces : shown;
  return smoothAdjustExtra(transparencyAdjustExtra(chosen, pieces, shown, *count), *count);
}

}  // namespace vask
