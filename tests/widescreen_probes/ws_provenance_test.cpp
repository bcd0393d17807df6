/*
 * Checks which block the provenance probe reports as owner of each slot in a 32 by 32 tile ring.
 * Each test sets variables, arms the probe, feeds it block draws through the function-entry hook,
 * sets BG1's scroll registers and then reads the written report. The variables must be in place
 * before arming, because that is when they are read. Slot numbers are row * 32 + column, and one
 * draw covers a square of two by two slots, wrapping at the ring's end.
 */
#include <unistd.h>

#include <vector>

#include "probe_fixture.h"

namespace {

using WsProvenance = WsProbeTest;

constexpr uint32_t kPainter = 0x08001234;

// The address is given with its Thumb bit set, while the hook is later called with the even
// kPainter, so matching depends on the probe clearing bit 0.
void arm_probe() {
  setenv("VELANTRIC_WS_PROBE_BLOCKPAINT", "0x08001235", 1);
  velantric::ws_provenance_init_from_env();
}

// The report lines of the alias map (those that start with the column o).
std::vector<std::string> alias_rows(const std::string& report) {
  // If the heading is absent, find gives npos and substr throws, so the test fails here instead of
  // comparing an empty list.
  std::vector<std::string> rows;
  std::istringstream in(report.substr(report.find("# o  tmap_col")));
  std::string line;
  // Drops the heading line itself; the blank line after the table ends the collection, which keeps
  // the summary out of the rows.
  std::getline(in, line);
  while (std::getline(in, line) && !line.empty()) rows.push_back(line);
  return rows;
}

TEST_F(WsProvenance, ArmsOnlyWithARoutineAddress) {
  // Unset, empty, zero and non-numeric values must all leave the hook null and print nothing.
  // These cases run before the valid one, since that one installs the hook.
  for (const char* value : {static_cast<const char*>(nullptr), "", "0", "abc"}) {
    SCOPED_TRACE(value == nullptr ? "unset" : value);
    if (value == nullptr) {
      unsetenv("VELANTRIC_WS_PROBE_BLOCKPAINT");
    } else {
      setenv("VELANTRIC_WS_PROBE_BLOCKPAINT", value, 1);
    }
    testing::internal::CaptureStderr();
    velantric::ws_provenance_init_from_env();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(velantric::ws_provenance_armed());
    EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
  }

  setenv("VELANTRIC_WS_PROBE_BLOCKPAINT", "0x08001235", 1);
  setenv("VELANTRIC_WS_PROBE_VIEWORIGIN", "0x03000100", 1);
  setenv("VELANTRIC_WS_PROBE_CORESTATE", "01200000400", 1);  // octal: 0x0A000100
  // Hexadecimal, octal and decimal are all accepted. The two routine addresses lose bit 0 in the
  // message (0x08000411 prints as 0x08000410), and the two data addresses appear as given.
  setenv("VELANTRIC_WS_PROBE_ROAMTICK", "134218769", 1);      // 0x08000411
  testing::internal::CaptureStderr();
  velantric::ws_provenance_init_from_env();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ws-probe] armed: BlockPainter=0x08001234 vieworigin=0x03000100 "
            "corestate=0x0A000100 roamtick=0x08000410\n");
  EXPECT_TRUE(velantric::ws_provenance_armed());
  EXPECT_NE(g_runtime_fn_entry_hook, nullptr);
}

TEST_F(WsProvenance, NoReportWhenNotArmed) {
  const auto path = dir_ / "report.txt";
  EXPECT_FALSE(velantric::ws_provenance_dump(path.string(), 22));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(WsProvenance, BlockAtTheLastSlotWrapsAroundTheRing) {
  arm_probe();
  enter(0x08000100, 1023, 5, 5);     // another routine: ignored
  // Block x is signed: 0xFFFE must come out as -2 in the rows below, not as 65534.
  enter(kPainter, 1023, 0xFFFE, 7);  // x = -2 as a signed halfword
  // The draw owns slots 1023 (row 31, col 31), 0 and 31 (row 0) and 32
  // (row 1, col 0); BG1's scroll picks the row and column the map starts at.
  const struct {
    // With scroll (248, 0) the row reads slot 31, then slot 0. Both belong to block -2, but the
    // second column is expected to show block -1, hence the wrong owner. With vofs 248 the second
    // slot is 992, and with scroll (0, 8) it is 33; the draw touched neither, so both are
    // untracked.
    uint16_t hofs, vofs;
    const char* first;
    const char* second;
  } cases[] = {
      {31 * 8, 0, "   0       31   (-2,7)  -2  green(ok)", "   1        0   (-2,7)  -1  RED(wrong-owner)"},
      {31 * 8, 31 * 8, "   0       31   (-2,7)  -2  green(ok)", "   1        0   (0,0)  -1  MAGENTA(untracked)"},
      {0, 8, "   0        0   (-2,7)  -2  green(ok)", "   1        1   (0,0)  -2  MAGENTA(untracked)"},
  };
  const auto path = dir_ / "report.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hofs) + "," + std::to_string(c.vofs));
    put_io(0x14, c.hofs);
    put_io(0x16, c.vofs);
    ASSERT_TRUE(velantric::ws_provenance_dump(path.string(), 0));
    const std::string report = read_text(path);
    EXPECT_NE(report.find("draws_recorded=1  extra_px=0\n"), std::string::npos);
    EXPECT_NE(report.find("valid_slots=4/1024  incoherent_cols=0  incoherent_rows=0\n"),
              std::string::npos);
    const auto rows = alias_rows(report);
    // The native screen is 240 pixels wide, which is 30 tiles.
    ASSERT_EQ(rows.size(), 30u);  // no margin columns
    EXPECT_EQ(rows[0], c.first);
    EXPECT_EQ(rows[1], c.second);
    EXPECT_EQ(report.find("<margin>"), std::string::npos);
    EXPECT_NE(report.find("SUMMARY: span=30 tiles"), std::string::npos);
  }
}

TEST_F(WsProvenance, WideSpanReportsTheRingColumnsMetTwiceAsAliases) {
  setenv("VELANTRIC_WS_PROBE_CORESTATE", "0x03000200", 1);
  setenv("VELANTRIC_WS_PROBE_ROAMTICK", "0x08000410", 1);
  setenv("VELANTRIC_WS_PROBE_VIEWORIGIN", "0x03007FF0", 1);
  arm_probe();
  // The word at offset 4 of the core state is compared with the roam routine; 0x08000411 matches
  // 0x08000410 because the Thumb bit does not count.
  put_iwram32(0x03000204, 0x08000411);
  // Twelve halfwords are printed from here, but work RAM ends after eight of them, at 0x03008000;
  // the last four must read as zero.
  put_iwram32(0x03007FF0, 0x00020001);
  // One ring row of blocks: tile column c holds world block 10 + c / 2.
  for (uint32_t col = 0; col < 32; col += 2) enter(kPainter, col, 10 + col / 2, 0);
  // The draws above put blocks 10 to 25 in columns 0 to 31, so column 4 holds 10 + 4 / 2 = 12, the
  // report's ref_world_x.
  put_io(0x14, 4 * 8);  // BG1 starts at ring column 4 (world block 12)
  put_io(0x16, 0);
  const auto path = dir_ / "report.txt";
  ASSERT_TRUE(velantric::ws_provenance_dump(path.string(), 22));
  const std::string report = read_text(path);

  EXPECT_NE(report.find("gCoreState.callback2=0x08000411  overworld=YES\n"), std::string::npos);
  EXPECT_NE(report.find("gViewOrigin @0x03007FF0: 0001 0002 0000 0000 0000 0000 0000 0000 0000 "
                        "0000 0000 0000\n"),
            std::string::npos);
  EXPECT_NE(report.find("base_col=4 base_row=0 ref_world_x=12 extra_tiles=3\n"), std::string::npos);
  const auto rows = alias_rows(report);
  // 22 extra pixels round up to 3 tiles, so the span is 30 + 2 * 3 = 36, four more than the ring
  // has columns.
  ASSERT_EQ(rows.size(), 36u);
  // Ring column 1 is first met at o = -3 (green) and again at o = 29 (alias).
  EXPECT_EQ(rows.front(), "  -3        1   (10,0)  10  green(ok)  <margin>");
  EXPECT_EQ(rows[3], "   0        4   (12,0)  12  green(ok)");
  // Column 0 is met here for the first time, so it counts as a wrong owner and not as an alias: it
  // holds block 10 where block 26 belongs.
  EXPECT_EQ(rows[31], "  28        0   (10,0)  26  RED(wrong-owner)");
  EXPECT_EQ(rows[32], "  29        1   (10,0)  26  YELLOW(alias)");
  EXPECT_EQ(rows.back(), "  32        4   (12,0)  28  YELLOW(alias)  <margin>");
  // Offsets -3 to 27 meet columns 1 to 31 with the right block, which makes 31 green. Offset 28 is
  // wrong and 29 to 32 are aliases. Of these five, 28 and 29 fall in the central 30 tiles and the
  // other three in the right margin.
  EXPECT_NE(report.find("\nSUMMARY: span=36 tiles  green=31  alias=4  wrong=1  untracked=0\n"
                        "  central(30 tiles): correct=28 incorrect=2   margins(6 tiles): "
                        "seam(alias|wrong|untracked)=3\n"),
            std::string::npos);
  EXPECT_NE(report.find("ring cannot supply a 284-px span."), std::string::npos);
}

}  // namespace
