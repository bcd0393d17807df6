// Whole-file reads for the images and data files the session loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velantric {

// Reads the whole file in binary mode. On failure returns an empty vector and,
// when `error` is not null, stores "open failed: <path>", "ftell failed:
// <path>" or "short read: <path>". An empty file gives an empty vector and
// leaves `error` untouched.
std::vector<uint8_t> read_file(const std::string& path, std::string* error);

}  // namespace velantric
