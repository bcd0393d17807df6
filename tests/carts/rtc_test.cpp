// The clock cartridge read through the general-purpose port, with the
// machine's clock fixed by TARSEL_RTC_EPOCH.
#include <gtest/gtest.h>

#include "guest_paths.h"
#include "kit_record.h"
#include "vask_program.h"

namespace {

using namespace vask_program;

struct ClockCase {
  const char* epoch;
  uint8_t year, month, day, weekday, hour, minute, second;  // BCD, weekday 0 = Sunday
};

// A plain date, the leap day, the last second of a century year and the
// first of the following one.
constexpr ClockCase kClockCases[] = {
    {"1700000000", 0x23, 0x11, 0x14, 2, 0x22, 0x13, 0x20},
    {"1709164800", 0x24, 0x02, 0x29, 4, 0x00, 0x00, 0x00},
    {"4102444799", 0x99, 0x12, 0x31, 4, 0x23, 0x59, 0x59},
    {"4102444800", 0x00, 0x01, 0x01, 5, 0x00, 0x00, 0x00},
};

TEST(RtcCart, ReadsTheFixedDateAndTimeThroughThePort) {
  if (!base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  for (const ClockCase& c : kClockCases) {
    SCOPED_TRACE(c.epoch);
    const fs::path dir = fs::temp_directory_path() / "vask_cart_runs" / "rtc";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const ProgramRun run = run_program(
        base_run_args(velantric::guestkit::guest_cart_path("rtc"),
                      velantric::guestkit::guest_bios_path(), 30, dir),
        {"VELANTRIC_IWRAM_DUMP=" + (dir / "iwram.bin").string(),
         std::string("TARSEL_RTC_EPOCH=") + c.epoch},
        dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<uint8_t> iwram = read_bytes(dir / "iwram.bin");
    ASSERT_EQ(iwram.size(), 32768u);
    const velantric::guestkit::KitRecord record =
        velantric::guestkit::read_kit_record(iwram.data(), iwram.size());
    EXPECT_TRUE(record.passed()) << record.describe();
    const uint8_t* got = &iwram[0x20];
    const uint8_t want[7] = {c.year, c.month, c.day, c.weekday, c.hour, c.minute, c.second};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
    EXPECT_EQ(got[7] & 0x40, 0x40) << "24-hour mode not kept";
  }
}

}  // namespace
