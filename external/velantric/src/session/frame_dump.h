// Pictures of the game on disk: a numbered PNG series while the game plays
// (VELANTRIC_FRAMEDUMP_DIR) and one picture of the last frame at the end of a
// run. Two small writers of our own, with no image library: an uncompressed
// PNG (stored deflate blocks) and a 24-bit BMP.
//
// Pixels are 8-bit RGB triples, rows top to bottom, stride = width * 3.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velantric {

// The whole PNG or BMP file in memory.
std::vector<uint8_t> encode_png(const uint8_t* pixels, uint32_t width, uint32_t height);
std::vector<uint8_t> encode_bmp(const uint8_t* pixels, uint32_t width, uint32_t height);
// True when the file was fully written, through the safe replacement (an
// exclusive temporary moved over `path`; a link is followed and the old
// file's mode kept; a folder, FIFO or device at `path` is refused and left
// alone). On failure `error` (when non-null) names the file and the reason.
bool write_png(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               std::string* error = nullptr);
bool write_bmp(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height,
               std::string* error = nullptr);

// The series settings, read once per session.
struct FrameDumpSettings {
  std::string folder;  // empty: no series
  uint64_t first_frame = 0;
  int32_t count = 200;
  int32_t written = 0;
};

// VELANTRIC_FRAMEDUMP_DIR, _START (decimal, 0x hexadecimal or leading-0
// octal) and _COUNT (decimal). `lookup` returns null for an unset variable.
FrameDumpSettings read_frame_dump_settings(const std::function<const char*(const char*)>& lookup);

// One frame of the series: writes "<folder>/f_<frame, 6 digits>.png" when
// due and returns true when the series has reached its count with it (the
// session then quits). Write failures are not reported.
bool frame_dump_series_step(FrameDumpSettings& settings, uint64_t frame, const uint8_t* pixels,
                            uint32_t width, uint32_t height);

}  // namespace velantric
