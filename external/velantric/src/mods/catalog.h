// Catalogue records of one installed mod package version, read from its
// `manifest.toml`, and the small value parsers that the manifest reader and
// the selection state file share.
//
// A package carries no code: its features name trusted plugins compiled into
// the program. The manifest is a line-oriented subset of TOML read by hand,
// so that what is accepted and every message are this reader's own. Texts
// are byte strings exactly as read and are compared byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velantric::mods {

struct Target {
  std::string game_id;   // the running game's short id
  std::string rom_sha1;  // 40 lower-case hexadecimal digits
};

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  std::vector<std::string> plugins;  // trusted plugin ids, manifest order
};

struct Choice {
  std::string value;
  std::string label;
};

enum OptionType : int32_t { kOptionBoolean = 0, kOptionChoice = 1, kOptionInteger = 2 };

struct Option {
  std::string feature;  // id of the owning feature
  std::string id;       // unique per (feature, id)
  std::string label;    // also names the option in messages
  std::string description;
  std::string group;
  int32_t type = kOptionBoolean;
  std::string default_value = "false";  // the manifest key `default`
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

struct RequiredAsset {
  std::string feature;
  std::string id;
  std::string name;
  std::string sha1;
  int64_t size = 0;
  std::vector<std::string> extensions;  // without a leading dot
  std::string purpose;
};

struct Package {
  int32_t format_version = 0;
  std::string id;
  std::string version;  // compared as text, never as a number
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path directory;  // filled by the package scan
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<RequiredAsset> assets;
};

// Where a refused manifest went wrong, for messages that name the place:
// the section ("target", "feature", ... or empty for the top level), the
// field (a key, or a section written as "[[name]]"), and the line the field
// stands on, or the line of its section's header when the field is absent
// there; 0 when a top-level field or a whole section is missing.
struct ManifestProblem {
  std::string section;
  std::string field;
  uint64_t line = 0;
};

// Reads `path` into `package` (passed default-constructed). On false the
// reason is in *error when error is not null, where it went wrong is in
// *problem when problem is not null, and the package may be partly filled.
bool read_manifest(const std::filesystem::path& path, Package& package, std::string* error,
                   ManifestProblem* problem = nullptr);

// The reader's message followed by the file and the field, for lists and
// logs: "<message>: <manifest> (line 4, field 'id')".
std::string describe_manifest_failure(const std::string& message,
                                      const std::filesystem::path& manifest,
                                      const ManifestProblem& problem);

// White space is space, tab, LF, VT, FF and CR; bytes >= 0x80 never are.
std::string trim(const std::string& text);
// Cuts the line at the first '#' outside a double-quoted string.
std::string strip_comment(const std::string& line);
// Each trims its input; the output is written only on success.
bool parse_string(const std::string& text, std::string& out);
bool parse_bool(const std::string& text, bool& out);
bool parse_int(const std::string& text, int64_t& out);
bool parse_string_array(const std::string& text, std::vector<std::string>& out);

// Whether `value` is acceptable for the option; on false a message naming the
// option's label goes to *error (when not null).
bool validate_option_value(const Option& option, const std::string& value, std::string* error);

// 1 to 96 bytes of a-z, 0-9, '.', '_', '-', not beginning or ending with '.'.
bool valid_id(const std::string& text);
// Exactly 40 bytes of 0-9 and a-f.
bool valid_sha1(const std::string& text);

// First match in manifest order, or null.
const Feature* find_feature(const Package& package, const std::string& feature_id);
const Option* find_option(const Package& package, const std::string& feature_id,
                          const std::string& option_id);

// Copies `message` into *error, unless error is null or is `message` itself.
void set_error(std::string* error, const std::string& message);

}  // namespace velantric::mods
