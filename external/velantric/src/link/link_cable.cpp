// The link cable's registers, its lock-step transfers and its endpoints. The
// loose-mode transfers are in link_cable_loose.cpp, the snapshot in
// link_cable_state.cpp.
#include "link/link_cable.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace gba {

namespace {

// Models the cable as one hub that holds every port's registers and clock and a single lock-step
// transfer. Each console talks to its own Endpoint, which forwards register accesses and elapsed
// cycles to the hub. A start bit reaching write_control latches the outgoing data and fixes an end
// cycle; tick_port then moves one port's clock at a time, and the data is delivered once all
// clocks stand at that cycle. In lock step the caller must bring the clocks together before a
// start and must not run a port past the end cycle, or logic_error is thrown. With loose set,
// transfers complete through separate functions instead.
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kRcnt = 0x134;
constexpr uint32_t kSend = 0x12A;
constexpr uint16_t kStart = 0x0080;
constexpr uint16_t kIrqEnable = 0x4000;
// The largest 32-bit value, so the casts to uint32_t in port_cycles_until_event keep it whole.
constexpr uint64_t kNoEvent = 0xFFFFFFFF;

uint8_t port_bit(size_t port) {
  return static_cast<uint8_t>(1u << port);
}

// Duration of a normal transfer: 8 or 32 bits, 64 cycles a bit at 256 KHz or
// 8 at 2 MHz (SIOCNT bit 1).
uint64_t normal_duration(uint16_t siocnt) {
  // Eight bits at the slow rate take 512 cycles, 32 bits at the fast rate 256.
  const uint64_t bits = (siocnt & 0x1000) ? 32 : 8;
  return bits * ((siocnt & 0x0002) ? 8 : 64);
}

}  // namespace

GbaLinkHub::GbaLinkHub(uint64_t ports) : port_count_(ports) {
  if (ports < 2 || ports > kMaxPorts)
    throw std::invalid_argument("GBA cable requires two to four ports");
  // The hub owns the endpoints, and each one calls back into it, so the hub must outlive their use
  // by the consoles.
  for (size_t i = 0; i < ports; ++i) endpoints_.push_back(std::make_unique<Endpoint>(*this, i));
}

GbaLinkHub::~GbaLinkHub() {
  // Set before the endpoints go, because an endpoint's connection_changed would otherwise call
  // cancel() on a hub that is being torn down.
  destroying_ = true;
  if (loose && std::getenv("VELANTRIC_LINK_TRACE")) {
    std::fprintf(stderr,
                 "[gba:link] loose transfers %llu: started over an undelivered one %llu, "
                 "cleared unread data %llu, partner behind by up to %llu cycles\n",
                 static_cast<unsigned long long>(stats_.started),
                 static_cast<unsigned long long>(stats_.started_over_undelivered),
                 static_cast<unsigned long long>(stats_.cleared_unread),
                 static_cast<unsigned long long>(stats_.max_partner_lag));
  }
  endpoints_.clear();  // each unplugs itself from its console
}

GbaSerialDevice& GbaLinkHub::endpoint(uint64_t index) {
  if (index >= port_count_) throw std::out_of_range("GBA cable port");
  return *endpoints_[index];
}

uint64_t GbaLinkHub::cycle(uint64_t index) const {
  if (index >= port_count_) throw std::out_of_range("GBA cable port");
  return ports_[index].clock;
}

// ---- Modes --------------------------------------------------------------------

bool GbaLinkHub::clocks_agree() const {
  for (size_t i = 1; i < port_count_; ++i)
    if (ports_[i].clock != ports_[0].clock) return false;
  return true;
}

bool GbaLinkHub::synchronized() const {
  return loose || port_count_ < 2 || clocks_agree();
}

// RCNT bit 15 must be clear and SIOCNT bits 13 and 12 must read 10; with 11 the port is in the
// mode uart() tests for.
bool GbaLinkHub::multiplayer(uint64_t index) const {
  const Port& p = ports_.at(index);
  return !(p.rcnt & 0x8000) && (p.siocnt & 0x3000) == 0x2000;
}

// Bit 12 is left out of the test because in this mode it selects the width, 8 or 32 bits.
bool GbaLinkHub::normal(uint64_t index) const {
  const Port& p = ports_.at(index);
  return !(p.rcnt & 0x8000) && !(p.siocnt & 0x2000);
}

bool GbaLinkHub::uart(size_t port) const {
  const Port& p = ports_[port];
  return !(p.rcnt & 0x8000) && (p.siocnt & 0x3000) == 0x3000;
}

bool GbaLinkHub::ready() const {
  for (size_t i = 0; i < port_count_; ++i)
    if (!plugged(i) || !multiplayer(i)) return false;
  return true;
}

// In loose mode a port whose own part is completed is no longer busy with the transfer, even while
// it is still active for others.
bool GbaLinkHub::busy(size_t port) const {
  if (transfer_.active && !(loose && ports_[port].completed)) return true;
  return loose_pending(port);
}

void GbaLinkHub::request_port_irq(size_t port) {
  if (ports_[port].siocnt & kIrqEnable) endpoints_[port]->request_irq();
}

// ---- Registers ----------------------------------------------------------------

uint16_t GbaLinkHub::read_register(size_t port, uint32_t offset) {
  Port& p = ports_[port];
  switch (offset) {
    case 0x120:
    case 0x122:
    case 0x124:
    // Reading any of the four words marks the port's data as read. Offset 0x124 gives index 2.
    case 0x126: p.unread = false; return p.multi[(offset - 0x120) / 2];
    case kSiocnt: {
      if (normal(port)) {
        // The input line follows bit 3 of the previous port's SIOCNT, and reads high when there is
        // no plugged port before this one.
        const bool si = port == 0 || !plugged(port - 1) || (ports_[port - 1].siocnt & 0x0008);
        return static_cast<uint16_t>((p.siocnt & 0x508B) | (si ? 0x0004 : 0));
      }
      if (multiplayer(port)) {
        // Only the mode, interrupt and speed bits come from the stored value; the rest is made
        // from the cable's state. Port 1 holding 0x2003, idle and with all ports ready, reads
        // 0x201F.
        uint16_t v = p.siocnt & 0x6003;
        if (port > 0) v |= 0x0004;
        if (ready()) v |= 0x0008;
        v = static_cast<uint16_t>(v | port << 4);
        if (busy(port) && transfer_.width == 0) v |= kStart;
        return v;
      }
      return p.siocnt;
    }
    case kSend: return p.send;
    case kRcnt: {
      if (!multiplayer(port)) return p.rcnt;
      // The low three bits are made up on each read: bit 0 is high while the port is idle, bit 1
      // when all ports are ready, bit 2 on every port but the first.
      uint16_t v = p.rcnt & 0x41F0;
      if (!busy(port)) v |= 0x0001;
      if (ready()) v |= 0x0002;
      if (port > 0) v |= 0x0004;
      return v;
    }
    default: return 0;
  }
}

void GbaLinkHub::write_register(size_t port, uint32_t offset, uint16_t value, uint16_t mask) {
  Port& p = ports_[port];
  switch (offset) {
    case kSend: p.send = GbaSerialDevice::merge(p.send, value, mask); return;
    case 0x120:
    case 0x122:  // SIODATA32 only exists in normal 32-bit mode
      if (normal(port) && (p.siocnt & 0x1000)) {
        uint16_t& half = p.multi[(offset - 0x120) / 2];
        half = GbaSerialDevice::merge(half, value, mask);
      }
      return;
    case kSiocnt:
    case kRcnt: write_control(port, offset, value, mask); return;
    default: return;
  }
}

// SIOCNT and RCNT: a mode change cancels the transfer, a participant's stop
// cancels a normal one, and a start bit starts what the mode says.
void GbaLinkHub::write_control(size_t port, uint32_t offset, uint16_t value, uint16_t mask) {
  Port& p = ports_[port];
  const bool control = offset == kSiocnt;
  uint16_t& reg = control ? p.siocnt : p.rcnt;
  // Kept for the refused start at the end of this function, which has to put the register back.
  const uint16_t old_siocnt = p.siocnt;
  const uint16_t old = reg;
  const uint16_t merged = GbaSerialDevice::merge(old, value, mask);
  reg = merged;
  // Bit 12 counts as a mode bit, so switching a normal transfer between 8 and 32 bits cancels it
  // too.
  const uint16_t mode_bits = control ? 0x3000 : 0xC000;
  if ((old ^ merged) & mode_bits) {
    cancel();
    reg = merged;  // a start bit written together with the mode survives
    if (!control) return;
  } else {
    if (!control) return;
    // Width 0 marks a multiplayer transfer, which clearing the start bit does not stop. For a
    // normal one, a single participant's stop ends it for all of them.
    if (transfer_.active && transfer_.width != 0 && !(merged & kStart) &&
        (transfer_.participants & port_bit(port))) {
      cancel();
      reg = merged;
    }
  }
  // Looks at the bits this access writes, not at the register, so writing only the upper byte
  // while the start bit is still set starts nothing.
  const bool start_written = (value & mask) & kStart;
  if (start_written && normal(port)) {
    if (p.siocnt & 0x0001) start_normal(port);  // an external clock waits for port 0
    return;
  }
  if (start_written && uart(port)) {
    char text[64];
    std::snprintf(text, sizeof text, "unqualified serial start: SIOCNT=%04x RCNT=%04x", p.siocnt,
                  p.rcnt);
    throw std::logic_error(text);
  }
  if (!multiplayer(port)) return;
  p.siocnt &= 0x7003;  // the other bits are produced on read
  // Only port 0 can start a multiplayer transfer, and a start during a running one is ignored.
  if (!start_written || port != 0 || transfer_.active || loose_pending(0)) return;
  if (!loose && !clocks_agree()) {
    // The refused start leaves SIOCNT as it was before the write.
    p.siocnt = old_siocnt;
    throw std::logic_error("SIO start requires a session rendezvous");
  }
  start();
}

// ---- Transfers ----------------------------------------------------------------

void GbaLinkHub::reset_transfer() {
  transfer_ = Transfer{};
}

// Drops the transfer without delivering data or requesting an interrupt. A normal transfer keeps
// its start bit in each participant's register, so it is cleared here; otherwise those ports would
// go on showing a transfer that no longer exists.
void GbaLinkHub::cancel() {
  if (transfer_.active && transfer_.width != 0) {
    for (size_t i = 0; i < port_count_; ++i)
      if (transfer_.participants & port_bit(i)) ports_[i].siocnt &= static_cast<uint16_t>(~kStart);
  }
  reset_transfer();
  loose_transfers_.clear();
}

void GbaLinkHub::start() {
  for (size_t i = 0; i < port_count_; ++i)
    if (!plugged(i) || !multiplayer(i)) return;
  // The row is the speed in SIOCNT bits 0 and 1, the column the port count less two: three ports
  // use column 1.
  const uint64_t duration = kTransferCycles[ports_[0].siocnt & 3][port_count_ - 2];
  const uint64_t now = ports_[0].clock;
  // Compares against the remaining room, since now + duration itself could wrap around.
  if (now > std::numeric_limits<uint64_t>::max() - duration)
    throw std::overflow_error("GBA cable cycle overflow");
  if (loose) {
    start_loose(now + duration);
    return;
  }
  // The words are taken at the start, so a later write to the send register does not change this
  // transfer.
  for (size_t i = 0; i < kMaxPorts; ++i) transfer_.multi_latch[i] = ports_[i].send;
  for (size_t i = 0; i < port_count_; ++i) {
    // Until delivery, every port reads 0xFFFF in its data words rather than those of the previous
    // transfer.
    ports_[i].multi.fill(0xFFFF);
    ports_[i].completed = false;
  }
  transfer_.end_cycle = now + duration;
  transfer_.active = true;
}

void GbaLinkHub::start_normal(uint64_t port) {
  if (!loose && port_count_ >= 2 && !clocks_agree())
    throw std::logic_error("normal serial start requires a session rendezvous");
  // On another port the start bit merely stays set in its register, which makes it a participant
  // once port 0 starts.
  if (port != 0) return;  // only port 0 drives the clock
  const Port& driver = ports_[0];
  const uint8_t width = (driver.siocnt & 0x1000) ? 32 : 8;
  const uint64_t duration = normal_duration(driver.siocnt);
  const uint64_t now = driver.clock;
  if (transfer_.active) {
    if (transfer_.width == 0) throw std::logic_error("conflicting serial clock drivers");
    // Port 0 already takes part, so writing its start bit again leaves the running transfer and
    // its end cycle alone.
    if (transfer_.participants & 1) return;
    if (now != transfer_.start_cycle || width != transfer_.width ||
        transfer_.end_cycle - now != duration)
      throw std::logic_error("conflicting serial clock drivers");
    transfer_.participants |= 1;
    return;
  }
  if (now > std::numeric_limits<uint64_t>::max() - duration)
    throw std::overflow_error("normal serial cycle overflow");
  transfer_.width = width;
  transfer_.participants = 0;
  for (size_t i = 0; i < kMaxPorts; ++i) {
    const Port& p = ports_[i];
    // A port must be plugged in, in normal mode and set to the same width; one that is not
    // contributes all ones.
    const bool joins =
        i < port_count_ && plugged(i) && normal(i) && ((p.siocnt & 0x1000) ? 32 : 8) == width;
    if (!joins) {
      transfer_.normal_latch[i] = 0xFFFFFFFF;
      continue;
    }
    // In 32-bit mode the two data words form one value: 0x5678 and 0x1234 give 0x12345678. In
    // 8-bit mode only the low byte of the send register counts.
    transfer_.normal_latch[i] =
        width == 32 ? (p.multi[0] | uint32_t{p.multi[1]} << 16) : uint32_t{p.send & 0xFFu};
    // A port that fits but has not set its start bit is latched without taking part, so it
    // receives nothing and the next port hears all ones from it.
    if (p.siocnt & kStart) transfer_.participants |= port_bit(i);
  }
  transfer_.start_cycle = now;
  transfer_.end_cycle = now + duration;
  transfer_.active = true;
  for (size_t i = 0; i < port_count_; ++i) ports_[i].completed = false;
  if (loose) {
    arm_loose(duration);  // completes what is due
  } else {
    complete_if_ready();
  }
}

// Hands one port its result and returns false for a port outside a normal transfer. In multiplayer
// every port gets the same four words; in normal mode data moves one port along the chain, so port
// 1 receives what port 0 latched.
bool GbaLinkHub::deliver(uint64_t port) {
  Port& p = ports_.at(port);
  if (transfer_.width == 0) {
    p.multi = transfer_.multi_latch;
  } else {
    if (!(transfer_.participants & port_bit(port))) return false;
    // The ports form a chain in index order; port 0 hears nobody.
    const bool from_previous = port > 0 && (transfer_.participants & port_bit(port - 1));
    const uint32_t data = from_previous ? transfer_.normal_latch[port - 1] : 0xFFFFFFFF;
    if (transfer_.width == 8) {
      // In 8-bit mode the received byte replaces the sent one, and the upper half of the register
      // is kept.
      p.send = static_cast<uint16_t>((p.send & 0xFF00) | (data & 0xFF));
    } else {
      p.multi[0] = static_cast<uint16_t>(data);
      p.multi[1] = static_cast<uint16_t>(data >> 16);
    }
    p.siocnt &= static_cast<uint16_t>(~kStart);
  }
  request_port_irq(port);
  return true;
}

void GbaLinkHub::complete_if_ready() {
  if (!transfer_.active) return;
  if (loose) {
    complete_loose();
    return;
  }
  // All clocks must equal the end cycle, so the last port to arrive triggers delivery for
  // everyone.
  for (size_t i = 0; i < port_count_; ++i)
    if (ports_[i].clock != transfer_.end_cycle) return;
  // Cleared first so that no port counts as busy with this transfer while results are handed out.
  // The full reset waits until after the loop because deliver still reads the width, latches and
  // participants.
  transfer_.active = false;
  for (size_t i = 0; i < port_count_; ++i) deliver(i);
  reset_transfer();
}

// ---- Time ---------------------------------------------------------------------

void GbaLinkHub::tick_port(size_t port, uint32_t cycles) {
  Port& p = ports_[port];
  if (p.clock > std::numeric_limits<uint64_t>::max() - cycles)
    throw std::overflow_error("GBA serial cycle overflow");
  const uint64_t now = p.clock + cycles;
  // Checked before the clock is stored, so a port that would overshoot keeps its old time. Landing
  // exactly on the end cycle is allowed.
  if (!loose && transfer_.active && now > transfer_.end_cycle)
    throw std::logic_error("GBA crossed an unprocessed cable event");
  p.clock = now;
  complete_if_ready();
  if (!loose_transfers_.empty()) advance_loose();
}

uint32_t GbaLinkHub::port_cycles_until_event(size_t port) const {
  if (!loose_transfers_.empty()) return loose_cycles_until_event(port);
  if (!transfer_.active) return static_cast<uint32_t>(kNoEvent);
  const Port& p = ports_[port];
  if (loose) {
    if (p.completed) return static_cast<uint32_t>(kNoEvent);
    // A completion already due is reported as one cycle away; subtracting would wrap around to a
    // huge distance.
    if (p.completion_cycle <= p.clock) return 1;
    return static_cast<uint32_t>(p.completion_cycle - p.clock);
  }
  // With the end at 5000 and the clock at 4200 this gives 800. It is 0 for a port that has arrived
  // and waits for the others, and tick_port keeps it from going negative.
  return static_cast<uint32_t>(transfer_.end_cycle - p.clock);
}

// Although const, a read can change the hub: fetching a data word clears the port's unread mark.
uint16_t GbaLinkHub::Endpoint::read16(uint32_t offset) const {
  return hub_->read_register(index_, offset);
}

void GbaLinkHub::Endpoint::write16(uint32_t offset, uint16_t value, uint16_t mask) {
  hub_->write_register(index_, offset, value, mask);
}

void GbaLinkHub::Endpoint::tick(uint32_t cycles) {
  hub_->tick_port(index_, cycles);
}

uint32_t GbaLinkHub::Endpoint::cycles_until_event() const {
  return hub_->port_cycles_until_event(index_);
}

// Plugging or unplugging changes who is on the cable, so whatever transfer is running is dropped.
void GbaLinkHub::Endpoint::connection_changed() {
  if (!hub_->destroying_) hub_->cancel();
}

}  // namespace gba
