/*
 * Keeps a fixed table of open SDL controllers in step with what SDL reports, and answers button
 * and axis queries from it. Each poll walks SDL's device list, fills one record per controller,
 * opens a handle for an instance id the table does not hold yet, and finally closes handles whose
 * id was not listed. The at-rest and button-mask queries search the same table by instance id, so
 * they know a pad only once a poll has opened it.
 */
#include "core/launcher_gamepads.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

namespace {

// A null `handle` marks the slot free; `instance_id` cannot do that, since 0 is a valid SDL
// instance id.
struct OpenPad {
  int32_t instance_id = 0;
  SDL_GameController* handle = nullptr;
  int32_t gyro_enabled = 0;
};

OpenPad s_open[8];

constexpr int kButtons = 21;
constexpr int kAxes = 6;

OpenPad* slot_for(int instance_id) {
  for (OpenPad& pad : s_open)
    if (pad.handle != nullptr && pad.instance_id == instance_id) return &pad;
  return nullptr;
}

void close_slot(OpenPad& pad) {
  // The sensor is switched off while the handle is still open; the reset at the end is what frees
  // the slot.
  if (pad.gyro_enabled) SDL_GameControllerSetSensorEnabled(pad.handle, SDL_SENSOR_GYRO, SDL_FALSE);
  SDL_GameControllerClose(pad.handle);
  pad = OpenPad{};
}

// Takes the first free slot. When the table is full or SDL refuses the open, the id stays absent
// from the table, so the next poll tries again.
void open_into_free_slot(int index, const LauncherGamepadInfo& info) {
  for (OpenPad& pad : s_open) {
    if (pad.handle != nullptr) continue;
    pad.handle = SDL_GameControllerOpen(index);
    if (pad.handle == nullptr) return;
    pad.instance_id = info.instance_id;
    char* mapping = SDL_GameControllerMapping(pad.handle);
    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                 static_cast<unsigned>(info.instance_id), info.name,
                 info.guid[0] != '\0' ? info.guid : "unknown", mapping != nullptr ? mapping : "");
    // SDL allocates the mapping string for the caller; SDL_free accepts the null returned when
    // there is none.
    SDL_free(mapping);
    return;
  }
}

void read_gyro(OpenPad& pad, bool want_gyro, LauncherGamepadInfo& info) {
  // The flag is set only when SDL accepts the switch, so a refused request is repeated on the next
  // poll and no data is read meanwhile.
  if (want_gyro && !pad.gyro_enabled && SDL_GameControllerHasSensor(pad.handle, SDL_SENSOR_GYRO) &&
      SDL_GameControllerSetSensorEnabled(pad.handle, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
    pad.gyro_enabled = 1;
  if (!want_gyro && pad.gyro_enabled) {
    SDL_GameControllerSetSensorEnabled(pad.handle, SDL_SENSOR_GYRO, SDL_FALSE);
    pad.gyro_enabled = 0;
  }
  float data[3] = {};
  if (pad.gyro_enabled && SDL_GameControllerGetSensorData(pad.handle, SDL_SENSOR_GYRO, data, 3) == 0) {
    info.gyro_valid = 1;
    // Element 2 is the turn rate about the z axis, in radians per second.
    info.gyro = data[2];
  }
}

}  // namespace

extern "C" {

int launcher_input_poll(LauncherGamepadInfo* items, int capacity, int want_gyro) {
  if (items == nullptr || capacity < 1) return 0;
  if (capacity > 8) capacity = 8;
  // Clearing the records leaves `gyro_valid` at 0 for a pad whose gyro is not read below.
  std::memset(items, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(capacity));
  int filled = 0;
  const int joysticks = SDL_NumJoysticks();
  for (int j = 0; j < joysticks && filled < capacity; ++j) {
    if (!SDL_IsGameController(j)) continue;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(j);
    if (id < 0) continue;
    // `j` counts all joysticks but `filled` only controllers: with a plain joystick at 0 and a
    // controller at 1, the controller goes to items[0].
    LauncherGamepadInfo& info = items[filled++];
    info.instance_id = id;
    const char* name = SDL_GameControllerNameForIndex(j);
    std::snprintf(info.name, sizeof info.name, "%s", name != nullptr ? name : "Gamepad");
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(j), info.guid, sizeof info.guid);
    if (slot_for(id) == nullptr) open_into_free_slot(j, info);
    // Looked up again because the open above may have failed; the pad is then still listed, only
    // without gyro data.
    if (OpenPad* pad = slot_for(id)) read_gyro(*pad, want_gyro != 0, info);
  }
  // A pad that did not fit into `capacity` counts as not listed here and is closed too.
  for (OpenPad& pad : s_open) {
    if (pad.handle == nullptr) continue;
    bool listed = false;
    for (int i = 0; i < filled; ++i) listed = listed || items[i].instance_id == pad.instance_id;
    if (!listed) close_slot(pad);
  }
  return filled;
}

int launcher_input_gamepad_at_rest(int instance_id) {
  const OpenPad* pad = slot_for(instance_id);
  if (pad == nullptr) return 1;
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GameControllerGetButton(pad->handle, static_cast<SDL_GameControllerButton>(b))) return 0;
  for (int a = 0; a < kAxes; ++a) {
    const int value = SDL_GameControllerGetAxis(pad->handle, static_cast<SDL_GameControllerAxis>(a));
    if (value < -7999 || value > 7999) return 0;
  }
  return 1;
}

unsigned launcher_input_gamepad_button_mask(int instance_id) {
  const OpenPad* pad = slot_for(instance_id);
  if (pad == nullptr) return 0;
  unsigned mask = 0;
  // Buttons 0 and 3 held give 1 | 8 = 9.
  for (int b = 0; b < kButtons; ++b)
    if (SDL_GameControllerGetButton(pad->handle, static_cast<SDL_GameControllerButton>(b))) mask |= 1u << b;
  return mask;
}

// Call it before SDL's controller subsystem is shut down, as the handles belong to it. The slots
// end up free, so a second call does nothing.
void launcher_input_shutdown(void) {
  for (OpenPad& pad : s_open)
    if (pad.handle != nullptr) close_slot(pad);
}

}  // extern "C"
