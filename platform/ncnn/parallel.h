// The runtime's fork-join pool: a layer splits its outputs into contiguous
// ranges and runs each range on one thread. Threads are made on first use
// and live for the process. Each output is computed by exactly one thread
// with the same code, so results never depend on the thread count.
//
// A call from inside a parallel range, or while another thread holds the
// pool, runs its ranges on the calling thread instead of waiting.
#ifndef PLATFORM_NCNN_PARALLEL_H_
#define PLATFORM_NCNN_PARALLEL_H_

#include <type_traits>

namespace ncnn {

// Runs fn(ctx, range, begin, end) over [0, count) split into at most
// PlannedRanges() contiguous ranges, numbered from 0, whose bounds are
// multiples of `grain` (the last may be shorter); returns when every range
// is done. Per-range scratch can be made beforehand, one per planned range.
typedef void (*ParallelRangeFn)(void* ctx, int range, int begin, int end);
void ParallelForRanges(int num_threads, int count, int grain, ParallelRangeFn fn, void* ctx);
int PlannedRanges(int num_threads, int count, int grain);

// fn(range, begin, end).
template <typename Fn>
void ParallelFor(int num_threads, int count, int grain, Fn&& fn) {
  using Callable = std::remove_reference_t<Fn>;
  ParallelForRanges(
      num_threads, count, grain,
      [](void* ctx, int range, int begin, int end) { (*static_cast<Callable*>(ctx))(range, begin, end); },
      const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace ncnn

#endif  // PLATFORM_NCNN_PARALLEL_H_
