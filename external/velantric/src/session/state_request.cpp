/*
 * Passes one request at a time between two threads under a single mutex: the requester parks a
 * pointer and sleeps until the main thread has run the work or the channel shuts down.
 */
#include "session/state_request.h"

#include <cstdio>

namespace velantric {

using Lock = std::unique_lock<std::mutex>;

bool queue_request(ObserveChannel& channel, QueuedStateRequest& request) {
  Lock lock(channel.mutex);
  request.done = false;
  if (channel.shutting_down) {
    request.error = "shutting down";
    return false;
  }
  if (channel.pending != nullptr) {
    request.error = "another request pending";
    return false;
  }
  channel.pending = &request;
  channel.changed.wait(lock, [&] { return request.done || channel.shutting_down; });
  if (!request.done) {
    // Withdrawn before returning, since the request may die with the caller. A request already
    // done keeps its result even if shutdown has begun.
    channel.pending = nullptr;
    request.error = "shutting down";
    return false;
  }
  return request.ok;
}

void serve_queued_request(ObserveChannel& channel,
                          const std::function<void(QueuedStateRequest&)>& save_or_load) {
  // Held while the work runs, so the work must not use this channel itself: the mutex is not
  // recursive.
  Lock lock(channel.mutex);
  QueuedStateRequest* request = channel.pending;
  if (request == nullptr) return;
  if (request->work) {
    request->work();
    request->ok = true;
  } else {
    save_or_load(*request);
    std::printf("observer_savestate_%s path=\"%s\" ok=%d\n", request->save ? "saved" : "loaded",
                request->path.c_str(), request->ok ? 1 : 0);
    std::fflush(stdout);
  }
  request->done = true;
  channel.pending = nullptr;
  channel.changed.notify_all();
}

void shut_down_channel(ObserveChannel& channel) {
  Lock lock(channel.mutex);
  channel.shutting_down = true;
  channel.changed.notify_all();
}

}  // namespace velantric
