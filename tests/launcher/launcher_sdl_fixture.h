// SDL's events and game-controller subsystems without a display, and
// virtual game controllers the tests plug in, press and unplug.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

class SdlControllers {
 public:
  SdlControllers() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ok_ = SDL_InitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) == 0;
  }
  ~SdlControllers() {
    for (int i = 0; i < 4; ++i) unplug(i);
    SDL_QuitSubSystem(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER);
  }
  SdlControllers(const SdlControllers&) = delete;
  SdlControllers& operator=(const SdlControllers&) = delete;
  bool ok() const { return ok_; }

  // Plugs in virtual controller `n` (0..3) with 6 axes and 21 buttons; returns
  // its instance id, or -1.
  int plug(int n) {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    if (index < 0) return -1;
    joysticks_[n] = SDL_JoystickOpen(index);
    if (joysticks_[n] == nullptr) return -1;
    // Triggers rest at the bottom of the joystick range.
    set_axis(n, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    set_axis(n, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    return SDL_JoystickInstanceID(joysticks_[n]);
  }
  void unplug(int n) {
    if (joysticks_[n] == nullptr) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(joysticks_[n]);
    SDL_JoystickClose(joysticks_[n]);
    joysticks_[n] = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    SDL_JoystickUpdate();
  }
  void set_axis(int n, int axis, int value) {
    SDL_JoystickSetVirtualAxis(joysticks_[n], axis, static_cast<Sint16>(value));
    SDL_JoystickUpdate();
  }
  void set_button(int n, int button, bool down) {
    SDL_JoystickSetVirtualButton(joysticks_[n], button, down ? 1 : 0);
    SDL_JoystickUpdate();
  }

 private:
  bool ok_ = false;
  SDL_Joystick* joysticks_[4] = {};
};
