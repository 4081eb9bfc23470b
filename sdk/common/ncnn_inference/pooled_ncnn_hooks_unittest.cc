/*
 * Checks the pooled allocation and log hooks from outside. Each allocation test reads the 8-byte
 * header in front of a block to see which source served it, then frees the block and expects the
 * next request of that size to get the same block back. Other tests free blocks on a second
 * thread, send runtime log lines through the installed hooks, and race eight threads through their
 * first tensors in a fresh process to show the hooks go in once.
 */
#include "sdk/common/ncnn_inference/pooled_ncnn_hooks.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ncnn/allocator.h"
#include "platform/ncnn/hooks.h"
#include "sdk/common/ncnn_inference/inference_impl.h"
#include "tamrel_base/core/memory_pool.h"
#include "tamrel_base/logger/log_message.h"
#include "testing/ncnn/ncnn_test_support.h"
#include "testing/tamrel/log_sink_capture.h"

namespace tamrel {
namespace {

// Copies the header out with memcpy rather than dereferencing a uintptr_t pointer, so the read
// works at any alignment and aliasing rules are kept.
uintptr_t HeaderOf(void* block) {
  uintptr_t header = 0;
  memcpy(&header, static_cast<uint8_t*>(block) - 8, sizeof(header));
  return header;
}

// The header value of a block in its own mapping. It also serves as a block_size marker in the
// case table, since no size class is 1 byte.
constexpr size_t kMapped = 1;

TEST(PooledNcnnHooksTest, RequestsTakeTheSmallestClassThatHoldsTheHeader) {
  struct Case {
    size_t size;
    size_t block_size;  // 0: the heap; kMapped: a mapping while mapping is on
  };
  // Each request needs size + 8 bytes. For example, 120 + 8 = 128 fits the 128 class, while 121 +
  // 8 = 129 moves up to 256. Because there is no 8192 class, 4089 and 8184 (8192 with the header)
  // both land in 16384. 1048569 + 8 is just over 1 MiB and goes to the heap. A mapping is used
  // from kNcnnLargeBlockSize - 8 on.
  const Case kCases[] = {
      {0, 128},           {120, 128},         {121, 256},           {4088, 4096},
      {4089, 16384},      {8184, 16384},      {16376, 16384},       {16377, 32768},
      {65528, 65536},     {65529, 524288},    {1048568, 1048576},   {1048569, 0},
      {ncnn::kNcnnLargeBlockSize - 9, 0}, {ncnn::kNcnnLargeBlockSize - 8, kMapped}, {9 << 20, kMapped},
  };
  // Every case runs with large-block mapping off and on. With mapping off, the mapped sizes must
  // fall back to the heap and show header 0.
  for (bool mapping : {false, true}) {
    ncnn_test::ScopedLargeBlockMapping scoped(mapping);
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << "mapping " << mapping << ", size " << c.size);
      void* block = PooledNcnnMalloc(c.size);
      ASSERT_NE(block, nullptr);
      memset(block, 0x5A, c.size);
      // The mapping carries the "hg" flag. After a free, the runtime keeps the mapping, so the
      // same address comes back.
      if (c.block_size == kMapped && mapping) {
        EXPECT_EQ(HeaderOf(block), kMapped);
        EXPECT_TRUE(ncnn_test::MappingAt(block).HasFlag("hg"));
        PooledNcnnFree(block);
        // Kept by the runtime for the next request of its size.
        void* again = PooledNcnnMalloc(c.size);
        EXPECT_EQ(again, block);
        PooledNcnnFree(again);
        continue;
      }
      // This branch covers heap sizes, and also mapped sizes while mapping is off.
      if (c.block_size == 0 || c.block_size == kMapped) {
        EXPECT_EQ(HeaderOf(block), 0u);
        PooledNcnnFree(block);
        continue;
      }
      MemoryPool::SizeClass* size_class = MemoryPool::GetSizeClass(c.block_size);
      EXPECT_EQ(HeaderOf(block), reinterpret_cast<uintptr_t>(size_class));
      MemoryPool::ThreadCache* cache = MemoryPool::GetThreadCache(size_class);
      // A freed block may land on either the free list or the spill list of the thread cache, so
      // the check uses the sum of both counts.
      const size_t cached = cache->free_count() + cache->spill_count();
      PooledNcnnFree(block);
      EXPECT_EQ(cache->free_count() + cache->spill_count(), cached + 1);
      // The next request of the class takes the same block back.
      void* again = PooledNcnnMalloc(c.size);
      EXPECT_EQ(again, block);
      PooledNcnnFree(again);
    }
  }
  PooledNcnnFree(nullptr);
  // SIZE_MAX - 4 plus the 8-byte header wraps around to 3. The hook must report failure here
  // rather than hand back a tiny block.
  EXPECT_EQ(PooledNcnnMalloc(SIZE_MAX - 4), nullptr);
}

// The sizes span pool classes, the heap and, with mapping on, a mapping. The test passes if
// PooledNcnnFree on a thread that did not allocate the blocks completes without crashing.
TEST(PooledNcnnHooksTest, BlocksMayBeFreedOnAnotherThread) {
  ncnn_test::ScopedLargeBlockMapping mapping(true);
  std::vector<void*> blocks;
  for (size_t size : {100, 5000, 70000, 2000000, 5000000})
    blocks.push_back(PooledNcnnMalloc(size));
  std::thread other([&blocks] {
    for (void* block : blocks)
      PooledNcnnFree(block);
  });
  other.join();
}

TEST(PooledNcnnHooksTest, ForwardedLinesKeepTheirTextAndLevel) {
  // Installing the hooks first makes ncnn::NcnnLog go through ForwardNcnnLog.
  InitNcnnHooks();
  test::ScopedLogSinkCapture log;
  const std::string long_text(3000, 'n');
  struct Case {
    int level;
    std::string text;
    int severity;
  };
  // The repeated level-2 line checks that every call writes its own line. The 3000-character text
  // checks that a long message arrives whole.
  const Case kCases[] = {
      {2, "layer Foo not exists or registered", LOG_ERROR},
      {2, "layer Foo not exists or registered", LOG_ERROR},
      {1, "ncnn says hello", LOG_INFO},
      {0, "debug detail", LOG_INFO},
      {1, long_text, LOG_INFO},
  };
  for (const Case& c : kCases) {
    const size_t before = log.count();
    // The text goes in through "%s", so any percent signs in it are not read as format directives.
    ncnn::NcnnLog(c.level, "%s", c.text.c_str());
    ASSERT_EQ(log.count(), before + 1) << c.text.substr(0, 40);
    const auto line = log.lines().back();
    EXPECT_EQ(line.severity, c.severity);
    EXPECT_NE(line.text.find("[ncnn-inference]"), std::string::npos);
    EXPECT_NE(line.text.find(c.text), std::string::npos);
  }
}

// The hooks go in once, whichever thread comes first: a fresh process where
// eight threads make their first tensors together.
bool FirstTensorsRace() {
  test::ScopedLogSinkCapture log;
  std::atomic<int> ready{0};
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Each thread spins until all eight have started, so their first InferenceTensor::Create
      // calls overlap.
      ++ready;
      while (ready.load() < 8) {
      }
      auto tensor = InferenceTensor::Create(16, 4);
      if (tensor && !tensor->Empty())
        ++made;
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  int version_lines = 0;
  for (const auto& line : log.lines())
    version_lines += line.text.find("ncnn version: ") != std::string::npos;
  // The runtime asks the hook for 16 bytes more, for its own header.
  void* block = ncnn::NcnnHookMalloc(100);
  // The runtime's 16-byte header sits in front of the hook's 8-byte header, so the pool header is
  // at block - 16 - 8. 100 + 16 + 8 = 124 bytes, which fits the 128 class.
  const bool pooled =
      HeaderOf(static_cast<uint8_t*>(block) - 16) == reinterpret_cast<uintptr_t>(MemoryPool::GetSizeClass(128));
  ncnn::NcnnHookFree(block);
  return made == 8 && version_lines == 1 && pooled;
}

TEST(PooledNcnnHooksDeathTest, ConcurrentFirstUsesInstallTheHooksOnce) {
  // The threadsafe style re-executes the test binary, so the race runs in a process where the
  // hooks are not yet installed. The exit code carries the result back.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(FirstTensorsRace() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamrel
