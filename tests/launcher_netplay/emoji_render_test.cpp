// The emoji scanner, the flag sheet, the colour-emoji back end and the
// dispatcher between them.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../resolve/temp_dir.h"
#include "ui/tarsel_emoji.h"

namespace {

// Encodes without checking: surrogates and values beyond Unicode would be written out as well.
// Callers rely on the byte counts: 1 below 0x80, 2 below 0x800, 3 below 0x10000, otherwise 4. For
// example 0x1F600 becomes F0 9F 98 80.
std::string utf8(std::initializer_list<uint32_t> code_points) {
  std::string s;
  for (uint32_t c : code_points) {
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += static_cast<char>(0xC0 | (c >> 6));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (c >> 18));
      s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return s;
}

// Every sequence the scanner reports, as (offset, length).
std::vector<std::pair<int, int>> scan_all(const std::string& text) {
  std::vector<std::pair<int, int>> found;
  int pos = 0, offset = 0, length = 0;
  const int n = static_cast<int>(text.size());
  // Offsets are counted from the start of the text, not from pos, so they can be stored as they
  // come.
  while (tarsel_emoji_scan(text.data(), n, pos, &offset, &length) != 0) {
    found.emplace_back(offset, length);
    // Resuming behind the reported sequence keeps results from overlapping; the loop ends only
    // because each length is above zero.
    pos = offset + length;
  }
  return found;
}

using Found = std::vector<std::pair<int, int>>;

}  // namespace

TEST(launcher_netplay_scanner, SequenceTable) {
  const uint32_t kRainbow[] = {0x1F3F3, 0xFE0F, 0x200D, 0x1F308};
  // Lengths are UTF-8 bytes. A keycap with selector is 1 + 3 + 3 = 7, the rainbow flag 4 + 3 + 3 +
  // 4 = 14. Regional indicators pair from the left, so three give a flag of 8 bytes and a single
  // one of 4. A sequence that is not completed shrinks to its valid start: without the cancel tag
  // only the black flag's 4 bytes count, and a dangling joiner is left out.
  const struct {
    const char* what;
    std::string text;
    Found expected;
  } cases[] = {
      {"keycap with selector", utf8({'1', 0xFE0F, 0x20E3}), {{0, 7}}},
      {"keycap without selector", utf8({'1', 0x20E3}), {{0, 4}}},
      {"keycap base and selector only", utf8({'1', 0xFE0F}), {}},
      {"text-default with selector", utf8({0x263A, 0xFE0F}), {{0, 6}}},
      {"text-default alone", utf8({0x263A}), {}},
      {"presentation alone", utf8({0x1F600}), {{0, 4}}},
      {"three regional indicators", utf8({0x1F1E9, 0x1F1EA, 0x1F1EB}), {{0, 8}, {8, 4}}},
      {"rainbow flag", utf8({kRainbow[0], kRainbow[1], kRainbow[2], kRainbow[3]}), {{0, 14}}},
      {"tag flag with cancel tag",
       utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}),
       {{0, 28}}},
      {"tag flag without cancel tag",
       utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067}),
       {{0, 4}}},
      {"two skin tones", utf8({0x1F3FB, 0x1F3FB}), {{0, 4}, {4, 4}}},
      {"skin tone joins a hand", utf8({0x1F44B, 0x1F3FD}), {{0, 8}}},
      {"emoji inside text", "hi " + utf8({0x1F600}) + " there", {{3, 4}}},
      {"joiner without a following element", utf8({0x1F600, 0x200D}) + "a", {{0, 4}}},
      {"plain text", "Player One", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(scan_all(c.text), c.expected) << c.what;
}

TEST(launcher_netplay_scanner, NullArgumentsAndStartOffset) {
  // The layout is 4 + 1 + 4 bytes: the first emoji at 0, the letter at 4, the second emoji at 5.
  const std::string text = utf8({0x1F600, 'x', 0x1F601});
  int offset = -1, length = -1;
  EXPECT_EQ(tarsel_emoji_scan(nullptr, 4, 0, &offset, &length), 0);
  EXPECT_EQ(tarsel_emoji_scan(text.data(), 9, 0, nullptr, &length), 0);
  EXPECT_EQ(tarsel_emoji_scan(text.data(), 9, 0, &offset, nullptr), 0);
  // Offset 1 is in the middle of the first emoji. Its remaining continuation bytes must be
  // skipped, not reported, so the next find is the one at 5.
  ASSERT_EQ(tarsel_emoji_scan(text.data(), 9, 1, &offset, &length), 1);
  EXPECT_EQ(offset, 5);
  EXPECT_EQ(length, 4);
  // A length that cuts the second emoji short: no sequence in the cut part.
  EXPECT_EQ(tarsel_emoji_scan(text.data(), 7, 4, &offset, &length), 0);
}

// Random byte strings made of emoji pieces, cut, corrupted and overlong
// UTF-8, and long joiner chains: every reported sequence lies inside the
// text. Each text sits in a buffer of exactly its length, so a read past
// it shows under the address sanitizer.
TEST(launcher_netplay_scanner, SeededMutationsStayInsideTheText) {
  // Whole emoji parts are mixed with malformed bytes so that random joins produce near-valid
  // sequences, which purely random bytes would rarely do.
  const std::vector<std::string> pieces = {utf8({0x1F600}),
                                           utf8({0x200D}),
                                           utf8({0xFE0F}),
                                           utf8({0x20E3}),
                                           utf8({0x1F1E6}),
                                           utf8({0x1F3FB}),
                                           utf8({0xE0067}),
                                           utf8({0xE007F}),
                                           utf8({0x263A}),
                                           "1",
                                           "#",
                                           "a",
                                           "\xF0\x80\x88\x8D" /* overlong joiner */,
                                           "\xC0\xAF",
                                           "\xF0\x9F",
                                           "\xE2\x80",
                                           "\x80",
                                           "\xFF",
                                           "\xF8\x88\x80\x80\x80"};
  // A fixed seed makes every run build the same texts, so the round number in a failure message is
  // enough to reproduce it.
  std::mt19937 rng(20261219);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) text += pieces[rng() % pieces.size()];
    if (round % 7 == 0)
      for (int i = 0; i < 30; ++i) text += utf8({0x1F468, 0x200D});
    // The cut ignores character borders, so it often leaves half a character at the end. It can
    // also empty the text, which is why the next line tests for that again before indexing.
    if (!text.empty() && round % 3 == 0) text.resize(rng() % text.size());
    if (!text.empty() && round % 5 == 0) text[rng() % text.size()] = static_cast<char>(rng());
    // A std::string keeps a terminator after its last character, so reading one byte too far in it
    // would go unnoticed.
    std::vector<char> exact(text.begin(), text.end());
    const int n = static_cast<int>(exact.size());
    // data() of an empty vector may be null, and the scanner turns null away at once; the literal
    // makes an empty text go through the scan itself.
    const char* data = exact.empty() ? "" : exact.data();
    int pos = 0, offset = 0, length = 0;
    while (tarsel_emoji_scan(data, n, pos, &offset, &length) != 0) {
      ASSERT_GE(offset, pos) << "round " << round;
      // Also guards the loop: a length of zero could leave pos where it is and repeat forever, and
      // ASSERT leaves the test instead.
      ASSERT_GT(length, 0) << "round " << round;
      ASSERT_LE(offset + length, n) << "round " << round;
      pos = offset + length;
    }
  }
}

namespace {

// A sheet of 26 x 26 cells of `cell_w` x `cell_h` where the cells listed in
// `inked` (first letter, second letter) are opaque red and the rest clear.
std::string write_sheet(const TempDir& dir, const std::string& name, int width, int height,
                        std::initializer_list<std::pair<char, char>> inked) {
  // All bytes zero means fully transparent, which is what an absent flag looks like.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4, 0);
  const int cw = width / 26, ch = height / 26;
  for (auto [first, second] : inked) {
    // The first letter picks the row and the second the column, counted from capital A. On a 1300
    // x 650 sheet a cell is 50 x 25, so D, E starts at x = 4 * 50 = 200 and y = 3 * 25 = 75.
    const int x0 = (second - 'A') * cw, y0 = (first - 'A') * ch;
    for (int y = y0; y < y0 + ch; ++y)
      for (int x = x0; x < x0 + cw; ++x) {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = 200, p[3] = 255;
      }
  }
  const std::string path = dir.file(name);
  stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4);
  return path;
}

// The loaded sheet and the back end are shared by the whole process, so they are reset around each
// test; otherwise a sheet or font path set by one would decide the results of another.
class EmojiSheet : public ::testing::Test {
 protected:
  void SetUp() override { tarsel_emoji_flags_reset_for_tests(); }
  void TearDown() override {
    tarsel_emoji_flags_reset_for_tests();
    tarsel_emoji_backend_reset_for_tests(nullptr);
  }
  TempDir dir_;
};

using launcher_netplay_flags = EmojiSheet;

}  // namespace

TEST_F(launcher_netplay_flags, SheetCellsAndRefusedSizes) {
  // D, E and J, P are inked but E, D is not, so a lookup that swapped row and column would be
  // caught.
  const std::string good = write_sheet(dir_, "good.png", 1300, 650, {{'D', 'E'}, {'J', 'P'}});
  ASSERT_EQ(tarsel_emoji_flags_load(good.c_str()), 1);
  EXPECT_EQ(tarsel_emoji_flags_available(), 1);
  EXPECT_EQ(tarsel_emoji_flags_has('D', 'E'), 1);
  EXPECT_EQ(tarsel_emoji_flags_has('d', 'e'), 1);
  EXPECT_EQ(tarsel_emoji_flags_has('j', 'p'), 1);
  EXPECT_EQ(tarsel_emoji_flags_has('E', 'D'), 0);
  EXPECT_EQ(tarsel_emoji_flags_has('D', '1'), 0);
  TarselEmojiBitmap flag{};
  ASSERT_EQ(tarsel_emoji_flags_render('D', 'E', 32, &flag), 1);
  // Cells are 1300 / 26 = 50 by 650 / 26 = 25, twice as wide as high, and the requested size is
  // the height: 32 * 50 / 25 = 64.
  EXPECT_EQ(flag.width, 64);  // 50 x 25 cells
  EXPECT_EQ(flag.height, 32);
  EXPECT_EQ(flag.pixels[0], 200);
  EXPECT_EQ(flag.pixels[3], 255);
  tarsel_emoji_free(&flag);
  EXPECT_EQ(flag.pixels, nullptr);
  // The cell exists but is completely clear, which counts as having no flag.
  EXPECT_EQ(tarsel_emoji_flags_render('A', 'A', 32, &flag), 0);
  EXPECT_EQ(tarsel_emoji_flags_render('D', 'E', 0, &flag), 0);

  // Refused sheets keep the old one.
  const std::string off = write_sheet(dir_, "off.png", 1300, 640, {{'A', 'A'}});
  // 13 pixels are fewer than the 26 cells in each direction, so a cell would be less than one
  // pixel.
  const std::string tiny = write_sheet(dir_, "tiny.png", 13, 13, {});
  dir_.write_text("junk.png", "not a picture");
  for (const std::string& bad :
       {off, tiny, dir_.file("junk.png"), dir_.file("missing.png"), std::string()})
    EXPECT_EQ(tarsel_emoji_flags_load(bad.c_str()), 0) << bad;
  EXPECT_EQ(tarsel_emoji_flags_load(nullptr), 0);
  EXPECT_EQ(tarsel_emoji_flags_has('D', 'E'), 1);
  EXPECT_EQ(tarsel_emoji_flags_has('A', 'A'), 0);
}

TEST_F(launcher_netplay_flags, FlagCodeTable) {
  // A code is exactly two regional indicators and nothing more, each mapped by its distance from
  // 0x1F1E6: 0x1F1E9 is 3 further, so D. The plain letters and the flag half followed by an emoji
  // are also 8 bytes long, so length alone must not be enough.
  const struct {
    std::string text;
    int ok;
    char first, second;
  } cases[] = {
      {utf8({0x1F1E9, 0x1F1EA}), 1, 'D', 'E'},
      {utf8({0x1F1E6, 0x1F1FF}), 1, 'A', 'Z'},
      {utf8({0x1F1E9}), 0, 0, 0},
      {utf8({0x1F1E9, 0x1F1EA, 0x1F1EB}), 0, 0, 0},
      {utf8({0x1F1E9, 0x1F600}), 0, 0, 0},
      {"abcdefgh", 0, 0, 0},
  };
  for (const auto& c : cases) {
    char a = 0, b = 0;
    EXPECT_EQ(tarsel_emoji_flags_code(c.text.data(), static_cast<int>(c.text.size()), &a, &b),
              c.ok);
    // On refusal the two letters are not looked at; only the return value matters then.
    if (c.ok) {
      EXPECT_EQ(a, c.first);
      EXPECT_EQ(b, c.second);
    }
  }
}

TEST_F(launcher_netplay_flags, FailingBackendStillDrawsSheetFlags) {
  // A font path that does not exist makes the colour back end fail whatever fonts are installed,
  // so the flag below can come only from the sheet.
  tarsel_emoji_backend_reset_for_tests(dir_.file("no-such-font.ttf").c_str());
  const std::string path = write_sheet(dir_, "sheet.png", 1300, 650, {{'F', 'R'}});
  ASSERT_EQ(tarsel_emoji_flags_load(path.c_str()), 1);
  TarselEmojiBitmap bitmap{};
  const std::string france = utf8({0x1F1EB, 0x1F1F7});
  EXPECT_EQ(tarsel_emoji_render(france.data(), 8, 20, &bitmap), 1);
  EXPECT_EQ(bitmap.height, 20);
  tarsel_emoji_free(&bitmap);
  const std::string grin = utf8({0x1F600});
  // This emoji is not a flag, so the sheet cannot help and the dispatcher has to report failure,
  // leaving no pixels to free.
  EXPECT_EQ(tarsel_emoji_render(grin.data(), 4, 20, &bitmap), 0);
  EXPECT_EQ(bitmap.pixels, nullptr);
  EXPECT_STREQ(tarsel_emoji_backend_name(), "none");
  EXPECT_EQ(tarsel_emoji_backend_available(), 0);
}

namespace {

// Besides answering, this drops any font path set earlier, so the caller goes on with the default
// font choice.
bool font_installed() {
  tarsel_emoji_backend_reset_for_tests(nullptr);
  return tarsel_emoji_backend_available() != 0;
}

int distinct_colours(const TarselEmojiBitmap& b) {
  std::set<uint32_t> colours;
  for (int i = 0; i < b.width * b.height; ++i) {
    const uint8_t* p = b.pixels + i * 4;
    // Fully transparent pixels are left out, as their colour is never seen and would add to the
    // count. The three channels are packed into one number so that the set compares whole colours.
    if (p[3] != 0) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
  }
  return static_cast<int>(colours.size());
}

}  // namespace

// The drawing comes from whichever emoji font is installed, so the checks compare widths and
// ranges, not exact pixels, and the test is skipped when there is none.
TEST(launcher_netplay_backend, DrawsColourEmojiAndJoinerSequencesAsOneGlyph) {
  if (!font_installed()) GTEST_SKIP() << "no colour emoji font installed";
  EXPECT_STREQ(tarsel_emoji_backend_name(), "freetype");
  TarselEmojiBitmap grin{};
  const std::string g = utf8({0x1F600});
  // Calls the back end directly, past the dispatcher, so a loaded flag sheet has no part in the
  // result.
  ASSERT_EQ(tarsel_emoji_render_freetype(g.data(), 4, 16, &grin), 1);
  EXPECT_EQ(grin.height, 16);
  EXPECT_GE(grin.width, 12);
  EXPECT_LE(grin.width, 24);
  // More than one visible colour shows that the glyph was drawn in colour and not as a
  // single-colour shape.
  EXPECT_GT(distinct_colours(grin), 1);
  // A family of three joined by joiners is one glyph's width, not three.
  const std::string family = utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
  TarselEmojiBitmap joined{};
  ASSERT_EQ(
      tarsel_emoji_render_freetype(family.data(), static_cast<int>(family.size()), 16, &joined), 1);
  EXPECT_EQ(joined.width, grin.width);
  tarsel_emoji_free(&joined);
  // Two emoji side by side are twice as wide.
  const std::string two = utf8({0x1F600, 0x1F600});
  ASSERT_EQ(tarsel_emoji_render_freetype(two.data(), 8, 16, &joined), 1);
  // One pixel of tolerance, since scaling the pair as a whole may round differently from scaling
  // one glyph and doubling it.
  EXPECT_NEAR(joined.width, 2 * grin.width, 1);
  // Each successful render hands over pixels that the caller frees; joined was likewise freed
  // before it was used again for the pair.
  tarsel_emoji_free(&joined);
  tarsel_emoji_free(&grin);
  for (int bad_size : {0, -3, 1025})
    EXPECT_EQ(tarsel_emoji_render_freetype(g.data(), 4, bad_size, &grin), 0) << bad_size;
  EXPECT_EQ(tarsel_emoji_render_freetype("", 0, 16, &grin), 0);
}
