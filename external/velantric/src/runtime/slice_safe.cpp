// The slice-safety test of a multi-machine session: an instruction may run
// ahead of the other machines when nothing it touches is shared with them.
// Work RAM and the video memories belong to this machine alone and the
// cartridge ROM never changes; the I/O registers (serial link, timers, the
// interrupt flags) are what the machines see of each other.
#include <cstring>
#include <unordered_map>

#include "armv4t/decoder.h"
#include "armv4t/ir.h"
#include "gba/gba_bios.h"
#include "gba/gba_bus.h"
#include "runtime/arm_cpu.h"
#include "runtime/session_timing.h"

namespace velantric {

namespace {

using armv4t::Instr;
using armv4t::IrOp;

bool fetch(const gba::GbaBus& bus, uint32_t pc, bool thumb, uint32_t* out) {
  const uint32_t width = thumb ? 2 : 4;
  if ((pc & (width - 1)) != 0) return false;
  const uint8_t* src = nullptr;
  if (pc < 0x4000) {
    if (!bus.bios) return false;
    *out = thumb ? bus.bios->read16(pc) : bus.bios->read32(pc);
    return true;
  }
  const uint32_t region = pc >> 24;
  if (region == 0x02) {
    src = bus.ewram + (pc & (gba::GbaBus::kEwramSize - 1));
  } else if (region == 0x03) {
    src = bus.iwram + (pc & (gba::GbaBus::kIwramSize - 1));
  } else if (region >= 0x08 && region <= 0x0D) {
    const uint64_t offset = pc & 0x01FFFFFFu;
    if (!bus.rom_data || offset + width > bus.rom_size) return false;
    src = bus.rom_data + offset;
  } else {
    return false;
  }
  uint32_t v = 0;
  std::memcpy(&v, src, width);  // the guest is little-endian like the host
  *out = v;
  return true;
}

// The value a register operand reads: R15 is the instruction's address plus
// the pipeline offset.
uint32_t reg(const ArmCpuState& cpu, const Instr& in, uint8_t r) {
  if (r == 15) return in.thumb ? ((in.pc + 4) & ~3u) : in.pc + 8;
  return cpu.R[r & 15];
}

uint32_t shifted_offset(const ArmCpuState& cpu, const Instr& in) {
  const uint32_t v = reg(cpu, in, in.offset_rm);
  const uint32_t n = in.offset_shift_amount;
  switch (in.offset_shift) {
    case armv4t::ShiftType::LSL: return n >= 32 ? 0 : v << n;
    case armv4t::ShiftType::LSR: return (n == 0 || n >= 32) ? 0 : v >> n;
    case armv4t::ShiftType::ASR:
      return static_cast<uint32_t>(static_cast<int32_t>(v) >> ((n == 0 || n >= 32) ? 31 : n));
    case armv4t::ShiftType::ROR:
      return (n & 31) == 0 ? v : (v >> (n & 31)) | (v << (32 - (n & 31)));
    case armv4t::ShiftType::RRX: return (v >> 1) | ((cpu.cpsr & 0x20000000u) << 2);
  }
  return v;
}

bool in_range(uint64_t lo, uint64_t hi, uint64_t first, uint64_t last) {
  return lo >= first && hi <= last;
}

// [lo, hi] is the inclusive byte range an access covers.
bool safe_range(uint64_t lo, uint64_t hi, bool load) {
  if (in_range(lo, hi, 0x02000000, 0x03FFFFFF)) return true;
  if (in_range(lo, hi, 0x05000000, 0x07FFFFFF)) return true;
  return load && in_range(lo, hi, 0x08000100, 0x09FFFFFF);
}

bool safe_instr(const Instr& in, const ArmCpuState& cpu) {
  switch (in.op) {
    case IrOp::LDR:
    case IrOp::STR:
    case IrOp::LDRB:
    case IrOp::STRB:
    case IrOp::LDRH:
    case IrOp::STRH:
    case IrOp::LDRSB:
    case IrOp::LDRSH: {
      const bool load = in.op == IrOp::LDR || in.op == IrOp::LDRB || in.op == IrOp::LDRH ||
                        in.op == IrOp::LDRSB || in.op == IrOp::LDRSH;
      const uint32_t base = reg(cpu, in, in.base);
      const uint32_t offset = in.reg_offset ? shifted_offset(cpu, in) : in.offset_imm;
      uint32_t address = base;
      if (in.pre_index) address = in.add_offset ? base + offset : base - offset;
      const uint32_t width = access_width(in.op);
      const uint64_t lo = address & ~(width - 1);  // misaligned accesses stay in their unit
      return safe_range(lo, lo + width - 1, load);
    }
    case IrOp::SWP:
    case IrOp::SWPB: {
      const uint32_t address = reg(cpu, in, in.rn);
      const uint32_t width = access_width(in.op);
      const uint64_t lo = address & ~(width - 1);
      return safe_range(lo, lo + width - 1, false);
    }
    case IrOp::LDM:
    case IrOp::STM: {
      uint32_t count = 0;
      for (uint32_t r = 0; r < 16; ++r) count += (in.reg_list >> r) & 1u;
      if (count == 0) count = 16;  // an empty list moves 64 bytes
      const uint32_t base = reg(cpu, in, in.list_base) & ~3u;
      const uint32_t span = 4 * count;
      uint32_t lo;
      if (in.list_increment)
        lo = in.list_before ? base + 4 : base;
      else
        lo = in.list_before ? base - span : base - span + 4;
      return safe_range(lo, uint64_t{lo} + span - 1, in.op == IrOp::LDM);
    }
    default: return true;  // touches no memory
  }
}

// Decoded instructions by instruction word; the address only matters for
// PC-relative forms, so entries are checked against it.
struct CacheKey {
  uint32_t word;
  bool thumb;
  bool operator==(const CacheKey&) const = default;
};
struct CacheKeyHash {
  size_t operator()(const CacheKey& k) const { return (size_t{k.word} << 1) | (k.thumb ? 1 : 0); }
};

const Instr& decode_cached(uint32_t word, uint32_t pc, bool thumb) {
  static std::unordered_map<CacheKey, Instr, CacheKeyHash> cache;
  auto it = cache.find({word, thumb});
  if (it == cache.end()) {
    const Instr in = thumb ? armv4t::ThumbDecoder::decode(static_cast<uint16_t>(word), pc)
                           : armv4t::ArmDecoder::decode(word, pc);
    it = cache.emplace(CacheKey{word, thumb}, in).first;
  }
  return it->second;
}

}  // namespace

bool multiplayer_slice_safe(const gba::GbaBus& bus, const ArmCpuState& cpu) {
  const uint32_t pc = cpu.R[15];
  const bool thumb = (cpu.cpsr & cpu::kFlagT) != 0;
  uint32_t word = 0;
  if (!fetch(bus, pc, thumb, &word)) return false;
  Instr in = decode_cached(word, pc, thumb);
  if (in.undefined) return true;  // runs no access
  // Targets of branches depend on the address the record was decoded at;
  // the access checks only use pc for PC-relative bases.
  in.pc = pc;
  return safe_instr(in, cpu);
}

}  // namespace velantric
