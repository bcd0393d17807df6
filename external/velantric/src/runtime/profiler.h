// Two diagnostics for natively running guest code. The sampling profiler
// reads the guest PC from a background thread every 250 microseconds and
// reports the hottest addresses; the hang report dumps the machine state of
// a guest that has stopped making progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velantric {

extern std::atomic<bool> g_sampling;
extern std::thread g_sampler;

// Starts the sampler thread once per process when VELANTRIC_SAMPLE is set.
void start_sampler();
// Body of the sampler thread.
void sampler_loop();
// Prints the histogram report on standard error (label null: "dump").
void dump_sample_hist(const char* label);
// The report text for a set of (pc, samples) pairs; the order of the pairs
// does not matter.
std::string format_sample_hist(const char* label, std::vector<std::pair<uint32_t, uint64_t>> pairs);
// Stops the sampler thread and prints the exit report (what the at-exit
// handler does).
void stop_sampler();

// Parses VELANTRIC_SAMPLE_LIVE_SECONDS: 0 means no live reports.
long long sampler_live_seconds(const char* text);

// Writes the hang report on standard error and into hang_dump.log,
// hang_fp_tail.csv and hang_trace.csv in the current directory.
void dump_hang_state(const char* reason);

}  // namespace velantric
