#include "runtime/ram_templates.h"

#include <algorithm>
#include <cstring>

#include "runtime/interp_bridge.h"
#include "runtime/memory_access.h"
#include "runtime/trace.h"

extern "C" {
// Direct RAM views of the guards and the code view they belong to: they are
// used only while that code view is still the one installed.
RuntimeRamCodeView g_native_ram_guard_view_owner = nullptr;
const uint8_t* g_native_ram_guard_ewram = nullptr;
const uint8_t* g_native_ram_guard_iwram = nullptr;
gba::WorkRamCodeMarks* g_native_ram_guard_marks = nullptr;
thread_local uint64_t g_runtime_native_ram_proof = 0;
const RuntimeNativeRamTemplate* g_native_ram_templates = nullptr;
uint32_t g_native_ram_template_count = 0;
const RuntimeNativeRamEntry* g_native_ram_entries = nullptr;
uint32_t g_native_ram_entry_count = 0;
}

namespace {

using gba::WorkRamCodeMarks;

// The last instance found at an address, in the state it was found for, and
// the marks watching its blocks with their generations when its bytes were
// compared (marks null: its bytes are compared again at every hit).
struct CacheSlot {
  uint32_t pc;
  uint32_t base;
  const RuntimeNativeRamEntry* row;
  bool thumb;
  const WorkRamCodeMarks* marks;
  uint64_t serial;
  uint32_t first_block;
  uint32_t blocks;
  uint32_t generation[2];
};
CacheSlot g_native_ram_cache[256];
// Whether a registered template has a function for the cartridge: without
// one no cartridge address can be an instance, and dispatches there skip
// the search.
bool g_native_ram_rom_fns = false;

constexpr uint32_t kArmImmediateMask = 0xFFFFF000u;

bool in_work_ram(uint32_t a) {
  return a >= 0x02000000u && a <= 0x03FFFFFFu;
}

bool in_cartridge(uint32_t a) {
  return a >= 0x08000000u && a <= 0x0DFFFFFFu;
}

uint32_t little_endian(const uint8_t* p, uint32_t size) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < size; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

const uint8_t* view_code(uint32_t addr, uint32_t size) {
  return g_runtime_ram_code_view != nullptr ? g_runtime_ram_code_view(addr, size) : nullptr;
}

// The live bytes of one instruction: the bound RAM views when they still
// belong to the installed code view and the bytes lie inside the block,
// else the code view (which knows about mirrors and the other areas).
const uint8_t* guard_bytes(uint32_t addr, uint32_t size) {
  if (const uint8_t* live = runtime_native_ram_guard_view(addr, size)) return live;
  return view_code(addr, size);
}

// Whether the live bytes at base are template tpl's (pc names the
// instruction the dispatch is for in the trace of a difference).
bool live_bytes_match(const RuntimeNativeRamTemplate& tpl, uint32_t base, uint32_t pc) {
  const uint8_t* live = guard_bytes(base, tpl.size);
  if (live == nullptr || tpl.bytes == nullptr) return false;
  // Every dispatch into an instance checks it: all bytes at once where all
  // count, else eight bytes at a time up to the first eight that differ;
  // then byte by byte from there to find the byte that differs.
  uint32_t i = 0;
  if (tpl.mask == nullptr) {
    if (std::memcmp(live, tpl.bytes, tpl.size) == 0) return true;
  } else {
    for (; i + 8 <= tpl.size; i += 8) {
      uint64_t have = 0, want = 0, care = 0;
      std::memcpy(&have, live + i, 8);
      std::memcpy(&want, tpl.bytes + i, 8);
      std::memcpy(&care, tpl.mask + i, 8);
      if (((have ^ want) & care) != 0) break;
    }
  }
  for (; i < tpl.size; ++i) {
    const uint8_t mask = tpl.mask != nullptr ? tpl.mask[i] : 0xFFu;
    if (((live[i] ^ tpl.bytes[i]) & mask) == 0) continue;
    if (g_runtime_trace_enabled != 0) {
      runtime_trace_event(RUNTIME_TRACE_CODE_MISMATCH, pc, base + i, live[i], tpl.bytes[i]);
    }
    return false;
  }
  return true;
}

// The bound marks when they vouch for the bytes of an instance at base of
// size bytes: the guard views show them and the instance lies in work RAM
// in at most two blocks. *first and *count get its blocks.
WorkRamCodeMarks* marks_covering(uint32_t base, uint32_t size, uint32_t* first, uint32_t* count) {
  if (g_native_ram_guard_marks == nullptr || size == 0 || !in_work_ram(base) ||
      runtime_native_ram_guard_view(base, size) == nullptr) {
    return nullptr;
  }
  *first = WorkRamCodeMarks::block_of(base);
  const uint32_t last = WorkRamCodeMarks::block_of(base + size - 1);
  if (last < *first || last - *first > 1) return nullptr;
  *count = last - *first + 1;
  return g_native_ram_guard_marks;
}

// Watches the blocks of the instance just compared in slot; its proof.
uint64_t watch_instance(CacheSlot& slot) {
  const RuntimeNativeRamTemplate& tpl = g_native_ram_templates[slot.row->template_index];
  slot.marks = marks_covering(slot.base, tpl.size, &slot.first_block, &slot.blocks);
  if (slot.marks == nullptr) return 0;
  WorkRamCodeMarks& marks = *g_native_ram_guard_marks;
  slot.serial = marks.serial;
  for (uint32_t i = 0; i < slot.blocks; ++i) {
    slot.generation[i] = marks.watch(slot.first_block + i);
  }
  return gba::g_work_ram_code_epoch;
}

// Whether no block of the instance in slot has been written since its bytes
// were compared, with the marks bound now (bound with the guard views, which
// must still belong to the installed code view).
bool instance_unwritten(const CacheSlot& slot) {
  if (slot.marks == nullptr || slot.marks != g_native_ram_guard_marks ||
      slot.serial != slot.marks->serial || g_runtime_ram_code_view == nullptr ||
      g_runtime_ram_code_view != g_native_ram_guard_view_owner) {
    return false;
  }
  for (uint32_t i = 0; i < slot.blocks; ++i) {
    if (slot.marks->generation[slot.first_block + i] != slot.generation[i]) return false;
  }
  return true;
}

// Whether template t can run pc at offset (its state, its size, a function
// for the area): true of a row found once stays true while the tables do.
bool instance_fits(uint32_t t, uint32_t offset, uint32_t pc, bool thumb) {
  if (t >= g_native_ram_template_count || g_native_ram_templates == nullptr) return false;
  const RuntimeNativeRamTemplate& tpl = g_native_ram_templates[t];
  if (((tpl.thumb & 0xFFu) != 0) != thumb || offset >= tpl.size) return false;
  return (in_cartridge(pc) ? tpl.rom_fn : tpl.ram_fn) != nullptr;
}

// Whether template t placed at base covers pc at offset with the live bytes.
bool instance_matches(uint32_t t, uint32_t offset, uint32_t base, uint32_t pc, bool thumb) {
  return instance_fits(t, offset, pc, thumb) &&
         live_bytes_match(g_native_ram_templates[t], base, pc);
}

// First index row with this key at or after the bisection point whose
// instance matches the live code; its base goes to *base_out.
const RuntimeNativeRamEntry* search(uint64_t key, uint32_t pc, bool thumb, uint32_t* base_out) {
  const RuntimeNativeRamEntry* end = g_native_ram_entries + g_native_ram_entry_count;
  const RuntimeNativeRamEntry* row =
      std::lower_bound(g_native_ram_entries, end, key,
                       [](const RuntimeNativeRamEntry& e, uint64_t k) { return e.key < k; });
  for (; row != end && row->key == key; ++row) {
    if (pc < row->offset) continue;
    const uint32_t base = pc - row->offset;
    // The instance must lie in the same 16 MiB area as pc.
    if ((pc ^ base) > 0xFFFFFFu) continue;
    if (!instance_matches(row->template_index, row->offset, base, pc, thumb)) continue;
    *base_out = base;
    return row;
  }
  return nullptr;
}

}  // namespace

extern "C" {

void runtime_register_native_ram_templates(const RuntimeNativeRamTemplate* templates,
                                           uint32_t template_count,
                                           const RuntimeNativeRamEntry* entries,
                                           uint32_t entry_count) {
  g_native_ram_templates = templates;
  g_native_ram_template_count = template_count;
  g_native_ram_entries = entries;
  g_native_ram_entry_count = entry_count;
  g_native_ram_rom_fns = false;
  for (uint32_t t = 0; templates != nullptr && t < template_count; ++t) {
    if (templates[t].rom_fn != nullptr) g_native_ram_rom_fns = true;
  }
  std::fill(std::begin(g_native_ram_cache), std::end(g_native_ram_cache), CacheSlot{});
}

void runtime_bind_native_ram_guard_views(const uint8_t* ewram, const uint8_t* iwram) {
  g_native_ram_guard_view_owner = g_runtime_ram_code_view;
  g_native_ram_guard_ewram = ewram;
  g_native_ram_guard_iwram = iwram;
  runtime_bind_native_ram_code_marks(nullptr);
}

void runtime_bind_native_ram_code_marks(gba::WorkRamCodeMarks* marks) {
  g_native_ram_guard_marks = marks;
  // A proof made with other marks or views no longer holds.
  ++gba::g_work_ram_code_epoch;
}

int runtime_native_ram_instruction_matches_masked(uint32_t addr, uint32_t expected, uint32_t size,
                                                  uint32_t mask) {
  if (size != 2 && size != 4) return 0;
  const uint8_t* live = guard_bytes(addr, size);
  if (live == nullptr) return 0;
  return ((little_endian(live, size) ^ expected) & mask) == 0 ? 1 : 0;
}

uint32_t runtime_native_arm_immediate(uint32_t pc) {
  const uint8_t* live = view_code(pc, 4);
  if (live == nullptr) runtime_unimplemented_op("native immediate view", pc);
  const uint32_t imm = live[0];
  const uint32_t rotate = 2u * (live[1] & 0x0Fu);
  return rotate == 0 ? imm : (imm >> rotate) | (imm << (32u - rotate));
}

}  // extern "C"

namespace velantric {

const RuntimeNativeRamEntry* lookup_native_ram(uint32_t pc, bool thumb, uint32_t* base_out,
                                               uint64_t* proof_out) {
  CacheSlot& slot = g_native_ram_cache[((pc >> 1) ^ (pc >> 11)) & 0xFFu];
  // A hit was found for this state with the tables registered now (they
  // empty the cache), so at an address that passed the tests below: one
  // whose blocks nobody has written since is taken at once.
  const bool hit = slot.pc == pc && slot.row != nullptr && slot.thumb == thumb;
  if (hit && instance_unwritten(slot)) {
    *base_out = slot.base;
    if (proof_out != nullptr) *proof_out = gba::g_work_ram_code_epoch;
    return slot.row;
  }

  if (!in_work_ram(pc) && !(in_cartridge(pc) && g_native_ram_rom_fns)) return nullptr;
  if ((pc & (thumb ? 1u : 3u)) != 0) return nullptr;
  if (g_runtime_ram_code_view == nullptr || g_native_ram_entry_count == 0 ||
      g_native_ram_entries == nullptr) {
    return nullptr;
  }

  // Else only its live bytes are checked again.
  if (hit && live_bytes_match(g_native_ram_templates[slot.row->template_index], slot.base, pc)) {
    const uint64_t proof = watch_instance(slot);
    *base_out = slot.base;
    if (proof_out != nullptr) *proof_out = proof;
    return slot.row;
  }

  const uint32_t size = thumb ? 2u : 4u;
  const uint8_t* live = guard_bytes(pc, size);
  if (live == nullptr) return nullptr;
  const uint32_t instruction = little_endian(live, size);

  uint32_t base = 0;
  const RuntimeNativeRamEntry* row = search(native_ram_key(instruction, thumb), pc, thumb, &base);
  // An ARM instruction whose immediate the template leaves to the live code
  // is indexed with its low 12 bits cleared.
  if (row == nullptr && !thumb && (instruction & ~kArmImmediateMask) != 0) {
    row = search(native_ram_key(instruction & kArmImmediateMask, false), pc, thumb, &base);
  }
  if (row == nullptr) return nullptr;
  slot = CacheSlot{pc, base, row, thumb, nullptr, 0, 0, 0, {0, 0}};
  const uint64_t proof = watch_instance(slot);
  *base_out = base;
  if (proof_out != nullptr) *proof_out = proof;
  return row;
}

}  // namespace velantric
