/*
 * Turns setting texts into numbers, and combines the two vsync switches. The inset and size
 * parsers step through the text with whole_int, which moves their cursor past each number so they
 * can check the separator. Results are stored only once a text is accepted, so callers keep their
 * defaults on failure.
 */
#include "host/host_env.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "gba/env_switch.h"

namespace velantric {

namespace {

// One whole decimal int32 starting at `text`; `end` is left after it.
bool whole_int(const char* text, const char** end, int32_t* out) {
  // strtoll would skip leading blanks by itself, so "1, 2,3,4" has to be refused here.
  if (*text == '\0' || *text == ' ' || *text == '\t') return false;
  char* stop = nullptr;
  // strtoll sets errno on overflow but does not clear it on success.
  errno = 0;
  const long long v = std::strtoll(text, &stop, 10);
  if (stop == text || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *out = static_cast<int32_t>(v);
  *end = stop;
  return true;
}

}  // namespace

bool parse_safe_insets(const char* text, OverlayInsets* out) {
  if (text == nullptr) return false;
  int32_t v[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (!whole_int(p, &p, &v[i])) return false;
    if (i < 3) {
      if (*p != ',') return false;
      ++p;
    }
  }
  if (*p != '\0') return false;
  out->left = v[0] < 0 ? 0 : v[0];
  out->top = v[1] < 0 ? 0 : v[1];
  out->right = v[2] < 0 ? 0 : v[2];
  out->bottom = v[3] < 0 ? 0 : v[3];
  return true;
}

bool parse_forced_drawable(const char* text, int* width, int* height) {
  if (text == nullptr) return false;
  int32_t w = 0;
  int32_t h = 0;
  const char* p = text;
  if (!whole_int(p, &p, &w) || *p != 'x') return false;
  ++p;
  if (!whole_int(p, &p, &h) || *p != '\0') return false;
  if (w < 1 || h < 1) return false;
  *width = w;
  *height = h;
  return true;
}

bool parse_touch_dpi(const char* text, float* dpi) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const float v = std::strtof(text, &end);
  // strtof also reads "inf" and "nan", hence the finite check.
  if (end == text || !std::isfinite(v) || v < 40.0f) return false;
  *dpi = v;
  return true;
}

bool vsync_wanted(const char* vsync, const char* no_vsync) {
  return switch_text_on(vsync) && !switch_text_on(no_vsync);
}

}  // namespace velantric
