// Required assets described for the asset resolver, and the whole-file reader.
#include "mods/required_assets.h"

#include "gba/regular_file.h"

namespace velantric::mods {
namespace {

// "*.gba;*.GBA;*.bin;*.BIN" for the extensions gba and bin.
std::string extension_patterns(const std::vector<std::string>& extensions) {
  // The result is empty for an empty list. Each extension adds its own spelling and an upper-case
  // one, so file dialogs that match case still find both.
  std::string patterns;
  for (const std::string& extension : extensions) {
    std::string upper = extension;
    for (char& c : upper) {
      // Only ASCII a to z are shifted, so digits stay as they are and the result does not depend
      // on the locale.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (!patterns.empty()) patterns += ';';
    patterns += "*." + extension + ";*." + upper;
  }
  return patterns;
}

}  // namespace

// The record is returned without its name, filter and title pointers set, because a moved or
// copied string may keep its characters at a new address. `expected_sha1` borrows from `asset`,
// which must therefore outlive every use of the spec.
RequiredAssetPickerSpec required_asset_spec(const RequiredAsset& asset) {
  RequiredAssetPickerSpec picker;
  picker.name = asset.name;
  const std::string patterns = extension_patterns(asset.extensions);
  picker.filter = asset.name + " (" + patterns + ")";
  // Each NUL is appended as a char, since a C string literal would end at it. A name "Rom" with
  // extension gba gives "Rom (*.gba;*.GBA)", NUL, "*.gba;*.GBA", NUL, then the All Files pair.
  picker.filter += '\0';
  picker.filter += patterns;
  picker.filter += '\0';
  picker.filter += "All Files (*.*)";
  picker.filter += '\0';
  picker.filter += "*.*";
  picker.filter += '\0';
  picker.filter += '\0';
  picker.title = "Select " + asset.name;
  picker.spec.cache_name = "";
  picker.spec.expected_size = static_cast<uint64_t>(asset.size);
  picker.spec.expected_sha1 = asset.sha1.c_str();
  picker.spec.expected_crc32 = 0;
  picker.spec.strict = true;
  picker.spec.remember = false;
  return picker;
}

// Call this once the record is in its final place, and again after copying it, moving it or
// changing a text; otherwise the pointers still lead to the old characters.
void point_spec_at_texts(RequiredAssetPickerSpec& picker) {
  picker.spec.display_name = picker.name.c_str();
  picker.spec.filter = picker.filter.c_str();
  picker.spec.title = picker.title.c_str();
}

bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error) {
  std::string reason;
  // Reading into a local and swapping only on success is what keeps the caller's `bytes` intact on
  // failure.
  std::vector<uint8_t> read;
  if (gba::read_regular_file(path.string(), kMaxReadFileBytes, read, &reason)) {
    bytes.swap(read);
    return true;
  }
  // The branches match the reader's reason texts word for word, so rewording one there drops it
  // into the general "cannot read" message.
  if (reason == "open failed") {
    set_error(error, "cannot open " + path.string());
  } else if (reason == "not a regular file" || reason == "is a folder") {
    set_error(error, "cannot open " + path.string() + ": " + reason);
  } else if (reason.rfind("too large", 0) == 0) {
    // Searching backwards from position 0 makes this a prefix test, so whatever follows "too
    // large" in the reason is ignored.
    set_error(error, "archive is too large");
  } else {
    set_error(error, "cannot read " + path.string());
  }
  return false;
}

}  // namespace velantric::mods
