/*
 * Carries out the console's BIOS calls on the host. bios_serve_swi builds a Services object for
 * one call, and serve picks a handler by call number. The handler takes its arguments from R0 to
 * R3, works on guest memory through the bus, puts its results back in registers or memory and
 * charges cycles to the clock. Nothing is kept between calls. The decompressors use block_end,
 * some through Sink, to stop at the end of the destination memory. The arithmetic wraps or
 * saturates explicitly where plain C++ would be undefined.
 */
#include "gba/bios_hle.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "armv4t/bus.h"
#include "cpu/arm_cpu.h"

namespace gba {

namespace {

// Gives 32 for zero, which swi_div relies on when an operand is 0.
constexpr uint32_t clz32(uint32_t v) {
  return static_cast<uint32_t>(std::countl_zero(v));
}

// Signed 32-bit division that wraps for INT_MIN / -1 instead of trapping.
constexpr int32_t sdiv(int32_t a, int32_t b) {
  // Negating as unsigned makes INT_MIN map to itself. The divisor must not be 0; swi_arctan2
  // handles the axes before it divides.
  if (b == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
  return a / b;
}

constexpr int32_t shl(int32_t v, unsigned n) {
  // Shifting as unsigned drops the overflowing bits: 0x20000 shifted by 14 becomes INT_MIN.
  return static_cast<int32_t>(static_cast<uint32_t>(v) << n);
}

constexpr int32_t mul(int32_t a, int32_t b) {
  // Keeps the low 32 bits of the product, as a 32-bit register would, without signed overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

constexpr uint32_t product_cycles(int32_t p) {
  // The cost grows with the number of significant bytes: 0x80 costs 1, while 0x1234 and -0x200
  // cost 2.
  if (p >= -0x100 && p < 0x100) return 1;
  if (p >= -0x10000 && p < 0x10000) return 2;
  if (p >= -0x1000000 && p < 0x1000000) return 3;
  return 4;
}

// First address past the memory block that `address` lies in, where a write
// would wrap round the block's mirror onto its start.
uint64_t block_end(uint32_t address) {
  // Computed in 64 bits so that the end of the topmost block, 0x100000000, does not wrap to 0.
  const uint64_t a = address;
  switch (address >> 24) {
    case 0x02: return (a & ~uint64_t{0x3FFFF}) + 0x40000;
    case 0x03: return (a & ~uint64_t{0x7FFF}) + 0x8000;
    case 0x05:
    case 0x07: return (a & ~uint64_t{0x3FF}) + 0x400;
    // Video memory repeats every 128 KiB but holds 96 KiB. A start below offset 0x18000 ends
    // there, and one in the upper 32 KiB mirror ends at 0x20000.
    case 0x06: return (a & ~uint64_t{0x1FFFF}) + ((a & 0x1FFFF) < 0x18000 ? 0x18000 : 0x20000);
    default: return (a & 0xFF000000u) + 0x01000000u;
  }
}

// One service call: the register file it reads and writes, the guest memory
// it goes through and the clock it charges.
class Services {
 public:
  Services(ArmCpuState& cpu, armv4t::Bus& bus, Clock& clock)
      : cpu_(cpu), bus_(bus), clock_(clock) {}

  // Returns 1 when the call was served and 0 for a number it does not handle.
  int serve(uint8_t swi);

 private:
  // Flat charge for the handlers that do not count their own work, sound calls included.
  static constexpr uint32_t kDecompressCycles = 45;

  ArmCpuState& cpu_;
  armv4t::Bus& bus_;
  Clock& clock_;

  uint32_t read8(uint32_t address) { return bus_.read8(address); }
  uint32_t read16(uint32_t address) { return bus_.read16(address); }
  uint32_t read32(uint32_t address) { return bus_.read32(address); }
  void write8(uint32_t address, uint32_t value) {
    bus_.write8(address, static_cast<uint8_t>(value));
  }
  void write16(uint32_t address, uint32_t value) {
    bus_.write16(address, static_cast<uint16_t>(value));
  }
  void write32(uint32_t address, uint32_t value) { bus_.write32(address, value); }

  // Charges cycle counts that may exceed one tick's 32 bits.
  void charge(uint64_t cycles) {
    while (cycles > 0xFFFFFFFFu) {
      clock_.tick(0xFFFFFFFFu);
      cycles -= 0xFFFFFFFFu;
    }
    clock_.tick(static_cast<uint32_t>(cycles));
  }

  // Assembles the word from single bytes, so the address may have any alignment.
  uint32_t read_le32(uint32_t address) {
    return read8(address) | (read8(address + 1) << 8) | (read8(address + 2) << 16) |
           (read8(address + 3) << 24);
  }

  // Output of a decompressor: bytes go out one by one (work RAM) or in pairs as
  // halfwords (VRAM, which cannot take byte writes). Output stops at the end of
  // the destination block instead of wrapping over data already written.
  class Sink {
   public:
    Sink(Services& services, uint32_t destination, bool halfwords)
        : services_(services),
          dst_(destination),
          end_(block_end(destination)),
          halfwords_(halfwords) {}

    // Compares in 64 bits, so an end at the top of the address space still works.
    bool full() const { return dst_ >= end_; }
    uint32_t address() const { return static_cast<uint32_t>(dst_); }

    void put(uint8_t byte) {
      // Once the block is full, bytes are dropped and the address stands still.
      if (full()) return;
      const uint32_t at = address();
      if (!halfwords_) {
        services_.write8(at, byte);
      } else if ((at & 1) == 0) {
        // A byte for an even address waits here and reaches memory only together with its odd
        // neighbour.
        held_ = byte;
        holding_ = true;
      } else {
        // When output starts at an odd address, no low byte is held, so the one already in memory
        // is kept.
        const uint8_t low = holding_ ? held_ : static_cast<uint8_t>(services_.read8(at - 1));
        services_.write16(at - 1, low | (uint32_t{byte} << 8));
        holding_ = false;
      }
      ++dst_;
    }
    // Moves past one output byte without writing it.
    void skip() {
      if (full()) return;
      holding_ = false;
      ++dst_;
    }

   private:
    Services& services_;
    uint64_t dst_;
    uint64_t end_;
    bool halfwords_;
    uint8_t held_ = 0;
    bool holding_ = false;
  };

  // ---- Arithmetic ------------------------------------------------------------

  void swi_div(bool arm_order) {
    // The two division calls differ only in operand order.
    const auto num = static_cast<int32_t>(arm_order ? cpu_.R[1] : cpu_.R[0]);
    const auto den = static_cast<int32_t>(arm_order ? cpu_.R[0] : cpu_.R[1]);
    if (den == 0) {
      cpu_.R[0] = num < 0 ? 0xFFFFFFFFu : 1u;
      cpu_.R[3] = 1;
      // In ARM order R1 already holds the numerator, so only the other order has to store it as
      // the remainder.
      if (!arm_order) cpu_.R[1] = static_cast<uint32_t>(num);
    } else if (num == INT32_MIN && den == -1) {
      cpu_.R[0] = 0x80000000u;
      cpu_.R[1] = 0;
      cpu_.R[3] = 0x80000000u;
    } else {
      const int32_t q = num / den;
      cpu_.R[0] = static_cast<uint32_t>(q);
      cpu_.R[1] = static_cast<uint32_t>(num % den);
      // R3 receives the absolute value of the quotient.
      cpu_.R[3] = q < 0 ? 0u - static_cast<uint32_t>(q) : static_cast<uint32_t>(q);
    }
    // The cost follows the difference in bit length: 100 / 3 has 30 - 25 = 5 steps and costs 11 +
    // 65 = 76. Negative operands count as 32 bits long.
    const int32_t steps = static_cast<int32_t>(clz32(static_cast<uint32_t>(den))) -
                          static_cast<int32_t>(clz32(static_cast<uint32_t>(num)));
    charge(11 + 13 * static_cast<uint64_t>(std::max(1, steps)));
  }

  // Integer Newton iteration with a shift-and-subtract division; the loops also count cycles, so
  // their shape affects timing as well as the result.
  void swi_sqrt() {
    const uint32_t x = cpu_.R[0];
    if (x == 0) {
      charge(53);
      return;
    }
    uint64_t cycles = 15;
    // The first estimate is a power of two not below the root: for 100 it goes 2, 4, 8, 16 while t
    // falls to 6.
    uint32_t e = 1;
    if (x != 1) {
      uint32_t t = x;
      do {
        t >>= 1;
        e <<= 1;
        cycles += 6;
      } while (e < t);
    }
    const uint32_t h = x >> 1;
    for (;;) {
      cycles += 14;
      uint32_t d = e;
      uint32_t o;
      do {
        o = d;
        // Doubles the divisor until it reaches half of x; the loop below then shifts it back to e,
        // producing one quotient bit per step. For 100 / 16 it rises to 64 and the quotient is 6.
        if (d <= h) d <<= 1;
        cycles += 5;
      } while (o < h);
      uint32_t q = x >= d ? 1 : 0;
      uint32_t bit = q;
      uint32_t r = x;
      while (d != e) {
        if (bit) r -= d;
        d >>= 1;
        cycles += 8;
        bit = r >= d ? 1 : 0;
        q = 2 * q + bit;
      }
      // For 100 the estimates go 16, 11, 10. The next mean is 10 again, no smaller, which ends the
      // loop with the rounded-down root.
      const uint32_t n = (q + e) >> 1;
      if (n >= e) break;
      e = n;
    }
    cpu_.R[0] = e;
    charge(cycles);
  }

  void swi_arctan() {
    int32_t a = 0, r = 0;
    uint32_t cycles = 0;
    const uint32_t angle = bios_arctan(static_cast<int32_t>(cpu_.R[0]), &a, &r, &cycles);
    // Only the low 16 bits of the angle count, and they are sign-extended into R0. R1 and R3
    // receive intermediate values of the series.
    cpu_.R[0] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(angle)));
    cpu_.R[1] = static_cast<uint32_t>(a);
    cpu_.R[3] = static_cast<uint32_t>(r);
    charge(cycles);
  }

  void swi_arctan2() {
    const auto x = static_cast<int32_t>(cpu_.R[0]);
    const auto y = static_cast<int32_t>(cpu_.R[1]);
    cpu_.R[3] = 0x170;
    // On the axes there is no division: a full circle is 0x10000, so the results are 0, 0x4000,
    // 0x8000 or 0xC000. With both inputs 0 the angle is 0, and R1 is left alone.
    if (y == 0 || x == 0) {
      cpu_.R[0] = y == 0 ? (x < 0 ? 0x8000u : 0u) : (y < 0 ? 0xC000u : 0x4000u);
      charge(11);
      return;
    }
    int32_t a = 0, r = 0;
    uint32_t cycles = 0;
    auto at = [&](int32_t num, int32_t den) {
      return bios_arctan(sdiv(num, den), &a, &r, &cycles);
    };
    // Negated in 64 bits because INT_MIN has no positive 32-bit counterpart.
    const int64_t nx = -int64_t{x}, ny = -int64_t{y};
    uint32_t angle;
    // Each branch divides the smaller magnitude by the larger, which keeps the ratio within 1.0
    // (0x4000), then adds the octant's offset. For x = -5, y = 5 the ratio is -0x4000, its
    // arctangent 0xE000, and the XOR with 0x8000 gives 0x6000, or 135 degrees.
    if (x > 0 && y > 0) {
      angle = x >= y ? at(shl(y, 14), x) : 0x4000 - at(shl(x, 14), y);
    } else if (x < 0 && y > 0) {
      angle = y <= nx ? at(shl(y, 14), x) ^ 0x8000 : 0x4000 - at(shl(x, 14), y);
    } else if (x < 0) {
      angle = y <= x ? 0xC000 - at(shl(x, 14), y) : at(shl(y, 14), x) ^ 0x8000;
    } else {
      angle = x < ny ? 0xC000 - at(shl(x, 14), y) : at(shl(y, 14), x);
    }
    cpu_.R[0] = angle & 0xFFFF;
    cpu_.R[1] = static_cast<uint32_t>(a);
    charge(cycles);
  }

  // ---- Copy and fill -----------------------------------------------------------

  void swi_cpu_set(bool fast) {
    // The low 21 bits of R2 count units, not bytes. Bit 24 selects fill and bit 26 words; the fast
    // call always uses words.
    uint32_t src = cpu_.R[0];
    uint32_t dst = cpu_.R[1];
    const uint32_t control = cpu_.R[2];
    const uint32_t n = control & 0x1FFFFF;
    const bool words = fast || (control & (1u << 26));
    const bool fill = (control & (1u << 24)) != 0;
    const uint32_t step = words ? 4 : 2;
    // The console refuses, silently, a source that starts or ends inside the
    // BIOS area (its own protection against reading the BIOS out).
    const uint32_t src_end = src + (fill ? step : n * step);
    if (n != 0 && ((src & 0x0E000000u) == 0 || ((src_end - 1) & 0x0E000000u) == 0)) {
      charge(10);
      return;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // Units go upwards one at a time, so an overlapping destination just above the source
      // repeats data already written.
      if (words) {
        write32(dst, read32(src));
      } else {
        write16(dst, read16(src));
      }
      dst += step;
      // A fill reads the same source unit again for every write.
      if (!fill) src += step;
    }
    charge(10 + 2 * uint64_t{n});
  }

  // ---- Affine set-up -------------------------------------------------------------

  struct Rotation {
    float c, s;
  };

  static Rotation rotation_of(uint16_t angle) {
    // Only the high byte of the angle counts, giving 256 steps per circle: 0x4000 is step 64, and
    // 64 / 128 * pi is a quarter turn.
    const float theta = static_cast<float>(angle >> 8) * 0.0078125f * 3.1415927f;
    return {std::cos(theta), std::sin(theta)};
  }

  // Callers scale by 256 first, so 1.0 becomes 0x0100 and -1.0 becomes 0xFF00.
  static uint32_t low16(float v) { return static_cast<uint32_t>(float_to_i32(v)) & 0xFFFF; }

  void swi_bg_affine_set() {
    // Each entry takes 20 source bytes and yields 16: four 16-bit matrix terms and two 32-bit
    // start coordinates.
    uint32_t src = cpu_.R[0];
    uint32_t dst = cpu_.R[1];
    const auto count = static_cast<int32_t>(cpu_.R[2]);
    for (int32_t i = 0; i < count; ++i, src += 20, dst += 16) {
      const auto tx = static_cast<int32_t>(read32(src));
      const auto ty = static_cast<int32_t>(read32(src + 4));
      const auto dx = static_cast<int16_t>(read16(src + 8));
      const auto dy = static_cast<int16_t>(read16(src + 10));
      // Scales are signed with 8 fraction bits; multiplying by 1/256 turns 0x0180 into 1.5.
      const float sx = static_cast<float>(static_cast<int16_t>(read16(src + 12))) * 0.00390625f;
      const float sy = static_cast<float>(static_cast<int16_t>(read16(src + 14))) * 0.00390625f;
      const Rotation rot = rotation_of(static_cast<uint16_t>(read16(src + 16)));
      const float pa = rot.c * sx, pb = (-sx) * rot.s, pc = sy * rot.s, pd = sy * rot.c;
      write16(dst, low16(pa * 256.0f));
      write16(dst + 2, low16(pb * 256.0f));
      write16(dst + 4, low16(pc * 256.0f));
      write16(dst + 6, low16(pd * 256.0f));
      const float fdx = static_cast<float>(dx), fdy = static_cast<float>(dy);
      // The start point is the texture centre minus the transformed screen centre. Unrotated at
      // scale 1, a centre of 128.0 and a screen x of 120 give 8.0, stored as 0x800.
      const float x = (static_cast<float>(tx) * 0.00390625f - (fdx * pa + fdy * pb)) * 256.0f;
      const float y = (static_cast<float>(ty) * 0.00390625f - (fdx * pc + fdy * pd)) * 256.0f;
      write32(dst + 8, static_cast<uint32_t>(float_to_i32(x)));
      write32(dst + 12, static_cast<uint32_t>(float_to_i32(y)));
    }
    // A zero or negative count does no work and costs only the base 10 cycles.
    charge(10 + 60 * static_cast<uint64_t>(std::max(count, 0)));
  }

  void swi_obj_affine_set() {
    uint32_t src = cpu_.R[0];
    uint32_t dst = cpu_.R[1];
    const auto count = static_cast<int32_t>(cpu_.R[2]);
    const uint32_t stride = cpu_.R[3];
    // The stride in R3 is the distance between matrix terms: 2 packs them together, 8 places them
    // in the gaps of object attribute entries. A whole matrix advances by four strides.
    for (int32_t i = 0; i < count; ++i, src += 8, dst += 4 * stride) {
      const float sx = static_cast<float>(static_cast<int16_t>(read16(src))) * 0.00390625f;
      const float sy = static_cast<float>(static_cast<int16_t>(read16(src + 2))) * 0.00390625f;
      const Rotation rot = rotation_of(static_cast<uint16_t>(read16(src + 4)));
      write16(dst, low16(rot.c * sx * 256.0f));
      write16(dst + stride, low16((-sx) * rot.s * 256.0f));
      write16(dst + 2 * stride, low16(sy * rot.s * 256.0f));
      write16(dst + 3 * stride, low16(sy * rot.c * 256.0f));
    }
    charge(10 + 40 * static_cast<uint64_t>(std::max(count, 0)));
  }

  // ---- Bit unpacking and decompression ----------------------------------------------

  void swi_bit_unpack() {
    const uint32_t header = cpu_.R[2];
    const uint32_t length = read16(header);
    const uint32_t src_width = read8(header + 2);
    const uint32_t dst_width = read8(header + 3);
    const uint32_t offset = read32(header + 4);
    const bool src_ok = src_width == 1 || src_width == 2 || src_width == 4 || src_width == 8;
    const bool dst_ok = dst_width != 0 && dst_width <= 32 && (dst_width & (dst_width - 1)) == 0;
    // An unsupported width writes nothing and leaves the registers as they are.
    if (!src_ok || !dst_ok) {
      charge(kDecompressCycles);
      return;
    }
    // The top bit of the offset word is a flag that makes zero units receive the offset too; the
    // other 31 bits are the amount added.
    const uint32_t add = offset & 0x7FFFFFFF;
    const bool zero_gets_offset = (offset >> 31) != 0;
    const uint32_t mask = (1u << src_width) - 1;
    uint32_t src = cpu_.R[0];
    uint32_t dst = cpu_.R[1];
    uint32_t acc = 0, pos = 0;
    for (uint32_t i = 0; i < length; ++i) {
      const uint32_t byte = read8(src++);
      for (uint32_t bit = 0; bit < 8; bit += src_width) {
        const uint32_t unit = (byte >> bit) & mask;
        const uint32_t value = (unit != 0 || zero_gets_offset) ? unit + add : 0;
        // Units are taken from the low bits first. Going from 1 to 4 bits with no offset, byte
        // 0x05 becomes the word 0x00000101.
        acc |= value << pos;
        pos += dst_width;
        // The destination width is a power of two, so pos lands on exactly 32. Only completed
        // words are written.
        if (pos >= 32) {
          write32(dst, acc);
          dst += 4;
          acc = 0;
          pos = 0;
        }
      }
    }
    cpu_.R[0] = src;
    cpu_.R[1] = dst;
    charge(kDecompressCycles);
  }

  void swi_lz77(bool vram) {
    uint32_t src = cpu_.R[0];
    const uint32_t header = read_le32(src);
    src += 4;
    int64_t remaining = header >> 8;
    uint64_t cycles = 20;
    Sink out(*this, cpu_.R[1], vram);
    uint32_t flags = 0, flag_bits = 0;
    while (remaining > 0 && !out.full()) {
      // One flag byte describes the next eight items, highest bit first: 0 for a literal byte, 1
      // for a back reference.
      if (flag_bits == 0) {
        flags = read8(src++);
        flag_bits = 8;
        cycles += 14;
      }
      const bool block = (flags & 0x80) != 0;
      flags <<= 1;
      --flag_bits;
      if (!block) {
        out.put(static_cast<uint8_t>(read8(src++)));
        cycles += 32;
        --remaining;
        continue;
      }
      const uint32_t b0 = read8(src++);
      const uint32_t b1 = read8(src++);
      // Bytes 0x12 0x34 mean 1 + 3 = 4 bytes, copied from 0x234 + 1 bytes behind the output.
      const uint32_t length = (b0 >> 4) + 3;
      const uint32_t displacement = ((b0 & 0xF) << 8) | b1;
      for (uint32_t i = 0; i < length; ++i) {
        // The address is taken anew for every byte, so a reference may overlap its own output and
        // repeat it. In VRAM the newest byte may still be waiting in the sink, so such streams
        // need a displacement of at least 1.
        const uint32_t from = out.address() - displacement - 1;
        const uint32_t byte = vram ? (read16(from & ~1u) >> ((from & 1) * 8)) & 0xFF : read8(from);
        out.put(static_cast<uint8_t>(byte));
        if (remaining > 0) --remaining;
      }
      // The base cost covers the minimum length of three; each further byte adds 10 cycles, or 14
      // in VRAM.
      cycles += vram ? 74 + 14 * uint64_t{length - 3} : 62 + 10 * uint64_t{length - 3};
    }
    cpu_.R[0] = src;
    cpu_.R[1] = out.address();
    cpu_.R[3] = 0;
    charge(cycles);
  }

  void swi_huffman() {
    const uint32_t base = cpu_.R[0] & ~3u;
    const uint32_t header = read32(base);
    uint32_t width = header & 0xF;
    // A width of 0 is treated as 8. The check below then leaves 2, 4 and 8 bits; other widths end
    // the call with nothing written.
    if (width == 0) width = 8;
    if (32 % width != 0 || width == 1) {
      charge(kDecompressCycles);
      return;
    }
    int64_t remaining = header >> 8;
    const uint32_t tree_size = read8(base + 4);
    const uint32_t root = base + 5;
    // The tree occupies 2 * (tree_size + 1) bytes from base + 4; a size byte of 15 puts the stream
    // at base + 36.
    const uint32_t tree_end = base + 2 * tree_size + 6;  // the bit stream starts here
    uint32_t stream = tree_end;
    uint32_t dst = cpu_.R[1];
    const uint64_t dst_end = block_end(dst);
    const uint32_t mask = (1u << width) - 1;
    uint32_t node_at = root;
    uint32_t node = read8(root);
    uint32_t acc = 0, pos = 0;
    bool broken = false;  // a path left the tree: no data node ends it
    while (remaining > 0 && !broken && dst < dst_end) {
      const uint32_t word = read32(stream);
      stream += 4;
      // Each stream word is consumed from its highest bit down.
      for (int bit = 31; bit >= 0 && !broken; --bit) {
        const uint32_t b = (word >> bit) & 1;
        // The low six bits of a node give the distance to its child pair. A root at base + 5
        // holding 3 has its children at base + 12 and base + 13, for bits 0 and 1.
        const uint32_t child_at = (node_at & ~1u) + 2 * (node & 0x3F) + 2 + b;
        // Bit 7 marks the child for 0 as data and bit 6 the child for 1.
        const bool data = (node & (b ? 0x40u : 0x80u)) != 0;
        const uint32_t child = read8(child_at);
        if (!data) {
          // Stops the walk once an inner node lies beyond the tree, where stream bytes would be
          // taken for nodes.
          if (child_at >= tree_end) broken = true;
          node_at = child_at;
          node = child;
          continue;
        }
        acc |= (child & mask) << pos;
        pos += width;
        node_at = root;
        node = read8(root);
        // The width divides 32, so a word fills exactly and no symbol is split.
        if (pos == 32) {
          if (dst < dst_end) write32(dst, acc);
          dst += 4;
          remaining -= 4;
          acc = 0;
          pos = 0;
          // The rest of this stream word decodes nothing: output ends with
          // the word that completes the announced size.
          if (remaining <= 0) break;
        }
      }
    }
    cpu_.R[0] = stream;
    cpu_.R[1] = dst;
    charge(kDecompressCycles);
  }

  void swi_run_length(bool vram) {
    const uint32_t header = read32(cpu_.R[0] & ~3u);
    uint32_t size = header >> 8;
    // Bytes needed to bring the output to a multiple of four: a size of 5 needs 3.
    const uint32_t pad = (0u - size) & 3;
    uint32_t src = cpu_.R[0] + 4;
    Sink out(*this, cpu_.R[1], vram);
    while (size > 0 && !out.full()) {
      const uint32_t flag = read8(src++);
      if (!(flag & 0x80)) {
        // Flag 0x02 copies three literal bytes and flag 0x82 repeats one byte five times. Both are
        // cut to the remaining size, so `size` cannot wrap below 0.
        const uint32_t n = std::min((flag & 0x7F) + 1, size);
        for (uint32_t i = 0; i < n; ++i) out.put(static_cast<uint8_t>(read8(src++)));
        size -= n;
      } else {
        const auto value = static_cast<uint8_t>(read8(src++));
        const uint32_t n = std::min((flag & 0x7F) + 3, size);
        for (uint32_t i = 0; i < n; ++i) out.put(value);
        size -= n;
      }
    }
    if (!vram) {
      for (uint32_t i = 0; i < pad; ++i) out.put(0);
    } else {
      int32_t left = static_cast<int32_t>(pad);
      if (out.address() & 1) {
        out.skip();
        --left;
      }
      for (; left > 0; left -= 2) {
        out.put(0);
        out.put(0);
      }
    }
    cpu_.R[0] = src;
    cpu_.R[1] = out.address();
    charge(kDecompressCycles);
  }

  void swi_diff(int kind) {
    // Each stored element is a difference from the previous one, so a running sum restores the
    // data. Call 0x16 writes bytes, 0x17 byte sums paired into halfwords, and the remaining one
    // works on halfwords throughout.
    uint32_t src = cpu_.R[0] & ~3u;
    const uint32_t header = read32(src);
    src += 4;
    const uint32_t count = header >> 8;
    uint32_t dst = cpu_.R[1];
    const uint64_t dst_end = block_end(dst);
    if (kind == 0x16) {
      uint32_t sum = 0;
      for (uint32_t i = 0; i < count && dst < dst_end; ++i) {
        // Sums wrap at 8 bits: differences 0x10, 0xF8 restore 0x10, 0x08.
        sum = (sum + read8(src++)) & 0xFF;
        write8(dst++, sum);
      }
    } else if (kind == 0x17) {
      uint32_t sum = 0, shift = 0;
      for (int64_t left = count; left > 0 && dst < dst_end;) {
        const uint32_t at = src++;
        sum = (sum + read8(at)) & 0xFF;
        // The older byte moves down and the new one enters at the top, so sums 0x12 and 0x34 form
        // 0x3412. The source starts word-aligned, so an odd address means a pair is complete.
        shift = ((shift >> 8) | (sum << 8)) & 0xFFFF;
        if (at & 1) {
          write16(dst, shift);
          dst += 2;
          left -= 2;
        }
      }
    } else {
      uint32_t sum = 0;
      // The size is in bytes; an odd one is rounded up to a whole halfword.
      const uint32_t halfwords = (count + 1) / 2;
      for (uint32_t i = 0; i < halfwords && dst < dst_end; ++i) {
        sum = (sum + read16(src)) & 0xFFFF;
        src += 2;
        write16(dst, sum);
        dst += 2;
      }
    }
    cpu_.R[0] = src;
    cpu_.R[1] = dst;
    charge(kDecompressCycles);
  }

  // ---- Sound -------------------------------------------------------------------

  void swi_sound_bias() {
    // Only the bias level (bits 0-9) moves; the amplitude resolution and the
    // other bits keep what the game set.
    const uint32_t old = read16(0x04000088);
    write16(0x04000088, (old & ~0x3FFu) | (cpu_.R[0] != 0 ? 0x200u : 0u));
    charge(kDecompressCycles);
  }

  void swi_midi_key_to_freq() {
    const float frequency = static_cast<float>(read32(cpu_.R[0] + 4));
    const float key = static_cast<float>(cpu_.R[1]);
    const float fine = static_cast<float>(cpu_.R[2]) * 0.00390625f;
    // Key 180 with no fine part plays at the stored frequency, and each 12 keys below halve it:
    // key 168 gives half. R2 counts in 1/256 of a key.
    const float octaves = (180.0f - key - fine) / 12.0f;
    cpu_.R[0] = float_to_u32(frequency / std::pow(2.0f, octaves));
    charge(kDecompressCycles);
  }
};

}  // namespace

int32_t float_to_i32(float v) {
  // Converting NaN or an out-of-range float is undefined in C++, so those cases are settled first.
  // INT32_MAX has no exact float, hence the comparison with 2^31.
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

uint32_t float_to_u32(float v) {
  // Negative values and NaN both become 0; values too large give the maximum.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

uint32_t bios_arctan(int32_t t, int32_t* a_out, int32_t* r_out, uint32_t* cycles) {
  // `t` is a tangent with 14 fraction bits. The result is a polynomial in -t * t, evaluated from
  // the highest coefficient down and multiplied by `t` at the end. For 0x4000 (1.0), r comes to
  // 0x8000 and the result is 0x2000, an eighth of a circle.
  const uint32_t s = static_cast<uint32_t>(t) * static_cast<uint32_t>(t);
  uint32_t total = s < 0x100 ? 38 : s < 0x10000 ? 39 : s < 0x1000000 ? 40 : 41;
  const int32_t a = -static_cast<int32_t>(s >> 14);
  int32_t p = mul(a, 169);
  total += product_cycles(p);
  for (int32_t k : {0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651}) {
    p = mul((p >> 14) + k, a);
    total += product_cycles(p);
  }
  const int32_t r = (p >> 14) + 0xA2F9;
  if (a_out) *a_out = a;
  if (r_out) *r_out = r;
  // Added to the caller's count rather than stored, so the caller must start it at a known value.
  if (cycles) *cycles += total;
  // The product is unsigned, so a negative `t` gives a wrapped angle: -0x4000 returns 0xE000.
  return (static_cast<uint32_t>(r) * static_cast<uint32_t>(t)) >> 16;
}

int Services::serve(uint8_t swi) {
  switch (swi) {
    case 0x06: swi_div(false); break;
    case 0x07: swi_div(true); break;
    case 0x08: swi_sqrt(); break;
    case 0x09: swi_arctan(); break;
    case 0x0A: swi_arctan2(); break;
    case 0x0B: swi_cpu_set(false); break;
    case 0x0C: swi_cpu_set(true); break;
    case 0x0D:
      cpu_.R[0] = kRetailBiosChecksum;
      cpu_.R[1] = 1;
      cpu_.R[3] = 0x4000;
      charge(45);
      break;
    case 0x0E: swi_bg_affine_set(); break;
    case 0x0F: swi_obj_affine_set(); break;
    case 0x10: swi_bit_unpack(); break;
    case 0x11: swi_lz77(false); break;
    case 0x12: swi_lz77(true); break;
    case 0x13: swi_huffman(); break;
    case 0x14: swi_run_length(false); break;
    case 0x15: swi_run_length(true); break;
    case 0x16:
    case 0x17:
    // The call number is passed on because swi_diff chooses its element size from it.
    case 0x18: swi_diff(swi); break;
    case 0x19: swi_sound_bias(); break;
    case 0x1F: swi_midi_key_to_freq(); break;
    // Registers, memory and clock are untouched, so the caller can still handle the call another
    // way.
    default: return 0;
  }
  return 1;
}

int bios_serve_swi(uint8_t swi, ArmCpuState& cpu, armv4t::Bus& bus, Clock& clock) {
  return Services(cpu, bus, clock).serve(swi);
}

}  // namespace gba
