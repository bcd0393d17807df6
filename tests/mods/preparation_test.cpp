// The launcher's mod preparation against counting fake provider tables:
// when it commits at once, when it asks a preparing provider, and how its
// commit job runs, fails and ends.
#include "core/launcher_mod_preparation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#ifndef VASK_PREPARATION_ONLY
#include "catalog_fixture.h"
#include "mods/mod_runtime.h"
#endif

namespace {

using tarsel::LauncherModPreparation;

#ifndef VASK_PREPARATION_ONLY
using PreparationBase = mods_fixture::CatalogTest;  // a clean catalogue for this program's provider
#else
using PreparationBase = ::testing::Test;
#endif
class ModPreparation : public PreparationBase {};

// A provider whose operations count their calls and answer from fields.
struct Fake {
  // Zeroed, so operations that are not filled in stay null, and has_preparation stays 0 for a
  // provider without that step.
  TarselLauncherCModProvider table{};
  // Atomic because the commit may run on the job's thread while the test reads the count. The same
  // goes for hold and commit_finished.
  std::atomic<int> commits{0};
  int prepares = 0;
  int stamps = 0;
  int commit_result = 1;
  // A 1 means ready and a 0 leads launch to queue a commit job. The test with 9 shows that another
  // value counts as a failure.
  int prepare_result = 1;
  uint64_t stamp = 7;
  std::string error;
  bool error_null = false;
  int throw_in = 0;  // 1: prepare throws an int, 2: prepare throws a runtime_error, 3: commit throws
  std::atomic<bool> hold{false};  // the commit waits while set
  std::atomic<bool> commit_finished{false};

  // The lambdas capture nothing, so they convert to the plain function pointers of the table. Each
  // finds its Fake through the context, which is why a Fake must stay in place while its table is
  // in use.
  explicit Fake(bool preparing) {
    table.context = this;
    table.commit = [](void* c, const char*) {
      Fake& f = *static_cast<Fake*>(c);
      ++f.commits;
      while (f.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Set only after the wait has ended, so it proves that the commit ran through and was not
      // merely begun.
      f.commit_finished = true;
      // An int is not a std::exception and carries no text, so the job has to fall back on a
      // message of its own.
      if (f.throw_in == 3) throw 5;
      return f.commit_result;
    };
    table.error = [](void* c) -> const char* {
      Fake& f = *static_cast<Fake*>(c);
      return f.error_null ? nullptr : f.error.c_str();
    };
    if (!preparing) return;
    table.has_preparation = 1;
    table.prepare = [](void* c, const char*) {
      Fake& f = *static_cast<Fake*>(c);
      ++f.prepares;
      if (f.throw_in == 1) throw 1;
      // This one has a text, which the launcher is expected to show; the int above it has none.
      if (f.throw_in == 2) throw std::runtime_error("prepare broke");
      return f.prepare_result;
    };
    table.preparation_stamp = [](void* c) -> uint64_t {
      Fake& f = *static_cast<Fake*>(c);
      ++f.stamps;
      return f.stamp;
    };
  }
};

// There is no time limit, so the job must have been started and its hold released before this is
// called. The acquiring load is there so that the job's results can be read once done is seen.
void wait_done(const tarsel::LauncherModCommitJob& job) {
  while (!job.done.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(ModPreparation, WithoutAPreparationStepLaunchCommitsOnTheLaunchersThread) {
  Fake fake(false);
  LauncherModPreparation preparation;
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "game.gba"), 0);
  // The answers of launch are 1 to go on, 2 when a job is queued or running, and 3 for a failure
  // with its text in `message`.
  EXPECT_EQ(preparation.launch(&fake.table, false, "game.gba"), 1);
  EXPECT_EQ(fake.commits, 1);
  EXPECT_FALSE(preparation.job.thread.joinable());
  EXPECT_FALSE(preparation.job.start_pending);

  struct Case {
    const char* error;
    bool null;
    std::string expected;
  };
  // Messages are cut at 1023 characters. The string is kept in a variable because the table below
  // holds only a pointer to its text.
  const std::string long_error(2000, 'e');
  const Case cases[] = {{"", false, "The mod operation failed."},
                        {"", true, "The mod operation failed."},
                        {"commit refused", false, "commit refused"},
                        {long_error.c_str(), false, long_error.substr(0, 1023)}};
  fake.commit_result = 0;
  for (const Case& c : cases) {
    fake.error = c.error;
    fake.error_null = c.null;
    EXPECT_EQ(preparation.launch(&fake.table, false, nullptr), 3);
    EXPECT_EQ(std::string(preparation.message), c.expected);
  }
  // With no provider, or one without a commit operation, there is nothing to do and launch simply
  // goes on.
  EXPECT_EQ(preparation.launch(nullptr, false, "game.gba"), 1);
  TarselLauncherCModProvider no_commit{};
  EXPECT_EQ(preparation.launch(&no_commit, false, "game.gba"), 1);
}

TEST_F(ModPreparation, AnUnchangedRequestIsNotPreparedAgain) {
  Fake fake(true);
  LauncherModPreparation preparation;
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "a.gba"), 1);
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "a.gba"), 0);
  // The stamp is asked for on both calls and prepare only on the first. The second call stops
  // because neither the stamp nor the path has changed.
  EXPECT_EQ(fake.stamps, 2);
  EXPECT_EQ(fake.prepares, 1);
  // A new stamp with the same path is enough to prepare again, and so is a new path with the same
  // stamp. That makes three calls in all.
  fake.stamp = 8;
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "a.gba"), 1);
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "b.gba"), 1);
  EXPECT_EQ(fake.prepares, 3);
  // Never asked: a direct commit, an empty path.
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, true, "c.gba"), 0);
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, ""), 0);
  EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, nullptr), 0);
  EXPECT_EQ(fake.prepares, 3);
  // The direct flag commits synchronously even with a preparation step.
  EXPECT_EQ(preparation.launch(&fake.table, true, "a.gba"), 1);
  EXPECT_EQ(fake.commits, 1);
  EXPECT_FALSE(preparation.job.busy);
  // Neither 1 nor 0, so launch reports 3 and takes the provider's own text.
  fake.prepare_result = 9;
  fake.error = "not ready";
  EXPECT_EQ(preparation.launch(&fake.table, false, "a.gba"), 3);
  EXPECT_STREQ(preparation.message, "not ready");
}

TEST_F(ModPreparation, AFailedPreparationWaitsForLaunch) {
  struct Case {
    int throw_in;
    const char* expected;
  };
  for (const Case& c : {Case{1, "The mod preparation callback raised an exception."},
                        Case{2, "prepare broke"}}) {
    Fake fake(true);
    fake.throw_in = c.throw_in;
    LauncherModPreparation preparation;
    EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "a.gba"), 3);
    EXPECT_STREQ(preparation.message, c.expected);
    EXPECT_TRUE(preparation.failed);
    // After a failure the same request is not tried again, and the provider is not even asked for
    // its stamp, so both counts stay at 1. This keeps a failing callback from being called over
    // and over.
    EXPECT_EQ(preparation.prepare_if_changed(&fake.table, false, "a.gba"), 0);
    EXPECT_EQ(fake.prepares, 1);
    EXPECT_EQ(fake.stamps, 1);
    fake.throw_in = 0;
    // An explicit launch does try again, and its success clears the failed mark.
    EXPECT_EQ(preparation.launch(&fake.table, false, "a.gba"), 1);
    EXPECT_FALSE(preparation.failed);
    EXPECT_EQ(fake.prepares, 2);
  }
}

TEST_F(ModPreparation, AQueuedCommitRunsOnItsOwnThread) {
  Fake fake(true);
  // A 0 from prepare leaves the work to the commit job, so launch answers 2 and not 1.
  fake.prepare_result = 0;
  // Holds the commit back, so the worker can't finish before the checks on the running job are
  // made.
  fake.hold = true;
  LauncherModPreparation preparation;
  EXPECT_EQ(preparation.launch(&fake.table, false, "a.gba"), 2);
  EXPECT_TRUE(preparation.job.busy);
  // Queuing does not start the thread. The job waits in this state until start() is called.
  EXPECT_TRUE(preparation.job.start_pending);
  EXPECT_TRUE(preparation.launch_after);
  // While a job is busy, a second launch only reports that it is under way, and a direct queue()
  // is refused with 3. The path stays "a.gba", so the waiting job is not replaced.
  EXPECT_EQ(preparation.launch(&fake.table, false, "b.gba"), 2);
  EXPECT_EQ(preparation.queue(&fake.table, "b.gba", false), 3);
  EXPECT_EQ(preparation.job.rom_path, "a.gba");
  // There is nothing to collect before the job is done, and the early call must not disturb it.
  EXPECT_FALSE(preparation.job.collect());

  preparation.job.start();
  const std::thread::id worker = preparation.job.thread.get_id();
  preparation.job.start();  // a second start does nothing
  EXPECT_EQ(preparation.job.thread.get_id(), worker);
  // Collecting the job must leave this request alone, so that the window can still close
  // afterwards.
  preparation.close_pending = true;  // the window closes while the job runs
  // Has to come before wait_done(), which would otherwise wait for ever.
  fake.hold = false;
  wait_done(preparation.job);
  EXPECT_TRUE(preparation.job.collect());
  EXPECT_FALSE(preparation.job.busy);
  EXPECT_TRUE(preparation.job.ok);
  EXPECT_TRUE(preparation.close_pending);
  EXPECT_EQ(fake.commits, 1);
}

TEST_F(ModPreparation, AFailedJobKeepsItsMessage) {
  struct Case {
    int throw_in;
    std::string error;
    std::string expected;
  };
  // The first row cuts 2000 characters to 1023 and the second replaces an empty text. In the third
  // the commit throws, which gives a different message from a plain refusal.
  const Case cases[] = {{0, std::string(2000, 'x'), std::string(1023, 'x')},
                        {0, "", "The mod operation failed."},
                        {3, "", "The mod operation raised an exception."}};
  for (const Case& c : cases) {
    Fake fake(false);
    fake.commit_result = 0;
    fake.throw_in = c.throw_in;
    fake.error = c.error;
    LauncherModPreparation preparation;
    // queue() is called directly here, so the job path is tested without a preparation step. A
    // null path is accepted.
    ASSERT_EQ(preparation.queue(&fake.table, nullptr, false), 2);
    preparation.job.start();
    wait_done(preparation.job);
    EXPECT_TRUE(preparation.job.collect());
    EXPECT_FALSE(preparation.job.ok);
    EXPECT_EQ(std::string(preparation.job.message), c.expected);
  }
}

TEST_F(ModPreparation, DestructionWaitsForTheWorker) {
  Fake fake(false);
  fake.hold = true;
  // Declared outside the block, because the block's end waits in the destructor and the thread
  // must still be there to be joined afterwards.
  std::thread release;
  {
    LauncherModPreparation preparation;
    // With hold set, the commit is certain to be unfinished when it starts, and only the release
    // thread can let it go on.
    ASSERT_EQ(preparation.queue(&fake.table, "a.gba", true), 2);
    preparation.job.start();
    release = std::thread([&fake] {
      // The delay makes it likely that the destructor is already waiting when the commit is let
      // go.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      fake.hold = false;
    });
  }
  // Checked right after the block. A destructor that returned early would leave this false, with
  // the worker still using the Fake.
  EXPECT_TRUE(fake.commit_finished);
  release.join();
}

#ifndef VASK_PREPARATION_ONLY
TEST_F(ModPreparation, ThisProgramsProviderNeverStartsAThreadAndCommitsInLaunch) {
  // The real table of this program in place of a Fake. It has no preparation step, so asking
  // repeatedly answers 0 and the commit happens inside launch.
  const TarselLauncherCModProvider* provider = velantric::mod_runtime_launcher_provider();
  LauncherModPreparation preparation;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(preparation.prepare_if_changed(provider, false, "game.gba"), 0);
  }
  EXPECT_EQ(preparation.launch(provider, false, "game.gba"), 1);
  EXPECT_FALSE(preparation.job.busy);
  EXPECT_FALSE(preparation.job.start_pending);
  EXPECT_FALSE(preparation.job.thread.joinable());
}
#endif

}  // namespace
