/*
 * Turns the text of config.ini into hotkey bindings and assist settings, and tests key presses
 * against those bindings. One line reader feeds one section parser, which hands each trimmed key
 * and value to a callback; the two readers at the end supply callbacks that write straight into
 * the caller's table or struct. Entries the file does not mention keep what the caller put there,
 * so defaults must be filled in first.
 */
#include "host/hotkeys.h"

#include <SDL.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gba/regular_file.h"
#include "host/ini_file.h"

namespace velantric {

HotkeyBinding parse_hotkey(const char* text) {
  if (!text || !*text) return {};
  static const struct {
    const char* prefix;
    uint16_t mask;
  } kPrefixes[] = {{"Ctrl+", kModCtrl}, {"Alt+", kModAlt}, {"Shift+", kModShift}};
  uint16_t mods = 0;
  // Passes repeat until one strips nothing, which is what allows any prefix order: "Shift+Ctrl+F5"
  // loses Shift in the first pass and Ctrl in the second, leaving "F5" with mods 0x00C3.
  for (bool stripped = true; stripped;) {
    stripped = false;
    for (const auto& prefix : kPrefixes) {
      const size_t length = std::strlen(prefix.prefix);
      if (std::strncmp(text, prefix.prefix, length) == 0) {
        mods |= prefix.mask;
        text += length;
        stripped = true;
      }
    }
  }
  const SDL_Keycode key = SDL_GetKeyFromName(text);
  if (key == SDLK_UNKNOWN) return {};
  return HotkeyBinding{static_cast<int32_t>(key), mods};
}

// Key 0 is refused first, so an unbound entry cannot match an event whose key code is also 0.
bool hotkey_matches(const HotkeyBinding& binding, int32_t key, uint16_t mods) {
  if (binding.key == 0 || binding.key != key) return false;
  // Each mask covers the left and right key, so groups are compared as held or not held. Left Ctrl
  // alone (0x0040) satisfies a binding of 0x00C0, which a plain equality test would refuse.
  for (const uint16_t group : {kModCtrl, kModAlt, kModShift}) {
    if (((mods & group) != 0) != ((binding.mods & group) != 0)) return false;
  }
  return true;
}

// Overwrites every entry, so running it after read_keymap would discard the player's bindings.
void default_hotkeys(HotkeyBinding (&table)[kHotkeyCount]) {
  for (int i = 0; i < kHotkeyCount; ++i) table[i] = parse_hotkey(kHotkeyDefaults[i]);
}

int32_t clamp_multiplier(int32_t value) {
  if (value < 3) return 2;
  return value > 10 ? 10 : value;
}

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

void strip_end(std::string& text, const char* chars) {
  while (!text.empty() && std::strchr(chars, text.back())) text.pop_back();
}

// Reads one line of at most 511 characters; the rest of a longer line is
// dropped. False at the end of the file.
bool read_short_line(std::FILE* file, std::string& line) {
  char buffer[512];
  if (!std::fgets(buffer, sizeof buffer, file)) return false;
  line = buffer;
  if (line.empty() || line.back() == '\n') return true;
  // Drains the tail of an overlong line; otherwise the next call would return it as a line of its
  // own, and the reported line numbers would drift.
  for (int c = std::fgetc(file); c != EOF && c != '\n'; c = std::fgetc(file)) {
  }
  return true;
}

}  // namespace

bool read_config_section(
    const std::string& path, const char* section,
    const std::function<void(const std::string&, const std::string&, int)>& visit) {
  std::FILE* file = gba::open_regular_file(path, nullptr);
  if (!file) {
    if (access(path.c_str(), F_OK) == 0) {
      std::fprintf(stderr, "host_window: %s cannot be read; its settings are ignored\n",
                   path.c_str());
    }
    return false;
  }
  bool inside = false;
  std::string raw;
  int number = 0;
  while (read_short_line(file, raw)) {
    ++number;
    size_t begin = 0;
    while (begin < raw.size() && blank(raw[begin])) ++begin;
    std::string line = raw.substr(begin);
    strip_end(line, " \t\r\n");
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // A header lacking its "]" still counts, with the rest of the line as its name.
      const size_t close = line.find(']');
      inside =
          strcasecmp(
              line.substr(1, close == std::string::npos ? std::string::npos : close - 1).c_str(),
              section) == 0;
      continue;
    }
    const size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    strip_end(key, " \t");
    size_t value_begin = equals + 1;
    while (value_begin < line.size() && blank(line[value_begin])) ++value_begin;
    std::string value = line.substr(value_begin);
    // The cut comes before the trim, so "F5 # note" becomes "F5 " and then "F5".
    value = value.substr(0, value.find('#'));
    strip_end(value, " \t");
    visit(key, value, number);
  }
  // The loop ends alike on end of file and on a read error; the stream must be asked which before
  // it is closed.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed)
    std::fprintf(stderr, "host_window: %s cannot be read; its settings are ignored\n",
                 path.c_str());
  return !failed;
}

// When a name appears twice, the later line wins.
void read_keymap(const std::string& path, HotkeyBinding (&table)[kHotkeyCount]) {
  read_config_section(
      path, "KeyMap", [&](const std::string& key, const std::string& value, int line) {
        for (int i = 0; i < kHotkeyCount; ++i) {
          if (strcasecmp(key.c_str(), kHotkeyNames[i]) != 0) continue;
          table[i] = parse_hotkey(value.c_str());
          if (table[i].key == 0 && !value.empty() && value != "None") {
            std::fprintf(stderr, "host_window: %s:%d: \"%s\" names no key; %s is unbound\n",
                         path.c_str(), line, value.c_str(), kHotkeyNames[i]);
          }
        }
      });
}

// Only the multiplier is clamped (1 gives 2, 25 gives 10); key and pad codes are stored as read,
// so their users must check the range.
void read_launcher_assist(const std::string& path, AssistSettings& assist) {
  read_config_section(path, "Launcher", [&](const std::string& key, const std::string& value, int) {
    const int32_t number = ini::decimal(value);
    const char* k = key.c_str();
    if (strcasecmp(k, "assist_tools") == 0) assist.enabled = number != 0;
    if (strcasecmp(k, "assist_fast_forward_multiplier") == 0)
      assist.multiplier = clamp_multiplier(number);
    if (strcasecmp(k, "assist_rewind_key") == 0) assist.rewind_key = number;
    if (strcasecmp(k, "assist_fast_key") == 0) assist.fast_key = number;
    if (strcasecmp(k, "assist_rewind_pad") == 0) assist.rewind_pad = number;
    if (strcasecmp(k, "assist_fast_pad") == 0) assist.fast_pad = number;
  });
}

}  // namespace velantric
