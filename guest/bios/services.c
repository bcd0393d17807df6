/* Software-interrupt services of the open BIOS (Thumb code).
 *
 * swi_vector calls bios_service(number, regs) in System mode; regs points at
 * the caller's r0-r3 saved on the System stack, and whatever a service leaves
 * there is what the caller gets back in r0-r3. Services that return nothing
 * leave the registers unchanged.
 */
#include <stdint.h>

/* Implements the console's software interrupts as small functions that bios_service picks by
   number, passing arguments from the saved r0-r3 and storing scalar results back there. No service
   keeps data between calls; the memory, decompression and affine services work directly on guest
   addresses through volatile accesses. The stream decoders share a header layout, with the size in
   the upper 24 bits, and those that can target video RAM write through out_put. Interrupt waiting
   depends on the program's own handler setting bits in the BIOS flag word. */
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int16_t s16;
typedef int32_t s32;

#define IO8(a) (*(volatile u8*)(a))
#define IO16(a) (*(volatile u16*)(a))
#define IO32(a) (*(volatile u32*)(a))

#define REG_DISPCNT 0x04000000
#define REG_SOUNDBIAS 0x04000088
#define REG_IE 0x04000200
#define REG_IF 0x04000202
#define REG_WAITCNT 0x04000204
#define REG_IME 0x04000208
#define REG_HALTCNT 0x04000301
#define BIOS_IRQ_FLAGS 0x03007FF8

void bios_service(u32 number, u32* regs);

/* Each service is a function of its own, so that the label map names it. */
#define SERVICE static __attribute__((noinline))

/* sin(i * 2pi / 256) in 1.14 fixed point; cos(i) = sin(i + 64). */
static const s16 kSine[256] = {
    0, 402, 804, 1205, 1606, 2006, 2404, 2801, 3196, 3590, 3981, 4370, 4756, 5139, 5520, 5897,
    6270, 6639, 7005, 7366, 7723, 8076, 8423, 8765, 9102, 9434, 9760, 10080, 10394, 10702, 11003,
    11297, 11585, 11866, 12140, 12406, 12665, 12916, 13160, 13395, 13623, 13842, 14053, 14256,
    14449, 14635, 14811, 14978, 15137, 15286, 15426, 15557, 15679, 15791, 15893, 15986, 16069,
    16143, 16207, 16261, 16305, 16340, 16364, 16379, 16384, 16379, 16364, 16340, 16305, 16261,
    16207, 16143, 16069, 15986, 15893, 15791, 15679, 15557, 15426, 15286, 15137, 14978, 14811,
    14635, 14449, 14256, 14053, 13842, 13623, 13395, 13160, 12916, 12665, 12406, 12140, 11866,
    11585, 11297, 11003, 10702, 10394, 10080, 9760, 9434, 9102, 8765, 8423, 8076, 7723, 7366, 7005,
    6639, 6270, 5897, 5520, 5139, 4756, 4370, 3981, 3590, 3196, 2801, 2404, 2006, 1606, 1205, 804,
    402, 0, -402, -804, -1205, -1606, -2006, -2404, -2801, -3196, -3590, -3981, -4370, -4756, -5139,
    -5520, -5897, -6270, -6639, -7005, -7366, -7723, -8076, -8423, -8765, -9102, -9434, -9760,
    -10080, -10394, -10702, -11003, -11297, -11585, -11866, -12140, -12406, -12665, -12916, -13160,
    -13395, -13623, -13842, -14053, -14256, -14449, -14635, -14811, -14978, -15137, -15286, -15426,
    -15557, -15679, -15791, -15893, -15986, -16069, -16143, -16207, -16261, -16305, -16340, -16364,
    -16379, -16384, -16379, -16364, -16340, -16305, -16261, -16207, -16143, -16069, -15986, -15893,
    -15791, -15679, -15557, -15426, -15286, -15137, -14978, -14811, -14635, -14449, -14256, -14053,
    -13842, -13623, -13395, -13160, -12916, -12665, -12406, -12140, -11866, -11585, -11297, -11003,
    -10702, -10394, -10080, -9760, -9434, -9102, -8765, -8423, -8076, -7723, -7366, -7005, -6639,
    -6270, -5897, -5520, -5139, -4756, -4370, -3981, -3590, -3196, -2801, -2404, -2006, -1606, -1205,
    -804, -402,
};


/* Assembles the little-endian word byte by byte, so a stream header may sit at an unaligned
   address. */
static u32 read32(const volatile u8* p) {
  return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

/* ---- Halt, Stop, interrupt waits ---------------------------------------- */

SERVICE void halt(void) { IO8(REG_HALTCNT) = 0x00; }

/* Waits until one of the interrupts in mask has been flagged by the program's
 * handler in the BIOS flag word (0x03007FF8), then clears those flags. With
 * discard set, flags already pending are dropped first. IME is forced on. */
SERVICE void intr_wait(u32 discard, u32 mask) {
  volatile u16* flags = (volatile u16*)BIOS_IRQ_FLAGS;
  /* Only the low 16 bits match the flag word. A mask of zero matches nothing, so the wait then
     does not end. */
  mask &= 0xFFFF;
  if (discard) {
    /* The handler also writes the flag word. With IME off it cannot run between the read and the
       write back, where a flag it had just set would be lost. */
    IO16(REG_IME) = 0;
    *flags = (u16)(*flags & ~mask);
  }
  for (;;) {
    IO16(REG_IME) = 0;
    const u16 seen = *flags;
    if (seen & mask) {
      *flags = (u16)(seen & ~mask);
      IO16(REG_IME) = 1;
      return;
    }
    /* Interrupts must be on again before halting so that the handler can run and set its flag. Any
       enabled interrupt ends the halt, so the loop checks the mask again each time. */
    IO16(REG_IME) = 1;
    halt();
  }
}

/* ---- Arithmetic ------------------------------------------------------- */

/* Signed division; like the console's routine it never returns when the
 * divisor is zero. r0 = quotient, r1 = remainder (sign of the dividend),
 * r3 = magnitude of the quotient. */
SERVICE void divide(s32 number, s32 denom, u32* regs) {
  if (denom == 0) {
    for (;;) {
    }
  }
  /* Magnitudes are taken in unsigned arithmetic, so 0x80000000 needs no special case; divided by
     -1 it gives 0x80000000 again. For -7 / 2 the magnitudes give 3 and 1, so r0 = -3, r1 = -1 and
     r3 = 3. */
  const u32 an = number < 0 ? 0u - (u32)number : (u32)number;
  const u32 ad = denom < 0 ? 0u - (u32)denom : (u32)denom;
  u32 q = an / ad;
  u32 m = an % ad;
  const u32 aq = q;
  if ((number < 0) != (denom < 0)) q = 0u - q;
  if (number < 0) m = 0u - m;
  regs[0] = q;
  regs[1] = m;
  regs[3] = aq;
}

/* Integer square root, rounded down, found one result bit at a time from the highest power of four
   not above x. For x = 10, bit 4 fits (x = 6, result = 4), then bit 1 fits (6 >= 5), giving 2 + 1
   = 3. For zero, bit shifts down to 0 and the result is 0. */
SERVICE u32 isqrt(u32 x) {
  u32 result = 0;
  u32 bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= result + bit) {
      x -= result + bit;
      result = (result >> 1) + bit;
    } else {
      result >>= 1;
    }
    bit >>= 2;
  }
  return result;
}

/* The console's arctangent polynomial on the whole 32-bit argument t (1.14
 * fixed point): the angle of t, with the two intermediate values the console
 * leaves in r1 (a) and r3 (r). Products wrap at 32 bits. */
static u32 arctan_poly(s32 t, s32* a_out, s32* r_out) {
  /* Coefficients of a polynomial in a = -t*t, evaluated from the highest power down, with each
     product brought back to 14 fraction bits before the next term is added. For t = 0x4000 (1.0),
     a is -0x4000, r comes to 0x8000 and the angle to 0x2000, an eighth of a 0x10000 turn. */
  static const s32 kTerms[6] = {0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651};
  const u32 sq = (u32)t * (u32)t;
  const s32 a = (s32)(0u - (sq >> 14));
  s32 p = (s32)((u32)a * 169u);
  for (int i = 0; i < 6; ++i) p = (s32)((u32)((p >> 14) + kTerms[i]) * (u32)a);
  const s32 r = (p >> 14) + 0xA2F9;
  *a_out = a;
  *r_out = r;
  /* The shift is unsigned, so a negative angle comes back as a 16-bit pattern: t = -0x4000 gives
     0xE000. arctan sign-extends it and arctan2 masks its sum. */
  return ((u32)r * (u32)t) >> 16;
}

/* Signed division truncating toward zero; a divisor of -1 wraps. */
static s32 div_trunc(s32 num, s32 den) {
  /* The divisor must not be zero; arctan2 returns early for points on an axis before it divides. */
  const u32 an = num < 0 ? 0u - (u32)num : (u32)num;
  const u32 ad = den < 0 ? 0u - (u32)den : (u32)den;
  const u32 q = an / ad;
  return (s32)(((num < 0) != (den < 0)) ? 0u - q : q);
}

SERVICE void arctan(u32* regs) {
  s32 a, r;
  const u32 angle = arctan_poly((s32)regs[0], &a, &r);
  regs[0] = (u32)(s32)(s16)angle;
  regs[1] = (u32)a;
  regs[3] = (u32)r;
}

/* Angle of the point (r0, r1) as 0 to 0xFFFF for a full turn. r3 is 0x170 on every path, while r1
   keeps y when the point lies on an axis and otherwise receives the polynomial's a. */
SERVICE void arctan2(u32* regs) {
  const s32 x = (s32)regs[0];
  const s32 y = (s32)regs[1];
  regs[3] = 0x170;
  if (y == 0 || x == 0) {
    /* The four axis directions are exact quarter turns, and the origin counts as angle 0. */
    regs[0] = y == 0 ? (x < 0 ? 0x8000u : 0u) : (y < 0 ? 0xC000u : 0x4000u);
    return;
  }
  s32 a = 0, r = 0;
  /* Scaling to 1.14 wraps at 32 bits, so coordinates outside -0x20000 to 0x1FFFF lose their top
     bits. */
  const s32 ys = (s32)((u32)y << 14), xs = (s32)((u32)x << 14);
  u32 angle;
  /* Each quadrant divides the smaller magnitude by the larger, keeping the polynomial's argument
     within -1.0 to 1.0, then adds the quarter or half turn. For x = -1, y = 1 the quotient is
     -0x4000, the polynomial gives 0xE000, and flipping bit 15 gives 0x6000, three eighths of a
     turn. */
  if (x > 0 && y > 0) {
    angle = x >= y ? arctan_poly(div_trunc(ys, x), &a, &r)
                   : 0x4000u - arctan_poly(div_trunc(xs, y), &a, &r);
  } else if (x < 0 && y > 0) {
    angle = y <= -x ? arctan_poly(div_trunc(ys, x), &a, &r) ^ 0x8000u
                    : 0x4000u - arctan_poly(div_trunc(xs, y), &a, &r);
  } else if (x < 0) {
    angle = y <= x ? 0xC000u - arctan_poly(div_trunc(xs, y), &a, &r)
                   : arctan_poly(div_trunc(ys, x), &a, &r) ^ 0x8000u;
  } else {
    angle = x < -y ? 0xC000u - arctan_poly(div_trunc(xs, y), &a, &r)
                   : arctan_poly(div_trunc(ys, x), &a, &r);
  }
  /* Subtracting a negative angle's 16-bit pattern borrows past bit 15: 0x4000 - 0xE000 is
     0xFFFF6000, which the mask turns into 0x6000. */
  regs[0] = angle & 0xFFFF;
  regs[1] = (u32)a;
}

/* ---- Affine set-up ------------------------------------------------------ */

struct affine {
  s32 pa, pb, pc, pd;
};

static struct affine rotscale(s32 sx, s32 sy, u32 angle) {
  /* Only the upper byte of the angle counts, giving 256 steps per turn. Angle 0x4000 is step 64,
     where the sine is 16384 (1.0) and the cosine 0, so pb = -sx and pc = sy. */
  const u32 theta = (angle >> 8) & 0xFF;
  const s32 sn = kSine[theta];
  const s32 cs = kSine[(theta + 64) & 0xFF];
  struct affine m;
  m.pa = (sx * cs) >> 14;
  m.pb = (-sx * sn) >> 14;
  m.pc = (sy * sn) >> 14;
  m.pd = (sy * cs) >> 14;
  return m;
}

/* Each source entry takes 20 bytes, of which 18 are read, and each result takes 16: four matrix
   halfwords and two start words. */
SERVICE void bg_affine_set(u32 src, u32 dst, u32 count) {
  for (; count; --count, src += 20, dst += 16) {
    const s32 ox = (s32)IO32(src);
    const s32 oy = (s32)IO32(src + 4);
    const s32 dx = (s16)IO16(src + 8);
    const s32 dy = (s16)IO16(src + 10);
    const struct affine m =
        rotscale((s16)IO16(src + 12), (s16)IO16(src + 14), IO16(src + 16));
    IO16(dst) = (u16)m.pa;
    IO16(dst + 2) = (u16)m.pb;
    IO16(dst + 4) = (u16)m.pc;
    IO16(dst + 6) = (u16)m.pd;
    /* The start point is chosen so that display point (dx, dy) lands on texture point (ox, oy).
       With an identity matrix, ox = 0x8000 and dx = 120, it is 0x8000 - 0x7800 = 0x800. */
    IO32(dst + 8) = (u32)(ox - (m.pa * dx + m.pb * dy));
    IO32(dst + 12) = (u32)(oy - (m.pc * dx + m.pd * dy));
  }
}

/* offset is the byte distance between stored parameters: 2 packs them together, 8 places them in
   the fourth halfword of successive OAM entries. dst runs on from one matrix to the next. */
SERVICE void obj_affine_set(u32 src, u32 dst, u32 count, u32 offset) {
  for (; count; --count, src += 8) {
    const struct affine m = rotscale((s16)IO16(src), (s16)IO16(src + 2), IO16(src + 4));
    IO16(dst) = (u16)m.pa;
    dst += offset;
    IO16(dst) = (u16)m.pb;
    dst += offset;
    IO16(dst) = (u16)m.pc;
    dst += offset;
    IO16(dst) = (u16)m.pd;
    dst += offset;
  }
}

/* ---- Memory copy and fill ----------------------------------------------- */

/* Sources starting or ending below 0x02000000 (the BIOS area) are refused. */
static int reaches_bios(u32 start, u32 end) {
  return (start & 0x0E000000u) == 0 || (end & 0x0E000000u) == 0;
}

/* Bits 0-20 of mode count units, bit 24 selects fill and bit 26 selects words over halfwords. Mode
   0x05000010 therefore fills 16 words, 64 bytes, from one source word. */
SERVICE void cpu_set(u32 src, u32 dst, u32 mode) {
  const u32 count = mode & 0x1FFFFF;
  const int fill = (mode >> 24) & 1;
  if (count == 0) return;
  if ((mode >> 26) & 1) {
    src &= ~3u;
    dst &= ~3u;
    /* A fill reads a single unit, so only that unit is checked, however large the count. */
    if (reaches_bios(src, src + (fill ? 4 : count * 4))) return;
    if (fill) {
      const u32 v = IO32(src);
      for (u32 i = 0; i < count; ++i, dst += 4) IO32(dst) = v;
    } else {
      /* Copies in ascending order, so a destination overlapping just above the source reads back
         units already written. */
      for (u32 i = 0; i < count; ++i, src += 4, dst += 4) IO32(dst) = IO32(src);
    }
  } else {
    src &= ~1u;
    dst &= ~1u;
    if (reaches_bios(src, src + (fill ? 2 : count * 2))) return;
    if (fill) {
      const u16 v = IO16(src);
      for (u32 i = 0; i < count; ++i, dst += 2) IO16(dst) = v;
    } else {
      for (u32 i = 0; i < count; ++i, src += 2, dst += 2) IO16(dst) = IO16(src);
    }
  }
}

/* Whole blocks of 8 words; the count is rounded up. */
SERVICE void cpu_fast_set(u32 src, u32 dst, u32 mode) {
  /* Counts 1 to 8 become 8 and 9 becomes 16, while 0 stays 0 and is turned away below. Callers
     must leave room for the rounded size. */
  const u32 count = ((mode & 0x1FFFFF) + 7) & ~7u;
  const int fill = (mode >> 24) & 1;
  src &= ~3u;
  dst &= ~3u;
  if (count == 0 || reaches_bios(src, src + (fill ? 4 : count * 4))) return;
  if (fill) {
    const u32 v = IO32(src);
    for (u32 i = 0; i < count; ++i, dst += 4) IO32(dst) = v;
  } else {
    for (u32 i = 0; i < count; ++i, src += 4, dst += 4) IO32(dst) = IO32(src);
  }
}

SERVICE u32 bios_checksum(void) {
  u32 sum = 0;
  for (u32 a = 0; a < 0x4000; a += 4) sum += IO32(a);
  return sum;
}

/* ---- Decompression ------------------------------------------------------ */

/* Output in bytes (work RAM) or in halfwords (video RAM: a byte is kept until
 * its partner arrives; an odd last byte is not written). */
struct out {
  u32 dst;
  /* Bytes accepted so far, including one still held in pending, so it can run one ahead of what is
     in memory. */
  u32 pos;
  int halfwords;
  u32 pending;
};

static void out_put(struct out* o, u32 value) {
  if (!o->halfwords) {
    IO8(o->dst + o->pos) = (u8)value;
  } else if (o->pos & 1) {
    /* The even byte goes in the low half: 0x12 followed by 0x34 is stored as 0x3412. Pairing
       follows pos and not the address, so dst should be even. */
    IO16(o->dst + o->pos - 1) = (u16)(o->pending | ((value & 0xFF) << 8));
  } else {
    o->pending = value & 0xFF;
  }
  o->pos++;
}

SERVICE void bit_unpack(u32 src, u32 dst, u32 info) {
  const u32 length = IO16(info);
  const u32 src_width = IO8(info + 2);
  const u32 dst_width = IO8(info + 3);
  const u32 offset_word = IO32(info + 4);
  const u32 offset = offset_word & 0x7FFFFFFF;
  const int zero_too = (offset_word >> 31) & 1;
  /* These widths divide 8, so no source unit crosses a byte boundary. */
  if (!(src_width == 1 || src_width == 2 || src_width == 4 || src_width == 8)) return;
  if (!(dst_width == 1 || dst_width == 2 || dst_width == 4 || dst_width == 8 ||
        dst_width == 16 || dst_width == 32)) {
    return;
  }
  const u32 src_mask = (1u << src_width) - 1;
  dst &= ~3u;
  u32 acc = 0;
  u32 shift = 0;
  for (u32 i = 0; i < length; ++i) {
    const u32 byte = IO8(src + i);
    for (u32 b = 0; b < 8; b += src_width) {
      u32 unit = (byte >> b) & src_mask;
      /* Zero units stay zero unless bit 31 of the offset word is set. From 1 to 4 bits with offset
         1, byte 0x05 becomes 0x00000202. The sum is not masked, so it has to fit dst_width to stay
         clear of the next unit. */
      if (unit || zero_too) unit += offset;
      acc |= unit << shift;
      shift += dst_width;
      /* Every accepted dst_width divides 32, so shift reaches exactly 32. Output is stored in full
         words only, so the unpacked data should fill a whole number of them. */
      if (shift >= 32) {
        IO32(dst) = acc;
        dst += 4;
        acc = 0;
        shift = 0;
      }
    }
  }
}

SERVICE void lz77_uncomp(u32 src, u32 dst, int halfwords) {
  const u32 size = read32((const volatile u8*)src) >> 8;
  struct out o = {dst, 0, halfwords, 0};
  src += 4;
  while (o.pos < size) {
    /* One flag byte covers up to eight blocks, highest bit first: set for a back reference, clear
       for a literal byte. */
    u32 flags = IO8(src++);
    for (int block = 0; block < 8 && o.pos < size; ++block, flags <<= 1) {
      if (flags & 0x80) {
        const u32 b1 = IO8(src);
        const u32 b2 = IO8(src + 1);
        src += 2;
        /* Bytes 0x30 0x01 mean length 3 + 3 = 6 and distance 1 + 1 = 2. */
        const u32 len = (b1 >> 4) + 3;
        const u32 disp = (((b1 & 0xF) << 8) | b2) + 1;
        for (u32 j = 0; j < len && o.pos < size; ++j) {
          /* The source moves along with o.pos, so a run longer than its distance repeats bytes it
             has just produced. It reads from memory, where a pending byte has not arrived yet, so
             streams for halfword output need distances of at least 2. */
          out_put(&o, IO8(dst + o.pos - disp));
        }
      } else {
        out_put(&o, IO8(src++));
      }
    }
  }
}

SERVICE void huff_uncomp(u32 src, u32 dst) {
  const u32 header = read32((const volatile u8*)src);
  const u32 bits = header & 0xF;
  const u32 size = header >> 8;
  if (bits == 0 || bits > 8) return;
  const u32 root = src + 5;
  /* The byte at src + 4 gives the tree's size as (n + 1) * 2 bytes, itself included. With n = 3
     the bit stream begins at src + 12. */
  u32 stream = src + 4 + (IO8(src + 4) + 1) * 2;
  dst &= ~3u;
  u32 node = root;
  u32 acc = 0;
  u32 acc_bits = 0;
  u32 written = 0;
  while (written < size) {
    const u32 word = IO32(stream);
    stream += 4;
    for (int b = 31; b >= 0 && written < size; --b) {
      const u32 bit = (word >> b) & 1;
      const u32 n = IO8(node);
      /* Children sit in pairs at an even address, the one for bit 1 second. From a root at offset
         5 with a zero link, they are at offsets 6 and 7. */
      const u32 next = (node & ~1u) + (n & 0x3F) * 2 + 2 + bit;
      /* Bit 7 of a node marks its 0 child as data and bit 6 its 1 child. */
      const int is_data = bit ? (n & 0x40) != 0 : (n & 0x80) != 0;
      if (!is_data) {
        node = next;
        continue;
      }
      /* Earlier units take the lower bits. node and acc outlive the bit loop, so a code may
         continue into the next stream word. */
      acc |= (u32)IO8(next) << acc_bits;
      acc_bits += bits;
      node = root;
      if (acc_bits >= 32) {
        IO32(dst) = acc;
        dst += 4;
        written += 4;
        acc = 0;
        acc_bits = 0;
      }
    }
  }
}

SERVICE void rl_uncomp(u32 src, u32 dst, int halfwords) {
  const u32 size = read32((const volatile u8*)src) >> 8;
  struct out o = {dst, 0, halfwords, 0};
  src += 4;
  while (o.pos < size) {
    /* Flag 0x82 repeats the next byte 2 + 3 = 5 times, and flag 0x02 copies 2 + 1 = 3 literal
       bytes. Both loops also stop at size. */
    const u32 flag = IO8(src++);
    if (flag & 0x80) {
      const u32 len = (flag & 0x7F) + 3;
      const u32 value = IO8(src++);
      for (u32 j = 0; j < len && o.pos < size; ++j) out_put(&o, value);
    } else {
      const u32 len = (flag & 0x7F) + 1;
      for (u32 j = 0; j < len && o.pos < size; ++j) out_put(&o, IO8(src++));
    }
  }
}

SERVICE void diff8_unfilter(u32 src, u32 dst, int halfwords) {
  const u32 size = read32((const volatile u8*)src) >> 8;
  struct out o = {dst, 0, halfwords, 0};
  src += 4;
  u32 value = 0;
  for (u32 i = 0; i < size; ++i) {
    /* A running sum modulo 256 that starts from zero, so the first byte is taken as it is: 10, 5,
       0xFF gives 10, 15, 14. */
    value = (value + IO8(src + i)) & 0xFF;
    out_put(&o, value);
  }
}

SERVICE void diff16_unfilter(u32 src, u32 dst) {
  const u32 size = read32((const volatile u8*)src) >> 8;
  src += 4;
  u32 value = 0;
  for (u32 i = 0; i < size; i += 2) {
    value = (value + IO16(src + i)) & 0xFFFF;
    IO16(dst + i) = (u16)value;
  }
}

/* ---- Resets and sound bias ---------------------------------------------- */

static void fill32(u32 start, u32 end) {
  for (; start < end; start += 4) IO32(start) = 0;
}

static void fill_io16(u32 start, u32 end) {
  for (; start < end; start += 2) IO16(start) = 0;
}

SERVICE void register_ram_reset(u32 flags) {
  /* Forces the display blank whatever the flags say, before any memory is cleared. */
  IO16(REG_DISPCNT) = 0x0080;
  if (flags & 0x01) fill32(0x02000000, 0x02040000);
  /* Stops 0x200 bytes before the end of this RAM, keeping the stacks and the interrupt flag word
     there intact. */
  if (flags & 0x02) fill32(0x03000000, 0x03007E00);
  if (flags & 0x04) fill32(0x05000000, 0x05000400);
  if (flags & 0x08) fill32(0x06000000, 0x06018000);
  if (flags & 0x10) fill32(0x07000000, 0x07000400);
  if (flags & 0x20) {
    fill_io16(0x04000120, 0x04000130);  /* SIODATA, SIOCNT */
    IO16(0x04000134) = 0x8000;          /* RCNT: general-purpose mode */
    fill_io16(0x04000140, 0x04000142);  /* JOYCNT */
    fill_io16(0x04000150, 0x0400015A);  /* JOY_RECV, JOY_TRANS, JOYSTAT */
  }
  if (flags & 0x40) {
    IO16(0x04000084) = 0x0080;          /* master enable while clearing */
    fill_io16(0x04000060, 0x04000082);  /* channel registers, SOUNDCNT_L */
    fill_io16(0x04000082, 0x04000084);  /* SOUNDCNT_H */
    fill_io16(0x04000090, 0x040000A0);  /* wave RAM */
    IO32(0x040000A0) = 0;
    IO32(0x040000A4) = 0;
    IO16(0x04000084) = 0;
  }
  if (flags & 0x80) {
    fill_io16(0x04000002, 0x04000060);  /* LCD registers after DISPCNT */
    /* Must follow the clearing loop above, which zeroes these matrix registers too. */
    IO16(0x04000020) = 0x0100;          /* BG2 and BG3 identity matrices */
    IO16(0x04000026) = 0x0100;
    IO16(0x04000030) = 0x0100;
    IO16(0x04000036) = 0x0100;
    fill_io16(0x040000B0, 0x040000E0);  /* DMA */
    fill_io16(0x04000100, 0x04000110);  /* timers */
    IO16(0x04000132) = 0;               /* KEYCNT */
    IO16(REG_IME) = 0;
    IO16(REG_IE) = 0;
    /* Writing ones to IF acknowledges every pending interrupt. */
    IO16(REG_IF) = 0xFFFF;
    IO16(REG_WAITCNT) = 0;
  }
}

SERVICE void sound_bias(u32 level) {
  const u32 target = level ? 0x200 : 0;
  for (;;) {
    const u32 reg = IO16(REG_SOUNDBIAS);
    const u32 cur = reg & 0x3FF;
    if (cur == target) return;
    /* Moves one level at a time with a short delay, since a sudden change of bias can be heard as
       a click. The register's upper bits are kept. */
    const u32 next = cur < target ? cur + 1 : cur - 1;
    IO16(REG_SOUNDBIAS) = (u16)((reg & ~0x3FFu) | next);
    for (volatile int delay = 0; delay < 8; ++delay) {
    }
  }
}

/* ---- Dispatch ----------------------------------------------------------- */

void bios_service(u32 number, u32* regs) {
  switch (number) {
    case 0x01: register_ram_reset(regs[0]); break;
    case 0x02: halt(); break;
    case 0x03: IO8(REG_HALTCNT) = 0x80; break;
    case 0x04: intr_wait(regs[0], regs[1]); break;
    case 0x05:
      regs[0] = 1;
      regs[1] = 1;
      intr_wait(1, 1);
      break;
    case 0x06: divide((s32)regs[0], (s32)regs[1], regs); break;
    /* The same division with the operands in swapped registers: here r0 is the divisor. */
    case 0x07: divide((s32)regs[1], (s32)regs[0], regs); break;
    case 0x08: regs[0] = isqrt(regs[0]); break;
    case 0x09: arctan(regs); break;
    case 0x0A: arctan2(regs); break;
    case 0x0B: cpu_set(regs[0], regs[1], regs[2]); break;
    case 0x0C: cpu_fast_set(regs[0], regs[1], regs[2]); break;
    case 0x0D: regs[0] = bios_checksum(); break;
    case 0x0E: bg_affine_set(regs[0], regs[1], regs[2]); break;
    case 0x0F: obj_affine_set(regs[0], regs[1], regs[2], regs[3]); break;
    case 0x10: bit_unpack(regs[0], regs[1], regs[2]); break;
    case 0x11: lz77_uncomp(regs[0], regs[1], 0); break;
    case 0x12: lz77_uncomp(regs[0], regs[1], 1); break;
    case 0x13: huff_uncomp(regs[0], regs[1]); break;
    case 0x14: rl_uncomp(regs[0], regs[1], 0); break;
    case 0x15: rl_uncomp(regs[0], regs[1], 1); break;
    case 0x16: diff8_unfilter(regs[0], regs[1], 0); break;
    case 0x17: diff8_unfilter(regs[0], regs[1], 1); break;
    case 0x18: diff16_unfilter(regs[0], regs[1]); break;
    case 0x19: sound_bias(regs[0]); break;
    /* Writes the caller's r2 straight to HALTCNT, so the caller chooses between halt and stop. */
    case 0x27: IO8(REG_HALTCNT) = (u8)regs[2]; break;
    default:
      /* Sound driver, multiboot and everything unassigned: return at once. */
      break;
  }
}
