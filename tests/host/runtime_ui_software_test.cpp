// The launcher themes and the settings menu drawn into a pixel buffer; the
// pictures are compared with golden/runtime_ui_*.png (VASK_UPDATE_GOLDEN=1
// rewrites them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/launcher_theme.h"
#include "host/runtime_ui_render.h"
#include "session/frame_dump.h"

namespace {

using velantric::menu_pixels::draw_text;
using velantric::menu_pixels::glyph_for;
using velantric::menu_pixels::Surface;

TEST(LauncherTheme, ChosenByTheIdentifiersFirstLetters) {
  // Each theme told apart by its accent-dim slot (unique per theme).
  const std::map<std::string, uint32_t> accent_dim = {
      {"default", 0x6E3FCF}, {"psx", 0x1A5AD6}, {"gba", 0x534ABD}, {"nds", 0x0C8DAA},
      {"n64", 0xAF251D},     {"nes", 0xA81E17}, {"gbc", 0xA42873}, {"gb", 0x608219},
      {"genesis", 0x0E73B3}};
  // Matching goes by prefix and ignores case, and the longer names win: "gbc" and "GBA-sp" get
  // their own themes while "gbx" falls back to gb. Two letters are enough for "gb" and "ge", but
  // "n6" and "ne" match nothing and give the default.
  const struct {
    const char* id;
    const char* theme;
  } cases[] = {
      {nullptr, "default"}, {"", "default"},     {"snes", "default"}, {"n6", "default"},
      {"N64", "n64"},       {"ps2", "psx"},      {"PSX", "psx"},      {"gba", "gba"},
      {"GBA-sp", "gba"},    {"gbc", "gbc"},      {"gb", "gb"},        {"gbx", "gb"},
      {"GB", "gb"},         {"genesis", "genesis"}, {"ge", "genesis"}, {"Gear", "genesis"},
      {"NDS", "nds"},       {"nes", "nes"},      {"ne", "default"},   {"g", "default"},
  };
  for (const auto& c : cases) {
    const LauncherTheme theme = launcher_theme_by_name(c.id);
    // at() throws for a theme name missing from the map, so a mistyped table entry cannot pass as
    // colour 0.
    EXPECT_EQ(launcher_color_rgb(theme.accent_dim), accent_dim.at(c.theme))
        << (c.id ? c.id : "(null)");
  }
  EXPECT_EQ(launcher_color_rgb(launcher_theme_n64().accent_dim), 0xAF251Du);
  EXPECT_EQ(launcher_color_rgb(launcher_theme_nes().accent_dim), 0xA81E17u);
  EXPECT_EQ(launcher_color_rgb(launcher_theme_gbc().accent_dim), 0xA42873u);
  EXPECT_EQ(launcher_color_rgb(launcher_theme_gb().accent_dim), 0x608219u);
  EXPECT_EQ(launcher_color_rgb(launcher_theme_genesis().accent_dim), 0x0E73B3u);
}

TEST(LauncherTheme, ChannelsAreBytesOver255ToThreeDecimalsAndTheSharedSlots) {
  const LauncherTheme theme = launcher_theme_by_name(nullptr);
  // 10 / 255 is 0.0392, so the expected 0.039 is the rounded value; EXPECT_FLOAT_EQ is strict
  // enough to tell the two apart.
  EXPECT_FLOAT_EQ(theme.background.r, 0.039f);
  EXPECT_FLOAT_EQ(theme.background.g, 0.051f);
  EXPECT_FLOAT_EQ(theme.background.b, 0.086f);
  EXPECT_FLOAT_EQ(theme.background.a, 1.0f);
  for (const char* id : {"gba", "nes", "gb"}) {
    const LauncherTheme t = launcher_theme_by_name(id);
    EXPECT_FLOAT_EQ(t.ok.g, 0.89f);
    EXPECT_FLOAT_EQ(t.warn.r, 0.961f);
    EXPECT_FLOAT_EQ(t.info.b, 0.902f);
    EXPECT_FLOAT_EQ(t.shadow.a, 0.18f);
    EXPECT_FLOAT_EQ(t.row_height, 44.0f);
    EXPECT_FLOAT_EQ(t.space_l, 24.0f);
  }
  EXPECT_EQ(launcher_theme_by_name(nullptr).scanlines, 1u);
  EXPECT_EQ(launcher_theme_by_name("gba").scanlines, 0u);
  EXPECT_EQ(launcher_theme_by_name("genesis").scanlines, 1u);
}

TEST(MenuFont, FoldsCaseReplacesUnknownAndSkipsUtf8) {
  // The question mark's glyph stands in for characters the font lacks, which makes it the
  // reference here. A space is 0, with no pixels set, and does not count as missing.
  const uint64_t question = glyph_for('?');
  EXPECT_EQ(glyph_for('a'), glyph_for('A'));
  EXPECT_EQ(glyph_for('z'), glyph_for('Z'));
  EXPECT_EQ(glyph_for('~'), question);
  EXPECT_EQ(glyph_for('\t'), question);
  EXPECT_NE(glyph_for('A'), question);
  EXPECT_EQ(glyph_for(' '), 0u);

  // Drawn: "e\xC3\xA9x" takes two cells, exactly like "EX".
  std::vector<uint32_t> a(40 * 8, 0), b(40 * 8, 0);
  // The last field is the row length in bytes: 40 pixels * 4 = 160.
  const Surface sa{a.data(), 40, 8, 160}, sb{b.data(), 40, 8, 160};
  // The result counts 6 pixels for each cell drawn. Neither byte of the two-byte character takes a
  // cell, so 2 * 6 = 12. The \xA9 escape ends before the x, because x is no hexadecimal digit.
  EXPECT_EQ(draw_text(sa, 0, 0, 1, 0xFFFFFF, "e\xC3\xA9x", 40), 12);
  EXPECT_EQ(draw_text(sb, 0, 0, 1, 0xFFFFFF, "EX", 40), 12);
  EXPECT_EQ(a, b);
  // The right limit stops before the first cell that would pass it.
  EXPECT_EQ(draw_text(sa, 0, 0, 1, 0xFFFFFF, "ABC", 17), 12);
}

// --- The whole menu ---------------------------------------------------

struct Rows {
  std::map<std::string, int> values;
  // Returns 0 and leaves the output alone for an id without a value, so rows missing from the map
  // have no known value.
  static int get_value(void* c, const TarselRuntimeUiItem* item, int* value) {
    auto& values = static_cast<Rows*>(c)->values;
    auto it = values.find(item->id);
    if (it == values.end()) return 0;
    *value = it->second;
    return 1;
  }
  static int get_text(void*, const TarselRuntimeUiItem*, char* buffer, size_t capacity) {
    snprintf(buffer, capacity, "Ada");
    return 1;
  }
};

struct UiDeleter {
  void operator()(TarselRuntimeUi* ui) const { tarsel_runtime_ui_destroy(ui); }
};
using UiPtr = std::unique_ptr<TarselRuntimeUi, UiDeleter>;

// A game picture stand-in: a colour gradient.
std::vector<uint32_t> game_picture(int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  // Red grows from left to right and green from top to bottom; x = 120 of 240 gives 120 * 255 /
  // 240 = 127. On a varied background, wrong blending or a shifted panel changes the picture.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<size_t>(y) * width + x] =
          0xFF000000u | (static_cast<uint32_t>(x * 255 / width) << 16) |
          (static_cast<uint32_t>(y * 255 / height) << 8) | 0x60;
  return pixels;
}

// Compares the buffer with golden/<name>.png, or writes it when asked.
void expect_golden(const std::vector<uint32_t>& pixels, int width, int height,
                   const std::string& name) {
  std::vector<uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  // Alpha is dropped: the PNG functions are given three bytes a pixel in the order red, green,
  // blue.
  for (uint32_t p : pixels) {
    rgb.push_back(static_cast<uint8_t>(p >> 16));
    rgb.push_back(static_cast<uint8_t>(p >> 8));
    rgb.push_back(static_cast<uint8_t>(p));
  }
  const std::string path = std::string(VASK_SOURCE_DIR) + "/tests/host/golden/" + name + ".png";
  const char* update = std::getenv("VASK_UPDATE_GOLDEN");
  // Unset, empty or starting with 0 means compare. When updating, the function returns before the
  // comparison, so such a run checks nothing but the write.
  if (update && *update && *update != '0') {
    ASSERT_TRUE(velantric::write_png(path, rgb.data(), width, height)) << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden picture " << path;
  const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  // The encoded files are compared, not decoded pixels. A golden must come from the same encoder,
  // and a change to the bytes encode_png produces needs new goldens even if the pictures look the
  // same.
  EXPECT_TRUE(stored == velantric::encode_png(rgb.data(), width, height))
      << name << " differs from " << path;
}

// Members are destroyed in reverse order, so ui goes first, while the rows it was given still
// exist. Keep it declared last.
class SoftwareMenu : public ::testing::Test {
 protected:
  Rows rows;
  std::vector<TarselRuntimeUiItem> host_rows;
  UiPtr ui;

  void make_standard() {
    rows.values = {{"display.fullscreen", 1}, {"display.window_scale", 3},
                   {"display.widescreen_hud", 1}, {"audio.enabled", 1},
                   {"audio.volume", 80}, {"graphics.linear_filter", 0}};
    // Zeroed first, so callbacks not set here are null; there is no set_value, as these tests just
    // draw.
    TarselRuntimeUiStandardDesc d{};
    d.title = "Vask";
    d.subtitle = "Demo";
    d.context = &rows;
    d.get_value = Rows::get_value;
    d.get_text = Rows::get_text;
    d.theme = "gba";
    d.capabilities = 0x3FFFFF;
    ui.reset(tarsel_runtime_ui_create_standard(&d));
  }
};

TEST_F(SoftwareMenu, SectionListAt240x160AndDisplayPageAt480x448) {
  make_standard();
  ASSERT_TRUE(ui);
  tarsel_runtime_ui_open(ui.get());
  std::vector<uint32_t> small = game_picture(240, 160);
  tarsel_runtime_ui_render_argb8888(ui.get(), small.data(), 240, 160, 240 * 4);
  expect_golden(small, 240, 160, "runtime_ui_sections_240x160");

  tarsel_runtime_ui_enter_section(ui.get(), 0);
  ui->cursor = 1;
  tarsel_runtime_ui_set_status(ui.get(), "Saved");
  std::vector<uint32_t> large = game_picture(480, 448);
  tarsel_runtime_ui_render_argb8888(ui.get(), large.data(), 480, 448, 480 * 4);
  expect_golden(large, 480, 448, "runtime_ui_display_480x448");
  // One render since set_status turns 180 into 179; the small picture was drawn before the status
  // was set.
  EXPECT_EQ(ui->status_frames, 179u) << "each drawn frame counts the status down";
}

TEST_F(SoftwareMenu, LongPageScrollsToKeepTheSelectionInView) {
  // The rows keep c_str() pointers into these strings. They are static because ui belongs to the
  // fixture and is destroyed after the test body's locals; clear() covers a repeated run in one
  // process.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 1; i <= 40; ++i) names.push_back("Item " + std::to_string(i));
  // A second loop, since adding to names can move its strings and would leave earlier pointers
  // dangling.
  for (int i = 0; i < 40; ++i) {
    TarselRuntimeUiItem item{};
    item.id = names[i].c_str();
    item.path = "List";
    item.label = names[i].c_str();
    item.kind = TARSEL_RUNTIME_UI_RANGE;
    item.max = 100;
    host_rows.push_back(item);
    rows.values[names[i]] = i + 1;
  }
  TarselRuntimeUiDesc d{};
  // Taken once host_rows is complete, because push_back may move the array.
  d.items = host_rows.data();
  d.item_count = host_rows.size();
  d.context = &rows;
  d.get_value = Rows::get_value;
  ui.reset(tarsel_runtime_ui_create(&d));
  tarsel_runtime_ui_open(ui.get());
  tarsel_runtime_ui_enter_section(ui.get(), 0);
  ui->cursor = 24;  // the 25th item
  std::vector<uint32_t> pixels = game_picture(480, 448);
  tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 480, 448, 480 * 4);
  expect_golden(pixels, 480, 448, "runtime_ui_scrolled_480x448");
}

TEST_F(SoftwareMenu, ToastOverTheClosedMenuShowsAtMostEightLines) {
  make_standard();
  // The menu is not opened here. The title and ten body lines make eleven, three more than the
  // limit.
  tarsel_runtime_ui_set_toast(ui.get(), "Controller connected",
                              "line 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n"
                              "line 9\nline 10\nline 11");
  std::vector<uint32_t> pixels = game_picture(240, 160);
  tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 240, 160, 240 * 4);
  expect_golden(pixels, 240, 160, "runtime_ui_toast_240x160");
}

TEST_F(SoftwareMenu, BackdropDimAndBadBuffers) {
  make_standard();
  tarsel_runtime_ui_open(ui.get());
  const struct {
    float dim;
    uint32_t from, to;
  } cases[] = {{0.0f, 0xFF808080u, 0xFF808080u},
               {150.0f / 255.0f, 0xFFFFFFFFu, 0xFF7D7D7Du},  // level 130
               {1.0f, 0xFFFFFFFFu, 0xFF222222u}};           // level 221, not black
  // The results fit a level of dim * 221 taken from white: 150 / 255 * 221 = 130 and 255 - 130 =
  // 125 = 0x7D; at full dim 255 - 221 = 34 = 0x22.
  for (const auto& c : cases) {
    tarsel_runtime_ui_set_backdrop(ui.get(), c.dim, 1.0f);
    std::vector<uint32_t> pixels(240 * 160, c.from);
    tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 240, 160, 240 * 4);
    EXPECT_EQ(pixels[0], c.to) << c.dim;  // the corner lies outside the panel
  }
  // Bad buffers are left untouched.
  std::vector<uint32_t> pixels(240 * 160, 0x12345678u);
  const std::vector<uint32_t> before = pixels;
  // One byte short of 240 pixels * 4. Such a row length has to be refused, since the rows would
  // overlap.
  tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 240, 160, 240 * 4 - 1);
  tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 0, 160, 0);
  tarsel_runtime_ui_render_argb8888(ui.get(), pixels.data(), 240, 0, 240 * 4);
  tarsel_runtime_ui_render_argb8888(nullptr, pixels.data(), 240, 160, 240 * 4);
  tarsel_runtime_ui_render_argb8888(ui.get(), nullptr, 240, 160, 240 * 4);
  EXPECT_EQ(pixels, before);
}

}  // namespace
