// The overlay loader and its adoption control, with a stand-in for the
// compile step: it can hold the worker until released, refuse chosen
// addresses, and hands back one native body that counts its runs. One test
// builds a real module to show what a switched-off session leaves in the
// cache.
#include "selfheal/overlay_loader.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "gba/digest.h"
#include "gba/gba_bus.h"
#include "gba/machine.h"
#include "heal_rig.h"
#include "runtime/active_machine.h"
#include "runtime/memory_access.h"
#include "runtime/neighbour_services.h"

namespace heal_test {
namespace {

using velantric::HealBackend;
using velantric::overlay_key;
using velantric::OverlayAdoptionMode;
using velantric::OverlayCompiled;
using velantric::OverlayWorkItem;

constexpr uint32_t kRomFn = 0x08000100u;
constexpr uint32_t kRamFn = 0x03000100u;
// Several tests rely on this length: the RAM message ends its range at 0x03000100 + 8 =
// 0x03000108, and the byte at offset 8 counts as outside the function.
constexpr uint32_t kStandInLength = 8;  // bytes a stand-in "function" covers
constexpr const char* kSha1 = "0123456789abcdef0123456789abcdef01234567";

// The stand-in compile step and what it saw.
struct StandIn {
  // Guards what the test thread and the compiling thread share. native_runs is changed without it,
  // because native_body runs on the thread that dispatches, which here is the test's own.
  std::mutex mtx;
  std::condition_variable cv;
  bool hold = false;
  std::set<uint32_t> refuse;
  // Counted on entry, before a held compile blocks, while finished is counted on the way out,
  // refusals included. A held compile therefore shows as calls 1, finished 0.
  int calls = 0;
  int finished = 0;
  int native_runs = 0;

  // No notify is needed: setting hold can only make a waiter wait longer.
  void hold_compiles() {
    std::lock_guard<std::mutex> lock(mtx);
    hold = true;
  }
  // The inner scope drops the lock before the notify, so a woken compile can take it at once.
  // Calling this with nothing held does no harm, which lets TearDown do it every time.
  void release() {
    {
      std::lock_guard<std::mutex> lock(mtx);
      hold = false;
    }
    cv.notify_all();
  }
  int calls_now() {
    std::lock_guard<std::mutex> lock(mtx);
    return calls;
  }
  // Waits (bounded) until `n` compiles have returned.
  bool wait_finished(int n) {
    // The count runs over the whole test and is not reset between rounds. It rises just before the
    // compile step returns, so a true result does not yet mean that the loader has received the
    // compiled function.
    std::unique_lock<std::mutex> lock(mtx);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return finished >= n; });
  }
};
// The compile step and the native body are plain functions without a context argument, so they
// reach the current fixture's state through this pointer, which SetUp sets.
StandIn* g_stand_in = nullptr;

void native_body() {
  ++g_stand_in->native_runs;
}

// Runs on the loader's worker, or on the requesting thread when healing is synchronous. It holds
// the lock from entry to return, except while it waits on hold.
bool stand_in_compile(const OverlayWorkItem& item, const std::string&, const GbaOverlayCallbacks*,
                      bool, HealBackend, OverlayCompiled* out, std::string* error) {
  StandIn& s = *g_stand_in;
  std::unique_lock<std::mutex> lock(s.mtx);
  ++s.calls;
  // The wait gives up the lock while blocked, so the test can still call release() or calls_now().
  s.cv.wait(lock, [&] { return !s.hold; });
  // Both exits go through here, so a refusal wakes wait_finished just as a success does.
  const auto done = [&](bool ok) {
    ++s.finished;
    s.cv.notify_all();
    return ok;
  };
  // Refusal goes by address alone; the Thumb and ARM keys of one address are refused together.
  if (s.refuse.count(item.pc) != 0) {
    *error = "stand-in refuses";
    return done(false);
  }
  // A snapshot, when the item carries one, takes the place of the image. Both are indexed from
  // item.base: with base 0x08000000, pc 0x08000100 reads from offset 0x100.
  const uint8_t* bytes = item.snapshot.empty() ? item.image : item.snapshot.data();
  out->pc = item.pc;
  out->thumb = item.thumb;
  out->end = item.pc + kStandInLength;
  // The checksum spans just the covered bytes. Changing offset 8 leaves it matching the memory,
  // changing offset 2 does not, and the RAM test uses both cases.
  out->crc = gba::crc32(bytes + (item.pc - item.base), kStandInLength);
  // Every success hands back the same body, so native_runs adds up the runs of all keys.
  out->fn = native_body;
  return done(true);
}

// Cleared before and after each test, so neither the caller's environment nor an earlier test
// decides how the loader starts.
const char* const kSwitches[] = {
    "VELANTRIC_HEAL_CACHE",         "VELANTRIC_HEAL_BACKEND",      "VELANTRIC_STRICT_STATIC",
    "VELANTRIC_SELFHEAL_RECOMPILE", "VELANTRIC_SYNC_OVERLAY_HEAL", "VELANTRIC_RAM_OVERLAY_HEAL",
    "VELANTRIC_SELFHEAL_VERBOSE",
};

class OverlayLoaderTest : public ::testing::Test {
 public:
  StandIn stand_in;
  gba::Machine machine;
  // Declared after machine, since members are initialised in order and this one needs the machine
  // to exist.
  gba::GbaBus* const bus = &machine.bus();
  // The bus gets a raw pointer into this vector, so it must not be resized while a test runs.
  std::vector<uint8_t> rom = rom_with(fixture("thumb_alu"));
  std::string cache;

  void SetUp() override {
    g_stand_in = &stand_in;
    // Installed functions, failures and pooled results outlive a fixture, so whatever an earlier
    // test left is dropped before the new compile step goes in.
    velantric::overlay_loader_forget_all();
    velantric::overlay_set_compile_step(stand_in_compile);
    for (const char* name : kSwitches) unsetenv(name);
    cache = scratch_dir() + "/cache";
    setenv("VELANTRIC_HEAL_CACHE", cache.c_str(), 1);
    // Names the backend outright, so the expected start line does not depend on which compilers
    // the test machine has.
    setenv("VELANTRIC_HEAL_BACKEND", "gcc", 1);
    bus->rom_data = rom.data();
    bus->rom_size = rom.size();
    velantric::set_active_machine(&machine);
  }
  void TearDown() override {
    // The order matters. A worker still held in the compile step could never finish, and the
    // shutdown below, which lets queued work complete, would hang.
    stand_in.release();
    velantric::overlay_loader_shutdown();
    // Leaving the parked mode installs what was parked, so this comes before the forgetting, which
    // then clears those functions too.
    velantric::overlay_set_adoption_mode(OverlayAdoptionMode::Immediate);
    // Swapped only after the shutdown, when no worker can still be inside the step.
    velantric::overlay_set_compile_step(nullptr);
    velantric::overlay_loader_forget_all();
    // The machine dies with the fixture, so the global pointer to it must go first.
    velantric::set_active_machine(nullptr);
    for (const char* name : kSwitches) unsetenv(name);
  }

  // Starts the loader; its standard output.
  std::string init() {
    ::testing::internal::CaptureStdout();
    // The folder name given here counts only when VELANTRIC_HEAL_CACHE is unset or empty;
    // otherwise the variable supplies the base.
    velantric::overlay_loader_init("tarsel_cache", kSha1, nullptr);
    return ::testing::internal::GetCapturedStdout();
  }
  static bool installed(uint32_t pc, bool thumb) {
    return velantric::overlay_query(pc, thumb, nullptr);
  }
  // Picks one of the loader's four counters by position, 0 to 3. The tests read 2 as keys in
  // flight and 3 as failures, and expect 1 to stand at one after a single healed function.
  static uint64_t counter(int which) {
    uint64_t c[4] = {};
    velantric::overlay_counters(&c[0], &c[1], &c[2], &c[3]);
    return c[which];
  }
  // Drains until nothing is in flight (bounded).
  static void drain_all() {
    // Results are installed by the drain on this thread, so waiting alone would never bring the
    // count down. With 1 ms per try the limit is at least 20 s.
    for (int i = 0; i < 20000 && counter(2) != 0; ++i) {
      velantric::overlay_drain_ready();
      if (counter(2) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A failed ASSERT leaves just this helper; the calling test carries on after it.
    ASSERT_EQ(counter(2), 0u) << "the worker never finished";
  }
};

using OverlayLoader = OverlayLoaderTest;
using OverlayAdoption = OverlayLoaderTest;

// Moves on by one character after each hit, so overlapping matches count: "aa" occurs twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(OverlayLoader, RepeatedMissesQueueOnceAndTheResultWaitsForTheDrain) {
  init();
  // Holding the compile keeps the first request in flight while the repeats arrive; otherwise the
  // worker might finish between them.
  stand_in.hold_compiles();
  // The address carries the Thumb bit here (0x08000101) and not further down, yet both forms must
  // reach the same key.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(velantric::overlay_request_compile(kRomFn | 1, true));
  EXPECT_EQ(counter(2), 1u);  // one key in flight
  stand_in.release();
  ASSERT_TRUE(stand_in.wait_finished(1));
  // Gives an early, wrong installation time to show. Correct code passes however long the handover
  // takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker hand it over

  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 0);
  EXPECT_FALSE(installed(kRomFn, true));
  EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));  // still in flight
  drain_all();
  // True now means that the function is installed. No second compile is started, as the call count
  // of 1 below confirms.
  EXPECT_TRUE(velantric::overlay_request_compile(kRomFn, true));
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 1);
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 0), 0);  // the ARM key is another function
  EXPECT_EQ(stand_in.calls_now(), 1);
  EXPECT_EQ(stand_in.native_runs, 1);
  uint64_t runs = 0;
  // The count covers the one dispatch that ran; the attempt before the drain and the ARM attempt
  // add nothing.
  EXPECT_TRUE(velantric::overlay_query(kRomFn, true, &runs));
  EXPECT_EQ(runs, 1u);
  EXPECT_EQ(counter(1), 1u);
}

// Healed cartridge code prices its fetches plainly, so while the prefetch
// buffer is on the miss stays with the interpreter bridge.
TEST_F(OverlayLoader, CartridgeCodeIsNotRunHealedWhileThePrefetchBufferIsOn) {
  init();
  EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
  ASSERT_TRUE(stand_in.wait_finished(1));
  drain_all();
  // The wait settings are global and not part of the fixture, so the old value is put back at the
  // end.
  const uint32_t was = g_runtime_waits.prefetch_enabled;
  g_runtime_waits.prefetch_enabled = 1;
  // The function is installed by now, so a 0 here comes from the prefetch setting and not from a
  // missing module.
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 0);
  EXPECT_EQ(stand_in.native_runs, 0);
  g_runtime_waits.prefetch_enabled = 0;
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 1);
  EXPECT_EQ(stand_in.native_runs, 1);
  g_runtime_waits.prefetch_enabled = was;
}

TEST_F(OverlayLoader, AFailureIsPrintedOnceAndNeverRetried) {
  struct Case {
    bool sync;
    const char* line;
  };
  const Case cases[] = {
      {false,
       "self_heal: compile FAILED for 0x08000100 (thumb): stand-in refuses - staying on the "
       "interpreter bridge this session.\n"},
      {true,
       "self_heal: sync compile FAILED for 0x08000100 (thumb): stand-in refuses - staying on "
       "the interpreter bridge this session.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sync ? "synchronous" : "background");
    // Forgets the failure of the round before. Without this the second round would find the
    // address already given up and never reach the compile step.
    velantric::overlay_loader_forget_all();
    if (c.sync) {
      setenv("VELANTRIC_SYNC_OVERLAY_HEAL", "1", 1);
    }
    init();
    {
      // The worker is already running, so the set is changed under the lock that the compile step
      // reads it with.
      std::lock_guard<std::mutex> lock(stand_in.mtx);
      stand_in.refuse = {kRomFn};
    }
    // Calls add up over both rounds, so each round checks the difference.
    const int before = stand_in.calls_now();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
    if (!c.sync) {
      // Needed for the background round only; a synchronous compile has ended when the request
      // returns. Being the first round, it can wait for a total of 1.
      ASSERT_TRUE(stand_in.wait_finished(1));
    }
    drain_all();
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
    // Stopped before the capture ends, so a repeated message printed during shutdown would be
    // counted as well.
    velantric::overlay_loader_shutdown();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(err, c.line), 1u) << err;
    EXPECT_EQ(stand_in.calls_now() - before, 1);
    EXPECT_EQ(counter(3), 1u);
    EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 0);
    unsetenv("VELANTRIC_SYNC_OVERLAY_HEAL");
  }
}

TEST_F(OverlayLoader, AnAddressWithoutCodeImageFailsSilently) {
  init();
  ::testing::internal::CaptureStderr();
  // Past the cartridge, BIOS without a BIOS, RAM without the RAM switch.
  for (const uint32_t pc : {0x08000000u + uint32_t(rom.size()), 0x00000100u, kRamFn}) {
    // The first address is one byte past the cartridge's end: the base plus the size is the first
    // offset without data.
    EXPECT_FALSE(velantric::overlay_request_compile(pc, false)) << std::hex << pc;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(stand_in.calls_now(), 0);
  // Each address counts as a failure although no compile was tried and nothing was printed.
  EXPECT_EQ(counter(3), 3u);
}

TEST_F(OverlayLoader, SwitchedOffWarmLoadsNothingAndNeverCountsAsEnabled) {
  // A real module of the fixture in this cartridge's cache, as a session
  // with self-healing on would have left it.
  OverlayWorkItem w;
  w.pc = kFixtureAt;
  w.thumb = true;
  w.image = rom.data();
  w.size = rom.size();
  w.base = kRomBase;
  OverlayCompiled out;
  std::string error;
  // Must be the folder the loader works out for itself: base, cartridge hash, BIOS part, then the
  // backend's own part. In any other folder the module would not be found at the start.
  const std::string gcc_dir = velantric::cache_dir_for(cache + "/" + kSha1 + "/bios-none", HealBackend::Gcc);
  velantric::heal_create_folders(gcc_dir);
  ASSERT_TRUE(
      velantric::overlay_compile_one(w, gcc_dir, callbacks(), true, HealBackend::Gcc, &out, &error))
      << error;

  for (const char* off : {"0", "false", "off"}) {
    SCOPED_TRACE(off);
    setenv("VELANTRIC_SELFHEAL_RECOMPILE", off, 1);
    // The line shows =0 for all three spellings; it is fixed text, not an echo of the value.
    EXPECT_EQ(init(),
              "self_heal_recompile=DISABLED (VELANTRIC_SELFHEAL_RECOMPILE=0 - pure Stage-1 "
              "interpreter bridge this session)\n");
    EXPECT_FALSE(velantric::overlay_enabled());
    EXPECT_FALSE(velantric::overlay_was_enabled());
    // Nothing was warm-loaded although a matching module lies in the cache.
    EXPECT_EQ(counter(0), 0u);
    EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
    velantric::overlay_loader_shutdown();
  }
  // Any other value keeps it on, and the same cache then loads.
  setenv("VELANTRIC_SELFHEAL_RECOMPILE", "no", 1);
  EXPECT_EQ(init(),
            "self_heal_recompile=ENABLED backend=gcc cache=\"" + gcc_dir + "\" warm_loaded=1\n");
  EXPECT_TRUE(velantric::overlay_was_enabled());
  // Installed without any request, so it can only have come from the cache.
  EXPECT_TRUE(installed(kFixtureAt, true));
}

TEST_F(OverlayLoader, StrictStaticStartsNothing) {
  struct Case {
    const char* value;
    bool strict;
  };
  // Any value but an empty one or "0" is expected to switch strict mode on, so "yes" counts like
  // "1".
  for (const Case c : {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    setenv("VELANTRIC_STRICT_STATIC", c.value, 1);
    const std::string out = init();
    if (c.strict) {
      EXPECT_EQ(out,
                "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED "
                "interpreter_bridge=ABORT\n");
    } else {
      // rfind with position 0 looks at the start only, so this is a prefix test; the cache path
      // after it is left out.
      EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=gcc", 0), 0u) << out;
    }
    EXPECT_EQ(velantric::overlay_enabled(), !c.strict);
    velantric::overlay_loader_shutdown();
    EXPECT_FALSE(velantric::overlay_enabled());
  }
}

TEST_F(OverlayLoader, BackendChoice) {
  struct Case {
    const char* setting;
    bool bundled_tcc;
    bool gcc_on_path;
    HealBackend want;
  };
  // A named backend wins even when it is not there: "gcc" is kept without gcc on the path. With
  // null, empty or unknown settings the bundled tcc comes first, then gcc if the path has it, then
  // tcc again.
  const Case cases[] = {
      {"gcc", true, false, HealBackend::Gcc},         {"tcc", false, true, HealBackend::Tcc},
      {"auto-no-gcc", false, true, HealBackend::Tcc},  // no toolchain, gcc on the path
      {nullptr, true, true, HealBackend::Tcc},        {"", false, true, HealBackend::Gcc},
      {"clang", false, true, HealBackend::Gcc},  // unknown: automatic
      {nullptr, false, false, HealBackend::Tcc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "(unset)");
    EXPECT_EQ(velantric::choose_heal_backend(c.setting, c.bundled_tcc, c.gcc_on_path), c.want);
  }

  const std::string dir = scratch_dir();
  fs::create_directories(dir + "/with_cc");
  fs::create_directories(dir + "/plain_gcc");
  // This file is found through its execute permission and the name cc. The one below has the
  // better known name but mode 0600, so it must not count.
  write_file(dir + "/with_cc/cc", "#!/bin/sh\n", 0700);
  write_file(dir + "/plain_gcc/gcc", "not a program", 0600);
  struct PathCase {
    std::string path;
    bool found;
  };
  // Empty entries, missing folders and a 600-character entry must be passed over without ending
  // the search, since the usable folder comes after them.
  const PathCase paths[] = {
      {"", false},
      {dir + "/plain_gcc", false},
      {dir + "/missing:" + dir + "/plain_gcc", false},
      {"::" + dir + "/with_cc", true},
      {dir + "/plain_gcc:" + dir + "/with_cc:", true},
      {std::string(600, 'x') + ":" + dir + "/with_cc", true},
  };
  for (const PathCase& p : paths) {
    SCOPED_TRACE(p.path);
    EXPECT_EQ(velantric::path_has_gcc_family(p.path.c_str()), p.found);
  }
  EXPECT_FALSE(velantric::path_has_gcc_family(nullptr));

  setenv("VELANTRIC_HEAL_BACKEND", "auto-no-gcc", 1);
  EXPECT_EQ(init().rfind("self_heal_recompile=ENABLED backend=tcc cache=\"" +
                             velantric::cache_dir_for(cache + "/" + kSha1 + "/bios-none", HealBackend::Tcc),
                         0),
            0u);
}

TEST_F(OverlayLoader, ARelativeCacheBaseLiesInTheProgramsFolder) {
  const std::string program_dir = velantric::exe_dir();
  ASSERT_FALSE(program_dir.empty());
  struct Case {
    const char* setting;  // VELANTRIC_HEAL_CACHE, null: unset
    std::string base;
  };
  // Unset and empty both fall back to the name passed to init(), placed under the program's
  // folder. The last case is a full path and is used as it stands.
  const Case cases[] = {
      {nullptr, program_dir + "/tarsel_cache"},
      {"", program_dir + "/tarsel_cache"},
      {"heal_cache_rel", program_dir + "/heal_cache_rel"},
      {cache.c_str(), cache},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    if (c.setting != nullptr) {
      setenv("VELANTRIC_HEAL_CACHE", c.setting, 1);
    } else {
      unsetenv("VELANTRIC_HEAL_CACHE");
    }
    const std::string dir = velantric::cache_dir_for(c.base + "/" + kSha1 + "/bios-none", HealBackend::Gcc);
    EXPECT_EQ(init(),
              "self_heal_recompile=ENABLED backend=gcc cache=\"" + dir + "\" warm_loaded=0\n");
    // The folder exists right after the start, before anything has been compiled into it.
    EXPECT_TRUE(fs::is_directory(dir));
    velantric::overlay_loader_shutdown();
  }
  fs::remove_all(program_dir + "/heal_cache_rel");
}

TEST_F(OverlayLoader, StartingAgainStopsTheRunningWorkerFirst) {
  init();
  EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
  init();  // without a stop in between: the first worker finishes its work
  // No drain was called: stopping the first worker inside the second init also installed its
  // result, and starting again did not discard it.
  EXPECT_TRUE(installed(kRomFn, true));
  EXPECT_TRUE(velantric::overlay_enabled());
}

TEST_F(OverlayLoader, ShutdownCompilesQueuedWorkThenInstallsOrParksIt) {
  const uint32_t pcs[] = {kRomFn, kRomFn + 0x10, kRomFn + 0x20};
  for (const OverlayAdoptionMode mode :
       {OverlayAdoptionMode::Immediate, OverlayAdoptionMode::Parked}) {
    SCOPED_TRACE(static_cast<int>(mode));
    velantric::overlay_loader_forget_all();
    const int before = stand_in.calls_now();
    init();
    velantric::overlay_set_adoption_mode(mode);
    // Held until all three are requested, so that the shutdown meets a queue with work left in it.
    stand_in.hold_compiles();
    for (const uint32_t pc : pcs) EXPECT_FALSE(velantric::overlay_request_compile(pc, true));
    stand_in.release();
    // Blocks until the worker has gone through its queue, which is why the counts can be checked
    // right after without waiting.
    velantric::overlay_loader_shutdown();
    EXPECT_EQ(stand_in.calls_now() - before, 3);
    EXPECT_EQ(counter(2), 0u);
    for (const uint32_t pc : pcs) {
      EXPECT_EQ(installed(pc, true), mode == OverlayAdoptionMode::Immediate) << std::hex << pc;
    }
    if (mode == OverlayAdoptionMode::Parked) {
      // Request order and ascending address are the same here, so the expected list fits either
      // order.
      const std::vector<uint64_t> want = {overlay_key(pcs[0], true), overlay_key(pcs[1], true),
                                          overlay_key(pcs[2], true)};
      // Parked results outlive the worker and can still be adopted after the shutdown.
      EXPECT_EQ(velantric::overlay_adopt_parked(), want);
    }
    velantric::overlay_set_adoption_mode(OverlayAdoptionMode::Immediate);
  }
}

TEST_F(OverlayLoader, RamCodeHealsInPlaceAndRewrittenCodeNeverRunsFromTheOldModule) {
  const uint32_t at = kRamFn - 0x03000000u;
  for (uint32_t i = 0; i < 16; ++i) bus->iwram[at + i] = static_cast<uint8_t>(0xA0 + i);

  // Without the RAM switch there is nothing to compile from.
  setenv("VELANTRIC_SELFHEAL_VERBOSE", "1", 1);
  init();
  EXPECT_FALSE(velantric::overlay_request_compile(kRamFn, false));
  velantric::overlay_loader_shutdown();
  // The request above left a failure for this address, and failures are not retried. It has to be
  // forgotten before the switch can have any effect.
  velantric::overlay_loader_forget_all();

  setenv("VELANTRIC_RAM_OVERLAY_HEAL", "1", 1);
  init();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(velantric::overlay_request_compile(kRamFn, false));  // at once, no drain
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("self_heal: HEALED RAM 0x03000100 (arm) -> native via gcc (crc=", 0), 0u)
      << err;
  EXPECT_NE(err.find(", [0x03000100,0x03000108)); dispatching immediately.\n"), std::string::npos);
  EXPECT_EQ(overlay_try_dispatch(kRamFn, 0), 1);

  bus->iwram[at + kStandInLength] ^= 0xFF;  // past the function: still the same code
  EXPECT_EQ(overlay_try_dispatch(kRamFn, 0), 1);
  // Turns 0xA2 into 0x5D within the 8 covered bytes, so memory no longer matches what was
  // compiled.
  bus->iwram[at + 2] ^= 0xFF;  // inside it: the old module must not run
  EXPECT_EQ(overlay_try_dispatch(kRamFn, 0), 0);
  // Two successful dispatches; the refused one did not enter the native body.
  EXPECT_EQ(stand_in.native_runs, 2);

  // The next miss compiles what is there now, under the same key.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(velantric::overlay_request_compile(kRamFn, false));
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(err, "self_heal: HEALED RAM 0x03000100 (arm)"), 1u) << err;
  EXPECT_EQ(overlay_try_dispatch(kRamFn, 0), 1);
  // The first heal and the one after the rewrite. The request without the RAM switch never got as
  // far as the compile step.
  EXPECT_EQ(stand_in.calls_now(), 2);
  // The new module replaces the old one under the same key, so the list holds one entry.
  EXPECT_EQ(velantric::overlay_active_keys(), std::vector<uint64_t>{overlay_key(kRamFn, false)});
}

TEST_F(OverlayAdoption, AnEmptyListPoolsEverythingAndPooledKeysComeBackWithoutACompile) {
  // Synchronous healing makes each request below return with its function installed, so no drain
  // is needed.
  setenv("VELANTRIC_SYNC_OVERLAY_HEAL", "1", 1);
  init();
  ASSERT_TRUE(velantric::overlay_request_compile(kRomFn, true));
  ASSERT_TRUE(velantric::overlay_request_compile(kRomFn + 0x10, false));
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 1);
  const uint64_t thumb_key = overlay_key(kRomFn, true);
  const uint64_t arm_key = overlay_key(kRomFn + 0x10, false);
  EXPECT_EQ(velantric::overlay_active_keys(), (std::vector<uint64_t>{thumb_key, arm_key}));

  std::string error = "untouched";
  // An empty list succeeds and leaves the error text alone; the functions leave the active set but
  // are kept for later.
  EXPECT_TRUE(velantric::overlay_replay_set_active({}, &error));
  EXPECT_EQ(error, "untouched");
  EXPECT_TRUE(velantric::overlay_active_keys().empty());
  EXPECT_EQ(overlay_try_dispatch(kRomFn, 1), 0);

  EXPECT_TRUE(velantric::overlay_replay_set_active({thumb_key}, &error));
  EXPECT_EQ(velantric::overlay_active_keys(), std::vector<uint64_t>{thumb_key});
  // Still the two compiles from the start, so the key came back from the pool.
  EXPECT_EQ(stand_in.calls_now(), 2);
  uint64_t runs = 0;
  EXPECT_TRUE(velantric::overlay_query(kRomFn, true, &runs));
  EXPECT_EQ(runs, 1u);  // the run count came back with it
}

TEST_F(OverlayAdoption, AKeyListedTwiceIsCompiledOnce) {
  init();
  const uint64_t key = overlay_key(kRomFn, true);
  std::string error;
  // Background healing is on here and nothing is drained, yet the key is native on return: the
  // call itself sees the compile through.
  EXPECT_TRUE(velantric::overlay_replay_set_active({key, key}, &error)) << error;
  EXPECT_EQ(stand_in.calls_now(), 1);
  EXPECT_EQ(velantric::overlay_active_keys(), std::vector<uint64_t>{key});
}

TEST_F(OverlayAdoption, KeysItCannotMakeNativeAreNamed) {
  const std::vector<uint64_t> keys = {overlay_key(kRomFn, true), overlay_key(0x08000200u, false)};
  struct Case {
    bool active;
    const char* error;
  };
  const Case cases[] = {
      {false,
       "cannot make native here: 0x08000100(thumb) 0x08000200(arm) (self-heal recompile is "
       "disabled)"},
      {true, "cannot make native here: 0x08000200(arm)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.active);
    velantric::overlay_loader_forget_all();
    if (c.active) init();
    stand_in.refuse = {0x08000200u};
    std::string error;
    EXPECT_FALSE(velantric::overlay_replay_set_active(keys, &error));
    EXPECT_EQ(error, c.error);
    // A false result does not undo the rest: the key that could be compiled stays active.
    EXPECT_EQ(velantric::overlay_active_keys().size(), c.active ? 1u : 0u);
    velantric::overlay_loader_shutdown();
  }
}

TEST_F(OverlayAdoption, ParkedResultsWaitUntilTheModeLeavesParked) {
  for (const OverlayAdoptionMode leave_to :
       {OverlayAdoptionMode::Immediate, OverlayAdoptionMode::NoBackground}) {
    SCOPED_TRACE(static_cast<int>(leave_to));
    velantric::overlay_loader_forget_all();
    init();
    EXPECT_TRUE(velantric::overlay_adopt_parked().empty());
    velantric::overlay_set_adoption_mode(OverlayAdoptionMode::Parked);
    EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
    drain_all();
    EXPECT_FALSE(installed(kRomFn, true));
    // Setting the parked mode again is not leaving it, so the result stays where it is.
    velantric::overlay_set_adoption_mode(OverlayAdoptionMode::Parked);
    EXPECT_FALSE(installed(kRomFn, true));
    velantric::overlay_set_adoption_mode(leave_to);
    EXPECT_TRUE(installed(kRomFn, true));
    // The mode change has already adopted the result, so nothing is left to hand out.
    EXPECT_TRUE(velantric::overlay_adopt_parked().empty());
    velantric::overlay_loader_shutdown();
  }
}

TEST_F(OverlayAdoption, PlaybackModeQueuesNothingNew) {
  init();
  velantric::overlay_set_adoption_mode(OverlayAdoptionMode::NoBackground);
  EXPECT_FALSE(velantric::overlay_request_compile(kRomFn, true));
  EXPECT_EQ(counter(2), 0u);
  // A shutdown compiles whatever is queued, so zero calls after it shows that the request left
  // nothing behind.
  velantric::overlay_loader_shutdown();
  EXPECT_EQ(stand_in.calls_now(), 0);
  EXPECT_FALSE(installed(kRomFn, true));
}

}  // namespace
}  // namespace heal_test
