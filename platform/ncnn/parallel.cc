#include "platform/ncnn/parallel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ncnn {
namespace {

// More threads than this gain nothing on the graphs the runtime runs.
const int kMaxThreads = 16;

// Initialised to true so that it lies in .tdata: the mold linker places a
// lone zero-initialised thread-local (.tbss) before the writable segment and
// starts the range protected after relocation there, which the loader then
// cannot always protect (the program fails to start) or makes part of the
// code before it unexecutable.
thread_local bool t_outside_parallel_range = true;

// Waits briefly by spinning before sleeping: a forward pass starts one
// region per layer, and waking a sleeping thread costs about as much as a
// small layer's half. The spin yields, so a busy machine loses little.
const auto kSpinTime = std::chrono::microseconds(200);

template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 0;; i++) {
    if (ready()) return true;
    if (i % 64 == 63) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
}

class ForkJoinPool {
 public:
  // Runs ranges 1..n-1 on workers and range 0 on the caller.
  void Run(int ranges, ParallelRangeFn fn, void* ctx, int count, int chunk) {
    std::unique_lock<std::mutex> lock(mutex_);
    while ((int)workers_.size() < ranges - 1) {
      const int index = (int)workers_.size() + 1;
      workers_.emplace_back([this, index] { WorkerLoop(index); });
      workers_.back().detach();
    }
    fn_ = fn;
    ctx_ = ctx;
    count_ = count;
    chunk_ = chunk;
    ranges_ = ranges;
    pending_.store(ranges - 1, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    start_.notify_all();
    RunRange(0);
    if (SpinUntil([this] { return pending_.load(std::memory_order_acquire) == 0; })) return;
    lock.lock();
    done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
  }

 private:
  void RunRange(int index) {
    const int begin = index * chunk_;
    const int end = begin + chunk_ < count_ ? begin + chunk_ : count_;
    t_outside_parallel_range = false;
    if (begin < end) fn_(ctx_, index, begin, end);
    t_outside_parallel_range = true;
  }

  void WorkerLoop(int index) {
    unsigned long seen = 0;
    for (;;) {
      const auto started = [&] { return generation_.load(std::memory_order_acquire) != seen; };
      std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
      if (SpinUntil(started)) {
        lock.lock();
      } else {
        lock.lock();
        start_.wait(lock, started);
      }
      seen = generation_.load(std::memory_order_relaxed);
      if (index >= ranges_) continue;
      lock.unlock();
      RunRange(index);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        lock.lock();
        done_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::atomic<unsigned long> generation_{0};
  ParallelRangeFn fn_ = nullptr;
  void* ctx_ = nullptr;
  int count_ = 0;
  int chunk_ = 0;
  int ranges_ = 0;
  std::atomic<int> pending_{0};
};

ForkJoinPool& Pool() {
  static ForkJoinPool* pool = new ForkJoinPool;
  return *pool;
}

// One parallel region at a time; a second caller runs alone.
std::mutex& RegionLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The range length: whole grains, spread evenly over the threads.
int RangeLength(int num_threads, int count, int grain) {
  if (grain < 1) grain = 1;
  const int units = (count + grain - 1) / grain;
  int threads = num_threads < units ? num_threads : units;
  if (threads > kMaxThreads) threads = kMaxThreads;
  if (threads < 1) threads = 1;
  return (units + threads - 1) / threads * grain;
}

}  // namespace

int PlannedRanges(int num_threads, int count, int grain) {
  if (count <= 0) return 1;
  const int chunk = RangeLength(num_threads, count, grain);
  return (count + chunk - 1) / chunk;
}

void ParallelForRanges(int num_threads, int count, int grain, ParallelRangeFn fn, void* ctx) {
  if (count <= 0) return;
  const int chunk = RangeLength(num_threads, count, grain);
  const int ranges = (count + chunk - 1) / chunk;
  if (ranges > 1 && t_outside_parallel_range) {
    std::unique_lock<std::mutex> region(RegionLock(), std::try_to_lock);
    if (region.owns_lock()) {
      Pool().Run(ranges, fn, ctx, count, chunk);
      return;
    }
  }
  // Alone: the same ranges one after another, so scratch per range and
  // results stay as planned.
  const bool outside = t_outside_parallel_range;
  t_outside_parallel_range = false;
  for (int r = 0; r < ranges; r++) {
    const int begin = r * chunk;
    fn(ctx, r, begin, begin + chunk < count ? begin + chunk : count);
  }
  t_outside_parallel_range = outside;
}

}  // namespace ncnn
