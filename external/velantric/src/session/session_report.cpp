/*
 * Turns what a session measured into status strings, a JSON diagnostics file, a timing CSV and a
 * raw memory dump. The status formatters only build text, which Session::shut_down prints.
 * FramePhaseRing works across the run: record stores one frame's durations and remembers its time
 * points for the next call, so calls must come in frame order, and dump writes the result at the
 * end. The file writers return nothing, so a failed write cannot reach the caller.
 */
#include "session/session_report.h"
#include "gba/env_switch.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gba/gba_bus.h"
#include "host/touch_hub.h"

namespace velantric {

namespace {

size_t count_nonzero(const uint8_t* data, size_t n) {
  return static_cast<size_t>(std::count_if(data, data + n, [](uint8_t b) { return b != 0; }));
}


// Takes nanoseconds and gives whole microseconds, rounded down: 16,742,706 ns apart gives 16742.
// Reversed or equal times give 0 rather than wrapping, and gaps beyond 32 bits (about 71 minutes)
// stay at the maximum.
uint32_t us_between(int64_t later, int64_t earlier) {
  if (later <= earlier) return 0;
  const uint64_t us = static_cast<uint64_t>(later - earlier) / 1000;
  return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(us);
}

}  // namespace

std::string format_bounded_run(const BoundedRunReport& r) {
  // An end before the start counts as no frames, since the unsigned subtraction would wrap. Frames
  // 100 to 700 in 10 seconds give guest_fps=60.000; a zero duration gives 0 instead of a division
  // by zero.
  const uint64_t guest_frames = r.end_frame >= r.start_frame ? r.end_frame - r.start_frame : 0;
  const double guest_fps = r.seconds > 0.0 ? static_cast<double>(guest_frames) / r.seconds : 0.0;
  const double present_fps = r.seconds > 0.0 ? static_cast<double>(r.presented) / r.seconds : 0.0;
  char line[512];
  std::snprintf(
      line, sizeof line,
      "%s start_frame=%llu end_frame=%llu presented=%llu view_width=%u uncapped=%u "
      "seconds=%.6f guest_fps=%.3f present_fps=%.3f\n",
      r.windowed ? "bounded_window" : "bounded_run", static_cast<unsigned long long>(r.start_frame),
      static_cast<unsigned long long>(r.end_frame), static_cast<unsigned long long>(r.presented),
      r.view_width, r.uncapped ? 1u : 0u, r.seconds, guest_fps, present_fps);
  return line;
}

// Leaves pc at 0; Session::shut_down fills it in from the CPU before formatting.
FinalStatus collect_final_status(const gba::GbaBus& bus, const gba::GbaPpu& ppu, uint64_t steps,
                                 uint64_t cycles, int32_t presented) {
  FinalStatus s;
  s.unmapped = bus.unmapped_count;
  s.io_unhandled = bus.io.io_unhandled;
  s.steps = steps;
  s.cycles = cycles;
  s.vcount = ppu.vcount;
  s.ppu_frames = ppu.frame_counter;
  s.frames_presented = presented;
  s.palette_nonzero = count_nonzero(bus.palette, sizeof bus.palette);
  s.vram_nonzero = count_nonzero(bus.vram, sizeof bus.vram);
  s.oam_nonzero = count_nonzero(bus.oam, sizeof bus.oam);
  s.mapper_active = bus.matrix.enabled;
  s.mapper_maps = bus.matrix.remap_count;
  s.mapper_highest_end = bus.matrix.mapped_end;
  return s;
}

std::string format_final_status(const FinalStatus& s) {
  char text[768];
  int n = std::snprintf(text, sizeof text,
                        "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu "
                        "ppu_vcount=%u ppu_frames=%llu frames_presented=%d\n"
                        "pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
                        s.pc, static_cast<size_t>(s.unmapped), static_cast<size_t>(s.io_unhandled),
                        static_cast<unsigned long long>(s.steps),
                        static_cast<unsigned long long>(s.cycles), s.vcount,
                        static_cast<unsigned long long>(s.ppu_frames), s.frames_presented,
                        s.palette_nonzero, s.vram_nonzero, s.oam_nonzero);
  // A negative snprintf result means an encoding error; taken as 0 it gives an empty string
  // instead of a huge length.
  std::string out(text, static_cast<size_t>(std::max(n, 0)));
  if (s.mapper_active) {
    std::snprintf(text, sizeof text, "matrix_maps=%u matrix_highest_physical_end=0x%08x\n",
                  s.mapper_maps, s.mapper_highest_end);
    out += text;
  }
  return out;
}

std::string report_name_for_game_code(const std::string& game_code) {
  std::string name;
  for (char c : game_code) {
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 127. "AB-1" becomes "AB1".
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  }
  return name.empty() ? "unknown" : name;
}

void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame,
                               const std::string& folder) {
  if (options.diagnostics_writer == nullptr && options.touch_handler == nullptr) return;
  if (!env_switch_on("VELANTRIC_SESSION_DIAGNOSTICS")) return;
  std::error_code ec;
  // The error is not checked here: if the folder is unusable, opening the temporary file below
  // fails and reports it.
  std::filesystem::create_directories(folder, ec);

  const long long now = static_cast<long long>(std::time(nullptr));
  std::string text;
  text.reserve(1 << 20);
  char head[256];
  // The reason goes in unescaped and is also part of the file name, so callers must pass a plain
  // word such as "exit".
  std::snprintf(head, sizeof head,
                "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                static_cast<unsigned long long>(frame));
  text += head;
  text += TouchHub::instance().diagnostics_json();
  text += ",\"game\":";
  std::string game;
  if (options.diagnostics_writer != nullptr) {
    options.diagnostics_writer(
        [](void* ctx, const char* data, size_t len) {
          // The writer may deliver its JSON in several pieces; each is appended to the string
          // passed as ctx.
          if (data != nullptr) static_cast<std::string*>(ctx)->append(data, len);
        },
        &game);
  }
  // An absent or silent writer still needs a value after "game":, so null keeps the object well
  // formed.
  text += game.empty() ? std::string("null") : game;
  text += "}\n";

  char name[256];
  std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now,
                static_cast<unsigned long long>(frame), reason);
  const std::string final_path = (std::filesystem::path(folder) / name).string();
  // Written under another name and renamed when complete, so a partial file never carries the
  // .json name. The .tmp extension also keeps it out of the pruning below.
  const std::string temporary = final_path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushing first makes the check below see errors from buffered data; the block then closes
    // the stream before the rename.
    out.flush();
    if (!out) {
      std::fprintf(stderr, "[velantric:runtime] session diagnostics write FAILED: %s\n",
                   temporary.c_str());
      return;
    }
  }
  std::filesystem::rename(temporary, final_path, ec);

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("session-", 0) == 0 && entry.path().extension() == ".json") {
      files.push_back(entry.path().string());
    }
  }
  // Names begin with the Unix time, whose digit count is the same for present-day dates, so text
  // order puts older seconds first.
  std::sort(files.begin(), files.end());
  // With 10 files this removes indexes 0 and 1 and stops at 10 - 2 = 8. The index never passes the
  // size, so the unsigned subtraction cannot wrap.
  for (size_t i = 0; files.size() - i > 8; ++i) std::filesystem::remove(files[i], ec);
}

FramePhaseRing::FramePhaseRing(std::string path) : path_(std::move(path)) {
  // An inactive ring allocates nothing, so record and dump must check active() before touching
  // entries_.
  if (active()) entries_.resize(kCapacity);
}

void FramePhaseRing::record(uint64_t frame, int64_t t_start, int64_t t_render_end,
                            int64_t t_audio_start, int64_t t_pump_start, int64_t t_after_pump,
                            int64_t t_end, int64_t pacer_wait_ns, uint64_t compile_ns_total) {
  if (!active()) return;
  Entry e;
  e.frame = frame;
  // Guest time is the gap between the previous frame's end and this start; the first frame has no
  // predecessor and gets 0.
  e.guest_us = prev_end_ != 0 ? us_between(t_start, prev_end_) : 0;
  e.render_us = us_between(t_render_end, t_start);
  // The pacer's wait lies between render end and audio start, so it is taken out here and counted
  // in pacer_us. With a 4 ms gap and a 3 ms wait, present_us is 1000.
  e.present_us = us_between(t_audio_start - pacer_wait_ns, t_render_end);
  e.audio_us = us_between(t_pump_start, t_audio_start);
  e.pump_us = us_between(t_after_pump, t_pump_start);
  e.pacer_us = us_between(pacer_wait_ns + (t_end - t_after_pump), 0);
  // The compile counter is a running total, so the entry keeps its growth since the last call; a
  // total that went down gives 0.
  e.compile_us = compile_ns_total >= prev_compile_ns_
                     ? us_between(static_cast<int64_t>(compile_ns_total - prev_compile_ns_), 0)
                     : 0;
  e.interval_us = prev_audio_start_ != 0 ? us_between(t_audio_start, prev_audio_start_) : 0;
  // Once full, the newest entry replaces the oldest: the entry with count_ 16384 lands in slot 0.
  entries_[count_ % kCapacity] = e;
  ++count_;
  prev_end_ = t_end;
  prev_audio_start_ = t_audio_start;
  prev_compile_ns_ = compile_ns_total;
}

void FramePhaseRing::dump() const {
  if (!active() || count_ == 0) return;
  std::FILE* f = std::fopen(path_.c_str(), "w");
  if (f == nullptr) return;
  std::fputs(
      "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us,interval_us\n", f);
  const uint64_t n = std::min<uint64_t>(count_, kCapacity);
  // After 16390 records this runs from 6 to 16389: slots 6 to 16383 first, then slots 0 to 5,
  // which hold the newest six.
  for (uint64_t i = count_ - n; i < count_; ++i) {
    const Entry& e = entries_[i % kCapacity];
    std::fprintf(f, "%llu,%u,%u,%u,%u,%u,%u,%u,%u\n", static_cast<unsigned long long>(e.frame),
                 e.guest_us, e.render_us, e.present_us, e.audio_us, e.pump_us, e.pacer_us,
                 e.compile_us, e.interval_us);
  }
  std::fclose(f);
  std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n",
               static_cast<unsigned long long>(n), path_.c_str());
}

void dump_iwram(const gba::GbaBus& bus, const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(reinterpret_cast<const char*>(bus.iwram), sizeof bus.iwram);
    out.flush();
  }
  // Catches a failed open as well as a failed write or flush, so the success line appears only
  // after both went through.
  if (!out) {
    std::fprintf(stderr, "[velantric:runtime] could not write IWRAM dump \"%s\"\n", path.c_str());
    return;
  }
  std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path.c_str());
}

}  // namespace velantric
