// Shared pieces of the present-time decorator tests: an RGB frame around a
// PresentFrame with pixel probes in native coordinates, and a field scene
// written into a bus's guest memory (mode, camera, actor list, players).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "canvas.h"
#include "field_memory.h"
#include "gba/gba_bus.h"
#include "session/run_options.h"

namespace vask_test {

// width x height output pixels filled with one colour.
class TestFrame {
 public:
  TestFrame(uint32_t width, uint32_t height, int32_t scale, gba::GbaBus* bus = nullptr,
            int32_t console = -1, vask::Color fill = {0, 0, 0})
      : pixels_(size_t{width} * height * 3) {
    for (size_t i = 0; i < pixels_.size(); i += 3) {
      pixels_[i] = static_cast<uint8_t>(fill.r);
      pixels_[i + 1] = static_cast<uint8_t>(fill.g);
      pixels_[i + 2] = static_cast<uint8_t>(fill.b);
    }
    frame_.bus = bus;
    frame_.console = console;
    frame_.pixels = pixels_.data();
    frame_.stride = width;
    frame_.width = width;
    frame_.height = height;
    frame_.scale = scale;
  }
  velantric::PresentFrame* get() { return &frame_; }
  uint32_t width() const { return frame_.width; }
  uint32_t height() const { return frame_.height; }
  // Whether every output pixel still has the colour `fill`.
  bool untouched(vask::Color fill) const {
    for (uint32_t y = 0; y < frame_.height; ++y) {
      for (uint32_t x = 0; x < frame_.width; ++x) {
        if (!(output(x, y) == fill)) return false;
      }
    }
    return true;
  }
  velantric::PresentFrame& operator*() { return frame_; }
  // The output pixel (x, y).
  vask::Color output(uint32_t x, uint32_t y) const {
    const uint8_t* p = pixels_.data() + (size_t{y} * frame_.stride + x) * 3;
    return {p[0], p[1], p[2]};
  }
  // The top left output pixel of native pixel (x, y).
  vask::Color native(int x, int y) const {
    return output(static_cast<uint32_t>(x * frame_.scale), static_cast<uint32_t>(y * frame_.scale));
  }
  std::vector<uint8_t>& pixels() { return pixels_; }

 private:
  std::vector<uint8_t> pixels_;
  velantric::PresentFrame frame_;
};

// The field of one console in guest memory: mode 1, no state bits, camera
// at (cameraX, cameraY), an actor list built from `addActor`.
class FieldScene {
 public:
  explicit FieldScene(gba::GbaBus& bus) : bus_(bus) {
    bus_.write32(vask::field::kGameMode, 1);
    bus_.write32(vask::field::kStateWord, 0);
    bus_.write32(vask::field::kActorList, 0);
  }
  void camera(int32_t x, int32_t y, int player = 0) {
    bus_.write8(vask::field::kPlayerIndex, static_cast<uint8_t>(player));
    bus_.write32(vask::field::kCameras + 8 * player, static_cast<uint32_t>(x));
    bus_.write32(vask::field::kCameras + 8 * player + 4, static_cast<uint32_t>(y));
  }
  // An actor record at `address` (IWRAM or EWRAM), put at the list's end.
  uint32_t addActor(uint32_t address, int16_t health, int32_t x, int32_t y, uint16_t kind = 1) {
    for (uint32_t i = 0; i < 0x100; i += 4) bus_.write32(address + i, 0);
    bus_.write16(address + vask::field::kActorHealth, static_cast<uint16_t>(health));
    bus_.write32(address + vask::field::kActorX, static_cast<uint32_t>(x) << 16);
    bus_.write32(address + vask::field::kActorY, static_cast<uint32_t>(y) << 16);
    bus_.write16(address + vask::field::kActorKind, kind);
    bus_.write32(last_ == 0 ? vask::field::kActorList : last_ + vask::field::kActorNext, address);
    last_ = address;
    return address;
  }
  void health(uint32_t actor, int16_t value) {
    bus_.write16(actor + vask::field::kActorHealth, static_cast<uint16_t>(value));
  }
  void mode(uint32_t value) { bus_.write32(vask::field::kGameMode, value); }
  void state(uint32_t value) { bus_.write32(vask::field::kStateWord, value); }

 private:
  gba::GbaBus& bus_;
  uint32_t last_ = 0;
};

}  // namespace vask_test
