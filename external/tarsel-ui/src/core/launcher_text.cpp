/*
 * Bounded text copy; strnlen reads no more than size - 1 bytes of the source.
 */
#include "core/launcher_text.h"

#include <cstring>

void launcher_copy_text(char* out, size_t size, const char* text) {
  if (out == nullptr || size == 0) return;
  if (text == nullptr) text = "";
  const size_t n = strnlen(text, size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
}
