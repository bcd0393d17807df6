// The texts of stored pad codes, shared by the Controller page, the
// dashboard's controller card and the Assist Tools view. A code is 0 or
// below for nothing, 1..99 for controller button code - 1, 100..999 for an
// axis direction ((code - 100) / 2, odd codes the positive side) and 1000 and
// above for a chord: the bits of code - 1000 are the buttons held together.
#pragma once

#include <cstddef>

// SDL's name of a controller button, with the launcher's words for the
// Back button, the stick clicks and the shoulders; "button" without a name.
const char* settings_pad_button_label(int button);

// Writes the text of `code` into buf (cut to size - 1 bytes); returns the
// length the whole text needs, like snprintf.
int settings_pad_label(int code, char* buf, size_t size);

// The name of a stored key scancode, or "(unbound)" below 1 or without a name.
const char* settings_key_label(int scancode);
