/*
 * Tests start-up by InitializeTamrelBase in two ways. TamrelBaseInitTest uses
 * ResetTamrelBaseInitForTesting to swap every default step for a fake that records its index,
 * which also marks the process uninitialised, so each test starts over; the fixture's destructor
 * restores the real steps. The fake tests check the step order, that concurrent callers share one
 * run and wait for it, and that only the first call's config is used. TamrelBaseInitRealTest runs
 * the real steps against storage folders inside a fresh temp directory.
 */
#include "tamrel_base/init/tamrel_base_init.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/base/command_line.h"
#include "platform/base/files/file_path.h"
#include "platform/base/files/file_util.h"
#include "platform/base/files/path_service.h"
#include "platform/host/host_paths.h"
#include "tamrel_base/crash_report/crash_report.h"
#include "tamrel_base/file/persist_storage.h"
#include "tamrel_base/file/sdk_paths.h"
#include "tamrel_base/init/tamrel_base_init_steps.h"
#include "tamrel_base/pts_generator.h"
#include "testing/tamrel/storage_writers.h"

namespace tamrel {
namespace {

using testing::Each;
using testing::ElementsAre;

// Copies each step's name, so the order can be compared as text.
std::vector<std::string> StepNames(const TamrelBaseInitSteps& steps) {
  std::vector<std::string> names;
  for (const TamrelBaseInitStep& step : steps)
    names.push_back(step.name);
  return names;
}

// Stands in for every default step with a fake that notes its index, and
// gives the fakes of chosen steps extra work.
class TamrelBaseInitTest : public testing::Test {
 protected:
  // Restores the default steps and the uninitialised state; the fakes capture `this`, so they must
  // not outlive the fixture.
  ~TamrelBaseInitTest() override { ResetTamrelBaseInitForTesting({}); }

  // Fake i keeps the default step's name, calls `extra` with its index before noting it, and
  // appends i to ran_ under mutex_, since steps may run on several threads. step_count_ holds the
  // default count, so tests need not hard-code it.
  void InstallFakes(std::function<void(size_t index, const TamrelBaseConfig&)> extra = nullptr) {
    TamrelBaseInitSteps fakes;
    const TamrelBaseInitSteps defaults = DefaultTamrelBaseInitSteps();
    for (size_t i = 0; i < defaults.size(); ++i) {
      fakes.push_back({defaults[i].name, [this, i, extra](const TamrelBaseConfig& config) {
                         if (extra)
                           extra(i, config);
                         std::lock_guard<std::mutex> lock(mutex_);
                         ran_.push_back(i);
                       }});
    }
    step_count_ = fakes.size();
    ResetTamrelBaseInitForTesting(std::move(fakes));
  }

  std::vector<size_t> Ran() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ran_;
  }

  std::mutex mutex_;
  std::vector<size_t> ran_;
  size_t step_count_ = 0;
};

// Pins the names and order of the real steps.
TEST_F(TamrelBaseInitTest, DefaultStepsRunInStartUpOrder) {
  EXPECT_THAT(
      StepNames(DefaultTamrelBaseInitSteps()),
      ElementsAre("CrashReport::Start", "base::CommandLine::Init", "PersistStorage", "SetLogPath",
                  "InitializeLogging", "PtsGenerator::Initialize", "InstallCryptoThreadLocalHooks",
                  "InitializeHttpModule", "GlobalCdnConfig::Initialize", "SystemInfo::Init"));
}

TEST_F(TamrelBaseInitTest, EightConcurrentCallersRunEveryStepOnceAndReturnAfterTheLast) {
  // The first step holds the start-up until every caller has arrived.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool first_step_entered = false;
  bool released = false;
  // Only step 0 blocks: it signals that the start-up has begun, then waits for `released`, so
  // every other caller reaches InitializeTamrelBase while the first run is unfinished.
  InstallFakes([&](size_t index, const TamrelBaseConfig&) {
    if (index != 0)
      return;
    std::unique_lock<std::mutex> lock(gate_mutex);
    first_step_entered = true;
    gate.notify_all();
    gate.wait(lock, [&] { return released; });
  });

  constexpr int kCallers = 8;
  std::atomic<int> arrived{0};
  std::atomic<int> returned{0};
  std::vector<size_t> steps_done_at_return(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Counted before the call, so `arrived` means a caller is about to initialise, not that it
      // is inside.
      arrived.fetch_add(1);
      InitializeTamrelBase(TamrelBaseConfig());
      steps_done_at_return[i] = Ran().size();
      returned.fetch_add(1);
    });
  }
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate.wait(lock, [&] { return first_step_entered; });
  }
  while (arrived.load() < kCallers)
    std::this_thread::yield();
  // No caller may return while step 0 is blocked: later callers must wait for the run in progress
  // instead of returning at once.
  EXPECT_EQ(returned.load(), 0);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    released = true;
  }
  gate.notify_all();
  for (std::thread& caller : callers)
    caller.join();

  std::vector<size_t> in_order(step_count_);
  for (size_t i = 0; i < step_count_; ++i)
    in_order[i] = i;
  // Each step ran once and in order across all eight callers, and every caller saw all steps done
  // when it returned.
  EXPECT_EQ(Ran(), in_order);
  EXPECT_THAT(steps_done_at_return, Each(step_count_));
}

TEST_F(TamrelBaseInitTest, LaterCallsIgnoreTheirConfig) {
  // The index of the SetLogPath step, checked by name so that a change of order fails here
  // plainly.
  const size_t log_path_step = 3;
  ASSERT_STREQ(DefaultTamrelBaseInitSteps()[log_path_step].name, "SetLogPath");
  struct Case {
    const char* first_path;
    const char* second_path;
  };
  // The first call's path wins even when empty: the case {"", "/tmp/second"} records only "".
  const Case kCases[] = {{"", "/tmp/second"}, {"/tmp/first", "/tmp/second"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.first_path);
    std::vector<std::string> paths_seen;
    // InstallFakes also marks the process uninitialised, so each case starts with a first call.
    InstallFakes([&](size_t index, const TamrelBaseConfig& config) {
      if (index == log_path_step)
        paths_seen.push_back(config.log_path);
    });
    TamrelBaseConfig first;
    first.log_path = c.first_path;
    TamrelBaseConfig second;
    second.log_path = c.second_path;
    InitializeTamrelBase(first);
    InitializeTamrelBase(second);
    InitializeTamrelBase(second);
    EXPECT_THAT(paths_seen, ElementsAre(c.first_path));
    EXPECT_EQ(Ran().size(), step_count_);
    // Only this thread runs steps here, so ran_ is cleared without mutex_.
    ran_.clear();
  }
}

// The real steps, in folders of the test's own.
class TamrelBaseInitRealTest : public testing::Test {
 protected:
  // Points the host's documents, caches and defaults folders into the temp dir, so storage and
  // logs made by the real steps land there.
  void SetUp() override {
    ASSERT_TRUE(base::CreateNewTempDirectory("kelvora_init_", &dir_));
    host::StorageDirectories::Set({dir_.Append("documents").value(), dir_.Append("caches").value(),
                                   dir_.Append("defaults").value()});
  }
  void TearDown() override {
    // Waits for pending storage writes before deleting the folder they write into.
    test::WaitForStorageWriters();
    base::DeletePathRecursively(dir_);
  }

  base::FilePath dir_;
};

TEST_F(TamrelBaseInitRealTest, StartsTheAvailableSubsystemsOnce) {
  const char* const argv[] = {"kelvora_demo", "--mode=fast"};
  TamrelBaseConfig config;
  config.argc = 2;
  config.argv = argv;
  InitializeTamrelBase(config);

  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  ASSERT_TRUE(command_line);
  EXPECT_EQ(command_line->GetSwitchValueASCII("mode"), "fast");
  EXPECT_TRUE(CrashReport::IsEnabled());
  base::FilePath log_dir;
  ASSERT_TRUE(base::PathService::Get(base::DIR_SDK_LOG, &log_dir));
  EXPECT_TRUE(base::DirectoryExists(log_dir));
  // The log directory must lie under the test's folder, so storage paths were set up before
  // logging made it.
  EXPECT_TRUE(log_dir.value().starts_with(dir_.value() + "/")) << log_dir.value();
  uint32_t saved_pts = 0;
  // PtsGenerator's start-up leaves its last time in the global persistent storage domain.
  EXPECT_TRUE(PersistStorage::Get(PersistStorage::kGlobalDomain)
                  ->GetUInt32(PtsGenerator::kLastPtsTimeKey, &saved_pts));

  // A later call changes nothing.
  InitializeTamrelBase(TamrelBaseConfig());
  // The same command line object: the second call did not set up the command line again.
  EXPECT_EQ(base::CommandLine::ForCurrentProcess(), command_line);
}

// A default config has no argv; the step's empty argument list gives a command line with no
// arguments.
TEST_F(TamrelBaseInitRealTest, DefaultConfigGivesAnEmptyCommandLine) {
  InitializeTamrelBase(TamrelBaseConfig());
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  ASSERT_TRUE(command_line);
  EXPECT_TRUE(command_line->argv().empty());
}

}  // namespace
}  // namespace tamrel
