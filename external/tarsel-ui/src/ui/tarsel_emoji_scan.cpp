// The emoji scanner (see tarsel_emoji.h): which bytes of a UTF-8 text form
// one emoji sequence. Decoding is lenient (overlong forms and surrogates
// pass), but never reads past the given length.
#include <cstddef>

#include "ui/tarsel_emoji.h"

namespace {

// One decoding step. Length 0 marks the end of the text, so callers test the length and not the
// value: a NUL byte also decodes to value 0, but with length 1.
struct CodePoint {
  uint32_t value;
  int length;  // bytes; 0 only at the end of the text
};

// The lead byte gives the number of continuation bytes and the top bits of the value; each further
// byte adds six bits. F0 9F 98 80 needs 3 and builds up 0, 0x1F, 0x7D8, 0x1F600, with length 4.
// Malformed input comes back as U+FFFD with length 1, so a caller moves one byte on and tries
// again there.
CodePoint decode(const unsigned char* p, int left) {
  if (left <= 0) return {0, 0};
  const unsigned b = p[0];
  if (b < 0x80) return {b, 1};
  int need = 0;
  uint32_t value = 0;
  if ((b & 0xE0) == 0xC0) {
    need = 1;
    value = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    need = 2;
    value = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    need = 3;
    value = b & 0x07;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
    return {0xFFFD, 1};
  }
  // Must come before the loop reads p[i]: E2 with one byte after it needs three bytes, has two,
  // and counts as one bad byte.
  if (left < need + 1) return {0xFFFD, 1};
  for (int i = 1; i <= need; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (p[i] & 0x3F);
  }
  return {value, need + 1};
}

struct Range {
  uint32_t first, last;
};

// Drawn as emoji without a selector.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},
    {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
    {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
    {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
    {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},
    {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
    {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},
    {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Emoji only when followed by U+FE0F.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},
    {0x2122, 0x2122},   {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},
    {0x2328, 0x2328},   {0x23CF, 0x23CF},   {0x23ED, 0x23EF},   {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},
    {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},
    {0x2638, 0x263A},   {0x2640, 0x2640},   {0x2642, 0x2642},   {0x265F, 0x2660},
    {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},   {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},
    {0x26C8, 0x26CD},   {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},
    {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},   {0x270F, 0x270F},
    {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},
    {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// Pins the row counts, so a row added or dropped stops the build until the number here is changed
// with it.
static_assert(sizeof kPresentation / sizeof kPresentation[0] == 48);
static_assert(sizeof kTextDefault / sizeof kTextDefault[0] == 76);

// N is deduced from the array, so both tables share this linear search. Both ends of a row count
// as inside, and the order of the rows does not change the result.
template <size_t N>
bool in(const Range (&table)[N], uint32_t c) {
  for (const Range& r : table)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

constexpr uint32_t kSelector = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
constexpr uint32_t kJoiner = 0x200D;
constexpr uint32_t kCancelTag = 0xE007F;

bool regional(uint32_t c) {
  return c >= 0x1F1E6 && c <= 0x1F1FF;
}
bool skin_tone(uint32_t c) {
  return c >= 0x1F3FB && c <= 0x1F3FF;
}
bool keycap_base(uint32_t c) {
  return c == '#' || c == '*' || (c >= '0' && c <= '9');
}
// Stops one short of kCancelTag, so the loop in take_tag_sequence leaves that end mark for its own
// test.
bool tag(uint32_t c) {
  return c >= 0xE0020 && c <= 0xE007E;
}

// Reads code points of one element from a position.
class Cursor {
 public:
  Cursor(const unsigned char* text, int length, int pos) : t_(text), n_(length), pos_(pos) {}
  CodePoint peek() const { return decode(t_ + pos_, n_ - pos_); }
  void take(const CodePoint& c) { pos_ += c.length; }
  // Takes the next code point when it is `value`.
  bool take_if(uint32_t value) {
    const CodePoint c = peek();
    if (c.length == 0 || c.value != value) return false;
    take(c);
    return true;
  }
  int pos() const { return pos_; }
  void set_pos(int pos) { pos_ = pos; }

 private:
  const unsigned char* t_;
  int n_;
  int pos_;
};

// A run of tag characters joins only when it ends with the cancel tag.
void take_tag_sequence(Cursor& c) {
  // Kept so that a run without its end mark can be given back whole.
  const int before = c.pos();
  CodePoint next = c.peek();
  if (next.length == 0 || !tag(next.value)) return;
  while (next.length != 0 && tag(next.value)) {
    c.take(next);
    next = c.peek();
  }
  if (!c.take_if(kCancelTag)) c.set_pos(before);
}

// Length in bytes of the emoji element starting at `pos`; 0 when none.
int element_at(const unsigned char* text, int length, int pos) {
  Cursor c(text, length, pos);
  const CodePoint base = c.peek();
  if (base.length == 0) return 0;
  c.take(base);
  const uint32_t b = base.value;
  // Indicators pair from the left, so four in a row make two elements of 8 bytes. One left alone
  // is still an element, of 4 bytes.
  if (regional(b)) {
    const CodePoint next = c.peek();
    if (next.length != 0 && regional(next.value)) c.take(next);
    return c.pos() - pos;
  }
  // A digit, # or * counts only with the keycap mark behind it: "1" U+FE0F U+20E3 is 1 + 3 + 3 = 7
  // bytes, while a plain "1" gives 0 and stays text.
  if (keycap_base(b)) {
    c.take_if(kSelector);
    return c.take_if(kKeycap) ? c.pos() - pos : 0;
  }
  if (in(kPresentation, b)) {
    c.take_if(kSelector);
    const CodePoint next = c.peek();
    // Skin tones lie inside the 0x1F300 to 0x1F64F row of kPresentation, so a tone on its own is
    // an element. The last test keeps two tones in a row from merging into one.
    if (next.length != 0 && skin_tone(next.value) && !skin_tone(b)) c.take(next);
    take_tag_sequence(c);
    return c.pos() - pos;
  }
  if (in(kTextDefault, b)) {
    // The selector is required here, even before a skin tone: U+2764 U+FE0F is 6 bytes, U+2764
    // alone gives 0.
    if (!c.take_if(kSelector)) return 0;
    const CodePoint next = c.peek();
    if (next.length != 0 && skin_tone(next.value)) c.take(next);
    return c.pos() - pos;
  }
  return 0;
}

}  // namespace

// Reports the first sequence at or after start as a byte offset and byte length. On a return of 0
// both outputs keep their old values. A negative start counts as 0.
extern "C" int tarsel_emoji_scan(const char* text, int length, int start, int* out_offset,
                                 int* out_length) {
  if (text == nullptr || out_offset == nullptr || out_length == nullptr) return 0;
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  int pos = start < 0 ? 0 : start;
  while (pos < length) {
    int n = element_at(t, length, pos);
    if (n == 0) {
      const CodePoint c = decode(t + pos, length - pos);
      // Steps over a whole character, so its continuation bytes are not tried as starts.
      pos += c.length > 0 ? c.length : 1;
      continue;
    }
    // Chains elements over joiners. A joiner is counted only together with an element after it, so
    // a trailing one stays outside: two 4-byte emoji with a joiner between give 4 + 3 + 4 = 11
    // bytes.
    for (;;) {
      const CodePoint joiner = decode(t + pos + n, length - pos - n);
      if (joiner.length == 0 || joiner.value != kJoiner) break;
      const int next = element_at(t, length, pos + n + joiner.length);
      if (next == 0) break;
      n += joiner.length + next;
    }
    *out_offset = pos;
    *out_length = n;
    return 1;
  }
  return 0;
}
