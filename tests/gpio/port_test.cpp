// The port's device list and how it settles who drives an input pin.
#include <gtest/gtest.h>

#include <vector>

#include "gba/gpio.h"

namespace {

// A device that drives chosen pins and records what the console wrote.
class FakeDevice final : public gba::GpioDevice {
 public:
  bool present = true;
  int32_t levels[4] = {-1, -1, -1, -1};
  std::vector<uint8_t> writes;

  bool gpio_active() const override { return present; }
  void gpio_write(uint8_t pins) override { writes.push_back(pins); }
  int32_t gpio_drive(uint8_t pin) const override { return levels[pin]; }
};

TEST(GpioPort, AttachSkipsNullDuplicatesAndAFifthDevice) {
  gba::GpioPort port;
  FakeDevice d[5];
  port.attach(nullptr);
  port.attach(&d[0]);
  port.attach(&d[0]);
  for (int i = 1; i < 5; ++i) port.attach(&d[i]);
  EXPECT_EQ(port.device_count, 4);
  EXPECT_EQ(port.devices[0], &d[0]);
  EXPECT_EQ(port.devices[3], &d[3]);
}

TEST(GpioPort, ActiveDevicesOnlyHearWritesAndDriveInAttachmentOrder) {
  gba::GpioPort port;
  FakeDevice absent, first, second;
  absent.present = false;
  absent.levels[0] = absent.levels[1] = absent.levels[2] = absent.levels[3] = 1;
  first.levels[1] = 0;
  second.levels[1] = 1;
  second.levels[2] = 3;  // only bit 0 of a level counts
  port.attach(&absent);
  EXPECT_FALSE(port.active());
  port.attach(&first);
  port.attach(&second);
  EXPECT_TRUE(port.active());

  port.write(0xC8, 0x03);
  EXPECT_EQ(port.read_enable, 1);
  port.write(0xC6, 0x19);  // only four pins: direction 0x9
  EXPECT_EQ(port.direction, 0x9);
  port.write(0xC4, 0xF6);
  EXPECT_TRUE(absent.writes.empty());
  EXPECT_EQ(first.writes, std::vector<uint8_t>{0x6});
  EXPECT_EQ(second.writes, std::vector<uint8_t>{0x6});
  // Pin 1: the first device wins with 0; pin 2: the second drives 1; pins 0
  // and 3 are outputs and show what the console wrote.
  EXPECT_EQ(port.driven, 0x4);
  EXPECT_EQ(port.read(0xC4), 0x4);

  // A direction change alone re-settles the inputs.
  port.write(0xC6, 0x0);
  EXPECT_EQ(port.read(0xC4), 0x4);
  first.levels[1] = -1;
  port.latch_driven();
  EXPECT_EQ(port.read(0xC4), 0x6);

  const struct {
    uint32_t offset;
    uint8_t value;
  } reads[] = {{0xC5, 0}, {0xC6, 0}, {0xC7, 0}, {0xC8, 1}, {0xC9, 0}, {0xCA, 0}};
  for (const auto& r : reads) EXPECT_EQ(port.read(r.offset), r.value) << std::hex << r.offset;

  port.write(0xC5, 0xFF);  // not a register
  port.write(0xC9, 0xFF);
  EXPECT_EQ(first.writes.size(), 1u);
  port.write(0xC8, 0x02);
  EXPECT_EQ(port.read_enable, 0);
  EXPECT_EQ(port.read(0xC8), 0);
  EXPECT_EQ(port.read(0xC4), 0);
}

}  // namespace
