// The game session's debug servers: the headless debug session of `--tcp`,
// which Session::run (run_game.cpp) runs in place of the main loop and the
// shutdown (the guest on a parked game thread, the server on this one until
// a client quits), and the observe server of a windowed session
// (`--tcp-observe`), which the front-end start-up step starts beside the
// window.
//
// Both hand the server a context of callbacks into this session; everything
// that touches the machine from the server side runs while the guest is
// parked (headless) or on the main thread between two frames (observe).

#include <cstdio>

#include "host/stop_signals.h"
#include "runtime/arm_cpu.h"
#include "runtime/exec_context.h"
#include "runtime/miss_registry.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"
#include "session/game_session.h"
#include "session/guest_stack_thread.h"

namespace velantric::game_session {

// The headless debug session: the guest on a parked game thread with the
// session's guest stack, the server on this thread until a client quits,
// then the shutdown of a headless run. Exit code 1 when the server could not
// start or the final save failed.
int Session::run_debug_server() {
  GameThreadControl control;
  GameThreadWork work;
  work.guest_step = [this] { guest_step(); };
  work.frames_begun = [] { return g_runtime_vblank_starts; };
  // The memory trace runs here on the game thread.
  work.after_frame = [this] { trace_step(); };
  StackThread game_thread;
  if (!game_thread.start(kGuestThreadStackBytes, [&] {
        runtime_mark_present_stack_base();
        game_thread_loop(control, work);
      })) {
    std::fprintf(stderr, "[velantric:runtime] could not start the game thread\n");
    runtime_shutdown();
    return 1;
  }
  bool served = false;
  {
    debug::TcpDebugServer server;
    server.stop_when_readable(stop_signal_descriptor());
    served = server.run(args_.tcp_port, headless_context(control));
  }
  quit_core(control);
  game_thread.join();

  const bool save_failed =
      write_save_file(bus_->save, args_.save_path, args_.quiet) == kSaveWriteFailed;
  write_session_diagnostics(options_, "exit", ppu_->frame_counter);
  overlay_loader_.stop();
  write_exit_report();
  runtime_shutdown();
  std::fflush(stdout);
  return save_failed || !served ? 1 : 0;
}

// Saves or loads a state; a load is followed by the steps every state load
// takes (after_state_load). The guest must not be running.
bool Session::save_or_load_state(bool save, const std::string& path, std::string& error) {
  const debug::SnapshotContext ctx = snapshot_context();
  if (save) return debug::save_state(path.c_str(), ctx, &error);
  if (!load_state_file(path, *bus_, *ppu_, ctx, &error)) return false;
  last_frame_ = ppu_->frame_counter;
  return true;
}

// The observe server of a windowed session (--tcp-observe or
// VELANTRIC_TCP_OBSERVE): reads, the runtime trace, the miss report, the run
// status and the extension; state requests and machine work are served by
// the window's next host pump.
void Session::start_observe_server() {
  if (args_.tcp_observe_port <= 0) return;
  debug::TcpDebugServer::Context c;
  c.arm_cpu = &g_cpu;
  c.bus = bus_;
  c.ppu = ppu_;
  c.runtime_trace = runtime_trace_copy_recent;
  c.misses_query = [] { return self_heal_misses_json(); };
  c.run_status = [this] {
    return observe_run_status(
        {g_cpu.R[15], g_cpu.cpsr, ppu_->frame_counter, g_runtime_vblank_starts});
  };
  c.extension = [this](const std::string& line, std::string& reply) {
    return debug_extension(options_, line, reply);
  };
  observe_.start(args_.tcp_observe_port, std::move(c));
}

debug::TcpDebugServer::Context Session::headless_context(GameThreadControl& control) {
  debug::TcpDebugServer::Context c;
  c.arm_cpu = &g_cpu;
  c.bus = bus_;
  c.ppu = ppu_;
  c.step = [&control] { return run_one_frame(control); };
  c.step_inst = [this, &control] {
    std::string ignored;
    return run_parked(
        control, [this] { guest_step(); }, ignored);
  };
  // A state operation parks the core first and fails when it does not park.
  auto parked_state = [this, &control](bool save) {
    return [this, &control, save](const std::string& path, std::string& error) {
      bool ok = false;
      const bool parked = run_parked(
          control, [&] { ok = save_or_load_state(save, path, error); }, error);
      return parked && ok;
    };
  };
  c.savestate_save = parked_state(true);
  c.savestate_load = parked_state(false);
  c.fp_save = [](const std::string& path) { return runtime_fp_save_file(path.c_str()); };
  c.runtime_trace = runtime_trace_copy_recent;
  c.irq_entries = &g_runtime_irq_entries;
  c.swi_entries = &swi_entries_;
  c.halt_steps = &halted_steps_;
  c.vblank_irqs_raised = &vblank_irqs_raised_;
  c.steps = &steps_;
  c.cycles_elapsed = &g_runtime_cycles;
  c.last_step_cycles = &last_step_cycles_;
  c.sync_frames = &ppu_->frame_counter;
  c.misses_query = [] { return self_heal_misses_json(); };
  c.resume = [&control] { resume_core(control); };
  c.pause = [&control] { pause_core(control); };
  c.run_status = [this, &control] {
    return headless_run_status(
        control, {g_cpu.R[15], g_cpu.cpsr, ppu_->frame_counter, g_runtime_vblank_starts});
  };
  c.extension = [this](const std::string& line, std::string& reply) {
    return debug_extension(options_, line, reply);
  };
  c.with_machine = [&control](const std::function<void()>& work, std::string& error) {
    return run_parked(control, work, error);
  };
  return c;
}

}  // namespace velantric::game_session
