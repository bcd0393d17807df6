// Register rules of the I/O file: read-back masks, byte writes, interrupt
// acknowledge, halt, keypad, LCD status, unhandled offsets, the timer and DMA
// register side, and the snapshot.
#include <gtest/gtest.h>

#include <memory>

#include "gba/gba_io.h"

namespace {

using gba::GbaIo;

// Exercises GbaIo by writing to register offsets and checking what comes back, which often differs
// from what was written because bits are masked, live or acknowledged. Several table tests build a
// fresh GbaIo per row, while others step one object through a sequence, so the order of their
// statements matters. The picture and sound units are attached by setting plain pointers. The
// timer, DMA and snapshot tests also set or inspect the fields behind the registers, and the
// snapshot tests carry that state through a writer and a reader into a second object.
TEST(IoRegisters, PowerOnValues) {
  GbaIo io;
  EXPECT_EQ(io.read16(0x130), 0x03FFu);  // no key pressed
  EXPECT_EQ(io.read16(0x088), 0x0200u);  // SOUNDBIAS
  EXPECT_EQ(io.key_physical, 0x03FFu);
  EXPECT_EQ(io.key_synthesized, 0x03FFu);
  EXPECT_EQ(io.ie(), 0u);
  EXPECT_EQ(io.if_reg(), 0u);
  EXPECT_FALSE(io.ime());
  EXPECT_EQ(io.halted, 0);
  for (uint32_t offset = 0; offset < 0x400; offset += 2) {
    if (offset == 0x130 || offset == 0x088) continue;
    ASSERT_EQ(io.read16(offset), 0u) << std::hex << offset;
  }
}

TEST(IoRegisters, HalfwordWritesReadBackThroughTheirMasks) {
  struct Row {
    const char* name;
    uint32_t offset;
    uint16_t written, read_back;
  };
  // Inputs set bits the register must refuse or force. 0xFFFF to 0x004 loses its three status bits
  // and reads 0xFFF8; 0xFFFF to 0x082 loses bits 11 and 15 and reads 0x77FF; 0x5003 to 0x128 gains
  // bit 2 and reads 0x5007.
  const Row rows[] = {
      {"DISPSTAT status bits are read-only", 0x004, 0xFFFF, 0xFFF8},
      {"VCOUNT without a picture unit", 0x006, 0x1234, 0x0000},
      {"BG2X_L", 0x028, 0xBEEF, 0xBEEF},
      {"SOUNDCNT_H drops the FIFO reset strobes", 0x082, 0xFFFF, 0x77FF},
      {"SOUNDCNT_X", 0x084, 0x0080, 0x0080},
      {"TM0CNT_L reads the counter, not the reload", 0x100, 0xFF00, 0x0000},
      {"TM0CNT_H", 0x102, 0x0043, 0x0043},
      {"SIOCNT without a transfer start; SI reads high", 0x128, 0x5003, 0x5007},
      {"KEYINPUT ignores writes", 0x130, 0x0000, 0x03FF},
      {"KEYCNT is storage", 0x132, 0xC3FF, 0xC3FF},
      {"RCNT without a device", 0x134, 0x8000, 0x8000},
      {"IE", 0x200, 0x3FFF, 0x3FFF},
      {"WAITCNT is plain storage here", 0x204, 0xC317, 0xC317},
      {"IME", 0x208, 0x0001, 0x0001},
      {"POSTFLG/HALTCNT as a halfword", 0x300, 0x8001, 0x8001},
      {"last halfword", 0x3FE, 0xABCD, 0xABCD},
  };
  for (const Row& row : rows) {
    GbaIo io;
    io.write16(row.offset, row.written);
    EXPECT_EQ(io.read16(row.offset), row.read_back) << row.name;
    // These offsets lie inside the 0x400-byte file, so even an ignored write, such as the one to
    // KEYINPUT, must not count as unhandled.
    EXPECT_EQ(io.io_unhandled, 0u) << row.name;
  }
}

TEST(IoRegisters, ByteWritesToEachHalf) {
  struct Row {
    const char* name;
    uint32_t offset;
    uint8_t written;
    uint32_t halfword;  // the halfword the byte belongs to
    uint16_t read_back;
  };
  // A byte at an odd offset lands in the upper half: 0x9A at 0x005 reads back as 0x9A00. Byte
  // writes do not share the halfword masks: 0xFF to 0x004 reads 0x00FF, though a halfword 0xFFFF
  // there loses its low three bits, and 0xFF to 0x083 keeps bits 11 and 15.
  const Row rows[] = {
      {"DISPSTAT low byte is stored whole", 0x004, 0xFF, 0x004, 0x00FF},
      {"DISPSTAT high byte", 0x005, 0x9A, 0x004, 0x9A00},
      {"SOUNDCNT_H high byte is not masked", 0x083, 0xFF, 0x082, 0xFF00},
      {"TM0CNT_H byte", 0x102, 0x80, 0x102, 0x0080},
      {"KEYINPUT low byte", 0x130, 0x00, 0x130, 0x03FF},
      {"KEYINPUT high byte", 0x131, 0x00, 0x130, 0x03FF},
      {"IE high byte", 0x201, 0x3F, 0x200, 0x3F00},
      {"POSTFLG keeps bit 0", 0x300, 0xFF, 0x300, 0x0001},
      {"HALTCNT is stored", 0x301, 0x80, 0x300, 0x8000},
      {"last byte", 0x3FF, 0x5A, 0x3FE, 0x5A00},
  };
  for (const Row& row : rows) {
    GbaIo io;
    io.write8(row.offset, row.written);
    EXPECT_EQ(io.read16(row.halfword), row.read_back) << row.name;
  }
  GbaIo io;
  io.write8(0x102, 0x80);
  EXPECT_EQ(io.timer_control[0], 0x80u);  // a control byte starts the timer
  io.write16(0x300, 0x0003);
  EXPECT_EQ(io.read8(0x300), 1u);  // POSTFLG reads its one bit
  EXPECT_EQ(io.read8(0x301), 0u);
}

TEST(IoRegisters, InterruptFlagsAreAcknowledgedByWritingOnes) {
  GbaIo io;
  // IF bits build up through request_irq and a written 1 clears its bit, even with IE at 0. Here
  // 0x0005 minus bit 0 leaves 0x0004, which every later step must preserve.
  io.request_irq(0x0005);
  io.write16(0x202, 0x0001);
  EXPECT_EQ(io.if_reg(), 0x0004u);
  io.request_irq(0x3F00);
  // A byte acknowledge reaches its own half only: IF is 0x3F04 here, and 0xFF to the upper byte
  // clears 0x3F00 while bit 2 survives.
  io.write8(0x203, 0xFF);
  EXPECT_EQ(io.if_reg(), 0x0004u);
  io.request_irq(0x0081);
  // IF is now 0x0085, so writing 0x80 to the low byte leaves 0x0005.
  io.write8(0x202, 0x80);
  EXPECT_EQ(io.if_reg(), 0x0005u);
  io.write32(0x200, 0x00010003);  // IE = 3 and IF bit 0 acknowledged
  EXPECT_EQ(io.ie(), 0x0003u);
  EXPECT_EQ(io.if_reg(), 0x0004u);
  // Writing zero acknowledges nothing, because IF is not overwritten like ordinary storage.
  io.write16(0x202, 0);
  EXPECT_EQ(io.if_reg(), 0x0004u);
  EXPECT_EQ(io.read32(0x200), 0x00040003u);
}

TEST(IoRegisters, ImeAndIeGateThePendingState) {
  struct Row {
    uint16_t ie, raised, ime;
    bool pending;
  };
  const Row rows[] = {
      {0x0001, 0x0001, 0x0001, true},  {0x0001, 0x0001, 0x0000, false},
      {0x0001, 0x0002, 0x0001, false}, {0x0000, 0x3FFF, 0x0001, false},
      {0x2000, 0x2000, 0x0003, true},  {0x0008, 0x0008, 0x0002, false},  // only IME bit 0
  };
  for (const Row& row : rows) {
    GbaIo io;
    io.write16(0x200, row.ie);
    io.write16(0x208, row.ime);
    io.request_irq(row.raised);
    // The test combines the three accessors itself: some bit must be set in both IE and IF, and
    // IME bit 0 must be on. IE 0x0001 with IF 0x0002 has no common bit, so it is not pending even
    // with IME set.
    const bool pending = (io.ie() & io.if_reg()) != 0 && io.ime();
    EXPECT_EQ(pending, row.pending) << std::hex << row.ie << " " << row.raised << " " << row.ime;
  }
}

TEST(IoRegisters, HaltcntHaltsOnlyThroughItsByte) {
  struct Row {
    void (*write)(GbaIo&);
    uint8_t halted;
  };
  // The value written to 0x301 does not matter, since 0x80 and 0x00 both set halted to 1. A
  // halfword or word write covering the same byte leaves halted at 0, so wider stores must not be
  // split into byte writes that would trigger it.
  const Row rows[] = {
      {[](GbaIo& io) { io.write8(0x301, 0x80); }, 1},  // stop
      {[](GbaIo& io) { io.write8(0x301, 0x00); }, 1},  // halt
      {[](GbaIo& io) { io.write16(0x300, 0x0001); }, 0},
      {[](GbaIo& io) { io.write16(0x300, 0x8000); }, 0},
      {[](GbaIo& io) { io.write32(0x300, 0x00008000); }, 0},
      {[](GbaIo& io) { io.write8(0x300, 0x01); }, 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    GbaIo io;
    rows[i].write(io);
    EXPECT_EQ(io.halted, rows[i].halted) << "row " << i;
  }
}

TEST(IoRegisters, KeypadCombinesBothSources) {
  GbaIo io;
  // A pressed key is a 0 bit, so the two sources combine with AND: 0x03FE and 0x03FD give 0x03FC,
  // both keys down.
  io.set_keyinput(0x03FE);
  io.set_synthesized_keyinput(0x03FD);
  EXPECT_EQ(io.read16(0x130), 0x03FCu);
  io.write16(0x130, 0);
  io.write8(0x130, 0);
  EXPECT_EQ(io.read16(0x130), 0x03FCu);
  io.set_keyinput(0xFFFF);  // bits above 9 are dropped
  EXPECT_EQ(io.key_physical, 0x03FFu);
  EXPECT_EQ(io.read16(0x130), 0x03FDu);
  // Masking to ten bits turns 0xFC00 into 0, meaning every key held; AND then gives 0 whatever the
  // physical mask holds.
  io.set_synthesized_keyinput(0xFC00);
  EXPECT_EQ(io.key_synthesized, 0u);
  EXPECT_EQ(io.read16(0x130), 0u);
  EXPECT_EQ(io.read8(0x131), 0u);
}

TEST(IoRegisters, LcdStatusFollowsThePictureUnit) {
  GbaIo io;
  gba::GbaPpu ppu;
  io.write16(0x004, 0x2A38);
  io.ppu = &ppu;
  struct Row {
    uint32_t line, dot;
    uint16_t vcount;
    uint16_t dispstat;
  };
  const Row rows[] = {
      {42, 260, 42, 0x2A3E}, {42, 251, 42, 0x2A3C},   {41, 252, 41, 0x2A3A}, {159, 0, 159, 0x2A38},
      {160, 0, 160, 0x2A39}, {227, 307, 227, 0x2A3B}, {0, 0, 0, 0x2A38},
  };
  for (const Row& row : rows) {
    ppu.line = row.line;
    ppu.dot = row.dot;
    ppu.vcount = row.vcount;
    EXPECT_EQ(io.read16(0x004), row.dispstat) << "line " << row.line << " dot " << row.dot;
    EXPECT_EQ(io.read8(0x004), row.dispstat & 0xFF);
    EXPECT_EQ(io.read16(0x006), row.vcount);
    EXPECT_EQ(io.read8(0x006), row.vcount & 0xFF);
    EXPECT_EQ(io.read32(0x004), row.dispstat | (uint32_t{row.vcount} << 16));
  }
  EXPECT_EQ(io.dispstat(), 0x2A38u);  // as stored, without live bits
  io.write8(0x004, 0x05);             // a byte write stores the status bits too ...
  io.write16(0x004, 0xFFFF);          // ... and a halfword write keeps them
  // The byte write left 0x05 in the low half. The halfword write supplies 0xFFF8 and keeps stored
  // bits 0 to 2, which are 5, giving 0xFFFD.
  EXPECT_EQ(io.dispstat(), 0xFFFDu);
  io.write16(0x006, 0x0099);
  EXPECT_EQ(io.read16(0x006), 0u);
}

TEST(IoRegisters, OffsetsBeyondTheFileAreCountedAndReadAsZero) {
  GbaIo io;
  io.write16(0x3FE, 0x1234);
  EXPECT_EQ(io.read16(0x3FE), 0x1234u);
  EXPECT_EQ(io.read32(0x3FC), 0x12340000u);
  EXPECT_EQ(io.io_unhandled, 0u);
  struct Row {
    void (*access)(GbaIo&);
    uint64_t counted;
  };
  // An access is refused as a whole if its last byte falls past 0x3FF: a halfword at 0x3FF and a
  // word at 0x3FD both reach 0x400. Each refused access adds one to the count, whatever its width.
  const Row rows[] = {
      {[](GbaIo& io) { EXPECT_EQ(io.read16(0x3FF), 0u); }, 1},
      {[](GbaIo& io) { EXPECT_EQ(io.read8(0x400), 0u); }, 1},
      {[](GbaIo& io) { EXPECT_EQ(io.read32(0x3FD), 0u); }, 1},
      {[](GbaIo& io) { EXPECT_EQ(io.read16(0xFFFFFE), 0u); }, 1},
      {[](GbaIo& io) { io.write8(0x410, 0xFF); }, 0},  // the post-boot write is expected
      {[](GbaIo& io) { io.write16(0x410, 0xFF); }, 1},
      {[](GbaIo& io) { io.write16(0x3FF, 0xFF); }, 1},
      {[](GbaIo& io) { io.write32(0x3FD, 0xFF); }, 1},
      {[](GbaIo& io) { io.write8(0x400, 0xFF); }, 1},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    // The rows share one object, so the count is compared as a difference.
    const uint64_t before = io.io_unhandled;
    rows[i].access(io);
    EXPECT_EQ(io.io_unhandled - before, rows[i].counted) << "row " << i;
  }
  // The refused writes at 0x3FF and 0x3FD overlap this halfword, so its old value proves that they
  // stored no part of their data.
  EXPECT_EQ(io.read16(0x3FE), 0x1234u);
}

TEST(IoRegisters, SoundRegistersWithAndWithoutASoundUnit) {
  for (bool with_audio : {false, true}) {
    SCOPED_TRACE(with_audio ? "sound unit attached" : "no sound unit");
    GbaIo io;
    gba::GbaAudio audio;
    if (with_audio) io.audio = &audio;
    // A word write goes through the rules of both halves: 0x1234 is kept at 0x080, while 0xFFFF at
    // 0x082 is masked to 0x77FF. Attaching a sound unit must not change what reads back.
    io.write32(0x080, 0xFFFF1234);
    EXPECT_EQ(io.read16(0x080), 0x1234u);
    EXPECT_EQ(io.read16(0x082), 0x77FFu);
    io.write32(0x0A0, 0x89ABCDEF);  // FIFO A data
    EXPECT_EQ(io.read32(0x0A0), 0x89ABCDEFu);
    io.write8(0x090, 0x42);  // wave RAM
    EXPECT_EQ(io.read8(0x090), 0x42u);
  }
}

TEST(IoRegisters, TimerRegistersStartAndReloadOnlyOnEnable) {
  GbaIo io;
  // The low half holds the reload and the high half the control, so the reload has to be stored
  // before the enable bit takes effect; otherwise the counter would start from the old value.
  io.write32(0x100, 0x00C3FF00);  // reload 0xFF00, start with prescaler 1024 and IRQ
  EXPECT_EQ(io.timer_reload[0], 0xFF00u);
  EXPECT_EQ(io.timer_control[0], 0x00C3u);
  EXPECT_EQ(io.timer_counter[0], 0xFF00u);
  EXPECT_EQ(io.read16(0x100), 0xFF00u);
  // Sets a count and a remainder by hand, as if the timer had been running, so that an unwanted
  // reload would show.
  io.timer_counter[0] = 0xFF80;
  io.timer_accum[0] = 77;
  io.write16(0x100, 0x1000);  // new reload: the running counter stays
  EXPECT_EQ(io.read16(0x100), 0xFF80u);
  EXPECT_EQ(io.read8(0x100), 0x00u);  // byte reads see the stored image
  io.write16(0x102, 0x0081);          // already running: no reload
  EXPECT_EQ(io.timer_counter[0], 0xFF80u);
  // The new prescaler counts the shared divider's edges: no cycle has passed.
  EXPECT_EQ(io.timer_accum[0], 0u);
  EXPECT_EQ(io.read16(0x102), 0x0081u);
  // Reload happens when bit 7 goes from 0 to 1, so the timer must be stopped first; the start then
  // copies the 0x1000 stored earlier.
  io.write16(0x102, 0x0001);  // stop: the counter freezes
  io.write16(0x102, 0x0080);  // start again: reload
  EXPECT_EQ(io.timer_counter[0], 0x1000u);
  EXPECT_EQ(io.timer_accum[0], 0u);
  io.write16(0x10C, 0xABCD);
  io.write16(0x10E, 0x0084);
  EXPECT_EQ(io.timer_counter[3], 0xABCDu);
  EXPECT_EQ(io.read16(0x10C), 0xABCDu);
}

TEST(IoRegisters, DmaControlLatchesAddressesWhenEnabled) {
  GbaIo io;
  io.write32(0x0BC, 0xFA000010);  // DMA1 SAD
  io.write32(0x0C0, 0xF40000A0);  // DMA1 DAD
  io.write16(0x0C4, 4);           // DMA1 CNT_L
  io.write16(0x0C6, 0x3640);      // special timing, disabled
  EXPECT_EQ(io.dma_src[1], 0u);
  io.write8(0x0C7, 0xB6);  // a byte write never enables
  EXPECT_EQ(io.dma_src[1], 0u);
  // Clears the enable bit that the byte write left in the stored image, so that the next halfword
  // write is a change from 0 to 1 and latches the addresses.
  io.write8(0x0C7, 0x36);
  io.write16(0x0C6, 0xB640);
  EXPECT_EQ(io.dma_src[1], 0x0A000010u);  // masked to 28 bits
  EXPECT_EQ(io.dma_dst[1], 0xF40000A0u);  // exactly as stored
  EXPECT_EQ(io.read16(0x0C6), 0xB640u);
  io.write32(0x0BC, 0x12000010);
  io.write16(0x0C6, 0xB640);  // already enabled: nothing reloads
  EXPECT_EQ(io.dma_src[1], 0x0A000010u);
  // Disabling and enabling again makes the channel pick up the source address that was ignored
  // while it was on.
  io.write16(0x0C6, 0x0000);
  io.write16(0x0C6, 0xB640);
  EXPECT_EQ(io.dma_src[1], 0x12000010u);  // host RAM addresses stay whole
  EXPECT_EQ(io.dma_transfer_cost(0x02000000, 0x06000000, true, 4), 0u);  // no bus
}

TEST(IoSnapshot, RoundTripKeepsTheKeyMasksOut) {
  GbaIo source;
  // Neighbouring bytes differ in this pattern, so a shifted register image would not compare
  // equal.
  for (uint32_t i = 0; i < 0x400; ++i) source.regs[i] = static_cast<uint8_t>(i * 7 + 3);
  source.halted = 1;
  source.io_unhandled = 0x123456789ull;
  // Each array has its own base and each channel its own offset, which exposes swapped fields or
  // channels; the dma_units values need more than 32 bits, so truncation shows too.
  for (unsigned n = 0; n < 4; ++n) {
    source.dma_transfers[n] = 10 + n;
    source.dma_units[n] = 0x100000000ull + n;
    source.timer_reload[n] = static_cast<uint16_t>(0x1000 + n);
    source.timer_counter[n] = static_cast<uint16_t>(0x2000 + n);
    source.timer_control[n] = static_cast<uint16_t>(0x80 + n);
    source.timer_accum[n] = 0x30000 + n;
    source.dma_src[n] = 0x08000000 + n;
    source.dma_dst[n] = 0x02000000 + n;
  }
  source.prescaler_clock = 0x12345;
  source.set_keyinput(0x0001);
  velantric::debug::SnapshotWriter w;
  source.serialize(w);
  // Pins the layout: adding, dropping or resizing a saved field changes this number. The register
  // image takes 1024 of the bytes.
  ASSERT_EQ(w.buffer.size(), 1173u);

  GbaIo target;
  // These values differ from the defaults, so a load that reset or overwrote them would be
  // noticed.
  target.set_synthesized_keyinput(0x0155);
  target.sio_active = true;
  target.sio_remaining = 99;
  target.dma_pending_cycles = 12;
  velantric::debug::SnapshotReader r(w.buffer);
  EXPECT_TRUE(target.deserialize(r));
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(std::memcmp(target.regs, source.regs, sizeof target.regs), 0);
  EXPECT_EQ(target.halted, 1);
  EXPECT_EQ(target.io_unhandled, source.io_unhandled);
  for (unsigned n = 0; n < 4; ++n) {
    EXPECT_EQ(target.dma_transfers[n], source.dma_transfers[n]);
    EXPECT_EQ(target.dma_units[n], source.dma_units[n]);
    EXPECT_EQ(target.timer_reload[n], source.timer_reload[n]);
    EXPECT_EQ(target.timer_counter[n], source.timer_counter[n]);
    EXPECT_EQ(target.timer_control[n], source.timer_control[n]);
    EXPECT_EQ(target.timer_accum[n], source.timer_accum[n]);
    EXPECT_EQ(target.dma_src[n], source.dma_src[n]);
    EXPECT_EQ(target.dma_dst[n], source.dma_dst[n]);
  }
  EXPECT_EQ(target.prescaler_clock, 0x12345u);
  // Not part of the snapshot: both key masks, the serial transfer and pending DMA cycles.
  EXPECT_EQ(target.key_physical, 0x03FFu);
  EXPECT_EQ(target.key_synthesized, 0x0155u);
  EXPECT_TRUE(target.sio_active);
  EXPECT_EQ(target.sio_remaining, 99u);
  EXPECT_EQ(target.dma_pending_cycles, 12u);
  velantric::debug::SnapshotWriter again;
  target.serialize(again);
  EXPECT_EQ(again.buffer, w.buffer);
}

TEST(IoSnapshot, StateWithoutTheSharedDividerLoadsWithItAtZero) {
  GbaIo source;
  source.timer_accum[2] = 40;
  source.prescaler_clock = 999;
  velantric::debug::SnapshotWriter w;
  source.serialize(w);
  GbaIo target;
  target.prescaler_clock = 77;
  // The shared divider is the last 4 bytes of the section. Without them the load still succeeds
  // and must replace the target's 77 with 0 rather than keep it.
  velantric::debug::SnapshotReader r(w.buffer.data(), w.buffer.size() - 4);
  EXPECT_TRUE(target.deserialize(r));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(target.timer_accum[2], 40u);
  EXPECT_EQ(target.prescaler_clock, 0u);
}

TEST(IoSnapshot, ShortSectionIsRefusedWithoutTouchingTheFile) {
  GbaIo source;
  source.write16(0x200, 0x1234);
  velantric::debug::SnapshotWriter w;
  source.serialize(w);
  // The full section is 1173 bytes and may lack its last 4, so 1169 is the shortest accepted
  // length and 1168 is just one too few.
  for (size_t keep : {size_t{0}, size_t{1024}, size_t{1168}}) {
    GbaIo target;
    // Markers that differ from the source's values: finding them intact shows that a failed load
    // changes neither the registers nor the timers.
    target.write16(0x200, 0x0042);
    target.timer_accum[3] = 5;
    velantric::debug::SnapshotReader r(w.buffer.data(), keep);
    EXPECT_FALSE(target.deserialize(r)) << keep;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(target.ie(), 0x0042u);
    EXPECT_EQ(target.timer_accum[3], 5u);
  }
}

}  // namespace
