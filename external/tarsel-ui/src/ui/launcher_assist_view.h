// The Assist Tools view's body, drawn by the view router as one card: the
// switch of the host's assist mode (stored in the settings record), the
// host's note, and the fast-forward speed slider when the host offers a
// range, and for hosts that keep bindings in the settings record the assist
// actions' keys and controller inputs. Interface thread only.
#pragma once

#include <cstddef>

#include "core/launcher_theme.h"
#include "core/model/launcher_model.h"

void draw_assist_tools_view(LauncherModel* model, const LauncherTheme& theme);

// Shared with the Controller page's assist shortcuts: whether the key (pad
// false) or controller (pad true) binding of `action` is being captured,
// and the row's start (its id, the row and the action's name, leaving the
// cursor in the next column). The caller pops the id after the row.
bool assist_capturing(const LauncherModel* model, int action, bool pad);
void assist_row_begin(const LauncherModel* model, int action);
// A stored assist pad code as the button shows it: on the disc console a
// single-button code (1..999) fires with Select held, "select + <button>".
void assist_pad_text(int code, bool psx, char* out, size_t size);
