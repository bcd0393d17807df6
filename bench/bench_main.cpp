// Runs the game program on the bench cartridge headless with --uncapped,
// interpreted and (when its runner exists) translated, a few times each, and
// prints guest frames per second (the median run), the translated/interpreted
// ratio, the ratio to the console's frame rate and the peak resident memory
// of the children, and how many frames per second reach the window in one
// paced windowed run (inside a private X server when there is no display; a
// measurement, not a check), ending with one summary line. With a demo
// cartridge it measures that game-like load (it waits for the vertical
// blank) the same way and prints its summary on the line before. Each run
// also reports the share of its time the picture unit spent rendering lines.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double kConsoleFps = 59.7275;

struct Options {
  std::string program, translated, rom, bios, work = "bench_runs";
  std::string demo_rom, demo_translated;
  int frames = 600;
  int runs = 3;
};

struct Run {
  bool ok = false;
  double fps = 0;
  double render_share = -1;  // of the run's loop time; < 0 when not reported
  long max_rss_kib = 0;
  std::string error;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

enum class Mode { kInterpreted, kTranslated, kPacedWindow };

// The renderer's share of a run of `frames` frames at `fps`, from the
// "[phase] render_scanline: N ns" line the program prints at exit; -1 without.
double render_share(const std::string& err, int frames, double fps) {
  const std::string key = "[phase] render_scanline: ";
  const size_t at = err.find(key);
  if (at == std::string::npos || fps <= 0) return -1;
  const double ns = std::strtod(err.c_str() + at + key.size(), nullptr);
  return ns / (1e9 * frames / fps);
}

// One child run of `rom`; guest frames per second from its "bounded_run"
// line, or presents per second from the "bounded_window" line of a windowed
// run.
Run run_once(const std::string& program, const std::string& rom, const Options& o, Mode mode,
             const std::string& sha1, const fs::path& dir) {
  Run run;
  fs::create_directories(dir);
  const std::string out_path = (dir / "stdout.txt").string();
  const std::string err_path = (dir / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  const bool window = mode == Mode::kPacedWindow;
  std::vector<std::string> args = {program,
                                   window ? "--window" : "--no-window",
                                   "--uncapped",
                                   "--frames",
                                   std::to_string(o.frames),
                                   "--rom",
                                   rom,
                                   "--rom-sha1",
                                   sha1,
                                   "--bios",
                                   o.bios,
                                   "--save",
                                   (dir / "bench.sav").string()};
  if (window) {
    args.erase(args.begin() + 2);  // paced
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
      args.insert(args.begin(), {"xvfb-run", "-a"});
    }
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  if (mode == Mode::kInterpreted) env.emplace_back("VELANTRIC_FORCE_INTERP=1");
  // Two clock reads per rendered line: cheap next to the line itself.
  if (!window) env.emplace_back("VELANTRIC_PHASE_PROF=1");
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELANTRIC_", 10) != 0) env.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.error = std::string("cannot start: ") + std::strerror(rc);
    return run;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  run.max_rss_kib = usage.ru_maxrss;
  const std::string out = read_text(out_path);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = "exit status " + std::to_string(status) + ": " + read_text(err_path).substr(0, 200);
    return run;
  }
  const std::string key = window ? "present_fps=" : "guest_fps=";
  const size_t at = out.find(key);
  if (at == std::string::npos) {
    run.error = "no " + key + " in the output";
    return run;
  }
  run.fps = std::strtod(out.c_str() + at + key.size(), nullptr);
  run.render_share = render_share(read_text(err_path), o.frames, run.fps);
  run.ok = true;
  return run;
}

struct Measured {
  bool ok = false;
  double fps = 0;
  long max_rss_kib = 0;
};

Measured measure(const std::string& label, const std::string& program, const std::string& rom,
                 Mode mode, const Options& o, const std::string& sha1) {
  Measured m;
  std::vector<double> fps;
  for (int i = 0; i < o.runs; ++i) {
    std::string dir = label + "_" + std::to_string(i);
    std::replace(dir.begin(), dir.end(), ' ', '_');
    const Run r = run_once(program, rom, o, mode, sha1, fs::path(o.work) / dir);
    if (!r.ok) {
      std::fprintf(stderr, "bench: %s run %d failed: %s\n", label.c_str(), i + 1, r.error.c_str());
      return m;
    }
    char share[48] = "renderer n/a";
    if (r.render_share >= 0) {
      std::snprintf(share, sizeof share, "renderer %.1f%%", 100.0 * r.render_share);
    }
    std::printf("bench: %s run %d: %.1f guest fps, %s, peak rss %.1f MiB\n", label.c_str(), i + 1,
                r.fps, share, static_cast<double>(r.max_rss_kib) / 1024.0);
    fps.push_back(r.fps);
    m.max_rss_kib = std::max(m.max_rss_kib, r.max_rss_kib);
  }
  std::sort(fps.begin(), fps.end());
  m.fps = fps[fps.size() / 2];
  m.ok = true;
  return m;
}

std::string file_sha1(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.empty()) return "";
  return gba::sha1(bytes.data(), bytes.size()).hex();
}

// One cartridge measured interpreted and, when its runner exists,
// translated: the summary line (prefix "bench: " and `label`), or empty when
// a run failed. `translated_ran` tells whether the translated runs happened.
struct Summary {
  bool ok = false;
  bool translated_ran = false;
  std::string line;
};

Summary measure_cartridge(const std::string& label, const std::string& rom,
                          const std::string& translated_runner, const Options& o) {
  Summary result;
  const std::string sha1 = file_sha1(rom);
  if (sha1.empty()) {
    std::fprintf(stderr, "bench: cannot read %s\n", rom.c_str());
    return result;
  }
  const Measured interp =
      measure(label + "interpreted", o.program, rom, Mode::kInterpreted, o, sha1);
  if (!interp.ok) return result;
  Measured translated;
  result.translated_ran = !translated_runner.empty() && fs::exists(translated_runner);
  if (result.translated_ran) {
    translated = measure(label + "translated", translated_runner, rom, Mode::kTranslated, o, sha1);
    if (!translated.ok) return result;
  } else {
    std::printf("bench: no translated runner at %s\n", translated_runner.c_str());
  }
  const long rss = std::max(interp.max_rss_kib, translated.max_rss_kib);
  char line[256];
  if (translated.ok) {
    std::snprintf(line, sizeof line,
                  "bench: %stranslated=%.1ffps interpreted=%.1ffps ratio=%.2fx realtime=%.2fx "
                  "rss=%.1fMiB",
                  label.c_str(), translated.fps, interp.fps, translated.fps / interp.fps,
                  translated.fps / kConsoleFps, static_cast<double>(rss) / 1024.0);
  } else {
    std::snprintf(line, sizeof line,
                  "bench: %stranslated=n/a interpreted=%.1ffps ratio=n/a realtime=%.2fx "
                  "rss=%.1fMiB",
                  label.c_str(), interp.fps, interp.fps / kConsoleFps,
                  static_cast<double>(rss) / 1024.0);
  }
  result.line = line;
  result.ok = true;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i], value = argv[i + 1];
    if (key == "--program")
      o.program = value;
    else if (key == "--translated")
      o.translated = value;
    else if (key == "--rom")
      o.rom = value;
    else if (key == "--bios")
      o.bios = value;
    else if (key == "--demo-rom")
      o.demo_rom = value;
    else if (key == "--demo-translated")
      o.demo_translated = value;
    else if (key == "--work")
      o.work = value;
    else if (key == "--frames")
      o.frames = std::max(1, std::atoi(value.c_str()));
    else if (key == "--runs")
      o.runs = std::max(1, std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "bench: unknown option %s\n", key.c_str());
      return 2;
    }
  }
  if (o.program.empty() || o.rom.empty() || o.bios.empty()) {
    std::fprintf(stderr,
                 "usage: vask_bench --program PROGRAM --rom BENCH.gba --bios BIOS "
                 "[--translated RUNNER] [--demo-rom DEMO.gba [--demo-translated RUNNER]] "
                 "[--frames N] [--runs N] [--work DIR]\n");
    return 2;
  }
  std::printf("bench: %s, %d frames per run, %d runs per mode\n", o.rom.c_str(), o.frames, o.runs);
  const Summary bench = measure_cartridge("", o.rom, o.translated, o);
  if (!bench.ok) return 1;
  Summary demo;
  if (!o.demo_rom.empty()) {
    std::printf("bench: demo %s\n", o.demo_rom.c_str());
    demo = measure_cartridge("demo ", o.demo_rom, o.demo_translated, o);
    if (!demo.ok) return 1;
  }
  const Run paced =
      run_once(bench.translated_ran ? o.translated : o.program, o.rom, o, Mode::kPacedWindow,
               file_sha1(o.rom), fs::path(o.work) / "paced_window");
  if (paced.ok) {
    std::printf("bench: paced window presents=%.1f/s over %d frames (console %.2f)\n", paced.fps,
                o.frames, kConsoleFps);
  } else {
    std::printf("bench: paced window presents=n/a (%s)\n", paced.error.c_str());
  }
  if (demo.ok) std::printf("%s\n", demo.line.c_str());
  std::printf("%s\n", bench.line.c_str());
  return 0;
}
