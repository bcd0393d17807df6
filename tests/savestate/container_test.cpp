// The GBAS container over a stand-in machine: layout, round trips, every
// refusal of the reader (with the machine left untouched), the call-stack and
// counter sections, and the mod section.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "fake_machine.h"

namespace {

using namespace velantric::debug;
using savestate_test::FakeMachine;
using savestate_test::FakeMods;
using savestate_test::g_fake_stack;
using savestate_test::MachineImage;

// Tests save_state_bytes and load_state_bytes on a FakeMachine. split takes a container apart and
// build assembles one, so a test can save real bytes, change sections or header fields, and see
// what loading makes of them. The Container fixture saves state 1 and then scrambles the machine
// to state 2: an accepted load must bring state 1 back, and a refused one must leave state 2 as it
// was. ModSection runs the same fixture with a mod registry in the context. Registers and call
// stack live in the globals g_cpu and g_fake_stack, outside the machine object.
struct Section {
  uint32_t tag;
  std::vector<uint8_t> payload;
};

// Reads four bytes with the lowest first: 40 42 0F 00 gives 0x000F4240. Each byte is widened
// before its shift, since a byte promoted to int could overflow when shifted by 24. Needs at + 4
// <= b.size(); operator[] does not check.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Splits a well-formed container into its sections.
std::vector<Section> split(const std::vector<uint8_t>& c) {
  std::vector<Section> out;
  // The 52-byte header is 4 bytes of magic, 4 of version, 40 of digest and 4 of section count,
  // which puts the count at offset 48.
  size_t at = kSnapshotHeaderSize;
  for (uint32_t i = 0, n = le32(c, 48); i < n; ++i) {
    // The length is used as it stands, so the input must be a container whose lengths fit its
    // size. Each section is a 4-byte tag, a 4-byte length and the payload, hence the steps of 8 +
    // length.
    const uint32_t length = le32(c, at + 4);
    out.push_back({le32(c, at), {c.begin() + at + 8, c.begin() + at + 8 + length}});
    at += 8 + length;
  }
  return out;
}

// Assembles a container; `count` overrides the section count field.
std::vector<uint8_t> build(uint32_t version, const char* sha1, const std::vector<Section>& sections,
                           std::optional<uint32_t> count = std::nullopt) {
  std::vector<uint8_t> c = {'G', 'B', 'A', 'S'};
  put32(c, version);
  // `ended` stays set once the text ends, so a null digest fills the field with 40 zero bytes. The
  // loop always appends 40, which keeps the count at offset 48.
  for (size_t i = 0, ended = 0; i < 40; ++i) {
    if (!sha1 || sha1[i] == '\0') ended = 1;
    c.push_back(ended ? 0 : static_cast<uint8_t>(sha1[i]));
  }
  put32(c, count.value_or(static_cast<uint32_t>(sections.size())));
  for (const Section& s : sections) {
    put32(c, s.tag);
    // The length comes from the payload itself, so build cannot write a wrong one; a test that
    // needs an overrun cuts bytes off a finished container.
    put32(c, static_cast<uint32_t>(s.payload.size()));
    c.insert(c.end(), s.payload.begin(), s.payload.end());
  }
  return c;
}

std::vector<Section> without(std::vector<Section> sections, uint32_t tag) {
  std::erase_if(sections, [tag](const Section& s) { return s.tag == tag; });
  return sections;
}

// Returns a reference into the caller's vector, valid until that vector reallocates. A missing tag
// is recorded as a test failure and the first section is returned, because some reference must be;
// the vector must therefore not be empty.
Section& find(std::vector<Section>& sections, uint32_t tag) {
  for (Section& s : sections) {
    if (s.tag == tag) return s;
  }
  ADD_FAILURE() << "no section " << tag;
  return sections.front();
}

class Container : public ::testing::Test {
 protected:
  void SetUp() override {
    machine.scramble(1);
    std::string error;
    ASSERT_TRUE(save_state_bytes(&saved, machine.context(), &error)) << error;
    sections = split(saved);
    machine.scramble(2);  // the state a load would overwrite
    // Lets a test start with a log that holds only its own restores, as expect_refused requires.
    machine.restore_log.clear();
  }

  // Loads and expects refusal with `message`, the machine untouched.
  void expect_refused(const std::vector<uint8_t>& bytes, const std::string& message,
                      const SnapshotContext& ctx) {
    const MachineImage before = MachineImage::of(machine);
    std::string error = "unchanged";
    EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), ctx, &error));
    EXPECT_EQ(error, message);
    EXPECT_TRUE(MachineImage::of(machine) == before) << "a refused load changed the machine";
    // Equal images alone would also follow from a restore that was rolled back; the empty log
    // shows that no device was restored at all.
    EXPECT_TRUE(machine.restore_log.empty());
  }
  void expect_refused(const std::vector<uint8_t>& bytes, const std::string& message) {
    expect_refused(bytes, message, machine.context());
  }

  FakeMachine machine;
  std::vector<uint8_t> saved;
  std::vector<Section> sections;
};

TEST_F(Container, LayoutOfAWrittenContainer) {
  ASSERT_GE(saved.size(), kSnapshotHeaderSize);
  EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "GBAS");
  EXPECT_EQ(le32(saved, 4), 2u);
  EXPECT_EQ(std::string(saved.begin() + 8, saved.begin() + 48), FakeMachine::kSha1);
  EXPECT_EQ(le32(saved, 48), 7u);

  const std::vector<uint32_t> order = {kTagCpu,  kTagBus, kTagIo,  kTagAudio,
                                       kTagSave, kTagPpu, kTagMeta};
  ASSERT_EQ(sections.size(), order.size());
  size_t payloads = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(sections[i].tag, order[i]) << i;
    payloads += sections[i].payload.size();
  }
  // 52 header bytes, then 8 bytes of tag and length for each of the 7 sections, then the payloads.
  EXPECT_EQ(saved.size(), 52 + 8 * 7 + payloads);
  // A tag is its four characters as a little-endian word: 'C' is 0x43 and lands in the lowest
  // byte.
  EXPECT_EQ(snapshot_tag("CPU0"), 0x30555043u);
  EXPECT_EQ(kTagIo, 0x305F4F49u);
  EXPECT_EQ(kTagMeta, 0x4154454Du);
  EXPECT_EQ(kTagMods, 0x53444F4Du);

  // CPU0: the 45-word register image, the call-stack depth, its entries.
  machine.scramble(1);
  // scramble(1) puts the globals back to the values SetUp saved, so they can serve as the expected
  // numbers.
  const std::vector<uint8_t>& cpu = sections[0].payload;
  // 45 words take 180 bytes and the depth 4 more, so stack entries start at 184.
  ASSERT_EQ(cpu.size(), 184 + 4 * g_fake_stack.size());
  EXPECT_EQ(le32(cpu, 0), g_cpu.R[0]);
  EXPECT_EQ(le32(cpu, 60), g_cpu.R[15]);
  EXPECT_EQ(le32(cpu, 64), g_cpu.cpsr);
  EXPECT_EQ(le32(cpu, 68), g_cpu.banked_r13[0]);
  EXPECT_EQ(le32(cpu, 116 + 4 * 5), g_cpu.spsr[5]);
  EXPECT_EQ(le32(cpu, 176), g_cpu.fiq_r8_r12[4]);
  EXPECT_EQ(le32(cpu, 180), g_fake_stack.size());
  for (size_t i = 0; i < g_fake_stack.size(); ++i)
    EXPECT_EQ(le32(cpu, 184 + 4 * i), g_fake_stack[i]);

  // META: steps, cycles, frames as little-endian u64.
  const std::vector<uint8_t>& meta = sections[6].payload;
  ASSERT_EQ(meta.size(), 24u);
  EXPECT_EQ(le32(meta, 0), static_cast<uint32_t>(machine.steps));
  EXPECT_EQ(le32(meta, 8), static_cast<uint32_t>(machine.cycles));
  // The upper half is read separately because le32 yields 32 bits; cycles occupies bytes 8 to 15.
  EXPECT_EQ(le32(meta, 12), static_cast<uint32_t>(machine.cycles >> 32));
  EXPECT_EQ(le32(meta, 16), static_cast<uint32_t>(machine.frames));
}

TEST_F(Container, RoundTripRestoresEverythingAndSavesTheSameBytes) {
  std::string error;
  ASSERT_TRUE(load_state_bytes(saved.data(), saved.size(), machine.context(), &error)) << error;
  const std::vector<uint32_t> device_order = {kTagBus, kTagIo, kTagAudio, kTagSave, kTagPpu};
  EXPECT_EQ(machine.restore_log, device_order);

  FakeMachine reference;
  reference.scramble(1);
  EXPECT_TRUE(MachineImage::of(machine) == MachineImage::of(reference));

  std::vector<uint8_t> again = {9, 9, 9};
  ASSERT_TRUE(save_state_bytes(&again, machine.context(), &error)) << error;
  EXPECT_EQ(again, saved);
  EXPECT_EQ(error, "") << "success must leave the error text alone";
}

TEST_F(Container, AcceptedVariants) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // The digest the session supplies. Null or empty text lets a file without a digest load, and
    // null also accepts a file that has one; a digest on both sides must match.
    const char* session_sha1;
  };
  std::vector<Section> shuffled(sections.rbegin(), sections.rend());
  std::vector<Section> with_unknown = sections;
  with_unknown.push_back({snapshot_tag("XTRA"), {1, 2, 3}});
  const Case cases[] = {
      {"sections in any order", build(2, FakeMachine::kSha1, shuffled), FakeMachine::kSha1},
      {"unknown section ignored", build(2, FakeMachine::kSha1, with_unknown), FakeMachine::kSha1},
      {"legacy v1 catalogue", build(1, FakeMachine::kSha1, sections), FakeMachine::kSha1},
      {"no SHA-1 in file, none in session", build(2, nullptr, sections), nullptr},
      {"no SHA-1 in file, empty in session", build(2, nullptr, sections), ""},
      {"SHA-1 in file, none in session", saved, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh state 2 for each case, a load that did nothing would pass on the result of
    // the previous one.
    machine.scramble(2);
    std::string error;
    ASSERT_TRUE(
        load_state_bytes(c.bytes.data(), c.bytes.size(), machine.context(c.session_sha1), &error))
        << error;
    FakeMachine reference;
    reference.scramble(1);
    EXPECT_TRUE(MachineImage::of(machine) == MachineImage::of(reference));
  }
}

// The messages also fix the order of the checks: magic, version, digest, header length, section
// count, then the sections. A 20-byte file is therefore refused for its digest while the session
// has one, and as a truncated header when it has none.
TEST_F(Container, RefusalsLeaveTheMachineUntouched) {
  // The count disagrees with the seven sections present: 8 makes the reader look for a header
  // after the last byte, 6 leaves the seventh section as trailing data.
  auto with_count = [&](uint32_t count) { return build(2, FakeMachine::kSha1, sections, count); };
  std::vector<uint8_t> gbas_only = {'G', 'B', 'A', 'S'};
  std::vector<uint8_t> cut_in_sha(saved.begin(), saved.begin() + 20);
  std::vector<uint8_t> trailing = saved;
  trailing.push_back(0);
  // Dropping one byte leaves META claiming 24 bytes with 23 in the file.
  std::vector<uint8_t> overrun = saved;
  overrun.pop_back();
  std::vector<uint8_t> bad_magic = saved;
  bad_magic[3] = 'X';
  std::vector<uint8_t> version3 = saved;
  version3[4] = 3;
  std::vector<uint8_t> huge_count = build(2, FakeMachine::kSha1, {{snapshot_tag("XTRA"), {}}});
  // 100 bytes leave 48 after the header, room for at most 6 section headers of 8 bytes, so a count
  // of a million cannot be true.
  huge_count.resize(100);
  huge_count[48] = 0x40;  // 1,000,000 = 0x000F4240
  huge_count[49] = 0x42;
  huge_count[50] = 0x0F;
  huge_count[51] = 0;
  std::vector<Section> doubled_bus = sections;
  // find returns an element of the very vector being extended; push_back copes with that even when
  // it reallocates.
  doubled_bus.push_back(find(doubled_bus, kTagBus));
  // Keeps the number of sections at seven, so the refusal must come from which tags are present,
  // not how many.
  std::vector<Section> v1_mods = without(sections, kTagMeta);
  v1_mods.push_back({kTagMods, {1, 0, 0, 0, 0, 0, 0, 0}});
  std::vector<Section> v1_eight = sections;
  v1_eight.push_back({snapshot_tag("XTRA"), {}});
  std::vector<Section> short_cpu = sections;
  // One byte short of the 180 that the 45 register words need.
  find(short_cpu, kTagCpu).payload.resize(179);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"three bytes", {'G', 'B', 'A'}, "snapshot: bad magic (not a GBAS file)"},
      {"wrong magic", bad_magic, "snapshot: bad magic (not a GBAS file)"},
      {"magic alone reads version 0", gbas_only,
       "snapshot: version mismatch (file v0, runtime v2)"},
      {"future version", version3, "snapshot: version mismatch (file v3, runtime v2)"},
      {"cut inside the SHA-1 field", cut_in_sha,
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"other cartridge", build(2, "ffffffffffffffffffffffffffffffffffffffff", sections),
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"upper-case digest", build(2, "0123456789ABCDEF0123456789ABCDEF01234567", sections),
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"no digest in file", build(2, nullptr, sections),
       "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
      {"header cut after the digest", std::vector<uint8_t>(saved.begin(), saved.begin() + 50),
       "snapshot: truncated header"},
      {"count of 1,000,000 in 100 bytes", huge_count, "snapshot: impossible section count"},
      {"one section more than present", with_count(8), "snapshot: truncated section header"},
      {"one section fewer than present", with_count(6), "snapshot: trailing container data"},
      {"payload past the end", overrun, "snapshot: section overruns file"},
      {"byte after the last section", trailing, "snapshot: trailing container data"},
      {"two BUS0 sections", build(2, FakeMachine::kSha1, doubled_bus),
       "snapshot: duplicate section"},
      {"no PPU0", build(2, FakeMachine::kSha1, without(sections, kTagPpu)),
       "snapshot: missing required section"},
      {"no CPU0", build(2, FakeMachine::kSha1, without(sections, kTagCpu)),
       "snapshot: missing required section"},
      {"v1 without META", build(1, FakeMachine::kSha1, without(sections, kTagMeta)),
       "snapshot: unsupported legacy v1 section catalog"},
      {"v1 with MODS for META", build(1, FakeMachine::kSha1, v1_mods),
       "snapshot: unsupported legacy v1 section catalog"},
      {"v1 with an eighth section", build(1, FakeMachine::kSha1, v1_eight),
       "snapshot: unsupported legacy v1 section catalog"},
      {"CPU0 shorter than the register record", build(2, FakeMachine::kSha1, short_cpu),
       "snapshot: truncated CPU section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.bytes, c.message);
  }

  expect_refused({}, "snapshot: empty/unreadable memory state");
  std::string error;
  EXPECT_FALSE(load_state_bytes(nullptr, 10, machine.context(), &error));
  EXPECT_EQ(error, "snapshot: empty/unreadable memory state");
  // A cut digest with no digest in the session is a truncated header.
  expect_refused(cut_in_sha, "snapshot: truncated header", machine.context(nullptr));
}

TEST_F(Container, UnwiredMachineIsRefused) {
  SnapshotMachine no_ppu = machine.machine;
  // The copies leave the fixture's own machine whole, and each lacks one thing: a device, a
  // restore function or the call-stack hook.
  std::erase_if(no_ppu.devices, [](const SnapshotSection& s) { return s.tag == kTagPpu; });
  SnapshotMachine no_restore = machine.machine;
  no_restore.devices[1].deserialize = nullptr;
  SnapshotMachine no_stack = machine.machine;
  no_stack.call_stack_restore = nullptr;
  const SnapshotMachine* machines[] = {nullptr, &no_ppu, &no_restore, &no_stack};
  for (const SnapshotMachine* m : machines) {
    SnapshotContext ctx = machine.context();
    ctx.machine = m;
    std::vector<uint8_t> out = {7};
    std::string error;
    EXPECT_FALSE(save_state_bytes(&out, ctx, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    // The sentinel byte shows that a refused save does not touch the output buffer.
    EXPECT_EQ(out, std::vector<uint8_t>{7});
    expect_refused(saved, "snapshot: bus/ppu not wired", ctx);
  }
  std::string error;
  EXPECT_FALSE(save_state_bytes(nullptr, machine.context(), &error));
  EXPECT_EQ(error, "snapshot: output buffer not provided");
}

TEST_F(Container, MissingMetaLeavesCountersAndNullCountersAreSkipped) {
  const std::vector<uint8_t> no_meta = build(2, FakeMachine::kSha1, without(sections, kTagMeta));
  const uint64_t steps = machine.steps, cycles = machine.cycles, frames = machine.frames;
  std::string error;
  ASSERT_TRUE(load_state_bytes(no_meta.data(), no_meta.size(), machine.context(), &error)) << error;
  EXPECT_EQ(machine.steps, steps);
  EXPECT_EQ(machine.cycles, cycles);
  EXPECT_EQ(machine.frames, frames);

  // Only the counters with a pointer are stored; a null one saves as zero.
  SnapshotContext ctx = machine.context();
  ctx.cycles = nullptr;
  ASSERT_TRUE(load_state_bytes(saved.data(), saved.size(), ctx, &error)) << error;
  FakeMachine reference;
  reference.scramble(1);
  EXPECT_EQ(machine.steps, reference.steps);
  // `cycles` still holds the state 2 value while steps and frames have moved to state 1.
  EXPECT_EQ(machine.cycles, cycles);
  EXPECT_EQ(machine.frames, reference.frames);
  std::vector<uint8_t> out;
  ASSERT_TRUE(save_state_bytes(&out, ctx, &error));
  const std::vector<Section> out_sections = split(out);
  EXPECT_EQ(le32(out_sections[6].payload, 8), 0u);
  EXPECT_EQ(le32(out_sections[6].payload, 12), 0u);
}

TEST_F(Container, NullDigestWritesZeroField) {
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(save_state_bytes(&out, machine.context(nullptr), &error));
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.begin() + 48), std::vector<uint8_t>(40, 0));
  // Only the first 40 characters of a longer text are kept.
  const std::string longer = std::string(FakeMachine::kSha1) + "zz";
  ASSERT_TRUE(save_state_bytes(&out, machine.context(longer.c_str()), &error));
  EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 48), FakeMachine::kSha1);
  // The text is 42 characters long, and two extra bytes in the field would have pushed the count
  // away from offset 48.
  EXPECT_EQ(le32(out, 48), 7u);
}

TEST_F(Container, ASectionTheDeviceRefusesFailsTheWholeLoad) {
  // The save memory refuses an impossible payload (here: a first byte of
  // 0xFF) and applies none of it, as the real one does with an impossible
  // EEPROM size. The sections restored before it are put back too.
  std::vector<uint8_t>& save = machine.devices[3];
  machine.machine.devices[3].deserialize = [&save](SnapshotReader& r) {
    // Setting ok and refused is how this device reports bad content. It returns before reading, so
    // the device's bytes stay as they were; remaining() is tested first because the cursor may be
    // read only when a byte is left.
    if (r.remaining() > 0 && *r.cursor == 0xFF) {
      r.ok = false;
      r.refused = true;
      return;
    }
    for (uint8_t& b : save) b = r.byte();
  };
  find(sections, kTagSave).payload[0] = 0xFF;
  const std::vector<uint8_t> bytes = build(2, FakeMachine::kSha1, sections);
  // expect_refused does not fit here: it wants an empty restore log, but the devices ahead of SAV0
  // have been restored by the time SAV0 refuses.
  const MachineImage before = MachineImage::of(machine);
  std::string error;
  EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), machine.context(), &error));
  EXPECT_EQ(error,
            "snapshot: SAV0 section cannot be applied (short, impossible values or extra bytes)");
  EXPECT_TRUE(MachineImage::of(machine) == before) << "a refused load changed the machine";

  // The same container with a payload the device accepts loads.
  find(sections, kTagSave).payload[0] = 0x00;
  const std::vector<uint8_t> good = build(2, FakeMachine::kSha1, sections);
  EXPECT_TRUE(load_state_bytes(good.data(), good.size(), machine.context(), &error)) << error;
  EXPECT_EQ(save[0], 0x00);
}

TEST_F(Container, CallStackCountIsBoundedAndNotTrusted) {
  struct Case {
    const char* name;
    std::optional<uint32_t> count;  // none: the payload ends after the registers
    uint32_t stored;
    // `depth` is the expected stack size and `nonzero` how many of its entries must hold a stored
    // address rather than zero.
    size_t depth, nonzero;
  };
  const Case cases[] = {
      {"2,000 entries keep 1,024", 2000, 2000, 1024, 1024},
      {"register record only", std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Section> s = sections;
    std::vector<uint8_t>& cpu = find(s, kTagCpu).payload;
    // 180 bytes are the register words alone; the old depth and entries are dropped so the case
    // can write its own.
    cpu.resize(180);
    if (c.count) put32(cpu, *c.count);
    for (uint32_t i = 0; i < c.stored; ++i) put32(cpu, 0x08000000 + 4 * i);
    const std::vector<uint8_t> bytes = build(2, FakeMachine::kSha1, s);
    // Leftover entries show that the load replaces the stack: with no depth in the payload it must
    // end up empty.
    g_fake_stack.assign(5, 0xDEAD);
    std::string error;
    ASSERT_TRUE(load_state_bytes(bytes.data(), bytes.size(), machine.context(), &error)) << error;
    ASSERT_EQ(g_fake_stack.size(), c.depth);
    for (size_t i = 0; i < c.depth; ++i) {
      // Entry i was stored as 0x08000000 + 4 * i, so the first 1,024 are kept and the last is
      // 0x08000FFC.
      EXPECT_EQ(g_fake_stack[i], i < c.nonzero ? 0x08000000 + 4 * i : 0) << i;
    }
  }
}

// ---- mod section ----

class ModSection : public Container {
 protected:
  // The context keeps a pointer to the fixture's `mods`, so flags a test sets later still take
  // effect.
  SnapshotContext with_mods() {
    SnapshotContext ctx = machine.context();
    ctx.mods = &mods;
    return ctx;
  }
  FakeMods mods;
};

TEST_F(ModSection, ProvidersAddAnEighthSectionThatRoundTrips) {
  machine.scramble(1);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(save_state_bytes(&bytes, with_mods(), &error)) << error;
  EXPECT_EQ(le32(bytes, 48), 8u);
  const std::vector<Section> s = split(bytes);
  ASSERT_EQ(s.size(), 8u);
  EXPECT_EQ(s[7].tag, kTagMods);
  // The size 5 as a little-endian word, then the five state bytes.
  EXPECT_EQ(s[7].payload, (std::vector<uint8_t>{5, 0, 0, 0, 1, 2, 3, 4, 5}));

  mods.state = {9};
  machine.scramble(2);
  ASSERT_TRUE(load_state_bytes(bytes.data(), bytes.size(), with_mods(), &error)) << error;
  EXPECT_EQ(mods.state, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  FakeMachine reference;
  reference.scramble(1);
  EXPECT_TRUE(MachineImage::of(machine) == MachineImage::of(reference));

  // A registry without providers writes no MODS section.
  mods.providers = false;
  ASSERT_TRUE(save_state_bytes(&bytes, with_mods(), &error));
  EXPECT_EQ(le32(bytes, 48), 7u);
}

TEST_F(ModSection, Refusals) {
  machine.scramble(1);
  std::vector<uint8_t> with_section;
  std::string error;
  ASSERT_TRUE(save_state_bytes(&with_section, with_mods(), &error));
  std::vector<Section> mod_sections = split(with_section);
  machine.scramble(2);
  const Section empty_catalogue{kTagMods, {1, 0, 0, 0, 0, 0, 0, 0}};
  std::vector<Section> plus_empty = sections;
  plus_empty.push_back(empty_catalogue);
  std::vector<Section> plus_trailing = plus_empty;
  plus_trailing.back().payload.push_back(0);

  // Providers present.
  expect_refused(saved, "snapshot: missing MODS section for active mod catalog", with_mods());
  expect_refused(build(1, FakeMachine::kSha1, sections),
                 "snapshot: legacy v1 has no MODS migration for active mod catalog", with_mods());
  // A failing preflight must be caught before any device is restored, as expect_refused also
  // demands an empty log.
  mods.fail_preflight = true;
  expect_refused(with_section, "mod state: provider payload rejected", with_mods());
  mods.message.clear();
  // With no text from the registry, the loader supplies its own message.
  expect_refused(with_section, "snapshot: MODS preflight failed", with_mods());
  mods.fail_preflight = false;

  // No registry: only the empty catalogue passes.
  expect_refused(with_section, "mod state: catalog format or provider count mismatch");
  expect_refused(build(2, FakeMachine::kSha1, plus_trailing),
                 "mod state: trailing data in MODS section");
  const std::vector<uint8_t> empty_ok = build(2, FakeMachine::kSha1, plus_empty);
  ASSERT_TRUE(load_state_bytes(empty_ok.data(), empty_ok.size(), machine.context(), &error))
      << error;

  // A registry without providers judges a MODS section itself.
  machine.scramble(2);
  // The load just accepted restored the devices, which filled the log that the next check needs
  // empty.
  machine.restore_log.clear();
  mods.providers = false;
  mods.fail_preflight = true;
  mods.message = "mod state: provider catalog/schema mismatch";
  expect_refused(with_section, "mod state: provider catalog/schema mismatch", with_mods());
}

TEST_F(ModSection, SerializeFailureLeavesOutputAlone) {
  mods.fail_serialize = true;
  mods.message = "mod state: provider payload too large";
  std::vector<uint8_t> out = {1, 2};
  std::string error;
  EXPECT_FALSE(save_state_bytes(&out, with_mods(), &error));
  EXPECT_EQ(error, "mod state: provider payload too large");
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));
}

TEST_F(ModSection, RestoreFailureRollsTheMachineBack) {
  machine.scramble(1);
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(save_state_bytes(&bytes, with_mods(), &error));

  machine.scramble(2);
  mods.state = {7, 7};
  const MachineImage before = MachineImage::of(machine);
  // Unlike a preflight failure, this one comes once the devices have been restored, so the loader
  // has to undo its work.
  mods.fail_restore = true;
  EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), with_mods(), &error));
  EXPECT_EQ(error, "mod state: provider payload rejected");
  EXPECT_TRUE(MachineImage::of(machine) == before) << "devices were not put back";
  // A provider that refuses once gets its previous data back on the rollback.
  int calls = 0;
  struct FailOnce : FakeMods {
    // restore is const, so the count lives outside the object and is reached through a pointer.
    int* calls;
    bool restore(SnapshotReader& r, std::string* e) const override {
      if ((*calls)++ == 0) {
        // An empty text makes the loader use its own message, checked below.
        if (e) *e = "";
        return false;
      }
      return FakeMods::restore(r, e);
    }
  } once;
  once.calls = &calls;
  once.state = {7, 7};
  SnapshotContext ctx = machine.context();
  ctx.mods = &once;
  EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), ctx, &error));
  EXPECT_EQ(error, "snapshot: MODS restore failed");
  EXPECT_EQ(once.state, (std::vector<uint8_t>{7, 7}));
  // One call for the refused load, one for the rollback that returns {7, 7}.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(MachineImage::of(machine) == before);
}

}  // namespace
