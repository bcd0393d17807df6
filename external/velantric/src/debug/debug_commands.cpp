/*
 * Answers text requests about a running GBA machine with JSON replies. dispatch_command offers the
 * line to the session's extension first, then looks for a quoted command word in a fixed table and
 * calls the handler beside it. Handlers pull their arguments straight out of the text with the
 * scan functions, without building a JSON tree, and usually check them before asking for the
 * machine through with_machine. Inside that call they read or change what Context points to and
 * append to the reply, which dispatch_command has emptied beforehand. Pointers and callbacks in
 * Context may be unset, so handlers test the ones they depend on.
 */
#include "debug/debug_commands.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/frame_picture.h"
#include "gba/append_format.h"
#include "gba/audio_shadow.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/high_resolution_frame.h"
#include "gba/io_diagnostics.h"
#include "runtime/guest_symbols.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

namespace velantric::debug {

namespace {

using Context = TcpDebugServer::Context;
using ull = unsigned long long;

constexpr char kHexDigits[] = "0123456789abcdef";

// ---------------------------------------------------------------------------
// Reply building

void set_error(std::string& reply, std::string_view message) {
  // Assignment, not appending: a handler may have written part of a success reply already, and the
  // error has to replace it whole.
  reply = "{\"ok\":false,\"error\":\"";
  reply += json_escaped(message);
  reply += "\"}";
}

// Grows the string once and fills the digits in place, high nibble first, after whatever the
// string already holds. The bytes 0x0A 0xFF become "0aff". With size 0 the data pointer is not
// touched, so it may be null.
void append_hex(std::string& out, const uint8_t* data, size_t size) {
  const size_t at = out.size();
  out.resize(at + size * 2);
  for (size_t i = 0; i < size; ++i) {
    out[at + 2 * i] = kHexDigits[data[i] >> 4];
    out[at + 2 * i + 1] = kHexDigits[data[i] & 15];
  }
}

// 16-bit samples as little-endian hex, in a JSON string.
template <typename Sample, typename Pick>
void append_samples_hex(std::string& out, const std::vector<Sample>& samples, size_t count,
                        Pick pick) {
  // Splitting the value by shifts fixes the byte order whatever the host uses: 0x1234 is written
  // as "3412" and the sample -2, which casts to 0xFFFE, as "feff". The count must not exceed the
  // size of the vector.
  out += '"';
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(pick(samples[i]));
    const uint8_t bytes[2] = {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    append_hex(out, bytes, 2);
  }
  out += '"';
}

// Puts commas between items and leaves the brackets to the caller. The callback appends the item's
// text to the same string itself, so it must capture that string by reference. A count of 0 adds
// nothing, which gives a valid empty array.
template <typename T, typename Each>
void append_list(std::string& out, const T* items, size_t count, Each each) {
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    each(items[i]);
  }
}

// ---------------------------------------------------------------------------
// Session values the replies report

uint64_t frame_number(const Context& c) {
  // The session's own frame count takes precedence; the picture unit's counter stands in when the
  // session supplies none, and 0 when neither exists.
  if (c.sync_frames != nullptr) return *c.sync_frames;
  if (c.ppu != nullptr) return c.ppu->frame_counter;
  return 0;
}

// R[15] is the ARM program counter. Without a CPU the answer is 0, so a caller that must tell the
// two apart asks has_cpu first.
uint32_t program_counter(const Context& c) {
  return c.arm_cpu != nullptr ? c.arm_cpu->R[15] : 0;
}

bool has_cpu(const Context& c) {
  return c.arm_cpu != nullptr;
}

// Each field starts with a comma, so the reply must already hold an open object with at least one
// field. The CPU pointer is used unchecked; callers test has_cpu first.
void append_registers(std::string& out, const Context& c) {
  for (int i = 0; i < 16; ++i) appendf(out, ",\"r%d\":%u", i, c.arm_cpu->R[i]);
  appendf(out, ",\"cpsr\":%u", c.arm_cpu->cpsr);
}

// Counters are optional pointers in Context; an unset one is reported as 0 instead of failing the
// command.
uint64_t value_or_zero(const uint64_t* p) {
  return p != nullptr ? *p : 0;
}

// The first of the keys that is present, else `fallback`; at most `cap`.
uint64_t count_param(std::string_view line, std::initializer_list<std::string_view> keys,
                     uint64_t fallback, uint64_t cap) {
  // Key order decides when a line carries several of them: with the keys "max" and "count", a line
  // holding both uses "max". The cap applies to the result in either case, so a request for 20000
  // under a cap of 16384 gives 16384. A 0 passes through, and handlers must cope with an empty
  // buffer.
  uint64_t value = fallback;
  for (std::string_view key : keys) {
    if (const auto v = scan_unsigned(line, key)) {
      value = *v;
      break;
    }
  }
  return std::min(value, cap);
}

uint32_t audio_rate(const gba::GbaAudio& audio) {
  // Whole samples per second: at the GBA's 16777216 Hz, 512 cycles per sample give 32768. The test
  // keeps a zero period from dividing.
  const uint32_t per_sample = audio.cycles_per_sample();
  return per_sample != 0 ? gba::GbaAudio::kCpuHz / per_sample : 0;
}

// Runs `work` where the session allows machine access; a refusal becomes the
// error reply.
void with_machine(const Context& c, std::string& reply, const std::function<void()>& work) {
  // Without a callback the session needs no arbitration and the work runs directly. The handlers'
  // lambdas capture locals and the reply by reference, so a callback must run the work before it
  // returns and not keep it for later.
  if (!c.with_machine) {
    work();
    return;
  }
  std::string error;
  // A refusal overwrites the reply. Code after with_machine still runs in the handler, so one with
  // more to do has to find out for itself whether the work took place, as cmd_run_frames does with
  // its flag.
  if (!c.with_machine(work, error)) {
    set_error(reply, error.empty() ? "machine unavailable" : error);
  }
}

// ---------------------------------------------------------------------------
// Session control

void cmd_ping(const Context&, std::string_view, std::string& reply) {
  reply = "{\"ok\":true,\"who\":\"velantric_native\"}";
}

// A run of frames is one request; a client that goes away ends it early.
constexpr uint64_t kMaxRunFrames = 1000000;

// Optionally sets the keys, then steps until the count is reached, the request is cancelled or a
// step fails. "ok" is true only for the full count: with n at 10 and a failure on the fourth step,
// the reply has ok false and frames 3. An n of 0 succeeds without stepping.
void cmd_run_frames(const Context& c, std::string_view line, std::string& reply) {
  if (!c.step) return set_error(reply, "step callback not wired");
  bool wrapped = false;
  // The wrapping variant is needed for the limit check: 18446744073709551617 (2^64 + 1) would be
  // read as 1 and pass as a small count if the overflow went unnoticed.
  const auto n = scan_unsigned_wrapping(line, "n", &wrapped);
  if (!n) return set_error(reply, "missing n");
  if (wrapped || *n > kMaxRunFrames) return set_error(reply, "n too large");
  if (const auto keys = scan_unsigned(line, "keyinput")) {
    if (c.bus == nullptr) return set_error(reply, "bus unavailable");
    // Stays false when with_machine refuses. The reply then holds the error already, and no frames
    // may run with the old keys.
    bool applied = false;
    with_machine(c, reply, [&] {
      // KEYINPUT has ten key bits, so the mask drops bit 10 and up: 0xFFFF is stored as 0x3FF.
      c.bus->io.set_keyinput(static_cast<uint16_t>(*keys & 0x3FF));
      applied = true;
    });
    if (!applied) return;
  }
  uint64_t done = 0;
  while (done < *n && !(c.cancelled && c.cancelled()) && c.step()) ++done;
  reply.clear();
  appendf(reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", done == *n ? "true" : "false",
          static_cast<ull>(done), static_cast<ull>(frame_number(c)));
}

void cmd_frame(const Context& c, std::string_view, std::string& reply) {
  with_machine(c, reply, [&] {
    appendf(reply, "{\"ok\":true,\"%s\":%llu}", "frame", static_cast<ull>(frame_number(c)));
  });
}

void cmd_step_inst(const Context& c, std::string_view, std::string& reply) {
  if (!c.step_inst) return set_error(reply, "step_inst callback not wired");
  // The step runs before the reply is built, so the program counter, cycles and registers describe
  // the machine after the instruction, also when the step reports failure.
  const bool ok = c.step_inst();
  appendf(reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu",
          ok ? "true" : "false", program_counter(c), static_cast<ull>(frame_number(c)),
          c.last_step_cycles != nullptr ? *c.last_step_cycles : 0u,
          static_cast<ull>(value_or_zero(c.cycles_elapsed)));
  // The register fields are left out without a CPU, while "pc" is still present as 0.
  if (has_cpu(c)) append_registers(reply, c);
  reply += '}';
}

void cmd_step(const Context& c, std::string_view, std::string& reply) {
  if (!c.step) return set_error(reply, "step callback not wired");
  // One call of the same callback that cmd_run_frames repeats. The table maps both "step" and
  // "step_to_vblank" to this handler.
  const bool ok = c.step();
  appendf(reply, "{\"ok\":%s,\"frame\":%llu}", ok ? "true" : "false",
          static_cast<ull>(frame_number(c)));
}

void cmd_resume(const Context& c, std::string_view, std::string& reply) {
  if (c.resume) c.resume();
  reply = "{\"ok\":true,\"run\":\"running\"}";
}

void cmd_pause(const Context& c, std::string_view, std::string& reply) {
  if (c.pause) c.pause();
  // The status is asked for after the pause call, so it can reflect the pause. The fixed text is
  // used only where the session has no status callback.
  reply = c.run_status ? c.run_status() : "{\"ok\":true,\"run\":\"paused\"}";
}

void cmd_run_status(const Context& c, std::string_view, std::string& reply) {
  if (!c.run_status) return set_error(reply, "no run_status");
  reply = c.run_status();
}

void cmd_quit(const Context&, std::string_view, std::string& reply) {
  // Builds the farewell only. dispatch_command recognises this handler by its address and raises
  // the quit flag for its caller.
  reply = "{\"ok\":true,\"bye\":true}";
}

// ---------------------------------------------------------------------------
// Memory

struct Region {
  // A block of guest memory: its guest address, its length in bytes and a way to find its host
  // storage. The accessor is a captureless lambda stored as a function pointer, so the table can
  // be constexpr although the bus is known only when a command runs.
  uint32_t base;
  uint32_t size;
  uint8_t* (*data)(gba::GbaBus&);
};

constexpr Region kEwram = {0x02000000, gba::GbaBus::kEwramSize,
                           [](gba::GbaBus& b) { return b.ewram; }};
constexpr Region kIwram = {0x03000000, gba::GbaBus::kIwramSize,
                           [](gba::GbaBus& b) { return b.iwram; }};
constexpr Region kPalette = {0x05000000, gba::GbaBus::kPaletteSize,
                             [](gba::GbaBus& b) { return b.palette; }};
constexpr Region kVram = {0x06000000, gba::GbaBus::kVramSize,
                          [](gba::GbaBus& b) { return b.vram; }};
constexpr Region kOam = {0x07000000, gba::GbaBus::kOamSize, [](gba::GbaBus& b) { return b.oam; }};
// The regions that write_mem accepts. I/O registers are not among them, since a plain memory copy
// would go past the register logic.
constexpr Region kWritable[] = {kEwram, kIwram, kPalette, kVram, kOam};

// "addr" and "len" of a read inside an area of `size` bytes at `base`:
// the offset into it (an absolute address or a plain offset) and the length.
bool read_range(std::string_view line, uint32_t base, uint64_t size, std::string& reply,
                uint64_t* offset, uint64_t* len) {
  // An address at or above the base is absolute, a lower one counts as an offset. For OAM at
  // 0x07000000, both 0x07000010 and 16 give offset 16. An absolute address from a lower region is
  // taken as an offset too and fails the size check as far too large.
  const auto addr = scan_unsigned(line, "addr");
  const auto length = scan_unsigned(line, "len");
  if (!addr || !length) {
    set_error(reply, "missing addr/len");
    return false;
  }
  *offset = *addr >= base ? *addr - base : *addr;
  *len = *length;
  // Offset and length are each compared with the size first, so their sum cannot wrap around 64
  // bits in the last test. A length of 0 is accepted, even at the very end of the area.
  if (*offset > size || *len > size || *offset + *len > size) {
    set_error(reply, "out of range");
    return false;
  }
  return true;
}

// Leaves the data string and the object open: the caller appends hex digits and then closes both
// with a quote and a brace.
void begin_data_reply(std::string& reply, uint32_t base, uint64_t len) {
  reply.clear();
  appendf(reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":\"", base, static_cast<ull>(len));
}

void read_region(const Context& c, std::string_view line, std::string& reply, const Region& r) {
  if (c.bus == nullptr) return set_error(reply, "bus unavailable");
  uint64_t offset = 0;
  uint64_t len = 0;
  // The range is checked before the machine is requested, so a bad request never interrupts it. On
  // false the reply already holds the error.
  if (!read_range(line, r.base, r.size, reply, &offset, &len)) return;
  with_machine(c, reply, [&] {
    // The reply names the absolute address even if the request gave an offset: addr 8 with len 8
    // in OAM returns base 117440520 (0x07000008) and 16 hex digits.
    begin_data_reply(reply, static_cast<uint32_t>(r.base + offset), len);
    append_hex(reply, r.data(*c.bus) + offset, static_cast<size_t>(len));
    reply += "\"}";
  });
}

void cmd_read_oam(const Context& c, std::string_view line, std::string& reply) {
  read_region(c, line, reply, kOam);
}
void cmd_read_pal(const Context& c, std::string_view line, std::string& reply) {
  read_region(c, line, reply, kPalette);
}
void cmd_read_vram(const Context& c, std::string_view line, std::string& reply) {
  read_region(c, line, reply, kVram);
}
void cmd_read_iwram(const Context& c, std::string_view line, std::string& reply) {
  read_region(c, line, reply, kIwram);
}
void cmd_read_ewram(const Context& c, std::string_view line, std::string& reply) {
  read_region(c, line, reply, kEwram);
}

void cmd_read_io(const Context& c, std::string_view line, std::string& reply) {
  if (c.bus == nullptr) return set_error(reply, "bus unavailable");
  constexpr uint32_t kBase = 0x04000000;
  uint64_t offset = 0;
  uint64_t len = 0;
  if (!read_range(line, kBase, gba::GbaIo::kSize, reply, &offset, &len)) return;
  with_machine(c, reply, [&] {
    std::vector<uint8_t> bytes(static_cast<size_t>(len));
    for (size_t i = 0; i < bytes.size(); ++i) {
      // Registers are fetched one byte at a time through read8, the register file's own read path,
      // instead of being copied from an array as the memory regions are.
      bytes[i] = c.bus->io.read8(static_cast<uint32_t>(offset + i));
    }
    // The OR equals a sum here because the offset into the register area lies below the single bit
    // set in kBase.
    begin_data_reply(reply, kBase | static_cast<uint32_t>(offset), len);
    append_hex(reply, bytes.data(), bytes.size());
    reply += "\"}";
  });
}

// Returns 0 to 15 for a hex digit of either case and -1 for other characters. The number scanner
// relies on the -1 to find where a number ends.
int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// Decodes and checks the whole request before it touches the machine, so a bad digit in the last
// byte leaves memory unchanged. The data must fit in one region; a write is not split across two.
void cmd_write_mem(const Context& c, std::string_view line, std::string& reply) {
  if (c.bus == nullptr) return set_error(reply, "bus unavailable");
  const auto addr = scan_unsigned(line, "addr");
  const auto hex = scan_string(line, "hex");
  if (!addr || !hex || hex->empty() || hex->size() % 2 != 0) {
    return set_error(reply, "missing addr/hex");
  }
  // Two digits make one byte, high nibble first, so "0aFF" becomes 0x0A 0xFF. The even, non-zero
  // length checked above keeps both indexes inside the string.
  std::vector<uint8_t> bytes(hex->size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const int hi = hex_value((*hex)[2 * i]);
    const int lo = hex_value((*hex)[2 * i + 1]);
    if (hi < 0 || lo < 0) return set_error(reply, "missing addr/hex");
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  const Region* target = nullptr;
  for (const Region& r : kWritable) {
    // addr .. addr + n - 1 inside [base, base + size), computed without overflow.
    if (*addr >= r.base && *addr - r.base < r.size && bytes.size() <= r.size - (*addr - r.base)) {
      target = &r;
    }
  }
  if (target == nullptr) return set_error(reply, "address range is not RAM/palette/VRAM/OAM");
  with_machine(c, reply, [&] {
    std::memcpy(target->data(*c.bus) + (*addr - target->base), bytes.data(), bytes.size());
    // The copy goes straight into the host arrays, past the bus's write functions, so the bus must
    // be told afterwards. Both notices are given whichever region was written.
    c.bus->picture_memory_replaced();
    c.bus->work_ram_replaced();
    appendf(reply, "{\"ok\":true,\"addr\":%llu,\"len\":%zu}", static_cast<ull>(*addr),
            bytes.size());
  });
}

// ---------------------------------------------------------------------------
// Machine state

void cmd_set_keyinput(const Context& c, std::string_view line, std::string& reply) {
  if (c.bus == nullptr) return set_error(reply, "bus unavailable");
  const auto value = scan_unsigned(line, "value");
  if (!value) return set_error(reply, "missing value");
  with_machine(c, reply, [&] {
    // Same ten-bit mask as in cmd_run_frames, but without running any frames.
    c.bus->io.set_keyinput(static_cast<uint16_t>(*value & 0x3FF));
    reply = "{\"ok\":true}";
  });
}

void cmd_set_break_pc(const Context& c, std::string_view line, std::string& reply) {
  const auto value = scan_unsigned(line, "value");
  if (!value) return set_error(reply, "missing value");
  with_machine(c, reply, [&] {
    g_runtime_break_pc = static_cast<uint32_t>(*value);
    reply = "{\"ok\":true}";
  });
}

void cmd_symbol(const Context& c, std::string_view line, std::string& reply) {
  const auto addr = scan_unsigned(line, "addr");
  if (!addr) return set_error(reply, "missing addr");
  with_machine(c, reply, [&] {
    // The lookups work on 32-bit guest addresses, while the reply repeats the number as it was
    // sent.
    const uint32_t a = static_cast<uint32_t>(*addr);
    uint32_t offset = 0;
    uint32_t data_offset = 0;
    const char* name = gba_symbol_lookup(a, &offset);
    const char* data_name = gba_data_symbol_lookup(a, &data_offset);
    // Each part carries a name value together with the offset field that follows it, so the final
    // format string needs no case for a missing name. A missing one becomes null with offset 0.
    char code_part[128];
    char data_part[128];
    if (name != nullptr) {
      std::snprintf(code_part, sizeof code_part, "\"%s\",\"offset\":%u", name, offset);
    } else {
      std::snprintf(code_part, sizeof code_part, "null,\"offset\":0");
    }
    if (data_name != nullptr) {
      std::snprintf(data_part, sizeof data_part, "\"%s\",\"data_offset\":%u", data_name,
                    data_offset);
    } else {
      std::snprintf(data_part, sizeof data_part, "null,\"data_offset\":0");
    }
    // Large enough for both parts at 127 characters, a 20-digit address and about 40 characters of
    // fixed text, 314 in total.
    char whole[384];
    std::snprintf(whole, sizeof whole, "{\"ok\":true,\"addr\":%llu,\"name\":%s,\"data_name\":%s}",
                  static_cast<ull>(*addr), code_part, data_part);
    reply = whole;
  });
}

void cmd_registers(const Context& c, std::string_view, std::string& reply) {
  if (!has_cpu(c)) return set_error(reply, "cpu unavailable");
  with_machine(c, reply, [&] {
    reply = "{\"ok\":true";
    append_registers(reply, c);
    reply += '}';
  });
}

void cmd_counters(const Context& c, std::string_view, std::string& reply) {
  with_machine(c, reply, [&] {
    // Appending is enough because dispatch_command hands over an empty reply. "sync_frames" is the
    // session's own counter and shows 0 when unset, where the "frame" field of other commands
    // would fall back to the picture unit.
    appendf(reply,
            "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,"
            "\"halt_steps\":%llu,\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,"
            "\"last_step_cycles\":%u,\"sync_frames\":%llu}",
            static_cast<ull>(value_or_zero(c.steps)),
            static_cast<ull>(value_or_zero(c.irq_entries)),
            static_cast<ull>(value_or_zero(c.swi_entries)),
            static_cast<ull>(value_or_zero(c.halt_steps)),
            static_cast<ull>(value_or_zero(c.vblank_irqs_raised)),
            static_cast<ull>(value_or_zero(c.cycles_elapsed)),
            c.last_step_cycles != nullptr ? *c.last_step_cycles : 0u,
            static_cast<ull>(value_or_zero(c.sync_frames)));
  });
}

void cmd_misses(const Context& c, std::string_view, std::string& reply) {
  if (!c.misses_query) return set_error(reply, "misses_query callback not wired");
  // The callback supplies the complete JSON reply, not just a value to be placed in one.
  with_machine(c, reply, [&] { reply = c.misses_query(); });
}

// The non-empty "path" of a state command, or an error reply.
std::optional<std::string> path_param(std::string_view line, std::string& reply) {
  // An empty optional means the error is already in the reply, and the caller just returns.
  auto path = scan_string(line, "path");
  if (!path || path->empty()) {
    set_error(reply, "missing path");
    return std::nullopt;
  }
  return path;
}

void cmd_savestate_save(const Context& c, std::string_view line, std::string& reply) {
  if (!c.savestate_save) return set_error(reply, "savestate_save callback not wired");
  const auto path = path_param(line, reply);
  if (!path) return;
  std::string error;
  // The callback is called directly, not through with_machine. Its own message is preferred, with
  // a generic one when it leaves the text empty.
  if (!c.savestate_save(*path, error)) {
    return set_error(reply, error.empty() ? "savestate_save failed" : error);
  }
  // scan_string has removed the escapes from the path, so it must be escaped again before it goes
  // back into JSON.
  reply = "{\"ok\":true,\"saved\":\"" + json_escaped(*path) + "\"}";
}

void cmd_fp_save(const Context& c, std::string_view line, std::string& reply) {
  if (!c.fp_save)
    return set_error(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
  const auto path = path_param(line, reply);
  if (!path) return;
  with_machine(c, reply, [&] { appendf(reply, "{\"ok\":true,\"count\":%u}", c.fp_save(*path)); });
}

void cmd_savestate_load(const Context& c, std::string_view line, std::string& reply) {
  if (!c.savestate_load) return set_error(reply, "savestate_load callback not wired");
  const auto path = path_param(line, reply);
  if (!path) return;
  std::string error;
  if (!c.savestate_load(*path, error)) {
    return set_error(reply, error.empty() ? "savestate_load failed" : error);
  }
  // Read after the load, so the reply shows where the restored machine stands and not where the
  // old one stopped.
  with_machine(c, reply, [&] {
    appendf(reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", program_counter(c),
            static_cast<ull>(frame_number(c)));
  });
}

// ---------------------------------------------------------------------------
// Cartridge mapper and sound driver

bool need_bus(const Context& c, std::string& reply) {
  // On false the error is already in the reply. Used by the commands that touch only the bus or
  // devices reached through it.
  if (c.bus != nullptr) return true;
  set_error(reply, "bus unavailable");
  return false;
}

void cmd_matrix_state(const Context& c, std::string_view, std::string& reply) {
  if (!need_bus(c, reply)) return;
  with_machine(c, reply, [&] {
    const gba::GbaMatrixMemory& m = c.bus->matrix;
    appendf(reply,
            "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,"
            "\"size\":%u,\"commands\":%u,\"mappings\":[",
            m.enabled ? "true" : "false", m.cmd, m.paddr, m.vaddr, m.size, m.remap_count);
    // The mapper has 16 slots, listed by index; a slot's position in the array is its number.
    append_list(reply, m.slots, 16, [&](uint32_t slot) { appendf(reply, "%u", slot); });
    reply += "]}";
  });
}

void cmd_m4a_dump(const Context& c, std::string_view, std::string& reply) {
  if (!need_bus(c, reply)) return;
  // The dump function writes into the reply itself, so nothing is added around its text.
  with_machine(c, reply, [&] { gba::mp2k_dump_live(*c.bus, reply); });
}

void cmd_m4a_detect(const Context& c, std::string_view, std::string& reply) {
  if (!need_bus(c, reply)) return;
  with_machine(c, reply, [&] {
    // Scans the ROM image, not guest memory. Finding no match is a success with an empty list.
    const std::vector<gba::Mp2kSig> sigs = gba::mp2k_detect(c.bus->rom_data, c.bus->rom_size);
    reply = "{\"ok\":true,\"sigs\":[";
    append_list(reply, sigs.data(), sigs.size(), [&](const gba::Mp2kSig& s) {
      appendf(reply, "{\"sound_main_off\":%llu,\"sound_main_ram\":%u}",
              static_cast<ull>(s.sound_main_off), s.sound_main_ram);
    });
    reply += "]}";
  });
}

// ---------------------------------------------------------------------------
// Picture unit

bool need_ppu(const Context& c, std::string& reply) {
  // Both pointers are required, since the picture commands read registers or picture memory
  // through the bus as well as the picture unit's own state.
  if (c.bus != nullptr && c.ppu != nullptr) return true;
  set_error(reply, "ppu unavailable");
  return false;
}

void cmd_ppu_state(const Context& c, std::string_view, std::string& reply) {
  if (!need_ppu(c, reply)) return;
  with_machine(c, reply, [&] {
    // Line ends and HBlanks nothing hears may still lie in the pending
    // cycles: run the devices over them first, counting no disturbance, so
    // VCOUNT and DISPSTAT stand where a guest read would find them.
    if (velantric::g_active_bus == c.bus) velantric::settle_pending_for_save();
    gba::GbaIo& io = c.bus->io;
    // Adds a comma before the key, so the opening "ok" field must be written before the first
    // call.
    auto put = [&](const char* key, uint64_t value) {
      appendf(reply, ",\"%s\":%llu", key, static_cast<ull>(value));
    };
    auto reg = [&](const char* key, uint32_t offset) { put(key, io.read16(offset)); };
    auto reg32 = [&](const char* key, uint32_t offset) {
      // Joins two 16-bit registers, low half at the lower offset: 0x5678 and 0x1234 give
      // 0x12345678. Widening before the shift keeps the high half out of signed int arithmetic.
      // The result is printed unsigned, so a negative reference point shows up as a large number.
      put(key, uint32_t{io.read16(offset)} | uint32_t{io.read16(offset + 2)} << 16);
    };
    reply = "{\"ok\":true";
    put("frame", c.ppu->frame_counter);
    reg("dispcnt", 0x00);
    reg("dispstat", 0x04);
    reg("vcount", 0x06);
    // Control registers lie 2 bytes apart, scroll registers in pairs 4 bytes apart. Background 2
    // therefore reads 0x0C, 0x18 and 0x1A.
    for (int bg = 0; bg < 4; ++bg) {
      char key[16];
      std::snprintf(key, sizeof key, "bg%dcnt", bg);
      reg(key, 0x08 + 2 * bg);
      std::snprintf(key, sizeof key, "bg%dhofs", bg);
      reg(key, 0x10 + 4 * bg);
      std::snprintf(key, sizeof key, "bg%dvofs", bg);
      reg(key, 0x12 + 4 * bg);
    }
    reg("bg2pa", 0x20);
    reg("bg2pb", 0x22);
    reg("bg2pc", 0x24);
    reg("bg2pd", 0x26);
    reg32("bg2x", 0x28);
    reg32("bg2y", 0x2C);
    reg("bg3pa", 0x30);
    reg("bg3pb", 0x32);
    reg("bg3pc", 0x34);
    reg("bg3pd", 0x36);
    reg32("bg3x", 0x38);
    reg32("bg3y", 0x3C);
    const std::pair<const char*, uint32_t> tail[] = {
        {"win0h", 0x40},  {"win1h", 0x42},  {"win0v", 0x44},  {"win1v", 0x46},    {"winin", 0x48},
        {"winout", 0x4A}, {"mosaic", 0x4C}, {"bldcnt", 0x50}, {"bldalpha", 0x52}, {"bldy", 0x54}};
    for (const auto& [key, offset] : tail) reg(key, offset);
    reply += '}';
  });
}

// Shared by both screenshot commands. With `presentation` set it prefers the latched
// high-resolution frame and adds fields about it; otherwise, or when no such frame is ready, it
// sends the picture at native size.
void screenshot(const Context& c, std::string& reply, bool presentation) {
  if (!need_ppu(c, reply)) return;
  with_machine(c, reply, [&] {
    const gba::GbaHighResolutionFrame* hd =
        presentation ? c.ppu->high_resolution_frame.get() : nullptr;
    const bool high = hd != nullptr && hd->latched_valid() && hd->latched_frame() != nullptr;
    uint32_t w = c.ppu->width();
    uint32_t h = c.ppu->height();
    // Declared outside the branch because `pixels` points into it until the hex has been written;
    // a vector local to the branch would leave the pointer dangling.
    std::vector<uint8_t> native;
    const uint8_t* pixels = nullptr;
    if (high) {
      // The high-resolution frame reports its unscaled size, so both sides are multiplied: 240 by
      // 160 at scale 4 is sent as 960 by 640.
      w = hd->width() * hd->scale();
      h = hd->height() * hd->scale();
      pixels = hd->latched_frame();
    } else {
      native = current_picture(*c.bus, *c.ppu);
      pixels = native.data();
    }
    reply.clear();
    appendf(reply, "{\"ok\":true,\"w\":%u,\"h\":%u", w, h);
    if (presentation) {
      // Looked up again without the latched test, so the counters are reported even when the
      // picture sent is the native one at scale 1.
      const gba::GbaHighResolutionFrame* any = c.ppu->high_resolution_frame.get();
      appendf(reply, ",\"scale\":%u,\"affine_lines\":%llu,\"samples\":%llu",
              high ? hd->scale() : 1u, static_cast<ull>(any != nullptr ? any->affine_lines : 0),
              static_cast<ull>(any != nullptr ? any->samples : 0));
    }
    reply += ",\"data\":\"";
    // Three bytes per pixel. A 240 by 160 picture is 115200 bytes, or 230400 hex digits. Starting
    // the product with size_t keeps the multiplication from being done in 32 bits.
    append_hex(reply, pixels, size_t{w} * h * 3);
    reply += "\"}";
  });
}

void cmd_presentation_screenshot(const Context& c, std::string_view, std::string& reply) {
  screenshot(c, reply, true);
}

void cmd_screenshot(const Context& c, std::string_view, std::string& reply) {
  screenshot(c, reply, false);
}

// ---------------------------------------------------------------------------
// Sound unit

void cmd_audio_samples(const Context& c, std::string_view line, std::string& reply) {
  if (!need_bus(c, reply)) return;
  const uint64_t count = count_param(line, {"max", "count", "samples"}, 4096, 16384);
  with_machine(c, reply, [&] {
    gba::GbaAudio& audio = c.bus->audio;
    std::vector<int16_t> samples(static_cast<size_t>(count));
    // Draining takes samples out of the audio unit's queue, so this command affects what later
    // readers find there; cmd_audio_cap offers a view that does not. A count of 0 skips the call,
    // as the vector has no storage to pass.
    const size_t drained = count != 0 ? audio.drain_samples(samples.data(), samples.size()) : 0;
    appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":",
            audio_rate(audio), static_cast<ull>(drained),
            static_cast<ull>(audio.samples_generated()));
    append_samples_hex(reply, samples, drained, [](int16_t s) { return s; });
    reply += '}';
  });
}

// Reads recent samples from the capture ring, addressed by their running number since the start,
// with one hex string per sound source. The ring is accessed through a const reference, so a
// client can ask for the same stretch again.
void cmd_audio_cap(const Context& c, std::string_view line, std::string& reply) {
  if (!need_bus(c, reply)) return;
  constexpr uint64_t kRing = gba::GbaAudio::kCaptureSize;
  const uint64_t count = count_param(line, {"count", "max"}, 8192, kRing);
  const auto start_param = scan_unsigned(line, "start");
  with_machine(c, reply, [&] {
    const gba::GbaAudio& audio = c.bus->audio;
    const uint64_t head = audio.samples_generated();
    const uint64_t oldest = head < kRing ? 0 : head - kRing;
    // Without "start" the newest samples are chosen: with head at 10000 and a count of 8192,
    // reading begins at 1808. If fewer than that exist, it begins at the oldest one held. The
    // count is capped at the ring size, so the default does not reach behind the ring.
    const uint64_t start = start_param ? *start_param : count < head ? head - count : oldest;
    using Cap = gba::GbaAudio::CapSample;
    std::vector<Cap> caps(static_cast<size_t>(count));
    // Passed by reference, so the query can report a different first sample. Starting it at
    // `start` gives the reply a sensible value when a count of 0 skips the query.
    uint64_t first = start;
    const size_t got = count != 0 ? audio.query_capture(start, caps.size(), caps.data(), first) : 0;
    appendf(reply,
            "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu",
            audio_rate(audio), static_cast<ull>(got), static_cast<ull>(first),
            static_cast<ull>(head), static_cast<ull>(oldest));
    const std::pair<const char*, int16_t Cap::*> taps[] = {
        {"mixed", &Cap::mixed},      {"ch1", &Cap::ch1}, {"ch2", &Cap::ch2},
        {"ch3", &Cap::ch3},          {"ch4", &Cap::ch4}, {"direct_a", &Cap::direct_a},
        {"direct_b", &Cap::direct_b}};
    for (const auto& [key, tap] : taps) {
      appendf(reply, ",\"%s\":", key);
      // The init-capture copies the member pointer, because a structured binding cannot be
      // captured by name before C++20. The same `got` entries are walked once per source, so the
      // strings have equal length and line up sample by sample.
      append_samples_hex(reply, caps, got, [tap = tap](const Cap& s) { return s.*tap; });
    }
    reply += '}';
  });
}

void cmd_audio_state(const Context& c, std::string_view, std::string& reply) {
  if (!need_bus(c, reply)) return;
  with_machine(c, reply, [&] {
    gba::GbaAudio& audio = c.bus->audio;
    gba::GbaIo& io = c.bus->io;
    const uint32_t rate = audio_rate(audio);
    appendf(reply,
            "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,"
            "\"cycles_per_sample\":%u,\"samples_per_event\":%u,\"cycle_accumulator\":%u,"
            "\"cycles_until_event\":%u",
            rate, static_cast<ull>(audio.samples_generated()), unsigned{io.read16(0x88)},
            rate != 0 ? gba::GbaAudio::kCpuHz / rate : 0u, audio.samples_per_event(),
            audio.cycle_accumulator(), audio.cycles_until_next_sample_event());
    // Both FIFOs are dumped raw, with 16 slots in storage order and not in playing order; "read",
    // "write" and "count" tell which slots are in use.
    for (uint32_t fifo = 0; fifo < 2; ++fifo) {
      const gba::GbaAudio::FifoDebugState s = audio.debug_fifo_state(fifo);
      appendf(reply,
              ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,"
              "\"bytes_remaining\":%u,\"samples\":[",
              fifo == 0 ? "fifo_a" : "fifo_b", unsigned{s.write_index}, unsigned{s.read_index},
              unsigned{s.count}, s.current_word, unsigned{s.bytes_left});
      append_list(reply, s.slots, 16, [&](int8_t v) { appendf(reply, "%d", int{v}); });
      reply += "]}";
    }
    // DMA channels 1 and 2 are the ones that can feed the GBA's sound FIFOs, so the other channels
    // are left out.
    for (int ch = 1; ch <= 2; ++ch) {
      appendf(reply,
              ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}", ch,
              io.dma_src[ch], io.dma_dst[ch], static_cast<ull>(io.dma_transfers[ch]),
              static_cast<ull>(io.dma_units[ch]));
    }
    reply += '}';
  });
}

void cmd_audio_trace(const Context& c, std::string_view line, std::string& reply) {
  if (!need_bus(c, reply)) return;
  const uint64_t count = count_param(line, {"max", "count"}, 128, gba::GbaAudio::kTraceSize);
  with_machine(c, reply, [&] {
    const gba::GbaAudio& audio = c.bus->audio;
    const uint64_t total = audio.debug_trace_count();
    // Entries are numbered from the start of tracing. With 300 recorded and 128 wanted, entries
    // 172 to 299 are sent, oldest first; with 50 recorded, 0 to 49. The cap at kTraceSize keeps
    // the request within what the trace can hold.
    const uint64_t m = std::min(count, total);
    appendf(reply, "{\"ok\":true,\"enabled\":%s,\"entries\":[",
            audio.debug_fifo_trace_enabled() ? "true" : "false");
    for (uint64_t i = total - m; i < total; ++i) {
      const gba::GbaAudio::FifoTrace t = audio.debug_trace_entry(static_cast<size_t>(i));
      if (i != total - m) reply += ',';
      appendf(reply,
              "{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,"
              "\"remaining\":%u,\"sample\":%d}",
              static_cast<ull>(t.base), unsigned{t.fifo}, t.until, t.start, t.slots,
              unsigned{t.count}, unsigned{t.remaining}, int{t.sample});
    }
    reply += "]}";
  });
}

// ---------------------------------------------------------------------------
// Runtime rings

void cmd_runtime_trace(const Context& c, std::string_view line, std::string& reply) {
  if (!c.runtime_trace) return set_error(reply, "runtime trace unavailable");
  const uint64_t count = count_param(line, {"max", "count"}, 128, velantric::trace::kTraceCapacity);
  with_machine(c, reply, [&] {
    std::vector<RuntimeTraceEntry> entries(static_cast<size_t>(count), RuntimeTraceEntry{});
    // The callback's return value is limited to the buffer size before it is used as a length, so
    // a larger total cannot make the list run past the vector.
    const uint32_t got =
        std::min<uint32_t>(c.runtime_trace(entries.data(), static_cast<uint32_t>(count)),
                           static_cast<uint32_t>(count));
    appendf(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[",
            g_runtime_trace_enabled != 0 ? "true" : "false", got);
    append_list(reply, entries.data(), got, [&](const RuntimeTraceEntry& e) {
      // Three keys differ from the field names: "addr" is `target`, "r13" is `sp` and "r14" is
      // `lr`. The arguments must stay in the order of the format string.
      appendf(reply,
              "{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,"
              "\"value\":%u,\"aux\":%u,\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,"
              "\"r5\":%u,\"r12\":%u,\"r13\":%u,\"r14\":%u}",
              e.seq, static_cast<ull>(e.cycles), e.kind, e.pc, e.cpsr, e.target, e.value, e.aux,
              e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    });
    reply += "]}";
  });
}

// Lists the cycle stamps recorded for one program counter value. "armed" tells whether instruction
// tracing is switched on, which helps to interpret an empty list.
void cmd_cyc_anchor(const Context& c, std::string_view line, std::string& reply) {
  const auto pc = scan_unsigned(line, "pc");
  if (!pc) return set_error(reply, "missing pc");
  const uint64_t count = count_param(line, {"hits", "count", "max"}, 256, 65536);
  with_machine(c, reply, [&] {
    std::vector<uint64_t> stamps(static_cast<size_t>(count));
    // The query is skipped for a count of 0, and its result is limited to the buffer as in
    // cmd_runtime_trace.
    const uint32_t got = std::min<uint32_t>(
        count != 0 ? runtime_fp_query_pc(static_cast<uint32_t>(*pc), static_cast<uint32_t>(count),
                                         stamps.data())
                   : 0,
        static_cast<uint32_t>(count));
    appendf(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[",
            static_cast<ull>(*pc), g_runtime_insn_trace != 0 ? 1u : 0u, runtime_fp_count(), got);
    append_list(reply, stamps.data(), got,
                [&](uint64_t s) { appendf(reply, "%llu", static_cast<ull>(s)); });
    reply += "]}";
  });
}

void cmd_irq_cap(const Context& c, std::string_view line, std::string& reply) {
  const uint64_t count = count_param(line, {"count", "max"}, 256, 65536);
  with_machine(c, reply, [&] {
    std::vector<RuntimeIrqLogEntry> log(static_cast<size_t>(count), RuntimeIrqLogEntry{});
    const uint32_t got = std::min<uint32_t>(
        count != 0 ? runtime_irq_log_copy_recent(log.data(), static_cast<uint32_t>(count)) : 0,
        static_cast<uint32_t>(count));
    // "total" comes from the log's own counter, "count" is the number of entries in this reply; a
    // client can compare them to see whether it received everything.
    appendf(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", runtime_irq_log_count(),
            got);
    append_list(reply, log.data(), got, [&](const RuntimeIrqLogEntry& e) {
      appendf(reply, "{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}",
              static_cast<ull>(e.cycles), e.src, e.ret, e.cpsr, e.from_halt);
    });
    reply += "]}";
  });
}

void cmd_mmio_cap(const Context& c, std::string_view line, std::string& reply) {
  const uint64_t count = count_param(line, {"count", "max"}, 4096, 65536);
  const auto start_param = scan_unsigned(line, "start");
  with_machine(c, reply, [&] {
    const uint64_t total = gba::gba_mmio_cap_total();
    const uint64_t oldest = gba::gba_mmio_cap_oldest();
    // Same choice of start as in cmd_audio_cap: an explicit number, else the newest `count`
    // entries, else the oldest one still held.
    const uint64_t start = start_param ? *start_param : count < total ? total - count : oldest;
    std::vector<gba::MmioCapEntry> entries(static_cast<size_t>(count));
    uint64_t first = start;
    // `first` may be moved by the query and is reported beside "oldest", so that a client reading
    // in pieces can notice a gap.
    const uint64_t got = std::min(
        count != 0 ? gba::gba_mmio_cap_query(start, count, entries.data(), first) : 0, count);
    appendf(reply,
            "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,"
            "\"count\":%llu,\"entries\":[",
            gba::gba_mmio_cap_enabled() ? "true" : "false", static_cast<ull>(total),
            static_cast<ull>(oldest), static_cast<ull>(first), static_cast<ull>(got));
    append_list(reply, entries.data(), static_cast<size_t>(got), [&](const gba::MmioCapEntry& e) {
      appendf(reply, "{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}",
              static_cast<ull>(e.cycle), static_cast<ull>(e.addr), static_cast<ull>(e.value),
              e.size, static_cast<ull>(e.pc));
    });
    reply += "]}";
  });
}

// ---------------------------------------------------------------------------
// Memory fingerprint: FNV-1a over each memory, from its own offset basis.

constexpr uint64_t kFnvBasis = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

uint64_t fnv_bytes(uint64_t hash, const uint8_t* data, size_t size) {
  // XOR comes before the multiplication, which is what makes this FNV-1a and not FNV-1. The
  // product wraps modulo 2^64, as the algorithm intends. Passing an earlier result as `hash`
  // continues it over more data.
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * kFnvPrime;
  return hash;
}

uint64_t fnv_word(uint64_t hash, uint64_t word) {
  // Feeds the low byte first by shifting, so the result does not depend on the host's byte order.
  for (int i = 0; i < 8; ++i) hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * kFnvPrime;
  return hash;
}

void cmd_state_hash(const Context& c, std::string_view, std::string& reply) {
  if (!need_bus(c, reply)) return;
  with_machine(c, reply, [&] {
    gba::GbaBus& b = *c.bus;
    // The memories are hashed separately so that two differing machines can be narrowed down to
    // one memory. The order of the parts enters the combined hash, so changing it makes new values
    // incomparable with stored ones.
    const uint64_t parts[5] = {fnv_bytes(kFnvBasis, b.iwram, gba::GbaBus::kIwramSize),
                               fnv_bytes(kFnvBasis, b.ewram, gba::GbaBus::kEwramSize),
                               fnv_bytes(kFnvBasis, b.vram, gba::GbaBus::kVramSize),
                               fnv_bytes(kFnvBasis, b.palette, gba::GbaBus::kPaletteSize),
                               fnv_bytes(kFnvBasis, b.oam, gba::GbaBus::kOamSize)};
    uint64_t hash = kFnvBasis;
    for (uint64_t part : parts) hash = fnv_word(hash, part);
    // The cycle count is mixed in as well, so equal memories at different times give different
    // combined hashes while the separate ones still match. CPU and I/O registers are not covered.
    hash = fnv_word(hash, g_runtime_cycles);
    appendf(reply,
            "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\","
            "\"vram\":\"%016llx\",\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
            static_cast<ull>(g_runtime_cycles), static_cast<ull>(parts[0]),
            static_cast<ull>(parts[1]), static_cast<ull>(parts[2]), static_cast<ull>(parts[3]),
            static_cast<ull>(parts[4]), static_cast<ull>(hash));
  });
}

// ---------------------------------------------------------------------------
// Selection

using Handler = void (*)(const Context&, std::string_view, std::string&);

// Pairs a quoted word with its handler. The quotes are part of the match: "step" with its closing
// quote is not found inside "step_inst" or "step_to_vblank", so those need no special order.
struct Command {
  std::string_view word;  // with its double quotes
  Handler handler;
};

// In the order lines are matched: a line naming two commands gets the first.
constexpr Command kCommands[] = {
    {"\"ping\"", cmd_ping},
    {"\"run_frames\"", cmd_run_frames},
    {"\"frame\"", cmd_frame},
    {"\"step_inst\"", cmd_step_inst},
    {"\"step\"", cmd_step},
    {"\"step_to_vblank\"", cmd_step},
    {"\"continue\"", cmd_resume},
    {"\"resume\"", cmd_resume},
    {"\"pause\"", cmd_pause},
    {"\"run_status\"", cmd_run_status},
    {"\"read_oam\"", cmd_read_oam},
    {"\"read_pal\"", cmd_read_pal},
    {"\"read_vram\"", cmd_read_vram},
    {"\"read_iwram\"", cmd_read_iwram},
    {"\"write_mem\"", cmd_write_mem},
    {"\"read_ewram\"", cmd_read_ewram},
    {"\"read_io\"", cmd_read_io},
    {"\"matrix_state\"", cmd_matrix_state},
    {"\"m4a_dump\"", cmd_m4a_dump},
    {"\"m4a_detect\"", cmd_m4a_detect},
    {"\"set_keyinput\"", cmd_set_keyinput},
    {"\"set_break_pc\"", cmd_set_break_pc},
    {"\"symbol\"", cmd_symbol},
    {"\"ppu_state\"", cmd_ppu_state},
    {"\"presentation_screenshot\"", cmd_presentation_screenshot},
    {"\"screenshot\"", cmd_screenshot},
    {"\"audio_samples\"", cmd_audio_samples},
    {"\"audio_cap\"", cmd_audio_cap},
    {"\"audio_state\"", cmd_audio_state},
    {"\"audio_trace\"", cmd_audio_trace},
    {"\"runtime_trace\"", cmd_runtime_trace},
    {"\"cyc_anchor\"", cmd_cyc_anchor},
    {"\"irq_cap\"", cmd_irq_cap},
    {"\"mmio_cap\"", cmd_mmio_cap},
    {"\"state_hash\"", cmd_state_hash},
    {"\"registers\"", cmd_registers},
    {"\"counters\"", cmd_counters},
    {"\"misses\"", cmd_misses},
    {"\"savestate_save\"", cmd_savestate_save},
    {"\"fp_save\"", cmd_fp_save},
    {"\"savestate_load\"", cmd_savestate_load},
    {"\"quit\"", cmd_quit},
};

bool contains(std::string_view line, std::string_view word) {
  return line.find(word) != std::string_view::npos;
}

// Position just after the first quoted `key` and its colon, or npos.
size_t value_start(std::string_view line, std::string_view key) {
  // Quoting the key keeps "n" from matching the end of "len". Just the first occurrence in the
  // line is considered, and the colon is searched for after it, so spaces between the two do no
  // harm.
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  const size_t at = line.find(quoted);
  if (at == std::string_view::npos) return std::string_view::npos;
  const size_t colon = line.find(':', at + quoted.size());
  return colon == std::string_view::npos ? colon : colon + 1;
}

// The length of the well-formed UTF-8 sequence `text` starts with (no
// overlong forms, surrogates or code points past U+10FFFF), 0 when it does
// not start with one.
size_t utf8_sequence_length(std::string_view text) {
  // Reads the first byte unchecked, so the text must not be empty. The unsigned cast matters
  // because char may be signed, which would make the range tests fail for bytes from 0x80.
  const auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Below 0xA0 the sequence would encode a value under U+0800, which fits in two bytes. The next
    // line stops before the surrogates, which start at U+D800 (ED A0 80).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // Below 0x90 the value would fit in three bytes; above 0x8F after a lead of 0xF4 it would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first so that a sequence cut off at the end of the text is refused
  // before its second byte is read. E2 82 AC passes and returns 3; E2 82 alone returns 0.
  if (text.size() < length || at(1) < low || at(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

// Skips spaces and quotes before the number, so 16, "16" and "0x10" give the same value. Reading
// stops at the first character that is not a digit. Without a digit, as in -5, there is no value.
// On overflow the value is kept modulo 2^64 and `wrapped`, if given, is set to true; it is left
// untouched when nothing is returned.
std::optional<uint64_t> scan_unsigned_wrapping(std::string_view line, std::string_view key,
                                               bool* wrapped) {
  size_t i = value_start(line, key);
  if (i == std::string_view::npos) return std::nullopt;
  while (i < line.size() && (line[i] == ' ' || line[i] == '"')) ++i;
  uint64_t value = 0;
  bool over = false;
  const auto add_digit = [&](uint64_t base, int digit) {
    // Tests before multiplying, and stays set once true. In decimal, 1844674407370955161 followed
    // by 5 is exactly the 64-bit maximum and passes; followed by 6 the bound drops by one and the
    // overflow is noted.
    over = over || value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base;
    value = value * base + static_cast<uint64_t>(digit);
  };
  // The prefix counts only with a hex digit behind it. A bare "0x" goes to the decimal branch and
  // reads as 0.
  if (i + 2 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X') &&
      hex_value(line[i + 2]) >= 0) {
    for (i += 2; i < line.size() && hex_value(line[i]) >= 0; ++i) add_digit(16, hex_value(line[i]));
  } else {
    if (i >= line.size() || line[i] < '0' || line[i] > '9') return std::nullopt;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) add_digit(10, line[i] - '0');
  }
  if (wrapped != nullptr) *wrapped = over;
  return value;
}

std::optional<uint64_t> scan_unsigned(std::string_view line, std::string_view key) {
  return scan_unsigned_wrapping(line, key, nullptr);
}

// Returns the text between the quotes with the escaping backslashes removed. A value that is not a
// string, or whose closing quote is missing, gives nothing; an empty string is a valid result, so
// callers that need text test for it.
std::optional<std::string> scan_string(std::string_view line, std::string_view key) {
  size_t i = value_start(line, key);
  if (i == std::string_view::npos) return std::nullopt;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  std::string value;
  for (++i; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\') {
      if (++i >= line.size()) break;
    }
    value += line[i];
  }
  return std::nullopt;
}

std::string json_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char ch = text[i];
    const auto byte = static_cast<unsigned char>(ch);
    // Well-formed multi-byte characters are copied whole. A byte that starts none falls through
    // and is escaped alone, so scanning resumes at the very next byte and the output stays valid
    // UTF-8.
    if (byte >= 0x80) {
      const size_t length = utf8_sequence_length(text.substr(i));
      if (length != 0) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    ++i;
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (byte < 0x20 || byte >= 0x80) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out += ch;
    }
  }
  return out;
}

// Produces one reply per line and sets `quit` only for the quit command; it does not clear the
// flag, so the caller must initialise it.
void dispatch_command(const TcpDebugServer::Context& context, std::string_view line,
                      std::string& reply, bool& quit) {
  reply.clear();
  if (context.extension) {
    std::string handled;
    // The extension comes first and can therefore take over built-in commands. It writes to its
    // own string, so whatever it leaves there when it declines does not reach the handlers that
    // append to the reply.
    if (context.extension(std::string(line), handled)) {
      reply = std::move(handled);
      return;
    }
  }
  // The bare word is accepted without JSON around it; the table below matches quoted words only.
  if (line == "ping") return cmd_ping(context, line, reply);
  const bool emu_key = contains(line, "\"emu_");
  for (const Command& command : kCommands) {
    if (!contains(line, command.word)) continue;
    // A line with a quoted word starting with emu_ may use "frame" as a field of its own, so that
    // match is passed over and the search goes on. If nothing else matches, the line ends as an
    // unknown command.
    if (emu_key && command.handler == cmd_frame) continue;
    command.handler(context, line, reply);
    if (command.handler == cmd_quit) quit = true;
    return;
  }
  set_error(reply, "unknown command");
}

}  // namespace velantric::debug
