/*
 * Tests PathService with providers registered for key ranges no other test uses, since
 * registrations and overrides last for the whole process. Counters in the providers show which one
 * a Get reached, so the tests can check newest-first order, fall-through when a provider declines,
 * and caching. A third provider derives its path from a second key, to show that an Override
 * clears cached derived paths. A last test compares the base keys with what the system reports.
 */
#include "platform/base/files/path_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/base/files/base_paths.h"
#include "platform/base/files/file_util.h"

namespace base {
namespace {

// Each test owns a key range: the service lives for the whole process.
constexpr int kChainStart = 1000;
constexpr int kChainEnd = 1010;
constexpr int kOverrideKey = 2000;

// Atomic, because providers may be called from any thread.
std::atomic<int> g_older_calls{0};
std::atomic<int> g_newer_calls{0};

// Knows every key in its range.
bool OlderProvider(int key, FilePath* result) {
  ++g_older_calls;
  *result = FilePath("/older").Append(std::to_string(key));
  return true;
}

// Knows only the first key of the range.
bool NewerProvider(int key, FilePath* result) {
  ++g_newer_calls;
  if (key != kChainStart)
    return false;
  *result = FilePath("/newer");
  return true;
}

bool DerivedProvider(int key, FilePath* result) {
  FilePath base;
  // Calls back into the service for key + 1, which works because providers run without the lock
  // held.
  if (!PathService::Get(key + 1, &base))
    return false;
  *result = base.Append("derived");
  return true;
}

TEST(PathServiceTest, AsksProvidersNewestFirstAndCaches) {
  ASSERT_TRUE(PathService::RegisterProvider(&OlderProvider, kChainStart, kChainEnd));
  // Registered second, so it is asked first, for keys kChainStart through kChainStart + 4.
  ASSERT_TRUE(PathService::RegisterProvider(&NewerProvider, kChainStart, kChainStart + 5));

  struct Case {
    int key;
    const char* expected;
    int newer_calls;
    int older_calls;
  };
  // The counters are zeroed before each Get, so a cached key reaches neither provider.
  const Case kCases[] = {
      {kChainStart, "/newer", 1, 0},          // The newer one answers.
      {kChainStart + 1, "/older/1001", 1, 1},  // It declines; the older answers.
      {kChainStart + 7, "/older/1007", 0, 1},  // Outside the newer one's range.
      {kChainStart, "/newer", 0, 0},           // Cached.
      {kChainStart + 1, "/older/1001", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    g_newer_calls = 0;
    g_older_calls = 0;
    FilePath path;
    ASSERT_TRUE(PathService::Get(c.key, &path));
    EXPECT_EQ(path.value(), c.expected);
    EXPECT_EQ(g_newer_calls, c.newer_calls);
    EXPECT_EQ(g_older_calls, c.older_calls);
  }

  FilePath untouched("/untouched");
  // kChainEnd lies outside both ranges; the failure leaves the output as it was.
  EXPECT_FALSE(PathService::Get(kChainEnd, &untouched));
  EXPECT_EQ(untouched.value(), "/untouched");
  EXPECT_FALSE(PathService::RegisterProvider(nullptr, 1, 2));
  // [5, 5) is an empty range.
  EXPECT_FALSE(PathService::RegisterProvider(&OlderProvider, 5, 5));
}

TEST(PathServiceTest, OverrideWinsAndRefreshesDerivedPaths) {
  // kOverrideKey derives from kOverrideKey + 1, which only an override knows.
  ASSERT_TRUE(PathService::RegisterProvider(&DerivedProvider, kOverrideKey, kOverrideKey + 1));
  FilePath path;
  // With nothing known yet for kOverrideKey + 1, the derived provider declines.
  EXPECT_FALSE(PathService::Get(kOverrideKey, &path));

  ASSERT_TRUE(PathService::Override(kOverrideKey + 1, FilePath("/first")));
  ASSERT_TRUE(PathService::Get(kOverrideKey, &path));
  EXPECT_EQ(path.value(), "/first/derived");

  // If the cache were not cleared by Override, this would still return /first/derived.
  ASSERT_TRUE(PathService::Override(kOverrideKey + 1, FilePath("/second")));
  ASSERT_TRUE(PathService::Get(kOverrideKey, &path));
  EXPECT_EQ(path.value(), "/second/derived");

  // An override on the key itself wins over its provider.
  ASSERT_TRUE(PathService::Override(kOverrideKey, FilePath("/pinned")));
  ASSERT_TRUE(PathService::Get(kOverrideKey, &path));
  EXPECT_EQ(path.value(), "/pinned");
  EXPECT_FALSE(PathService::Override(kOverrideKey, FilePath()));
}

TEST(PathServiceTest, KnowsTheBaseKeys) {
  FilePath exe;
  ASSERT_TRUE(PathService::Get(FILE_EXE, &exe));
  EXPECT_TRUE(exe.IsAbsolute());
  char target[4096] = {};
  // The expected value is the kernel's link to the running binary; the buffer keeps room for a
  // final NUL.
  ASSERT_GT(readlink("/proc/self/exe", target, sizeof(target) - 1), 0);
  EXPECT_EQ(exe.value(), target);

  struct Case {
    int key;
    FilePath expected;
  };
  char* cwd = getcwd(nullptr, 0);
  const Case kCases[] = {
      {DIR_EXE, exe.DirName()},
      {DIR_CURRENT, FilePath(cwd)},
      {DIR_TEMP, GetTempDir()},
      {DIR_HOME, FilePath(getenv("HOME") ? getenv("HOME") : "")},
  };
  // getcwd(nullptr, 0) allocates its buffer, which the caller frees.
  free(cwd);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    if (c.expected.empty())
      continue;  // No $HOME here; the password database answers instead.
    FilePath path;
    ASSERT_TRUE(PathService::Get(c.key, &path));
    EXPECT_EQ(path, c.expected);
  }
}

}  // namespace
}  // namespace base
