// The mod save-state registry; see mod_state.h.
#include "mods/mod_state.h"

namespace velantric::debug {
namespace {

// serialize writes this at the head of the section and parse_catalog compares it for equality, so
// raising it after a layout change makes older sections fail as a whole instead of being misread.
constexpr uint32_t kCatalogFormat = 1;

// Always returns false, so a caller can report and leave in one statement; with a null error the
// text is dropped.
bool fail(std::string* error, const char* message) {
  if (error != nullptr) *error = message;
  return false;
}

// The first character is held to a stricter rule than the rest: "core.rng-2" passes, while ".rng"
// and "Rng" both fail on their first character.
bool valid_provider_id(const char* id) {
  if (id == nullptr) return false;
  const std::string text = id;
  if (text.empty() || text.size() > kMaxModStateIdLength) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(text[0])) return false;
  for (char c : text) {
    if (!lower_or_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// Whether the provider accepted its payload and read it to the last byte.
bool hand_payload(const ModStateRegistry::Entry& entry, const std::vector<uint8_t>& payload,
                  bool preflight, std::string* error) {
  // The reader covers this provider's payload alone, so a provider that reads too little or too
  // much cannot shift the records that follow.
  SnapshotReader reader(payload);
  bool accepted = true;
  if (preflight) {
    accepted = entry.provider.preflight(entry.provider.context, reader, error);
  } else {
    // The restore callback returns nothing, so a failure shows only through the reader's state,
    // tested below.
    entry.provider.restore(entry.provider.context, reader);
  }
  return accepted && reader.ok && reader.remaining() == 0;
}

}  // namespace

bool ModStateRegistry::register_provider(const ModStateProvider& provider, std::string* error) {
  if (closed) return fail(error, "mod state: registration is closed after first snapshot");
  if (entries.size() >= kMaxModStateProviders) return fail(error, "mod state: provider limit reached");
  if (!valid_provider_id(provider.id) || provider.save == nullptr || provider.preflight == nullptr ||
      provider.restore == nullptr) {
    return fail(error, "mod state: invalid provider registration");
  }
  for (const Entry& entry : entries) {
    if (entry.id == provider.id) return fail(error, "mod state: duplicate provider id");
  }
  Entry entry{provider, provider.id};
  entries.push_back(std::move(entry));
  // The id points at the entry's own copy; re-point every entry, since
  // growing the list may have moved the earlier copies.
  for (Entry& e : entries) e.provider.id = e.id.c_str();
  return true;
}

bool ModStateRegistry::serialize(SnapshotWriter& writer, std::string* error) const {
  // Set before any byte is written and kept even when a provider's save fails; the member is
  // mutable because this method is const.
  closed = true;
  writer.u32(kCatalogFormat);
  writer.u32(static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    std::vector<uint8_t> payload;
    if (!entry.provider.save(entry.provider.context, payload, error)) return false;
    // Checked before the size is narrowed to 32 bits, and against the same limit parse_catalog
    // applies, so an oversized payload is refused while saving and not first at loading.
    if (payload.size() > kMaxModStatePayload) return fail(error, "mod state: provider payload too large");
    writer.u16(static_cast<uint16_t>(entry.id.size()));
    writer.bytes(entry.id.data(), entry.id.size());
    writer.u32(entry.provider.version);
    writer.u32(static_cast<uint32_t>(payload.size()));
    writer.bytes(payload.data(), payload.size());
  }
  return true;
}

bool ModStateRegistry::preflight(SnapshotReader& reader, std::string* error) const {
  closed = true;
  return parse_catalog(*this, reader, true, false, error);
}

bool ModStateRegistry::restore(SnapshotReader& reader, std::string* error) const {
  return parse_catalog(*this, reader, false, true, error);
}

// Compares the record at each position with the provider registered at that position. Providers
// are called as the pass advances: if the third record is bad, the first two have already been
// handed their payloads.
bool parse_catalog(const ModStateRegistry& registry, SnapshotReader& reader, bool preflight,
                   bool /*restore*/, std::string* error) {
  const uint32_t format = reader.u32();
  const uint32_t count = reader.u32();
  if (!reader.ok || format != kCatalogFormat || count != registry.entries.size()) {
    return fail(error, "mod state: catalog format or provider count mismatch");
  }
  for (const ModStateRegistry::Entry& entry : registry.entries) {
    const uint16_t id_length = reader.u16();
    // The length is held to the limit and to the bytes left before a string of that size is made.
    if (!reader.ok || id_length > kMaxModStateIdLength || reader.remaining() < id_length) {
      return fail(error, "mod state: invalid provider id in snapshot");
    }
    std::string id(id_length, '\0');
    reader.bytes(id.data(), id_length);
    const uint32_t version = reader.u32();
    const uint32_t length = reader.u32();
    if (!reader.ok || length > kMaxModStatePayload || reader.remaining() < length) {
      return fail(error, "mod state: invalid provider payload length");
    }
    // Both must match exactly; nothing here converts a payload from another version.
    if (id != entry.id || version != entry.provider.version) {
      return fail(error, "mod state: provider catalog/schema mismatch");
    }
    std::vector<uint8_t> payload(length);
    reader.bytes(payload.data(), length);
    // Collected locally so that a rejection without a message, such as unread bytes at the end of
    // a payload, still gets a default text.
    std::string message;
    if (!hand_payload(entry, payload, preflight, &message)) {
      if (error != nullptr) *error = message.empty() ? "mod state: provider payload rejected" : message;
      return false;
    }
  }
  if (!reader.ok || reader.remaining() != 0) return fail(error, "mod state: trailing data in MODS section");
  return true;
}

ModStateRegistry& global_mod_state_registry() {
  static ModStateRegistry registry;
  return registry;
}

bool register_mod_state_provider(const ModStateProvider& provider, std::string* error) {
  return global_mod_state_registry().register_provider(provider, error);
}

}  // namespace velantric::debug
