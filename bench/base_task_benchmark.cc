// Cost of posting and running tasks on the base kit's loops.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/threading/thread.h"

namespace {

// Posts `state.range(0)` tasks from the loop's own thread and runs them: the
// post+run cost per task on one thread.
void BM_PostAndRunOnOneThread(benchmark::State& state) {
  base::Thread thread("bench_worker");
  thread.Start();
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    base::WaitableEvent done;
    thread.task_runner()->PostTask(
        FROM_HERE, base::BindOnce(
                       [](base::scoped_refptr<base::SingleThreadTaskRunner> runner, int64_t batch,
                          base::WaitableEvent* done) {
                         auto counter = std::make_shared<int64_t>(0);
                         for (int64_t i = 0; i < batch; ++i) {
                           runner->PostTask(FROM_HERE, base::BindOnce(
                                                           [](std::shared_ptr<int64_t> counter,
                                                              int64_t batch,
                                                              base::WaitableEvent* done) {
                                                             if (++*counter == batch)
                                                               done->Signal();
                                                           },
                                                           counter, batch, done));
                         }
                       },
                       thread.task_runner(), batch, &done));
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndRunOnOneThread)->Arg(1000)->UseRealTime();

// Posts from another thread while the loop drains: throughput across threads.
void BM_PostFromOtherThread(benchmark::State& state) {
  base::Thread thread("bench_worker");
  thread.Start();
  const int64_t batch = state.range(0);
  for (auto _ : state) {
    std::atomic<int64_t> counter{0};
    base::WaitableEvent done;
    for (int64_t i = 0; i < batch; ++i) {
      thread.task_runner()->PostTask(
          FROM_HERE, base::BindOnce(
                         [](std::atomic<int64_t>* counter, int64_t batch, base::WaitableEvent* done) {
                           if (counter->fetch_add(1) + 1 == batch)
                             done->Signal();
                         },
                         &counter, batch, &done));
    }
    done.Wait();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostFromOtherThread)->Arg(1000)->UseRealTime();

// One task to a sleeping loop and the answer back: the cross-thread round trip.
void BM_CrossThreadRoundTrip(benchmark::State& state) {
  base::Thread thread("bench_worker");
  thread.Start();
  base::WaitableEvent done(base::WaitableEvent::ResetPolicy::AUTOMATIC);
  for (auto _ : state) {
    thread.task_runner()->PostTask(
        FROM_HERE, base::BindOnce([](base::WaitableEvent* done) { done->Signal(); }, &done));
    done.Wait();
  }
}
BENCHMARK(BM_CrossThreadRoundTrip)->UseRealTime();

}  // namespace

namespace {

// Baseline for the round trip: two threads handing a turn over with a mutex
// and condition variables, no task loop at all.
void BM_CondVarPingPongBaseline(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable cv;
  int turn = 0;  // 0: main may post, 1: worker's turn, -1: stop
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return turn != 0; });
      if (turn < 0)
        return;
      turn = 0;
      cv.notify_all();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> lock(mutex);
    turn = 1;
    cv.notify_all();
    cv.wait(lock, [&] { return turn == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    turn = -1;
  }
  cv.notify_all();
  worker.join();
}
BENCHMARK(BM_CondVarPingPongBaseline)->UseRealTime();

}  // namespace
