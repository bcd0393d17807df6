// Whole-file reads for the images and data files the session loads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velantric {

// Reads the whole file in binary mode. On failure returns an empty vector and,
// when `error` is not null, stores "open failed: <path>", "not a regular file:
// <path>" (a FIFO, device or socket, refused without blocking), "ftell failed:
// <path>" or "short read: <path>". An empty file gives an empty vector and
// leaves `error` untouched.
std::vector<uint8_t> read_file(const std::string& path, std::string* error);

// Splits a text file's contents into lines as an editor shows them: a leading
// UTF-8 byte-order mark is skipped, "\r\n" and "\n" both end a line, and a
// final line without a line end still counts.
std::vector<std::string> split_text_lines(std::string_view text);

}  // namespace velantric
