// The wireless domain as a "GRFU" blob: magic, version 1 and the adapter
// count, then one 1,388-byte record per adapter holding every Port field in
// declaration order. Loading reads into a copy of the adapter table and
// checks each record and then the host-child associations of all adapters
// before the live table is replaced, so a refused blob changes nothing.
#include <stdexcept>

#include "link/simulation_archive.h"
#include "link/wireless_adapter.h"

namespace gba {

namespace {

constexpr uint32_t kMagic = 0x55465247;  // "GRFU"
constexpr uint32_t kVersion = 1;

using Port = GbaWirelessDomain::Port;

template <class Archive, class P>
void visit(Archive& a, P& p) {
  a(p.clock, p.transfer_end, p.transmit_due, p.wait_deadline, p.visible_since);
  a(p.siodata, p.latched, p.setup, p.siocnt, p.rcnt, p.last_half, p.id);
  a(p.handshake_step, p.command_byte, p.word_count, p.word_index, p.phase);
  a(p.handshake_started, p.armed, p.waiting, p.event_pending, p.event_sent);
  a(p.hosting, p.accepting, p.searching, p.advertising, p.send_pending);
  a(p.event, p.max_children, p.parent_slot, p.parent, p.children, p.broadcast, p.words);
  a(p.send_buffer, p.receive_buffer, p.child_buffers, p.send_size, p.receive_size, p.child_sizes);
}

void require(bool ok, const char* message) {
  if (!ok) throw std::invalid_argument(message);
}

// The checks of one record on its own, in the order they are made.
void check_record(const Port& p, size_t count) {
  constexpr const char* kBad = "invalid wireless adapter state";
  const auto adapters = static_cast<int64_t>(count);
  require(p.handshake_step <= 5 && p.word_count <= 255 && p.word_index <= 256 &&
              p.word_index <= p.word_count + 1,
          kBad);
  require(p.phase <= GbaWirelessDomain::Exchange::Stopped && p.max_children >= 1 &&
              p.max_children <= 4,
          kBad);
  require(p.phase != GbaWirelessDomain::Exchange::Response || p.word_index <= p.word_count, kBad);
  require(p.phase != GbaWirelessDomain::Exchange::Parameters || p.word_index < p.word_count, kBad);
  require(p.parent >= -1 && p.parent < adapters, kBad);
  require(p.parent < 0 ? p.parent_slot == 255 : p.parent_slot <= 3, kBad);
  require(p.send_size <= GbaWirelessDomain::kHostBytes &&
              p.receive_size <= GbaWirelessDomain::kHostBytes &&
              (!p.is_child() || p.send_size <= GbaWirelessDomain::kChildBytes),
          kBad);
  require(!p.armed || ((p.siocnt & 0x0080) && p.transfer_end >= p.clock), kBad);
  require(p.transmit_due == 0 || p.transmit_due >= p.clock, kBad);
  require(!p.accepting || p.hosting, kBad);
  for (size_t k = 0; k < GbaWirelessDomain::kSlots; ++k)
    require(p.children[k] >= -1 && p.children[k] < adapters &&
                p.child_sizes[k] <= GbaWirelessDomain::kChildBytes,
            "invalid RFU child slot");
}

// Every association must be named from both sides.
void check_associations(const std::vector<Port>& ports) {
  for (size_t i = 0; i < ports.size(); ++i) {
    const Port& p = ports[i];
    bool ok = p.id == 0x6000 + i;
    if (ok && p.parent >= 0) {
      const auto h = static_cast<size_t>(p.parent);
      ok = h != i && ports[h].children[p.parent_slot] == static_cast<int32_t>(i);
    }
    require(ok, "inconsistent RFU association");
    for (size_t k = 0; k < GbaWirelessDomain::kSlots; ++k) {
      if (p.children[k] < 0) continue;
      const Port& c = ports[static_cast<size_t>(p.children[k])];
      require(c.parent == static_cast<int32_t>(i) && c.parent_slot == k && p.hosting,
              "inconsistent RFU child association");
    }
  }
}

}  // namespace

std::vector<uint8_t> GbaWirelessDomain::save_state() const {
  SimulationWriter w;
  w.value(kMagic);
  w.value(kVersion);
  w.value(static_cast<uint32_t>(ports_.size()));
  for (const Port& p : ports_) visit(w, p);
  return std::move(w.bytes);
}

bool GbaWirelessDomain::load_state(std::span<const uint8_t> bytes, std::string* error) {
  try {
    SimulationReader r(bytes);
    r.identity(kMagic);
    r.identity(kVersion);
    r.identity(static_cast<uint32_t>(ports_.size()));
    std::vector<Port> staged(ports_.size());
    for (Port& p : staged) {
      visit(r, p);
      check_record(p, staged.size());
    }
    check_associations(staged);
    require(r.remaining() == 0, "trailing RFU state data");
    ports_ = std::move(staged);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace gba
