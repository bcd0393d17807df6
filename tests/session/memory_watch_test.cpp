// The memory write trace, cheats and the I/O write dump on a bare bus.
#include "session/memory_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "session_test_util.h"

namespace {

using velantric::Cheat;
using velantric::MemoryTrace;

// Goes through the byte reader, so the exact comparisons below see the line ends as they lie in
// the file.
std::string read_text(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = session_test::read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(TraceBounds, ReadDecimalHexOrOctalAndSaturate) {
  struct Case {
    const char* text;
    uint32_t want;
  };
  // The prefix picks the base: "020" is octal and gives 16, the same as decimal "16". Values too
  // large for 32 bits become 0xFFFFFFFF, even one of 23 digits that would not fit 64 bits either.
  // Text with no number, empty text and a negative number give the caller's fallback, here 77.
  const Case cases[] = {
      {"0x02000010", 0x02000010u}, {"16", 16u},          {"020", 16u},
      {"0x1FFFFFFFF", 0xFFFFFFFFu}, {"99999999999999999999999", 0xFFFFFFFFu},
      {"junk", 77u},                {"", 77u},           {"-5", 77u},
  };
  for (const Case& c : cases) EXPECT_EQ(velantric::parse_trace_bound(c.text, 77), c.want) << c.text;
  EXPECT_EQ(velantric::parse_trace_bound(nullptr, 5), 5u);
}

TEST(MemoryTraceTest, LogsOnlyBytesInsideTheBoundsFromTheSecondFrame) {
  auto bus = std::make_unique<gba::GbaBus>();
  const std::filesystem::path path = session_test::scratch_dir() / "trace.jsonl";
  MemoryTrace trace;
  // Both bounds are inclusive: the loop below changes offsets 0x0F, 0x13 and 0x14, and just 0x13
  // is logged.
  trace.start(path.string(), 0x02000010, 0x02000013, *bus);
  ASSERT_EQ(trace.regions().size(), 1u);
  // A region starts at the base of its memory area, not at the lower bound of the trace.
  EXPECT_EQ(trace.regions()[0].base, 0x02000000u);

  // The first frame() call takes this value into its baseline and logs nothing. The byte then
  // stays 0x11, so it never shows up although it lies inside the bounds.
  bus->ewram[0x10] = 0x11;  // present before the first comparison
  trace.frame();
  EXPECT_EQ(read_text(path), "");
  for (int f = 1; f <= 2; ++f) {
    bus->ewram[0x0F] = static_cast<uint8_t>(f);  // outside, below
    bus->ewram[0x13] = static_cast<uint8_t>(0xA0 + f);
    bus->ewram[0x14] = static_cast<uint8_t>(f);  // outside, above
    bus->iwram[0] = static_cast<uint8_t>(f);     // not watched
    trace.frame();
  }
  // Frame numbers count from the baseline call, so the second frame() call logs as 1. Each "old"
  // is the value at the previous comparison: 0x00 to 0xa1, then 0xa1 to 0xa2.
  EXPECT_EQ(read_text(path),
            "{\"f\":1,\"adr\":\"0x02000013\",\"old\":\"0x00\",\"val\":\"0xa1\"}\n"
            "{\"f\":2,\"adr\":\"0x02000013\",\"old\":\"0xa1\",\"val\":\"0xa2\"}\n");
}

TEST(MemoryTraceTest, FullBoundsWatchEveryArea) {
  auto bus = std::make_unique<gba::GbaBus>();
  MemoryTrace trace;
  trace.start((session_test::scratch_dir() / "t.jsonl").string(), 0, 0xFFFFFFFF, *bus);
  std::vector<uint32_t> bases;
  for (const velantric::TraceRegion& r : trace.regions()) bases.push_back(r.base);
  EXPECT_EQ(bases, (std::vector<uint32_t>{0x02000000, 0x03000000, 0x04000000, 0x05000000,
                                          0x06000000, 0x07000000}));
}

TEST(CheatParser, AcceptsWritesInsideWorkRamOnly) {
  auto bus = std::make_unique<gba::GbaBus>();
  ::testing::internal::CaptureStderr();
  // The 32-bit write at 0203FFFC ends exactly at the end of the 256 KiB area, and one byte further
  // is refused. FFFFFFFE plus four bytes wraps around 32 bits and must not pass the range check
  // through that. 1FFFFFFFF does not fit an address at all, so it counts as invalid, not as
  // outside RAM. Empty parts are skipped without a message.
  const std::vector<Cheat> cheats = velantric::parse_cheats(
      "0203FFFC:32:11223344;0203FFFD:32:1;FFFFFFFE:32:1;02000000:24:1;;0x03007FFF:8:0xAB;"
      "1FFFFFFFF:8:1;02000000:16;0x02000002:16:BEEF;03008000:8:1;",
      *bus);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[velantric:runtime] cheat outside RAM ignored: 0203FFFD:32:1\n"
            "[velantric:runtime] cheat outside RAM ignored: FFFFFFFE:32:1\n"
            "[velantric:runtime] invalid cheat ignored: 02000000:24:1\n"
            "[velantric:runtime] invalid cheat ignored: 1FFFFFFFF:8:1\n"
            "[velantric:runtime] invalid cheat ignored: 02000000:16\n"
            "[velantric:runtime] cheat outside RAM ignored: 03008000:8:1\n"
            "[velantric:runtime] cheats=ENABLED count=3 (validation only)\n");
  ASSERT_EQ(cheats.size(), 3u);
  velantric::apply_cheats(cheats);
  // Values are stored low byte first, so 0x11223344 puts 0x44 at the lowest address and 0x11 at
  // the last byte of the area.
  EXPECT_EQ(bus->ewram[0x3FFFC], 0x44);
  EXPECT_EQ(bus->ewram[0x3FFFF], 0x11);
  EXPECT_EQ(bus->iwram[0x7FFF], 0xAB);
  EXPECT_EQ(bus->ewram[2], 0xEF);
  EXPECT_EQ(bus->ewram[3], 0xBE);
}

// Random damage to a cheat list: every accepted cheat still writes inside
// work RAM, and every refused part is named.
TEST(CheatParser, SurvivesRandomDamage) {
  auto bus = std::make_unique<gba::GbaBus>();
  const std::string valid = "0203FFFC:32:11223344;0x03007FFE:16:BEEF;02000000:8:1";
  const std::string alphabet = "0123456789abcdefxX:;F -";
  const uint8_t* ewram = bus->ewram;
  const uint8_t* iwram = bus->iwram;
  // The fixed seed makes each run try the same texts, so a failure can be repeated.
  std::mt19937 rng(3133);
  for (int round = 0; round < 3000; ++round) {
    std::string text = valid;
    // The limit is drawn anew on each pass. The first pass always runs and a fifth never does, so
    // a text gets one to four edits, with fewer being likelier.
    for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
      // The position may equal the length: an insert then appends, and an erase is skipped.
      const size_t at = rng() % (text.size() + 1);
      if (rng() % 2 == 0) {
        text.insert(at, 1, alphabet[rng() % alphabet.size()]);
      } else if (at < text.size()) {
        text.erase(at, 1);
      }
    }
    ::testing::internal::CaptureStderr();
    const std::vector<Cheat> cheats = velantric::parse_cheats(text, *bus);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The count line is required even when no cheat survived the damage.
    ASSERT_NE(err.find("cheats=ENABLED count=" + std::to_string(cheats.size())), std::string::npos);
    for (const Cheat& c : cheats) {
      // The end may touch the end of the array but not pass it, which catches a wide write
      // starting on the last bytes.
      const bool in_ewram = c.target >= ewram && c.target + c.size <= ewram + sizeof bus->ewram;
      const bool in_iwram = c.target >= iwram && c.target + c.size <= iwram + sizeof bus->iwram;
      ASSERT_TRUE(in_ewram || in_iwram) << text;
    }
    // Runs after the range checks, because a failed ASSERT leaves the test before a stray pointer
    // is written through.
    velantric::apply_cheats(cheats);
  }
}

}  // namespace
