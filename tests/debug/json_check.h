// Checks for the debug server's replies: one JSON object, valid UTF-8
// throughout. Shared by the dispatcher tests and the transport's
// robustness tests.
#pragma once

#include <iconv.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>

namespace debug_test {

// Whether `s` is well-formed UTF-8, as the C library's converter decides.
inline bool valid_utf8(const std::string& s) {
  iconv_t to_wide = iconv_open("UTF-32LE", "UTF-8");
  // Without a converter nothing can be checked, so the answer is false rather than a silent pass.
  if (to_wide == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = s;
  // One input byte gives at most one code point of four bytes, so the output cannot run out of
  // room; the extra four keep the buffer non-empty.
  std::string out(s.size() * 4 + 4, '\0');
  char* from = in.data();
  size_t left = in.size();
  char* into = out.data();
  size_t room = out.size();
  // A sequence cut off at the end makes iconv fail as well.
  const bool ok = iconv(to_wide, &from, &left, &into, &room) != static_cast<size_t>(-1) && left == 0;
  iconv_close(to_wide);
  return ok;
}

// Every reply is one JSON object on one line, whatever the request.
inline bool valid_json_object(const std::string& s) {
  if (!valid_utf8(s)) return false;
  // The lambdas share this cursor. Each one that succeeds leaves it just past what it read; after
  // a failure the whole check ends.
  size_t i = 0;
  // Declared before container, which calls it for nested values, and assigned further down.
  std::function<bool()> value;
  // Only spaces may separate tokens, so a tab or line feed between them fails.
  auto ws = [&] {
    while (i < s.size() && s[i] == ' ') ++i;
  };
  auto string = [&] {
    if (i >= s.size() || s[i] != '"') return false;
    for (++i; i < s.size(); ++i) {
      const auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x20) return false;
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\') {
        if (++i >= s.size()) return false;
        if (s[i] == 'u') {
          // The cursor is on the u, so the fourth digit is at i + 4 and must exist.
          if (i + 4 >= s.size()) return false;
          for (int k = 1; k <= 4; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s[i + k]))) return false;
          }
          i += 4;
        } else if (std::strchr("\"\\/bfnrt", s[i]) == nullptr) {
          return false;
        }
      }
    }
    return false;
  };
  auto container = [&](char open, char close, bool keyed) {
    if (s[i] != open) return false;
    ++i;
    ws();
    if (i < s.size() && s[i] == close) return ++i, true;
    for (;;) {
      ws();
      if (keyed) {
        if (!string()) return false;
        ws();
        if (i >= s.size() || s[i++] != ':') return false;
      }
      ws();
      if (!value()) return false;
      ws();
      if (i >= s.size()) return false;
      if (s[i] == close) return ++i, true;
      // After a comma a value or key must follow: in [1,] the next read meets the bracket and
      // fails.
      if (s[i++] != ',') return false;
    }
  };
  value = [&]() -> bool {
    if (i >= s.size()) return false;
    const char c = s[i];
    if (c == '{') return container('{', '}', true);
    if (c == '[') return container('[', ']', false);
    if (c == '"') return string();
    for (const char* word : {"true", "false", "null"}) {
      if (s.compare(i, std::strlen(word), word) == 0) return i += std::strlen(word), true;
    }
    const size_t start = i;
    if (s[i] == '-') ++i;
    while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
    return i > start;
  };
  if (s.empty() || s[0] != '{') return false;
  // Text after the object fails: {}{} stops the cursor at 2 of 4.
  return value() && i == s.size();
}

}  // namespace debug_test
