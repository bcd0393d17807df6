// Shared pieces of the high-definition audio tests: WAV files built byte by
// byte, sample packs in a scratch program folder, voice records, and a
// machine whose cartridge holds test samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../resolve/temp_dir.h"
#include "hd_audio_state.h"
#include "sample_packs.h"
#include "vask_test_support.h"
#include "voice_resampler.h"

namespace hd_test {

namespace fs = std::filesystem;

inline void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

struct Chunk {
  std::string id;
  std::vector<uint8_t> payload;
};

// A RIFF/WAVE file of the chunks in order, each padded to an even size.
inline std::vector<uint8_t> wavFile(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> body;
  for (const Chunk& chunk : chunks) {
    body.insert(body.end(), chunk.id.begin(), chunk.id.end());
    putLe(body, static_cast<uint32_t>(chunk.payload.size()), 4);
    body.insert(body.end(), chunk.payload.begin(), chunk.payload.end());
    if (chunk.payload.size() % 2 != 0) body.push_back(0);
  }
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  putLe(file, static_cast<uint32_t>(4 + body.size()), 4);
  file.insert(file.end(), {'W', 'A', 'V', 'E'});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

inline Chunk fmtChunk(uint16_t code, uint16_t channels, uint16_t bits) {
  std::vector<uint8_t> p;
  putLe(p, code, 2);
  putLe(p, channels, 2);
  putLe(p, 16384, 4);
  putLe(p, 16384u * channels * bits / 8, 4);
  putLe(p, channels * bits / 8u, 2);
  putLe(p, bits, 2);
  return {"fmt ", p};
}

inline Chunk dataChunk(std::vector<uint8_t> bytes) {
  return {"data", std::move(bytes)};
}

inline std::vector<uint8_t> pcm16(const std::vector<int16_t>& values) {
  std::vector<uint8_t> out;
  for (int16_t v : values) putLe(out, static_cast<uint16_t>(v), 2);
  return out;
}

inline std::vector<uint8_t> float32(const std::vector<float>& values) {
  std::vector<uint8_t> out;
  for (float v : values) {
    uint32_t word;
    std::memcpy(&word, &v, sizeof word);
    putLe(out, word, 4);
  }
  return out;
}

// A mono float WAV whose decoded samples are exactly `samples`.
inline std::vector<uint8_t> floatWav(const std::vector<float>& samples) {
  std::vector<float> scaled;
  for (float s : samples) scaled.push_back(s / 128.0f);
  return wavFile({fmtChunk(3, 1, 32), dataChunk(float32(scaled))});
}

inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const fs::path& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A pack folder below a program folder: mods/packages/vask.pc/<version>/samples/<pack>.
inline fs::path packFolder(const fs::path& program, const std::string& pack,
                           const std::string& version = "1.0") {
  const fs::path folder = program / "mods" / "packages" / "vask.pc" / version / "samples" / pack;
  fs::create_directories(folder);
  return folder;
}

// A playing voice: full volume both sides, step one sample per game sample.
inline vask::Voice voice(uint32_t start, uint32_t end, uint32_t position, uint8_t loopMode = 0,
                         uint32_t loopLength = 0, int32_t step = 0x10000) {
  vask::Voice v{};
  v.volume = 255;
  v.state = 1;
  v.loopMode = loopMode;
  v.start = start;
  v.position = position;
  v.end = end;
  v.loopLength = loopLength;
  v.step = step;
  v.leftVolume = 64;
  v.rightVolume = 64;
  if (loopMode == 2 && loopLength != 0) v.loopStart = end - loopLength;
  return v;
}

inline void clearMix() {
  std::fill(std::begin(vask::g_mixL), std::end(vask::g_mixL), 0.0f);
  std::fill(std::begin(vask::g_mixR), std::end(vask::g_mixR), 0.0f);
}

// Cartridge areas of the test image.
inline constexpr uint32_t kFlat = 0x08000100;   // 0x100 bytes of 200 (value 72)
inline constexpr uint32_t kSlope = 0x08000200;  // byte 100 + i (value i - 28)
inline constexpr uint32_t kHigh = 0x08000300;   // 0x100 bytes of 192 (value 64)
inline constexpr uint32_t kLow = 0x08000400;    // 0x100 bytes of 0 (value -128)

inline std::vector<uint8_t> testCartridge() {
  std::vector<uint8_t> rom(0x1000, 128);
  for (uint32_t i = 0; i < 0x100; ++i) {
    rom[kFlat - 0x08000000 + i] = 200;
    rom[kSlope - 0x08000000 + i] = static_cast<uint8_t>(100 + i);
    rom[kHigh - 0x08000000 + i] = 192;
    rom[kLow - 0x08000000 + i] = 0;
  }
  return rom;
}

// The mixer's state as a test starts it: active, cubic, nothing mixed, no
// packs, the control word 0.
class MixerState {
 public:
  MixerState() : bus_(testCartridge()) {
    vask::g_mode = vask::kHdActive;
    vask::g_coop = false;
    vask::g_interp = vask::kInterpCubic;
    vask::samplePacksClear();
    clearMix();
  }
  ~MixerState() {
    vask::g_mode = vask::kHdOff;
    vask::g_coop = false;
    vask::g_interp = vask::kInterpCubic;
    vask::samplePacksClear();
  }
  gba::GbaBus& bus() { return bus_.bus(); }

 private:
  vask_test::ActiveBus bus_;
};

}  // namespace hd_test
