// A sampling profiler for local co-op test runs. Started once per process
// with an output path (VASK_PC_COOP_TEST_PROFILE); a sampler thread then
// interrupts the sampled thread every 250 microseconds while sampling is
// switched on, and counts where it was: an offset inside the program's own
// image, or, for code outside it, the outside location together with its
// nearest caller inside the image. The counts are written when the process
// exits.
//
// The sampled thread is the one that first switches sampling on (the thread
// running the co-op frames), which need not be the thread that started the
// profiler. Samples are taken by a signal sent to that thread: its handler
// reads the interrupted program counter and walks the stack into storage
// prepared beforehand (not while the thread is unwinding an exception); the
// sampler thread alone adds them up. Switching sampling off, and the end of
// the sampled thread, wait for a sample in flight, so no signal reaches the
// thread afterwards; after it ended, the next thread to switch sampling on
// is sampled.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vask {

// Ignored for a null path and once the profiler runs.
void profilerStart(const char* path);
// Switches sampling on or off; off at the start. Once it returns off, the
// sampled thread gets no further signal.
void profilerSample(bool on);

// What the sampler counted: offsets inside the image, and per outside
// program counter the offsets of its nearest caller inside the image (0
// when none was found).
struct ProfileCounts {
  std::unordered_map<uint64_t, uint64_t> inside;
  std::unordered_map<uint64_t, std::unordered_map<uint64_t, uint64_t>> outside;
};
// The name of an outside program counter: "<module file>!<symbol>", the
// module file alone, or "unknown".
using OutsideNamer = std::string (*)(uint64_t pc);
std::string outsideName(uint64_t pc);
// Writes the profile file; false when it cannot be opened.
bool writeProfile(const char* path, const ProfileCounts& counts, OutsideNamer name);

}  // namespace vask
