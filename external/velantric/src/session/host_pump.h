// The session's pump step: once per host pump of a windowed session it
// turns what the window reports (HostInput) and what the in-game menu and
// the assist script queued into actions on the session — the guest's keys
// and motion sensor, save-state slots, the rewind history, fast forward,
// pause, window and volume hotkeys, the solar sensor override, the bug
// report, suspend files when the system backgrounds or ends the program,
// and the state saves and loads the observe server queues.
//
// The present hook runs it at every presented frame, the main loop when
// presentation in place is off (there also every 512 iterations inside a
// frame). Main thread only; the observe server's requests cross over
// through ObserveChannel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "debug/save_state.h"
#include "host/host_input.h"
#include "session/session_states.h"
#include "session/session_ui_state.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

class AssistScript;
class FramePacer;
class HostWindow;
class InputRecorder;
class InputReplay;
struct Args;
struct RunOptions;

// ---- Solar override ---------------------------------------------------------

// The nine light levels the SolarBrighter and SolarDimmer keys step through.
inline constexpr std::array<uint32_t, 9> kSolarSteps = {0, 8, 16, 24, 31, 63, 95, 127, 159};
// The chosen level (0..8), or -1 while the game's provider answers.
extern int32_t g_solar_override_step;
// The game's light level source (RunOptions::solar_provider), or null.
extern uint32_t (*g_solar_game_provider)();
// The level the session reports to the cartridge's light sensor: the
// override's, else the game provider's, else 0 (dark); low byte only.
int32_t session_solar_brightness();

// ---- The pump step ----------------------------------------------------------

struct HostPumpContext {
  HostWindow* window = nullptr;
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  Args* args = nullptr;
  const RunOptions* options = nullptr;
  SessionUiState* ui = nullptr;
  debug::SnapshotContext snapshot;  // frames points at the picture unit's count
  uint64_t* last_presented_frame = nullptr;
  bool* quit = nullptr;
  FramePacer* pacer = nullptr;                   // may be null
  InputReplay* replay = nullptr;                 // may be null
  InputRecorder* recorder = nullptr;             // may be null
  AssistScript* script = nullptr;                // may be null
  ObserveChannel* observe = nullptr;        // may be null
  std::function<int()> flush_save;               // writes the save file now
  // The diagnostic replay's say (both may be empty): whether the player's
  // keys may reach the machine now (not while it plays back, and while it
  // records only at a fresh frame boundary), and whether it plays back
  // (then the light sensor keys, state loads and rewind are ignored too).
  std::function<bool()> keys_allowed;
  std::function<bool()> replay_playing;
  // Where the pump's HostInput comes from; the window's pump when empty.
  std::function<HostInput()> input_source;
};

class HostPump {
 public:
  explicit HostPump(HostPumpContext context);

  // The whole step (does nothing without a window).
  void handle_host_pump();

  bool paused() const { return paused_; }
  bool fast_forward_active() const { return fast_forward_active_; }
  int32_t fast_forward_multiplier() const { return fast_forward_multiplier_; }
  // The terminating event wrote the suspend state in this run.
  bool terminate_wrote_state() const { return terminate_wrote_state_; }
  const RewindHistory& rewind_history() const { return rewind_; }
  // Another part of the session replaced the machine state: the rewind
  // history no longer leads up to it.
  void forget_rewind_history() { rewind_.clear(frame()); }
  // States loaded so far (slots, rewind steps, queued loads).
  uint64_t state_loads() const { return state_loads_; }

  std::string slot_path(int slot) const;

 private:
  void queued_state_request();
  void apply_keys(const HostInput& in);
  void background(const HostInput& in);
  void solar(const HostInput& in);
  void window_hotkeys(const HostInput& in);
  void save_slot(int slot);
  void load_slot(int slot);
  void rewind_step();
  // After a load the guest resumes from the loaded frame.
  void resume_after_load();
  bool assist_allowed() const { return c_.ui->assist_allowed(); }
  uint64_t frame() const;
  bool replay_playing() const;

  HostPumpContext c_;
  RewindHistory rewind_;
  bool paused_ = false;
  bool fast_forward_active_ = false;
  int32_t fast_forward_multiplier_ = 4;
  bool terminate_wrote_state_ = false;
  uint64_t state_loads_ = 0;
  OccurrenceReport marker_failures_;
};

}  // namespace velantric
