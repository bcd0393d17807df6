// The sizes the dashboard cards and the Controller page lay out before they
// draw: how much height the game card leaves for its box art, how the pak
// panel splits its width into columns, and how many columns the bindings
// table gets. Pure arithmetic so the rules are checked without a window;
// the draw functions in launcher_cards.cpp feed them the style's numbers.
#pragma once

#include <cstdint>

struct GameCardParts {
  bool disc_verdict = false;        // the profile shows the disc verdict block
  int disc_count = 0;               // slots of a multi-disc game
  bool save_path = false;           // the host gave a save path
  bool password = false;            // the host offers a password row
  bool bios_named_missing = false;  // the host names its BIOS and it is missing
  bool bios_applies_unnamed = false;  // a BIOS applies and the host names none
  bool edition = false;             // the host has an edition switch
  bool msu1_pending = false;        // the MSU-1 offer waits for an answer
  bool builtin_fallback = false;    // the desktop picker failed or is missing
  float notice_height = 0.0f;       // the wrapped notice plus one item spacing; 0 without
};

// The height the card's other parts reserve below the art.
float game_card_reserved_height(const GameCardParts& parts);

// The art height for a card `visible_h` high with `padding_y` window padding
// above and below: at most 368, the space left when it is at least 96, and 0
// (no art and no gap after it) below that.
float game_art_height(const GameCardParts& parts, float visible_h, float padding_y);

struct CardGrid {
  int columns;
  float card_width;
};

// The pak panel's grid: cards of at least 300 pixels `gap` apart, no more
// columns than cards, at least one.
CardGrid pak_grid(float width, float gap, int cards);

// The bindings table's column count: as many `column_width` columns as the
// content width holds, one to four.
int bind_column_count(float content_width, float column_width);

// Whether a console's button grid (`columns` x `rows`, from its profile)
// lays out all `buttons` of the bindings table.
bool bind_grid_fits(const int32_t* order, int columns, int rows, int buttons);

// The button in cell `cell` of such a grid: the table is filled row by row
// while the order runs column by column.
int bind_grid_button(const int32_t* order, int columns, int rows, int cell);
