// Whole-file reads for the images and data files the session loads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gba/regular_file.h"

namespace velantric {

// Reads the whole file in binary mode. On failure returns an empty vector and,
// when `error` is not null, stores "open failed: <path>", "not a regular file:
// <path>" (a FIFO, device or socket, refused without blocking), "ftell failed:
// <path>" or "short read: <path>". An empty file gives an empty vector and
// leaves `error` untouched.
std::vector<uint8_t> read_file(const std::string& path, std::string* error);

// Lines of a text file as an editor shows them (gba/regular_file.h).
using gba::split_text_lines;

}  // namespace velantric
