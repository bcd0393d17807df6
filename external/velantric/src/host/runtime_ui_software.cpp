// The settings menu drawn into a 32-bit ARGB buffer: a dimmed game, one
// panel with the header, the rows of the current list, a footer hint, the
// status line and the toast, all in the 5 x 7 font at a whole-pixel scale
// (height / 224, at least 1).
#include <cstdio>
#include <cstring>

#include "core/launcher_theme.h"
#include "host/runtime_ui_render.h"

namespace velantric::menu_pixels {
namespace {

// Glyphs of the characters 32 (space) to 95 ("_").
constexpr uint64_t kGlyphs[64] = {
    0x0,         0x100421084, 0x100420A2E, 0x15F52BEA,  0x100420A2E, 0x460821051, 0x100420A2E, 0x884,
    0x88842082,  0x208210888, 0x100420A2E, 0x84F9080,   0x10C600000, 0xF8000,     0x18C000000, 0x410820841,
    0x3A39ACE2E, 0x388421184, 0x7D041062E, 0x78217043E, 0x85F928C2,  0x7821F421F, 0x3A31F420E, 0x21082083F,
    0x3A317462E, 0x38217C62E, 0x8401080,   0x100420A2E, 0x88882082,  0x1F07C00,   0x208208888, 0x10041062E,
    0x100420A2E, 0x4631FC62E, 0x7A31F463E, 0x3A308422E, 0x7A318C63E, 0x7E10F421F, 0x4210F421F, 0x3E31BC22E,
    0x4631FC631, 0x38842108E, 0x325210847, 0x4654C5251, 0x7E1084210, 0x4631AD771, 0x46319D731, 0x3A318C62E,
    0x4210F463E, 0x36558C62E, 0x4654F463E, 0x78217420F, 0x10842109F, 0x3A318C631, 0x11518C631, 0x2AB5AC631,
    0x462A22A31, 0x108422A31, 0x7E082083F, 0x39084210E, 0x100420A2E, 0x38421084E, 0x100420A2E, 0x7C0000000,
};

// Pitch counts bytes, so the row offset is added to a byte pointer before casting back; adding it
// to a uint32_t pointer would step four times too far. No bounds check here: y must already lie
// inside the surface.
uint32_t* row_of(const Surface& s, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(s.pixels) +
                                     static_cast<size_t>(y) * static_cast<size_t>(s.pitch));
}

// Weighted average per colour channel, rounded down; the old pixel's alpha is ignored and the
// result is opaque. A channel of 100 under a colour of 200 at alpha 51 gives (200 * 51 + 100 *
// 204) / 255 = 120. alpha must be within 0..255, or the unsigned weights wrap.
uint32_t blend(uint32_t old, uint32_t colour, int alpha) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const uint32_t c = (colour >> shift) & 0xFF;
    const uint32_t o = (old >> shift) & 0xFF;
    out |= ((c * static_cast<uint32_t>(alpha) + o * static_cast<uint32_t>(255 - alpha)) / 255)
           << shift;
  }
  return out;
}

}  // namespace

// All shapes and glyphs end up here, so this one clip lets the other routines pass coordinates
// that are partly or wholly off the surface.
void rect(const Surface& s, int x, int y, int w, int h, uint32_t colour, int alpha) {
  if (alpha <= 0) return;
  if (alpha > 255) alpha = 255;
  // Clipping to a half-open range: x = -3 with w = 5 gives columns 0 and 1. A zero or negative
  // width or height leaves the range empty and draws nothing.
  const int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  const int x1 = x + w > s.width ? s.width : x + w, y1 = y + h > s.height ? s.height : y + h;
  for (int py = y0; py < y1; ++py) {
    uint32_t* row = row_of(s, py);
    for (int px = x0; px < x1; ++px)
      row[px] = alpha == 255 ? (colour | 0xFF000000u) : blend(row[px], colour, alpha);
  }
}

// The side bands run between the top and bottom ones, so the corners belong to the horizontal
// bands. When h is at most twice the thickness, the side height is zero or negative and rect skips
// it.
void outline(const Surface& s, int x, int y, int w, int h, int thickness, uint32_t colour) {
  rect(s, x, y, w, thickness, colour, 255);
  rect(s, x, y + h - thickness, w, thickness, colour, 255);
  rect(s, x, y + thickness, thickness, h - 2 * thickness, colour, 255);
  rect(s, x + w - thickness, y + thickness, thickness, h - 2 * thickness, colour, 255);
}

// The table has no lower case, so letters are folded before the range check. "a" (97) becomes 65
// and reads entry 33; "{" (123) falls outside and reads the entry of "?". After the check the
// index is within 0..63.
uint64_t glyph_for(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  if (c < 32 || c > 95) c = '?';
  return kGlyphs[c - 32];
}

// Counts the blank column after the last character too, so "AB" at size 2 is 24 wide. This must
// match the advance in draw_text, because right-aligned text starts at its limit minus this width.
int text_width(const char* text, int size) {
  int n = 0;
  for (const char* c = text ? text : ""; *c; ++c)
    if (static_cast<unsigned char>(*c) < 128) ++n;
  return n * 6 * size;
}

int draw_text(const Surface& s, int x, int y, int size, uint32_t colour, const char* text,
              int right_limit) {
  for (const char* c = text ? text : ""; *c; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte >= 128) continue;  // UTF-8 sequences: no glyph, no room
    // The whole six-column cell has to fit, gap included. The strict comparison lets text that
    // ends exactly on the limit through, which is what right-aligned callers produce.
    if (x + 6 * size > right_limit) break;
    const uint64_t glyph = glyph_for(byte);
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if ((glyph >> (5 * r + 4 - col)) & 1)
          rect(s, x + col * size, y + r * size, size, size, colour, 255);
    x += 6 * size;
  }
  return x;
}

}  // namespace velantric::menu_pixels

namespace velantric {

// Without an option count, the options cover min to max inclusive: min 2 and max 5 give 4. The
// 64-bit arithmetic keeps this from overflowing at extreme ranges.
const char* menu_choice_label(const TarselRuntimeUiItem& item, int value) {
  const int64_t count = item.option_count ? static_cast<int64_t>(item.option_count)
                                          : static_cast<int64_t>(item.max) - item.min + 1;
  int64_t index = -1;
  // Explicit values are searched, so they can be sparse; if a value occurs twice, the last match
  // wins. Without them the label's position is the distance from min: value 4 with min 2 reads
  // label 2, and a value below min gives a negative index and so null.
  if (item.option_values) {
    for (int64_t i = 0; i < count; ++i)
      if (item.option_values[i] == value) index = i;
  } else {
    index = static_cast<int64_t>(value) - item.min;
  }
  return item.options && index >= 0 && index < count ? item.options[index] : nullptr;
}

}  // namespace velantric

namespace {

using velantric::menu_choice_label;
using velantric::menu_pixels::draw_text;
using velantric::menu_pixels::outline;
using velantric::menu_pixels::rect;
using velantric::menu_pixels::Surface;
using velantric::menu_pixels::text_width;

// The theme's colours the software menu uses, as 0xRRGGBB.
struct Palette {
  uint32_t panel, selection, border, accent, text, text_dim;
  explicit Palette(const LauncherTheme& t)
      : panel(launcher_color_rgb(t.surface_raised)),
        selection(launcher_color_rgb(t.control_hover)),
        border(launcher_color_rgb(t.border)),
        accent(launcher_color_rgb(t.eyebrow)),
        text(launcher_color_rgb(t.text)),
        text_dim(launcher_color_rgb(t.text_dim)) {}
};

// Shared by the drawing helpers. Layout lengths are written in font pixels and multiplied by s, so
// the whole menu grows with the surface.
struct Frame {
  Surface surface;
  int s;  // pixel size
  Palette colours;
};

// Bounds the line array in draw_toast. The title takes one entry, which leaves a titled toast at
// most seven body lines.
constexpr int kMaxToastLines = 8;

void draw_toast(const TarselRuntimeUi& ui, const Frame& f) {
  const int s = f.s;
  // A private copy, because splitting overwrites newlines with terminators and the line pointers
  // refer into this buffer. Text past 319 bytes is cut.
  char body[320];
  std::snprintf(body, sizeof body, "%s", ui.toast_body);
  const char* lines[kMaxToastLines];
  int count = 0;
  const bool titled = ui.toast_title[0] != '\0';
  if (titled) lines[count++] = ui.toast_title;
  // "A\nB\n" gives two lines, since a trailing newline leaves nothing to read; "A\n\nB" gives
  // three, with an empty one in the middle.
  for (char* rest = body; *rest && count < kMaxToastLines;) {
    lines[count++] = rest;
    char* newline = std::strchr(rest, '\n');
    if (!newline) break;
    *newline = '\0';
    rest = newline + 1;
  }
  if (count == 0) return;
  int longest = 0;
  for (int i = 0; i < count; ++i) {
    const int w = text_width(lines[i], s);
    if (w > longest) longest = w;
  }
  // Padding of 4s on each side. If the surface is too narrow the box shrinks, and the right limit
  // passed to draw_text cuts the lines at the padding.
  int box_w = longest + 8 * s;
  if (box_w > f.surface.width - 2 * s) box_w = f.surface.width - 2 * s;
  // Each line takes 9s, seven for the glyph and two for the gap. Two lines at s = 2 make a box of
  // 12 + 36 = 48 pixels, with 4s clear above the first glyph and below the last.
  const int box_h = 6 * s + 9 * s * count;
  const int box_x = (f.surface.width - box_w) / 2;
  rect(f.surface, box_x, 4 * s, box_w, box_h, f.colours.panel,
       static_cast<int>(ui.backdrop_opacity * 230.0f));
  outline(f.surface, box_x, 4 * s, box_w, box_h, s < 3 ? 1 : s / 2, f.colours.accent);
  for (int i = 0; i < count; ++i)
    draw_text(f.surface, box_x + 4 * s, 8 * s + 9 * s * i, s,
              (i == 0 && titled) ? f.colours.accent : f.colours.text, lines[i],
              box_x + box_w - 4 * s);
}

// A dim of 1 gives level 221, so some of the game still shows through. At 0.5 the level is 110,
// and a channel of 200 becomes 200 * 145 / 255 = 113. The clamp keeps 255 - level from wrapping as
// unsigned.
void darken(const Surface& surface, float dim) {
  int level = static_cast<int>(dim * 221.0f);
  if (level > 255) level = 255;
  if (level < 0) level = 0;
  for (int y = 0; y < surface.height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(surface.pixels) +
                                                static_cast<size_t>(y) * surface.pitch);
    for (int x = 0; x < surface.width; ++x) {
      if (level == 255) {
        row[x] = 0xFF000000u;
        continue;
      }
      uint32_t out = 0xFF000000u;
      for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((row[x] >> shift) & 0xFF) * static_cast<uint32_t>(255 - level)) / 255) << shift;
      row[x] = out;
    }
  }
}

// The panel's frame in pixels.
struct Panel {
  // right() and bottom() are one past the last pixel, matching the half-open ranges in rect.
  int x, y, w, h;
  int right() const { return x + w; }
  int bottom() const { return y + h; }
};

// The value a row shows, or "" for none.
void row_value(const TarselRuntimeUi& ui, const TarselRuntimeUiItem& item, char* out, size_t n) {
  out[0] = '\0';
  if (item.kind == TARSEL_RUNTIME_UI_ACTION) {
    std::snprintf(out, n, ">");
    return;
  }
  // These kinds show text, so they are handled before the integer read below.
  if (item.kind == TARSEL_RUNTIME_UI_VALUE_ACTION || item.kind == TARSEL_RUNTIME_UI_TEXT) {
    tarsel_runtime_ui_current_text(&ui, &item, out, n);
    return;
  }
  int v = 0;
  if (!tarsel_runtime_ui_current_value(&ui, &item, &v)) {
    std::snprintf(out, n, "?");
  } else if (item.kind == TARSEL_RUNTIME_UI_TOGGLE) {
    std::snprintf(out, n, "%s", v ? "On" : "Off");
  } else if (item.kind == TARSEL_RUNTIME_UI_CHOICE) {
    const char* label = menu_choice_label(item, v);
    std::snprintf(out, n, "%s", label ? label : "?");
  } else {
    std::snprintf(out, n, "%d", v);
  }
}

// Draws the header; returns the header offset (5s when the subtitle needed a
// second line).
int draw_header(const TarselRuntimeUi& ui, const Frame& f, const Panel& p) {
  const int s = f.s;
  const int right = p.right() - 8 * s;
  const char* title = ui.title ? ui.title : "Settings";
  draw_text(f.surface, p.x + 8 * s, 14 * s, s, f.colours.accent, title, right);
  char subtitle[256];
  std::snprintf(subtitle, sizeof subtitle, "%s", ui.subtitle ? ui.subtitle : "");
  // Inside a folder the path replaces the subtitle. The section is checked first because it
  // indexes section_names.
  if (ui.in_section && ui.folder_path[0] && ui.section < ui.section_count) {
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", ui.section_names[ui.section], ui.folder_path);
    size_t w = 0;
    // "Display/Video" becomes "Display > Video". A step writes at most three bytes, so requiring w
    // + 4 below the size always leaves room for the terminator.
    for (const char* c = path; *c && w + 4 < sizeof subtitle; ++c) {
      if (*c == '/') {
        std::memcpy(subtitle + w, " > ", 3);
        w += 3;
      } else {
        subtitle[w++] = *c;
      }
    }
    subtitle[w] = '\0';
  }
  if (!subtitle[0]) return 0;
  const int sub_w = text_width(subtitle, s);
  // Both texts share a line if they fit with a gap of 4s. At s = 1 in a 244-wide panel, the title
  // "Settings" (48) leaves 176 pixels, or 29 characters.
  const bool one_line = text_width(title, s) + sub_w + 4 * s <= p.w - 16 * s;
  draw_text(f.surface, right - sub_w, one_line ? 14 * s : 24 * s, s, f.colours.text_dim, subtitle,
            right);
  // A second line at 24s reaches down to 31s and would touch the separator at 30s, so the caller
  // moves the separator and the rows down by this amount.
  return one_line ? 0 : 5 * s;
}

void draw_rows(TarselRuntimeUi& ui, const Frame& f, const Panel& p, int offset) {
  const int s = f.s;
  const int right = p.right() - 8 * s;
  const int first_y = 38 * s + offset;
  // Rows are 15s apart and stop 28s above the panel's bottom. At height 224, s is 1 and (218 - 28
  // - 38) / 15 gives 10 rows. At least one is kept so the selected row still appears on a very
  // short surface.
  int visible = (p.bottom() - 28 * s - first_y) / (15 * s);
  if (visible < 1) visible = 1;
  const bool page = ui.in_section != 0;
  const size_t count = page ? tarsel_runtime_ui_page_entry_count(&ui) : ui.section_count;
  const size_t selected = page ? ui.cursor : ui.section;
  // No scroll position is stored: the list starts at 0 until the selection passes the last visible
  // row, then keeps it at the bottom. With 10 visible and row 12 selected, rows 3 to 12 are drawn.
  const size_t first = selected < static_cast<size_t>(visible) ? 0 : selected - visible + 1;
  for (size_t i = first; i < count && i < first + visible; ++i) {
    const int y = first_y + static_cast<int>(i - first) * 15 * s;
    char folder[128];
    // A null item means a folder on a page, named by the folder buffer, or a section in the top
    // list; both count as enabled below.
    const TarselRuntimeUiItem* item =
        page ? tarsel_runtime_ui_page_entry(&ui, i, folder, sizeof folder) : nullptr;
    const char* label = item ? (item->label ? item->label : "")
                             : (page ? folder : ui.section_names[i]);
    const bool enabled = !item || tarsel_runtime_ui_item_enabled(&ui, item);
    const bool highlighted = i == selected;
    if (highlighted)
      rect(f.surface, p.x + 4 * s, y - 3 * s, p.w - 8 * s, 15 * s, f.colours.selection, 255);
    const bool bright = highlighted && enabled;
    draw_text(f.surface, p.x + 8 * s, y, s, bright ? f.colours.text : f.colours.text_dim, label,
              right - 12 * s);
    char value[128];
    if (item) {
      row_value(ui, *item, value, sizeof value);
      draw_text(f.surface, right - text_width(value, s), y, s,
                bright ? f.colours.accent : f.colours.text_dim, value, right);
    } else {
      // The arrow's cell starts 5s before the edge but is 6s wide, so the limit is raised by s;
      // otherwise draw_text would drop it.
      draw_text(f.surface, right - 5 * s, y, s, bright ? f.colours.accent : f.colours.text_dim,
                ">", right + s);
    }
  }
}

void draw_footer(TarselRuntimeUi& ui, const Frame& f, const Panel& p) {
  const int s = f.s;
  const int right = p.right() - 8 * s;
  rect(f.surface, p.x + 8 * s, p.bottom() - 32 * s, p.w - 16 * s, s, f.colours.border, 255);
  const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (ui.in_section && ui.cursor < tarsel_runtime_ui_page_entry_count(&ui)) {
    // Only the kind of entry matters here, so no buffer is given for a folder's name.
    const TarselRuntimeUiItem* item = tarsel_runtime_ui_page_entry(&ui, ui.cursor, nullptr, 0);
    if (!item)
      hint = "ENTER OPEN  ESC BACK";
    else if (item->help && item->help[0])
      hint = item->help;
  }
  draw_text(f.surface, p.x + 8 * s, p.bottom() - 25 * s, s, f.colours.text_dim, hint, right);
  // The countdown falls by one per drawn footer, so a status lasts a number of draws rather than a
  // fixed time, and does not run down here while the menu is closed.
  if (ui.status_frames) {
    draw_text(f.surface, right - text_width(ui.status_text, s), p.bottom() - 12 * s, s,
              f.colours.accent, ui.status_text, right);
    --ui.status_frames;
  }
}

}  // namespace

extern "C" void tarsel_runtime_ui_render_argb8888(TarselRuntimeUi* ui, uint32_t* pixels, int width,
                                                  int height, int pitch) {
  // Dividing the pitch avoids the overflow that 4 * width could have, and also rejects a negative
  // pitch.
  if (!ui || !pixels || width < 1 || height < 1 || pitch / 4 < width) return;
  const int s = height / 224 < 1 ? 1 : height / 224;
  // The theme is looked up by name on each call, so a changed theme shows from the next draw.
  const Frame f{{pixels, width, height, pitch}, s, Palette(launcher_theme_by_name(ui->theme))};
  if (ui->open) {
    // Drawing goes back to front: dimming comes first so that it affects the game and not the
    // panel.
    darken(f.surface, ui->backdrop_dim);
    // At 1280 x 720, s is 3, the panel is 732 wide and x becomes 274. Narrow surfaces keep a
    // margin of 6s on each side instead.
    Panel p{0, 6 * s, 244 * s < width - 12 * s ? 244 * s : width - 12 * s, height - 12 * s};
    p.x = (width - p.w) / 2;
    rect(f.surface, p.x, p.y, p.w, p.h, f.colours.panel,
         static_cast<int>(ui->backdrop_opacity * 238.0f));
    outline(f.surface, p.x, p.y, p.w, p.h, s, f.colours.accent);
    const int offset = draw_header(*ui, f, p);
    rect(f.surface, p.x + 8 * s, 30 * s + offset, p.w - 16 * s, s, f.colours.border, 255);
    draw_rows(*ui, f, p, offset);
    draw_footer(*ui, f, p);
  }
  // Last, so that the toast lies over an open menu.
  if (tarsel_runtime_ui_toast_visible(ui)) draw_toast(*ui, f);
}
