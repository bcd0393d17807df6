// The wizard's status line (see launcher_setup_text.h).
#include "ui/launcher_setup_text.h"

namespace {

constexpr size_t kStatusBuffer = 260;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// The largest character boundary at or below `n`.
size_t boundary_at_or_below(const std::string& text, size_t n) {
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace

std::string setup_status_text(const char* status, FitsTwoLines fits, void* context) {
  std::string text = status != nullptr && status[0] != '\0' ? status : "Working\xE2\x80\xA6";
  if (text.size() > kStatusBuffer - 1) text.resize(boundary_at_or_below(text, kStatusBuffer - 1));
  if (fits(text.c_str(), context)) return text;
  // Halving: the longest prefix whose cut form still fits.
  size_t lo = 0, hi = text.size();
  while (lo < hi) {
    const size_t mid = boundary_at_or_below(text, (lo + hi + 1) / 2);
    if (mid <= lo) break;
    const std::string candidate = text.substr(0, mid) + kEllipsis;
    if (candidate.size() < kStatusBuffer && fits(candidate.c_str(), context))
      lo = mid;
    else
      hi = mid - 1;
  }
  lo = boundary_at_or_below(text, lo);
  return text.substr(0, lo) + kEllipsis;
}
