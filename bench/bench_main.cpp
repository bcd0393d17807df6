// Runs the game program on the bench cartridge headless with --uncapped,
// interpreted and (when its runner exists) translated, a few times each, and
// prints guest frames per wall-clock second and per CPU-second of the whole
// child process (every thread: user and system time from its resource usage,
// so a thread that spins while it waits counts against the rate; the median
// run of each), the translated/interpreted ratio of the CPU-time rates, the
// ratio to the console's frame rate and the peak resident memory of the
// children, ending with one summary line. With a demo cartridge it measures
// that game-like load (it waits for the vertical blank) the same way and
// prints its summary on the line before. Each run also reports the share of
// its time the picture unit spent rendering lines.
//
// Then, inside an X server of its own (SDL's software renderer, sound to
// SDL's dummy driver), one paced windowed run of the demo (else the bench
// cartridge) reports how many frames per second reach the window and the
// share of one core the whole process used per presented second, and the
// launcher, once open and then left alone for ten seconds, reports the share
// of one core it used at rest. These are measurements, not checks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gba/digest.h"
#include "xvfb_server.h"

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
  double cpu_seconds = 0;  // user + system time of the whole child process
  double wall_seconds = 0;  // from start to exit
  // A paced window's CPU time per second while presenting; < 0 unknown.
  double presenting_cpu_share = -1;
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

enum class Mode { kInterpreted, kTranslated, kPacedWindow, kLauncherAtRest };

// How long the launcher is given to open, and then left alone while its CPU
// time is counted.
constexpr int kLauncherOpenSeconds = 3;
constexpr int kLauncherRestSeconds = 10;
// How long the paced window is given to open before its CPU time counts.
constexpr int kPacedOpenSeconds = 2;

// User and system time so far of every thread of the running process `pid`
// (from /proc); < 0 when it cannot be read.
double running_cpu_seconds(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  // State is field 3; user and system time are fields 14 and 15.
  for (int n = 3; n < 14 && fields >> field; ++n) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The renderer's share of a run of `frames` frames at `fps`, from the
// "[phase] render_scanline: N ns" line the program prints at exit; -1 without.
double render_share(const std::string& err, int frames, double fps) {
  const std::string key = "[phase] render_scanline: ";
  const size_t at = err.find(key);
  if (at == std::string::npos || fps <= 0) return -1;
  const double ns = std::strtod(err.c_str() + at + key.size(), nullptr);
  return ns / (1e9 * frames / fps);
}

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The child's environment: the bench's own minus every VELANTRIC_, XZQ_ and
// DISPLAY setting, plus `extra`.
std::vector<std::string> child_environment(std::vector<std::string> extra) {
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "VELANTRIC_", 10) != 0 && std::strncmp(*e, "XZQ_", 4) != 0 &&
        std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "SDL_", 4) != 0) {
      extra.emplace_back(*e);
    }
  }
  return extra;
}

// The arguments of one run of `program` in `mode`.
std::vector<std::string> run_arguments(const std::string& program, const std::string& rom,
                                       const Options& o, Mode mode, const std::string& sha1,
                                       const fs::path& dir) {
  if (mode == Mode::kLauncherAtRest) return {program};
  std::vector<std::string> args = {program,       "--frames", std::to_string(o.frames),
                                   "--rom",       rom,        "--rom-sha1",
                                   sha1,          "--bios",   o.bios,
                                   "--save",      (dir / "bench.sav").string()};
  if (mode == Mode::kPacedWindow) {
    args.insert(args.begin() + 1, "--window");
  } else {
    args.insert(args.begin() + 1, {"--no-window", "--uncapped"});
  }
  return args;
}

// One child run of `rom`; guest frames per second from its "bounded_run"
// line, or presents per second from the "bounded_window" line of a windowed
// run, and the child's CPU time. The launcher at rest is started in `dir`
// (a copy of the program with its assets, so that nothing it writes lands
// in the build), given kLauncherOpenSeconds to open, and stopped by its pid
// after kLauncherRestSeconds more; its CPU time is that of the rest alone.
Run run_once(const std::string& program, const std::string& rom, const Options& o, Mode mode,
             const std::string& sha1, const fs::path& dir, const std::string& display = "") {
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
  const bool window = mode == Mode::kPacedWindow || mode == Mode::kLauncherAtRest;
  std::vector<std::string> args = run_arguments(program, rom, o, mode, sha1, dir);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> extra;
  if (mode == Mode::kInterpreted) extra.emplace_back("VELANTRIC_FORCE_INTERP=1");
  // Two clock reads per rendered line: cheap next to the line itself.
  if (!window) extra.emplace_back("VELANTRIC_PHASE_PROF=1");
  if (window) {
    extra.emplace_back("DISPLAY=" + display);
    extra.emplace_back("SDL_RENDER_DRIVER=software");
    extra.emplace_back("SDL_AUDIODRIVER=dummy");
  }
  if (mode == Mode::kPacedWindow) extra.emplace_back("VELANTRIC_NO_LAUNCHER=1");
  std::vector<std::string> env = child_environment(extra);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const auto started = std::chrono::steady_clock::now();
  const fs::path old = fs::current_path();
  if (mode == Mode::kLauncherAtRest) fs::current_path(dir);
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  if (mode == Mode::kLauncherAtRest) fs::current_path(old);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    run.error = std::string("cannot start: ") + std::strerror(rc);
    return run;
  }
  double rest_cpu = -1;
  if (mode == Mode::kLauncherAtRest) {
    // Its opening (fonts, pictures, the first frames) is not rest.
    std::this_thread::sleep_for(std::chrono::seconds(kLauncherOpenSeconds));
    const double opened = running_cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(kLauncherRestSeconds));
    const double rested = running_cpu_seconds(pid);
    if (opened >= 0 && rested >= opened) rest_cpu = rested - opened;
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  if (mode == Mode::kPacedWindow) {
    // Presenting, once the window is open: the CPU time between a look
    // kPacedOpenSeconds in and the last look before the end, over the time
    // between them.
    double first_cpu = -1, last_cpu = -1;
    auto first_at = started, last_at = started;
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto now = std::chrono::steady_clock::now();
      if (now - started < std::chrono::seconds(kPacedOpenSeconds)) continue;
      const double cpu = running_cpu_seconds(pid);
      if (cpu < 0) continue;
      if (first_cpu < 0) {
        first_cpu = cpu;
        first_at = now;
      } else {
        last_cpu = cpu;
        last_at = now;
      }
    }
    const double span = std::chrono::duration<double>(last_at - first_at).count();
    if (last_cpu >= first_cpu && first_cpu >= 0 && span > 1.0) {
      run.presenting_cpu_share = (last_cpu - first_cpu) / span;
    }
  } else {
    wait4(pid, &status, 0, &usage);
  }
  run.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.max_rss_kib = usage.ru_maxrss;
  if (mode == Mode::kLauncherAtRest) {
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && rest_cpu >= 0) {
      run.cpu_seconds = rest_cpu;
      run.wall_seconds = kLauncherRestSeconds;
      run.ok = true;
    } else {
      run.error = "the launcher ended by itself (status " + std::to_string(status) +
                  "): " + read_text(err_path).substr(0, 200);
    }
    return run;
  }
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
  double fps = 0;      // wall-clock frames per second, the median run
  double cpu_fps = 0;  // frames per CPU-second of the whole process, the median run
  long max_rss_kib = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Measured measure(const std::string& label, const std::string& program, const std::string& rom,
                 Mode mode, const Options& o, const std::string& sha1) {
  Measured m;
  std::vector<double> fps, cpu_fps;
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
    const double per_cpu = r.cpu_seconds > 0 ? o.frames / r.cpu_seconds : 0;
    std::printf(
        "bench: %s run %d: %.1f guest fps, %.1f per CPU-second (%.2f s CPU over %.2f s), %s, "
        "peak rss %.1f MiB\n",
        label.c_str(), i + 1, r.fps, per_cpu, r.cpu_seconds, r.wall_seconds, share,
        static_cast<double>(r.max_rss_kib) / 1024.0);
    fps.push_back(r.fps);
    cpu_fps.push_back(per_cpu);
    m.max_rss_kib = std::max(m.max_rss_kib, r.max_rss_kib);
  }
  m.fps = median(fps);
  m.cpu_fps = median(cpu_fps);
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
  char line[320];
  if (translated.ok) {
    std::snprintf(line, sizeof line,
                  "bench: %stranslated=%.1ffps cpu_fps=%.1f interpreted=%.1ffps cpu_fps=%.1f "
                  "ratio=%.2fx realtime=%.2fx rss=%.1fMiB",
                  label.c_str(), translated.fps, translated.cpu_fps, interp.fps, interp.cpu_fps,
                  interp.cpu_fps > 0 ? translated.cpu_fps / interp.cpu_fps : 0.0,
                  translated.cpu_fps / kConsoleFps, static_cast<double>(rss) / 1024.0);
  } else {
    std::snprintf(line, sizeof line,
                  "bench: %stranslated=n/a interpreted=%.1ffps cpu_fps=%.1f ratio=n/a "
                  "realtime=%.2fx rss=%.1fMiB",
                  label.c_str(), interp.fps, interp.cpu_fps, interp.cpu_fps / kConsoleFps,
                  static_cast<double>(rss) / 1024.0);
  }
  result.line = line;
  result.ok = true;
  return result;
}

// The paced window and the launcher at rest, inside a private X server: one
// line, "bench: paced window …".
std::string measure_window(const Options& o, const std::string& program, const std::string& rom) {
  const test_support::XvfbServer x(/*quiet=*/true);
  if (x.display().empty()) return "bench: paced window n/a (Xvfb did not start)";
  const Run paced = run_once(program, rom, o, Mode::kPacedWindow, file_sha1(rom),
                             fs::path(o.work) / "paced_window", x.display());
  char paced_text[160];
  if (paced.ok && paced.fps > 0 && paced.presenting_cpu_share >= 0) {
    std::snprintf(paced_text, sizeof paced_text, "presents=%.1f/s cpu=%.1f%%", paced.fps,
                  100.0 * paced.presenting_cpu_share);
  } else {
    std::snprintf(paced_text, sizeof paced_text, "presents=n/a (%s)",
                  paced.ok ? "no CPU reading" : paced.error.substr(0, 100).c_str());
  }
  // The launcher looks for its assets beside itself and keeps its settings
  // in its folder: it runs from a copy.
  const fs::path rest_dir = fs::path(o.work) / "launcher_rest";
  std::error_code ec;
  fs::remove_all(rest_dir, ec);
  fs::create_directories(rest_dir);
  const fs::path source(o.program);
  const fs::path copy = rest_dir / source.filename();
  fs::copy_file(source, copy, ec);
  if (!ec) fs::copy(source.parent_path() / "assets", rest_dir / "assets",
                    fs::copy_options::recursive, ec);
  std::ofstream(rest_dir / "rom.cfg") << fs::absolute(rom).string() << "\n";
  std::ofstream(rest_dir / "bios.cfg") << fs::absolute(o.bios).string() << "\n";
  char rest_text[160];
  const Run rest = ec ? Run{} : run_once(fs::absolute(copy).string(), rom, o, Mode::kLauncherAtRest,
                                         "", rest_dir, x.display());
  if (rest.ok && rest.wall_seconds > 0) {
    std::snprintf(rest_text, sizeof rest_text, "launcher_rest_cpu=%.1f%%",
                  100.0 * rest.cpu_seconds / rest.wall_seconds);
  } else {
    std::snprintf(rest_text, sizeof rest_text, "launcher_rest_cpu=n/a (%s)",
                  ec ? ec.message().c_str() : rest.error.substr(0, 100).c_str());
  }
  char line[400];
  std::snprintf(line, sizeof line,
                "bench: paced window %s over %d frames (console %.2f), %s over %d s (of one core)",
                paced_text, o.frames, kConsoleFps, rest_text, kLauncherRestSeconds);
  return line;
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
  // The paced window shows the game-like load when there is one.
  const bool demo_window = demo.ok && demo.translated_ran;
  const std::string window =
      measure_window(o, demo_window ? o.demo_translated : bench.translated_ran ? o.translated : o.program,
                     demo_window ? o.demo_rom : o.rom);
  std::printf("%s\n", window.c_str());
  if (demo.ok) std::printf("%s\n", demo.line.c_str());
  std::printf("%s\n", bench.line.c_str());
  return 0;
}
