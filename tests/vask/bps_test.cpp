// BPS patching: a patch made by a small encoder applies; each failure text
// comes from one corruption of an otherwise valid patch; seeded mutations
// of a valid patch never crash and always end in success or a known text.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bps_patch.h"
#include "gba/digest.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t crcOf(const Bytes& bytes) {
  return gba::crc32(bytes.data(), bytes.size());
}

// Writes a patch action by action; `finish` adds the footer.
class Encoder {
 public:
  // The declared sizes are written as given and never compared with the actions added later, so a
  // test can build a patch whose header and body disagree.
  Encoder(uint64_t sourceSize, uint64_t targetSize, const std::string& metadata = "") {
    body_ = {'B', 'P', 'S', '1'};
    vask::bpsPutNumber(body_, sourceSize);
    vask::bpsPutNumber(body_, targetSize);
    vask::bpsPutNumber(body_, metadata.size());
    body_.insert(body_.end(), metadata.begin(), metadata.end());
  }
  Encoder& sourceRead(uint64_t length) { return action(0, length); }
  // The new bytes follow their action number directly, and their count is the action's length.
  Encoder& targetRead(const Bytes& bytes) {
    action(1, bytes.size());
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Encoder& sourceCopy(uint64_t length, int64_t relative) { return copy(2, length, relative); }
  Encoder& targetCopy(uint64_t length, int64_t relative) { return copy(3, length, relative); }
  // Bytes go in unencoded, which lets a test leave a number unfinished or a read short of its
  // data.
  Encoder& raw(const Bytes& bytes) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Both image checksums are taken on trust, so a test can claim a wrong one. The patch checksum
  // must come last because it covers everything before it, the other two checksums included. The
  // body is copied first and stays without a footer.
  Bytes finish(uint32_t sourceCrc, uint32_t targetCrc) const {
    Bytes patch = body_;
    vask::bpsPutLe32(patch, sourceCrc);
    vask::bpsPutLe32(patch, targetCrc);
    vask::bpsPutLe32(patch, crcOf(patch));
    return patch;
  }

 private:
  Encoder& action(uint64_t kind, uint64_t length) {
    // The low two bits hold the kind and the rest holds length - 1, so length must be at least 1;
    // 0 would wrap around. Reading 4 source bytes gives (3 << 2) | 0 = 12, and 2 new bytes give (1
    // << 2) | 1 = 5.
    vask::bpsPutNumber(body_, ((length - 1) << 2) | kind);
    return *this;
  }
  Encoder& copy(uint64_t kind, uint64_t length, int64_t relative) {
    action(kind, length);
    // The offset is stored as magnitude and sign, with the sign in the lowest bit: 6 becomes 12
    // and -1 becomes 3.
    const uint64_t magnitude = relative < 0 ? static_cast<uint64_t>(-relative) : relative;
    vask::bpsPutNumber(body_, (magnitude << 1) | (relative < 0 ? 1 : 0));
    return *this;
  }
  Bytes body_;
};

const Bytes kSource = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};

// "abcd" read, "XY" new, "XYXY" repeated from the output by an overlapping
// copy, "gh" copied from the source: "abcdXYXYXYgh".
Bytes validTarget() {
  const std::string text = "abcdXYXYXYgh";
  return Bytes(text.begin(), text.end());
}
Bytes validPatch() {
  // The lengths 4 + 2 + 4 + 2 fill the declared 12 bytes. With 6 bytes out, the target copy starts
  // at output 4, so its last two bytes are ones it has just written itself. The source copy's 6
  // still counts from the start of the source, because the two copy kinds keep separate positions.
  return Encoder(kSource.size(), 12, "meta")
      .sourceRead(4)
      .targetRead({'X', 'Y'})
      .targetCopy(4, 4)
      .sourceCopy(2, 6)
      .finish(crcOf(kSource), crcOf(validTarget()));
}

// Success is folded into the text "ok", so tables and sets can compare one string; the patched
// output is dropped.
std::string applyError(const Bytes& source, const Bytes& patch) {
  Bytes target;
  std::string error;
  if (vask::bpsApply(source, patch, target, &error)) return "ok";
  return error;
}

TEST(VaskBps, AppliesEveryActionAndSkipsMetadata) {
  Bytes target;
  std::string error;
  ASSERT_TRUE(vask::bpsApply(kSource, validPatch(), target, &error)) << error;
  EXPECT_EQ(target, validTarget());
  // A null error pointer is allowed on failure.
  EXPECT_FALSE(vask::bpsApply(kSource, Bytes(3, 0), target, nullptr));
}

TEST(VaskBps, EachCorruptionGivesItsText) {
  const uint32_t src = crcOf(kSource);
  const uint32_t tgt = crcOf(validTarget());
  Bytes damaged = validPatch();
  // Byte 6 is the metadata length, after the magic and two one-byte sizes. The patch checksum is
  // left stale, and that is what must be noticed.
  damaged[6] ^= 0x01;
  Bytes badMagic = validPatch();
  // This makes the patch checksum stale as well, so the expected text also pins that the magic is
  // checked before it.
  badMagic[3] = '2';
  // It has the same size as the source and differs in one byte, so the checksum has to tell them
  // apart, not the length.
  const Bytes otherImage = {'z', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  Bytes past64 = Encoder(8, 1).finish(src, tgt);
  // Just the magic is kept. The ten bytes that follow lack the top bit that ends a number, so they
  // carry 70 bits before 0x81 closes it, and the footer has to be rebuilt by hand.
  past64.resize(4);
  past64.insert(past64.end(), 10, 0x7F);  // a source size of more than 64 bits
  past64.push_back(0x81);
  vask::bpsPutLe32(past64, src);
  vask::bpsPutLe32(past64, tgt);
  vask::bpsPutLe32(past64, crcOf(past64));

  // Apart from the damaged and bad magic rows, the patch checksum is valid, so the parser is
  // reached. Lengths are picked to break one limit at a time: reading 5 fits the 8-byte source but
  // not a target of 4, while reading 12 fits the target but not the source. The last row fills all
  // 12 bytes, leaving the result checksum to reject it.
  const struct {
    const char* name;
    Bytes source;
    Bytes patch;
    const char* error;
  } cases[] = {
      {"too short", kSource, Bytes{'B', 'P', 'S', '1', 0, 0}, "not a BPS patch"},
      {"magic", kSource, badMagic, "not a BPS patch"},
      {"damaged", kSource, damaged, "the patch is damaged"},
      {"another image", otherImage, validPatch(), "the ROM is not the one this patch is for"},
      {"source size", kSource, Encoder(9, 12).sourceRead(12).finish(src, tgt),
       "the ROM is not the one this patch is for"},
      {"header past 64 bits", kSource, past64, "bad patch header"},
      {"target over 64 MiB", kSource, Encoder(8, vask::kBpsMaxTarget + 1).finish(src, tgt),
       "bad patch header"},
      {"action into the footer", kSource, Encoder(8, 12).raw({0x00}).finish(src, tgt),
       "bad patch action"},
      {"copy offset into the footer", kSource, Encoder(8, 12).raw({0x82}).finish(src, tgt),
       "bad patch action"},
      {"writes past", kSource, Encoder(8, 4).sourceRead(5).finish(src, tgt),
       "the patch writes past the ROM"},
      {"source read past", kSource, Encoder(8, 12).sourceRead(12).finish(src, tgt),
       "the patch reads past the ROM"},
      {"source copy past", kSource, Encoder(8, 12).sourceCopy(3, 6).finish(src, tgt),
       "the patch reads past the ROM"},
      {"truncated", kSource, Encoder(8, 12).raw({0x85, 'X'}).finish(src, tgt),
       "the patch is truncated"},
      {"source copy before 0", kSource, Encoder(8, 12).sourceCopy(2, -1).finish(src, tgt),
       "bad patch copy"},
      {"target copy at output", kSource,
       Encoder(8, 12).sourceRead(2).targetCopy(2, 2).finish(src, tgt), "bad patch copy"},
      {"target copy before 0", kSource,
       Encoder(8, 12).sourceRead(2).targetCopy(1, -1).finish(src, tgt), "bad patch copy"},
      {"ends early", kSource, Encoder(8, 12).sourceRead(4).finish(src, tgt),
       "the patch ends early"},
      {"wrong result", kSource,
       Encoder(8, 12)
           .sourceRead(4)
           .targetRead({'X', 'Y'})
           .sourceCopy(2, 6)
           .targetCopy(4, 4)
           .finish(src, tgt ^ 1),
       "the patched ROM is wrong"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(applyError(c.source, c.patch), c.error) << c.name;
  }
}

TEST(VaskBps, HeaderThatDoesNotFitBeforeTheFooter) {
  const uint32_t src = crcOf(kSource);
  // 16 bytes: magic and the three footer words, no header at all.
  Bytes empty = {'B', 'P', 'S', '1'};
  vask::bpsPutLe32(empty, src);
  vask::bpsPutLe32(empty, 0);
  vask::bpsPutLe32(empty, crcOf(empty));
  ASSERT_EQ(empty.size(), 16u);
  // At 16 bytes the patch is long enough to pass as BPS, but the first number has no byte left
  // before the footer.
  EXPECT_EQ(applyError(kSource, empty), "bad patch header");

  // Metadata longer than what is left before the footer.
  Bytes metadata = {'B', 'P', 'S', '1'};
  vask::bpsPutNumber(metadata, kSource.size());
  vask::bpsPutNumber(metadata, 0);
  // Five bytes are declared and two follow. The footer's 12 bytes would cover the shortfall, so
  // the limit must be the footer's start and not the patch's end.
  vask::bpsPutNumber(metadata, 5);
  metadata.insert(metadata.end(), {'a', 'b'});
  vask::bpsPutLe32(metadata, src);
  vask::bpsPutLe32(metadata, 0);
  vask::bpsPutLe32(metadata, crcOf(metadata));
  EXPECT_EQ(applyError(kSource, metadata), "bad patch header");
}

TEST(VaskBps, AnotherImageFailsBeforeTheHeaderIsRead) {
  // The header is garbage; the image check comes first.
  Bytes patch = {'B', 'P', 'S', '1', 0x00, 0x00, 0x00};
  vask::bpsPutLe32(patch, crcOf(kSource));
  vask::bpsPutLe32(patch, 0);
  vask::bpsPutLe32(patch, crcOf(patch));
  // The same patch is used twice and just the source changes, which shows the order of the two
  // checks.
  EXPECT_EQ(applyError(Bytes{'x'}, patch), "the ROM is not the one this patch is for");
  EXPECT_EQ(applyError(kSource, patch), "bad patch header");
}

TEST(VaskBps, TargetUpToTheCapIsAccepted) {
  // A target of exactly 64 MiB passes the header; the empty body then ends
  // early.
  const Bytes patch = Encoder(kSource.size(), vask::kBpsMaxTarget).finish(crcOf(kSource), 0);
  EXPECT_EQ(applyError(kSource, patch), "the patch ends early");
}

TEST(VaskBps, ExpandedEditionFromThePatchEqualsTheDirectBuild) {
#ifndef VASK_EXPANDED_PATCH
  GTEST_SKIP() << "the demo cartridge is not part of this build";
#else
  // A file that cannot be opened reads as empty, hence the check on the demo image below.
  const auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  };
  const Bytes demo = read(VASK_DEMO_IMAGE);
  const Bytes patch = read(VASK_EXPANDED_PATCH);
  const Bytes expanded = read(VASK_DEMO_EXPANDED_IMAGE);
  ASSERT_FALSE(demo.empty());
  ASSERT_NE(demo, expanded);
  Bytes target;
  std::string error;
  ASSERT_TRUE(vask::bpsApply(demo, patch, target, &error)) << error;
  EXPECT_EQ(target, expanded);
  EXPECT_LT(patch.size(), expanded.size() / 4) << "the patch carries only what differs";
#endif
}

TEST(VaskBps, MutatedPatchesNeverCrash) {
  const std::set<std::string> known = {"ok",
                                       "not a BPS patch",
                                       "the patch is damaged",
                                       "the ROM is not the one this patch is for",
                                       "bad patch header",
                                       "bad patch action",
                                       "the patch writes past the ROM",
                                       "the patch reads past the ROM",
                                       "the patch is truncated",
                                       "bad patch copy",
                                       "the patch ends early",
                                       "the patched ROM is wrong"};
  const Bytes valid = validPatch();
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(51);
  for (int round = 0; round < 4000; ++round) {
    // The old patch checksum is cut off here and a new one is added after the edits.
    Bytes patch(valid.begin(), valid.end() - 4);
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The range spares the 4 magic bytes and the 8 bytes of image checksums at the end. For the
      // initial 27 bytes it gives positions 4 to 18, and it follows the size as edits shrink or
      // grow the patch.
      const size_t at = 4 + random() % (patch.size() - 12);
      switch (random() % 3) {
        case 0: patch[at] = static_cast<uint8_t>(random()); break;
        case 1: patch.erase(patch.begin() + static_cast<long>(at)); break;
        default:
          patch.insert(patch.begin() + static_cast<long>(at), static_cast<uint8_t>(random()));
      }
    }
    // A fresh patch checksum, so that the mutation reaches the parser.
    vask::bpsPutLe32(patch, crcOf(patch));
    const std::string result = applyError(kSource, patch);
    // "ok" is a legitimate result, since a changed metadata byte does not alter the output. A new
    // error text in the patcher has to be added to the set above.
    EXPECT_EQ(known.count(result), 1u) << "round " << round << ": " << result;
  }
}

}  // namespace
