// The runtime's fork-join pool: a layer splits its outputs into contiguous
// pieces, and the calling thread and the pool's workers take the pieces in
// turn until none is left. Threads are made on first use and live for the
// process. Each output is computed by exactly one thread with the same
// code, so results never depend on the thread count.
//
// A call from inside a parallel range, or while another thread holds the
// pool, runs its pieces on the calling thread instead of waiting.
#ifndef PLATFORM_NCNN_PARALLEL_H_
#define PLATFORM_NCNN_PARALLEL_H_

#include <type_traits>

namespace ncnn {

// Runs fn(ctx, slot, begin, end) over [0, count) split into contiguous
// pieces whose bounds are multiples of `grain` (the last may be shorter),
// each once; returns when every piece is done. `slot` (from 0, below
// PlannedSlots()) names the thread that runs the piece: pieces of one slot
// run one after another, so scratch made beforehand per slot is never shared.
typedef void (*ParallelRangeFn)(void* ctx, int slot, int begin, int end);
void ParallelForRanges(int num_threads, int count, int grain, ParallelRangeFn fn, void* ctx);
int PlannedSlots(int num_threads, int count, int grain);

// fn(slot, begin, end).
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
