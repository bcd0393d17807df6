// The WAV files of high-definition audio: the fixed 44-byte header of the
// files it writes (the mixer's recordings, the sample dumps) and the decoder
// of the recordings a sample pack brings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vask {

inline constexpr size_t kWavHeaderBytes = 44;

// "RIFF", 36 + data bytes, "WAVEfmt ", a 16-byte integer-PCM format chunk and
// "data" with its size; all fields little-endian.
std::array<uint8_t, kWavHeaderBytes> pcmWavHeader(uint32_t rate, uint16_t channels,
                                                  uint16_t bits, uint32_t dataBytes);

// Decodes a whole WAV file (8- or 16-bit integer PCM, 32-bit float, any
// number of channels) into one channel in the game's sample scale: the mean
// of each frame's channels, 8-bit as byte - 128, 16-bit as value / 256,
// float as value x 128. The sample rate is not looked at. False for a file
// that is not such a WAV, or that holds no frame.
bool decodeWav(const uint8_t* bytes, size_t size, std::vector<float>& samples);

}  // namespace vask
