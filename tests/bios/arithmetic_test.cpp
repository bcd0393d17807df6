// Division, square root, the arctangents, the checksum, sound bias and the
// MIDI key table: register results and cycle charges.
#include <cmath>
#include <limits>

#include "bios_rig.h"

namespace bios_test {
namespace {

using Arithmetic = BiosTest;

// SWI 6 takes the numerator in R0 and the denominator in R1; SWI 7 takes them the other way round.
// Both leave the quotient in R0, the remainder in R1 and the quotient's magnitude in R3.
TEST_F(Arithmetic, DivisionResultsAndCycles) {
  struct Case {
    uint8_t swi;
    int32_t r0, r1;
    int32_t q, rem;
    // Unsigned, because the magnitude of INT32_MIN, 0x80000000, does not fit in an int32_t.
    uint32_t abs_q;
    uint64_t cycles;
  };
  // The charges fit 11 + 13 * n, where n is the denominator's count of leading zero bits less the
  // numerator's, taken on the raw 32-bit patterns, and at least 1. 100 / 7 gives 29 - 25 = 4,
  // while -100 / 7 gives 29 - 0 = 29 because a negative number has no leading zeros. A zero
  // denominator counts as 32; its quotient is 1 with the numerator's sign, and the remainder is
  // the numerator.
  const Case cases[] = {
      {0x06, 7, -2, -3, 1, 3, 24},
      {0x06, 100, 7, 14, 2, 14, 11 + 13 * 4},
      {0x06, -100, 7, -14, -2, 14, 11 + 13 * 29},
      {0x06, INT32_MIN, 1, INT32_MIN, 0, 0x80000000u, 11 + 13 * 31},
      {0x06, INT32_MIN, -1, INT32_MIN, 0, 0x80000000u, 24},
      {0x06, -5, 0, -1, -5, 1, 11 + 13 * 32},
      {0x06, 5, 0, 1, 5, 1, 11 + 13 * 3},
      {0x07, 7, 100, 14, 2, 14, 11 + 13 * 4},  // denominator first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "swi " << int{c.swi} << " " << c.r0 << ", " << c.r1);
    g_cpu.R[0] = static_cast<uint32_t>(c.r0);
    g_cpu.R[1] = static_cast<uint32_t>(c.r1);
    // A stale marker, so that the R3 check passes only if the service writes the register.
    g_cpu.R[3] = 0xAAAA;
    EXPECT_EQ(swi(c.swi), c.cycles);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.R[0]), c.q);
    EXPECT_EQ(static_cast<int32_t>(g_cpu.R[1]), c.rem);
    EXPECT_EQ(g_cpu.R[3], c.abs_q);
  }
  // Division by zero in the second argument order leaves R1 alone.
  g_cpu.R[0] = 0;
  g_cpu.R[1] = 9;
  swi(0x07);
  EXPECT_EQ(g_cpu.R[0], 1u);
  EXPECT_EQ(g_cpu.R[1], 9u);
  EXPECT_EQ(g_cpu.R[3], 1u);
}

TEST_F(Arithmetic, SquareRootIsTheFloorOfTheRoot) {
  struct Case {
    uint32_t x, root;
    uint64_t cycles;  // 0: not checked
  };
  // 0xFFFE0001 is 65535 squared, so it and 0xFFFE0000 lie on either side of the last step of the
  // root.
  const Case cases[] = {
      {0, 0, 53},
      {1, 1, 34},
      {2, 1, 0},
      {3, 1, 0},
      {4, 2, 0},
      {15, 3, 0},
      {16, 4, 0},
      {1000000, 1000, 0},
      {0x40000000, 0x8000, 0},
      {0xFFFFFFFF, 0xFFFF, 0},
      {0xFFFE0001, 0xFFFF, 0},
      {0xFFFE0000, 0xFFFE, 0},
  };
  for (const Case& c : cases) {
    g_cpu.R[0] = c.x;
    g_cpu.R[1] = 0x1111;
    const uint64_t cycles = swi(0x08);
    EXPECT_EQ(g_cpu.R[0], c.root) << c.x;
    EXPECT_EQ(g_cpu.R[1], 0x1111u) << "only R0 changes";
    if (c.cycles) {
      EXPECT_EQ(cycles, c.cycles) << c.x;
    }
  }
  // Around every perfect square of a spread of roots.
  for (uint32_t r = 1; r < 0x10000; r += 97) {
    // r * r + 2 * r is one less than the next square, so the roots are r - 1, r and r: for r = 98
    // the inputs 9603, 9604 and 9800 give 97, 98 and 98. The largest r, 65476, still keeps all
    // three inputs within 32 bits.
    for (uint32_t x : {r * r - 1, r * r, r * r + 2 * r}) {
      g_cpu.R[0] = x;
      swi(0x08);
      // A double holds any 32-bit integer exactly, and the cast drops the fraction, which leaves
      // the floor.
      const auto expected = static_cast<uint32_t>(std::sqrt(static_cast<double>(x)));
      ASSERT_EQ(g_cpu.R[0], expected) << x;
    }
  }
}

TEST_F(Arithmetic, ArcTanOfZeroLeavesThePolynomialConstant) {
  g_cpu.R[0] = 0;
  EXPECT_EQ(swi(0x09), 38u + 7);  // seven products of 0, one cycle each
  EXPECT_EQ(g_cpu.R[0], 0u);
  EXPECT_EQ(g_cpu.R[1], 0u);
  EXPECT_EQ(g_cpu.R[3], 0xA2F9u);
}

TEST_F(Arithmetic, ArcTanFollowsTheTangentOverItsRange) {
  // t is tan(angle) in 1.14 fixed point; the result is the angle with
  // 0x4000 for a quarter turn, sign-extended from 16 bits.
  for (int32_t t = -0x4000; t <= 0x4000; t += 0x100) {
    g_cpu.R[0] = static_cast<uint32_t>(t);
    swi(0x09);
    const double expected = std::atan(t / 16384.0) * 0x8000 / M_PI;
    // The signed cast also checks the sign extension: t = -0x4000 must come out near -0x2000,
    // where a bare 16-bit result would read as 0xE000.
    EXPECT_NEAR(static_cast<int32_t>(g_cpu.R[0]), expected, 4.0) << t;
  }
}

TEST_F(Arithmetic, ArcTan2CoversEveryOctantAndTheAxes) {
  struct Axis {
    int32_t x, y;
    uint32_t angle;
  };
  const Axis axes[] = {{0, -3, 0xC000}, {0, 5, 0x4000}, {7, 0, 0}, {-7, 0, 0x8000}, {0, 0, 0}};
  for (const Axis& a : axes) {
    g_cpu.R[0] = static_cast<uint32_t>(a.x);
    g_cpu.R[1] = static_cast<uint32_t>(a.y);
    EXPECT_EQ(swi(0x0A), 11u);
    EXPECT_EQ(g_cpu.R[0], a.angle) << a.x << "," << a.y;
    EXPECT_EQ(g_cpu.R[1], static_cast<uint32_t>(a.y)) << "R1 unchanged on the axes";
    EXPECT_EQ(g_cpu.R[3], 0x170u);
  }
  // No coordinate is zero, so these pairs miss the axis cases above. They cover both signs, the
  // exact diagonals and angles very close to an axis.
  const int32_t coords[] = {1000, 577, 1, -1, -577, -1000, 3000, -3000, 2};
  for (int32_t x : coords) {
    for (int32_t y : coords) {
      g_cpu.R[0] = static_cast<uint32_t>(x);
      g_cpu.R[1] = static_cast<uint32_t>(y);
      swi(0x0A);
      double expected = std::atan2(y, x) * 0x8000 / M_PI;
      // atan2 gives negative angles for y below zero, while the service counts a full turn from 0
      // to 0xFFFF: x = 1, y = -1 moves from -0x2000 to 0xE000.
      if (expected < 0) expected += 0x10000;
      double got = g_cpu.R[0];
      // Just below a full turn a small error can wrap to 0. For x = 3000, y = -1 the expected
      // angle is about 65532.5, so a result of 0 is compared as 65536 and is 3.5 off, not 65532.5.
      if (expected > 0xFFF0 && got < 0x10) got += 0x10000;
      EXPECT_NEAR(got, expected, 6.0) << x << "," << y;
      EXPECT_LE(g_cpu.R[0], 0xFFFFu);
      EXPECT_EQ(g_cpu.R[3], 0x170u);
    }
  }
}

TEST_F(Arithmetic, ChecksumSoundBiasAndMidiKey) {
  EXPECT_EQ(swi(0x0D), 45u);
  EXPECT_EQ(g_cpu.R[0], gba::kRetailBiosChecksum);
  EXPECT_EQ(g_cpu.R[1], 1u);
  EXPECT_EQ(g_cpu.R[3], 0x4000u);

  g_cpu.R[0] = 1;
  EXPECT_EQ(swi(0x19), 45u);
  EXPECT_EQ(bus_read_u16(0x04000088), 0x200u);
  g_cpu.R[0] = 0;
  swi(0x19);
  EXPECT_EQ(bus_read_u16(0x04000088), 0u);
  // Only the level moves: the amplitude resolution bits stay as they were.
  bus_write_u16(0x04000088, 0xC123);
  g_cpu.R[0] = 1;
  swi(0x19);
  EXPECT_EQ(bus_read_u16(0x04000088), 0xC200u);

  struct Midi {
    uint32_t key, fine, expected;
  };
  const Midi keys[] = {
      {180, 0, 8000000},                            // no octave below the base
      {168, 0, 4000000},                            // one octave down
      {156, 0, 2000000}, {168, 12 * 256, 8000000},  // the fine step raises the key by an octave
      {174, 0, 5656854},                            // half an octave: 8e6 / sqrt(2)
  };
  // The service finds the base frequency in the word 4 bytes past the pointer in R0. The expected
  // values follow base / 2^((180 - key - fine / 256) / 12).
  bus_write_u32(0x02000104, 8000000);
  for (const Midi& m : keys) {
    // R0 carries both the pointer in and the frequency out, so it must be loaded again for each
    // key.
    g_cpu.R[0] = 0x02000100;
    g_cpu.R[1] = m.key;
    g_cpu.R[2] = m.fine;
    EXPECT_EQ(swi(0x1F), 45u);
    EXPECT_NEAR(static_cast<double>(g_cpu.R[0]), m.expected, m.expected * 1e-6) << m.key;
  }
}

TEST_F(Arithmetic, ServicesLeftToTheBiosAreRefusedUntouched) {
  for (int number :
       {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x20, 0x2A, 0xFF}) {
    for (uint32_t i = 0; i < 4; ++i) g_cpu.R[i] = 0x100 + i;
    const uint64_t before = g_runtime_cycles;
    // Called directly because the swi() helper expects the dispatcher to return 1, and a refused
    // service returns 0.
    EXPECT_EQ(velantric::bios_hle_dispatch(static_cast<uint8_t>(number)), 0) << number;
    EXPECT_EQ(g_runtime_cycles, before);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(g_cpu.R[i], 0x100 + i) << number;
  }
}

TEST(FloatConversion, TruncatesTowardZeroAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float v;
    int32_t i;
    uint32_t u;
  };
  // 2147483520 is the largest float below 2^31, so it must convert unclamped. 3e9 fits only the
  // unsigned type and 5e9 fits neither. A plain C++ cast is undefined for NaN and out-of-range
  // values, so the helpers have to settle these results themselves.
  const Case cases[] = {
      {1.9f, 1, 1},
      {-1.9f, -1, 0},
      {2147483520.0f, 2147483520, 2147483520u},
      {3e9f, INT32_MAX, 3000000000u},
      {-3e9f, INT32_MIN, 0},
      {5e9f, INT32_MAX, UINT32_MAX},
      {nan, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gba::float_to_i32(c.v), c.i) << c.v;
    EXPECT_EQ(gba::float_to_u32(c.v), c.u) << c.v;
  }
}

}  // namespace
}  // namespace bios_test
