// Consoles' register files joined by a link cable, for the cable tests: each
// port's endpoint is plugged into its own GbaIo, and the guest's accesses go
// through that register file as they do on a running console.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gba/gba_io.h"
#include "link/link_cable.h"
#include "thrown.h"

namespace link_test {

constexpr uint32_t kSiocnt = 0x128;
constexpr uint32_t kSend = 0x12A;
constexpr uint32_t kRcnt = 0x134;
constexpr uint16_t kMultiplayer115200 = 0x2003;
constexpr uint16_t kIrq = 0x4000;
constexpr uint16_t kStart = 0x0080;
constexpr uint32_t kNoEvent = 0xFFFFFFFF;

struct Cable {
  gba::GbaLinkHub hub;
  std::vector<std::unique_ptr<gba::GbaIo>> io;

  explicit Cable(uint64_t ports) : hub(ports) {
    for (uint64_t i = 0; i < ports; ++i) {
      io.push_back(std::make_unique<gba::GbaIo>());
      io.back()->set_serial_device(&hub.endpoint(i));
    }
  }

  uint16_t read(size_t port, uint32_t offset) { return io[port]->read16(offset); }
  void write(size_t port, uint32_t offset, uint16_t value) { io[port]->write16(offset, value); }
  void tick(size_t port, uint32_t cycles) { hub.endpoint(port).tick(cycles); }
  // Moves a port's clock to `cycle` (never backwards).
  void tick_to(size_t port, uint64_t cycle) {
    tick(port, static_cast<uint32_t>(cycle - hub.cycle(port)));
  }
  void tick_all_to(uint64_t cycle) {
    for (size_t i = 0; i < io.size(); ++i) tick_to(i, cycle);
  }
  uint32_t until_event(size_t port) { return hub.endpoint(port).cycles_until_event(); }
  uint16_t irq_flags(size_t port) { return io[port]->read16(0x202); }
  std::vector<uint16_t> multi(size_t port) {
    std::vector<uint16_t> out;
    for (uint32_t o = 0x120; o <= 0x126; o += 2) out.push_back(read(port, o));
    return out;
  }

  // Every port in multiplayer mode at 115,200 baud with the serial
  // interrupt, sending 0x1111, 0x2222, ...
  void multiplayer() {
    for (size_t i = 0; i < io.size(); ++i) {
      write(i, kRcnt, 0x0000);
      write(i, kSiocnt, kMultiplayer115200 | kIrq);
      write(i, kSend, static_cast<uint16_t>(0x1111 * (i + 1)));
    }
  }
};

}  // namespace link_test
