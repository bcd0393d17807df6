// Drives the clock chip the way a game's driver does: bit by bit through
// 16-bit writes and reads of the port's data register.
#pragma once

#include <array>
#include <cstdint>

#include "cart_port.h"

namespace gpio_test {

class RtcLink {
 public:
  // `fixed_first`: the command goes out with its fixed 0110 code first (data
  // then travels least significant bit first); otherwise the command is sent
  // reversed and the data most significant bit first.
  explicit RtcLink(CartBus& bus, bool fixed_first = true) : bus_(bus), fixed_first_(fixed_first) {}

  void open() {
    bus_.write16(kControl, 1);
    bus_.write16(kDirection, 0x7);
    bus_.write16(kData, 0x1);  // SCK high, CS low
    bus_.write16(kData, 0x5);  // CS high
  }
  void close() { bus_.write16(kData, 0x1); }

  void send_bit(bool bit) {
    const uint16_t level = static_cast<uint16_t>(0x4 | (bit ? 0x2 : 0));
    bus_.write16(kData, level);        // SCK low with the data bit
    bus_.write16(kData, level | 0x1);  // rising edge: the chip takes the bit
  }
  bool recv_bit() {
    bus_.write16(kData, 0x4);
    bus_.write16(kData, 0x5);
    return ((bus_.read16(kData) >> 1) & 1) != 0;
  }

  void send_command(uint8_t reg, bool reading) {
    const uint8_t cmd = static_cast<uint8_t>(0x60 | (reg << 1) | (reading ? 1 : 0));
    bus_.write16(kDirection, 0x7);
    for (int i = 0; i < 8; ++i) send_bit(((cmd >> (fixed_first_ ? 7 - i : i)) & 1) != 0);
  }
  void send_byte(uint8_t value) {
    for (int i = 0; i < 8; ++i) send_bit(((value >> (fixed_first_ ? i : 7 - i)) & 1) != 0);
  }
  uint8_t recv_byte() {
    bus_.write16(kDirection, 0x5);  // SIO becomes an input
    uint8_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if (recv_bit()) value |= static_cast<uint8_t>(1u << (fixed_first_ ? i : 7 - i));
    }
    return value;
  }

  template <size_t N>
  std::array<uint8_t, N> read_reg(uint8_t reg) {
    open();
    send_command(reg, true);
    std::array<uint8_t, N> out{};
    for (auto& b : out) b = recv_byte();
    close();
    return out;
  }
  template <size_t N>
  void write_reg(uint8_t reg, const std::array<uint8_t, N>& bytes) {
    open();
    send_command(reg, false);
    for (uint8_t b : bytes) send_byte(b);
    close();
  }

  std::array<uint8_t, 7> read_datetime() { return read_reg<7>(2); }
  std::array<uint8_t, 3> read_time() { return read_reg<3>(3); }
  uint8_t read_status() { return read_reg<1>(1)[0]; }
  void write_datetime(const std::array<uint8_t, 7>& b) { write_reg(2, b); }
  void write_time(const std::array<uint8_t, 3>& b) { write_reg(3, b); }
  void write_status(uint8_t status) { write_reg<1>(1, {status}); }
  void reset() { write_reg<0>(0, {}); }

 private:
  CartBus& bus_;
  bool fixed_first_;
};

using Bytes7 = std::array<uint8_t, 7>;
using Bytes3 = std::array<uint8_t, 3>;

}  // namespace gpio_test
