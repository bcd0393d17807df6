// The picture a tool or an end-of-run dump sees of the machine: the frame the
// picture unit latched at its last VBlank when it holds one, otherwise a
// fresh render of the current registers and memories, width() x height()
// RGB888 pixels, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric::debug {

std::vector<uint8_t> current_picture(gba::GbaBus& bus, const gba::GbaPpu& ppu);

}  // namespace velantric::debug
