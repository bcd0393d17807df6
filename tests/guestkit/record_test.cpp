/*
 * Checks how the result record that a guest program leaves in memory is decoded and judged. The
 * record is eight 32-bit words, read either from a byte buffer or through a callback that fetches
 * guest words. Both ways give a KitRecord, whose verdict and description are derived from the
 * decoded fields.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "kit_record.h"

namespace {

using namespace velantric::guestkit;

// Lays the words out in little-endian order, as the guest's memory holds them.
std::vector<uint8_t> record_bytes(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<uint8_t>(w >> (8 * b)));
  }
  return out;
}

TEST(KitRecord, DecodesEachState) {
  // A pass needs the magic word, the finished state, no failures and at least one case run. The
  // first row has a finished state but no magic, so none of its other words count.
  const struct {
    std::vector<uint32_t> words;
    bool present, finished, passed;
    const char* text;
  } cases[] = {
      {{0, 5, 0, 0, kRecordFinished, 5, 0, 0}, false, false, false, "no result record"},
      {{kRecordMagic, 40, 0, 0, kRecordFinished, 812, 0, 0},
       true,
       true,
       true,
       "40 cases, 0 failed"},
      {{kRecordMagic, 40, 2, 507, kRecordFinished, 812, 0x11, 0x22},
       true,
       true,
       false,
       "first failing case 507 (got 0x00000011, expected 0x00000022)"},
      {{kRecordMagic, 12, 0, 0, kRecordRunning, 303, 0, 0}, true, false, false, "last case 303"},
      // Finished but nothing checked is no pass.
      {{kRecordMagic, 0, 0, 0, kRecordFinished, 0, 0, 0}, true, true, false, "0 cases"},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = record_bytes(c.words);
    const KitRecord r = read_kit_record(bytes.data(), bytes.size());
    EXPECT_EQ(r.present, c.present) << c.text;
    EXPECT_EQ(r.finished(), c.finished) << c.text;
    EXPECT_EQ(r.passed(), c.passed) << c.text;
    EXPECT_NE(r.describe().find(c.text), std::string::npos) << r.describe();
  }
}

TEST(KitRecord, ReadsFieldsInOrderThroughAGuestRead) {
  std::map<uint32_t, uint32_t> memory;
  const uint32_t words[] = {kRecordMagic, 7, 1, 3, kRecordFinished, 9, 0xDEADBEEF, 0x12345678};
  // Only these eight words exist, and at() throws for any other address, so a read outside the
  // record fails the test. The last one is at 0x03000000 + 4 * 7 = 0x0300001C.
  for (uint32_t i = 0; i < 8; ++i) memory[kRecordAddress + 4 * i] = words[i];
  std::vector<uint32_t> addresses;
  const KitRecord r = read_kit_record_with([&](uint32_t a) {
    addresses.push_back(a);
    return memory.at(a);
  });
  EXPECT_EQ(addresses.front(), 0x03000000u);
  EXPECT_EQ(addresses.back(), 0x0300001Cu);
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.cases_run, 7u);
  EXPECT_EQ(r.failures, 1u);
  EXPECT_EQ(r.first_failure, 3u);
  EXPECT_EQ(r.last_case, 9u);
  EXPECT_EQ(r.got, 0xDEADBEEFu);
  EXPECT_EQ(r.expected, 0x12345678u);
}

TEST(KitRecord, ShortOrMissingMemoryGivesNoRecord) {
  // Five words are 20 of the 32 bytes needed. The magic is right, so the length alone must cause
  // the refusal.
  const std::vector<uint8_t> bytes = record_bytes({kRecordMagic, 1, 0, 0, kRecordFinished});
  EXPECT_FALSE(read_kit_record(bytes.data(), bytes.size()).present);
  // A null pointer is refused even with a length that would be enough.
  EXPECT_FALSE(read_kit_record(nullptr, 64).present);
}

}  // namespace
