/*
 * Checks SHA-1 and CRC-32 against known answers, with empty input also passed as a null pointer.
 */
#include "gba/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Digest, Sha1MatchesFipsVectors) {
  struct Case {
    std::string message;
    const char* hex;
  };
  // Padding adds at least 9 bytes: 55 + 9 = 64 fills one block exactly, while the 56-letter
  // message spills into a second.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // Lengths around the padding boundary: 55 fits one block, 56 needs two.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {std::string(64, 'x'), "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163"},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(gba::sha1(tc.message.data(), tc.message.size()).hex(), tc.hex)
        << "length " << tc.message.size();
  }
  // The empty string above still passes a non-null pointer, so null gets its own check.
  EXPECT_EQ(gba::sha1(nullptr, 0).hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Digest, Crc32CheckValue) {
  EXPECT_EQ(gba::crc32("123456789", 9), 0xCBF43926u);
  // With no bytes, the initial value and final inversion cancel: 0xFFFFFFFF ^ 0xFFFFFFFF = 0.
  EXPECT_EQ(gba::crc32(nullptr, 0), 0u);
  EXPECT_EQ(gba::crc32("a", 1), 0xE8B7BE43u);
}

}  // namespace
