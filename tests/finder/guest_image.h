// A small guest code image for finder tests, with encoders for the handful
// of ARM and Thumb instructions the tests place into it. Unwritten bytes
// hold a filler that is undefined both as ARM words and as Thumb halfwords,
// so walks stop where the test's code stops.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace finder_test {

constexpr uint32_t kFiller = 0xEE00B100;  // ARM coprocessor space / Thumb 0xB100, 0xEE00

struct GuestImage {
  uint32_t base;
  std::vector<uint8_t> bytes;

  GuestImage(uint32_t base_address, uint32_t size) : base(base_address), bytes(size) {
    for (uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(kFiller >> (8 * (i % 4)));
  }
  void u8(uint32_t a, uint8_t v) { bytes.at(a - base) = v; }
  void u16(uint32_t a, uint16_t v) {
    u8(a, static_cast<uint8_t>(v));
    u8(a + 1, static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t a, uint32_t v) {
    u16(a, static_cast<uint16_t>(v));
    u16(a + 2, static_cast<uint16_t>(v >> 16));
  }
  // Places halfwords from `a` on; returns the address after them.
  uint32_t thumb(uint32_t a, std::initializer_list<uint16_t> code) {
    for (uint16_t h : code) {
      u16(a, h);
      a += 2;
    }
    return a;
  }
  uint32_t arm(uint32_t a, std::initializer_list<uint32_t> code) {
    for (uint32_t w : code) {
      u32(a, w);
      a += 4;
    }
    return a;
  }
  const uint8_t* data() const { return bytes.data(); }
  uint64_t size() const { return bytes.size(); }
};

// Thumb encodings.
namespace t {
inline uint16_t push(uint8_t list, bool lr) {
  return 0xB400 | (lr ? 0x100 : 0) | list;
}
inline uint16_t pop(uint8_t list, bool pc) {
  return 0xBC00 | (pc ? 0x100 : 0) | list;
}
inline uint16_t bx(unsigned rm) {
  return static_cast<uint16_t>(0x4700 | (rm << 3));
}
inline uint16_t mov_imm(unsigned rd, unsigned imm) {
  return static_cast<uint16_t>(0x2000 | (rd << 8) | imm);
}
inline uint16_t cmp_imm(unsigned rn, unsigned imm) {
  return static_cast<uint16_t>(0x2800 | (rn << 8) | imm);
}
inline uint16_t b_cond(unsigned cond, uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xD000 | (cond << 8) | (((to - from - 4) >> 1) & 0xFF));
}
inline uint16_t b(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xE000 | (((to - from - 4) >> 1) & 0x7FF));
}
inline uint16_t bl_hi(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xF000 | (((to - from - 4) >> 12) & 0x7FF));
}
inline uint16_t bl_lo(uint32_t from, uint32_t to) {
  return static_cast<uint16_t>(0xF800 | (((to - from - 4) >> 1) & 0x7FF));
}
// LDR Rd, [PC, #words*4]
inline uint16_t ldr_pc(unsigned rd, unsigned words) {
  return static_cast<uint16_t>(0x4800 | (rd << 8) | words);
}
inline uint16_t ldrb_reg(unsigned rd, unsigned rn, unsigned rm) {
  return static_cast<uint16_t>(0x5C00 | (rm << 6) | (rn << 3) | rd);
}
inline uint16_t ldrh_reg(unsigned rd, unsigned rn, unsigned rm) {
  return static_cast<uint16_t>(0x5A00 | (rm << 6) | (rn << 3) | rd);
}
inline uint16_t ldr_reg(unsigned rd, unsigned rn, unsigned rm) {
  return static_cast<uint16_t>(0x5800 | (rm << 6) | (rn << 3) | rd);
}
// LDR Rd, [Rn, #words*4]
inline uint16_t ldr_imm(unsigned rd, unsigned rn, unsigned words) {
  return static_cast<uint16_t>(0x6800 | (words << 6) | (rn << 3) | rd);
}
inline uint16_t lsl_imm(unsigned rd, unsigned rm, unsigned n) {
  return static_cast<uint16_t>((n << 6) | (rm << 3) | rd);
}
inline uint16_t add_reg(unsigned rd, unsigned rn, unsigned rm) {
  return static_cast<uint16_t>(0x1800 | (rm << 6) | (rn << 3) | rd);
}
inline uint16_t add_pc_reg(unsigned rm) {
  return static_cast<uint16_t>(0x4487 | (rm << 3));
}
// ADD Rd, PC, #words*4 (ADR)
inline uint16_t adr(unsigned rd, unsigned words) {
  return static_cast<uint16_t>(0xA000 | (rd << 8) | words);
}
// STR Rd, [Rn, #words*4]
inline uint16_t str_imm(unsigned rd, unsigned rn, unsigned words) {
  return static_cast<uint16_t>(0x6000 | (words << 6) | (rn << 3) | rd);
}
inline uint16_t swi(unsigned n) {
  return static_cast<uint16_t>(0xDF00 | n);
}
inline uint16_t mov_hi(unsigned rd, unsigned rm) {
  return static_cast<uint16_t>(0x4600 | ((rd >> 3) << 7) | (rm << 3) | (rd & 7));
}
constexpr uint16_t nop = 0x46C0;  // MOV R8, R8
constexpr uint16_t undefined = 0xB100;
}  // namespace t

// ARM encodings (condition AL unless given).
namespace a {
constexpr uint32_t AL = 0xE, NE = 0x1, EQ = 0x0;
inline uint32_t bx(unsigned rm, uint32_t cond = AL) {
  return (cond << 28) | 0x012FFF10 | rm;
}
inline uint32_t b(uint32_t from, uint32_t to, uint32_t cond = AL) {
  return (cond << 28) | 0x0A000000 | (((to - from - 8) >> 2) & 0xFFFFFF);
}
inline uint32_t bl(uint32_t from, uint32_t to) {
  return 0xEB000000 | (((to - from - 8) >> 2) & 0xFFFFFF);
}
inline uint32_t stmdb_sp(uint16_t list) {
  return 0xE92D0000 | list;
}
inline uint32_t ldmia_sp(uint16_t list) {
  return 0xE8BD0000 | list;
}
inline uint32_t mov_imm(unsigned rd, unsigned imm) {
  return 0xE3A00000 | (rd << 12) | imm;
}
inline uint32_t mov_reg(unsigned rd, unsigned rm) {
  return 0xE1A00000 | (rd << 12) | rm;
}
inline uint32_t cmp_imm(unsigned rn, unsigned imm) {
  return 0xE3500000 | (rn << 16) | imm;
}
inline uint32_t add_imm(unsigned rd, unsigned rn, unsigned imm) {
  return 0xE2800000 | (rn << 16) | (rd << 12) | imm;
}
inline uint32_t orr_imm(unsigned rd, unsigned rn, unsigned imm) {
  return 0xE3800000 | (rn << 16) | (rd << 12) | imm;
}
// LDR Rd, [Rn, #+/-off]
inline uint32_t ldr_imm(unsigned rd, unsigned rn, int off, uint32_t cond = AL) {
  const uint32_t up = off >= 0 ? 0x00800000 : 0;
  const uint32_t mag = static_cast<uint32_t>(off >= 0 ? off : -off);
  return (cond << 28) | 0x05100000 | up | (rn << 16) | (rd << 12) | mag;
}
// LDR Rd, [Rn, Rm, LSL #s]
inline uint32_t ldr_reg(unsigned rd, unsigned rn, unsigned rm, unsigned s) {
  return 0xE7900000 | (rn << 16) | (rd << 12) | (s << 7) | rm;
}
// STR Rd, [Rn, #+off]{!}
inline uint32_t str_imm(unsigned rd, unsigned rn, unsigned off, uint32_t cond = AL,
                        bool writeback = false) {
  return (cond << 28) | 0x05800000 | (writeback ? 0x00200000 : 0) | (rn << 16) | (rd << 12) | off;
}
constexpr uint32_t nop = 0xE1A00000;  // MOV R0, R0
constexpr uint32_t undefined = 0xEE00B100;
}  // namespace a

}  // namespace finder_test
