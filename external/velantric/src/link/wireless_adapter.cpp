// The wireless adapters' serial side: their registers, the start rule of a
// transfer, the exchange protocol (handshake, header, parameters, response,
// wait-mode events) and the timing that completes transfers and raises the
// radio exchanges and time-outs. The commands are in wireless_commands.cpp.
#include "link/wireless_adapter.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace gba {

namespace {

constexpr uint32_t kSiodataLow = 0x120;
constexpr uint32_t kSiodataHigh = 0x122;
constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kRcnt = 0x134;
constexpr uint16_t kInternalClock = 0x0001;
constexpr uint16_t kFastClock = 0x0002;
constexpr uint16_t kSiState = 0x0004;
constexpr uint16_t kStart = 0x0080;
constexpr uint16_t kModeBits = 0x3000;
constexpr uint16_t kNormal32 = 0x1000;
constexpr uint16_t kIrqEnable = 0x4000;
constexpr uint16_t kGeneralPurpose = 0x8000;
// RCNT bits 15, 5 and 1 together, with bit 1 newly set, reset the adapter.
constexpr uint16_t kResetPulse = 0x8022;
constexpr uint16_t kResetEdge = 0x0002;

constexpr uint32_t kIdle = 0x80000000;
constexpr uint32_t kHeaderTag = 0x99660000;
// The handshake's low halves by step: "NINTENDO" as little-endian halves, then 0x8001.
constexpr std::array<uint16_t, 5> kHandshake = {0x494E, 0x544E, 0x4E45, 0x4F44, 0x8001};

bool normal32(uint16_t siocnt, uint16_t rcnt) {
  // RCNT bit 15 must be clear and SIOCNT bits 13 and 12 must read 01; transfers are armed in this
  // mode only.
  return !(rcnt & kGeneralPurpose) && (siocnt & kModeBits) == kNormal32;
}

uint16_t complement(uint16_t half) {
  return static_cast<uint16_t>(~half);
}

}  // namespace

GbaWirelessDomain::GbaWirelessDomain(size_t count) {
  if (count < 1 || count > kMaxAdapters) throw std::invalid_argument("invalid wireless domain size");
  ports_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    // Ids follow the port number: the third adapter gets 0x6002. Each endpoint refers back to this
    // domain and its index, so the domain must stay at one address.
    ports_[i].id = static_cast<uint16_t>(0x6000 + i);
    endpoints_.push_back(std::make_unique<Endpoint>(*this, i));
  }
}

GbaWirelessDomain::~GbaWirelessDomain() {
  endpoints_.clear();  // each unplugs itself from its console
}

GbaSerialDevice& GbaWirelessDomain::endpoint(size_t n) {
  if (n >= ports_.size()) throw std::out_of_range("wireless adapter");
  return *endpoints_[n];
}

uint64_t GbaWirelessDomain::cycle(size_t n) const {
  if (n >= ports_.size()) throw std::out_of_range("wireless adapter");
  return ports_[n].clock;
}

void GbaWirelessDomain::power_on(size_t n) {
  Port fresh;
  // The clock survives because pump goes by the slowest plugged adapter; one restarted at 0 would
  // hold back the events of all the others.
  fresh.clock = ports_[n].clock;
  fresh.id = ports_[n].id;
  ports_[n] = fresh;
}

void GbaWirelessDomain::reset(size_t n) {
  // Runs while the port still has its old state, which power_on then wipes.
  disconnect(n, 15);
  power_on(n);
}

// ---- Registers ------------------------------------------------------------------

uint16_t GbaWirelessDomain::read_register(size_t n, uint32_t offset) const {
  const Port& p = ports_[n];
  switch (offset) {
    case kSiodataLow: return static_cast<uint16_t>(p.siodata);
    case kSiodataHigh: return static_cast<uint16_t>(p.siodata >> 16);
    case kSiocnt: {
      // Bit 2 reads as the adapter's answer to the clock direction.
      const uint16_t si = static_cast<uint16_t>(((p.siocnt >> 3) ^ p.siocnt) & 1u);
      return static_cast<uint16_t>((p.siocnt & ~kSiState) | (si << 2));
    }
    case kRcnt: return p.rcnt;
    default: return 0;
  }
}

void GbaWirelessDomain::write_register(size_t n, uint32_t offset, uint16_t value, uint16_t mask) {
  Port& p = ports_[n];
  switch (offset) {
    case kSiodataLow:
    case kSiodataHigh: {
      const unsigned shift = offset == kSiodataHigh ? 16 : 0;
      const uint16_t half = GbaSerialDevice::merge(static_cast<uint16_t>(p.siodata >> shift), value, mask);
      // Replaces one half and keeps the other: a merged high half of 0x1234 turns 0xAAAABBBB into
      // 0x1234BBBB.
      p.siodata = (p.siodata & ~(0xFFFFu << shift)) | (uint32_t{half} << shift);
      return;
    }
    case kSiocnt: write_siocnt(n, GbaSerialDevice::merge(p.siocnt, value, mask)); return;
    case kRcnt: write_rcnt(n, GbaSerialDevice::merge(p.rcnt, value, mask)); return;
    default: return;
  }
}

void GbaWirelessDomain::write_siocnt(size_t n, uint16_t value) {
  Port& p = ports_[n];
  p.siocnt = static_cast<uint16_t>(value & ~kSiState);
  // Leaving 32-bit normal mode drops a transfer in flight without completing it, so neither the
  // data register nor the IRQ changes. Clearing the start bit does the same.
  if (!normal32(p.siocnt, p.rcnt)) {
    p.armed = false;
    p.siocnt = static_cast<uint16_t>(p.siocnt & ~(kSiState | kStart));
  } else if (!(p.siocnt & kStart)) {
    p.armed = false;
  } else {
    arm(n);  // with an external clock this waits for an event
  }
}

void GbaWirelessDomain::write_rcnt(size_t n, uint16_t value) {
  const uint16_t old = ports_[n].rcnt;
  // Only the rising edge of bit 1 counts: 0x8020 followed by 0x8022 resets, a second 0x8022 does
  // not. The reset comes before the store below, because power_on would wipe the new value.
  if ((value & kResetPulse) == kResetPulse && !(old & kResetEdge)) reset(n);
  Port& p = ports_[n];
  p.rcnt = value;
  if (value & kGeneralPurpose) {
    p.armed = false;
    p.siocnt = static_cast<uint16_t>(p.siocnt & ~kStart);
  }
}

// ---- Transfers and time ---------------------------------------------------------

void GbaWirelessDomain::arm(size_t n) {
  Port& p = ports_[n];
  // An armed transfer is left alone, so writing SIOCNT again midway neither restarts its timing
  // nor latches a new word.
  if (!(p.siocnt & kStart) || p.armed || !normal32(p.siocnt, p.rcnt)) return;
  // With an external clock the adapter drives the transfer, and does so only when it has an event
  // to report. The console may set the start bit long before; notify calls arm again once the
  // event exists.
  if (!(p.siocnt & kInternalClock) && !(p.waiting && p.event_pending)) return;
  // Later writes to the data register do not change the word already being sent.
  p.latched = p.siodata;
  p.transfer_end = p.clock + ((p.siocnt & kFastClock) ? kFastTransferCycles : kSlowTransferCycles);
  p.armed = true;
}

void GbaWirelessDomain::complete(size_t n) {
  Port& p = ports_[n];
  if (!p.armed) return;
  // The port stays armed during the exchange, so an arm call for it made meanwhile returns at
  // once. The data and the cleared start bit are in place before the IRQ is requested, so a
  // handler sees a finished transfer.
  p.siodata = exchange(n, p.latched);
  p.armed = false;
  p.siocnt = static_cast<uint16_t>(p.siocnt & ~kStart);
  if (p.siocnt & kIrqEnable) endpoints_[n]->request_irq();
}

void GbaWirelessDomain::notify(size_t n, uint8_t code) {
  Port& p = ports_[n];
  // Holds one event at a time: a second one arriving before the first is acknowledged is dropped,
  // though arm is still tried.
  if (!p.event_pending) {
    p.event = code;
    p.event_pending = true;
    p.event_sent = false;
  }
  arm(n);
}

void GbaWirelessDomain::tick_adapter(size_t n, uint32_t cycles) {
  Port& p = ports_[n];
  // Tested before the addition, so the clock is unchanged when this throws.
  if (p.clock > std::numeric_limits<uint64_t>::max() - cycles)
    throw std::overflow_error("RFU cycle overflow");
  p.clock += cycles;
  pump();
}

void GbaWirelessDomain::pump() {
  // The time used is that of the slowest plugged adapter, so nothing happens before each plugged
  // console has reached it. With clocks 1000 and 1200, a transfer due at 1100 waits until the
  // first reaches 1100. Unplugged adapters are left out.
  uint64_t now = std::numeric_limits<uint64_t>::max();
  bool any = false;
  for (size_t n = 0; n < ports_.size(); ++n) {
    if (!plugged(n)) continue;
    any = true;
    now = std::min(now, ports_[n].clock);
  }
  if (!any) return;
  for (size_t n = 0; n < ports_.size(); ++n) {
    if (!plugged(n)) continue;
    if (ports_[n].armed && now >= ports_[n].transfer_end) complete(n);
    if (ports_[n].transmit_due != 0 && ports_[n].transmit_due <= now) {
      // 0 means nothing is scheduled. It is cleared before the call, so a new due time set during
      // transmit is kept.
      ports_[n].transmit_due = 0;
      transmit(n);
    }
    const Port& p = ports_[n];
    // Checked last, so an event raised by the steps above takes the place of the time-out, and a
    // wait they ended no longer times out.
    if (p.waiting && !p.event_pending && p.wait_deadline != 0 && p.wait_deadline <= now)
      notify(n, kEventTimeout);
  }
}

uint64_t GbaWirelessDomain::next_event() const {
  // Stays at the maximum when nothing is scheduled; adapter_cycles_until_event then caps the
  // distance to 32 bits.
  uint64_t next = std::numeric_limits<uint64_t>::max();
  for (size_t n = 0; n < ports_.size(); ++n) {
    if (!plugged(n)) continue;
    const Port& p = ports_[n];
    if (p.armed) next = std::min(next, p.transfer_end);
    if (p.transmit_due != 0) next = std::min(next, p.transmit_due);
    if (p.waiting && !p.event_pending && p.wait_deadline != 0) next = std::min(next, p.wait_deadline);
  }
  return next;
}

uint32_t GbaWirelessDomain::adapter_cycles_until_event(size_t n) const {
  const uint64_t next = next_event();
  const uint64_t clock = ports_[n].clock;
  // An adapter ahead of the others can already be past the event, which still waits for the
  // slowest: at clock 1200 with an event at 1100 the answer is 0, where the subtraction would
  // wrap.
  if (next <= clock) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(next - clock, 0xFFFFFFFF));
}

// ---- The exchange protocol ------------------------------------------------------

uint32_t GbaWirelessDomain::exchange(size_t n, uint32_t word) {
  Port& p = ports_[n];
  // Applies only while the console leaves the clock to the adapter. A transfer on the console's
  // own clock goes by the phase even during a wait.
  if (p.waiting && !(p.siocnt & kInternalClock)) return exchange_wait(p, word);
  switch (p.phase) {
    case Exchange::Handshake: return exchange_handshake(p, word);
    case Exchange::Header: return exchange_header(n, word);
    case Exchange::Parameters: return exchange_parameter(n, word);
    case Exchange::Response: return exchange_response(p);
    case Exchange::Stopped: return kIdle;
  }
  return kIdle;
}

// In wait mode the adapter clocks the transfer: first it sends the event's
// header, then it waits for the console's acknowledgement of that event.
uint32_t GbaWirelessDomain::exchange_wait(Port& p, uint32_t word) {
  // The word the console sends in this first transfer is ignored. For an event code of 0x28 the
  // adapter sends 0x99660028 and then expects 0x996600A8.
  if (!p.event_sent) {
    p.event_sent = true;
    return kHeaderTag | p.event;
  }
  // Any other word leaves the wait as it is, with the event still pending, so the console can
  // acknowledge it in a later transfer.
  if (word == kHeaderTag + 0x80u + p.event) {
    p.waiting = false;
    p.event_pending = false;
    p.event_sent = false;
    p.wait_deadline = 0;
    p.phase = Exchange::Header;
  }
  return kIdle;
}

// Each handshake word's high half must be the complement of the previous
// word's low half; the adapter answers with the word's low half above the
// complement of the previous one.
uint32_t GbaWirelessDomain::exchange_handshake(Port& p, uint32_t word) {
  const uint16_t low = static_cast<uint16_t>(word);
  const uint16_t high = static_cast<uint16_t>(word >> 16);
  // The table size stands for "not found"; such a word is answered with 0 but still becomes the
  // previous word.
  size_t step = kHandshake.size();
  for (size_t b = 0; b < kHandshake.size(); ++b)
    if (kHandshake[b] == low) step = b;
  uint32_t reply = 0;
  if (step < kHandshake.size()) {
    if (p.handshake_started) reply = (uint32_t{low} << 16) | complement(p.last_half);
    // The first word restarts the sequence from any step. After 0x494E the next expected word is
    // 0xB6B1544E, since 0xB6B1 is the complement of 0x494E, and the reply is 0x544EB6B1. An
    // earlier step is also accepted if its high half fits, and moves the progress back to it.
    if (step == 0) {
      p.handshake_step = 1;
    } else if (step <= p.handshake_step && high == complement(p.last_half)) {
      p.handshake_step = static_cast<uint8_t>(step + 1);
      if (step == kHandshake.size() - 1) p.phase = Exchange::Header;
    }
  }
  p.handshake_started = true;
  p.last_half = low;
  return reply;
}

uint32_t GbaWirelessDomain::exchange_header(size_t n, uint32_t word) {
  // A word without the tag is ignored and the phase stays, so the console can try again.
  if ((word & 0xFFFF0000u) != kHeaderTag) return kIdle;
  Port& p = ports_[n];
  p.command_byte = static_cast<uint8_t>(word);
  // 0x99660317 gives command byte 0x17 and three parameters.
  p.word_count = static_cast<uint16_t>((word >> 8) & 0xFF);
  p.word_index = 0;
  p.phase = Exchange::Parameters;
  // With no parameters the command runs within this same transfer, as it otherwise does on the
  // last parameter. The console still gets the idle word here.
  if (p.word_count == 0) command(n);
  return kIdle;
}

uint32_t GbaWirelessDomain::exchange_parameter(size_t n, uint32_t word) {
  Port& p = ports_[n];
  // word_count comes from an 8-bit field, so the index used here goes no higher than 254.
  p.words[p.word_index++] = word;
  if (p.word_index >= p.word_count) command(n);
  return kIdle;
}

uint32_t GbaWirelessDomain::exchange_response(Port& p) {
  // A response takes word_count + 1 transfers: with a count of 2, index 0 sends the header, 1
  // sends words[0] and 2 sends words[1].
  const uint32_t reply = p.word_index == 0
                             ? kHeaderTag | (uint32_t{p.word_count} << 8) | p.command_byte
                             : p.words[p.word_index - 1];
  ++p.word_index;
  if (p.word_index > p.word_count) {
    // exchange has no way out of Stopped and answers with the idle word; a reset puts a fresh port
    // in its place.
    p.phase = p.command_byte == 0xBD ? Exchange::Stopped : Exchange::Header;
    if (p.command_byte == 0xA5 || p.command_byte == 0xA7 || p.command_byte == 0xB7) {
      // Wait mode: the adapter reports the next event, or a time-out after
      // the number of frames in setup's low byte (none for 0).
      const uint64_t frames = p.setup & 0xFF;
      p.waiting = true;
      // A deadline of 0 means none, as pump and next_event also read it. A low byte of 0x10 sets
      // the deadline 16 frames after the current clock.
      p.wait_deadline = frames == 0 ? 0 : p.clock + frames * kFrameCycles;
    }
  }
  return reply;
}

// ---- Endpoint -------------------------------------------------------------------

uint16_t GbaWirelessDomain::Endpoint::read16(uint32_t offset) const {
  return domain_->read_register(index_, offset);
}

void GbaWirelessDomain::Endpoint::write16(uint32_t offset, uint16_t value, uint16_t mask) {
  domain_->write_register(index_, offset, value, mask);
}

void GbaWirelessDomain::Endpoint::tick(uint32_t cycles) {
  domain_->tick_adapter(index_, cycles);
}

uint32_t GbaWirelessDomain::Endpoint::cycles_until_event() const {
  return domain_->adapter_cycles_until_event(index_);
}

// An unplugged adapter loses its radio links and starts over.
void GbaWirelessDomain::Endpoint::connection_changed() {
  // Acts on unplugging only; plugging in leaves the port as it is. The reset keeps the adapter's
  // id and clock.
  if (owner == nullptr) domain_->reset(index_);
}

}  // namespace gba
