#include "debug/save_state.h"

#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

#include "debug/file_replace.h"
#include "cpu/arm_cpu.h"
#include "gba/regular_file.h"

namespace velantric::debug {

namespace {

constexpr size_t kShaFieldSize = 40;
// The first bytes of a local co-op slot (link/local_link_slots.h), which this
// container never loads.
constexpr char kCoopStateMagic[4] = {'G', 'B', 'C', 'O'};
constexpr size_t kSectionHeaderSize = 8;
constexpr size_t kCpuImageWords = sizeof(ArmCpuState) / 4;
constexpr size_t kCpuImageSize = sizeof(ArmCpuState);
constexpr uint32_t kCallStackCapacity = 1024;
constexpr uint64_t kMetaSize = 24;  // steps, cycles, frames

// The device sections in the order they are written and restored.
constexpr std::array<uint32_t, 5> kDeviceTags = {kTagBus, kTagIo, kTagAudio, kTagSave, kTagPpu};

// The sections every container must carry. A version-1 container carries
// exactly these and "META".
constexpr std::array<uint32_t, 6> kRequiredTags = {kTagCpu,   kTagBus,  kTagIo,
                                                   kTagAudio, kTagSave, kTagPpu};

using DeviceHandlers = std::array<const SnapshotSection*, kDeviceTags.size()>;

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Resolves the machine's handler table into write/restore order. False when
// the machine, a device handler or a call-stack accessor is missing.
bool resolve_machine(const SnapshotContext& ctx, DeviceHandlers& handlers) {
  const SnapshotMachine* machine = ctx.machine;
  if (!machine || !machine->call_stack_depth || !machine->call_stack_data ||
      !machine->call_stack_restore) {
    return false;
  }
  for (size_t i = 0; i < kDeviceTags.size(); ++i) {
    handlers[i] = nullptr;
    for (const SnapshotSection& section : machine->devices) {
      if (section.tag == kDeviceTags[i]) {
        handlers[i] = &section;
        break;
      }
    }
    if (!handlers[i] || !handlers[i]->serialize || !handlers[i]->deserialize) return false;
  }
  return true;
}

// The header's 40-byte SHA-1 field: the first 40 characters of the text,
// zero bytes after its end.
void fill_rom_sha1(uint8_t (&field)[kShaFieldSize], const char* text) {
  std::memset(field, 0, sizeof field);
  if (!text) return;
  for (size_t i = 0; i < kShaFieldSize && text[i] != '\0'; ++i) {
    field[i] = static_cast<uint8_t>(text[i]);
  }
}

void serialize_cpu(SnapshotWriter& w, const SnapshotMachine& machine) {
  uint32_t words[kCpuImageWords];
  std::memcpy(words, &g_cpu, sizeof words);
  for (uint32_t word : words) w.u32(word);
  const uint32_t depth = machine.call_stack_depth();
  const uint32_t* entries = machine.call_stack_data();
  w.u32(depth);
  for (uint32_t i = 0; i < depth; ++i) w.u32(entries[i]);
}

// The payload is at least the full register image and carries every entry
// its call-stack count names (both checked before loading). At most the
// retained entries are kept.
void deserialize_cpu(SnapshotReader& r, const SnapshotMachine& machine) {
  uint32_t words[kCpuImageWords];
  for (uint32_t& word : words) word = r.u32();
  std::memcpy(&g_cpu, words, sizeof words);
  std::array<uint32_t, kCallStackCapacity> entries{};
  if (r.remaining() == 0) {  // a record without a call stack
    machine.call_stack_restore(entries.data(), 0);
    return;
  }
  const uint32_t stored = r.u32();
  const uint32_t count = std::min(stored, kCallStackCapacity);
  for (uint32_t i = 0; i < count; ++i) entries[i] = r.u32();
  r.skip(size_t{stored - count} * 4);
  machine.call_stack_restore(entries.data(), count);
}

void serialize_meta(SnapshotWriter& w, const SnapshotContext& ctx) {
  w.u64(ctx.steps ? *ctx.steps : 0);
  w.u64(ctx.cycles ? *ctx.cycles : 0);
  w.u64(ctx.frames ? *ctx.frames : 0);
}

void deserialize_meta(SnapshotReader& r, const SnapshotContext& ctx) {
  const uint64_t steps = r.u64();
  const uint64_t cycles = r.u64();
  const uint64_t frames = r.u64();
  if (ctx.steps) *ctx.steps = steps;
  if (ctx.cycles) *ctx.cycles = cycles;
  if (ctx.frames) *ctx.frames = frames;
}

// Appends tag, length and the payload written by `fill` straight into the
// container, patching the length afterwards, so no section is copied.
template <typename Fill>
bool append_section(SnapshotWriter& w, uint32_t tag, Fill&& fill) {
  w.u32(tag);
  const size_t length_at = w.buffer.size();
  w.u32(0);
  fill(w);
  const size_t length = w.buffer.size() - length_at - 4;
  if (length > UINT32_MAX) return false;
  for (size_t i = 0; i < 4; ++i) {
    w.buffer[length_at + i] = static_cast<uint8_t>(length >> (8 * i));
  }
  return true;
}

struct Span {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ParsedContainer {
  uint32_t version = 0;
  std::unordered_map<uint32_t, Span> spans;

  bool has(uint32_t tag) const { return spans.count(tag) != 0; }
  // A reader over one section's payload; empty when the section is absent.
  SnapshotReader reader(const uint8_t* data, uint32_t tag) const {
    const auto it = spans.find(tag);
    if (it == spans.end()) return SnapshotReader();
    return SnapshotReader(data + it->second.offset, static_cast<size_t>(it->second.length));
  }
};

uint32_t read_u32_at(const uint8_t* data, uint64_t size, uint64_t offset, bool& short_read) {
  uint32_t value = 0;
  for (uint64_t i = 0; i < 4; ++i) {
    if (offset + i < size) {
      value |= uint32_t{data[offset + i]} << (8 * i);
    } else {
      short_read = true;
    }
  }
  return value;
}

// Whether a CPU payload (at least the register record) holds exactly the
// call-stack entries its count names. A record that ends with the registers
// (no count at all) is whole too: it has an empty call stack.
bool cpu_stack_fits(const uint8_t* payload, uint64_t length) {
  if (length == kCpuImageSize) return true;
  if (length < kCpuImageSize + 4) return false;
  bool unused = false;
  const uint64_t count = read_u32_at(payload, length, kCpuImageSize, unused);
  return length == kCpuImageSize + 4 + 4 * count;
}

// The container's structure, without touching the machine: header, section
// walk, the section catalogue the version requires and the CPU record.
bool parse_container(const uint8_t* data, uint64_t size, const SnapshotContext& ctx,
                     ParsedContainer& parsed, std::string* error) {
  if (!data || size == 0) return fail(error, "snapshot: empty/unreadable memory state");
  if (size >= 4 && std::memcmp(data, kCoopStateMagic, 4) == 0) {
    return fail(error, "snapshot: a two-console co-op state (it loads only during local co-op)");
  }
  if (size < 4 || std::memcmp(data, "GBAS", 4) != 0) {
    return fail(error, "snapshot: bad magic (not a GBAS file)");
  }
  bool short_header = false;
  parsed.version = read_u32_at(data, size, 4, short_header);
  if (parsed.version != 1 && parsed.version != 2) {
    return fail(error, "snapshot: version mismatch (file v" + std::to_string(parsed.version) +
                           ", runtime v" + std::to_string(kSnapshotVersion) + ")");
  }
  uint8_t stored_sha1[kShaFieldSize] = {};
  for (size_t i = 0; i < kShaFieldSize; ++i) {
    if (8 + i < size) {
      stored_sha1[i] = data[8 + i];
    } else {
      short_header = true;
    }
  }
  if (ctx.rom_sha1 && ctx.rom_sha1[0] != '\0') {
    uint8_t expected[kShaFieldSize];
    fill_rom_sha1(expected, ctx.rom_sha1);
    if (std::memcmp(expected, stored_sha1, kShaFieldSize) != 0) {
      return fail(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    }
  }
  const uint32_t count = read_u32_at(data, size, 48, short_header);
  if (short_header) return fail(error, "snapshot: truncated header");
  if (count > (size - kSnapshotHeaderSize) / kSectionHeaderSize) {
    return fail(error, "snapshot: impossible section count");
  }

  uint64_t at = kSnapshotHeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - at < kSectionHeaderSize) return fail(error, "snapshot: truncated section header");
    bool unused = false;
    const uint32_t tag = read_u32_at(data, size, at, unused);
    const uint32_t length = read_u32_at(data, size, at + 4, unused);
    at += kSectionHeaderSize;
    if (length > size - at) return fail(error, "snapshot: section overruns file");
    if (!parsed.spans.emplace(tag, Span{at, length}).second) {
      return fail(error, "snapshot: duplicate section");
    }
    at += length;
  }
  if (at != size) return fail(error, "snapshot: trailing container data");

  for (uint32_t tag : kRequiredTags) {
    if (!parsed.has(tag)) return fail(error, "snapshot: missing required section");
  }
  if (parsed.version == 1 && (count != kRequiredTags.size() + 1 || !parsed.has(kTagMeta))) {
    return fail(error, "snapshot: unsupported legacy v1 section catalog");
  }
  // A CPU section without the whole register record cannot be restored
  // faithfully; refuse it rather than zero the registers.
  const Span cpu = parsed.spans.at(kTagCpu);
  if (cpu.length < kCpuImageSize) return fail(error, "snapshot: truncated CPU section");
  if (!cpu_stack_fits(data + cpu.offset, cpu.length)) {
    return fail(error, "snapshot: CPU0 section is damaged (call stack does not match its count)");
  }
  if (parsed.has(kTagMeta) && parsed.spans.at(kTagMeta).length != kMetaSize) {
    return fail(error, "snapshot: META section is damaged (" + std::to_string(kMetaSize) +
                           " bytes expected, " + std::to_string(parsed.spans.at(kTagMeta).length) +
                           " found)");
  }
  return true;
}

// The "MODS" checks: the section must match the session's providers, and a
// container naming providers the session lacks is refused.
bool preflight_mods(const uint8_t* data, const ParsedContainer& parsed, const SnapshotContext& ctx,
                    std::string* error) {
  const bool active = ctx.mods && ctx.mods->has_providers();
  if (active) {
    if (parsed.version == 1) {
      return fail(error, "snapshot: legacy v1 has no MODS migration for active mod catalog");
    }
    if (!parsed.has(kTagMods)) {
      return fail(error, "snapshot: missing MODS section for active mod catalog");
    }
  }
  if (!parsed.has(kTagMods)) return true;
  SnapshotReader r = parsed.reader(data, kTagMods);
  std::string message;
  bool ok = false;
  if (ctx.mods) {
    ok = ctx.mods->preflight(r, &message);
  } else {
    // No registry at all: the catalogue must be the empty one.
    const uint32_t format = r.u32();
    const uint32_t providers = r.u32();
    if (!r.ok || format != 1 || providers != 0) {
      message = "mod state: catalog format or provider count mismatch";
    } else if (r.remaining() != 0) {
      message = "mod state: trailing data in MODS section";
    } else {
      ok = true;
    }
  }
  if (ok) return true;
  return fail(error, message.empty() ? "snapshot: MODS preflight failed" : message);
}

std::string tag_text(uint32_t tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
  return text;
}

// Whether a section's reader ended exactly at its end with nothing refused:
// a payload that ran short, held an impossible value or carried bytes its
// device does not read is damaged.
bool read_whole(const SnapshotReader& r) {
  return r.ok && !r.refused && r.remaining() == 0;
}

// Restores every section but "MODS" from a validated container. False when
// a section proved damaged while it was read (short, impossible values or
// bytes left over); `refused` names the first such section. The caller then
// puts the machine back as it was.
bool restore_machine(const uint8_t* data, const ParsedContainer& parsed, const SnapshotContext& ctx,
                     const DeviceHandlers& handlers, uint32_t* refused) {
  bool applied = true;
  auto check = [&](const SnapshotReader& r, uint32_t tag) {
    if (read_whole(r) || !applied) return;
    applied = false;
    if (refused) *refused = tag;
  };
  SnapshotReader cpu = parsed.reader(data, kTagCpu);
  deserialize_cpu(cpu, *ctx.machine);
  check(cpu, kTagCpu);
  for (size_t i = 0; i < kDeviceTags.size(); ++i) {
    SnapshotReader r = parsed.reader(data, kDeviceTags[i]);
    handlers[i]->deserialize(r);
    check(r, kDeviceTags[i]);
  }
  if (parsed.has(kTagMeta)) {
    SnapshotReader meta = parsed.reader(data, kTagMeta);
    deserialize_meta(meta, ctx);
    check(meta, kTagMeta);
  }
  return applied;
}

}  // namespace

bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* error) {
  if (!out) return fail(error, "snapshot: output buffer not provided");
  DeviceHandlers handlers;
  if (!resolve_machine(ctx, handlers)) return fail(error, "snapshot: bus/ppu not wired");
  if (ctx.machine->settle) ctx.machine->settle();

  uint8_t sha1[kShaFieldSize];
  fill_rom_sha1(sha1, ctx.rom_sha1);

  const bool with_mods = ctx.mods && ctx.mods->has_providers();
  SnapshotWriter mods;
  if (with_mods) {
    std::string message;
    if (!ctx.mods->serialize(mods, &message)) {
      return fail(error, message.empty() ? "snapshot: MODS serialize failed" : message);
    }
  }

  SnapshotWriter w;
  w.buffer.reserve(std::max<size_t>(out->size(), 512 * 1024) + mods.buffer.size());
  w.u32(kMagic);
  w.u32(kSnapshotVersion);
  for (uint8_t c : sha1) w.byte(c);
  w.u32(with_mods ? 8 : 7);

  bool fits =
      append_section(w, kTagCpu, [&](SnapshotWriter& s) { serialize_cpu(s, *ctx.machine); });
  for (const SnapshotSection* device : handlers) {
    fits = fits && append_section(w, device->tag, [&](SnapshotWriter& s) { device->serialize(s); });
  }
  fits = fits && append_section(w, kTagMeta, [&](SnapshotWriter& s) { serialize_meta(s, ctx); });
  if (with_mods) {
    fits = fits && append_section(w, kTagMods, [&](SnapshotWriter& s) {
             s.bytes(mods.buffer.data(), mods.buffer.size());
           });
  }
  if (!fits) return fail(error, "snapshot: section too large");
  out->swap(w.buffer);
  return true;
}

bool save_state(const char* path, const SnapshotContext& ctx, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!save_state_bytes(&bytes, ctx, error)) return false;
  if (!path || path[0] == '\0') return fail(error, "snapshot: cannot open for write: .tmp");
  std::string message;
  const std::string_view contents(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!write_file_replacing(path, contents, &message)) return fail(error, "snapshot: " + message);
  return true;
}

bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx,
                      std::string* error) {
  DeviceHandlers handlers;
  if (!resolve_machine(ctx, handlers)) return fail(error, "snapshot: bus/ppu not wired");
  ParsedContainer parsed;
  if (!parse_container(data, size, ctx, parsed, error)) return false;
  if (!preflight_mods(data, parsed, ctx, error)) return false;

  // A section may still refuse in its restore what the container checks
  // accepted, after other sections were restored; so may a mod provider.
  // Keep the machine as it is now so such a load can be undone completely.
  const bool with_mods = ctx.mods && ctx.mods->has_providers();
  std::vector<uint8_t> before;
  if (!save_state_bytes(&before, ctx, error)) return false;
  ParsedContainer previous;
  if (!parse_container(before.data(), before.size(), ctx, previous, error)) return false;
  auto undo = [&] {
    restore_machine(before.data(), previous, ctx, handlers, nullptr);
    if (!with_mods) return;
    SnapshotReader old_mods = previous.reader(before.data(), kTagMods);
    std::string ignored;
    ctx.mods->restore(old_mods, &ignored);
  };

  uint32_t refused = 0;
  if (!restore_machine(data, parsed, ctx, handlers, &refused)) {
    undo();
    return fail(error, "snapshot: " + tag_text(refused) +
                           " section cannot be applied (short, impossible values or extra bytes)");
  }
  if (!with_mods) return true;
  SnapshotReader mods = parsed.reader(data, kTagMods);
  std::string message;
  if (ctx.mods->restore(mods, &message)) return true;
  undo();
  return fail(error, message.empty() ? "snapshot: MODS restore failed" : message);
}

bool load_state(const char* path, const SnapshotContext& ctx, std::string* error) {
  const std::string name = path ? path : "";
  std::string reason;
  std::FILE* file = name.empty() ? nullptr : gba::open_regular_file(name, &reason);
  if (!file) {
    const char* why = errno == EISDIR ? " (is a folder)"
                      : reason == "not a regular file" ? " (not a regular file)" : "";
    return fail(error, "snapshot: cannot open for read: " + name + why);
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || info.st_size < 1) {
    return fail(error, "snapshot: empty/unreadable: " + name);
  }
  // The magic comes first, so that a large file of another kind is refused
  // before it is read; a state above the cap is refused unread as well.
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  char magic[4] = {};
  const bool whole_magic = std::fread(magic, 1, sizeof magic, file) == sizeof magic;
  if (whole_magic && std::memcmp(magic, kCoopStateMagic, 4) == 0) {
    return fail(error, "snapshot: " + name +
                           " is a two-console co-op state (it loads only during local co-op)");
  }
  if (!whole_magic || std::memcmp(magic, "GBAS", 4) != 0) {
    return fail(error, "snapshot: bad magic (not a GBAS file): " + name);
  }
  if (size > kMaxStateFileBytes) {
    return fail(error, "snapshot: too large: " + name + " (over " +
                           std::to_string(kMaxStateFileBytes) + " bytes)");
  }
  std::vector<uint8_t> bytes;
  bool read = false;
  try {
    bytes.resize(static_cast<size_t>(size));
    std::memcpy(bytes.data(), magic, sizeof magic);
    read = std::fread(bytes.data() + 4, 1, bytes.size() - 4, file) == bytes.size() - 4;
  } catch (const std::bad_alloc&) {
    read = false;
  }
  if (!read) return fail(error, "snapshot: read failed: " + name);
  return load_state_bytes(bytes.data(), bytes.size(), ctx, error);
}

}  // namespace velantric::debug
