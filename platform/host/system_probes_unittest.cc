/*
 * Checks the probes against the live process. Thread counts must follow started threads, and
 * memory figures must bound one another. CPU ticks must grow while the test burns CPU, and machine
 * figures must match other sources.
 */
#include "platform/host/system_probes.h"

#include <time.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/host/console.h"

namespace host {
namespace {

// Sum of all eight states; comparing sums shows whether the host ticks moved.
uint64_t Total(const HostCpuTicks& t) {
  return t.user + t.nice + t.system + t.idle + t.iowait + t.irq + t.softirq + t.steal;
}

// Reads the thread's CPU clock, so the give-up bound counts CPU time rather than wall time.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(SystemProbesTest, ThreadCountFollowsStartedThreads) {
  // A sanitizer runtime starts a helper thread along with the first thread;
  // let that happen before the first reading.
  std::thread([] {}).join();
  const std::optional<int> before = ReadThreadCount();
  ASSERT_TRUE(before);

  base::WaitableEvent release;
  std::vector<std::thread> threads;
  // Each thread blocks on release, so all three are alive while the count is read.
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&release] { release.Wait(); });
  const std::optional<int> during = ReadThreadCount();
  // The /proc/self/task entries give a second count, taken while the threads are still alive.
  const auto tasks = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                   std::filesystem::directory_iterator());
  // Threads are released and joined before any ASSERT, because an early return with joinable
  // std::thread objects would call std::terminate.
  release.Signal();
  for (std::thread& thread : threads)
    thread.join();

  ASSERT_TRUE(during);
  EXPECT_EQ(*during, *before + 3);
  EXPECT_EQ(*during, tasks);
}

TEST(SystemProbesTest, MemoryFiguresAreConsistent) {
  const std::optional<uint64_t> resident = ReadResidentMemoryBytes();
  const std::optional<SystemMemory> system = ReadSystemMemory();
  ASSERT_TRUE(resident);
  ASSERT_TRUE(system);

  EXPECT_GT(*resident, 0u);
  EXPECT_GT(system->available_bytes, 0u);
  EXPECT_LE(system->available_bytes, system->total_bytes);
  EXPECT_LE(*resident, system->total_bytes);
}

TEST(SystemProbesTest, CpuTicksGrowWhileBurningCpu) {
  const std::optional<HostCpuTicks> host_before = ReadHostCpuTicks();
  const std::optional<uint64_t> process_before = ReadProcessCpuTicks();
  const std::optional<uint64_t> thread_before = ReadThreadCpuTicks(CurrentThreadId());
  ASSERT_TRUE(host_before && process_before && thread_before);

  // Burns until every figure moves, for at most 10 s of CPU time. The kernel
  // scales thread and process figures apart, so one may move before the other.
  const double give_up = ThreadCpuSeconds() + 10;
  // volatile keeps the busy loop from being optimized away.
  volatile uint64_t sink = 0;
  std::optional<uint64_t> thread_after = thread_before;
  std::optional<uint64_t> process_after = process_before;
  std::optional<HostCpuTicks> host_after = host_before;
  auto all_moved = [&] {
    return thread_after != thread_before && process_after != process_before && host_after &&
           Total(*host_after) != Total(*host_before);
  };
  while (!all_moved() && ThreadCpuSeconds() < give_up) {
    for (int i = 0; i < 1'000'000; ++i)
      sink = sink + static_cast<uint64_t>(i);
    thread_after = ReadThreadCpuTicks(CurrentThreadId());
    process_after = ReadProcessCpuTicks();
    host_after = ReadHostCpuTicks();
  }

  ASSERT_TRUE(thread_after && process_after && host_after);
  EXPECT_GT(*thread_after, *thread_before);
  EXPECT_GT(*process_after, *process_before);
  EXPECT_GT(Total(*host_after), Total(*host_before));
}

TEST(SystemProbesTest, MachineFiguresMatchOtherSources) {
  EXPECT_GT(ClockTicksPerSecond().value_or(0), 0);
  // The comparison is made against an optional<int>, so a failed ProcessorCount fails the check
  // too.
  EXPECT_EQ(ProcessorCount(), static_cast<int>(std::thread::hardware_concurrency()));
  EXPECT_FALSE(DeviceModel().empty());

  std::string release;
  // The kernel's own release string, compared with what uname reports.
  std::getline(std::ifstream("/proc/sys/kernel/osrelease"), release);
  const std::optional<OsVersion> version = ReadOsVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->kernel_release, release);
}

TEST(SystemProbesTest, UnknownThreadHasNoTicks) {
  EXPECT_EQ(ReadThreadCpuTicks(0), std::nullopt);
  EXPECT_EQ(ReadThreadCpuTicks(-1), std::nullopt);
}

}  // namespace
}  // namespace host
