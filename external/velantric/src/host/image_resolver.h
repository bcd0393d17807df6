// Finding and checking the player's cartridge and BIOS images.
//
// The program never ships these files. resolve_asset looks, in order, at the
// configured path, at the path remembered from an earlier run in a one-line
// cache file beside the program (rom.cfg, bios.cfg), and finally asks with an
// open-file dialog until the player picks an acceptable file or cancels.
// Every candidate is read whole and checked by size, SHA-1 and CRC-32.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velantric {

struct AssetSpec {
  const char* display_name = nullptr;  // "GBA BIOS", "game ROM"
  // Dialog filter: NUL-terminated description/pattern pairs, the list ended
  // by an extra NUL; null means "All Files" / "*.*".
  const char* filter = nullptr;
  const char* title = nullptr;          // dialog title
  const char* cache_name = nullptr;     // remember file, in the program's folder
  uint64_t expected_size = 0;           // 0 accepts any length
  const char* expected_sha1 = nullptr;  // hexadecimal, any case; null/empty: no check
  // A second digest that passes the check as well (the retail BIOS where the
  // program expects the image it carries the translation of); null: none.
  const char* also_accepted_sha1 = nullptr;
  uint32_t expected_crc32 = 0;          // 0: no check
  bool strict = false;                  // a digest mismatch rejects (true) or only warns
  bool remember = false;                // read and update the remember file
  // The configured path was named by the player (command line, configuration
  // file): it is used or refused, never replaced by the remembered image or a
  // dialog. Off for a path the program stored itself, which may fall back.
  bool configured_is_final = false;
  // A file used when nothing is configured or remembered, before any dialog
  // (the open BIOS the build ships beside the programs); null: none. It is
  // checked like any other and never remembered.
  const char* fallback_path = nullptr;
};

// The name the build gives the open BIOS it ships beside the programs.
inline constexpr const char* kShippedBiosName = "gba_bios.bin";

struct AssetResult {
  bool ok = false;
  std::string path;
  std::vector<uint8_t> bytes;
  std::string sha1;  // 40 lower-case hexadecimal characters
  uint32_t crc32 = 0;
  std::string warning;  // a non-strict check failed; the file is accepted anyway
  std::string error;    // why the file was rejected
};

// The absolute folder of the program whose path is `program` (argv[0]); the
// running executable's folder when the path names no folder (started through
// the search path), never the current folder. The program's own files
// (remember files, exit reports) are written there.
std::string program_folder(const std::string& program);

// `anchor` is the program's own path (argv[0]); the remember file lies in its
// folder (program_folder) and names the chosen file by its absolute path.
AssetResult resolve_asset(const std::string& configured_path, const AssetSpec& spec,
                          const std::string& anchor);

// Checks one given path: no search, no dialog, no remember file.
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec);

// Reads `path` and checks it against `spec`.
AssetResult load_and_validate(const std::string& path, const AssetSpec& spec);

// Replaces the remember file with `path` and a line feed; failures are ignored.
void write_cache(const std::string& cache_path, const std::string& path);

}  // namespace velantric
