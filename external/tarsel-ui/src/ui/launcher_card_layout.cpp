// Card layout arithmetic (see launcher_card_layout.h).
#include "ui/launcher_card_layout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kArtMax = 368.0f;
constexpr float kArtMin = 96.0f;
constexpr float kPakCardMin = 300.0f;
constexpr int kBindColumnsMax = 4;

}  // namespace

float game_card_reserved_height(const GameCardParts& parts) {
  // These sums stand for the blocks panel_game_draw stacks below the art, so a block whose height
  // changes there needs its number changed here.
  float h = parts.disc_verdict ? 318.0f : 198.0f;
  if (parts.disc_count > 1) h += 62.0f;
  if (parts.save_path) h += 96.0f;
  if (parts.password) h += 96.0f;
  if (parts.bios_named_missing) h += 110.0f;
  if (parts.bios_applies_unnamed) h += 112.0f;
  if (parts.edition) h += 120.0f;
  if (parts.msu1_pending) h += 198.0f;
  if (parts.builtin_fallback) h += 84.0f;
  return h + parts.notice_height;
}

float game_art_height(const GameCardParts& parts, float visible_h, float padding_y) {
  // With a padding of 16 and a cartridge game that has only a save path, 294 is reserved: a view
  // of 600 leaves 274 for the art, while one of 400 leaves 74 and gives 0.
  const float space = visible_h - 2.0f * padding_y - game_card_reserved_height(parts);
  if (space > kArtMax) return kArtMax;
  if (space >= kArtMin) return space;
  return 0.0f;
}

CardGrid pak_grid(float width, float gap, int cards) {
  const int most = std::max(cards, 1);
  // One gap is added to the width because the last card has none after it: 620 wide with a gap of
  // 12 gives 632 / 312, so two columns of 304 each.
  const int columns =
      std::clamp(static_cast<int>(std::floor((width + gap) / (kPakCardMin + gap))), 1, most);
  float card_width = (width - static_cast<float>(columns - 1) * gap) / static_cast<float>(columns);
  if (card_width < 1.0f) card_width = width;
  return {columns, card_width};
}

int bind_column_count(float content_width, float column_width) {
  if (!(column_width > 0.0f)) return 1;
  const float fit = std::floor(content_width / column_width);
  // The negated test sends NaN to one column too.
  if (!(fit >= 1.0f)) return 1;
  return fit >= static_cast<float>(kBindColumnsMax) ? kBindColumnsMax : static_cast<int>(fit);
}

bool bind_grid_fits(const int32_t* order, int columns, int rows, int buttons) {
  return order != nullptr && columns > 0 && rows > 0 && columns * rows == buttons;
}

int bind_grid_button(const int32_t* order, int columns, int rows, int cell) {
  // Needs a grid that bind_grid_fits accepted. With 2 columns and 3 rows, cell 3 is column 1, row
  // 1 and reads order[1 * 3 + 1].
  return order[(cell % columns) * rows + cell / columns];
}
