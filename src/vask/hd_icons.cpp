/*
 * Loads packs of PNG images that stand in for groups of background tiles and hands them to the
 * machine's tile registry. On activation the package's folders are searched for packs, and
 * loadPack turns each manifest line into tile data plus a premultiplied image. Only when at least
 * one image was loaded are the registry filled and the internal resolution requested. The reset
 * callback empties the registry again.
 */
#include "hd_icons.h"

#include <stb_image.h>

#include <cstdio>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"
#include "session_paths.h"

namespace vask {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultResolution = 4;
// An 8 x 8 tile at 4 bits per pixel.
constexpr uint64_t kTileBytes = 32;

// A manifest line's items: image name, area in tiles and its tile data.
struct PackLine {
  std::string name;
  uint32_t columns = 0;
  uint32_t rows = 0;
  std::vector<uint8_t> tiles;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An image name that stays inside the pack folder: relative, without "..".
bool insidePack(const std::string& name) {
  // Whole path parts are compared, so "a..b.png" passes while "x/../y.png" does not.
  const fs::path path(name);
  if (path.is_absolute()) return false;
  for (const fs::path& part : path) {
    if (part == "..") return false;
  }
  return true;
}

// False for a line that does not follow the manifest's rules.
bool parseLine(const std::string& line, PackLine& out) {
  std::istringstream items(line);
  std::string hex;
  // Items are split at white space, so an image name cannot contain a space; text after the fourth
  // item is ignored.
  if (!(items >> out.name >> out.columns >> out.rows >> hex)) return false;
  if (!insidePack(out.name)) return false;
  if (hex.size() % 2 != 0) return false;
  out.tiles.resize(hex.size() / 2);
  for (size_t i = 0; i < out.tiles.size(); ++i) {
    const int high = hexDigit(hex[2 * i]), low = hexDigit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out.tiles[i] = static_cast<uint8_t>(high << 4 | low);
  }
  // The data must cover the area exactly: 2 x 2 tiles need 128 bytes, so 256 hex digits. The
  // product is taken in 64 bits, as 65536 x 65536 tiles would wrap to 0 in 32.
  return out.tiles.size() == uint64_t{out.columns} * out.rows * kTileBytes;
}

// The PNG file as premultiplied RGBA; false when it cannot be read as PNG.
bool readImage(const fs::path& path, gba::HdTileImage& image) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  int width = 0, height = 0, components = 0;
  // stb_image reads other formats too, so the signature is checked here; the rewind lets the
  // decoder start at the first byte.
  const bool png = [&] {
    unsigned char signature[8] = {};
    const bool ok = std::fread(signature, 1, 8, file) == 8 &&
                    std::memcmp(signature, "\x89PNG\r\n\x1a\n", 8) == 0;
    std::rewind(file);
    return ok;
  }();
  // The final 4 asks for RGBA whatever channels the file has, which the size and the loop below
  // count on.
  stbi_uc* pixels = png ? stbi_load_from_file(file, &width, &height, &components, 4) : nullptr;
  std::fclose(file);
  if (pixels == nullptr) return false;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.rgba.assign(pixels, pixels + size_t{image.width} * image.height * 4);
  stbi_image_free(pixels);
  for (size_t i = 0; i < image.rgba.size(); i += 4) {
    const uint32_t alpha = image.rgba[i + 3];
    for (size_t c = 0; c < 3; ++c) {
      // Adding 127 rounds the division to the nearest value: colour 200 at alpha 128 gives 25727 /
      // 255 = 100.
      image.rgba[i + c] = static_cast<uint8_t>((image.rgba[i + c] * alpha + 127) / 255);
    }
  }
  return true;
}

int resolutionOption() {
  const char* text = gba_mod_option_value(kPcPackage, "hd-icons", "resolution");
  if (text == nullptr) return kDefaultResolution;
  // Text without a leading number counts as 0. The clamp keeps a long that is out of range from
  // changing its value in the cast to int.
  return static_cast<int>(std::clamp<long>(std::strtol(text, nullptr, 10), INT_MIN, INT_MAX));
}

// Every pack folder: mods/packages/vask.pc/<any>/hd/<pack>/.
std::vector<gba::HdTileImage> loadAllPacks(const fs::path& programFolder) {
  std::vector<gba::HdTileImage> images;
  std::error_code error;
  const fs::path package = programFolder / "mods" / "packages" / kPcPackage;
  // The error-code forms make a missing folder an empty one instead of an exception. Each level
  // has its own code, so a subfolder without "hd" does not end the outer search.
  for (fs::directory_iterator sub(package, error), end; !error && sub != end; sub.increment(error)) {
    std::error_code inner;
    for (fs::directory_iterator pack(sub->path() / "hd", inner); !inner && pack != end;
         pack.increment(inner)) {
      std::error_code kind;
      if (fs::is_directory(pack->path(), kind)) loadPack(pack->path(), images);
    }
  }
  return images;
}

}  // namespace

bool noAffineLayers(int /*layer*/, int /*line*/) {
  return false;
}

void loadPack(const fs::path& folder, std::vector<gba::HdTileImage>& images) {
  const fs::path manifest = folder / "manifest.txt";
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    PackLine item;
    if (!parseLine(line, item)) {
      std::fprintf(stderr, "[vask] hd icons: bad line in %s\n", manifest.c_str());
      continue;
    }
    gba::HdTileImage image;
    const fs::path path = folder / item.name;
    if (!readImage(path, image)) {
      std::fprintf(stderr, "[vask] hd icons: cannot read %s\n", path.c_str());
      continue;
    }
    image.tile_columns = item.columns;
    image.tile_rows = item.rows;
    image.tiles = std::move(item.tiles);
    images.push_back(std::move(image));
  }
}

void hdIconsActivateIn(const fs::path& programFolder) {
  const int resolution = resolutionOption();
  std::vector<gba::HdTileImage> images = loadAllPacks(programFolder);
  std::fprintf(stderr, "[vask] hd icons: %zu images, internal resolution %dx\n", images.size(),
               resolution);
  // Without images the registry and the internal resolution stay as they were.
  if (images.empty()) return;
  gba::hd_tiles_set(std::move(images));
  gba_mod_set_internal_resolution(static_cast<uint32_t>(resolution));
}

void hdIconsActivated() {
  hdIconsActivateIn(executableFolder());
}

void hdIconsReset() {
  gba::hd_tiles_set({});
}

void hdIconsRegister(velantric::RunOptions& options) {
  gba_mod_register_activation_plugin("vask.pc.hd-icons", &hdIconsActivated);
  gba_mod_register_reset_callback(&hdIconsReset);
  options.hd_affine_policy = &noAffineLayers;
}

}  // namespace vask
