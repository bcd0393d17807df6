// The launcher window's life cycle without a display: the geometry file,
// a window that cannot open, and the netplay hand-off with a fake netplay
// table and its status file.
#include "core/flow/launcher_life_cycle.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../gpio/cart_port.h"
#include "launcher_test_util.h"

namespace {

using gpio_test::ScopedEnv;

// Covers the parts of the launcher's life cycle that need no display: the saved window size, the
// result when no window can open, and the netplay hand-off. The hand-off reads a record file, puts
// it to the game through a table of callbacks, and reports through its return value, the settings
// and a .status file beside the record. Here the callbacks answer from g_net, so a test sets g_net
// first, calls run and then compares status_, log_ and settings_.
class launcher_life_cycle : public LauncherFolder {
 protected:
  std::string geometry() const { return path("launcher-window.ini"); }
  std::pair<int, int> read_geometry(const std::string& text) {
    write("launcher-window.ini", text);
    // Starting from 0 shows that the reader itself fills in 1100 by 880 when it rejects a file.
    int w = 0, h = 0;
    launcher_geometry_read(geometry(), &w, &h);
    return {w, h};
  }
};

TEST_F(launcher_life_cycle, GeometryFile) {
  // Width and height stand or fall together: 1280 by 199 gives 1100 by 880, not 1280 by 880. The
  // cases accept a height of 200 and a width of 16384, and reject 199 and 16385. The last line for
  // a key decides, so a later abc spoils a good width while a later 1300 replaces it. Blanks may
  // follow a value but not precede a key.
  const struct {
    const char* text;
    int w, h;
  } cases[] = {
      {"logical_width=1280\nlogical_height=900\n", 1280, 900},
      {"logical_width=1280\nlogical_height=199\n", 1100, 880},  // one value out of range
      {"logical_width=1280  \t\r\nlogical_height=720\r\n", 1280, 720},
      {"logical_width=1280px\nlogical_height=720\n", 1100, 880},  // trailing letters
      {"logical_width=1280\nlogical_height=720\nlogical_width=abc\n", 1100, 880},
      {"logical_width=1280\nlogical_width=1300\nlogical_height=720\n", 1300, 720},
      {"# comment\n logical_width=1280\nlogical_height=720\n", 1100, 880},
      {"logical_width=16384\nlogical_height=200\n", 16384, 200},
      {"logical_width=16385\nlogical_height=200\n", 1100, 880},
      {"logical_width=99999999999999999999\nlogical_height=300\n", 1100, 880},
      {"logical_width=\nlogical_height=300\n", 1100, 880},
      {"", 1100, 880},
  };
  for (const auto& c : cases) {
    const auto [w, h] = read_geometry(c.text);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
  int w = 0, h = 0;
  launcher_geometry_read(path("missing.ini"), &w, &h);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(h, 880);
}

TEST_F(launcher_life_cycle, GeometryWriteAndPath) {
  // Without this, a file left from before could hide whether the rejected write made one.
  std::filesystem::remove(geometry());
  // A width of 150 is too small, so nothing is written, not even the valid height.
  launcher_geometry_write(geometry(), 150, 900);
  EXPECT_FALSE(exists("launcher-window.ini"));
  launcher_geometry_write(geometry(), 900, 700);
  EXPECT_EQ(read("launcher-window.ini"),
            "# Launcher dimensions in logical UI units.\nlogical_width=900\nlogical_height=700\n");
  EXPECT_EQ(launcher_geometry_path("/games/vask/config.ini"), "/games/vask/launcher-window.ini");
  EXPECT_EQ(launcher_geometry_path("C:\\vask\\config.ini"), "C:\\vask\\launcher-window.ini");
  EXPECT_EQ(launcher_geometry_path("config.ini"), "launcher-window.ini");
  EXPECT_EQ(launcher_geometry_path(nullptr), "");
  EXPECT_EQ(launcher_geometry_path(""), "");
  // The limit is on the resulting path: 1004 + 1 + 19 characters for launcher-window.ini make
  // 1024, which is refused with an empty string, while 1003 gives 1023 and passes.
  EXPECT_EQ(launcher_geometry_path((std::string(1004, 'a') + "/c.ini").c_str()), "");
  EXPECT_NE(launcher_geometry_path((std::string(1003, 'a') + "/c.ini").c_str()), "");
}

// Never reset, because both tests that pass count_backend expect it to stay 0.
int g_backend_calls = 0;
int count_backend(LauncherPlatform*, LauncherModel*, const LauncherTheme*) {
  ++g_backend_calls;
  return 1;
}

// Without a usable video driver nothing runs and nothing is written.
TEST_F(launcher_life_cycle, WindowThatCannotOpen) {
  ScopedEnv video("SDL_VIDEODRIVER", "dummy");
  // Keeps a value from the surrounding environment from turning this run into a hand-off.
  ScopedEnv launch("TARSEL_NETPLAY_LAUNCH", "");
  const std::string config = path("config.ini");
  TarselLauncherCHostConfig host{};
  host.console_title = "GAME BOY ADVANCE";
  host.console_id = "gba";
  host.config_path = config.c_str();
  TarselLauncherCSettings settings{};
  // A volume of 77 and the text in out are markers that show whether the failed run touched the
  // caller's data.
  settings.volume = 77;
  const TarselLauncherCSettings before = settings;
  char out[64] = "untouched";
  // Counts the entries directly in the test folder, to compare after the run. The config file is
  // named in host but never created.
  const int before_files = static_cast<int>(std::distance(
      std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator()));
  testing::internal::CaptureStderr();
  const int result = launcher_life_cycle_run("Vask", &settings, &host, nullptr, nullptr, out,
                                             sizeof out, count_backend);
  testing::internal::GetCapturedStderr();
  // 2 tells a window that could not open apart from the hand-off's 0 and 1.
  EXPECT_EQ(result, 2);
  EXPECT_EQ(g_backend_calls, 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  EXPECT_EQ(static_cast<int>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                           std::filesystem::directory_iterator())),
            before_files);
  char relaunch[16];
  EXPECT_EQ(tarsel_launcher_relaunch_exe(relaunch, sizeof relaunch), 0);
}

// ---- The netplay hand-off ---------------------------------------------------

struct FakeNetplay {
  // 0 accepts the record and 1 refuses it, the reverse of record_answer, where 1 is success.
  int accept_answer = 0;
  const char* refusal = "";
  int record_answer = 1;
  // With 0 the match counts as not settled, even though record_answer stays 1.
  uint32_t valid = 1;
  const char* error = nullptr;
  int done_calls = 0;
};
// The callbacks ignore their context pointer and share this object instead. It outlives each
// fixture, so SetUp has to restore the defaults.
FakeNetplay g_net;

int accept_record(void*, const char*, char* reason, int size) {
  // The reason is written even when the record is accepted, so the return value alone decides.
  // snprintf cuts it to the caller's buffer.
  std::snprintf(reason, static_cast<size_t>(size), "%s", g_net.refusal);
  return g_net.accept_answer;
}
int launch_record(void*, TarselLauncherCNetplayLaunch* out) {
  out->valid = g_net.valid;
  out->seat = 2;
  out->session = 4242;
  return g_net.record_answer;
}
const char* last_error(void*) {
  return g_net.error;
}
void launch_done(void*) {
  ++g_net.done_calls;
}

class launcher_life_cycle_handoff : public launcher_life_cycle {
 protected:
  void SetUp() override {
    launcher_life_cycle::SetUp();
    g_net = FakeNetplay{};
    table_.accept_launch_record = accept_record;
    table_.launch_record = launch_record;
    table_.last_error = last_error;
    table_.launch_done = launch_done;
    // The host only points at the table; both are members of the fixture and live as long as the
    // test.
    host_.netplay = &table_;
  }
  // Runs the hand-off on a record of `size` bytes; returns the result and
  // leaves the status file's text in status_.
  int run(size_t size) {
    const std::string record = dir_.write_text("match.rec", std::string(size, 'r'));
    // Some tests call run several times, and an old status file could otherwise pass for the new
    // result.
    std::filesystem::remove(record + ".status");
    testing::internal::CaptureStderr();
    const int result = launcher_netplay_handoff(record.c_str(), &settings_, &host_,
                                                "/roms/game.gba", out_, sizeof out_);
    log_ = testing::internal::GetCapturedStderr();
    status_ = read("match.rec.status");
    return result;
  }
  TarselLauncherCNetplayCallbacks table_{};
  TarselLauncherCHostConfig host_{};
  TarselLauncherCSettings settings_{};
  char out_[64] = {0};
  std::string log_, status_;
};

TEST_F(launcher_life_cycle_handoff, RecordSizes) {
  const std::string rec = path("match.rec");
  // The largest accepted record is 4 * 1024 * 1024 = 4194304 bytes; one byte more is refused with
  // the same message as an empty one.
  const struct {
    size_t size;
    int result;
    std::string status;
  } cases[] = {
      {0, 1, "{\"ok\":false,\"why\":\"the launch record " + rec + " is empty or too large\"}\n"},
      {4194304, 0, "{\"ok\":true}\n"},
      {4194305, 1,
       "{\"ok\":false,\"why\":\"the launch record " + rec + " is empty or too large\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.size), c.result) << c.size;
    EXPECT_EQ(status_, c.status) << c.size;
  }
}

TEST_F(launcher_life_cycle_handoff, SuccessFillsTheSettings) {
  EXPECT_EQ(run(10), 0);
  EXPECT_EQ(log_, "netplay handoff: " + path("match.rec") + " -> session 4242, slot 2\n");
  EXPECT_EQ(settings_.netplay_launch.session, 4242u);
  EXPECT_EQ(settings_.netplay_launch.seat, 2);
  EXPECT_STREQ(out_, "/roms/game.gba");
  // launch_done is called once for a settled match, and not at all for the refusals in the next
  // test.
  EXPECT_EQ(g_net.done_calls, 1);
}

TEST_F(launcher_life_cycle_handoff, Refusals) {
  g_net.accept_answer = 1;
  // The status file has to stay one line of valid JSON, so the quote is escaped and the line break
  // becomes a space. The log keeps the reason as it was given.
  g_net.refusal = "a\"b\nc";
  EXPECT_EQ(run(10), 1);
  EXPECT_EQ(status_, "{\"ok\":false,\"why\":\"a\\\"b c\"}\n");
  EXPECT_EQ(log_, "netplay handoff: a\"b\nc\n");

  // An empty reason is replaced by a general sentence, so the status still says why.
  g_net.refusal = "";
  run(10);
  EXPECT_EQ(status_, "{\"ok\":false,\"why\":\"the game refused the launch record\"}\n");

  // Now the record is accepted but the launch it yields is not valid. The text from last_error
  // follows a colon; when it is null, the colon goes too.
  g_net.accept_answer = 0;
  g_net.valid = 0;
  g_net.error = "no seat";
  run(10);
  EXPECT_EQ(status_, "{\"ok\":false,\"why\":\"the game could not settle the match: no seat\"}\n");
  g_net.error = nullptr;
  run(10);
  EXPECT_EQ(status_, "{\"ok\":false,\"why\":\"the game could not settle the match\"}\n");
  EXPECT_EQ(g_net.done_calls, 0);

  // A host without a netplay table is refused with its own message.
  host_.netplay = nullptr;
  run(10);
  EXPECT_NE(status_.find("cannot start a match it did not negotiate itself"), std::string::npos);
  EXPECT_EQ(settings_.netplay_launch.valid, 0u);
}

// The variable names the record for one run only; an empty value runs the
// normal launcher.
TEST_F(launcher_life_cycle_handoff, VariableIsClearedOnceSeen) {
  const std::string record = dir_.write_text("match.rec", "x");
  ScopedEnv launch("TARSEL_NETPLAY_LAUNCH", record);
  testing::internal::CaptureStderr();
  // The null title does no harm here, since the hand-off finishes before a window or the backend
  // is needed.
  EXPECT_EQ(launcher_life_cycle_run(nullptr, &settings_, &host_, nullptr, nullptr, out_,
                                    sizeof out_, count_backend),
            0);
  testing::internal::GetCapturedStderr();
  // The empty value makes a later run in the same process start the normal launcher and not repeat
  // the match.
  EXPECT_STREQ(std::getenv("TARSEL_NETPLAY_LAUNCH"), "");
  EXPECT_EQ(read("match.rec.status"), "{\"ok\":true}\n");
  EXPECT_EQ(g_backend_calls, 0);
}

}  // namespace
