// Loading and saving the controls model: config.ini section "Controller"
// (devices), keybinds.ini sections "player1"/"player2" (keys) and input.ini
// sections "mapping", "mapping.<identity>" and "gamepads" (controller
// layouts and controllers seen before). Only the model's own keys are
// rewritten; the launcher's lines in the same files stay as they are.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "host/controls.h"
#include "host/ini_file.h"

namespace velantric::controls {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Without the empty case the result would be "/config.ini", a path in the root folder.
std::string file_path(const std::string& directory, const char* name) {
  return directory.empty() ? std::string(name) : directory + "/" + name;
}

// Tells a deliberate "none" from a misspelt name, as both end up unbound after parsing; the second
// alone earns a warning.
bool is_none(const std::string& value) {
  return value.empty() || lower(value) == "none";
}

void warn_unknown(const std::string& path, size_t line, const char* what,
                  const std::string& value) {
  std::fprintf(stderr, "host_window: %s:%zu: \"%s\" names no %s; left unbound\n", path.c_str(),
               line, value.c_str(), what);
}

// Calls `visit(section_lower, line)` for every key line inside a section.
template <typename Visit>
void read_keys(const std::string& path, Visit visit) {
  std::vector<std::string> lines;
  bool exists = false;
  if (!ini::read_lines(path, lines, &exists)) {
    std::fprintf(stderr, "host_window: %s cannot be read; its settings are ignored\n",
                 path.c_str());
    return;
  }
  // Key lines ahead of the first header belong to no section and are dropped.
  std::string section;
  bool in_section = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const ini::Line line = ini::classify(lines[n]);
    if (line.kind == ini::Line::kHeader) {
      // Lowered once here, so visitors can compare with lower-case literals and identities cut
      // from section names fit the lower-case map keys.
      section = lower(line.section);
      in_section = true;
    } else if (line.kind == ini::Line::kKey && in_section) {
      // Lines are counted from 1 in warnings.
      visit(section, line, n + 1);
    }
  }
}

// Overlays stored values on what `settings` already holds; a key absent from the file leaves its
// field alone, and with repeated keys the last line wins.
void load_devices(const std::string& path, Settings& settings) {
  read_keys(path, [&](const std::string& section, const ini::Line& line, size_t) {
    if (section != "controller") return;
    const std::string key = lower(line.key);
    for (int p = 0; p < 2; ++p) {
      const std::string n = std::to_string(p + 1);
      if (key == "sourcep" + n) {
        const int32_t source = ini::decimal(line.value);
        // A number outside 0..3 is no `Source`, so the earlier value is kept.
        if (source >= kSourceNone && source <= kSourceAuto) settings.players[p].source = source;
      } else if (key == "guidp" + n) {
        settings.players[p].guid = lower(line.value);
      }
    }
    // Without this line the version stays 0, which `upgrade` takes for old data.
    if (key == "controlsversion") settings.version = ini::decimal(line.value);
  });
}

void load_keys(const std::string& path, Settings& settings, const Names& names) {
  read_keys(path, [&](const std::string& section, const ini::Line& line, size_t number) {
    const int player = section == "player1" ? 0 : section == "player2" ? 1 : -1;
    const int button = button_index(line.key);
    if (player < 0 || button < 0) return;
    const int code = key_code(line.value, names);
    if (code == 0 && !is_none(line.value)) warn_unknown(path, number, "key", line.value);
    // An unknown key name stores 0 and thus unbinds the button; it does not leave the factory key
    // in place.
    settings.players[player].keys[button] = code;
  });
}

// Fills one layout, default or override, from one line; keys that are neither "deadzone" nor a
// button are ignored.
void store_mapping(PadProfile& pad, const ini::Line& line, const Names& names,
                   const std::string& path, size_t number) {
  if (lower(line.key) == "deadzone") {
    // The stored percentage may be 0..100; `pad_buttons` narrows it to 5..95 when it is used.
    pad.deadzone = std::clamp<int32_t>(ini::decimal(line.value), 0, 100);
    pad.deadzone_set = true;
    return;
  }
  const int button = button_index(line.key);
  if (button < 0) return;
  pad.binds[button] = parse_bind(line.value, names);
  // Set even if the value parsed to nothing, so "none" in an override hides the default bind.
  pad.bound[button] = true;
  if (!pad.binds[button].bound() && !is_none(trim(line.value))) {
    warn_unknown(path, number, "controller button or axis", line.value);
  }
}

void load_pads(const std::string& path, Settings& settings, const Names& names) {
  static const std::string kOverride = "mapping.";
  read_keys(path, [&](const std::string& section, const ini::Line& line, size_t number) {
    if (section == "mapping") {
      store_mapping(settings.default_pad, line, names, path, number);
    } else if (section.size() > kOverride.size() &&
               section.compare(0, kOverride.size(), kOverride) == 0) {
      // The first line of a section creates the override: "mapping.abc" fills the entry "abc". A
      // bare "mapping." fails the length test above, since an empty identity stands for the
      // default layout.
      store_mapping(settings.pads[section.substr(kOverride.size())], line, names, path, number);
    } else if (section == "gamepads") {
      settings.known_pads[lower(line.key)] = line.value;
    }
  });
}

bool save_devices(const std::string& path, const Settings& settings) {
  Pairs pairs;
  std::vector<std::string> deletions;
  for (int p = 0; p < 2; ++p) {
    const std::string n = std::to_string(p + 1);
    if (settings.players[p].source == kSourceAuto) {
      // Auto is stored as the absence of the line, which works because `defaults` starts players
      // on auto. The old line must go, or its device would return at the next load.
      deletions.push_back("SourceP" + n);
    } else {
      pairs.emplace_back("SourceP" + n, std::to_string(settings.players[p].source));
    }
    // Written even when empty, so that an earlier controller does not linger in the file.
    pairs.emplace_back("GuidP" + n, settings.players[p].guid);
  }
  pairs.emplace_back("ControlsVersion", std::to_string(settings.version));
  return ini::write_section(path, "Controller", pairs, deletions);
}

bool save_keys(const std::string& path, const Settings& settings, const Names& names) {
  bool ok = true;
  for (int p = 0; p < 2; ++p) {
    Pairs pairs;
    for (int i = 0; i < kButtonCount; ++i) {
      const int code = settings.players[p].keys[i];
      const char* name = code > 0 && names.key_to_name ? names.key_to_name(code) : nullptr;
      // A code without a name is saved as "None" and comes back as 0.
      pairs.emplace_back(kButtonKeys[i], name && *name ? name : "None");
    }
    // The write stands left of `&&`, so a failure for player one does not skip player two.
    ok = ini::write_section(path, p == 0 ? "player1" : "player2", pairs, {}) && ok;
  }
  return ok;
}

// Writes the default layout in full, but for overrides just the entries they set, so the rest keep
// following the default.
bool save_pads(const std::string& path, const Settings& settings, const Names& names) {
  Pairs defaults_pairs;
  for (int i = 0; i < kButtonCount; ++i) {
    const PadProfile& pad = settings.default_pad;
    defaults_pairs.emplace_back(kButtonKeys[i],
                                pad.bound[i] ? bind_name(pad.binds[i], names) : kPadDefaults[i]);
  }
  bool ok = ini::write_section(path, "mapping", defaults_pairs, {});

  for (const auto& [identity, pad] : settings.pads) {
    Pairs pairs;
    std::vector<std::string> deletions;
    // Unset entries are deleted from the file only after a reset; otherwise stored lines for them
    // are left untouched.
    const bool was_reset = std::find(settings.reset_pads.begin(), settings.reset_pads.end(),
                                     identity) != settings.reset_pads.end();
    if (pad.deadzone_set) {
      pairs.emplace_back("deadzone", std::to_string(pad.deadzone));
    } else if (was_reset) {
      deletions.emplace_back("deadzone");
    }
    for (int i = 0; i < kButtonCount; ++i) {
      if (pad.bound[i]) {
        pairs.emplace_back(kButtonKeys[i], bind_name(pad.binds[i], names));
      } else if (was_reset) {
        deletions.emplace_back(kButtonKeys[i]);
      }
    }
    // An override with nothing to write or delete leaves the file alone.
    if (pairs.empty() && deletions.empty()) continue;
    ok = ini::write_section(path, "mapping." + identity, pairs, deletions) && ok;
  }

  if (!settings.known_pads.empty()) {
    Pairs pairs(settings.known_pads.begin(), settings.known_pads.end());
    ok = ini::write_section(path, "gamepads", pairs, {}) && ok;
  }
  return ok;
}

}  // namespace

// The defaults come first because the loaders change just what the files mention. `upgrade` is not
// called here; it is left to the caller.
Settings load(const std::string& directory, const Names& names) {
  Settings settings = defaults(names);
  load_devices(file_path(directory, "config.ini"), settings);
  load_keys(file_path(directory, "keybinds.ini"), settings, names);
  load_pads(file_path(directory, "input.ini"), settings, names);
  return settings;
}

// Tries all three files even after a failure and reports the combined result. `settings` is const,
// so the `reset_pads` list is still filled afterwards.
bool save(const std::string& directory, const Settings& settings, const Names& names) {
  bool ok = save_devices(file_path(directory, "config.ini"), settings);
  ok = save_keys(file_path(directory, "keybinds.ini"), settings, names) && ok;
  ok = save_pads(file_path(directory, "input.ini"), settings, names) && ok;
  return ok;
}

}  // namespace velantric::controls
