// The game session's shutdown: Session::shut_down ends a session that ran
// its main loop, in this order: the frame-phase ring and the MMIO dump, the
// observe server and the window, the save file and the suspend marker, the
// bounded-run line, the diagnostics, the replay's verdict, the state and
// picture dumps, the presentation and final-status lines, then the exit
// report (the miss proposal, the coverage summary and the runtime's rings
// and logs) and the runtime's own shutdown. Returns the process exit code.
//
// Session::run (run_game.cpp) calls it after the loop, and a host-side fault
// in the loop calls it through the runtime's fatal-shutdown hook, so the
// save and the reports are written however the loop ends. The headless
// debug session (session_debug_server.cpp) writes the same exit report.

#include <cctype>
#include <cstdio>
#include <vector>

#include "debug/frame_picture.h"
#include "debug/widescreen_probes.h"
#include "gba/high_resolution_frame.h"
#include "gba/wide_renderer.h"
#include "runtime/arm_cpu.h"
#include "runtime/exec_context.h"
#include "runtime/memory_access.h"
#include "runtime/miss_registry.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "session/game_session.h"

namespace velantric::game_session {

int Session::shut_down() {
  end_frame_ = ppu_->frame_counter;
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  phases_->dump();
  if (const char* path = env("VELANTRIC_MMIO_DUMP"); path != nullptr && *path != '\0') {
    write_mmio_dump(path);
  }
  const bool presentation_failed = window_ && window_->failed();
  observe_.stop();
  const bool keep_marker =
      window_ && window_->host_pump() != nullptr && window_->host_pump()->terminate_wrote_state();
  if (window_) window_->close();

  const bool save_failed =
      write_save_file(bus_->save, args_.save_path, args_.quiet) == kSaveWriteFailed;
  if (window_ && !keep_marker) remove_suspend_marker(suspend_marker_path(args_.rom_path));

  if (args_.frames_set && args_.frames >= 0) {
    BoundedRunReport report;
    report.windowed = window_ != nullptr;
    report.start_frame = start_frame_;
    report.end_frame = end_frame_;
    report.presented = static_cast<uint64_t>(presented_);
    report.view_width = ppu_->width();
    report.uncapped = args_.uncapped;
    report.seconds = loop_seconds_;
    std::fputs(format_bounded_run(report).c_str(), stdout);
  }
  write_session_diagnostics(options_, "exit", ppu_->frame_counter);
  const int code = replay_.finish(save_failed || presentation_failed ? 1 : 0);

  if (!args_.dump_state_path.empty()) {
    std::string error;
    if (!debug::save_state(args_.dump_state_path.c_str(), snapshot_context(), &error)) {
      std::fprintf(stderr, "Final diagnostic snapshot failed: %s\n", error.c_str());
      runtime_shutdown();
      return 1;
    }
  }
  if (!args_.dump_bmp_path.empty() || !args_.dump_png_path.empty()) {
    if (ws_sidecar_enabled() && ws_sidecar_active_mode() && ppu_->width() > 240) {
      ws_sidecar_active_fill();
    }
    const std::vector<uint8_t> picture = debug::current_picture(*bus_, *ppu_);
    std::string error;
    const bool dumped =
        (args_.dump_bmp_path.empty() ||
         write_bmp(args_.dump_bmp_path, picture.data(), ppu_->width(), ppu_->height(), &error)) &&
        (args_.dump_png_path.empty() ||
         write_png(args_.dump_png_path, picture.data(), ppu_->width(), ppu_->height(), &error));
    if (!dumped) {
      std::fprintf(stderr, "[velantric:runtime] failed to write the picture: %s\n", error.c_str());
      runtime_shutdown();
      return 1;
    }
  }

  if (const gba::GbaHighResolutionFrame* hd = ppu_->high_resolution_frame.get()) {
    // A headless run presents no frame, at high resolution or otherwise.
    const unsigned long long hd_presented = 0;
    std::printf(
        "presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu "
        "samples=%llu hd_presented=%llu\n",
        hd->scale(), hd->scale() * hd->width(), hd->scale() * hd->height(),
        static_cast<unsigned long long>(hd->complete_frames),
        static_cast<unsigned long long>(hd->affine_lines),
        static_cast<unsigned long long>(hd->samples), hd_presented);
  }
  // The report shows the beam where the guest would read it: events nothing
  // heard may still lie in the pending cycles.
  if (velantric::g_active_bus == bus_) velantric::settle_pending_for_save();
  FinalStatus status = collect_final_status(*bus_, *ppu_, steps_, g_runtime_cycles, presented_);
  status.pc = g_cpu.R[15];
  std::fputs(format_final_status(status).c_str(), stdout);

  overlay_loader_.stop();
  write_exit_report();
  runtime_shutdown();
  std::fflush(stdout);
  return code;
}

// Exit report: the static-coverage verdict with the miss proposal and the
// coverage summary, named after the game code, then the runtime's rings
// and logs when asked for.
void Session::write_exit_report() {
  {
    std::string name;
    for (const char c : header_.game_code) {
      if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
    if (name.empty()) name = "unknown";
    const char* frag = env("VELANTRIC_MISS_FRAG");
    const char* coverage = env("VELANTRIC_COVERAGE_JSON");
    // Beside the program unless named: never in the folder it was started from.
    const std::string own = program_folder(argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "") + "/";
    const std::string frag_path = frag != nullptr && *frag != '\0'
                                      ? std::string(frag)
                                      : own + "tarsel_master_misses_" + name + ".toml.frag";
    const std::string coverage_path = coverage != nullptr && *coverage != '\0'
                                          ? std::string(coverage)
                                          : own + "tarsel_coverage_" + name + ".json";
    self_heal_write_report(frag_path.c_str());
    self_heal_write_coverage_json(coverage_path.c_str());
  }
  // The runtime's rings and logs, when asked for.
  struct RuntimeLog {
    const char* variable;
    const char* line;
    uint32_t (*save)(const char* path);
  };
  const RuntimeLog logs[] = {
      {"VELANTRIC_FP_SAVE", "fp_ring_saved", runtime_fp_save_file},
      {"VELANTRIC_IRQ_LOG", "irq_log_saved", runtime_irq_log_save_file},
      {"VELANTRIC_SWI_LOG", "swi_log_saved", runtime_swi_log_save_file},
  };
  for (const RuntimeLog& log : logs) {
    const char* path = env(log.variable);
    if (path == nullptr || *path == '\0') continue;
    const uint32_t records = log.save(path);
    std::printf("%s path=\"%s\" records=%u\n", log.line, path, records);
  }
  if (const char* path = env("VELANTRIC_IWRAM_DUMP"); path != nullptr && *path != '\0') {
    dump_iwram(*bus_, path);
  }
  if (const char* path = env("VELANTRIC_WS_PROBE_DUMP");
      path != nullptr && *path != '\0' && ws_provenance_armed()) {
    ws_provenance_dump(path, g_ws_extra);
  }
  if (const char* path = env("VELANTRIC_WS_SC_DUMP");
      path != nullptr && *path != '\0' && ws_sidecar_enabled()) {
    ws_sidecar_dump(path, g_ws_extra);
  }
}

}  // namespace velantric::game_session
