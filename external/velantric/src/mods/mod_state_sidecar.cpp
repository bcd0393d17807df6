// Mod state sidecar files; see mod_state.h.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <system_error>

#include "gba/digest.h"
#include "mods/mod_state.h"

namespace velantric::debug {
namespace {

namespace fs = std::filesystem;

// The header is 24 bytes: this magic at 0, the format at 8, the identity length at 12, the payload
// length at 16 and the CRC at 20. The identity follows, then the payload. With a 4-byte identity
// and a 10-byte payload, the payload starts at 28 and the file is 38 bytes long.
constexpr char kSidecarMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
constexpr uint32_t kSidecarFormat = 1;
constexpr size_t kCrcOffset = 20;

bool fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// Lowest byte first, whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
// read_u32 is the inverse.
void append_u32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// The caller must know that four bytes exist at the offset. Each byte is widened before its shift,
// because a plain uint8_t would be promoted to signed int and the top byte could reach the sign
// bit.
uint32_t read_u32(const std::vector<uint8_t>& bytes, size_t at) {
  return static_cast<uint32_t>(bytes[at]) | (static_cast<uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<uint32_t>(bytes[at + 2]) << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// CRC-32 of the image with its CRC field read as zero.
uint32_t image_crc(std::vector<uint8_t> image) {
  // The image is a by-value copy, so zeroing the field leaves the caller's stored CRC intact for
  // the comparison. The image must hold at least the 24-byte header.
  std::memset(image.data() + kCrcOffset, 0, 4);
  return gba::crc32(image.data(), image.size());
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:" alone or "C:folder": relative to a drive's current folder, which has
// no single meaning for a save slot.
bool drive_relative(const fs::path& folder) {
  const std::string text = folder.string();
  // "C:" and "C:saves" match, while "C:/saves" does not, since a separator after the colon makes
  // the path absolute on that drive.
  return text.size() >= 2 && is_letter(text[0]) && text[1] == ':' &&
         (text.size() == 2 || (text[2] != '\\' && text[2] != '/'));
}

// Reading and writing both pass through here, so they refuse the same keys and folders and arrive
// at the same file names.
bool checked_location(const fs::path& folder, const std::string& key, std::string& canonical,
                      std::string* error) {
  if (!canonical_mod_slot_key(key, &canonical, error)) return false;
  if (drive_relative(folder)) return fail(error, "mod state: drive-relative sidecar directory rejected");
  return true;
}

std::vector<uint8_t> sidecar_image(const std::string& identity, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> image(kSidecarMagic, kSidecarMagic + sizeof kSidecarMagic);
  append_u32(image, kSidecarFormat);
  append_u32(image, static_cast<uint32_t>(identity.size()));
  append_u32(image, static_cast<uint32_t>(payload.size()));
  // Placeholder for the CRC, which can be computed only once the identity and payload are in
  // place; the loop below fills it in.
  append_u32(image, 0);
  image.insert(image.end(), identity.begin(), identity.end());
  image.insert(image.end(), payload.begin(), payload.end());
  const uint32_t crc = image_crc(image);
  for (int i = 0; i < 4; ++i) image[kCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
  return image;
}

bool write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Tested after close, because buffered data may be written only then and a full disk would show
  // up no earlier.
  return static_cast<bool>(out);
}

// Reopens the file and has the system put it on the disk.
bool flush_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fsync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even when fsync failed.
  return ::close(fd) == 0 && flushed;
}

}  // namespace

bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error) {
  if (out == nullptr || key.empty() || key.size() > kMaxSlotKeyLength) {
    return fail(error, "mod state: invalid slot key");
  }
  // Built apart from the output, so a refused key leaves *out unchanged. "Slot-1" becomes
  // "slot-1", and both spellings reach the same files.
  std::string result;
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') {
      result.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      result.push_back(c);
    } else {
      return fail(error, "mod state: slot key contains unsafe characters");
    }
  }
  // The empty key was refused at the top, so there is a first character to look at.
  if (result[0] == '_' || result[0] == '-') return fail(error, "mod state: slot key must start alphanumeric");
  *out = result;
  return true;
}

bool write_mod_state_slot(const fs::path& folder, const std::string& key, const std::string& identity,
                          const std::vector<uint8_t>& payload, std::string* error) {
  std::string canonical;
  if (!checked_location(folder, key, canonical, error)) return false;
  if (identity.size() > kMaxSidecarIdentity || payload.size() > kMaxSidecarPayload) {
    return fail(error, "mod state: sidecar identity or payload too large");
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(error, "mod state: cannot create sidecar directory");

  const fs::path sidecar = folder / (canonical + ".mods");
  const fs::path temporary = folder / (canonical + ".tmp");
  const fs::path backup = folder / (canonical + ".bak");
  if (!write_bytes(temporary, sidecar_image(identity, payload))) {
    return fail(error, "mod state: temporary sidecar write failed");
  }
  // The data must be on the disk before the renames; otherwise a crash could leave the sidecar's
  // name on a file whose contents never arrived.
  if (!flush_to_disk(temporary)) {
    fs::remove(temporary, ec);
    return fail(error, "mod state: temporary sidecar flush failed");
  }
  if (fs::exists(sidecar, ec)) {
    // A failure to remove the old backup is ignored, since the rename that follows decides whether
    // the backup can be made. After two writes to one slot, the sidecar holds the second payload
    // and the backup the first.
    fs::remove(backup, ec);
    ec.clear();
    fs::rename(sidecar, backup, ec);
    if (ec) {
      fs::remove(temporary, ec);
      return fail(error, "mod state: cannot make sidecar backup");
    }
  }
  fs::rename(temporary, sidecar, ec);
  // At this point the previous sidecar exists only under the backup name, where
  // read_mod_state_slot looks next.
  if (ec) return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
  return true;
}

int read_sidecar_file(const fs::path& path, const std::string& identity, std::vector<uint8_t>& payload) {
  std::error_code ec;
  if (!fs::exists(path, ec) || ec) return kSidecarMissing;
  std::ifstream in(path, std::ios::binary);
  if (!in) return kSidecarInvalid;
  const uintmax_t size = fs::file_size(path, ec);
  // The bounds are 24 and 16777496 bytes (24 + 16777216 + 256). The lower one makes the header
  // reads below valid, and the upper one limits the allocation.
  if (ec || size < kSidecarHeaderSize || size > kSidecarHeaderSize + kMaxSidecarPayload + kMaxSidecarIdentity) {
    return kSidecarInvalid;
  }
  std::vector<uint8_t> image(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!in || in.gcount() != static_cast<std::streamsize>(image.size())) return kSidecarInvalid;
  const uint32_t identity_length = read_u32(image, 12);
  const uint32_t payload_length = read_u32(image, 16);
  // The size must equal the sum of the parts, so a truncated file or one with extra bytes is
  // invalid before the CRC is computed.
  if (std::memcmp(image.data(), kSidecarMagic, sizeof kSidecarMagic) != 0 || read_u32(image, 8) != kSidecarFormat ||
      identity_length > kMaxSidecarIdentity || payload_length > kMaxSidecarPayload ||
      size != uint64_t{kSidecarHeaderSize} + identity_length + payload_length) {
    return kSidecarInvalid;
  }
  if (image_crc(image) != read_u32(image, kCrcOffset)) return kSidecarInvalid;
  const auto identity_start = image.begin() + kSidecarHeaderSize;
  // Compared only after the CRC has matched, so a damaged identity counts as an invalid file and
  // not as another identity's.
  if (std::string(identity_start, identity_start + identity_length) != identity) return kSidecarOtherIdentity;
  payload.assign(identity_start + identity_length, image.end());
  return kSidecarRead;
}

bool read_mod_state_slot(const fs::path& folder, const std::string& key, const std::string& identity,
                         std::vector<uint8_t>* payload, std::string* error) {
  if (payload == nullptr) return fail(error, "mod state: null payload output");
  std::string canonical;
  if (!checked_location(folder, key, canonical, error)) return false;
  const int sidecar = read_sidecar_file(folder / (canonical + ".mods"), identity, *payload);
  if (sidecar == kSidecarRead) return true;
  if (sidecar == kSidecarOtherIdentity) return fail(error, "mod state: sidecar identity mismatch");
  // Reached when the sidecar is missing or invalid; neither result has touched *payload.
  const int backup = read_sidecar_file(folder / (canonical + ".bak"), identity, *payload);
  if (backup == kSidecarRead) return true;
  if (backup == kSidecarOtherIdentity) return fail(error, "mod state: backup identity mismatch");
  return fail(error, "mod state: no valid sidecar slot");
}

}  // namespace velantric::debug
