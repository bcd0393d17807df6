// Raw DEFLATE decoding (RFC 1951, no zlib or gzip framing) for the package
// installer. The installer knows each entry's expanded size from the archive's
// central directory before it decodes, so the decoder takes that size as a
// hard bound: it never writes past it, never reads past its input, and
// succeeds only when exactly that many bytes come out.
//
// The decoder is deliberately small: one bit at a time through canonical
// counts, no lookup tables. It accepts incomplete codes, and up to 288
// literal/length and 32 distance lengths; symbols outside RFC 1951's ranges
// fail only when decoded. A block whose distance code is empty may still
// carry literals; it fails only if a distance is needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velantric::mods {

// Canonical Huffman decoding table.
struct DeflateHuffman {
  uint16_t counts[16] = {};       // counts[n]: symbols with an n-bit code
  std::vector<uint16_t> symbols;  // by code length, then symbol value
};

// Resets and fills `table` from one code length per symbol. False when a
// length is above 15, when no symbol has a code, or when the code is
// over-subscribed; an incomplete code is accepted.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& table);

// Decodes `size` bytes of raw DEFLATE data into `out` (expected empty; its
// capacity is reserved at `expected_size`). True only when the stream is
// well formed, ends with a final block, and yields exactly `expected_size`
// bytes. Input after the final block is ignored. On false `out` holds a
// partial result.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size,
                     std::vector<uint8_t>& out);

}  // namespace velantric::mods
