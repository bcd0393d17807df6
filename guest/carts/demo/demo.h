/* The demo game's fixed facts, shared by the cartridge and the host tests
 * that play it (plain C preprocessor definitions only).
 *
 * Sound from power-on: silence until frame DEMO_CHIME_FRAME (about 400 ms,
 * the title fades in meanwhile), then a chime on square channel 1 at
 * DEMO_CHIME_HZ for DEMO_CHIME_MS, steady volume, 50 % duty. The music loop
 * (square channel 2 melody, wave channel 3 bass) starts at frame
 * DEMO_MUSIC_FRAME. Effects in play: the shot on channel 1 (falling sweep),
 * hits on the noise channel 4, a gem caught on FIFO A (DMA 1 on timer 0).
 *
 * Save memory: battery SRAM, the best score in bytes DEMO_SAVE_* (written
 * whenever the score passes the best one), and the settings header: the
 * first 64 bytes as 32 little-endian halfwords sum to 0 modulo 65536 (the
 * halfword at DEMO_SAVE_CHECK_OFFSET makes them so), and bit
 * DEMO_SAVE_MUSIC_BIT of byte DEMO_SAVE_SETTINGS_OFFSET switches the music
 * on. Without a valid header the music plays; the word at DEMO_MUSIC_STATE
 * says whether it does (1) or not (0).
 *
 * Frames count vertical blanks from power-on. */
#ifndef VASK_DEMO_H
#define VASK_DEMO_H

/* Channel 1 rate register value 1920: 131072 / (2048 - 1920) = 1024 Hz. */
#define DEMO_CHIME_RATE 1920
#define DEMO_CHIME_HZ 1024
/* Length 0 of channel 1: (64 - 0) / 256 s. */
#define DEMO_CHIME_MS 250
#define DEMO_CHIME_FRAME 24
#define DEMO_MUSIC_FRAME 60

/* FIFO A sample rate: timer 0 reload 0xFC00 on the 16.78 MHz clock. */
#define DEMO_FIFO_HZ 16384

/* SRAM layout: magic "VSK1", best score (32 bits, little-endian), then the
 * byte sum of the four score bytes. */
#define DEMO_SAVE_MAGIC_OFFSET 0
#define DEMO_SAVE_MAGIC "VSK1"
#define DEMO_SAVE_BEST_OFFSET 4
#define DEMO_SAVE_SUM_OFFSET 8
#define DEMO_SAVE_SETTINGS_OFFSET 0x30
#define DEMO_SAVE_MUSIC_BIT 0x02
#define DEMO_SAVE_CHECK_OFFSET 0x3E
#define DEMO_MUSIC_STATE 0x02001648

/* Points per gem caught and per critter shot. */
#define DEMO_GEM_POINTS 10
#define DEMO_CRITTER_POINTS 25
/* Seconds in one game. */
#define DEMO_GAME_SECONDS 90

#endif
