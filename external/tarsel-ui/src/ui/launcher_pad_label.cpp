// Pad code texts (see launcher_pad_label.h).
#include "ui/launcher_pad_label.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/model/launcher_automation.h"
#include "core/model/launcher_binds.h"

namespace {

// Limit in bytes for a chord's text, without the terminator; button and axis texts are not cut by
// it.
constexpr size_t kChordMax = 95;

struct Rename {
  const char* sdl;
  const char* shown;
};
constexpr Rename kRenames[] = {
    {"back", "select"},     {"leftstick", "l3"},     {"rightstick", "r3"},
    {"leftshoulder", "l1"}, {"rightshoulder", "r1"},
};

// Tests bits 0 to 30 and leaves the sign bit out. Code 1005 arrives as bits 5, which is buttons 0
// and 2, and gives "a + x".
std::string chord_text(int bits) {
  std::string joined;
  for (int b = 0; b < 31; ++b) {
    if ((bits & (1 << b)) == 0) continue;
    if (!joined.empty()) joined += " + ";
    joined += settings_pad_button_label(b);
  }
  // Code 1000 is a chord with no bits set, so it reads as unbound like the codes below 1.
  if (joined.empty()) return "(unbound)";
  if (joined.size() > kChordMax) joined.resize(kChordMax);
  return joined;
}

std::string code_text(int code) {
  if (code <= 0) return "(unbound)";
  if (code < 100) return settings_pad_button_label(code - 1);
  // Each axis takes two codes, negative side first: 102 and 103 both divide down to axis 1, giving
  // "lefty-" and "lefty+".
  if (code < 1000) {
    const auto axis = static_cast<SDL_GameControllerAxis>((code - 100) / 2);
    const char* name = SDL_GameControllerGetStringForAxis(axis);
    std::string text = name != nullptr ? name : "axis";
    text += (code % 2 == 1) ? '+' : '-';
    return text;
  }
  return chord_text(code - 1000);
}

}  // namespace

// Button texts and chord parts both come through here, so a rename in the table reaches both.
const char* settings_pad_button_label(int button) {
  const char* name =
      SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
  if (name == nullptr) return "button";
  for (const Rename& r : kRenames)
    if (std::strcmp(name, r.sdl) == 0) return r.shown;
  return name;
}

int settings_pad_label(int code, char* buf, size_t size) {
  const std::string text = code_text(code);
  // The text is data, never a format.
  return std::snprintf(buf, size, "%s", text.c_str());
}

const char* settings_key_label(int scancode) {
  const char* name = scancode >= 1 ? scancode_label(scancode) : nullptr;
  return name != nullptr && name[0] != '\0' ? name : launcher_i18n_text("(unbound)");
}
