// The renderer keeps what it derives from OAM and palette RAM until the
// console's change marks say those memories were written. Every way a game,
// a tool or a load changes them must clear the marks, or the next line shows
// the old picture: each writer below changes what line 0 shows, and the line
// the picture unit draws next must match a line drawn from plain copies of
// the memories (which the renderer compares instead of trusting a mark).
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debug/debug_commands.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "gba/scanline_renderer.h"
#include "link/device_state.h"

namespace {

constexpr uint16_t kDispcnt = 0x1000 | 0x0100 | 0x0040;  // mode 0, BG0, objects, 1D tiles
constexpr uint32_t kPalette = 0x05000000;
constexpr uint32_t kObjPalette = 0x05000200;
constexpr uint32_t kOam = 0x07000000;
constexpr uint32_t kEwram = 0x02000000;

// A machine showing, on line 0, BG0 in palette colour 1 everywhere and one
// 8x8 object in object colour 1 at column 16; a second one waits at line
// 100. Everything is set up through the bus as a game would. (What the
// renderer keeps of OAM is which entries cover a line, so the writes below
// bring the second object onto line 0.)
struct Console {
  gba::Machine machine;
  gba::GbaBus& bus = machine.bus();

  Console() {
    bus.write16(0x04000000, kDispcnt);
    bus.write16(0x04000008, 31 << 8);  // BG0: characters at 0, map in block 31
    for (uint32_t i = 0; i < 32; i += 4) bus.write32(0x06000020 + i, 0x11111111);  // tile 1
    for (uint32_t i = 0; i < 0x800; i += 2) bus.write16(0x0600F800 + i, 1);
    for (uint32_t i = 0; i < 32; i += 4) bus.write32(0x06010020 + i, 0x11111111);  // object tile 1
    bus.write16(kPalette + 2, 0x001F);
    bus.write16(kObjPalette + 2, 0x03E0);
    for (uint32_t n = 2; n < 128; ++n) bus.write16(kOam + n * 8, 0x0200);  // hidden
    write_object(bus, 0, 0, 16);
    write_object(bus, 1, 100, 64);
  }

  static void write_object(gba::GbaBus& b, uint32_t n, uint32_t y, uint32_t x) {
    b.write16(kOam + n * 8, static_cast<uint16_t>(y));
    b.write16(kOam + n * 8 + 2, static_cast<uint16_t>(x));
    b.write16(kOam + n * 8 + 4, 1);  // tile 1
  }

  // Line 0 as the picture unit draws it from the bus memories.
  std::vector<uint8_t> drawn_line() {
    gba::GbaPpu& ppu = machine.ppu();
    ppu.render_scanline(0, kDispcnt, bus.io.regs, bus.vram, bus.oam, bus.palette);
    std::vector<uint8_t> picture(gba::kSnapshotPictureBytes);
    ppu.copy_working_picture(picture.data());
    picture.resize(gba::kNativeRowBytes);
    return picture;
  }

  // Line 0 drawn from copies of OAM and palette RAM as they are now.
  std::vector<uint8_t> expected_line() const {
    std::array<uint8_t, gba::GbaBus::kOamSize> oam;
    std::array<uint8_t, gba::GbaBus::kPaletteSize> palette;
    std::memcpy(oam.data(), bus.oam, oam.size());
    std::memcpy(palette.data(), bus.palette, palette.size());
    std::vector<uint8_t> row(gba::kNativeRowBytes);
    gba::render_scanline_row(row.data(), 0, kDispcnt, bus.io.regs, bus.vram, oam.data(),
                             palette.data());
    return row;
  }
};

// A console whose bus memories differ from a fresh one's: another palette
// colour 1 and the second object on line 0.
void change_other(Console& other) {
  other.bus.write16(kPalette + 2, 0x7C00);
  Console::write_object(other.bus, 1, 0, 64);
}

void dma3(gba::GbaBus& bus, uint32_t source, uint32_t destination, uint16_t halfwords) {
  bus.write32(0x040000D4, source);
  bus.write32(0x040000D8, destination);
  bus.write16(0x040000DC, halfwords);
  bus.write16(0x040000DE, 0x8000);  // enable, immediate, halfwords
}

TEST(PictureMarks, EveryWriterOfOamAndPaletteReachesTheNextLine) {
  struct Writer {
    std::string name;
    std::function<void(Console&)> write;
  };
  const Writer writers[] = {
      {"palette halfword", [](Console& c) { c.bus.write16(kPalette + 2, 0x7FE0); }},
      {"palette word through the first mirror",
       [](Console& c) { c.bus.write32(kObjPalette + 0x400, 0x001F0000); }},
      {"palette byte through the last mirror", [](Console& c) { c.bus.write8(0x05FFFC02, 0x10); }},
      {"OAM halfword", [](Console& c) { c.bus.write16(kOam + 8, 0); }},
      {"OAM word through a mirror",
       [](Console& c) { c.bus.write32(kOam + 0x800 + 8, 0x00780000); }},
      {"OAM byte", [](Console& c) { c.bus.write8(kOam + 8, 0); }},
      {"DMA into palette RAM",
       [](Console& c) {
         c.bus.write32(kEwram, 0x03FF0000);
         dma3(c.bus, kEwram, kPalette, 2);
       }},
      {"DMA into OAM",
       [](Console& c) {
         c.bus.write32(kEwram, 0x00C80000);  // attribute 0 = 0, x = 200
         dma3(c.bus, kEwram, kOam + 8, 2);
       }},
      {"machine state load",
       [](Console& c) {
         Console other;
         change_other(other);
         velantric::debug::SnapshotWriter w;
         other.machine.serialize(gba::Machine::Part::kBus, w);
         velantric::debug::SnapshotReader r(w.buffer.data(), w.buffer.size());
         c.machine.deserialize(gba::Machine::Part::kBus, r);
         ASSERT_TRUE(r.ok);
       }},
      {"link device state load",
       [](Console& c) {
         Console other;
         change_other(other);
         // Link consoles run on an emulated clock.
         other.bus.rtc.set_emulated_clock(0, 0);
         c.bus.rtc.set_emulated_clock(0, 0);
         const std::vector<uint8_t> blob =
             gba::save_device_state(other.machine.bus(), other.machine.ppu());
         ASSERT_TRUE(gba::load_device_state(c.machine.bus(), c.machine.ppu(), blob));
       }},
      {"debugger memory writes",
       [](Console& c) {
         velantric::debug::TcpDebugServer::Context ctx;
         ctx.bus = &c.bus;
         ctx.ppu = &c.machine.ppu();
         std::string reply;
         bool quit = false;
         velantric::debug::dispatch_command(
             ctx, R"({"cmd":"write_mem","addr":"0x05000002","hex":"e07f"})", reply, quit);
         ASSERT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << reply;
         velantric::debug::dispatch_command(
             ctx, R"({"cmd":"write_mem","addr":"0x07000008","hex":"00"})", reply, quit);
         ASSERT_EQ(reply.rfind(R"({"ok":true)", 0), 0u) << reply;
       }},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    Console c;
    // Twice: the first line builds the caches, the second takes them as
    // marked.
    c.drawn_line();
    const std::vector<uint8_t> before = c.drawn_line();
    ASSERT_EQ(before, c.expected_line());
    ASSERT_EQ(c.drawn_line(), before);  // the marks taken again after the copies
    // The caches did mark the memories, so the line after the write finds
    // only what the writer left of the marks.
    ASSERT_NE(c.bus.picture_marks.oam_copy, nullptr);
    ASSERT_NE(c.bus.picture_marks.palette_copy, nullptr);

    writer.write(c);
    // Drawn before the copies are: drawing from them moves the caches off
    // the marked memory.
    const std::vector<uint8_t> got = c.drawn_line();
    const std::vector<uint8_t> want = c.expected_line();
    ASSERT_NE(want, before) << "the write must change the line";
    EXPECT_EQ(got, want);
  }
}

// A hook that moves the second object in the private copy of OAM it is
// handed.
uint32_t g_hook_y = 0;
void move_object_in_copy(unsigned, uint8_t*, uint8_t* oam) {
  oam[8] = static_cast<uint8_t>(g_hook_y);
}

TEST(PictureMarks, AnEditedCopyOfOamIsNeverTakenForTheMarkedMemory) {
  Console c;
  const uint32_t ys[] = {0, 100, 0, 1, 0};
  std::vector<std::vector<uint8_t>> want;
  for (const uint32_t y : ys) {
    std::array<uint8_t, gba::GbaBus::kOamSize> oam;
    std::memcpy(oam.data(), c.bus.oam, oam.size());
    oam[8] = static_cast<uint8_t>(y);
    want.emplace_back(gba::kNativeRowBytes);
    gba::render_scanline_row(want.back().data(), 0, kDispcnt, c.bus.io.regs, c.bus.vram, oam.data(),
                             c.bus.palette);
  }
  c.drawn_line();
  c.drawn_line();
  ASSERT_NE(c.bus.picture_marks.oam_copy, nullptr);  // the hooked lines meet a set mark
  // One line after another: each hook call hands a copy at the same place
  // with other bytes.
  g_present_scanline_hook = &move_object_in_copy;
  std::vector<std::vector<uint8_t>> got;
  for (const uint32_t y : ys) {
    g_hook_y = y;
    got.push_back(c.drawn_line());
  }
  g_present_scanline_hook = nullptr;
  EXPECT_EQ(got, want);
  // Without the hook the line shows OAM itself again.
  const std::vector<uint8_t> plain = c.drawn_line();
  EXPECT_EQ(plain, c.expected_line());
}

}  // namespace
