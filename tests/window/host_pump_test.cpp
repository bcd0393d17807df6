// The session's pump step in a real window, fed scripted HostInput records
// instead of the window's own: rewind history and its refusals, slot saves
// and loads with their file names, the assist switch, the solar override,
// window keys, pause, suspend files and the observe server's queued
// requests. The picture unit's frame count is set by hand for each pump.
#include "session/host_pump.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "debug/machine_snapshot.h"
#include "gba/machine.h"
#include "host/host_window.h"
#include "session/run_options.h"
#include "session/session_options.h"
#include "session_test_util.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;

using velantric::HostInput;

// What one pump printed. The two streams are kept apart so a test can tell a success line on
// stdout from a refusal on stderr.
struct Pumped {
  std::string out;
  std::string err;
};

// Owns everything the pump step works on and hands it over by pointer in start(). Tests change
// options, arguments and menu state directly and then read the results from the same members.
class HostPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = session_test::scratch_dir();
    args_.window = true;
    args_.rom_path = (dir_ / "x.gba").string();
    args_.save_path = (dir_ / "x.sav").string();
    options_.rewind_seconds = 20;
    options_.rewind_interval = 15;
    // The solar override and the game's provider are globals that outlive a test, so they go back
    // to "no override" and "no provider" before each one.
    velantric::g_solar_override_step = -1;
    velantric::g_solar_game_provider = nullptr;
  }
  void TearDown() override {
    // The pump holds a pointer to the window, so it goes before the window is closed.
    pump_.reset();
    window_.close();
  }

  // Opens the window and builds the pump step at frame `frame`.
  void start(uint64_t frame) {
    ASSERT_TRUE(window_.open(1, 240, 160, "pump test", nullptr, false, false, false, false));
    machine_.ppu().frame_counter = frame;
    snapshot_ = velantric::debug::snapshot_machine(machine_);
    velantric::HostPumpContext c;
    c.window = &window_;
    c.bus = &machine_.bus();
    c.ppu = &machine_.ppu();
    c.args = &args_;
    c.options = &options_;
    c.ui = &ui_;
    // These point at the fixture's own counters, so a test can see what a load wrote back: after
    // loading a state taken at frame 200, frames_ reads 200.
    c.snapshot.machine = &snapshot_;
    c.snapshot.steps = &steps_;
    c.snapshot.cycles = &cycles_;
    c.snapshot.frames = &frames_;
    c.last_presented_frame = &last_presented_;
    c.quit = &quit_;
    // The pointer is copied here, so a test that wants an observe channel must set observe_ before
    // it calls start().
    c.observe = observe_;
    // Takes the place of reading the window's events: one queued record is used up per call, and
    // an empty queue gives a default record with no requests in it.
    c.input_source = [this] {
      HostInput in;
      if (!inputs_.empty()) {
        in = inputs_.front();
        inputs_.pop_front();
      }
      return in;
    };
    pump_ = std::make_unique<velantric::HostPump>(std::move(c));
  }

  // One pump at frame `frame` with `in`; EWRAM's first byte carries the
  // frame's low byte so a load shows where it came from.
  Pumped pump(uint64_t frame, HostInput in = {}) {
    // The frame count and the memory mark are set before the step runs, so a load or rewind inside
    // the step overwrites both. The argument is thus the frame the pump starts at, and frame()
    // tells where it ended.
    machine_.ppu().frame_counter = frame;
    machine_.bus().ewram[0] = static_cast<uint8_t>(frame);
    inputs_.push_back(in);
    Pumped p;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    pump_->handle_host_pump();
    p.out = ::testing::internal::GetCapturedStdout();
    p.err = ::testing::internal::GetCapturedStderr();
    return p;
  }

  uint64_t frame() const { return machine_.ppu().frame_counter; }

  fs::path dir_;
  velantric::Args args_;
  velantric::RunOptions options_;
  velantric::SessionUiState ui_;
  velantric::HostWindow window_;
  gba::Machine machine_;
  velantric::debug::SnapshotMachine snapshot_;
  uint64_t steps_ = 0;
  uint64_t cycles_ = 0;
  uint64_t frames_ = 0;
  uint64_t last_presented_ = 0;
  bool quit_ = false;
  // Null means the session has no observe server, which is the case for the tests that leave it
  // alone.
  velantric::ObserveChannel* observe_ = nullptr;
  std::deque<HostInput> inputs_;
  // Declared last so that it is destroyed before the members it points to.
  std::unique_ptr<velantric::HostPump> pump_;
};

HostInput rewind_input() {
  HostInput in;
  in.rewind = true;
  return in;
}

// Captures points 15 frames apart, then rewinds repeatedly from wherever the last rewind landed.
// With points from 100 to 145 a rewind would need frame 85, which is older than the first point,
// so it is refused; from 400 the target is 340, which exists.
TEST_F(HostPumpTest, RewindHistory) {
  VASK_REQUIRE_DISPLAY();
  struct Case {
    const char* what;
    uint8_t rewind_seconds;
    uint64_t last_frame;  // pumps every 15 frames from 100 up to this one
    // Frames after rewinds in a row, the last one refused (0).
    std::vector<uint64_t> wants;
  };
  // In the last case the pumps from 100 to 445 make 24 captures for 21 places, so 100, 115 and 130
  // fall out. Five rewinds then reach 145, and the sixth would need 85.
  const Case cases[] = {
      {"sooner than 60 frames after the first capture", 20, 145, {0}},
      {"in a row each goes back a second", 20, 400, {340, 280, 220}},
      {"no history at length 0", 0, 400, {0}},
      // 5 s at 15 frames: 21 points, so those before 145 are gone.
      {"the oldest points are dropped", 5, 445, {385, 325, 265, 205, 145, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    options_.rewind_seconds = c.rewind_seconds;
    start(100);
    for (uint64_t f = 100; f <= c.last_frame; f += 15) pump(f);
    // The count is the number of pumps up to the capacity: 21 for frames 100 to 400, and 21
    // instead of 24 for frames 100 to 445 with a 5 s history.
    EXPECT_EQ(pump_->rewind_history().size(),
              c.rewind_seconds == 0 ? 0u : std::min<size_t>((c.last_frame - 100) / 15 + 1,
                                                            pump_->rewind_history().capacity()));
    for (uint64_t want : c.wants) {
      const uint64_t before = frame();
      const Pumped p = pump(before, rewind_input());
      // Zero marks a refusal: the machine must stay at its frame, and the case ends there. A list
      // without a zero ends after its last successful rewind.
      if (want == 0) {
        EXPECT_EQ(p.err, "[velantric:runtime] rewind history is not ready yet\n");
        EXPECT_EQ(frame(), before);
        break;
      }
      EXPECT_EQ(p.out, "rewind_loaded frame=" + std::to_string(want) + "\n");
      EXPECT_EQ(frame(), want);
      EXPECT_EQ(machine_.bus().ewram[0], static_cast<uint8_t>(want));
      // One less than the restored frame, so that this frame counts as not yet presented and is
      // shown again.
      EXPECT_EQ(last_presented_, want - 1);
      // Points newer than the target are discarded and the target itself stays as the newest. The
      // capture schedule moves back with it: after a rewind to 340 the next capture is due at 355.
      EXPECT_EQ(pump_->rewind_history().points().back().frame, want);
      EXPECT_EQ(pump_->rewind_history().next_capture_frame(), want + 15);
    }
    // The next case builds a new pump and opens the window again, so both have to be gone by then.
    pump_.reset();
    window_.close();
  }
}

// After a slot load the old points belong to a timeline the machine has left, so none may remain
// for a rewind to pick.
TEST_F(HostPumpTest, SlotLoadEmptiesTheHistoryAndTheNextCaptureComesAtOnce) {
  VASK_REQUIRE_DISPLAY();
  start(100);
  for (uint64_t f = 100; f <= 190; f += 15) pump(f);
  HostInput save;
  save.save_slot = 1;
  Pumped p = pump(200, save);
  const std::string slot = (dir_ / "x.state1").string();
  EXPECT_EQ(p.out, "savestate_saved slot=1 path=\"" + slot + "\"\n");
  ASSERT_GT(pump_->rewind_history().size(), 1u);
  HostInput load;
  load.load_slot = 1;
  // The pump first writes 260's low byte, 4, into EWRAM, so reading 200 afterwards proves that
  // memory came from the slot and not from this pump.
  p = pump(260, load);
  EXPECT_EQ(p.out.rfind("savestate_loaded slot=1 path=\"" + slot + "\" pc=0x", 0), 0u) << p.out;
  EXPECT_NE(p.out.find(" frame=200\n"), std::string::npos) << p.out;
  EXPECT_EQ(frame(), 200u);
  EXPECT_EQ(machine_.bus().ewram[0], 200);
  EXPECT_EQ(frames_, 200u);  // the context's frame counter follows the load
  EXPECT_EQ(pump_->rewind_history().size(), 0u);
  // The captures so far ran up to 190, which made 205 the next one due. A point taken at 200 shows
  // that the load reset the schedule as well as the list.
  pump(200);
  EXPECT_EQ(pump_->rewind_history().size(), 1u);

  // A slot that was never saved fails and leaves the machine alone.
  HostInput missing;
  missing.load_slot = 7;
  p = pump(230, missing);
  EXPECT_EQ(p.err.rfind("[velantric:runtime] savestate load (slot 7) failed: snapshot: ", 0), 0u)
      << p.err;
  EXPECT_EQ(frame(), 230u);
}

// Without a state folder the file sits beside the cartridge and carries its name, as in x.state3.
// With one it is just state3 inside that folder. The arguments are shared by pointer, so the
// change made after start() takes effect.
TEST_F(HostPumpTest, SlotFilesGoToTheStateFolderWhenSet) {
  VASK_REQUIRE_DISPLAY();
  fs::create_directories(dir_ / "roms");
  fs::create_directories(dir_ / "d");
  args_.rom_path = (dir_ / "roms" / "x.gba").string();
  start(10);
  HostInput save;
  save.save_slot = 3;
  pump(10, save);
  EXPECT_TRUE(fs::exists(dir_ / "roms" / "x.state3"));
  args_.state_dir = (dir_ / "d").string();
  ui_.pending_save_slot = 3;  // the menu's request replaces the key's
  save.save_slot = 5;
  const Pumped p = pump(11, save);
  EXPECT_EQ(p.out, "savestate_saved slot=3 path=\"" + (dir_ / "d" / "state3").string() + "\"\n");
  EXPECT_EQ(ui_.pending_save_slot, 0);
  EXPECT_FALSE(fs::exists(dir_ / "d" / "state5"));
}

// Asks for the assist actions through both the keys and the menu while the switch is off. Nothing
// may be printed, written or captured.
TEST_F(HostPumpTest, AssistGatedAndOffLeavesSlotsFastForwardAndRewindInert) {
  VASK_REQUIRE_DISPLAY();
  options_.assist_tools = 1;
  ui_.assist_gated = true;
  ui_.assist_enabled = false;
  start(100);
  HostInput in;
  in.save_slot = 1;
  in.load_slot = 2;
  in.fast_forward = true;
  in.rewind = true;
  ui_.pending_save_slot = 4;
  ui_.pending_rewind = true;
  ui_.fast_forward_on = true;
  for (uint64_t f = 100; f <= 400; f += 15) {
    const Pumped p = pump(f, in);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
  EXPECT_FALSE(pump_->fast_forward_active());
  EXPECT_EQ(pump_->rewind_history().size(), 0u);
  EXPECT_TRUE(fs::is_empty(dir_));
  // The menu's requests are cleared even though they were not carried out; otherwise they would
  // fire as soon as the switch is turned on.
  EXPECT_EQ(ui_.pending_save_slot, 0);
  EXPECT_FALSE(ui_.pending_rewind);

  // Switched on, the same input acts.
  ui_.assist_enabled = true;
  // Above the upper limit on purpose: a speed of 12 is cut to a multiplier of 10.
  ui_.fast_forward_speed = 12;
  // The load and the rewind are taken out so that the save and fast forward can be checked without
  // the machine being moved to another frame.
  in.load_slot = 0;
  in.rewind = false;
  const Pumped p = pump(415, in);
  EXPECT_NE(p.out.find("savestate_saved slot=1"), std::string::npos);
  EXPECT_TRUE(pump_->fast_forward_active());
  EXPECT_EQ(pump_->fast_forward_multiplier(), 10);
  EXPECT_EQ(pump_->rewind_history().size(), 1u);
}

// The rows build on each other, so their order matters. With no override, brighter starts at level
// 1 and dimmer at level 9; both ends hold instead of wrapping, and pressing both at once changes
// nothing.
TEST_F(HostPumpTest, SolarOverrideSteps) {
  VASK_REQUIRE_DISPLAY();
  machine_.bus().solar_enabled = true;
  start(1);
  struct Step {
    bool brighter, dimmer, live;
    const char* out;
    int32_t level;  // what the sensor reads afterwards
  };
  const Step steps[] = {
      {true, false, false, "solar_level=1/9 brightness=0 (override; SolarLive releases)\n", 0},
      {false, true, false, "solar_level=1/9 brightness=0 (override; SolarLive releases)\n", 0},
      {true, false, false, "solar_level=2/9 brightness=8 (override; SolarLive releases)\n", 8},
      {true, true, false, "", 8},
      {false, false, true, "solar_override=off (no provider, sensor dark)\n", 0},
      {false, true, false, "solar_level=9/9 brightness=159 (override; SolarLive releases)\n", 159},
      {true, false, false, "solar_level=9/9 brightness=159 (override; SolarLive releases)\n", 159},
      {false, true, false, "solar_level=8/9 brightness=127 (override; SolarLive releases)\n", 127},
  };
  for (const Step& s : steps) {
    HostInput in;
    in.solar_brighter = s.brighter;
    in.solar_dimmer = s.dimmer;
    in.solar_live = s.live;
    EXPECT_EQ(pump(1, in).out, s.out);
    EXPECT_EQ(velantric::session_solar_brightness(), s.level);
  }
  // The value is wider than a byte to show that just its low byte reaches the sensor: 0x1234 reads
  // as 0x34.
  velantric::g_solar_game_provider = [] { return 0x1234u; };
  HostInput live;
  live.solar_live = true;
  EXPECT_EQ(pump(1, live).out, "solar_override=off (game provider resumes)\n");
  EXPECT_EQ(velantric::session_solar_brightness(), 0x34);
}

// The hook is a plain function that receives just the path, so what it saw has to be kept in a
// global. The test clears it first.
std::string g_bug_report_save;
void note_bug_report(const char* save_path) { g_bug_report_save = save_path; }

// The steps share one pump and one window, so each starts from the state the one before left:
// volume goes from 50 to 60 and back, and the second pause key undoes the first.
TEST_F(HostPumpTest, WindowKeysPauseAndQuit) {
  VASK_REQUIRE_DISPLAY();
  options_.bug_report = note_bug_report;
  g_bug_report_save.clear();
  start(1);
  window_.set_volume(50);
  struct Step {
    std::function<void(HostInput&)> set;
    std::function<bool()> check;
    const char* what;
  };
  const Step steps[] = {
      {[](HostInput& in) { in.toggle_fullscreen = true; },
       [this] { return window_.fullscreen() == 1; }, "fullscreen mode 1 from --fullscreen 0"},
      {[](HostInput& in) { in.toggle_fullscreen = true; },
       [this] { return window_.fullscreen() == 0; }, "back to windowed"},
      {[](HostInput& in) { in.volume_up = true; }, [this] { return window_.volume() == 60; },
       "volume up"},
      {[](HostInput& in) { in.volume_down = true; }, [this] { return window_.volume() == 50; },
       "volume down"},
      {[](HostInput& in) { in.toggle_perf = true; }, [this] { return window_.fps_readout(); },
       "readout on"},
      {[](HostInput& in) { in.toggle_pause = true; }, [this] { return pump_->paused(); },
       "paused"},
      {[](HostInput& in) { in.toggle_pause = true; }, [this] { return !pump_->paused(); },
       "resumed"},
      {[](HostInput& in) { in.bug_report = true; },
       [this] { return g_bug_report_save == args_.save_path; }, "bug report with the save path"},
      {[](HostInput& in) { in.keys = 0x3F0; },
       [this] { return machine_.bus().io.key_physical == 0x3F0; }, "keys reach the machine"},
      {[](HostInput& in) { in.quit = true; }, [this] { return quit_; }, "quit"},
  };
  for (const Step& s : steps) {
    // A fresh record for every step, so a toggle from one step is not sent again in the next.
    HostInput in;
    s.set(in);
    pump(1, in);
    EXPECT_TRUE(s.check()) << s.what;
  }
}

TEST_F(HostPumpTest, GyroFollowsMouseDragOrRotationRate) {
  VASK_REQUIRE_DISPLAY();
  machine_.bus().gyro.active = true;
  args_.gyro_sensitivity = 0.25f;
  options_.gyro_calibration = 2.0f;
  start(1);
  struct Case {
    bool drag;
    int32_t dx;
    float gyro_z;
    int32_t offset;
  };
  // The mouse distance counts only during a drag: the second case has dx 10 yet gives the rate's
  // -64 alone. The third works out to 0.64 and becomes 0. The last two would be 12500 and -6400
  // and are held to 1536 either way.
  const Case cases[] = {
      {true, 10, 3.0f, 125},     // 10 x 25 x 0.25 x 2; the rate is ignored while dragging
      {false, 10, 1.0f, -64},    // 1.0 x -128 x 0.25 x 2
      {false, 0, -0.01f, 0},     // truncated toward zero
      {true, 1000, 0.0f, 1536},  // clamped
      {false, 0, 100.0f, -1536},
  };
  for (const Case& c : cases) {
    HostInput in;
    in.mouse_drag = c.drag;
    in.mouse_dx = c.dx;
    in.gyro_z = c.gyro_z;
    pump(1, in);
    EXPECT_EQ(machine_.bus().gyro.sample_offset, c.offset) << c.dx << " " << c.gyro_z;
  }
}

TEST_F(HostPumpTest, BackgroundWritesTheSuspendFilesAndForegroundRemovesTheMarker) {
  VASK_REQUIRE_DISPLAY();
  start(50);
  const fs::path state = dir_ / "x.suspend.state";
  const fs::path marker = dir_ / "x.suspend.pending";
  SDL_Event back{};
  back.type = SDL_APP_DIDENTERFOREGROUND;
  // Queued before the pump because the background step waits for the foreground event, and this
  // test has no second thread to send it later.
  SDL_PushEvent(&back);
  HostInput in;
  in.backgrounded = true;
  Pumped p = pump(50, in);
  EXPECT_NE(p.err.find("[velantric:runtime] entering background: save=flushed suspend_state=" +
                       state.string() + "\n"),
            std::string::npos)
      << p.err;
  EXPECT_TRUE(fs::exists(state));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(quit_);
  // Suspend files written for the background do not count here; the flag turns true with the
  // terminate below.
  EXPECT_FALSE(pump_->terminate_wrote_state());

  in = {};
  in.terminating = true;
  in.quit = true;
  p = pump(51, in);
  EXPECT_NE(p.err.find("[velantric:runtime] terminating: save=flushed suspend_state="),
            std::string::npos)
      << p.err;
  // Terminating leaves the marker in place for the next start, unlike a return to the foreground.
  // Its text is the frame number and a newline.
  const std::vector<uint8_t> text = session_test::read_bytes(marker);
  EXPECT_EQ(std::string(text.begin(), text.end()), "51\n");
  EXPECT_TRUE(pump_->terminate_wrote_state());
  EXPECT_TRUE(quit_);
}

TEST_F(HostPumpTest, QueuedRequestsFromAnotherThreadAreDoneAtThePump) {
  VASK_REQUIRE_DISPLAY();
  velantric::ObserveChannel channel;
  // Has to come before start(), which copies the pointer into the pump's context.
  observe_ = &channel;
  start(70);
  const std::string path = (dir_ / "observed.state").string();
  velantric::QueuedStateRequest save;
  save.save = true;
  save.path = path;
  velantric::QueuedStateRequest load;
  // The save flag stays unset, which makes this request a load of the file the first one writes.
  load.path = path;
  std::thread server([&] {
    velantric::queue_request(channel, save);
    velantric::queue_request(channel, load);
  });
  std::string out;
  for (int i = 0; i < 2000 && !load.done; ++i) {
    // Pumps at 70 until the save is done and at 90 from then on, so the load has a visible
    // distance to go back. Output is collected over the loop because each pump captures its own,
    // and the loop count keeps a request that never finishes from hanging the test.
    out += pump(i < 1000 && !save.done ? 70 : 90).out;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The thread uses the channel and both requests by reference, so it must have ended before they
  // are checked and go out of scope.
  server.join();
  EXPECT_TRUE(save.done);
  EXPECT_TRUE(save.ok) << save.error;
  EXPECT_TRUE(load.done);
  EXPECT_TRUE(load.ok) << load.error;
  EXPECT_EQ(frame(), 70u);
  EXPECT_EQ(last_presented_, 69u);
  EXPECT_NE(out.find("observer_savestate_saved path=\"" + path + "\" ok=1\n"), std::string::npos);
  EXPECT_NE(out.find("observer_savestate_loaded path=\"" + path + "\" ok=1\n"), std::string::npos);
}

}  // namespace
