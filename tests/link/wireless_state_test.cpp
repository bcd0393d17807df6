// The wireless domain's "GRFU" blob: its size and round trip, the identity,
// length, record and association checks, and a seeded mutation run.
#include <random>

#include "wireless_rig.h"

namespace link_test {
namespace {

// Saves wireless domains to blobs, changes the bytes and loads them again, to pin down which blobs
// are accepted and which message each refusal gives. Loading is all or nothing: after a refused
// blob the tests save the domain again and expect the bytes it had before. Single faults are
// patched into a fresh pair's blob at fixed record offsets, so the layout is part of what is
// tested. The last test applies random edits and then runs traffic on whatever was accepted.
constexpr size_t kHeader = 12;
// One record per adapter follows the header, so a pair takes 12 + 2 * 1388 = 2788 bytes. A change
// to the record layout moves this size and the offsets in the case table together.
constexpr size_t kRecord = 1388;

// A domain in use: host 0 with child 1, data queued on both sides.
void busy_air(Air& air) {
  air.handshake_all();
  air.join(0, 1);
  // The first parameter carries the byte count, for a child from bit 8 up: 0x800 means 8 bytes,
  // which fill the two words after it. The host's count sits in the low bits, so its 5 bytes also
  // need two words.
  air.command(1, 0x24, {0x00000800, 0x44332211, 0x88776655});
  air.command(0, 0x24, {0x05, 0x04030201, 0x05});
  // The delay passes between the host's two sends, so the saved state holds the results of the
  // first along with the second.
  air.tick(gba::GbaWirelessDomain::kTransmitDelay);
  air.command(0, 0x24, {0x03, 0x00030201});
}

// Returns an empty string for an accepted blob, so one comparison covers both success and the
// exact message.
std::string load_error(gba::GbaWirelessDomain& domain, const std::vector<uint8_t>& blob) {
  std::string error;
  return domain.load_state(blob, &error) ? "" : error;
}

TEST(WirelessState, FreshPairRoundTrips) {
  Air air(2);
  const std::vector<uint8_t> blob = air.domain.save_state();
  ASSERT_EQ(blob.size(), 2788u);
  EXPECT_EQ(std::string(blob.begin(), blob.begin() + 4), "GRFU");
  std::string error;
  ASSERT_TRUE(air.domain.load_state(blob, &error)) << error;
  EXPECT_EQ(air.domain.save_state(), blob);
}

// The target is a fresh pair without handshake or association, so the parent and the clock seen
// afterwards can only come from the blob.
TEST(WirelessState, BusyDomainRoundTripsIntoAnotherDomain) {
  Air air(2);
  busy_air(air);
  const std::vector<uint8_t> blob = air.domain.save_state();
  Air other(2);
  ASSERT_EQ(load_error(other.domain, blob), "");
  EXPECT_EQ(other.domain.save_state(), blob);
  EXPECT_EQ(other.port(1).parent, 0);
  EXPECT_EQ(other.domain.cycle(0), air.domain.cycle(0));
}

// A blob of three adapters is also too long for a pair, yet it reports the identity, so that check
// comes before the one for trailing data. The cuts run from the empty blob to one byte short;
// those that end in the second record show that the first is not applied on its own.
TEST(WirelessState, WrongSizeOrLengthIsRefused) {
  Air air(2);
  busy_air(air);
  const std::vector<uint8_t> blob = air.domain.save_state();
  EXPECT_EQ(load_error(air.domain, gba::GbaWirelessDomain(3).save_state()),
            "simulation state identity mismatch");
  std::vector<uint8_t> longer = blob;
  longer.push_back(0);
  EXPECT_EQ(load_error(air.domain, longer), "trailing RFU state data");
  for (size_t size = 0; size < blob.size(); ++size) {
    const std::vector<uint8_t> cut(blob.begin(), blob.begin() + static_cast<ptrdiff_t>(size));
    ASSERT_EQ(load_error(air.domain, cut), "truncated simulation state") << "cut at " << size;
  }
  EXPECT_EQ(air.domain.save_state(), blob);
}

// An offset of kRecord or more reaches into adapter 1's record, which the cases that need both
// sides of an association use.
struct Patch {
  size_t offset;  // within adapter 0's record
  size_t size;
  uint64_t value;
};

struct FieldCase {
  const char* name;
  std::vector<Patch> patches;
  const char* error;
};

TEST(WirelessState, RecordChecks) {
  constexpr const char* kAdapter = "invalid wireless adapter state";
  constexpr const char* kSlot = "invalid RFU child slot";
  constexpr const char* kAssociation = "inconsistent RFU association";
  constexpr const char* kChild = "inconsistent RFU child association";
  // The four bytes of a signed -1, which marks a child slot as empty.
  const uint64_t minus1 = 0xFFFFFFFF;
  // Extra patches in a case make the rest of the record plausible, so that the named fault is the
  // one found. "child slot 4" first needs a valid parent, and "own parent" sets hosting, slot and
  // child list to agree with each other, leaving the self-reference as the fault. The domain has
  // two adapters, so index 2 is the first one beyond it.
  const FieldCase cases[] = {
      {"handshake step 6", {{60, 1, 6}}, kAdapter},
      {"word count 256", {{62, 2, 256}}, kAdapter},
      {"word index 257", {{62, 2, 255}, {64, 2, 257}}, kAdapter},
      {"word index two past the count", {{62, 2, 3}, {64, 2, 5}}, kAdapter},
      {"phase 5", {{66, 1, 5}}, kAdapter},
      {"max children 0", {{78, 1, 0}}, kAdapter},
      {"max children 5", {{78, 1, 5}}, kAdapter},
      {"response index past the count", {{66, 1, 3}, {62, 2, 2}, {64, 2, 3}}, kAdapter},
      {"parameters complete", {{66, 1, 2}, {62, 2, 2}, {64, 2, 2}}, kAdapter},
      {"parent beyond the domain", {{80, 4, 2}, {79, 1, 0}}, kAdapter},
      {"parent -2", {{80, 4, 0xFFFFFFFE}}, kAdapter},
      {"child slot 4", {{80, 4, 1}, {79, 1, 4}}, kAdapter},
      {"slot without a parent", {{79, 1, 3}}, kAdapter},
      {"send size 88", {{1382, 1, 88}}, kAdapter},
      {"receive size 88", {{1383, 1, 88}}, kAdapter},
      {"child sending 17 bytes", {{80, 4, 1}, {79, 1, 0}, {1382, 1, 17}}, kAdapter},
      {"armed without start", {{68, 1, 1}}, kAdapter},
      {"armed transfer ended before the clock", {{68, 1, 1}, {52, 2, 0x80}, {0, 8, 10}, {8, 8, 9}},
       kAdapter},
      {"radio exchange before the clock", {{0, 8, 10}, {16, 8, 9}}, kAdapter},
      {"accepting without hosting", {{73, 1, 1}}, kAdapter},
      {"flag byte 2", {{72, 1, 2}}, "invalid state boolean"},
      {"child beyond the domain", {{84, 4, 2}}, kSlot},
      {"child -2", {{88, 4, 0xFFFFFFFE}}, kSlot},
      {"child data 17 bytes", {{1384, 1, 17}}, kSlot},
      {"changed id", {{58, 2, 0x6001}}, kAssociation},
      {"own parent", {{80, 4, 0}, {79, 1, 0}, {84, 4, 0}, {72, 1, 1}}, kAssociation},
      {"parent not naming this child", {{80, 4, 1}, {79, 1, 0}}, kAssociation},
      {"child not naming this host", {{72, 1, 1}, {84, 4, 1}}, kChild},
      {"child list without hosting", {{84, 4, 1}, {kRecord + 80, 4, 0}, {kRecord + 79, 1, 0}}, kChild},
      {"accepted: empty slots", {{84, 4, minus1}}, ""},
  };
  Air air(2);
  const std::vector<uint8_t> good = air.domain.save_state();
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> blob = good;
    // Record offset 80 lands at blob byte 92, and kRecord + 80 at byte 1480, the same field of
    // adapter 1.
    for (const Patch& p : c.patches) put_le(blob, kHeader + p.offset, p.value, p.size);
    EXPECT_EQ(load_error(air.domain, blob), c.error);
    // This holds for the accepted case too, because it writes the -1 that a fresh adapter's slot
    // already has.
    EXPECT_EQ(air.domain.save_state(), good);
  }
}

TEST(WirelessState, MutatedBlobsNeverThrowAndRefusalsChangeNothing) {
  Air source(3);
  busy_air(source);
  const std::vector<uint8_t> base = source.domain.save_state();
  Air air(3);
  // The fixed seed gives the same edits on each run, so a failing round can be repeated.
  std::mt19937 random(58);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> blob = base;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % blob.size();
      switch (random() % 4) {
        case 0: blob[at] = static_cast<uint8_t>(random()); break;
        case 1: blob[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 2: blob.resize(at); break;
        default: blob.insert(blob.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(random()));
      }
      // An empty blob must end the edits, as the next one would take a remainder by zero.
      if (blob.empty()) break;
    }
    // The domain is kept from round to round, so refusals are checked against states left by
    // earlier accepted blobs and their traffic, not just a fresh one.
    const std::vector<uint8_t> before = air.domain.save_state();
    std::string error;
    bool loaded = false;
    ASSERT_NO_THROW(loaded = air.domain.load_state(blob, &error));
    if (!loaded) {
      ASSERT_FALSE(error.empty());
      ASSERT_EQ(air.domain.save_state(), before) << error;
      continue;
    }
    // An accepted state must run safely: time passes and every console
    // talks. A clock mutated close to its end may overflow, as documented.
    try {
      // One cycle more than the delay lets a radio exchange that was pending in the blob fall due.
      air.tick(gba::GbaWirelessDomain::kTransmitDelay + 1);
      for (size_t i = 0; i < air.io.size(); ++i) {
        air.io[i]->write16(kRcntOffset, 0);
        for (uint32_t w : {0x99660026u, kIdleWord, kIdleWord, 0x99660011u, kIdleWord}) {
          // Uses start() and not transfer(), whose expectations about arming and the start bit
          // need not hold in a mutated state.
          air.start(i, w, kInternal2Mhz);
          air.tick(gba::GbaWirelessDomain::kSlowTransferCycles);
        }
      }
    } catch (const std::overflow_error&) {
    }
  }
}

}  // namespace
}  // namespace link_test
