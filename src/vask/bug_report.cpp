/*
 * Gathers the files that describe a play session into a new time-stamped folder under the
 * program's "bug-reports", lists them in a README and shows the folder on the desktop. bugReport
 * is the hook handed to the session's options; it passes the program's folder to bugReportFrom,
 * which does the steps in order. Only failing to create the folder ends a report early, as a file
 * that is missing or cannot be copied is left out of the list. The opener is a replaceable
 * function pointer, so the last step can run without starting a real program.
 */
#include "bug_report.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>
#include <thread>

#include "session/local_link.h"
#include "session_paths.h"

extern char** environ;

namespace vask {
namespace {

namespace fs = std::filesystem;

constexpr char kCoopInputs[] = ".inputs.txt";
// Less the terminating zero, so 11 characters.
constexpr size_t kCoopInputsLength = sizeof kCoopInputs - 1;

// Starts the program without a shell and reaps it in the background, so
// the game never waits for the file browser.
void spawnDetached(const std::vector<std::string>& argv) {
  // Borrows the strings of `argv`, which outlive the spawn call. `argv` needs at least the program
  // name, since the first pointer is what gets looked up on the path.
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets an empty standard input, so it cannot take input from the game's terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // No child exists after a failure, and waiting on pid 0 would instead reap any child of the
  // process group.
  if (rc != 0) return;
  // The pid is captured by value because this function returns while the thread still waits.
  // Without the wait, the finished child would stay a zombie until the game exits.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

FolderOpener g_opener = &spawnDetached;

bool displayPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Shows the folder in the desktop's file browser; without a desktop
// session there is nothing to show it in.
void openFolder(const fs::path& folder) {
  if (!displayPresent()) return;
  g_opener({"xdg-open", folder.string()});
}

// Local time in a fixed width of 15 characters, so report folders sort by age under their names.
// Two reports within one second share a folder.
std::string stampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Copies a regular file into `folder` under its own name; a missing source
// or a failed copy is skipped.
void copyInto(const fs::path& source, const fs::path& folder, std::vector<std::string>& names) {
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return;
  const fs::path name = source.filename();
  if (!fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing, error)) return;
  names.push_back(name.string());
}

// Regular files of `folder` whose name `wanted` accepts, by name.
template <typename Wanted>
std::vector<fs::path> filesIn(const fs::path& folder, Wanted wanted) {
  std::vector<fs::path> files;
  std::error_code error;
  // A folder that is missing or unreadable sets `error` and yields an empty list instead of an
  // exception.
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code typeError;
    if (it->is_regular_file(typeError) && wanted(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The newest co-op session's base beside the save ("<save>.coop-<stamp>"),
// empty when there is none: the stamp makes the greatest name the newest.
fs::path latestCoopBase(const fs::path& save) {
  const std::string prefix = save.filename().string() + ".coop-";
  std::string newest;
  std::error_code error;
  // A bare file name has an empty parent, which cannot be listed, so the working directory stands
  // in for it.
  fs::directory_iterator it(save.parent_path().empty() ? fs::path(".") : save.parent_path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The length test comes first because the subtraction in the suffix comparison would wrap on a
    // shorter name.
    if (name.size() <= kCoopInputsLength || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - kCoopInputsLength, kCoopInputsLength, kCoopInputs) != 0) {
      continue;
    }
    // Keeps the name without its suffix: "a.sav.coop-X.inputs.txt" becomes "a.sav.coop-X", the
    // stem from which the caller forms all three session file names.
    newest = std::max(newest, name.substr(0, name.size() - kCoopInputsLength));
  }
  return newest.empty() ? fs::path() : save.parent_path() / newest;
}

std::vector<std::string> copySessionFiles(const char* save_path, const fs::path& programFolder,
                                          const fs::path& report) {
  std::vector<std::string> names;
  // Dashes on both sides keep the match to this process: "-123-" is not found in a name holding
  // "-1234-".
  std::string pidMark(1, '-');
  pidMark.append(std::to_string(getpid())).push_back('-');
  for (const fs::path& replay : filesIn(programFolder / "diagnostics" / "replays",
                                        [&](const fs::path& p) {
                                          return p.filename().string().find(pidMark) !=
                                                 std::string::npos;
                                        })) {
    copyInto(replay, report, names);
  }
  // A null or empty save path skips the saves and co-op files, while replays and settings are
  // still collected.
  if (save_path != nullptr && *save_path != '\0') {
    const fs::path save(save_path);
    copyInto(save, report, names);
    copyInto(velantric::local_link::partner_save_path(save_path), report, names);
    if (const fs::path base = latestCoopBase(save); !base.empty()) {
      for (const char* suffix : {".inputs.txt", "-1.sram", "-2.sram"}) {
        copyInto(fs::path(base.string() + suffix), report, names);
      }
    }
  }
  copyInto(programFolder / "mods" / "state.toml", report, names);
  // Settings are looked for in the working directory, which need not be the program folder.
  for (const fs::path& ini :
       filesIn(".", [](const fs::path& p) { return p.extension() == ".ini"; })) {
    copyInto(ini, report, names);
  }
  return names;
}

// Runs after the copying, so the list names just the files that arrived.
void writeReadme(const fs::path& report, const std::string& stamp,
                 const std::vector<std::string>& names) {
  std::ofstream readme(report / "README.txt", std::ios::binary);
  readme << "VASK bug report, " << stamp << ".\n"
         << "Zip this folder and send it with a note of what went wrong and roughly when.\n"
         << "It holds this session's replay, your saves and settings, never the ROM.\n\nFiles:\n";
  for (const std::string& name : names) readme << "  " << name << "\n";
}

}  // namespace

// Returns the report's folder, or an empty path when it could not be created. The folder is opened
// last, once its contents are complete.
fs::path bugReportFrom(const char* save_path, const fs::path& programFolder) {
  const std::string stamp = stampNow();
  const fs::path report = programFolder / "bug-reports" / stamp;
  std::error_code error;
  fs::create_directories(report, error);
  if (error || !fs::is_directory(report, error)) {
    std::fprintf(stderr, "[vask] bug report: cannot create %s\n", report.string().c_str());
    return {};
  }
  const std::vector<std::string> names = copySessionFiles(save_path, programFolder, report);
  writeReadme(report, stamp, names);
  std::fprintf(stderr, "[vask] bug report: %zu files in %s\n", names.size(),
               report.string().c_str());
  openFolder(report);
  return report;
}

void bugReport(const char* save_path) {
  bugReportFrom(save_path, executableFolder());
}

void bugReportRegister(velantric::RunOptions& options) {
  options.bug_report = &bugReport;
}

void setFolderOpenerForTesting(FolderOpener opener) {
  // Null restores the real opener.
  g_opener = opener != nullptr ? opener : &spawnDetached;
}

}  // namespace vask
