// One SDL virtual game controller (six axes, 21 buttons) whose rumble calls
// are recorded; SDL's joystick subsystem must be running.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace host_test {

// Attaches a software controller to SDL, opens it and lets a test drive it through button() and
// axis(), while rumble sent to it is gathered in rumbles in call order. SDL holds the object's
// address as userdata, so a pad must stay where it was built until detach() has run. The
// destructor calls detach() as well, which does nothing the second time.
class VirtualPad {
 public:
  explicit VirtualPad(const char* name = "Test Pad") {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = name;
    desc.userdata = this;
    desc.Rumble = [](void* self, Uint16 low, Uint16 high) {
      static_cast<VirtualPad*>(self)->rumbles.emplace_back(low, high);
      return 0;
    };
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    joystick_ = SDL_JoystickOpen(index);
    id_ = SDL_JoystickInstanceID(joystick_);
    // Triggers rest at the bottom of their range.
    axis(4, -32768);
    axis(5, -32768);
  }
  ~VirtualPad() { detach(); }

  // SDL applies virtual button and axis values at its next joystick update, so pump events before
  // checking the effect.
  void button(int index, bool down) {
    SDL_JoystickSetVirtualButton(joystick_, index, down ? 1 : 0);
  }
  void axis(int index, int16_t value) { SDL_JoystickSetVirtualAxis(joystick_, index, value); }
  void detach() {
    if (!joystick_) return;
    // Device indices shift as joysticks come and go, so the current one is looked up by instance
    // ID.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) != id_) continue;
      SDL_JoystickClose(joystick_);
      SDL_JoystickDetachVirtual(i);
      break;
    }
    joystick_ = nullptr;
  }

  std::vector<std::pair<uint16_t, uint16_t>> rumbles;

 private:
  SDL_Joystick* joystick_ = nullptr;
  SDL_JoystickID id_ = -1;
};

}  // namespace host_test
