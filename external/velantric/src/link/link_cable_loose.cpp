// The cable while the session runs its consoles in separate chunks: each
// port joins a multiplayer transfer when its own clock passes port 0's start
// and receives everybody's data when its clock passes the end and every port
// has joined; a normal transfer completes for each port at its own clock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "link/link_cable.h"

namespace gba {

namespace {

constexpr uint32_t kNoEvent = 0xFFFFFFFF;

uint32_t distance(uint64_t target, uint64_t clock) {
  if (target <= clock) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(target - clock, kNoEvent));
}

// The capture file named by VELANTRIC_LINK_CAPTURE, opened for writing at
// the first delivery that finds the variable set; null while it is unset or
// the file cannot be opened. Opened again only when the variable names
// another file.
std::FILE* link_capture() {
  static std::FILE* file = nullptr;
  static std::string opened;
  const char* path = std::getenv("VELANTRIC_LINK_CAPTURE");
  if (!path || !*path) return nullptr;
  if (file && opened == path) return file;
  if (file) std::fclose(file);
  opened = path;
  file = std::fopen(path, "w");
  return file;
}

}  // namespace

bool GbaLinkHub::loose_pending(uint64_t port) const {
  const uint8_t bit = static_cast<uint8_t>(1u << port);
  for (const LooseTransfer& t : loose_transfers_)
    if ((t.latched & bit) && !(t.delivered & bit)) return true;
  return false;
}

uint32_t GbaLinkHub::loose_cycles_until_event(uint64_t port) const {
  const uint8_t bit = static_cast<uint8_t>(1u << port);
  const uint64_t clock = ports_.at(port).clock;
  for (const LooseTransfer& t : loose_transfers_) {
    if (t.delivered & bit) continue;
    if (!(t.latched & bit)) return distance(t.start_cycle, clock);
    // Waiting for the others to join: only their ticks can move this on.
    if (t.latched != all_ports()) return kNoEvent;
    return distance(t.end_cycle, clock);
  }
  return kNoEvent;
}

void GbaLinkHub::arm_loose(uint64_t cycles) {
  for (size_t i = 0; i < port_count_; ++i) ports_[i].completion_cycle = ports_[i].clock + cycles;
  complete_if_ready();
}

void GbaLinkHub::start_loose(uint64_t end) {
  ++stats_.started;
  const uint64_t now = ports_[0].clock;
  for (size_t i = 1; i < port_count_; ++i) {
    if (!loose_transfers_.empty()) ++stats_.started_over_undelivered;
    if (now > ports_[i].clock)
      stats_.max_partner_lag = std::max(stats_.max_partner_lag, now - ports_[i].clock);
  }
  LooseTransfer t;
  t.start_cycle = now;
  t.end_cycle = end;
  loose_transfers_.push_back(t);
  advance_loose();
}

// One port's walk over the listed transfers in order; true when it joined or
// received any.
bool GbaLinkHub::advance_port(size_t port) {
  const uint8_t bit = static_cast<uint8_t>(1u << port);
  Port& p = ports_[port];
  bool changed = false;
  for (LooseTransfer& t : loose_transfers_) {
    if (t.delivered & bit) continue;
    if (!(t.latched & bit)) {
      if (p.clock < t.start_cycle) break;
      if (p.unread) ++stats_.cleared_unread;
      t.data[port] = p.send;
      t.latched |= bit;
      p.multi.fill(0xFFFF);
      changed = true;
    }
    if (p.clock < t.end_cycle || t.latched != all_ports()) break;
    p.multi = t.data;
    t.delivered |= bit;
    capture(port, t);
    p.unread = true;
    request_port_irq(port);
    changed = true;
  }
  return changed;
}

void GbaLinkHub::advance_loose() {
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i < port_count_; ++i) changed |= advance_port(i);
  }
  // A delivered transfer behind an undelivered one waits until it is in front.
  while (!loose_transfers_.empty() && loose_transfers_.front().delivered == all_ports())
    loose_transfers_.pop_front();
}

void GbaLinkHub::complete_loose() {
  bool all = true;
  for (size_t i = 0; i < port_count_; ++i) {
    Port& p = ports_[i];
    if (!p.completed && p.clock >= p.completion_cycle) {
      if (deliver(i)) p.unread = true;
      p.completed = true;
    }
    all = all && p.completed;
  }
  if (all) reset_transfer();
}

void GbaLinkHub::capture(size_t port, const LooseTransfer& t) const {
  std::FILE* file = link_capture();
  if (!file) return;
  std::fprintf(file, "%zu %llu %llu %llu %04x %04x %04x %04x\n", port,
               static_cast<unsigned long long>(t.start_cycle),
               static_cast<unsigned long long>(t.end_cycle),
               static_cast<unsigned long long>(ports_[port].clock), t.data[0], t.data[1], t.data[2],
               t.data[3]);
  std::fflush(file);
}

}  // namespace gba
