// Emoji text of the netplay pages (see np_emoji_text.h).
#include "ui/np_emoji_text.h"

#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ui/tarsel_emoji.h"

// Swaps emoji sequences in UTF-8 text for single code points that a font can draw, and swaps them
// back. A sprite's code point is kEmojiFirstCodepoint plus its index in this vector, so entries
// must keep their position while converted text exists. Display conversion adds sprites on demand,
// and restore reads their sequences back by index. To draw them, space is reserved in the font
// atlas first and the pixels are copied in afterwards. The input callback runs both conversions
// over the edited buffer.
std::vector<EmojiSprite> g_emoji_sprites;
// Maps a sequence to its index in g_emoji_sprites; failed renders are entered too.
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
// Running total of RGBA bytes held by the sprites, compared with kEmojiByteBudget before another
// one is rendered.
int64_t g_emoji_sprite_bytes = 0;
// Set when text conversion renders a new sprite, and stays set until emoji_sprites_copy_to_atlas
// has run.
bool g_emoji_atlas_dirty = false;

namespace {

// Size of the output buffer emoji_restore assumes, terminator included, so at most 1023 bytes of
// text come back.
constexpr int kRestoreCapacity = 1024;
constexpr int kCodepointBytes = 3;

int text_length(const char* text) {
  return static_cast<int>(std::strlen(text));
}

// Renders the sprite's sequence at `px`; true when it got a bitmap.
bool render_sprite(EmojiSprite& s, int px) {
  TarselEmojiBitmap bitmap{};
  if (tarsel_emoji_render(s.text.data(), static_cast<int>(s.text.size()), px, &bitmap) == 0)
    return false;
  // Four bytes per pixel: a 20 by 20 bitmap counts 1600 bytes. Widening before the multiplication
  // keeps the product out of int arithmetic.
  const size_t bytes = static_cast<size_t>(bitmap.width) * bitmap.height * 4;
  s.width = bitmap.width;
  s.height = bitmap.height;
  s.pixels.assign(bitmap.pixels, bitmap.pixels + bytes);
  s.ready = true;
  // The pixels were copied into the sprite above, so the renderer's bitmap can be released here.
  tarsel_emoji_free(&bitmap);
  g_emoji_sprite_bytes += static_cast<int64_t>(bytes);
  return true;
}

// The code point standing for a sequence, or 0 when it stays as it is.
uint32_t sprite_for(const std::string& sequence) {
  if (g_emoji_px <= 0) return 0;
  const auto found = g_emoji_lookup.find(sequence);
  if (found != g_emoji_lookup.end()) {
    const EmojiSprite& s = g_emoji_sprites[found->second];
    // A known sequence without a bitmap stays plain text and is not rendered again until the pixel
    // size changes.
    return s.ready ? s.codepoint : 0;
  }
  // The budget is tested before rendering, so the last sprite accepted may take the total past it.
  if (static_cast<int>(g_emoji_sprites.size()) >= kEmojiMaxSprites ||
      g_emoji_sprite_bytes > kEmojiByteBudget)
    return 0;
  const int index = static_cast<int>(g_emoji_sprites.size());
  EmojiSprite s;
  s.text = sequence;
  s.codepoint = kEmojiFirstCodepoint + static_cast<uint32_t>(index);
  if (render_sprite(s, g_emoji_px)) g_emoji_atlas_dirty = true;
  // Stored even when rendering failed, which keeps index and code point in step and remembers the
  // failure.
  g_emoji_sprites.push_back(std::move(s));
  g_emoji_lookup.emplace(sequence, index);
  return g_emoji_sprites.back().ready ? g_emoji_sprites.back().codepoint : 0;
}

// Writes the three-byte UTF-8 form without a terminator, valid for 0x800 to 0xFFFF only; 0xE000
// becomes EE 80 80.
void encode3(uint32_t c, char* out) {
  out[0] = static_cast<char>(0xE0 | (c >> 12));
  out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (c & 0x3F));
}

// Bytes of the character starting at `p` with `left` bytes remaining: by
// the lead byte alone, a lead whose sequence would pass the end counts as
// one byte.
int piece_length(const unsigned char* p, int left) {
  const unsigned b = p[0];
  int n = 1;
  if ((b & 0xE0) == 0xC0)
    n = 2;
  else if ((b & 0xF0) == 0xE0)
    n = 3;
  else if ((b & 0xF8) == 0xF0)
    n = 4;
  return n <= left ? n : 1;
}

// Copies up to `count` bytes that fit before the terminator, never cutting
// a character in two.
int copy_fitting(const char* from, int count, char* out, int written, int size) {
  // One byte is kept for the terminator: with size 8 and 5 bytes written, room is 2, so a
  // three-byte character is left out whole.
  int room = size - 1 - written;
  int taken = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(from);
  while (taken < count) {
    const int n = std::min(piece_length(p + taken, count - taken), count - taken);
    if (n > room) break;
    std::memcpy(out + written + taken, from + taken, static_cast<size_t>(n));
    taken += n;
    room -= n;
  }
  return written + taken;
}

}  // namespace

// Alternates between copying the plain text up to the next emoji and writing that emoji's code
// point. Output that runs out of space is cut at a character boundary and still terminated.
void emoji_display(const char* text, char* out, int size) {
  if (out == nullptr || size <= 0) return;
  out[0] = '\0';
  if (text == nullptr) return;
  const int length = text_length(text);
  int pos = 0, written = 0;
  while (written + 1 < size && pos < length) {
    int start = length, n = 0;
    if (tarsel_emoji_scan(text, length, pos, &start, &n) == 0) start = length;
    const int before = written;
    written = copy_fitting(text + pos, start - pos, out, written, size);
    if (written - before < start - pos) break;  // out is full
    if (start >= length) break;
    const uint32_t code = sprite_for(std::string(text + start, static_cast<size_t>(n)));
    if (code != 0) {
      // The three bytes and the terminator must both fit: with size 8, writing at 4 is accepted
      // and at 5 it stops.
      if (written + kCodepointBytes >= size) break;
      encode3(code, out + written);
      written += kCodepointBytes;
    } else {
      const int copied = copy_fitting(text + start, n, out, written, size) - written;
      written += copied;
      if (copied < n) break;
    }
    pos = start + n;
  }
  out[written] = '\0';
}

// Needs `out` to hold kRestoreCapacity bytes, as no size is passed. A sprite's sequence is
// restored even if its bitmap is not ready, because only the index matters.
void emoji_restore(const char* text, char* out) {
  if (out == nullptr) return;
  out[0] = '\0';
  if (text == nullptr) return;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  const int length = text_length(text);
  const int limit = kRestoreCapacity - 1;
  int pos = 0, written = 0;
  while (pos < length) {
    const int n = piece_length(t + pos, length - pos);
    const char* piece = text + pos;
    int piece_bytes = n;
    if (n == kCodepointBytes) {
      const uint32_t c = (t[pos] & 0x0Fu) << 12 | (t[pos + 1] & 0x3Fu) << 6 | (t[pos + 2] & 0x3Fu);
      const uint32_t index = c - kEmojiFirstCodepoint;
      // The first test rejects smaller code points, whose unsigned subtraction would have wrapped
      // around.
      if (c >= kEmojiFirstCodepoint && index < g_emoji_sprites.size()) {
        piece = g_emoji_sprites[index].text.data();
        piece_bytes = static_cast<int>(g_emoji_sprites[index].text.size());
      }
    }
    // A restored sequence can be longer than the three bytes it replaces, so its full length is
    // checked and it is never split.
    if (written + piece_bytes > limit) break;
    std::memcpy(out + written, piece, static_cast<size_t>(piece_bytes));
    written += piece_bytes;
    pos += n;
  }
  out[written] = '\0';
}

namespace {

std::string s_typed;  // typed text with emoji, already as sprites

// Inserts the held typed text at the cursor, replacing a selection.
void insert_typed(ImGuiInputTextCallbackData* data) {
  if (s_typed.empty()) return;
  // Taking the text out first means it is inserted at most once, and is dropped if the buffer
  // cannot hold it.
  const std::string text = std::move(s_typed);
  s_typed.clear();
  if (data->HasSelection()) {
    const int from = std::min(data->SelectionStart, data->SelectionEnd);
    data->DeleteChars(from, std::abs(data->SelectionEnd - data->SelectionStart));
    data->CursorPos = from;
  }
  // BufSize includes the terminator: with 10 bytes present and a size of 16, 5 more fit and 6 do
  // not.
  if (data->BufTextLen + static_cast<int>(text.size()) >= data->BufSize) return;
  data->InsertChars(data->CursorPos, text.c_str());
  data->SelectionStart = data->SelectionEnd = data->CursorPos;
}

}  // namespace

// Returns true only when the text contains an emoji and was held; several calls accumulate until
// the input callback inserts them.
bool emoji_hold_typed_text(const char* text) {
  if (text == nullptr || g_emoji_px <= 0) return false;
  int start = 0, n = 0;
  if (tarsel_emoji_scan(text, text_length(text), 0, &start, &n) == 0) return false;
  char shown[kRestoreCapacity];
  emoji_display(text, shown, sizeof shown);
  s_typed += shown;
  return true;
}

void emoji_drop_typed_text() {
  s_typed.clear();
}

// The always event delivers held text, while the edit event converts emoji that reached the buffer
// by other means.
int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (data != nullptr && data->EventFlag == ImGuiInputTextFlags_CallbackAlways) insert_typed(data);
  if (data == nullptr || data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  char restored[kRestoreCapacity];
  char shown[kRestoreCapacity];
  // Restoring first turns existing sprites back into sequences, so old and new emoji go through
  // the same conversion.
  emoji_restore(data->Buf, restored);
  emoji_display(restored, shown, kRestoreCapacity);
  const int shown_length = text_length(shown);
  // Unchanged text is left alone, which keeps the cursor and selection; so is a result too long
  // for the buffer.
  if (std::strcmp(shown, data->Buf) == 0 || shown_length >= data->BufSize) return 0;
  // The text before the cursor, converted the same way, gives the cursor's
  // new place.
  const int cursor =
      std::clamp(data->CursorPos, 0, std::min(data->BufTextLen, kRestoreCapacity - 1));
  // The cursor is a byte offset, so it shifts when sequences shrink: after "a" and a four-byte
  // emoji it moves from 5 to 4 once the emoji becomes a sprite.
  char prefix[kRestoreCapacity];
  std::memcpy(prefix, data->Buf, static_cast<size_t>(cursor));
  prefix[cursor] = '\0';
  char prefix_restored[kRestoreCapacity];
  char prefix_shown[kRestoreCapacity];
  emoji_restore(prefix, prefix_restored);
  emoji_display(prefix_restored, prefix_shown, kRestoreCapacity);
  const int k = text_length(prefix_shown);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  // Set last, because deleting and inserting move the cursor themselves.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = k;
  return 0;
}

// Renders every known sprite again in index order until the budget is passed. Entries and code
// points survive, so text already converted stays restorable; a size of zero or less leaves them
// without bitmaps.
void emoji_sprites_set_size(int px) {
  if (px == g_emoji_px) return;
  g_emoji_px = px;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite& s : g_emoji_sprites) {
    s.ready = false;
    s.pixels.clear();
    s.width = s.height = 0;
    if (g_emoji_sprite_bytes <= kEmojiByteBudget && px > 0) render_sprite(s, px);
  }
}

// Must run before the atlas is built, since the rectangles get their positions during packing.
void emoji_sprites_reserve(ImFontAtlas* atlas, ImFont* font, float font_size) {
  for (EmojiSprite& s : g_emoji_sprites) {
    s.atlas_rect = -1;
    if (atlas == nullptr || font == nullptr || !s.ready) continue;
    // The advance leaves one pixel after the sprite, and the offset centres it vertically: height
    // 16 in a font size of 20 gives 2.
    s.atlas_rect = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(s.codepoint), s.width,
                                                 s.height, static_cast<float>(s.width + 1),
                                                 ImVec2(0.0f, (font_size - s.height) * 0.5f));
  }
}

// Uses the rectangle indices from emoji_sprites_reserve, so it must be given the same atlas.
void emoji_sprites_copy_to_atlas(ImFontAtlas* atlas) {
  if (atlas == nullptr) return;
  bool any = false;
  for (const EmojiSprite& s : g_emoji_sprites) any |= s.ready && s.atlas_rect >= 0;
  if (any) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    for (const EmojiSprite& s : g_emoji_sprites) {
      if (!s.ready || s.atlas_rect < 0 || pixels == nullptr) continue;
      const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.atlas_rect);
      if (r == nullptr || !r->IsPacked()) continue;
      const int rows = std::min<int>(s.height, r->Height);
      const int cols = std::min<int>(s.width, r->Width);
      // Copied row by row because the atlas rows are wider than the sprite's; each offset is in
      // pixels times four bytes.
      for (int y = 0; y < rows; ++y)
        std::memcpy(pixels + (static_cast<size_t>(r->Y + y) * width + r->X) * 4,
                    s.pixels.data() + static_cast<size_t>(y) * s.width * 4,
                    static_cast<size_t>(cols) * 4);
    }
  }
  g_emoji_atlas_dirty = false;
}

void emoji_sprites_reset_for_tests() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}
