/*
 * Packs a session blob into a co-op slot file and unpacks it again. coop_slot_file writes the
 * header fields at fixed offsets and then the blob, and read_coop_slot_file reads the same offsets
 * back, so the two must change together. Its checks run from the kind of file to its size,
 * version, length, digest and cartridge, and the first that fails decides the message. The
 * caller's blob is assigned only after all of them pass.
 */
#include "link/local_link_slots.h"

#include <cstring>

#include "link/multiplayer_session.h"
#include "session/session_states.h"

namespace velantric::local_link {

namespace {

// Least significant byte first, whatever the host's byte order: 1 becomes 01 00 00 00. get() reads
// the same order.
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put64(std::vector<uint8_t>& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

// Does no bounds check, so callers first make sure at + width lies inside bytes. Each byte is
// widened before the shift, which keeps shifts up to 56 defined.
uint64_t get(std::span<const uint8_t> bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v |= uint64_t{bytes[at + static_cast<size_t>(i)]} << (8 * i);
  return v;
}

bool fail(std::string* problem, const std::string& text) {
  if (problem != nullptr) *problem = text;
  return false;
}

}  // namespace

std::string coop_slot_path(const std::string& rom_path, const std::string& state_dir, int slot) {
  return slot_state_path(rom_path, state_dir, slot) + ".coop";
}

std::vector<uint8_t> coop_slot_file(std::span<const uint8_t> session_blob,
                                    const std::string& rom_sha1) {
  std::vector<uint8_t> out(kCoopSlotMagic, kCoopSlotMagic + 4);
  put32(out, kCoopSlotVersion);
  std::string sha1 = rom_sha1;
  // The field is exactly 40 characters wide; another width would move the length and digest away
  // from offsets 48 and 56.
  sha1.resize(40, '0');
  out.insert(out.end(), sha1.begin(), sha1.end());
  put64(out, session_blob.size());
  put32(out, GbaMultiplayerSession::state_digest(session_blob));
  out.insert(out.end(), session_blob.begin(), session_blob.end());
  return out;
}

bool read_coop_slot_file(std::span<const uint8_t> bytes, const std::string& rom_sha1,
                         const std::string& path, std::vector<uint8_t>* session_blob,
                         std::string* problem) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), "GBAS", 4) == 0) {
    return fail(problem, path +
                             " holds a single-console state; co-op loads only a two-console "
                             "co-op state");
  }
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kCoopSlotMagic, 4) != 0) {
    return fail(problem, path + " is not a co-op state (no GBCO header)");
  }
  if (bytes.size() < kCoopSlotHeaderBytes) {
    return fail(problem, path + " is damaged: it ends inside its header (" +
                             std::to_string(bytes.size()) + " bytes)");
  }
  const uint32_t version = static_cast<uint32_t>(get(bytes, 4, 4));
  if (version != kCoopSlotVersion) {
    return fail(problem, path + " is a co-op state of format version " + std::to_string(version) +
                             ", which this program does not read (it reads version 1)");
  }
  const std::string sha1(reinterpret_cast<const char*>(bytes.data()) + 8, 40);
  const uint64_t length = get(bytes, 48, 8);
  const uint32_t digest = static_cast<uint32_t>(get(bytes, 56, 4));
  // Cannot wrap, as the header size was checked above. The length from the file is compared with
  // this rather than added to, since a damaged one could overflow a sum.
  const uint64_t present = bytes.size() - kCoopSlotHeaderBytes;
  if (present < length) {
    return fail(problem, path + " is damaged: cut short (" + std::to_string(present) + " of " +
                             std::to_string(length) + " bytes of session state)");
  }
  if (present > length) {
    return fail(problem, path + " is damaged: " + std::to_string(present - length) +
                             " bytes follow its session state");
  }
  const std::span<const uint8_t> blob = bytes.subspan(kCoopSlotHeaderBytes);
  if (GbaMultiplayerSession::state_digest(blob) != digest) {
    return fail(problem, path + " is damaged: its session state does not match its checksum");
  }
  if (sha1 != rom_sha1) {
    return fail(problem, path + " was saved with another cartridge (SHA-1 " + sha1 +
                             ", this one is " + rom_sha1 + ")");
  }
  session_blob->assign(blob.begin(), blob.end());
  return true;
}

}  // namespace velantric::local_link
