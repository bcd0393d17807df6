#include "profiler.h"

#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace vask {

namespace {

constexpr int kMaxWalk = 47;
// The walk starts in the signal handler: room for its own frames and the
// signal frame before the interrupted one.
constexpr int kFrameRoom = kMaxWalk + 16;
constexpr auto kInterval = std::chrono::microseconds(250);
constexpr auto kAnswerTimeout = std::chrono::milliseconds(100);
constexpr auto kAnswerPoll = std::chrono::microseconds(10);

// One sample, written by the signal handler on the sampled thread.
struct Sample {
  uint64_t pc = 0;
  uint64_t frames[kFrameRoom] = {};
  int count = 0;
};

// The handshake between sampler and handler: the sampler asks, the handler
// takes the request, fills the sample and answers.
enum SampleState : int { kIdle = 0, kAsked = 1, kTaking = 2, kAnswered = 3 };

char g_path[4096] = {};
bool g_started = false;
std::atomic<bool> g_quit{false};
std::atomic<bool> g_on{false};
// The sampled thread. The sampler asks it for a sample only while holding
// g_targetLock with g_targetSet true, and the thread takes the lock to clear
// g_targetSet before it ends, so no signal is ever sent to a thread that is
// gone.
std::mutex g_targetLock;
pthread_t g_target{};
std::atomic<bool> g_targetSet{false};
std::atomic<int> g_state{kIdle};
Sample g_sample;
uint64_t g_imageBegin = 0;
uint64_t g_imageEnd = 0;
ProfileCounts g_counts;
std::thread g_thread;

bool inImage(uint64_t pc) {
  return pc >= g_imageBegin && pc < g_imageEnd;
}

// The program's own image: its first entry in the loader's list.
int findImage(dl_phdr_info* info, size_t, void*) {
  uint64_t begin = UINT64_MAX, end = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    begin = std::min<uint64_t>(begin, segment.p_vaddr);
    end = std::max<uint64_t>(end, segment.p_vaddr + segment.p_memsz);
  }
  if (end != 0) {
    g_imageBegin = info->dlpi_addr + begin;
    g_imageEnd = info->dlpi_addr + end;
  }
  return 1;
}

_Unwind_Reason_Code collectFrame(_Unwind_Context* context, void* arg) {
  auto* sample = static_cast<Sample*>(arg);
  int beforeInstruction = 0;
  sample->frames[sample->count++] = _Unwind_GetIPInfo(context, &beforeInstruction);
  return sample->count < kFrameRoom ? _URC_NO_REASON : _URC_END_OF_STACK;
}

uint64_t interruptedPc(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return uc->uc_mcontext.pc;
#else
  (void)uc;
  return 0;
#endif
}

// Runs on the sampled thread; touches only the prepared sample. The stack
// is walked only while the thread is not itself unwinding: the unwinder's
// state is not reentrant, and a walk started in the middle of a throw (the
// dispatch throws to leave guest code) can crash the thread. A C++ throw
// counts as uncaught from the moment it starts until a handler catches it,
// which covers every unwinder call it makes; such a sample keeps its
// program counter and no caller.
void onSample(int, siginfo_t*, void* context) {
  int asked = kAsked;
  if (!g_state.compare_exchange_strong(asked, kTaking, std::memory_order_acquire)) return;
  const int savedErrno = errno;
  g_sample.pc = interruptedPc(context);
  g_sample.count = 0;
  if (!inImage(g_sample.pc) && std::uncaught_exceptions() == 0) {
    _Unwind_Backtrace(&collectFrame, &g_sample);
  }
  errno = savedErrno;
  g_state.store(kAnswered, std::memory_order_release);
}

// The nearest caller inside the image, from the frames past the interrupted
// one; 0 when the walk did not reach the image.
uint64_t callerOffset(const Sample& sample) {
  int i = 0;
  while (i < sample.count && sample.frames[i] != sample.pc) ++i;
  for (int walked = 1; i + walked < sample.count && walked <= kMaxWalk; ++walked) {
    const uint64_t ip = sample.frames[i + walked];
    if (inImage(ip)) return ip - g_imageBegin;
  }
  return 0;
}

void count(const Sample& sample) {
  if (inImage(sample.pc)) {
    ++g_counts.inside[sample.pc - g_imageBegin];
  } else {
    ++g_counts.outside[sample.pc][callerOffset(sample)];
  }
}

// Asks the sampled thread for one sample; true when it answered.
bool takeSample() {
  g_state.store(kAsked, std::memory_order_release);
  if (pthread_kill(g_target, SIGPROF) != 0) {
    g_state.store(kIdle);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
  while (g_state.load(std::memory_order_acquire) != kAnswered) {
    int asked = kAsked;
    if (std::chrono::steady_clock::now() > deadline &&
        g_state.compare_exchange_strong(asked, kIdle)) {
      return false;
    }
    // The handler answers within microseconds: a short sleep, not a spin.
    std::this_thread::sleep_for(kAnswerPoll);
  }
  return true;
}

void sampler() {
  while (!g_quit.load()) {
    if (g_on.load()) {
      std::lock_guard<std::mutex> lock(g_targetLock);
      if (g_on.load() && g_targetSet.load()) {
        if (takeSample()) count(g_sample);
        g_state.store(kIdle);
      }
    }
    std::this_thread::sleep_for(kInterval);
  }
}

void writeAtExit() {
  g_quit.store(true);
  if (g_thread.joinable()) g_thread.join();
  writeProfile(g_path, g_counts, &outsideName);
}

}  // namespace

std::string outsideName(uint64_t pc) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(pc), &info) == 0 || info.dli_fname == nullptr) {
    return "unknown";
  }
  const char* file = info.dli_fname;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') file = p + 1;
  }
  std::string name = file;
  if (info.dli_sname != nullptr) name += std::string("!") + info.dli_sname;
  return name;
}

bool writeProfile(const char* path, const ProfileCounts& counts, OutsideNamer name) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::fputs("# offset samples, then module <name> samples for other modules\n", file);
  std::map<std::pair<std::string, uint64_t>, uint64_t> merged;
  for (const auto& [pc, callers] : counts.outside) {
    const std::string where = name(pc);
    for (const auto& [caller, samples] : callers) merged[{where, caller}] += samples;
  }
  for (const auto& [key, samples] : merged) {
    std::fprintf(file, "module %s %llx %llu\n", key.first.c_str(),
                 static_cast<unsigned long long>(key.second),
                 static_cast<unsigned long long>(samples));
  }
  for (const auto& [offset, samples] : counts.inside) {
    std::fprintf(file, "%llx %llu\n", static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(samples));
  }
  std::fclose(file);
  return true;
}

void profilerStart(const char* path) {
  if (path == nullptr || g_started) return;
  g_started = true;
  std::snprintf(g_path, sizeof g_path, "%s", path);
  dl_iterate_phdr(&findImage, nullptr);
  // The unwinder sets itself up on first use, outside the signal handler.
  Sample warm;
  _Unwind_Backtrace(&collectFrame, &warm);
  struct sigaction action {};
  action.sa_sigaction = &onSample;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPROF, &action, nullptr);
  g_thread = std::thread(&sampler);
  std::atexit(&writeAtExit);
}

namespace {

// Forgets the sampled thread when it ends: its thread-local copy is
// destroyed as the thread exits, before its stack and descriptor go.
struct TargetEnd {
  bool armed = false;
  ~TargetEnd() {
    if (!armed) return;
    std::lock_guard<std::mutex> lock(g_targetLock);
    g_on.store(false);
    g_targetSet.store(false);
  }
};
thread_local TargetEnd t_targetEnd;

}  // namespace

void profilerSample(bool on) {
  std::lock_guard<std::mutex> lock(g_targetLock);
  if (on && !g_targetSet.load()) {
    g_target = pthread_self();
    g_targetSet.store(true);
    t_targetEnd.armed = true;
  }
  g_on.store(on);
}

}  // namespace vask
