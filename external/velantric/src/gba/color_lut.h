// Maps presented RGB888 frames to the colours a given kind of console screen
// shows on a modern display, through a 32,768-entry table (one per 15-bit
// colour) built once per screen kind.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace velantric::runtime {

enum class ScreenKind : int32_t { kRaw = 0, kUnlit = 1, kFrontlit = 2, kBacklit = 3, kClassic = 4 };

struct ColorSettings {
  ScreenKind kind = ScreenKind::kRaw;
  double darkness = -1.0;    // negative: the kind's default
  int32_t output_gamut = 0;  // 1: Display P3 primaries, otherwise sRGB
};

// Exact, case-sensitive: "raw", "unlit", "frontlit", "backlit", "classic".
bool screen_kind_from_name(std::string_view name, ScreenKind& kind);

class ColorLut {
 public:
  static constexpr size_t kEntries = 32768;

  explicit ColorLut(const ColorSettings& settings);

  // Looks every pixel up by the top five bits of its channels; without a
  // table copies the image. `src` and `dst` may be the same buffer.
  void map_rgb888(const uint8_t* src, uint8_t* dst, int width, int height) const;

  const uint8_t* entry(uint32_t index) const { return table ? table.get() + index * 3 : nullptr; }

  std::unique_ptr<uint8_t[]> table;
  bool identity = false;
};

}  // namespace velantric::runtime
