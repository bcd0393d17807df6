// Building, taking apart and querying a multi-machine session, and binding
// one of its consoles to the runtime.
#include "link/multiplayer_session.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "link/wireless_link.h"
#include "runtime/active_machine.h"
#include "runtime/memory_access.h"
#include "runtime/scheduler.h"

namespace velantric {

namespace {

constexpr uint32_t kSupervisorNoInterrupts = 0xD3;

}  // namespace

GbaInstance::GbaInstance(const GbaMachineDescriptor& d) : descriptor(d) {
  exec.cpu.cpsr = kSupervisorNoInterrupts;
  exec.ram_dispatch_notify = runtime_session_ram_dispatch_boundary;
  bus.rtc.set_emulated_clock(0, 0);
}

uint32_t next_device_event(const GbaInstance& m) {
  return std::min({m.ppu.cycles_until_next_event(), m.bus.audio.cycles_until_next_sample(),
                   m.bus.io.cycles_until_next_timer_event(),
                   m.bus.io.cycles_until_next_sio_event()});
}

GbaMultiplayerSession::GbaMultiplayerSession(GbaSessionConfig config) : config_(std::move(config)) {
  std::string error;
  // Checks the member because the parameter has been moved from. It must come first: links.front()
  // and the machine(id) lookups below rely on exactly one link whose ids all exist.
  if (!validate_multiplayer_mvp(config_, &error)) throw std::invalid_argument(error);
  machines_.reserve(config_.machines.size());
  for (const GbaMachineDescriptor& d : config_.machines) {
    // Each console has its own heap allocation, so its address holds while the link keeps pointers
    // into it, and its bus and ppu references stay bound to its own console.
    machines_.push_back(std::make_unique<GbaInstance>(d));
  }
  const GbaLinkGroup& link = config_.links.front();
  if (link.medium == GbaLinkMedium::wireless) {
    std::vector<gba::GbaIo*> consoles;
    consoles.reserve(link.ports.size());
    // Port order, not machine order: ports {7, 3} put machine 7 on port 0 even if machine 3 comes
    // first in the configuration.
    for (uint32_t id : link.ports) consoles.push_back(&machine(id).bus.io);
    wireless_ = gba::make_wireless_link(consoles);
  } else {
    cable_ = std::make_unique<gba::GbaLinkHub>(link.ports.size());
    for (size_t port = 0; port < link.ports.size(); ++port) {
      machine(link.ports[port]).bus.io.set_serial_device(&cable_->endpoint(port));
    }
  }
  paused_.assign(machines_.size(), false);
  lags_.assign(machines_.size(), 0);
}

GbaMultiplayerSession::~GbaMultiplayerSession() {
  // The link goes while the consoles still exist, because its endpoints are plugged into their
  // serial units. The consoles then go last to first.
  wireless_.reset();
  cable_.reset();
  lags_.clear();
  paused_.clear();
  while (!machines_.empty()) machines_.pop_back();
}

GbaInstance& GbaMultiplayerSession::machine_at(size_t index) {
  if (index >= machines_.size()) throw std::out_of_range("session machine");
  return *machines_[index];
}

GbaInstance& GbaMultiplayerSession::machine(uint32_t id) {
  // The cast is sound because this overload runs on a non-const session and the consoles
  // themselves are not const.
  return const_cast<GbaInstance&>(std::as_const(*this).machine(id));
}

const GbaInstance& GbaMultiplayerSession::machine(uint32_t id) const {
  for (const auto& m : machines_) {
    if (m->descriptor.machine_id == id) return *m;
  }
  throw std::out_of_range("unknown GBA machine ID");
}

gba::GbaLinkHub& GbaMultiplayerSession::cable() {
  if (!cable_) throw std::logic_error("wireless session has no cable");
  return *cable_;
}

std::vector<uint8_t> GbaMultiplayerSession::link_state() const {
  // One of the two links exists from construction on, so a null cable_ means wireless_ can be
  // dereferenced.
  return cable_ ? cable_->save_state() : wireless_->save_state();
}

void GbaMultiplayerSession::bind(GbaInstance& m) {
  runtime_restore_arm_context(m.exec);
  runtime_restore_timing_context(m.timing);
  // Takes the address of m.exec, not a copy, so m has to outlive the binding. save_state and
  // load_state refuse to work while a resumable context is set.
  runtime_set_resumable_context(&m.exec);
  set_active_machine(&m.console);
  if (machine_bind_hook != nullptr) machine_bind_hook(m.descriptor.machine_id);
}

void GbaMultiplayerSession::capture(GbaInstance& m) {
  // Brings m.exec and m.timing up to date after a run; until then they hold the values from before
  // it. This function makes no call to clear the resumable context or the active machine.
  runtime_capture_arm_context(m.exec);
  runtime_capture_timing_context(m.timing);
}

void GbaMultiplayerSession::discard_audio_output() {
  for (const auto& m : machines_) m->bus.audio.discard_output();
}

}  // namespace velantric
