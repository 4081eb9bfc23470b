// Pooled blocks against glibc malloc, and the byte ring between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/threading/thread_biz_id.h"
#include "tamrel_base/core/byte_ring_buffer.h"
#include "tamrel_base/core/memory_pool.h"

namespace {

constexpr int64_t kPairSizes[] = {64, 600, 4096, 40960};

// One take and return per iteration on an SDK thread: the steady state of a
// thread that recycles one block.
void BM_PooledAllocateFree(benchmark::State& state) {
  base::SetCurrentThreadBizId(701);
  const size_t size = static_cast<size_t>(state.range(0));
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
BENCHMARK(BM_PooledAllocateFree)->Apply(PairSizes);
BENCHMARK(BM_MallocFree)->Apply(PairSizes);
BENCHMARK(BM_PooledAllocateFreeBurst)->Apply(PairSizes);
BENCHMARK(BM_MallocFreeBurst)->Apply(PairSizes);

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

// The floor: the same frames copied in and out on one thread.
void BM_MemcpyFrames(benchmark::State& state) {
  const size_t frame = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(frame, 0x11);
  std::vector<uint8_t> ring(frame * 16);
  std::vector<uint8_t> out(frame);
  for (auto _ : state) {
    for (int64_t i = 0; i < kFramesPerIteration; ++i) {
      uint8_t* slot = ring.data() + (i % 16) * frame;
      std::memcpy(slot, in.data(), frame);
      benchmark::DoNotOptimize(slot);
      std::memcpy(out.data(), slot, frame);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * kFramesPerIteration * static_cast<int64_t>(frame));
}

void FrameSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : kFrameSizes)
    b->Arg(size);
}
BENCHMARK(BM_ByteRingFrames)->Apply(FrameSizes)->UseRealTime();
BENCHMARK(BM_MemcpyFrames)->Apply(FrameSizes);

}  // namespace
