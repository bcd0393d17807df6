// Two consoles of a multi-machine session joined by the link cable, both
// running the link_cable cartridge with the open BIOS, in local chunks of
// one line with the cable loose: each must find its role, exchange the whole
// word sequence with its partner in multiplayer, normal 8-bit and normal
// 32-bit mode, and pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../idle/spin_machine.h"  // load_file, load_symbols
#include "../../session_timing/session_machine.h"
#include "guest_paths.h"
#include "kit_record.h"
#include "link/link_cable.h"
#include "runtime/dispatch.h"

namespace {

using session_test::Machine;
using LinkCableCartridges = session_test::SessionTest;

constexpr uint64_t kFrame = 280896;
constexpr uint64_t kChunk = 1232;

uint32_t iwram_word(const Machine& m, uint32_t address) {
  uint32_t w = 0;
  std::memcpy(&w, &m.bus->iwram[address - 0x03000000], 4);
  return w;
}

// The cartridge's link_result record.
struct LinkResult {
  uint32_t magic, child, id, partner_id, received_count, done;
  std::vector<uint32_t> received;
};

LinkResult read_result(const Machine& m, uint32_t at) {
  LinkResult r{};
  r.magic = iwram_word(m, at);
  r.child = iwram_word(m, at + 4);
  r.id = iwram_word(m, at + 8);
  r.partner_id = iwram_word(m, at + 12);
  r.received_count = iwram_word(m, at + 16);
  r.done = iwram_word(m, at + 20);
  for (uint32_t i = 0; i < r.received_count && i < 12; ++i)
    r.received.push_back(iwram_word(m, at + 24 + 4 * i));
  return r;
}

TEST_F(LinkCableCartridges, TwoConsolesExchangeEveryWordOverALooseCable) {
  VASK_REQUIRE_GUEST_PROGRAMS();
  const std::vector<uint8_t> rom =
      idle_test::load_file(velantric::guestkit::guest_cart_path("link_cable"));
  const auto symbols =
      idle_test::load_symbols(velantric::guestkit::guest_cart_path("link_cable", ".sym"));
  ASSERT_FALSE(rom.empty());
  ASSERT_TRUE(symbols.count("link_result"));
  const uint32_t result_at = symbols.at("link_result");

  // The cartridge has no translation: every entry runs on the interpreter.
  struct InterpreterFallback {
    InterpreterFallback() { g_session_interpreter = 1; }
    ~InterpreterFallback() { g_session_interpreter = -1; }
  } fallback;

  gba::GbaLinkHub hub(2);
  hub.loose = true;
  Machine machines[2];
  for (size_t i = 0; i < 2; ++i) {
    Machine& m = machines[i];
    std::string error;
    ASSERT_TRUE(m.bios->load_from_file(velantric::guestkit::guest_bios_path(), "", &error))
        << error;
    m.rom = rom;
    m.bus->set_rom(m.rom.data(), m.rom.size());
    m.bus->save.configure_sram(32768);
    m.bus->io.set_serial_device(&hub.endpoint(i));
  }

  for (uint64_t deadline = kChunk; deadline <= 60 * kFrame; deadline += kChunk) {
    for (Machine& m : machines) {
      if (m.timing.cycles >= deadline) continue;
      m.enter();
      velantric::runtime_session_begin_local_chunk(deadline);
      ASSERT_TRUE(m.dispatch());
      velantric::runtime_session_end_local_chunk();
      m.leave();
    }
  }

  // The sequences each console sent (see guest/carts/link_cable/main.c).
  const auto multi_word = [](uint32_t id, uint32_t k) { return 0xC000u | id << 8 | k; };
  const auto normal_word = [](uint32_t k) { return 0x13579BDFu ^ (k * 0x01010101u); };
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(testing::Message() << "console " << i);
    const Machine& m = machines[i];
    const auto record = velantric::guestkit::read_kit_record(m.bus->iwram, sizeof m.bus->iwram);
    EXPECT_TRUE(record.passed()) << record.describe();
    const LinkResult r = read_result(m, result_at);
    EXPECT_EQ(r.magic, 0x524B4E4Cu);
    EXPECT_EQ(r.done, 1u);
    EXPECT_EQ(r.child, i);
    EXPECT_EQ(r.id, i);
    EXPECT_EQ(r.partner_id, 1 - i);
    std::vector<uint32_t> expected;
    for (uint32_t k = 0; k < 6; ++k)
      expected.push_back(multi_word(static_cast<uint32_t>(1 - i), k));
    for (uint32_t k = 0; k < 4; ++k) expected.push_back(i == 1 ? 0x31 + 0x10 * k : 0xFF);
    for (uint32_t k = 0; k < 2; ++k) expected.push_back(i == 1 ? normal_word(k) : 0xFFFFFFFF);
    EXPECT_EQ(r.received, expected);
    EXPECT_EQ(m.bus->save.sram_bytes().at(0), 'L');
    // Its colour on the backdrop and its tone on square channel 1, by ID.
    const uint16_t colour = static_cast<uint16_t>(m.bus->palette[0] | m.bus->palette[1] << 8);
    EXPECT_EQ(colour, i == 0 ? 0x001F : 0x03E0);
    const uint16_t tone = static_cast<uint16_t>(m.bus->io.regs[0x64] | m.bus->io.regs[0x65] << 8);
    EXPECT_EQ(tone & 0x07FF, i == 0 ? 1536 : 1664);
  }
  EXPECT_EQ(hub.loose_statistics().started, 7u);  // six words and the handshake
  EXPECT_TRUE(hub.loose_transfers().empty());
}

}  // namespace
