// Running vask-base headless from a test: start it with an argument vector
// (no shell), wait for it, and read what it dumped (files, the CPU section of
// a "GBAS" state container).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"

extern char** environ;

#ifndef VASK_BASE_PROGRAM
#define VASK_BASE_PROGRAM ""
#define VASK_BASE_ROM_PATH ""
#endif

namespace vask_program {

namespace fs = std::filesystem;

inline bool base_program_available() {
  return !std::string(VASK_BASE_PROGRAM).empty() && fs::exists(VASK_BASE_PROGRAM);
}

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Starts the program with an argument vector (no shell) and waits for it.
inline ProgramRun run_program(const std::vector<std::string>& args,
                       const std::vector<std::string>& env_add, const fs::path& dir) {
  ProgramRun run;
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env_add;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELANTRIC_", 10) != 0) env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.err = "posix_spawn failed: " + std::string(std::strerror(rc));
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

// r12 of the CPU section of a "GBAS" container; false when there is none.
inline bool state_r12(const std::vector<uint8_t>& state, uint32_t* r12) {
  if (state.size() < 52 || std::memcmp(state.data(), "GBAS", 4) != 0) return false;
  const uint32_t sections = le32(&state[48]);
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= state.size(); ++i) {
    const uint32_t tag = le32(&state[at]);
    const uint32_t length = le32(&state[at + 4]);
    if (tag == le32(reinterpret_cast<const uint8_t*>("CPU0")) && length >= 16 * 4 &&
        at + 8 + length <= state.size()) {
      *r12 = le32(&state[at + 8 + 12 * 4]);
      return true;
    }
    at += 8 + size_t{length};
  }
  return false;
}

// The start of a headless run of vask-base on `rom` for `frames` frames,
// with the open BIOS `bios` and a save file in `dir`.
inline std::vector<std::string> base_run_args(const std::string& rom, const std::string& bios,
                                              int frames, const fs::path& dir) {
  const std::vector<uint8_t> bytes = read_bytes(rom);
  return {VASK_BASE_PROGRAM, "--no-window", "--frames", std::to_string(frames), "--rom", rom,
          "--rom-sha1", gba::sha1(bytes.data(), bytes.size()).hex(), "--bios", bios, "--save",
          (dir / "game.sav").string()};
}

}  // namespace vask_program
