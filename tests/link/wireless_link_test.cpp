// The wireless link group as a session builds it: one adapter per console,
// plugged in, its state a "GRFU" blob, and gone cleanly with the session.
#include "gba/gba_io.h"
#include "link/link_cable.h"
#include "link/wireless_link.h"
#include "wireless_rig.h"

namespace link_test {
namespace {

TEST(WirelessLink, PairIsPluggedAndItsStateIsGrfu) {
  gba::GbaIo first;
  gba::GbaIo second;
  gba::GbaIo* consoles[] = {&first, &second};
  auto link = gba::make_wireless_link(consoles);
  ASSERT_EQ(link->adapter_count(), 2u);
  EXPECT_EQ(link->endpoint(0).owner, &first);
  EXPECT_EQ(link->endpoint(1).owner, &second);
  EXPECT_EQ(second.read16(kRcntOffset), 0x8000);  // the adapter answers RCNT

  link->endpoint(0).tick(1000);
  link->endpoint(1).tick(1000);
  const std::vector<uint8_t> state = link->save_state();
  EXPECT_EQ(std::string(state.begin(), state.begin() + 4), "GRFU");

  gba::GbaIo a;
  gba::GbaIo b;
  gba::GbaIo c;
  gba::GbaIo* three[] = {&a, &b, &c};
  std::string error;
  EXPECT_FALSE(gba::make_wireless_link(three)->load_state(state, &error));
  EXPECT_EQ(error, "simulation state identity mismatch");

  auto staging = gba::make_wireless_link(std::span<gba::GbaIo* const>(three, 2));
  ASSERT_TRUE(staging->load_state(state, &error)) << error;
  EXPECT_EQ(staging->cycle(0), 1000u);
  EXPECT_EQ(staging->cycle(1), 1000u);
}

TEST(WirelessLink, ConsolesOutliveTheLink) {
  gba::GbaIo first;
  gba::GbaIo second;
  gba::GbaIo* consoles[] = {&first, &second};
  gba::make_wireless_link(consoles).reset();
  // Both ports are free again: a cable plugs in without complaint.
  gba::GbaLinkHub cable(2);
  first.set_serial_device(&cable.endpoint(0));
  second.set_serial_device(&cable.endpoint(1));
  EXPECT_EQ(cable.endpoint(1).owner, &second);
}

}  // namespace
}  // namespace link_test
