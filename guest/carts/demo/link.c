/* The duel over the link cable: in a linked game each console sends its
 * player's place, score and state to the other through the serial port in
 * multi-player mode, kLinkWords halfwords a frame. The parent (multi-player
 * ID 0, player 1) starts a chain of transfers at every vertical blank
 * (irq.arm.c); each transfer's interrupt takes in the partner's halfword
 * and puts up the next of ours. The main loop (main.c) calls
 * link_duel_frame once a frame of a linked game: it reads the ring, judges
 * the duel and writes the next halfwords.
 *
 * Every halfword names what it carries in its top three bits, so one that
 * arrives twice or a transfer late only repeats what the partner said:
 * the loose timing of two consoles on one cable costs nothing. Player 1
 * judges the duel (first to DEMO_DUEL_TO_WIN gems, or the most gems when a
 * console's time or lives run out; a tie goes to player 1) and sends its verdict, which player 2
 * shows as it is, so both screens name the same winner. */
#include "engine.h"
#include "game.h"

enum {
  TAG_X = 1,       /* the player's X, pixels */
  TAG_Y = 2,       /* Y */
  TAG_SCORE = 3,   /* points, at most 8191 */
  TAG_STATE = 4,   /* gems (bits 0-7), bit 8: time or lives ran out */
  TAG_VERDICT = 5, /* player 1's verdict: player 2's gems, winner (1 or 2) in bits 8-9 */
  kValueBits = 0x1FFF,
  kOverBit = 0x100,
  kSilentFrames = 120, /* a partner this long quiet is gone */
};

#define RECORD ((volatile struct demo_link_record*)DEMO_LINK_RECORD)

static uint8_t taken;  /* ring entries read */
static uint16_t quiet; /* frames since the partner's last halfword */

void link_open(void) {
  REG_RCNT = 0;
  REG_SIOCNT = 0x2003;          /* multi-player, 115200 baud */
  REG_SIOCNT = 0x2003 | 0x4000; /* and its interrupt */
  REG_IE |= IRQ_SERIAL;
  taken = demo_link.head;
  quiet = kSilentFrames;
  demo_link.open = 1;
}

int link_partnered(void) {
  return demo_link.open && quiet < kSilentFrames;
}

void link_duel_start(void) {
  volatile struct demo_link_record* r = RECORD;
  r->received = 0;
  r->partner_x = r->partner_y = -64;
  r->partner_score = r->partner_gems = r->partner_over = 0;
  r->winner = r->gems1 = r->gems2 = 0;
  r->phase = 1;
  r->id = 0xFFFFFFFFu;
  for (int i = 0; i < kLinkWords; ++i) demo_link.send[i] = 0;
}

static uint16_t half(uint32_t tag, uint32_t value) {
  return (uint16_t)(tag << 13 | (value > kValueBits ? kValueBits : value));
}

static void take(uint16_t h) {
  volatile struct demo_link_record* r = RECORD;
  const uint32_t value = h & kValueBits;
  ++r->received;
  switch (h >> 13) {
    case TAG_X: r->partner_x = (int32_t)value; break;
    case TAG_Y: r->partner_y = (int32_t)value; break;
    case TAG_SCORE: r->partner_score = value; break;
    case TAG_STATE:
      r->partner_gems = value & 0xFF;
      r->partner_over = (value & kOverBit) != 0;
      /* Player 1's gems stay as they were at its verdict. */
      if (r->id == 1 && r->phase == 2) r->gems1 = r->partner_gems;
      break;
    case TAG_VERDICT:
      if (r->id == 1 && r->phase == 1) {
        r->gems2 = value & 0xFF;
        r->gems1 = r->partner_gems;
        r->winner = value >> 8 & 3;
        r->phase = 2;
      }
      break;
    default: break;
  }
}

static void take_all(void) {
  ++quiet;
  while (taken != demo_link.head) {
    take(demo_link.ring[taken & 15]);
    taken = (uint8_t)(taken + 1);
    quiet = 0;
  }
}

/* Player 1's verdict (or a lone console's, when the partner is gone). */
static void judge(const struct duel_player* me, int alone) {
  volatile struct demo_link_record* r = RECORD;
  const uint32_t mine = me->gems, theirs = r->partner_gems;
  const uint32_t g1 = r->id == 1 ? theirs : mine, g2 = r->id == 1 ? mine : theirs;
  const int ended =
      me->over || (!alone && r->partner_over) || g1 >= DEMO_DUEL_TO_WIN || g2 >= DEMO_DUEL_TO_WIN;
  if (!ended) return;
  r->gems1 = g1;
  r->gems2 = g2;
  r->winner = g1 < g2 ? 2 : 1; /* a tie goes to player 1, as the duel display has it */
  r->phase = 2;
}

int link_duel_frame(const struct duel_player* me) {
  volatile struct demo_link_record* r = RECORD;
  take_all();
  const int partnered = link_partnered();
  if (partnered) r->id = (REG_SIOCNT >> 4) & 1;
  if (r->phase == 1) {
    if (!partnered) {
      judge(me, 1);
    } else if (r->id == 0) {
      judge(me, 0);
    }
  }
  r->score = me->score;
  r->gems = me->gems;
  const uint32_t state = (me->gems > 255 ? 255 : me->gems) | (me->over ? kOverBit : 0);
  demo_link.send[0] = r->phase == 2 && r->id == 0 ? half(TAG_VERDICT, r->gems2 | r->winner << 8)
                                                  : half(TAG_X, (uint32_t)me->x);
  demo_link.send[1] = half(TAG_Y, (uint32_t)me->y);
  demo_link.send[2] = half(TAG_SCORE, me->score);
  demo_link.send[3] = half(TAG_STATE, state);
  if (r->phase == 2) {
    engine_duel_frame(2, r->gems1, r->gems2);
  } else if (r->id == 1) {
    engine_duel_frame(1, r->partner_gems, me->gems);
  } else {
    engine_duel_frame(1, me->gems, partnered ? r->partner_gems : 0);
  }
  return r->phase == 2;
}
