/*
 * Shows file, folder and message dialogs by running zenity or kdialog as a child process.
 * `dialog_backend` returns the installed backend or else the system one, which looks for a tool on
 * PATH, has a command function build that tool's arguments, and passes them to `run_tool`. The
 * tool's exit code and printed path then become a `DialogOutcome`. Calls block until the tool
 * ends, and message boxes fall back to standard error.
 */
#include "host/dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// POSIX leaves this declaration to the program; `run_tool` passes it on so the tool inherits the
// display variables.
extern char** environ;

namespace velantric {
namespace {

// A variable that is set but empty counts as unset.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Full path of an executable found on PATH, empty when there is none.
std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string list(path);
  size_t start = 0;
  // The `<=` lets a trailing colon yield one last empty entry: for "/a:" the second round starts
  // at 3, the list's size.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    // An empty PATH entry means the current directory.
    const std::string dir = end > start ? list.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// `started` separates a tool that never ran from one that ran and failed. An `exit_code` of -1
// means it did not exit normally or could not be waited for.
struct ToolRun {
  bool started = false;
  int exit_code = -1;
  std::string output;
};

// Runs `program` with `args` (args[0] is the tool's name), standard input
// from /dev/null, and collects its standard output.
ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
  ToolRun run;
  int pipe_fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the tool; the copy that dup2 puts on
  // standard output does not carry the flag and survives.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return run;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);

  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers borrow from `args`, which must stay unchanged until the spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or the read loop below would never see end of file.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return run;
  }
  run.started = true;

  char buffer[4096];
  // Output is drained before waiting: a tool blocked on a full pipe would never exit, and waiting
  // first would hang both.
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return run;
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Both tools split a filter at the bar, so one inside a description would be taken for the
// separator.
std::string without_bars(std::string text) {
  for (char& c : text) {
    if (c == '|') c = '/';
  }
  return text;
}

// "*.bin;*.BIN" -> "*.bin *.BIN"
std::string spaced_patterns(std::string patterns) {
  for (char& c : patterns) {
    if (c == ';') c = ' ';
  }
  return patterns;
}

// Runs the command `build` makes for the desktop's tool and reads the path
// it prints.
template <typename Build>
DialogOutcome run_path_dialog(Build build, std::string* path);

// The three path dialogs share `run_path_dialog` and differ in the command they build. That is
// passed as a function because the tool's name is known only after `pick_tool` has run.
class SystemDialogs final : public DialogBackend {
 public:
  std::optional<std::string> open_file(const std::string& title,
                                       const std::vector<FileFilter>& filters) override {
    std::string path;
    // Folds "cancelled" and "could not run" into nullopt; callers who need the difference use
    // `pick_file`.
    if (pick_file(title, filters, &path) != DialogOutcome::kPicked) return std::nullopt;
    return path;
  }

  DialogOutcome pick_file(const std::string& title, const std::vector<FileFilter>& filters,
                          std::string* path) override {
    return run_path_dialog(
        [&](const std::string& tool) { return dialog_open_file_command(tool, title, filters); },
        path);
  }

  DialogOutcome pick_folder(const std::string& title, std::string* path) override {
    return run_path_dialog(
        [&](const std::string& tool) { return dialog_folder_command(tool, title); }, path);
  }

  DialogOutcome pick_save_file(const std::string& title, const std::vector<FileFilter>& filters,
                               std::string* path) override {
    return run_path_dialog(
        [&](const std::string& tool) { return dialog_save_file_command(tool, title, filters); },
        path);
  }

  // Tests that a display variable is set and a tool is found, not that the display answers.
  bool available() override {
    std::string tool, program;
    return pick_tool(&tool, &program);
  }

  void message_box(const std::string& text, const std::string& caption, MessageIcon icon) override {
    std::string tool, program;
    if (pick_tool(&tool, &program)) {
      // A tool that could not reach the display fails; the text then still
      // reaches the player through standard error.
      const ToolRun run = run_tool(program, dialog_message_command(tool, text, caption, icon));
      if (run.started && run.exit_code == 0) return;
    }
    std::fprintf(stderr, "[velantric:dialog] %s %s: %s\n",
                 icon == MessageIcon::kError ? "error" : "warning", caption.c_str(), text.c_str());
  }

 public:
  // A dialog tool is used only on a desktop session.
  static bool pick_tool(std::string* tool, std::string* program) {
    if (!env_set("DISPLAY") && !env_set("WAYLAND_DISPLAY")) return false;
    // With both installed, zenity wins.
    for (const char* name : {"zenity", "kdialog"}) {
      std::string found = find_on_path(name);
      if (!found.empty()) {
        *tool = name;
        *program = std::move(found);
        return true;
      }
    }
    return false;
  }
};

template <typename Build>
DialogOutcome run_path_dialog(Build build, std::string* path) {
  // Cleared first, so outcomes other than kPicked leave an empty path.
  path->clear();
  std::string tool, program;
  if (!SystemDialogs::pick_tool(&tool, &program)) return DialogOutcome::kCouldNotRun;
  const ToolRun run = run_tool(program, build(tool));
  if (!run.started) {
    std::fprintf(stderr, "[velantric:dialog] could not start %s\n", program.c_str());
    return DialogOutcome::kCouldNotRun;
  }
  // Any non-zero result, including -1, is reported as cancelled.
  if (run.exit_code != 0) return DialogOutcome::kCancelled;
  // The tools end the path with a line break; stripping only at the end keeps blanks inside or
  // after the name.
  std::string picked = run.output;
  while (!picked.empty() && (picked.back() == '\n' || picked.back() == '\r')) picked.pop_back();
  if (picked.empty()) return DialogOutcome::kCancelled;
  *path = std::move(picked);
  return DialogOutcome::kPicked;
}

DialogBackend* g_dialog_backend = nullptr;

}  // namespace

// Reads description and pattern strings in turn, each ended by a NUL, up to an empty string. In
// "Images\0*.bin\0\0" the description has 6 characters, so a step of 7 lands on "*.bin". The
// buffer must end with that extra NUL, and the result is never empty.
std::vector<FileFilter> parse_file_filter(const char* filter) {
  std::vector<FileFilter> out;
  if (filter == nullptr) {
    out.push_back({"All Files", "*.*"});
    return out;
  }
  const char* p = filter;
  while (*p != '\0') {
    FileFilter f;
    f.description = p;
    p += f.description.size() + 1;
    if (*p == '\0') break;  // a description without patterns ends the list
    f.patterns = p;
    p += f.patterns.size() + 1;
    out.push_back(std::move(f));
  }
  if (out.empty()) out.push_back({"All Files", "*.*"});
  return out;
}

// For "Images" with "*.bin;*.BIN", kdialog gets "*.bin *.BIN|Images", with further filters joined
// by line breaks in a single argument, while zenity gets "--file-filter=Images | *.bin *.BIN", one
// option per filter.
std::vector<std::string> dialog_open_file_command(const std::string& tool, const std::string& title,
                                                  const std::vector<FileFilter>& filters) {
  std::vector<std::string> args;
  if (tool == "kdialog") {
    std::string list;
    for (const FileFilter& f : filters) {
      if (!list.empty()) list += '\n';
      list += spaced_patterns(f.patterns) + "|" + without_bars(f.description);
    }
    args = {"kdialog", "--title=" + title, "--getopenfilename", ".", list};
  } else {
    args = {"zenity", "--file-selection", "--title=" + title};
    for (const FileFilter& f : filters) {
      args.push_back("--file-filter=" + without_bars(f.description) + " | " +
                     spaced_patterns(f.patterns));
    }
  }
  return args;
}

// Builds the three-way outcome for backends that supply just `open_file`. Asking `available` first
// allows a missing path to be read as a cancel.
DialogOutcome DialogBackend::pick_file(const std::string& title,
                                       const std::vector<FileFilter>& filters, std::string* path) {
  path->clear();
  if (!available()) return DialogOutcome::kCouldNotRun;
  std::optional<std::string> picked = open_file(title, filters);
  if (!picked || picked->empty()) return DialogOutcome::kCancelled;
  *path = std::move(*picked);
  return DialogOutcome::kPicked;
}

// Backends without a folder dialog inherit this refusal; `pick_save_file` below does the same.
DialogOutcome DialogBackend::pick_folder(const std::string&, std::string* path) {
  path->clear();
  return DialogOutcome::kCouldNotRun;
}

DialogOutcome DialogBackend::pick_save_file(const std::string&, const std::vector<FileFilter>&,
                                            std::string* path) {
  path->clear();
  return DialogOutcome::kCouldNotRun;
}

std::vector<std::string> dialog_folder_command(const std::string& tool, const std::string& title) {
  if (tool == "kdialog") return {"kdialog", "--title=" + title, "--getexistingdirectory", "."};
  return {"zenity", "--file-selection", "--directory", "--title=" + title};
}

std::vector<std::string> dialog_save_file_command(const std::string& tool, const std::string& title,
                                                  const std::vector<FileFilter>& filters) {
  std::vector<std::string> args = dialog_open_file_command(tool, title, filters);
  if (tool == "kdialog") {
    // Relies on the argument order of `dialog_open_file_command`: index 2 holds
    // "--getopenfilename", and for zenity the new options go in right after "--file-selection".
    // Keep both functions in step.
    args[2] = "--getsavefilename";
  } else {
    args.insert(args.begin() + 2, {"--save", "--confirm-overwrite"});
  }
  return args;
}

std::vector<std::string> dialog_message_command(const std::string& tool, const std::string& text,
                                                const std::string& caption, MessageIcon icon) {
  const bool error = icon == MessageIcon::kError;
  if (tool == "kdialog") {
    return {"kdialog", "--title=" + caption, (error ? "--error=" : "--sorry=") + text};
  }
  // With --no-markup, characters such as & and < in the text are shown literally instead of being
  // parsed as markup.
  return {"zenity", error ? "--error" : "--warning", "--no-markup", "--title=" + caption,
          "--text=" + text};
}

DialogBackend& system_dialogs() {
  static SystemDialogs dialogs;
  return dialogs;
}

// Returns the backend in effect before, never null, so passing it back restores the old state;
// null selects the system dialogs. The pointer is not owned, so the backend must outlive its use
// here.
DialogBackend* set_dialog_backend(DialogBackend* backend) {
  DialogBackend* previous = &dialog_backend();
  g_dialog_backend = backend;
  return previous;
}

DialogBackend& dialog_backend() {
  return g_dialog_backend != nullptr ? *g_dialog_backend : system_dialogs();
}

}  // namespace velantric
