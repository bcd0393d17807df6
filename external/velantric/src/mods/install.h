// Installs one `.gbamod` package archive (a ZIP file holding a package's
// `manifest.toml` at its root) as "packages"/<id>/<version> under the mods
// root, where the catalogue scan finds it. The launcher's install operation
// is the caller; it rescans and selects the new version afterwards.
//
// Only what packages need of ZIP is read: one disk, no ZIP64, no encryption,
// stored or DEFLATE entries checked against their CRC-32. Entries are
// extracted into a fresh staging folder beside "packages" and the finished
// folder is published with one rename, so a refused archive leaves nothing
// behind. Entry names are checked lexically before anything is written: no
// entry can land outside the staging folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "mods/runtime.h"

namespace velantric::mods {

struct ZipEntry {
  std::string name;  // backslashes made slashes; a folder keeps its trailing '/'
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
};

inline constexpr size_t kMaxArchiveEntries = 4096;
inline constexpr uint64_t kMaxExpandedArchiveBytes = 268435456;

// Reads only `runtime.root`. On true the installed package's id and version
// are in the outs; on false the reason is in `error`. Nothing in memory
// changes: the caller rescans.
bool install_archive(const Runtime& runtime, const std::filesystem::path& archive,
                     std::string& package_id, std::string& version, std::string& error);

}  // namespace velantric::mods
