// The windowed side of a game session: opening the window with the session's
// options, the frame pacer, the view geometry that follows the window, and
// the per-frame host work — taken in place at vertical blank by the present
// hook, or by the main loop when presentation in place is off.
//
// A frame is processed exactly once: by the hook when it ran at that vertical
// blank, otherwise by the loop (loop_frame_work). Both run on the session's
// guest thread, which is also the thread that owns SDL.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "debug/save_state.h"
#include "host/host_window.h"
#include "session/frame_dump.h"
#include "session/frame_pacer.h"
#include "session/host_pump.h"
#include "session/run_options.h"
#include "session/save_flush.h"
#include "session/session_menu.h"
#include "session/session_options.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

// Session state the window side reads and updates; owned by the session.
struct WindowSessionState {
  Args& args;
  const RunOptions& options;
  gba::GbaBus& bus;
  gba::GbaPpu& ppu;
  ViewGeometry& view;
  SaveFlushState& flush;
  FrameDumpSettings& dumps;
  uint64_t& last_frame;
  int32_t& presented;
  bool& quit;
  const uint64_t& start_frame;
  // Where the window reads its controls and hotkeys (the program's folder).
  std::string config_dir;
  // What the pump step works on: the machine as save states see it, the
  // assist and menu state, and the key drivers of the developer tools.
  debug::SnapshotContext snapshot;
  SessionUiState* ui = nullptr;  // the window session keeps its own when null
  InputReplay* replay = nullptr;
  InputRecorder* recorder = nullptr;
  AssistScript* script = nullptr;
  ObserveChannel* observe = nullptr;
};

// VELANTRIC_PRESENT_IN_PLACE: on unless set and beginning with "0".
bool present_in_place_enabled(const char* value);

// The machine's side of a view change: the picture unit's margins, the
// session's current geometry and the game's widescreen callbacks. Shared by
// the window's geometry step and a headless replay's recorded views.
void apply_view_to_machine(const RunOptions& options, gba::GbaBus& bus, gba::GbaPpu& ppu,
                           ViewGeometry& view, const ViewGeometry& geometry);

class SessionReplay;

class WindowSession {
 public:
  explicit WindowSession(WindowSessionState state) : s_(state) {}
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Start-up's window path: opens the window, applies the first geometry,
  // sizes the presentation buffer and starts the pacer. False when the
  // window cannot be opened.
  bool open();
  // The host-service hook and, when enabled and `in_place_allowed`, the
  // windowed present hook.
  void install_hooks(bool in_place_allowed = true);
  // Shutdown: detaches and closes the window.
  void close();

  // The present-in-place hook: the whole frame's host work; returns quit.
  bool present_hook();
  // The same work done from the main loop for a frame the hook did not take.
  void loop_frame_work();
  // One host pump: the session's pump step (host/host_pump.h).
  void pump();
  // Pause: presents the current frame again while paused.
  void pause_loop();

  // Decorate and present the presentation buffer (or the high-resolution
  // frame) through the game's decorator.
  void decorate_and_present();
  // Follows the window with the view; true when the geometry changed.
  bool view_geometry();
  // Applies a geometry to the window, the picture unit and the buffer.
  bool apply_geometry(ViewGeometry geometry);
  // Moves the sound unit's blocks to the window's audio output (dropped
  // while fast forward is active).
  void drain_audio();
  // The session's diagnostic replay, whose frame boundaries the present
  // hook ('h') and the loop's frame work ('l') mark.
  void set_diagnostic_replay(SessionReplay* replay) { replay_ = replay; }
  // After the machine state was replaced from outside the pump (a replay
  // checkpoint): the pacer starts a fresh period and the rewind history is
  // emptied.
  void after_checkpoint_restore();
  // Fast forward held at the last pump (and allowed by the assist switch).
  bool fast_forward_active() const { return pump_ && pump_->fast_forward_active(); }
  // The present hook was installed: the frame's host work, pump included,
  // happens in place at vertical blank.
  bool presents_in_place() const { return in_place_; }
  // The pump step, once the window is open.
  HostPump* host_pump() { return pump_.get(); }

  HostWindow& window() { return window_; }
  // The in-game settings menu while the window is open.
  SessionMenu& menu() { return menu_; }
  std::vector<uint8_t>& presentation() { return presentation_; }
  // Presentation failed and ended the session.
  bool failed() const { return failed_; }

 private:
  // The picture for this frame (the latched frame, or a fresh render when
  // the geometry changed), paced and presented, then the frame dump.
  // False (nothing presented) for the frames fast forward skips.
  bool present_frame();
  // The input replay's key word for the current frame.
  void apply_input_replay();
  void finish_frame(bool presented, uint64_t loads_before);
  uint64_t state_loads() const { return pump_ ? pump_->state_loads() : 0; }
  // The co-op session, when the game asks for one this frame.
  void local_link_frame();
  void fail(const std::exception& e);
  void open_pump();
  void copy_latched_frame();
  void render_frame();
  void fill_ui_state();
  void create_menu();
  bool take_menu_view_mode(int32_t* mode);
  // Diagnostic replay steps of a frame: end the recorded frame (noting
  // whether the boundary is fresh), the frame's host pump, begin the next.
  void replay_frame_end();
  void boundary_pump();
  void replay_frame_begin(char where);
  bool player_keys_allowed() const;

  WindowSessionState s_;
  HostWindow window_;
  SessionMenu menu_;
  std::optional<FramePacer> pacer_;
  std::vector<uint8_t> presentation_;
  std::vector<uint8_t> scratch_;
  SessionUiState own_ui_;  // when the session gives none
  std::unique_ptr<HostPump> pump_;
  bool failed_ = false;
  bool in_place_ = false;
  SessionReplay* replay_ = nullptr;
  bool fresh_boundary_ = false;
};

}  // namespace velantric
