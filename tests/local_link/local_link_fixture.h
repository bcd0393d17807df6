// The local-link tests' fixture: a folder per test and, for the co-op
// session's driver, a main machine holding the link_cable cartridge (with
// the open BIOS), a fake window that records what the session does with it,
// and game hooks scripted per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../idle/spin_machine.h"  // load_file
#include "../sched/sched_rig.h"
#include "gba/digest.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "guest_paths.h"
#include "host/host_overlay.h"
#include "link/local_link_session.h"
#include "session/frame_dump.h"
#include "session/run_options.h"
#include "session_test_util.h"

namespace local_link_test {

namespace fs = std::filesystem;
using velantric::LocalLinkFrame;
namespace ll = velantric::local_link;

constexpr size_t kSram = 32768;

// The overlay the fake window draws through: what the caption drew.
struct RecordingOverlay final : velantric::HostOverlay {
  struct Rect {
    float x, y, w, h, rounding;
    velantric::OverlayColor color;
  };
  struct Text {
    float x, y, size;
    velantric::OverlayColor color;
    std::string text;
  };
  std::vector<Rect> rects;
  std::vector<Text> texts;

  int drawable_width() const override { return 720; }
  int drawable_height() const override { return 480; }
  velantric::PresentationLayout game_rect() const override { return {}; }
  int view_width() const override { return 240; }
  int view_height() const override { return 160; }
  float drawable_px_per_mm() const override { return 4; }
  velantric::OverlayInsets safe_insets() const override { return {}; }
  uint32_t host_ms() const override { return 0; }
  void to_drawable(float, float, velantric::OverlaySpace, float*, float*) const override {}
  void line(float, float, float, float, float, velantric::OverlayColor,
            velantric::OverlaySpace) override {}
  void polyline(const velantric::OverlayPoint*, size_t, float, velantric::OverlayColor,
                velantric::OverlaySpace) override {}
  void fill_rect(float x, float y, float w, float h, float rounding, velantric::OverlayColor color,
                 velantric::OverlaySpace) override {
    rects.push_back({x, y, w, h, rounding, color});
  }
  void stroke_rect(float, float, float, float, float, float, velantric::OverlayColor,
                   velantric::OverlaySpace) override {}
  void fill_circle(float, float, float, velantric::OverlayColor, velantric::OverlaySpace) override {
  }
  void stroke_circle(float, float, float, float, velantric::OverlayColor,
                     velantric::OverlaySpace) override {}
  void arc(float, float, float, float, float, float, velantric::OverlayColor,
           velantric::OverlaySpace) override {}
  bool text_supported() const override { return true; }
  void text(float x, float y, float size, velantric::OverlayColor color, const char* utf8,
            velantric::OverlayAlign, velantric::OverlaySpace) override {
    texts.push_back({x, y, size, color, utf8});
  }
  // Ten pixels per character at any size.
  float text_width(const char* utf8, float, velantric::OverlaySpace) const override {
    return 10.0f * static_cast<float>(std::string(utf8).size());
  }
};

// Records what the session does with the window; presents draw the
// installed overlay, as the real window does.
struct FakeWindow final : ll::Window {
  struct Present {
    std::vector<uint8_t> rgb;
    unsigned width, height;
  };
  bool open = true;
  int pumps = 0;
  int quit_at_pump = -1;
  uint64_t audio_frames = 0;
  std::vector<std::pair<int, int>> surfaces;
  std::vector<Present> presents;
  void (*overlay)(velantric::HostOverlay*) = nullptr;
  RecordingOverlay last_overlay;

  bool is_open() const override { return open; }
  // Slot keys pressed at a pump: save slot (Shift+F<n>), load slot (F<n>).
  std::map<int, int> save_at, load_at;
  velantric::HostInput pump() override {
    velantric::HostInput in;
    if (save_at.count(pumps) != 0) in.save_slot = save_at[pumps];
    if (load_at.count(pumps) != 0) in.load_slot = load_at[pumps];
    in.quit = pumps++ == quit_at_pump;
    return in;
  }
  uint16_t player_two_buttons() const override { return 0x0001; }
  void set_host_overlay(void (*o)(velantric::HostOverlay*)) override { overlay = o; }
  bool set_surface_size(int w, int h) override {
    surfaces.emplace_back(w, h);
    return true;
  }
  void set_view_margins(unsigned, unsigned, unsigned, unsigned) override {}
  void fit_window_to_surface() override {}
  void present(const uint8_t* rgb, unsigned w, unsigned h) override {
    presents.push_back({std::vector<uint8_t>(rgb, rgb + size_t{w} * h * 3), w, h});
    last_overlay = RecordingOverlay{};
    if (overlay != nullptr) overlay(&last_overlay);
  }
  void push_audio_block_stereo(const int16_t*, uint64_t frames, uint32_t) override {
    audio_frames += frames;
  }
};

// The game's side, scripted per test: which frames are hidden or show both
// consoles, a caption, when it ends, and what it saw.
struct Script {
  int frames = 3;  // `frame` returns false on this call
  int hidden_until = 0;
  int both_from = 1000;
  const char* caption = nullptr;
  int calls = 0;
  bool finished = false;
  std::vector<uint8_t> partner_start;  // console 1's save at its first frame
};
inline Script g_script;

inline bool script_frame(LocalLinkFrame* f) {
  Script& s = g_script;
  const int n = s.calls++;
  EXPECT_EQ(f->frame, static_cast<uint64_t>(n));
  if (n == 0) s.partner_start = f->machines[1]->bus.save.contents();
  if (n >= s.frames) return false;
  f->hidden = n < s.hidden_until;
  f->state = n >= s.both_from ? 2 : 1;
  f->caption = s.caption;
  // Each console marks its save with the frame count.
  f->machines[0]->bus.save.sram[100] = static_cast<uint8_t>(0x40 + n);
  f->machines[1]->bus.save.sram[101] = static_cast<uint8_t>(0x80 + n);
  return true;
}
inline void script_finished() {
  g_script.finished = true;
}
inline bool keeps_partner_save() {
  return true;
}

// Every local-link test gets its own folder; the co-op tests also get a
// main machine, a fake window and the scripted game hooks.
class LocalLink : public ::testing::Test {
 protected:
  fs::path dir;
  std::vector<uint8_t> rom;
  gba::GbaBios bios;
  gba::Machine console{&bios};
  gba::GbaBus& bus = console.bus();
  gba::GbaPpu& ppu = console.ppu();
  FakeWindow window;
  velantric::FrameDumpSettings dumps;
  velantric::LocalLinkHooks hooks;
  velantric::RunOptions options;
  bool quit = false;
  std::string save_path;

  void SetUp() override {
    sched_test::reset_runtime_state();
    dir = fs::temp_directory_path() /
          ("vask_local_link_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
           "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    g_script = Script{};
    hooks.frame = script_frame;
    hooks.finished = script_finished;
    options.local_link = &hooks;
  }
  void TearDown() override {
    sched_test::reset_runtime_state();
    fs::remove_all(dir);
  }

  // The main machine holds the link_cable cartridge with SRAM of `fill`.
  bool load_cartridge(uint8_t fill) {
    rom = idle_test::load_file(velantric::guestkit::guest_cart_path("link_cable"));
    std::string error;
    if (rom.empty() || !bios.load_from_file(velantric::guestkit::guest_bios_path(), "", &error)) {
      ADD_FAILURE() << "cartridge or BIOS missing " << error;
      return false;
    }
    bus.set_rom(rom.data(), rom.size());
    bus.save.configure_sram(kSram);
    std::fill(bus.save.sram.begin(), bus.save.sram.end(), fill);
    return true;
  }

  void run() {
    ll::Context context{options,
                        bus,
                        ppu,
                        window,
                        nullptr,
                        dumps,
                        quit,
                        save_path,
                        gba::sha1(rom.data(), rom.size()).hex(),
                        (dir / "link_cable.gba").string(),
                        (dir / "states").string()};
    velantric::local_link_session(context);
  }

  std::string run_captured() {
    ::testing::internal::CaptureStderr();
    run();
    return ::testing::internal::GetCapturedStderr();
  }

  static void write(const fs::path& p, size_t size, uint8_t fill) {
    session_test::write_bytes(p, std::vector<uint8_t>(size, fill));
  }
  static std::vector<uint8_t> read(const fs::path& p) { return session_test::read_bytes(p); }
};

}  // namespace local_link_test
