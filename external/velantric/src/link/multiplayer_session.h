// Multi-machine sessions: two to four whole consoles in one process, joined
// by one link, run on the caller's thread. The runtime executes one console
// at a time through its global state (one CPU, one active bus and picture
// unit, one cycle clock); the session keeps each console's execution and
// timing context and swaps them in and out (bind / capture).
//
// Two ways of running the consoles (multiplayer_scheduler.cpp):
//  - cycle lock-step (local chunk length 0): a session clock advances in
//    small steps, every console runs one instruction or one short slice
//    while its cycle is not ahead of the clock, and the devices of all
//    consoles are ticked together, so link transfers see every port at the
//    same cycle;
//  - local chunks: each unpaused console runs alone with ordinary device
//    timing to the end of the chunk; the cable is switched to loose
//    transfers.
//
// The game session driver's local two-console co-op is the user; tests
// drive sessions directly. Nothing else may use the runtime while a session
// runs (a run refuses to nest).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gba/gba_bus.h"
#include "gba/gba_ppu.h"
#include "gba/machine.h"
#include "link/link_cable.h"
#include "link/wireless_adapter.h"
#include "runtime/exec_context.h"
#include "runtime/session_timing.h"

namespace velantric {

// Where a console's program comes from.
enum class GbaBootSource : uint8_t {
  cartridge = 0,             // its own cartridge image
  single_pak_multiboot = 1,  // a program sent over the link (not run by this system)
};

// What joins the consoles of a link.
enum class GbaLinkMedium : uint8_t {
  cable = 0,
  wireless = 1,
};

// One console of a session.
struct GbaMachineDescriptor {
  uint32_t machine_id = 0;         // unique within the session
  std::string program_identity;    // the program the console runs; not empty
  std::string cartridge_identity;  // cartridge boot: the image's SHA-1, 40 lower-case hex digits
  GbaBootSource boot_source = GbaBootSource::cartridge;
};

// One link: its medium and the machine ids on its ports, port 0 first.
struct GbaLinkGroup {
  GbaLinkMedium medium = GbaLinkMedium::cable;
  std::vector<uint32_t> ports;
};

struct GbaSessionConfig {
  std::vector<GbaMachineDescriptor> machines;  // in machine order
  std::vector<GbaLinkGroup> links;
  std::vector<uint32_t> seats;  // machine id per input seat, in seat order
};

// The structural rules of a configuration. Never throws; on failure the
// message goes to *error when given.
bool validate_session_config(const GbaSessionConfig& config, std::string* error);
// The structural rules, then what this system supports for play.
bool validate_multiplayer_mvp(const GbaSessionConfig& config, std::string* error);
// The play rules, then: the link is a cable.
bool validate_cable_mvp(const GbaSessionConfig& config, std::string* error);

// One whole console.
class GbaInstance {
 public:
  explicit GbaInstance(const GbaMachineDescriptor& descriptor);
  GbaInstance(const GbaInstance&) = delete;
  GbaInstance& operator=(const GbaInstance&) = delete;

  uint64_t cycle() const { return timing.cycles; }

  GbaMachineDescriptor descriptor;
  // Supervisor mode, IRQ and FIQ off, ARM state; the only hook is the
  // work-RAM boundary notifier every session machine needs.
  RuntimeArmContext exec;
  RuntimeTimingContext timing;  // timing.cycles is the console's cycle
  gba::Machine console;
  gba::GbaBus& bus = console.bus();
  gba::GbaPpu& ppu = console.ppu();
  // Lets a context with a Thumb ALU immediate override still run slices.
  // Nothing sets it; a state load copies it.
  bool slice_flag = false;
};

class GbaMultiplayerSession {
 public:
  static constexpr uint64_t kFrameCycles = 280896;
  static constexpr uint64_t kSliceCap = 63;
  static constexpr uint64_t kHaltWake = 4;
  static constexpr uint32_t kNoProgressLimit = 1024;

  // Validates (std::invalid_argument with the message), builds one console
  // per descriptor and the link (a cable hub, or one wireless adapter per
  // port), and plugs each port into its console.
  explicit GbaMultiplayerSession(GbaSessionConfig config);
  ~GbaMultiplayerSession();
  GbaMultiplayerSession(const GbaMultiplayerSession&) = delete;
  GbaMultiplayerSession& operator=(const GbaMultiplayerSession&) = delete;

  const GbaSessionConfig& config() const { return config_; }
  size_t machine_count() const { return machines_.size(); }
  // The console at a config position (std::out_of_range "session machine").
  GbaInstance& machine_at(size_t index);
  // The console with that descriptor id (std::out_of_range "unknown GBA machine ID").
  GbaInstance& machine(uint32_t id);
  const GbaInstance& machine(uint32_t id) const;
  // The hub (std::logic_error "wireless session has no cable").
  gba::GbaLinkHub& cable();
  // The link's state blob: "GLNK" for the cable, "GRFU" for the adapters.
  std::vector<uint8_t> link_state() const;

  // Makes the console the one the runtime executes / copies its state back.
  void bind(GbaInstance& m);
  void capture(GbaInstance& m);

  uint64_t clock() const { return clock_; }
  uint32_t local_chunk_length() const { return chunk_; }
  uint64_t lag(size_t index) const { return lags_.at(index); }
  bool paused(size_t index) const { return paused_.at(index); }

  // 0: lock-step. Otherwise chunks of that many cycles with the cable loose;
  // clears pauses and lags.
  void set_local_chunks(uint32_t cycles);
  // Local chunks only. Resuming records how far the console fell behind.
  void set_machine_paused(uint32_t index, bool paused);
  // One frame with one input row per seat (a set bit is a pressed button).
  void run_frame(std::span<const uint16_t> rows);
  // Runs every console up to the target session cycle.
  void run_until(uint64_t target);
  // Drops the sound units' undrained output.
  void discard_audio_output();

  // "GBSS" session state: the manifest, the clock, every console's
  // execution, timing and device state, and the link's state (in local
  // chunks the loose cable's, whose ports go by their consoles' own
  // clocks). Saving throws; loading is all or nothing: on any failure it
  // returns false with the message in *error (when given) and leaves the
  // session untouched. Both only between runs, on the session's thread.
  std::vector<uint8_t> save_state() const;
  bool load_state(std::span<const uint8_t> blob, std::string* error);
  // FNV-1a 32 of the bytes.
  static uint32_t state_digest(std::span<const uint8_t> bytes);
  uint32_t state_hash() const;
  // Machine 0's section; the sections of machines 1 to last; the manifest,
  // clock and link state.
  std::array<uint32_t, 3> state_hash_parts() const;

  bool allow_slices = false;
  bool yield_at_slice_end = true;
  void (*machine_bind_hook)(uint32_t machine_id) = nullptr;

  // Counters of the last runs, for tests and the profile line.
  struct RunCounters {
    uint64_t dispatches = 0;     // machine steps dispatched
    uint64_t single_steps = 0;   // of those, single instructions
    uint64_t device_phases = 0;  // lock-step device phases
    uint64_t chunks = 0;         // local chunks run
  };
  const RunCounters& counters() const { return counters_; }

 private:
  void run_lock_step(uint64_t target);
  void run_local_chunks(uint64_t target);
  void step_machine(GbaInstance& m, uint64_t target);
  uint64_t lock_step_wake_point(uint64_t target) const;
  void tick_devices(uint64_t until);
  void run_machine_chunk(GbaInstance& m, uint64_t machine_target);
  // The link's restore (its own error text is not kept) and a port's clock.
  bool load_link_state(std::span<const uint8_t> bytes);
  uint64_t link_cycle(size_t port) const;

  GbaSessionConfig config_;
  std::vector<std::unique_ptr<GbaInstance>> machines_;
  uint32_t chunk_ = 0;
  std::vector<bool> paused_;
  std::vector<uint64_t> lags_;
  // Exactly one of the two exists. Declared after the machines, so a
  // partly built session drops the link first; the destructor does too.
  std::unique_ptr<gba::GbaLinkHub> cable_;
  std::unique_ptr<gba::GbaWirelessDomain> wireless_;
  uint64_t clock_ = 0;
  RunCounters counters_;
};

// Cycles to the console's nearest device event: picture unit, sound sample,
// timer overflow, serial event.
uint32_t next_device_event(const GbaInstance& m);

}  // namespace velantric
