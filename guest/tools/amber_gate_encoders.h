// Encoders for the three packed formats of the earlier game's cartridge,
// used by the generator of the project's own earlier-game image
// (amber_gate_gen.cpp): the tile compression of its icons and animations,
// the LZ77 format with Elias-gamma codes of its portraits, and the Huffman
// text packages. Each writes what the game layer's decoders read back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velantric::guestkit {

// The tile compression: literal runs (0x01-0x3F), short repeats
// (0x40-0x7F), and back-references or long repeats (0x80-0xFF), ended by 0.
std::vector<uint8_t> pack_tiles(const std::vector<uint8_t>& data);

// A packed portrait: the 20-byte header (escape code, 2 escape bits,
// gamma codes of at most 7 ones, no run-length table) and the bit stream
// of literals and back-references, ended by the end code.
std::vector<uint8_t> pack_portrait(const std::vector<uint8_t>& data);

// A text package (all its offsets count from its start): the offset of the string
// offset list, the Huffman tree (node 0x100 first) and one bit stream per
// string, least significant bit first. `strings[i]` is identifier i's text
// (bytes 1 to 255; the terminating 0 is the tree's end leaf).
std::vector<uint8_t> pack_text_package(const std::vector<std::string>& strings);

}  // namespace velantric::guestkit
