// Mod state sidecar files: slot keys, the backup that survives a damaged or
// missing sidecar, and the size limits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "catalog_fixture.h"
#include "mods/mod_state.h"

namespace {

namespace fs = std::filesystem;
using velantric::debug::canonical_mod_slot_key;
using velantric::debug::read_mod_state_slot;
using velantric::debug::write_mod_state_slot;

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class ModSidecar : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "slots"; }

  std::string write(const std::string& key, const std::string& identity, const std::vector<uint8_t>& payload) {
    std::string error;
    return write_mod_state_slot(folder(), key, identity, payload, &error) ? "ok" : error;
  }

  std::string read(const std::string& key, const std::string& identity, std::vector<uint8_t>& payload) {
    std::string error;
    return read_mod_state_slot(folder(), key, identity, &payload, &error) ? "ok" : error;
  }

  mods_fixture::TempDir dir_;
};

TEST_F(ModSidecar, SlotKeys) {
  struct Case {
    std::string key;
    std::string expected;  // the canonical key, or the message
  };
  const Case cases[] = {
      {"Slot1", "slot1"},
      {"a_b-c", "a_b-c"},
      {"9", "9"},
      {std::string(48, 'K'), std::string(48, 'k')},
      {"", "mod state: invalid slot key"},
      {std::string(49, 'k'), "mod state: invalid slot key"},
      {"a.b", "mod state: slot key contains unsafe characters"},
      {"a/b", "mod state: slot key contains unsafe characters"},
      {"..", "mod state: slot key contains unsafe characters"},
      {"a b", "mod state: slot key contains unsafe characters"},
      {"_a", "mod state: slot key must start alphanumeric"},
      {"-a", "mod state: slot key must start alphanumeric"},
  };
  for (const Case& c : cases) {
    std::string canonical = "unchanged";
    std::string error;
    const bool ok = canonical_mod_slot_key(c.key, &canonical, &error);
    EXPECT_EQ(ok ? canonical : error, c.expected) << c.key;
    if (!ok) {
      EXPECT_EQ(canonical, "unchanged");
    }
  }
  std::string error;
  EXPECT_FALSE(canonical_mod_slot_key("a", nullptr, &error));
  EXPECT_EQ(error, "mod state: invalid slot key");

  // Keys differing in case name the same files.
  ASSERT_EQ(write("Slot", "id", bytes_of("one")), "ok");
  std::vector<uint8_t> payload;
  EXPECT_EQ(read("sLOT", "id", payload), "ok");
  EXPECT_EQ(payload, bytes_of("one"));
  EXPECT_TRUE(fs::exists(folder() / "slot.mods"));
  EXPECT_FALSE(fs::exists(folder() / "slot.tmp"));
}

TEST_F(ModSidecar, TheBackupKeepsThePreviousWrite) {
  ASSERT_EQ(write("s", "game", bytes_of("first")), "ok");
  ASSERT_EQ(write("s", "game", bytes_of("second")), "ok");
  std::vector<uint8_t> payload;
  ASSERT_EQ(read("s", "game", payload), "ok");
  EXPECT_EQ(payload, bytes_of("second"));
  fs::remove(folder() / "s.mods");
  ASSERT_EQ(read("s", "game", payload), "ok");
  EXPECT_EQ(payload, bytes_of("first"));
  fs::remove(folder() / "s.bak");
  EXPECT_EQ(read("s", "game", payload), "mod state: no valid sidecar slot");
  std::string error;
  EXPECT_FALSE(read_mod_state_slot(folder(), "s", "game", nullptr, &error));
  EXPECT_EQ(error, "mod state: null payload output");
}

TEST_F(ModSidecar, EveryDamagedByteFallsBackToTheBackup) {
  ASSERT_EQ(write("s", "game", bytes_of("old")), "ok");
  ASSERT_EQ(write("s", "game", bytes_of("new data")), "ok");
  const std::string image = mods_fixture::read_text(folder() / "s.mods");
  const std::string backup = mods_fixture::read_text(folder() / "s.bak");
  ASSERT_EQ(image.size(), 24u + 4 + 8);
  for (size_t at = 0; at < image.size(); ++at) {
    std::string damaged = image;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    mods_fixture::write_text(folder() / "s.mods", damaged);
    mods_fixture::write_text(folder() / "s.bak", backup);
    std::vector<uint8_t> payload;
    EXPECT_EQ(read("s", "game", payload), "ok") << "byte " << at;
    EXPECT_EQ(payload, bytes_of("old")) << "byte " << at;
    fs::remove(folder() / "s.bak");
    EXPECT_EQ(read("s", "game", payload), "mod state: no valid sidecar slot") << "byte " << at;
  }
  mods_fixture::write_text(folder() / "s.mods", image.substr(0, image.size() - 1));
  mods_fixture::write_text(folder() / "s.bak", backup);
  std::vector<uint8_t> payload;
  EXPECT_EQ(read("s", "game", payload), "ok");
  EXPECT_EQ(payload, bytes_of("old"));
}

TEST_F(ModSidecar, AnotherIdentityIsReportedWithoutFallingBack) {
  ASSERT_EQ(write("s", "other", bytes_of("old")), "ok");
  ASSERT_EQ(write("s", "game", bytes_of("new")), "ok");
  std::vector<uint8_t> payload = bytes_of("kept");
  EXPECT_EQ(read("s", "other", payload), "mod state: sidecar identity mismatch");
  EXPECT_EQ(payload, bytes_of("kept"));
  fs::remove(folder() / "s.mods");
  EXPECT_EQ(read("s", "game", payload), "mod state: backup identity mismatch");
}

TEST_F(ModSidecar, Sizes) {
  ASSERT_EQ(write("empty", "", {}), "ok");
  EXPECT_EQ(fs::file_size(folder() / "empty.mods"), 24u);
  std::vector<uint8_t> payload = bytes_of("x");
  EXPECT_EQ(read("empty", "", payload), "ok");
  EXPECT_TRUE(payload.empty());

  std::vector<uint8_t> largest(velantric::debug::kMaxSidecarPayload);
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(write("large", std::string(256, 'i'), largest), "ok");
  ASSERT_EQ(read("large", std::string(256, 'i'), payload), "ok");
  EXPECT_TRUE(payload == largest);

  // Refused before any file or folder exists.
  const fs::path fresh = dir_.path() / "fresh";
  std::string error;
  largest.push_back(0);
  EXPECT_FALSE(write_mod_state_slot(fresh, "s", "id", largest, &error));
  EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
  EXPECT_FALSE(write_mod_state_slot(fresh, "s", std::string(257, 'i'), {}, &error));
  EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(ModSidecar, DriveRelativeFoldersAreRefused) {
  for (const char* folder_text : {"C:", "C:foo", "z:"}) {
    std::string error;
    EXPECT_FALSE(write_mod_state_slot(folder_text, "s", "id", {}, &error)) << folder_text;
    EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
    std::vector<uint8_t> payload;
    EXPECT_FALSE(read_mod_state_slot(folder_text, "s", "id", &payload, &error));
    EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
    EXPECT_FALSE(fs::exists(folder_text));
  }
}

TEST_F(ModSidecar, MutatedSidecarsNeverCrash) {
  ASSERT_EQ(write("s", "game", bytes_of("payload of the sidecar")), "ok");
  const std::string image = mods_fixture::read_text(folder() / "s.mods");
  std::mt19937 random(111);
  for (int round = 0; round < 500; ++round) {
    std::string damaged = image;
    for (int i = 0, n = 1 + static_cast<int>(random() % 4); i < n; ++i) {
      damaged[random() % damaged.size()] = static_cast<char>(random());
    }
    if (random() % 4 == 0) damaged.resize(random() % damaged.size());
    mods_fixture::write_text(folder() / "s.mods", damaged);
    std::vector<uint8_t> payload;
    const std::string result = read("s", "game", payload);
    if (result == "ok") {
      EXPECT_EQ(payload, bytes_of("payload of the sidecar"));
    }
  }
}

}  // namespace
