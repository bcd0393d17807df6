/*
 * Mixes the game's voice records into the output while moving each record on. mixAll takes the
 * playing voices in turn: muted ones only advance, and the others go through mixVoice, which cuts
 * the batch at loop ends and turning points and hands each stretch to routine. routine first mixes
 * from the record's current position and then advances it. Positions move in wrapping 32-bit
 * integer arithmetic, separate from the floating-point sound, so the choice of interpolation or
 * replacement never changes where a voice goes.
 */
#include "voice_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hd_audio_state.h"
#include "runtime/memory_access.h"

namespace vask {

namespace {

constexpr float kGainScale = 1.0f / 16384.0f;  // 8-bit volume x 2^-14
constexpr uint64_t kDebugEvery = 600;
constexpr uint8_t kOneShot = 0;
constexpr uint8_t kPingPong = 2;
constexpr uint8_t kRampSelector = 7;
// Wrap-arounds of the 32-bit position the silent advance follows before it
// gives a voice up as degenerate (a loop longer than its end).
constexpr int kMaxWraps = 4;

// ((step >> 8) x count) >> 8 in the game's signed 32-bit arithmetic.
int32_t runDistance(int32_t step, uint32_t count) {
  // The step loses its low 8 bits before the multiplication, and the unsigned product wraps
  // without undefined behaviour. Step 0x18000 (1.5) over 10 samples gives 384 x 10 = 3840, and
  // 3840 >> 8 = 15.
  const uint32_t product = static_cast<uint32_t>(step >> 8) * count;
  return static_cast<int32_t>(product) >> 8;
}

// Subtracts `length` from `value` (mod 2^32) until it is below `bound`, by
// division; false (value unchanged) when that takes more than a few
// wrap-arounds. `value` >= `bound`, `length` > 0.
bool subtractBelow(uint32_t& value, uint32_t bound, uint32_t length, uint64_t& times) {
  uint64_t p = value;
  times = 0;
  for (int wrap = 0; wrap <= kMaxWraps; ++wrap) {
    if (p < bound) {
      value = static_cast<uint32_t>(p);
      return true;
    }
    // The fewest subtractions that get below bound: value 250, bound 100 and length 40 need 150 /
    // 40 + 1 = 4 and give 90.
    const uint64_t needed = (p - bound) / length + 1;
    if (needed * length <= p) {
      value = static_cast<uint32_t>(p - needed * length);
      times += needed;
      return true;
    }
    // The next subtraction would pass below zero, which happens when length is larger than bound.
    // The value wraps to a large 32-bit number, as repeated subtraction would make it, and the
    // search goes on from there.
    const uint64_t toWrap = p / length + 1;
    times += toWrap;
    p = (p - toWrap * length) & 0xFFFFFFFFu;
  }
  return false;
}

// Adds `length` to `value` (mod 2^32) until it is at least `bound`.
bool addUpTo(uint32_t& value, uint32_t bound, uint32_t length, uint64_t& times) {
  uint64_t p = value;
  times = 0;
  for (int wrap = 0; wrap <= kMaxWraps; ++wrap) {
    if (p >= bound) {
      value = static_cast<uint32_t>(p);
      return true;
    }
    // Rounds up: from 70 to a bound of 100 in lengths of 40 takes (30 + 39) / 40 = 1 addition and
    // gives 110.
    const uint64_t needed = (bound - p + length - 1) / length;
    if (p + needed * length <= 0xFFFFFFFFu) {
      value = static_cast<uint32_t>(p + needed * length);
      times += needed;
      return true;
    }
    const uint64_t toWrap = (0xFFFFFFFFu - p) / length + 1;
    times += toWrap;
    p = (p + toWrap * length) & 0xFFFFFFFFu;
  }
  return false;
}

// A ping-pong voice past a turning point after `times` loop lengths: an odd
// number of them turned it.
void settlePingPong(Voice& v, uint32_t p, uint64_t times) {
  if ((times & 1) != 0) {
    // Mirrors the position within the loop. With loop start 100, end 200 and length 100, an
    // overrun to 230 arrives here as p = 130 after one length and becomes 170, as far before the
    // end as 230 was past it.
    v.position = v.loopStart + v.end - p;
    v.step = static_cast<int32_t>(0u - static_cast<uint32_t>(v.step));
  } else {
    v.position = p;
  }
}

// --- Sample values ------------------------------------------------------------

// S(p): the sample value at a play position, wrapped into the loop and
// clamped to the sample; silence past the end of a one-shot.
float sampleAt(const Voice& v, int64_t p) {
  const int64_t end = v.end;
  const int64_t loopStart = v.loopStart;
  // Only a voice already running backwards reflects at the loop start; a forward one may still be
  // playing the part before the loop.
  const bool backwards = v.loopMode == kPingPong && v.step < 0;
  if (p < end) {
    if (backwards && p < loopStart) p = 2 * loopStart - p;
  } else if (v.loopLength == 0 || v.loopMode == kOneShot) {
    return 0.0f;
  } else if (v.loopMode != kPingPong) {
    // With end 200 and loop length 50, position 203 reads 153.
    p = (p - end) % int64_t{v.loopLength} + end - v.loopLength;
  } else {
    // The last sample is played twice at the turn: with end 200, position 200 reads 199 and 201
    // reads 198.
    p = 2 * end - 1 - p;
    if (backwards && p < loopStart) p = 2 * loopStart - p;
  }
  // Interpolation asks for neighbours outside the sample, such as the one before its first byte;
  // they take the nearest byte inside it.
  int64_t a = std::max<int64_t>(p, v.start);
  if (a >= end) a = end - 1;
  // Samples are unsigned bytes with silence at 128.
  return static_cast<float>(readByte(static_cast<uint32_t>(a))) - 128.0f;
}

struct Gains {
  float left;
  float right;
};

Gains voiceGains(const Voice& v) {
  Gains g{v.leftVolume * kGainScale, v.rightVolume * kGainScale};
  switch (v.selector) {
    case 1:
      g.right = 0.0f;
      break;
    case 3:
      g.left = 0.0f;
      break;
    case 4:
      g.right = g.left;
      break;
    default:
      break;
  }
  return g;
}

void accumulate(uint32_t frame, float value, const Gains& gains) {
  g_mixL[frame] += value * gains.left;
  g_mixR[frame] += value * gains.right;
}

// Offset of output frame i from the voice's position, in samples.
double frameOffset(const Voice& v, uint32_t i) {
  // Each output frame is a quarter of a game sample: at step 0x10000 frame 4 lies one sample on.
  // The result is negative for a voice running backwards.
  return i * 0.25 * v.step / 65536.0 + v.fraction / 65536.0;
}

void mixGuest(const Voice& v, uint32_t first, uint32_t frames, int32_t kind, const Gains& gains) {
  for (uint32_t i = 0; i < frames; ++i) {
    const double q = frameOffset(v, i);
    // Rounding down keeps t between 0 and 1 when running backwards too: an offset of -0.25 becomes
    // sample -1 with t = 0.75.
    const double whole = std::floor(q);
    const int64_t u = static_cast<int64_t>(whole) + int64_t{v.position};
    const float t = static_cast<float>(q - whole);
    float value;
    if (kind == kInterpCubic) {
      const float p0 = sampleAt(v, u - 1), p1 = sampleAt(v, u), p2 = sampleAt(v, u + 1),
                  p3 = sampleAt(v, u + 2);
      // A cubic through the two middle values: t = 0 gives p1 and t = 1 gives p2, while p0 and p3
      // only shape the slope.
      value = p1 + 0.5f * t *
                       ((p2 - p0) + t * ((2 * p0 - 5 * p1 + 4 * p2 - p3) +
                                         t * (3 * (p1 - p2) + p3 - p0)));
    } else {
      value = sampleAt(v, u);
      // The guest kind interpolates only if the voice asks for it; the linear kind does so for
      // every voice.
      if (kind == kInterpLinear || v.interpolate != 0) value += (sampleAt(v, u + 1) - value) * t;
    }
    accumulate(kFramesPerSample * first + i, value, gains);
  }
}

// Follows sampleAt's loop and turning rules on fractional positions, then scales the distance from
// the sample's start by the replacement's rate: 10 samples in at rate 4 reads index 40. The
// replacement must hold at least one sample, since n - 1 is the upper limit of the clamp.
void mixReplacement(const Voice& v, const SampleReplacement& r, uint32_t first, uint32_t frames,
                    const Gains& gains) {
  const size_t n = r.samples.size();
  const double end = v.end;
  const double loopStart = v.loopStart;
  for (uint32_t i = 0; i < frames; ++i) {
    double x = frameOffset(v, i) + v.position;
    if (x >= end) {
      if (v.loopLength == 0 || v.loopMode == kOneShot) continue;
      if (v.loopMode == kPingPong) {
        x = 2 * end - 1 - x;
      } else {
        x = std::fmod(x - end, static_cast<double>(v.loopLength)) + end - v.loopLength;
      }
    }
    if (v.loopMode == kPingPong && v.step < 0 && x < loopStart) x = 2 * loopStart - x;
    const double y = std::clamp((x - v.start) * r.rate, 0.0, static_cast<double>(n - 1));
    const size_t j = static_cast<size_t>(y);
    const float here = r.samples[j];
    // The last sample is its own neighbour, so nothing past the array is read.
    const float next = j + 1 < n ? r.samples[j + 1] : here;
    accumulate(kFramesPerSample * first + i, here + (next - here) * static_cast<float>(y - j),
               gains);
  }
}

// A ramp reads no sample memory; its value is a straight line from the level and slope packed into
// loopStart. Both are in sixteenths, so level 2048 is silence (2048 / 16 - 128 = 0) and slope 16
// rises by 1 per game sample. Output stops after the samples the ramp has left.
void mixRamp(const Voice& v, uint32_t first, uint32_t count) {
  const uint32_t frames = kFramesPerSample * std::min<uint32_t>(count, v.ramp);
  const Gains gains{v.leftVolume * kGainScale, v.rightVolume * kGainScale};
  const double slope = v.rampSlope() / 16.0;
  const double level = v.rampLevel() / 16.0 - 128.0;
  for (uint32_t i = 0; i < frames; ++i) {
    accumulate(kFramesPerSample * first + i, static_cast<float>(i * 0.25 * slope + level), gains);
  }
}

void advanceVoice(Voice& v, uint32_t advance) {
  if (v.selector != kRampSelector) {
    // Only whole groups of four count, so an advance of 7 moves the voice as 4 does. The signed
    // shift rounds down and the low half stays a positive fraction: step -0x2000 over 4 samples
    // gives -0x8000, which is position -1 and fraction 0x8000, half a sample back.
    const uint32_t c = (advance & ~3u) * static_cast<uint32_t>(v.step) + v.fraction;
    v.position += static_cast<uint32_t>(static_cast<int32_t>(c) >> 16);
    v.fraction = static_cast<uint16_t>(c);
    return;
  }
  const uint32_t m = std::min<uint32_t>(advance, v.ramp);
  // Fewer than four samples change nothing: a ramp of 10 with an advance of 16 drops to 2 and the
  // voice plays on, whereas a ramp of 8 drops to 0 and ends it.
  if (m >= 4) {
    const uint32_t q = m & ~3u;
    v.setRampLevel(static_cast<int16_t>(v.rampLevel() + q * v.rampSlope()));
    v.ramp = static_cast<uint8_t>(v.ramp - q);
  }
  if (v.ramp == 0) v.state = 0;
}

// --- The boundary walk of one mixed voice -------------------------------------

// Game samples from the position to the voice's next boundary (end, or the
// loop start running backwards), in the game's quarter-scale arithmetic.
int32_t samplesToBoundary(const Voice& v) {
  int32_t n, s;
  if (v.step >= 0) {
    // Distance and step are both scaled down by 4. Ten samples to go at step 0x18000 give 163840 /
    // 24576, which rounds up to 7 game samples.
    n = static_cast<int32_t>(((v.end - v.position) << 14) - (v.fraction >> 2));
    s = v.step >> 2;
  } else {
    n = static_cast<int32_t>(((v.position - v.loopStart) << 14) + (v.fraction >> 2));
    s = static_cast<int32_t>((0u - static_cast<uint32_t>(v.step)) >> 2);
  }
  // A step smaller than 4 either way shrinks to 0; the distance then stays undivided, which avoids
  // a division by zero.
  if (s != 0) {
    const int32_t quotient = n / s;
    n = quotient + (n % s != 0 ? 1 : 0);
  }
  // The caller adds 3 and rounds down to a multiple of four as unsigned, so -3 to -1 come out as 0
  // there, but anything lower would turn into a huge count.
  return n < -3 ? 0 : n;
}

bool boundaryBeyond(const Voice& v, uint32_t remaining) {
  // A quick estimate without the fraction; when it cannot rule the boundary out, samplesToBoundary
  // works out the count.
  const uint32_t d = static_cast<uint32_t>(runDistance(v.step, remaining));
  return v.step >= 0 ? v.position + d + 1 < v.end : v.position + d > v.loopStart;
}

// kGoOn continues the walk through the batch; kDone leaves the voice for the rest of it, whether
// it has ended or is stuck.
enum class Boundary { kGoOn, kDone };

// What a voice does at its boundary. A forward loop without length, and a
// ping-pong voice that turns twice without playing a sample (it lies beyond
// both turning points), are left as they are: neither would ever get past.
Boundary boundaryAction(Voice& v, bool playedSinceTurn, bool& turnedIdle) {
  if (v.loopMode == kOneShot) {
    v.state = 0;
    return Boundary::kDone;
  }
  if (v.loopMode == kPingPong) {
    v.step = static_cast<int32_t>(0u - static_cast<uint32_t>(v.step));
    // The step has been negated by now, so a second idle turn gives the voice back the direction
    // it had before the first.
    if (!playedSinceTurn && turnedIdle) return Boundary::kDone;
    turnedIdle = !playedSinceTurn;
    return Boundary::kGoOn;
  }
  if (v.loopLength == 0) return Boundary::kDone;
  // After playing, one loop length is taken off even if the position is still past the end; the
  // next pass then plays nothing and comes back here for the rest.
  if (playedSinceTurn || v.position - v.loopLength < v.end) {
    v.position -= v.loopLength;
    return Boundary::kGoOn;
  }
  // Still past the end after one loop length: as many as it takes at once.
  uint64_t times = 0;
  uint32_t p = v.position;
  if (!subtractBelow(p, v.end, v.loopLength, times)) return Boundary::kDone;
  v.position = p;
  return Boundary::kGoOn;
}

void mixVoice(Voice& v, uint32_t count) {
  uint32_t remaining = count;
  uint32_t first = 0;
  bool turnedIdle = false;
  while (remaining > 0) {
    if (boundaryBeyond(v, remaining)) {
      routine(v, first, remaining, remaining);
      return;
    }
    const int32_t n = samplesToBoundary(v);
    if (int64_t{n} > int64_t{remaining}) {
      routine(v, first, remaining, remaining);
      return;
    }
    // Stretches are rounded up to groups of four, so 7 samples to the boundary play as 8. The
    // voice can overrun its boundary by up to three samples, which sampleAt folds back into the
    // loop or silences.
    const uint32_t g = static_cast<uint32_t>(n + 3) & ~3u;
    if (int64_t{remaining} - int64_t{g} <= 0) {
      // Only the remaining samples are heard, but the voice advances by the whole group: with 6
      // remaining and g = 8 it mixes 6, moves 8 and takes its boundary action at once.
      routine(v, first, g, remaining);
      bool once = false;
      boundaryAction(v, true, once);
      return;
    }
    if (g > 0) {
      routine(v, first, g, g);
      first += g;
      remaining -= g;
    }
    // When g is 0 nothing was consumed, so the loop ends only because boundaryAction moves or
    // turns the voice, or returns kDone.
    if (boundaryAction(v, g > 0, turnedIdle) == Boundary::kDone) return;
  }
}

void printDiagnostics(const Voice* voices) {
  static const bool on = std::getenv("VASK_PC_HD_AUDIO_DEBUG") != nullptr;
  const uint64_t calls = hdAudioCalls();
  if (!on || calls % kDebugEvery != 0) return;
  std::fprintf(stderr, "[vask] hd audio call %llu: category volumes %u %u, shift word %08x\n",
               static_cast<unsigned long long>(calls), bus_read_u8(0x03000090),
               bus_read_u8(0x03000091), bus_read_u32(0x03000B70));
  for (uint32_t i = 0; i < kVoiceCount; ++i) {
    const Voice& v = voices[i];
    if (v.state != 1) continue;
    std::fprintf(stderr,
                 "  voice %2u vol %3u pan %4d L %3u R %3u sel %u interp %u cat %u mode %u step %d\n",
                 i, v.volume, v.pan, v.leftVolume, v.rightVolume, v.selector, v.interpolate,
                 v.ramp, v.loopMode, v.step);
  }
}

}  // namespace

// Addresses past the end of the image, outside the cartridge range, or read without an active bus
// or image go through bus_read_u8.
uint8_t readByte(uint32_t address) {
  if (const gba::GbaBus* bus = velantric::active_bus();
      bus != nullptr && bus->rom_data != nullptr && address >= 0x08000000u &&
      address - 0x08000000u < bus->rom_size) {
    return bus->rom_data[address - 0x08000000u];
  }
  return static_cast<uint8_t>(bus_read_u8(address));
}

void silentAdvance(Voice& v, uint32_t count) {
  // A loop without length has nowhere to wrap to and would make the helpers divide by zero.
  if (v.loopMode != kOneShot && v.loopLength == 0) return;
  // Moves by whole samples plus one and leaves the fraction alone, unlike advanceVoice. A one-shot
  // at 100 with end 110 and step 0x10000 reaches 109 after 8 samples, and 9 samples end it.
  uint32_t p = v.position + static_cast<uint32_t>(runDistance(v.step, count)) + 1;
  uint64_t times = 0;
  if (v.loopMode == kOneShot) {
    if (p >= v.end) {
      v.state = 0;
    } else {
      v.position = p;
    }
  } else if (v.loopMode != kPingPong) {
    // When subtractBelow gives up, the voice keeps its old position.
    if (p < v.end || subtractBelow(p, v.end, v.loopLength, times)) v.position = p;
  } else if (v.step >= 0) {
    if (p < v.end) {
      v.position = p;
    } else if (subtractBelow(p, v.end, v.loopLength, times)) {
      settlePingPong(v, p, times);
    }
  } else if (p >= v.loopStart) {
    v.position = p;
  } else if (addUpTo(p, v.loopStart, v.loopLength, times)) {
    settlePingPong(v, p, times);
  }
}

void routine(Voice& v, uint32_t first, uint32_t advance, uint32_t count) {
  // With high definition off and no co-op nothing is mixed, but the voice below still advances.
  if (count > 0 && (g_mode != kHdOff || g_coop)) {
    const uint32_t frames = kFramesPerSample * count;
    if (v.selector == kRampSelector) {
      mixRamp(v, first, count);
    } else {
      const Gains gains = voiceGains(v);
      // Co-op with high definition off uses the game's own interpolation and so looks up no
      // replacement, although the sample is still noted.
      const int32_t kind = g_mode != kHdOff ? g_interp : kInterpGuest;
      const SampleSpan span{v.start, v.end, v.loopMode, v.loopLength};
      samplePackNote(span, &readByte);
      const SampleReplacement* replacement = kind != kInterpGuest ? samplePackFind(span) : nullptr;
      if (replacement != nullptr) {
        mixReplacement(v, *replacement, first, frames, gains);
      } else {
        mixGuest(v, first, frames, kind, gains);
      }
    }
  }
  // Must follow the mixing, which reads the position, fraction and ramp as they were at the start
  // of the stretch.
  advanceVoice(v, advance);
}

void mixAll(Voice* voices, uint32_t count) {
  const uint32_t control = bus_read_u32(kMixControlWord);
  printDiagnostics(voices);
  for (uint32_t i = 0; i < kVoiceCount; ++i) {
    Voice& v = voices[i];
    if (v.state != 1) continue;
    if (control == kMixMuted || v.volume == 0) {
      silentAdvance(v, count);
    } else if (const uint32_t kind = (v.interpolate + v.selector) % 8u; kind == 5 || kind == 6) {
      // Such a voice, for example interpolate 1 with selector 4, is neither mixed nor moved. The
      // mute test comes first, so it does advance when muted or at volume 0.
      continue;
    } else {
      mixVoice(v, count);
    }
  }
}

}  // namespace vask
