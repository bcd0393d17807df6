/*
 * Formats into a 512-byte stack buffer and, when the text does not fit, again into a heap buffer
 * of the length the first pass reported.
 */
#include "gba/append_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace velantric {

void appendf(std::string& out, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  // The first pass used up the argument list, so it is started again.
  va_start(args, format);
  const int m = std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  if (m >= 0) out.append(big.data(), static_cast<size_t>(m));
}

}  // namespace velantric
