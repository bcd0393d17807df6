// Where the heal compiler finds its compilers and the module header, and how
// it runs a compiler: a child process started from an argument vector, so no
// path or setting can change what the command does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "selfheal/heal_compiler.h"

extern char** environ;

#ifndef VELANTRIC_HEAL_DEFAULT_CXX
#define VELANTRIC_HEAL_DEFAULT_CXX "c++"
#endif
#ifndef VELANTRIC_HEAL_SOURCE_ROOT
#define VELANTRIC_HEAL_SOURCE_ROOT ""
#endif

namespace velantric {

namespace {

bool path_exists(const std::string& path) {
  struct stat st;
  return !path.empty() && lstat(path.c_str(), &st) == 0;
}

std::string toolchain_dir(const std::string& program_dir) {
  return program_dir + "/overlay_toolchain";
}

const char* setting(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && v[0] != '\0' ? v : nullptr;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string exe_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string heal_default_cxx() {
  return VELANTRIC_HEAL_DEFAULT_CXX;
}
std::string heal_source_root() {
  return VELANTRIC_HEAL_SOURCE_ROOT;
}

bool overlay_bundled_tcc_available() {
  const std::string dir = exe_dir();
  return !dir.empty() && path_exists(toolchain_dir(dir) + "/tcc/tcc");
}

std::string tcc_path() {
  if (const char* v = setting("VELANTRIC_HEAL_TCC")) return v;
  if (overlay_bundled_tcc_available()) return toolchain_dir(exe_dir()) + "/tcc/tcc";
  return "tcc";
}

std::string gxx_path() {
  if (const char* v = setting("VELANTRIC_HEAL_CXX")) return v;
  return heal_default_cxx();
}

namespace {

constexpr const char* kModuleHeader = "/overlay_runtime_arm.h";

// Owned by this user or the system, and writable by nobody else.
bool closed_to_others(const struct stat& st) {
  return (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & 022) == 0;
}

// A module header outside the program's folder is compiled into every
// healed module, so it is used only when nobody else could have changed
// it: a regular file (not a link) in a folder, both closed to others.
bool trusted_header(const std::string& folder) {
  struct stat file {}, dir {};
  return !folder.empty() && lstat((folder + kModuleHeader).c_str(), &file) == 0 &&
         S_ISREG(file.st_mode) && closed_to_others(file) && stat(folder.c_str(), &dir) == 0 &&
         S_ISDIR(dir.st_mode) && closed_to_others(dir);
}

}  // namespace

std::vector<std::string> overlay_include_flags_for(const std::string& program_dir,
                                                   const std::string& source_root,
                                                   const char* backend_setting,
                                                   const char* named_folder) {
  if (named_folder != nullptr && trusted_header(named_folder)) {
    return {"-I" + std::string(named_folder)};
  }
  std::vector<std::string> toolchain;
  if (!program_dir.empty()) toolchain.push_back("-I" + toolchain_dir(program_dir) + "/include");
  if (!toolchain.empty() &&
      ((backend_setting != nullptr && std::strcmp(backend_setting, "auto-no-gcc") == 0) ||
       path_exists(toolchain_dir(program_dir) + "/include" + kModuleHeader))) {
    return toolchain;
  }
  const std::vector<std::string> tree = {"-I" + source_root + "/src/runtime",
                                         "-I" + source_root + "/src/armv4t"};
  if (!source_root.empty() && trusted_header(source_root + "/src/runtime")) return tree;
  return toolchain.empty() ? tree : toolchain;
}

std::vector<std::string> overlay_include_flags() {
  return overlay_include_flags_for(exe_dir(), heal_source_root(),
                                   std::getenv("VELANTRIC_HEAL_BACKEND"),
                                   setting("VELANTRIC_HEAL_INCLUDE"));
}

int run_process(const std::vector<std::string>& argv, const std::string& log_path,
                std::string* error) {
  const auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return -1;
  };
  if (argv.empty()) return fail("posix_spawn(compiler) failed: no program");
  Fd log{open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (log.fd < 0) return fail("cannot write " + log_path + ": " + std::strerror(errno));
  Fd null_in{open("/dev/null", O_RDONLY | O_CLOEXEC)};
  if (null_in.fd < 0) return fail(std::string("cannot open /dev/null: ") + std::strerror(errno));

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, log.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, log.fd, 2);
  pid_t pid = 0;
  // A bare name is looked up on the search path, a path is used as it is.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::string("posix_spawn(compiler) failed: ") + std::strerror(rc));

  int status = 0;
  pid_t got;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return fail(std::string("waitpid(compiler) failed: ") + std::strerror(errno));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (error != nullptr) *error = "compiler killed by signal " + std::to_string(sig);
    return 128 + sig;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace velantric
