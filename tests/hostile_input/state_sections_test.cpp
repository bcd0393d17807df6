// Damaged save states: every section cut short, emptied, carrying a byte too
// many or holding an impossible value is refused whole, the message naming
// the section, and the machine is left exactly as it was, both over the
// stand-in machine and over a real one. State files that are no regular
// file, or far too large, are refused before they are read. Ends with a
// seeded mutation pass over a real state.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "debug/machine_snapshot.h"
#include "debug/save_state.h"
#include "fake_machine.h"
#include "gba/machine.h"
#include "runtime/active_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace velantric::debug;
using savestate_test::FakeMachine;
using savestate_test::MachineImage;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string tag_name(uint32_t tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char>(tag >> (8 * i));
  return text;
}

// Where one section's payload lies in a well-formed container.
struct Where {
  size_t header = 0;  // offset of the tag
  size_t payload = 0;
  size_t length = 0;
};

Where locate(const std::vector<uint8_t>& c, uint32_t tag) {
  size_t at = kSnapshotHeaderSize;
  for (uint32_t i = 0, n = le32(c, 48); i < n; ++i) {
    const size_t length = le32(c, at + 4);
    if (le32(c, at) == tag) return {at, at + 8, length};
    at += 8 + length;
  }
  ADD_FAILURE() << "no section " << tag_name(tag);
  return {};
}

// The container with one section's payload resized by `delta` bytes (cut
// from or added at its end).
std::vector<uint8_t> resized(std::vector<uint8_t> c, uint32_t tag, long delta) {
  const Where w = locate(c, tag);
  const size_t end = w.payload + w.length;
  if (delta < 0) {
    const size_t cut = std::min<size_t>(static_cast<size_t>(-delta), w.length);
    c.erase(c.begin() + static_cast<long>(end - cut), c.begin() + static_cast<long>(end));
    set32(c, w.header + 4, static_cast<uint32_t>(w.length - cut));
  } else {
    c.insert(c.begin() + static_cast<long>(end), static_cast<size_t>(delta), 0x5A);
    set32(c, w.header + 4, static_cast<uint32_t>(w.length + static_cast<size_t>(delta)));
  }
  return c;
}

struct Damage {
  const char* name;
  uint32_t tag;
  long delta;  // LONG_MIN: emptied
};

std::vector<uint8_t> damaged(const std::vector<uint8_t>& c, const Damage& d) {
  if (d.delta == LONG_MIN) return resized(c, d.tag, -static_cast<long>(locate(c, d.tag).length));
  return resized(c, d.tag, d.delta);
}

TEST(DamagedStateSections, StandInMachineRefusesEverySectionWholeAndNamesIt) {
  FakeMachine machine;
  machine.scramble(1);
  std::vector<uint8_t> saved;
  std::string error;
  ASSERT_TRUE(save_state_bytes(&saved, machine.context(), &error)) << error;
  machine.scramble(2);
  const Damage cases[] = {
      {"BUS0 cut by one byte", kTagBus, -1},     {"BUS0 empty", kTagBus, LONG_MIN},
      {"IO_0 with a byte more", kTagIo, 1},      {"AUD0 cut by one byte", kTagAudio, -1},
      {"SAV0 empty", kTagSave, LONG_MIN},        {"SAV0 cut by one byte", kTagSave, -1},
      {"PPU0 with a byte more", kTagPpu, 1},     {"META cut by one byte", kTagMeta, -1},
      {"META with a byte more", kTagMeta, 1},    {"CPU0 call stack cut", kTagCpu, -1},
      {"CPU0 with a byte more", kTagCpu, 1},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    const std::vector<uint8_t> bytes = damaged(saved, d);
    const MachineImage before = MachineImage::of(machine);
    error.clear();
    EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), machine.context(), &error));
    EXPECT_NE(error.find(tag_name(d.tag)), std::string::npos) << error;
    EXPECT_TRUE(MachineImage::of(machine) == before) << "a refused load changed the machine";
  }
  ASSERT_TRUE(load_state_bytes(saved.data(), saved.size(), machine.context(), &error)) << error;
}

// A real console with a known save memory and some RAM contents.
class RealMachineState : public ::testing::Test {
 protected:
  void SetUp() override {
    velantric::set_active_machine(&machine);
    ctx.machine = &view;
    for (uint32_t i = 0; i < 64; ++i) machine.bus().ewram[i] = static_cast<uint8_t>(i * 7 + 1);
    std::string error;
    ASSERT_TRUE(save_state_bytes(&saved, ctx, &error)) << error;
    saved = now();
  }
  void TearDown() override { velantric::set_active_machine(nullptr); }

  // The machine's state as saved now, the clock's seconds left out: the
  // real-time clock saves the host's time, which may tick between two saves.
  std::vector<uint8_t> now() {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(save_state_bytes(&bytes, ctx, &error)) << error;
    const size_t seconds = locate(bytes, kTagBus).payload + kBusMemoryBytes + kRtcSecondsAt;
    std::fill(bytes.begin() + static_cast<long>(seconds), bytes.begin() + static_cast<long>(seconds + 8), 0);
    return bytes;
  }
  // The bus section: the memories, 13 bytes of counters, then the clock,
  // whose seconds follow 33 bytes of its engine state.
  static constexpr size_t kBusMemoryBytes = gba::GbaBus::kEwramSize + gba::GbaBus::kIwramSize +
                                            gba::GbaBus::kPaletteSize + gba::GbaBus::kVramSize +
                                            gba::GbaBus::kOamSize + 13;
  static constexpr size_t kRtcSecondsAt = 33;

  gba::Machine machine;
  const SnapshotMachine view = snapshot_machine(machine);
  SnapshotContext ctx;
  std::vector<uint8_t> saved;
};

TEST_F(RealMachineState, DamagedSectionsAreRefusedAndLeaveTheMachineAsItWas) {
  // The running machine differs from the saved one, so a half-applied load
  // would show.
  for (uint32_t i = 0; i < 64; ++i) machine.bus().ewram[i] = static_cast<uint8_t>(0xC0 + i);
  const std::vector<uint8_t> running = now();
  ASSERT_NE(running, saved);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
  const Damage cuts[] = {
      {"CPU0 cut by one byte", kTagCpu, -1},   {"BUS0 cut by one byte", kTagBus, -1},
      {"BUS0 empty", kTagBus, LONG_MIN},       {"IO_0 empty", kTagIo, LONG_MIN},
      {"IO_0 cut by one byte", kTagIo, -1},    {"IO_0 with a byte more", kTagIo, 1},
      {"AUD0 cut by one byte", kTagAudio, -1}, {"AUD0 with a byte more", kTagAudio, 1},
      {"SAV0 empty", kTagSave, LONG_MIN},      {"SAV0 cut by one byte", kTagSave, -1},
      {"SAV0 with a byte more", kTagSave, 1},  {"PPU0 empty", kTagPpu, LONG_MIN},
      {"PPU0 cut by one byte", kTagPpu, -1},   {"PPU0 with a byte more", kTagPpu, 1},
      {"META cut by one byte", kTagMeta, -1},  {"META empty", kTagMeta, LONG_MIN},
  };
  for (const Damage& d : cuts) cases.emplace_back(d.name, damaged(saved, d));
  // Impossible values in sections of the right size.
  std::vector<uint8_t> beam = saved;
  set32(beam, locate(beam, kTagPpu).payload, 300);  // no line 300 in a frame
  cases.emplace_back("PPU0 beam on line 300", beam);
  std::vector<uint8_t> eeprom = saved;
  set32(eeprom, locate(eeprom, kTagSave).payload + 2, 0x7FFFFFFF);  // EEPROM size
  cases.emplace_back("SAV0 EEPROM of 2 GB", eeprom);

  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string error;
    EXPECT_FALSE(load_state_bytes(bytes.data(), bytes.size(), ctx, &error));
    const std::string tag = name.substr(0, 4);
    EXPECT_NE(error.find(tag == "CPU0" && bytes.size() < saved.size() ? "CPU" : tag),
              std::string::npos)
        << error;
    EXPECT_EQ(now(), running) << "a refused load changed the machine";
  }
  std::string error;
  ASSERT_TRUE(load_state_bytes(saved.data(), saved.size(), ctx, &error)) << error;
  EXPECT_EQ(now(), saved);
}

// Seeded: 300 states with random bytes overwritten, cut or duplicated, each
// loaded over the running machine. A load either succeeds or is refused with
// a "snapshot:" message and changes nothing; never a crash (the sanitizer
// build runs this too).
TEST_F(RealMachineState, MutatedStatesNeverHalfLoad) {
  std::mt19937 random(20261228);
  const std::vector<uint8_t> running = now();
  int refused = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = saved;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
        case 2: bytes.resize(at + 1); break;
        default: {
          // Overwrite a whole little-endian word with an extreme value.
          const uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
          if (at + 4 <= bytes.size()) set32(bytes, at, extremes[random() % 5]);
        }
      }
    }
    SCOPED_TRACE(round);
    std::string error;
    if (load_state_bytes(bytes.data(), bytes.size(), ctx, &error)) {
      // Accepted: put the running state back for the next round.
      ASSERT_TRUE(load_state_bytes(running.data(), running.size(), ctx, &error)) << error;
      continue;
    }
    ++refused;
    EXPECT_EQ(error.rfind("snapshot:", 0), 0u) << error;
    ASSERT_EQ(now(), running) << "a refused load changed the machine: " << error;
  }
  EXPECT_GT(refused, 100) << "the mutations must reach the checks, not only memory bytes";
}

class StateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vask_hostile_state_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    machine.scramble(1);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  FakeMachine machine;
};

TEST_F(StateFiles, FilesThatAreNoStateAreRefusedBeforeTheyAreRead) {
  const std::string fifo = (dir / "pipe.state").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string device = (dir / "zero.state").string();
  fs::create_symlink("/dev/zero", device);
  const std::string folder = (dir / "folder.state").string();
  fs::create_directories(folder);
  // A sparse file far above any state: refused by its magic without a read.
  const std::string huge = (dir / "huge.state").string();
  std::ofstream(huge) << "PK";
  fs::resize_file(huge, uint64_t{2} << 30);
  // A state-shaped file above the size cap: refused unread too.
  const std::string big = (dir / "big.state").string();
  std::ofstream(big) << "GBAS";
  fs::resize_file(big, kMaxStateFileBytes + 1);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {fifo, "snapshot: cannot open for read: " + fifo + " (not a regular file)"},
      {device, "snapshot: cannot open for read: " + device + " (not a regular file)"},
      {folder, "snapshot: cannot open for read: " + folder + " (is a folder)"},
      {huge, "snapshot: bad magic (not a GBAS file): " + huge},
      {big, "snapshot: too large: " + big + " (over " + std::to_string(kMaxStateFileBytes) +
                " bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const MachineImage before = MachineImage::of(machine);
    std::string error;
    EXPECT_FALSE(load_state(c.path.c_str(), machine.context(), &error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(MachineImage::of(machine) == before);
  }
}

}  // namespace
