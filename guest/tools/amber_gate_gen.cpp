// vask_amber_gate_gen: the project's own earlier-game cartridge image and a
// save for it, for the expanded edition's import of "Amber Gate" content.
//   vask_amber_gate_gen OUT.gba OUT.sav GAMECODE
//
// The image is 16 MiB with the title "AMBER GATE" and the game code in its
// header, and the earlier game's data at its fixed addresses: the three
// 16-byte record tables, five text packages (small Huffman trees), 127 icon
// records with compressed tiles, 66 packed portraits with their reference
// palette, and 16 animations with their palettes. Its code is one branch
// to itself. The save is 512 bytes in EEPROM byte order (8-byte blocks
// reversed) with two valid hero slots.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "amber_gate_encoders.h"
#include "amber_gate_writers.h"
#include "romtool.h"

using namespace velantric::guestkit;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kImageBytes = 0x1000000;

using Image = ImageWriter;

uint16_t rgb(int r, int g, int b) {
  return static_cast<uint16_t>(r | (g << 5) | (b << 10));
}

using Picture = TiledPicture;

// ---- record tables and texts ----

void recordTables(Image& image) {
  const struct {
    uint32_t address, count, firstId;
  } tables[] = {{0x080504F0, 152, 0x200}, {0x08050E70, 127, 0x300}, {0x08051660, 58, 0x400}};
  for (uint32_t t = 0; t < 3; ++t) {
    for (uint32_t r = 0; r < tables[t].count; ++r) {
      const uint32_t at = tables[t].address + 16 * r;
      image.put16(at, tables[t].firstId + r);
      for (uint32_t k = 2; k < 16; ++k) image.put8(at + k, 16 * t + r + k);
    }
  }
  // Table 2 names one of table 1's texts again.
  image.put16(0x08050E70, 0x200);
}

std::string textOf(int language, uint32_t id) {
  static const char* const kLanguages[] = {"", "DE ", "FR ", "ES ", "IT "};
  if (id == 0x12) {
    static const char* const kTitles[] = {"HEROES OF THE AMBER GATE", "DIE HELDEN DES BERNSTEINTORS",
                                          "LES HEROS DE LA PORTE", "LOS HEROES DE LA PUERTA",
                                          "GLI EROI DELLA PORTA"};
    return kTitles[language];
  }
  char text[32];
  std::snprintf(text, sizeof text, "%sTEXT %03X", kLanguages[language], id);
  return text;
}

void textPackages(Image& image) {
  constexpr uint32_t kPackageTable = 0x0832EBA4;
  const int kLanguageOfPackage[] = {0, 0, 1, 2, 3, 4};
  for (uint32_t package = 0; package < 6; ++package) {
    std::vector<std::string> strings;
    for (uint32_t id = 0; id < 1610; ++id) {
      strings.push_back(textOf(kLanguageOfPackage[package], id));
    }
    const uint32_t at = 0x08400000 + 0x20000 * package;
    const std::vector<uint8_t> packed = pack_text_package(strings);
    if (packed.size() > 0x20000) std::fprintf(stderr, "text package %u too large\n", package);
    image.put(at, packed);
    image.put32(kPackageTable + 4 * package, at);
  }
}

// ---- icons ----

void icons(Image& image) {
  for (uint32_t i = 0; i < 127; ++i) {
    const uint32_t tiles = 0x08600000 + 0x400 * i;
    const uint32_t animation = 0x08680000 + 0x40 * i;
    const uint32_t palette = 0x086A0000 + 0x20 * i;
    image.put32(0x080519F0 + 16 * i, tiles);
    image.put32(0x080519F0 + 16 * i + 4, animation);
    image.put32(0x080519F0 + 16 * i + 8, palette);

    // Piece 0: 24 x 24, a gem of colour 2..7 outlined in 8 on a background
    // of 1; piece 1: an 8 x 8 sparkle of 9 in the top right corner (its
    // transparent pixels erase what lies beneath).
    Picture body(24, 24);
    const int colour = 2 + static_cast<int>(i % 6);
    const int size = 7 + static_cast<int>(i % 4);
    for (int y = 0; y < 24; ++y) {
      for (int x = 0; x < 24; ++x) {
        const int d = std::abs(x - 12) + std::abs(y - 12);
        body.set(x, y, d < size ? colour : d == size ? 8 : 1);
      }
    }
    Picture shine(8, 8);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) shine.set(x, y, (x == 3 && y >= 2) || (y == 5 && x >= 1 && x <= 5) ? 9 : 0);
    }
    std::vector<uint8_t> pixels(body.bytes.size() + shine.bytes.size());
    std::copy(body.bytes.begin(), body.bytes.end(), pixels.begin());
    std::copy(shine.bytes.begin(), shine.bytes.end(),
              pixels.begin() + static_cast<long>(body.bytes.size()));
    image.put(tiles, pack_tiles(pixels));

    image.put16(animation + 0x0C, 4);
    const uint32_t frame = animation + 0x10;
    image.put8(frame, 2);
    image.put16(frame + 4, 0);
    const struct {
      int x, y, w, h;
      uint32_t offset;
    } pieces[] = {{0, 0, 24, 24, 0}, {17, 0, 8, 8, 288}};
    for (uint32_t j = 0; j < 2; ++j) {
      const uint32_t at = frame + 6 + 12 * j;
      image.put16(at, static_cast<uint16_t>(pieces[j].x));
      image.put16(at + 2, static_cast<uint16_t>(pieces[j].y));
      image.put8(at + 6, pieces[j].w);
      image.put8(at + 7, pieces[j].h);
      image.put32(at + 8, pieces[j].offset);
    }
    const uint16_t colours[16] = {
        rgb(31, 0, 31), rgb(2, 2, 8),    rgb(31, 8, 4),  rgb(28, 24, 2),  rgb(6, 26, 6),
        rgb(4, 16, 31), rgb(20, 6, 28), rgb(4, 26, 26), rgb(6, 3, 2),    rgb(31, 31, 24),
        0,              0,               0,              0,               0,
        0};
    for (uint32_t c = 0; c < 16; ++c) image.put16(palette + 2 * c, colours[c]);
  }
}

// ---- portraits ----

void portraits(Image& image) {
  constexpr uint32_t kList = 0x0832EA64;
  constexpr uint32_t kReference = 0x08A792EA;
  for (uint32_t c = 0; c < 16; ++c) {
    const int level = 31 - 3 * static_cast<int>(c);  // index 1 lightest ... 10 darkest
    image.put16(kReference + 2 * c, c == 0 ? rgb(31, 0, 31) : rgb(level, level, level));
  }
  for (uint32_t k = 0; k < 66; ++k) {
    // A face on a background of 12: skin 3, hair 6..9, eyes 10, mouth 7.
    Picture face(32, 32);
    const int hair = 6 + static_cast<int>(k % 4);
    const int width = 9 + static_cast<int>(k % 3);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const int dx = x - 16, dy = y - 15;
        int index = 12;
        if (dx * dx * 100 / (width * width) + dy * dy * 100 / 144 <= 100) index = y < 9 ? hair : 3;
        if ((x == 12 || x == 19) && y == 13) index = 10;
        if (y == 20 && x >= 14 && x <= 17) index = 7;
        face.set(x, y, index);
      }
    }
    const std::vector<uint8_t> packed = pack_portrait(face.bytes);
    const uint32_t at = 0x08700000 + 0x400 * k;
    if (packed.size() > 0x400) std::fprintf(stderr, "portrait %u too large\n", k);
    image.put(at, packed);
    image.put32(kList + 4 * k, at);
  }
}

// ---- animations ----

void animations(Image& image) {
  const uint32_t kAnimations[16] = {0x08050138, 0x08050148, 0x08050158, 0x08050168,
                                    0x080501C8, 0x080501D8, 0x080500C8, 0x080500D8,
                                    0x080500E8, 0x080500F8, 0x08328208, 0x08328210,
                                    0x08328218, 0x08328220, 0x08328228, 0x08328230};
  for (uint32_t s = 0; s < 16; ++s) {
    const uint32_t animation = kAnimations[s];
    const uint32_t pixels = 0x08800000 + 0x1000 * s;
    const uint32_t header = 0x08780000 + 0x200 * s;
    image.put32(animation, pixels);
    image.put32(animation + 4, header);
    if (s < 10) image.put8(animation + 0x0C, s);
    // Two frames, one 16-bit word and no 6-byte entries each.
    image.put(header, {0x10, 0x10, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0});
    image.put16(header + 0x0C, 0x08);
    image.put16(header + 0x0E, 0x40);
    Picture frame(16, 16);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        frame.set(x, y, (x + y + static_cast<int>(s)) % 3 == 0 ? 1 + (y / 4) : 0);
      }
    }
    for (uint32_t f = 0; f < 2; ++f) {
      const uint32_t at = header + 0x0C + (f == 0 ? 0x08 : 0x40);
      image.put8(at, f == 0 ? 0x01 : 0x41);  // the second frame's pixels are compressed
      image.put8(at + 2, 8);
      image.put8(at + 3, f);
      image.put16(at + 4, f == 0 ? 0 : 0x200);
      image.put16(at + 6, 0x1234 + s);
      const uint32_t piece = at + 8;
      image.put16(piece, static_cast<uint16_t>(-8));
      image.put16(piece + 2, static_cast<uint16_t>(-16));
      image.put8(piece + 4, 1);
      image.put8(piece + 5, f);
      image.put8(piece + 6, 16);
      image.put8(piece + 7, 16);
    }
    image.put(pixels, frame.bytes);
    image.put(pixels + 0x200, pack_tiles(frame.bytes));
  }
  for (uint32_t palette : {0x08CC6268u, 0x08CC3F34u, 0x08CC1338u}) {
    for (uint32_t c = 1; c < 16; ++c) {
      image.put16(palette + 2 * c, rgb(static_cast<int>(2 * c), 31 - static_cast<int>(c), 16));
    }
  }
}

// ---- the save ----

std::vector<uint8_t> save() {
  std::vector<uint8_t> working(512, 0);
  for (uint32_t slot : {0u, 2u, 3u}) {
    uint8_t* hero = working.data() + 0x20 + 120 * slot;
    uint32_t sum = 0;
    for (uint32_t w = 0; w < 59; ++w) {
      const uint32_t word = (slot + 1) * 0x101 + w * 7;
      hero[2 * w] = static_cast<uint8_t>(word);
      hero[2 * w + 1] = static_cast<uint8_t>(word >> 8);
      sum += word;
    }
    // Slot 3's checksum is off by one: not a hero.
    const uint32_t check = (0x10000 - (sum & 0xFFFF) + (slot == 3 ? 1 : 0)) & 0xFFFF;
    hero[118] = static_cast<uint8_t>(check);
    hero[119] = static_cast<uint8_t>(check >> 8);
  }
  std::vector<uint8_t> file(512);
  for (size_t i = 0; i < file.size(); ++i) file[i] = working[i ^ 7];
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vask_amber_gate_gen OUT.gba OUT.sav GAMECODE\n");
    return 1;
  }
  Image image(kImageBytes);
  image.put32(kBase, 0xEAFFFFFE);  // b .
  recordTables(image);
  textPackages(image);
  icons(image);
  portraits(image);
  animations(image);
  HeaderFields fields;
  fields.title = "AMBER GATE";
  fields.game_code = argv[3];
  fields.maker_code = "00";
  std::string error;
  if (!fill_header(image.bytes, fields, &error) ||
      !write_file(argv[1], image.bytes.data(), image.bytes.size(), &error)) {
    std::fprintf(stderr, "vask_amber_gate_gen: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> sav = save();
  if (!write_file(argv[2], sav.data(), sav.size(), &error)) {
    std::fprintf(stderr, "vask_amber_gate_gen: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
