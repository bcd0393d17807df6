/* dma_timing: DMA against the CPU's clock, interrupts, halt and the sound
 * FIFOs, timed with timer 0 at prescaler 1 and checked against counts from
 * the hardware's rules:
 * - a run of n units costs 2N + 2(n-1)S + xI, with x = 2, or 4 when source
 *   and destination are both in the cartridge area; N and S are the access
 *   times of the source and destination areas;
 * - the CPU is paused while a DMA runs: the run's cost adds to the time of
 *   what the CPU does around it, whether the code runs from the cartridge or
 *   from work RAM, and however many internal cycles a multiply needs;
 * - a channel of higher priority interrupts a lower one's run, at a blank
 *   or at a sound FIFO's request, and is interrupted in turn by a channel
 *   above it; the paused runs go on highest priority first;
 * - the end-of-run interrupt follows the last unit;
 * - everything but the CPU keeps running in halt, blank DMA included, and a
 *   DMA's interrupt ends the halt (even with IME off);
 * - a sound FIFO asks for 4 words whenever it drains to 4 words, each timer
 *   overflow plays one byte, and the burst ignores the unit count, the unit
 *   size and the destination control;
 * - DMA 3 in video capture mode starts when VCOUNT is 2, runs again on each
 *   line and stops when VCOUNT is 162, clearing its enable bit.
 * Where the rules give no number (the start delay, the interrupt latency)
 * the checks compare two runs that differ only in the DMA's length, so what
 * is not given cancels out.
 *
 * Case numbers: 1xx run costs, 2xx interrupts at the end of a run, 3xx DMA
 * and multiplies, 4xx DMA in halt and channel priority, 5xx sound FIFO DMA,
 * 6xx video capture. */
#include "kit.h"

typedef uint32_t (*dma_mul_fn)(volatile void* cnt, uint32_t word, uint32_t rs);

uint32_t dma_time_rom(volatile void* cnt, uint32_t word);
uint32_t dma_time_iwram(volatile void* cnt, uint32_t word) __attribute__((long_call));
uint32_t dma_mul_time_rom(volatile void* cnt, uint32_t word, uint32_t rs);
uint32_t dma_umull_time_rom(volatile void* cnt, uint32_t word, uint32_t rs);
void dma_irq_start_rom(volatile void* cnt, uint32_t word);
void dma_irq_start_iwram(volatile void* cnt, uint32_t word) __attribute__((long_call));
void irq_handler(void);

/* Where the code that starts a run runs. */
enum code_place { FROM_CARTRIDGE, FROM_IWRAM };

static uint32_t dma_time(enum code_place place, volatile void* cnt, uint32_t word) {
  return place == FROM_IWRAM ? dma_time_iwram(cnt, word) : dma_time_rom(cnt, word);
}

static void dma_irq_start(enum code_place place, volatile void* cnt, uint32_t word) {
  if (place == FROM_IWRAM) {
    dma_irq_start_iwram(cnt, word);
  } else {
    dma_irq_start_rom(cnt, word);
  }
}

/* Written by irq_handler. */
volatile uint16_t irq_start, irq_time;
volatile uint32_t irq_sources, irq_watched;
volatile uint32_t* volatile irq_watch;

#define REG_WAITCNT REG16(0x204)
#define SWI_HALT 2
#define DMA_SAD(n) REG32(0x0B0 + 12 * (n))
#define DMA_DAD(n) REG32(0x0B4 + 12 * (n))
#define DMA_CNT(n) (&REG32(0x0B8 + 12 * (n)))
#define DMA_CNT_H(n) REG16(0x0BA + 12 * (n))
#define IRQ_DMA(n) (0x0100u << (n))

#define DMA_ENABLE 0x8000u
#define DMA_IRQ 0x4000u
#define DMA_WORD 0x0400u
#define DMA_REPEAT 0x0200u
#define DMA_VBLANK 0x1000u
#define DMA_HBLANK 0x2000u
#define DMA_SPECIAL 0x3000u
#define DMA_SRC_FIXED 0x0100u
#define DMA_DST_FIXED 0x0040u

/* The CNT_L/CNT_H word of a run. */
static uint32_t dma_word(uint32_t count, uint32_t control) {
  return count | (control << 16);
}

static volatile uint32_t iw_src[64] __attribute__((aligned(4)));
static volatile uint32_t iw_dst[64] __attribute__((aligned(4)));
static volatile uint32_t iw_mid[64] __attribute__((aligned(4)));
__attribute__((section(".ewram_bss"))) static volatile uint32_t ew_src[64];
__attribute__((section(".ewram_bss"))) static volatile uint32_t ew_dst[200];
static const uint32_t rom_src[64] __attribute__((aligned(4))) = {
    0x01010101, 0x02020202, 0x03030303, 0x04040404, 0x05050505, 0x06060606, 0x07070707,
    0x08080808, 0x09090909, 0x0A0A0A0A, 0x0B0B0B0B, 0x0C0C0C0C, 0x0D0D0D0D, 0x0E0E0E0E,
    0x0F0F0F0F, 0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x14141414, 0x15151515,
    0x16161616, 0x17171717, 0x18181818, 0x19191919, 0x1A1A1A1A, 0x1B1B1B1B, 0x1C1C1C1C,
    0x1D1D1D1D, 0x1E1E1E1E, 0x1F1F1F1F, 0x20202020, 0x21212121,
};

/* A cartridge address nothing answers at: a DMA 3 destination in the
 * cartridge area whose writes go nowhere. */
#define ROM_SINK 0x08F00000u

/* Access times with WAITCNT = 0 (cartridge 4/2 wait states on a 16-bit bus,
 * two wait states in EWRAM on a 16-bit bus, IWRAM without waits). */
#define S16_ROM 3u
#define S32_ROM 6u
#define N32_ROM 8u
#define S16_EWRAM 3u
#define S32_EWRAM 6u
#define S_IWRAM 1u

static void fill_sources(void) {
  for (uint32_t i = 0; i < 64; ++i) {
    iw_src[i] = 0xA5000000u | i;
    ew_src[i] = 0x5A000000u | i;
  }
}

/* Timer 0 as the stopwatch: every cycle (the sound FIFO cases borrow it). */
static void start_stopwatch(void) {
  REG_TMCNT_H(0) = 0;
  REG_TMCNT_L(0) = 0;
  REG_TMCNT_H(0) = 0x0080;
}

/* ---- 1xx: the cost of a run --------------------------------------------- */

struct cost_row {
  const volatile void* source;
  volatile void* destination;
  uint32_t control;
  uint32_t per_unit; /* S(source) + S(destination) */
};

static void cost_tests(uint32_t base, enum code_place place) {
  static const struct cost_row rows[] = {
      {iw_src, iw_dst, DMA_WORD, S_IWRAM + S_IWRAM},
      {ew_src, iw_dst, 0, S16_EWRAM + S_IWRAM},
      {ew_src, ew_dst, DMA_WORD, S32_EWRAM + S32_EWRAM},
      {rom_src, iw_dst, DMA_WORD, S32_ROM + S_IWRAM},
      {rom_src, ew_dst, 0, S16_ROM + S16_EWRAM},
  };
  const uint32_t k = 16;
  for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    DMA_SAD(3) = (uint32_t)rows[i].source;
    DMA_DAD(3) = (uint32_t)rows[i].destination;
    const uint32_t control = DMA_ENABLE | rows[i].control;
    const uint32_t one = dma_time(place, DMA_CNT(3), dma_word(k, control));
    const uint32_t two = dma_time(place, DMA_CNT(3), dma_word(2 * k, control));
    KIT_CHECK(base + i, two - one, k * rows[i].per_unit);
  }
  /* Cartridge to cartridge: two more internal cycles than cartridge to IWRAM,
   * besides the destination's own access times. */
  DMA_SAD(3) = (uint32_t)rom_src;
  const uint32_t word = dma_word(k, DMA_ENABLE | DMA_WORD);
  DMA_DAD(3) = (uint32_t)iw_dst;
  const uint32_t to_iwram = dma_time(place, DMA_CNT(3), word);
  DMA_DAD(3) = ROM_SINK;
  const uint32_t to_rom = dma_time(place, DMA_CNT(3), word);
  KIT_CHECK(base + 8, to_rom - to_iwram, (N32_ROM - S_IWRAM) + (k - 1) * (S32_ROM - S_IWRAM) + 2);
}

/* ---- 2xx: the interrupt at the end of a run ------------------------------ */

static void start_irq_capture(uint16_t ie, volatile uint32_t* watch) {
  irq_sources = 0;
  irq_watched = 0;
  irq_watch = watch;
  REG_IF = 0xFFFF;
  REG_IE = ie;
  REG_IME = 1;
}

static void stop_irq_capture(void) {
  REG_IME = 0;
  REG_IE = 0;
  REG_IF = 0xFFFF;
}

/* Timer ticks from the start of a run to its handler, which also records the
 * run's last destination word. */
static uint32_t irq_delay(enum code_place place, uint32_t count) {
  for (uint32_t i = 0; i < 64; ++i) iw_dst[i] = 0;
  DMA_SAD(3) = (uint32_t)iw_src;
  DMA_DAD(3) = (uint32_t)iw_dst;
  start_irq_capture(IRQ_DMA(3), &iw_dst[count - 1]);
  dma_irq_start(place, DMA_CNT(3), dma_word(count, DMA_ENABLE | DMA_IRQ | DMA_WORD));
  stop_irq_capture();
  return (uint16_t)(irq_time - irq_start);
}

static void irq_tests(uint32_t base, enum code_place place) {
  const uint32_t k = 16;
  const uint32_t one = irq_delay(place, k);
  const uint32_t one_sources = irq_sources;
  const uint32_t one_watched = irq_watched;
  const uint32_t two = irq_delay(place, 2 * k);
  KIT_CHECK(base, one_sources, IRQ_DMA(3));
  KIT_CHECK(base + 1, one_watched, iw_src[k - 1]);
  KIT_CHECK(base + 2, irq_watched, iw_src[2 * k - 1]);
  /* The interrupt moves with the end of the run. */
  KIT_CHECK(base + 3, two - one, k * (S_IWRAM + S_IWRAM));
}

/* A timer interrupt that falls due in the middle of a long run waits for the
 * end of the run: its handler finds the last unit in place. */
static void irq_during_run_tests(void) {
  for (uint32_t i = 0; i < 64; ++i) iw_dst[i] = 0;
  DMA_SAD(3) = (uint32_t)ew_src;
  DMA_DAD(3) = (uint32_t)iw_dst;
  const uint32_t word = KIT_OPAQUE(dma_word(64, DMA_ENABLE | DMA_WORD));
  volatile uint32_t* const cnt = DMA_CNT(3);
  start_irq_capture(IRQ_TIMER(1), &iw_dst[63]);
  REG_TMCNT_L(1) = 0xFF00; /* overflows 256 cycles after it starts */
  REG_TMCNT_H(1) = 0x00C0;
  *cnt = word; /* about 450 cycles */
  for (volatile uint32_t spin = 0; spin < 64 && irq_sources == 0; ++spin) {
  }
  REG_TMCNT_H(1) = 0;
  stop_irq_capture();
  KIT_CHECK(221, irq_sources, IRQ_TIMER(1));
  KIT_CHECK(222, irq_watched, ew_src[63]);
}

/* ---- 3xx: DMA and multiplies ------------------------------------------- */

struct mul_row {
  dma_mul_fn fn;
  uint32_t rs;
  uint32_t extra; /* internal cycles beyond MUL's single one */
};

static void multiply_tests(void) {
  static const struct mul_row rows[] = {
      {dma_mul_time_rom, 0x00001234u, 1},   /* MUL m = 2 */
      {dma_mul_time_rom, 0x00123456u, 2},   /* MUL m = 3 */
      {dma_mul_time_rom, 0x12345678u, 3},   /* MUL m = 4 */
      {dma_umull_time_rom, 0x12345678u, 4}, /* UMULL m + 1 = 5 */
  };
  DMA_SAD(3) = (uint32_t)iw_src;
  DMA_DAD(3) = (uint32_t)iw_dst;
  const uint32_t k = 16;
  /* Without the enable bit the same store starts nothing. */
  const uint32_t words[2] = {dma_word(k, DMA_WORD), dma_word(k, DMA_ENABLE | DMA_WORD)};
  for (uint32_t w = 0; w < 2; ++w) {
    const uint32_t base_time = dma_mul_time_rom(DMA_CNT(3), words[w], 0x12);
    for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      const uint32_t t = rows[i].fn(DMA_CNT(3), words[w], rows[i].rs);
      KIT_CHECK(301 + 10 * w + i, t - base_time, rows[i].extra);
    }
  }
  /* None of the run hides behind the multiply's internal cycles. */
  const uint32_t one =
      dma_umull_time_rom(DMA_CNT(3), dma_word(k, DMA_ENABLE | DMA_WORD), 0x12345678u);
  const uint32_t two =
      dma_umull_time_rom(DMA_CNT(3), dma_word(2 * k, DMA_ENABLE | DMA_WORD), 0x12345678u);
  KIT_CHECK(321, two - one, k * (S_IWRAM + S_IWRAM));
}

/* ---- 4xx: DMA in halt, channel priority ---------------------------------- */

static void bios_halt(void) {
  __asm__ volatile("swi %0" : : "i"(SWI_HALT) : "r0", "r1", "r2", "r3", "memory", "cc");
}

static void wait_line(uint32_t line) {
  for (uint32_t spin = 0; spin < 200000 && REG_VCOUNT != line; ++spin) {
  }
}

static uint32_t units_written(volatile uint32_t* buffer, uint32_t size) {
  uint32_t n = 0;
  while (n < size && buffer[n] != 0) ++n;
  return n;
}

static void halt_tests(void) {
  /* A repeating HBlank channel keeps copying while the CPU is halted until
   * the next VBlank: one unit for each of the 160 visible lines. */
  for (uint32_t i = 0; i < 200; ++i) ew_dst[i] = 0;
  iw_src[0] = 0x11223344u;
  REG_IME = 0;
  wait_line(161);
  REG_DISPSTAT = (uint16_t)(REG_DISPSTAT | 0x0008); /* VBlank interrupt */
  REG_IF = 0xFFFF;
  REG_IE = IRQ_VBLANK;
  DMA_SAD(0) = (uint32_t)iw_src;
  DMA_DAD(0) = (uint32_t)ew_dst;
  REG16(0x0B8) = 1;
  DMA_CNT_H(0) = DMA_ENABLE | DMA_HBLANK | DMA_REPEAT | DMA_WORD | DMA_SRC_FIXED;
  bios_halt();
  DMA_CNT_H(0) = 0;
  KIT_CHECK(401, REG_VCOUNT, 160);
  KIT_CHECK(402, units_written(ew_dst, 200), 160);

  /* The end-of-run interrupt of an HBlank channel ends the halt with IME off:
   * the CPU goes on after the first run, and no handler runs. */
  for (uint32_t i = 0; i < 200; ++i) ew_dst[i] = 0;
  irq_sources = 0;
  wait_line(100);
  REG_IF = 0xFFFF;
  REG_IE = IRQ_DMA(0);
  DMA_CNT_H(0) = DMA_ENABLE | DMA_IRQ | DMA_HBLANK | DMA_REPEAT | DMA_WORD | DMA_SRC_FIXED;
  bios_halt();
  DMA_CNT_H(0) = 0;
  KIT_CHECK(403, units_written(ew_dst, 200), 1);
  KIT_CHECK(404, REG_IF & IRQ_DMA(0), IRQ_DMA(0));
  KIT_CHECK(405, irq_sources, 0);

  /* Channels that start at the same HBlank run in priority order: DMA 0
   * first, so DMA 3's unit is the one left at a shared destination. */
  iw_src[0] = 0x0000AAAAu;
  iw_src[1] = 0x00003333u;
  ew_dst[0] = 0;
  REG_IE = 0;
  REG_IF = 0xFFFF;
  wait_line(20);
  DMA_SAD(3) = (uint32_t)&iw_src[1];
  DMA_DAD(3) = (uint32_t)ew_dst;
  REG16(0x0DC) = 1;
  DMA_CNT_H(3) = DMA_ENABLE | DMA_HBLANK | DMA_WORD;
  DMA_CNT_H(0) = DMA_ENABLE | DMA_HBLANK | DMA_WORD;
  for (uint32_t spin = 0; spin < 10000 && ((DMA_CNT_H(0) | DMA_CNT_H(3)) & DMA_ENABLE); ++spin) {
  }
  KIT_CHECK(411, (DMA_CNT_H(0) | DMA_CNT_H(3)) & DMA_ENABLE, 0);
  KIT_CHECK(412, ew_dst[0], 0x00003333u);
  REG_DISPSTAT = (uint16_t)(REG_DISPSTAT & ~0x0008);
  REG_IE = 0;
  REG_IF = 0xFFFF;
}

/* DMA 3 ready to fill ew_dst (cleared) with one seed word, 0x5EED5EED, from
 * iw_src[5]: the long run the priority checks interrupt. */
static void prepare_dma3_fill(void) {
  for (uint32_t i = 0; i < 200; ++i) ew_dst[i] = 0;
  iw_src[5] = 0x5EED5EEDu;
  DMA_SAD(3) = (uint32_t)&iw_src[5];
  DMA_DAD(3) = (uint32_t)ew_dst;
}

/* A channel of higher priority takes the bus in the middle of a lower one's
 * run: DMA 3 fills 200 words of EWRAM (about 1,400 cycles) from early in a
 * line, and DMA 0 at that line's HBlank copies the last of those words
 * before DMA 3 has reached it. */
static void preemption_tests(void) {
  prepare_dma3_fill();
  iw_dst[0] = 0xDEADDEADu;
  DMA_SAD(0) = (uint32_t)&ew_dst[199];
  DMA_DAD(0) = (uint32_t)iw_dst;
  REG16(0x0B8) = 1;
  const uint32_t word = KIT_OPAQUE(dma_word(200, DMA_ENABLE | DMA_WORD | DMA_SRC_FIXED));
  volatile uint32_t* const cnt = DMA_CNT(3);
  wait_line(39);
  wait_line(40);
  DMA_CNT_H(0) = DMA_ENABLE | DMA_HBLANK | DMA_WORD;
  *cnt = word;
  for (uint32_t spin = 0; spin < 10000 && (DMA_CNT_H(0) & DMA_ENABLE); ++spin) {
  }
  KIT_CHECK(421, DMA_CNT_H(0) & DMA_ENABLE, 0);
  KIT_CHECK(422, iw_dst[0], 0);
  KIT_CHECK(423, ew_dst[0], 0x5EED5EEDu);
  KIT_CHECK(424, ew_dst[199], 0x5EED5EEDu);

  /* The CPU waits for both: the interrupting run's cost adds to the time
   * from the enabling store to the next instruction but one. */
  uint32_t elapsed[2];
  for (uint32_t with_hblank = 0; with_hblank < 2; ++with_hblank) {
    DMA_SAD(0) = (uint32_t)iw_src;
    DMA_DAD(0) = (uint32_t)iw_dst;
    REG16(0x0B8) = 64;
    wait_line(39);
    wait_line(40);
    if (with_hblank) DMA_CNT_H(0) = DMA_ENABLE | DMA_HBLANK | DMA_WORD;
    elapsed[with_hblank] = dma_time(FROM_CARTRIDGE, cnt, word);
    DMA_CNT_H(0) = 0;
  }
  KIT_CHECK(425, elapsed[1] - elapsed[0], 2 * S_IWRAM + 63 * 2 * S_IWRAM + 2);
}

/* Pauses nest at the end of the visible frame: DMA 3 fills 200 words of
 * EWRAM from early in line 159; at that line's HBlank DMA 2 copies the last
 * 50 of them (not yet written) into IWRAM, about 350 cycles, and the VBlank
 * 224 cycles into that run has DMA 0 copy the last word of DMA 2's
 * destination before DMA 2 gets there. Then DMA 2 ends, and DMA 3 after
 * it. */
static void nested_blank_tests(void) {
  prepare_dma3_fill();
  for (uint32_t i = 0; i < 64; ++i) iw_mid[i] = 0xDEADDEADu;
  iw_dst[0] = 0;
  DMA_SAD(0) = (uint32_t)&iw_mid[49];
  DMA_DAD(0) = (uint32_t)iw_dst;
  REG16(0x0B8) = 1;
  DMA_SAD(2) = (uint32_t)&ew_dst[150];
  DMA_DAD(2) = (uint32_t)iw_mid;
  REG16(0x0D0) = 50;
  const uint32_t word = KIT_OPAQUE(dma_word(200, DMA_ENABLE | DMA_WORD | DMA_SRC_FIXED));
  volatile uint32_t* const cnt = DMA_CNT(3);
  wait_line(158);
  wait_line(159);
  DMA_CNT_H(0) = DMA_ENABLE | DMA_VBLANK | DMA_WORD;
  DMA_CNT_H(2) = DMA_ENABLE | DMA_HBLANK | DMA_WORD;
  *cnt = word;
  for (uint32_t spin = 0; spin < 10000 && (DMA_CNT_H(0) & DMA_ENABLE); ++spin) {
  }
  KIT_CHECK(431, iw_dst[0], 0xDEADDEADu);
  KIT_CHECK(432, iw_mid[0], 0);
  KIT_CHECK(433, iw_mid[49], 0);
  KIT_CHECK(434, ew_dst[199], 0x5EED5EEDu);
  KIT_CHECK(435, (DMA_CNT_H(0) | DMA_CNT_H(2) | DMA_CNT_H(3)) & DMA_ENABLE, 0);
  REG_IF = 0xFFFF;
}

/* ---- 5xx: sound FIFO DMA -------------------------------------------------- */

#define REG_SOUNDCNT_H REG16(0x082)
#define REG_SOUNDCNT_X REG16(0x084)
#define FIFO_A 0x040000A0u
#define FIFO_OVERFLOWS 64
#define FIFO_MAX_BURSTS 8

/* Plays FIFO A from timer 0 for 64 overflows with DMA 1 set up by `control`
 * and `count`, and notes at which overflow each burst's interrupt flag was
 * first seen. Returns the number of bursts. */
static uint32_t fifo_run(uint32_t control, uint32_t count, uint32_t* burst_at) {
  for (uint32_t i = 0; i < 64; ++i) ew_src[i] = 0x00200000u | i;
  REG_TMCNT_H(0) = 0;
  REG_SOUNDCNT_X = 0x0080;
  REG_SOUNDCNT_H = 0x0B04; /* A at full volume, both sides, timer 0, FIFO reset */
  DMA_SAD(1) = (uint32_t)ew_src;
  DMA_DAD(1) = FIFO_A;
  *DMA_CNT(1) = dma_word(count, control);
  REG_IF = 0xFFFF;
  REG_TMCNT_L(0) = 0xFFC0; /* an overflow every 64 x 64 cycles */
  REG_TMCNT_H(0) = 0x00C1; /* prescaler 64, overflow flag */
  uint32_t overflows = 0, bursts = 0;
  for (uint32_t spin = 0; spin < 200000 && overflows < FIFO_OVERFLOWS; ++spin) {
    const uint16_t flags = REG_IF;
    if (flags & IRQ_TIMER(0)) {
      REG_IF = IRQ_TIMER(0);
      ++overflows;
    }
    if (flags & IRQ_DMA(1)) {
      REG_IF = IRQ_DMA(1);
      if (bursts < FIFO_MAX_BURSTS) burst_at[bursts] = overflows;
      ++bursts;
    }
  }
  REG_TMCNT_H(0) = 0;
  *DMA_CNT(1) = 0;
  REG_SOUNDCNT_H = 0x0800;
  REG_SOUNDCNT_X = 0;
  REG_IF = 0xFFFF;
  return bursts;
}

static void fifo_tests(void) {
  static const struct {
    uint32_t control;
    uint32_t count;
  } rows[] = {
      {DMA_ENABLE | DMA_IRQ | DMA_SPECIAL | DMA_WORD | DMA_REPEAT | DMA_DST_FIXED, 4},
      /* Unit count and unit size are not the burst's: 4 words all the same. */
      {DMA_ENABLE | DMA_IRQ | DMA_SPECIAL | DMA_REPEAT | DMA_DST_FIXED, 1},
      /* The destination stays at the FIFO even when told to count up (it
       * would otherwise reach DMA 0's registers in the second burst). */
      {DMA_ENABLE | DMA_IRQ | DMA_SPECIAL | DMA_WORD | DMA_REPEAT, 4},
  };
  for (uint32_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    uint32_t burst_at[FIFO_MAX_BURSTS];
    for (uint32_t b = 0; b < FIFO_MAX_BURSTS; ++b) burst_at[b] = 0;
    DMA_CNT_H(0) = 0;
    const uint32_t bursts = fifo_run(rows[i].control, rows[i].count, burst_at);
    const uint32_t id = 501 + 10 * i;
    /* The first overflow after the reset finds the FIFO empty and asks. */
    KIT_CHECK(id, burst_at[0], 1);
    /* Then every 16 bytes played, one burst of 16 bytes. */
    KIT_CHECK(id + 1, burst_at[3] - burst_at[2], 16);
    KIT_CHECK(id + 2, burst_at[4] - burst_at[3], 16);
    /* Two to fill it, then one per 16 overflows. */
    KIT_CHECK(id + 3, bursts, 5);
    KIT_CHECK(id + 4, DMA_CNT_H(0), 0);
  }
}

/* The set-up of the runs a FIFO burst interrupts: DMA 3's fill, and FIFO A
 * on timer 1, reset so that it asks at the timer's first overflow, with
 * DMA 1 (when `with_fifo`) copying 4 words from `probe` into iw_dst[0]
 * instead of into the FIFO. The caller starts timer 1; fifo_probe_off stops
 * it and the sound again. */
static void fifo_probe_on(volatile uint32_t* probe, uint32_t with_fifo) {
  prepare_dma3_fill();
  REG_SOUNDCNT_X = 0x0080;
  REG_SOUNDCNT_H = 0x0F04; /* A at full volume, both sides, timer 1, FIFO reset */
  DMA_SAD(1) = (uint32_t)probe;
  DMA_DAD(1) = (uint32_t)iw_dst;
  *DMA_CNT(1) =
      with_fifo ? dma_word(4, DMA_ENABLE | DMA_SPECIAL | DMA_WORD | DMA_REPEAT | DMA_DST_FIXED)
                : 0;
}

static void fifo_probe_off(void) {
  REG_TMCNT_H(1) = 0;
  *DMA_CNT(1) = 0;
  REG_SOUNDCNT_H = 0x0800;
  REG_SOUNDCNT_X = 0;
}

/* A FIFO burst takes the bus in the middle of a lower channel's run: DMA 3
 * fills 200 words of EWRAM (about 1,400 cycles) and FIFO A, clocked by timer
 * 1 about 1,000 cycles after it starts, has DMA 1 copy the last of those
 * words before DMA 3 reaches it. DMA 1 writes to IWRAM instead of the FIFO,
 * so that the words it took can be seen. */
static void fifo_preemption_tests(void) {
  const uint32_t word = KIT_OPAQUE(dma_word(200, DMA_ENABLE | DMA_WORD | DMA_SRC_FIXED));
  volatile uint32_t* const cnt = DMA_CNT(3);
  uint32_t elapsed[2];
  start_stopwatch();
  for (uint32_t with_fifo = 0; with_fifo < 2; ++with_fifo) {
    iw_dst[0] = 0xDEADDEADu;
    fifo_probe_on(&ew_dst[196], with_fifo);
    REG_TMCNT_L(1) = (uint16_t)(0x10000u - 1000u);
    REG_TMCNT_H(1) = 0x0080;
    elapsed[with_fifo] = dma_time(FROM_CARTRIDGE, cnt, word);
    fifo_probe_off();
  }
  KIT_CHECK(541, iw_dst[0], 0);
  KIT_CHECK(542, ew_dst[199], 0x5EED5EEDu);
  KIT_CHECK(543, DMA_CNT_H(3) & DMA_ENABLE, 0);
  /* The CPU waits for both: the burst adds its own cost and nothing more. */
  KIT_CHECK(544, elapsed[1] - elapsed[0], 4 * (S32_EWRAM + S_IWRAM) + 2);
  REG_IF = 0xFFFF;
}

/* Pauses nest: DMA 3 fills 200 words of EWRAM from early in line 40; at that
 * line's HBlank DMA 2 takes the bus to copy 64 EWRAM words into IWRAM
 * (about 450 cycles), and FIFO A, clocked by timer 1 about 200 cycles into
 * that run, has DMA 1 copy the last of DMA 2's words before DMA 2 has
 * written them. Then DMA 2 ends, and DMA 3 after it. Timer 1 starts at the
 * HBlank of line 39, 1,232 cycles before the one DMA 2 waits for. */
static void nested_preemption_tests(void) {
  const uint32_t word = KIT_OPAQUE(dma_word(200, DMA_ENABLE | DMA_WORD | DMA_SRC_FIXED));
  volatile uint32_t* const cnt = DMA_CNT(3);
  uint32_t elapsed[2];
  start_stopwatch();
  for (uint32_t with_fifo = 0; with_fifo < 2; ++with_fifo) {
    for (uint32_t i = 0; i < 64; ++i) iw_mid[i] = 0xDEADDEADu;
    iw_dst[0] = 0;
    fifo_probe_on(&iw_mid[60], with_fifo);
    DMA_SAD(2) = (uint32_t)ew_src;
    DMA_DAD(2) = (uint32_t)iw_mid;
    REG_TMCNT_L(1) = (uint16_t)(0x10000u - 1432u);
    wait_line(39);
    for (uint32_t spin = 0; spin < 10000 && !(REG_DISPSTAT & 0x0002); ++spin) {
    }
    REG_TMCNT_H(1) = 0x0080;
    wait_line(40);
    *DMA_CNT(2) = dma_word(64, DMA_ENABLE | DMA_HBLANK | DMA_WORD);
    elapsed[with_fifo] = dma_time(FROM_CARTRIDGE, cnt, word);
    fifo_probe_off();
  }
  KIT_CHECK(551, iw_dst[0], 0xDEADDEADu);
  KIT_CHECK(552, iw_mid[63], ew_src[63]);
  KIT_CHECK(553, ew_dst[199], 0x5EED5EEDu);
  KIT_CHECK(554, (DMA_CNT_H(2) | DMA_CNT_H(3)) & DMA_ENABLE, 0);
  /* The CPU waits for all three: the burst adds its own cost and nothing
   * more. */
  KIT_CHECK(555, elapsed[1] - elapsed[0], 4 * (S_IWRAM + S_IWRAM) + 2);
  REG_IF = 0xFFFF;
}

/* ---- 6xx: DMA 3 video capture --------------------------------------------- */

#define VCOUNT_ADDRESS 0x04000006u
#define CAPTURE_UNITS 2u

/* DMA 3 copies VCOUNT itself, CAPTURE_UNITS halfwords a line, so that every
 * unit records the line it moved on. Started in VBlank, it runs over one
 * frame; returns the enable bit as seen during line 161. */
static uint32_t capture_frame(uint32_t control) {
  for (uint32_t i = 0; i < 200; ++i) ew_dst[i] = 0;
  wait_line(200);
  DMA_SAD(3) = VCOUNT_ADDRESS;
  DMA_DAD(3) = (uint32_t)ew_dst;
  REG16(0x0DC) = CAPTURE_UNITS;
  DMA_CNT_H(3) = (uint16_t)control;
  wait_line(161);
  const uint32_t on_at_161 = DMA_CNT_H(3) & DMA_ENABLE;
  wait_line(163);
  return on_at_161;
}

static void capture_tests(void) {
  volatile uint16_t* const units = (volatile uint16_t*)ew_dst;
  const uint32_t control = DMA_SPECIAL | DMA_REPEAT | DMA_SRC_FIXED;
  const uint32_t on_at_161 = capture_frame(DMA_ENABLE | control);
  /* Lines 2 to 161, CAPTURE_UNITS units each, in line order. */
  const uint32_t total = 160 * CAPTURE_UNITS;
  uint32_t misplaced = 0;
  for (uint32_t i = 0; i < total; ++i) misplaced += units[i] != 2 + i / CAPTURE_UNITS;
  KIT_CHECK(601, units[0], 2);
  KIT_CHECK(602, units[CAPTURE_UNITS - 1], 2);
  KIT_CHECK(603, units[CAPTURE_UNITS], 3);
  KIT_CHECK(604, units[total - 1], 161);
  KIT_CHECK(605, units[total], 0); /* nothing on line 162 */
  KIT_CHECK(606, misplaced, 0);
  KIT_CHECK(607, on_at_161, DMA_ENABLE);
  /* Line 162 clears the enable bit and leaves the rest. */
  KIT_CHECK(608, DMA_CNT_H(3), control);

  /* Without the repeat bit the capture of line 2 is the only one. */
  const uint32_t once = DMA_SPECIAL | DMA_SRC_FIXED;
  capture_frame(DMA_ENABLE | once);
  KIT_CHECK(611, units[0], 2);
  KIT_CHECK(612, units[CAPTURE_UNITS - 1], 2);
  KIT_CHECK(613, units[CAPTURE_UNITS], 0);
  KIT_CHECK(614, DMA_CNT_H(3), once);
}

int main(void) {
  kit_begin();
  REG_WAITCNT = 0;
  REG_IME = 0;
  BIOS_HANDLER = (uint32_t)irq_handler;
  irq_watch = &iw_dst[0];
  fill_sources();
  start_stopwatch();

  cost_tests(101, FROM_CARTRIDGE);
  cost_tests(111, FROM_IWRAM);
  irq_tests(201, FROM_CARTRIDGE);
  irq_tests(211, FROM_IWRAM);
  irq_during_run_tests();
  multiply_tests();
  halt_tests();
  preemption_tests();
  nested_blank_tests();
  fifo_tests();
  fifo_preemption_tests();
  nested_preemption_tests();
  capture_tests();
  kit_finish();
}
