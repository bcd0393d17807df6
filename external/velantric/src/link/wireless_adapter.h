// The console's wireless adapter, modelled for a group of consoles that run
// in one process: one adapter per console, all within radio range of each
// other. Each adapter is plugged into its console's serial port as an
// Endpoint (a GbaSerialDevice) and speaks the adapter's serial protocol:
// 32-bit normal-mode transfers carrying the start-up handshake, command
// headers, parameter words and response words, and, in wait mode, transfers
// the adapter starts itself to report an event.
//
// Behind the protocol the domain keeps the radio side: hosts advertise six
// words, searching adapters list them, children join a host's slots, and a
// host exchanges up to 87 bytes with its children, each of which sends up to
// 16 bytes back. Time is counted per adapter in CPU cycles; events fall due
// against the slowest plugged adapter, so no console sees radio data from a
// partner's future.
//
// wireless_adapter.cpp holds the serial side and the timing,
// wireless_commands.cpp the command set and the radio, wireless_state.cpp the
// "GRFU" blob. Protocol mistakes of a game never throw: they are answered as
// the adapter answers them. Everything runs on the session's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gba/serial_device.h"

namespace gba {

class GbaWirelessDomain {
 public:
  static constexpr size_t kMaxAdapters = 256;
  static constexpr uint32_t kFastTransferCycles = 256;   // SIOCNT bit 1 set
  static constexpr uint32_t kSlowTransferCycles = 2048;  // SIOCNT bit 1 clear
  static constexpr uint64_t kTransmitDelay = 4096;       // queued data to radio exchange
  static constexpr uint64_t kFrameCycles = 280896;
  // How long a host that stopped accepting children stays in search lists,
  // counted from when it began advertising.
  static constexpr uint64_t kVisibleCycles = 0x3000000;
  static constexpr size_t kHostBytes = 87;
  static constexpr size_t kChildBytes = 16;
  static constexpr size_t kSlots = 4;

  // Event codes the adapter reports to its console in wait mode.
  static constexpr uint8_t kEventTimeout = 0x27;
  static constexpr uint8_t kEventData = 0x28;
  static constexpr uint8_t kEventDropped = 0x29;

  enum class Exchange : uint8_t { Handshake = 0, Header = 1, Parameters = 2, Response = 3, Stopped = 4 };

  // One adapter. The field order is the order of its "GRFU" record.
  struct Port {
    uint64_t clock = 0;
    uint64_t transfer_end = 0;
    uint64_t transmit_due = 0;   // a host's next radio exchange; 0 none
    uint64_t wait_deadline = 0;  // wait-mode time-out; 0 none
    uint64_t visible_since = 0;
    uint32_t siodata = 0;
    uint32_t latched = 0;  // the console's word of the armed transfer
    uint32_t setup = 0;    // parameter of command 0x17
    uint16_t siocnt = 0;
    uint16_t rcnt = 0x8000;
    uint16_t last_half = 0;  // low half of the last handshake word
    uint16_t id = 0;
    uint8_t handshake_step = 0;
    uint8_t command_byte = 0;  // the command, then its response code
    uint16_t word_count = 0;
    uint16_t word_index = 0;
    Exchange phase = Exchange::Handshake;
    bool handshake_started = false;
    bool armed = false;
    bool waiting = false;
    bool event_pending = false;
    bool event_sent = false;
    bool hosting = false;
    bool accepting = false;
    bool searching = false;
    bool advertising = false;
    bool send_pending = false;
    uint8_t event = 0;
    uint8_t max_children = 4;
    uint8_t parent_slot = 255;  // this adapter's slot at its host; 255 none
    int32_t parent = -1;        // index of this adapter's host; -1 none
    std::array<int32_t, kSlots> children = {-1, -1, -1, -1};
    std::array<uint32_t, 6> broadcast = {};
    std::array<uint32_t, 255> words = {};
    std::array<uint8_t, kHostBytes> send_buffer = {};
    std::array<uint8_t, kHostBytes> receive_buffer = {};
    std::array<std::array<uint8_t, kChildBytes>, kSlots> child_buffers = {};
    uint8_t send_size = 0;
    uint8_t receive_size = 0;
    std::array<uint8_t, kSlots> child_sizes = {};

    bool is_child() const { return parent >= 0; }
  };

  class Endpoint final : public GbaSerialDevice {
   public:
    Endpoint(GbaWirelessDomain& domain, size_t index) : domain_(&domain), index_(index) {}
    uint16_t read16(uint32_t offset) const override;
    void write16(uint32_t offset, uint16_t value, uint16_t mask) override;
    void tick(uint32_t cycles) override;
    uint32_t cycles_until_event() const override;
    void connection_changed() override;

   private:
    GbaWirelessDomain* domain_;
    size_t index_;
  };

  // Throws std::invalid_argument "invalid wireless domain size" for a count
  // outside 1..256.
  explicit GbaWirelessDomain(size_t count);
  ~GbaWirelessDomain();
  GbaWirelessDomain(const GbaWirelessDomain&) = delete;
  GbaWirelessDomain& operator=(const GbaWirelessDomain&) = delete;

  size_t adapter_count() const { return ports_.size(); }
  // Both throw std::out_of_range for a missing adapter.
  GbaSerialDevice& endpoint(size_t n);
  uint64_t cycle(size_t n) const;
  const Port& port(size_t n) const { return ports_.at(n); }

  // Drops n's associations and puts every field but the clock and the
  // identifier back to its power-on value.
  void reset(size_t n);
  // Starts n's transfer when the start rule allows it.
  void arm(size_t n);
  // Finishes n's armed transfer now.
  void complete(size_t n);
  // Carries out everything due by the clock of the slowest plugged adapter.
  void pump();
  // The earliest cycle anything falls due; UINT64_MAX when nothing does.
  uint64_t next_event() const;
  // Posts an event for n's console; an event already pending stays.
  void notify(size_t n, uint8_t code);
  // One 32-bit transfer: the console sent `word`; the result is what it reads.
  uint32_t exchange(size_t n, uint32_t word);

  // The command set and the radio (wireless_commands.cpp).
  void command(size_t n);
  void transmit(size_t n);
  void disconnect(size_t n, uint8_t mask);
  uint8_t free_slot(size_t n) const;

  // The whole domain as a "GRFU" blob, and its all-or-nothing restore: false
  // with the reason in `error` (when not null) and no change. Never throws.
  std::vector<uint8_t> save_state() const;
  bool load_state(std::span<const uint8_t> bytes, std::string* error);

 private:
  bool plugged(size_t n) const { return endpoints_[n]->owner != nullptr; }
  uint16_t read_register(size_t n, uint32_t offset) const;
  void write_register(size_t n, uint32_t offset, uint16_t value, uint16_t mask);
  void write_siocnt(size_t n, uint16_t value);
  void write_rcnt(size_t n, uint16_t value);
  void tick_adapter(size_t n, uint32_t cycles);
  uint32_t adapter_cycles_until_event(size_t n) const;
  void power_on(size_t n);

  uint32_t exchange_wait(Port& p, uint32_t word);
  uint32_t exchange_handshake(Port& p, uint32_t word);
  uint32_t exchange_header(size_t n, uint32_t word);
  uint32_t exchange_parameter(size_t n, uint32_t word);
  uint32_t exchange_response(Port& p);

  std::vector<Port> ports_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
};

// The line GBA_RFU_TRACE prints for each command (without its newline).
std::string rfu_trace_line(size_t adapter, uint64_t cycle, uint8_t command, unsigned words,
                           size_t reply, unsigned error, int parent, unsigned slot);

}  // namespace gba
