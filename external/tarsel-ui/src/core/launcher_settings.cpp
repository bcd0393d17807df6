/*
 * Moves settings between an INI file and the settings record, driven by one table whose rows give
 * the section, key, byte offset, host flag and range. Loading walks the lines, remembers the
 * current section and passes key lines to apply_line, which finds the row and converts the text.
 * Saving compares the record with a snapshot and sends the rows that differ to
 * launcher_ini_kv_write. Both directions skip rows whose host flag is zero.
 */
#include "core/launcher_settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/launcher_ini.h"
#include "core/launcher_profiles.h"

namespace {

using Type = LauncherSettingType;
using Host = TarselLauncherCHostConfig;
using S = TarselLauncherCSettings;

#define FIELD(name) offsetof(S, name)

}  // namespace

// Non-text rows must point at int32_t fields, because int_field reads and writes through that
// type. Player two's rows reach the second array element by adding one element's size, 4 bytes for
// numbers and 40 for the pad texts. The length is also declared in the header, and a table shorter
// than it would end in zeroed rows.
const LauncherSettingRow kSettings[26] = {
    {"Graphics", "WindowScale", FIELD(window_scale), 0, nullptr, Type::kInt, 1, 8},
    {"Graphics", "Fullscreen", FIELD(fullscreen), 0, nullptr, Type::kInt, 0, 2},
    {"Graphics", "IgnoreAspectRatio", FIELD(ignore_aspect), 0, nullptr, Type::kBool, 0, 1},
    {"Graphics", "LinearFiltering", FIELD(linear_filter), 0, nullptr, Type::kBool, 0, 1},
    {"Graphics", "OutputMethod", FIELD(output_method), 0, nullptr, Type::kOutputMethod, 0, 2},
    {"Graphics", "Shader", FIELD(shader_path), 512, &Host::shader_offered, Type::kText, 0, 0},
    {"Graphics", "DisplayAspect", FIELD(aspect_index), 0, &Host::display_aspect_offered,
     Type::kDisplayAspect, 0, 2},
    {"Graphics", "FrameBlend", FIELD(frame_blend), 0, &Host::frame_blend_offered, Type::kBool, 0, 1},
    {"Graphics", "VSync", FIELD(vsync), 0, &Host::vsync_offered, Type::kVsync, 1, 3},
    {"Graphics", "Renderer", FIELD(renderer_id), 64, &Host::renderer_offered, Type::kText, 0, 0},
    {"Sound", "EnableAudio", FIELD(audio_enabled), 0, nullptr, Type::kBool, 0, 1},
    {"Sound", "AudioFreq", FIELD(audio_rate), 0, nullptr, Type::kInt, 8000, 96000},
    {"Sound", "Volume", FIELD(volume), 0, nullptr, Type::kInt, 0, 100},
    {"Sound", "Msu1Enabled", FIELD(msu1_enabled), 0, &Host::msu1_offered, Type::kBool, 0, 1},
    {"Sound", "Msu1Dir", FIELD(msu1_dir), 512, &Host::msu1_offered, Type::kText, 0, 0},
    {"General", "SkipLauncher", FIELD(skip_launcher), 0, nullptr, Type::kBool, 0, 1},
    {"General", "RunAhead", FIELD(run_ahead), 0, &Host::run_ahead_offered, Type::kInt, 0, 4},
    {"Rewind", "Enabled", FIELD(rewind_enabled), 0, &Host::rewind_offered, Type::kBool, 0, 1},
    {"Rewind", "Depth", FIELD(rewind_depth), 0, &Host::rewind_offered, Type::kInt, 1, 600},
    {"Rewind", "Interval", FIELD(rewind_interval), 0, &Host::rewind_offered, Type::kInt, 1, 60},
    {"Controller", "SourceP1", FIELD(input_source), 0, nullptr, Type::kInt, 0, 3},
    {"Controller", "SourceP2", FIELD(input_source) + sizeof(int32_t), 0, nullptr, Type::kInt, 0, 3},
    {"GamepadMap", "Deadzone", FIELD(deadzone), 0, nullptr, Type::kInt, 0, 100},
    {"GamepadMap", "DeadzoneP2", FIELD(deadzone) + sizeof(int32_t), 0, nullptr, Type::kInt, 0, 100},
    {"Controller", "GuidP1", FIELD(pad_guid), 40, nullptr, Type::kText, 0, 0},
    {"Controller", "GuidP2", FIELD(pad_guid) + 40, 40, nullptr, Type::kText, 0, 0},
};

#undef FIELD

namespace {

// The fallback name is relative, so it resolves against the current working directory.
const char* config_file(const Host* host) {
  return (host->config_path != nullptr && host->config_path[0] != '\0') ? host->config_path
                                                                         : "config.ini";
}

bool applies(const LauncherSettingRow& row, const Host* host) {
  return row.applies == nullptr || host->*row.applies != 0;
}

int32_t* int_field(S* s, const LauncherSettingRow& row) {
  return reinterpret_cast<int32_t*>(reinterpret_cast<char*>(s) + row.field);
}
const int32_t* int_field(const S* s, const LauncherSettingRow& row) {
  return reinterpret_cast<const int32_t*>(reinterpret_cast<const char*>(s) + row.field);
}
char* text_field(S* s, const LauncherSettingRow& row) {
  return reinterpret_cast<char*>(s) + row.field;
}
const char* text_field(const S* s, const LauncherSettingRow& row) {
  return reinterpret_cast<const char*>(s) + row.field;
}

// The longest settings line read; a longer one is dropped whole.
constexpr size_t kLongestSettingsLine = 2046;

std::string strip(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t' || text[a] == '\r' || text[a] == '\n')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                   text[b - 1] == '\n'))
    --b;
  return text.substr(a, b - a);
}

// Accepts a whole decimal number or nothing: "48000" passes, while "48k" and an empty text fail
// and leave *out untouched.
bool parse_int(const std::string& text, int* out) {
  if (text.empty()) return false;
  // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
  // good number. The int range is tested separately because long can be wider than int.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
    return false;
  *out = static_cast<int>(v);
  return true;
}

// The value of `text` for a non-text row, or false when it has none.
bool convert(const LauncherSettingRow& row, const std::string& text, int* out) {
  const auto is = [&](const char* word) { return qzv_streq_ci(text.c_str(), word) != 0; };
  switch (row.type) {
    case Type::kBool:
      if (is("true")) return *out = 1, true;
      if (is("false")) return *out = 0, true;
      // A switch may also be written as a number, and the row's 0..1 range then limits it to "0"
      // or "1".
      [[fallthrough]];
    case Type::kInt: {
      int v = 0;
      if (!parse_int(text, &v) || v < row.min || v > row.max) return false;
      *out = v;
      return true;
    }
    case Type::kOutputMethod:
      if (is("SDL")) return *out = 0, true;
      if (is("SDL-Software")) return *out = 1, true;
      if (is("OpenGL")) return *out = 2, true;
      return false;
    case Type::kDisplayAspect:
      if (is("4:3") || is("CRT") || is("0")) return *out = 0, true;
      if (is("8:7") || is("SquarePixels") || is("1")) return *out = 1, true;
      if (is("1:1") || is("SquareFrame") || is("2")) return *out = 2, true;
      return false;
    // The stored numbers differ from the file's: "1" is kept as 1, but "0" is kept as 2 and
    // "adaptive" as 3. written_value reverses this, so the two must change together.
    case Type::kVsync:
      if (is("adaptive")) return *out = 3, true;
      if (is("0") || is("false")) return *out = 2, true;
      if (is("1") || is("true")) return *out = 1, true;
      return false;
    case Type::kText:
      return false;
  }
  return false;
}

// The inverse of convert for non-text rows. The name tables are indexed without a check, so v must
// already lie within the row's range, which launcher_settings_save tests first. Switches come out
// as "0" or "1", which convert reads back.
std::string written_value(const LauncherSettingRow& row, int v) {
  switch (row.type) {
    case Type::kOutputMethod: {
      static constexpr const char* kNames[] = {"SDL", "SDL-Software", "OpenGL"};
      return kNames[v];
    }
    case Type::kDisplayAspect: {
      static constexpr const char* kNames[] = {"4:3", "8:7", "1:1"};
      return kNames[v];
    }
    case Type::kVsync:
      return v == 2 ? "0" : (v == 3 ? "adaptive" : "1");
    default:
      return std::to_string(v);
  }
}

// Splits at the first '=', so a text value may itself contain that sign. Section and key match
// without regard to case, and a line with no applicable row is ignored. When a key appears twice,
// the later valid line wins because it overwrites the field.
void apply_line(S* settings, const Host* host, const std::string& section, const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return;
  const std::string key = strip(line.substr(0, eq));
  const std::string value = strip(line.substr(eq + 1));
  for (const LauncherSettingRow& row : kSettings) {
    if (!qzv_streq_ci(row.section, section.c_str()) || !qzv_streq_ci(row.key, key.c_str()) ||
        !applies(row, host))
      continue;
    if (row.type == Type::kText) {
      // The strict comparison leaves room for the terminator: a 40-byte field takes at most 39
      // characters. A longer value is not cut, and the field keeps what it had.
      if (value.size() < row.text_size)
        std::memcpy(text_field(settings, row), value.c_str(), value.size() + 1);
      return;
    }
    // Non-text values may carry a trailing remark, so "3 ; note" is read as "3". Text rows
    // returned above and keep '#' and ';' as part of the value.
    const size_t cut = value.find_first_of("#;");
    int v = 0;
    if (convert(row, strip(value.substr(0, cut)), &v)) *int_field(settings, row) = v;
    return;
  }
}

// Tells whether a fixed-size field holds a terminator, so that strcmp and strpbrk cannot run past
// its end.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

extern "C" bool launcher_settings_supported(const Host* host) {
  return host != nullptr && qzv_streq_ci(host->console_title, "SUPER NINTENDO");
}

// Fields without a valid line in the file keep the caller's values, so defaults must be filled in
// before this call.
extern "C" void launcher_settings_load(S* settings, const Host* host) {
  if (settings == nullptr || !launcher_settings_supported(host)) return;
  const char* path = config_file(host);
  // The lines as the runtime's reader sees them: a byte-order mark is no part
  // of the first section's header.
  std::vector<std::string> lines;
  bool unreadable = false;
  if (!launcher_read_lines(path, &lines, &unreadable)) {
    // Only a failure flagged as unreadable is reported; any other one returns quietly with the
    // settings unchanged.
    if (unreadable) std::fprintf(stderr, "[launcher] cannot read %s: %s\n", path, std::strerror(errno));
    return;
  }
  std::string section;
  bool in_section = false;
  for (const std::string& raw : lines) {
    if (raw.size() > kLongestSettingsLine) continue;  // a line that long is dropped whole
    const std::string line = strip(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // After a header without ']' the following lines are ignored until a well-formed header
      // appears, so they cannot land in the previous section.
      in_section = close != std::string::npos;
      // For "[Sound]" the bracket is at index 6, so five characters are taken from index 1. Names
      // are cut to 63 characters.
      section = in_section ? line.substr(1, std::min<size_t>(close - 1, 63)) : std::string();
      continue;
    }
    if (in_section) apply_line(settings, host, section, line);
  }
}

// The snapshot must hold the values from before the user's changes, since a row equal to it is not
// written.
extern "C" void launcher_settings_save(const S* current, const S* snapshot, const Host* host) {
  if (current == nullptr || snapshot == nullptr || !launcher_settings_supported(host)) return;
  const char* path = config_file(host);
  for (const LauncherSettingRow& row : kSettings) {
    if (!applies(row, host)) continue;
    if (row.type == Type::kText) {
      const char* now = text_field(current, row);
      const char* before = text_field(snapshot, row);
      if (!terminated(now, row.text_size) || !terminated(before, row.text_size)) continue;
      // A line break inside a value would split the entry into two lines of the file, so such a
      // text is not saved.
      if (std::strcmp(now, before) == 0 || std::strpbrk(now, "\r\n") != nullptr) continue;
      launcher_ini_kv_write(path, row.section, row.key, now);
      continue;
    }
    const int now = *int_field(current, row);
    // An out-of-range number is not written, which also keeps written_value inside its name
    // tables.
    if (now == *int_field(snapshot, row) || now < row.min || now > row.max) continue;
    launcher_ini_kv_write(path, row.section, row.key, written_value(row, now).c_str());
  }
  // A changed input source is written a second time as an on/off key, "true" for source 2 and
  // "false" for any other. The table has no row for these keys, so loading takes the source from
  // SourceP1 and SourceP2 alone.
  for (int player = 0; player < 2; ++player) {
    if (current->input_source[player] == snapshot->input_source[player]) continue;
    launcher_ini_kv_write(path, "GamepadMap", player == 0 ? "EnableGamepad1" : "EnableGamepad2",
                          current->input_source[player] == 2 ? "true" : "false");
  }
}
