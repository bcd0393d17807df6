// Package archive installer; see install.h.
#include "mods/install.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "core/tarsel_launcher_mod_provider.h"
#include "gba/digest.h"
#include "mods/catalog.h"
#include "mods/inflate.h"
#include "mods/required_assets.h"

namespace velantric::mods {
namespace {

namespace fs = std::filesystem;

// Checks a ZIP archive, unpacks it and moves the result into the package tree. install_archive
// loads the whole file into memory, and read_central_directory turns its directory into ZipEntry
// records, refusing bad names and duplicates before anything is written. extract_and_publish then
// writes the entries to a staging folder, reads the manifest there and has publish rename the
// folder into place. Sizes and checksums come from the central directory; the local header serves
// only to locate the payload. A failing step sets the error text and returns false, and the
// staging folder is then removed.
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr size_t kEndRecordSize = 22;
// The end record may be followed by a comment whose length is a 16-bit field, so the record starts
// at most this far from the end of the file.
constexpr size_t kEndSearchWindow = kEndRecordSize + 65535;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxEntryNameBytes = 512;

using Bytes = std::vector<uint8_t>;

// Little-endian, without a bounds check: the caller must know that at + 1 lies inside the buffer.
uint16_t read16(const Bytes& bytes, uint64_t at) {
  return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t read32(const Bytes& bytes, uint64_t at) {
  return static_cast<uint32_t>(read16(bytes, at)) |
         (static_cast<uint32_t>(read16(bytes, at + 2)) << 16);
}

// The comparison is case-sensitive, and a file named just ".gbamod" is refused because its only
// dot comes first.
bool has_gbamod_extension(const fs::path& archive) {
  const std::string name = archive.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot) == ".gbamod";
}

// Offset of the end of central directory record, or false.
bool find_end_record(const Bytes& bytes, uint64_t& offset) {
  // Needs at least kEndRecordSize bytes, which install_archive checks beforehand; a shorter buffer
  // would wrap this subtraction.
  const uint64_t last = bytes.size() - kEndRecordSize;
  const uint64_t lowest = bytes.size() > kEndSearchWindow ? bytes.size() - kEndSearchWindow : 0;
  // Searches backwards, so the match nearest the end wins. Decrementing inside the condition lets
  // the loop try offset 0 and still stop with an unsigned counter: a 100-byte file is tried from
  // 78 down to 0.
  for (uint64_t at = last + 1; at-- > lowest;) {
    if (read32(bytes, at) == kEndSignature) {
      offset = at;
      return true;
    }
  }
  return false;
}

// Whether the entry name (trailing '/' already removed) stays inside the
// folder it is extracted into.
bool safe_entry_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxEntryNameBytes) return false;
  // Joining a rooted path to the staging folder would discard the staging folder.
  if (name[0] == '/' || name[0] == '\\') return false;
  const bool drive_letter = ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (name.size() >= 2 && drive_letter && name[1] == ':') return false;
  // Normalising first judges where the path ends up: "a/../b" becomes "b" and passes, while
  // "a/../../b" becomes "../b" and "a/.." becomes ".", both refused below.
  const fs::path normal = fs::path(name).lexically_normal();
  if (normal.empty()) return false;
  for (const fs::path& part : normal) {
    const std::string text = part.string();
    // An empty part comes from a slash still at the end, as in "a/".
    if (text.empty() || text == "." || text == "..") return false;
  }
  return true;
}

// An entry name as a message shows it: control bytes (a NUL among them) as
// \xNN.
std::string printable(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // Made unsigned so that bytes from 0x80 up, such as those of UTF-8 text, compare as large
    // values and pass through unescaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    // Backslash, x, two hex digits and the terminating NUL.
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    out += escaped;
  }
  return out;
}

// The central directory walk: fills `entries` or sets `error`.
bool read_central_directory(const Bytes& bytes, std::vector<ZipEntry>& entries,
                            std::string& error) {
  uint64_t end = 0;
  if (!find_end_record(bytes, end)) {
    error = "ZIP end record is missing";
    return false;
  }
  const uint64_t count = read16(bytes, end + 10);
  // Held in 64 bits, so that the sum of two 32-bit fields below cannot wrap.
  const uint64_t directory_size = read32(bytes, end + 12);
  const uint64_t directory_offset = read32(bytes, end + 16);
  if (count > kMaxArchiveEntries || directory_offset + directory_size > bytes.size()) {
    error = "ZIP central directory is invalid";
    return false;
  }
  if (count == 0) {
    error = "archive has no root manifest.toml";
    return false;
  }
  uint64_t at = directory_offset;
  uint64_t expanded = 0;
  std::set<std::string> names;  // normalised, to find one file named twice
  for (uint64_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > bytes.size() || read32(bytes, at) != kCentralSignature) {
      error = "ZIP entry record is invalid";
      return false;
    }
    const uint16_t flags = read16(bytes, at + 8);
    ZipEntry entry;
    entry.method = read16(bytes, at + 10);
    if ((flags & 1u) != 0) {
      error = "encrypted ZIP entries are not supported";
      return false;
    }
    // Only 0 (stored) and 8 (DEFLATE) pass; entry_data relies on this and treats whatever is not 8
    // as stored.
    if ((entry.method & ~8u) != 0) {
      error = "ZIP compression method is not supported";
      return false;
    }
    entry.crc32 = read32(bytes, at + 16);
    entry.compressed_size = read32(bytes, at + 20);
    entry.uncompressed_size = read32(bytes, at + 24);
    const uint64_t name_length = read16(bytes, at + 28);
    // A record is the fixed header followed by name, extra field and comment, so the next one
    // starts after all three lengths. Checking next against the file size also covers the name
    // copied below.
    const uint64_t next = at + kCentralHeaderSize + name_length + read16(bytes, at + 30) +
                          read16(bytes, at + 32);
    entry.local_header_offset = read32(bytes, at + 42);
    if (next > bytes.size()) {
      error = "ZIP entry name is truncated";
      return false;
    }
    entry.name.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + kCentralHeaderSize),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + kCentralHeaderSize + name_length));
    // Done before the checks, so that the name checked is the name later extracted.
    for (char& c : entry.name) {
      if (c == '\\') c = '/';
    }
    std::string checked = entry.name;
    if (!checked.empty() && checked.back() == '/') {
      entry.is_directory = true;
      checked.pop_back();
    }
    // A NUL would end the name where the file system sees it, so that
    // "manifest.toml<NUL>.txt" passed these checks and then overwrote the
    // manifest.
    if (checked.find('\0') != std::string::npos || !safe_entry_name(checked)) {
      error = "unsafe ZIP path: " + printable(entry.name);
      return false;
    }
    // Two entries for one file: which one wins would be silent.
    if (!names.insert(fs::path(checked).lexically_normal().string()).second) {
      error = "duplicate ZIP entry: " + printable(entry.name);
      return false;
    }
    // These are the declared sizes. The limit holds for the extracted data too, because entry_data
    // accepts an entry only if it expands to exactly its declared size.
    expanded += entry.uncompressed_size;
    if (expanded > kMaxExpandedArchiveBytes) {
      error = "expanded archive exceeds the size limit";
      return false;
    }
    entries.push_back(std::move(entry));
    at = next;
  }
  for (const ZipEntry& entry : entries) {
    // Must match exactly: a manifest inside a subfolder does not count.
    if (entry.name == "manifest.toml") return true;
  }
  error = "archive has no root manifest.toml";
  return false;
}

// The entry's expanded bytes, checked against its size and CRC-32.
bool entry_data(const Bytes& bytes, const ZipEntry& entry, Bytes& data, std::string& error) {
  const uint64_t local = entry.local_header_offset;
  if (local + kLocalHeaderSize > bytes.size() || read32(bytes, local) != kLocalSignature) {
    error = "ZIP local entry is invalid";
    return false;
  }
  // The local header has its own name and extra field lengths, which can differ from those in the
  // central directory, so the payload is located with these.
  const uint64_t start = local + kLocalHeaderSize + read16(bytes, local + 26) + read16(bytes, local + 28);
  if (start + entry.compressed_size > bytes.size()) {
    error = "ZIP entry payload is invalid";
    return false;
  }
  const uint8_t* payload = bytes.data() + start;
  if (entry.method == 8) {
    // The declared size is the decoder's hard bound, so an entry cannot expand beyond what the
    // directory walk counted.
    if (!inflate_deflate(payload, entry.compressed_size, entry.uncompressed_size, data)) {
      error = "cannot inflate ZIP entry: " + entry.name;
      return false;
    }
  } else {
    if (entry.compressed_size != entry.uncompressed_size) {
      error = "stored ZIP entry has inconsistent size";
      return false;
    }
    data.assign(payload, payload + entry.compressed_size);
  }
  if (gba::crc32(data.data(), data.size()) != entry.crc32) {
    error = "ZIP entry checksum failed: " + entry.name;
    return false;
  }
  return true;
}

bool extract_entry(const Bytes& bytes, const ZipEntry& entry, const fs::path& staging,
                   std::string& error) {
  std::error_code ec;
  // Uses the same normalised form that the duplicate check compared. The path stays inside staging
  // only because safe_entry_name has already passed the name.
  const fs::path destination = staging / fs::path(entry.name).lexically_normal();
  if (entry.is_directory) {
    fs::create_directories(destination, ec);
    if (ec) {
      error = "cannot create archive directory: " + ec.message();
      return false;
    }
    return true;
  }
  Bytes data;
  if (!entry_data(bytes, entry, data, error)) return false;
  // An archive need not list its folders, or may list them after their files.
  fs::create_directories(destination.parent_path(), ec);
  if (ec) {
    error = "cannot create archive parent directory: " + ec.message();
    return false;
  }
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (out && !data.empty()) {
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  // Closing flushes the buffered bytes, so testing the stream afterwards catches a late write
  // error as well as a failed open.
  out.close();
  if (!out) {
    error = "cannot extract archive entry: " + entry.name;
    return false;
  }
  return true;
}

// The version becomes a single folder under the package id; a separator, as in "1/2", would turn
// it into a nested path, and ".." would climb out.
bool usable_as_folder_name(const std::string& version) {
  return version != "." && version != ".." && version.find_first_of("/\\:") == std::string::npos;
}

// The longest version the launcher's records carry whole (their text arrays
// keep one byte for the terminating NUL); a longer one could be installed but
// never selected or removed by name.
constexpr size_t kMaxVersionBytes = sizeof(TarselLauncherCModVersion{}.version) - 1;

// Moves the finished staging folder to root/packages/<id>/<version>.
bool publish(const fs::path& staging, const fs::path& target, const Package& package,
             std::string& error) {
  std::error_code ec;
  // Does not follow links, so even a dangling link at the target counts as installed. A missing
  // target may also set ec, hence the test of the type beside it.
  const fs::file_status status = fs::symlink_status(target, ec);
  if (ec && status.type() != fs::file_type::not_found) {
    error = "cannot publish installed package: " + ec.message();
    return false;
  }
  if (status.type() != fs::file_type::not_found) {
    error = package.id + " " + package.version + " is already installed";
    return false;
  }
  ec.clear();
  fs::create_directories(target.parent_path(), ec);
  // Staging and target both lie under the mods root, so the finished folder can be moved by a
  // rename instead of a copy. The parent must exist first.
  if (!ec) fs::rename(staging, target, ec);
  if (ec) {
    error = "cannot publish installed package: " + ec.message();
    return false;
  }
  return true;
}

// Steps after the staging folder exists; the caller removes it on false.
bool extract_and_publish(const Bytes& bytes, const std::vector<ZipEntry>& entries,
                         const fs::path& root, const fs::path& staging,
                         const std::string& archive_manifest, Package& package,
                         std::string& error) {
  // Every entry has to be written before the manifest is read, since read_manifest works on the
  // extracted file.
  for (const ZipEntry& entry : entries) {
    if (!extract_entry(bytes, entry, staging, error)) return false;
  }
  ManifestProblem problem;
  if (!read_manifest(staging / "manifest.toml", package, &error, &problem)) {
    // Name the manifest inside the player's archive, not the staging folder.
    const std::string staged = (staging / "manifest.toml").string();
    // Tests whether the message begins with the staged path; if so, only that prefix is replaced
    // and the rest of the message is kept.
    if (error.rfind(staged, 0) == 0) {
      error.replace(0, staged.size(), archive_manifest);
    } else {
      error = describe_manifest_failure(error, "manifest.toml", problem);
    }
    return false;
  }
  if (!usable_as_folder_name(package.version)) {
    error = "manifest is missing required package fields";
    return false;
  }
  if (package.version.size() > kMaxVersionBytes) {
    error = "manifest version is longer than " + std::to_string(kMaxVersionBytes) + " bytes";
    return false;
  }
  // The id and version that form the path come from the manifest, not from the archive's file
  // name.
  return publish(staging, root / "packages" / package.id / package.version, package, error);
}

}  // namespace

bool install_archive(const Runtime& runtime, const fs::path& archive, std::string& package_id,
                     std::string& version, std::string& error) {
  if (!has_gbamod_extension(archive)) {
    error = "GBA mod archives must use the .gbamod extension";
    return false;
  }
  Bytes bytes;
  if (!read_file(archive, bytes, &error)) return false;
  if (bytes.size() < kEndRecordSize) {
    error = "not a ZIP archive";
    return false;
  }
  std::vector<ZipEntry> entries;
  // Runs before the staging folder is made, so an archive refused here has written nothing to
  // disk.
  if (!read_central_directory(bytes, entries, error)) return false;

  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // The clock reading gives each attempt its own folder name, and the place beside "packages"
  // keeps unfinished content out of that folder.
  const fs::path staging = runtime.root / (".staging-" + std::to_string(ticks));
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) {
    error = "cannot create staging directory: " + ec.message();
    return false;
  }
  Package package;
  const std::string archive_manifest = archive.string() + ": manifest.toml";
  if (!extract_and_publish(bytes, entries, runtime.root, staging, archive_manifest, package,
                           error)) {
    // Cleanup reports into ec, so a failure to remove the folder does not replace the reason
    // already in error. After a successful publish nothing is left to remove, because the rename
    // took the folder away.
    fs::remove_all(staging, ec);
    return false;
  }
  // The outs are written only once the package is in place; a refusal leaves them as the caller
  // passed them.
  package_id = package.id;
  version = package.version;
  return true;
}

}  // namespace velantric::mods
