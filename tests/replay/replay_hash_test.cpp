/*
 * Pins the replay hash to fixed digests, then uses the one-shot result as the yardstick for the
 * streaming form and for hashing a file. Streams are fed through update and read with finish, in
 * different cuts that must all agree. The last tests cover the identity of the executable, which
 * is a hash when the file can be read and the word "unknown" when it can't.
 */
#include "debug/replay_hash.h"
#include "replay_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

using velantric::debug::ReplayHash;
using velantric::debug::replay_hash;

using replay_test::hex;

TEST(ReplayHash, ReferenceValues) {
  struct Case {
    std::string input;
    const char* expected;
  };
  const Case cases[] = {
      {"", "b8cb396de59eab6a"},
      {"abc", "4d406d7a5eb2181b"},
      {"abcdefgh", "51f0cce371ef0590"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hex(replay_hash(c.input.data(), c.input.size())), c.expected) << "'" << c.input << "'";
  }
  EXPECT_EQ(hex(ReplayHash{}.finish()), "b8cb396de59eab6a");
}

TEST(ReplayHash, AnySplitOfTheStreamAgrees) {
  std::string stream;
  // 37 is odd, so the 70 stored bytes all differ: i = 7 gives 270, kept as 14.
  for (int i = 0; i < 70; ++i) stream.push_back(static_cast<char>(i * 37 + 11));
  const std::uint64_t whole = replay_hash(stream.data(), stream.size());

  ReplayHash bytewise;
  for (char c : stream) bytewise.update(&c, 1);
  EXPECT_EQ(bytewise.finish(), whole);

  // Every two-way cut, with an empty update in between for good measure.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    // Cuts 0 and 70 leave one side empty, so a zero-length update is also tried at both ends.
    ReplayHash h;
    h.update(stream.data(), cut);
    h.update(stream.data() + cut, 0);
    h.update(stream.data() + cut, stream.size() - cut);
    EXPECT_EQ(h.finish(), whole) << "cut at " << cut;
  }

  ReplayHash three_five;
  three_five.update("abc", 3);
  three_five.update("defgh", 5);
  EXPECT_EQ(hex(three_five.finish()), "51f0cce371ef0590");
}

TEST(ReplayHash, FinishDoesNotEndTheStream) {
  ReplayHash h;
  h.update("abc", 3);
  // Reading the digest must leave the running state alone, or the later "defgh" would not complete
  // "abcdefgh".
  const std::uint64_t first = h.finish();
  EXPECT_EQ(h.finish(), first);
  h.update("defgh", 5);
  EXPECT_EQ(hex(h.finish()), "51f0cce371ef0590");
}

TEST(ReplayHash, FileHashMatchesTheBytes) {
  const std::string path = testing::TempDir() + "replay_hash_file_" + std::to_string(getpid()) + ".bin";
  // 1 MiB plus 13 bytes, so the file does not end on a power-of-two block and a short last read
  // has to be hashed too.
  std::string contents((1u << 20) + 13, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(contents.data(), 1, contents.size(), f), contents.size());
  std::fclose(f);
  EXPECT_EQ(velantric::debug::replay_hash_file(path), hex(replay_hash(contents.data(), contents.size())));
  std::remove(path.c_str());
  EXPECT_EQ(velantric::debug::replay_hash_file(path), "unknown");
}

TEST(ReplayHash, UnreadableExecutableIsUnknownAndTriedOnce) {
  const std::string path = testing::TempDir() + "replay_hash_late_executable_" + std::to_string(getpid());
  // The path must be absent at the first get, whatever an earlier run left there.
  std::remove(path.c_str());
  velantric::debug::ExecutableIdentity identity(path);
  EXPECT_EQ(identity.get(), "unknown");
  // The file appearing later changes nothing: the first answer is kept.
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  std::fclose(f);
  EXPECT_EQ(identity.get(), "unknown");
  EXPECT_EQ(identity.attempts(), 1);
  std::remove(path.c_str());
}

TEST(ReplayHash, RunningExecutableHasSixteenHexDigits) {
  const std::string id = velantric::diagnostic_executable_hash();
  ASSERT_EQ(id.size(), 16u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_EQ(velantric::diagnostic_executable_hash(), id);
}

}  // namespace
