// Binding capture and the per-player input settings.
//
// To rebind anything the player clicks a binding button and then presses the
// key, mouse button or controller input to use. The capture is a small state
// machine inside the launcher model; while one runs, the launcher's main
// loop hands its input events to `launcher_capture_handle_event` instead of
// the interface, which turns them into a stored binding through the binding
// dispatcher. "Map All Bindings" walks a console's buttons one capture after
// another; assist captures bind the host's global shortcuts. Launcher
// thread only.
#pragma once

#include <SDL.h>

#include "core/launcher_gamepads.h"
#include "core/model/launcher_model.h"

extern "C" {

// Capture operations; each returns nothing unless stated.
int launcher_model_begin_capture(LauncherModel* model, int button);
void launcher_model_begin_capture_slot(LauncherModel* model, int button, int slot);
void launcher_model_begin_pad_capture(LauncherModel* model, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int scancode);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int action);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_reset_player_bindings(LauncherModel* model, int player_index);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// Input settings (0-based player indexes, clamped to 0..7).
void launcher_model_set_source(LauncherModel* model, int player, int source, int instance, const char* name,
                               const char* guid);
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
int launcher_model_toggle_mouse_invert_x(LauncherModel* model);
int launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int mouse_button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

}  // extern "C"

// The disc console's buttons in the order its pad table lists them and Map
// All walks them: the d-pad, the left stick, the face buttons, the right
// stick, the shoulders, Start and Select, then L3 and R3.
inline constexpr int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                 20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

// Whether a binding, hotkey or camera capture is running (the main loop then
// routes its events here).
bool launcher_capture_running(const LauncherModel* model);
// Applies one input event to the running capture; `pads` is this frame's
// controller list (used to find a player's pad by its GUID).
void launcher_capture_handle_event(LauncherModel* model, const SDL_Event& event, const LauncherGamepadInfo* pads,
                                   int pad_count);
// Once per frame after the controller poll: ends the wait for a player's pad
// to come to rest, and takes a PSX d-pad button that is already held.
void launcher_capture_frame(LauncherModel* model);
