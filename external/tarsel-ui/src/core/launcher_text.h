// Small text helpers the launcher's parts share.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

// `text` without white space at either end.
inline std::string launcher_trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// `text` with A..Z as a..z.
inline std::string launcher_lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The name of a section header line "[name]" (to the end without "]").
inline std::string launcher_header_name(const std::string& line) {
  const size_t close = line.find(']');
  return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

// A file's lines as the readers see them: at most `piece` characters each
// (a longer line reads as several).
inline void launcher_for_each_piece(const std::vector<std::string>& lines, size_t piece, auto&& visit) {
  for (const std::string& line : lines)
    for (size_t at = 0; at < line.size(); at += piece) visit(line.substr(at, piece));
}

// Copies at most size - 1 bytes of `text` (null = empty) into `out` and
// terminates it.
void launcher_copy_text(char* out, size_t size, const char* text);
