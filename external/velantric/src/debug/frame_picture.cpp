/*
 * Copies or draws one frame into a buffer of three bytes per pixel; a 240 by 160 screen takes
 * 115200 bytes.
 */
#include "debug/frame_picture.h"

#include <cstring>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"

namespace velantric::debug {

std::vector<uint8_t> current_picture(gba::GbaBus& bus, const gba::GbaPpu& ppu) {
  const size_t size = size_t{ppu.width()} * ppu.height() * 3;
  std::vector<uint8_t> picture(size, 0);
  const std::vector<uint8_t>& latched = ppu.latched_picture();
  // The size test keeps memcpy inside the latched buffer.
  if (ppu.framebuffer_latched && latched.size() >= size) {
    std::memcpy(picture.data(), latched.data(), size);
  } else {
    ppu.render(picture.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
  }
  return picture;
}

}  // namespace velantric::debug
