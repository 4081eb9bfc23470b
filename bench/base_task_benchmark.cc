// Cost of posting and running tasks on the base kit's loops, beside a minimal
// task queue (std::thread, a mutex, a condition variable and a deque of
// std::function) doing the same in the same run.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/peer_comparison.h"
#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"

namespace tamrel::bench {
namespace {

constexpr int64_t kBatch = 1000;

// The peer: the least a task loop can be.
class MinimalQueue {
 public:
  MinimalQueue() : thread_([this] { Loop(); }) {}
  ~MinimalQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty())
        return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

// Both loops, each with a way to post an empty closure and a last one that
// signals.
struct Loops {
  Loops() : thread("bench_worker") {
    thread.Start();
    runner = thread.task_runner();
  }

  base::Thread thread;
  base::scoped_refptr<base::SingleThreadTaskRunner> runner;
  MinimalQueue peer;
  base::WaitableEvent done{base::WaitableEvent::ResetPolicy::AUTOMATIC};

  void PostEmptyToOurs() { runner->PostTask(FROM_HERE, base::BindOnce([] {})); }
  void PostSignalToOurs() {
    runner->PostTask(
        FROM_HERE, base::BindOnce([](base::WaitableEvent* done) { done->Signal(); }, &done));
  }
  void PostEmptyToPeer() { peer.Post([] {}); }
  void PostSignalToPeer() {
    peer.Post([done = &done] { done->Signal(); });
  }

  // A batch of empty closures and the signal.
  void PostBatchToOurs() {
    for (int64_t i = 0; i < kBatch; ++i)
      PostEmptyToOurs();
    PostSignalToOurs();
  }
  void PostBatchToPeer() {
    for (int64_t i = 0; i < kBatch; ++i)
      PostEmptyToPeer();
    PostSignalToPeer();
  }
};

// Rounds of `ours` and `peer`, each given the loops and followed by a wait
// for the signal.
template <typename Ours, typename Peer>
void CompareRounds(benchmark::State& state, int64_t items, Ours ours, Peer peer) {
  Loops loops;
  PeerComparison comparison;
  for (auto _ : state) {
    comparison.Round(
        state,
        [&] {
          ours(loops);
          loops.done.Wait();
        },
        [&] {
          peer(loops);
          loops.done.Wait();
        });
  }
  comparison.Report(state, items);
}

// Post+run of an empty closure from the loop's own thread: a task on the
// loop posts the batch, which then runs.
void BM_PostAndRunOnTheLoopsThread(benchmark::State& state) {
  CompareRounds(
      state, kBatch,
      [](Loops& loops) {
        loops.runner->PostTask(FROM_HERE,
                               base::BindOnce(&Loops::PostBatchToOurs, base::Unretained(&loops)));
      },
      [](Loops& loops) { loops.peer.Post([&loops] { loops.PostBatchToPeer(); }); });
}
BENCHMARK(BM_PostAndRunOnTheLoopsThread)->Apply([](auto* b) { Repeated(b); });

// Post+run of an empty closure posted from another thread while the loop
// drains.
void BM_PostAndRunFromAnotherThread(benchmark::State& state) {
  CompareRounds(
      state, kBatch, [](Loops& loops) { loops.PostBatchToOurs(); },
      [](Loops& loops) { loops.PostBatchToPeer(); });
}
BENCHMARK(BM_PostAndRunFromAnotherThread)->Apply([](auto* b) { Repeated(b); });

// One task to a sleeping loop and the answer back: the cross-thread round
// trip, with the wake-up of each side.
void BM_CrossThreadRoundTrip(benchmark::State& state) {
  CompareRounds(
      state, 1, [](Loops& loops) { loops.PostSignalToOurs(); },
      [](Loops& loops) { loops.PostSignalToPeer(); });
}
BENCHMARK(BM_CrossThreadRoundTrip)->Apply([](auto* b) { Repeated(b); });

}  // namespace
}  // namespace tamrel::bench
