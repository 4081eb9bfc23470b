/*
 * Checks which business id and SDK flag a thread reports, depending on how it was created: a plain
 * std::thread, one that tags itself, a PlatformThread, and base::Thread with and without an id.
 * Each probe runs ReadTag on its own new thread and hands the result back through a promise. A
 * table-driven test then compares each result, so every value was read on that thread alone.
 */
#include "platform/base/threading/thread_biz_id.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/location.h"
#include "platform/base/threading/platform_thread.h"
#include "platform/base/threading/thread.h"

namespace base {
namespace {

struct Tag {
  uint32_t biz_id;
  bool sdk;
};

Tag ReadTag() {
  return {GetCurrentThreadBizId(), IsSdkThread()};
}

Tag OnAppThread() {
  std::promise<Tag> tag;
  // The lambda holds a reference to the promise on this stack; joining before get_future().get()
  // keeps it alive until the thread has written it.
  std::thread([&tag] { tag.set_value(ReadTag()); }).join();
  return tag.get_future().get();
}

Tag OnAppThreadAfterSetting101() {
  std::promise<Tag> tag;
  std::thread([&tag] {
    SetCurrentThreadBizId(101);
    tag.set_value(ReadTag());
  }).join();
  return tag.get_future().get();
}

Tag OnPlatformThread() {
  std::promise<Tag> tag;
  pthread_t handle;
  EXPECT_TRUE(PlatformThread::Create(
      0, BindOnce([](std::promise<Tag>* tag) { tag->set_value(ReadTag()); }, &tag), &handle));
  PlatformThread::Join(handle);
  return tag.get_future().get();
}

// Starts the thread, posts ReadTag to it, and waits for the value before Stop, so the tag was read
// inside a task on the started thread.
Tag OnRunningThread(Thread& thread) {
  std::promise<Tag> tag;
  EXPECT_TRUE(thread.Start());
  thread.task_runner()->PostTask(
      FROM_HERE, BindOnce([](std::promise<Tag>* tag) { tag->set_value(ReadTag()); }, &tag));
  const Tag result = tag.get_future().get();
  thread.Stop();
  return result;
}

Tag OnThreadWithoutBizId() {
  Thread thread("probe");
  return OnRunningThread(thread);
}

Tag OnThreadWithBizId708() {
  Thread thread("tamrel_log", 708);
  return OnRunningThread(thread);
}

TEST(ThreadBizIdTest, TagsEachThreadByWhoMadeIt) {
  struct Case {
    const char* name;
    Tag (*observe)();
    uint32_t biz_id;
    bool sdk;
  };
  // 65536 is kNotSdkThreadBizId, for a thread nobody tagged; 65535 is kSdkThreadNoBizId, for an
  // SDK thread given no id; an explicit id reads back unchanged.
  const Case kCases[] = {
      {"app thread", &OnAppThread, 65536, false},
      {"app thread tagged 101", &OnAppThreadAfterSetting101, 101, true},
      {"platform thread", &OnPlatformThread, 65535, true},
      {"base::Thread without id", &OnThreadWithoutBizId, 65535, true},
      {"base::Thread with 708", &OnThreadWithBizId708, 708, true},
  };
  for (const Case& c : kCases) {
    // Names the case in any failure message, since all five share these two expectations.
    SCOPED_TRACE(c.name);
    const Tag tag = c.observe();
    EXPECT_EQ(tag.biz_id, c.biz_id);
    EXPECT_EQ(tag.sdk, c.sdk);
  }
}

}  // namespace
}  // namespace base
