// The launcher's decision whether and how to commit mods before play; see
// launcher_mod_preparation.h.
#include "core/launcher_mod_preparation.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>

namespace tarsel {
namespace {

constexpr const char* kPreparationRaised = "The mod preparation callback raised an exception.";
constexpr const char* kOperationRaised = "The mod operation raised an exception.";

// The error operation's text when it has one, else the generic failure text.
std::string error_text(const char* (*error_op)(void*), void* context) {
  // A null `error_op` counts as no text. The text is copied into a std::string at once, so the
  // result no longer depends on the provider's buffer.
  const char* text = error_op != nullptr ? error_op(context) : nullptr;
  return text != nullptr && text[0] != '\0' ? std::string(text) : std::string(kModOperationFailed);
}

std::string exception_text(const std::exception& e) {
  const char* text = e.what();
  return text != nullptr && text[0] != '\0' ? std::string(text) : std::string(kModOperationFailed);
}

// Runs a provider callback; when it throws, false with the exception's text,
// or `raised` for an exception of another kind.
template <typename Call>
bool guarded(Call call, std::string& failure, const char* raised = kPreparationRaised) {
  // `failure` is written only when the call throws, so callers may pass a string that already
  // holds a result.
  try {
    call();
    return true;
  } catch (const std::exception& e) {
    failure = exception_text(e);
  } catch (...) {
    failure = raised;
  }
  return false;
}

}  // namespace

void set_mod_message(char (&message)[kModMessageSize], const std::string& text) {
  // One byte is kept for the NUL: a text of 2000 bytes gives length 1023, and the NUL goes to
  // index 1023.
  const size_t length = std::min(text.size(), kModMessageSize - 1);
  std::memcpy(message, text.data(), length);
  message[length] = '\0';
}

void LauncherModCommitJob::start() {
  // The flag is cleared before the thread is made, so a second call returns here instead of
  // assigning to a joinable std::thread, which would terminate the program.
  if (!start_pending) return;
  start_pending = false;
  try {
    thread = std::thread(&LauncherModCommitJob::run, this);
  } catch (const std::system_error& e) {
    // No worker exists here, so the job is finished by hand: `done` lets collect() report it like
    // any other failed job.
    set_mod_message(message, exception_text(e));
    ok = false;
    done.store(true, std::memory_order_release);
  }
}

bool LauncherModCommitJob::collect() {
  // `done` stays true until the next queue(), so it is `busy` that makes collect() return true
  // once per job.
  if (!busy || !done.load(std::memory_order_acquire)) return false;
  // The thread is not joinable when start() failed to create it.
  if (thread.joinable()) thread.join();
  busy = false;
  return true;
}

void LauncherModCommitJob::run() {
  bool succeeded = false;
  std::string text;
  // Both callbacks run under one guard. If either throws, `succeeded` is still false and `text`
  // holds the exception's text.
  guarded(
      [&] {
        succeeded = commit_op(context, rom_path.c_str()) != 0;
        if (!succeeded) text = error_text(error_op, context);
      },
      text, kOperationRaised);
  ok = succeeded;
  if (!succeeded) set_mod_message(message, text);
  // This must stay the last write: the release store publishes `ok` and `message` to the
  // launcher's acquire load.
  done.store(true, std::memory_order_release);
}

LauncherModPreparation::~LauncherModPreparation() {
  // Destroying a joinable std::thread terminates the program, so an uncollected job is waited for.
  if (job.thread.joinable()) job.thread.join();
}

void LauncherModPreparation::record_request(const TarselLauncherCModProvider* provider,
                                            const std::string& path, uint64_t stamp) {
  last_path = path;
  last_provider = provider;
  last_stamp = stamp;
  has_state = true;
  // This clears `failed`, so preparation_failed() has to come after record_request() for the mark
  // to stick.
  failed = false;
}

int LauncherModPreparation::preparation_failed(const std::string& text) {
  failed = true;
  set_mod_message(message, text);
  return 3;
}

void LauncherModPreparation::take_provider_error(const TarselLauncherCModProvider* provider) {
  set_mod_message(message, error_text(provider->error, provider->context));
}

int LauncherModPreparation::prepare_if_changed(const TarselLauncherCModProvider* provider,
                                               bool direct, const char* rom_path) {
  // `job.busy` is tested before any callback, because the worker may be using the same provider.
  if (provider == nullptr || direct || job.busy || provider->has_preparation == 0 ||
      provider->commit == nullptr || provider->prepare == nullptr ||
      provider->preparation_stamp == nullptr || rom_path == nullptr || rom_path[0] == '\0') {
    return 0;
  }
  const bool same_request = has_state && last_provider == provider && last_path == rom_path;
  // A request whose callback threw is not repeated on every idle call; another provider or path,
  // or launch(), tries again.
  if (failed && same_request) return 0;
  uint64_t stamp = 0;
  std::string failure;
  if (!guarded([&] { stamp = provider->preparation_stamp(provider->context); }, failure)) {
    record_request(provider, rom_path, 0);
    return preparation_failed(failure);
  }
  // With stamp 5 recorded, a provider still answering 5 ends here; an answer of 6 goes on to
  // `prepare`.
  if (same_request && last_stamp == stamp) return 0;
  // Recorded before `prepare` runs, so an error it reports is not asked for again until the stamp
  // changes.
  record_request(provider, rom_path, stamp);
  return request(provider, rom_path, false);
}

int LauncherModPreparation::launch(const TarselLauncherCModProvider* provider, bool direct,
                                   const char* rom_path) {
  if (job.busy) return 2;
  failed = false;
  message[0] = '\0';
  if (provider == nullptr || provider->commit == nullptr) return 1;
  const std::string path = rom_path != nullptr ? rom_path : "";
  // Without a preparation step the commit runs right here and blocks the caller until it returns.
  if (direct || provider->has_preparation == 0) {
    if (provider->commit(provider->context, path.c_str()) != 0) return 1;
    take_provider_error(provider);
    return 3;
  }
  // Without both callbacks nothing can be checked first, so the commit always goes to the worker.
  if (provider->prepare == nullptr || provider->preparation_stamp == nullptr) {
    return queue(provider, rom_path, true);
  }
  uint64_t stamp = 0;
  std::string failure;
  if (!guarded([&] { stamp = provider->preparation_stamp(provider->context); }, failure)) {
    return preparation_failed(failure);
  }
  record_request(provider, path, stamp);
  return request(provider, path.c_str(), true);
}

int LauncherModPreparation::request(const TarselLauncherCModProvider* provider,
                                    const char* rom_path, bool launch_after_commit) {
  message[0] = '\0';
  int result = 0;
  std::string failure;
  if (!guarded([&] { result = provider->prepare(provider->context, rom_path); }, failure)) {
    return preparation_failed(failure);
  }
  // A `prepare` result of 0 asks for a commit, 1 means nothing is left to commit, and any other
  // value is an error.
  if (result == 0) return queue(provider, rom_path, launch_after_commit);
  if (result == 1) return 1;
  take_provider_error(provider);
  return 3;
}

int LauncherModPreparation::queue(const TarselLauncherCModProvider* provider, const char* rom_path,
                                  bool launch_after_commit) {
  launch_after = launch_after_commit;
  if (provider == nullptr || provider->commit == nullptr || job.busy) return 3;
  job.commit_op = provider->commit;
  // The callbacks and the path are copied, so the worker reads neither the provider struct nor the
  // caller's string. `context` is only a pointer and must outlive the job.
  job.error_op = provider->error;
  job.context = provider->context;
  job.rom_path = rom_path != nullptr ? rom_path : "";
  job.message[0] = '\0';
  job.ok = false;
  // Relaxed order is enough because no worker runs yet; creating the thread in start() makes these
  // writes visible to it.
  job.done.store(false, std::memory_order_relaxed);
  job.busy = true;
  job.start_pending = true;
  return 2;
}

}  // namespace tarsel
