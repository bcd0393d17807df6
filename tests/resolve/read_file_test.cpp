/*
 * Checks reading a file into memory and cutting a text into lines. The read cases look at both the
 * returned bytes and the error text, because an empty result alone does not tell an empty file
 * from a failed read. The line cases set a text beside the lines expected from it.
 */
#include "host/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "temp_dir.h"

namespace {

TEST(ReadFile, ReadsWholeFilesAndReportsFailures) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<uint8_t> data(70000);
  // Mixing in the higher bits makes neighbouring 256-byte blocks differ (byte 0 is 0, byte 256 is
  // 1), so a misplaced block shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
  const std::string file = dir.write("image.bin", data);
  const std::string empty = dir.write("empty.bin", {});

  std::string error = "unchanged";
  EXPECT_EQ(velantric::read_file(file, &error), data);
  EXPECT_EQ(error, "unchanged");

  EXPECT_TRUE(velantric::read_file(empty, &error).empty());
  EXPECT_EQ(error, "unchanged");  // an empty file is not an error

  // A FIFO and a device are refused without blocking or reading a stream.
  const std::string fifo = dir.file("pipe.gba");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {fifo, "not a regular file: " + fifo},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {dir.file("missing.bin"), "open failed: " + dir.file("missing.bin")},
      {dir.path(), "open failed: " + dir.path()},  // a folder holds no bytes
  };
  for (const auto& f : failures) {
    // Cleared so that a message from the previous row cannot stand in for this one.
    error.clear();
    EXPECT_TRUE(velantric::read_file(f.path, &error).empty());
    EXPECT_EQ(error, f.error);
    // The error pointer is optional: null gives the same empty result.
    EXPECT_TRUE(velantric::read_file(f.path, nullptr).empty());
  }
}

}  // namespace

namespace {

TEST(SplitTextLines, EndsOfLinesAndTheByteOrderMark) {
  using Lines = std::vector<std::string>;
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"\xEF\xBB\xBF[rom]\n", {"[rom]"}},
      {"x\xEF\xBB\xBF\n", {"x\xEF\xBB\xBF"}},  // only a leading mark is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velantric::split_text_lines(c.text), c.lines) << c.text;
  }
}

}  // namespace
