// Running the game program headless and reading what it left behind: the
// final CPU state of a dumped "GBAS" container, a 24-bit BMP picture and the
// 8x8 verdict font of the public CPU test ROMs. Shared by the program-run
// integration tests and the conformance suite.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"
#include "../../support/program_copy.h"
#include "guest_paths.h"

extern char** environ;

namespace vask_harness {

namespace fs = std::filesystem;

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

// The symbol list a cartridge's link leaves beside it ("address size kind
// name" per line): name -> address.
inline std::map<std::string, uint32_t> read_symbols(const fs::path& path) {
  std::map<std::string, uint32_t> out;
  std::istringstream in(read_text(path));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string address, size, kind, name;
    if (f >> address >> size >> kind >> name) out[name] = std::stoul(address, nullptr, 16);
  }
  return out;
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
// It runs from a copy in `dir`/program, so the files it writes beside
// itself stay out of the build's program folder.
inline ProgramRun run_program(std::vector<std::string> args,
                              const std::vector<std::string>& env_add, const fs::path& dir) {
  ProgramRun run;
  if (!args.empty()) args[0] = test_support::program_copy(args[0], dir / "program");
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

// The game program's command line for a headless run of `rom` for `frames`
// frames on the open BIOS, with the image's SHA-1 and the save file `save`;
// callers append their own options.
inline std::vector<std::string> headless_args(const std::string& program, const std::string& rom,
                                              int frames, const fs::path& save) {
  const std::vector<uint8_t> bytes = read_bytes(rom);
  return {program,      "--no-window",
          "--frames",   std::to_string(frames),
          "--rom",      rom,
          "--rom-sha1", gba::sha1(bytes.data(), bytes.size()).hex(),
          "--bios",     velantric::guestkit::guest_bios_path(),
          "--save",     save.string()};
}

// The payload of one section of a "GBAS" container; false when it is absent.
inline bool state_section(const std::vector<uint8_t>& state, const char tag_text[4],
                          const uint8_t** payload, size_t* size) {
  if (state.size() < 52 || std::memcmp(state.data(), "GBAS", 4) != 0) return false;
  const uint32_t sections = le32(&state[48]);
  const uint32_t wanted = le32(reinterpret_cast<const uint8_t*>(tag_text));
  size_t at = 52;
  for (uint32_t i = 0; i < sections && at + 8 <= state.size(); ++i) {
    const uint32_t tag = le32(&state[at]);
    const uint32_t length = le32(&state[at + 4]);
    if (at + 8 + length > state.size()) return false;
    if (tag == wanted) {
      *payload = &state[at + 8];
      *size = length;
      return true;
    }
    at += 8 + size_t{length};
  }
  return false;
}

// r12 of the CPU section of a "GBAS" container; false when there is none.
inline bool state_r12(const std::vector<uint8_t>& state, uint32_t* r12) {
  const uint8_t* cpu = nullptr;
  size_t size = 0;
  if (!state_section(state, "CPU0", &cpu, &size) || size < 16 * 4) return false;
  *r12 = le32(cpu + 12 * 4);
  return true;
}

// A 24-bit BMP as top-down RGB rows.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

inline bool read_bmp(const fs::path& path, Picture* pic) {
  const std::vector<uint8_t> file = read_bytes(path);
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  pic->width = le32(&file[18]);
  pic->height = le32(&file[22]);
  const size_t row = (size_t{pic->width} * 3 + 3) / 4 * 4;
  if (file.size() < 54 + row * pic->height) return false;
  pic->rgb.clear();
  for (uint32_t y = 0; y < pic->height; ++y) {
    const uint8_t* src = &file[54 + size_t{pic->height - 1 - y} * row];
    for (uint32_t x = 0; x < pic->width; ++x) {
      pic->rgb.insert(pic->rgb.end(), {src[x * 3 + 2], src[x * 3 + 1], src[x * 3]});
    }
  }
  return true;
}

// The verdict font: two words per character from ASCII 32, one byte per row,
// bit 0 the leftmost pixel.
inline std::vector<uint32_t> load_font() {
  std::ifstream in(fs::path(VASK_TESTROMS_DIR) / "jsmolka" / "verdict-font.txt");
  std::vector<uint32_t> words;
  std::string token;
  while (in >> token) words.push_back(static_cast<uint32_t>(std::stoul(token, nullptr, 16)));
  return words;
}

// Whether `text` is drawn at (x0, y0): black glyph pixels on white.
inline bool shows_text(const Picture& pic, const std::vector<uint32_t>& font,
                       const std::string& text, uint32_t x0, uint32_t y0) {
  if (x0 + 8 * text.size() > pic.width || y0 + 8 > pic.height) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t glyph = static_cast<unsigned char>(text[i]) - 32u;
    if (2 * glyph + 1 >= font.size()) return false;
    for (uint32_t row = 0; row < 8; ++row) {
      const uint32_t word = font[2 * glyph + row / 4];
      const uint32_t bits = (word >> (8 * (row % 4))) & 0xFF;
      for (uint32_t col = 0; col < 8; ++col) {
        const uint8_t* p = pic.at(x0 + static_cast<uint32_t>(8 * i) + col, y0 + row);
        const bool ink = (bits >> col) & 1;
        const bool dark = p[0] < 0x40 && p[1] < 0x40 && p[2] < 0x40;
        const bool light = p[0] > 0xC0 && p[1] > 0xC0 && p[2] > 0xC0;
        if (ink ? !dark : !light) return false;
      }
    }
  }
  return true;
}

}  // namespace vask_harness
