/*
 * Writes the fixed header of an integer-PCM WAV file and decodes a whole WAV file held in memory.
 * Decoding has two stages: findData walks the chunk list to fill in the format and the position of
 * the samples, then decodeWav checks that format and averages each frame through channelValue. No
 * state is kept between calls.
 */
#include "wav_file.h"

#include <cstring>

#include "runtime/memory_access.h"

namespace vask {

namespace {

// Writes the lowest byte first whatever the host's byte order, and drops the bits above `bytes`:
// 0x12345 in 2 bytes becomes 45 23.
void putLe(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t le16(const uint8_t* at) {
  return velantric::load_le<2>(at);
}

uint32_t le32(const uint8_t* at) {
  return velantric::load_le<4>(at);
}

struct WavFormat {
  uint32_t code = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
};

struct DataChunk {
  size_t offset = 0;
  size_t size = 0;
};

// Walks the chunks from offset 12 up to the first "data" chunk after a format
// with channels; offsets are 64-bit so that a size near 4 GiB cannot wrap.
bool findData(const uint8_t* bytes, size_t size, WavFormat& format, DataChunk& data) {
  uint64_t offset = 12;
  while (offset + 8 <= size) {
    const uint8_t* header = bytes + offset;
    const uint64_t length = le32(header + 4);
    const uint64_t payload = offset + 8;
    // A chunk that claims more bytes than the file holds ends the search, so the payload reads
    // below stay inside the buffer.
    if (payload + length > size) return false;
    // The bits field sits at payload bytes 14 and 15, hence at least 16 bytes.
    if (std::memcmp(header, "fmt ", 4) == 0 && length >= 16) {
      format.code = le16(bytes + payload);
      format.channels = le16(bytes + payload + 2);
      format.bits = le16(bytes + payload + 14);
    } else if (std::memcmp(header, "data", 4) == 0 && format.channels != 0) {
      data = {static_cast<size_t>(payload), static_cast<size_t>(length)};
      return true;
    }
    // A chunk of odd length is followed by one pad byte: payload 20 with length 5 puts the next
    // header at 26.
    offset = payload + length + (length & 1);
  }
  return false;
}

// Every width but 8 and 16 is read as a 32-bit float, so the caller must have checked the format
// first.
float channelValue(const uint8_t* at, uint32_t bits) {
  switch (bits) {
    case 8:
      return static_cast<float>(at[0]) - 128.0f;
    case 16:
      return static_cast<float>(static_cast<int16_t>(le16(at))) / 256.0f;
    default: {
      const uint32_t word = le32(at);
      float value;
      std::memcpy(&value, &word, sizeof value);
      return value * 128.0f;
    }
  }
}

}  // namespace

std::array<uint8_t, kWavHeaderBytes> pcmWavHeader(uint32_t rate, uint16_t channels,
                                                  uint16_t bits, uint32_t dataBytes) {
  std::array<uint8_t, kWavHeaderBytes> header{};
  uint8_t* h = header.data();
  const uint32_t frameBytes = uint32_t{channels} * bits / 8;
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
  putLe(h + 4, 36 + dataBytes, 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  putLe(h + 16, 16, 4);
  putLe(h + 20, 1, 2);
  putLe(h + 22, channels, 2);
  putLe(h + 24, rate, 4);
  putLe(h + 28, rate * frameBytes, 4);
  putLe(h + 32, frameBytes, 2);
  putLe(h + 34, bits, 2);
  std::memcpy(h + 36, "data", 4);
  putLe(h + 40, dataBytes, 4);
  return header;
}

bool decodeWav(const uint8_t* bytes, size_t size, std::vector<float>& samples) {
  if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0) return false;
  if (size < 20 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
  WavFormat format;
  DataChunk data;
  if (!findData(bytes, size, format, data)) return false;
  const bool pcm = format.code == 1 && (format.bits == 8 || format.bits == 16);
  const bool ieee = format.code == 3 && format.bits == 32;
  const size_t frameBytes = size_t{format.channels} * format.bits / 8;
  if ((!pcm && !ieee) || frameBytes < 1) return false;
  // A partial frame at the end is dropped: 10 bytes of 4-byte frames give 2 frames.
  const size_t frames = data.size / frameBytes;
  if (frames == 0) return false;
  const size_t sampleBytes = format.bits / 8;
  // First change to `samples`; every failure above leaves the caller's vector as it was.
  samples.assign(frames, 0.0f);
  for (size_t f = 0; f < frames; ++f) {
    const uint8_t* frame = bytes + data.offset + f * frameBytes;
    float sum = 0.0f;
    for (uint32_t c = 0; c < format.channels; ++c) {
      sum += channelValue(frame + c * sampleBytes, format.bits);
    }
    samples[f] = sum / static_cast<float>(format.channels);
  }
  return true;
}

}  // namespace vask
