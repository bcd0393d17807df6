/*
 * Logs guest memory bytes that changed from one frame to the next, turns cheat text into writes
 * repeated on request, and saves captured I/O writes as CSV. MemoryTrace::start must come before
 * frame, which does nothing without an open file. Regions and cheats keep raw pointers into the
 * bus, so the bus must outlive them. Cheats are checked only in parse_cheats; apply_cheats writes
 * through the stored pointers without looking again.
 */
#include "session/memory_watch.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gba/gba_bus.h"
#include "gba/io_diagnostics.h"

namespace velantric {

uint32_t parse_trace_bound(const char* text, uint32_t fallback) {
  if (text == nullptr) return fallback;
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // strtoull would take a minus sign and wrap the result, so a digit is required first: "-1" gives
  // the fallback. Text after the number is ignored, so "12abc" gives 12.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(p, &end, 0);
  if (errno == ERANGE || value > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(value);
}

MemoryTrace::~MemoryTrace() {
  if (file_ != nullptr) std::fclose(file_);
}

// Meant for one call per object, as it neither closes an earlier file nor empties `regions_`.
void MemoryTrace::start(const std::string& path, uint32_t lo, uint32_t hi, gba::GbaBus& bus) {
  file_ = std::fopen(path.c_str(), "w");
  lo_ = lo;
  hi_ = hi;
  const TraceRegion candidates[] = {
      {0x02000000, bus.ewram, sizeof bus.ewram, {}},
      {0x03000000, bus.iwram, sizeof bus.iwram, {}},
      {0x04000000, bus.io.regs, 0x400, {}},
      {0x05000000, bus.palette, sizeof bus.palette, {}},
      {0x06000000, bus.vram, sizeof bus.vram, {}},
      {0x07000000, bus.oam, sizeof bus.oam, {}},
  };
  for (const TraceRegion& c : candidates) {
    // The end is computed in 64 bits and is exclusive, while `hi` is inclusive. For 0x02000010 to
    // 0x0200001F only the first area qualifies. It is then shadowed whole, and frame narrows the
    // output to the bounds.
    if (c.base <= hi && uint64_t{c.base} + c.size > lo) {
      TraceRegion r = c;
      r.shadow.assign(r.size, 0);
      regions_.push_back(std::move(r));
    }
  }
}

void MemoryTrace::frame() {
  if (file_ == nullptr) return;
  for (TraceRegion& r : regions_) {
    for (uint64_t i = 0; i < r.size; ++i) {
      const uint8_t now = r.data[i];
      if (now == r.shadow[i]) continue;
      const uint64_t address = uint64_t{r.base} + i;
      // The copies start as zeros, so without `primed_` the first comparison would log each
      // non-zero byte in range as a change.
      if (primed_ && address >= lo_ && address <= hi_) {
        std::fprintf(file_, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                     static_cast<unsigned long long>(trace_frame_),
                     static_cast<unsigned>(address), r.shadow[i], now);
      }
      // Updated for bytes outside the bounds and on the first pass too, so `old` is the value at
      // the last comparison. A byte changed and restored between two calls leaves no line.
      r.shadow[i] = now;
    }
  }
  primed_ = true;
  // The unlogged first pass counts as frame 0, so the earliest possible line has "f":1.
  ++trace_frame_;
  // Hands each frame's lines to the system now, so they are not lost in the buffer if the process
  // ends abruptly.
  std::fflush(file_);
}

namespace {

// "<hex>" with an optional 0x prefix, fitting 32 bits; moves `*p` past it.
bool read_hex32(const char** p, uint32_t* out) {
  const char* s = *p;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  // Keeps out the blanks and signs that strtoull would accept. On failure `*p` and `*out` are
  // untouched.
  if (!std::isxdigit(static_cast<unsigned char>(*s))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(s, &end, 16);
  if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
  *p = end;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool read_decimal32(const char** p, uint32_t* out) {
  if (!std::isdigit(static_cast<unsigned char>(**p))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(*p, &end, 10);
  if (errno == ERANGE || value > 0xFFFFFFFFull) return false;
  *p = end;
  *out = static_cast<uint32_t>(value);
  return true;
}

// "address:width:value" (text after the value is ignored).
bool parse_cheat_part(const std::string& part, uint32_t* address, uint32_t* width,
                      uint32_t* value) {
  const char* p = part.c_str();
  // Each reader moves `p` to the character after its number, and the chain stops at the first
  // mismatch, so nothing past the terminator is read. "0x02000000:16:1F4" gives that address,
  // width 16 and value 0x1F4; the width is the one decimal field.
  return read_hex32(&p, address) && *p++ == ':' && read_decimal32(&p, width) && *p++ == ':' &&
         read_hex32(&p, value) && (*width == 8 || *width == 16 || *width == 32);
}

// The host byte for a write of `n` bytes at `address` wholly inside EWRAM or
// IWRAM (checked in 64 bits, so no address wraps past the end), or null.
uint8_t* work_ram_target(gba::GbaBus& bus, uint32_t address, uint32_t n) {
  // A 2-byte write at 0x0203FFFF ends at 0x02040001 and is refused, while a single byte there
  // passes.
  const uint64_t end = uint64_t{address} + n;
  if (address >= 0x02000000 && end <= 0x02040000) return &bus.ewram[address - 0x02000000];
  if (address >= 0x03000000 && end <= 0x03008000) return &bus.iwram[address - 0x03000000];
  return nullptr;
}

}  // namespace

std::vector<Cheat> parse_cheats(const std::string& text, gba::GbaBus& bus) {
  std::vector<Cheat> cheats;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    // For the last part `end` is the text size, so this steps past it and ends the loop. A
    // trailing ';' yields one empty part, skipped below.
    start = end + 1;
    if (part.empty()) continue;
    uint32_t address = 0, width = 0, value = 0;
    if (!parse_cheat_part(part, &address, &width, &value)) {
      std::fprintf(stderr, "[velantric:runtime] invalid cheat ignored: %s\n", part.c_str());
      continue;
    }
    uint8_t* target = work_ram_target(bus, address, width / 8);
    if (target == nullptr) {
      std::fprintf(stderr, "[velantric:runtime] cheat outside RAM ignored: %s\n", part.c_str());
      continue;
    }
    cheats.push_back(Cheat{target, width / 8, value, address, &bus.code_marks});
  }
  std::fprintf(stderr, "[velantric:runtime] cheats=ENABLED count=%zu (validation only)\n",
               cheats.size());
  return cheats;
}

void apply_cheats(const std::vector<Cheat>& cheats) {
  for (const Cheat& c : cheats) {
    // Bits above the cheat's width are dropped: 0x1FF at 8 bits writes 0xFF, and 0x1234 at 16 bits
    // writes 0x34, then 0x12.
    for (uint32_t i = 0; i < c.size; ++i) c.target[i] = static_cast<uint8_t>(c.value >> (8 * i));
    // The bytes were stored straight through the host pointer, so the code marks have to be told
    // which guest range changed.
    if (c.marks != nullptr) c.marks->range_written(c.address, c.size);
  }
}

bool write_mmio_dump(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fputs("idx,cycle,pc,addr,value,size\n", f);
  const uint64_t oldest = gba::gba_mmio_cap_oldest();
  const uint64_t total = gba::gba_mmio_cap_total();
  // Entries are fetched in batches of up to 1,024, so memory use does not grow with the capture.
  std::vector<gba::MmioCapEntry> batch(1024);
  for (uint64_t next = oldest; next < total;) {
    uint64_t first = next;
    const uint64_t got = gba::gba_mmio_cap_query(next, batch.size(), batch.data(), first);
    // Without this stop an empty answer would leave `next` unmoved and the loop would never end.
    if (got == 0) break;
    for (uint64_t i = 0; i < got; ++i) {
      const gba::MmioCapEntry& e = batch[i];
      std::fprintf(f, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n",
                   static_cast<unsigned long long>(first + i),
                   static_cast<unsigned long long>(e.cycle), e.pc, e.addr, e.value, e.size);
    }
    // Row numbers and the next position both go by `first`, so they stay matched if the query
    // starts later than asked.
    next = first + got;
  }
  std::fclose(f);
  std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n",
               static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(total),
               path.c_str());
  return true;
}

}  // namespace velantric
