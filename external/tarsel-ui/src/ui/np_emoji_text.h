// Emoji in the netplay pages' names, room names and chat lines.
//
// The launcher's text fonts have no colour emoji, so `emoji_display` turns
// every emoji sequence of a UTF-8 text into one private-use code point
// (U+E000 + the sprite's index: the interface library's character codes
// are 16 bits wide) backed by a cached colour bitmap, the sprite, which
// the main loop places in the font atlas as a custom glyph;
// `emoji_restore` turns them back before text leaves the launcher. Sprites
// live for the process, are never removed and are re-rendered in place
// when the font's pixel size changes. UI thread only, no locks.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct ImFont;
struct ImFontAtlas;
struct ImGuiInputTextCallbackData;

// One cached emoji.
struct EmojiSprite {
  std::string text;        // the emoji's UTF-8 sequence
  uint32_t codepoint = 0;  // U+E000 + index in g_emoji_sprites
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4, R G B A
  bool ready = false;           // a bitmap is held
  int32_t atlas_rect = -1;      // the atlas's custom rectangle, -1 none
};

extern std::vector<EmojiSprite> g_emoji_sprites;
extern std::unordered_map<std::string, int> g_emoji_lookup;
extern int g_emoji_px;                // pixel size of the sprites; 0 until the fonts are built
extern int64_t g_emoji_sprite_bytes;  // pixel bytes held by all sprites
extern bool g_emoji_atlas_dirty;      // a sprite got a bitmap: rebuild the atlas

constexpr uint32_t kEmojiFirstCodepoint = 0xE000;
constexpr int kEmojiMaxSprites = 1024;
constexpr int64_t kEmojiByteBudget = 0x7FFFFF;

// Copy of `text` with emoji sequences replaced by sprite code points; `out`
// (of `size` bytes) is always terminated and cut at a character boundary.
void emoji_display(const char* text, char* out, int size);
// The reverse: sprite code points back to their sequences, at most 1,023
// bytes plus the terminator into `out` (1,024 bytes).
void emoji_restore(const char* text, char* out);
// The text-input callback of the chat input (edit events, and every frame
// for the typed text held above): emoji typed or pasted become sprites, and
// the cursor stays after what was typed. Always 0.
int emoji_input_callback(ImGuiInputTextCallbackData* data);

// Typed text holding emoji: the interface library would turn emoji above
// U+FFFF into U+FFFD and drops typed private-use code points, so the main
// loop hands such text here instead (true when it was taken); the chat
// input's callback inserts it, as sprites, at its cursor in the same frame,
// and what no input took is dropped when the frame ends.
bool emoji_hold_typed_text(const char* text);
void emoji_drop_typed_text();

// Main loop: re-renders every sprite when the pixel size changes, reserves
// a glyph in `font` for every ready sprite (call before building the
// atlas), and copies the sprites into the built atlas.
void emoji_sprites_set_size(int px);
void emoji_sprites_reserve(ImFontAtlas* atlas, ImFont* font, float font_size);
void emoji_sprites_copy_to_atlas(ImFontAtlas* atlas);

// Tests: forget every sprite and the pixel size.
void emoji_sprites_reset_for_tests();
