/*
 * Checks SystemInfo against independent readings of /proc, uses a virtual clock to step over the
 * CPU cache window, a helper thread to watch when and where the microphone answer arrives, and a
 * child process to read back the stored device identifier. The identifier case must run in a
 * process where no earlier case read it, and its child case does nothing unless the parent's
 * environment variable is set.
 */
#include "tamrel_base/system/system_info.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/files/file_util.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"
#include "testing/base/child_process.h"
#include "testing/base/scoped_environment_variable.h"
#include "testing/base/virtual_clock.h"

namespace tamrel {
namespace {

// Tick counters in the order the aggregate line of /proc/stat lists them; the later columns are
// not read.
struct ProcStatTicks {
  uint64_t user = 0, nice = 0, system = 0, idle = 0;
};

// An independent reading of the first line of /proc/stat.
ProcStatTicks ReadProcStat() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  ProcStatTicks t;
  // The first token is the "cpu" label and is discarded; the four counters follow it.
  stat >> cpu >> t.user >> t.nice >> t.system >> t.idle;
  return t;
}

int ThreadsInProcStatus() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 is a prefix test; substr(8) drops the eight characters of "Threads:" and
    // stoi skips the whitespace after them. A missing line gives -1, which no thread count can
    // equal.
    if (line.rfind("Threads:", 0) == 0)
      return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(SystemInfoTest, CpuUsageIsSampledAtMostEveryOneAndAHalfSeconds) {
  base::test::ScopedVirtualClock clock;
  // Moving 10 s ahead makes the next call take a fresh sample, which becomes the baseline just
  // before the independent reading.
  clock.Advance(base::TimeDelta::FromSeconds(10));  // past any earlier sample
  SystemInfo::GetCpuUsage();
  const ProcStatTicks before = ReadProcStat();
  // Some work for both readings to see.
  volatile uint64_t sink = 0;
  // The volatile sink keeps the loop from being optimised away, so both readings see real busy
  // time.
  for (uint64_t i = 0; i < 50000000; ++i)
    sink = sink + i;
  const ProcStatTicks after = ReadProcStat();
  // Exactly 1500 ms ends the cache window, so the next call measures over almost the same span as
  // the two /proc readings.
  clock.Advance(base::TimeDelta::FromMilliseconds(1500));
  const CpuUsage sampled = SystemInfo::GetCpuUsage();

  const double busy = static_cast<double>((after.user - before.user) +
                                          (after.system - before.system) +
                                          (after.nice - before.nice));
  const double total = busy + static_cast<double>(after.idle - before.idle);
  ASSERT_GT(total, 0);
  // The 0.1 margin covers the small gaps between the two pairs of readings.
  EXPECT_NEAR(sampled.system, busy / total, 0.1);
  EXPECT_GE(sampled.process, 0.0f);

  // 1499 ms after the fresh sample is still inside the window, so both fractions must be the
  // identical cached values.
  clock.Advance(base::TimeDelta::FromMilliseconds(1499));
  const CpuUsage cached = SystemInfo::GetCpuUsage();
  EXPECT_EQ(cached.system, sampled.system);
  EXPECT_EQ(cached.process, sampled.process);
}

TEST(SystemInfoTest, ThreadCountMatchesTheKernel) {
  base::WaitableEvent release;
  // The blocked thread stays alive across both readings, so the count must include a thread
  // besides the test's own.
  std::thread extra([&] { release.Wait(); });
  EXPECT_EQ(static_cast<int>(SystemInfo::GetThreadCount()), ThreadsInProcStatus());
  release.Signal();
  extra.join();
}

TEST(SystemInfoTest, MemoryFiguresAreConsistent) {
  const uint32_t total = SystemInfo::GetSystemMemoryTotalMb();
  const uint32_t used = SystemInfo::GetSystemMemoryUsedMb();
  EXPECT_GT(total, 0u);
  EXPECT_LE(used, total);
  EXPECT_GT(SystemInfo::GetAppMemoryUsageMb() + 1, 0u);
  EXPECT_LE(SystemInfo::GetNetworkType(), 1u);
}

TEST(SystemInfoTest, MicrophoneRequestAnswersOnTheCallersThreadLater) {
  base::Thread caller("mic_caller");
  ASSERT_TRUE(caller.Start());
  // Touched on the caller's thread, read after `done`.
  struct Result {
    bool request_returned = false;
    bool answered_after_return = false;
    bool on_caller = false;
    bool granted = false;
    base::WaitableEvent done;
  };
  // Permission 1 (restricted or denied) must answer false and 2 (authorised) true.
  for (uint32_t permission : {1u, 2u}) {
    SystemInfo::SetMicrophonePermission(permission);
    Result result;
    caller.task_runner()->PostTask(
        FROM_HERE, base::BindOnce(
                       [](base::Thread* caller, Result* result) {
                         SystemInfo::RequestMicrophonePermission(base::BindOnce(
                             [](base::Thread* caller, Result* result, bool granted) {
                               // request_returned is set only after RequestMicrophonePermission
                               // has returned within the same task, so this reads true only when
                               // the answer came in a later task.
                               result->answered_after_return = result->request_returned;
                               result->on_caller =
                                   caller->task_runner()->RunsTasksInCurrentSequence();
                               result->granted = granted;
                               result->done.Signal();
                             },
                             caller, result));
                         result->request_returned = true;
                       },
                       &caller, &result));
    // result lives on this stack frame; waiting here keeps it alive until the callback has written
    // every field.
    result.done.Wait();
    EXPECT_TRUE(result.answered_after_return);
    EXPECT_TRUE(result.on_caller);
    EXPECT_EQ(result.granted, permission == 2);
  }
}

constexpr char kChildEnv[] = "KELVORA_SYSTEM_INFO_CHILD_OUT";

// The process reads the identifier once: this case needs a process where no
// earlier case read it.
TEST(SystemInfoTest, DeviceUuidIsStoredAndSharedWithLaterProcesses) {
  // The defaults live in a folder of this test's own, which the child inherits.
  base::FilePath config;
  // A fresh config folder means the identifier is created here and not read from an earlier run.
  ASSERT_TRUE(base::CreateNewTempDirectory("uuid_config", &config));
  base::test::ScopedEnvironmentVariable config_home("XDG_CONFIG_HOME", config.value());
  const std::string uuid = SystemInfo::GetDeviceUuid();
  // Checks the version nibble 4 and a variant nibble of 8 to B, all in upper case.
  EXPECT_TRUE(std::regex_match(
      uuid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << uuid;
  EXPECT_EQ(SystemInfo::GetDeviceUuid(), uuid);

  // A child process reads it back from the same defaults folder.
  base::FilePath out;
  ASSERT_TRUE(base::CreateNewTempDirectory("uuid", &out));
  const std::string out_file = out.Append("child_uuid").value();
  // The child runs only the named case with kChildEnv set, and inherits XDG_CONFIG_HOME, so it
  // opens the same defaults folder.
  const base::test::ChildResult child =
      base::test::RunChildTest("SystemInfoChild.WritesItsDeviceUuid", {{kChildEnv, out_file}});
  ASSERT_TRUE(child.exited_zero) << child.output;
  std::string child_uuid;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(out_file), &child_uuid));
  EXPECT_EQ(child_uuid, uuid);
  base::DeletePathRecursively(out);
  base::DeletePathRecursively(config);
}

TEST(SystemInfoChild, WritesItsDeviceUuid) {
  const char* out = getenv(kChildEnv);
  // Run directly as part of the suite, the case has no file to write and is skipped.
  if (!out)
    GTEST_SKIP() << "runs as the child of DeviceUuidIsStoredAndSharedWithLaterProcesses";
  ASSERT_TRUE(base::WriteFile(base::FilePath(out), SystemInfo::GetDeviceUuid()));
}

TEST(SystemInfoTest, FixedStringsHaveTheirForms) {
  EXPECT_TRUE(std::regex_match(SystemInfo::GetOsVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
  EXPECT_FALSE(SystemInfo::GetDeviceModel().empty());
  EXPECT_FALSE(SystemInfo::GetBundleId().empty());
  EXPECT_FALSE(SystemInfo::GetAppName().empty());
  EXPECT_EQ(SystemInfo::GetPlatformCode(), 12);
  // No case in this file sets the app state, so it is still the foreground default, 0.
  EXPECT_EQ(SystemInfo::GetAppState(), 0u);
}

}  // namespace
}  // namespace tamrel
