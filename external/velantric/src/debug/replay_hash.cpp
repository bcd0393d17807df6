/*
 * Reads a file in blocks through ReplayHash and turns the result into text. ExecutableIdentity
 * runs that once for its path and keeps the text, and a function-local static holds the instance
 * for the running program.
 */
#include "debug/replay_hash.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velantric::debug {

std::string replay_hash_file(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return "unknown";
  std::vector<unsigned char> block(1u << 20);
  ReplayHash hash;
  for (;;) {
    const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got == 0) break;
    hash.update(block.data(), got);
  }
  // fread returns 0 at end of file and on error alike.
  if (std::ferror(file.get())) return "unknown";
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.finish()));
  return text;
}

struct ExecutableIdentity::State {
  std::once_flag once;
  std::string text;
  std::atomic<int> attempts{0};
};

ExecutableIdentity::ExecutableIdentity(std::string path) : path_(std::move(path)), state_(new State) {}
ExecutableIdentity::~ExecutableIdentity() { delete state_; }

std::string ExecutableIdentity::get() {
  // Concurrent callers block here until the first has stored the text, so the plain string can be
  // read afterwards without a lock.
  std::call_once(state_->once, [this] {
    state_->attempts.fetch_add(1);
    state_->text = replay_hash_file(path_);
  });
  return state_->text;
}

int ExecutableIdentity::attempts() const { return state_->attempts.load(); }

}  // namespace velantric::debug

namespace velantric {

std::string diagnostic_executable_hash() {
  static debug::ExecutableIdentity cached("/proc/self/exe");
  return cached.get();
}

}  // namespace velantric
