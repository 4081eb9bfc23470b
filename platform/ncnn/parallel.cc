#include "platform/ncnn/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ncnn {
namespace {

// More threads than this gain nothing on the graphs the runtime runs.
const int kMaxThreads = 16;

// Pieces per thread: one, the thread's whole share. A worker that has not
// started yet still leaves its share to the threads that run; finer pieces
// would also let them take over the end of a started one, but each piece
// taken from another share moves its outputs' cache lines to the other
// core for the layers after it: with four pieces a thread, two threads ran
// the 64-channel Conv1d stack over 300 frames at 1.19-1.46 times one
// thread's speed, with one at 1.51-1.55.
const int kPiecesPerThread = 1;

// Initialised to true so that it lies in .tdata: the mold linker places a
// lone zero-initialised thread-local (.tbss) before the writable segment and
// starts the range protected after relocation there, which the loader then
// cannot always protect (the program fails to start) or makes part of the
// code before it unexecutable.
thread_local bool t_outside_parallel_range = true;

// Waits by spinning before sleeping: a forward pass starts one region per
// layer, and waking a sleeping thread costs about as much as a small
// layer's half. Workers spin at least kSpinTime after a region, and as long
// as the last pass asked (its blocktime: a caller that runs passes back to
// back finds them awake). The spin yields now and then: where the kernel
// has put two of our threads on one core, the one that waits hands the
// core to the one that works.
const auto kSpinTime = std::chrono::microseconds(200);
// Blocktimes above this are taken as this.
const int kMaxBlockTimeMs = 1000;
const int kPollsPerYield = 64;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <typename Ready>
bool SpinUntil(Ready ready, std::chrono::microseconds spin_time) {
  const auto deadline = std::chrono::steady_clock::now() + spin_time;
  for (int i = 1;; i++) {
    if (ready()) return true;
    CpuRelax();
    if (i % kPollsPerYield == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
  }
}

// A region's `count` pieces over [0, total): piece i holds grain units
// units * i / count to units * (i + 1) / count, so pieces, and shares of
// whole pieces, differ by at most a unit.
struct Pieces {
  int count = 0;
  int units = 0;
  int grain = 1;
  int total = 0;

  int Begin(int i) const {
    const long long begin = (long long)units * i / count * grain;
    return begin < total ? (int)begin : total;
  }
};

// The caller and up to slots - 1 workers take the pieces of a region. Slot
// s owns the s-th of `slots` contiguous shares of the pieces and takes its
// own from the front; a slot whose share is done takes the others' from
// their back. So a thread that works through layer after layer over the
// same columns finds the columns it wrote last in its own cache, and one
// that wakes late leaves its share to the threads that run.
//
// A region is open from its start until the caller has run out of pieces;
// a worker counts itself in (active_) before it looks whether the region is
// open, and the caller returns only when no worker is inside, so a worker
// never runs a region whose caller has gone.
class ForkJoinPool {
 public:
  void Run(int slots, const Pieces& pieces, ParallelRangeFn fn, void* ctx) {
    AddWorkers(slots - 1);
    fn_ = fn;
    ctx_ = ctx;
    pieces_ = pieces;
    slots_ = slots;
    for (int s = 0; s < slots; s++) {
      shares_[s].store(Share(pieces.count * (long long)s / slots, pieces.count * (long long)(s + 1) / slots),
                       std::memory_order_relaxed);
    }
    generation_ += 2;
    state_.store(generation_ | 1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      start_.notify_all();
    }
    TakePieces(0);
    state_.store(generation_, std::memory_order_seq_cst);
    if (SpinUntil([this] { return active_.load(std::memory_order_acquire) == 0; }, kSpinTime)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    caller_sleeping_.store(true, std::memory_order_seq_cst);
    done_.wait(lock, [this] { return active_.load(std::memory_order_seq_cst) == 0; });
    caller_sleeping_.store(false, std::memory_order_relaxed);
  }

  // Sets how long workers spin after a region, makes up to `workers`, and
  // wakes the sleeping ones, so that they spin while the caller gets to
  // its first region.
  void Prepare(int workers, int block_time_ms) {
    const int ms = block_time_ms < 0 ? 0 : block_time_ms > kMaxBlockTimeMs ? kMaxBlockTimeMs : block_time_ms;
    const long long us = std::max<long long>(kSpinTime.count(), ms * 1000LL);
    spin_us_.store(us, std::memory_order_relaxed);
    AddWorkers(workers);
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) {
      { std::lock_guard<std::mutex> lock(mutex_); }
      start_.notify_all();
    }
  }

 private:
  // A share: its next piece in the high half, its end in the low half.
  static unsigned long long Share(long long next, long long end) {
    return (unsigned long long)next << 32 | (unsigned long long)end;
  }
  static int Next(unsigned long long share) { return (int)(share >> 32); }
  static int End(unsigned long long share) { return (int)(share & 0xffffffffu); }

  void AddWorkers(int workers) {
    std::lock_guard<std::mutex> lock(mutex_);
    while ((int)workers_.size() < workers) {
      const int index = (int)workers_.size() + 1;
      workers_.emplace_back([this, index] { WorkerLoop(index); });
      workers_.back().detach();
    }
  }

  // The next piece of `slot`: its own share's first, else another share's
  // last; -1 when none is left.
  int TakePiece(int slot) {
    std::atomic<unsigned long long>& own = shares_[slot];
    unsigned long long v = own.load(std::memory_order_relaxed);
    while (Next(v) < End(v)) {
      if (own.compare_exchange_weak(v, Share(Next(v) + 1, End(v)), std::memory_order_relaxed)) return Next(v);
    }
    for (int k = 1; k < slots_; k++) {
      std::atomic<unsigned long long>& other = shares_[(slot + k) % slots_];
      v = other.load(std::memory_order_relaxed);
      while (Next(v) < End(v)) {
        if (other.compare_exchange_weak(v, Share(Next(v), End(v) - 1), std::memory_order_relaxed)) {
          return End(v) - 1;
        }
      }
    }
    return -1;
  }

  void TakePieces(int slot) {
    t_outside_parallel_range = false;
    for (int i; (i = TakePiece(slot)) >= 0;) fn_(ctx_, slot, pieces_.Begin(i), pieces_.Begin(i + 1));
    t_outside_parallel_range = true;
  }

  void WorkerLoop(int index) {
    unsigned long seen = 0;
    unsigned wakes_seen = wakes_.load(std::memory_order_seq_cst);
    const auto started = [&] {
      const unsigned long s = state_.load(std::memory_order_acquire);
      return (s & 1) && s != seen;
    };
    for (;;) {
      if (!SpinUntil(started, std::chrono::microseconds(spin_us_.load(std::memory_order_relaxed)))) {
        std::unique_lock<std::mutex> lock(mutex_);
        sleepers_.fetch_add(1, std::memory_order_seq_cst);
        start_.wait(lock, [&] { return started() || wakes_.load(std::memory_order_seq_cst) != wakes_seen; });
        sleepers_.fetch_sub(1, std::memory_order_relaxed);
        wakes_seen = wakes_.load(std::memory_order_relaxed);
        // Woken ahead of a pass: spin for its first region.
        if (!started()) continue;
      }
      active_.fetch_add(1, std::memory_order_seq_cst);
      const unsigned long s = state_.load(std::memory_order_seq_cst);
      if ((s & 1) && s != seen) {
        seen = s;
        if (index < slots_) TakePieces(index);
      }
      if (active_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
          caller_sleeping_.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.notify_one();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  // The caller's own count of regions (two a region), and the published
  // state: the current region's count, plus one while it is open.
  unsigned long generation_ = 0;
  std::atomic<unsigned long> state_{0};
  std::atomic<unsigned long long> shares_[kMaxThreads];
  std::atomic<int> active_{0};
  std::atomic<int> sleepers_{0};
  std::atomic<unsigned> wakes_{0};
  std::atomic<long long> spin_us_{kSpinTime.count()};
  std::atomic<bool> caller_sleeping_{false};
  ParallelRangeFn fn_ = nullptr;
  void* ctx_ = nullptr;
  Pieces pieces_;
  int slots_ = 0;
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

int Units(int count, int grain) { return (count + grain - 1) / grain; }

int Slots(int num_threads, int units) {
  int threads = num_threads < units ? num_threads : units;
  if (threads > kMaxThreads) threads = kMaxThreads;
  return threads < 1 ? 1 : threads;
}

}  // namespace

void PrepareParallelWorkers(int num_threads, int block_time_ms) {
  if (num_threads < 2) return;
  Pool().Prepare((num_threads < kMaxThreads ? num_threads : kMaxThreads) - 1, block_time_ms);
}

int PlannedSlots(int num_threads, int count, int grain) {
  if (count <= 0) return 1;
  return Slots(num_threads, Units(count, grain < 1 ? 1 : grain));
}

void ParallelForRanges(int num_threads, int count, int grain, ParallelRangeFn fn, void* ctx) {
  if (count <= 0) return;
  if (grain < 1) grain = 1;
  const int units = Units(count, grain);
  const int slots = Slots(num_threads, units);
  // A multiple of the slots (or one a unit), so that the shares of whole
  // pieces are as even as the units allow.
  const int count_pieces = slots > 1 ? std::min(units, slots * kPiecesPerThread) : 1;
  const Pieces pieces{count_pieces, units, grain, count};
  if (slots > 1 && t_outside_parallel_range) {
    std::unique_lock<std::mutex> region(RegionLock(), std::try_to_lock);
    if (region.owns_lock()) {
      Pool().Run(slots, pieces, fn, ctx);
      return;
    }
  }
  // Alone: every piece on this thread as slot 0.
  const bool outside = t_outside_parallel_range;
  t_outside_parallel_range = false;
  for (int i = 0; i < pieces.count; i++) fn(ctx, 0, pieces.Begin(i), pieces.Begin(i + 1));
  t_outside_parallel_range = outside;
}

}  // namespace ncnn
