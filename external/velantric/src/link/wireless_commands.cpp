// The wireless adapter's command set and the radio between adapters: what
// each command a console sends does to its adapter and to the domain, the
// lists of hosts and children, the radio exchange of a host with its
// children, and the dropping of associations. A command the adapter cannot
// carry out is answered with response code 0xEE and one word, 1 (the
// adapter's state does not allow it) or 2 (wrong parameter count, a byte
// count out of range, an unknown command); such a command changes nothing.
#include "link/wireless_adapter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gba {

namespace {

constexpr uint8_t kAllSlots = 15;
constexpr uint8_t kNoSlot = 255;
constexpr uint8_t kErrorResponse = 0xEE;
constexpr uint8_t kDisallowed = 1;
constexpr uint8_t kMalformed = 2;
constexpr size_t kHostListWords = 28;  // four entries of a header and six words

// The words a command answers with.
struct Reply {
  std::array<uint32_t, 255> words = {};
  uint16_t count = 0;
  void add(uint32_t word) {
    if (count < words.size()) words[count++] = word;
  }
  void add_bytes(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; i += 4) {
      uint32_t word = 0;
      for (size_t b = 0; b < 4 && i + b < size; ++b) word |= uint32_t{bytes[i + b]} << (8 * b);
      add(word);
    }
  }
};

// Parameter counts by command; -1 marks 0x24 and 0x25, which take one or more.
int parameter_count(uint8_t code) {
  switch (code) {
    case 0x16: return 6;
    case 0x17:
    case 0x1F:
    case 0x30: return 1;
    case 0x24:
    case 0x25: return -1;
    default: return 0;
  }
}

bool known(uint8_t code) {
  switch (code) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F:
    case 0x20: case 0x21: case 0x24: case 0x25: case 0x26: case 0x27: case 0x30: case 0x37:
    case 0x3D:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string rfu_trace_line(size_t adapter, uint64_t cycle, uint8_t command, unsigned words,
                           size_t reply, unsigned error, int parent, unsigned slot) {
  char line[160];
  std::snprintf(line, sizeof line,
                "rfu adapter=%zu cycle=%llu cmd=%02x words=%u reply=%zu error=%u parent=%d slot=%u",
                adapter, static_cast<unsigned long long>(cycle), command, words, reply, error,
                parent, slot);
  return line;
}

namespace {

// The commands, each on one adapter of the domain. Every one checks before it
// changes anything and returns its result code.
class CommandRun {
 public:
  using Port = GbaWirelessDomain::Port;

  CommandRun(GbaWirelessDomain& domain, std::vector<Port>& ports, size_t n)
      : domain_(domain), ports_(ports), n_(n), p_(ports[n]) {}

  uint8_t run(Reply& reply) {
    const uint8_t code = p_.command_byte;
    if (!known(code)) return kMalformed;
    const int wanted = parameter_count(code);
    if (wanted < 0) return p_.word_count == 0 ? kDisallowed : queue_data();
    if (p_.word_count != wanted) return kMalformed;
    switch (code) {
      case 0x10: return leave_all();
      case 0x11: reply.add(linked_slots()); return 0;
      case 0x12: reply.add(0x00830117); return 0;
      case 0x13: reply.add(status()); return 0;
      case 0x14:
        reply.add(domain_.free_slot(n_));
        child_list(reply);
        return 0;
      case 0x15:
        for (uint32_t w : p_.broadcast) reply.add(w);
        reply.add(p_.setup);
        reply.add(0x00000101);
        return 0;
      case 0x16: return set_broadcast();
      case 0x17:
        p_.setup = p_.words[0];
        p_.max_children = static_cast<uint8_t>(4 - ((p_.setup >> 16) & 3));
        return 0;
      case 0x19: return start_hosting();
      case 0x1A:
      case 0x1B: return list_children(reply, code == 0x1B);
      case 0x1C:
        p_.accepting = false;
        p_.searching = true;
        return 0;
      case 0x1D:
      case 0x1E: return list_hosts(reply, code == 0x1E);
      case 0x1F: return join();
      case 0x20:
      case 0x21:
        reply.add(p_.is_child() ? (uint32_t{p_.parent_slot} << 16) | p_.id : 0x01000000);
        return 0;
      case 0x26: received_data(reply); return 0;
      case 0x27: return 0;
      case 0x30: domain_.disconnect(n_, static_cast<uint8_t>(p_.words[0] & 0xF)); return 0;
      case 0x37:
        if (!p_.hosting) return kDisallowed;
        p_.transmit_due = p_.clock + GbaWirelessDomain::kTransmitDelay;
        return 0;
      case 0x3D: stop(); return 0;
      default: return kMalformed;
    }
  }

 private:
  uint8_t leave_all() {
    domain_.disconnect(n_, kAllSlots);
    p_.hosting = p_.accepting = p_.searching = p_.advertising = false;
    return 0;
  }

  uint32_t linked_slots() const {
    uint32_t word = 0;
    for (size_t k = 0; k < GbaWirelessDomain::kSlots; ++k) {
      const bool linked = p_.is_child() ? k == p_.parent_slot : p_.children[k] >= 0;
      if (linked) word |= 0xFFu << (8 * k);
    }
    return word;
  }

  uint32_t status() const {
    if (p_.is_child()) return 0x05000000u | (0x10000u << p_.parent_slot) | p_.id;
    if (p_.searching) return 0x03000000u | p_.id;
    if (p_.hosting) return (p_.accepting ? 0x02000000u : 0x01000000u) | p_.id;
    return 0;
  }

  void child_list(Reply& reply) const {
    for (size_t k = 0; k < GbaWirelessDomain::kSlots; ++k) {
      const int32_t c = p_.children[k];
      if (c >= 0) reply.add(ports_[static_cast<size_t>(c)].id | (uint32_t(k) << 16));
    }
  }

  uint8_t set_broadcast() {
    for (size_t i = 0; i < p_.broadcast.size(); ++i) p_.broadcast[i] = p_.words[i];
    if (p_.accepting) {
      p_.advertising = true;
      p_.visible_since = p_.clock;
    }
    return 0;
  }

  uint8_t start_hosting() {
    if (p_.is_child()) return kDisallowed;
    p_.hosting = p_.accepting = p_.advertising = true;
    p_.searching = false;
    p_.visible_since = p_.clock;
    return 0;
  }

  uint8_t list_children(Reply& reply, bool close) {
    if (!p_.hosting || !p_.accepting) return kDisallowed;
    child_list(reply);
    if (close) p_.accepting = false;
    return 0;
  }

  // Advertising hosts other than this adapter, at most four. A host closed
  // to new children stays listed for a while after it began advertising.
  uint8_t list_hosts(Reply& reply, bool end_search) {
    if (!p_.searching) return kDisallowed;
    for (size_t h = 0; h < ports_.size() && reply.count < kHostListWords; ++h) {
      const Port& host = ports_[h];
      if (h == n_ || !plugged(h) || !host.advertising) continue;
      uint32_t header = host.id;
      if (host.accepting) {
        header |= uint32_t{domain_.free_slot(h)} << 16;
      } else {
        if (p_.clock - host.visible_since > GbaWirelessDomain::kVisibleCycles) continue;
        header |= 0xFF0000u;
      }
      reply.add(header);
      for (uint32_t w : host.broadcast) reply.add(w);
    }
    if (end_search) p_.searching = false;
    return 0;
  }

  bool has_children() const {
    for (int32_t c : p_.children)
      if (c >= 0) return true;
    return false;
  }

  // A host with children of its own is refused: joining would leave it a
  // child that still lists children, which no saved state may hold.
  uint8_t join() {
    if (p_.is_child() || has_children()) return kDisallowed;
    const uint16_t wanted = static_cast<uint16_t>(p_.words[0]);
    for (size_t h = 0; h < ports_.size(); ++h) {
      if (h == n_ || !plugged(h) || ports_[h].id != wanted) continue;
      Port& host = ports_[h];
      const uint8_t k = domain_.free_slot(h);
      if (!host.accepting || k >= host.max_children) return 0;
      p_.parent = static_cast<int32_t>(h);
      p_.parent_slot = k;
      host.children[k] = static_cast<int32_t>(n_);
      p_.searching = p_.hosting = p_.accepting = false;
      // Data queued as a host does not fit a child's 16 bytes.
      if (p_.send_size > GbaWirelessDomain::kChildBytes) {
        p_.send_size = 0;
        p_.send_pending = false;
      }
      return 0;
    }
    return 0;
  }

  // 0x24 and 0x25: the byte count sits in the first word, the bytes in the
  // words after it. With the first word alone, the count is taken and the
  // buffer's previous bytes go out again.
  uint8_t queue_data() {
    const uint32_t first = p_.words[0];
    size_t count = 0;
    size_t most = 0;
    if (p_.is_child()) {
      count = (first >> (8 + 5 * p_.parent_slot)) & 0x1F;
      most = GbaWirelessDomain::kChildBytes;
    } else if (p_.hosting) {
      count = first & 0x7F;
      most = GbaWirelessDomain::kHostBytes;
    } else {
      return kDisallowed;
    }
    const size_t words = p_.word_count;
    if (count > most || (words > 1 && count > 4 * (words - 1))) return kMalformed;
    if (words > 1) {
      for (size_t i = 0; i < count; ++i)
        p_.send_buffer[i] = static_cast<uint8_t>(p_.words[1 + i / 4] >> (8 * (i % 4)));
    }
    p_.send_size = static_cast<uint8_t>(count);
    p_.send_pending = true;
    if (p_.hosting) p_.transmit_due = p_.clock + GbaWirelessDomain::kTransmitDelay;
    return 0;
  }

  void received_data(Reply& reply) {
    std::array<uint8_t, GbaWirelessDomain::kHostBytes> data = {};
    size_t size = 0;
    uint32_t header = 0;
    if (p_.is_child()) {
      header = p_.receive_size;
      size = p_.receive_size;
      std::copy_n(p_.receive_buffer.begin(), size, data.begin());
      p_.receive_size = 0;
    } else {
      for (size_t k = 0; k < GbaWirelessDomain::kSlots; ++k) {
        const uint8_t s = p_.child_sizes[k];
        header |= uint32_t{s} << (8 + 5 * k);
        std::copy_n(p_.child_buffers[k].begin(), s, data.begin() + static_cast<ptrdiff_t>(size));
        size += s;
        p_.child_sizes[k] = 0;
      }
    }
    if (header == 0) return;
    reply.add(header);
    reply.add_bytes(data.data(), size);
  }

  void stop() {
    domain_.disconnect(n_, kAllSlots);
    p_.transmit_due = p_.wait_deadline = 0;
    p_.waiting = p_.event_pending = p_.event_sent = false;
    p_.hosting = p_.accepting = p_.searching = p_.advertising = p_.send_pending = false;
  }

  bool plugged(size_t h) const { return domain_.endpoint(h).owner != nullptr; }

  GbaWirelessDomain& domain_;
  std::vector<Port>& ports_;
  size_t n_;
  Port& p_;
};

}  // namespace

void GbaWirelessDomain::command(size_t n) {
  Port& p = ports_[n];
  const uint8_t code = p.command_byte;
  const uint16_t parameters = p.word_count;
  Reply reply;
  const uint8_t result = CommandRun(*this, ports_, n).run(reply);
  const size_t answered = reply.count;
  if (result != 0) {
    reply = Reply{};
    reply.add(result);
  }
  p.command_byte = result != 0 ? kErrorResponse : static_cast<uint8_t>(code | 0x80);
  p.words = reply.words;
  p.word_count = reply.count;
  p.word_index = 0;
  p.phase = Exchange::Response;
  if (std::getenv("GBA_RFU_TRACE")) {
    const std::string line = rfu_trace_line(n, p.clock, code, parameters, answered, result,
                                            p.parent, p.parent_slot);
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void GbaWirelessDomain::transmit(size_t n) {
  Port& host = ports_[n];
  if (!host.hosting) return;
  for (size_t k = 0; k < kSlots; ++k) {
    if (host.children[k] < 0) continue;
    const size_t c = static_cast<size_t>(host.children[k]);
    Port& child = ports_[c];
    if (host.send_size > 0) {
      std::copy_n(host.send_buffer.begin(), host.send_size, child.receive_buffer.begin());
      child.receive_size = host.send_size;
      notify(c, kEventData);
    }
    if (child.send_pending) {
      std::copy_n(child.send_buffer.begin(), child.send_size, host.child_buffers[k].begin());
      host.child_sizes[k] = child.send_size;
      child.send_pending = false;
    }
  }
  host.send_pending = false;
  notify(n, kEventData);
}

void GbaWirelessDomain::disconnect(size_t n, uint8_t mask) {
  Port& p = ports_[n];
  if (p.is_child() && (mask & (1u << p.parent_slot))) {
    ports_[static_cast<size_t>(p.parent)].children[p.parent_slot] = -1;
    p.parent = -1;
    p.parent_slot = kNoSlot;
    p.send_pending = false;
  }
  for (size_t k = 0; k < kSlots; ++k) {
    if (!(mask & (1u << k)) || p.children[k] < 0) continue;
    const size_t c = static_cast<size_t>(p.children[k]);
    Port& child = ports_[c];
    child.parent = -1;
    child.parent_slot = kNoSlot;
    child.send_pending = false;
    p.children[k] = -1;
    p.child_sizes[k] = 0;
    notify(c, kEventDropped);
  }
}

uint8_t GbaWirelessDomain::free_slot(size_t n) const {
  const Port& p = ports_[n];
  if (!p.accepting) return kNoSlot;
  for (size_t k = 0; k < p.max_children && k < kSlots; ++k)
    if (p.children[k] < 0) return static_cast<uint8_t>(k);
  return kNoSlot;
}

}  // namespace gba
