/*
 * Turns RGB pixel buffers into complete PNG or BMP files in memory and stores both kinds through
 * one shared writer. The PNG path wraps an uncompressed zlib stream in length-tagged, checksummed
 * chunks; the BMP path puts reordered rows behind a fixed 54-byte header. The numbered series
 * takes its settings from a lookup function and is then advanced one frame per call, with the
 * written counter in those settings as its progress.
 */
#include "session/frame_dump.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "debug/file_replace.h"
#include "gba/digest.h"

namespace velantric {

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// The length field counts the data alone, while the CRC covers type and data. The type's position
// is kept as an index because the inserts may reallocate the buffer and would invalidate a
// pointer.
void put_chunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  const size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, gba::crc32(out.data() + type_at, 4 + data.size()));
}

}  // namespace

std::vector<uint8_t> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

  std::vector<uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  // Eight bits per channel, colour type 2 (RGB), then zero for deflate, standard filtering and no
  // interlacing.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);

  const size_t row = size_t{width} * 3;
  std::vector<uint8_t> raw;
  // Each row gains one filter byte: 240 x 160 pixels give (720 + 1) * 160 = 115360 bytes.
  raw.reserve((row + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels + y * row, pixels + (y + 1) * row);
  }

  std::vector<uint8_t> z = {0x78, 0x01};
  z.reserve(raw.size() + raw.size() / 65535 * 5 + 16);
  size_t at = 0;
  // A stored block holds at most 65535 bytes, so 115360 bytes become blocks of 65535 and 49825.
  // The test sits at the end so that an empty picture still gets the final block deflate requires.
  do {
    const size_t len = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + len == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(len));
    z.push_back(static_cast<uint8_t>(len >> 8));
    // The length is repeated as its one's complement, low byte first, which decoders compare with
    // the first copy.
    z.push_back(static_cast<uint8_t>(~len));
    z.push_back(static_cast<uint8_t>(~len >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, filter bytes included. It is stored big-endian, unlike the
  // block lengths above.
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521u;
    b = (b + a) % 65521u;
  }
  put_be32(z, (b << 16) | a);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> encode_bmp(const uint8_t* pixels, uint32_t width, uint32_t height) {
  // Rows are padded to a multiple of four bytes: a width of 241 needs 723 bytes and takes 724.
  const uint32_t row_size = (width * 3 + 3) & ~3u;
  const uint32_t image_size = row_size * height;
  uint8_t header[54] = {};
  auto le16 = [&](size_t at, uint32_t v) {
    header[at] = static_cast<uint8_t>(v);
    header[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto le32 = [&](size_t at, uint32_t v) {
    le16(at, v & 0xFFFF);
    le16(at + 2, v >> 16);
  };
  header[0] = 'B';
  header[1] = 'M';
  le32(2, image_size + 54);
  // Pixel data starts after the 14-byte file header and the 40-byte info header.
  le32(10, 54);
  le32(14, 40);
  le32(18, width);
  le32(22, height);
  le16(26, 1);
  le16(28, 24);
  le32(34, image_size);
  le32(38, 2835);
  le32(42, 2835);
  std::vector<uint8_t> out(header, header + sizeof header);
  out.reserve(sizeof header + image_size);
  std::vector<uint8_t> line(row_size, 0);
  // A positive height means bottom-up rows, so the last row goes first. The test happens before
  // the decrement, which ends the unsigned loop after row 0.
  for (uint32_t y = height; y-- > 0;) {
    const uint8_t* src = pixels + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      // BMP stores blue, green, red. The padding at the end of the line keeps its initial zeros.
      line[x * 3] = src[x * 3 + 2];
      line[x * 3 + 1] = src[x * 3 + 1];
      line[x * 3 + 2] = src[x * 3];
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

namespace {

// Writes the whole picture file through the safe replacement: a folder,
// FIFO or device at `path` is refused (and left alone), a link is followed.
bool write_picture(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return debug::write_file_replacing(path, contents, error);
}

}  // namespace

bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               std::string* error) {
  return write_picture(path, encode_png(pixels, width, height), error);
}

bool write_bmp(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               std::string* error) {
  return write_picture(path, encode_bmp(pixels, width, height), error);
}

FrameDumpSettings read_frame_dump_settings(const std::function<const char*(const char*)>& lookup) {
  FrameDumpSettings settings;
  if (const char* dir = lookup("VELANTRIC_FRAMEDUMP_DIR")) settings.folder = dir;
  if (const char* start = lookup("VELANTRIC_FRAMEDUMP_START")) {
    settings.first_frame = std::strtoull(start, nullptr, 0);
  }
  if (const char* count = lookup("VELANTRIC_FRAMEDUMP_COUNT")) {
    // Text without digits parses as 0, and a count of 0 makes the series step return before
    // writing.
    settings.count = static_cast<int32_t>(std::strtol(count, nullptr, 10));
  }
  return settings;
}

bool frame_dump_series_step(FrameDumpSettings& settings, uint64_t frame, const uint8_t* pixels,
                            uint32_t width, uint32_t height) {
  if (settings.folder.empty() || frame < settings.first_frame ||
      settings.written >= settings.count) {
    return false;
  }
  char name[64];
  // Six digits is a minimum width: frame 42 gives f_000042.png, frame 1234567 gives f_1234567.png.
  std::snprintf(name, sizeof name, "/f_%06llu.png", static_cast<unsigned long long>(frame));
  write_png(settings.folder + name, pixels, width, height);
  // Counts attempts, whether or not the write succeeded, so the series ends after a fixed number
  // of due frames.
  ++settings.written;
  return settings.written >= settings.count;
}

}  // namespace velantric
