/* The demo game's fixed facts, shared by the cartridge and the host tests
 * that play it (plain C preprocessor definitions only).
 *
 * Sound from power-on: silence until frame DEMO_CHIME_FRAME (about 400 ms,
 * the title fades in meanwhile), then a chime on square channel 1 at
 * DEMO_CHIME_HZ for DEMO_CHIME_MS, steady volume, 50 % duty. The music loop
 * (square channel 2 melody, wave channel 3 bass) starts at frame
 * DEMO_MUSIC_FRAME. Effects in play: the shot on channel 1 (falling sweep),
 * hits on the noise channel 4, a gem caught as a voice of the software
 * mixer, whose output FIFO A (left) and B (right) play from frame
 * DEMO_MIXER_FRAME on.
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

/* FIFO A and B sample rate: timer 0 reload 0xFC00 on the 16.78 MHz clock. */
#define DEMO_FIFO_HZ 16384

/* The software mixer's voices start at this frame (sound_frame calls since
 * power-on). Its tone: DEMO_TONE_BYTES bytes of one sine period, looped, at
 * DEMO_TONE_STEP (16.16 bytes per sample): DEMO_TONE_HZ. */
#define DEMO_MIXER_FRAME 120
#define DEMO_TONE_BYTES 64
#define DEMO_TONE_STEP 0x18000
#define DEMO_TONE_HZ 384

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
/* Seconds in one game, and in a duel over the link cable. */
#define DEMO_GAME_SECONDS 90
#define DEMO_DUEL_SECONDS 30

/* What the game keeps of the field for a PC port's overlays (field.c),
 * at the fixed places of the game's code; rewritten every frame. */
#define DEMO_FIELD_STATE_WORD 0x03004144      /* bit 3: the field is not shown */
#define DEMO_FIELD_HIDDEN 0x8u
#define DEMO_FIELD_ACTOR_LIST 0x03002420      /* first actor record, 0 = none */
#define DEMO_FIELD_ACTORS 0x02030000          /* the records, 0x100 bytes apart */
#define DEMO_FIELD_ACTOR_BYTES 0x100
#define DEMO_FIELD_MAP_WORD 0x03002400        /* the area's metatile map */
#define DEMO_FIELD_COLLISION_WORD 0x03002404  /* its collision records */
#define DEMO_FIELD_MAP_REF 0x080347D0         /* cartridge words naming the two */
#define DEMO_FIELD_COLLISION_REF 0x080347D4
#define DEMO_FIELD_CAMERAS 0x030020F8         /* X, Y words per player */
#define DEMO_FIELD_CAMERA_COUNT 0x03003F58    /* byte */
#define DEMO_FIELD_PLAYER_INDEX 0x03003F59    /* byte */
#define DEMO_FIELD_PLAYER_ACTOR 0x03003C00    /* player records 0x1AC bytes apart */
#define DEMO_FIELD_PLAYER_HEALTH 0x03003D7C   /* signed 16 bits */
#define DEMO_FIELD_PLAYER_LEVEL 0x03003D9C    /* byte */
#define DEMO_FIELD_AREA_WIDTH 0x03005F90      /* in tiles, 16 bits */
#define DEMO_FIELD_AREA_HEIGHT 0x03005F88
/* Actor records: next +0x00, health +0x5A (signed 16 bits), X and Y in 16.16
 * at +0xCC and +0xD0 (the middle of the sprite's foot line, 8 pixels below
 * it), kind +0xF0 (16 bits). Kinds: */
#define DEMO_FIELD_KIND_PLAYER 1
#define DEMO_FIELD_KIND_BOUNCER 2
#define DEMO_FIELD_KIND_CHASER 3
#define DEMO_FIELD_KIND_GEM 10
#define DEMO_FIELD_KIND_SHOT 12
#define DEMO_FIELD_KIND_SPARK 16
/* The player: health DEMO_PLAYER_HEALTH at the start of a game, a scripted
 * hit of DEMO_PLAYER_HIT at play frame DEMO_PLAYER_HIT_FRAME (and one for
 * every life lost), level 1 rising to 2 at play frame
 * DEMO_PLAYER_LEVEL_FRAME. Critters: health 40, losing 10 every 32 frames
 * of their life down to 20 and regaining it the same way (40 30 20 30 40). */
#define DEMO_PLAYER_HEALTH 50
#define DEMO_PLAYER_HIT 12
#define DEMO_PLAYER_HIT_FRAME 60
#define DEMO_PLAYER_LEVEL_FRAME 90
/* The area: the 240 x 160 screen (30 x 20 tiles) with 11 columns of map
 * on either side (52 x 20 tiles); the camera stands DEMO_FIELD_CAMERA_X
 * pixels in while the player is in the screen's middle and follows the
 * player at half its speed (actors stand at their screen place plus the
 * camera); its top row of metatiles (under the score line) partly
 * blocked. */
#define DEMO_FIELD_WIDTH_TILES 52
#define DEMO_FIELD_HEIGHT_TILES 20
#define DEMO_FIELD_CAMERA_X 88

#endif
