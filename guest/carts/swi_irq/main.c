/* swi_irq: BIOS services called through SWI from Thumb and ARM code, VBlank
 * and timer interrupts through the BIOS's first-level handler, a nested
 * interrupt, interrupts taken in Thumb code, Halt and the interrupt waits.
 *
 * Case numbers: 1xx SWI from ARM, 2xx arithmetic services, 3xx memory and
 * decompression services, 4xx interrupts, 5xx halt, waits and sound bias,
 * 7xx RAM code and data, 8xx byte stores to the timers and the serial port,
 * 9xx interrupt and serial timing (timing.S), 6xx after SoftReset (which
 * restarts the cartridge: a mark in the last EWRAM words, outside every
 * linked section, tells the second start). */
#include "kit.h"
#include "work.h"

void irq_handler(void);
uint32_t ewram_fn(uint32_t x);
void swi_arm_tests(void);
uint32_t work_arm(uint32_t n);
void irq_dispatch(uint32_t sources);

struct regs {
  uint32_t r0, r1, r2, r3;
};

#define SWI(num, rr)                                                               \
  do {                                                                             \
    register uint32_t a0_ __asm__("r0") = (rr).r0;                                 \
    register uint32_t a1_ __asm__("r1") = (rr).r1;                                 \
    register uint32_t a2_ __asm__("r2") = (rr).r2;                                 \
    register uint32_t a3_ __asm__("r3") = (rr).r3;                                 \
    __asm__ volatile("swi " #num : "+r"(a0_), "+r"(a1_), "+r"(a2_), "+r"(a3_) : : \
                     "memory", "cc");                                              \
    (rr).r0 = a0_;                                                                 \
    (rr).r1 = a1_;                                                                 \
    (rr).r2 = a2_;                                                                 \
    (rr).r3 = a3_;                                                                 \
  } while (0)

static struct regs R(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3) {
  struct regs r = {r0, r1, r2, r3};
  return r;
}

/* ---- code and data placed in RAM by the start-up code ------------------- */

static volatile uint32_t data_word = 0x5EED1234u;                     /* .data (IWRAM) */
__attribute__((section(".ewram"))) volatile uint32_t ewram_word = 0xE3E3E3E3u;
__attribute__((section(".ewram.text"), noinline, long_call)) uint32_t ewram_fn(uint32_t x) {
  return x * 3 + data_word;
}

static void ram_tests(void) {
  KIT_CHECK(701, data_word, 0x5EED1234u);
  KIT_CHECK(702, ewram_word, 0xE3E3E3E3u);
  KIT_CHECK(703, ewram_fn(KIT_OPAQUE(5u)), 15u + 0x5EED1234u);
  KIT_TRUE(704, ((uint32_t)irq_handler >> 24) == 0x03);  /* handler runs from IWRAM */
  KIT_TRUE(705, ((uint32_t)ewram_fn >> 24) == 0x02);
}

/* ---- interrupt bookkeeping (written by irq_dispatch) -------------------- */

static volatile uint32_t vblank_count, timer0_count, timer1_count, timer2_count;
static volatile uint32_t nest_depth, max_nest, inner_nested;

void irq_dispatch(uint32_t sources) {
  const uint32_t depth = ++nest_depth;
  if (depth > max_nest) max_nest = depth;
  if (sources & IRQ_VBLANK) vblank_count++;
  if (sources & IRQ_TIMER(0)) timer0_count++;
  if (sources & IRQ_TIMER(2)) {
    REG_TMCNT_H(2) = 0;
    timer2_count++;
    if (depth > 1) inner_nested++;
  }
  if (sources & IRQ_TIMER(1)) {
    /* Outer handler: start timer 2 and wait inside this handler for its
     * interrupt, which nests on top of this one. */
    REG_TMCNT_H(1) = 0;
    timer1_count++;
    const uint32_t before = timer2_count;
    REG_TMCNT_L(2) = 0xFF00;
    REG_TMCNT_H(2) = 0x00C0;
    for (uint32_t spin = 0; spin < 100000 && timer2_count == before; ++spin) {
    }
  }
  --nest_depth;
}

/* ---- data for the decompression services -------------------------------- */

static const uint8_t kLz77[] __attribute__((aligned(4))) = {
    0x10, 0x08, 0x00, 0x00,  /* LZ77, 8 bytes */
    0x20, 'A', 'B', 0x30, 0x01, 0, 0, 0,  /* A, B, then 6 bytes from 2 back */
};
static const uint8_t kRl[] __attribute__((aligned(4))) = {
    0x30, 0x08, 0x00, 0x00,  /* run-length, 8 bytes */
    0x82, 'A', 0x02, 'B', 'C', 'D', 0, 0,  /* 5 x A, then B C D */
};
static const uint8_t kDiff8[] __attribute__((aligned(4))) = {
    0x81, 0x04, 0x00, 0x00, 0x10, 0x01, 0x01, 0x01,
};
static const uint16_t kDiff16[] __attribute__((aligned(4))) = {
    0x0682, 0x0000, 0x1000, 0x0001, 0xFFFF, 0,
};
/* "Huff": root.0 = 'f', root.1 = node (H, u); bits 10 11 0 0. */
static const uint8_t kHuff[] __attribute__((aligned(4))) = {
    0x28, 0x04, 0x00, 0x00,                    /* Huffman, 8-bit data, 4 bytes */
    0x03, 0x80, 'f', 0xC0, 'H', 'u', 0, 0,     /* tree */
    0x00, 0x00, 0x00, 0xB0,                    /* bit stream */
};
static const uint8_t kBits[] __attribute__((aligned(4))) = {0xB1};

struct unpack_info {
  uint16_t length;
  uint8_t src_width;
  uint8_t dst_width;
  uint32_t offset;
};

static uint32_t wbuf[16] __attribute__((aligned(4)));

static void clear_wbuf(void) {
  for (int i = 0; i < 16; ++i) wbuf[i] = 0xEEEEEEEE;
}

static void arithmetic_tests(void) {
  struct regs r = R((uint32_t)-1234, 10, 0x2222, 0);
  SWI(6, r);
  KIT_CHECK(201, r.r0, (uint32_t)-123);
  KIT_CHECK(202, r.r1, (uint32_t)-4);
  KIT_CHECK(203, r.r3, 123);
  KIT_CHECK(204, r.r2, 0x2222);
  r = R(0x80000000u, (uint32_t)-1, 0, 0);
  SWI(6, r);
  KIT_CHECK(205, r.r0, 0x80000000u);
  KIT_CHECK(206, r.r1, 0);
  r = R(7, (uint32_t)-100, 0, 0);
  SWI(7, r);
  KIT_CHECK(207, r.r0, (uint32_t)-14);
  KIT_CHECK(208, r.r1, (uint32_t)-2);
  r = R(0xFFFFFFFFu, 0, 0, 0);
  SWI(8, r);
  KIT_CHECK(209, r.r0, 0xFFFF);
  r = R(99, 0, 0, 0);
  SWI(8, r);
  KIT_CHECK(210, r.r0, 9);
  r = R(0x4000, 0, 0, 0);
  SWI(9, r);
  KIT_CHECK(211, r.r0, 0x2000);  /* atan(1) = pi/4 */
  r = R(0, 0, 0, 0);
  SWI(9, r);
  KIT_CHECK(212, r.r0, 0);
  r = R(0, 0, 0, 0);
  SWI(13, r);
  KIT_CHECK(220, r.r0, 0xBAAE187Fu);  /* GetBiosChecksum */
  r = R(0x2000, 0, 0, 0);
  SWI(9, r);
  KIT_CHECK(221, r.r0, 0x12E4);  /* atan(0.5) */
  /* The console's polynomial takes the whole register and is only accurate
   * up to |t| = 1: atan(-1.5) comes out as 0xDCE4 (the exact angle would be
   * 0xD7F5), sign-extended. */
  r = R((uint32_t)-0x6000, 0, 0, 0);
  SWI(9, r);
  KIT_CHECK(222, r.r0, 0xFFFFDCE4u);
  static const struct {
    int32_t x, y;
    uint16_t angle;
  } kAtan2[] = {
      {0x4000, 0x0000, 0x0000},   {0x0000, 0x4000, 0x4000},   {-0x4000, 0x0000, 0x8000},
      {0x0000, -0x4000, 0xC000},  {0x4000, 0x4000, 0x2000},   {-0x4000, -0x4000, 0xA000},
      {0x3000, 0x1000, 0x0D1B},   {0x1000, -0x2000, 0xD2E4},
  };
  for (unsigned i = 0; i < sizeof kAtan2 / sizeof kAtan2[0]; ++i) {
    r = R((uint32_t)kAtan2[i].x, (uint32_t)kAtan2[i].y, 0, 0);
    SWI(10, r);
    KIT_CHECK(223 + i, r.r0, kAtan2[i].angle);
  }
}

static void affine_tests(void) {
  /* Angle 0 with a scale of 2.0 / 0.5: a pure scaling matrix. */
  static const struct {
    int32_t ox, oy;
    int16_t dx, dy, sx, sy;
    uint16_t angle, pad;
  } bg = {0x1000, 0x2000, 10, 20, 0x200, 0x80, 0, 0};
  struct {
    int16_t pa, pb, pc, pd;
    int32_t x, y;
  } out;
  struct regs r = R((uint32_t)&bg, (uint32_t)&out, 1, 0);
  SWI(14, r);
  KIT_CHECK(231, (uint16_t)out.pa, 0x200);
  KIT_CHECK(232, (uint16_t)out.pb, 0);
  KIT_CHECK(233, (uint16_t)out.pc, 0);
  KIT_CHECK(234, (uint16_t)out.pd, 0x80);
  KIT_CHECK(235, out.x, 0x1000 - 0x200 * 10);
  KIT_CHECK(236, out.y, 0x2000 - 0x80 * 20);
  /* Quarter turn (angle 0x4000), unit scale, OAM stride of 8 bytes. */
  static const int16_t obj[4] = {0x100, 0x100, 0x4000, 0};
  int16_t oam[16];
  for (int i = 0; i < 16; ++i) oam[i] = 0x7777;
  r = R((uint32_t)obj, (uint32_t)&oam[3], 1, 8);
  SWI(15, r);
  KIT_CHECK(237, (uint16_t)oam[3], 0);
  KIT_CHECK(238, (uint16_t)oam[7], (uint16_t)-0x100);
  KIT_CHECK(239, (uint16_t)oam[11], 0x100);
  KIT_CHECK(240, (uint16_t)oam[15], 0);
  KIT_CHECK(241, (uint16_t)oam[4], 0x7777);
}

static void memory_tests(void) {
  static const uint32_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  clear_wbuf();
  struct regs r = R((uint32_t)src, (uint32_t)wbuf, 3 | (1u << 26), 0);  /* 3 words */
  SWI(11, r);
  KIT_CHECK(301, wbuf[2], 3);
  KIT_CHECK(302, wbuf[3], 0xEEEEEEEE);
  clear_wbuf();
  r = R((uint32_t)src, (uint32_t)wbuf, 3, 0);  /* 3 halfwords */
  SWI(11, r);
  KIT_CHECK(303, wbuf[0], 1);
  KIT_CHECK(304, wbuf[1], 0xEEEE0002);
  clear_wbuf();
  r = R((uint32_t)&src[4], (uint32_t)wbuf, 5 | (1u << 24) | (1u << 26), 0);  /* fill */
  SWI(11, r);
  KIT_CHECK(305, wbuf[4], 5);
  KIT_CHECK(306, wbuf[5], 0xEEEEEEEE);
  clear_wbuf();
  r = R(0x00000100, (uint32_t)wbuf, 2 | (1u << 26), 0);  /* source in the BIOS: refused */
  SWI(11, r);
  KIT_CHECK(307, wbuf[0], 0xEEEEEEEE);
  clear_wbuf();
  /* Whole blocks of 8 words: what a count that is not a multiple of 8 does
   * differs between BIOS implementations, so the checks stay clear of it. */
  r = R((uint32_t)src, (uint32_t)wbuf, 8, 0);
  SWI(12, r);
  KIT_CHECK(308, wbuf[7], 8);
  KIT_CHECK(309, wbuf[8], 0xEEEEEEEE);
  clear_wbuf();
  r = R((uint32_t)&src[6], (uint32_t)wbuf, 16 | (1u << 24), 0);  /* fast fill, 16 words */
  SWI(12, r);
  KIT_CHECK(310, wbuf[15], 7);

  clear_wbuf();
  r = R((uint32_t)kLz77, (uint32_t)wbuf, 0, 0);
  SWI(17, r);
  KIT_CHECK(311, wbuf[0], 0x42414241);
  KIT_CHECK(312, wbuf[1], 0x42414241);
  KIT_CHECK(313, wbuf[2], 0xEEEEEEEE);
  volatile uint16_t* vram = (volatile uint16_t*)0x06000000;
  for (int i = 0; i < 6; ++i) vram[i] = 0x5555;
  r = R((uint32_t)kLz77, 0x06000000, 0, 0);
  SWI(18, r);
  KIT_CHECK(314, vram[0], 0x4241);
  KIT_CHECK(315, vram[3], 0x4241);
  KIT_CHECK(316, vram[4], 0x5555);
  clear_wbuf();
  r = R((uint32_t)kRl, (uint32_t)wbuf, 0, 0);
  SWI(20, r);
  KIT_CHECK(317, wbuf[0], 0x41414141);
  KIT_CHECK(318, wbuf[1], 0x44434241);
  for (int i = 0; i < 6; ++i) vram[i] = 0x5555;
  r = R((uint32_t)kRl, 0x06000000, 0, 0);
  SWI(21, r);
  KIT_CHECK(319, vram[2], 0x4241);
  KIT_CHECK(320, vram[3], 0x4443);
  clear_wbuf();
  r = R((uint32_t)kDiff8, (uint32_t)wbuf, 0, 0);
  SWI(22, r);
  KIT_CHECK(321, wbuf[0], 0x13121110);
  for (int i = 0; i < 6; ++i) vram[i] = 0x5555;
  r = R((uint32_t)kDiff8, 0x06000000, 0, 0);
  SWI(23, r);
  KIT_CHECK(322, vram[1], 0x1312);
  clear_wbuf();
  r = R((uint32_t)kDiff16, (uint32_t)wbuf, 0, 0);
  SWI(24, r);
  KIT_CHECK(323, wbuf[0], 0x10011000);
  KIT_CHECK(324, wbuf[1], 0xEEEE1000);
  clear_wbuf();
  r = R((uint32_t)kHuff, (uint32_t)wbuf, 0, 0);
  SWI(19, r);
  KIT_CHECK(325, wbuf[0], 0x66667548);  /* "Huff" */
  KIT_CHECK(326, wbuf[1], 0xEEEEEEEE);
  static const struct unpack_info kPlain = {1, 1, 4, 0};
  static const struct unpack_info kOffset = {1, 1, 4, 2};
  static const struct unpack_info kZeroToo = {1, 1, 4, 0x80000002u};
  clear_wbuf();
  r = R((uint32_t)kBits, (uint32_t)wbuf, (uint32_t)&kPlain, 0);
  SWI(16, r);
  KIT_CHECK(327, wbuf[0], 0x10110001);
  r = R((uint32_t)kBits, (uint32_t)wbuf, (uint32_t)&kOffset, 0);
  SWI(16, r);
  KIT_CHECK(328, wbuf[0], 0x30330003);
  r = R((uint32_t)kBits, (uint32_t)wbuf, (uint32_t)&kZeroToo, 0);
  SWI(16, r);
  KIT_CHECK(329, wbuf[0], 0x32332223);
  KIT_CHECK(330, wbuf[1], 0xEEEEEEEE);

  /* RegisterRamReset: palette cleared, display forced blank. */
  volatile uint16_t* pal = (volatile uint16_t*)0x05000000;
  pal[0] = 0x7FFF;
  pal[511] = 0x1234;
  r = R(0x04, 0, 0, 0);
  SWI(1, r);
  KIT_CHECK(331, pal[0], 0);
  KIT_CHECK(332, pal[511], 0);
  KIT_CHECK(333, REG16(0), 0x0080);
}

static void start_timer0(uint16_t reload) {
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_L(0) = reload;
  REG_TMCNT_H(0) = 0x00C0;  /* running, interrupt on overflow, every cycle */
}

static void interrupt_tests(void) {
  BIOS_HANDLER = (uint32_t)irq_handler;
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK | IRQ_TIMER(0) | IRQ_TIMER(1) | IRQ_TIMER(2);
  REG_DISPSTAT = 0x0008;  /* VBlank interrupt request */
  REG_IME = 1;

  /* VBlank through the waits: each waits for a new VBlank. */
  const uint32_t v0 = vblank_count;
  struct regs r = R(0, 0, 0, 0);
  SWI(5, r);
  SWI(5, r);
  KIT_TRUE(401, vblank_count - v0 >= 2);
  KIT_CHECK(402, BIOS_IF & IRQ_VBLANK, 0);  /* cleared by the wait */

  /* Timer 0 interrupt through IntrWait. */
  const uint32_t t0 = timer0_count;
  start_timer0(0xFF00);
  r = R(1, IRQ_TIMER(0), 0, 0);
  SWI(4, r);
  KIT_TRUE(403, timer0_count != t0);

  /* Interrupts taken in Thumb and in ARM code leave the work unharmed. */
  REG_TMCNT_H(0) = 0;
  REG_IME = 0;
  const uint32_t thumb_quiet = work_body(KIT_OPAQUE(3000u));
  const uint32_t arm_quiet = work_arm(3000);
  REG_IME = 1;
  const uint32_t t1 = timer0_count;
  start_timer0(0xFE00);
  const uint32_t thumb_busy = work_body(KIT_OPAQUE(3000u));
  const uint32_t t2 = timer0_count;
  const uint32_t arm_busy = work_arm(3000);
  REG_TMCNT_H(0) = 0;
  KIT_TRUE(404, t2 != t1);
  KIT_TRUE(405, timer0_count != t2);
  KIT_CHECK(406, thumb_busy, thumb_quiet);
  KIT_CHECK(407, arm_busy, arm_quiet);

  /* Nested: timer 1's handler waits for timer 2's interrupt. */
  REG_IE = IRQ_TIMER(1) | IRQ_TIMER(2);
  max_nest = 0;
  REG_TMCNT_L(1) = 0xFF00;
  REG_TMCNT_H(1) = 0x00C0;
  for (uint32_t spin = 0; spin < 200000 && timer1_count == 0; ++spin) {
  }
  KIT_CHECK(408, timer1_count, 1);
  KIT_CHECK(409, timer2_count, 1);
  KIT_CHECK(410, inner_nested, 1);
  KIT_CHECK(411, max_nest, 2);
  KIT_CHECK(412, nest_depth, 0);
}

/* A Thumb BL is two instructions; an interrupt may come between them, and
 * the first half's R14 must survive it. Timer 0 interrupts once per round,
 * one cycle later each round, while a run of calls executes. */
static volatile uint32_t bl_calls;

__attribute__((noinline)) static void bl_leaf(void) {
  bl_calls++;
}

static void bl_interrupt_tests(void) {
  REG_IF = 0xFFFF;
  REG_IE = IRQ_TIMER(0);
  REG_IME = 1;
  bl_calls = 0;
  const uint32_t t0 = timer0_count;
  for (uint32_t round = 0; round < 64; ++round) {
    start_timer0((uint16_t)(0xFFA0u + round));
    REG_TMCNT_L(0) = 0; /* the next overflow is far away: one interrupt a round */
    for (uint32_t i = 0; i < 4; ++i) {
      bl_leaf(); bl_leaf(); bl_leaf(); bl_leaf();
      bl_leaf(); bl_leaf(); bl_leaf(); bl_leaf();
    }
    REG_TMCNT_H(0) = 0;
  }
  KIT_CHECK(413, bl_calls, 64u * 32u);
  KIT_CHECK(414, timer0_count - t0, 64);
}

static void halt_tests(void) {
  /* Halt returns once an enabled interrupt is requested. */
  REG_IE = IRQ_TIMER(0);
  const uint32_t t0 = timer0_count;
  start_timer0(0xF000);
  struct regs r = R(0, 0, 0, 0);
  SWI(2, r);
  KIT_TRUE(501, timer0_count != t0);
  REG_TMCNT_H(0) = 0;
  /* IntrWait without discarding returns at once for a flag already set. */
  BIOS_IF = BIOS_IF | 0x2000;
  r = R(0, 0x2000, 0x3333, 0);
  SWI(4, r);
  KIT_CHECK(502, BIOS_IF & 0x2000, 0);
  KIT_CHECK(503, r.r2, 0x3333);
  KIT_CHECK(504, REG_IME, 1);  /* the wait leaves IME on */

  /* Halt ends when IE and IF share a bit, even with IME off: execution goes
   * on after the halt and no handler runs. */
  REG_IME = 0;
  REG_IF = 0xFFFF;
  const uint32_t t1 = timer0_count;
  start_timer0(0xF000);
  r = R(0, 0, 0, 0);
  SWI(2, r);
  REG_TMCNT_H(0) = 0;
  KIT_CHECK(505, REG_IF & IRQ_TIMER(0), IRQ_TIMER(0));
  KIT_CHECK(506, timer0_count, t1);
  REG_IF = 0xFFFF;
  REG_IME = 1;
}

#define IO8(off) (*(volatile uint8_t*)(REG_BASE + (off)))

static void byte_store_tests(void) {
  /* Timer 3 set up a byte at a time: the reload halves, then the control. */
  REG_TMCNT_H(3) = 0;
  IO8(0x10C) = 0x00;
  IO8(0x10D) = 0xF0;
  IO8(0x10E) = 0x80; /* running, every cycle */
  const uint16_t first = REG_TMCNT_L(3);
  const uint16_t second = REG_TMCNT_L(3);
  KIT_TRUE(801, first >= 0xF000u && second != first);
  IO8(0x10E) = 0x00; /* stopped */
  const uint16_t stopped = REG_TMCNT_L(3);
  KIT_CHECK(802, REG_TMCNT_L(3), stopped);

  /* Timer 0 has no timer before it: its count-up bit is ignored and it
   * counts on its prescaler (here every cycle). */
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_H(0) = 0x0084;
  const uint16_t t0_first = REG_TMCNT_L(0);
  const uint16_t t0_second = REG_TMCNT_L(0);
  REG_TMCNT_H(0) = 0;
  KIT_TRUE(808, t0_second != t0_first);

  /* An 8-bit normal-mode transfer with nobody at the other end, started by
   * a byte store: the start bit clears and SIODATA8 holds all ones. */
  REG16(0x134) = 0;      /* RCNT: serial modes */
  REG16(0x12A) = 0x005A; /* outgoing byte */
  REG16(0x128) = 0x0003; /* internal clock at 2 MHz, 8 bits, not started */
  IO8(0x128) = 0x83;
  KIT_CHECK(803, REG16(0x128) & 0x80, 0x80);
  for (uint32_t spin = 0; spin < 10000 && (REG16(0x128) & 0x80); ++spin) {
  }
  KIT_CHECK(804, REG16(0x128) & 0x80, 0);
  KIT_CHECK(805, REG16(0x12A) & 0xFF, 0xFF);

  /* SIOCNT's own bits in normal mode: bit 15 and bits 4-6 read 0 whatever
   * is written, and SI (bit 2) reads high with nobody at the other end. */
  REG16(0x128) = 0x8070;
  KIT_CHECK(806, REG16(0x128), 0x0004);
  REG16(0x128) = 0x0F0B;
  KIT_CHECK(807, REG16(0x128), 0x0F0F);
  REG16(0x128) = 0;
}

/* ---- interrupt and serial timing (timing.S) ------------------------------ */

struct timing_record {
  uint32_t stamp;  /* timer 0 at the handler's first instruction */
  uint32_t ret;    /* where the interrupted code goes on */
  uint32_t count;  /* handler entries */
  uint32_t siocnt; /* SIOCNT as the handler found it */
  uint32_t bios;   /* a read of the BIOS from the handler */
  uint32_t spsr;   /* the interrupted code's CPSR */
};
extern volatile struct timing_record timing_record;
void timing_handler(void);
void timing_sled(void);
void timing_overflow_run(uint32_t tm0);
void timing_overflow_run_thumb(uint32_t tm0);
void timing_thumb_sled(void);
void timing_serial_run(uint32_t siocnt);
uint32_t timing_serial_peek(uint32_t siocnt);
int32_t timing_enable_run(uint32_t kind);
uint32_t timing_ack_run(uint32_t tm0, uint32_t wait);
int32_t timing_ie_race_run(uint32_t tm0, uint32_t wait);
uint32_t timing_timer_probe(uint32_t tm, uint32_t next_reload, uint32_t loops, uint32_t wait);
uint32_t timing_timer_stop(uint32_t tm, uint32_t wait);

#define IRQ_SERIAL 0x0080
#define TM0_WORD(reload, control) ((uint32_t)(reload) | ((uint32_t)(control) << 16))

static void timing_reset(uint16_t ie) {
  REG_IME = 0;
  REG_TMCNT_H(0) = 0;
  REG_IF = 0xFFFF;
  REG_IE = ie;
  timing_record.count = 0;
  timing_record.stamp = 0xFFFFFFFFu;
  timing_record.ret = 0;
}

/* Cycles from timer 0's overflow to the handler's first instruction while
 * the CPU runs one-cycle instructions. */
static uint32_t overflow_latency(void (*run)(uint32_t tm0)) {
  timing_reset(IRQ_TIMER(0));
  REG_IME = 1;
  run(TM0_WORD(0x10000 - 200, 0x00C0));
  REG_IME = 0;
  return timing_record.stamp;
}

/* The same with the CPU halted by the BIOS's Halt when the overflow comes. */
static uint32_t halted_latency(void) {
  timing_reset(IRQ_TIMER(0));
  REG_IME = 1;
  REG_TMCNT_L(0) = 0x10000 - 3000;
  REG_TMCNT_H(0) = 0x00C0;
  REG_TMCNT_L(0) = 0;
  struct regs r = R(0, 0, 0, 0);
  SWI(2, r);
  REG_IME = 0;
  return timing_record.stamp;
}

/* Cycles from the timer's start to the serial interrupt's first handler
 * instruction, for a normal-mode transfer on the internal clock. */
static uint32_t serial_cycles(uint16_t control) {
  timing_reset(IRQ_SERIAL);
  REG16(0x134) = 0; /* RCNT: serial modes */
  REG_IME = 1;
  timing_serial_run(control | 0x4001); /* internal clock, interrupt at the end */
  REG_IME = 0;
  REG16(0x128) = 0;
  return timing_record.stamp;
}

/* Cycles from a request to the user handler's first instruction, from the
 * instruction timings: the request passes a synchroniser, so the one-cycle
 * instruction after the one during which it arose still completes (1); the
 * entry refills the pipeline at 0x18 (2S+1N, 3); the BIOS's first-level
 * handler runs B 128h (2S+1N, 3), STMFD of six registers ((n-1)S+2N, 7),
 * MOV and ADD (1S each, 2) and LDR PC ((1S+1N+1I)+(1S+1N), 5). */
#define IRQ_LATENCY_RUNNING (1 + 3 + 3 + 7 + 2 + 5)
/* A halted CPU has no instruction to finish: the request restarts its clock
 * a cycle later. */
#define IRQ_LATENCY_HALTED (1 + 3 + 3 + 7 + 2 + 5)

/* Timer 2 read a known number of cycles after its start: a timer counts
 * from the cycle after its starting store (the store itself takes 2 cycles,
 * the new control reaching the timer in the second), so the probe's read
 * sees E = 4 * loops + wait + 4 cycles counted, that is reload + E / P at
 * prescaler P. A reload written while the timer runs is only taken at the
 * next overflow. Each row pair sits on both sides of a tick. */

/* A prescaled timer ticks on the edges of the divider the prescalers share,
 * which runs from power-on, so its first tick comes anywhere within its first
 * period: a read E cycles after the start sees E / P ticks or one more. */
static int timer_read_matches(uint16_t control, uint16_t expected, uint16_t next, uint32_t got) {
  if (got == expected) return 1;
  if ((control & 3) == 0) return 0;
  const uint16_t further = expected == 0xFFFF ? next : (uint16_t)(expected + 1);
  return got == further;
}

static void timer_timing_tests(void) {
  static const struct {
    uint16_t control;
    uint16_t reload;
    uint16_t next;
    uint16_t loops;
    uint16_t wait;
    uint16_t expected;
  } kReads[] = {
      {0x0080, 0x1000, 0x1000, 1, 0, 0x1008},     /* P 1, E 8 */
      {0x0080, 0x1000, 0x1000, 1, 31, 0x1027},    /* P 1, E 39 */
      {0x0080, 0x1000, 0x1000, 8, 0, 0x1024},     /* P 1, E 36 */
      {0x0081, 0x2000, 0x2000, 14, 3, 0x2000},    /* P 64, E 63 */
      {0x0081, 0x2000, 0x2000, 14, 4, 0x2001},    /* P 64, E 64 */
      {0x0081, 0x2000, 0x2000, 46, 3, 0x2002},    /* P 64, E 191 */
      {0x0081, 0x2000, 0x2000, 46, 4, 0x2003},    /* P 64, E 192 */
      {0x0082, 0x3000, 0x3000, 62, 3, 0x3000},    /* P 256, E 255 */
      {0x0082, 0x3000, 0x3000, 62, 4, 0x3001},    /* P 256, E 256 */
      {0x0082, 0x3000, 0x3000, 126, 3, 0x3001},   /* P 256, E 511 */
      {0x0082, 0x3000, 0x3000, 126, 4, 0x3002},   /* P 256, E 512 */
      {0x0083, 0x4000, 0x4000, 254, 3, 0x4000},   /* P 1024, E 1023 */
      {0x0083, 0x4000, 0x4000, 254, 4, 0x4001},   /* P 1024, E 1024 */
      {0x0083, 0x4000, 0x4000, 510, 3, 0x4001},   /* P 1024, E 2047 */
      {0x0083, 0x4000, 0x4000, 510, 4, 0x4002},   /* P 1024, E 2048 */
      /* Overflow: the reload written after the start is what comes next. */
      {0x0080, 0xFFF0, 0x1234, 1, 7, 0xFFFF},     /* P 1, E 15 */
      {0x0080, 0xFFF0, 0x1234, 1, 8, 0x1234},     /* P 1, E 16 */
      {0x0080, 0xFFF0, 0x1234, 1, 9, 0x1235},     /* P 1, E 17 */
      {0x0081, 0xFFFF, 0x1234, 14, 3, 0xFFFF},    /* P 64, E 63 */
      {0x0081, 0xFFFF, 0x1234, 14, 4, 0x1234},    /* P 64, E 64 */
      {0x0081, 0xFFFF, 0x1234, 30, 4, 0x1235},    /* P 64, E 128 */
      {0x0082, 0xFFFF, 0x0000, 62, 3, 0xFFFF},    /* P 256, E 255 */
      {0x0082, 0xFFFF, 0x0000, 62, 4, 0x0000},    /* P 256, E 256 */
      {0x0083, 0xFFFF, 0x8000, 254, 3, 0xFFFF},   /* P 1024, E 1023 */
      {0x0083, 0xFFFF, 0x8000, 254, 4, 0x8000},   /* P 1024, E 1024 */
  };
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < sizeof kReads / sizeof kReads[0]; ++i) {
    const uint32_t got = timing_timer_probe(TM0_WORD(kReads[i].reload, kReads[i].control),
                                            kReads[i].next, kReads[i].loops, kReads[i].wait);
    if (!timer_read_matches(kReads[i].control, kReads[i].expected, kReads[i].next, got))
      wrong |= 1u << i;
  }
  KIT_CHECK(811, wrong, 0);

  /* A stop freezes the count: the stopping store's first cycle still
   * counts, its second no longer does, so 4 + wait + 1 cycles are counted
   * (the jump into the run, `wait` one-cycle instructions, that first
   * cycle); the read right after it and one 64 cycles later agree. */
  for (uint32_t wait = 0; wait < 8; ++wait) {
    const uint32_t count = 0x1005u + wait;
    KIT_CHECK(812 + wait, timing_timer_stop(TM0_WORD(0x1000, 0x0080), wait),
              count | count << 16);
  }
  /* At prescaler 64 the same stop comes within the first period: before the
   * first tick or just after it, by the shared divider's phase; both reads
   * agree either way. */
  const uint32_t stopped64 = timing_timer_stop(TM0_WORD(0x1000, 0x0081), 31);
  KIT_CHECK(820, stopped64 == 0x10001000u || stopped64 == 0x10011001u, 1);

  /* Count-up: timer 3 takes one tick per overflow of timer 2, which from
   * reload FFFFh at prescaler 1 overflows on every cycle it counts: the
   * probe's E before its read and 5 more up to its stop (the read's 3
   * cycles, one instruction, the stopping store's first cycle). */
  static const uint16_t kCascadeWaits[] = {0, 10, 31};
  for (uint32_t i = 0; i < 3; ++i) {
    REG_TMCNT_L(3) = 0x0100;
    REG_TMCNT_H(3) = 0x0084;
    timing_timer_probe(TM0_WORD(0xFFFF, 0x0080), 0xFFFF, 1, kCascadeWaits[i]);
    KIT_CHECK(821 + i, REG_TMCNT_L(3), 0x0100u + 8 + kCascadeWaits[i] + 5);
    REG_TMCNT_H(3) = 0;
  }
}

static void interrupt_timing_tests(void) {
  BIOS_HANDLER = (uint32_t)timing_handler;

  const uint32_t running = overflow_latency(timing_overflow_run);
  KIT_CHECK(901, running, IRQ_LATENCY_RUNNING);
  KIT_CHECK(902, timing_record.count, 1);
  const uint32_t sled = (uint32_t)timing_sled;
  KIT_TRUE(903, timing_record.ret > sled && timing_record.ret < sled + 2304 * 4);
  /* Outside the BIOS a read of it gives the last opcode the CPU fetched
   * there: in a user handler the one at 134h + 8, the SUBS PC, R14, #4 of
   * the first-level handler. */
  KIT_CHECK(904, timing_record.bios, 0xE25EF004u);
  KIT_CHECK(905, halted_latency(), IRQ_LATENCY_HALTED);
  KIT_CHECK(906, timing_record.count, 1);
  /* Halt is the BIOS's store to HALTCNT: the wake-up interrupts the BIOS,
   * which then returns to the caller. */
  KIT_TRUE(907, timing_record.ret < 0x4000);
  KIT_CHECK(908, timing_record.bios, 0xE25EF004u);
  /* Thumb code is interrupted the same way; the return address is the
   * next halfword instruction and the saved status has T set. */
  KIT_CHECK(909, overflow_latency(timing_overflow_run_thumb), IRQ_LATENCY_RUNNING);
  const uint32_t thumb_sled = (uint32_t)timing_thumb_sled & ~1u;
  KIT_TRUE(910, timing_record.ret > thumb_sled && timing_record.ret < thumb_sled + 512 * 2 &&
                    (timing_record.spsr & 0x20) != 0);

  /* A request already in IF: enabling it in IE, in IME or in CPSR. */
  for (uint32_t kind = 0; kind < 3; ++kind) {
    timing_reset(0);
    REG_TMCNT_L(0) = 0xFFF0;
    REG_TMCNT_H(0) = 0x00C0;
    while ((REG_IF & IRQ_TIMER(0)) == 0) {
    }
    REG_TMCNT_H(0) = 0;
    const int32_t after = timing_enable_run(kind);
    /* The enabling instruction and the one after it run, then the
     * exception is taken, whichever of the three gates opened last. */
    KIT_CHECK(911 + 2 * kind, after, 2);
    KIT_CHECK(912 + 2 * kind, timing_record.count, 1);
    REG_IME = 0;
  }

  /* Acknowledging timer 0's request in IF as the timer raises it: a request
   * raised before the acknowledging store is cleared by it, one raised
   * after it stays. Sweeping the store across the overflow, one cycle at a
   * time, gives a single edge: no request is lost twice or kept twice. */
  uint32_t pattern = 0;
  timing_reset(0);
  for (uint32_t wait = 0; wait < 16; ++wait) {
    REG_TMCNT_H(0) = 0;
    REG_IF = 0xFFFF;
    const uint32_t flags = timing_ack_run(TM0_WORD(0x10000 - 16, 0x00C0), wait);
    REG_TMCNT_H(0) = 0;
    if (flags & IRQ_TIMER(0)) pattern |= 1u << wait;
  }
  /* The timer counts from two cycles after its starting store and
   * overflows 16 cycles later, 18 cycles after that store; the
   * acknowledging store comes 9 + wait cycles after it (the reload store,
   * the jump into the run, `wait` one-cycle instructions and one more).
   * Up to wait 8 the store comes first and the request stays; from wait 9
   * on it clears the request, also the one raised in its own cycle. */
  KIT_CHECK(921, pattern, 0x01FF);

  /* Enabling timer 0 in IE as the timer raises its request, the same
   * sweep: the interrupt is taken one instruction after the later of the
   * two. The IE store lasts 2 cycles from 9 + wait cycles after the start;
   * the request arises 18 cycles after it, during the store itself for
   * wait 7 and 8 and already before it from wait 9 on (2 instructions: the
   * store and one more), otherwise during the (7 - wait)th one-cycle
   * instruction after the store (taken after the one after that). */
  uint32_t mistimed = 0;
  for (uint32_t wait = 0; wait < 16; ++wait) {
    timing_reset(0);
    REG_IME = 1;
    const int32_t after = timing_ie_race_run(TM0_WORD(0x10000 - 16, 0x00C0), wait);
    REG_IME = 0;
    const int32_t expected = wait < 7 ? 9 - (int32_t)wait : 2;
    if (after != expected || timing_record.count != 1) mistimed |= 1u << wait;
  }
  KIT_CHECK(922, mistimed, 0);

  /* Serial normal mode on the internal clock: 8 or 32 bits at 64 cycles a
   * bit (256 KHz) or 8 cycles a bit (2 MHz), the shift clock starting 6
   * cycles after the write; the start bit clears and the interrupt is
   * requested as the last bit is shifted. */
  static const struct {
    uint16_t control;
    uint32_t cycles;
  } kTransfers[] = {
      {0x0000, 512},  /* 8 bits at 256 KHz */
      {0x0002, 64},   /* 8 bits at 2 MHz */
      {0x1000, 2048}, /* 32 bits at 256 KHz */
      {0x1002, 256},  /* 32 bits at 2 MHz */
  };
  uint32_t took[4];
  for (uint32_t i = 0; i < 4; ++i) {
    took[i] = serial_cycles(kTransfers[i].control);
    /* The timer counts from the start of the transfer; its end reaches
     * the handler with the same latency as the timer's overflow. */
    KIT_CHECK(931 + 3 * i, took[i] - running, 6 + kTransfers[i].cycles);
    KIT_CHECK(932 + 3 * i, timing_record.count, 1);
    KIT_CHECK(933 + 3 * i, timing_record.siocnt & 0x80, 0);
  }
  /* The two rates are 8:1 whatever the length. */
  KIT_CHECK(943, took[2] - took[0], 8 * (took[3] - took[1]));

  /* Bit by bit: 202 cycles into an 8-bit transfer at 256 KHz three bits
   * have left SIODATA8 at the top and three ones (nobody answering) came
   * in at the bottom; the start bit is still set. */
  REG16(0x134) = 0;
  REG16(0x12A) = 0x005A;
  REG16(0x128) = 0x0001;
  const uint32_t peek = timing_serial_peek(0x0001);
  KIT_CHECK(946, peek >> 16, 0x00D7);
  KIT_CHECK(947, peek & 0x80, 0x80);
  for (uint32_t spin = 0; spin < 10000 && (REG16(0x128) & 0x80); ++spin) {
  }
  KIT_CHECK(948, REG16(0x12A), 0x00FF);
  REG16(0x128) = 0;

  /* On the external clock nobody drives the shift clock: the start bit
   * stays set and no interrupt comes until the program gives up. */
  timing_reset(0);
  REG16(0x128) = 0x4000;
  REG16(0x128) = 0x4080;
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_H(0) = 0x0080;
  while (REG_TMCNT_L(0) < 4096) {
  }
  REG_TMCNT_H(0) = 0;
  KIT_CHECK(944, REG16(0x128) & 0x80, 0x80);
  KIT_CHECK(945, REG_IF & IRQ_SERIAL, 0);
  REG16(0x128) = 0;

  /* Halt with an enabled request already in IF (IME off) does not wait
   * for another one: it ends at once and the request stays. */
  timing_reset(0);
  REG_TMCNT_L(0) = 0xFFF0;
  REG_TMCNT_H(0) = 0x00C0;
  while ((REG_IF & IRQ_TIMER(0)) == 0) {
  }
  REG_TMCNT_H(0) = 0;
  REG_IE = IRQ_TIMER(0);
  REG_TMCNT_L(1) = 0;
  REG_TMCNT_H(1) = 0x0080; /* a stopwatch, one cycle a tick */
  struct regs r = R(0, 0, 0, 0);
  SWI(2, r);
  const uint32_t halt_took = REG_TMCNT_L(1);
  REG_TMCNT_H(1) = 0;
  KIT_TRUE(951, halt_took < 1000);
  KIT_CHECK(952, REG_IF & IRQ_TIMER(0), IRQ_TIMER(0));

  REG_IF = 0xFFFF;
  REG_IE = 0;
  BIOS_HANDLER = (uint32_t)irq_handler;
}

#define RESET_MARK (*(volatile uint32_t*)0x0203FFF0)
#define RESET_MARK_VALUE 0x52535431u
#define SOUND_BUFFER_PTR (*(volatile uint32_t*)0x03007FF0)

static void sound_bias_tests(void) {
  REG16(0x88) = 0xC200;
  struct regs r = R(0, 0, 0, 0);
  SWI(25, r);
  KIT_CHECK(505, REG16(0x88), 0xC000);  /* level 0, upper bits kept */
  r = R(1, 0, 0, 0);
  SWI(25, r);
  KIT_CHECK(506, REG16(0x88), 0xC200);
}

static uint32_t read_cpsr(void) {
  uint32_t v;
  __asm__ volatile(
      "adr r1, 1f\n"
      "bx r1\n"
      ".align 2\n"
      ".arm\n"
      "1: mrs %0, cpsr\n"
      "add r1, pc, #1\n"
      "bx r1\n"
      ".thumb\n"
      : "=r"(v)
      :
      : "r1");
  return v;
}

static void after_soft_reset(void) {
  RESET_MARK = 0;
  KIT_CHECK(601, SOUND_BUFFER_PTR, 0);  /* 0x03007E00-0x03007FFF cleared */
  KIT_CHECK(602, BIOS_HANDLER, 0);
  KIT_CHECK(603, read_cpsr() & 0xFF, 0x1F);  /* System mode, interrupts allowed */
  kit_finish();
}

int main(void) {
  if (RESET_MARK == RESET_MARK_VALUE) after_soft_reset();
  kit_begin();
  ram_tests();
  swi_arm_tests();
  arithmetic_tests();
  affine_tests();
  memory_tests();
  interrupt_tests();
  bl_interrupt_tests();
  halt_tests();
  sound_bias_tests();
  byte_store_tests();
  interrupt_timing_tests();
  timer_timing_tests();
  REG_IME = 0;
  REG_IE = 0;
  /* SoftReset with the re-entry flag clear restarts at 0x08000000. */
  SOUND_BUFFER_PTR = 0x12345678;
  *(volatile uint8_t*)0x03007FFA = 0;
  RESET_MARK = RESET_MARK_VALUE;
  struct regs r = R(0, 0, 0, 0);
  SWI(0, r);
  KIT_CHECK(600, 1, 0);  /* not reached */
  kit_finish();
}
