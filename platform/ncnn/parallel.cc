#include "platform/ncnn/parallel.h"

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
    pending_ = ranges - 1;
    generation_++;
    lock.unlock();
    start_.notify_all();
    RunRange(0);
    lock.lock();
    done_.wait(lock, [this] { return pending_ == 0; });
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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (index >= ranges_) continue;
      lock.unlock();
      RunRange(index);
      lock.lock();
      if (--pending_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  unsigned long generation_ = 0;
  ParallelRangeFn fn_ = nullptr;
  void* ctx_ = nullptr;
  int count_ = 0;
  int chunk_ = 0;
  int ranges_ = 0;
  int pending_ = 0;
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
