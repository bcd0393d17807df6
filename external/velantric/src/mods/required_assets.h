// Files that a mod feature needs from the player (its manifest's required
// assets), described for the machine model's asset resolver, and the
// whole-file reader that the commit uses for the cartridge image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/image_resolver.h"
#include "mods/catalog.h"

namespace velantric::mods {

// The largest file read_file accepts (256 MiB).
inline constexpr uint64_t kMaxReadFileBytes = 268435456;

// The resolver's description of one required asset, with the texts it points
// at. The `spec`'s name, filter and title pointers are left at their defaults:
// the caller points them at this record's own texts (see point_spec_at_texts)
// before use. `spec.expected_sha1` points into the RequiredAsset.
struct RequiredAssetPickerSpec {
  std::string name;
  std::string filter;  // description/pattern pairs, NUL-separated, ending with two NULs
  std::string title;
  AssetSpec spec;
};

RequiredAssetPickerSpec required_asset_spec(const RequiredAsset& asset);
// Points the record's spec at its own name, filter and title.
void point_spec_at_texts(RequiredAssetPickerSpec& picker);

// Reads the whole regular file in byte mode, never blocking on a FIFO or
// device. Refuses a file above kMaxReadFileBytes before reading any of it.
// Messages: "cannot open <path>" (missing or unreadable), "cannot
// open <path>: is a folder" or ": not a regular file", "archive is too large",
// "cannot read <path>". On failure `bytes` is left as it was.
bool read_file(const std::filesystem::path& path, std::vector<uint8_t>& bytes, std::string* error);

}  // namespace velantric::mods
