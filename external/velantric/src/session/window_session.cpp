/*
 * Runs a windowed session: it opens the window, menu, pacer and pump, then turns each finished
 * machine frame into a presented picture. A frame arrives through the in-place present hook or
 * through the loop's frame work, and both close the replay's frame, present, drain audio, pump the
 * host, apply replayed keys and open the next frame. The last frame number keeps the hook from
 * handling a frame twice, and the shared quit flag ends the session. A view change resizes the
 * window surface, the machine's margins and the picture buffer together.
 */
#include "session/window_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "gba/digest.h"
#include "gba/env_switch.h"
#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/high_resolution_frame.h"
#include "host/controllers.h"
#include "runtime/yield.h"
#include "session/audio_drain.h"
#include "session/local_link.h"
#include "session/input_drive.h"
#include "session/runtime_rumble.h"
#include "session/session_touch.h"
#include "session/session_replay.h"
#include "session/view_geometry.h"

namespace velantric {

namespace {

bool margins_nonzero(const ViewGeometry& g) {
  return (g.margin_left | g.margin_right | g.margin_top | g.margin_bottom) != 0;
}

}  // namespace

bool present_in_place_enabled(const char* value) {
  return switch_text_or(value, true);
}

bool WindowSession::open() {
  Args& a = s_.args;
  const RunOptions& o = s_.options;
  const char* title = window_title(o);
  // A window that fails to open ends the setup here, before the rumble target or the pump has been
  // given a pointer to it.
  if (!window_.open(a.scale, static_cast<int>(s_.view.width), static_cast<int>(s_.view.height),
                    title, a.screen.empty() ? nullptr : a.screen.c_str(), a.linear_filter,
                    a.sharp_filter, a.resize_view, o.window_resizable != 0)) {
    return false;
  }
  // The controls, hotkeys and touch settings of the program's folder.
  window_.load_input_config(s_.config_dir.c_str(), o.assist_tools_default != 0,
                            o.fast_forward_default);
  window_.configure_touch(o.touch_handler != nullptr, o.touch_claims, o.touch_param,
                          a.touch_emulation);
  window_.set_touch_config_dir(s_.config_dir.c_str());
  window_.set_host_overlay(o.host_overlay);
  window_.set_view_margins(s_.view.margin_left, s_.view.margin_right, s_.view.margin_top,
                           s_.view.margin_bottom);
  set_runtime_rumble_target([this](int player, uint16_t low, uint16_t high, uint32_t ms) {
    window_.rumble(player, low, high, ms);
  });
  if (a.fullscreen != 0) window_.set_fullscreen(a.fullscreen);
  window_.set_volume(a.volume);
  window_.set_fps_readout(o.fps_readout_default != 0);
  // The order matters: the menu receives the state filled just before it, and the geometry pass
  // asks the menu for a view change and may resize the machine, so the buffer size is computed
  // only afterwards.
  fill_ui_state();
  create_menu();
  view_geometry();
  const size_t bytes = size_t{s_.ppu.width()} * s_.ppu.height() * 3;
  // Three bytes per pixel, 115200 for 240 by 160. After a view change the buffer already has this
  // size.
  if (presentation_.size() != bytes) presentation_.assign(bytes, 0);
  pacer_.emplace(kConsoleFps);
  pacer_->unpaced = a.uncapped;
  // Comes after the pacer, whose address the pump's context stores.
  open_pump();
  return true;
}

// The assist switch and fast-forward speed start from the window's input
// settings; the session gave the rest.
void WindowSession::fill_ui_state() {
  // Without a state object from the caller the session uses its own, so the pointer is valid for
  // the menu and the pump.
  if (s_.ui == nullptr) s_.ui = &own_ui_;
  s_.ui->window = &window_;
  s_.ui->assist_enabled = window_.input().assist_tools_enabled();
  s_.ui->fast_forward_speed = window_.input().fast_forward_multiplier();
}

// The menu starts on the view the session opened with.
void WindowSession::create_menu() {
  // Mode 2 is the resize-driven view, 1 a fixed view wider than 240 and 0 the plain one. A menu
  // that cannot be created is reported and the session goes on.
  const int32_t view_mode = s_.args.resize_view ? 2 : (s_.view.width > 240 ? 1 : 0);
  if (!menu_.create(window_, s_.options, view_mode, *s_.ui))
    std::fprintf(stderr, "[velantric:runtime] the settings menu could not be created\n");
}

// The context holds raw pointers into this session and lambdas that capture it, so the pump must
// not outlive either. Whether a diagnostic replay is playing is looked up at each call, so one
// attached later still counts.
void WindowSession::open_pump() {
  HostPumpContext c;
  c.window = &window_;
  c.bus = &s_.bus;
  c.ppu = &s_.ppu;
  c.args = &s_.args;
  c.options = &s_.options;
  c.snapshot = s_.snapshot;
  c.last_presented_frame = &s_.last_frame;
  c.quit = &s_.quit;
  c.pacer = &*pacer_;
  c.replay = s_.replay;
  c.recorder = s_.recorder;
  c.script = s_.script;
  c.observe = s_.observe;
  c.keys_allowed = [this] { return player_keys_allowed(); };
  c.replay_playing = [this] { return replay_ != nullptr && replay_->playing(); };
  c.flush_save = [this] {
    return write_save_file(s_.bus.save, s_.args.save_path, s_.args.quiet);
  };
  c.ui = s_.ui;
  pump_ = std::make_unique<HostPump>(std::move(c));
}

// The service hook is installed in any case; presenting in place can be refused by the caller or
// by the environment switch. Both hooks capture this session and stay until close() empties them.
void WindowSession::install_hooks(bool in_place_allowed) {
  runtime_set_host_service_hook([this] { window_.service_events(); });
  if (!in_place_allowed || !present_in_place_enabled(std::getenv("VELANTRIC_PRESENT_IN_PLACE"))) {
    return;
  }
  std::fprintf(stderr,
               "[velantric:runtime] present-in-place ON (frame-boundary resume misses eliminated "
               "structurally; VELANTRIC_PRESENT_IN_PLACE=0 to disable)\n");
  runtime_set_frame_present_hook([this] { return present_hook(); });
  in_place_ = true;
}

// Each callback that captures this session is emptied before the object it uses is closed. The
// menu goes before its window, and the pump before the pacer it points to.
void WindowSession::close() {
  runtime_set_frame_present_hook({});
  in_place_ = false;
  runtime_set_host_service_hook({});
  menu_.destroy();
  set_runtime_rumble_target({});
  window_.close();
  pump_.reset();
  pacer_.reset();
}

void WindowSession::copy_latched_frame() {
  const size_t bytes = size_t{s_.ppu.width()} * s_.ppu.height() * 3;
  presentation_.resize(bytes);
  const std::vector<uint8_t>& latched = s_.ppu.latched_picture();
  // Copies the smaller of the two sizes, so a latched picture of another view size overruns
  // neither buffer.
  std::memcpy(presentation_.data(), latched.data(), std::min(bytes, latched.size()));
}

// Draws from the registers and video memory as they stand now, where copy_latched_frame() takes a
// picture made earlier. I/O offset 0 is the display control register.
void WindowSession::render_frame() {
  const size_t bytes = size_t{s_.ppu.width()} * s_.ppu.height() * 3;
  presentation_.resize(bytes);
  gba::GbaBus& bus = s_.bus;
  s_.ppu.render(presentation_.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam,
                bus.palette);
}

bool WindowSession::present_frame() {
  // At a multiplier of 4 only frames 0, 4, 8 and so on are shown. The others return before the
  // pacer's wait, so they are not held to console speed.
  if (pump_ && pump_->fast_forward_active() &&
      s_.ppu.frame_counter % static_cast<uint64_t>(pump_->fast_forward_multiplier()) != 0) {
    return false;
  }
  const bool changed = view_geometry();
  // A geometry change has cleared the buffer, and a picture latched before it has the old size, so
  // the frame is drawn again.
  if (changed || !s_.ppu.framebuffer_latched) {
    render_frame();
  } else {
    copy_latched_frame();
  }
  if (pacer_) pacer_->wait_for_next_frame();
  decorate_and_present();
  // The dump receives the undecorated picture at view size, because decoration works on a copy.
  if (frame_dump_series_step(s_.dumps, s_.ppu.frame_counter, presentation_.data(), s_.ppu.width(),
                             s_.ppu.height())) {
    s_.quit = true;
  }
  return true;
}

void WindowSession::finish_frame(bool presented, uint64_t loads_before) {
  // A state loaded during this frame's pump left the last frame one before
  // the loaded one, so the loaded frame is presented next.
  if (state_loads() == loads_before) s_.last_frame = s_.ppu.frame_counter;
  // Frames skipped by fast forward do not count toward the frame limit.
  if (!presented) return;
  ++s_.presented;
  if (s_.args.frames_set && s_.args.frames >= 0 && s_.presented >= s_.args.frames) s_.quit = true;
}

// A presentation failure must not unwind through translated code: report it
// and end the session through its normal shutdown, which writes the save.
void WindowSession::fail(const std::exception& e) {
  std::fprintf(stderr, "[velantric:runtime] %s\n", e.what());
  failed_ = true;
  s_.quit = true;
}

bool WindowSession::present_hook() {
  // The hook can be called again for a frame already handled; without this test that frame would
  // be presented and pumped twice.
  if (s_.ppu.frame_counter == s_.last_frame) return s_.quit;
  try {
    replay_frame_end();
    const uint64_t loads = state_loads();
    const bool presented = present_frame();
    local_link_frame();
    drain_audio();
    gba::GbaSave& save = s_.bus.save;
    save_flush_policy(s_.flush, s_.ppu.frame_counter, save.dirty, save.write_count,
                      [&] { return write_save_file(save, s_.args.save_path, s_.args.quiet); });
    boundary_pump();
    pause_loop();
    // Applied after the pump and the pause loop, so the replay's value is the last one these steps
    // write before the next frame runs.
    apply_input_replay();
    replay_frame_begin('h');
    finish_frame(presented, loads);
  } catch (const std::exception& e) {
    fail(e);
  }
  return s_.quit;
}

// When the game asks for co-op, the whole two-console session runs here and
// the single-console game goes on after it. Both the present hook and the
// loop's frame work offer it, once per frame.
void WindowSession::local_link_frame() {
  const LocalLinkHooks* hooks = s_.options.local_link;
  // The driver is looked up only once the game asks for co-op, and the cartridge hash, which reads
  // the whole image, is computed only when there is a driver.
  if (hooks == nullptr || hooks->wanted == nullptr || !hooks->wanted()) return;
  const local_link::Driver driver = local_link::driver();
  if (driver == nullptr) return;
  local_link::HostWindowLink window(window_);
  FramePacer* pacer = pacer_ ? &*pacer_ : nullptr;
  const std::string rom_sha1 = gba::sha1(s_.bus.rom_data, s_.bus.rom_size).hex();
  local_link::Context context{s_.options, s_.bus,           s_.ppu,           window,
                              pacer,      s_.dumps,         s_.quit,          s_.args.save_path,
                              rom_sha1,   s_.args.rom_path, s_.args.state_dir};
  driver(context);
}

// Follows the order of present_hook(), without its save flush and pause loop. The load count is
// read before the pump so that finish_frame() can tell whether a state was loaded in between.
void WindowSession::loop_frame_work() {
  try {
    replay_frame_end();
    const uint64_t loads = state_loads();
    const bool presented = present_frame();
    // Co-op must not depend on which path took the frame.
    local_link_frame();
    drain_audio();
    boundary_pump();
    apply_input_replay();
    replay_frame_begin('l');
    finish_frame(presented, loads);
  } catch (const std::exception& e) {
    fail(e);
  }
}

void WindowSession::pump() {
  if (pump_) pump_->handle_host_pump();
}

void WindowSession::apply_input_replay() {
  if (s_.replay == nullptr || !s_.replay->active()) return;
  // A frame for which the replay has no value leaves the key register as it is.
  if (const std::optional<uint16_t> keys = s_.replay->keys_at(s_.ppu.frame_counter)) {
    s_.bus.io.set_keyinput(*keys);
  }
}

// A diagnostic replay owns the keys while it plays back; while it records,
// keys change only at a fresh frame boundary, so each frame's input record
// holds the keys that frame ran with.
bool WindowSession::player_keys_allowed() const {
  if (replay_ == nullptr) return true;
  if (replay_->playing()) return false;
  return !replay_->recording() || fresh_boundary_;
}

// Opens the boundary for key changes when a replay exists and its frame_end() returns false.
void WindowSession::replay_frame_end() {
  fresh_boundary_ = replay_ != nullptr && !replay_->frame_end();
}

// Closes the boundary after one pump, so the further pumps of pause_loop() cannot change keys in
// the middle of a recorded frame.
void WindowSession::boundary_pump() {
  pump();
  fresh_boundary_ = false;
}

// `where` names the path that took the frame: 'h' for the present hook, 'l' for the loop.
void WindowSession::replay_frame_begin(char where) {
  if (replay_ != nullptr) replay_->frame_begin(where, s_.quit);
}

// After a restore the old pacing no longer applies, and the rewind points belong to the run that
// was left.
void WindowSession::after_checkpoint_restore() {
  if (pacer_) pacer_->reset();
  if (pump_) pump_->forget_rewind_history();
}

void WindowSession::pause_loop() {
  if (!pump_ || !pump_->paused()) return;
  // Pumping goes on so that the input ending the pause is seen, and the same picture is presented
  // again, at most about 100 times a second.
  while (window_.is_open() && pump_->paused() && !s_.quit) {
    pump();
    decorate_and_present();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Restarts the pacing so that the time spent paused is not taken for late frames.
  if (pacer_ && !s_.quit) pacer_->reset();
}

void WindowSession::decorate_and_present() {
  gba::GbaPpu& ppu = s_.ppu;
  const RunOptions& o = s_.options;
  ppu.set_internal_resolution(static_cast<uint32_t>(std::max(s_.args.internal_resolution, 1)),
                              o.hd_affine_policy);
  uint8_t* pixels = presentation_.data();
  uint32_t width = ppu.width();
  uint32_t height = ppu.height();
  int32_t scale = 1;
  const gba::GbaHighResolutionFrame* hd = ppu.high_resolution_frame.get();
  // The high-resolution picture is used only when one is latched and valid; otherwise the
  // view-size buffer is shown at scale 1.
  if (hd != nullptr && hd->latched_frame() != nullptr && hd->latched_valid()) {
    // The cast only lets one pointer serve both sources; this function writes to the scratch copy
    // alone.
    pixels = const_cast<uint8_t*>(hd->latched_frame());
    scale = static_cast<int32_t>(hd->scale());
    width = hd->scale() * hd->width();
    height = hd->scale() * hd->height();
  }
  if (o.present_decorate != nullptr &&
      (o.present_decorate_active == nullptr || o.present_decorate_active())) {
    // Decoration works on a copy because pause_loop() presents the same picture repeatedly, and
    // drawing into the source would add a new layer each time. A null activity callback counts as
    // active.
    const size_t bytes = size_t{width} * height * 3;
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    std::memcpy(scratch_.data(), pixels, bytes);
    PresentFrame frame;
    frame.bus = &s_.bus;
    frame.console = -1;
    frame.pixels = scratch_.data();
    // Counted in pixels, not bytes. The margins below are in view pixels, while width and height
    // are already multiplied by the scale.
    frame.stride = width;
    frame.width = width;
    frame.height = height;
    frame.scale = scale;
    frame.margin_left = static_cast<int32_t>(s_.view.margin_left);
    frame.margin_top = static_cast<int32_t>(s_.view.margin_top);
    o.present_decorate(&frame);
    pixels = scratch_.data();
  }
  if (scale < 2) {
    window_.present(pixels);
  } else {
    window_.present(pixels, width, height);
  }
}

// A view mode the menu chose: the adaptive mode hands the view to the
// window's size; the others are fixed geometries. True when `mode` is a
// fixed one to apply now.
bool WindowSession::take_menu_view_mode(int32_t* mode) {
  if (!window_.is_open() || !menu_.take_view_mode_change(mode)) return false;
  const bool resize_driven = *mode == 2;
  s_.args.resize_view = resize_driven;
  window_.set_resize_driven_view(resize_driven);
  return !resize_driven;
}

// Returns true only when the view's size changed. A fixed mode just chosen in the menu comes
// first, then the game's hint, then the window's size; without resize-driven view the last two
// leave the size alone.
bool WindowSession::view_geometry() {
  int32_t mode = 0;
  if (take_menu_view_mode(&mode))
    return apply_geometry(fixed_view_geometry(mode, effective_max_view_width(s_.options)));
  if (!window_.is_open()) return false;
  const RunOptions& o = s_.options;
  uint8_t hint[2] = {0, 0};
  if (o.presentation_hint != nullptr) o.presentation_hint(hint);
  // Done before the resize test, so the anchor follows the game's hint in fixed views too.
  window_.set_presentation_anchor_top(hint[1] != 0);
  if (!s_.args.resize_view) return false;
  int w = 0;
  int h = 0;
  if (!window_.drawable_size(&w, &h)) return false;
  if (hint[0] == 1) return apply_geometry(centred_geometry(240, 160));
  ResizeViewInputs in;
  in.drawable_w = w;
  in.drawable_h = h;
  in.density = s_.args.view_density;
  in.zoom = s_.args.view_zoom;
  in.density_factor = effective_view_density_factor(o);
  in.px_per_mm = window_.px_per_mm();
  in.resize_max_view_width = o.resize_max_view_width;
  in.view_height = effective_view_height(o);
  ViewGeometry g = resize_view_geometry(in);
  // The game may adjust the result knowing the drawable's size; apply_geometry() asks it again
  // with 0 by 0.
  if (o.view_margins != nullptr) o.view_margins(&g, w, h);
  const bool changed = apply_geometry(g);
  if (changed && !s_.args.quiet) {
    std::printf(
        "[velantric:runtime] resize-driven view: drawable=%dx%d logical=%ux%u margins=%u/%u\n", w,
        h, g.width, g.height, g.margin_left, g.margin_right);
  }
  return changed;
}

bool WindowSession::apply_geometry(ViewGeometry g) {
  const RunOptions& o = s_.options;
  if (o.view_margins != nullptr) o.view_margins(&g, 0, 0);
  if (g.width == s_.ppu.width() && g.height == s_.ppu.height()) return false;
  if (window_.is_open()) {
    // The window goes first: if it refuses the size, the machine, the stored view and the buffer
    // still agree on the old one.
    if (!window_.set_surface_size(static_cast<int>(g.width), static_cast<int>(g.height))) {
      return false;
    }
    window_.set_view_margins(g.margin_left, g.margin_right, g.margin_top, g.margin_bottom);
  }
  apply_view_to_machine(o, s_.bus, s_.ppu, s_.view, g);
  if (o.touch_handler != nullptr && !window_.is_open()) set_default_touch_presentation(g);
  s_.args.view_width = static_cast<int32_t>(g.width);
  // Cleared as well as resized; the true result makes present_frame() draw the picture again.
  presentation_.assign(size_t{g.width} * g.height * 3, 0);
  return true;
}

void apply_view_to_machine(const RunOptions& o, gba::GbaBus& bus, gba::GbaPpu& ppu,
                           ViewGeometry& view, const ViewGeometry& g) {
  ppu.set_view_margins(g.margin_left, g.margin_right, g.margin_top, g.margin_bottom);
  // Must be worked out before `view` is overwritten, as it compares old margins with new. The init
  // callback runs on each change from no margins to some, so also when a wide view returns after a
  // plain one.
  const bool first_margins = !margins_nonzero(view) && margins_nonzero(g);
  view = g;
  if (first_margins && o.widescreen_init != nullptr) {
    o.widescreen_init(g.margin_left, g.margin_right);
  }
  // Called at once, so the game learns the new margins as part of the change.
  if (o.widescreen_frame != nullptr) {
    const ExtendedViewFrameInfo info = extended_view_frame_info(ppu.frame_counter, g, bus.io.regs);
    o.widescreen_frame(&info);
  }
}

void WindowSession::drain_audio() {
  velantric::drain_audio(s_.bus.audio, window_.audio(), fast_forward_active());
}

}  // namespace velantric
