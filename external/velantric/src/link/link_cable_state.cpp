// The cable's state as a "GLNK" blob: the active transfer, then one record
// per port (version 2, a lock-step hub); a loose hub's blob (version 3)
// goes on with each port's loose bookkeeping and the listed loose
// transfers. A blob loads only into a hub wired as the one that saved it
// and timed the same way (lock-step or loose), and only when it describes a
// transfer the cable could be in; anything else is refused without a
// change.
#include "debug/snapshot.h"
#include "link/link_cable.h"

namespace gba {

namespace {

constexpr uint32_t kMagic = 0x4B4E4C47;  // "GLNK"
constexpr uint32_t kVersion = 2;
constexpr uint32_t kLooseVersion = 3;
constexpr size_t kHeaderBytes = 55;
constexpr size_t kPortBytes = 23;
// Loose transfers a blob may list: far more than ports and chunks can pile up.
constexpr uint32_t kMaxLooseTransfers = 64;

bool multiplayer_registers(uint16_t siocnt, uint16_t rcnt) {
  return !(rcnt & 0x8000) && (siocnt & 0x3000) == 0x2000;
}

}  // namespace

std::vector<uint8_t> GbaLinkHub::save_state() const {
  velantric::debug::SnapshotWriter w;
  w.u32(kMagic);
  w.u32(loose ? kLooseVersion : kVersion);
  w.u32(static_cast<uint32_t>(port_count_));
  w.byte(transfer_.active ? 1 : 0);
  w.u64(transfer_.end_cycle);
  w.byte(transfer_.width);
  w.byte(transfer_.participants);
  w.u64(transfer_.start_cycle);
  for (uint32_t v : transfer_.normal_latch) w.u32(v);
  for (uint16_t v : transfer_.multi_latch) w.u16(v);
  for (size_t i = 0; i < port_count_; ++i) {
    const Port& p = ports_[i];
    w.byte(plugged(i) ? 1 : 0);
    w.u64(p.clock);
    w.u16(p.siocnt);
    w.u16(p.rcnt);
    w.u16(p.send);
    for (uint16_t v : p.multi) w.u16(v);
  }
  if (!loose) return std::move(w.buffer);
  for (size_t i = 0; i < port_count_; ++i) {
    const Port& p = ports_[i];
    w.byte(p.completed ? 1 : 0);
    w.u64(p.completion_cycle);
    w.byte(p.unread ? 1 : 0);
  }
  w.u32(static_cast<uint32_t>(loose_transfers_.size()));
  for (const LooseTransfer& t : loose_transfers_) {
    w.u64(t.start_cycle);
    w.u64(t.end_cycle);
    for (uint16_t v : t.data) w.u16(v);
    w.byte(t.latched);
    w.byte(t.delivered);
  }
  return std::move(w.buffer);
}

bool GbaLinkHub::load_state(std::span<const uint8_t> blob, std::string* error) {
  const auto refuse = [error] {
    if (error) *error = kStateError;
    return false;
  };
  const size_t fixed = kHeaderBytes + kPortBytes * port_count_;
  if (loose ? blob.size() < fixed : blob.size() != fixed) return refuse();
  velantric::debug::SnapshotReader r(blob.data(), blob.size());
  if (r.u32() != kMagic || r.u32() != (loose ? kLooseVersion : kVersion) ||
      r.u32() != port_count_) {
    return refuse();
  }

  const uint8_t active = r.byte();
  Transfer t;
  t.active = active != 0;
  t.end_cycle = r.u64();
  t.width = r.byte();
  t.participants = r.byte();
  t.start_cycle = r.u64();
  for (uint32_t& v : t.normal_latch) v = r.u32();
  for (uint16_t& v : t.multi_latch) v = r.u16();
  std::array<Port, kMaxPorts> saved{};
  std::array<uint8_t, kMaxPorts> saved_plugged{};
  for (size_t i = 0; i < port_count_; ++i) {
    saved_plugged[i] = r.byte();
    saved[i].clock = r.u64();
    saved[i].siocnt = r.u16();
    saved[i].rcnt = r.u16();
    saved[i].send = r.u16();
    for (uint16_t& v : saved[i].multi) v = r.u16();
  }
  std::deque<LooseTransfer> listed;
  if (loose) {
    for (size_t i = 0; i < port_count_; ++i) {
      const uint8_t completed = r.byte();
      saved[i].completion_cycle = r.u64();
      const uint8_t unread = r.byte();
      if (completed > 1 || unread > 1) return refuse();
      saved[i].completed = completed != 0;
      saved[i].unread = unread != 0;
    }
    const uint32_t count = r.u32();
    if (count > kMaxLooseTransfers) return refuse();
    for (uint32_t n = 0; n < count && r.ok; ++n) {
      LooseTransfer t;
      t.start_cycle = r.u64();
      t.end_cycle = r.u64();
      for (uint16_t& v : t.data) v = r.u16();
      t.latched = r.byte();
      t.delivered = r.byte();
      listed.push_back(t);
    }
  }
  if (!r.ok) return refuse();
  if (!loose_transfers_valid(listed)) return refuse();

  // The transfer.
  if (t.width != 0 && t.width != 8 && t.width != 32) return refuse();
  if (t.width != 0) {
    const uint64_t span = t.end_cycle - t.start_cycle;
    if (!active || t.participants == 0 || (t.participants >> port_count_) != 0 ||
        t.start_cycle >= t.end_cycle || (span != t.width * 8u && span != t.width * 64u))
      return refuse();
  } else {
    if (t.participants != 0 || t.start_cycle != 0) return refuse();
    for (uint32_t v : t.normal_latch)
      if (v != 0) return refuse();
  }
  // The ports, against today's wiring.
  for (size_t i = 0; i < port_count_; ++i) {
    const Port& p = saved[i];
    const bool plugged_now = plugged(i);
    if (saved_plugged[i] != (plugged_now ? 1 : 0)) return refuse();
    if (!active) continue;
    if (loose) {
      // Each port keeps its console's clock and completes on its own.
      if ((t.participants & (1u << i)) && !plugged_now) return refuse();
      continue;
    }
    if (p.clock > t.end_cycle) return refuse();
    if (t.width == 0) {
      if (!plugged_now || !multiplayer_registers(p.siocnt, p.rcnt)) return refuse();
    } else if (t.participants & (1u << i)) {
      const bool width_bit = (p.siocnt & 0x1000) != 0;
      if (!plugged_now || p.clock < t.start_cycle || (p.rcnt & 0x8000) ||
          (p.siocnt & 0x2080) != 0x0080 || width_bit != (t.width == 32))
        return refuse();
    }
  }
  if (active > 1 || r.remaining() != 0) return refuse();
  if (active && loose) {
    // A loose hub holds only its normal transfers here, until every port
    // has completed its own.
    bool pending = false;
    for (size_t i = 0; i < port_count_; ++i) pending = pending || !saved[i].completed;
    if (t.width == 0 || !pending) return refuse();
  } else if (active) {
    bool pending = false;
    for (size_t i = 0; i < port_count_; ++i) pending = pending || saved[i].clock != t.end_cycle;
    if (t.end_cycle == 0 || !pending) return refuse();
  } else if (t.end_cycle != 0) {
    return refuse();
  }

  for (size_t i = 0; i < port_count_; ++i) {
    Port& p = ports_[i];
    p.clock = saved[i].clock;
    p.siocnt = saved[i].siocnt;
    p.rcnt = saved[i].rcnt;
    p.send = saved[i].send;
    p.multi = saved[i].multi;
    p.completed = saved[i].completed;
    p.completion_cycle = saved[i].completion_cycle;
    p.unread = saved[i].unread;
  }
  transfer_ = t;
  loose_transfers_ = std::move(listed);
  return true;
}

// What advance_loose can leave listed: transfers of a multiplayer length,
// joined and received only by wired ports, received only once everybody
// joined, and none received by all at the front.
bool GbaLinkHub::loose_transfers_valid(const std::deque<LooseTransfer>& listed) const {
  const uint64_t duration_count = kTransferCycles.size();
  for (const LooseTransfer& t : listed) {
    bool known = false;
    for (size_t rate = 0; rate < duration_count; ++rate) {
      known = known || t.end_cycle - t.start_cycle == kTransferCycles[rate][port_count_ - 2];
    }
    if (t.end_cycle <= t.start_cycle || !known) return false;
    if ((t.latched & ~all_ports()) != 0 || (t.delivered & ~t.latched) != 0) return false;
    if (t.delivered != 0 && t.latched != all_ports()) return false;
  }
  return listed.empty() || listed.front().delivered != all_ports();
}

void GbaLinkHub::keep_statistics(const GbaLinkHub& from) {
  stats_ = from.stats_;
}

}  // namespace gba
