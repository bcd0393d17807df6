// SOUNDCNT_X read back through the I/O registers: bit 7 as written, bits 0-3
// the channels playing at the moment of the read.
#include <gtest/gtest.h>

#include "gba/gba_io.h"
#include "sound_rig.h"

namespace {

TEST(SoundStatus, ChannelFlagsFollowTriggerLengthAndMasterSwitch) {
  sound_test::SoundRig rig;
  gba::GbaIo io;
  io.audio = &rig.audio;
  io.regs[0x84] = 0x80;  // what a guest write of the master enable leaves stored
  sound_test::power_on(rig, 0);
  EXPECT_EQ(io.read16(0x84), 0x0080);

  // Channel 1 with a length of 4/256 s, channel 4 without a length.
  rig.w16(0x62, 15 << 12 | 2 << 6 | 60);
  rig.w16(0x64, 1800 | 1 << 14 | 0x8000);
  rig.w16(0x78, 15 << 12);
  rig.w16(0x7C, 0x8000);
  EXPECT_EQ(io.read16(0x84), 0x0089);
  EXPECT_EQ(io.read8(0x84), 0x89);
  EXPECT_EQ(io.read32(0x84) & 0xFFFF, 0x0089u);

  rig.run(16777216 / 256 * 5);  // past channel 1's length
  EXPECT_EQ(io.read16(0x84), 0x0088);

  rig.w16(0x84, 0);  // master off stops every channel
  io.regs[0x84] = 0;
  EXPECT_EQ(io.read16(0x84), 0x0000);
}

}  // namespace
