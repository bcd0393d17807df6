// A stand-in machine for the container tests: each device is a fixed-size
// byte blob restored byte by byte (so a short section leaves its reader short
// and one too long leaves bytes unread, which the container refuses), and the
// shadow call-return stack is a plain vector kept to the runtime's 1,024
// entries.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "runtime/arm_cpu.h"

namespace savestate_test {

using velantric::debug::ModStateSection;
using velantric::debug::SnapshotContext;
using velantric::debug::SnapshotMachine;
using velantric::debug::SnapshotReader;
using velantric::debug::SnapshotSection;
using velantric::debug::SnapshotWriter;

inline std::vector<uint32_t> g_fake_stack;

inline uint32_t fake_stack_depth() {
  return static_cast<uint32_t>(g_fake_stack.size());
}
inline const uint32_t* fake_stack_data() {
  return g_fake_stack.data();
}
inline uint32_t fake_stack_restore(const uint32_t* entries, uint32_t count) {
  if (count > 1024) count = 1024;
  g_fake_stack.assign(entries, entries + count);
  return count;
}

struct FakeMachine {
  // Device sizes differ so a section mixed up with another is noticed.
  static constexpr std::array<uint32_t, 5> kTags = {
      velantric::debug::kTagBus, velantric::debug::kTagIo, velantric::debug::kTagAudio,
      velantric::debug::kTagSave, velantric::debug::kTagPpu};
  static constexpr std::array<size_t, 5> kSizes = {1000, 64, 40, 24, 300};

  std::array<std::vector<uint8_t>, 5> devices;
  std::vector<uint32_t> restore_log;  // tags in restore order
  uint64_t steps = 0, cycles = 0, frames = 0;
  SnapshotMachine machine;

  FakeMachine() {
    for (size_t i = 0; i < devices.size(); ++i) {
      devices[i].assign(kSizes[i], 0);
      machine.devices.push_back(SnapshotSection{
          kTags[i], [this, i](SnapshotWriter& w) { w.bytes(devices[i].data(), devices[i].size()); },
          [this, i](SnapshotReader& r) {
            for (uint8_t& b : devices[i]) b = r.byte();
            restore_log.push_back(kTags[i]);
          }});
    }
    machine.call_stack_depth = fake_stack_depth;
    machine.call_stack_data = fake_stack_data;
    machine.call_stack_restore = fake_stack_restore;
  }
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Fills CPU, call stack, devices and counters from a seed.
  void scramble(uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    auto next = [&x] {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      return x;
    };
    uint32_t words[45];
    for (uint32_t& w : words) w = next();
    std::memcpy(&g_cpu, words, sizeof words);
    g_fake_stack.assign(next() % 40, 0);
    for (uint32_t& e : g_fake_stack) e = next() & ~1u;
    for (auto& d : devices) {
      for (uint8_t& b : d) b = static_cast<uint8_t>(next());
    }
    steps = next();
    cycles = (uint64_t{next()} << 32) | next();
    frames = next();
  }

  SnapshotContext context(const char* sha1 = kSha1) {
    SnapshotContext ctx;
    ctx.machine = &machine;
    ctx.rom_sha1 = sha1;
    ctx.steps = &steps;
    ctx.cycles = &cycles;
    ctx.frames = &frames;
    return ctx;
  }

  static constexpr const char* kSha1 = "0123456789abcdef0123456789abcdef01234567";
};

// Everything a load may change, for "nothing changed" checks.
struct MachineImage {
  std::array<uint32_t, 45> cpu{};
  std::vector<uint32_t> stack;
  std::array<std::vector<uint8_t>, 5> devices;
  uint64_t steps = 0, cycles = 0, frames = 0;

  static MachineImage of(const FakeMachine& m) {
    MachineImage image;
    std::memcpy(image.cpu.data(), &g_cpu, sizeof(ArmCpuState));
    image.stack = g_fake_stack;
    image.devices = m.devices;
    image.steps = m.steps;
    image.cycles = m.cycles;
    image.frames = m.frames;
    return image;
  }
  bool operator==(const MachineImage&) const = default;
};

// Mod state providers as the container sees them: one opaque payload, with
// failures switchable per operation.
class FakeMods : public ModStateSection {
 public:
  bool providers = true;
  mutable std::vector<uint8_t> state = {1, 2, 3, 4, 5};
  bool fail_serialize = false;
  bool fail_preflight = false;
  bool fail_restore = false;
  std::string message = "mod state: provider payload rejected";
  mutable int restores = 0;

  bool has_providers() const override { return providers; }
  bool serialize(SnapshotWriter& w, std::string* error) const override {
    if (fail_serialize) return reject(error);
    w.u32(static_cast<uint32_t>(state.size()));
    w.bytes(state.data(), state.size());
    return true;
  }
  bool preflight(SnapshotReader& r, std::string* error) const override {
    if (fail_preflight) return reject(error);
    const uint32_t n = r.u32();
    if (!r.ok || n != r.remaining()) return reject(error);
    return true;
  }
  bool restore(SnapshotReader& r, std::string* error) const override {
    ++restores;
    const uint32_t n = r.u32();
    std::vector<uint8_t> data(std::min<size_t>(n, r.remaining()));
    r.bytes(data.data(), data.size());
    // A failing restore has already applied part of its data, as a provider
    // that fails midway would.
    if (fail_restore) {
      state.assign(1, 0xEE);
      return reject(error);
    }
    state = data;
    return true;
  }

 private:
  bool reject(std::string* error) const {
    if (error) *error = message;
    return false;
  }
};

}  // namespace savestate_test
