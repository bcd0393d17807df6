/* link_cable: one image that every console of a cable session runs.
 *
 * The console learns its role from SIOCNT in multiplayer mode (bit 2: 0 for
 * the parent, 1 for a child; bits 5-4: its ID) and then exchanges with its
 * partner, each transfer ending in the serial interrupt:
 *
 *   1. kMultiWords multiplayer transfers at 115,200 baud; every console sends
 *      multi_word(id, k) and checks the word of every other console;
 *   2. a multiplayer handshake after which the child switches to normal
 *      8-bit mode on the external clock and sets its start bit first;
 *   3. kNormalBytes normal 8-bit transfers at 256 KHz clocked by the parent;
 *      the child receives the parent's bytes, the parent 0xFF (nothing is
 *      wired back to port 0);
 *   4. the same in normal 32-bit mode at 2 MHz, kNormalWords words.
 *
 * The parent waits a couple of frames before each start, so a child running
 * up to a frame behind or ahead has its data ready. Every word received is
 * checked, kept in link_result (its role, ID, the partner's ID and the
 * received sequence) and the verdict is written to SRAM. The backdrop shows
 * a colour and square channel 1 plays a tone, both chosen by the ID. */
#include <stdint.h>

#include "kit.h"
#include "link_cable.h"

#define SIODATA32 REG32(0x120)
#define SIOMULTI(n) REG16(0x120 + 2 * (n))
#define SIOCNT REG16(0x128)
#define SIOMLT_SEND REG16(0x12A)
#define SIODATA8 REG16(0x12A)
#define RCNT REG16(0x134)
#define SRAM ((volatile uint8_t*)0x0E000000)

enum {
  kMultiWords = 6,
  kNormalBytes = 4,
  kNormalWords = 2,
  kTimeoutFrames = 30,
  kHandshake = 0x5A5A,
  /* SIOCNT */
  kMultiplayer115200 = 0x2003,
  kNormal8 = 0x0000,
  kNormal32 = 0x1000,
  kInternalClock = 0x0001,
  kFast = 0x0002,
  kStart = 0x0080,
  kIrqEnable = 0x4000,
};

/* What the host reads back (found through the cartridge's symbol list). */
struct link_result {
  uint32_t magic; /* "LNKR" once the role is known */
  uint32_t child;
  uint32_t id;
  uint32_t partner_id;
  uint32_t received_count;
  uint32_t done; /* 1 when every exchange ended (passed or not) */
  uint32_t received[kMultiWords + kNormalBytes + kNormalWords];
};
volatile struct link_result link_result;

/* The string the machine looks for to give the cartridge SRAM. */
__attribute__((used)) static const char kSaveId[] = "SRAM_V113";

static const uint16_t kColours[4] = {0x001F, 0x03E0, 0x7C00, 0x03FF};
static const uint16_t kToneRates[4] = {1536, 1664, 1750, 1797};

static uint16_t multi_word(uint32_t id, uint32_t k) { return (uint16_t)(0xC000 | id << 8 | k); }
static uint8_t normal_byte(uint32_t k) { return (uint8_t)(0x31 + 0x10 * k); }
static uint32_t normal_word(uint32_t k) { return 0x13579BDFu ^ (k * 0x01010101u); }

static void keep(uint32_t value) {
  if (link_result.received_count < sizeof link_result.received / sizeof link_result.received[0])
    link_result.received[link_result.received_count++] = value;
}

/* Waits until at least `frames` whole frames have passed. */
static void wait_frames(uint32_t frames) {
  const uint32_t until = link_frames + frames + 1;
  while (link_frames < until) {
  }
}

/* Waits for the serial interrupt after `seen` of them; false on a timeout. */
static int wait_serial(uint32_t seen) {
  const uint32_t give_up = link_frames + kTimeoutFrames;
  while (link_serial_irqs == seen) {
    if (link_frames > give_up) return 0;
  }
  return 1;
}

static void show_id(uint32_t id) {
  *(volatile uint16_t*)0x05000000 = kColours[id & 3];
  REG16(0x000) = 0; /* mode 0, no layers: the backdrop fills the screen */
  REG16(0x084) = 0x80;
  REG16(0x082) = 2;
  REG16(0x080) = (uint16_t)(7 | 7 << 4 | 1 << 8 | 1 << 12);
  REG16(0x060) = 0;
  REG16(0x062) = 2 << 6 | 15 << 12;
  REG16(0x064) = (uint16_t)(kToneRates[id & 3] | 0x8000);
}

/* Step 1: the multiplayer words, then the handshake. Case numbers 10+k. */
static void exchange_multiplayer(uint32_t child, uint32_t id) {
  for (uint32_t k = 0; k <= kMultiWords; ++k) {
    const int handshake = k == kMultiWords;
    SIOMLT_SEND = handshake ? kHandshake : multi_word(id, k);
    const uint32_t seen = link_serial_irqs;
    if (!child) {
      wait_frames(2);
      SIOCNT = kMultiplayer115200 | kIrqEnable | kStart;
    }
    if (!wait_serial(seen)) {
      KIT_CHECK(10 + k, 0xDEAD, 0); /* timed out */
      return;
    }
    const uint32_t partner = child ? 0 : 1;
    const uint16_t got = SIOMULTI(partner);
    KIT_CHECK(10 + k, got, handshake ? kHandshake : multi_word(partner, k));
    KIT_CHECK(20 + k, SIOMULTI(id), handshake ? kHandshake : multi_word(id, k));
    if (!handshake) keep(got);
    if (k == 0) link_result.partner_id = (got >> 8) & 3;
  }
}

/* Steps 3 and 4: normal transfers of one width. Case numbers base+k. */
static void exchange_normal(uint32_t child, uint16_t mode, uint32_t count, uint32_t base) {
  const int wide = mode & kNormal32;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t seen = link_serial_irqs;
    if (child) {
      if (wide) {
        SIODATA32 = ~normal_word(k);
      } else {
        SIODATA8 = (uint16_t)(0xA0 + k);
      }
      SIOCNT = mode | kIrqEnable | kStart; /* external clock: waits for the parent */
    } else {
      if (wide) {
        SIODATA32 = normal_word(k);
      } else {
        SIODATA8 = normal_byte(k);
      }
      wait_frames(2);
      SIOCNT = mode | kIrqEnable | kInternalClock | kStart;
    }
    if (!wait_serial(seen)) {
      KIT_CHECK(base + k, 0xDEAD, 0);
      return;
    }
    KIT_CHECK(base + 10 + k, SIOCNT & kStart, 0);
    const uint32_t got = wide ? SIODATA32 : (SIODATA8 & 0xFF);
    const uint32_t expected =
        child ? (wide ? normal_word(k) : normal_byte(k)) : (wide ? 0xFFFFFFFFu : 0xFFu);
    KIT_CHECK(base + k, got, expected);
    keep(got);
  }
}

/* Between two modes: the child changes first, once the parent is surely
 * done with the last transfer; the parent follows once the child is ready. */
static void switch_mode(uint32_t child, uint16_t mode) {
  if (child) {
    wait_frames(1);
    SIOCNT = mode | kIrqEnable;
  } else {
    wait_frames(3);
    SIOCNT = mode | kIrqEnable | kInternalClock;
  }
}

int main(void) {
  kit_begin();
  link_frames = 0;
  link_serial_irqs = 0;
  link_result.magic = 0;
  link_result.done = 0;
  link_result.received_count = 0;
  BIOS_HANDLER = (uint32_t)link_irq_handler;
  REG_DISPSTAT = 1 << 3;
  REG_IE = IRQ_VBLANK | IRQ_SERIAL;
  REG_IME = 1;

  RCNT = 0;
  SIOCNT = kMultiplayer115200 | kIrqEnable;
  /* Every console plugged in and in multiplayer mode. */
  const uint32_t give_up = link_frames + kTimeoutFrames;
  while (!(SIOCNT & 0x0008) && link_frames < give_up) {
  }
  KIT_CHECK(1, SIOCNT & 0x0008, 0x0008);
  const uint16_t control = SIOCNT;
  const uint32_t child = (control >> 2) & 1;
  const uint32_t id = (control >> 4) & 3;
  KIT_CHECK(2, child, id != 0);
  link_result.child = child;
  link_result.id = id;
  link_result.magic = 0x524B4E4C; /* "LNKR" */
  show_id(id);

  exchange_multiplayer(child, id);
  switch_mode(child, kNormal8);
  exchange_normal(child, kNormal8, kNormalBytes, 30);
  switch_mode(child, kNormal32 | kFast);
  exchange_normal(child, kNormal32 | kFast, kNormalWords, 50);
  KIT_CHECK(3, link_result.partner_id, child ? 0 : 1);

  /* The verdict survives in SRAM: role, ID and whether all passed. */
  SRAM[0] = 'L';
  SRAM[1] = (uint8_t)(child << 4 | id);
  SRAM[2] = kit_record.failures == 0 ? 1 : 0;
  KIT_CHECK(4, SRAM[0] | SRAM[1] << 8, 'L' | (child << 4 | id) << 8);
  link_result.done = 1;
  kit_finish();
}
