#include "runtime/interp_bridge.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "armv4t/decode_cache.h"
#include "armv4t/interpreter.h"
#include "armv4t/interpreter_step.h"
#include "gba/env_switch.h"
#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/bridge_seams.h"
#include "runtime/call_stack.h"
#include "runtime/dispatch.h"
#include "runtime/dispatch_seams.h"
#include "runtime/fatal_exit.h"
#include "runtime/guest_symbols.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/neighbour_services.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

extern "C" {
int g_force_interp = 0;
}

namespace {

constexpr uint64_t kDefaultBudget = 200000000;
constexpr uint32_t kFatalTraceRecords = 96;
constexpr uint32_t kMissTraceRecords = 512;
constexpr uint32_t kModeIrq = 0x12;

// One-shot flags of the process (never reset with the registry).
bool g_ewram_captured = false;
bool g_iwram_captured = false;
bool g_miss_notice_printed = false;

// A whole-string unsigned number: decimal, 0x hexadecimal or 0 octal.
bool parse_number(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') return false;
  *out = v;
  return true;
}

// A host-side fault at guest address pc: the message and the recent trace,
// then the session's shutdown (see runtime/fatal_exit.h).
[[noreturn]] void fatal(uint32_t pc, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void fatal(uint32_t pc, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  runtime_trace_dump_recent(kFatalTraceRecords);
  velantric::runtime_fatal_exit(pc);
}

const char* mode_name(bool thumb) {
  return thumb ? "thumb" : "arm";
}

// Writes one work-RAM image on the first miss inside it.
void capture_ram(uint32_t addr, uint32_t pc) {
  struct Capture {
    uint32_t start, size;
    const char* env;
    const char* label;
    bool* done;
  };
  const Capture captures[] = {
      {0x02000000, static_cast<uint32_t>(gba::GbaBus::kEwramSize), "VELANTRIC_MISS_EWRAM_DUMP",
       "EWRAM", &g_ewram_captured},
      {0x03000000, static_cast<uint32_t>(gba::GbaBus::kIwramSize), "VELANTRIC_MISS_IWRAM_DUMP",
       "IWRAM", &g_iwram_captured},
  };
  for (const Capture& c : captures) {
    if (addr < c.start || addr - c.start >= c.size || *c.done) continue;
    const char* path = std::getenv(c.env);
    if (path == nullptr || path[0] == '\0') continue;
    gba::GbaBus* bus = velantric::active_bus();
    if (bus == nullptr) continue;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) continue;
    const uint8_t* bytes = c.start == 0x02000000 ? bus->ewram : bus->iwram;
    const bool written = std::fwrite(bytes, 1, c.size, f) == c.size;
    if (std::fclose(f) != 0 || !written) continue;
    *c.done = true;
    std::fprintf(stderr,
                 "runtime_arm: captured live %s at RAM dispatch miss pc=0x%08X path=\"%s\"\n",
                 c.label, pc, path);
  }
}

void trace_on_first_miss(uint32_t pc) {
  const char* which = std::getenv("VELANTRIC_TRACE_ON_DISPATCH_MISS");
  if (which == nullptr || which[0] == '\0') return;
  uint64_t wanted = 0;
  const bool every = which[0] == '1' && which[1] == '\0';
  if (!every && !(parse_number(which, &wanted) && wanted == pc)) return;
  uint64_t depth = 0;
  if (!parse_number(std::getenv("VELANTRIC_TRACE_DUMP_DEPTH"), &depth) || depth == 0 ||
      depth > UINT32_MAX) {
    depth = kMissTraceRecords;
  }
  std::fprintf(stderr, "runtime_trace: dispatch-miss trace for pc=0x%08X\n", pc);
  runtime_trace_dump_recent(static_cast<uint32_t>(depth));
}

void announce_first_miss(uint32_t addr, uint32_t pc, bool thumb) {
  if (velantric::env_switch_on("VELANTRIC_SELFHEAL_VERBOSE")) {
    char location[160] = "";
    uint32_t offset = 0;
    if (const char* name = gba_symbol_lookup(pc, &offset)) {
      std::snprintf(location, sizeof location, " <near %s+0x%X>", name, offset);
    }
    std::fprintf(stderr,
                 "runtime_arm: SELF-HEAL dispatch miss for pc=0x%08X%s (%s) - no generated "
                 "function; bridging through the interpreter and recording for a TOML proposal "
                 "(Stage-1 self-healing; NOT fully static). %s\n",
                 pc, location, mode_name(thumb),
                 addr < 0x4000 ? "Re-run `velantric_codegen --bios bios/gba_bios.bin --config "
                                 "bios/gba_bios.toml` after merging the proposal."
                               : "Merge the proposal into game.toml and regenerate.");
  } else if (!g_miss_notice_printed) {
    g_miss_notice_printed = true;
    std::fprintf(stderr,
                 "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge "
                 "active, recording a TOML proposal. Set VELANTRIC_SELFHEAL_VERBOSE=1 for per-PC "
                 "diagnostics.\n");
  }
  trace_on_first_miss(pc);
}

bool is_call(armv4t::IrOp op) {
  return op == armv4t::IrOp::BL || op == armv4t::IrOp::BLX || op == armv4t::IrOp::BL_LO;
}

const char* failure_name(uint8_t code) {
  return code == armv4t::kStepUndefined ? "Undefined" : "NotImplemented";
}

// VELANTRIC_STRICT_STATIC for the forced step, which asks on every
// instruction: read once per process.
bool strict_static_for_forced_steps() {
  static const bool on = velantric::env_switch_on("VELANTRIC_STRICT_STATIC");
  return on;
}

// The opcode at pc when aligned work RAM or the plain cartridge image holds
// it, read straight from memory; false for anything else.
template <int Width>
[[gnu::always_inline]] inline bool plain_fetch(gba::GbaBus& bus, uint32_t pc, uint32_t* raw) {
  if ((pc & (Width - 1)) != 0) return false;
  if (velantric::is_work_ram(pc)) {
    *raw = velantric::work_ram_load<Width>(&bus, pc);
    return true;
  }
  return velantric::plain_rom_load<Width>(&bus, pc, raw);
}

// The opcode at pc as the bus would read it: plain_fetch's, or else through
// the bus (and then *via_bus is set).
template <int Width>
[[gnu::always_inline]] inline uint32_t fetch_opcode(gba::GbaBus& bus, uint32_t pc, bool* via_bus) {
  uint32_t raw = 0;
  if (plain_fetch<Width>(bus, pc, &raw)) return raw;
  *via_bus = true;
  if constexpr (Width == 2) return bus.read16(pc);
  return bus.read32(pc);
}

// Decoded instructions of this thread (the machines of a multi-machine
// session may run on threads of their own).
armv4t::DecodeCache& decode_cache() {
  thread_local armv4t::DecodeCache cache;
  return cache;
}

// The record stays valid until the next fetch into `cache`. *via_bus is set
// when the opcode was read through the bus.
inline const armv4t::DecodeCache::Record& fetch_decode(gba::GbaBus& bus, uint32_t pc, bool thumb,
                                                       armv4t::DecodeCache& cache, bool* via_bus) {
  const uint32_t raw =
      thumb ? fetch_opcode<2>(bus, pc, via_bus) : fetch_opcode<4>(bus, pc, via_bus);
  return cache.lookup(pc, thumb, raw);
}

// Charges an executed instruction's cycles under the given clock label.
inline void charge(const char* label, uint32_t cycles) {
  g_tick_ctx = label;
  runtime_tick(cycles);
  g_tick_ctx = "gen";
}

// Working set of one bridge run.
class BridgeRun {
 public:
  BridgeRun(uint32_t start, bool thumb, uint32_t stop_arg, uint64_t budget, gba::GbaBus* bus)
      : start_(start & ~1u),
        budget_(budget != 0 ? budget : kDefaultBudget),
        explicit_budget_(budget != 0),
        bus_(bus),
        data_bus_(bus),
        irq_depth_(g_irq_nest_depth) {
    depth_ = runtime_call_stack_depth();
    if (stop_arg != 0) {
      stop_ = stop_arg & ~1u;
      irq_mode_ = false;
    } else if (depth_ > 0) {
      stop_ = runtime_call_stack_data()[depth_ - 1] & ~1u;
      irq_mode_ = g_irq_nest_depth != 0;
    } else {
      stop_ = g_cpu.R[14] & ~1u;
      velantric::MissRec& rec = velantric::self_heal_record(start_);
      if (!rec.top_level_noted) {
        rec.top_level_noted = true;
        if (velantric::env_switch_on("VELANTRIC_SELFHEAL_VERBOSE")) {
          std::fprintf(stderr,
                       "runtime_arm: SELF-HEAL bridge entered at top level (empty call-return "
                       "stack) for pc=0x%08X; LR=0x%08X (fallback stop) - will heal to the next "
                       "static entry. [logged once/PC; see exit miss-report for counts]\n",
                       start_, stop_);
        }
      }
      irq_mode_ = g_irq_nest_depth != 0;
    }
    if (depth_ > 0) {
      const uint32_t* data = runtime_call_stack_data();
      saved_.assign(data, data + depth_);
    }
    floor_ = runtime_call_stack_floor();
    frame_watch_ = depth_ >= 2 && stop_arg == 0;

    g_cpu.R[15] = start_;
    g_cpu.cpsr =
        thumb ? (g_cpu.cpsr | velantric::cpu::kFlagT) : (g_cpu.cpsr & ~velantric::cpu::kFlagT);
  }

  bool run() {
    for (;;) {
      const uint32_t p = g_cpu.R[15];
      const bool th = armv4t::thumb_state(g_cpu);
      const uint32_t m = armv4t::mode_of(g_cpu);

      if (velantric::offer_function_entry(p, th, &g_cpu) != 0) {
        g_interp_insns += count_;
        bus_->bios_readable = g_cpu.R[15] < 0x4000;
        consume_stop_entry();
        return true;
      }
      // Outside an interrupt handler the run yields at the same instruction
      // boundaries as translated code (a new frame, a halt, the end of the
      // session), so code that never reaches its stop address, such as a
      // loop in RAM, still gives control back every frame. The call stack
      // stays as it is for the code that resumes.
      // In a multi-machine session the check also comes before the first
      // instruction, as in translated code, so a single-instruction span runs
      // exactly one.
      if (!irq_mode_ && (count_ != 0 || velantric::g_session_execution) && runtime_should_yield()) {
        g_interp_insns += count_;
        bus_->bios_readable = g_cpu.R[15] < 0x4000;
        return true;
      }
      bus_->bios_readable = p < 0x4000;
      if (g_runtime_insn_trace) runtime_insn_fp();

      bool fetched_by_bus = false;
      const armv4t::DecodeCache::Record record =
          fetch_decode(*bus_, p, th, decode_cache(), &fetched_by_bus);
      const armv4t::Instr& in = record.instr;
      uint32_t cycles = 1;
      // Stepped over the final bus type, so its calls are direct.
      const uint8_t code = armv4t::step_by_kind(g_cpu, data_bus_, in, record.kind, &cycles);
      if (code == armv4t::kStepNotImplemented) {
        fatal(p,
              "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging "
              "dispatch miss 0x%08X. The reference interpreter cannot execute this op; add its "
              "lowering in src/armv4t/interpreter.\n",
              failure_name(code), p, start_);
      }
      if (code == armv4t::kStepUndefined) {
        // The console takes the undefined-instruction exception; the run
        // goes on at the vector, in the guest's own handler.
        runtime_undefined_enter(p);
      } else if (code == armv4t::kStepSwi) {
        // The run goes on at the vector itself; a transfer requested here
        // would be left pending and run again once the bridge returns.
        g_cpu.R[15] = p + (th ? 2u : 4u);
        runtime_swi_enter(in.imm);
      } else {
        if (code == armv4t::kStepExceptionReturn) runtime_note_interpreted_exception_return(m);
        charge("bridge", cycles);
      }
      const uint32_t next = (p + (th ? 2u : 4u)) & ~1u;
      const uint32_t v = g_cpu.R[15] & ~1u;
      const bool call = is_call(in.op);
      // Whether v is the return address of a call made in this run, taken
      // before that call's entry is dropped: such a return stays inside the
      // run even when an outer frame happens to return to the same address.
      const bool own_return = v != next && in_call_list(v);
      if (v != next) {
        while (!calls_.empty() && (calls_.back() & ~1u) == v) calls_.pop_back();
        if (call) calls_.push_back(g_cpu.R[14]);
      }
      ++count_;

      if (irq_mode_) {
        // The handler's own return ends the run: the interrupted code
        // belongs to whoever delivered the interrupt.
        // A resumably entered interrupt suspends dispatch at its return.
        if (code == armv4t::kStepExceptionReturn && m == kModeIrq &&
            (g_irq_nest_depth == irq_depth_ || g_dispatch_suspended)) {
          return finish();
        }
        if (static_entry_stop(v, next)) return finish();
      } else {
        if (v == stop_) return finish();
        if (frame_watch_) {
          if (const int64_t k = outer_frame(v, next, call || own_return, p); k >= 0) {
            return finish(static_cast<uint32_t>(k));
          }
        } else if (depth_ == 0 && static_entry_stop(v, next)) {
          return finish();
        }
      }

      if (count_ > budget_) {
        if (explicit_budget_) return false;
        fatal(g_cpu.R[15],
              "runtime_arm: SELF-HEAL bridge for 0x%08X exceeded %llu instructions without "
              "returning to stop_pc=0x%08X (current pc=0x%08X). Aborting rather than spinning "
              "silently.\n",
              start_, static_cast<unsigned long long>(kDefaultBudget), stop_, g_cpu.R[15]);
      }
      // A halted CPU waits in the host loop, as it does in translated code;
      // the call stack stays as it is for the code that resumes.
      if (bus_->io.halted != 0) {
        g_interp_insns += count_;
        bus_->bios_readable = g_cpu.R[15] < 0x4000;
        return true;
      }
    }
  }

 private:
  // A non-sequential arrival at another covered entry point.
  bool static_entry_stop(uint32_t v, uint32_t next) const {
    return v != start_ && v != next &&
           runtime_has_static_entry(g_cpu.R[15], armv4t::thumb_state(g_cpu) ? 1 : 0) != 0;
  }

  bool in_call_list(uint32_t v) const {
    for (uint32_t c : calls_) {
      if ((c & ~1u) == v) return true;
    }
    return false;
  }

  // Index of the saved entry v returned to past this run's own frame, or -1.
  // Not for sequential steps, calls, returns of the run's own calls, or when
  // no outer frame above the floor exists.
  int64_t outer_frame(uint32_t v, uint32_t next, bool own_transfer, uint32_t p) const {
    if (v == next || own_transfer || in_call_list(v) || floor_ + 1 >= depth_) return -1;
    for (int64_t k = static_cast<int64_t>(depth_) - 2; k >= static_cast<int64_t>(floor_); --k) {
      if ((saved_[static_cast<size_t>(k)] & ~1u) != v) continue;
      if (velantric::env_switch_on("VELANTRIC_SELFHEAL_VERBOSE")) {
        std::fprintf(stderr,
                     "runtime_arm: SELF-HEAL bridge for 0x%08X returned past its frame from "
                     "pc=0x%08X to 0x%08X (outer frame %u of %u, stop_pc=0x%08X)\n",
                     start_, p, v, static_cast<uint32_t>(k), depth_, stop_);
      }
      return k;
    }
    return -1;
  }

  // The call-stack entry that served as stop is used up.
  void consume_stop_entry() {
    if (depth_ != 0 && !irq_mode_) runtime_call_stack_restore(saved_.data(), depth_ - 1);
  }

  bool finish() {
    complete();
    consume_stop_entry();
    return true;
  }

  bool finish(uint32_t keep) {
    complete();
    runtime_call_stack_restore(saved_.data(), keep);
    return true;
  }

  void complete() {
    g_interp_insns += count_;
    bus_->bios_readable = g_cpu.R[15] < 0x4000;
  }

  const uint32_t start_;
  const uint64_t budget_;
  const bool explicit_budget_;
  gba::GbaBus* const bus_;
  velantric::ForceInterpBus data_bus_;
  const uint32_t irq_depth_;
  uint32_t depth_ = 0;
  uint32_t floor_ = 0;
  uint32_t stop_ = 0;
  bool irq_mode_ = false;
  bool frame_watch_ = false;
  std::vector<uint32_t> saved_;
  std::vector<uint32_t> calls_;
  uint64_t count_ = 0;
};

// What a run of forced steps knows about the step it is about to take.
//
// An instruction that reaches no bus (nothing but registers, the multiplier
// and the barrel shifter) and takes no exception changes nothing outside the
// CPU's registers, the prefetch buffer and the clock; a quiet charge moves
// only the clock. So after a quiet step the next instruction finds the yield
// check's flags, the halt flag, the instruction trace, DMA and the interrupt
// lines as the last look found them unless the step in between reached the
// bus, and the checks of those can be left out.
struct ForcedRun {
  // The last step was quiet (see forced_step).
  bool live = false;
  // With `live`: the last step's instruction and fetch reached no bus.
  bool settled = false;
};

// The strict-static rule before a forced step at `p`.
inline void forced_step_allowed(uint32_t p) {
  if (strict_static_for_forced_steps()) {
    fatal(p,
          "runtime_arm: STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; use "
          "verified AOT coverage.\n",
          "forced", p);
  }
}

// Whether the checks before a forced step at `p` outside the BIOS would find
// nothing to do beyond the yield check's inline part, which then answers no:
// none of the yield check's rare conditions, no halt, no instruction trace.
inline bool forced_step_checks_idle(uint32_t p) {
  return p >= 0x4000 && !runtime_yield_rare_condition() && *g_runtime_halted_flag == 0 &&
         g_runtime_insn_trace == 0;
}

// The yield check, the strict-static rule and the instruction trace before
// a forced step at `p`: whether the step may go on, and in *quiet whether
// none of them ran anything beyond the check's inline part.
inline bool forced_step_may_run(uint32_t p, bool* quiet) {
  const bool full_check = runtime_yield_takes_full_check();
  g_runtime_force_interp_step_active = true;
  const int yield = runtime_should_yield();
  g_runtime_force_interp_step_active = false;
  if (yield != 0) return false;
  forced_step_allowed(p);
  *quiet = !full_check;
  if (g_runtime_insn_trace) {
    runtime_insn_fp();
    *quiet = false;
  }
  return true;
}

// Charges an executed forced step's cycles. A quiet charge only moves the
// clock (see runtime_tick_is_quiet); after an untouched step only the event
// budget can have moved since the last one held. Any other charge may run
// the devices, so the step is not quiet.
inline void charge_step(uint32_t cycles, bool untouched, bool* quiet) {
  const bool quiet_charge =
      cycles != 0 &&
      (untouched ? g_event_budget > static_cast<int64_t>(cycles) : runtime_tick_is_quiet(cycles));
  if (__builtin_expect(quiet_charge, 1)) {
    runtime_tick_quiet(cycles);
    return;
  }
  *quiet = false;
  charge("finterp", cycles);
}

// What follows a forced step of `in` fetched at `p` that returned `code`
// and `cycles`: the count, the charge or the exception, and what the next
// step may take for granted. `live`, `quiet`, `fetched_by_bus`, `banked` and
// `data_bus` as forced_step_body had them; `m` the mode before the step of
// one that uses the banked state.
[[gnu::always_inline]] inline bool finish_forced_step(gba::GbaBus* bus, ForcedRun& run,
                                                      const armv4t::Instr& in, uint32_t p, bool th,
                                                      uint8_t code, uint32_t cycles, bool live,
                                                      bool quiet, bool fetched_by_bus, bool banked,
                                                      bool data_bus, uint32_t m) {
  if (code == armv4t::kStepNotImplemented) {
    fatal(p,
          "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter "
          "cannot execute this op; add its lowering in src/armv4t/interpreter.\n",
          failure_name(code), p);
  }
  g_interp_insns += 1;
  // Whether this step reached no bus and ran nothing but its instruction.
  const bool contained = quiet && !banked && !fetched_by_bus && !data_bus;
  // Whether DMA, the interrupt lines and the clock's path are still as the
  // last step's quiet charge found them.
  const bool untouched = live && contained;
  if (__builtin_expect(code <= armv4t::kStepBranch, 1)) {
    charge_step(cycles, untouched, &quiet);
  } else if (code == armv4t::kStepUndefined) {
    // The console's undefined-instruction exception: the next step runs the
    // handler at the vector.
    runtime_undefined_enter(p);
    quiet = false;
  } else if (code == armv4t::kStepSwi) {
    g_cpu.R[15] = p + (th ? 2u : 4u);
    runtime_swi(in.imm);
    quiet = false;
  } else {
    // An exception return.
    runtime_note_interpreted_exception_return(m);
    quiet = false;
    charge_step(cycles, untouched, &quiet);
  }
  const uint32_t pc_after = g_cpu.R[15];
  bus->bios_readable = pc_after < 0x4000;
  if (pc_after < 0x4000 && bus->io.halted != 0) {
    bus->bios_open_bus =
        bus->prefetch_word(g_cpu.R[15], (g_cpu.cpsr & velantric::cpu::kFlagT) != 0);
  }
  run.live = quiet;
  run.settled = quiet && contained;
  return quiet;
}

// The rest of forced_step for `record` fetched at `p`: `live` and `quiet`
// as forced_step found them, `banked` and `data_bus` as the record says.
[[gnu::always_inline]] inline bool forced_step_body(
    gba::GbaBus* bus, velantric::ForceInterpBus& bus_view, ForcedRun& run,
    const armv4t::DecodeCache::Record& record, uint32_t p, bool th, bool live, bool quiet,
    bool fetched_by_bus, bool banked, bool data_bus) {
  const armv4t::Instr& in = record.instr;
  // The mode before the step, for an exception return (which only an
  // instruction using the banked state makes).
  const uint32_t m = banked ? armv4t::mode_of(g_cpu) : 0;
  uint32_t cycles = 1;
  const uint8_t code = armv4t::step_by_kind(g_cpu, bus_view, in, record.kind, &cycles);
  return finish_forced_step(bus, run, in, p, th, code, cycles, live, quiet, fetched_by_bus, banked,
                            data_bus, m);
}

// One forced-interpretation step of g_cpu on `bus`; `run` tells what the
// next step may take for granted. Returns whether the step was quiet: false
// once a function hook, the whole yield check, the instruction trace, an
// exception entry or return, or the clock's slow path has run, since any of
// them may change what the checks before a step look at.
[[gnu::always_inline]] inline bool forced_step(gba::GbaBus* bus,
                                               velantric::ForceInterpBus& bus_view,
                                               armv4t::DecodeCache& cache, ForcedRun& run) {
  const bool live = run.live;
  const uint32_t p = g_cpu.R[15];
  const bool th = armv4t::thumb_state(g_cpu);
  // Outside the BIOS after a settled step, the yield check's inline part
  // would find its flags and the halt flag as the last step did: clear.
  const bool settled = run.settled && p >= 0x4000;
  run.live = false;
  run.settled = false;
  if (velantric::g_function_entry_offers.load(std::memory_order_relaxed) != 0) {
    if (velantric::offer_function_entry(p, th, &g_cpu) != 0) return false;
  }
  bool quiet = true;
  if (settled) {
    // The last step left the checks as they were.
  } else if (live && forced_step_checks_idle(p)) {
    forced_step_allowed(p);
  } else if (!forced_step_may_run(p, &quiet)) {
    return false;
  }
  bus->bios_readable = p < 0x4000;
  // Nothing fetches between here and the step's end, so the cached record
  // can be used in place.
  bool fetched_by_bus = false;
  const armv4t::DecodeCache::Record& record = fetch_decode(*bus, p, th, cache, &fetched_by_bus);
  // The most frequent case, a settled step followed by one in registers
  // only, with every fact below known, so the compiler keeps just its path.
  if (settled && !fetched_by_bus && record.registers_only) {
    return forced_step_body(bus, bus_view, run, record, p, th, true, true, false, false, false);
  }
  return forced_step_body(bus, bus_view, run, record, p, th, live, quiet, fetched_by_bus,
                          record.banked_state, armv4t::reaches_data_bus(record.instr));
}

// Code memory that plain_fetch reads straight from the host: the part of one
// 4 KiB page of work RAM or of the plain cartridge image around an
// address. It stays so while nothing reaches the bus, runs a device or a
// hook, which is all the life a window has (see live_steps); a straight
// run then fetches each opcode with one range check.
struct CodeWindow {
  const uint8_t* host = nullptr;
  uint32_t start = 0;
  uint32_t size = 0;  // bytes, a multiple of 4; 0 while no window is known

  template <int Width>
  [[gnu::always_inline]] bool fetch(uint32_t pc, uint32_t* raw) const {
    const uint32_t offset = pc - start;
    if (offset >= size || (pc & (Width - 1)) != 0) return false;
    *raw = velantric::load_le<Width>(host + offset);
    return true;
  }
};

// The window around `pc`, or an empty one where plain_fetch would not read
// the page straight from memory. The cartridge part leaves out what
// plain_rom_load leaves to the bus: the GPIO registers, the end of the
// image, a mapped image and read hooks.
CodeWindow code_window(gba::GbaBus& bus, uint32_t pc) {
  // Large enough that a loop seldom crosses into the next window, and a
  // divisor of both work RAMs, so a page never wraps.
  constexpr uint32_t kPage = 0x1000;
  constexpr uint32_t kGpioFirst = 0xC0;
  constexpr uint32_t kGpioEnd = 0xCC;
  const uint32_t page = pc & ~(kPage - 1);
  if (velantric::is_work_ram(pc)) {
    uint32_t mask = 0;
    const uint8_t* memory = velantric::work_ram_bytes(&bus, page, &mask);
    return {memory + (page & mask), page, kPage};
  }
  const uint32_t top = pc >> 24;
  if (top < 0x08 || top > 0x0C || bus.rom_data == nullptr || bus.matrix.enabled ||
      gba::g_rom_read16_override != nullptr || gba::g_rom_read32_override != nullptr) {
    return {};
  }
  const uint32_t offset = pc & 0x01FFFFFF;
  uint32_t begin = page & 0x01FFFFFF;
  uint64_t end = begin + kPage;
  if (begin < kGpioEnd) {
    if (offset < kGpioFirst) {
      end = kGpioFirst;
    } else if (offset >= kGpioEnd) {
      begin = kGpioEnd;
    } else {
      return {};
    }
  }
  end = std::min<uint64_t>(end, bus.matrix.rom_size & ~uint64_t{3});
  if (end <= begin) return {};
  return {bus.rom_data + begin, (pc - offset) + begin, static_cast<uint32_t>(end - begin)};
}

// The data bus of a settled stretch (see settled_steps). Reads and writes of
// work RAM and reads of the plain cartridge image go the direct way, as
// read_memory and write_memory take them, with the reading instruction
// named from the stretch. Such accesses change nothing but that memory: no
// device, no flag the checks before a step read, no watched value. Any other
// access goes the forced step's way (`timing`), after which the stretch
// ends. The timing is the forced step's own.
class StretchBus final : public armv4t::Bus {
 public:
  // The stretch steps only instructions that reach the data bus over it.
  static constexpr bool kDataStepsOnly = true;

  StretchBus(gba::GbaBus* bus, velantric::ForceInterpBus& timing) : bus_(bus), timing_(timing) {}

  // Before each step: the instruction about to run.
  void begin(uint32_t pc, bool thumb) {
    pc_ = pc;
    thumb_ = thumb;
    went_to_bus_ = false;
  }
  // Whether the step made an access the forced step's way.
  bool went_to_bus() const { return went_to_bus_; }

  uint8_t read8(uint32_t address) override { return static_cast<uint8_t>(read<1>(address)); }
  uint16_t read16(uint32_t address) override {
    return static_cast<uint16_t>(read<2>(armv4t::bus_address(address, 2)));
  }
  uint32_t read32(uint32_t address) override { return read<4>(armv4t::bus_address(address, 4)); }
  void write8(uint32_t address, uint8_t value) override { write<1>(address, value); }
  void write16(uint32_t address, uint16_t value) override {
    write<2>(armv4t::bus_address(address, 2), value);
  }
  void write32(uint32_t address, uint32_t value) override {
    write<4>(armv4t::bus_address(address, 4), value);
  }
  uint32_t access_cycles(uint32_t address, uint32_t width, bool sequential) const override {
    return timing_.access_cycles(address, width, sequential);
  }
  uint32_t code_wait(uint32_t address, bool thumb, bool sequential) const override {
    return timing_.code_wait(address, thumb, sequential);
  }
  int32_t prefetch_stall(int32_t cycles, uint32_t pc, bool thumb) override {
    return timing_.prefetch_stall(cycles, pc, thumb);
  }
  void prefetch_flush() override { timing_.prefetch_flush(); }
  uint32_t fetch_wait(uint32_t pc, bool thumb, uint32_t plain) override {
    return timing_.fetch_wait(pc, thumb, plain);
  }
  uint32_t refill_wait(uint32_t target, bool thumb) override {
    return timing_.refill_wait(target, thumb);
  }

 private:
  template <int Width>
  uint32_t read(uint32_t address) {
    if (__builtin_expect(g_runtime_bus_read_override == nullptr, 1)) {
      uint32_t value = 0;
      if (velantric::is_work_ram(address)) {
        value = velantric::work_ram_load<Width>(bus_, address);
        velantric::note_bus_reader_at(bus_, pc_, thumb_);
        return value;
      }
      if (velantric::plain_rom_load<Width>(bus_, address, &value)) {
        velantric::note_bus_reader_at(bus_, pc_, thumb_);
        return value;
      }
    }
    to_bus();
    if constexpr (Width == 1) return bus_read_u8(address);
    if constexpr (Width == 2) return bus_read_u16(address);
    return bus_read_u32(address);
  }

  template <int Width>
  void write(uint32_t address, uint32_t value) {
    if (__builtin_expect(velantric::is_work_ram(address) && bus_->observer == nullptr, 1)) {
      velantric::work_ram_store<Width>(bus_, address, value);
      ++g_idle_disturb_epoch;
      return;
    }
    to_bus();
    if constexpr (Width == 1) bus_write_u8(address, value);
    if constexpr (Width == 2) bus_write_u16(address, value);
    if constexpr (Width == 4) bus_write_u32(address, value);
  }

  void to_bus() { went_to_bus_ = true; }

  gba::GbaBus* const bus_;
  velantric::ForceInterpBus& timing_;
  uint32_t pc_ = 0;
  bool thumb_ = false;
  bool went_to_bus_ = false;
};

// The counts of a settled stretch not yet gone out: `n` steps of `budget -
// left` cycles, the last of them of `last`.
struct StretchCounts {
  int64_t budget = 0;
  int64_t left = 0;
  uint32_t last = 0;
  uint64_t n = 0;
};

// How a stretch in one state ended.
enum class StretchEnd : uint8_t {
  kBefore,    // before a step it does not take, with nothing left to count
  kFinished,  // after a step finished the forced step's way, left to count
  kState,     // before a step in the other state
};

// A registers-only step of a stretch. The kinds most frequent in Thumb code
// (moves, shifts and additions of the register and immediate forms,
// subtractions, compares, multiplies and conditional branches) run inlined
// here, without the call to their routine; the others through it.
template <bool Thumb>
[[gnu::always_inline]] inline uint64_t registers_step(velantric::ForceInterpBus& bus,
                                                      const armv4t::DecodeCache::Record& record) {
  if constexpr (Thumb) {
    using armv4t::IrOp;
    using armv4t::step_kind::dp_kind;
    using armv4t::step_kind::op_kind;
    constexpr unsigned kImm = armv4t::step_kind::kDpImmediate;
    constexpr unsigned kLsl = 1 + static_cast<unsigned>(armv4t::ShiftType::LSL);
    constexpr unsigned kAsr = 1 + static_cast<unsigned>(armv4t::ShiftType::ASR);
    constexpr uint16_t kMovsLsl = dp_kind(IrOp::MOV, kLsl, true, true);  // also MOVS Rd, Rm
    constexpr uint16_t kMovsAsr = dp_kind(IrOp::MOV, kAsr, true, true);
    constexpr uint16_t kMovsImm = dp_kind(IrOp::MOV, kImm, true, true);
    constexpr uint16_t kMovHigh = dp_kind(IrOp::MOV, kLsl, false, true);
    constexpr uint16_t kAddsReg = dp_kind(IrOp::ADD, kLsl, true, true);
    constexpr uint16_t kAddsImm = dp_kind(IrOp::ADD, kImm, true, true);
    constexpr uint16_t kAddHigh = dp_kind(IrOp::ADD, kLsl, false, true);
    constexpr uint16_t kSubsReg = dp_kind(IrOp::SUB, kLsl, true, true);
    constexpr uint16_t kSubsImm = dp_kind(IrOp::SUB, kImm, true, true);
    constexpr uint16_t kCmpReg = dp_kind(IrOp::CMP, kLsl, true, true);
    constexpr uint16_t kCmpImm = dp_kind(IrOp::CMP, kImm, true, true);
    constexpr uint16_t kMuls = op_kind(IrOp::MUL, true);
    constexpr uint16_t kBranchIf = op_kind(IrOp::B, false);
    const armv4t::Instr& in = record.instr;
    switch (record.kind) {
      case kMovsLsl: return armv4t::step_result_of_kind<kMovsLsl, true>(g_cpu, bus, in);
      case kMovsAsr: return armv4t::step_result_of_kind<kMovsAsr, true>(g_cpu, bus, in);
      case kMovsImm: return armv4t::step_result_of_kind<kMovsImm, true>(g_cpu, bus, in);
      case kMovHigh: return armv4t::step_result_of_kind<kMovHigh, true>(g_cpu, bus, in);
      case kAddsReg: return armv4t::step_result_of_kind<kAddsReg, true>(g_cpu, bus, in);
      case kAddsImm: return armv4t::step_result_of_kind<kAddsImm, true>(g_cpu, bus, in);
      case kAddHigh: return armv4t::step_result_of_kind<kAddHigh, true>(g_cpu, bus, in);
      case kSubsReg: return armv4t::step_result_of_kind<kSubsReg, true>(g_cpu, bus, in);
      case kSubsImm: return armv4t::step_result_of_kind<kSubsImm, true>(g_cpu, bus, in);
      case kCmpReg: return armv4t::step_result_of_kind<kCmpReg, true>(g_cpu, bus, in);
      case kCmpImm: return armv4t::step_result_of_kind<kCmpImm, true>(g_cpu, bus, in);
      case kMuls: return armv4t::step_result_of_kind<kMuls, true>(g_cpu, bus, in);
      case kBranchIf: return armv4t::step_result_of_kind<kBranchIf, true>(g_cpu, bus, in);
      default: break;
    }
  }
  return armv4t::step_result_in_state<Thumb>(g_cpu, bus, record.instr, record.kind);
}

// A settled stretch: the steps live_steps would take after a settled step,
// for as long as each uses no banked state, makes its accesses (if any) the
// direct way of StretchBus, and is charged quietly, all in one state. Such
// steps reach no device and no flag the checks before a step read, so
// nothing reads the clock's counters, the step counts or the last step's
// cycles between them: those stay in locals and go out before each step
// with accesses and when the stretch ends. A step that went the bus's way,
// whose charge is not quiet, that did not end with a plain result or that
// ends in the BIOS is finished as forced_step_body finishes it, and remains
// to be counted by the caller (kFinished). The stretch ends before a step
// that is not such a step (kBefore, or kState for one in the other state) or
// once `taken` reaches `limit`.
template <bool Thumb>
inline StretchEnd stretch_in_state(gba::GbaBus* bus, velantric::ForceInterpBus& bus_view,
                                   StretchBus& data_bus, armv4t::DecodeCache& cache, ForcedRun& run,
                                   CodeWindow& window, uint64_t limit, uint64_t* steps,
                                   uint64_t& taken, uint64_t& cycles_before) {
  constexpr int kWidth = Thumb ? 2 : 4;
  StretchCounts c;
  const auto flush = [&] {
    if (c.n != 0) {
      const auto spent = static_cast<uint64_t>(c.budget - c.left);
      g_runtime_cycles += spent;
      g_pending_cycles += spent;
      g_event_budget -= static_cast<int64_t>(spent);
      g_interp_insns += c.n;
      *steps += c.n;
      taken += c.n;
      cycles_before = g_runtime_cycles - c.last;
    }
    c.budget = c.left = g_event_budget;
    c.n = 0;
  };
  flush();
  uint64_t room = limit - taken;
  StretchEnd end = StretchEnd::kBefore;
  // The stretch starts in its own state, and only a branch can leave it (a
  // step that switches banks or writes the status register never runs
  // here); a sequential step from outside the BIOS ends outside it too. So
  // both are asked after branches alone. Hooks are switched by the game
  // layer's code, which no step of a stretch runs (an access that reaches
  // anything but plain memory ends it), so whether entries are offered is
  // asked once, before the first step.
  if (velantric::g_function_entry_offers.load(std::memory_order_relaxed) != 0) room = c.n;
  while (c.n < room) {
    const uint32_t p = g_cpu.R[15];
    uint32_t raw = 0;
    if (!window.fetch<kWidth>(p, &raw)) {
      window = code_window(*bus, p);
      if (!window.fetch<kWidth>(p, &raw)) break;
    }
    const armv4t::DecodeCache::Record& record = cache.lookup_in<Thumb>(p, raw);
    uint64_t result = 0;
    bool data_step = false;
    // The record was decoded in the state it runs in.
    if (__builtin_expect(record.registers_only, 1)) {
      result = registers_step<Thumb>(bus_view, record);
    } else {
      if (record.banked_state) break;
      // An access that goes the bus's way may look at the clock.
      flush();
      room = limit - taken;
      data_step = true;
      data_bus.begin(p, Thumb);
      result = armv4t::step_result_in_state<Thumb>(g_cpu, data_bus, record.instr, record.kind);
    }
    const auto code = static_cast<uint8_t>(result);
    const auto cycles = static_cast<uint32_t>(result >> 8);
    const bool plain = cycles != 0 && c.left > static_cast<int64_t>(cycles) &&
                       !(data_step && data_bus.went_to_bus());
    if (__builtin_expect(code != armv4t::kStepSequential || !plain, 0)) {
      if (code != armv4t::kStepBranch || !plain || g_cpu.R[15] < 0x4000) {
        flush();
        cycles_before = g_runtime_cycles;
        run.live = false;
        run.settled = false;
        finish_forced_step(bus, run, record.instr, p, Thumb, code, cycles, true, true, false, false,
                           data_step, 0);
        // The access may have reached the cartridge's mapper or a hook.
        if (data_step) window = CodeWindow{};
        return StretchEnd::kFinished;
      }
      c.left -= cycles;
      c.last = cycles;
      ++c.n;
      if (armv4t::thumb_state(g_cpu) != Thumb) {
        end = StretchEnd::kState;
        break;
      }
      continue;
    }
    c.left -= cycles;
    c.last = cycles;
    ++c.n;
  }
  flush();
  return end;
}

// Settled steps back to back, a stretch in one state after another while
// the state changes between them (see stretch_in_state). Returns true after
// a step finished the forced step's way, which remains to be counted.
inline bool settled_steps(gba::GbaBus* bus, velantric::ForceInterpBus& bus_view,
                          armv4t::DecodeCache& cache, ForcedRun& run, CodeWindow& window,
                          uint64_t limit, uint64_t* steps, uint64_t& taken,
                          uint64_t& cycles_before) {
  // Every step of the stretch starts and ends outside the BIOS.
  if (g_cpu.R[15] < 0x4000) return false;
  bus->bios_readable = false;
  StretchBus data_bus(bus, bus_view);
  for (;;) {
    const StretchEnd end =
        armv4t::thumb_state(g_cpu)
            ? stretch_in_state<true>(bus, bus_view, data_bus, cache, run, window, limit, steps,
                                     taken, cycles_before)
            : stretch_in_state<false>(bus, bus_view, data_bus, cache, run, window, limit, steps,
                                      taken, cycles_before);
    if (end != StretchEnd::kState) return end == StretchEnd::kFinished;
  }
}

// Forced steps after a quiet step, for as long as each is one that
// forced_step would take after a quiet step: outside the BIOS,
// with no function-entry offer, the checks before it idle (or left out after
// a settled step), an opcode straight from memory and an instruction that
// uses no banked state. Each runs exactly as forced_step would run it; the
// loop only leaves out what forced_step asks again of a step it already
// knows that of. Stops before the first step that is not such a step, after
// a step that did not end quiet or after which `unchanged` fails, or once
// `taken` reaches `limit`; counts each step in *steps and `taken` and sets
// `cycles_before` as the run loop does.
template <class Unchanged>
inline void live_steps(gba::GbaBus* bus, velantric::ForceInterpBus& bus_view,
                       armv4t::DecodeCache& cache, ForcedRun& run, uint64_t limit, uint64_t* steps,
                       uint64_t& taken, uint64_t& cycles_before, const Unchanged& unchanged) {
  CodeWindow window;
  while (run.live && taken < limit) {
    if (run.settled) {
      if (settled_steps(bus, bus_view, cache, run, window, limit, steps, taken, cycles_before)) {
        ++*steps;
        ++taken;
        if (!run.settled && !(run.live && unchanged())) return;
        continue;
      }
      if (taken >= limit) return;
    }
    const uint32_t p = g_cpu.R[15];
    const bool th = armv4t::thumb_state(g_cpu);
    if (p < 0x4000 ||
        velantric::g_function_entry_offers.load(std::memory_order_relaxed) != 0) {
      return;
    }
    if (!run.settled) {
      if (!forced_step_checks_idle(p)) return;
      forced_step_allowed(p);
    }
    uint32_t raw = 0;
    if (!(th ? window.fetch<2>(p, &raw) : window.fetch<4>(p, &raw))) {
      window = code_window(*bus, p);
      if (!(th ? window.fetch<2>(p, &raw) : window.fetch<4>(p, &raw))) return;
    }
    const armv4t::DecodeCache::Record& record = cache.lookup(p, th, raw);
    if (record.banked_state) return;
    cycles_before = g_runtime_cycles;
    run.live = false;
    run.settled = false;
    bus->bios_readable = false;
    if (record.registers_only) {
      forced_step_body(bus, bus_view, run, record, p, th, true, true, false, false, false);
    } else {
      forced_step_body(bus, bus_view, run, record, p, th, true, true, false, false, true);
      // The access may have reached the cartridge's mapper or a hook.
      window = CodeWindow{};
    }
    ++*steps;
    ++taken;
    if (!run.settled && !(run.live && unchanged())) return;
  }
}

}  // namespace

namespace velantric {

uint64_t force_interp_run(uint64_t limit, const ForcedRunWatch& watch, uint64_t* steps,
                          uint32_t* last_step_cycles) {
  gba::GbaBus* bus = active_bus();
  armv4t::DecodeCache& cache = decode_cache();
  velantric::ForceInterpBus bus_view(bus);
  ForcedRun run;
  const uint64_t frame = *watch.frame;
  const uint64_t writes = *watch.save_writes;
  const bool dirty = *watch.save_dirty;
  uint64_t taken = 0;
  // A settled step reached no bus and ran no device, so the watched values
  // and the halt flag are as they were before it.
  const auto unchanged = [&] {
    return run.settled ||
           (*watch.frame == frame && *watch.save_writes == writes && *watch.save_dirty == dirty &&
            bus->io.halted == 0 && g_force_interp != 0);
  };
  // Only the debugger reads the last step's cycles, and not during a run:
  // they are stored once it ends.
  uint64_t cycles_before = 0;
  do {
    if (run.live) {
      const uint64_t before = taken;
      live_steps(bus, bus_view, cache, run, limit, steps, taken, cycles_before, unchanged);
      if (taken != before && !(run.live && taken < limit && unchanged())) break;
    }
    cycles_before = g_runtime_cycles;
    if (bus == nullptr || !forced_step(bus, bus_view, cache, run)) run = ForcedRun{};
    ++*steps;
    ++taken;
  } while (run.live && taken < limit && unchanged());
  *last_step_cycles = static_cast<uint32_t>(g_runtime_cycles - cycles_before);
  return taken;
}

}  // namespace velantric

extern "C" {

void runtime_dispatch_miss(uint32_t addr) {
  const uint32_t pc = addr & ~1u;
  const bool thumb = (g_cpu.cpsr & velantric::cpu::kFlagT) != 0;
  capture_ram(addr, pc);
  if (velantric::env_switch_on("VELANTRIC_STRICT_STATIC")) {
    fatal(pc,
          "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) — interpreter and overlay "
          "fallback are disabled. Add reviewed static discovery/code-copy metadata and "
          "regenerate.\n",
          pc, mode_name(thumb));
  }
  velantric::MissRec& rec = velantric::self_heal_record(pc);
  rec.thumb = thumb;
  if (rec.bridged++ == 0) announce_first_miss(addr, pc, thumb);
  if (velantric::overlay_request_compile(pc, thumb) && overlay_try_dispatch(pc, thumb ? 1 : 0)) {
    return;
  }
  runtime_bridge_interpret(pc, thumb, 0, 0);
}

bool runtime_bridge_interpret(uint32_t pc, bool thumb, uint32_t stop, uint64_t budget) {
  if (velantric::env_switch_on("VELANTRIC_STRICT_STATIC")) {
    fatal(pc,
          "runtime_arm: STRICT_STATIC %s interpreter execution for pc=0x%08X is forbidden; use "
          "verified AOT coverage.\n",
          "bridge", pc);
  }
  gba::GbaBus* bus = velantric::active_bus();
  if (bus == nullptr) {
    fatal(pc, "runtime_arm: bridge interpret for pc=0x%08X with no active bus — cannot bridge.\n",
          pc);
  }
  BridgeRun run(pc, thumb, stop, budget, bus);
  return run.run();
}

void runtime_force_interp_step(void) {
  gba::GbaBus* bus = velantric::active_bus();
  if (bus == nullptr) return;
  ForcedRun run;
  velantric::ForceInterpBus bus_view(bus);
  forced_step(bus, bus_view, decode_cache(), run);
}

void runtime_unimplemented_op(const char* what, uint32_t pc) {
  fatal(pc,
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss — NOT "
        "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        what != nullptr ? what : "(null)", pc);
}

}  // extern "C"
