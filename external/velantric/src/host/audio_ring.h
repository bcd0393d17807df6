// The adaptive resampling ring between the sound unit and the sound device.
//
// The sound unit's blocks arrive on the main thread in bursts, once per
// frame at 65,536 Hz; the device pulls on its own thread at its own rate from
// a clock that drifts against the game's. The ring stores pushed frames as
// floats, converts them to the device rate with a windowed-sinc filter table,
// and steers a small ratio correction so the fill level stays near a target.
// When input runs short after playback has started, it bridges the gap by
// looping the last pitch period of the signal ("stretch"), then holds the
// last value and fades it out; every start, gap and return fades over 3 ms so
// nothing clicks.
//
// Plain functions over two caller-owned records. No locks: the window's audio
// output serialises push and pull with its own mutex. Nothing is allocated
// after rab_init, so rab_pull can run in a real-time audio callback.
#pragma once

#include <cstdint>

namespace velantric {

struct RabConfig {
  int32_t channels;              // interleaved channels per frame, 1 or 2
  double in_rate;                // Hz of pushed frames
  double out_rate;               // Hz of pulled frames
  int32_t taps;                  // filter length per phase, even, >= 4
  int32_t phases;                // filter phases, >= 16
  double target_ms;              // fill level the rate control steers to
  double capacity_ms;            // lower bound of the buffer length
  double correction_gain;        // smoothed error -> correction
  double max_correction;         // bound of the ratio correction (fraction)
  double smoothing_ms;           // time constant of the error smoothing
  double slew_percent;           // bound of the correction change per pull
  double deadband_ms;            // half-width of the no-error band around target
  double reserved_a;             // carried, not read
  double reserved_b;             // carried, not read
  double start_ms;               // fill at which output first starts
  int32_t stretch_enabled;       // nonzero: bridge input gaps by stretch
  double stretch_min_period_ms;  // shortest period the period search tries
  double stretch_max_period_ms;  // longest period the period search tries
  double crossfade_ms;           // crossfade at the seam of the repeated period
  double stretch_max_ms;         // longest stretch per gap (output time); <= 0: none
};

struct RabStats {
  uint64_t frames_pushed;
  uint64_t frames_pulled;
  uint64_t bridge_underrun;  // output frames held and faded for lack of input
  uint64_t overflow_drops;   // input frames discarded because the ring was full
  uint64_t stretch_frames;   // output frames produced by stretch
  uint64_t stretch_events;   // stretch episodes begun
  double fill_ms;            // fill level at the last pull
  double corr;               // ratio correction after the last pull (fraction)
};

struct RabState {
  RabConfig config;
  int32_t half;      // taps / 2
  float* table;      // phases rows of taps coefficients
  float* ring;       // capacity frames of channels floats in -1..1
  int64_t capacity;  // frames
  uint64_t write;    // frames ever pushed
  double read;       // fractional index of the next output frame
  double step;       // input frames per output frame at the last pull
  double smoothed_error;
  double correction;
  double fade_gain;
  int32_t started;  // set once the fill reached the start threshold
  double start_threshold_ms;
  float last[2];  // last output value per channel, before the fade
  int32_t stretching;
  double stretch_anchor;  // input frames
  double stretch_period;  // input frames
  double stretch_pos;     // input frames
  uint64_t stretch_run;   // output frames bridged since the last normal frame
  RabStats stats;
};

// rab_init statuses.
inline constexpr int32_t kRabOk = 0;
inline constexpr int32_t kRabNull = 1;
inline constexpr int32_t kRabBadChannels = 2;
inline constexpr int32_t kRabBadTaps = 3;
inline constexpr int32_t kRabBadPhases = 4;
inline constexpr int32_t kRabBadRate = 5;
inline constexpr int32_t kRabTableAlloc = 6;
inline constexpr int32_t kRabRingAlloc = 7;

void rab_config_defaults(RabConfig* config);
// Checks the configuration, builds the filter table and the zeroed ring.
// On any status but kRabOk the state must not be pushed to or pulled from.
int32_t rab_init(RabState* state, const RabConfig* config);
// Releases the table and the ring; null or already freed states are fine.
void rab_free(RabState* state);
// Buffered input in milliseconds: max(0, write - read) * 1000 / in_rate.
double rab_fill_ms(const RabState* state);
// Stores `count` interleaved frames, dropping the oldest when full.
int32_t rab_push(RabState* state, const int16_t* frames, int32_t count);
// Writes exactly `count` interleaved frames (silence when nothing is there).
int32_t rab_pull(RabState* state, int16_t* out, int32_t count);
void rab_get_stats(const RabState* state, RabStats* out);

}  // namespace velantric
