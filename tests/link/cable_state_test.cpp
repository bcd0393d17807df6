// The cable's "GLNK" snapshot: its size, the blobs a hub refuses, and that a
// refused blob never changes the hub.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "cable_rig.h"

namespace {

using namespace link_test;
using Blob = std::vector<uint8_t>;

// Saves a hub's state as a byte blob, damages or keeps it, and loads it into another hub to see
// which blobs are taken. Edits go to fixed byte offsets, the cables are put in a known idle or
// mid-transfer state by the two transfer helpers, and the verdict is checked by saving the
// receiving hub again. An accepted blob must come back byte for byte, while a refused one must
// leave the earlier save unchanged. A further test runs a loaded transfer to its end beside the
// original.
constexpr size_t kEnd = 13;    // end cycle, u64
constexpr size_t kWidth = 21;  // normal width
constexpr size_t kPorts = 55;  // first port record
// Port 1's record therefore starts at 78. In a record, the cases below edit the clock at +1 (u64)
// and SIOCNT at +9 (low byte, with the start bit) and +10 (high byte, with the mode).
constexpr size_t kPortBytes = 23;

// Writes the value low byte first, the order the snapshot uses for its cycle counts.
void put64(Blob& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 2-port cable that has just started a lock-step normal 8-bit transfer at
// 256 KHz at cycle 1000.
void normal_transfer(Cable& c) {
  for (size_t i = 0; i < 2; ++i) c.write(i, kRcnt, 0);
  c.tick_all_to(1000);
  // Port 1 must be armed before port 0 starts the clock, or it would not take part. Both clocks
  // stand at 1000 and are not moved afterwards, so the end cycle is 1000 + 512.
  c.write(1, kSiocnt, kStart);
  c.write(0, kSiocnt, 0x0081);
}

// Leaves a transfer half done: started at 400, it ends at 400 + 5755 = 6155, and both clocks stand
// at 1000. The cases and tests below rely on these numbers.
void multiplayer_transfer(Cable& c) {
  c.multiplayer();
  c.tick_all_to(400);
  c.write(0, kSiocnt, kMultiplayer115200 | kIrq | kStart);
  c.tick_all_to(1000);
}

TEST(CableState, BlobsAcceptedAndRefused) {
  struct Case {
    const char* what;
    uint64_t saving_ports;
    // Runs on the cable being saved, before the snapshot, while before_load prepares the receiving
    // one.
    std::function<void(Cable&)> before_save;
    std::function<void(Blob&)> edit;
    uint64_t loading_ports;
    std::function<void(Cable&)> before_load;
    bool accepted;
  };
  const auto nothing = [](Cable&) {};
  const auto keep = [](Blob&) {};
  const auto unplug_1 = [](Cable& c) { c.io[1]->set_serial_device(nullptr); };
  // The start is cycle 1000, so a span is the transfer's length. Eight bits take 512 cycles at the
  // slow clock or 64 at the fast one; 100 fits neither and is refused.
  const auto end_after_start = [](uint64_t span) {
    return [span](Blob& b) { put64(b, kEnd, 1000 + span); };
  };
  const std::vector<Case> cases = {
      {"2-port blob into a 2-port hub", 2, multiplayer_transfer, keep, 2, nothing, true},
      {"4-port blob into a 4-port hub", 4, multiplayer_transfer, keep, 4, nothing, true},
      {"2-port blob into a 3-port hub", 2, nothing, keep, 3, nothing, false},
      {"port 1 unplugged when saved, plugged now", 2, unplug_1, keep, 2, nothing, false},
      {"port 1 plugged when saved, unplugged now", 2, nothing, keep, 2, unplug_1, false},
      {"normal width 8, end - start = 100", 2, normal_transfer, end_after_start(100), 2, nothing,
       false},
      {"normal width 8, end - start = 64", 2, normal_transfer, end_after_start(64), 2, nothing,
       true},
      {"normal width 8, end - start = 512", 2, normal_transfer, end_after_start(512), 2, nothing,
       true},
      {"normal width 16", 2, normal_transfer, [](Blob& b) { b[kWidth] = 16; }, 2, nothing, false},
      {"inactive with a non-zero end cycle", 2, nothing, [](Blob& b) { put64(b, kEnd, 5); }, 2,
       nothing, false},
      {"active byte 2", 2, multiplayer_transfer, [](Blob& b) { b[12] = 2; }, 2, nothing, false},
      {"one trailing byte", 2, nothing, [](Blob& b) { b.push_back(0); }, 2, nothing, false},
      {"one byte short", 2, nothing, [](Blob& b) { b.pop_back(); }, 2, nothing, false},
      {"magic", 2, nothing, [](Blob& b) { b[0] ^= 1; }, 2, nothing, false},
      {"version 1", 2, nothing, [](Blob& b) { b[4] = 1; }, 2, nothing, false},
      {"port clock beyond the end", 2, multiplayer_transfer,
       [](Blob& b) { put64(b, kPorts + kPortBytes + 1, 7000); }, 2, nothing, false},
      {"every port at the end", 2, multiplayer_transfer,
       [](Blob& b) {
         // A transfer completes once its last port reaches the end, so one still active with both
         // clocks at 6155 cannot be a state a hub was saved in.
         put64(b, kPorts + 1, 6155);
         put64(b, kPorts + kPortBytes + 1, 6155);
       },
       2, nothing, false},
      {"multiplayer transfer with a port in normal mode", 2, multiplayer_transfer,
       [](Blob& b) { b[kPorts + kPortBytes + 10] = 0x00; }, 2, nothing, false},
      {"participant without its start bit", 2, normal_transfer,
       [](Blob& b) { b[kPorts + kPortBytes + 9] &= 0x7F; }, 2, nothing, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Blob blob;
    {
      // The saving cable lives only in this block, so the load depends on nothing but the blob.
      Cable saving(k.saving_ports);
      k.before_save(saving);
      blob = saving.hub.save_state();
    }
    EXPECT_EQ(blob.size(), 55 + 23 * k.saving_ports);
    k.edit(blob);
    Cable loading(k.loading_ports);
    k.before_load(loading);
    // Taken after before_load, so that an unplugged port is already part of the state a refusal
    // must preserve.
    const Blob before = loading.hub.save_state();
    // The marker shows that a successful load does not write to the error string.
    std::string error = "untouched";
    EXPECT_EQ(loading.hub.load_state(blob, &error), k.accepted);
    if (k.accepted) {
      EXPECT_EQ(error, "untouched");
      EXPECT_EQ(loading.hub.save_state(), blob);
    } else {
      EXPECT_EQ(error, "invalid cable snapshot or wiring mismatch");
      EXPECT_EQ(loading.hub.save_state(), before);
    }
  }
  {
    Cable two(2), four(4);
    EXPECT_EQ(two.hub.save_state().size(), 101u);
    EXPECT_EQ(four.hub.save_state().size(), 147u);
  }
}

// A loaded transfer runs on as the saved one would have.
TEST(CableState, LoadedTransferCompletesAsSaved) {
  Cable saved(2);
  multiplayer_transfer(saved);
  const Blob blob = saved.hub.save_state();
  EXPECT_TRUE(saved.hub.load_state(blob, nullptr));  // on the same hub: unchanged
  EXPECT_EQ(saved.hub.save_state(), blob);

  Cable loaded(2);
  // This cable is in multiplayer mode but starts no transfer and has its clocks at 0, so the
  // pending end must come from the blob: 6155 - 1000 = 5155.
  loaded.multiplayer();
  ASSERT_TRUE(loaded.hub.load_state(blob, nullptr));
  EXPECT_EQ(loaded.until_event(0), 5155u);
  for (Cable* c : {&saved, &loaded}) {
    c->tick_all_to(6155);
    EXPECT_EQ(c->multi(1), (std::vector<uint16_t>{0x1111, 0x2222, 0xFFFF, 0xFFFF}));
  }
  EXPECT_EQ(loaded.hub.save_state(), saved.hub.save_state());
}

// Random damage to saved blobs: never an exception, and a refused blob
// leaves the hub exactly as it was.
TEST(CableState, MutatedBlobsNeverThrowAndRefusalChangesNothing) {
  // A fixed seed repeats the same damage on each run, so a reported round can be reproduced.
  std::mt19937 rng(0x6C6E6B);
  std::vector<std::function<void(Cable&)>> states = {[](Cable&) {}, multiplayer_transfer,
                                                     normal_transfer};
  size_t accepted = 0, refused = 0;
  for (const auto& state : states) {
    Cable source(2);
    state(source);
    const Blob original = source.hub.save_state();
    for (int round = 0; round < 2000; ++round) {
      Blob blob = original;
      const int edits = 1 + static_cast<int>(rng() % 3);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 4) {
          case 0: blob[rng() % blob.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          case 1: blob[rng() % blob.size()] = static_cast<uint8_t>(rng()); break;
          case 2:
            // The new length runs from 0 to the full size. An empty blob gets one byte back,
            // because a later edit takes a remainder by blob.size().
            blob.resize(rng() % (blob.size() + 1));
            if (blob.empty()) blob.push_back(0);
            break;
          default: blob.push_back(static_cast<uint8_t>(rng())); break;
        }
      }
      Cable target(2);
      // The target is in the same state as the source, so an edit that happens to restore the
      // original bytes still loads.
      state(target);
      const Blob before = target.hub.save_state();
      bool ok = false;
      EXPECT_NO_THROW(ok = target.hub.load_state(blob, nullptr));
      if (ok) {
        ++accepted;
        // Any damaged byte that the hub accepts must also be kept, not silently normalised.
        EXPECT_EQ(target.hub.save_state(), blob);
      } else {
        ++refused;
        ASSERT_EQ(target.hub.save_state(), before) << "round " << round;
      }
    }
  }
  // Both outcomes must occur, or one of the two branches above would have checked nothing.
  EXPECT_GT(accepted, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
