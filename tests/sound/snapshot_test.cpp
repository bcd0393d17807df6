// Saving and restoring the sound unit: the fixed layout, a full round trip
// (including the wave and noise channels and the wave RAM), snapshots made
// before the wave/noise block existed, and hostile snapshot data.
#include "gba/snapshot.h"

#include <gtest/gtest.h>

#include <random>

#include "sound_rig.h"

namespace sound_test {
namespace {

using velantric::debug::SnapshotReader;
using velantric::debug::SnapshotWriter;

// Offsets of the fixed layout.
constexpr size_t kMixerAt = 64;
constexpr size_t kFifoAAt = 72;
constexpr size_t kFifoBAt = 132;
constexpr size_t kDirectAt = 192;
constexpr size_t kBiasAt = 200;
constexpr size_t kCpsAt = 202;
constexpr size_t kAccAt = 206;
constexpr size_t kRingLenAt = 210;
constexpr size_t kRingAt = 214;
constexpr size_t kIndicesAt = kRingAt + 2 * gba::GbaAudio::kRingSize;
constexpr size_t kStagedAt = kIndicesAt + 24;
constexpr size_t kPrefixSize = kStagedAt + 32 + 4;
constexpr size_t kTrailerSize = 80;
constexpr size_t kWaveRamAt = kPrefixSize + 20;  // inside the trailing block
constexpr size_t kPan34At = kPrefixSize + kTrailerSize - 4;

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
uint64_t le64(const std::vector<uint8_t>& b, size_t at) {
  return le32(b, at) | (uint64_t{le32(b, at + 4)} << 32);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> save(const gba::GbaAudio& audio) {
  SnapshotWriter w;
  audio.serialize(w);
  return w.buffer;
}

bool load(gba::GbaAudio& audio, const std::vector<uint8_t>& bytes) {
  SnapshotReader r(bytes);
  audio.deserialize(r);
  return r.ok;
}

// A unit with every source busy: channel 1 sweeping with an envelope,
// channel 2, the wave channel in two-bank mode, 7-bit noise, both FIFOs.
void make_busy(SoundRig& rig) {
  power_on(rig, 2);
  rig.w16(0x80, 0xFF77);
  rig.w16(0x82, 0x330E);
  rig.w8(0x60, 0x73);
  rig.w16(0x62, 0xA3B4);
  rig.w16(0x64, 0x8500);
  rig.w16(0x68, 0x6140);
  rig.w16(0x6C, 0xC6A0);
  rig.w8(0x70, 0x40);
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, static_cast<uint8_t>(i * 0x11 + 3));
  rig.w8(0x70, 0x00);
  for (uint32_t i = 0; i < 16; ++i) rig.w8(0x90 + i, static_cast<uint8_t>(0xF0 - i * 7));
  rig.w8(0x70, 0xA0);
  rig.w16(0x72, 0x2010);
  rig.w16(0x74, 0x87C0);
  rig.w16(0x78, 0xC700);
  rig.w16(0x7C, 0x802A);
  for (uint32_t i = 0; i < 6; ++i) {
    rig.audio.write_io32(0xA0, 0x11223344u * (i + 1));
    rig.audio.write_io32(0xA4, 0x55667788u ^ (i * 0x01010101u));
  }
  rig.audio.timer_overflow(0);
  rig.run(100 * 1024);
  rig.audio.tick(300);  // save in the middle of an event, with staged samples
  rig.w8(0x80, 0x66);
}

// Every restored field must lie in its range and the ring keep its size.
void expect_sane(const std::vector<uint8_t>& b) {
  ASSERT_EQ(b.size(), kPrefixSize + kTrailerSize);
  for (size_t base : {size_t{0}, size_t{36}}) {
    EXPECT_LE(b[base + 0], 1);   // active
    EXPECT_LE(b[base + 1], 3);   // duty
    EXPECT_LE(b[base + 2], 64);  // length
    EXPECT_LE(b[base + 4], 15);  // initial volume
    EXPECT_LE(b[base + 6], 7);   // envelope step
    EXPECT_LE(b[base + 7], 15);  // volume
    EXPECT_LE(b[base + 8] | (b[base + 9] << 8), 0x7FF);
    EXPECT_LE(b[base + 16], 7);  // duty position
  }
  EXPECT_LE(b[28], 7);
  EXPECT_LE(b[30], 7);
  EXPECT_LE(b[kMixerAt + 1], 7);
  EXPECT_LE(b[kMixerAt + 2], 7);
  EXPECT_LE(b[kMixerAt + 7], 3);
  for (size_t f : {kFifoAAt, kFifoBAt}) {
    EXPECT_LE(b[f + 32], 7);
    EXPECT_LE(b[f + 33], 7);
    EXPECT_LE(b[f + 34], 8);
    EXPECT_LE(b[f + 40], 4);
  }
  for (size_t i = 0; i < 8; ++i) EXPECT_LE(b[kDirectAt + i], 1);
  const uint32_t bias_hi = b[kBiasAt + 1];
  EXPECT_EQ(le32(b, kCpsAt), 512u >> (bias_hi >> 6));
  EXPECT_LE(le32(b, kAccAt), 1024u);
  EXPECT_EQ(le32(b, kRingLenAt), gba::GbaAudio::kRingSize);
  EXPECT_LT(le64(b, kIndicesAt), gba::GbaAudio::kRingSize);
  EXPECT_LT(le64(b, kIndicesAt + 8), gba::GbaAudio::kRingSize);
  EXPECT_LE(le32(b, kStagedAt + 32), 16u);
  const size_t t = kPrefixSize;
  EXPECT_LE(b[t + 4] | (b[t + 5] << 8), 256);  // wave length
  EXPECT_LE(b[t + 7], 3);                      // wave volume code
  EXPECT_LE(b[t + 9] | (b[t + 10] << 8), 0x7FF);
  EXPECT_LE(b[t + 15], 63);  // wave position
  const size_t n = t + 52;
  EXPECT_LE(b[n + 1], 64);  // noise length
  EXPECT_LE(b[n + 6], 15);  // noise volume
  EXPECT_LE(b[n + 7], 7);   // divisor
  EXPECT_LE(b[n + 9], 15);  // shift
  EXPECT_LE(b[n + 10] | (b[n + 11] << 8), 0x7FFF);
}

// Exercises a restored unit the way a running machine would.
void exercise(gba::GbaAudio& audio) {
  int16_t out[512];
  uint32_t rate = 0;
  for (int i = 0; i < 40; ++i) {
    audio.tick(700);
    audio.timer_overflow(i & 1);
    if (audio.fifo_needs_dma(0)) audio.write_io32(0xA0, 0x01020304);
    audio.write_io8(0x73, 0x20);
    audio.drain_sample_block(out, 64, rate);
    audio.drain_sample_block_stereo(out, 64, rate);
    audio.drain_samples(out, 16);
  }
  gba::GbaAudio::CapSample caps[8];
  uint64_t first = 0;
  audio.query_capture(0, 8, caps, first);
}

TEST(SoundSnapshot, FixedLayoutOffsets) {
  SoundRig rig;
  rig.w16(0x84, 0x80);
  rig.w16(0x88, 0x8155);
  rig.w16(0x64, 0x0456);
  rig.w16(0x80, 0x0035);
  rig.w16(0x82, 0x6D03);
  rig.audio.write_io32(0xA4, 0xCAFEF00D);
  rig.audio.tick(200);
  const std::vector<uint8_t> b = save(rig.audio);
  ASSERT_EQ(b.size(), kPrefixSize + kTrailerSize);
  EXPECT_EQ(kPrefixSize, 33042u);
  EXPECT_EQ(b[8] | (b[9] << 8), 0x456);  // channel 1 frequency
  EXPECT_EQ(b[kMixerAt], 1);             // master enable
  EXPECT_EQ(b[kMixerAt + 1], 3);         // left master volume
  EXPECT_EQ(b[kMixerAt + 2], 5);         // right master volume
  EXPECT_EQ(b[kMixerAt + 7], 3);         // PSG ratio
  EXPECT_EQ(le32(b, kFifoBAt), 0xCAFEF00Du);
  EXPECT_EQ(b[kFifoBAt + 32], 1);  // write index
  EXPECT_EQ(b[kFifoBAt + 34], 1);  // count
  // DirectSound flags: A left/right/timer/full, B left/right/timer/full.
  const uint8_t flags[8] = {0, 1, 1, 0, 1, 0, 1, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b[kDirectAt + i], flags[i]) << i;
  EXPECT_EQ(b[kBiasAt], 0x55);
  EXPECT_EQ(b[kBiasAt + 1], 0x81);
  EXPECT_EQ(le32(b, kCpsAt), 128u);
  EXPECT_EQ(le32(b, kAccAt), 200u);
  EXPECT_EQ(le32(b, kRingLenAt), 16384u);
  EXPECT_EQ(le64(b, kIndicesAt), 2u);       // write index after the power-on event
  EXPECT_EQ(le64(b, kIndicesAt + 16), 2u);  // samples generated
}

TEST(SoundSnapshot, RoundTripContinuesExactlyIncludingWaveAndNoise) {
  SoundRig a;
  make_busy(a);
  const std::vector<uint8_t> image = save(a.audio);
  SoundRig b;
  b.w16(0x80, 0x0000);
  ASSERT_TRUE(load(b.audio, image));
  EXPECT_EQ(save(b.audio), image);

  // Drain what was there, then run both the same way.
  int16_t sink[16384];
  a.audio.drain_samples(sink, 16384);
  b.audio.drain_samples(sink, 16384);
  const uint64_t first = a.audio.samples_generated();
  for (SoundRig* r : {&a, &b}) {
    r->audio.tick(724);
    for (int i = 0; i < 200; ++i) {
      r->audio.tick(1024);
      r->audio.timer_overflow(0);
    }
  }
  std::vector<int16_t> out_a(4096), out_b(4096);
  const size_t na = a.audio.drain_samples(out_a.data(), out_a.size());
  const size_t nb = b.audio.drain_samples(out_b.data(), out_b.size());
  ASSERT_EQ(na, nb);
  ASSERT_GT(na, 1000u);
  out_a.resize(na);
  out_b.resize(nb);
  EXPECT_EQ(out_a, out_b);
  // Every source, the wave and noise channels included, kept playing.
  const auto caps = b.capture_from(first + 16);
  for (int ch = 1; ch <= 6; ++ch) {
    const std::vector<int> v = column(caps, ch);
    EXPECT_TRUE(std::any_of(v.begin(), v.end(), [](int x) { return x != 0; })) << "source " << ch;
  }
  EXPECT_EQ(save(a.audio), save(b.audio));
}

TEST(SoundSnapshot, SnapshotWithoutTheWaveNoiseBlockStillLoads) {
  SoundRig a;
  make_busy(a);
  std::vector<uint8_t> image = save(a.audio);
  image.resize(kPrefixSize);

  SoundRig b;
  b.w16(0x80, 0xCC00);  // channels 3 and 4 panned both ways before the load
  ASSERT_TRUE(load(b.audio, image));
  const std::vector<uint8_t> after = save(b.audio);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), after.begin()));
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(after[kWaveRamAt + i], 0) << "wave RAM " << i;
  const uint8_t pans[4] = {1, 1, 1, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(after[kPan34At + i], pans[i]) << "pan " << i;
  const uint64_t first = b.audio.samples_generated();
  b.audio.tick(100 * 1024);
  for (const auto& c : b.capture_from(first)) {
    ASSERT_EQ(c.ch3, 0);
    ASSERT_EQ(c.ch4, 0);
  }
}

TEST(SoundSnapshot, RestoredRingSamplesAreSkippedByBlockDrainsOnly) {
  SoundRig a;
  make_busy(a);
  const std::vector<uint8_t> image = save(a.audio);
  std::vector<int16_t> expect(16384);
  expect.resize(a.audio.drain_samples(expect.data(), expect.size()));
  ASSERT_GT(expect.size(), 100u);

  gba::GbaAudio b;
  ASSERT_TRUE(load(b, image));
  std::vector<int16_t> raw(16384);
  raw.resize(b.drain_samples(raw.data(), raw.size()));
  EXPECT_EQ(raw, expect);

  gba::GbaAudio c;
  ASSERT_TRUE(load(c, image));
  int16_t out[64];
  uint32_t rate = 0;
  EXPECT_EQ(c.drain_sample_block(out, 64, rate), 0u);
  EXPECT_EQ(c.drain_samples(out, 64), 0u);  // the skipped entries were consumed
}

// A stored ring of another length: at most the unit's capacity is taken,
// the rest skipped, and the fields after it still line up.
TEST(SoundSnapshot, StoredRingOfAnotherLength) {
  SoundRig a;
  make_busy(a);
  const std::vector<uint8_t> image = save(a.audio);
  const uint64_t generated = le64(image, kIndicesAt + 16);
  for (uint32_t len : {0u, 100u, 20000u}) {
    SCOPED_TRACE(testing::Message() << "ring length " << len);
    std::vector<uint8_t> blob(image.begin(), image.begin() + kRingAt);
    put32(blob, kRingLenAt, len);
    for (uint32_t i = 0; i < len; ++i) {
      blob.push_back(static_cast<uint8_t>(i));
      blob.push_back(static_cast<uint8_t>(i >> 8));
    }
    blob.insert(blob.end(), image.begin() + kIndicesAt, image.end());
    gba::GbaAudio b;
    ASSERT_TRUE(load(b, blob));
    EXPECT_EQ(b.samples_generated(), generated);
    const std::vector<uint8_t> again = save(b);
    expect_sane(again);
    EXPECT_TRUE(std::equal(image.begin() + kPrefixSize, image.end(), again.begin() + kPrefixSize))
        << "trailing block misread";
    for (uint32_t i = 0; i < std::min<uint32_t>(len, 16384); i += 997)
      EXPECT_EQ(again[kRingAt + 2 * i] | (again[kRingAt + 2 * i + 1] << 8), i & 0xFFFF);
  }
}

TEST(SoundSnapshot, HostileSnapshotsAreClampedOrRefusedWithoutHarm) {
  SoundRig base;
  make_busy(base);
  const std::vector<uint8_t> image = save(base.audio);

  std::vector<std::pair<std::string, std::vector<uint8_t>>> blobs;
  blobs.push_back({"empty", {}});
  blobs.push_back({"all 0xFF", std::vector<uint8_t>(image.size(), 0xFF)});
  {
    std::vector<uint8_t> b = image;
    put32(b, kRingLenAt, 0xFFFFFFFFu);  // claims far more than is there
    blobs.push_back({"huge ring length", b});
  }
  {
    std::vector<uint8_t> b = image;
    put32(b, kCpsAt, 0);  // a zero divisor must not be trusted
    put32(b, kAccAt, 0xFFFFFFF0u);
    put32(b, kStagedAt + 32, 0x7FFFFFFF);
    for (size_t i = 0; i < 8; ++i) b[kIndicesAt + i] = 0xEE;
    b[1] = 0xFF;                // duty
    b[16] = 0xFF;               // duty position
    put32(b, 12, 0xFFFFFFFFu);  // phase accumulator
    put32(b, 20, 0xFFFFFFFFu);  // envelope timer
    b[kFifoAAt + 32] = 200;     // FIFO indices and counts
    b[kFifoAAt + 33] = 201;
    b[kFifoAAt + 34] = 202;
    b[kFifoAAt + 40] = 203;
    const size_t n = kPrefixSize + 52;
    b[n + 7] = 0;  // noise divisor 0 and shift 0: the fastest clock
    b[n + 9] = 0;
    put32(b, n + 12, 0xFFFFFFFFu);  // noise phase accumulator
    blobs.push_back({"out-of-range fields", b});
  }
  for (size_t cut : {size_t{1}, size_t{35}, size_t{100}, kRingAt + 1, size_t{20000},
                     kPrefixSize - 1, kPrefixSize + 3, kPrefixSize + kTrailerSize - 1}) {
    blobs.push_back({"truncated at " + std::to_string(cut),
                     std::vector<uint8_t>(image.begin(), image.begin() + cut)});
  }
  std::mt19937 rng(20261219);
  for (int i = 0; i < 12; ++i) {
    std::vector<uint8_t> b = image;
    const size_t flips = 1 + rng() % 200;
    for (size_t k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    if (i % 3 == 0) b.resize(rng() % b.size());
    blobs.push_back({"random " + std::to_string(i), b});
  }

  for (const auto& [name, blob] : blobs) {
    SCOPED_TRACE(name);
    gba::GbaAudio audio;
    const bool ok = load(audio, blob);
    if (name.rfind("truncated", 0) == 0 || name == "empty" || name == "huge ring length") {
      EXPECT_FALSE(ok);
    }
    expect_sane(save(audio));
    exercise(audio);
    expect_sane(save(audio));
  }
}

}  // namespace
}  // namespace sound_test
