// Change marks of one console's OAM and palette RAM, for the scanline
// renderer. The renderer keeps, per thread, what it derives from those
// memories (the objects covering each line, palette RAM in RGB888) and used
// to compare 2 KiB with its copies on every line to find out whether the
// game had written them. Instead, a cache that copies a memory leaves its
// mark here, and every writer of the memory (the bus at every width and
// mirror, so DMA and the BIOS services too; state loads; the debugger's and
// the link archive's direct writes) clears it: a cache finding its own mark
// knows the memory is as it copied it.
//
// A mark only vouches for the memory named beside it. A renderer handed
// other bytes (a private copy of OAM, a test scene) compares as before, and
// a cleared or foreign mark costs one comparison, never a wrong picture.
#pragma once

#include <cstdint>

namespace gba {

struct PictureMemoryMarks {
  // The memories the marks are about.
  const uint8_t* oam = nullptr;
  const uint8_t* palette = nullptr;
  // The cache holding a copy of each as it is now, or null.
  const void* oam_copy = nullptr;
  const void* palette_copy = nullptr;

  void oam_written() { oam_copy = nullptr; }
  void palette_written() { palette_copy = nullptr; }
  // Whoever writes the memories behind the bus's back (block loads, pokes).
  void memory_replaced() { oam_copy = palette_copy = nullptr; }
};

}  // namespace gba
