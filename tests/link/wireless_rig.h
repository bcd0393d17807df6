// Consoles' register files with wireless adapters plugged in, for the adapter
// tests: each console drives its adapter through SIOCNT, SIODATA32 and RCNT
// as a game does, and every console's clock moves together.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/gba_io.h"
#include "link/wireless_adapter.h"
#include "thrown.h"

namespace link_test {

constexpr uint32_t kSiodata = 0x120;
constexpr uint32_t kSiocntOffset = 0x128;
constexpr uint32_t kRcntOffset = 0x134;
constexpr uint16_t kNormal32 = 0x1000;
constexpr uint16_t kInternal2Mhz = 0x0003;
constexpr uint16_t kStartBit = 0x0080;
constexpr uint32_t kIdleWord = 0x80000000;
constexpr uint64_t kFrame = gba::GbaWirelessDomain::kFrameCycles;

using Exchange = gba::GbaWirelessDomain::Exchange;

// The handshake words as a console sends them: each low half in turn, above
// the complement of the previous one.
inline std::vector<uint32_t> handshake_words() {
  const uint16_t halves[] = {0x494E, 0x544E, 0x4E45, 0x4F44, 0x8001};
  std::vector<uint32_t> words;
  uint16_t previous = 0;
  for (uint16_t h : halves) {
    words.push_back((uint32_t{static_cast<uint16_t>(~previous)} << 16) | h);
    previous = h;
  }
  return words;
}

// Writes `value` little-endian into `size` bytes of a state blob.
inline void put_le(std::vector<uint8_t>& blob, size_t offset, uint64_t value, size_t size) {
  for (size_t i = 0; i < size; ++i) blob.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t header(uint8_t code, size_t count) {
  return 0x99660000u | static_cast<uint32_t>(count << 8) | code;
}

struct Air {
  gba::GbaWirelessDomain domain;
  std::vector<std::unique_ptr<gba::GbaIo>> io;

  explicit Air(size_t consoles) : domain(consoles) {
    for (size_t i = 0; i < consoles; ++i) {
      io.push_back(std::make_unique<gba::GbaIo>());
      io.back()->set_serial_device(&domain.endpoint(i));
      io.back()->write16(kRcntOffset, 0x0000);
    }
  }

  const gba::GbaWirelessDomain::Port& port(size_t i) const { return domain.port(i); }

  // Every console's clock advances by `cycles`, in short slices one console
  // after the other, as a session runs them: what falls due reaches an
  // adapter at most one slice late.
  static constexpr uint64_t kSlice = 32;
  void tick(uint64_t cycles) {
    while (cycles > 0) {
      const auto step = static_cast<uint32_t>(std::min(cycles, kSlice));
      for (size_t i = 0; i < io.size(); ++i)
        if (domain.endpoint(i).owner) domain.endpoint(i).tick(step);
      cycles -= step;
    }
  }

  uint32_t siodata(size_t i) { return io[i]->read32(kSiodata); }
  void start(size_t i, uint32_t word, uint16_t clock_bits) {
    io[i]->write32(kSiodata, word);
    io[i]->write16(kSiocntOffset, kNormal32 | clock_bits);
    io[i]->write16(kSiocntOffset, kNormal32 | clock_bits | kStartBit);
  }
  // One transfer clocked by console i at 2 MHz; its reply.
  uint32_t transfer(size_t i, uint32_t word) {
    start(i, word, kInternal2Mhz);
    EXPECT_TRUE(port(i).armed) << "console " << i << " did not start its transfer";
    tick(gba::GbaWirelessDomain::kFastTransferCycles);
    EXPECT_FALSE(io[i]->read16(kSiocntOffset) & kStartBit);
    return siodata(i);
  }

  void handshake(size_t i) {
    for (uint32_t w : handshake_words()) transfer(i, w);
    ASSERT_EQ(port(i).phase, Exchange::Header);
  }
  void handshake_all() {
    for (size_t i = 0; i < io.size(); ++i) handshake(i);
  }

  // Sends a command and reads its whole response: the header, then its words.
  std::vector<uint32_t> command(size_t i, uint8_t code, const std::vector<uint32_t>& parameters = {}) {
    EXPECT_EQ(transfer(i, header(code, parameters.size())), kIdleWord);
    for (uint32_t w : parameters) EXPECT_EQ(transfer(i, w), kIdleWord);
    std::vector<uint32_t> response{transfer(i, kIdleWord)};
    const uint32_t count = (response[0] >> 8) & 0xFF;
    for (uint32_t k = 0; k < count; ++k) response.push_back(transfer(i, kIdleWord));
    return response;
  }

  // Console `host` hosts, console `child` joins it.
  void join(size_t host, size_t child) {
    command(host, 0x19);
    command(child, 0x1C);
    command(child, 0x1F, {0x6000u + static_cast<uint32_t>(host)});
    ASSERT_EQ(port(child).parent, static_cast<int32_t>(host));
  }
};

}  // namespace link_test
