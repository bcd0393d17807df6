/*
 * Builds a lookup table when a mode is activated, then replaces frame pixels with their table
 * entries. Activation picks the mode from the setting and fills g_table; a reset switches the mode
 * off and may activate it again from the environment. The decorator tests g_mode alone. The table
 * stays in memory after a reset, and an entry may be read only once an activation has filled it.
 */
#include "color_vision.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mods/gba_mod.h"
#include "mods/mod_runtime.h"
#include "pc_settings.h"

namespace vask {

namespace {

ColorVisionMode g_mode = kColorVisionOff;
std::vector<uint8_t> g_table;  // (r6 * 64 + g6) * 64 + b6, three bytes each

constexpr size_t kTableBytes = 64 * 64 * 64 * 3;

using Matrix = float[3][3];
// What a player with each deficiency sees, applied to (L, M, S).
constexpr Matrix kSimulate[3] = {
    {{0.0f, 2.02343988f, -2.52581f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.494206995f, 0.0f, 1.24827003f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {-0.395913005f, 0.801109016f, 0.0f}},
};
constexpr Matrix kRgbToLms = {{17.8824005f, 43.5161018f, 4.11934996f},
                              {3.45565009f, 27.1553993f, 3.86714005f},
                              {0.0299565997f, 0.184309006f, 1.46709001f}};
constexpr Matrix kLmsToRgb = {{0.0809444487f, -0.130504414f, 0.116721064f},
                              {-0.0102485335f, 0.0540193282f, -0.113614708f},
                              {-3.65296932e-4f, -0.00412161462f, 0.693511426f}};

struct Vec {
  float v[3];
};

Vec apply(const Matrix& m, const Vec& in) {
  Vec out{};
  for (int row = 0; row < 3; ++row) {
    out.v[row] = m[row][0] * in.v[0] + m[row][1] * in.v[1] + m[row][2] * in.v[2];
  }
  return out;
}

// Clamps before rounding, so 300 becomes 255.5 and truncates to 255 instead of overflowing the
// byte.
uint8_t stored(float value) {
  if (value < 0.0f) return 0;
  return static_cast<uint8_t>(std::min(value, 255.0f) + 0.5f);
}

void buildTable(ColorVisionMode mode) {
  g_table.resize(kTableBytes);
  // The matrices follow the mode numbers from kProtan = 1, so the mode must not be kColorVisionOff
  // here.
  const Matrix& simulate = kSimulate[mode - 1];
  uint8_t* out = g_table.data();
  for (int lr = 0; lr < 64; ++lr) {
    for (int lg = 0; lg < 64; ++lg) {
      for (int lb = 0; lb < 64; ++lb, out += 3) {
        const Vec rgb{{lr * 255.0f / 63.0f, lg * 255.0f / 63.0f, lb * 255.0f / 63.0f}};
        const Vec seen = apply(kLmsToRgb, apply(simulate, apply(kRgbToLms, rgb)));
        // The part of the colour the player loses. Red's loss is moved into the other two
        // channels: a loss of 100 adds 70 to green and to blue, on top of their own loss.
        const float eR = rgb.v[0] - seen.v[0];
        const float eG = rgb.v[1] - seen.v[1];
        const float eB = rgb.v[2] - seen.v[2];
        // Red is not corrected but still quantised: an input of 200 falls on level 50 and comes
        // back as 202.
        out[0] = stored(rgb.v[0]);
        out[1] = stored(rgb.v[1] + eG + 0.7f * eR);
        out[2] = stored(rgb.v[2] + eB + 0.7f * eR);
      }
    }
  }
}

}  // namespace

ColorVisionMode colorVisionModeNamed(const char* name) {
  if (name != nullptr && std::strcmp(name, "protan") == 0) return kProtan;
  if (name != nullptr && std::strcmp(name, "tritan") == 0) return kTritan;
  return kDeutan;
}

void colorVisionActivated() {
  g_mode = colorVisionModeNamed(pcSettingText("VASK_PC_COLOR_VISION", "color-vision", "type"));
  buildTable(g_mode);
}

void colorVisionReset() {
  g_mode = kColorVisionOff;
  if (std::getenv("VASK_PC_COLOR_VISION") != nullptr) colorVisionActivated();
}

void colorVisionRegister() {
  gba_mod_register_activation_plugin("vask.pc.color-vision", &colorVisionActivated);
  gba_mod_register_reset_callback(&colorVisionReset);
}

bool colorVisionActive() {
  return g_mode != kColorVisionOff;
}

ColorVisionMode colorVisionMode() {
  return g_mode;
}

const uint8_t* colorVisionEntry(uint8_t r, uint8_t g, uint8_t b) {
  // Drops the low two bits per channel and follows buildTable's loop order, blue fastest. (4, 8,
  // 12) becomes (1, 2, 3), entry (1 * 64 + 2) * 64 + 3 = 4227, at byte 12681.
  const size_t index = ((size_t{r} >> 2) * 64 + (size_t{g} >> 2)) * 64 + (size_t{b} >> 2);
  return g_table.data() + index * 3;
}

void colorVisionDecorate(const velantric::PresentFrame* frame) {
  if (g_mode == kColorVisionOff || frame == nullptr || frame->pixels == nullptr) return;
  for (uint32_t y = 0; y < frame->height; ++y) {
    uint8_t* p = frame->pixels + size_t{y} * frame->stride * 3;
    for (uint32_t x = 0; x < frame->width; ++x, p += 3) {
      const uint8_t* entry = colorVisionEntry(p[0], p[1], p[2]);
      p[0] = entry[0];
      p[1] = entry[1];
      p[2] = entry[2];
    }
  }
}

}  // namespace vask
