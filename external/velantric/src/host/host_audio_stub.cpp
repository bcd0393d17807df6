// The window's sound output until the audio output exists: no device is
// opened and every drained block is dropped.
#include "host/host_window.h"
#include "host/host_window_backend.h"

namespace velantric {

void host_audio_open(Backend&) {}
void host_audio_close(Backend&) {}
void host_audio_set_paused(Backend&, bool) {}

bool HostWindow::audio_stereo() const {
  return false;
}

void HostWindow::push_audio_block(const int16_t*, uint64_t, uint32_t) {}
void HostWindow::push_audio_block_stereo(const int16_t*, uint64_t, uint32_t) {}

}  // namespace velantric
