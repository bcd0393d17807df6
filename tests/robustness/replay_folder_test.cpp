// The replay recorder where others can plant files: its fallback folder
// under the shared temporary folder ("<temp>/<program>/replays", a name
// anyone can predict) must be private to the user or not used at all, and
// no file the recorder makes may follow a link planted under its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "debug/diagnostic_replay.h"
#include "debug/replay_writer.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

class ReplayFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vask-replay-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (had_tmpdir_) old_tmpdir_ = old;
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    // The configured folder cannot be made: a file stands where its parent
    // would be, so the recorder falls back to the temporary folder.
    std::ofstream(root_ / "file") << "x";
    config_.directory = (root_ / "file" / "replays").string();
    config_.session_name = "vask-test";
  }
  void TearDown() override {
    if (had_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::permissions(root_ / "tmp" / "vask-test", fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path fallback() const { return root_ / "tmp" / "vask-test" / "replays"; }

  fs::path root_;
  bool had_tmpdir_ = false;
  std::string old_tmpdir_;
  velantric::DiagnosticReplayConfig config_;
};

TEST_F(ReplayFolder, AFreshFallbackFolderIsMadePrivate) {
  velantric::DiagnosticReplay replay;
  ASSERT_TRUE(replay.start_recording(config_, {}));
  EXPECT_EQ(fs::path(replay.session_prefix()).parent_path(), fallback());
  EXPECT_EQ(mode_of(root_ / "tmp" / "vask-test"), 0700u);
  EXPECT_EQ(mode_of(fallback()), 0700u);
}

TEST_F(ReplayFolder, AFallbackFolderOthersCouldReachIsNotUsed) {
  const fs::path program = root_ / "tmp" / "vask-test";
  const struct {
    const char* name;
    void (*plant)(const fs::path& root, const fs::path& program);
  } cases[] = {
      {"a link to someone's folder",
       [](const fs::path& root, const fs::path& program) {
         fs::create_directories(root / "theirs" / "replays");
         fs::create_directory_symlink(root / "theirs", program);
       }},
      {"a program folder open to all",
       [](const fs::path&, const fs::path& program) {
         fs::create_directories(program / "replays");
         ::chmod(program.c_str(), 0777);
         ::chmod((program / "replays").c_str(), 0700);
       }},
      {"a replays folder open to the group",
       [](const fs::path&, const fs::path& program) {
         fs::create_directories(program / "replays");
         ::chmod(program.c_str(), 0700);
         ::chmod((program / "replays").c_str(), 0770);
       }},
      {"a link as the replays folder",
       [](const fs::path& root, const fs::path& program) {
         fs::create_directories(root / "theirs");
         ::mkdir(program.c_str(), 0700);
         fs::create_directory_symlink(root / "theirs", program / "replays");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(root_ / "theirs", ec);
    fs::remove_all(program, ec);
    c.plant(root_, program);
    velantric::DiagnosticReplay replay;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(replay.start_recording(config_, {}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a private folder of this user"), std::string::npos) << err;
    EXPECT_NE(err.find("replay capture disabled"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(root_ / "theirs" / "replays" / (".probe-" + std::to_string(::getpid()))));
  }
}

TEST_F(ReplayFolder, APlantedProbeLinkIsNeverFollowed) {
  const fs::path folder = root_ / "recordings";
  fs::create_directories(folder);
  std::ofstream(root_ / "precious.txt") << "the user's text";
  fs::create_symlink(root_ / "precious.txt", folder / (".probe-" + std::to_string(::getpid())));
  config_.directory = folder.string();
  velantric::DiagnosticReplay replay;
  testing::internal::CaptureStderr();
  replay.start_recording(config_, {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(root_ / "precious.txt"), "the user's text");
  // The link was not taken for a way to write into the folder.
  EXPECT_NE(fs::path(replay.session_prefix()).parent_path(), folder);
}

// Every file of a segment (the segment, its checkpoints, copied and written
// sidecars) is made new: a link planted under any of the names makes the
// writer fail, and the file it names keeps its contents.
TEST_F(ReplayFolder, TheWriterNeverWritesThroughAPlantedLink) {
  const fs::path folder = root_ / "recordings";
  fs::create_directories(folder);
  const std::string segment = (folder / "s1.replay").string();
  std::ofstream(root_ / "config.ini") << "[video]\n";
  for (const std::string& planted :
       {segment, segment + ".state", segment + ".config.ini", segment + ".args.txt"}) {
    SCOPED_TRACE(planted);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path(), ec);
    std::ofstream(root_ / "precious.txt") << "the user's text";
    fs::create_symlink(root_ / "precious.txt", planted);
    auto writer = velantric::debug::ReplayWriter::create();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->begin(segment, "VASK REPLAY\n",
                              {{(root_ / "config.ini").string(), segment + ".config.ini"}},
                              {{"--frames 5\n", segment + ".args.txt"}}));
    writer->line("T timing\n");
    writer->end();
    EXPECT_STREQ(writer->shutdown(), "replay file write failed");
    EXPECT_EQ(read_text(root_ / "precious.txt"), "the user's text");
    EXPECT_TRUE(fs::is_symlink(planted));
  }
}

}  // namespace
