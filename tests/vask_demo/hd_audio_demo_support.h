// Shared pieces of the high-definition audio runs on the demo cartridge:
// the selection that chooses the feature, the demo's sample addresses, a
// sample pack that plays the game's tone three times as high, and what the
// tests read of a recording (the 16-bit stereo WAV the mixer writes, whose
// header's sizes must match the file, and the tones in it).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo.h"
#include "guest_paths.h"
#include "vask_program.h"

namespace hd_wav {

inline const char* const kHdSelection =
    "format_version = 1\n\n[[package]]\nid = \"vask.pc\"\nversion = \"1.0\"\n\n"
    "[[feature]]\npackage_id = \"vask.pc\"\nid = \"hd-audio\"\nenabled = true\n";

// A symbol of the demo cartridge (0 when missing).
inline uint32_t demoSymbol(const char* name) {
  const std::filesystem::path sym =
      std::filesystem::path(velantric::guestkit::guest_cart_path("demo")).replace_extension(".sym");
  const auto symbols = vask_program::read_symbols(sym);
  const auto found = symbols.find(name);
  return found != symbols.end() ? found->second : 0;
}

struct Recording {
  uint32_t rate = 0;
  std::vector<int16_t> left;
};

inline uint32_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= uint32_t{b[at + i]} << (8 * i);
  return v;
}

// Reads a 44-byte-header 16-bit stereo recording; false with the problem
// when it is not one or its sizes disagree with its length.
inline bool read(const std::filesystem::path& path, Recording& r, std::string* problem) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
      std::string(b.begin() + 8, b.begin() + 16) != "WAVEfmt " ||
      std::string(b.begin() + 36, b.begin() + 40) != "data") {
    *problem = path.string() + ": not a recording";
    return false;
  }
  if (le(b, 4, 4) != b.size() - 8 || le(b, 40, 4) != b.size() - 44) {
    *problem = path.string() + ": header sizes do not match the file";
    return false;
  }
  if (le(b, 22, 2) != 2 || le(b, 34, 2) != 16 || le(b, 28, 4) != 4 * le(b, 24, 4)) {
    *problem = path.string() + ": not 16-bit stereo";
    return false;
  }
  r.rate = le(b, 24, 4);
  r.left.clear();
  for (size_t at = 44; at + 4 <= b.size(); at += 4) {
    r.left.push_back(static_cast<int16_t>(le(b, at, 2)));
  }
  return true;
}

// Power of one frequency over samples [from, from + count) (Goertzel).
inline double power(const std::vector<int16_t>& s, size_t from, size_t count, double hz,
                    double rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double a = 0.0, b = 0.0;
  for (size_t i = from; i < from + count && i < s.size(); ++i) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  return a * a + b * b - k * a * b;
}

// The strongest power within 1 % of `hz` (the window's device may play a
// little faster or slower than the console), as a share of the samples'
// energy.
inline double bandShare(const std::vector<int16_t>& s, size_t from, size_t count, double hz,
                        double rate) {
  double best = 0.0;
  for (double f = hz * 0.99; f <= hz * 1.01; f += 0.25) {
    best = std::max(best, power(s, from, count, f, rate));
  }
  double energy = 1.0;
  for (size_t i = from; i < from + count && i < s.size(); ++i) {
    energy += static_cast<double>(s[i]) * s[i];
  }
  return best / energy;
}

// The strongest of the tones the demo could play, and their octaves.
inline double dominantTone(const std::vector<int16_t>& s, size_t from, size_t count, double rate) {
  const double candidates[] = {96,  128, 192, 256, 384,  512,  768,  880,
                               1024, 1152, 1320, 1536, 1760, 2048, 2304, 3072};
  double best = 0.0, bestPower = -1.0;
  for (double hz : candidates) {
    const double p = power(s, from, count, hz, rate);
    if (p > bestPower) best = hz, bestPower = p;
  }
  return best;
}

// A mono 16-bit WAV at 16,384 Hz.
inline void writeMono16(const std::filesystem::path& path, const std::vector<int16_t>& samples) {
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const uint32_t data = static_cast<uint32_t>(2 * samples.size());
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  put(36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4), put(1, 2), put(1, 2), put(16384, 4), put(32768, 4), put(2, 2), put(16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  for (int16_t v : samples) put(static_cast<uint16_t>(v), 2);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A pack in `folder` replacing the game's tone with three periods where it
// has one.
inline void writeTonePack(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<int16_t> periods;
  for (int i = 0; i < 3 * DEMO_TONE_BYTES; ++i) {
    periods.push_back(static_cast<int16_t>(25600 * std::sin(2 * M_PI * i / DEMO_TONE_BYTES)));
  }
  writeMono16(folder / "tone.wav", periods);
  char line[64];
  std::snprintf(line, sizeof line, "%x %d tone.wav\n", demoSymbol("demo_tone"), DEMO_TONE_BYTES);
  std::ofstream(folder / "manifest.txt") << line;
}

}  // namespace hd_wav
