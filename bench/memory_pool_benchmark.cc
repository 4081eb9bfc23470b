// Pooled blocks against glibc malloc, and the byte ring between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/core/byte_ring_buffer.h"
#include "tamrel_base/core/memory_pool.h"

namespace {

constexpr int64_t kPairSizes[] = {64, 600, 4096, 40960};
// Bursts of 40960-byte blocks mostly time glibc trimming the heap (giving
// pages back to the kernel) on the free side: left out.
constexpr int64_t kBurstSizes[] = {64, 600, 4096};

// The pool's class that serves a request of `size` on an SDK thread (its
// classes from 512 bytes up; 128 and 256 are for direct users).
std::string ServingClass(int64_t size) {
  for (const int64_t block : {512, 1024, 2048, 4096, 16384, 32768, 65536, 524288, 1048576}) {
    if (size <= block)
      return "pool class " + std::to_string(block);
  }
  return "plain allocation";
}

// One take and return per iteration on an SDK thread: the steady state of a
// thread that recycles one block.
void BM_PooledAllocateFree(benchmark::State& state) {
  base::SetCurrentThreadBizId(701);
  const size_t size = static_cast<size_t>(state.range(0));
  state.SetLabel(ServingClass(state.range(0)));
  for (auto _ : state) {
    tamrel::PooledBlock block = tamrel::PooledAllocate(size);
    benchmark::DoNotOptimize(block.data);
    block.deleter(block.data);
  }
}

void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* data = std::malloc(size);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
}

// 64 blocks held at once, then all freed: the thread cache's whole free list.
void BM_PooledAllocateFreeBurst(benchmark::State& state) {
  base::SetCurrentThreadBizId(701);
  const size_t size = static_cast<size_t>(state.range(0));
  state.SetLabel(ServingClass(state.range(0)));
  std::vector<tamrel::PooledBlock> blocks(64);
  for (auto _ : state) {
    for (tamrel::PooledBlock& block : blocks)
      block = tamrel::PooledAllocate(size);
    benchmark::DoNotOptimize(blocks.data());
    for (tamrel::PooledBlock& block : blocks)
      block.deleter(block.data);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void BM_MallocFreeBurst(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<void*> blocks(64);
  for (auto _ : state) {
    for (void*& block : blocks)
      block = std::malloc(size);
    benchmark::DoNotOptimize(blocks.data());
    for (void* block : blocks)
      std::free(block);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}

void PairSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kPairSizes)
    b->Arg(size);
}
void BurstSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kBurstSizes)
    b->Arg(size);
}
BENCHMARK(BM_PooledAllocateFree)->Apply(PairSizes);
BENCHMARK(BM_MallocFree)->Apply(PairSizes);
BENCHMARK(BM_PooledAllocateFreeBurst)->Apply(BurstSizes);
BENCHMARK(BM_MallocFreeBurst)->Apply(BurstSizes);

// 20 ms frames at 16, 48 kHz mono and 48 kHz stereo, 16-bit.
constexpr int64_t kFrameSizes[] = {640, 1920, 3840};
constexpr int64_t kFramesPerIteration = 1000;

// A producer thread keeps a ring of 16 frames filled while this thread reads
// whole frames back.
void BM_ByteRingFrames(benchmark::State& state) {
  const int frame = static_cast<int>(state.range(0));
  tamrel::ByteRingBuffer ring(static_cast<size_t>(frame) * 16);
  std::vector<uint8_t> in(frame, 0x11);
  std::vector<uint8_t> out(frame);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    int at = 0;
    while (!done.load(std::memory_order_relaxed))
      at = (at + ring.Write(in.data() + at, frame - at)) % frame;
  });
  for (auto _ : state) {
    for (int64_t i = 0; i < kFramesPerIteration; ++i) {
      for (int n = 0; n < frame;)
        n += ring.Read(out.data() + n, frame - n);
    }
    benchmark::DoNotOptimize(out.data());
  }
  done = true;
  producer.join();
  state.SetBytesProcessed(state.iterations() * kFramesPerIteration * frame);
}

// The floor: the same frames handed across threads through 16 slots with
// nothing but two counters, so every byte crosses between the cores as in
// the ring.
void BM_CrossThreadCopyFrames(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> slots(frame * 16);
  std::vector<uint8_t> in(frame, 0x11);
  std::vector<uint8_t> out(frame);
  std::atomic<uint64_t> written{0};
  std::atomic<uint64_t> read{0};
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (uint64_t n = 0; !done.load(std::memory_order_relaxed);) {
      if (n - read.load(std::memory_order_acquire) == 16)
        continue;
      std::memcpy(slots.data() + (n % 16) * frame, in.data(), frame);
      written.store(++n, std::memory_order_release);
    }
  });
  uint64_t n = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < kFramesPerIteration; ++i, ++n) {
      while (written.load(std::memory_order_acquire) == n) {
      }
      std::memcpy(out.data(), slots.data() + (n % 16) * frame, frame);
      read.store(n + 1, std::memory_order_release);
    }
    benchmark::DoNotOptimize(out.data());
  }
  done = true;
  producer.join();
  state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<int64_t>(frame));
}

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kFrameSizes)
    b->Arg(size);
}
BENCHMARK(BM_ByteRingFrames)->Apply(FrameSizes)->UseRealTime();
BENCHMARK(BM_CrossThreadCopyFrames)->Apply(FrameSizes)->UseRealTime();

}  // namespace
