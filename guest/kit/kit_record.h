// Host-side reader of the self-check record that the test cartridges keep at
// 0x03000000 (start of the on-chip work RAM). A finished cartridge also leaves
// the first failing case number in r12 and loops at its `kit_halt` label with
// interrupts off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace velantric::guestkit {

inline constexpr uint32_t kRecordAddress = 0x03000000;
inline constexpr uint32_t kRecordMagic = 0x5254494B;  // "KITR"
inline constexpr size_t kRecordSize = 32;
inline constexpr uint32_t kRecordRunning = 1;
inline constexpr uint32_t kRecordFinished = 2;

struct KitRecord {
  bool present = false;  // the magic word was found
  uint32_t cases_run = 0;
  uint32_t failures = 0;
  uint32_t first_failure = 0;  // case number, 0 when none failed
  uint32_t state = 0;          // kRecordRunning or kRecordFinished
  uint32_t last_case = 0;      // last case number checked
  uint32_t got = 0;            // values seen by the first failing case
  uint32_t expected = 0;

  bool finished() const { return present && state == kRecordFinished; }
  // Finished, ran at least one case and none failed.
  bool passed() const { return finished() && cases_run > 0 && failures == 0 && first_failure == 0; }

  // One line for test failure messages.
  std::string describe() const {
    if (!present) return "no result record at 0x03000000";
    std::string s = finished() ? "finished" : "not finished";
    s += ": " + std::to_string(cases_run) + " cases, " + std::to_string(failures) + " failed";
    if (failures) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "; first failing case %u (got 0x%08X, expected 0x%08X)",
                    static_cast<unsigned>(first_failure), static_cast<unsigned>(got),
                    static_cast<unsigned>(expected));
      s += buf;
    } else if (!finished()) {
      s += "; last case " + std::to_string(last_case);
    }
    return s;
  }
};

// Decodes the record from its 32 bytes (little-endian words).
inline KitRecord decode_kit_record(const uint8_t* bytes) {
  uint32_t w[kRecordSize / 4];
  for (size_t i = 0; i < kRecordSize / 4; ++i) {
    w[i] = static_cast<uint32_t>(bytes[4 * i]) | (static_cast<uint32_t>(bytes[4 * i + 1]) << 8) |
           (static_cast<uint32_t>(bytes[4 * i + 2]) << 16) |
           (static_cast<uint32_t>(bytes[4 * i + 3]) << 24);
  }
  KitRecord r;
  if (w[0] != kRecordMagic) return r;
  r.present = true;
  r.cases_run = w[1];
  r.failures = w[2];
  r.first_failure = w[3];
  r.state = w[4];
  r.last_case = w[5];
  r.got = w[6];
  r.expected = w[7];
  return r;
}

// From a copy of the on-chip work RAM starting at 0x03000000.
inline KitRecord read_kit_record(const uint8_t* iwram, size_t size) {
  if (!iwram || size < kRecordSize) return KitRecord{};
  return decode_kit_record(iwram);
}

// Through any 32-bit guest read (for example a bus): read32(address) -> word.
template <typename Read32>
KitRecord read_kit_record_with(Read32&& read32) {
  uint8_t bytes[kRecordSize];
  for (size_t i = 0; i < kRecordSize / 4; ++i) {
    const uint32_t v = static_cast<uint32_t>(read32(kRecordAddress + static_cast<uint32_t>(4 * i)));
    for (size_t b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  return decode_kit_record(bytes);
}

}  // namespace velantric::guestkit
