// The 64-bit hash of the diagnostic replay. It fingerprints the machine's
// memory regions once per recorded frame, guards every machine checkpoint
// kept beside a segment and identifies the running executable in every
// segment's header. Its values are written into replay files and compared
// byte for byte on playback, so the definition is fixed to the bit: one
// accumulator fed 8-byte little-endian lanes with the XXH64 lane step and
// primes, no seed, the length mixed in by XOR, leftover bytes mixed one at a
// time with P3, and XXH64's final avalanche.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace velantric::debug {

struct ReplayHash {
  static constexpr std::uint64_t P1 = 0x9E3779B185EBCA87ULL;
  static constexpr std::uint64_t P2 = 0xC2B2AE3D27D4EB4FULL;
  static constexpr std::uint64_t P3 = 0x165667B19E3779F9ULL;

  std::uint64_t state = P1;
  std::uint64_t length = 0;
  std::uint8_t tail[8] = {};
  std::uint32_t tail_size = 0;

  // Feeds `size` bytes. Any split of a stream into calls gives the same
  // result as one call over the whole stream; whole lanes are read straight
  // from the caller's memory, only the bytes straddling a call are copied.
  void update(const void* data, std::uint64_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    length += size;
    if (tail_size > 0) {
      while (tail_size < 8 && size > 0) {
        tail[tail_size++] = *bytes++;
        --size;
      }
      if (tail_size < 8) return;
      mix_lane(tail);
      tail_size = 0;
    }
    while (size >= 8) {
      mix_lane(bytes);
      bytes += 8;
      size -= 8;
    }
    for (; size > 0; --size) tail[tail_size++] = *bytes++;
  }

  // The hash of everything fed so far; feeding may continue afterwards.
  std::uint64_t finish() const {
    std::uint64_t h = state ^ (length * P1);
    for (std::uint32_t i = 0; i < tail_size; ++i) h = rotl(h ^ (tail[i] * P3), 11) * P1;
    h ^= h >> 33;
    h *= P2;
    h ^= h >> 29;
    h *= P3;
    h ^= h >> 32;
    return h;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
  void mix_lane(const std::uint8_t* p) {
    std::uint64_t lane = 0;
    for (int i = 7; i >= 0; --i) lane = (lane << 8) | p[i];
    state = rotl(state + lane * P2, 31) * P1;
  }
};

// One-shot form: what a fresh ReplayHash gives after update(data, size).
inline std::uint64_t replay_hash(const void* data, std::uint64_t size) {
  ReplayHash h;
  h.update(data, size);
  return h.finish();
}

// The hash of a file read in 1 MiB blocks as 16 lower-case hex digits, or
// "unknown" when the file cannot be opened or reports a read error.
std::string replay_hash_file(const std::string& path);

}  // namespace velantric::debug

namespace velantric {

// The identity of the running executable ("/proc/self/exe" hashed once per
// process, even when first asked from two threads); later calls, also after
// a failure, return the cached text without reading the file again.
std::string diagnostic_executable_hash();

namespace debug {
// The once-only identity of one program file; diagnostic_executable_hash
// keeps one for "/proc/self/exe". Tests make their own over other paths.
class ExecutableIdentity {
 public:
  explicit ExecutableIdentity(std::string path);
  ~ExecutableIdentity();
  // The file's replay_hash_file text, computed on the first call only.
  std::string get();
  // How many times the file has been read (0 or 1).
  int attempts() const;

 private:
  struct State;
  std::string path_;
  State* state_;
};
}  // namespace debug

}  // namespace velantric
