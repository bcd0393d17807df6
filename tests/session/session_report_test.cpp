/*
 * Checks the text a session leaves behind: status lines, run rates, JSON diagnostics and a CSV of
 * frame timings. The status tests fill a struct and compare the formatted string, while the
 * diagnostics and timing tests write into a scratch folder and look at the files there.
 * Diagnostics are switched by an environment variable that the whole process shares, so both tests
 * that set it remove it again before their closing checks.
 */
#include "session/session_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "gba/gba_bus.h"
#include "session_test_util.h"

namespace {

using session_test::scratch_dir;

// A file that can't be opened gives an empty string, so it shows up as a failed text check in the
// caller.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExitReport, NameFromTheGameCode) {
  // Dashes, spaces and dots are dropped, so "A-V " becomes AV. A code with nothing left gives
  // unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"AXVE", "AXVE"}, {"A-V ", "AV"}, {"", "unknown"}, {"-- .", "unknown"}};
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(velantric::report_name_for_game_code(code), name) << code;
  }
}

TEST(FinalStatus, CountsMemoryAndFormatsTheLines) {
  auto bus = std::make_unique<gba::GbaBus>();
  gba::GbaPpu ppu;
  bus->palette[3] = 1;
  bus->vram[0] = 1;
  // 0x17FFF is the last of the 98304 bytes, so the count must reach the end of the array. The
  // value 9 adds one, as bytes are counted, not summed.
  bus->vram[0x17FFF] = 9;
  ppu.frame_counter = 42;
  velantric::FinalStatus s = velantric::collect_final_status(*bus, ppu, 1000, 5000, 7);
  s.pc = 0x080001F4;
  EXPECT_EQ(velantric::format_final_status(s),
            "\nfinal_pc=0x080001f4 unmapped=0 io_unhandled=0 steps=1000 cycles=5000 ppu_vcount=0 "
            "ppu_frames=42 frames_presented=7\n"
            "pal_nonzero=1/1024 vram_nonzero=2/98304 oam_nonzero=0/1024\n");
  s.mapper_active = true;
  s.mapper_maps = 3;
  s.mapper_highest_end = 0x1234;
  EXPECT_NE(velantric::format_final_status(s).find(
                "matrix_maps=3 matrix_highest_physical_end=0x00001234\n"),
            std::string::npos);
}

TEST(FinalStatus, BoundedRunRates) {
  velantric::BoundedRunReport r;
  r.start_frame = 10;
  r.end_frame = 310;
  r.presented = 0;
  r.seconds = 2.0;
  // The guest rate is (310 - 10) / 2.0 = 150 frames per second.
  EXPECT_EQ(velantric::format_bounded_run(r),
            "bounded_run start_frame=10 end_frame=310 presented=0 view_width=240 uncapped=0 "
            "seconds=2.000000 guest_fps=150.000 present_fps=0.000\n");
  // Zero seconds must give rates of 0.000 instead of dividing by zero.
  r.seconds = 0.0;
  r.windowed = true;
  EXPECT_NE(velantric::format_bounded_run(r).find("bounded_window "), std::string::npos);
  EXPECT_NE(velantric::format_bounded_run(r).find("guest_fps=0.000 present_fps=0.000"),
            std::string::npos);
}

void append_game(velantric::TextAppendFn append, void* ctx) {
  // 7 is the length of the text without its terminator.
  append(ctx, "{\"x\":1}", 7);
}
void append_nothing(velantric::TextAppendFn, void*) {}

TEST(SessionDiagnostics, WrittenOnlyWhenAskedAndPrunedToEight) {
  const auto dir = scratch_dir() / "diagnostics";
  velantric::RunOptions with_writer;
  with_writer.diagnostics_writer = append_game;
  velantric::RunOptions plain;

  unsetenv("VELANTRIC_SESSION_DIAGNOSTICS");
  velantric::write_session_diagnostics(with_writer, "exit", 1, dir.string());
  setenv("VELANTRIC_SESSION_DIAGNOSTICS", "0", 1);
  velantric::write_session_diagnostics(with_writer, "exit", 2, dir.string());
  setenv("VELANTRIC_SESSION_DIAGNOSTICS", "1", 1);
  velantric::write_session_diagnostics(plain, "exit", 3, dir.string());
  // None of the three calls may leave a file: variable unset, set to 0, then set to 1 but without
  // a game writer. An empty folder is accepted.
  EXPECT_FALSE(std::filesystem::exists(dir) && !std::filesystem::is_empty(dir));

  // Older files sort first by name; the ninth write removes the smallest.
  std::filesystem::create_directories(dir);
  for (int i = 0; i < 8; ++i) {
    std::ofstream(dir / ("session-100" + std::to_string(i) + "-0-exit.json")) << "{}\n";
  }
  // Without the session- prefix this file neither counts towards the eight nor gets removed.
  std::ofstream(dir / "other.json") << "{}\n";
  velantric::write_session_diagnostics(with_writer, "background", 77, dir.string());
  unsetenv("VELANTRIC_SESSION_DIAGNOSTICS");

  int sessions = 0;
  std::string newest;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("session-", 0) == 0) ++sessions;
    // newest stays empty if no such file exists, which makes the text checks below fail.
    if (name.find("-77-background.json") != std::string::npos) newest = read_text(e.path());
  }
  EXPECT_EQ(sessions, 8);
  EXPECT_FALSE(std::filesystem::exists(dir / "session-1000-0-exit.json"));
  EXPECT_TRUE(std::filesystem::exists(dir / "other.json"));
  EXPECT_EQ(newest.rfind("{\"reason\":\"background\",\"unix_time\":", 0), 0u) << newest;
  EXPECT_NE(newest.find(",\"frame\":77,\"touch\":{\"status\":"), std::string::npos) << newest;
  EXPECT_NE(newest.find("},\"game\":{\"x\":1}}\n"), std::string::npos) << newest;
}

TEST(SessionDiagnostics, GameWriterThatAppendsNothingGivesNull) {
  const auto dir = scratch_dir() / "diagnostics";
  velantric::RunOptions options;
  options.diagnostics_writer = append_nothing;
  setenv("VELANTRIC_SESSION_DIAGNOSTICS", "yes", 1);
  velantric::write_session_diagnostics(options, "exit", 5, dir.string());
  // Must come before the ASSERT lines: they return from the test on failure and would leave the
  // variable set.
  unsetenv("VELANTRIC_SESSION_DIAGNOSTICS");
  ASSERT_TRUE(std::filesystem::exists(dir));
  auto it = std::filesystem::directory_iterator(dir);
  ASSERT_NE(it, std::filesystem::directory_iterator());
  // null keeps the JSON valid where the game's own text would stand.
  EXPECT_NE(read_text(it->path()).find("\"game\":null}"), std::string::npos);
}

TEST(FramePhaseRing, PhasesFromTimePointsAndTheLastEntriesOnly) {
  const auto dir = scratch_dir();
  const auto csv = dir / "phases.csv";
  velantric::FramePhaseRing ring(csv.string());
  // Frame n starts at n ms; render 100 us, present 300 us of which 200 pacer,
  // audio 50 us, pump 20 us, 30 us after the pump.
  for (uint64_t n = 1; n <= 20000; ++n) {
    const int64_t t = static_cast<int64_t>(n) * 1000000;
    // Times are in nanoseconds, so one frame lasts 1000000 and is busy for the first 500000.
    ring.record(n, t, t + 100000, t + 400000, t + 450000, t + 470000, t + 500000, 200000);
  }
  ring.dump();
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us,interval_us");
  std::getline(in, line);
  // present_us is 300 - 200 = 100, without the pacer's share; pacer_us is 200 + 30 = 230, with the
  // time after the pump added. guest_us is the 500 us between the end of one frame and the start
  // of the next. Together with render, audio and pump they add up to the interval of 1000.
  EXPECT_EQ(line, "3617,500,100,100,50,20,230,0,1000");  // 20000 - 16384 + 1
  // Starts at 1 because the first data row was already read above.
  int rows = 1;
  std::string last;
  while (std::getline(in, line)) {
    ++rows;
    last = line;
  }
  EXPECT_EQ(rows, 16384);
  EXPECT_EQ(last.rfind("20000,", 0), 0u);
}

TEST(FramePhaseRing, InactiveRingWritesNothing) {
  const auto dir = scratch_dir();
  velantric::FramePhaseRing ring;
  // A ring built without a path drops the entry here already, so the count stays 0.
  ring.record(1, 1, 2, 3, 4, 5, 6, 0);
  ring.dump();
  EXPECT_EQ(ring.count(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
