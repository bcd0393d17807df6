// The overlay loader's process-wide state, shared by the loader
// (overlay_loader.cpp) and the adoption control (overlay_adoption.cpp).
// Internal to the self-heal folder. The tables without a lock belong to the
// guest thread; the worker reads only what init wrote before it started.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "selfheal/overlay_loader.h"

namespace velantric::overlay_detail {

struct HealedEntry {
  uint32_t pc = 0;
  bool thumb = false;
  OverlayFn fn = nullptr;
  void* module = nullptr;
  uint32_t crc = 0;
  uint32_t end = 0;
  uint64_t native_calls = 0;
};

struct ReadyEntry {
  uint64_t key = 0;
  bool ok = false;
  OverlayCompiled compiled;
};

struct LoaderState {
  bool active = false;
  bool ever_active = false;
  HealBackend backend = HealBackend::Gcc;
  std::string cache_base;
  std::string active_cache_dir;
  std::vector<uint8_t> bios_bytes;
  GbaOverlayCallbacks callbacks{};
  bool callbacks_filled = false;
  OverlayCompileStep compile_step = nullptr;

  std::unordered_map<uint64_t, HealedEntry> healed;
  std::unordered_set<uint64_t> inflight;
  std::unordered_set<uint64_t> failed;
  uint64_t native_calls_total = 0;

  std::deque<OverlayWorkItem> work;
  std::mutex work_mtx;
  std::condition_variable work_cv;
  std::atomic<bool> stop{false};
  std::thread worker;

  std::deque<ReadyEntry> ready;
  std::mutex ready_mtx;
  std::atomic<uint32_t> ready_pending{0};

  OverlayAdoptionMode adoption = OverlayAdoptionMode::Immediate;
  std::unordered_map<uint64_t, OverlayCompiled> parked;
  std::unordered_map<uint64_t, HealedEntry> pool;
};

LoaderState& state();

// The loader's compile step, with compiling allowed, into the active cache.
bool compile_now(const OverlayWorkItem& item, OverlayCompiled* out, std::string* error);

// Puts a result in the healed table with a run count of 0, replacing an
// entry of the same key.
void install(const OverlayCompiled& compiled);

// The cartridge image (when the address lies in it) or the BIOS copy (for
// addresses up to 0x3FFF) as the item's code image; false when neither fits.
bool choose_rom_or_bios(OverlayWorkItem* item);
// A copy of the whole EWRAM or IWRAM holding the item's address, from the
// active bus; false for any other address or without a bus.
bool take_ram_snapshot(OverlayWorkItem* item);

// Whether code healed from RAM still has the bytes it was built from (code
// outside RAM never changes); false without an active bus.
bool ram_code_current(const HealedEntry& entry);

inline const char* mode_name(bool thumb) {
  return thumb ? "thumb" : "arm";
}

}  // namespace velantric::overlay_detail
