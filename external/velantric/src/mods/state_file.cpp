// The selection state file, `state.toml`: writer and reader.
#include "mods/state_file.h"

#include <system_error>

#include "debug/file_replace.h"

namespace velantric::mods {
namespace {

namespace fs = std::filesystem;

// Writes the whole file through the safe replacement: an exclusive temporary
// beside it, then a move that keeps a link and the old file's mode.
bool write_replacing(const std::string& target, const std::string& content, std::string* error) {
  return debug::write_file_replacing(target, content, error);
}

// `save_state` writes through this pointer, so a test can replace the disk write.
StateWrite g_write = write_replacing;

// Every selection gets a block, even with an empty version, which reads back as not chosen.
void package_blocks(const std::map<std::string, PackageSelection>& selections, std::string& out) {
  for (const auto& [id, selection] : selections) {
    out += "\n[[package]]\nid = " + quote_toml(id) +
           "\nversion = " + quote_toml(selection.version) + "\n";
  }
}

void feature_blocks(const std::map<std::string, PackageSelection>& selections, std::string& out) {
  for (const auto& [package_id, selection] : selections) {
    for (const auto& [feature_id, feature] : selection.features) {
      // An entry with neither a stated choice nor values, such as one created by a mere look-up,
      // carries nothing worth saving.
      if (!feature.enabled_set && feature.values.empty()) continue;
      out += "\n[[feature]]\npackage_id = " + quote_toml(package_id) +
             "\nid = " + quote_toml(feature_id) + "\n";
      // The line is left out when the choice was never stated, so the manifest default still
      // applies after reloading. It has to come before the values header, below which `enabled`
      // would be read as an option id.
      if (feature.enabled_set) out += feature.enabled ? "enabled = true\n" : "enabled = false\n";
      if (feature.values.empty()) continue;
      // This table belongs to the [[feature]] block just above it; the reader takes the package
      // and feature ids from there.
      out += "\n[feature.values]\n";
      for (const auto& [option_id, value] : feature.values) {
        out += option_id + " = " + quote_toml(value) + "\n";
      }
    }
  }
}

void asset_blocks(const std::map<std::string, PackageSelection>& selections, std::string& out) {
  for (const auto& [package_id, selection] : selections) {
    for (const auto& [asset_id, path] : selection.assets) {
      // An empty path is not written, so after reloading the asset has no entry at all.
      if (path.empty()) continue;
      out += "\n[[asset]]\npackage_id = " + quote_toml(package_id) +
             "\nid = " + quote_toml(asset_id) + "\npath = " + quote_toml(path) + "\n";
    }
  }
}

// `kNone` holds until the first known header; keys met there, such as `format_version`, are
// ignored.
enum class Section { kNone, kPackage, kFeature, kValues, kAsset };

// The block being read. `item` is the feature or asset id, and both ids stay empty until their
// lines arrive, which is how the key readers know a block is incomplete.
struct ReadState {
  Section section = Section::kNone;
  std::string package;
  std::string item;
};

using Selections = std::map<std::string, PackageSelection>;

// A package id line: it becomes the current package, whose selection is
// created when missing.
void enter_package(ReadState& state, const std::string& id, Selections& selections) {
  state.package = id;
  // The index expression is there for its side effect: it creates the entry if missing and leaves
  // an existing one unchanged.
  selections[id];
}

// Order matters: a version line that comes before the block's id has no package to go to and is
// dropped.
void read_package_key(ReadState& state, const std::string& key, const std::string& text,
                      Selections& selections) {
  if (key == "id") {
    enter_package(state, text, selections);
  } else if (key == "version" && !state.package.empty()) {
    selections[state.package].version = text;
  }
}

void read_feature_key(ReadState& state, const std::string& key, const std::string& value,
                      Selections& selections) {
  if (key == "enabled") {
    bool enabled = false;
    // A value that is not a boolean leaves `enabled_set` untouched, so the feature keeps following
    // its default.
    if (state.package.empty() || state.item.empty() || !parse_bool(value, enabled)) return;
    FeatureSelection& feature = selections[state.package].features[state.item];
    feature.enabled = enabled;
    feature.enabled_set = true;
    return;
  }
  std::string text;
  if (!parse_string(value, text)) return;
  if (key == "package_id") {
    enter_package(state, text, selections);
  } else if (key == "id") {
    // The id is remembered even when no package is known yet, so a `package_id` line may follow it
    // and a later `enabled` or value line still finds both.
    state.item = text;
    if (!state.package.empty()) selections[state.package].features[text];
  }
}

// Stricter than features: an asset id ahead of its `package_id` is dropped, `item` stays empty and
// the block's path is then ignored.
void read_asset_key(ReadState& state, const std::string& key, const std::string& text,
                    Selections& selections) {
  if (key == "package_id") {
    enter_package(state, text, selections);
  } else if (key == "id" && !state.package.empty()) {
    state.item = text;
    selections[state.package].assets[text];
  } else if (key == "path" && !state.package.empty() && !state.item.empty()) {
    selections[state.package].assets[state.item] = text;
  }
}

void read_key(ReadState& state, const std::string& key, const std::string& value,
              Selections& selections) {
  // Features go first because `enabled` is a bare boolean, while the keys of the other sections
  // must all hold strings.
  if (state.section == Section::kFeature) {
    read_feature_key(state, key, value, selections);
    return;
  }
  std::string text;
  if (state.section == Section::kNone || !parse_string(value, text)) return;
  switch (state.section) {
    case Section::kPackage: read_package_key(state, key, text, selections); break;
    case Section::kAsset: read_asset_key(state, key, text, selections); break;
    case Section::kValues:
      // Here the key is itself an option id, so any name is accepted; nothing is checked against
      // the installed packages.
      if (!state.package.empty() && !state.item.empty()) {
        selections[state.package].features[state.item].values[key] = text;
      }
      break;
    default: break;
  }
}

void read_line(ReadState& state, const std::string& raw, Selections& selections) {
  const std::string line = trim(strip_comment(raw));
  if (line.empty()) return;
  const struct {
    const char* header;
    Section section;
  } headers[] = {{"[[package]]", Section::kPackage},
                 {"[[feature]]", Section::kFeature},
                 {"[[asset]]", Section::kAsset}};
  for (const auto& h : headers) {
    if (line == h.header) {
      // Starting a block forgets the previous ids, so an incomplete block cannot write into the
      // package or item before it.
      state = ReadState{h.section, "", ""};
      return;
    }
  }
  if (line == "[feature.values]") {
    // Only the section changes; the ids from the enclosing [[feature]] block must survive for the
    // values to be filed under them.
    state.section = Section::kValues;
    return;
  }
  // Splitting at the first equals sign keeps later ones in the value: path = "a=b" gives the key
  // path and the value "a=b", still quoted.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return;
  read_key(state, trim(line.substr(0, equals)), trim(line.substr(equals + 1)), selections);
}

}  // namespace

// Escaping line breaks keeps each value on one line, which `parse_state` relies on because it
// splits the text at every newline. For example, C:\mods becomes "C:\\mods" with its quotes.
std::string quote_toml(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += c; break;
    }
  }
  out += '"';
  return out;
}

// The maps are ordered, so equal selections give identical text. With no selections only the
// version line remains.
std::string format_state(const std::map<std::string, PackageSelection>& selections) {
  std::string out = "format_version = 1\n";
  package_blocks(selections, out);
  feature_blocks(selections, out);
  asset_blocks(selections, out);
  return out;
}

bool save_state(Runtime& runtime, std::string* error) {
  std::error_code ec;
  fs::create_directories(runtime.root, ec);  // a failure shows in the write below
  const fs::path target = runtime.root / "state.toml";
  std::string message;
  // The write gets its own message text, so a failure that reports no reason can be told apart and
  // given the fixed wording.
  if (!g_write(target.string(), format_state(runtime.selections), &message)) {
    set_error(error, message.empty() ? std::string("cannot finish writing mod state")
                                     : "cannot write mod state: " + message);
    return false;
  }
  return true;
}

// Replaces whatever `selections` held. There is no error result: lines that are not understood are
// skipped and the rest still counts.
void parse_state(const std::string& text, std::map<std::string, PackageSelection>& selections) {
  selections.clear();
  ReadState state;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline is still read; `start` then lands one past the size and ends
    // the loop.
    if (end == std::string::npos) end = text.size();
    read_line(state, text.substr(start, end - start), selections);
    start = end + 1;
  }
}

void set_state_write_for_testing(StateWrite write) {
  // Passing null restores the real writer, so `g_write` is never null when `save_state` calls it.
  g_write = write != nullptr ? write : write_replacing;
}

}  // namespace velantric::mods
