// The finder's records, bounded image reads, code-recognition tests and the
// discovery driver.
#include "selfheal/function_finder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "armv4t/decoder.h"
#include "selfheal/finder_walk.h"

namespace velantric {

using armv4t::Instr;
using armv4t::IrOp;

namespace {

// Worklist entry of `run`.
struct QueuedSeed {
  uint32_t address;
  CpuMode mode;
  bool quiet;
  bool exempt;  // not subject to the function limit
};

// Entries stay in the worklist after they are taken, so the brake measures all that was ever
// queued, not what still waits.
constexpr size_t kWorklistBrake = 2000000;

// A range test on the enum: it relies on the single loads and stores standing together from LDR to
// LDRSH in IrOp.
bool is_single_transfer(IrOp op) {
  return op >= IrOp::LDR && op <= IrOp::LDRSH;
}

}  // namespace

// The static is set on the first call, so a later change of the environment has no effect; a
// variable set to an empty text still counts as present.
bool finder_no_jump_tables() {
  static const bool on = std::getenv("VELANTRIC_NO_JT") != nullptr;
  return on;
}

bool finder_jump_table_report() {
  static const bool on = std::getenv("VELANTRIC_JT_REPORT") != nullptr;
  return on;
}

uint8_t finder_operand_n(const Instr& in) {
  if (is_single_transfer(in.op)) return in.base;
  if (in.op == IrOp::LDM || in.op == IrOp::STM) return in.list_base;
  return in.rn;
}

bool may_clobber_register(const Instr& in, uint8_t reg) {
  // Control leaves the walked code here, so every register counts as changed.
  if (in.is_call || in.op == IrOp::UND || in.op == IrOp::SWI) return true;
  switch (in.op) {
    case IrOp::TST:
    case IrOp::TEQ:
    case IrOp::CMP:
    case IrOp::CMN:
    case IrOp::B:
    case IrOp::BX:
    case IrOp::MSR: return false;
    case IrOp::LDR:
    case IrOp::LDRB:
    case IrOp::LDRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH: return reg == in.rd || (in.writeback && reg == in.base);
    case IrOp::STR:
    case IrOp::STRB:
    case IrOp::STRH: return in.writeback && reg == in.base;
    case IrOp::LDM: {
      // An empty list is treated as loading r15 alone (bit 15, 0x8000), as the ARMv4T core does.
      const uint16_t list = in.reg_list == 0 ? 0x8000 : in.reg_list;
      return (reg < 16 && ((list >> reg) & 1)) || (in.list_writeback && reg == in.list_base);
    }
    case IrOp::STM: return in.list_writeback && reg == in.list_base;
    // The long multiplies write two registers, and the decoded form holds them in rd and rn.
    case IrOp::UMULL:
    case IrOp::UMLAL:
    case IrOp::SMULL:
    case IrOp::SMLAL: return reg == in.rd || reg == in.rn;
    default: return reg == in.rd;
  }
}

// ------------------------------------------------------------ records

FunctionFinder::FunctionFinder(const uint8_t* image_bytes, uint64_t size, uint32_t base)
    : image(image_bytes), image_size(size), base_address(base) {}

FunctionFinder::~FunctionFinder() = default;

void FunctionFinder::add_seed(const FunctionSeed& seed) {
  seeds.push_back(seed);
}

void FunctionFinder::add_data_range(uint32_t start, uint32_t end) {
  data_ranges.push_back(DataRange{start, end});
}

// The lower bound is tested first because the subtraction would wrap below the base. The sum is
// 64-bit: with a base of 0x08000000 and a size of 0x100, four bytes at 0x080000FE give 0xFE + 4 =
// 0x102 and are refused. A zero length at the very end is refused too.
bool FunctionFinder::readable(uint32_t address, uint64_t length) const {
  if (address < base_address) return false;
  const uint64_t offset = address - base_address;
  return offset < image_size && offset + length <= image_size;
}

bool FunctionFinder::can_read_at(uint32_t address, uint32_t length) const {
  return readable(address, length);
}

bool FunctionFinder::in_image(uint32_t address) const {
  return address >= base_address && address - base_address < image_size;
}

// The read functions check no bounds; the caller must have asked can_read_at for the full width
// first.
uint8_t FunctionFinder::read_u8(uint32_t address) const {
  return image[address - base_address];
}

uint16_t FunctionFinder::read_u16(uint32_t address) const {
  const uint8_t* p = image + (address - base_address);
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Built byte by byte in little-endian order, so neither the alignment of the pointer nor the byte
// order of the host matters.
uint32_t FunctionFinder::read_u32(uint32_t address) const {
  const uint8_t* p = image + (address - base_address);
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool FunctionFinder::addr_in_data_range(uint32_t address) const {
  for (const DataRange& r : data_ranges) {
    if (r.start <= address && address < r.end) return true;
  }
  return false;
}

// Leaves a mark only while quiet_collisions is set, and does not clear it again.
void FunctionFinder::record_collision(uint32_t /*address*/) {
  if (quiet_collisions) collision_suppressed = true;
}

// ------------------------------------------------------------ recognition

bool FunctionFinder::looks_like_code(uint32_t address, CpuMode mode, bool strict) const {
  const bool thumb = mode == CpuMode::Thumb;
  const uint32_t w = thumb ? 2 : 4;
  if (address & (w - 1)) return false;
  if (!can_read_at(address, w)) return false;
  if (addr_in_data_range(address)) return false;
  // A strict test decodes up to six instructions in a row, the other form only the first.
  const int n = strict ? 6 : 1;
  for (int i = 0; i < n; ++i) {
    const uint64_t a = static_cast<uint64_t>(address) + static_cast<uint64_t>(i) * w;
    // Running off the image is no failure: the first instruction was already found readable, so a
    // run of three good ones at the image's end passes even the strict test. The 64-bit address
    // keeps the step from wrapping to 0.
    if (a > 0xFFFFFFFFu || !can_read_at(static_cast<uint32_t>(a), w)) return true;
    const uint32_t at = static_cast<uint32_t>(a);
    const Instr in = thumb ? armv4t::ThumbDecoder::decode(read_u16(at), at)
                           : armv4t::ArmDecoder::decode(read_u32(at), at);
    if (in.undefined) return false;
  }
  return true;
}

// A high byte of 0xB5 is the Thumb PUSH whose list includes LR. Alignment is not tested here;
// looks_like_code does that.
bool FunctionFinder::is_thumb_func_prologue(uint32_t address) const {
  return can_read_at(address, 2) && (read_u16(address) >> 8) == 0xB5;
}

bool FunctionFinder::is_arm_func_prologue(uint32_t address) const {
  // Matches STMDB SP! with LR (bit 14) in the list, whatever else is pushed.
  const auto is_push_lr = [this](uint32_t a) {
    const Instr in = armv4t::ArmDecoder::decode(read_u32(a), a);
    return in.op == IrOp::STM && in.list_base == 13 && in.list_before && !in.list_increment &&
           in.list_writeback && !in.list_load && ((in.reg_list >> 14) & 1);
  };
  if (!can_read_at(address, 4)) return false;
  if (is_push_lr(address)) return true;
  // The push may also be the second instruction. The comparison rejects an address of 0xFFFFFFFC,
  // whose successor wraps to 0.
  const uint32_t next = address + 4;
  return next > address && can_read_at(next, 4) && is_push_lr(next);
}

void FunctionFinder::add_callback_seed(uint32_t address, CpuMode mode, bool quiet) {
  // The key set outlives the list that run empties, so an address and mode already queued is not
  // queued again by a later walk.
  if (callback_seed_keys.insert(finder_seed_key(address, mode)).second) {
    callback_seeds.push_back(FunctionSeed{address, mode, quiet});
  }
}

void FunctionFinder::harvest_aot_reference(uint32_t value) {
  // Bit 0 is dropped, not required, so an even value can also name Thumb code; the prologue test
  // makes up for the missing mode bit.
  const uint32_t c = value & ~1u;
  if (is_thumb_func_prologue(c) && looks_like_code(c, CpuMode::Thumb, true)) {
    add_callback_seed(c, CpuMode::Thumb, true);
  }
}

void FunctionFinder::harvest_literal_pointer(uint32_t value) {
  // Bit 0 selects the mode as it does for BX: 0x08001235 is tried as Thumb code at 0x08001234,
  // 0x08001234 as ARM code, and 0x08001236 is dropped as misaligned for ARM. Only the ARM case
  // also needs a prologue. Repeats may enter the list; run filters them by key.
  if (value & 1) {
    const uint32_t t = value & ~1u;
    if (looks_like_code(t, CpuMode::Thumb, true)) {
      literal_seeds.push_back(FunctionSeed{t, CpuMode::Thumb, true});
    }
    return;
  }
  if (value & 2) return;
  if (looks_like_code(value, CpuMode::ARM, true) && is_arm_func_prologue(value)) {
    literal_seeds.push_back(FunctionSeed{value, CpuMode::ARM, true});
  }
}

// ------------------------------------------------------------ driver

void FunctionFinder::run(uint64_t max_functions) {
  std::vector<QueuedSeed> worklist;
  std::unordered_set<uint64_t> seen;
  std::unordered_set<uint64_t> caller_keys;
  size_t pending_exempt = 0;

  // All caller seeds are marked as seen before the first walk, so a walk that reaches one does not
  // queue it a second time.
  for (const FunctionSeed& s : seeds) {
    const uint64_t key = finder_seed_key(s.address, s.mode);
    caller_keys.insert(key);
    seen.insert(key);
  }
  for (const FunctionSeed& s : seeds) {
    worklist.push_back(QueuedSeed{s.address, s.mode, s.quiet, true});
  }
  // Counts the exempt entries still waiting; it must follow each exempt push and take, since the
  // loop may stop at the limit only when it is zero.
  pending_exempt = seeds.size();
  size_t pos = 0;

  while (pos < worklist.size()) {
    if (functions.size() >= max_functions && pending_exempt == 0) break;
    if (worklist.size() > kWorklistBrake) {
      std::fprintf(stderr,
                   "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \xE2\x80\x94 halting; "
                   "discovery is not converging\n",
                   worklist.size(), pos, functions.size());
      std::fflush(stderr);
      break;
    }
    const QueuedSeed entry = worklist[pos++];
    if (entry.exempt && pending_exempt > 0) --pending_exempt;
    const bool exempt =
        entry.exempt || caller_keys.count(finder_seed_key(entry.address, entry.mode));
    if (!exempt && functions.size() >= max_functions) continue;

    const size_t before = functions.size();
    discover_one(entry.address, entry.mode, entry.quiet);
    // No new function means functions.back() would belong to an earlier walk, so its targets must
    // not be offered here.
    if (functions.size() == before) continue;

    std::vector<QueuedSeed> fresh;
    const auto offer = [&](uint32_t address, CpuMode mode, bool quiet) {
      // The first offer of a key wins and fixes its quiet flag, so the order of the offers below
      // matters: direct targets come before the harvested seeds.
      if (!seen.insert(finder_seed_key(address, mode)).second) return;
      // What an exempt entry leads to is exempt as well, so the limit does not cut it off.
      fresh.push_back(QueuedSeed{address, mode, quiet, exempt});
      if (exempt) ++pending_exempt;
    };
    const Function& fn = functions.back();
    for (uint32_t t : fn.targets) offer(t, fn.mode, entry.quiet);
    for (std::vector<FunctionSeed>* list : {&branch_seeds, &literal_seeds, &callback_seeds}) {
      for (const FunctionSeed& s : *list) offer(s.address, s.mode, s.quiet);
      list->clear();
    }
    // New finds go in front of the waiting entries, which makes the search depth-first: with A
    // taken from [A, B] and finding C and D, the list becomes [A, C, D, B].
    worklist.insert(worklist.begin() + static_cast<std::ptrdiff_t>(pos), fresh.begin(),
                    fresh.end());
  }
  branch_seeds.clear();
  literal_seeds.clear();
  callback_seeds.clear();
  finish_functions();
}

void FunctionFinder::finish_functions() {
  // The clipping below relies on this order to meet the nearest following entry first.
  std::sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
    if (a.entry != b.entry) return a.entry < b.entry;
    return a.mode < b.mode;
  });

  // Ends each entry run where the next function of the same mode starts: an ARM run 0x100 to 0x140
  // is cut to 0x120 by an ARM entry there, while a Thumb entry at 0x110 is passed over. An equal
  // entry stops the search without a cut. Extra blocks are not clipped.
  for (size_t i = 0; i < functions.size(); ++i) {
    Function& f = functions[i];
    for (size_t j = i + 1; j < functions.size(); ++j) {
      const Function& g = functions[j];
      if (g.mode != f.mode) continue;
      if (g.entry > f.entry) f.end = std::min(f.end, g.entry);
      break;
    }
  }

  for (Function& f : functions) {
    const uint64_t step = f.mode == CpuMode::Thumb ? 2 : 4;
    const auto add_range = [&](uint64_t first, uint32_t end) {
      for (uint64_t a = first; a < end && a <= 0xFFFFFFFFu; a += step) {
        f.labels.push_back(static_cast<uint32_t>(a));
      }
    };
    // Each instruction after the entry becomes a label: a Thumb run 0x100 to 0x106 adds 0x102 and
    // 0x104. Blocks also contribute their first address.
    add_range(static_cast<uint64_t>(f.entry) + step, f.end);
    for (const FunctionBlock& b : f.blocks) add_range(b.start, b.end);
    std::sort(f.labels.begin(), f.labels.end());
    f.labels.erase(std::unique(f.labels.begin(), f.labels.end()), f.labels.end());
    // Labels noted during the walk may lie past an end that was clipped above; they survive only
    // if a block covers them. Removal keeps the sorted order.
    const auto outside = [&f](uint32_t a) {
      if (f.entry <= a && a < f.end) return false;
      for (const FunctionBlock& b : f.blocks) {
        if (b.start <= a && a < b.end) return false;
      }
      return true;
    };
    f.labels.erase(std::remove_if(f.labels.begin(), f.labels.end(), outside), f.labels.end());
  }
}

}  // namespace velantric
