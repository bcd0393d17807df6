/*
 * Turns the touches of one frame into console key bits. The vertical-blank hook drains the hub,
 * packs the batch, the view margins and the presentation into one record, passes that to the
 * game's handler and stores the returned mask in the I/O unit. Key masks are active low
 * throughout: a set bit means released, so masks from two sources combine with AND.
 */
#include "session/session_touch.h"

#include <cstdio>
#include <cstdlib>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "host/host_window.h"
#include "host/touch_hub.h"
#include "runtime/yield.h"

namespace velantric {

namespace {

constexpr uint16_t kAllReleased = 0x03FF;

// KEYINPUT is the little-endian halfword at I/O offset 0x130: bytes 0xFE and 0x03 give 0x03FE,
// only bit 0 held.
uint16_t current_keyinput(const gba::GbaIo& io) {
  return static_cast<uint16_t>(io.regs[0x130] | (io.regs[0x131] << 8));
}

// The handler's view of this frame: the drained batch, the hub's
// presentation and the window's pad.
TouchInputFrame frame_input(const TouchPolicyState& s, const TouchHub::FrameBatch& batch,
                            const TouchPresentation& presentation, uint64_t frame) {
  TouchInputFrame in;
  in.frame = frame;
  in.keyinput = current_keyinput(s.bus.io);
  in.margin_left = s.view.margin_left;
  in.margin_right = s.view.margin_right;
  in.margin_top = s.view.margin_top;
  in.margin_bottom = s.view.margin_bottom;
  in.presentation = &presentation;
  in.px_per_mm = presentation.px_per_mm;
  // Layout pixels per view pixel: 960 over 240 gives 4.0. A presentation without a width gives 0
  // instead of dividing by zero.
  in.px_per_logical = presentation.view_w > 0 ? static_cast<float>(presentation.layout_w) /
                                                    static_cast<float>(presentation.view_w)
                                              : 0.0f;
  const HostWindow* window = s.window ? s.window() : nullptr;
  in.pad_visible = window != nullptr && window->touch_pad_visible();
  // These pointers borrow the caller's batch, so the record must not be used after that batch is
  // gone.
  in.events = batch.events.data();
  in.event_count = batch.events.size();
  in.gestures = batch.gestures.data();
  in.gesture_count = batch.gestures.size();
  in.pointers = batch.points.data();
  in.pointer_count = batch.points.size();
  return in;
}

}  // namespace

bool input_replay_active() {
  const char* path = std::getenv("VELANTRIC_INPUT_REPLAY");
  return path != nullptr && path[0] != '\0';
}

void set_default_touch_presentation(const ViewGeometry& view) {
  TouchPresentation p;
  p.view_w = static_cast<int32_t>(view.width);
  p.view_h = static_cast<int32_t>(view.height);
  p.drawable_w = p.layout_w = 4 * p.view_w;
  p.drawable_h = p.layout_h = 4 * p.view_h;
  p.layout_x = p.layout_y = 0;
  p.integer_scale = 4;
  p.margin_left = view.margin_left;
  p.margin_right = view.margin_right;
  p.margin_top = view.margin_top;
  p.margin_bottom = view.margin_bottom;
  p.px_per_mm = 16.0f;
  TouchHub::instance().set_presentation(p);
}

void run_touch_vblank(const TouchPolicyState& s, bool replay_active) {
  TouchHub& hub = TouchHub::instance();
  const uint64_t frame = s.ppu.frame_counter;
  // Drained before the replay and menu test, so touches from a skipped frame are not handed to the
  // handler later.
  const TouchHub::FrameBatch batch = hub.drain(frame, touch_clock_ms());
  uint16_t synth = kAllReleased;
  const bool menu_open = s.menu_open && s.menu_open();
  if (!replay_active && !menu_open) {
    const TouchPresentation presentation = hub.presentation();
    const TouchInputFrame in = frame_input(s, batch, presentation, frame);
    synth =
        static_cast<uint16_t>(s.options.touch_handler(&in, presentation.layout_w) & kAllReleased);
  }
  gba::GbaIo& io = s.bus.io;
  // Set on every path: when the handler is skipped this lets go of keys a touch held the frame
  // before.
  io.set_synthesized_keyinput(synth);
  KeySynthSample sample;
  sample.frame = frame;
  sample.host = io.key_physical;
  sample.synth = synth;
  // A key is down when either source holds it: 0x03FE and 0x03FD compose to 0x03FC.
  sample.composed = static_cast<uint16_t>(io.key_physical & synth & kAllReleased);
  hub.record_key_synth(sample);
}

void install_touch_policy(const TouchPolicyState& state, bool quiet) {
  if (state.options.touch_handler == nullptr) return;
  TouchHub::instance().set_claims(state.options.touch_claims);
  set_default_touch_presentation(state.view);
  const bool replay = input_replay_active();
  // The state is copied, but its options, bus, ppu and view are references, so those objects must
  // outlive the hook. The replay switch is read once, above.
  runtime_set_vblank_input_hook([state, replay] { run_touch_vblank(state, replay); });
  if (!quiet) {
    std::printf("touch_policy=ENABLED claims=0x%x%s\n", state.options.touch_claims,
                replay ? " (suspended: input replay)" : "");
  }
}

}  // namespace velantric
