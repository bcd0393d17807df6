// A recording sound device for the window's audio output: what is queued is
// kept as samples, the test drains the queue by hand, pause and open calls
// are recorded, and rate converters are SDL's own (they need no device)
// unless a failure is forced.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/audio_device.h"

namespace host_test {

class FakeAudioDevice : public velantric::AudioDevice {
 public:
  // Settings of the next open.
  bool fail_open = false;
  int32_t obtained_rate = 48000;  // of a pulling device
  bool fail_queue = false;
  bool fail_converter = false;  // new_converter returns null
  bool fail_put = false;        // converters refuse input

  // Recorded.
  std::string opened_name;
  bool opened_default = false;
  velantric::AudioFormat desired{};
  velantric::AudioFill fill = nullptr;
  void* user = nullptr;
  bool paused = true;
  int pause_calls = 0;
  int closes = 0;
  int live_converters = 0;
  std::vector<int16_t> queued;  // not yet played
  std::vector<int16_t> played;  // drained by the test

  bool init() override { return true; }
  uint32_t open(const char* name, const velantric::AudioFormat& want, velantric::AudioFill f,
                void* u, velantric::AudioFormat* obtained) override {
    if (fail_open) return 0;
    opened_default = name == nullptr;
    opened_name = name != nullptr ? name : "";
    desired = want;
    fill = f;
    user = u;
    paused = true;
    *obtained = want;
    if (f != nullptr) obtained->rate = obtained_rate;
    return 7;
  }
  void close(uint32_t) override { closes += 1; }
  bool queue(uint32_t, const void* data, uint32_t bytes) override {
    if (fail_queue) return false;
    const auto* s = static_cast<const int16_t*>(data);
    queued.insert(queued.end(), s, s + bytes / 2);
    return true;
  }
  uint32_t queued_bytes(uint32_t) override { return static_cast<uint32_t>(queued.size() * 2); }
  void clear_queue(uint32_t) override { queued.clear(); }
  void pause(uint32_t, bool p) override {
    paused = p;
    pause_calls += 1;
  }
  bool playing(uint32_t) override { return !paused; }
  std::string driver_name() override { return "fake"; }
  std::vector<std::string> playback_devices() override { return {"first", "second"}; }
  std::string error() override { return "forced failure"; }

  std::unique_ptr<velantric::AudioRateConverter> new_converter(int32_t channels, int32_t from,
                                                               int32_t to) override {
    if (fail_converter) return nullptr;
    auto real = velantric::sdl_audio_device().new_converter(channels, from, to);
    if (real == nullptr) return nullptr;
    return std::make_unique<Converter>(*this, std::move(real));
  }

  // The device plays everything queued.
  void drain_all() {
    played.insert(played.end(), queued.begin(), queued.end());
    queued.clear();
  }
  std::vector<int16_t> all_output() const {
    std::vector<int16_t> out = played;
    out.insert(out.end(), queued.begin(), queued.end());
    return out;
  }

 private:
  class Converter : public velantric::AudioRateConverter {
   public:
    Converter(FakeAudioDevice& owner, std::unique_ptr<velantric::AudioRateConverter> real)
        : owner_(owner), real_(std::move(real)) {
      owner_.live_converters += 1;
    }
    ~Converter() override { owner_.live_converters -= 1; }
    bool put(const void* data, int bytes) override {
      return !owner_.fail_put && real_->put(data, bytes);
    }
    bool flush() override { return real_->flush(); }
    int get(void* out, int bytes) override { return real_->get(out, bytes); }

   private:
    FakeAudioDevice& owner_;
    std::unique_ptr<velantric::AudioRateConverter> real_;
  };
};

}  // namespace host_test
