// The mod save-state registry and its "MODS" section, alone and inside
// whole save states of the stand-in machine.
#include "mods/mod_state.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fake_machine.h"

namespace {

using velantric::debug::ModStateProvider;
using Registry = velantric::debug::ModStateRegistry;
using velantric::debug::SnapshotReader;
using velantric::debug::SnapshotWriter;

// A provider whose payload is `data`; its callbacks can be bent.
struct Blob {
  // Three bytes of value 1. SectionChecks counts on this length for "alpha" when it works out the
  // section size and the byte positions it edits.
  std::vector<uint8_t> data = std::vector<uint8_t>(3, 1);
  // SIZE_MAX stands for "not set", so that any real size, even 0, could be forced. A forced
  // payload is filled with 0x5A and ignores `data`.
  size_t save_size = SIZE_MAX;  // a payload of this many bytes instead
  bool leave_one_byte = false;  // preflight leaves the last byte unread
  bool refuse_in_restore = false;
  std::string own_message;
  int restores = 0;

  // The callbacks are static because the provider table holds plain function pointers. The Blob
  // comes back through the context pointer that provider() filled in.
  static bool save(void* c, std::vector<uint8_t>& out, std::string*) {
    const Blob& b = *static_cast<Blob*>(c);
    if (b.save_size != SIZE_MAX) {
      out.assign(b.save_size, 0x5A);
    } else {
      out = b.data;
    }
    return true;
  }
  static bool preflight(void* c, SnapshotReader& r, std::string* error) {
    const Blob& b = *static_cast<Blob*>(c);
    // The check for remaining bytes keeps an empty payload from wrapping below zero. A payload of
    // 3 bytes with leave_one_byte set is read only up to 2.
    const size_t n = r.remaining() - (b.leave_one_byte && r.remaining() > 0 ? 1 : 0);
    std::vector<uint8_t> ignored(n);
    r.bytes(ignored.data(), n);
    // A non-empty own_message is both the switch for refusing and the text of the refusal.
    if (!b.own_message.empty() && error != nullptr) *error = b.own_message;
    return b.own_message.empty();
  }
  static void restore(void* c, SnapshotReader& r) {
    Blob& b = *static_cast<Blob*>(c);
    ++b.restores;
    // restore has no return value, so its only way to refuse is to leave a byte unread: of 3 bytes
    // it takes 2. With refuse_in_restore set, the payload must hold at least one byte, or the
    // subtraction wraps.
    std::vector<uint8_t> data(r.remaining() - (b.refuse_in_restore ? 1 : 0));
    r.bytes(data.data(), data.size());
    b.data = data;
  }

  // The table points at this Blob, so the Blob must outlive every use of the registry. In return,
  // fields changed after registration still act on the next callback.
  ModStateProvider provider(const char* id, uint32_t version = 1) {
    return ModStateProvider{id, version, this, save, preflight, restore};
  }
};

// Folds the result and the message into one string, so one comparison checks both. A refusal
// without a message gives an empty string, which does not equal "ok".
std::string registered(Registry& registry, const ModStateProvider& provider) {
  std::string error;
  return registry.register_provider(provider, &error) ? "ok" : error;
}

// Save states of the stand-in machine with one registered provider.
class ModStateRegistry : public ::testing::Test {
 protected:
  savestate_test::FakeMachine machine;
  Blob blob;
  Registry registry;

  void SetUp() override {
    // This has to come before any save or load in a test, since the first snapshot closes the
    // registry to new providers.
    ASSERT_EQ(registered(registry, blob.provider("test.blob")), "ok");
    machine.scramble(3);
  }

  // The machine's own context with this fixture's registry put in. It holds a pointer to the
  // member, so it is only good while the fixture lives.
  velantric::debug::SnapshotContext context() {
    velantric::debug::SnapshotContext ctx = machine.context();
    ctx.mods = &registry;
    return ctx;
  }
};

TEST_F(ModStateRegistry, RegistrationRules) {
  Blob blob;
  struct Case {
    std::string id;
    std::string expected;
  };
  // A digit may lead an id, while '.', '-' and '_' are taken only after the first character.
  // Capitals and '/' are refused, and the length edge lies between 64 and 65 characters.
  const Case cases[] = {
      {"0abc", "ok"},
      {"a.-_b", "ok"},
      {std::string(64, 'z'), "ok"},
      {"-a", "mod state: invalid provider registration"},
      {".a", "mod state: invalid provider registration"},
      {"_a", "mod state: invalid provider registration"},
      {"aB", "mod state: invalid provider registration"},
      {"a/b", "mod state: invalid provider registration"},
      {"", "mod state: invalid provider registration"},
      {std::string(65, 'z'), "mod state: invalid provider registration"},
  };
  for (const Case& c : cases) {
    // A new registry for each row keeps the provider limit and the duplicate rule out of the
    // result.
    Registry registry;
    EXPECT_EQ(registered(registry, blob.provider(c.id.c_str())), c.expected) << c.id;
  }
  Registry registry;
  ModStateProvider no_id = blob.provider(nullptr);
  EXPECT_EQ(registered(registry, no_id), "mod state: invalid provider registration");
  // Each round takes away one of the three callbacks, and the registry must refuse the table each
  // time.
  for (int missing = 0; missing < 3; ++missing) {
    ModStateProvider p = blob.provider("a");
    if (missing == 0) p.save = nullptr;
    if (missing == 1) p.preflight = nullptr;
    if (missing == 2) p.restore = nullptr;
    EXPECT_EQ(registered(registry, p), "mod state: invalid provider registration");
  }

  // Ids are copied: the caller's text may change afterwards.
  std::vector<std::string> ids;
  // This builds "p0" to "p31", 32 ids, which fills the registry exactly. The later "p32" is a
  // valid id and fails only on the limit.
  for (int i = 0; i < 32; ++i) ids.push_back(std::string(1, 'p').append(std::to_string(i)));
  for (std::string& id : ids) {
    EXPECT_EQ(registered(registry, blob.provider(id.c_str())), "ok");
    // Overwrites the text whose pointer was just handed over. A registry that kept the pointer
    // would no longer show "p0" below.
    id = "changed";
  }
  EXPECT_EQ(registry.entries[0].id, "p0");
  // The stored table's id pointer must also lead to the unchanged text, not only the entry's own
  // string.
  EXPECT_STREQ(registry.entries[0].provider.id, "p0");
  EXPECT_EQ(registered(registry, blob.provider("p32")), "mod state: provider limit reached");

  Registry small;
  EXPECT_EQ(registered(small, blob.provider("a")), "ok");
  EXPECT_EQ(registered(small, blob.provider("a")), "mod state: duplicate provider id");
  SnapshotWriter writer;
  // Serializing once closes the registry, so the new and valid id "b" is then refused.
  ASSERT_TRUE(small.serialize(writer, nullptr));
  EXPECT_EQ(registered(small, blob.provider("b")), "mod state: registration is closed after first snapshot");
  Registry checked;
  // Format 1 and count 0, each as four bytes with the lowest first. This is a complete section for
  // a registry without providers.
  const std::vector<uint8_t> empty_section = {1, 0, 0, 0, 0, 0, 0, 0};
  SnapshotReader reader(empty_section);
  // Checking a section closes registration just as writing one does, even when no provider is
  // involved.
  EXPECT_TRUE(checked.preflight(reader, nullptr));
  EXPECT_EQ(registered(checked, blob.provider("b")), "mod state: registration is closed after first snapshot");
}

// Writing the section closes the registry, so all providers must be registered before this is
// called.
std::vector<uint8_t> section_of(Registry& registry) {
  SnapshotWriter writer;
  EXPECT_TRUE(registry.serialize(writer, nullptr));
  return writer.buffer;
}

// Works on a const registry, so one registry can check many sections in turn. The result is "ok"
// or the refusal text, as in registered().
std::string preflighted(const Registry& registry, const std::vector<uint8_t>& section) {
  SnapshotReader reader(section);
  std::string error;
  return registry.preflight(reader, &error) ? "ok" : error;
}

TEST_F(ModStateRegistry, SectionChecks) {
  Blob a;
  Blob b;
  b.data = {9, 8, 7, 6};
  Registry writer_registry;
  registered(writer_registry, a.provider("alpha"));
  registered(writer_registry, b.provider("beta", 2));
  // The section has 8 + 18 + 18 = 44 bytes. For "alpha" the id length lies at 8 and 9, the id at
  // 10 to 14, the version at 15 to 18, the payload length at 19 to 22 and the payload at 23 to 25.
  // The edits below use these positions.
  const std::vector<uint8_t> good = section_of(writer_registry);
  // format 1, count 2, then "alpha": length 5, id, version 1, payload 3 bytes.
  ASSERT_EQ(good.size(), 8u + (2 + 5 + 8 + 3) + (2 + 4 + 8 + 4));
  EXPECT_EQ(preflighted(writer_registry, good), "ok");

  // Three registries that each differ from the writer in one way: order, the version of "beta",
  // and the number of providers. Order counts, so the same two providers the other way round do
  // not match.
  Registry swapped;
  registered(swapped, b.provider("beta", 2));
  registered(swapped, a.provider("alpha"));
  Registry newer;
  registered(newer, a.provider("alpha"));
  registered(newer, b.provider("beta", 3));
  Registry fewer;
  registered(fewer, a.provider("alpha"));

  // Changes one byte in a copy, so `good` stays whole for the other rows.
  auto edited = [&good](size_t at, uint8_t value) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = value;
    return bytes;
  };
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // The last byte belongs to the payload of "beta", whose stated length of 4 then meets only 3
  // bytes.
  const std::vector<uint8_t> cut(good.begin(), good.end() - 1);

  struct Case {
    const char* what;
    const Registry* registry;
    std::vector<uint8_t> section;
    std::string expected;
  };
  // Lengths are stored low byte first. Setting byte 8 to 65 goes one over the longest id, and
  // setting byte 9 to 0xFF makes the id length 0xFF05. Setting byte 19 to 0x7F asks for 127
  // payload bytes where 21 are left.
  const Case cases[] = {
      {"count differs", &fewer, good, "mod state: catalog format or provider count mismatch"},
      {"format 2", &writer_registry, edited(0, 2), "mod state: catalog format or provider count mismatch"},
      {"no header", &writer_registry, {1, 0, 0}, "mod state: catalog format or provider count mismatch"},
      {"other order", &swapped, good, "mod state: provider catalog/schema mismatch"},
      {"other version", &newer, good, "mod state: provider catalog/schema mismatch"},
      {"id of 65 bytes", &writer_registry, edited(8, 65), "mod state: invalid provider id in snapshot"},
      {"id past the end", &writer_registry, edited(9, 0xFF), "mod state: invalid provider id in snapshot"},
      {"payload past the end", &writer_registry, edited(19, 0x7F), "mod state: invalid provider payload length"},
      {"payload above 4 MiB", &writer_registry, edited(21, 0x01), "mod state: invalid provider payload length"},
      {"cut", &writer_registry, cut, "mod state: invalid provider payload length"},
      {"one trailing byte", &writer_registry, trailing, "mod state: trailing data in MODS section"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preflighted(*c.registry, c.section), c.expected) << c.what;
  }

  // The callback still returns true here. The registry refuses because the payload was not read to
  // its end.
  a.leave_one_byte = true;
  EXPECT_EQ(preflighted(writer_registry, good), "mod state: provider payload rejected");
  a.leave_one_byte = false;
  // A message set by the provider is passed on as it is, in place of the general text used above.
  a.own_message = "alpha says no";
  EXPECT_EQ(preflighted(writer_registry, good), "alpha says no");
}

TEST_F(ModStateRegistry, PayloadSizeLimit) {
  Blob blob;
  Registry registry;
  registered(registry, blob.provider("big"));
  // A payload of exactly the limit can be written and passes the check. The section around it adds
  // 21 bytes: 8 of header, 2 of id length, 3 for "big", and 8 of version and payload length.
  blob.save_size = velantric::debug::kMaxModStatePayload;
  const std::vector<uint8_t> section = section_of(registry);
  EXPECT_EQ(section.size(), 8u + 2 + 3 + 8 + blob.save_size);
  EXPECT_EQ(preflighted(registry, section), "ok");
  // One byte more is refused while saving. The test uses its own writer here because section_of()
  // expects success.
  blob.save_size += 1;
  SnapshotWriter writer;
  std::string error;
  EXPECT_FALSE(registry.serialize(writer, &error));
  EXPECT_EQ(error, "mod state: provider payload too large");
}

TEST_F(ModStateRegistry, TheEmptyRegistryAcceptsOnlyTheEmptyCatalogue) {
  Registry registry;
  EXPECT_FALSE(registry.has_providers());
  EXPECT_EQ(section_of(registry), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(preflighted(registry, {1, 0, 0, 0, 0, 0, 0, 0}), "ok");
  // In order: nothing at all, half a header, a count of 1, format 2, and a ninth byte after a good
  // section.
  const std::vector<std::vector<uint8_t>> refused = {
      {}, {1, 0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0}};
  for (const std::vector<uint8_t>& section : refused) {
    EXPECT_NE(preflighted(registry, section), "ok") << testing::PrintToString(section);
  }
}

TEST_F(ModStateRegistry, APayloadRoundTrips) {
  blob.data = {10, 20, 30, 40};
  std::vector<uint8_t> state;
  std::string error;
  ASSERT_TRUE(velantric::debug::save_state_bytes(&state, context(), &error)) << error;
  // Both the payload and the machine are changed after saving, so the old four bytes can only come
  // back through the load.
  blob.data = {99};
  machine.scramble(4);
  ASSERT_TRUE(velantric::debug::load_state_bytes(state.data(), state.size(), context(), &error)) << error;
  EXPECT_EQ(blob.data, (std::vector<uint8_t>{10, 20, 30, 40}));
}

TEST_F(ModStateRegistry, ARefusalInRestoreLeavesTheMachineAsBefore) {
  std::vector<uint8_t> state;
  std::string error;
  ASSERT_TRUE(velantric::debug::save_state_bytes(&state, context(), &error)) << error;
  machine.scramble(5);
  blob.data = {7, 7};
  // Taken after the second scramble, so it differs from the saved state. Any part of the load left
  // in the machine would show in the comparison.
  const savestate_test::MachineImage before = savestate_test::MachineImage::of(machine);
  // Set only after saving. The blob's preflight still accepts the payload, so the refusal first
  // comes in restore, when the earlier checks are already past.
  blob.refuse_in_restore = true;
  EXPECT_FALSE(velantric::debug::load_state_bytes(state.data(), state.size(), context(), &error));
  EXPECT_EQ(error, "mod state: provider payload rejected");
  EXPECT_TRUE(savestate_test::MachineImage::of(machine) == before);
}

TEST_F(ModStateRegistry, MutatedSectionsNeverCrash) {
  Blob a;
  Blob b;
  Registry registry;
  registered(registry, a.provider("alpha"));
  registered(registry, b.provider("beta"));
  const std::vector<uint8_t> good = section_of(registry);
  // The fixed seed gives the same 2000 sections on each run, so a failure can be repeated.
  std::mt19937 random(110);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> section = good;
    // One to three bytes are overwritten. An edit may hit the same byte twice or write the value
    // already there, so some sections stay valid.
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
      section[random() % section.size()] = static_cast<uint8_t>(random());
    }
    // About one round in four also cuts the section, to any length from 0 to one byte short of
    // full.
    if (random() % 4 == 0) section.resize(random() % section.size());
    SnapshotReader reader(section);
    std::string error;
    // Either answer is allowed, because a changed section can still be valid. A refusal must come
    // with a message.
    if (!registry.preflight(reader, &error)) {
      EXPECT_FALSE(error.empty());
    }
  }
}

}  // namespace
