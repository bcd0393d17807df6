// The simulation archive: the byte encoding of each kind of field, and every
// way a reader refuses a blob.
#include "link/simulation_archive.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "thrown.h"

namespace {

using link_test::thrown;

using Writer = gba::SimulationArchive<false>;
using Reader = gba::SimulationArchive<true>;
using Bytes = std::vector<uint8_t>;

// An enum is stored in the width of its underlying type, so a Phase takes four bytes and a Medium
// one. The four bytes of kBusy all differ, which makes a swapped byte order visible: it must come
// out as 04 03 02 01.
enum class Phase : uint32_t { kIdle = 0, kBusy = 0x01020304 };
enum class Medium : uint8_t { kCable = 1, kRadio = 2 };

// One visitor for both directions: the order of the fields is the format.
struct Sample {
  uint32_t word = 0;
  uint64_t wide = 0;
  int16_t half = 0;
  bool flag = false;
  Phase phase = Phase::kIdle;
  Medium medium = Medium::kCable;
  // The types of trio and plain fix their sizes, so both are stored without a count; bytes can
  // vary and needs one.
  std::array<uint16_t, 3> trio = {};
  uint8_t plain[2] = {};
  std::vector<uint8_t> bytes;

  template <class Archive>
  void visit(Archive& a) {
    // Written first, as 07 00 00 00. When reading, the stored value is compared instead of
    // assigned, so a mismatch throws before the reader reaches any field.
    a.identity(uint32_t{7});
    a(word, wide, half, flag, phase, medium, trio, plain);
    // The 16 is an upper limit on the length and is not stored. Three bytes become the count 03 00
    // 00 00 and then the data, seven bytes in all.
    a.vector(bytes, 16);
  }
};

TEST(SimulationArchive, EncodesEachKindLittleEndianInItsOwnWidth) {
  struct Case {
    const char* what;
    std::function<void(Writer&)> write;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"u32 258", [](Writer& w) { w.value(uint32_t{258}); }, {0x02, 0x01, 0x00, 0x00}},
      {"u64",
       [](Writer& w) { w.value(uint64_t{0x0102030405060708}); },
       {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"i16 -2", [](Writer& w) { w.value(int16_t{-2}); }, {0xFE, 0xFF}},
      {"bool", [](Writer& w) { w.value(true); }, {0x01}},
      {"4-byte enum", [](Writer& w) { w.value(Phase::kBusy); }, {0x04, 0x03, 0x02, 0x01}},
      {"1-byte enum", [](Writer& w) { w.value(Medium::kRadio); }, {0x02}},
      {"array, no count",
       [](Writer& w) {
         w.value(std::array<uint16_t, 2>{0x0102, 0x0304});
       },
       {0x02, 0x01, 0x04, 0x03}},
      {"byte vector",
       [](Writer& w) {
         // The second argument is the bound. It leaves no trace in the output, where the count is
         // the actual length, 2.
         w.vector(Bytes{9, 8}, 4);
       },
       {2, 0, 0, 0, 9, 8}},
      {"region, no count",
       [](Writer& w) {
         // Here the second argument is how many bytes to take, so the third source byte is left
         // out. As no length is stored, the reading side has to ask for the same number.
         w.blob(Bytes{1, 2, 3}, 2);
       },
       {1, 2}},
      {"empty text identity", [](Writer& w) { w.text_identity(""); }, {0, 0, 0, 0}},
      {"text identity", [](Writer& w) { w.text_identity("ab"); }, {2, 0, 0, 0, 'a', 'b'}},
      {"several fields", [](Writer& w) { w(uint8_t{1}, uint16_t{0x0302}); }, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new writer for each case, because bytes accumulates whatever is written to it.
    Writer w;
    c.write(w);
    EXPECT_EQ(w.bytes, c.expected);
  }
}

TEST(SimulationArchive, OneVisitorWritesAndReadsBack) {
  Sample out;
  out.word = 0xDEADBEEF;
  out.wide = 0x1122334455667788;
  out.half = -12345;
  out.flag = true;
  out.phase = Phase::kBusy;
  out.medium = Medium::kRadio;
  out.trio = {1, 0x8000, 0xFFFF};
  out.plain[0] = 5;
  out.plain[1] = 6;
  out.bytes = {1, 2, 3};
  Writer w;
  out.visit(w);
  // In visiting order: identity 4, word 4, wide 8, half 2, flag 1, phase 4, medium 1, trio 6,
  // plain 2, the count of bytes 4 and its data 3, so 39 with no padding between fields.
  EXPECT_EQ(w.bytes.size(), 4u + 4 + 8 + 2 + 1 + 4 + 1 + 6 + 2 + 4 + 3);

  Sample in;
  in.bytes = {9, 9, 9, 9, 9};  // replaced, not appended to
  Reader r(w.bytes);
  in.visit(r);
  // The reader must end exactly at the end of the blob; a field read in the wrong width would
  // leave the cursor elsewhere or throw.
  EXPECT_EQ(r.cursor, w.bytes.size());
  EXPECT_EQ(in.word, out.word);
  EXPECT_EQ(in.wide, out.wide);
  EXPECT_EQ(in.half, out.half);
  EXPECT_EQ(in.flag, out.flag);
  EXPECT_EQ(in.phase, out.phase);
  EXPECT_EQ(in.medium, out.medium);
  EXPECT_EQ(in.trio, out.trio);
  EXPECT_EQ(in.plain[1], 6);
  EXPECT_EQ(in.bytes, out.bytes);
}

TEST(SimulationArchive, BoundsAreCheckedOnWriteAndRead) {
  // A text identity may hold up to 1024 bytes; the two strings sit on either side of that limit.
  const std::string at_bound(1024, 'x');
  const std::string over(1025, 'x');
  {
    Writer w;
    EXPECT_NO_THROW(w.text_identity(at_bound));
    Reader r(w.bytes);
    EXPECT_NO_THROW(r.text_identity(at_bound));
  }
  {
    Writer w;
    // The length has to be checked before the count goes out, otherwise the writer would be left
    // with four stray bytes after the exception.
    EXPECT_EQ(thrown<std::invalid_argument>([&] { w.text_identity(over); }),
              "state vector exceeds bound");
    EXPECT_TRUE(w.bytes.empty());  // nothing appended
  }
  {
    // A blob written without the bound, read with it.
    Writer w;
    // A byte vector and a text identity share one layout, a four-byte count and then the bytes, so
    // vector with the larger bound 4096 can produce the oversized text that text_identity refuses
    // to write.
    w.vector(Bytes(over.begin(), over.end()), 4096);
    Reader r(w.bytes);
    // The stored text equals the expected one, so only the bound can be the reason for the
    // refusal.
    EXPECT_EQ(thrown<std::invalid_argument>([&] { r.text_identity(over); }),
              "state vector exceeds bound");
  }
}

// Every way a reader refuses its input, each with its own message.
TEST(SimulationArchive, ReaderRefusesBadInputWithItsMessage) {
  using Read = std::function<void(Reader&)>;
  const Read read_bool = [](Reader& r) {
    bool b;
    r.value(b);
  };
  const Read read_u32 = [](Reader& r) {
    uint32_t v;
    r.value(v);
  };
  // With the input 1, 0, 2 the first element is complete and the second has one byte of its two,
  // so the check has to be made for each element.
  const Read read_pair = [](Reader& r) {
    std::array<uint16_t, 2> v;
    r.value(v);
  };
  // The bound of 8 is tested before the remaining length: a count of 9 with no data behind it
  // reports the bound, while a count of 3 with two bytes left reports truncation.
  const Read read_vector = [](Reader& r) {
    Bytes v;
    r.vector(v, 8);
  };
  const Read expect_0102 = [](Reader& r) { r.identity(uint32_t{0x0102}); };
  const Read expect_cable = [](Reader& r) { r.identity(Medium::kCable); };
  const auto expect_text = [](const char* text) {
    return Read([text](Reader& r) { r.text_identity(text); });
  };
  // Always asks for three bytes and varies only the room for them, which separates a short input
  // (two bytes into a destination of three) from a destination that is too small (three bytes into
  // two).
  const auto region = [](size_t destination) {
    return Read([destination](Reader& r) {
      Bytes d(destination);
      r.blob(d, 3);
    });
  };
  struct Case {
    const char* what;
    Bytes input;
    Read read;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"bool byte 2", {2}, read_bool, "invalid state boolean"},
      {"u32 with 3 bytes left", {1, 2, 3}, read_u32, "truncated simulation state"},
      {"array element short", {1, 0, 2}, read_pair, "truncated simulation state"},
      {"vector count short", {1, 0, 0}, read_vector, "truncated simulation state"},
      {"vector count beyond what is left",
       {3, 0, 0, 0, 1, 2},
       read_vector,
       "truncated state vector"},
      {"vector count above bound", {9, 0, 0, 0}, read_vector, "state vector exceeds bound"},
      {"identity one bit off",
       {0x03, 0x01, 0, 0},
       expect_0102,
       "simulation state identity mismatch"},
      {"identity short", {0x02, 0x01}, expect_0102, "truncated simulation state"},
      {"enum identity differs", {2}, expect_cable, "simulation state identity mismatch"},
      {"text identity differs",
       {2, 0, 0, 0, 'a', 'c'},
       expect_text("ab"),
       "program identity mismatch"},
      {"empty text read as non-empty", {0, 0, 0, 0}, expect_text("a"), "program identity mismatch"},
      {"text read as empty", {1, 0, 0, 0, 'a'}, expect_text(""), "program identity mismatch"},
      {"region short", {1, 2}, region(3), "truncated state region"},
      {"region larger than its destination", {1, 2, 3}, region(2), "invalid state region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.input);
    // A read that succeeds makes thrown return an empty string, which matches none of the
    // messages, so a missing refusal fails the case too.
    EXPECT_EQ(thrown<std::invalid_argument>([&] { c.read(r); }), c.message);
  }
  Writer w;
  // The writer makes the same check against its source: two bytes are asked of a region that holds
  // one.
  EXPECT_EQ(thrown<std::invalid_argument>([&] { w.blob(Bytes{1}, 2); }), "invalid state region");
}

// A mismatched identity is refused even when everything after it is valid.
TEST(SimulationArchive, IdentityMismatchRefusesAnOtherwiseValidBlob) {
  Sample out;
  Writer w;
  out.visit(w);
  // Byte 0 is the low byte of the identity 7, which becomes 0x17; the rest of the blob stays as
  // written.
  w.bytes[0] ^= 0x10;
  Sample in;
  Reader r(w.bytes);
  EXPECT_EQ(thrown<std::invalid_argument>([&] { in.visit(r); }),
            "simulation state identity mismatch");
  EXPECT_EQ(in.word, 0u);  // nothing after the identity was read
  // The empty text identity matches only an empty text.
  Writer text;
  text.text_identity("");
  Reader empty(text.bytes);
  EXPECT_NO_THROW(empty.text_identity(""));
}

}  // namespace
