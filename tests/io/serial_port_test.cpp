// The serial port: routing to a plugged-in link device, plugging rules, the
// device's interrupt and destructor paths, and the built-in lone transfer.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gba/gba_io.h"
#include "gba/serial_device.h"

namespace {

using gba::GbaIo;

struct Call {
  std::string op;
  uint32_t offset = 0;
  uint32_t value = 0;
  uint32_t mask = 0;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  return os << c.op << "(0x" << std::hex << c.offset << ", 0x" << c.value << ", 0x" << c.mask
            << ")";
}

// Records every call; `log` outlives the device so destruction can be observed.
class FakeLink : public gba::GbaSerialDevice {
 public:
  explicit FakeLink(std::vector<Call>* log) : log_(log) {}

  uint16_t read16(uint32_t offset) const override {
    log_->push_back({"read16", offset});
    return static_cast<uint16_t>(0xA000 | offset);
  }
  void write16(uint32_t offset, uint16_t value, uint16_t mask) override {
    log_->push_back({"write16", offset, value, mask});
  }
  void tick(uint32_t cycles) override { log_->push_back({"tick", 0, cycles}); }
  uint32_t cycles_until_event() const override { return 1234; }
  void connection_changed() override {
    log_->push_back({"connection_changed", 0, owner != nullptr ? 1u : 0u});
  }

 private:
  std::vector<Call>* log_;
};

TEST(SerialPort, PluggedDeviceOwnsTheSerialRegisters) {
  GbaIo io;
  std::vector<Call> log;
  FakeLink link(&log);
  io.write16(0x128, 0x110D);  // stored while nothing is plugged in
  io.set_serial_device(&link);
  log.clear();

  struct Row {
    void (*access)(GbaIo&, std::vector<Call>&);
    std::vector<Call> calls;
  };
  const Row rows[] = {
      {[](GbaIo& io, std::vector<Call>&) { io.write8(0x129, 0x40); },
       {{"write16", 0x128, 0x4000, 0xFF00}}},
      {[](GbaIo& io, std::vector<Call>&) { io.write8(0x134, 0x05); },
       {{"write16", 0x134, 0x0005, 0x00FF}}},
      {[](GbaIo& io, std::vector<Call>&) { io.write16(0x12A, 0xBEEF); },
       {{"write16", 0x12A, 0xBEEF, 0xFFFF}}},
      {[](GbaIo& io, std::vector<Call>&) { io.write32(0x128, 0x11112222); },
       {{"write16", 0x128, 0x2222, 0xFFFF}, {"write16", 0x12A, 0x1111, 0xFFFF}}},
      {[](GbaIo& io, std::vector<Call>&) { EXPECT_EQ(io.read8(0x121), 0xA1u); },
       {{"read16", 0x120}}},
      {[](GbaIo& io, std::vector<Call>&) { EXPECT_EQ(io.read8(0x134), 0x34u); },
       {{"read16", 0x134}}},
      {[](GbaIo& io, std::vector<Call>&) { EXPECT_EQ(io.read16(0x12A), 0xA12Au); },
       {{"read16", 0x12A}}},
      {[](GbaIo& io, std::vector<Call>&) { EXPECT_EQ(io.read32(0x124), 0xA126A124u); },
       {{"read16", 0x124}, {"read16", 0x126}}},
      {[](GbaIo& io, std::vector<Call>&) { io.tick_sio(300); }, {{"tick", 0, 300}}},
      // Outside the device's registers nothing reaches it.
      {[](GbaIo& io, std::vector<Call>&) {
         io.write16(0x12C, 1);
         io.write8(0x136, 1);
         EXPECT_EQ(io.read16(0x132), 0u);
       },
       {}},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    log.clear();
    rows[i].access(io, log);
    EXPECT_EQ(log, rows[i].calls) << "row " << i;
  }
  EXPECT_EQ(io.cycles_until_next_sio_event(), 1234u);
  // None of it was stored in the register image.
  EXPECT_EQ(io.regs[0x128], 0x0D);
  EXPECT_EQ(io.regs[0x129], 0x11);
  EXPECT_EQ(io.regs[0x12A], 0);
  EXPECT_EQ(io.io_unhandled, 0u);
  io.set_serial_device(nullptr);
  EXPECT_EQ(io.read16(0x128), 0x110Du);
}

TEST(SerialPort, PluggingRules) {
  GbaIo first;
  GbaIo second;
  std::vector<Call> log_a;
  std::vector<Call> log_b;
  FakeLink a(&log_a);
  FakeLink b(&log_b);

  first.sio_active = true;
  first.sio_remaining = 50;
  first.set_serial_device(&a);
  EXPECT_EQ(first.serial, &a);
  EXPECT_EQ(a.owner, &first);
  EXPECT_FALSE(first.sio_active);
  EXPECT_EQ(first.sio_remaining, 0u);
  EXPECT_EQ(log_a, (std::vector<Call>{{"connection_changed", 0, 1}}));

  first.set_serial_device(&a);  // already plugged in: nothing happens
  EXPECT_EQ(log_a.size(), 1u);

  try {
    second.set_serial_device(&a);
    ADD_FAILURE() << "a device with an owner was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "serial device already belongs to a GBA");
  }
  EXPECT_EQ(second.serial, nullptr);
  EXPECT_EQ(a.owner, &first);
  EXPECT_EQ(log_a.size(), 1u);

  // Re-plugging: the previous device is detached before the new one arrives.
  first.set_serial_device(&b);
  EXPECT_EQ(a.owner, nullptr);
  EXPECT_EQ(b.owner, &first);
  EXPECT_EQ(first.serial, &b);
  EXPECT_EQ(log_a.back(), (Call{"connection_changed", 0, 0}));
  EXPECT_EQ(log_b, (std::vector<Call>{{"connection_changed", 0, 1}}));

  second.set_serial_device(&a);  // free again, so another console may take it
  EXPECT_EQ(a.owner, &second);

  first.set_serial_device(nullptr);
  EXPECT_EQ(first.serial, nullptr);
  EXPECT_EQ(b.owner, nullptr);
  EXPECT_EQ(log_b.back(), (Call{"connection_changed", 0, 0}));
  first.set_serial_device(nullptr);
  EXPECT_EQ(log_b.size(), 2u);
  second.set_serial_device(nullptr);
}

TEST(SerialPort, DeviceInterruptReachesOnlyItsOwner) {
  GbaIo io;
  std::vector<Call> log;
  FakeLink link(&log);
  link.request_irq();  // unplugged: nothing to raise
  EXPECT_EQ(io.if_reg(), 0u);
  io.set_serial_device(&link);
  io.request_irq(0x0001);
  link.request_irq();
  EXPECT_EQ(io.if_reg(), 0x0081u);
  io.set_serial_device(nullptr);
  io.write16(0x202, 0xFFFF);
  link.request_irq();
  EXPECT_EQ(io.if_reg(), 0u);
}

TEST(SerialPort, DestroyingAPluggedDeviceUnplugsIt) {
  GbaIo io;
  std::vector<Call> log;
  auto link = std::make_unique<FakeLink>(&log);
  io.set_serial_device(link.get());
  io.sio_active = true;
  log.clear();
  link.reset();
  EXPECT_EQ(io.serial, nullptr);
  EXPECT_FALSE(io.sio_active);
  EXPECT_TRUE(log.empty());   // the derived device is gone: no call reaches it
  io.write16(0x128, 0x400E);  // the register file serves the port again
  EXPECT_EQ(io.read16(0x128), 0x400Eu);
}

TEST(SerialPort, DestroyingTheConsoleTellsTheDevice) {
  std::vector<Call> log;
  FakeLink link(&log);
  auto io = std::make_unique<GbaIo>();
  io->set_serial_device(&link);
  io.reset();
  EXPECT_EQ(link.owner, nullptr);
  EXPECT_EQ(log.back(), (Call{"connection_changed", 0, 0}));
  GbaIo other;
  other.set_serial_device(&link);  // it can be plugged in elsewhere afterwards
  EXPECT_EQ(link.owner, &other);
  other.set_serial_device(nullptr);
}

TEST(SerialPort, LoneTransferCompletesAsIfNobodyAnswered) {
  struct Row {
    uint16_t siocnt;
    bool starts;
    uint32_t cycles;
    bool irq;
  };
  const Row rows[] = {
      // The bits' time plus the 6 cycles before the shift clock starts.
      {0x0083, true, 6 + 64, false},    // internal clock, 2 MHz, 8-bit
      {0x0081, true, 6 + 512, false},   // 256 KHz, 8-bit
      {0x1081, true, 6 + 2048, false},  // 256 KHz, 32-bit
      {0x1083, true, 6 + 256, false},   // 2 MHz, 32-bit
      {0x4081, true, 6 + 512, true},    // interrupt at the end
      {0x2081, true, 6 + 512, false},   // multiplayer bits: answered at offset 0x120
      {0x0080, false, 0, false},    // external clock: never starts
      {0x0003, false, 0, false},    // no start bit
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "SIOCNT 0x" << std::hex << row.siocnt);
    GbaIo io;
    io.write32(0x120, 0x12345678);
    io.write16(0x12A, 0xA55A);
    io.write16(0x128, row.siocnt);
    EXPECT_EQ(io.sio_active, row.starts);
    if (!row.starts) {
      EXPECT_EQ(io.cycles_until_next_sio_event(), 0xFFFFFFFFu);
      continue;
    }
    EXPECT_EQ(io.cycles_until_next_sio_event(), row.cycles);
    io.tick_sio(row.cycles - 1);
    EXPECT_TRUE(io.sio_active);
    EXPECT_EQ(io.cycles_until_next_sio_event(), 1u);
    io.write16(0x128, row.siocnt);  // a second start while running is ignored
    EXPECT_EQ(io.sio_remaining, 1u);
    io.tick_sio(1);
    EXPECT_FALSE(io.sio_active);
    const bool normal = (row.siocnt & 0x2000) == 0;  // SI reads high: nobody there
    EXPECT_EQ(io.read16(0x128), (row.siocnt & ~0x80u) | (normal ? 0x0004u : 0u));
    // The all-ones answer lands in the data register of the mode: the low
    // byte of SIODATA8 for 8-bit normal mode, offset 0x120 otherwise.
    const bool wide = (row.siocnt & 0x3000) != 0;
    EXPECT_EQ(io.read32(0x120), wide ? 0xFFFFFFFFu : 0x12345678u);
    EXPECT_EQ(io.read16(0x12A), wide ? 0xA55Au : 0xA5FFu);
    EXPECT_EQ(io.if_reg(), row.irq ? 0x0080u : 0u);
  }
}

// While a lone normal-mode transfer runs, every bit time shifts the data
// register one bit up and a 1 in (the outgoing bits leave MSB first, nobody
// answers); however the time is split into steps.
TEST(SerialPort, LoneTransferShiftsOnesInBitByBit) {
  struct Row {
    const char* what;
    uint16_t siocnt;
    std::vector<uint32_t> steps;  // cycles of each tick_sio
    uint32_t data32;              // offset 0x120 afterwards
    uint16_t data8;               // offset 0x12A afterwards
  };
  const Row rows[] = {
      {"no bit before the shift clock starts", 0x0083, {6}, 0x12345678, 0xA55A},
      {"8-bit, 256 KHz: no bit before 64 cycles", 0x0081, {6 + 63}, 0x12345678, 0xA55A},
      {"8-bit, 256 KHz: one bit", 0x0081, {6 + 63, 1}, 0x12345678, 0xA5B5},
      {"8-bit, 256 KHz: three bits", 0x0081, {6 + 200}, 0x12345678, 0xA5D7},
      {"8-bit, 2 MHz: three bits a cycle at a time", 0x0083, std::vector<uint32_t>(6 + 24, 1),
       0x12345678, 0xA5D7},
      {"8-bit: seven bits, the last one comes with the end", 0x0081, {6 + 511}, 0x12345678,
       0xA57F},
      {"32-bit, 2 MHz: four bits", 0x1083, {6 + 20, 12}, 0x2345678F, 0xA55A},
      {"32-bit, 256 KHz: 31 bits", 0x1081, {6 + 2047}, 0x7FFFFFFF, 0xA55A},
      {"multi-player: the answer comes at the end", 0x2081, {500}, 0x12345678, 0xA55A},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GbaIo io;
    io.write32(0x120, 0x12345678);
    io.write16(0x12A, 0xA55A);
    io.write16(0x128, row.siocnt);
    for (uint32_t cycles : row.steps) io.tick_sio(cycles);
    EXPECT_TRUE(io.sio_active);
    EXPECT_EQ(io.read32(0x120), row.data32);
    EXPECT_EQ(io.read16(0x12A), row.data8);
  }
}

// Code that stores SIOCNT a byte at a time (STRB of the low byte with the
// start bit) starts a transfer just as a halfword store does.
TEST(SerialPort, ByteStoresToSiocntStartALoneTransfer) {
  GbaIo io;
  io.write8(0x129, 0x40);  // interrupt at the end; no start yet
  EXPECT_FALSE(io.sio_active);
  io.write8(0x128, 0x83);  // internal clock at 2 MHz, start
  EXPECT_TRUE(io.sio_active);
  EXPECT_EQ(io.cycles_until_next_sio_event(), 6u + 64u);
  EXPECT_EQ(io.read16(0x128), 0x4087u);
  io.write8(0x129, 0x40);  // the high byte alone neither restarts nor stops it
  EXPECT_EQ(io.sio_remaining, 6u + 64u);
  io.tick_sio(6 + 64);
  EXPECT_FALSE(io.sio_active);
  EXPECT_EQ(io.read16(0x128), 0x4007u);
  EXPECT_EQ(io.if_reg(), 0x0080u);
}

}  // namespace

// With nothing plugged in the port's own bits ignore the CPU: bit 15 reads 0
// in every mode; in normal mode SI (bit 2) reads high and bits 4-6 read 0;
// in multi-player mode bits 2-6 and in UART mode bits 4-6 keep what the port
// put there. In UART mode bit 7 is the data length and starts nothing.
TEST(SerialPort, ReadOnlySiocntBitsWithNothingPluggedIn) {
  struct Row {
    const char* what;
    uint16_t port_bits;  // what the port last left in SIOCNT
    uint16_t written;
    uint16_t reads;
    bool starts;
  };
  const Row rows[] = {
      {"normal: bit 15 and 4-6 read 0, SI high", 0x0000, 0xCFF3, 0x4F87, true},
      {"normal: a written 0 in bit 2 still reads 1", 0x0000, 0x0000, 0x0004, false},
      {"multi-player: bits 2-6 stay", 0x2048, 0xAFB4, 0x2FC8, false},
      {"multi-player: cleared bits stay cleared", 0x2000, 0x207C, 0x2000, false},
      {"UART: bits 4-6 stay, bit 7 is the length", 0x3020, 0xB0DF, 0x30AF, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GbaIo io;
    io.regs[0x128] = static_cast<uint8_t>(row.port_bits);
    io.regs[0x129] = static_cast<uint8_t>(row.port_bits >> 8);
    io.write16(0x128, row.written);
    EXPECT_EQ(io.read16(0x128), row.reads);
    EXPECT_EQ(io.sio_active, row.starts);
  }
}
