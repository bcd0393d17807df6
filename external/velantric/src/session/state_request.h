// The one pending state save or load (or piece of machine work) a debug
// server thread hands to the session's main thread.
//
// Who: the observe server of a windowed session queues requests from its
// own thread (`queue_request`); the host pump step serves the pending one
// between two frames (`serve_queued_request`); the session fails waiting
// and later requests when it shuts down (`shut_down_channel`). At most one
// request is pending: the server's request lives on its waiting thread
// until the main thread marks it done.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace velantric {

// One request the observe server hands the main thread: a state save or
// load of `path`, or, when `work` is set, a piece of machine work.
struct QueuedStateRequest {
  bool save = false;
  std::string path;
  std::function<void()> work;
  bool done = false;
  bool ok = false;
  std::string error;
};

struct ObserveChannel {
  std::mutex mutex;
  bool shutting_down = false;
  QueuedStateRequest* pending = nullptr;  // lives on the waiting server thread
  std::condition_variable changed;
};

// Server side: hands the request over and waits for the main thread's
// answer. False with "another request pending" or "shutting down".
bool queue_request(ObserveChannel& channel, QueuedStateRequest& request);
// Main thread, between frames: carries out the pending request, if any.
// `save_or_load` does a state request and fills its ok and error.
void serve_queued_request(ObserveChannel& channel,
                          const std::function<void(QueuedStateRequest&)>& save_or_load);
// Main thread at shutdown: fails a waiting request and every later one.
void shut_down_channel(ObserveChannel& channel);

}  // namespace velantric
