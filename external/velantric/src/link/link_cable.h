// The link cable joining two to four consoles that run in one process. Each
// console's serial port gets one Endpoint (a GbaSerialDevice); the endpoints
// share the hub, which holds every port's serial registers and its own view
// of the console's clock, and carries out the cable's two transfer kinds:
// multiplayer transfers (16 bits from every port, port 0 the parent) and
// normal-mode transfers (8 or 32 bits, clocked by port 0, passed down the
// chain of ports in index order).
//
// Two timing disciplines. In lock-step (the default) the session keeps every
// console at the same cycle whenever a transfer may start, and a transfer
// completes for all ports at one end cycle; a start while the clocks differ,
// or a tick past the end cycle, is the session's fault and throws. While
// `loose` is set (the session runs its consoles in separate chunks) a
// multiplayer transfer becomes a LooseTransfer on port 0's time line that
// each port joins and leaves at its own clock, and a normal transfer
// completes for each port at its own clock plus the transfer's duration.
//
// The hub never looks at the consoles: it learns their time only through
// Endpoint::tick and raises interrupts through request_irq. Everything runs
// on the session's thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gba/serial_device.h"

namespace gba {

class GbaLinkHub {
 public:
  // CPU cycles of one multiplayer transfer by the baud-rate bits (SIOCNT bits
  // 1-0: 9600, 38400, 57600, 115200 baud) and the port count minus two.
  static constexpr std::array<std::array<uint32_t, 3>, 4> kTransferCycles = {{
      {63427, 94884, 125829},
      {16241, 24104, 31457},
      {10998, 16241, 20972},
      {5755, 8376, 10486},
  }};
  static constexpr size_t kMaxPorts = 4;
  // The one message of a refused cable snapshot.
  static constexpr const char* kStateError = "invalid cable snapshot or wiring mismatch";

  class Endpoint final : public GbaSerialDevice {
   public:
    Endpoint(GbaLinkHub& hub, size_t index) : hub_(&hub), index_(index) {}
    uint16_t read16(uint32_t offset) const override;
    void write16(uint32_t offset, uint16_t value, uint16_t mask) override;
    void tick(uint32_t cycles) override;
    uint32_t cycles_until_event() const override;
    void connection_changed() override;

   private:
    GbaLinkHub* hub_;
    size_t index_;
  };

  // A multiplayer transfer while loose: port 0's start and end cycle, the
  // data each port contributed as its clock passed the start, and which ports
  // have contributed and received.
  struct LooseTransfer {
    uint64_t start_cycle = 0;
    uint64_t end_cycle = 0;
    std::array<uint16_t, 4> data = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    uint8_t latched = 0;
    uint8_t delivered = 0;
  };

  struct LooseStatistics {
    uint64_t started = 0;
    // Counted once per partner port for each start made while older loose
    // transfers were still listed.
    uint64_t started_over_undelivered = 0;
    // A port's unread result overwritten by its next contribution.
    uint64_t cleared_unread = 0;
    // The largest lag of a partner's clock behind port 0's at a start.
    uint64_t max_partner_lag = 0;
  };

  // Throws std::invalid_argument for a port count outside 2..4.
  explicit GbaLinkHub(uint64_t ports);
  ~GbaLinkHub();
  GbaLinkHub(const GbaLinkHub&) = delete;
  GbaLinkHub& operator=(const GbaLinkHub&) = delete;

  uint64_t port_count() const { return port_count_; }
  // Both throw std::out_of_range "GBA cable port" for a missing port.
  GbaSerialDevice& endpoint(uint64_t index);
  uint64_t cycle(uint64_t index) const;

  bool synchronized() const;
  bool multiplayer(uint64_t index) const;
  bool normal(uint64_t index) const;
  // Every port plugged in and in multiplayer mode.
  bool ready() const;

  void cancel();
  // A multiplayer transfer started by port 0.
  void start();
  void start_normal(uint64_t port);
  void complete_if_ready();
  // Hands the finished transfer's data to one port; true when it got any.
  bool deliver(uint64_t port);

  bool loose_pending(uint64_t port) const;
  uint32_t loose_cycles_until_event(uint64_t port) const;
  void arm_loose(uint64_t cycles);
  void advance_loose();
  const std::deque<LooseTransfer>& loose_transfers() const { return loose_transfers_; }
  const LooseStatistics& loose_statistics() const { return stats_; }

  // The state as a "GLNK" blob: version 2 for a lock-step hub, version 3
  // (the same, then each port's loose bookkeeping and the listed loose
  // transfers) while loose.
  std::vector<uint8_t> save_state() const;
  // Replaces the state from a blob saved by an identically wired hub with
  // the same `loose`; false (with kStateError) and no change otherwise.
  // Never throws. The loose statistics are not part of the state.
  bool load_state(std::span<const uint8_t> blob, std::string* error);
  // Takes over another hub's loose statistics (a session whose hub a state
  // load replaced keeps counting).
  void keep_statistics(const GbaLinkHub& from);

  // Set by the session while its consoles run in separate chunks.
  bool loose = false;

 private:
  struct Port {
    uint64_t clock = 0;
    uint16_t siocnt = 0x0000;
    uint16_t rcnt = 0x8000;
    uint16_t send = 0xFFFF;                                            // SIOMLT_SEND / SIODATA8
    std::array<uint16_t, 4> multi = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};  // SIOMULTI0-3 / SIODATA32
    // Loose bookkeeping of the active transfer, and new data not yet read.
    bool completed = false;
    uint64_t completion_cycle = 0;
    bool unread = false;
  };
  // The active transfer (lock-step, or a normal one while loose).
  struct Transfer {
    bool active = false;
    uint64_t end_cycle = 0;
    uint8_t width = 0;  // 8 or 32 for a normal transfer, 0 for multiplayer
    uint8_t participants = 0;
    uint64_t start_cycle = 0;
    std::array<uint32_t, 4> normal_latch = {};
    std::array<uint16_t, 4> multi_latch = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  };

  uint16_t read_register(size_t port, uint32_t offset);
  void write_register(size_t port, uint32_t offset, uint16_t value, uint16_t mask);
  void write_control(size_t port, uint32_t offset, uint16_t value, uint16_t mask);
  void tick_port(size_t port, uint32_t cycles);
  uint32_t port_cycles_until_event(size_t port) const;

  bool plugged(size_t port) const { return endpoints_[port]->owner != nullptr; }
  bool uart(size_t port) const;
  bool busy(size_t port) const;
  bool clocks_agree() const;
  uint8_t all_ports() const { return static_cast<uint8_t>((1u << port_count_) - 1); }
  void request_port_irq(size_t port);
  void reset_transfer();

  void start_loose(uint64_t end);
  void complete_loose();
  bool advance_port(size_t port);
  void capture(size_t port, const LooseTransfer& transfer) const;
  bool loose_transfers_valid(const std::deque<LooseTransfer>& listed) const;

  uint64_t port_count_;
  std::array<Port, kMaxPorts> ports_{};
  Transfer transfer_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::deque<LooseTransfer> loose_transfers_;
  LooseStatistics stats_;
  bool destroying_ = false;
};

}  // namespace gba
