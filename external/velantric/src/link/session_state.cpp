// "GBSS" version 1: saving, loading (into a staging session, committed by
// exchange) and hashing a multi-machine session. A session in local chunks
// saves and loads its cable loose (the "GLNK" blob's version 3).
#include <stdexcept>

#include "link/device_state.h"
#include "link/multiplayer_session.h"
#include "link/simulation_archive.h"

namespace velantric {

namespace {

constexpr uint32_t kMagic = 0x53534247;  // "GBSS"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kMaxDepth = 1024;
// 4 MiB for a console's device state, and 1 MiB for the link below. The archive refuses a larger
// length both when writing and when reading, before it copies anything.
constexpr size_t kDeviceBound = 4u << 20;
constexpr size_t kLinkBound = 1u << 20;

template <bool Reading>
using Archive = gba::SimulationArchive<Reading>;

// load_state catches this and turns the text into its error message; from save_state it reaches
// the caller.
[[noreturn]] void refuse(const char* message) {
  throw std::invalid_argument(message);
}

// Section 1: written as it is, read back as an identity check.
template <bool Reading>
void manifest(Archive<Reading>& a, const GbaSessionConfig& c) {
  // The reader throws at the first field that differs from this session's own configuration.
  // Counts are compared before their lists, so once this returns, loops over the live
  // configuration also fit the blob.
  a.identity(kMagic);
  a.identity(kVersion);
  a.identity(static_cast<uint32_t>(c.machines.size()));
  for (const GbaMachineDescriptor& m : c.machines) {
    a.identity(m.machine_id);
    a.text_identity(m.program_identity);
    a.text_identity(m.cartridge_identity);
    a.identity(m.boot_source);
  }
  a.identity(static_cast<uint32_t>(c.seats.size()));
  for (uint32_t id : c.seats) a.identity(id);
  a.identity(static_cast<uint32_t>(c.links.size()));
  for (const GbaLinkGroup& link : c.links) {
    a.identity(link.medium);
    a.identity(static_cast<uint32_t>(link.ports.size()));
    for (uint32_t id : link.ports) a.identity(id);
  }
}

bool valid_mode(uint32_t cpsr) {
  // Accepts user, FIQ, IRQ, supervisor, abort, undefined and system mode. For example 0xD3 & 0x1F
  // is 0x13, which passes, while 0x14 is refused.
  switch (cpsr & 0x1F) {
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x17:
    case 0x1B:
    case 0x1F: return true;
    default: return false;
  }
}

template <bool Reading, class T>
void each(Archive<Reading>& a, T& values) {
  for (auto& v : values) a.value(v);
}

// A counted list of at most kMaxDepth entries.
template <bool Reading, class T, class Entry>
void counted(Archive<Reading>& a, std::vector<T>& list, const char* too_deep, Entry&& entry) {
  uint32_t n = static_cast<uint32_t>(list.size());
  if (list.size() > kMaxDepth) refuse(too_deep);
  a.value(n);
  // When reading, n has just been replaced by the blob's count, so it needs its own check before
  // it sizes the list.
  if (n > kMaxDepth) refuse(too_deep);
  // Drops the entries the target held before, so none of them survive a shorter list in the blob.
  if constexpr (Reading) list.assign(n, T{});
  for (T& e : list) entry(e);
}

template <bool Reading>
void execution_state(Archive<Reading>& a, RuntimeArmContext& c) {
  ArmCpuState& cpu = c.cpu;
  each(a, cpu.R);
  a.value(cpu.cpsr);
  each(a, cpu.banked_r13);
  each(a, cpu.banked_r14);
  each(a, cpu.spsr);
  each(a, cpu.user_r8_r12);
  each(a, cpu.fiq_r8_r12);
  // Runs in both directions, so a context that could not be loaded again is refused at save time
  // too.
  if (!valid_mode(cpu.cpsr)) refuse("invalid CPU mode");
  counted(a, c.call_stack, "excessive guest return depth", [&](uint32_t& e) { a.value(e); });
  counted(a, c.irq_continuations, "excessive IRQ depth", [&](RuntimeIrqContinuation& k) {
    a(k.r0, k.r1, k.r2, k.r3, k.r12, k.floor, k.depth, k.iret_depth);
  });
  a(c.call_floor, c.irq_nest_depth, c.irq_iret_depth, c.resume_pc, c.irq_from_halt);
  // The stack must reach at least down to the current floor, and each nested IRQ has one
  // continuation: a nest depth of 2 needs exactly two entries.
  if (c.call_stack.size() < c.call_floor || c.irq_continuations.size() != c.irq_nest_depth) {
    refuse("inconsistent execution continuation");
  }
  for (const RuntimeIrqContinuation& k : c.irq_continuations) {
    // Each interrupted frame must lie inside the stack. With five return addresses, floor 1 and
    // depth 3 pass, while depth 6 or floor 4 with depth 3 is refused.
    if (k.floor > k.depth || k.depth > c.call_stack.size()) refuse("inconsistent IRQ return floor");
  }
}

// Section 3 of one machine, written.
void write_machine(Archive<false>& a, const GbaInstance& m) {
  RuntimeArmContext exec = m.exec;  // the checks run on a copy
  execution_state(a, exec);
  a(m.timing.cycles, m.timing.vblank_starts);
  // Execution, timing, then device state: load_state reads in this same order, and the format has
  // no tags to catch a swap.
  a.vector(gba::save_device_state(m.bus, m.ppu), kDeviceBound);
}

}  // namespace

std::vector<uint8_t> GbaMultiplayerSession::save_state() const {
  // While a console is bound, its current registers and cycle are in the runtime, and m.exec and
  // m.timing lag behind until capture.
  if (runtime_has_resumable_context()) throw std::logic_error("snapshot inside native dispatch");
  Archive<false> a;
  manifest(a, config_);
  a.value(clock_);
  for (const auto& m : machines_) write_machine(a, *m);
  a.vector(link_state(), kLinkBound);
  // bytes is a member of a local object, so without the move the return would copy the whole
  // vector.
  return std::move(a.bytes);
}

// Reads the blob into a second session built from the same configuration and exchanges the
// contents only after the last check. A throw before that leaves only the staging session to be
// destroyed.
bool GbaMultiplayerSession::load_state(std::span<const uint8_t> blob, std::string* error) {
  if (runtime_has_resumable_context()) {
    if (error != nullptr) *error = "snapshot load inside native dispatch";
    return false;
  }
  try {
    Archive<true> a(blob);
    manifest(a, config_);
    auto staging = std::make_unique<GbaMultiplayerSession>(config_);
    a.value(staging->clock_);
    for (size_t i = 0; i < machines_.size(); ++i) {
      const GbaInstance& live = *machines_[i];
      GbaInstance& next = *staging->machines_[i];
      // The BIOS and cartridge image come from the live console, and have to be in place before
      // the device state is loaded. A console without a ROM stays without one.
      next.bus.bios = live.bus.bios;
      if (live.bus.rom_data != nullptr) next.bus.set_rom(live.bus.rom_data, live.bus.rom_size);
      // Copies the whole context first so that what the archive does not carry, such as the
      // work-RAM boundary notifier, is kept. execution_state then overwrites the archived fields.
      next.exec = live.exec;
      next.slice_flag = live.slice_flag;
      execution_state(a, next.exec);
      a(next.timing.cycles, next.timing.vblank_starts);
      std::vector<uint8_t> device;
      a.vector(device, kDeviceBound);
      if (!gba::load_device_state(next.bus, next.ppu, device)) refuse("invalid GBA device state");
      next.ppu.rasterization_enabled = live.ppu.rasterization_enabled;
      // A halted console may lag the session clock, a running one may not: with the clock at 1000,
      // cycle 990 is accepted only when halted.
      if (next.bus.io.halted == 0 && next.cycle() < staging->clock_) {
        refuse("CPU is behind session timeline");
      }
    }
    std::vector<uint8_t> link;
    a.vector(link, kLinkBound);
    // A session in local chunks keeps its cable loose: the blob is the loose
    // hub's, and each port goes by its own console's clock.
    const bool loose = cable_ && cable_->loose;
    // Has to precede the link load, because the blob of a loose cable is a different version from
    // the lock-step one.
    if (loose) staging->cable_->loose = true;
    // The archive itself accepts leftover input, so trailing bytes are caught here, before the
    // link is restored.
    if (a.remaining() != 0 || !staging->load_link_state(link)) refuse("invalid session link state");
    const std::vector<uint32_t>& ports = config_.links.front().ports;
    for (size_t port = 0; port < ports.size(); ++port) {
      // In lock-step, a clock of 1000 requires 1000 on each port. With a loose cable, a port whose
      // console is at 1040 must read 1040.
      const uint64_t own = loose ? staging->machine(ports[port]).cycle() : staging->clock_;
      if (staging->link_cycle(port) != own) refuse("link and session clocks differ");
    }
    // Must come before the swap, while cable_ is still the live hub.
    if (loose) staging->cable_->keep_statistics(*cable_);
    // The commit. Consoles and link change over together, so the link stays plugged into the
    // consoles it was built with. References obtained earlier from machine() or machine_at() now
    // belong to the staging session and die with it. Chunk length, pauses, lags and counters are
    // not exchanged and keep their live values.
    machines_.swap(staging->machines_);
    cable_.swap(staging->cable_);
    wireless_.swap(staging->wireless_);
    clock_ = staging->clock_;
    for (size_t i = 0; i < machines_.size(); ++i) {
      // After the swap the staging session holds the old consoles, so this takes the observer from
      // the old picture unit, moves it to the new one and tells it about the change.
      gba::GbaPresentationObserver* observer = staging->machines_[i]->ppu.presentation_observer;
      machines_[i]->ppu.presentation_observer = observer;
      if (observer != nullptr) observer->machine_replaced(machines_[i]->ppu);
    }
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

bool GbaMultiplayerSession::load_link_state(std::span<const uint8_t> bytes) {
  return cable_ ? cable_->load_state(bytes, nullptr) : wireless_->load_state(bytes, nullptr);
}

uint64_t GbaMultiplayerSession::link_cycle(size_t port) const {
  return cable_ ? cable_->cycle(port) : wireless_->cycle(port);
}

uint32_t GbaMultiplayerSession::state_digest(std::span<const uint8_t> bytes) {
  uint32_t hash = 0x811C9DC5u;
  // The order is XOR, then multiply, with the product wrapping modulo 2^32. Empty input returns
  // the starting value.
  for (uint8_t b : bytes) hash = (hash ^ b) * 0x01000193u;
  return hash;
}

uint32_t GbaMultiplayerSession::state_hash() const {
  return state_digest(save_state());
}

std::array<uint32_t, 3> GbaMultiplayerSession::state_hash_parts() const {
  Archive<false> first, rest, shared;
  // With three or four machines, the sections after the first are joined in machine order into one
  // digest, so a mismatch there does not tell which of them differs.
  for (size_t i = 0; i < machines_.size(); ++i) write_machine(i == 0 ? first : rest, *machines_[i]);
  manifest(shared, config_);
  shared.value(clock_);
  shared.vector(link_state(), kLinkBound);
  return {state_digest(first.bytes), state_digest(rest.bytes), state_digest(shared.bytes)};
}

}  // namespace velantric
