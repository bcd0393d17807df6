// Emoji in names and chat: sequences become sprite code points and back,
// within the output sizes and the sprite limits. Sprites come from a flag
// sheet made in the test, and the colour back end is pointed at a missing
// font, so the results do not depend on the installed fonts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

#include "../resolve/temp_dir.h"
#include "ui/np_emoji_text.h"
#include "ui/tarsel_emoji.h"

namespace {

std::string flag(char a, char b) {
  std::string s;
  for (char c : {a, b}) {
    s += "\xF0\x9F\x87";
    s += static_cast<char>(0xA6 + (c - 'A'));
  }
  return s;
}

std::string sprite_text(int index) {
  const uint32_t c = kEmojiFirstCodepoint + static_cast<uint32_t>(index);
  return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
          static_cast<char>(0x80 | (c & 0x3F))};
}

std::string display(const std::string& text, int size = 1024) {
  std::vector<char> out(static_cast<size_t>(size), 'X');
  emoji_display(text.c_str(), out.data(), size);
  return out.data();
}

std::string restore(const std::string& text) {
  char out[1024];
  emoji_restore(text.c_str(), out);
  return out;
}

class launcher_netplay_emoji_text : public ::testing::Test {
 protected:
  void SetUp() override {
    emoji_sprites_reset_for_tests();
    tarsel_emoji_backend_reset_for_tests(dir_.file("no-font.ttf").c_str());
    // Every flag whose first letter is A..F is on the sheet.
    const int w = 26 * 4, h = 26 * 3;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 0);
    for (int y = 0; y < 6 * 3; ++y)
      for (int x = 0; x < w; ++x) rgba[(static_cast<size_t>(y) * w + x) * 4 + 3] = 255;
    const std::string path = dir_.file("flags.png");
    stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4);
    ASSERT_EQ(tarsel_emoji_flags_load(path.c_str()), 1);
  }
  void TearDown() override {
    emoji_sprites_reset_for_tests();
    tarsel_emoji_flags_reset_for_tests();
    tarsel_emoji_backend_reset_for_tests(nullptr);
  }
  TempDir dir_;
};

}  // namespace

TEST_F(launcher_netplay_emoji_text, BeforeTheFontsAreBuiltNothingChanges) {
  const std::string name = "Ana " + flag('D', 'E');
  EXPECT_EQ(display(name), name);
  EXPECT_TRUE(g_emoji_sprites.empty());
  EXPECT_EQ(display(""), "");
  char out[4] = "abc";
  emoji_display(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "");
}

TEST_F(launcher_netplay_emoji_text, SpritesRoundTripAndStrayCodePointsPass) {
  emoji_sprites_set_size(18);
  const std::string text = "Hi " + flag('D', 'E') + " and " + flag('A', 'T') + flag('D', 'E') + "!";
  const std::string shown = display(text);
  EXPECT_EQ(shown, "Hi " + sprite_text(0) + " and " + sprite_text(1) + sprite_text(0) + "!");
  ASSERT_EQ(g_emoji_sprites.size(), 2u);
  EXPECT_TRUE(g_emoji_sprites[0].ready);
  EXPECT_EQ(g_emoji_sprites[0].height, 18);
  EXPECT_TRUE(g_emoji_atlas_dirty);
  EXPECT_EQ(restore(shown), text);
  // A private-use code point above the last sprite, typed by the player,
  // stays; so do cut and stray bytes.
  for (const std::string& stray :
       {sprite_text(2), sprite_text(1023), std::string("\xEE\x80"), std::string("a\xFFz")})
    EXPECT_EQ(restore("x" + stray), "x" + stray);
  // A sequence nothing can draw stays as it is, and is tried only once.
  const std::string unknown = flag('Z', 'Z');
  EXPECT_EQ(display(unknown), unknown);
  EXPECT_EQ(display(unknown), unknown);
  EXPECT_EQ(g_emoji_sprites.size(), 3u);
  EXPECT_FALSE(g_emoji_sprites[2].ready);
}

TEST_F(launcher_netplay_emoji_text, OutputSizesCutAtWholeCharacters) {
  emoji_sprites_set_size(18);
  // 5 bytes and a sprite do not fit in 8 with the terminator.
  EXPECT_EQ(display("abcde" + flag('D', 'E'), 8), "abcde");
  EXPECT_EQ(display("abcd" + flag('D', 'E'), 8), "abcd" + sprite_text(0));
  // Plain text is cut before a character that does not fit.
  EXPECT_EQ(display("ab\xC3\xA9", 4), "ab");
  EXPECT_EQ(display("abcdef", 4), "abc");
  // A sequence without a sprite is copied as far as whole characters fit.
  EXPECT_EQ(display(std::string("a") + flag('Z', 'Z'), 6), "a\xF0\x9F\x87\xBF");
  // Restoring stops before a sequence that would pass 1,023 bytes.
  std::string many;
  for (int i = 0; i < 200; ++i) many += sprite_text(0);
  const std::string back = restore(many);
  EXPECT_EQ(back.size(), 127u * 8u);
}

TEST_F(launcher_netplay_emoji_text, TheSpriteLimitLeavesLaterEmojiAsTheyAre) {
  emoji_sprites_set_size(8);
  // 1,024 distinct sequences the back end cannot draw fill the list.
  for (uint32_t c = 0x1F300; g_emoji_sprites.size() < 1024 && c < 0x1FA00; ++c) {
    if (c >= 0x1F650 && c < 0x1F680) continue;  // not emoji
    const std::string e = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    display(e);
  }
  ASSERT_EQ(g_emoji_sprites.size(), 1024u);
  // The 1,025th, although the sheet could draw it, stays as it is.
  EXPECT_EQ(display(flag('B', 'E')), flag('B', 'E'));
  EXPECT_EQ(g_emoji_sprites.size(), 1024u);
}

TEST_F(launcher_netplay_emoji_text, SpritesFollowThePixelSize) {
  emoji_sprites_set_size(18);
  display(flag('C', 'A'));
  ASSERT_EQ(g_emoji_sprites.size(), 1u);
  EXPECT_EQ(g_emoji_sprite_bytes, 24 * 18 * 4);
  emoji_sprites_set_size(36);
  EXPECT_EQ(g_emoji_sprites[0].height, 36);
  EXPECT_EQ(g_emoji_sprite_bytes, 48 * 36 * 4);
  EXPECT_EQ(display(flag('C', 'A')), sprite_text(0));
}

namespace {

// Runs the input callback on `text` with the cursor at byte `cursor`.
std::string edit(const std::string& text, int cursor, int* new_cursor,
                 ImGuiInputTextFlags event = ImGuiInputTextFlags_CallbackEdit) {
  char buffer[256] = {};
  std::memcpy(buffer, text.data(), text.size());
  ImGuiInputTextCallbackData data;
  data.EventFlag = event;
  data.Buf = buffer;
  data.BufSize = sizeof buffer;
  data.BufTextLen = static_cast<int>(text.size());
  data.CursorPos = data.SelectionStart = data.SelectionEnd = cursor;
  EXPECT_EQ(emoji_input_callback(&data), 0);
  EXPECT_EQ(data.BufTextLen, static_cast<int>(std::strlen(buffer)));
  *new_cursor = data.CursorPos;
  return buffer;
}

}  // namespace

TEST_F(launcher_netplay_emoji_text, TypingAnEmojiMidInputLeavesTheCursorAfterIt) {
  ImGui::CreateContext();
  emoji_sprites_set_size(18);
  int cursor = -1;
  // "ab" + flag typed + "cd": the cursor was after the flag.
  EXPECT_EQ(edit("ab" + flag('D', 'E') + "cd", 10, &cursor), "ab" + sprite_text(0) + "cd");
  EXPECT_EQ(cursor, 5);
  // A second emoji typed after the first one's sprite.
  EXPECT_EQ(edit("ab" + sprite_text(0) + flag('F', 'I') + "cd", 13, &cursor),
            "ab" + sprite_text(0) + sprite_text(1) + "cd");
  EXPECT_EQ(cursor, 8);
  // Plain typing changes nothing.
  EXPECT_EQ(edit("hello", 3, &cursor), "hello");
  EXPECT_EQ(cursor, 3);
  ImGui::DestroyContext();
}

TEST_F(launcher_netplay_emoji_text, TypedEmojiAreHeldForTheChatInput) {
  ImGui::CreateContext();
  // Before the fonts are built typed text goes its usual way.
  EXPECT_FALSE(emoji_hold_typed_text(flag('D', 'E').c_str()));
  emoji_sprites_set_size(18);
  EXPECT_FALSE(emoji_hold_typed_text("plain"));
  ASSERT_TRUE(emoji_hold_typed_text(("x" + flag('D', 'E')).c_str()));
  int cursor = -1;
  EXPECT_EQ(edit("abcd", 2, &cursor, ImGuiInputTextFlags_CallbackAlways),
            "abx" + sprite_text(0) + "cd");
  EXPECT_EQ(cursor, 6);
  // Taken once; what no input took is dropped with the frame.
  EXPECT_EQ(edit("abcd", 2, &cursor, ImGuiInputTextFlags_CallbackAlways), "abcd");
  ASSERT_TRUE(emoji_hold_typed_text(flag('D', 'E').c_str()));
  emoji_drop_typed_text();
  EXPECT_EQ(edit("abcd", 2, &cursor, ImGuiInputTextFlags_CallbackAlways), "abcd");
  ImGui::DestroyContext();
}
