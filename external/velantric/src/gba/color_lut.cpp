/*
 * Builds a table that turns each 15-bit colour into three output bytes, then runs whole frames
 * through it. The constructor picks one of two fills: a colorimetric model, which goes through XYZ
 * from the screen's primaries to the display's, or a fixed mixing formula for the classic kind.
 * The raw kind builds no table, and mapping then just copies. Fill and lookup must agree on the
 * index layout: red in the low five bits, then green, then blue.
 */
#include "gba/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velantric::runtime {
namespace {

// CIE xy chromaticities of red, green and blue; each y is used as a divisor and must not be zero.
struct Primaries {
  double rx, ry, gx, gy, bx, by;
};

constexpr double kWhiteX = 0.3127;
constexpr double kWhiteY = 0.329;

constexpr Primaries kLcdPrimaries = {0.4925, 0.31, 0.315, 0.4825, 0.1625, 0.1925};
constexpr Primaries kBacklitPrimaries = {0.6191, 0.3454, 0.3269, 0.6003, 0.1436, 0.0893};
constexpr Primaries kSrgbPrimaries = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
constexpr Primaries kDisplayP3Primaries = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};

using Mat3 = double[3][3];

// Adjugate divided by the determinant. The matrix must be non-singular, and out must not be the
// same array as m, which is still read while out is written.
void invert(const Mat3 m, Mat3 out) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  const double inv = 1.0 / det;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) * inv;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * inv;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * inv;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) * inv;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * inv;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * inv;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) * inv;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * inv;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * inv;
}

// RGB-to-XYZ matrix of a set of primaries with the D65 white point (Y = 1).
void rgb_to_xyz(const Primaries& p, Mat3 out) {
  const double xs[3] = {p.rx, p.gx, p.bx};
  const double ys[3] = {p.ry, p.gy, p.by};
  Mat3 m;
  // Each column is one primary's XYZ scaled to Y = 1, with z taken as 1 - x - y.
  for (int c = 0; c < 3; ++c) {
    m[0][c] = xs[c] / ys[c];
    m[1][c] = 1.0;
    m[2][c] = (1.0 - xs[c] - ys[c]) / ys[c];
  }
  const double white[3] = {kWhiteX / kWhiteY, 1.0, (1.0 - kWhiteX - kWhiteY) / kWhiteY};
  Mat3 inv;
  invert(m, inv);
  // Solves for the amount of each primary that makes full red, green and blue add up to the white
  // point.
  double scale[3];
  for (int r = 0; r < 3; ++r)
    scale[r] = inv[r][0] * white[0] + inv[r][1] * white[1] + inv[r][2] * white[2];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = m[r][c] * scale[c];
}

void multiply(const Mat3 a, const Mat3 b, Mat3 out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// Adding 0.5 rounds to nearest; the clamp keeps the result in a byte, as 1.0 gives 255.5 and
// truncates to 255.
uint8_t to_byte(double v) { return static_cast<uint8_t>(clamp01(v) * 255.0 + 0.5); }

double srgb_encode(double c) {
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

void fill_screen_model(uint8_t* table, const ColorSettings& settings) {
  const bool backlit = settings.kind == ScreenKind::kBacklit;
  double darkness = settings.darkness;
  // Negative means the default: unlit gets 0.7, so an exponent of 2.2 + 1.6 * 0.7 = 3.32, and
  // frontlit 0.15, so 2.44. Backlit ignores darkness.
  if (darkness < 0) darkness = settings.kind == ScreenKind::kUnlit ? 0.7 : 0.15;
  darkness = clamp01(darkness);
  const double exponent = backlit ? 2.2 : 2.2 + 1.6 * darkness;
  const double gain = backlit ? 0.935 : 0.91;
  const double lift = backlit ? 0.002 : settings.kind == ScreenKind::kUnlit ? 0.055 : 0.03;

  Mat3 screen, output, output_inv, n;
  rgb_to_xyz(backlit ? kBacklitPrimaries : kLcdPrimaries, screen);
  rgb_to_xyz(settings.output_gamut == 1 ? kDisplayP3Primaries : kSrgbPrimaries, output);
  invert(output, output_inv);
  // Both matrices share one white point, so equal screen channels stay equal in the output and
  // greys remain neutral.
  multiply(output_inv, screen, n);

  double linear[32];
  for (int v = 0; v < 32; ++v) linear[v] = std::min(1.0, std::pow(v / 31.0, exponent) * gain);

  for (uint32_t i = 0; i < ColorLut::kEntries; ++i) {
    const double in[3] = {linear[i & 31], linear[(i >> 5) & 31], linear[i >> 10]};
    for (int r = 0; r < 3; ++r) {
      const double out = clamp01(n[r][0] * in[0] + n[r][1] * in[1] + n[r][2] * in[2]);
      // The lift is added in linear light before encoding, so black is not zero: on unlit, 0.055
      // encodes to about 0.26, byte 66.
      table[i * 3 + r] = to_byte(srgb_encode(out * (1.0 - lift) + lift));
    }
  }
}

void fill_classic(uint8_t* table) {
  double curve[32];
  for (int v = 0; v < 32; ++v) curve[v] = std::pow(v / 31.0, 4.0);
  const double gamma = 1.0 / 2.2;
  const double scale = 255.0 / 280.0;
  for (uint32_t i = 0; i < ColorLut::kEntries; ++i) {
    const double r = curve[i & 31], g = curve[(i >> 5) & 31], b = curve[i >> 10];
    // Row weights may sum above 255, so white exceeds 1.0 before scaling; it ends as 252, 238,
    // 242.
    const double out[3] = {std::pow((255 * r + 50 * g) / 255.0, gamma),
                           std::pow((10 * r + 230 * g + 30 * b) / 255.0, gamma),
                           std::pow((50 * r + 10 * g + 220 * b) / 255.0, gamma)};
    for (int c = 0; c < 3; ++c) table[i * 3 + c] = to_byte(out[c] * scale);
  }
}

}  // namespace

bool screen_kind_from_name(std::string_view name, ScreenKind& kind) {
  // The order must match the ScreenKind values, since the position is cast to the kind. An unknown
  // name leaves kind untouched.
  static constexpr std::string_view kNames[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
  for (int i = 0; i < 5; ++i) {
    if (name == kNames[i]) {
      kind = static_cast<ScreenKind>(i);
      return true;
    }
  }
  return false;
}

ColorLut::ColorLut(const ColorSettings& settings) {
  if (settings.kind == ScreenKind::kRaw) {
    identity = true;
    return;
  }
  table = std::make_unique<uint8_t[]>(kEntries * 3);  // value-initialised: zero
  if (settings.kind == ScreenKind::kClassic) {
    fill_classic(table.get());
  } else {
    fill_screen_model(table.get(), settings);
  }
}

void ColorLut::map_rgb888(const uint8_t* src, uint8_t* dst, int width, int height) const {
  // Must precede the casts, which would turn a negative size into a huge count.
  if (width <= 0 || height <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (!table) {
    if (src != dst) std::memmove(dst, src, pixels * 3);
    return;
  }
  const uint8_t* lut = table.get();
  for (size_t p = 0; p < pixels; ++p) {
    // The index is complete before dst is written, which makes in-place mapping work.
    const uint32_t index =
        (src[0] >> 3) | (static_cast<uint32_t>(src[1] >> 3) << 5) | (static_cast<uint32_t>(src[2] >> 3) << 10);
    const uint8_t* e = lut + index * 3;
    dst[0] = e[0];
    dst[1] = e[1];
    dst[2] = e[2];
    src += 3;
    dst += 3;
  }
}

}  // namespace velantric::runtime
