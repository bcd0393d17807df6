// The running session's side of diagnostic replays: the sixteen host
// callbacks through which the recorder reaches the machine (checkpoints,
// timing, fingerprint regions, save memory, frame input, self-heal module
// sets), the choice between recording, playback and neither, the frame
// boundary calls the present hooks and the main loop make, and how a
// playback's outcome becomes the exit code. The session owns one
// SessionReplay for its whole run; it stays idle unless a recording or a
// playback starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "debug/diagnostic_replay.h"
#include "debug/save_state.h"
#include "session/run_options.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace velantric {

// What the host callbacks reach in the session. All of it lives until the
// session ends; the callbacks run on the session's thread only.
struct SessionReplayMachine {
  gba::GbaBus* bus = nullptr;
  gba::GbaPpu* ppu = nullptr;
  // The session's save-state context (machine, cartridge digest, counters).
  std::function<debug::SnapshotContext()> snapshot;
  // The session's steps after a checkpoint was restored: the post-load
  // steps without the mod audio reset, the pacer and rewind resets.
  std::function<void()> after_checkpoint_load;
  // The view geometry the session shows now, and the session's own
  // view-geometry step that applies a recorded one.
  std::function<ViewGeometry()> view;
  std::function<void(const ViewGeometry&)> apply_view;
};

// The sixteen callbacks over `machine`.
DiagnosticReplayHost session_replay_host(const SessionReplayMachine& machine);

// The recorded frame input: keys as the guest reads them, the sensors, the
// clock's distance from its base, and the view. `input` keeps its clock
// field when the cartridge has no clock.
void capture_frame_input(const gba::GbaBus& bus, const ViewGeometry& view,
                         DiagnosticFrameInput& input);
// Sets the keys, sensors and clock of a recorded frame (not the view).
void inject_frame_input(gba::GbaBus& bus, const DiagnosticFrameInput& input);

// What decides between recording, playback and neither.
struct SessionReplayRequest {
  std::string playback_path;      // --replay-diagnostic
  bool window = false;            // a windowed session
  bool present_in_place = false;  // VELANTRIC_PRESENT_IN_PLACE not "0..."
  bool headless_debug = false;    // --tcp with a port of 1 or more
  bool setting = false;       // config.ini's [Diagnostics] replay_capture (or the game's default)
  int mod_choice = -1;        // the mods' choice: -1 none, 0 off, 1 on
  const char* env = nullptr;  // VELANTRIC_DIAGNOSTICS
  bool cheats_active = false;
};

class SessionReplay {
 public:
  // Starts a playback or a recording as `request` asks, with the settings
  // `config` makes (called only then: it hashes the program file). False
  // when the session must end with exit code 2 (a refused playback); a
  // recording that cannot start only prints why.
  bool start(const SessionReplayRequest& request,
             const std::function<DiagnosticReplayConfig()>& config,
             const DiagnosticReplayHost& host);

  // The frame boundary: frame_end answers whether this boundary repeats the
  // previous one and ends the recorded frame; frame_begin starts the next
  // and sets `quit` once a playback has finished or failed.
  bool frame_end();
  void frame_begin(char where, bool& quit);

  // End of session: shuts the recorder down and gives the exit code, 3 for
  // a diverged playback, kDamagedRecording for a recording that is damaged
  // (its message names the file), 4 (with its message) for one that stopped
  // early, else `code`.
  int finish(int code);
  static constexpr int kDamagedRecording = 5;

  bool recording() const { return replay_.recording; }
  bool playing() const { return replay_.playing; }
  DiagnosticReplay& replay() { return replay_; }

 private:
  DiagnosticReplay replay_;
  bool played_ = false;
};

}  // namespace velantric
