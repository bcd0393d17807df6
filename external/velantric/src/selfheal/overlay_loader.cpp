// The overlay loader: session start, compile requests, the compile worker,
// the drain of finished results and dispatch into healed functions.
#include "selfheal/overlay_loader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/digest.h"
#include "gba/env_switch.h"
#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "runtime/memory_access.h"
#include "runtime/neighbour_services.h"
#include "selfheal/overlay_callbacks.h"
#include "selfheal/overlay_loader_state.h"

namespace velantric {

using overlay_detail::HealedEntry;
using overlay_detail::mode_name;
using overlay_detail::ReadyEntry;
using overlay_detail::state;

namespace overlay_detail {

// Built on first use, which the language makes thread-safe, and destroyed at process exit. The
// worker must be joined by then, because destroying a joinable std::thread terminates the process.
LoaderState& state() {
  static LoaderState s;
  return s;
}

// Runs on the worker for queued items and on the guest thread for synchronous ones, possibly at
// the same time, so it may read only fields that stay unchanged while the worker lives.
bool compile_now(const OverlayWorkItem& item, OverlayCompiled* out, std::string* error) {
  LoaderState& s = state();
  const OverlayCompileStep step = s.compile_step != nullptr ? s.compile_step : overlay_compile_one;
  return step(item, s.active_cache_dir, &s.callbacks, true, s.backend, out, error);
}

// The key drops bit 0 of the address and adds the mode, so ARM and Thumb code at one address have
// separate entries: 0x08000100 gives 0x10000200 for ARM and 0x10000201 for Thumb.
void install(const OverlayCompiled& c) {
  HealedEntry e;
  e.pc = c.pc;
  e.thumb = c.thumb;
  e.fn = c.fn;
  e.module = c.module;
  e.crc = c.crc;
  e.end = c.end;
  state().healed[overlay_key(c.pc, c.thumb)] = e;
}

bool choose_rom_or_bios(OverlayWorkItem* item) {
  LoaderState& s = state();
  if (item->pc > 0x3FFFu) {
    const gba::GbaBus* bus = active_bus();
    if (bus == nullptr || bus->rom_data == nullptr || bus->rom_size == 0) return false;
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. With a
    // rom_size of 0x100000, 0x080FFFFE is accepted and 0x08100000 refused.
    if (item->pc < 0x08000000u || item->pc - 0x08000000u >= bus->rom_size) return false;
    // The item borrows this pointer and copies nothing, so the cartridge data must outlive queued
    // items; joining the worker before the machine goes away ensures that.
    item->image = bus->rom_data;
    item->size = bus->rom_size;
    item->base = 0x08000000u;
    return true;
  }
  if (s.bios_bytes.empty()) return false;
  // Points into the loader's own copy, which init rewrites only after an earlier worker has been
  // joined.
  item->image = s.bios_bytes.data();
  item->size = s.bios_bytes.size();
  item->base = 0;
  return true;
}

bool take_ram_snapshot(OverlayWorkItem* item) {
  const gba::GbaBus* bus = active_bus();
  if (bus == nullptr) return false;
  const uint8_t* region = nullptr;
  size_t size = 0;
  if (item->pc >= 0x02000000u && item->pc < 0x02000000u + gba::GbaBus::kEwramSize) {
    region = bus->ewram;
    size = gba::GbaBus::kEwramSize;
    item->base = 0x02000000u;
  } else if (item->pc >= 0x03000000u && item->pc < 0x03000000u + gba::GbaBus::kIwramSize) {
    region = bus->iwram;
    size = gba::GbaBus::kIwramSize;
    item->base = 0x03000000u;
  } else {
    return false;
  }
  // The item owns a copy of the region, so later guest writes cannot change the bytes being
  // compiled. The non-empty snapshot is also the mark by which overlay_request_compile recognises
  // a RAM item.
  item->snapshot.assign(region, region + size);
  item->image = nullptr;
  item->size = 0;
  return true;
}

}  // namespace overlay_detail

namespace {

using overlay_detail::LoaderState;

// Just these three lower-case spellings switch recompiling off; an unset or empty variable, "1" or
// "OFF" leaves it on.
bool recompile_switched_off() {
  const char* v = std::getenv("VELANTRIC_SELFHEAL_RECOMPILE");
  return v != nullptr &&
         (std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "off") == 0);
}

}  // namespace

// Whether code healed from RAM still has the bytes it was built from; code
// outside RAM never changes. Rewritten RAM code must not run from the module
// of its old bytes.
bool overlay_detail::ram_code_current(const HealedEntry& e) {
  const uint32_t page = e.pc >> 24;
  if (page != 0x02 && page != 0x03) return true;
  const gba::GbaBus* bus = active_bus();
  if (bus == nullptr) return false;
  const uint8_t* region = page == 0x02 ? bus->ewram : bus->iwram;
  const uint32_t base = page == 0x02 ? 0x02000000u : 0x03000000u;
  const uint32_t size = page == 0x02 ? gba::GbaBus::kEwramSize : gba::GbaBus::kIwramSize;
  // Rules out an empty or reversed range before the lengths below are computed. The end is
  // exclusive and may equal the region's end: with a size of 0x8000, 0x03007F00 to 0x03008000
  // passes, while an end of 0x03008002 does not.
  if (e.end <= e.pc || e.pc - base >= size || e.end - base > size) return false;
  // Hashes the live bytes on each check, so the cost grows with the function's length. If the
  // guest writes the old bytes back, the entry counts as current again without a compile.
  return gba::crc32(region + (e.pc - base), e.end - e.pc) == e.crc;
}

namespace {

// The cache base a session uses: the switch, else the argument, else the
// default; a relative one lies in the program's folder, never in whatever
// folder the program was started from.
std::string resolve_cache_base(const std::string& argument) {
  // An empty variable counts as unset. When exe_dir() gives nothing, a relative base is used as it
  // is.
  const char* v = std::getenv("VELANTRIC_HEAL_CACHE");
  std::string base = v != nullptr && v[0] != '\0' ? v
                     : !argument.empty()          ? argument
                                                  : "tarsel_cache";
  if (base[0] != '/') {
    const std::string dir = exe_dir();
    if (!dir.empty()) base = dir + "/" + base;
  }
  return base;
}

// The static keeps the first answer for the life of the process, so later changes to PATH have no
// effect.
bool gcc_on_search_path() {
  static const bool found = path_has_gcc_family(std::getenv("PATH"));
  return found;
}

void copy_bios(const gba::GbaBios* bios) {
  LoaderState& s = state();
  // Clearing first makes an empty vector the one sign of a missing BIOS, which choose_rom_or_bios,
  // bios_folder and warm_load test. A loaded image fills 0x4000 bytes, matching the 0x3FFF limit
  // in choose_rom_or_bios.
  s.bios_bytes.clear();
  if (bios == nullptr || !bios->loaded) return;
  s.bios_bytes.resize(0x4000);
  for (uint32_t i = 0; i < 0x4000; ++i) s.bios_bytes[i] = bios->read8(i);
}

// The cache's level below the cartridge: modules healed under one BIOS image
// are never loaded under another, since the code a miss was healed from (and
// the paths that led there) may differ. "bios-" and the first 16 digits of
// the image's SHA-1, or "bios-none" without an image. The module ABI is the
// level under the backend (cache_dir_for).
std::string bios_folder() {
  const LoaderState& s = state();
  if (s.bios_bytes.empty()) return "bios-none";
  return "bios-" + gba::sha1(s.bios_bytes.data(), s.bios_bytes.size()).hex().substr(0, 16);
}

int warm_load() {
  LoaderState& s = state();
  HealCodeImages images;
  if (const gba::GbaBus* bus = active_bus()) {
    images.rom = bus->rom_data;
    images.rom_size = bus->rom_data != nullptr ? bus->rom_size : 0;
  }
  if (!s.bios_bytes.empty()) {
    images.bios = s.bios_bytes.data();
    images.bios_size = s.bios_bytes.size();
  }
  std::unordered_set<uint64_t> seen;
  int loaded = 0;
  // Both backends' folders are read whichever one this session compiles with, so modules cached by
  // the other can still be used. One seen set is passed through both calls, gcc's folder first.
  for (const HealBackend backend : {HealBackend::Gcc, HealBackend::Tcc}) {
    loaded += warm_load_cache_dir(cache_dir_for(s.cache_base, backend), backend, images,
                                  &s.callbacks, seen, overlay_detail::install);
  }
  return loaded;
}

void worker_loop() {
  LoaderState& s = state();
  for (;;) {
    OverlayWorkItem item;
    {
      std::unique_lock<std::mutex> lock(s.work_mtx);
      // The condition is tested again under work_mtx at each wake-up, so a spurious one does no
      // harm. A stop request alone does not end the loop: queued items are still compiled, and the
      // return comes once the queue is empty.
      s.work_cv.wait(lock, [&] { return s.stop.load() || !s.work.empty(); });
      if (s.work.empty()) return;  // stop asked for and nothing left
      item = std::move(s.work.front());
      s.work.pop_front();
    }
    ReadyEntry entry;
    entry.key = overlay_key(item.pc, item.thumb);
    std::string error;
    // Compiles without holding a lock, so the guest thread can queue more work or drain results
    // meanwhile.
    entry.ok = overlay_detail::compile_now(item, &entry.compiled, &error);
    if (entry.ok) {
      if (env_switch_on("VELANTRIC_SELFHEAL_VERBOSE")) {
        std::fprintf(stderr,
                     "self_heal: HEALED 0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); "
                     "the interpreter bridge stops for this PC.\n",
                     item.pc, mode_name(item.thumb), heal_backend_name(s.backend),
                     entry.compiled.crc, item.pc, entry.compiled.end);
      }
    } else {
      std::fprintf(stderr,
                   "self_heal: compile FAILED for 0x%08X (%s): %s - staying on the interpreter "
                   "bridge this session.\n",
                   item.pc, mode_name(item.thumb), error.c_str());
    }
    // The push and the count change under the lock that overlay_drain_ready holds while it swaps
    // the queue and zeroes the count, so the two agree whenever the lock is free. The healed,
    // inflight and failed tables are left alone here because they have no lock and belong to the
    // guest thread.
    std::lock_guard<std::mutex> lock(s.ready_mtx);
    s.ready.push_back(std::move(entry));
    s.ready_pending.fetch_add(1);
  }
}

// Compiles on the guest thread and installs at once, whatever the mode.
bool compile_synchronously(const OverlayWorkItem& item, uint64_t key) {
  LoaderState& s = state();
  OverlayCompiled result;
  std::string error;
  if (!overlay_detail::compile_now(item, &result, &error)) {
    // Recording the key makes overlay_request_compile refuse it from now on instead of compiling
    // again at the next miss.
    s.failed.insert(key);
    std::fprintf(stderr,
                 "self_heal: sync compile FAILED for 0x%08X (%s): %s - staying on the interpreter "
                 "bridge this session.\n",
                 item.pc, mode_name(item.thumb), error.c_str());
    return false;
  }
  overlay_detail::install(result);
  if (env_switch_on("VELANTRIC_SELFHEAL_VERBOSE")) {
    std::fprintf(stderr,
                 "self_heal: HEALED %s0x%08X (%s) -> native via %s (crc=%08X, [0x%08X,0x%08X)); "
                 "dispatching immediately.\n",
                 item.snapshot.empty() ? "" : "RAM ", item.pc, mode_name(item.thumb),
                 heal_backend_name(s.backend), result.crc, item.pc, result.end);
  }
  return true;
}

}  // namespace

bool path_has_gcc_family(const char* path_value) {
  if (path_value == nullptr) return false;
  static const char* const kDrivers[] = {"g++", "gcc", "cc", "clang"};
  const char* at = path_value;
  while (*at != '\0') {
    const char* colon = std::strchr(at, ':');
    const size_t length = colon != nullptr ? size_t(colon - at) : std::strlen(at);
    // Empty entries and overlong folders are skipped, so no candidate is cut short into a
    // different path. The longest accepted one needs 479 characters, a slash, the five of "clang"
    // and a terminator: 486 of the 512 bytes.
    if (length != 0 && length <= 479) {
      for (const char* driver : kDrivers) {
        char candidate[512];
        std::snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(length), at, driver);
        if (access(candidate, X_OK) == 0) return true;
      }
    }
    if (colon == nullptr) break;
    at = colon + 1;
  }
  return false;
}

// An explicit "gcc" wins even when gcc_on_path is false. An unknown value such as "clang" is no
// error; it falls through to the automatic choice.
HealBackend choose_heal_backend(const char* setting, bool bundled_tcc, bool gcc_on_path) {
  if (setting != nullptr && setting[0] != '\0') {
    if (std::strcmp(setting, "gcc") == 0) return HealBackend::Gcc;
    if (std::strcmp(setting, "tcc") == 0 || std::strcmp(setting, "auto-no-gcc") == 0) {
      return HealBackend::Tcc;
    }
  }
  if (bundled_tcc) return HealBackend::Tcc;
  return gcc_on_path ? HealBackend::Gcc : HealBackend::Tcc;
}

void overlay_loader_init(const std::string& cache_base, const std::string& game_folder,
                         const gba::GbaBios* bios) {
  LoaderState& s = state();
  // A second start without a stop would leave a worker running unjoined.
  if (s.worker.joinable()) overlay_loader_shutdown();
  // Stays false through both early returns below, which keeps compile requests and dispatch
  // switched off for the session.
  s.active = false;
  if (env_switch_on("VELANTRIC_STRICT_STATIC")) {
    std::printf(
        "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
        "interpreter_bridge=ABORT\n");
    std::fflush(stdout);
    return;
  }
  if (recompile_switched_off()) {
    std::printf(
        "self_heal_recompile=DISABLED (%s - pure Stage-1 interpreter bridge this session)\n",
        "VELANTRIC_SELFHEAL_RECOMPILE=0");
    std::fflush(stdout);
    return;
  }
  copy_bios(bios);
  // bios_folder hashes the copied image, so copy_bios must run before this line. A base of
  // "/data/c", a game folder "ab12" and no BIOS give "/data/c/ab12/bios-none".
  s.cache_base = resolve_cache_base(cache_base) + "/" + game_folder + "/" + bios_folder();
  s.backend = choose_heal_backend(std::getenv("VELANTRIC_HEAL_BACKEND"),
                                  overlay_bundled_tcc_available(), gcc_on_search_path());
  s.active_cache_dir = cache_dir_for(s.cache_base, s.backend);
  heal_create_folders(s.active_cache_dir);
  // Must be done before warm_load, which passes the table's address on. A later session reuses the
  // filled table.
  if (!s.callbacks_filled) {
    fill_overlay_callbacks(s.callbacks);
    s.callbacks_filled = true;
  }
  s.active = true;
  s.ever_active = true;
  // Runs before the worker exists, so the healed table is filled without another thread around.
  const int loaded = warm_load();
  // An earlier shutdown leaves this flag true; starting the thread without clearing it would let
  // the new worker return as soon as it found the queue empty.
  s.stop.store(false);
  s.worker = std::thread(worker_loop);
  std::printf("self_heal_recompile=ENABLED backend=%s cache=\"%s\" warm_loaded=%d\n",
              heal_backend_name(s.backend), s.active_cache_dir.c_str(), loaded);
  std::fflush(stdout);
}

void overlay_drain_ready() {
  // Asked at the start of every guest step: the empty case is one load.
  static const std::atomic<uint32_t>& pending = state().ready_pending;
  if (pending.load(std::memory_order_acquire) == 0) return;
  LoaderState& s = state();
  std::deque<ReadyEntry> done;
  {
    std::lock_guard<std::mutex> lock(s.ready_mtx);
    // Swapping keeps the lock short, and the tables are updated after its release. A result pushed
    // later raises the zeroed count again and waits for the next drain.
    done.swap(s.ready);
    s.ready_pending.store(0);
  }
  for (const ReadyEntry& e : done) {
    // A key leaves inflight whatever the outcome, then goes to exactly one of failed, parked or
    // healed. NoBackground installs here just as Immediate does.
    s.inflight.erase(e.key);
    if (!e.ok) {
      s.failed.insert(e.key);
    } else if (s.adoption == OverlayAdoptionMode::Parked) {
      s.parked[e.key] = e.compiled;
    } else {
      overlay_detail::install(e.compiled);
    }
  }
}

void overlay_loader_shutdown() {
  LoaderState& s = state();
  if (s.worker.joinable()) {
    {
      std::lock_guard<std::mutex> lock(s.work_mtx);
      // Set under work_mtx although it is atomic: otherwise the store and the notify could fall
      // between the worker's test of the condition and its sleep, and the join below would wait
      // forever.
      s.stop.store(true);
    }
    s.work_cv.notify_all();
    s.worker.join();
  }
  // After the join nothing more can be pushed, so this drain picks up the last results.
  overlay_drain_ready();
  s.active = false;
}

// True means a current healed entry exists now. False covers disabled, queued, in flight, failed
// and refused alike.
bool overlay_request_compile(uint32_t pc, bool thumb) {
  LoaderState& s = state();
  if (!s.active) return false;
  const uint64_t key = overlay_key(pc, thumb);
  // An entry whose RAM bytes have changed is not a hit; the request goes on, and a new result
  // replaces the entry under the same key.
  if (auto it = s.healed.find(key);
      it != s.healed.end() && overlay_detail::ram_code_current(it->second)) {
    return true;
  }
  if (s.inflight.count(key) != 0 || s.failed.count(key) != 0) return false;

  OverlayWorkItem item;
  item.pc = pc & ~1u;
  item.thumb = thumb;
  // The RAM copy is tried only when the address lies in neither cartridge nor BIOS and the switch
  // is on. An address nothing accepts is marked failed, so later requests stop at the check above.
  if (!overlay_detail::choose_rom_or_bios(&item) &&
      !(env_switch_on("VELANTRIC_RAM_OVERLAY_HEAL") && overlay_detail::take_ram_snapshot(&item))) {
    s.failed.insert(key);
    return false;
  }
  // RAM items are compiled here even with the switch off, while the guest thread waits, so the
  // bytes cannot change between the snapshot and the install.
  if (env_switch_on("VELANTRIC_SYNC_OVERLAY_HEAL") || !item.snapshot.empty()) {
    return compile_synchronously(item, key);
  }
  // Leaves the key unmarked, so the address can be requested again once the mode changes.
  if (s.adoption == OverlayAdoptionMode::NoBackground) return false;
  s.inflight.insert(key);
  {
    std::lock_guard<std::mutex> lock(s.work_mtx);
    s.work.push_back(std::move(item));
  }
  s.work_cv.notify_one();
  return false;
}

// Reports an installed entry even if its RAM bytes have changed since; overlay_try_dispatch makes
// that check itself. On false, native_calls is left unwritten.
bool overlay_query(uint32_t pc, bool thumb, uint64_t* native_calls) {
  const LoaderState& s = state();
  const auto it = s.healed.find(overlay_key(pc, thumb));
  if (it == s.healed.end()) return false;
  if (native_calls != nullptr) *native_calls = it->second.native_calls;
  return true;
}

void overlay_counters(uint64_t* installed, uint64_t* native_calls, uint64_t* compiling,
                      uint64_t* failed) {
  const LoaderState& s = state();
  if (installed != nullptr) *installed = s.healed.size();
  if (native_calls != nullptr) *native_calls = s.native_calls_total;
  if (compiling != nullptr) *compiling = s.inflight.size();
  if (failed != nullptr) *failed = s.failed.size();
}

bool overlay_enabled() {
  return state().active;
}

bool overlay_was_enabled() {
  return state().ever_active;
}

uint64_t overlay_game_thread_compile_ns() {
  return 0;
}

void overlay_set_compile_step(OverlayCompileStep step) {
  state().compile_step = step;
}

// The queues are cleared without their locks, so the worker must already be joined. The callbacks,
// compile step, cache paths and BIOS copy are kept.
void overlay_loader_forget_all() {
  LoaderState& s = state();
  s.ever_active = false;
  s.healed.clear();
  s.inflight.clear();
  s.failed.clear();
  s.native_calls_total = 0;
  s.work.clear();
  s.ready.clear();
  s.ready_pending.store(0);
  s.adoption = OverlayAdoptionMode::Immediate;
  s.parked.clear();
  s.pool.clear();
}

}  // namespace velantric

// Dispatch into a healed function: one lookup and two counts (plus, for code
// healed from RAM, the check that its bytes are still the ones compiled).
extern "C" int overlay_try_dispatch(uint32_t pc, int thumb) {
  velantric::overlay_detail::LoaderState& s = velantric::overlay_detail::state();
  if (!s.active) return 0;
  // Healed code prices its fetches plainly; while the cartridge prefetch
  // buffer is on, cartridge code runs through the interpreter bridge, whose
  // timing follows the buffer as translated and interpreted code do.
  if (g_runtime_waits.prefetch_enabled != 0 && armv4t::cartridge_code(pc)) return 0;
  const auto it = s.healed.find(velantric::overlay_key(pc, thumb != 0));
  if (it == s.healed.end() || it->second.fn == nullptr) return 0;
  velantric::overlay_detail::HealedEntry& e = it->second;
  // A stale entry stays in the table, and 0 tells the caller that nothing ran.
  if (!velantric::overlay_detail::ram_code_current(e)) return 0;
  // Both counts rise before the call and the entry is not touched after it, so the healed code may
  // re-enter the loader and change this entry.
  ++e.native_calls;
  ++s.native_calls_total;
  e.fn();
  return 1;
}
