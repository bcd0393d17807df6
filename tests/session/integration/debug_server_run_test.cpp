// vask-base --tcp on a kit cartridge, driven by a loopback client: frame
// steps, memory reads and writes while parked and while running, pause and
// run status, a state save and load, and quit. The program runs under
// `timeout`, so a server that stops answering cannot hold the test.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "../../debug/debug_client.h"
#include "gba/digest.h"
#include "guest_paths.h"
#include "vask_program.h"

namespace {

using namespace vask_program;

// The region hashes of a state_hash reply (everything but cycles and the
// combined hash, which covers the cycle counter).
std::string region_hashes(const std::string& reply) {
  const size_t from = reply.find("\"iwram\"");
  const size_t to = reply.find(",\"hash\"");
  return from == std::string::npos || to == std::string::npos ? "" : reply.substr(from, to - from);
}

std::vector<std::string> tcp_args(const std::string& rom, int port, const fs::path& dir) {
  const std::vector<uint8_t> bytes = read_bytes(rom);
  return {"/usr/bin/timeout",
          "120",
          test_support::program_copy(VASK_BASE_PROGRAM, dir / "program"),
          "--tcp",
          std::to_string(port),
          "--rom",
          rom,
          "--rom-sha1",
          gba::sha1(bytes.data(), bytes.size()).hex(),
          "--bios",
          velantric::guestkit::guest_bios_path(),
          "--save",
          (dir / "game.sav").string()};
}

TEST(DebugServerRun, HeadlessSessionUnderAClient) {
  if (!base_program_available()) GTEST_SKIP() << "vask-base is not part of this build";
  VASK_REQUIRE_GUEST_PROGRAMS();
  const fs::path dir = fs::temp_directory_path() / "vask_debug_server_run";
  fs::remove_all(dir);
  fs::create_directories(dir / "second");
  const std::string rom = velantric::guestkit::guest_cart_path("swi_irq");
  const int port = debug_test::free_port();
  const fs::path trace = dir / "wram_trace.jsonl";
  const std::vector<std::string> env = {"VELANTRIC_HEAL_CACHE=" + (dir / "cache").string(),
                                        "VELANTRIC_WRAM_TRACE=" + trace.string()};
  auto program = std::async(std::launch::async,
                            [&] { return run_program(tcp_args(rom, port, dir), env, dir); });

  debug_test::Client client;
  ASSERT_TRUE(client.connect(port));
  EXPECT_EQ(client.request("ping"), R"({"ok":true,"who":"velantric_native"})");
  const std::string frames = client.request(R"({"cmd":"run_frames","n":60})").value_or("");
  EXPECT_EQ(frames.find(R"({"ok":true,"frames":60,)"), 0u) << frames;

  // The kit's record starts with its "KITR" magic.
  const std::string record =
      client.request(R"({"cmd":"read_iwram","addr":"0x03000000","len":32})").value_or("");
  EXPECT_EQ(record.find(R"({"ok":true,"base":50331648,"len":32,"data":"4b495452)"), 0u) << record;

  EXPECT_EQ(client.request(R"({"cmd":"write_mem","addr":"0x0203FF00","hex":"c0ffee01"})"),
            R"({"ok":true,"addr":33816320,"len":4})");
  const std::string back = R"({"ok":true,"base":33816320,"len":4,"data":"c0ffee01"})";
  EXPECT_EQ(client.request(R"({"cmd":"read_ewram","addr":"0x0203FF00","len":4})"), back);

  EXPECT_EQ(client.request(R"({"cmd":"resume"})"), R"({"ok":true,"run":"running"})");
  EXPECT_EQ(client.request(R"({"cmd":"read_ewram","addr":"0x0203FF00","len":4})"), back);
  const std::string paused = client.request(R"({"cmd":"pause"})").value_or("");
  EXPECT_EQ(paused.find(R"({"ok":true,"run":"paused","parked":true,)"), 0u) << paused;
  const std::string status = client.request(R"({"cmd":"run_status"})").value_or("");
  EXPECT_EQ(status.find(R"({"ok":true,"run":"paused","parked":true,)"), 0u) << status;

  const std::string state = (dir / "point.state").string();
  const std::string before = client.request(R"({"cmd":"state_hash"})").value_or("");
  EXPECT_EQ(client.request(R"({"cmd":"savestate_save","path":")" + state + "\"}"),
            R"({"ok":true,"saved":")" + state + "\"}");
  client.request(R"({"cmd":"run_frames","n":3})");
  const std::string loaded =
      client.request(R"({"cmd":"savestate_load","path":")" + state + "\"}").value_or("");
  EXPECT_EQ(loaded.find(R"({"ok":true,"pc":)"), 0u) << loaded;
  const std::string after = client.request(R"({"cmd":"state_hash"})").value_or("");
  EXPECT_FALSE(region_hashes(before).empty()) << before;
  EXPECT_EQ(region_hashes(after), region_hashes(before));

  // A second server on the same port cannot start.
  const ProgramRun second =
      run_program(tcp_args(rom, port, dir / "second"),
                  {"VELANTRIC_HEAL_CACHE=" + (dir / "second" / "cache").string()}, dir / "second");
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed"),
            std::string::npos)
      << second.err;

  EXPECT_EQ(client.request(R"({"cmd":"quit"})"), R"({"ok":true,"bye":true})");
  const ProgramRun run = program.get();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("native: tcp_debug_server listening on 127.0.0.1:" + std::to_string(port) +
                         "\n"),
            std::string::npos)
      << run.out;
  // The memory trace ran on the game thread: the bytes written while parked
  // show up at the next frame's comparison.
  const std::vector<uint8_t> lines = read_bytes(trace.string());
  const std::string text(lines.begin(), lines.end());
  EXPECT_NE(text.find(R"("adr":"0x0203ff00",)"), std::string::npos)
      << text.substr(0, 400);
}

}  // namespace
