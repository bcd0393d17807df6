/*
 * Keeps controller mappings for GBA, N64 and PSX layouts, each in an INI file with a copy in
 * memory. A spec describes one layout and selects its store in a static table; the operations open
 * that store, which reads the file on first use or when the path changes. Changes edit one device
 * and rewrite the file at once, carrying over sections the store does not own. Label lookups go
 * from the device to the shared fallback and then to the spec's defaults. The per-console
 * functions at the end pass their own spec to the common ones. The table has no lock.
 */
#include "core/launcher_pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_ini.h"
#include "core/launcher_text.h"
#include "debug/file_replace.h"

namespace {

// The PSX layout fills all 24 slots. A longer layout would be cut by slot_count(), so this has to
// grow with it.
constexpr int kMaxSlots = 24;
constexpr int kMaxDevices = 16;

// Names and defaults are paired by index, and that index is the slot number callers pass: slot 6
// is "l" and starts as "leftshoulder". Reordering one array means reordering the other.
constexpr const char* kGbaKeys[] = {"up", "down", "left", "right", "a", "b", "l", "r", "start", "select"};
constexpr const char* kGbaDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "a", "b",
                                        "leftshoulder", "rightshoulder", "start", "back"};
constexpr const char* kGbaHeader =
    "; GBA controller mapping, shared with the game. A GBA button is pressed\n"
    "; when its listed source is. [mapping.<guid>] is one controller's layout\n"
    "; and stick dead zone (percent); [mapping] is the fallback for the rest.\n"
    "; The left stick always moves too. Keyboard keys are in keybinds.ini.\n"
    "\n";

// The d-pad begins at index 4 here, not at 0 as in the other two layouts; the last value of
// kN64PadSpec says so to repair_directions().
constexpr const char* kN64Keys[] = {"a", "b", "z", "start", "dpad_up", "dpad_down", "dpad_left",
                                    "dpad_right", "l", "r", "c_up", "c_down", "c_left", "c_right",
                                    "stick_up", "stick_down", "stick_left", "stick_right"};
// Sources are SDL controller names. An axis name carries a sign for the half that counts, so
// "righty-" and "righty+" are two separate sources.
constexpr const char* kN64Defaults[] = {"a", "b", "lefttrigger+", "start", "dpup", "dpdown",
                                        "dpleft", "dpright", "leftshoulder", "rightshoulder",
                                        "righty-", "righty+", "rightx-", "rightx+",
                                        "lefty-", "lefty+", "leftx-", "leftx+"};
constexpr const char* kN64Header =
    "; N64 controller mapping. An input is active when its listed source is pressed.\n"
    "; [mapping.<guid>] overrides one device, keyed by its SDL joystick GUID;\n"
    "; [mapping] is the fallback for every other device.\n"
    "; [gamepads] lists the pads used before, by GUID and name.\n"
    "; Keyboard binds stay in input.cfg.\n"
    "\n";

constexpr const char* kPsxKeys[] = {"up", "down", "left", "right", "triangle", "circle", "cross",
                                    "square", "l1", "l2", "r1", "r2", "l3", "r3", "start", "select",
                                    "ls_up", "ls_down", "ls_left", "ls_right",
                                    "rs_up", "rs_down", "rs_left", "rs_right"};
constexpr const char* kPsxDefaults[] = {"dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x",
                                        "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger",
                                        "leftstick", "rightstick", "start", "back",
                                        "lefty-", "lefty+", "leftx-", "leftx+",
                                        "righty-", "righty+", "rightx-", "rightx+"};
// Unlike the other headers this one holds a real section. compose() writes it only when the file
// has nothing to keep; after that [controller] is a foreign section and the player's values in it
// are carried over.
constexpr const char* kPsxHeader =
    "; PlayStation controller mapping. A button is pressed when its listed source is.\n"
    "; [mapping.<guid>] is one controller's layout; [mapping] is the fallback.\n"
    "; Keyboard keys are in keybinds.ini.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
// A PSX file without a line starting with one of these prefixes lacks the stick slots, so load()
// writes it again with the full list. The null ends the array.
constexpr const char* kPsxMarkers[] = {"ls_", "rs_", nullptr};

// One known controller. An empty source means nothing is bound there; it is saved as "none", and
// label lookups then go on to the fallback.
struct PadBindsDevice {
  std::string guid;
  std::string name;
  int custom = 0;
  int deadzone = 0;
  std::string sources[kMaxSlots];
  // Marks a taken place in the fixed array. Deleting only clears the place and never moves other
  // devices.
  bool in_use = false;
};

// The memory copy of one file. A null `spec` marks the store as free, and `path` is the file that
// `loaded` refers to.
struct PadBindsStore {
  const PadBindsSpec* spec = nullptr;
  std::string fallback[kMaxSlots];
  PadBindsDevice devices[kMaxDevices];
  bool loaded = false;
  std::string path;
};

PadBindsStore s_stores[TUI_PAD_MAX_STORES];

// Null becomes an empty string. The limits passed in count bytes without a terminator, such as 39
// for a GUID and 63 for a name.
std::string cut(const char* text, size_t n) {
  std::string s = text != nullptr ? text : "";
  return s.size() > n ? s.substr(0, n) : s;
}

int clamp_percent(int value) { return std::clamp(value, 0, 100); }

int slot_count(const PadBindsSpec* spec) { return std::min(spec->count, kMaxSlots); }

// Returns a usable string even without a buffer, so callers can print the result directly.
const char* put(char* out, size_t size, const std::string& text) {
  if (out == nullptr || size == 0) return "";
  launcher_copy_text(out, size, text.c_str());
  return out;
}

// A leading decimal number (sign allowed); 0 when there is none.
int decimal(const std::string& text) {
  long value = 0;
  size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  // Capping at 1000000 on each digit keeps the next multiplication within a 32-bit long. "12abc"
  // gives 12 and "-5" gives -5.
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
    value = std::min(value * 10 + (text[at] - '0'), 1000000L);
  return static_cast<int>(negative ? -value : value);
}

// A section that the store writes itself, and drops when it rewrites a file.
bool own_section(const std::string& lowered_name) {
  // rfind() with position 0 is a "starts with" test. The caller has to lower the name first.
  return lowered_name == "gamepads" || lowered_name == "mapping" || lowered_name.rfind("mapping.", 0) == 0;
}

// Finds the device or creates it in the first free place; null when all 16 are taken. Operations
// that change a device use this, so an unknown controller is added by its first change.
PadBindsDevice* claim(PadBindsStore& store, const char* guid_text) {
  // Cut in the same way as the stored GUID, so an overlong text still finds its own entry.
  const std::string guid = cut(guid_text, 39);
  for (PadBindsDevice& device : store.devices)
    if (device.in_use && device.guid == guid) return &device;
  for (PadBindsDevice& device : store.devices) {
    if (device.in_use) continue;
    device = PadBindsDevice{};
    device.in_use = true;
    device.guid = guid;
    device.deadzone = store.spec->default_deadzone;
    // A new device copies the fallback as it is now, with the spec's default where the fallback is
    // empty. Later changes to the fallback do not reach it.
    for (int s = 0; s < slot_count(store.spec); ++s)
      device.sources[s] = store.fallback[s].empty() ? store.spec->default_sources[s] : store.fallback[s];
    return &device;
  }
  return nullptr;
}

// Looks up without creating, so that showing or deleting a controller never adds one.
PadBindsDevice* find(PadBindsStore& store, const char* guid_text) {
  const std::string guid = cut(guid_text, 39);
  for (PadBindsDevice& device : store.devices)
    if (device.in_use && device.guid == guid) return &device;
  return nullptr;
}

// Stores one "key = value" source line into `sources`; unknown keys are ignored.
void set_source(const PadBindsSpec* spec, std::string* sources, const std::string& key,
                const std::string& value) {
  const std::string name = launcher_lower(key.substr(0, 31));
  for (int s = 0; s < slot_count(spec); ++s) {
    if (name != spec->key_names[s]) continue;
    std::string source = value.substr(0, 47);
    // Only the first item of a comma list counts: "DPUP, lefty-" is stored as "dpup".
    source = launcher_lower(launcher_trim(source.substr(0, source.find(','))));
    sources[s] = (source == "none" || source == "disabled") ? "" : source;
  }
}

// Reads the file's lines into the store; true when some line begins with a
// marker of the spec (always true for a spec without markers).
bool read_into(PadBindsStore& store, const std::vector<std::string>& lines) {
  const PadBindsSpec* spec = store.spec;
  // Without markers there is nothing to look for, so the file counts as complete.
  bool marked = spec->marker_lines == nullptr;
  std::string section;
  PadBindsDevice* device = nullptr;
  for (const std::string& whole : lines) {
    // Long lines are handled in pieces of 255 bytes, each treated as a line of its own: 600 bytes
    // give pieces of 255, 255 and 90.
    for (size_t at = 0; at < whole.size(); at += 255) {
      const std::string line = launcher_trim(whole.substr(at, 255));
      // Checked before comments are skipped and in every section. The comparison is case-sensitive
      // and uses the trimmed text.
      for (const char* const* marker = spec->marker_lines; marker != nullptr && *marker != nullptr; ++marker)
        if (line.rfind(*marker, 0) == 0) marked = true;
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        section = launcher_lower(launcher_header_name(line).substr(0, 95));
        // Every header resets `device`, so keys below a foreign section, or below a mapping that
        // found no free place, are ignored.
        device = section.rfind("mapping.", 0) == 0 ? claim(store, section.substr(8).c_str()) : nullptr;
        continue;
      }
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = launcher_trim(line.substr(0, eq));
      const std::string value = launcher_trim(line.substr(eq + 1));
      if (section == "gamepads") {
        // Section names were lowered above, so the GUID key is lowered too; otherwise the name and
        // the mapping would end up on two devices.
        PadBindsDevice* named = claim(store, launcher_lower(key).substr(0, 39).c_str());
        if (named != nullptr) named->name = value.substr(0, 63);
      } else if (section == "mapping") {
        set_source(spec, store.fallback, key, value);
      } else if (device != nullptr) {
        const std::string lowered = launcher_lower(key);
        if (lowered == "deadzone") {
          // Out-of-range values are pulled in: "150" is stored as 100 and "-5" as 0.
          device->deadzone = clamp_percent(decimal(value));
        } else if (lowered == "name_custom") {
          device->custom = decimal(value) != 0 ? 1 : 0;
        } else if (lowered == "name") {
          // The name in [gamepads] wins whichever section comes first: it overwrites, while this
          // one only fills an empty name.
          if (device->name.empty()) device->name = value.substr(0, 63);
        } else {
          set_source(spec, device->sources, key, value);
        }
      }
    }
  }
  return marked;
}

// Puts a direction back to its default when another direction of the group
// still holds that default and this one holds the other's (two directions on
// one d-pad input). True when something changed.
bool repair_directions(const PadBindsSpec* spec, std::string* sources) {
  bool changed = false;
  const int first = spec->first_direction;
  const int last = std::min(first + spec->direction_count, slot_count(spec));
  for (int s = first; s < last; ++s) {
    // Example with up = "dpdown" and down = "dpdown": up holds down's default while down holds it
    // as well, so up returns to "dpup". A deliberate swap, up = "dpdown" and down = "dpup", is
    // left alone because down no longer holds its default.
    if (sources[s].empty() || sources[s] == spec->default_sources[s]) continue;
    for (int t = first; t < last; ++t) {
      if (t == s || sources[s] != spec->default_sources[t] || sources[t] != spec->default_sources[t]) continue;
      sources[s] = spec->default_sources[s];
      changed = true;
      break;
    }
  }
  return changed;
}

int key_width(const PadBindsSpec* spec) {
  if (spec->key_width > 0) return spec->key_width;
  // 11 is the length of "name_custom", the longest of the fixed keys, so the "=" signs line up
  // even when the slot names are short.
  int width = 11;
  for (int s = 0; s < slot_count(spec); ++s)
    width = std::max(width, static_cast<int>(std::strlen(spec->key_names[s])));
  return width;
}

std::string entry(int width, const std::string& key, const std::string& value) {
  std::string line = key;
  // With width 11 the key "a" gets 10 spaces. A key longer than the width is written whole and
  // merely sticks out.
  if (static_cast<int>(line.size()) < width) line.append(static_cast<size_t>(width) - line.size(), ' ');
  return line + " = " + value + "\n";
}

// Builds the new file text: kept foreign lines first, then the names, the fallback and one section
// per device. Nothing is written here.
std::string compose(const PadBindsStore& store, const std::vector<std::string>& existing) {
  const PadBindsSpec* spec = store.spec;
  std::string out;
  bool dropping = false;
  for (const std::string& line : existing) {
    const std::string trimmed = launcher_trim(line);
    // The flag holds from one header to the next, so comments inside the store's own sections go
    // with them. Lines before the first header are kept, which preserves the opening comment
    // block.
    if (!trimmed.empty() && trimmed[0] == '[') dropping = own_section(launcher_lower(launcher_header_name(trimmed)));
    if (dropping || trimmed.empty()) continue;
    out += line + "\n";
  }
  // The header goes in only when nothing was kept, so it is not repeated on each save.
  if (out.empty()) out = spec->header_text;
  const int width = key_width(spec);
  std::string names;
  for (const PadBindsDevice& device : store.devices)
    if (device.in_use && !device.name.empty()) names += device.guid + " = " + device.name + "\n";
  if (!names.empty()) out += "[gamepads]\n" + names + "\n";
  out += "[mapping]\n";
  // An empty source is written as "none", which set_source() reads back as empty. Leaving the line
  // out would let the starting default return at the next load.
  for (int s = 0; s < slot_count(spec); ++s)
    out += entry(width, spec->key_names[s], store.fallback[s].empty() ? "none" : store.fallback[s]);
  out += "\n";
  for (const PadBindsDevice& device : store.devices) {
    if (!device.in_use) continue;
    out += "[mapping." + device.guid + "]\n";
    out += entry(width, "deadzone", std::to_string(clamp_percent(device.deadzone)));
    out += entry(width, "name_custom", device.custom != 0 ? "1" : "0");
    for (int s = 0; s < slot_count(spec); ++s)
      out += entry(width, spec->key_names[s], device.sources[s].empty() ? "none" : device.sources[s]);
    out += "\n";
  }
  return out;
}

void write_store(const PadBindsStore& store) {
  // The file is read again before every write, so changes made to foreign sections since the load
  // are carried over. A file that does not exist is no error: `existing` stays empty and a new
  // file is made.
  std::vector<std::string> existing;
  bool unreadable = false;
  if (!launcher_read_lines(store.path, &existing, &unreadable) && unreadable) {
    // Rewriting without the player's own lines would lose them.
    std::fprintf(stderr, "[pad_binds] could not read %s\n", store.path.c_str());
    return;
  }
  std::string error;
  if (!velantric::debug::write_file_replacing(store.path, compose(store, existing), &error))
    std::fprintf(stderr, "[pad_binds] could not write %s: %s\n", store.path.c_str(), error.c_str());
}

// Stores are matched by the spec's address, not its content, so a spec has to live as long as the
// program uses it. The first loop runs to the end before a free store is taken, which keeps a spec
// from getting two.
PadBindsStore* store_for(const PadBindsSpec* spec) {
  for (PadBindsStore& store : s_stores)
    if (store.spec == spec) return &store;
  for (PadBindsStore& store : s_stores) {
    if (store.spec != nullptr) continue;
    store = PadBindsStore{};
    store.spec = spec;
    return &store;
  }
  std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise TUI_PAD_MAX_STORES\n",
               static_cast<const void*>(spec));
  return nullptr;
}

void load(PadBindsStore& store, const char* path_text) {
  const std::string path = (path_text == nullptr || path_text[0] == '\0') ? "input.ini" : cut(path_text, 1023);
  // With the same path nothing is read again, so outside edits to the mappings show up only after
  // tui_pad_binds_init() or a change of path.
  if (store.loaded && store.path == path) return;
  store.path = path;
  // Defaults go in before the file is read, so a key the file lacks keeps its default.
  for (int s = 0; s < kMaxSlots; ++s) store.fallback[s] = s < slot_count(store.spec) ? store.spec->default_sources[s] : "";
  for (PadBindsDevice& device : store.devices) device = PadBindsDevice{};
  std::vector<std::string> lines;
  bool unreadable = false;
  const bool exists = launcher_read_lines(path, &lines, &unreadable);
  if (unreadable) {
    // Defaults for now; the file itself is kept as it is.
    std::fprintf(stderr, "[pad_binds] could not read %s\n", path.c_str());
    // Marked as loaded all the same, so the failed read is not repeated on each lookup.
    // write_store() also refuses to write while the file cannot be read.
    store.loaded = true;
    return;
  }
  const bool marked = exists ? read_into(store, lines) : false;
  bool repaired = repair_directions(store.spec, store.fallback);
  // The repair call stands left of the "||", so it runs for every device even when an earlier one
  // was already repaired.
  for (PadBindsDevice& device : store.devices)
    if (device.in_use) repaired = repair_directions(store.spec, device.sources) || repaired;
  // A missing file is created with the defaults on first use; a repaired one, or one lacking the
  // marker lines, is brought up to date. Other files are not touched by loading.
  if (!exists || repaired || !marked) write_store(store);
  store.loaded = true;
}

// The loaded store of a spec, or null (no spec, or no free store).
PadBindsStore* open(const PadBindsSpec* spec, const char* path) {
  if (spec == nullptr) return nullptr;
  PadBindsStore* store = store_for(spec);
  if (store != nullptr) load(*store, path);
  return store;
}

bool valid_slot(const PadBindsStore& store, int slot) { return slot >= 0 && slot < slot_count(store.spec); }

std::string fallback_label(const std::string& guid) {
  if (guid.size() > 7) return "Controller \xE2\x80\xA6" + guid.substr(guid.size() - 8);
  return "Controller";
}

}  // namespace

// The initialisers are positional and must follow the field order of PadBindsSpec. Stores are
// found by the address of these objects, so the wrappers below always pass the same ones.
const PadBindsSpec kGbaPadSpec = {kGbaKeys, kGbaDefaults, 10, 4, 50, 0, kGbaHeader, nullptr, 0};
const PadBindsSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};
const PadBindsSpec kPsxPadSpec = {kPsxKeys, kPsxDefaults, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};

void tui_pad_binds_release_all_for_tests() {
  for (PadBindsStore& store : s_stores) store = PadBindsStore{};
}

extern "C" {

void tui_pad_binds_init(const PadBindsSpec* spec, const char* path) {
  if (spec == nullptr) return;
  PadBindsStore* store = store_for(spec);
  if (store == nullptr) return;
  // Clearing the flag forces a fresh read even when the path is unchanged, unlike the other
  // operations.
  store->loaded = false;
  load(*store, path);
}

const char* tui_pad_binds_label(const PadBindsSpec* spec, const char* path, const char* guid, int slot,
                                char* out, size_t size) {
  PadBindsStore* store = open(spec, path);
  // Stays for a null spec, a slot out of range, or a slot that device, fallback and defaults all
  // leave empty.
  std::string label = "(unbound)";
  if (store != nullptr && valid_slot(*store, slot)) {
    const PadBindsDevice* device = (guid != nullptr && guid[0] != '\0') ? find(*store, guid) : nullptr;
    if (device != nullptr && !device->sources[slot].empty()) {
      label = device->sources[slot];
    } else if (!store->fallback[slot].empty()) {
      // Also reached when the device is known but its slot is empty, so clearing a device's slot
      // shows the fallback's source, not "(unbound)".
      label = store->fallback[slot];
    } else if (spec->default_sources[slot][0] != '\0') {
      label = spec->default_sources[slot];
    }
  }
  return put(out, size, label);
}

// `kind` 1 takes `code` as an SDL button and 2 as an SDL axis, where a negative `direction` picks
// the "-" half and 0 or more the "+" half. Any other kind clears the slot. Kind 2 with SDL's left
// X axis and direction -1 stores "leftx-".
void tui_pad_binds_set(const PadBindsSpec* spec, const char* path, const char* guid, int slot, int kind,
                       int code, int direction) {
  PadBindsStore* store = open(spec, path);
  if (store == nullptr || !valid_slot(*store, slot)) return;
  PadBindsDevice* device = claim(*store, guid);
  if (device == nullptr) return;
  std::string source;
  if (kind == 1) {
    // SDL returns null for a button it does not know; the slot is then cleared.
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
    source = name != nullptr ? name : "";
  } else if (kind == 2) {
    const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
    source = std::string(name != nullptr ? name : "axis") + (direction < 0 ? "-" : "+");
  }
  device->sources[slot] = cut(source.c_str(), 47);
  write_store(*store);
}

void tui_pad_binds_reset(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = open(spec, path);
  PadBindsDevice* device = store != nullptr ? claim(*store, guid) : nullptr;
  if (device == nullptr) return;
  // Sources return to the spec's defaults, not to the file's [mapping] fallback. Name, custom flag
  // and dead zone stay as they are.
  for (int s = 0; s < slot_count(spec); ++s) device->sources[s] = spec->default_sources[s];
  write_store(*store);
}

void tui_pad_binds_remember(const PadBindsSpec* spec, const char* path, const char* guid, const char* name,
                            int deadzone) {
  PadBindsStore* store = open(spec, path);
  PadBindsDevice* device = store != nullptr ? claim(*store, guid) : nullptr;
  if (device == nullptr) return;
  const std::string given = cut(name, 63);
  // The generic "Gamepad" never replaces anything, and a name the player chose stays. A name
  // stored earlier without the custom flag follows what is reported now.
  if (!given.empty() && given != "Gamepad" && (device->name.empty() || device->custom == 0))
    device->name = given;
  // A negative value leaves the stored dead zone alone; tui_pad_binds_save_profile() takes it as a
  // request for the spec's default.
  if (deadzone >= 0) device->deadzone = std::min(deadzone, 100);
  write_store(*store);
}

void tui_pad_binds_save_profile(const PadBindsSpec* spec, const char* path, const char* guid,
                                const char* name, int custom, int deadzone) {
  PadBindsStore* store = open(spec, path);
  PadBindsDevice* device = store != nullptr ? claim(*store, guid) : nullptr;
  if (device == nullptr) return;
  if (name != nullptr && name[0] != '\0') device->name = cut(name, 63);
  device->custom = custom != 0 ? 1 : 0;
  device->deadzone = clamp_percent(deadzone < 0 ? spec->default_deadzone : deadzone);
  write_store(*store);
}

void tui_pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name) {
  if (guid == nullptr || guid[0] == '\0' || name == nullptr || name[0] == '\0') return;
  PadBindsStore* store = open(spec, path);
  PadBindsDevice* device = store != nullptr ? claim(*store, guid) : nullptr;
  if (device == nullptr) return;
  device->name = cut(name, 63);
  // The flag keeps tui_pad_binds_remember() from overwriting this name the next time the
  // controller is seen.
  device->custom = 1;
  write_store(*store);
}

void tui_pad_binds_delete(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = open(spec, path);
  PadBindsDevice* device = store != nullptr ? find(*store, guid) : nullptr;
  // An unknown controller ends here without a write. Otherwise the cleared place is free for the
  // next claim(), and the rewrite leaves out both its name and its mapping section.
  if (device == nullptr) return;
  *device = PadBindsDevice{};
  write_store(*store);
}

int tui_pad_binds_known_count(const PadBindsSpec* spec, const char* path) {
  PadBindsStore* store = open(spec, path);
  if (store == nullptr) return 0;
  return static_cast<int>(std::count_if(std::begin(store->devices), std::end(store->devices),
                                        [](const PadBindsDevice& d) { return d.in_use; }));
}

// `index` runs over the devices in use, not over places in the array. With places 0 and 2 taken,
// index 1 finds place 2. Deleting a device shifts the indexes behind it, so a caller should list
// again after a change.
int tui_pad_binds_known_at(const PadBindsSpec* spec, const char* path, int index, char* guid_out,
                           size_t guid_size, char* label_out, size_t label_size) {
  PadBindsStore* store = open(spec, path);
  if (store == nullptr || index < 0) return 0;
  int seen = 0;
  for (const PadBindsDevice& device : store->devices) {
    // `seen` advances only for devices in use, because the "||" stops at a free place.
    if (!device.in_use || seen++ != index) continue;
    put(guid_out, guid_size, device.guid);
    put(label_out, label_size,
        (!device.name.empty() && device.name != "Gamepad") ? device.name : fallback_label(device.guid));
    return 1;
  }
  return 0;
}

const char* tui_pad_binds_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out,
                               size_t size) {
  PadBindsStore* store = open(spec, path);
  const PadBindsDevice* device = store != nullptr ? find(*store, guid) : nullptr;
  return put(out, size, device != nullptr ? device->name : "");
}

int tui_pad_binds_name_is_custom(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = open(spec, path);
  const PadBindsDevice* device = store != nullptr ? find(*store, guid) : nullptr;
  return device != nullptr && device->custom != 0 ? 1 : 0;
}

int tui_pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = open(spec, path);
  const PadBindsDevice* device = store != nullptr ? find(*store, guid) : nullptr;
  // A null spec makes open() return null, so `spec` has not been used up to here. The test
  // protects the default read below.
  if (spec == nullptr) return 0;
  return device != nullptr ? clamp_percent(device->deadzone) : spec->default_deadzone;
}

const char* tui_pad_binds_sibling_path(const char* near_path, const char* file_name, char* out,
                                       size_t size) {
  const std::string name = file_name != nullptr ? file_name : "";
  if (name.empty()) return put(out, size, "");
  const std::string near = near_path != nullptr ? near_path : "";
  // Both kinds of slash are accepted. "/cfg/game.toml" with "input.ini" gives "/cfg/input.ini"; a
  // path without a slash gives just the file name.
  const size_t sep = near.find_last_of("/\\");
  return put(out, size, sep == std::string::npos ? name : near.substr(0, sep + 1) + name);
}

// --- GBA -----------------------------------------------------------------

const char* tui_gba_pad_binds_path(const char* near_path, char* out, size_t size) {
  return tui_pad_binds_sibling_path(near_path, "input.ini", out, size);
}
void tui_gba_pad_binds_init(const char* path) { tui_pad_binds_init(&kGbaPadSpec, path); }
void tui_gba_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction) {
  tui_pad_binds_set(&kGbaPadSpec, path, guid, slot, kind, code, direction);
}
void tui_gba_pad_binds_reset(const char* path, const char* guid) { tui_pad_binds_reset(&kGbaPadSpec, path, guid); }
void tui_gba_pad_binds_remember(const char* path, const char* guid, const char* name) {
  // GBA callers pass no dead zone; -1 keeps the stored one.
  tui_pad_binds_remember(&kGbaPadSpec, path, guid, name, -1);
}

// Shows readable names in place of SDL's: the source comes from the common label lookup and is
// then matched exactly against the table.
const char* tui_gba_pad_binds_label(const char* path, const char* guid, int slot, char* out, size_t size) {
  struct Shown {
    const char* source;
    const char* name;
  };
  static constexpr Shown kShown[] = {
      {"a", "A"}, {"b", "B"}, {"x", "X"}, {"y", "Y"}, {"back", "Back"}, {"guide", "Guide"},
      {"start", "Start"}, {"leftstick", "Left stick press"}, {"rightstick", "Right stick press"},
      {"leftshoulder", "Left bumper"}, {"rightshoulder", "Right bumper"}, {"dpup", "D-pad Up"},
      {"dpdown", "D-pad Down"}, {"dpleft", "D-pad Left"}, {"dpright", "D-pad Right"},
      {"misc1", "Share"}, {"paddle1", "Paddle 1"}, {"paddle2", "Paddle 2"}, {"paddle3", "Paddle 3"},
      {"paddle4", "Paddle 4"}, {"touchpad", "Touchpad"}, {"lefttrigger+", "Left trigger"},
      {"righttrigger+", "Right trigger"}, {"leftx-", "Left stick Left"}, {"leftx+", "Left stick Right"},
      {"lefty-", "Left stick Up"}, {"lefty+", "Left stick Down"}, {"rightx-", "Right stick Left"},
      {"rightx+", "Right stick Right"}, {"righty-", "Right stick Up"}, {"righty+", "Right stick Down"},
  };
  // Stored sources have at most 47 bytes, so they fit whole.
  char source[64];
  tui_pad_binds_label(&kGbaPadSpec, path, guid, slot, source, sizeof source);
  for (const Shown& shown : kShown)
    if (std::strcmp(source, shown.source) == 0) return put(out, size, shown.name);
  // Text without a table entry, "(unbound)" included, is passed on unchanged.
  return put(out, size, source);
}

// --- N64 -----------------------------------------------------------------

const char* tui_n64_pad_binds_path(const char* near_path, char* out, size_t size) {
  return tui_pad_binds_sibling_path(near_path, "input.ini", out, size);
}
void tui_n64_pad_binds_init(const char* path) { tui_pad_binds_init(&kN64PadSpec, path); }
// Gives the raw source text, such as "lefttrigger+", without the readable names of the GBA
// version.
const char* tui_n64_pad_binds_source(const char* path, const char* guid, int slot, char* out, size_t size) {
  return tui_pad_binds_label(&kN64PadSpec, path, guid, slot, out, size);
}
void tui_n64_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction) {
  tui_pad_binds_set(&kN64PadSpec, path, guid, slot, kind, code, direction);
}
void tui_n64_pad_binds_reset(const char* path, const char* guid) { tui_pad_binds_reset(&kN64PadSpec, path, guid); }
void tui_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  tui_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone);
}
void tui_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone) {
  tui_pad_binds_save_profile(&kN64PadSpec, path, guid, name, custom, deadzone);
}
void tui_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
  tui_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void tui_n64_pad_binds_delete(const char* path, const char* guid) { tui_pad_binds_delete(&kN64PadSpec, path, guid); }
int tui_n64_pad_binds_known_count(const char* path) { return tui_pad_binds_known_count(&kN64PadSpec, path); }
int tui_n64_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_size,
                               char* label_out, size_t label_size) {
  return tui_pad_binds_known_at(&kN64PadSpec, path, index, guid_out, guid_size, label_out, label_size);
}
const char* tui_n64_pad_binds_name(const char* path, const char* guid, char* out, size_t size) {
  return tui_pad_binds_name(&kN64PadSpec, path, guid, out, size);
}
int tui_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
  return tui_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int tui_n64_pad_binds_deadzone(const char* path, const char* guid) {
  return tui_pad_binds_deadzone(&kN64PadSpec, path, guid);
}

// --- PSX -----------------------------------------------------------------

void tui_psx_pad_binds_init(const char* path) { tui_pad_binds_init(&kPsxPadSpec, path); }
// Like the N64 lookup, this returns the stored source text as it is.
const char* tui_psx_pad_binds_label(const char* path, const char* guid, int slot, char* out, size_t size) {
  return tui_pad_binds_label(&kPsxPadSpec, path, guid, slot, out, size);
}
void tui_psx_pad_binds_set(const char* path, const char* guid, int slot, int kind, int code, int direction) {
  tui_pad_binds_set(&kPsxPadSpec, path, guid, slot, kind, code, direction);
}
void tui_psx_pad_binds_reset(const char* path, const char* guid) { tui_pad_binds_reset(&kPsxPadSpec, path, guid); }
void tui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
  tui_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone);
}
void tui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom,
                                    int deadzone) {
  tui_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, custom, deadzone);
}
void tui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
  tui_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void tui_psx_pad_binds_delete(const char* path, const char* guid) { tui_pad_binds_delete(&kPsxPadSpec, path, guid); }
int tui_psx_pad_binds_known_count(const char* path) { return tui_pad_binds_known_count(&kPsxPadSpec, path); }
int tui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_size,
                               char* label_out, size_t label_size) {
  return tui_pad_binds_known_at(&kPsxPadSpec, path, index, guid_out, guid_size, label_out, label_size);
}
const char* tui_psx_pad_binds_name(const char* path, const char* guid, char* out, size_t size) {
  return tui_pad_binds_name(&kPsxPadSpec, path, guid, out, size);
}
int tui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
  return tui_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int tui_psx_pad_binds_deadzone(const char* path, const char* guid) {
  return tui_pad_binds_deadzone(&kPsxPadSpec, path, guid);
}

}  // extern "C"
