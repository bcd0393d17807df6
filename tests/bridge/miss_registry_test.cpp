// The miss registry's verdict, proposal file and JSON summary.
#include "runtime/miss_registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_set.h"

// Handed to posix_spawn below so that the child process inherits this environment.
extern char** environ;

namespace {

using velantric::SelfHealCluster;
using velantric::SelfHealMiss;

// Reads in binary so that the bytes compare exactly. A file that cannot be opened yields an empty
// string, which then fails the caller's text checks.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Writes straight into the registry without running any code. Counts add up over repeated calls
// for one address, starting from the 0 of a new record, while the mode is that of the last call.
void add_miss(uint32_t pc, bool thumb, uint64_t count) {
  velantric::MissRec& r = velantric::self_heal_record(pc);
  r.thumb = thumb;
  r.bridged += count;
}

// The registry is global to the process, so it is cleared on both sides of each test, and the
// process id and test name in the directory keep files of different tests apart.
class MissRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    velantric::self_heal_reset();
    // Null identity fields come out as empty strings in the JSON and as "(unknown)" in the
    // proposal; the tests that need a name set it themselves.
    velantric::self_heal_set_program_identity(nullptr, nullptr, nullptr);
    dir_ = std::filesystem::temp_directory_path() /
           ("bridge_registry_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    velantric::self_heal_reset();
  }

  // An empty path stands for a null one. Only stdout is returned, so a test that expects an error
  // message has to capture stderr around this call.
  std::string report(const std::string& path) {
    ::testing::internal::CaptureStdout();
    velantric::self_heal_write_report(path.empty() ? nullptr : path.c_str());
    return ::testing::internal::GetCapturedStdout();
  }

  std::filesystem::path dir_;
};

TEST_F(MissRegistry, RunWithoutMissesIsFullyStaticAndWritesNoProposal) {
  const auto path = dir_ / "misses.toml";
  // The FULLY_STATIC line ends after healed_native; the NOT_STATIC line in the next test carries
  // three more counters.
  EXPECT_EQ(report(path.string()),
            "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 "
            "healed_native=0\n");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(velantric::self_heal_any_misses());
}

TEST_F(MissRegistry, InterpretedInstructionsAloneMakeTheRunNotStatic) {
  // Set directly, with no miss recorded: the verdict depends on this counter as well as on the
  // recorded addresses.
  g_interp_insns = 5;
  const auto path = dir_ / "misses.toml";
  EXPECT_EQ(report(path.string()),
            "self_heal_coverage=NOT_STATIC dispatch_misses=0 interpreted_insns=5 healed_native=0 "
            "native_calls=0 inflight=0 failed=0\n");
  EXPECT_FALSE(std::filesystem::exists(path)) << "no proposal without a missed address";
  EXPECT_NE(velantric::self_heal_misses_json().find("\"coverage\":\"NOT_STATIC\""),
            std::string::npos);
}

TEST_F(MissRegistry, RecordsKeyOnTheAddressWithoutTheThumbBit) {
  bool created = false;
  velantric::self_heal_record(0x08001141, &created);
  EXPECT_TRUE(created);
  // The second address differs only in bit 0, so it finds the record made for 0x08001141. The flag
  // still holds true from the first call, which means the registry has to write false and not
  // merely leave it alone.
  velantric::self_heal_record(0x08001140, &created);
  EXPECT_FALSE(created);
  EXPECT_EQ(velantric::self_heal_distinct_misses(), 1u);
  ASSERT_NE(velantric::self_heal_find(0x08001140), nullptr);
  EXPECT_EQ(velantric::self_heal_find(0x08001140)->bridged, 0u);
  // Bit 0 of the recorded address does not set the mode; the caller stores it in the record.
  EXPECT_FALSE(velantric::self_heal_find(0x08001140)->thumb);
  g_interp_insns = 9;
  velantric::self_heal_reset();
  EXPECT_EQ(velantric::self_heal_distinct_misses(), 0u);
  EXPECT_EQ(velantric::self_heal_interpreted_insns(), 0u);
}

// The expected clusters are half-open ranges of row indexes: {0, 3, true} covers rows 0, 1 and 2
// and is a jump-table candidate.
struct ClusterCase {
  const char* name;
  std::vector<SelfHealMiss> rows;
  std::vector<SelfHealCluster> expected;
};

TEST(MissClusters, SplitsOnGapModeAndOrder) {
  // A gap is the distance between neighbouring rows. 0x08001040 to 0x080010C0 is 128 and still
  // joins, while 0x08001140 to 0x080011C2 is 130 and splits. In the ARM case the rows lie only 4
  // bytes apart, yet the mode change splits them, and the two Thumb rows left at the end are too
  // few for a candidate. The last case splits on order alone, since 0x08001020 is just 32 below
  // the row before it.
  const std::vector<ClusterCase> cases = {
      {"empty", {}, {}},
      {"three within gaps 64 and 128",
       {{0x08001000, true, 1}, {0x08001040, true, 1}, {0x080010C0, true, 1}},
       {{0, 3, true}}},
      {"a fourth at gap 128 extends the run",
       {{0x08001000, true, 1}, {0x08001040, true, 1}, {0x080010C0, true, 1}, {0x08001140, true, 1}},
       {{0, 4, true}}},
      {"gap 130 starts a new cluster",
       {{0x08001000, true, 1},
        {0x08001040, true, 1},
        {0x080010C0, true, 1},
        {0x08001140, true, 1},
        {0x080011C2, true, 1}},
       {{0, 4, true}, {4, 5, false}}},
      {"an ARM miss splits a Thumb run",
       {{0x08001000, true, 1},
        {0x08001004, false, 1},
        {0x08001008, true, 1},
        {0x0800100C, true, 1}},
       {{0, 1, false}, {1, 2, false}, {2, 4, false}}},
      {"a descending address splits",
       {{0x08001000, false, 1}, {0x08001040, false, 1}, {0x08001020, false, 1}},
       {{0, 2, false}, {2, 3, false}}},
  };
  for (const ClusterCase& c : cases) {
    // 128 is the largest gap that still joins two rows, and 3 the fewest rows that make a
    // candidate.
    const std::vector<SelfHealCluster> got = velantric::self_heal_cluster_misses(c.rows, 128, 3);
    // Stops the test on a wrong count, because the loop below indexes both vectors by the same
    // position.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.expected[i].first) << c.name << " cluster " << i;
      EXPECT_EQ(got[i].end, c.expected[i].end) << c.name << " cluster " << i;
      EXPECT_EQ(got[i].jump_table_candidate, c.expected[i].jump_table_candidate)
          << c.name << " cluster " << i;
    }
  }
}

TEST_F(MissRegistry, ReportListsMissesAndProposalFlagsTheJumpTableRun) {
  // The three Thumb rows are 64 and 128 bytes apart and form the one candidate region. The work
  // RAM row is added last but listed first, which shows that the output is ordered by address.
  add_miss(0x08001000, true, 2);
  add_miss(0x08001040, true, 1);
  add_miss(0x080010C0, true, 1);
  add_miss(bridge_set::kNamedStart + 0x20, false, 7);
  add_miss(0x03000010, false, 1);
  g_interp_insns = 1234;
  const auto path = dir_ / "misses.toml";
  const std::string out = report(path.string());

  // dispatch_misses counts distinct addresses, 5 here, and not the 12 bridged runs (2 + 1 + 1 + 7
  // + 1). The symbol name appears in this listing but not in the note of the proposal entry.
  EXPECT_EQ(out,
            "self_heal_coverage=NOT_STATIC dispatch_misses=5 interpreted_insns=1234 "
            "healed_native=0 native_calls=0 inflight=0 failed=0\n"
            "  (the interpreter bridged 5 distinct PC(s) this session; see " +
                path.string() +
                " for [[extra_func]] / [[jump_table]] proposals — human-review + merge, never "
                "auto-merged)\n"
                "  1 jump-table candidate region(s) flagged — prefer a sized [[jump_table]] over "
                "the per-PC [[extra_func]] runs.\n"
                "    bridged 0x03000010 (arm) x1\n"
                "    bridged 0x08001000 (thumb) x2\n"
                "    bridged 0x08001040 (thumb) x1\n"
                "    bridged 0x080010C0 (thumb) x1\n"
                "    bridged 0x08041020 (arm) x7 near named_fn\n");

  const std::string toml = read_text(path);
  // Searching backwards from position 0 can match only at the start, so this checks the first line
  // of the file.
  EXPECT_EQ(toml.rfind("# tarsel_master_misses.toml.frag — AUTO-GENERATED proposal.\n", 0), 0u);
  // The match runs from the header into the first entry, so it also proves that nothing, not even
  // a candidate banner, stands before the lowest address.
  EXPECT_NE(toml.find("# game's game.toml.\n#\n# game:  (unknown)\n# code:  (unknown)\n"
                      "# sha1:  (unknown)\n\n[[extra_func]]\naddr = 0x03000010\n"),
            std::string::npos);
  // Both ends of the printed range are missed addresses: the first and the last row of the run.
  EXPECT_NE(toml.find("# ── JUMP-TABLE CANDIDATE: 3 consecutive thumb misses in [0x08001000, "
                      "0x080010C0] ──\n"
                      "# Likely the case targets of a computed-jump switch the finder\n"
                      "# could not size. PREFER one sized [[jump_table]] over the 3\n"),
            std::string::npos);
  // Rows inside a candidate region keep their own entries; only the note tells the reader to
  // prefer the table.
  EXPECT_NE(toml.find("[[extra_func]]\naddr = 0x08001000\nmode = \"thumb\"\nnote = \"proposed "
                      "from self-heal miss-log; bridged x2; part of a JUMP-TABLE CANDIDATE "
                      "(prefer a sized [[jump_table]])\"\n\n"),
            std::string::npos);
  EXPECT_NE(toml.find("[[extra_func]]\naddr = 0x08041020\nmode = \"arm\"\nnote = \"proposed "
                      "from self-heal miss-log; bridged x7\"\n\n"),
            std::string::npos);
  EXPECT_NE(toml.find("[[extra_func]]\naddr = 0x03000010\nmode = \"arm\"\nnote = \"proposed "
                      "from self-heal miss-log; bridged x1\"\n\n"),
            std::string::npos);
}

TEST_F(MissRegistry, ReportWithoutPathNamesNoneAndWritesNothing) {
  add_miss(0x08000200, false, 1);
  const std::string out = report("");
  EXPECT_NE(out.find("see (none) for [[extra_func]]"), std::string::npos);
  // A single miss is below the three rows a region needs, so the summary line is left out and not
  // printed with a zero.
  EXPECT_EQ(out.find("jump-table candidate region"), std::string::npos);
}

TEST_F(MissRegistry, UnopenableProposalIsReportedOnStderr) {
  add_miss(0x08000200, false, 1);
  // The parent directory "missing" is not created, so opening the file fails for both writers.
  const std::string path = (dir_ / "missing" / "misses.toml").string();
  ::testing::internal::CaptureStderr();
  // The returned stdout text is dropped, since this test is about the stderr message alone.
  report(path);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "self_heal: could not open " + path + " for the miss proposal\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(velantric::self_heal_write_coverage_json(path.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "self_heal: could not open " + path + " for the coverage summary\n");
  EXPECT_FALSE(velantric::self_heal_write_coverage_json(nullptr));
}

TEST_F(MissRegistry, JsonOfAnEmptyRegistry) {
  // The whole text is compared, so adding, renaming or reordering a field breaks this test and the
  // next one.
  EXPECT_EQ(velantric::self_heal_misses_json(),
            "{\"ok\":true,\"program\":\"\",\"code\":\"\",\"sha1\":\"\",\"coverage\":"
            "\"FULLY_STATIC\",\"enabled\":false,\"distinct_misses\":0,\"interpreted_insns\":0,"
            "\"healed_native\":0,\"native_calls\":0,\"inflight\":0,\"failed\":0,"
            "\"jump_table_candidate_regions\":0,\"misses\":[]}");
}

TEST_F(MissRegistry, JsonListsEveryMissWithItsClusterFlag) {
  velantric::self_heal_set_program_identity("POKEY GAME", "AXVE", "0123abcd");
  add_miss(0x08001000, true, 1);
  add_miss(0x08001040, true, 1);
  add_miss(0x080010C0, true, 3);
  // An ARM miss far from the others: it raises distinct_misses to 4 but leaves the regions at 1,
  // and its own flag stays false.
  add_miss(0x08200000, false, 1);
  g_interp_insns = 77;
  EXPECT_EQ(velantric::self_heal_misses_json(),
            "{\"ok\":true,\"program\":\"POKEY GAME\",\"code\":\"AXVE\",\"sha1\":\"0123abcd\","
            "\"coverage\":\"NOT_STATIC\",\"enabled\":false,\"distinct_misses\":4,"
            "\"interpreted_insns\":77,\"healed_native\":0,\"native_calls\":0,\"inflight\":0,"
            "\"failed\":0,\"jump_table_candidate_regions\":1,\"misses\":["
            "{\"pc\":\"0x08001000\",\"mode\":\"thumb\",\"bridged\":1,\"healed\":false,"
            "\"native_calls\":0,\"jump_table_candidate\":true},"
            "{\"pc\":\"0x08001040\",\"mode\":\"thumb\",\"bridged\":1,\"healed\":false,"
            "\"native_calls\":0,\"jump_table_candidate\":true},"
            "{\"pc\":\"0x080010C0\",\"mode\":\"thumb\",\"bridged\":3,\"healed\":false,"
            "\"native_calls\":0,\"jump_table_candidate\":true},"
            "{\"pc\":\"0x08200000\",\"mode\":\"arm\",\"bridged\":1,\"healed\":false,"
            "\"native_calls\":0,\"jump_table_candidate\":false}]}");
}

// Header bytes come from the cartridge: quotes, control bytes and bytes above
// ASCII must neither end the JSON string nor a comment line of the proposal.
TEST_F(MissRegistry, CartridgeTextIsEscapedInJsonAndProposal) {
  velantric::self_heal_set_program_identity("BAD\"\\\n\x01\xE9", "A\nB", nullptr);
  add_miss(0x08000200, false, 1);
  const std::string json = velantric::self_heal_misses_json();
  EXPECT_NE(json.find("\"program\":\"BAD\\\"\\\\\\u000a\\u0001\\u00e9\",\"code\":\"A\\u000aB\","
                      "\"sha1\":\"\""),
            std::string::npos)
      << json;
  const auto path = dir_ / "misses.toml";
  report(path.string());
  const std::string toml = read_text(path);
  EXPECT_NE(toml.find("# game:  BAD\"\\???\n# code:  A?B\n# sha1:  (unknown)\n"), std::string::npos)
      << toml;
}

// The summary file is checked with an independent JSON parser when one is
// installed.
TEST_F(MissRegistry, CoverageFileParsesAsJson) {
  // A raw 0xFF byte is not valid UTF-8, so the parser would reject the file if it were copied
  // through unescaped.
  velantric::self_heal_set_program_identity("T\"\x7F\xFF", "CODE", "sha");
  // Three Thumb rows 2 bytes apart next to a lone ARM row put both a candidate and an ordinary
  // miss into the parsed text.
  add_miss(0x08001000, true, 1);
  add_miss(0x08001002, true, 1);
  add_miss(0x08001004, true, 1);
  add_miss(0x03000000, false, 2);
  const std::string path = (dir_ / "coverage.json").string();
  ASSERT_TRUE(velantric::self_heal_write_coverage_json(path.c_str()));
  const std::string text = read_text(path);
  EXPECT_EQ(text, velantric::self_heal_misses_json() + "\n");

  const char* python = "/usr/bin/python3";
  // Placed after the exact comparison, so the file contents are checked even where the parser is
  // not installed.
  if (::access(python, X_OK) != 0) GTEST_SKIP() << "python3 not installed; JSON not parsed";
  std::vector<std::string> args = {python, "-m", "json.tool", path};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must stay unchanged until the spawn. The
  // list has to end with a null pointer.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // json.tool prints the reformatted document, so its stdout is discarded; its stderr still
  // reaches the test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 is the only success value.
  ASSERT_EQ(posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // json.tool exits with a nonzero status on a parse error. The exit status means something only
  // after a normal exit, hence the first check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
}

}  // namespace
