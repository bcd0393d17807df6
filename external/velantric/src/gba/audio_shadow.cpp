/*
 * Recognises a software sound driver in a cartridge image and re-renders its voices from guest
 * memory. The hits of mp2k_detect are what Mp2kShadow::init takes; frame_hook then rebuilds the
 * voices from the driver's records, and render advances them by one output sample per call. Each
 * render makes a smooth mix for the caller and a canonical mix that feeds the reverb buffer and,
 * beside the FIFO bytes, the ShadowVerifier. The verdicts steer the gain, the live state and the
 * start point of new notes. mp2k_dump_live stands apart and reads the same records through the
 * bus.
 */
#include "gba/audio_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "armv4t/bus.h"
#include "gba/digest.h"

namespace gba {

namespace {

// Guest address of the word that points to the SoundInfo record; frame_hook and mp2k_dump_live
// both start from it.
constexpr uint32_t kSoundInfoSlot = 0x03007FF0;
constexpr uint32_t kMaxWaveSize = 16777216;
// Indexed by a 4-bit code; the entry is the step added to the previous sample in fetch.
constexpr int8_t kDpcmLut[16] = {0, 1, 4, 9, 16, 25, 36, 49, -64, -49, -36, -25, -16, -9, -4, -1};

// Literal pool the driver's entry code loads from.
constexpr uint32_t kPoolSoundInfoSlot = 0x03007FF0;
// One less than kSoundInfoIdent, the value a record must hold before frame_hook reads it.
constexpr uint32_t kPoolIdentPending = 0x68736D53;
constexpr uint32_t kPoolSoundCnt = 0x04000006;
constexpr uint32_t kPoolConstant = 0x350;
// Checksum of the driver's 48-byte mixing loop head (reflected CRC-32,
// initial value all ones, no final inversion).
constexpr uint32_t kCodeCrc = 0xD8158030;
constexpr size_t kCodeWindow = 48;

// Covers both work RAM regions with their mirrors. It tests a single address, so a range that
// starts here still needs a bounds check such as MemView::slice.
bool in_ram(uint32_t address) {
  return address >= 0x02000000u && address <= 0x03FFFFFFu;
}
bool in_rom(uint32_t address) {
  return address >= 0x08000000u && address <= 0x0DFFFFFFu;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct CrcTables {
  const uint32_t* step;  // the CRC-32 byte table
  uint32_t drop[256];    // contribution of a byte leaving the front of the window
  uint32_t init;         // contribution of the initial value over a whole window
};

// One step of the reflected CRC: the low byte of the state selects the table entry and the rest
// shifts down.
uint32_t crc_append(const uint32_t* table, uint32_t crc, uint8_t byte) {
  return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The tables are built on first use; a function-local static makes that initialisation happen once
// even when threads race.
const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    t.step = gba::crc32_table().data();
    for (uint32_t b = 0; b < 256; ++b) {
      // When a byte leaves the window, 48 more bytes have been appended after it. Running it
      // through 48 zero bytes gives exactly what it still contributes, so one XOR removes it.
      uint32_t c = crc_append(t.step, 0, static_cast<uint8_t>(b));
      for (size_t k = 0; k < kCodeWindow; ++k) c = crc_append(t.step, c, 0);
      t.drop[b] = c;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t k = 0; k < kCodeWindow; ++k) c = crc_append(t.step, c, 0);
    t.init = c;
    return t;
  }();
  return tables;
}

// Looks for the driver's literal pool first and falls back to the code checksum only when that
// finds nothing.
std::vector<Mp2kSig> scan_image(const uint8_t* image, uint64_t length) {
  std::vector<Mp2kSig> hits;
  if (image == nullptr || length < 20) return hits;

  // The pattern is five consecutive words, 20 bytes, looked for at word-aligned offsets only.
  for (uint64_t o = 0; o + 20 <= length; o += 4) {
    const uint8_t* p = image + o;
    if (le32(p) != kPoolSoundInfoSlot || le32(p + 4) != kPoolIdentPending) continue;
    const uint32_t ram = le32(p + 8);
    // A Thumb address is odd and an ARM address is a multiple of four, so low bits of 2 fit
    // neither.
    if (!in_ram(ram) || (ram & 3) == 2) continue;
    if (le32(p + 12) != kPoolSoundCnt || le32(p + 16) != kPoolConstant) continue;
    if (hits.size() >= 4) continue;
    // Several pools may name the same routine; only the first hit for each RAM address is kept, up
    // to four.
    const bool seen = std::any_of(hits.begin(), hits.end(),
                                  [ram](const Mp2kSig& s) { return s.sound_main_ram == ram; });
    if (!seen) hits.push_back({o, ram});
  }
  if (!hits.empty() || length <= 51) return hits;

  // Code scan: the checksum of each 48-byte window is rolled along the image
  // (CRC is linear, so the byte leaving the window is cancelled by a table).
  const CrcTables& t = crc_tables();
  uint32_t c = 0;  // checksum of the window with a zero initial value
  for (size_t k = 0; k < kCodeWindow; ++k) c = crc_append(t.step, c, image[k]);
  // The checksum rolls over every byte, but only even offsets can match because instructions are
  // at least halfword aligned. The bound of 52 bytes keeps the incoming byte at o + 48 inside the
  // image.
  for (uint64_t o = 0; o + 52 <= length; ++o) {
    if ((o & 1) == 0 && (c ^ t.init) == kCodeCrc) {
      // The pointer sits 116 bytes into the routine; a window too close to
      // the end of the image has none.
      if (o + 120 <= length) {
        // For a match at offset 0x100 the pointer is read from 0x174, and its last byte is at
        // 0x177.
        const uint32_t ram = le32(image + o + 116);
        if (in_ram(ram)) hits.push_back({o, ram});
      }
      // The first matching window ends the search, whether or not it gave a usable pointer.
      break;
    }
    c = crc_append(t.step, c, image[o + kCodeWindow]) ^ t.drop[image[o]];
  }
  return hits;
}

}  // namespace

// ---------------------------------------------------------------------------
// Detection

std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t length) {
  // The lock is held during the scan too, so a second caller with the same image waits and then
  // gets the cached hits. Since the key is only pointer and length, the image bytes must not
  // change while both stay the same.
  static std::mutex mutex;
  static const uint8_t* cached_rom = nullptr;
  static uint64_t cached_len = 0;
  static std::vector<Mp2kSig> cached;
  std::lock_guard<std::mutex> lock(mutex);
  if (image != nullptr && image == cached_rom && length == cached_len) return cached;
  cached = scan_image(image, length);
  cached_rom = image;
  cached_len = length;
  return cached;
}

// ---------------------------------------------------------------------------
// Memory view

const uint8_t* MemView::slice(uint32_t address, uint64_t n) const {
  const uint32_t top = address >> 24;
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  uint64_t offset = 0;
  if (top >= 0x08 && top <= 0x0D) {
    // The mask folds the three ROM mirrors together: 0x08000010 and 0x0A000010 both give offset
    // 0x10. The RAM masks below do the same for 32 KiB and 256 KiB blocks.
    base = rom, size = rom_size, offset = address & 0x1FFFFFFu;
  } else if (top == 0x03) {
    base = iwram, size = iwram_size, offset = address & 0x7FFFu;
  } else if (top == 0x02) {
    base = ewram, size = ewram_size, offset = address & 0x3FFFFu;
  } else {
    return nullptr;
  }
  // Checking the offset first keeps the subtraction from wrapping. A range that crosses the end is
  // refused, not continued in the mirror: with 0x8000 bytes of IWRAM, four bytes at 0x03007FFE
  // fail because only two remain.
  if (base == nullptr || offset > size || n > size - offset) return nullptr;
  return base + offset;
}

bool MemView::u8(uint32_t address, uint8_t& out) const {
  // On failure `out` keeps its old value, here and in u32, so callers must test the result.
  const uint8_t* p = slice(address, 1);
  if (p == nullptr) return false;
  out = *p;
  return true;
}

bool MemView::u32(uint32_t address, uint32_t& out) const {
  const uint8_t* p = slice(address, 4);
  if (p == nullptr) return false;
  out = le32(p);
  return true;
}

// ---------------------------------------------------------------------------
// Self-check

bool ShadowSelfCheck::push(float a, float b, float c, float d, float& correlation, float& ratio) {
  const float in[4] = {a, b, c, d};
  // Each channel's level follows the absolute sample value, moving 0.75% of the gap per call. It
  // carries on across windows; only the recorded history is cleared.
  for (int k = 0; k < 4; ++k) level_[k] += (std::fabs(in[k]) - level_[k]) * 0.0075f;
  if (++decimation_ < kDecimation) return false;
  decimation_ = 0;
  for (int k = 0; k < 4; ++k) {
    if (history_[k].capacity() < kWindow) history_[k].reserve(kWindow);
    history_[k].push_back(level_[k]);
  }
  // A window needs 64 * 1024 = 65536 calls; until then there is nothing to judge.
  if (history_[0].size() < kWindow) return false;

  const std::vector<float>& A = history_[0];
  const std::vector<float>& B = history_[1];
  const std::vector<float>& R = history_[2];
  const std::vector<float>& L = history_[3];
  auto mean = [](const std::vector<float>& v) {
    double s = 0.0;
    for (float x : v) s += x;
    return s / static_cast<double>(v.size());
  };
  const double ma = mean(A), mb = mean(B), mr = mean(R), ml = mean(L);
  const double hw = (ma + mb) / 2.0;
  bool judged = false;
  // Near silence gives no meaningful ratio, so such a window is dropped without a verdict.
  if (hw >= 0.002) {
    judged = true;
    // Canonical level over hardware level: a value above 1 means the canonical mix is louder.
    ratio = static_cast<float>(((mr + ml) / 2.0) / hw);
    double var = 0.0;
    for (size_t i = 0; i < kWindow; ++i) {
      var += (A[i] - ma) * (A[i] - ma) + (B[i] - mb) * (B[i] - mb);
    }
    var /= static_cast<double>(kWindow);
    // A constant hardware level has no shape to correlate, so the shape counts as matching and the
    // ratio alone decides.
    if (var <= 1e-10) {
      correlation = 1.0f;
    } else {
      // Pearson correlation of x[56 + t] with y[56 + t - lag], t = 0 .. 967;
      // false when either side is flat.
      auto pearson = [](const std::vector<float>& x, const std::vector<float>& y, size_t lag,
                        double& r) {
        // Starting at 56 keeps the lagged index at 2 or more for the largest lag used, 54.
        constexpr size_t kStart = 56, kCount = kWindow - kStart;
        double sx = 0.0, sy = 0.0;
        for (size_t t = 0; t < kCount; ++t) {
          sx += x[kStart + t];
          sy += y[kStart + t - lag];
        }
        const double mx = sx / kCount, my = sy / kCount;
        double cxy = 0.0, cxx = 0.0, cyy = 0.0;
        for (size_t t = 0; t < kCount; ++t) {
          const double dx = x[kStart + t] - mx, dy = y[kStart + t - lag] - my;
          cxy += dx * dy;
          cxx += dx * dx;
          cyy += dy * dy;
        }
        if (cxx <= 1e-12 || cyy <= 1e-12) return false;
        r = cxy / std::sqrt(cxx * cyy);
        return true;
      };
      bool any = false;
      double best = 0.0;
      // The FIFO stream may trail the canonical mix, so the best match over delays of 0 to 54
      // entries counts, up to 54 * 64 = 3456 output samples. FIFO A is paired with the right side
      // and FIFO B with the left, and a flat pair is left out of the average.
      for (size_t lag = 0; lag <= 54; lag += 2) {
        double sum = 0.0, r = 0.0;
        int used = 0;
        if (pearson(A, R, lag, r)) sum += r, ++used;
        if (pearson(B, L, lag, r)) sum += r, ++used;
        if (used == 0) continue;
        const double value = sum / used;
        // `any` is needed because every correlation may be negative, and the first value must
        // still replace the initial 0.
        if (!any || value > best) best = value;
        any = true;
      }
      correlation = static_cast<float>(any ? best : 0.0);
    }
  }
  // Windows do not overlap: the next one starts empty whatever the outcome was.
  for (auto& h : history_) h.clear();
  return judged;
}

// ---------------------------------------------------------------------------
// Verifier

int ShadowVerifier::judge(float a, float b, float c, float d) {
  // Nearly every call returns 0 here; a verdict can come only when push completes a window.
  float e = 0.0f, f = 0.0f;
  if (!push(a, b, c, d, e, f)) return 0;
  return judge_measurement(e, f);
}

// Order matters: calibration gets the measurement first, and a window it takes counts neither for
// nor against the shadow.
int ShadowVerifier::judge_measurement(float e, float f) {
  last_correlation_ = e;
  last_ratio_ = f;
  // A steady level mismatch with a good shape is a gain difference (the
  // driver's master volume path); learn it once from three close ratios.
  if (!calibrated_ && e >= 0.7f && f >= 0.2f && f <= 5.0f && (f < 0.85f || f > 1.15f) &&
      calibration_count_ < 6) {
    // Up to six measurements are used, the last three overwriting the first three slots in turn.
    // After that, mismatches go to the ordinary judgement below.
    calibration_[calibration_count_ < 3 ? calibration_count_ : calibration_count_ - 3] = f;
    ++calibration_count_;
    if (calibration_count_ >= 3) {
      const float m = (calibration_[0] + calibration_[1] + calibration_[2]) / 3.0f;
      const bool close = std::all_of(std::begin(calibration_), std::end(calibration_),
                                     [m](float r) { return std::fabs(r - m) <= 0.1f * m; });
      if (close) {
        // The canonical mix already contains the current gain, so dividing by the mean ratio
        // corrects it. Ratios 0.48, 0.50 and 0.52 have mean 0.50, all lie within 10% of it, and a
        // gain of 1 becomes 2.
        output_gain_ = std::clamp(output_gain_ / m, 0.25f, 4.0f);
        calibrated_ = true;
        failures_ = 0;
      }
    }
    return 0;
  }
  const bool ratio_ok = f >= 0.55f && f <= 1.6f;
  const bool agree = e >= 0.5f && ratio_ok;
  if (live_) {
    if (!agree) {
      // Agreement takes back one failure, so the count rises only when disagreements outnumber
      // agreements: bad, bad, good, bad counts 1, 2, 1, 2 and stays live.
      if (++failures_ >= 3) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or "
                      "unsupported feature)",
                      static_cast<double>(e), static_cast<double>(f));
        pause(text);
      }
    } else if (failures_ > 0) {
      --failures_;
    }
  } else if (agree) {
    // Going live takes required_run_ agreements in a row; one disagreement restarts the run.
    if (++run_ >= required_run_) {
      live_ = true;
      failures_ = 0;
    }
  } else {
    run_ = 0;
  }
  // Marks windows where only the shape is wrong; render uses it to try the other note alignment.
  low_correlation_ = e < 0.5f && ratio_ok && !agree;
  return agree ? 1 : 2;
}

void ShadowVerifier::pause(const std::string& message) {
  live_ = false;
  run_ = 0;
  failures_ = 0;
  // Each pause doubles the agreements needed to return: 1, 2, 4, 8, then 16 at most. The learned
  // gain is kept.
  required_run_ = std::min<uint32_t>(16, 2 * required_run_);
  ++pauses_;
  pending_ = message;
}

std::string ShadowVerifier::take_message() {
  std::string out;
  // Swapping with an empty string clears the pending text, so each message is delivered once.
  out.swap(pending_);
  return out;
}

// ---------------------------------------------------------------------------
// Shadow renderer

Mp2kShadow::Mp2kShadow() : reverb_(2 * kReverbFrames, 0.0f) {}

Mp2kShadow::~Mp2kShadow() = default;

void Mp2kShadow::init(const std::vector<Mp2kSig>& signatures) {
  address_count_ = 0;
  for (const Mp2kSig& s : signatures) {
    if (address_count_ >= 4) break;
    const uint32_t a = s.sound_main_ram;
    // Bit 0 must survive for Thumb addresses; even ones are rounded down to a word.
    addresses_[address_count_++] = (a & 1) ? a : (a & ~3u);  // odd: Thumb code
  }
  enabled_ = true;
}

// Expects `n` to grow between calls, as the distance from the last accepted update becomes the new
// frame length.
void Mp2kShadow::frame_hook(const MemView& view, uint64_t n, uint32_t first) {
  if (!enabled_ || address_count_ == 0) return;
  ++hooks_;
  // With several candidates, the first hook to arrive settles which driver is in use, and the
  // others are dropped.
  if (address_count_ > 1) {
    addresses_[0] = first;
    address_count_ = 1;
  }
  const uint64_t d = n - last_frame_update_;
  // Hooks less than 64 samples apart leave the running volume ramp alone. Otherwise the distance,
  // limited to 256 .. 8192, becomes the ramp length and the ramp restarts.
  if (d >= 64) {
    frame_length_ = static_cast<uint32_t>(std::min<uint64_t>(8192, std::max<uint64_t>(256, d)));
    since_hook_ = 0;
    last_frame_update_ = n;
  }

  uint32_t info_addr = 0;
  const uint8_t* info = nullptr;
  if (view.iwram_size >= 0x7FF4 && view.u32(kSoundInfoSlot, info_addr) && in_ram(info_addr)) {
    uint32_t ident = 0;
    // The record is read only when its ident word matches; any other value there makes this a
    // failed hook.
    if (view.u32(info_addr, ident) && ident == kSoundInfoIdent) info = view.slice(info_addr, 80);
  }
  if (info != nullptr) reverb_level_ = info[5] & 0x7F;
  const uint32_t spf = info ? le32(info + 16) : 0;
  const uint32_t pcm_freq = info ? le32(info + 20) : 0;
  // On this exit the voices keep what the last good hook gave them, because they are reset only
  // further down.
  if (info == nullptr || spf == 0 || pcm_freq == 0) {
    ++failed_hooks_;
    return;
  }

  // The upper limit of 16 keeps the reverb delay, 16 * 1097 frames, within the buffer.
  dma_period_ = static_cast<uint8_t>(std::clamp<int>(info[11], 1, 16));
  output_per_driver_ = 65536.0 / pcm_freq;
  sound_info_seen_ = true;
  const uint32_t master = (info[7] & 0xFu) + 1;
  const uint32_t channels = std::clamp<uint32_t>(info[6], 1, kVoices);

  for (uint32_t i = 0; i < kVoices; ++i) {
    Voice& v = voices_[i];
    // Every voice is silenced first and switched on again only at the end, so any `continue` below
    // leaves it silent. Position and decoded block survive, which lets a held note run on across
    // frames.
    v.active = false;
    if (i >= channels) continue;
    // Channel records are 64 bytes apart behind the 80-byte header; channel 2 starts at info_addr
    // + 208.
    const uint32_t rec_addr = info_addr + 80 + 64 * i;
    const uint8_t* rec = view.slice(rec_addr, 40);
    if (rec == nullptr) continue;
    const uint8_t status = rec[0], type = rec[1];
    if ((status & 0xC7) == 0 || (type & 7) != 0) continue;
    if (type & 0x10) {
      ++unsupported_;
      continue;
    }
    const uint32_t env = rec[9], attack = rec[4], decay = rec[5], sustain = rec[6],
                   release = rec[7], echo_vol = rec[12], echo_len = rec[13];
    // D is the envelope value for this frame and T the one expected for the next. render ramps the
    // smooth mix from D to T and holds the canonical mix at D.
    uint32_t D = 0, T = 0;
    auto attack_rule = [&] {
      // With attack 40, an envelope of 200 gives D = 240 and T = 255. One frame later D reaches
      // 255, and T is the first decay step, not below sustain.
      if (D < 255) {
        T = std::min<uint32_t>(255, attack + D);
      } else {
        D = 255;
        T = std::max<uint32_t>(sustain, decay * 255 >> 8);
      }
    };
    if (status & 0x80) {
      // Start and stop requested together produce no note.
      if (status & 0x40) continue;
      if (!note_on(v, view, type, le32(rec + 24), le32(rec + 36))) {
        ++unsupported_;
        continue;
      }
      D = attack;
      attack_rule();
    } else if (status & 0x04) {
      if (echo_len < 2) continue;
      D = T = env;
    } else if (status & 0x40) {
      // Release scales by release / 256 per frame: from 200 with release 128 and no echo, D = 100
      // and T = 50. Once D is no higher than the echo volume, the voice holds at that volume, or
      // ends if it is 0.
      D = env * release >> 8;
      if (echo_vol < D) {
        T = std::max<uint32_t>(echo_vol, release * D >> 8);
      } else if (echo_vol == 0) {
        continue;
      } else {
        D = T = echo_vol;
      }
    } else if ((status & 3) == 2) {
      // Decay works the same way towards sustain. When sustain is 0, the echo volume takes its
      // place, and with both at 0 the voice ends.
      D = env * decay >> 8;
      if (sustain < D) {
        T = std::max<uint32_t>(sustain, decay * D >> 8);
      } else if (echo_vol == 0 && sustain == 0) {
        continue;
      } else {
        D = T = (sustain != 0 ? sustain : echo_vol);
      }
    } else if ((status & 3) == 3) {
      D = env + attack;
      attack_rule();
    } else {
      D = T = env;
    }
    const uint32_t right = rec[2], left = rec[3];
    // The integer steps truncate before the conversion to float. Master 16, envelope 255 and right
    // volume 128 give ds = 255, then 32640 >> 8 = 127, so 127 / 256.
    const uint32_t ds = master * D / 16, ts = master * T / 16;
    v.start_right = static_cast<float>(right * ds >> 8) / 256.0f;
    v.start_left = static_cast<float>(left * ds >> 8) / 256.0f;
    v.end_right = static_cast<float>(right * ts >> 8) / 256.0f;
    v.end_left = static_cast<float>(left * ts >> 8) / 256.0f;
    // Type bit 0x08 plays at the driver's own rate; otherwise the record's frequency applies. At
    // 13379 Hz the step is about 0.204 source samples per output sample.
    v.step = static_cast<double>((type & 0x08) ? pcm_freq : le32(rec + 32)) / 65536.0;
    v.active = true;
  }
}

bool Mp2kShadow::note_on(Voice& v, const MemView& view, uint8_t type, uint32_t count,
                         uint32_t wave) {
  // All checks come before the first write to the voice, so a refused wave leaves it unchanged.
  const uint8_t* hdr = view.slice(wave, 16);
  if (hdr == nullptr) return false;
  const uint32_t loop_start = le32(hdr + 8);
  const uint32_t size = le32(hdr + 12);
  if (size < 1 || size > kMaxWaveSize || size < loop_start) return false;
  const bool compressed = (type & 0x20) != 0;
  // Compressed data takes 33 bytes per 64 samples, rounded up: 64 samples need 33 bytes and 65
  // need 34.
  const uint64_t bytes = compressed ? (uint64_t{size} * 33 + 63) / 64 : uint64_t{size};
  if (view.slice(wave + 16, bytes) == nullptr) return false;
  v.data = wave + 16;
  v.size = size;
  v.loop_start = loop_start;
  v.loop = hdr[3] > 63;
  v.compressed = compressed;
  // The block number alone identifies the decoded data, so it must be invalidated when the wave
  // changes.
  v.block = 0xFFFFFFFFu;
  // Alignment mode starts at the record's count instead of 0, capped at the wave size; render
  // switches the mode after repeated shape mismatches.
  v.position = alignment_mode_ ? static_cast<double>(std::min(size, count)) : 0.0;
  return true;
}

float Mp2kShadow::fetch(Voice& v, const MemView& view, uint32_t k) {
  if (!v.compressed) {
    uint8_t b = 0;
    if (!view.u8(v.data + k, b)) return 0.0f;
    return static_cast<float>(static_cast<int8_t>(b));
  }
  const uint32_t block = k / 64;
  // Neighbouring samples mostly share a block, so each block is decoded once and reused until
  // another is needed.
  if (block != v.block) {
    const uint8_t* p = view.slice(v.data + 33 * block, 33);
    if (p == nullptr) return 0.0f;
    // First byte: sample 0; then two 4-bit deltas per byte, high nibble first
    // (the high nibble of byte 1 stands for sample 0 and is unused).
    v.decoded[0] = static_cast<int8_t>(p[0]);
    for (int n = 1; n < 64; ++n) {
      const uint8_t byte = p[n / 2 + 1];
      const int code = (n & 1) ? (byte & 0xF) : (byte >> 4);
      // The sum wraps in 8 bits: 120 + 16 becomes -120.
      v.decoded[n] = static_cast<int8_t>(static_cast<uint8_t>(v.decoded[n - 1] + kDpcmLut[code]));
    }
    v.block = block;
  }
  return static_cast<float>(v.decoded[k % 64]);
}

float Mp2kShadow::sample_voice(Voice& v, const MemView& view) {
  if (v.position >= v.size) {
    if (!v.loop || v.size <= v.loop_start) return 0.0f;
    const double span = static_cast<double>(v.size - v.loop_start);
    // The remainder handles a step that overshoots by more than one loop. With size 100, loop
    // start 60 and position 145, 85 mod 40 = 5 gives position 65.
    v.position = v.loop_start + std::fmod(v.position - v.loop_start, span);
  }
  uint32_t i = static_cast<uint32_t>(v.position);
  if (i >= v.size) i = v.size - 1;  // rounding at the very end of a loop
  const float f = static_cast<float>(v.position - i);
  const float s0 = fetch(v, view, i);
  // The last sample blends into the loop start, or into itself when the wave does not loop.
  const uint32_t next = (i + 1 < v.size) ? i + 1 : (v.loop ? v.loop_start : i);
  const float s1 = fetch(v, view, next);
  v.position += v.step;
  return (s0 + (s1 - s0) * f) / 128.0f;
}

void Mp2kShadow::render(const MemView& view, int8_t fifo_a, int8_t fifo_b, float& left,
                        float& right, std::string& message) {
  // One call is one output sample: it advances every active voice, the reverb position and the
  // verifier by one step.
  message.clear();
  // Runs from 0 to 1 over a frame and stays at 1 when the next hook is late, so volumes rest at
  // their end values.
  const float g =
      std::min(1.0f, static_cast<float>(since_hook_) / static_cast<float>(frame_length_));
  // Wrapping to 0 would replay the volume ramp, so the counter stops at its maximum.
  if (since_hook_ != 0xFFFFFFFFu) ++since_hook_;

  float r = 0.0f;
  if (reverb_level_ != 0) {
    const size_t delay = size_t{dma_period_} * 1097;
    // Adding the buffer length first avoids an unsigned underflow. From write position 0 with
    // period 7, the delay is 7679 and the read position 17552 - 7679 = 9873. A full-length delay
    // reads the slot about to be overwritten, which is the oldest.
    const size_t j = (reverb_write_ + kReverbFrames - delay % kReverbFrames) % kReverbFrames;
    const size_t j1 = (j + 1) % kReverbFrames;
    // Four neighbouring values, right and left of two frames, are averaged and scaled by level /
    // 128; both sides get the same echo.
    r = reverb_level_ *
        (reverb_[2 * j] + reverb_[2 * j + 1] + reverb_[2 * j1] + reverb_[2 * j1 + 1]) / 512.0f;
  }

  const float gain = verifier_.output_gain();
  float sr = r, sl = r, kr = r, kl = r;
  for (Voice& v : voices_) {
    if (!v.active) continue;
    // Called once per voice and shared by both mixes, because each call moves the playback
    // position.
    const float x = sample_voice(v, view);
    v.hold -= 1.0;
    if (v.hold <= 0.0) {
      v.held = x;
      // Adding the period instead of resetting keeps the fraction: at about 4.9 output samples per
      // driver sample, holds last 5 samples, now and then 4.
      v.hold += output_per_driver_;
    }
    sr += x * (v.start_right + (v.end_right - v.start_right) * g) * gain;
    sl += x * (v.start_left + (v.end_left - v.start_left) * g) * gain;
    kr += v.held * v.start_right * gain;
    kl += v.held * v.start_left * gain;
  }
  // Limits the canonical mix to the signed 8-bit range, -128 / 128 to 127 / 128.
  kr = std::clamp(kr, -1.0f, 0.9921875f);
  kl = std::clamp(kl, -1.0f, 0.9921875f);
  // The echo is fed from the clamped canonical mix, and its values already carry the gain, so the
  // gain is not applied to `r` again.
  reverb_[2 * reverb_write_] = kr;
  reverb_[2 * reverb_write_ + 1] = kl;
  reverb_write_ = (reverb_write_ + 1) % kReverbFrames;

  const int verdict = verifier_.judge(fifo_a / 128.0f, fifo_b / 128.0f, kr, kl);
  if (verdict == 1) {
    alignment_divergence_ = 0;
  } else if (verdict == 2 && verifier_.low_correlation() && !verifier_.live()) {
    // A shape mismatch at the right level often means notes start at a
    // different point of their sample than the driver's; try the other way.
    if (++alignment_divergence_ >= 2) {
      alignment_mode_ = !alignment_mode_;
      alignment_divergence_ = 0;
    }
  }
  if (verifier_.has_message()) message = verifier_.take_message();
  left = sl * 0.25f;
  right = sr * 0.25f;
}

// ---------------------------------------------------------------------------
// Live dump

void mp2k_dump_live(armv4t::Bus& bus, std::string& out) {
  // Keys are written without escaping, so they must be plain text; `comma` is false for the last
  // member of an object.
  auto num = [&out](const char* key, uint64_t value, bool comma = true) {
    char text[48];
    std::snprintf(text, sizeof(text), "\"%s\":%llu%s", key, static_cast<unsigned long long>(value),
                  comma ? "," : "");
    out += text;
  };
  auto boolean = [&out](const char* key, bool value, bool comma = true) {
    out += '"';
    out += key;
    out += value ? "\":true" : "\":false";
    if (comma) out += ',';
  };
  const uint32_t p = bus.read32(kSoundInfoSlot);
  out += '{';
  // Without a plausible pointer nothing further is read, and the object says why it is not live.
  if (!in_ram(p)) {
    char reason[64];
    std::snprintf(reason, sizeof(reason), "SoundInfo ptr 0x%08x out of RAM", p);
    out += "\"ok\":true,\"live\":false,\"reason\":\"";
    out += reason;
    out += "\",";
    num("sound_info", p, false);
    out += '}';
    return;
  }
  const uint32_t ident = bus.read32(p);
  boolean("ok", true);
  num("sound_info", p);
  num("ident", ident);
  // The channels below are listed even when the ident does not match.
  boolean("live", ident == Mp2kShadow::kSoundInfoIdent);
  num("master_vol", bus.read8(p + 7) & 0xF);
  num("reverb", bus.read8(p + 5) & 0x7F);
  num("max_chans", std::clamp<uint32_t>(bus.read8(p + 6), 1, 12));
  num("pcm_freq", bus.read32(p + 20));
  num("spv", bus.read32(p + 16));
  out += "\"channels\":[";
  bool any_corrupt = false;
  for (uint32_t i = 0; i < 12; ++i) {
    const uint32_t c = p + 80 + 64 * i;
    const uint8_t status = bus.read8(c), type = bus.read8(c + 1);
    const uint32_t count = bus.read32(c + 24), wav = bus.read32(c + 36);
    const bool active = (status & 0xC7) != 0;
    const bool region_ok = in_ram(wav) || in_rom(wav);
    uint32_t size = 0, loop_start = 0;
    bool header_ok = false, loop = false;
    // The wave header is read only when the pointer lies in RAM or ROM; otherwise its fields are
    // reported as 0.
    if (region_ok) {
      size = bus.read32(wav + 12);
      loop_start = bus.read32(wav + 8);
      header_ok = size >= 1 && size <= kMaxWaveSize && size >= loop_start;
      // Same test as in note_on: the high byte of this halfword is header byte 3, and 0x40 or more
      // means a loop.
      loop = bus.read16(wav + 2) >= 0x4000;
    }
    const uint32_t end = wav + count;
    // Only active channels of the type the shadow renders can be corrupt, so stale pointers in
    // idle records are not reported.
    const bool corrupt =
        active && (type & 7) == 0 && !(region_ok && header_ok && (in_ram(end) || in_rom(end)));
    any_corrupt = any_corrupt || corrupt;
    if (i != 0) out += ',';
    out += "{\"ch\":" + std::to_string(static_cast<int>(i)) + ",";
    boolean("active", active);
    num("status", status);
    num("type", type);
    num("vol_r", bus.read8(c + 2));
    num("vol_l", bus.read8(c + 3));
    num("env", bus.read8(c + 9));
    num("count", count);
    num("freq", bus.read32(c + 32));
    num("wav", wav);
    boolean("wav_region_ok", region_ok);
    boolean("wav_hdr_ok", header_ok);
    num("wav_size", size);
    num("wav_loop", loop_start);
    boolean("loop", loop);
    boolean("corrupt", corrupt, false);
    out += '}';
  }
  out += "],";
  boolean("any_corrupt", any_corrupt, false);
  out += '}';
}

}  // namespace gba
