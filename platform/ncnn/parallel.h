// The runtime's fork-join pool: a layer splits its outputs into contiguous
// pieces, and the calling thread and the pool's workers take the pieces
// until none is left, each thread first those of its own share (the same
// share of the same outputs every time). Threads are made on first use and live for the
// process. Each output is computed by exactly one thread with the same
// code, so results never depend on the thread count.
//
// A call from inside a parallel range, or while another thread holds the
// pool, runs its pieces on the calling thread instead of waiting.
//
// Between regions the workers spin briefly (the pass's blocktime, at least
// 0.2 ms), then wait on the OS.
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

// Before a forward pass of `num_threads`: makes its workers and wakes the
// sleeping ones, and has them spin for `block_time_ms` (the pass's
// Option::openmp_blocktime; at least 0.2 ms, at most 1 s; process-wide,
// the last call wins) after each region before they sleep, so a caller
// that runs passes back to back finds them awake.
void PrepareParallelWorkers(int num_threads, int block_time_ms);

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
