// Real key presses reach the players' keypad word and the pump's requests:
// an Xvfb server of our own, a small SDL window on it, and keys pressed
// through XTEST with xdotool.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/controllers.h"

extern char** environ;

namespace {

using velantric::HostInput;

bool on_path(const char* tool) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

// Starts a tool with an argument vector, its output thrown away.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

int run(const std::vector<std::string>& args) {
  const pid_t pid = spawn(args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb server of our own on a display it picks itself, ended with the
// test.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "320x240x24",
                  "-nolisten", "tcp"});
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      stop();
      return;
    }
    name_ = std::string(1, ':') + number;
    setenv("DISPLAY", name_.c_str(), 1);
  }
  ~XServer() { stop(); }
  bool ready() const { return pid_ > 0; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string name_;
};

class KeyboardXtest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "Xvfb or xdotool is not installed";
    server_ = std::make_unique<XServer>();
    if (!server_->ready()) GTEST_SKIP() << "Xvfb did not start";
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("keys", 0, 0, 160, 120, SDL_WINDOW_SHOWN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    backend_ = std::make_unique<InputBackend>();
    backend_->open_devices();
    // Keys go to the window under the pointer (no window manager).
    run({"xdotool", "mousemove", "80", "60"});
    wait_for([](const HostInput&) { return SDL_GetKeyboardFocus() != nullptr; });
  }
  void TearDown() override {
    backend_.reset();
    if (window_) SDL_DestroyWindow(window_);
    if (SDL_WasInit(0)) SDL_Quit();
    server_.reset();
  }
  using InputBackend = velantric::InputBackend;

  // Pumps until `done` holds (at most two seconds): the requests seen so
  // far and the last keypad word.
  HostInput wait_for(const std::function<bool(const HostInput&)>& done) {
    HostInput in;
    HostInput seen;
    for (int i = 0; i < 200; ++i) {
      in = backend_->pump();
      seen.quit |= in.quit;
      seen.save_slot = in.save_slot ? in.save_slot : seen.save_slot;
      seen.keys = in.keys;
      if (done(seen)) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return seen;
  }

  std::unique_ptr<XServer> server_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<InputBackend> backend_;
};

TEST_F(KeyboardXtest, HeldKeysReachTheKeypadWord) {
  ASSERT_EQ(run({"xdotool", "keydown", "Right"}), 0);
  EXPECT_EQ(wait_for([](const HostInput& in) { return in.keys != 0x03FF; }).keys,
            0x03FF & ~(1u << 4));
  ASSERT_EQ(run({"xdotool", "keydown", "x"}), 0);
  EXPECT_EQ(wait_for([](const HostInput& in) { return (in.keys & 1u) == 0; }).keys,
            0x03FF & ~((1u << 4) | 1u));
  run({"xdotool", "keyup", "Right"});
  run({"xdotool", "keyup", "x"});
  EXPECT_EQ(wait_for([](const HostInput& in) { return in.keys == 0x03FF; }).keys, 0x03FF);
}

TEST_F(KeyboardXtest, PressesRaiseRequests) {
  ASSERT_EQ(run({"xdotool", "key", "shift+F5"}), 0);
  EXPECT_EQ(wait_for([](const HostInput& in) { return in.save_slot != 0; }).save_slot, 5);
  ASSERT_EQ(run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(wait_for([](const HostInput& in) { return in.quit; }).quit);
}

}  // namespace
