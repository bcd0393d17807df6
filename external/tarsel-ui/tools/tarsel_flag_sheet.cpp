// Writes the launcher's flag sheet, assets/img/flags.png, at build time:
// 26 x 26 cells (row = first letter, column = second letter of a
// regional-indicator pair), each the colour emoji font's flag drawn through
// the launcher's own emoji back end, empty where the font has no flag for
// the pair (it then draws the two letters side by side, twice as wide, or
// its own "unknown flag" picture, the one it draws for the unused pair ZZ).
//
// Usage: tarsel_flag_sheet <output.png>. Exit code 0 when the sheet was
// written, also when the font is missing (the sheet is then empty).
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ui/tarsel_emoji.h"

namespace {

constexpr int kGrid = 26;
constexpr int kCellHeight = 24;

std::string regional(char letter) {
  const unsigned char last = static_cast<unsigned char>(0xA6 + (letter - 'A'));
  return std::string("\xF0\x9F\x87") + static_cast<char>(last);
}

bool same_picture(const TarselEmojiBitmap& a, const TarselEmojiBitmap& b) {
  return a.width == b.width && a.height == b.height && a.pixels != nullptr && b.pixels != nullptr &&
         std::memcmp(a.pixels, b.pixels, static_cast<size_t>(a.width) * a.height * 4) == 0;
}

int rendered_width(const std::string& text) {
  TarselEmojiBitmap b{};
  if (tarsel_emoji_render_freetype(text.data(), static_cast<int>(text.size()), kCellHeight, &b) ==
      0)
    return 0;
  const int w = b.width;
  tarsel_emoji_free(&b);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarsel_flag_sheet <output.png>\n");
    return 2;
  }
  const int letter_width = rendered_width(regional('A'));
  const int cell_width = letter_width > 0 ? rendered_width(regional('U') + regional('N')) : 0;
  const int cw = cell_width > 0 ? cell_width : kCellHeight;
  const int width = cw * kGrid, height = kCellHeight * kGrid;
  std::vector<unsigned char> sheet(static_cast<size_t>(width) * height * 4, 0);
  TarselEmojiBitmap unknown{};
  const std::string zz = regional('Z') + regional('Z');
  tarsel_emoji_render_freetype(zz.data(), 8, kCellHeight, &unknown);
  int flags = 0;
  for (int r = 0; r < kGrid && cell_width > 0; ++r) {
    for (int c = 0; c < kGrid; ++c) {
      const std::string pair =
          regional(static_cast<char>('A' + r)) + regional(static_cast<char>('A' + c));
      TarselEmojiBitmap b{};
      if (tarsel_emoji_render_freetype(pair.data(), 8, kCellHeight, &b) == 0) continue;
      // Two letters side by side are no flag.
      if (b.width * 2 <= letter_width * 3 && !same_picture(b, unknown)) {
        const int cols = b.width < cw ? b.width : cw;
        const int x0 = (cw - cols) / 2;
        for (int y = 0; y < b.height && y < kCellHeight; ++y)
          std::memcpy(
              &sheet[((static_cast<size_t>(r) * kCellHeight + y) * width + c * cw + x0) * 4],
              b.pixels + static_cast<size_t>(y) * b.width * 4, static_cast<size_t>(cols) * 4);
        ++flags;
      }
      tarsel_emoji_free(&b);
    }
  }
  tarsel_emoji_free(&unknown);
  if (stbi_write_png(argv[1], width, height, 4, sheet.data(), width * 4) == 0) {
    std::fprintf(stderr, "tarsel_flag_sheet: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("tarsel_flag_sheet: %d flags in %s\n", flags, argv[1]);
  return 0;
}
