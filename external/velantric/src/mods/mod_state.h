// State that code compiled into the program keeps beside the emulated
// machine: a process-wide registry of mod save-state providers whose data
// travels in each save state's "MODS" section, and sidecar files that keep a
// block of mod data beside a save slot.
//
// The registry is open for registration until the first save state is
// written or checked; from then on the provider list, and with it the
// section layout, stays fixed for the life of the process. Records in a
// section are matched by position, so providers must register in the same
// order in every run that shares save states. No locks: callers never use
// the registry from two threads at once.
//
// Sidecars are replaced safely: the new image is written under a temporary
// name and flushed, the old sidecar becomes the backup, then the new file
// takes the sidecar's name. Reading falls back to the backup when the
// sidecar is missing or damaged, but not when it belongs to another identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "debug/snapshot.h"

namespace velantric::debug {

inline constexpr size_t kMaxModStateProviders = 32;
inline constexpr size_t kMaxModStateIdLength = 64;
inline constexpr uint32_t kMaxModStatePayload = 4194304;  // 4 MiB

struct ModStateProvider {
  const char* id = nullptr;  // copied at registration
  uint32_t version = 0;      // a payload is only given back to the same version
  void* context = nullptr;
  bool (*save)(void* context, std::vector<uint8_t>& payload, std::string* error) = nullptr;
  bool (*preflight)(void* context, SnapshotReader& reader, std::string* error) = nullptr;
  void (*restore)(void* context, SnapshotReader& reader) = nullptr;
};

class ModStateRegistry : public ModStateSection {
 public:
  struct Entry {
    ModStateProvider provider;  // its id points at `id`
    std::string id;
  };

  bool register_provider(const ModStateProvider& provider, std::string* error);

  bool has_providers() const override { return !entries.empty(); }
  // Closes registration, then appends the section body.
  bool serialize(SnapshotWriter& writer, std::string* error) const override;
  // Closes registration, then checks every provider's payload.
  bool preflight(SnapshotReader& reader, std::string* error) const override;
  // Hands each provider its payload. False for a malformed section or a
  // provider that refuses its payload; the container then rolls the machine
  // back to where it was.
  bool restore(SnapshotReader& reader, std::string* error) const override;

  std::vector<Entry> entries;  // registration order
  mutable bool closed = false;
};

// The pass shared by preflight (check only) and restore (apply).
bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& reader, bool preflight,
                   bool restore, std::string* error);

ModStateRegistry& global_mod_state_registry();
bool register_mod_state_provider(const ModStateProvider& provider, std::string* error);

// --- Sidecar files -------------------------------------------------------

inline constexpr size_t kMaxSlotKeyLength = 48;
inline constexpr uint32_t kMaxSidecarIdentity = 256;
inline constexpr uint32_t kMaxSidecarPayload = 16777216;  // 16 MiB
inline constexpr size_t kSidecarHeaderSize = 24;

// 1 to 48 characters; A-Z fold to a-z; then only a-z, 0-9, '_', '-', the
// first a letter or digit.
bool canonical_mod_slot_key(const std::string& key, std::string* out, std::string* error);
bool write_mod_state_slot(const std::filesystem::path& folder, const std::string& key,
                          const std::string& identity, const std::vector<uint8_t>& payload,
                          std::string* error);
bool read_mod_state_slot(const std::filesystem::path& folder, const std::string& key,
                         const std::string& identity, std::vector<uint8_t>* payload,
                         std::string* error);

enum SidecarRead : int { kSidecarRead = 0, kSidecarMissing = 1, kSidecarInvalid = 2, kSidecarOtherIdentity = 3 };
// `payload` is written only for kSidecarRead.
int read_sidecar_file(const std::filesystem::path& path, const std::string& identity,
                      std::vector<uint8_t>& payload);

}  // namespace velantric::debug
