/*
 * Checks the PNG and BMP writers and the frame dump series from the outside: written pictures are
 * decoded again by small readers kept here and compared with the source pixels. test_picture
 * supplies the input, decode_png and decode_bmp turn file bytes back into top-down RGB rows, and
 * the byte-order helpers read their header fields. The series tests step through frame numbers
 * with one settings object, which also carries the count of frames written, and then look at the
 * return values and at the files left in a scratch folder.
 */
#include "session/frame_dump.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "session_test_util.h"

namespace {

using session_test::read_bytes;
using session_test::scratch_dir;

uint32_t be32(const uint8_t* p) {
  // Each byte is widened before its shift: a plain uint8_t promotes to signed int, and 0x80 or
  // more shifted by 24 would reach the sign bit.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A picture whose every byte depends on its position.
std::vector<uint8_t> test_picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 3);
  // The factor 7 makes neighbouring bytes differ, and i / 251 breaks the period of 256 it would
  // otherwise have: byte 0 is 0 while byte 256 is 1793 mod 256 = 1. Swapped channels or shifted
  // rows therefore show up in a comparison.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return px;
}

// Reads back what write_png produces: checks every chunk CRC, the zlib
// header, the stored blocks and the Adler-32, and returns the pixels.
struct DecodedPng {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::vector<std::string> chunk_types;
  int stored_blocks = 0;
  int final_blocks = 0;
  // True when exactly the four Adler-32 bytes follow the block marked final, so nothing trails it.
  bool last_block_final = false;
};

DecodedPng decode_png(const std::vector<uint8_t>& file) {
  DecodedPng out;
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  // The checks are EXPECT, not ASSERT, because gtest's fatal macros need a function returning
  // void. Decoding goes on after a failure.
  EXPECT_GE(file.size(), 8u);
  EXPECT_EQ(std::memcmp(file.data(), kSignature, 8), 0);
  std::vector<uint8_t> idat;
  size_t at = 8;
  // 12 is the smallest chunk: 4 bytes of length, 4 of type and 4 of CRC around no data.
  while (at + 12 <= file.size()) {
    const uint32_t len = be32(&file[at]);
    const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    EXPECT_LE(at + 12 + len, file.size());
    // The CRC covers the type and the data but not the length field, hence 4 + len bytes from the
    // type onwards.
    const uint32_t crc = gba::crc32(&file[at + 4], 4 + len);
    EXPECT_EQ(be32(&file[at + 8 + len]), crc) << type;
    out.chunk_types.push_back(type);
    if (type == "IHDR") {
      out.width = be32(&file[at + 8]);
      out.height = be32(&file[at + 12]);
      // Bit depth 8, colour type 2 (RGB), then default compression and filter methods and no
      // interlacing.
      EXPECT_EQ(std::vector<uint8_t>(&file[at + 16], &file[at + 21]),
                (std::vector<uint8_t>{8, 2, 0, 0, 0}));
    } else if (type == "IDAT") {
      idat.insert(idat.end(), &file[at + 8], &file[at + 8 + len]);
    }
    at += 12 + len;
  }
  EXPECT_EQ(at, file.size());
  EXPECT_GE(idat.size(), 2u + 5u + 4u);
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0x01);
  std::vector<uint8_t> raw;
  size_t p = 2;
  for (;;) {
    const uint8_t header = idat[p];
    const uint16_t len = le16(&idat[p + 1]);
    // The length is stored a second time as its complement. The cast drops the upper bits that ~
    // sets after promotion to int.
    EXPECT_EQ(static_cast<uint16_t>(~le16(&idat[p + 3])), len);
    raw.insert(raw.end(), &idat[p + 5], &idat[p + 5] + len);
    p += 5 + len;
    ++out.stored_blocks;
    if (header & 1) {
      ++out.final_blocks;
      out.last_block_final = p + 4 == idat.size();
      break;
    }
  }
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(be32(&idat[p]), (b << 16) | a);
  const size_t row = size_t{out.width} * 3;
  EXPECT_EQ(raw.size(), (row + 1) * out.height);
  // The size is tested again in the loop condition because the EXPECT above does not stop the
  // function, and a short raw would be indexed past its end.
  for (uint32_t y = 0; y < out.height && raw.size() == (row + 1) * out.height; ++y) {
    EXPECT_EQ(raw[y * (row + 1)], 0) << "filter byte of row " << y;
    out.pixels.insert(out.pixels.end(), &raw[y * (row + 1) + 1], &raw[y * (row + 1) + 1] + row);
  }
  return out;
}

TEST(PngWriter, RoundTripsPicturesOfSeveralSizes) {
  struct Case {
    uint32_t w, h;
    // A stored block holds at most 65,535 bytes. 400x160 needs (1200 + 1) * 160 = 192,160 bytes,
    // so three blocks.
    int blocks;  // stored blocks expected
  };
  // 240x160: 115,360 bytes of image data, two blocks; 1x1 and empty: one.
  const Case cases[] = {{240, 160, 2}, {1, 1, 1}, {400, 160, 3}, {0, 0, 1}, {7, 3, 1}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = test_picture(c.w, c.h);
    const DecodedPng png = decode_png(velantric::encode_png(px.data(), c.w, c.h));
    EXPECT_EQ(png.width, c.w);
    EXPECT_EQ(png.height, c.h);
    EXPECT_EQ(png.pixels, px) << c.w << "x" << c.h;
    EXPECT_EQ(png.stored_blocks, c.blocks) << c.w << "x" << c.h;
    EXPECT_EQ(png.final_blocks, 1);
    EXPECT_TRUE(png.last_block_final);
    EXPECT_EQ(png.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  }
}

TEST(PngWriter, NativeFrameFileHasTheDocumentedSize) {
  const auto dir = scratch_dir();
  const std::vector<uint8_t> px = test_picture(240, 160);
  ASSERT_TRUE(velantric::write_png((dir / "f.png").string(), px.data(), 240, 160));
  // 8 signature + 25 IHDR + 12 IDAT framing + 2 zlib header + 2 * 5 block headers + 115,360 data +
  // 4 Adler-32 + 12 IEND = 115,433.
  EXPECT_EQ(read_bytes(dir / "f.png").size(), 115433u);
  EXPECT_FALSE(velantric::write_png((dir / "missing" / "f.png").string(), px.data(), 240, 160));
}

// Reads a 24-bit BMP back into top-down RGB rows.
std::vector<uint8_t> decode_bmp(const std::vector<uint8_t>& file, uint32_t* w, uint32_t* h) {
  EXPECT_GE(file.size(), 54u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  *w = le32(&file[18]);
  *h = le32(&file[22]);
  // Rows are padded to a multiple of four bytes: width 1 gives (3 + 3) / 4 * 4 = 4, and width 240
  // stays at 720.
  const uint32_t row_size = (*w * 3 + 3) / 4 * 4;
  EXPECT_EQ(le32(&file[2]), file.size());
  EXPECT_EQ(le32(&file[10]), 54u);
  EXPECT_EQ(le32(&file[14]), 40u);
  EXPECT_EQ(le16(&file[26]), 1);
  EXPECT_EQ(le16(&file[28]), 24);
  EXPECT_EQ(le32(&file[34]), row_size * *h);
  EXPECT_EQ(le32(&file[38]), 2835u);
  EXPECT_EQ(file.size(), 54u + size_t{row_size} * *h);
  std::vector<uint8_t> px;
  for (uint32_t y = 0; y < *h; ++y) {
    // The file stores the bottom row first, so picture row 0 is read from file row h - 1.
    const uint8_t* row = &file[54 + size_t{*h - 1 - y} * row_size];
    for (uint32_t x = 0; x < *w; ++x) {
      // BMP keeps the channels as blue, green, red; reading offsets 2, 1, 0 restores RGB.
      px.push_back(row[x * 3 + 2]);
      px.push_back(row[x * 3 + 1]);
      px.push_back(row[x * 3]);
    }
    for (uint32_t pad = *w * 3; pad < row_size; ++pad) EXPECT_EQ(row[pad], 0);
  }
  return px;
}

TEST(BmpWriter, RoundTripsWithBottomUpPaddedRows) {
  const auto dir = scratch_dir();
  struct Case {
    uint32_t w, h;
    size_t file_size;
  };
  // Width 1: 3 pixel bytes and one pad byte per row.
  const Case cases[] = {{1, 2, 54 + 8}, {2, 3, 54 + 24}, {240, 160, 54 + 115200}, {3, 1, 54 + 12}};
  for (const Case& c : cases) {
    const std::vector<uint8_t> px = test_picture(c.w, c.h);
    // All cases write to the same path. The last one shrinks the file from 115,254 to 66 bytes, so
    // its size check also shows that old content is replaced.
    const auto path = dir / "f.bmp";
    ASSERT_TRUE(velantric::write_bmp(path.string(), px.data(), c.w, c.h));
    const std::vector<uint8_t> file = read_bytes(path);
    EXPECT_EQ(file.size(), c.file_size);
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decode_bmp(file, &w, &h), px) << c.w << "x" << c.h;
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  EXPECT_FALSE(velantric::write_bmp((dir / "missing" / "f.bmp").string(), nullptr, 0, 0));
}

TEST(FrameDumpSeries, SettingsFromTheEnvironment) {
  std::map<std::string, std::string> env = {{"VELANTRIC_FRAMEDUMP_DIR", "/x"},
                                            {"VELANTRIC_FRAMEDUMP_START", "0x100"},
                                            {"VELANTRIC_FRAMEDUMP_COUNT", "5"}};
  // Stands in for getenv: an unset name gives null. The pointer is into the map, so it holds only
  // until that entry changes.
  auto lookup = [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
  velantric::FrameDumpSettings s = velantric::read_frame_dump_settings(lookup);
  EXPECT_EQ(s.folder, "/x");
  // The prefix chooses the base: 0x100 is 256, and further down 010 is read as octal 8.
  EXPECT_EQ(s.first_frame, 256u);
  EXPECT_EQ(s.count, 5);
  env["VELANTRIC_FRAMEDUMP_START"] = "010";
  EXPECT_EQ(velantric::read_frame_dump_settings(lookup).first_frame, 8u);
  env.clear();
  s = velantric::read_frame_dump_settings(lookup);
  EXPECT_TRUE(s.folder.empty());
  EXPECT_EQ(s.first_frame, 0u);
  EXPECT_EQ(s.count, 200);
}

TEST(FrameDumpSeries, WritesFromTheFirstFrameUntilTheCountThenAsksToQuit) {
  const auto dir = scratch_dir();
  const std::vector<uint8_t> px = test_picture(240, 160);
  velantric::FrameDumpSettings s;
  s.folder = dir.string();
  s.first_frame = 10;
  s.count = 3;
  std::vector<uint64_t> quit_at;
  for (uint64_t f = 0; f < 20; ++f) {
    // The step returns true only for the frame that completes the count: start 10 and count 3
    // write 10, 11 and 12, so the answer is yes at 12 and no again from 13 on.
    if (velantric::frame_dump_series_step(s, f, px.data(), 240, 160)) quit_at.push_back(f);
  }
  EXPECT_EQ(quit_at, (std::vector<uint64_t>{12}));
  EXPECT_EQ(s.written, 3);
  for (const char* name : {"f_000010.png", "f_000011.png", "f_000012.png"}) {
    EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "f_000013.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "f_000009.png"));
}

TEST(FrameDumpSeries, CountZeroWritesNothingAndNeverQuits) {
  const auto dir = scratch_dir();
  const std::vector<uint8_t> px = test_picture(240, 160);
  velantric::FrameDumpSettings s;
  s.folder = dir.string();
  // The folder is set, so the zero count alone must hold back the files.
  s.count = 0;
  for (uint64_t f = 0; f < 5; ++f)
    EXPECT_FALSE(velantric::frame_dump_series_step(s, f, px.data(), 240, 160));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
