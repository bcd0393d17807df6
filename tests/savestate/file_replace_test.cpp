// Safe file replacement: every path through the backup dance, with failures
// injected at each file-system step, checking where each copy ends up and
// what the message says.
#include "debug/file_replace.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using velantric::debug::FileReplaceOps;
using velantric::debug::replace_file_preserving;
using velantric::debug::write_file_replacing;

// An in-memory file system whose renames fail by call index.
struct FakeFs {
  std::map<std::string, std::string> files;
  // Refused calls count too, so {0, 2} refuses the first and third attempts and lets the second
  // through.
  std::set<int> failing_renames;  // 0-based index of the rename call
  int renames = 0;
  int removes = 0;

  // The callbacks come in the order rename, remove, exists. They capture this, so the FakeFs has
  // to outlive the returned object.
  FileReplaceOps ops() {
    return FileReplaceOps{
        [this](const std::string& from, const std::string& to, std::error_code& ec) {
          const int index = renames++;
          if (failing_renames.count(index)) {
            ec = std::error_code(EBUSY, std::system_category());
            return;
          }
          const auto it = files.find(from);
          // A missing source fails without being listed in failing_renames. It gives ENOENT where
          // injected failures give EBUSY, so a message shows which error was reported.
          if (it == files.end()) {
            ec = std::error_code(ENOENT, std::system_category());
            return;
          }
          // Overwrites an existing target, as a POSIX rename does. Inserting into a std::map
          // leaves the iterator valid, and the contents are copied before the old key goes.
          files[to] = it->second;
          files.erase(from);
        },
        [this](const std::string& path, std::error_code& ec) {
          ++removes;
          if (files.erase(path) == 0) ec = std::error_code(ENOENT, std::system_category());
        },
        [this](const std::string& path) { return files.count(path) != 0; },
    };
  }
};

// Taken from the same category as the injected errors, so the expected messages follow the
// platform's own wording instead of a fixed string.
const std::string kBusy = std::error_code(EBUSY, std::system_category()).message();
const std::string kMissing = std::error_code(ENOENT, std::system_category()).message();

// The failing indices follow the expected sequence when a target is present: 0 moves the source
// onto the target, 1 steps the target aside, 2 retries the source, 3 puts the old copy back. With
// no target there is nothing to step aside, so index 1 is already the retry.
TEST(FileReplace, InjectedFailures) {
  using Files = std::map<std::string, std::string>;
  // Both file maps are complete, so a stray copy fails a case just as a lost one does. The message
  // is compared only when result is false.
  struct Case {
    const char* name;
    Files before;
    std::set<int> failing;
    bool result;
    Files after;
    std::string message;
  };
  // Take {0, 2, 3} with t and t.bak present. Rename 0 is refused, 1 moves t to t.bak.1 because
  // t.bak is taken, 2 and 3 are refused, so the old data stays in t.bak.1 and the message has to
  // name it. With {0, 2} rename 3 goes through, t holds the old data again and only s.tmp is
  // named.
  const Case cases[] = {
      {"target absent: plain rename, no backup", {{"s.tmp", "new"}}, {}, true, {{"t", "new"}}, ""},
      {"target present: plain rename leaves an old backup alone",
       {{"s.tmp", "new"}, {"t", "old"}, {"t.bak", "older"}},
       {},
       true,
       {{"t", "new"}, {"t.bak", "older"}},
       ""},
      {"replacing rename refused: target stepped aside under a free name, then removed",
       {{"s.tmp", "new"}, {"t", "old"}, {"t.bak", "the user's backup"}},
       {0},
       true,
       {{"t", "new"}, {"t.bak", "the user's backup"}},
       ""},
      {"nothing can be replaced: the user's backup is not touched",
       {{"s.tmp", "new"}, {"t", "old"}, {"t.bak", "the user's backup"}},
       {0, 1},
       false,
       {{"s.tmp", "new"}, {"t", "old"}, {"t.bak", "the user's backup"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp"},
      {"retry and restore refused beside a user's backup: message names the step-aside copy",
       {{"s.tmp", "new"}, {"t", "old"}, {"t.bak", "the user's backup"}},
       {0, 2, 3},
       false,
       {{"s.tmp", "new"}, {"t.bak", "the user's backup"}, {"t.bak.1", "old"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp, previous copy in t.bak.1"},
      {"target cannot be moved aside: nothing moves",
       {{"s.tmp", "new"}, {"t", "old"}},
       {0, 1},
       false,
       {{"s.tmp", "new"}, {"t", "old"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp"},
      {"retry refused: backup put back",
       {{"s.tmp", "new"}, {"t", "old"}},
       {0, 2},
       false,
       {{"s.tmp", "new"}, {"t", "old"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp"},
      {"retry and restore refused: message names both copies",
       {{"s.tmp", "new"}, {"t", "old"}},
       {0, 2, 3},
       false,
       {{"s.tmp", "new"}, {"t.bak", "old"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp, previous copy in t.bak"},
      {"target absent and rename refused twice: no backup touched",
       {{"s.tmp", "new"}, {"t.bak", "only copy from an earlier failure"}},
       {0, 1},
       false,
       {{"s.tmp", "new"}, {"t.bak", "only copy from an earlier failure"}},
       "cannot replace t (" + kBusy + "); new data kept in s.tmp"},
      {"target absent, retry succeeds: earlier backup kept",
       {{"s.tmp", "new"}, {"t.bak", "only copy from an earlier failure"}},
       {0},
       true,
       {{"t", "new"}, {"t.bak", "only copy from an earlier failure"}},
       ""},
      {"source missing: target moved aside and back, retry error reported",
       {{"t", "old"}},
       {},
       false,
       {{"t", "old"}},
       "cannot replace t (" + kMissing + "); new data kept in s.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file system for each case restarts the rename count at 0, which the indices in failing
    // rely on.
    FakeFs fs;
    fs.files = c.before;
    fs.failing_renames = c.failing;
    // Marker text that a success must leave alone. An empty string could not tell an untouched
    // error from a cleared one.
    std::string error = "untouched";
    EXPECT_EQ(replace_file_preserving("s.tmp", "t", &error, fs.ops()), c.result);
    EXPECT_EQ(fs.files, c.after);
    EXPECT_EQ(error, c.result ? "untouched" : c.message);
  }
}

// No injected failure is needed: the missing s.tmp makes the replacement fail, so the failure path
// runs with no string to write its message to. The old file must still end up under its own name.
TEST(FileReplace, NullErrorPointerIsAllowed) {
  FakeFs fs;
  fs.files = {{"t", "old"}};
  EXPECT_FALSE(replace_file_preserving("s.tmp", "t", nullptr, fs.ops()));
  EXPECT_EQ(fs.files, (std::map<std::string, std::string>{{"t", "old"}}));
}

class RealFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel processes out of each other's
    // folders.
    dir = std::filesystem::temp_directory_path() /
          ("savestate-replace-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a folder left by a killed run is cleared first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string path(const char* name) const { return (dir / name).string(); }
  static void write(const std::string& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const std::string& p) {
    // A file that cannot be opened reads as an empty string, so checks for absence use exists
    // instead.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
};

TEST_F(RealFiles, ReplacesOverAnExistingTarget) {
  write(path("t.tmp"), "new");
  write(path("t"), "old");
  std::string error;
  ASSERT_TRUE(replace_file_preserving(path("t.tmp"), path("t"), &error)) << error;
  EXPECT_EQ(read(path("t")), "new");
  EXPECT_FALSE(std::filesystem::exists(path("t.tmp")));
  EXPECT_FALSE(std::filesystem::exists(path("t.bak")));
}

TEST_F(RealFiles, MissingSourceKeepsTheTarget) {
  write(path("t"), "old");
  std::string error;
  EXPECT_FALSE(replace_file_preserving(path("gone.tmp"), path("t"), &error));
  EXPECT_EQ(error, "cannot replace " + path("t") + " (" + kMissing + "); new data kept in " +
                       path("gone.tmp"));
  EXPECT_EQ(read(path("t")), "old");
  EXPECT_FALSE(std::filesystem::exists(path("t.bak")));
}

TEST_F(RealFiles, TargetsThatAreNotRegularFilesAreRefusedAndKept) {
  std::filesystem::create_directories(path("empty"));
  std::filesystem::create_directories(path("full"));
  write(path("full") + "/inside", "keep");
  // Nothing reads from this FIFO, so an ordinary blocking open for writing would hang the test.
  // The kind has to be found without one.
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
  // Linking to an existing device node needs no root rights, unlike creating one.
  std::filesystem::create_symlink("/dev/null", path("device"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("sock");
  // sun_path is a short fixed array. The strict less-than leaves room for the terminating zero
  // that the copy below includes, and a long temporary path stops the test here.
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  const struct {
    const char* name;
    const char* kind;
    std::filesystem::file_type type;
  } cases[] = {
      {"empty", "a folder", std::filesystem::file_type::directory},
      {"full", "a folder", std::filesystem::file_type::directory},
      {"fifo", "a FIFO", std::filesystem::file_type::fifo},
      {"device", "a character device", std::filesystem::file_type::character},
      {"sock", "a socket", std::filesystem::file_type::socket},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(write_file_replacing(path(c.name), "new", &error));
    EXPECT_EQ(error, "cannot replace " + path(c.name) + ": it is " + c.kind);
    EXPECT_EQ(std::filesystem::status(path(c.name)).type(), c.type);
    EXPECT_FALSE(std::filesystem::exists(path(c.name) + ".bak"));
  }
  ::close(sock);
  EXPECT_EQ(read(path("full") + "/inside"), "keep");
  // status in the loop follows the link and sees the device behind it. symlink_status looks at the
  // link itself, which shows that it was not swapped for a regular file.
  EXPECT_EQ(std::filesystem::symlink_status(path("device")).type(),
            std::filesystem::file_type::symlink);
  // Nothing but the fixtures is left: no temporaries, no backups.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            5);
}

TEST_F(RealFiles, LinksAreWrittenThroughAndTheModeIsKept) {
  write(path("real"), "old");
  ::chmod(path("real").c_str(), 0600);
  // A relative link target is resolved against the link's own folder, not the working directory,
  // so the write must do the same to reach the file.
  std::filesystem::create_symlink("real", path("link"));
  std::string error;
  ASSERT_TRUE(write_file_replacing(path("link"), "through the link", &error)) << error;
  EXPECT_EQ(std::filesystem::read_symlink(path("link")), "real");
  EXPECT_EQ(read(path("real")), "through the link");
  struct stat st {};
  ASSERT_EQ(::stat(path("real").c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A link whose file does not exist yet creates that file.
  std::filesystem::create_symlink("later", path("dangling"));
  ASSERT_TRUE(write_file_replacing(path("dangling"), "created", &error)) << error;
  EXPECT_EQ(read(path("later")), "created");
  EXPECT_EQ(std::filesystem::symlink_status(path("dangling")).type(),
            std::filesystem::file_type::symlink);

  // A file with a second hard link keeps both names on the same file.
  std::filesystem::create_hard_link(path("real"), path("second"));
  // Renaming a fresh file over one name would leave the other on the old contents. Seeing the new
  // text through both, with the link count still 2, needs the data to go into the existing file.
  ASSERT_TRUE(write_file_replacing(path("real"), "both names", &error)) << error;
  EXPECT_EQ(read(path("second")), "both names");
  EXPECT_EQ(std::filesystem::hard_link_count(path("real")), 2u);
  ASSERT_EQ(::stat(path("second").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(RealFiles, AUserFileUnderATemporaryLikeNameIsNeverUsed) {
  write(path("t"), "old");
  write(path("t.tmp"), "the user's");
  write(path("t.bak"), "the user's backup");
  std::string error;
  ASSERT_TRUE(write_file_replacing(path("t"), "new", &error)) << error;
  EXPECT_EQ(read(path("t")), "new");
  EXPECT_EQ(read(path("t.tmp")), "the user's");
  EXPECT_EQ(read(path("t.bak")), "the user's backup");
  // The three entries are t and the user's two files, so a temporary or backup left under some
  // other name would show up here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            3);
}

}  // namespace
