// The dashboard cards' and the Controller page's rules that need no window:
// the game card's art budget, the pak grid, the bindings table's columns,
// the pad code texts and the save row's cut of long file names.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>

#include "ui/launcher_card_layout.h"
#include "ui/launcher_pad_label.h"
#include "ui/launcher_panels.h"

namespace {

constexpr float kPad = 8.0f;

TEST(launcher_cards_art_height, BudgetFollowsTheSpaceLeft) {
  const GameCardParts gba{};
  // Space = visible - 2 padding - 198 for a plain cartridge card.
  struct Case {
    float visible;
    float art;
  } cases[] = {
      {2000.0f, 368.0f},                        // capped
      {16.0f + 198.0f + 368.0f, 368.0f},        // exactly the cap
      {16.0f + 198.0f + 369.0f, 368.0f},        // above it
      {16.0f + 198.0f + 200.0f, 200.0f},        // in between: all of it
      {16.0f + 198.0f + 96.0f, 96.0f},          // the smallest art
      {16.0f + 198.0f + 95.0f, 0.0f},           // too short: no art at all
      {100.0f, 0.0f},                           // negative space
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(game_art_height(gba, c.visible, kPad), c.art) << "visible " << c.visible;
}

TEST(launcher_cards_art_height, EachPartReservesItsAmount) {
  struct Case {
    const char* part;
    void (*set)(GameCardParts&);
    float amount;
  } cases[] = {
      {"disc verdict", [](GameCardParts& p) { p.disc_verdict = true; }, 120.0f},
      {"several discs", [](GameCardParts& p) { p.disc_count = 2; }, 62.0f},
      {"save path", [](GameCardParts& p) { p.save_path = true; }, 96.0f},
      {"password", [](GameCardParts& p) { p.password = true; }, 96.0f},
      {"named BIOS missing", [](GameCardParts& p) { p.bios_named_missing = true; }, 110.0f},
      {"BIOS applies", [](GameCardParts& p) { p.bios_applies_unnamed = true; }, 112.0f},
      {"edition", [](GameCardParts& p) { p.edition = true; }, 120.0f},
      {"MSU-1 offer", [](GameCardParts& p) { p.msu1_pending = true; }, 198.0f},
      {"built-in browser", [](GameCardParts& p) { p.builtin_fallback = true; }, 84.0f},
      {"notice", [](GameCardParts& p) { p.notice_height = 37.5f; }, 37.5f},
  };
  const float visible = 2.0f * kPad + 198.0f + 300.0f;
  GameCardParts all{};
  float total = 198.0f;
  for (const Case& c : cases) {
    GameCardParts parts{};
    c.set(parts);
    EXPECT_FLOAT_EQ(game_card_reserved_height(parts), 198.0f + c.amount) << c.part;
    EXPECT_FLOAT_EQ(game_art_height(parts, visible, kPad),
                    300.0f - c.amount >= 96.0f ? 300.0f - c.amount : 0.0f)
        << c.part;
    c.set(all);
    total += c.amount;
  }
  // One disc slot is no selector.
  GameCardParts one_disc{};
  one_disc.disc_count = 1;
  EXPECT_FLOAT_EQ(game_card_reserved_height(one_disc), 198.0f);
  // The reservations add up.
  EXPECT_FLOAT_EQ(game_card_reserved_height(all), total);
}

TEST(launcher_cards_pak_grid, ColumnsAndWidths) {
  struct Case {
    float width;
    int cards;
    int columns;
    float card_width;
  } cases[] = {
      {1000.0f, 3, 3, (1000.0f - 32.0f) / 3.0f},  // one row of three
      {900.0f, 3, 2, (900.0f - 16.0f) / 2.0f},    // two columns, the third below
      {2000.0f, 2, 2, (2000.0f - 16.0f) / 2.0f},  // never more columns than cards
      {316.0f * 4 - 16.0f, 4, 4, 300.0f},         // exactly four minimum cards
      {200.0f, 3, 1, 200.0f},                     // narrower than one card
      {0.5f, 1, 1, 0.5f},                         // below one pixel keeps the width
  };
  for (const Case& c : cases) {
    const CardGrid grid = pak_grid(c.width, 16.0f, c.cards);
    EXPECT_EQ(grid.columns, c.columns) << "width " << c.width;
    EXPECT_FLOAT_EQ(grid.card_width, c.card_width) << "width " << c.width;
  }
}

TEST(launcher_cards_bind_columns, OneToFourColumns) {
  const float column = 70.0f + 160.0f + 16.0f;
  struct Case {
    float content;
    int columns;
  } cases[] = {
      {0.0f, 1},           {column - 1.0f, 1}, {column, 1},          {column * 2.5f, 2},
      {column * 4.0f, 4},  {column * 9.0f, 4}, {-10.0f, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bind_column_count(c.content, column), c.columns) << "content " << c.content;
  EXPECT_EQ(bind_column_count(500.0f, 0.0f), 1);
}

TEST(launcher_cards_bind_columns, ButtonGridRunsColumnByColumn) {
  // A 3 x 2 grid whose order names buttons 10..15: the list runs down the
  // first column, then the second, while the table fills row by row.
  const int32_t order[] = {10, 11, 12, 13, 14, 15};
  const int expected[] = {10, 12, 14, 11, 13, 15};
  for (int cell = 0; cell < 6; ++cell)
    EXPECT_EQ(bind_grid_button(order, 3, 2, cell), expected[cell]) << "cell " << cell;
  struct Case {
    const int32_t* order;
    int columns, rows, buttons;
    bool fits;
  } cases[] = {
      {order, 3, 2, 6, true},   {order, 3, 2, 5, false},  {order, 2, 2, 6, false},
      {nullptr, 3, 2, 6, false}, {order, 0, 6, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bind_grid_fits(c.order, c.columns, c.rows, c.buttons), c.fits)
        << c.columns << " x " << c.rows << " for " << c.buttons;
}

std::string pad_label(int code) {
  char buf[128];
  settings_pad_label(code, buf, sizeof buf);
  return buf;
}

TEST(launcher_cards_pad_label, CodesReadAsButtonsAxesAndChords) {
  const std::string a = settings_pad_button_label(0);
  const std::string b = settings_pad_button_label(1);
  const std::string right_trigger = SDL_GameControllerGetStringForAxis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  struct Case {
    int code;
    std::string text;
  } cases[] = {
      {1003, a + " + " + b},
      {111, right_trigger + "+"},
      {110, right_trigger + "-"},
      {1, a},
      {0, "(unbound)"},
      {-7, "(unbound)"},
      {1000, "(unbound)"},
      {100 + 2 * 60 + 1, "axis+"},  // no such axis
  };
  for (const Case& c : cases) EXPECT_EQ(pad_label(c.code), c.text) << "code " << c.code;
}

TEST(launcher_cards_pad_label, ButtonNamesUseTheLauncherWords) {
  struct Case {
    int button;
    const char* text;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_BACK, "select"},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, "l3"},
      {SDL_CONTROLLER_BUTTON_RIGHTSTICK, "r3"},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "l1"},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "r1"},
      {SDL_CONTROLLER_BUTTON_START, "start"},
      {SDL_CONTROLLER_BUTTON_MAX + 3, "button"},
      {-1, "button"},
  };
  for (const Case& c : cases) EXPECT_STREQ(settings_pad_button_label(c.button), c.text);
  EXPECT_EQ(pad_label(1 + SDL_CONTROLLER_BUTTON_BACK), "select");
}

TEST(launcher_cards_pad_label, LongChordsAndSmallBuffersAreCut) {
  // Every button held: the joined text stops at 95 characters.
  EXPECT_EQ(pad_label(1000 + 0x3fffffff).size(), 95u);
  char small[4];
  const int needed = settings_pad_label(1003, small, sizeof small);
  EXPECT_EQ(needed, static_cast<int>(pad_label(1003).size()));
  EXPECT_EQ(std::string(small), pad_label(1003).substr(0, 3));
}

// Seven pixels per character, continuation bytes free.
float measure_chars(const char* text) {
  float w = 0.0f;
  for (const char* p = text; *p != '\0'; ++p)
    if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) w += 7.0f;
  return w;
}

bool utf8_whole(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

const std::string kEllipsis = "\xE2\x80\xA6";

TEST(launcher_cards_save_name, LongNamesKeepTheirStart) {
  char out[128];
  const std::string two_byte = "\xC3\xA9";  // é
  std::string even;
  for (int i = 0; i < 100; ++i) even += two_byte;  // 200 bytes
  std::string odd = "x";  // 200 bytes, é from byte 1
  odd += even.substr(0, 198);
  odd += 'y';

  struct Case {
    const char* what;
    std::string name;
    float width;
    std::string shown;
  } cases[] = {
      // Room for everything but the buffer: the cut starts at 124 bytes.
      {"buffer cut", even, 1e6f, even.substr(0, 124) + kEllipsis},
      // 124 falls inside a character: one byte less.
      {"buffer cut mid-character", odd, 1e6f, odd.substr(0, 123) + kEllipsis},
      // The width allows ten characters and the ellipsis.
      {"width cut", even, 77.0f, even.substr(0, 20) + kEllipsis},
      {"fits", "game.sav", 1e6f, "game.sav"},
      {"nothing fits", "game.sav", 3.0f, kEllipsis},
  };
  for (const Case& c : cases) {
    elide_right_measured(c.name.c_str(), c.width, out, sizeof out, measure_chars);
    EXPECT_EQ(std::string(out), c.shown) << c.what;
    EXPECT_TRUE(utf8_whole(out)) << c.what;
    EXPECT_LT(std::strlen(out), sizeof out) << c.what;
  }
}

TEST(launcher_cards_save_name, MutatedNamesStayWholeCharacters) {
  // Random mixes of one- to four-byte characters, any length, any width:
  // the result is always whole characters, inside the buffer.
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE"};
  unsigned seed = 12345u;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fffu;
  };
  char out[128];
  for (int round = 0; round < 500; ++round) {
    std::string name;
    const unsigned count = next() % 120;
    for (unsigned i = 0; i < count; ++i) name += pieces[next() % 4];
    const float width = static_cast<float>(next() % 900);
    elide_right_measured(name.c_str(), width, out, sizeof out, measure_chars);
    const std::string shown = out;
    ASSERT_TRUE(utf8_whole(shown)) << "round " << round;
    ASSERT_LT(shown.size(), sizeof out);
    if (shown != name) {
      ASSERT_GE(shown.size(), kEllipsis.size());
      ASSERT_EQ(shown.substr(shown.size() - kEllipsis.size()), kEllipsis);
      const std::string start = shown.substr(0, shown.size() - kEllipsis.size());
      ASSERT_EQ(name.compare(0, start.size(), start), 0) << "round " << round;
    }
  }
}

}  // namespace
