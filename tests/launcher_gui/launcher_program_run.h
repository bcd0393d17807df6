// Running a copy of vask-base in a temporary program folder under the test's
// own X server, for the program and journey tests of the launcher window:
// the launcher is driven by an XZQ_SCRIPT text (real clicks and key presses
// at widget coordinates), the game window it opens by xdotool key presses
// on the same display, and the run is stopped by its pid when the test is
// done with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace program_run {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ProgramRun {
  int exit_code = -1;  // -2: still running at the end, stopped by its pid
  std::string out;
  std::vector<std::string> children;  // names of the child processes stopped with it
};

// The pids of the processes `pid` started.
inline std::vector<pid_t> children_of(pid_t pid) {
  const std::string path =
      "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream in(path);
  std::vector<pid_t> pids;
  for (pid_t child = 0; in >> child;) pids.push_back(child);
  return pids;
}

// What a run needs besides its script.
struct RunSpec {
  std::string ready;                // output that ends the wait ("" = none)
  std::chrono::seconds limit{60};   // the run is stopped after this long
  std::vector<std::string> env;     // more NAME=value entries
  std::vector<std::string> args;    // arguments after the program path
  fs::path cwd;                     // the folder it starts in (default: its own)
  // Called once `ready` was printed; the run then goes on until it ends by
  // itself or `limit` passes. Without it the run is stopped at `ready`.
  std::function<void()> then;
  // Called once `ready` was printed, just before the run is stopped there
  // (for a look at the running program; not with `then`).
  std::function<void()> at_ready;
};

// Output and error output of the run so far.
inline std::string output_of(const fs::path& dir) {
  return read_text(dir / "stdout.txt") + read_text(dir / "stderr.txt");
}

// Waits until the run's output holds `text`, at most `seconds`.
inline bool wait_for_output(const fs::path& dir, const std::string& text, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (output_of(dir).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Runs the program copy `dir`/vask-base with `script`.
inline ProgramRun run_copy(const fs::path& dir, const std::string& script, const RunSpec& spec) {
  ProgramRun run;
  const std::string program = (dir / "vask-base").string();
  const std::string out = (dir / "stdout.txt").string();
  // Under the leak checker the X, D-Bus and Mesa client libraries keep
  // allocations for the life of the program; its exit code is what counts.
  std::vector<std::string> env_text = {"XZQ_SCRIPT=" + script, "SDL_AUDIODRIVER=dummy",
                                       "VELANTRIC_HEAL_CACHE=" + (dir / "heal").string(),
                                       "ASAN_OPTIONS=detect_leaks=0"};
  for (const std::string& e : spec.env) env_text.push_back(e);
  auto overridden = [&](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    for (const std::string& e : spec.env)
      if (e.rfind(name, 0) == 0) return true;
    return false;
  };
  std::vector<char*> env;
  for (std::string& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string text = *e;
    if (text.rfind("XZQ_", 0) != 0 && text.rfind("VELANTRIC_NO_LAUNCHER", 0) != 0 &&
        text.rfind("ASAN_OPTIONS=", 0) != 0 && !overridden(text))
      env.push_back(*e);
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> arg_text = {program};
  for (const std::string& a : spec.args) arg_text.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The program looks for its files beside itself: started in its folder
  // unless the test names another.
  const fs::path old = fs::current_path();
  fs::current_path(spec.cwd.empty() ? dir : spec.cwd);
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  fs::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  auto deadline = std::chrono::steady_clock::now() + spec.limit;
  int status = 0;
  bool acted = false;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    const bool seen =
        !acted && !spec.ready.empty() && output_of(dir).find(spec.ready) != std::string::npos;
    if (seen && spec.then) {
      acted = true;
      spec.then();
      continue;
    }
    if (seen || std::chrono::steady_clock::now() > deadline) {
      if (seen && spec.at_ready) spec.at_ready();
      // A program it started (the expanded edition) is stopped first.
      for (const pid_t child : children_of(pid)) {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
        kill(child, SIGKILL);
        run.children.push_back(name);
      }
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.exit_code = -2;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.out = output_of(dir);
  return run;
}

// The earlier form: stopped once the output holds `ready` or after `limit`.
inline ProgramRun run_copy(const fs::path& dir, const std::string& script, const std::string& ready,
                           std::chrono::seconds limit) {
  RunSpec spec;
  spec.ready = ready;
  spec.limit = limit;
  return run_copy(dir, script, spec);
}

// Runs a tool (xdotool) with the test's environment and waits for it; true
// when it exited with 0.
inline bool run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tool's standard output (xdotool's window geometry).
inline std::string tool_output(const std::vector<std::string>& args, const fs::path& scratch) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const std::string path = (scratch / "tool.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return read_text(path);
}

}  // namespace program_run
