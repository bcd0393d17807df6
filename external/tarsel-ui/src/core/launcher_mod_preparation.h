// The launcher's side of committing mods before play. On Play (and while it
// is idle) the launcher asks this object what to do with the mod provider:
// commit at once on the launcher's thread, let a provider with a preparation
// step check whether anything changed, or queue the provider's commit on a
// worker thread while the launcher shows a waiting panel.
//
// Results of the decision operations: 0 nothing to do, 1 ready (play may
// start), 2 a commit job is queued or running, 3 failed (the reason is in a
// `message`).
//
// The launcher's thread calls everything. The worker runs only the job's
// commit and error operations and writes only `ok`, the job's `message` and,
// last, `done` (release order; the launcher reads it with acquire order and
// reads `ok` and `message` only after joining). While the job is busy the
// launcher makes no other provider call, so the mod catalogue, which has no
// lock, is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "core/tarsel_launcher_mod_provider.h"

namespace tarsel {

inline constexpr size_t kModMessageSize = 1024;
inline constexpr const char* kModOperationFailed = "The mod operation failed.";

// Copies at most kModMessageSize - 1 characters and a NUL.
void set_mod_message(char (&message)[kModMessageSize], const std::string& text);

struct LauncherModCommitJob {
  std::thread thread;
  std::atomic<bool> done{false};
  bool busy = false;
  bool start_pending = false;
  bool ok = false;
  int (*commit_op)(void* context, const char* rom_path) = nullptr;
  const char* (*error_op)(void* context) = nullptr;
  void* context = nullptr;
  std::string rom_path;
  char message[kModMessageSize] = {};

  // Starts the worker of a queued job; does nothing unless one is pending.
  void start();
  // When the job has finished: joins the worker, clears `busy` and returns
  // true. The launcher calls it at the top of each frame.
  bool collect();

 private:
  void run();
};

struct LauncherModPreparation {
  LauncherModCommitJob job;
  const TarselLauncherCModProvider* last_provider = nullptr;
  std::string last_path;
  uint64_t last_stamp = 0;
  bool has_state = false;
  bool launch_after = false;
  bool failed = false;
  char message[kModMessageSize] = {};
  bool close_pending = false;

  LauncherModPreparation() = default;
  LauncherModPreparation(const LauncherModPreparation&) = delete;
  LauncherModPreparation& operator=(const LauncherModPreparation&) = delete;
  // Waits for a worker that is still running.
  ~LauncherModPreparation();

  // While idle: asks a provider with a preparation step again when the
  // provider, the cartridge path or its preparation stamp changed.
  int prepare_if_changed(const TarselLauncherCModProvider* provider, bool direct,
                         const char* rom_path);
  // On Play: 1, 2 or 3.
  int launch(const TarselLauncherCModProvider* provider, bool direct, const char* rom_path);
  // Runs the provider's `prepare`: 1, 2 or 3.
  int request(const TarselLauncherCModProvider* provider, const char* rom_path, bool launch_after);
  // Loads the commit job: 2, or 3 when it cannot.
  int queue(const TarselLauncherCModProvider* provider, const char* rom_path, bool launch_after);

 private:
  void record_request(const TarselLauncherCModProvider* provider, const std::string& path,
                      uint64_t stamp);
  // A preparation callback threw: marks the request failed; 3.
  int preparation_failed(const std::string& text);
  // The provider's error text, else the generic failure text.
  void take_provider_error(const TarselLauncherCModProvider* provider);
};

}  // namespace tarsel
