/*
 * Carries launcher choices between three forms: the "[Launcher]" and "[Solar]" sections of a text
 * settings file, the fixed-size C struct the launcher window works on, and the session's
 * command-line arguments. The load functions fill SeamConfig and SeamSolar, seam_fill_settings
 * copies them into the launcher's struct, and seam_take_settings brings the player's changes back
 * into range for the save functions and seam_append_setting_args. Saving re-reads the file first,
 * so that other sections survive the rewrite. The BIOS checks share one process-wide digest, which
 * has to be set through seam_set_carried_bios_sha1 before an open BIOS can be accepted. Separate
 * helpers read and write one-line path files and look up quoted paths in a TOML file.
 */
#include "session/launcher_seam.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "debug/file_replace.h"
#include "host/image_resolver.h"
#include "gba/gba_bios.h"
#include "gba/regular_file.h"
#include "session/run_options.h"

namespace velantric_seam {

// The position of a token is the number held in SeamConfig::screen and in the launcher's
// screen_kind, while the file and the command line carry the word. Reordering the list would
// change what the stored numbers select, and a new entry also needs the literal bounds 4 and 5
// used in this file raised.
const char* const kScreenTokens[5] = {"raw", "unlit", "frontlit", "backlit", "classic"};

namespace {

// A function-local static is built on first use, so the setter works even when called during
// another unit's static initialisation. Nothing locks the string; set it before any other thread
// reads it.
std::string& carried_bios_sha1() {
  static std::string sha1;
  return sha1;
}

// CR and LF are stripped only at the end, blanks and tabs at both ends. A text of blanks alone
// ends with a == b and gives an empty string.
std::string trim(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) ++a;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t' || text[b - 1] == '\r' ||
                   text[b - 1] == '\n'))
    --b;
  return text.substr(a, b - a);
}

// compare() limits the count to the text's length, so a text shorter than the prefix is simply
// unequal: "[So" does not match "[Solar]".
bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The largest settings file read; a larger one is not the launcher's.
constexpr uint64_t kMaxSettingsBytes = 4u << 20;

// The file's lines as the runtime's settings reader sees them (a leading
// byte-order mark skipped, each without its CR), read only from a regular
// file; false when there is none. A file that exists but cannot be read is
// reported once, a missing one is silent.
bool read_lines(const std::string& path, std::vector<std::string>* lines) {
  std::vector<uint8_t> bytes;
  std::string reason;
  if (!gba::read_regular_file(path, kMaxSettingsBytes, bytes, &reason)) {
    // errno still has to hold the failed open's value here, so no call that may change it can go
    // between the read and this test. On failure *lines is left as the caller passed it.
    if (!(reason == "open failed" && errno == ENOENT))
      std::fprintf(stderr, "[velantric:launcher] cannot read %s: %s\n", path.c_str(), reason.c_str());
    return false;
  }
  *lines = gba::split_text_lines(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return true;
}

// Calls `entry(key, value)` for every "key = value" line of the section
// whose header line begins with `header`. False when the file did not open.
template <typename Entry>
bool read_section(const std::string& path, const char* header, Entry entry) {
  std::vector<std::string> lines;
  if (!read_lines(path, &lines)) return false;
  // Lines before the first header belong to no section and are skipped. If the same header appears
  // twice both parts are read, and with the callers here a repeated key takes its last value.
  bool inside = false;
  for (const std::string& raw : lines) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Only the start of the line is compared, so "[Launcher] ; note" still opens the section.
      // Any other header closes it.
      inside = starts_with(line, header);
      continue;
    }
    if (!inside) continue;
    // The split is at the first '=', so a value may contain more of them: "rom_patch_path =
    // a=b.ips" gives the value "a=b.ips". Text after a value is not cut off as a comment.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    entry(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return true;
}

// Every line of the file (each without a trailing CR), or none.
std::vector<std::string> read_all_lines(const std::string& path) {
  std::vector<std::string> lines;
  read_lines(path, &lines);
  return lines;
}

// `at` may reach the line's end, which compare() allows as a start position; a blank line then
// matches no non-empty prefix.
bool begins_after_blanks(const std::string& line, const char* prefix) {
  size_t at = 0;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return line.compare(at, std::strlen(prefix), prefix) == 0;
}

// Splits the file into the lines outside the section `header` and the
// section's own body lines.
void split_section(const std::vector<std::string>& lines, const char* header,
                   std::vector<std::string>* kept, std::vector<std::string>* body) {
  // Each header line switches the state again, so several sections of the same name are all taken
  // out of `kept` and their bodies joined in `body`. Header lines of the wanted section go to
  // neither list, because rewrite_section writes a single new one.
  bool inside = false;
  for (const std::string& line : lines) {
    if (begins_after_blanks(line, "[")) inside = begins_after_blanks(line, header);
    if (!inside) {
      kept->push_back(line);
    } else if (!begins_after_blanks(line, header)) {
      body->push_back(line);
    }
  }
  while (!kept->empty() && kept->back().empty()) kept->pop_back();
}

// A failed write is only reported on stderr. The save functions return nothing, so their callers
// cannot tell that the settings were not stored.
void write_text(const std::string& path, const std::string& text) {
  std::string error;
  if (!velantric::debug::write_file_replacing(path, text, &error))
    std::fprintf(stderr, "[velantric:launcher] %s\n", error.c_str());
}

// Rewrites `path` with the section `header` replaced by `section_lines`.
void rewrite_section(const std::string& path, const std::vector<std::string>& kept,
                     const char* header, const std::vector<std::string>& section_lines) {
  // The section always ends up last, whatever its place before: a file ordered [Launcher], [Solar]
  // becomes [Solar], [Launcher] after the launcher settings are saved.
  std::string out;
  for (const std::string& line : kept) out += line + "\n";
  // split_section has already removed the empty lines at the end of `kept`, so exactly one
  // separates the sections and repeated saves do not make the file grow.
  if (!kept.empty()) out += "\n";
  out += std::string(header) + "\n";
  for (const std::string& line : section_lines) out += line + "\n";
  write_text(path, out);
}

// "%g" keeps six significant digits and drops trailing zeros: 1.0f becomes "1" and 0.25f becomes
// "0.25".
std::string format_float(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
  return buf;
}

// A NaN comes through unchanged, since every comparison with it is false; callers with floats test
// for it first.
template <typename T>
T clamp(T v, T lo, T hi) {
  return std::min(std::max(v, lo), hi);
}

// Copies at most `limit` bytes and always ends them with a zero. `size` must be at least 1,
// because size - 1 would wrap at 0. With a limit of 15, a text of 20 bytes keeps its first 15.
void copy_cut(char* out, size_t size, const std::string& text, size_t limit) {
  const size_t n = std::min({text.size(), limit, size - 1});
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// strnlen stops at the field's size, so a field filled to its last byte without a terminator is
// not read past its end.
std::string field_text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

std::string exe_dir(const std::vector<std::string>& args) {
  return velantric::program_folder(args.empty() ? std::string() : args[0]);
}

// The match is exact, including case: "backlit" gives 3, while an unknown word gives 0, the index
// of "raw".
int32_t screen_token_to_index(const std::string& token) {
  for (int32_t i = 0; i < 5; ++i)
    if (token == kScreenTokens[i]) return i;
  return 0;
}

void seam_config_load(const std::string& path, SeamConfig* c) {
  if (c == nullptr) return;
  // The values are gathered in a copy that starts from the caller's, so a key missing from the
  // file keeps the caller's value. If the file cannot be read, *c stays untouched and is not even
  // range-checked.
  SeamConfig loaded = *c;
  const bool opened = read_section(path, "[Launcher]", [&](const std::string& key,
                                                           const std::string& value) {
    // atoi gives 0 for text that does not start with a number, so a word such as "true" reads as
    // 0. For the text-valued keys the result is ignored.
    const int v = std::atoi(value.c_str());
    if (key == "scale") loaded.scale = v;
    else if (key == "fullscreen") loaded.fullscreen = v;
    else if (key == "linear_filter") loaded.linear_filter = v;
    else if (key == "sharp_filter") loaded.sharp_filter = v;
    else if (key == "affine_filter") loaded.affine_filter = v;
    else if (key == "screen") loaded.screen = screen_token_to_index(value);
    else if (key == "volume") loaded.volume = v;
    else if (key == "skip_launcher") loaded.skip_launcher = v;
    else if (key == "widescreen") loaded.widescreen = v;
    else if (key == "aspect_index") loaded.aspect_index = v;
    else if (key == "adaptive_view") loaded.adaptive_view = v;
    else if (key == "netplay_view") loaded.netplay_view = v;
    else if (key == "gyro_sensitivity") loaded.gyro_sensitivity = std::strtof(value.c_str(), nullptr);
    else if (key == "assist_tools") loaded.assist_tools = v;
    else if (key == "assist_fast_forward_multiplier") loaded.assist_fast_forward_multiplier = v;
    else if (key == "assist_rewind_key") loaded.assist_rewind_key = v;
    else if (key == "assist_fast_key") loaded.assist_fast_key = v;
    else if (key == "assist_rewind_pad") loaded.assist_rewind_pad = v;
    else if (key == "assist_fast_pad") loaded.assist_fast_pad = v;
    else if (key == "rom_patch_enabled") loaded.rom_patch_enabled = v;
    else if (key == "edition_enabled") loaded.edition_enabled = v;
    else if (key == "rom_patch_path") loaded.rom_patch_path = value;
  });
  if (!opened) return;
  // Quantities are moved to the nearest limit, while choices outside their list fall back to 0: a
  // scale of 12 becomes 8, but a fullscreen of 7 becomes 0.
  loaded.scale = clamp(loaded.scale, 1, 8);
  if (loaded.fullscreen < 0 || loaded.fullscreen > 2) loaded.fullscreen = 0;
  if (loaded.screen < 0 || loaded.screen > 4) loaded.screen = 0;
  loaded.volume = clamp(loaded.volume, 0, 100);
  // NaN (an unparsable number) reads as the default rather than passing the clamp.
  if (!(loaded.gyro_sensitivity == loaded.gyro_sensitivity)) loaded.gyro_sensitivity = 1.0f;
  loaded.gyro_sensitivity = clamp(loaded.gyro_sensitivity, 0.25f, 4.0f);
  loaded.assist_tools = clamp(loaded.assist_tools, -1, 1);
  // Checked after the whole section is read, so the order of the two keys in the file does not
  // matter. The patch cannot be on without a path.
  loaded.rom_patch_enabled = (loaded.rom_patch_enabled != 0 && !loaded.rom_patch_path.empty()) ? 1 : 0;
  *c = loaded;
}

void seam_config_save(const std::string& path, const SeamConfig& c) {
  std::vector<std::string> kept, body;
  // The old section body is not used again: keys and comment lines in "[Launcher]" that are not
  // written below disappear on save. A new setting therefore needs a line here as well as in
  // seam_config_load.
  split_section(read_all_lines(path), "[Launcher]", &kept, &body);
  const auto line = [](const char* key, const std::string& value) {
    return std::string(key) + " = " + value;
  };
  const auto num = [](int32_t v) { return std::to_string(v); };
  // The index is checked again because a caller may pass a config that never went through the
  // load's range checks.
  const std::string screen = kScreenTokens[(c.screen >= 0 && c.screen <= 4) ? c.screen : 0];
  rewrite_section(path, kept, "[Launcher]",
                  {line("scale", num(c.scale)),
                   line("fullscreen", num(c.fullscreen)),
                   line("linear_filter", num(c.linear_filter)),
                   line("sharp_filter", num(c.sharp_filter)),
                   line("affine_filter", num(c.affine_filter)),
                   line("screen", screen),
                   line("volume", num(c.volume)),
                   line("skip_launcher", num(c.skip_launcher)),
                   line("widescreen", num(c.widescreen)),
                   line("aspect_index", num(c.aspect_index)),
                   line("adaptive_view", num(c.adaptive_view)),
                   line("netplay_view", num(c.netplay_view)),
                   line("gyro_sensitivity", format_float(c.gyro_sensitivity)),
                   line("assist_tools", num(c.assist_tools)),
                   line("assist_fast_forward_multiplier", num(c.assist_fast_forward_multiplier)),
                   line("assist_rewind_key", num(c.assist_rewind_key)),
                   line("assist_fast_key", num(c.assist_fast_key)),
                   line("assist_rewind_pad", num(c.assist_rewind_pad)),
                   line("assist_fast_pad", num(c.assist_fast_pad)),
                   line("rom_patch_enabled", num(c.rom_patch_enabled)),
                   line("edition_enabled", num(c.edition_enabled)),
                   line("rom_patch_path", c.rom_patch_path)});
}

void seam_solar_load(const std::string& path, SeamSolar* s) {
  if (s == nullptr) return;
  // Writes straight into *s, so keys that are absent keep their earlier values. For "source" only
  // the exact word "manual" gives 1; any other value gives 0.
  read_section(path, "[Solar]", [&](const std::string& key, const std::string& value) {
    if (key == "zip") s->zip = value;
    else if (key == "country") s->country = value;
    else if (key == "source") s->source = value == "manual" ? 1 : 0;
    else if (key == "manual_step") s->manual_step = std::atoi(value.c_str());
    else if (key == "full_sun") s->full_sun = std::atoi(value.c_str());
  });
}

void seam_solar_save(const std::string& path, const SeamSolar& s) {
  std::vector<std::string> kept, body;
  split_section(read_all_lines(path), "[Solar]", &kept, &body);
  std::vector<std::string> section = {
      "zip = " + s.zip,
      "country = " + s.country,
      std::string("source = ") + (s.source != 0 ? "manual" : "live"),
      "manual_step = " + std::to_string(s.manual_step),
      "full_sun = " + std::to_string(s.full_sun),
  };
  // Unlike the launcher section, this one carries over keys it does not know, in their original
  // spelling and after the known ones. The five known keys are skipped so that they are not
  // written twice; lines without '=' are dropped.
  for (const std::string& raw : body) {
    const std::string line = trim(raw);
    const size_t eq = line.find('=');
    if (line.empty() || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq));
    if (key == "zip" || key == "country" || key == "source" || key == "manual_step" ||
        key == "full_sun")
      continue;
    section.push_back(raw);
  }
  rewrite_section(path, kept, "[Solar]", section);
}

void seam_append_setting_args(std::vector<std::string>& args, const SeamConfig& c,
                              const velantric::RunOptions& o) {
  // Each option and its value are separate arguments, so the two pushes must stay together and in
  // this order. Fullscreen is the exception, joined by '=' and left out when it is 0.
  args.push_back("--scale");
  args.push_back(std::to_string(c.scale));
  args.push_back("--volume");
  args.push_back(std::to_string(c.volume));
  args.push_back("--linear-filter");
  args.push_back(c.linear_filter != 0 ? "1" : "0");
  // Options for filters or gyro are added only when the run options say the game supports them,
  // whatever the saved config holds.
  if (o.sharp_filter_supported) {
    args.push_back("--sharp-filter");
    args.push_back(c.sharp_filter != 0 ? "1" : "0");
  }
  if (o.affine_filter_supported) {
    args.push_back("--affine-filter");
    args.push_back(c.affine_filter != 0 ? "1" : "0");
  }
  args.push_back("--screen");
  args.push_back(kScreenTokens[(c.screen >= 0 && c.screen <= 4) ? c.screen : 0]);
  if (c.fullscreen != 0) args.push_back("--fullscreen=" + std::to_string(c.fullscreen));
  if (o.gyro_supported) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", static_cast<double>(c.gyro_sensitivity));
    args.push_back("--gyro-sensitivity");
    args.push_back(buf);
  }
  // 240 is the width of the Game Boy Advance screen, so a maximum of 241 or more means that the
  // view can really grow wider.
  const bool resize_capable = o.resize_view_supported && o.resize_max_view_width >= 241;
  const bool resize = c.adaptive_view != 0 && o.resize_view_selectable && resize_capable;
  if (resize) {
    args.push_back("--resize-view");
    // With fullscreen on, a resizable view gets no fixed width. In a window the code goes on, and
    // the chosen width is passed along with "--resize-view".
    if (c.fullscreen != 0) return;
  }
  if (o.view_width_choice_count > 0 && o.view_width_values != nullptr) {
    // A table of widths takes precedence over the plain widescreen switch. With widths {240, 360},
    // index 1 and no resizing, this adds "--view-width 360 --no-resize-view"; index 5 falls back
    // to entry 0. A width below 240 adds nothing.
    const int32_t index =
        (c.aspect_index < 0 || c.aspect_index >= o.view_width_choice_count) ? 0 : c.aspect_index;
    const uint16_t width = o.view_width_values[index];
    if (width < 240) return;
    args.push_back("--view-width");
    args.push_back(std::to_string(width));
    if (!resize) args.push_back("--no-resize-view");
    return;
  }
  if (c.widescreen == 0) return;
  // Without a width table, widescreen prefers a resizable view where the game can do it. This
  // needs neither adaptive_view nor resize_view_selectable, which only govern the player's own
  // choice above.
  if (!resize && resize_capable) {
    args.push_back("--resize-view");
    return;
  }
  // Reached when the view cannot resize, or when "--resize-view" was already added for a window;
  // the default width is passed only if it is wider than 240.
  if (o.default_view_width >= 241) {
    args.push_back("--view-width");
    args.push_back(std::to_string(o.default_view_width));
  }
}

std::string read_single_line(const std::string& path) {
  std::vector<std::string> lines;
  // An empty list is tested before front(), which would be undefined on it. A missing file and an
  // empty one both give an empty string.
  if (!read_lines(path, &lines) || lines.empty()) return {};
  std::string line = lines.front();
  // Only the end is trimmed; blanks at the start stay part of the line.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' ||
                           line.back() == '\n'))
    line.pop_back();
  return line;
}

void write_single_line(const std::string& path, const std::string& text) {
  // An empty text leaves the file alone, so a path stored earlier remains rather than being
  // erased.
  if (text.empty()) return;
  write_text(path, text + "\n");
}

std::string toml_path_value(const std::string& toml_path, const std::string& section,
                            const std::string& key) {
  std::vector<std::string> lines;
  if (!read_lines(toml_path, &lines)) return {};
  std::string current;
  for (const std::string& raw : lines) {
    size_t at = 0;
    while (at < raw.size() && (raw[at] == ' ' || raw[at] == '\t')) ++at;
    const std::string line = raw.substr(at);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // The name is taken exactly as written between the brackets: in "[program]" the ']' is at 8,
      // giving the 7 characters "program". Blanks inside the brackets are kept and would prevent a
      // match.
      if (close != std::string::npos) current = line.substr(1, close - 1);
      continue;
    }
    if (current != section) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    const std::string rest = line.substr(eq + 1);
    // The value lies between the first and the last quote. For the rest ' "a.bin"' these are at 1
    // and 7, so 5 characters from position 2 are taken. With no quote, or just one, the search
    // goes on to later lines. Backslash escapes are not decoded.
    const size_t first = rest.find('"');
    const size_t last = rest.rfind('"');
    if (first == std::string::npos || last == first) continue;
    const std::string value = rest.substr(first + 1, last - first - 1);
    // The test looks at the text alone, so it gives the same answer on every platform: a drive
    // letter with a separator, two leading separators, or one leading '/'. "C:x" counts as
    // relative.
    const bool absolute =
        (value.size() >= 3 && value[1] == ':' && (value[2] == '\\' || value[2] == '/')) ||
        (value.size() >= 2 && (value[0] == '/' || value[0] == '\\') &&
         (value[1] == '/' || value[1] == '\\')) ||
        (!value.empty() && value[0] == '/');
    if (absolute) return value;
    namespace fs = std::filesystem;
    // Relative paths start at the TOML file's folder, not at the working directory.
    const fs::path joined = fs::path(toml_path).parent_path() / value;
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet. If it fails, the plain
    // joined path is returned instead.
    const fs::path canonical = fs::weakly_canonical(joined, ec);
    return ec ? joined.string() : canonical.string();
  }
  return {};
}

// The digest is later compared as text with GbaBios::sha1_hex, so it must use the same letter
// case. An empty one turns off acceptance of the open BIOS.
void seam_set_carried_bios_sha1(const std::string& sha1_hex) { carried_bios_sha1() = sha1_hex; }

std::string shipped_open_bios(const std::string& folder) {
  if (carried_bios_sha1().empty()) return {};
  const std::string path = folder + "/" + velantric::kShippedBiosName;
  gba::GbaBios bios;
  std::string error;
  // A file with the right name is not enough: it must load and its digest must equal the carried
  // one, otherwise the result is empty.
  if (!bios.load_from_file(path, "", &error) || bios.sha1_hex != carried_bios_sha1()) return {};
  return path;
}

// The return value says only whether an answer was written, and is 0 solely for a null `out`. The
// verdict is in out->verified, which stays 0 from the memset on each refusal.
int32_t verify_retail_gba_bios(const char* bios_path, TarselLauncherCBiosVerify* out) {
  if (out == nullptr) return 0;
  std::memset(out, 0, sizeof *out);
  const auto say = [&](const std::string& text) {
    copy_cut(out->message, sizeof out->message, text, 159);
  };
  if (bios_path == nullptr || bios_path[0] == '\0') {
    // The open BIOS the build ships beside the programs stands for an empty
    // choice, as it does when the game starts.
    const std::string open = shipped_open_bios(velantric::program_folder(""));
    if (!open.empty()) {
      out->verified = 1;
      say(std::string("Using the open BIOS beside the program (") + velantric::kShippedBiosName +
          ").");
      return 1;
    }
    say("Retail Game Boy Advance BIOS required (16 KB).");
    return 1;
  }
  gba::GbaBios bios;
  std::string error;
  const std::string retail = gba::kRetailBiosSha1;
  if (!bios.load_from_file(bios_path, "", &error)) {
    say(error.empty() ? "Invalid Game Boy Advance BIOS." : error);
    return 1;
  }
  if (bios.sha1_hex != retail && (carried_bios_sha1().empty() || bios.sha1_hex != carried_bios_sha1())) {
    // The longest form is 25 + 40 + 10 + 40 = 115 characters with two SHA-1 digests in hex, within
    // the 159 kept by `say`.
    say("BIOS SHA-1 mismatch: got " + bios.sha1_hex + " expected " + retail);
    return 1;
  }
  out->verified = 1;
  say("Retail Game Boy Advance BIOS verified (16 KB).");
  return 1;
}

void seam_fill_settings(const SeamConfig& c, const SeamSolar& solar,
                        const velantric::RunOptions& o, const std::string& bios_path,
                        TarselLauncherCSettings* s) {
  if (s == nullptr) return;
  // Clearing the struct first gives every field not set below a defined zero, including the solar
  // fields when the game does not support them.
  std::memset(s, 0, sizeof *s);
  s->output_method = 2;
  s->window_scale = c.scale;
  s->fullscreen = c.fullscreen;
  s->linear_filter = c.linear_filter;
  s->widescreen = c.widescreen;
  s->adaptive_view = c.adaptive_view;
  s->volume = c.volume;
  s->skip_launcher = c.skip_launcher;
  s->screen_kind = c.screen;
  s->assist_tools = c.assist_tools;
  s->aspect_index = c.aspect_index;
  s->audio_enabled = 1;
  s->audio_rate = 32768;
  s->input_source[0] = 3;
  s->input_source[1] = 3;
  s->gyro_sensitivity = c.gyro_sensitivity;
  s->sharp_scaling = c.sharp_filter != 0 ? 1 : 0;
  s->affine_filter = c.affine_filter != 0 ? 1 : 0;
  s->assist_ff_multiplier = c.assist_fast_forward_multiplier;
  s->assist_keys[0] = c.assist_rewind_key;
  s->assist_keys[1] = c.assist_fast_key;
  s->assist_pads[0] = c.assist_rewind_pad;
  s->assist_pads[1] = c.assist_fast_pad;
  s->rom_patch_enabled = c.rom_patch_enabled;
  copy_cut(s->rom_patch_path, sizeof s->rom_patch_path, c.rom_patch_path, 511);
  // Without an edition label the launcher gets 0, but the saved choice is not lost, because
  // seam_take_settings then leaves c->edition_enabled as it was.
  s->edition_enabled = o.edition_label != nullptr ? c.edition_enabled : 0;
  copy_cut(s->bios_path, sizeof s->bios_path, bios_path, 511);
  if (o.solar_supported) {
    copy_cut(s->solar_zip, sizeof s->solar_zip, solar.zip, 15);
    copy_cut(s->solar_country, sizeof s->solar_country, solar.country, 7);
    s->solar_source = solar.source;
    s->solar_manual_step = solar.manual_step;
    s->solar_full_sun = solar.full_sun;
  }
}

void seam_take_settings(const TarselLauncherCSettings& s, const velantric::RunOptions& o,
                        SeamConfig* c, SeamSolar* solar) {
  // `c` should come in holding the loaded config: netplay_view is never passed to the launcher,
  // and a window scale of 0 or less is ignored, so both keep their earlier values.
  if (c != nullptr) {
    const auto bit = [](int32_t v) { return v != 0 ? 1 : 0; };
    if (s.window_scale > 0) c->scale = s.window_scale;
    c->fullscreen = (s.fullscreen >= 0 && s.fullscreen <= 2) ? s.fullscreen : 0;
    c->screen = (s.screen_kind >= 0 && s.screen_kind <= 4) ? s.screen_kind : 0;
    c->linear_filter = bit(s.linear_filter);
    c->sharp_filter = bit(s.sharp_scaling);
    c->affine_filter = bit(s.affine_filter);
    c->skip_launcher = bit(s.skip_launcher);
    c->widescreen = bit(s.widescreen);
    c->adaptive_view = bit(s.adaptive_view);
    c->assist_tools = bit(s.assist_tools);
    c->rom_patch_enabled = bit(s.rom_patch_enabled);
    // A volume outside 0..100 would be refused by the session's option check
    // at every Play, so it is brought into range here.
    c->volume = clamp(s.volume, 0, 100);
    c->assist_rewind_key = s.assist_keys[0];
    c->assist_fast_key = s.assist_keys[1];
    c->assist_rewind_pad = s.assist_pads[0];
    c->assist_fast_pad = s.assist_pads[1];
    c->rom_patch_path = field_text(s.rom_patch_path, sizeof s.rom_patch_path);
    // The index is kept only if it points into this game's width table; with no table it becomes
    // 0, which is then what gets saved.
    c->aspect_index = (o.view_width_choice_count > 0 && s.aspect_index >= 0 &&
                       s.aspect_index < o.view_width_choice_count)
                          ? s.aspect_index
                          : 0;
    float gyro = s.gyro_sensitivity;
    if (!(gyro == gyro)) gyro = 1.0f;
    c->gyro_sensitivity = clamp(gyro, 0.25f, 4.0f);
    // A multiplier left at 0 becomes 2, and one above 10 becomes 10. seam_config_load does not
    // limit this value, so the range is enforced here.
    c->assist_fast_forward_multiplier = clamp(s.assist_ff_multiplier, 2, 10);
    if (o.edition_label != nullptr) c->edition_enabled = bit(s.edition_enabled);
  }
  // When solar is unsupported, seam_fill_settings sent only zeros; copying them back would wipe
  // the player's stored values.
  if (solar != nullptr && o.solar_supported) {
    solar->zip = field_text(s.solar_zip, sizeof s.solar_zip);
    const std::string country = field_text(s.solar_country, sizeof s.solar_country);
    solar->country = country.empty() ? "us" : country;
    solar->source = s.solar_source != 0 ? 1 : 0;
    solar->manual_step = s.solar_manual_step;
    // A full_sun of 0 or less is replaced by 900, just as an empty country becomes "us", so
    // neither is saved blank.
    solar->full_sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
  }
}

}  // namespace velantric_seam
