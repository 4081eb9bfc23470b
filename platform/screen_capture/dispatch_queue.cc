/*
 * Gives each queue a thread of its own that runs the Loop it shares with the queue. Async appends
 * tasks under the loop's mutex and wakes the thread; the thread takes them one at a time and runs
 * them outside the lock. The destructor sets quit and wakes the thread. The thread still runs
 * every queued task and returns only once the queue is empty.
 */
#include "platform/screen_capture/dispatch_queue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace screen_capture {

namespace {

// Points at the label of the loop running on this thread. The thread shares ownership of that
// loop, so the pointer stays valid while the thread runs.
thread_local const std::string* current_label = nullptr;

}  // namespace

// Shared with the thread, so that it outlives a queue released on it.
struct DispatchQueue::Loop {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;  // under mutex
  bool quit = false;                        // under mutex
  std::string label;

  void Run() {
    current_label = &label;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [this] { return quit || !tasks.empty(); });
        // Reached only with quit set, since the wait otherwise returns only when there is a task;
        // tasks queued before quit still run.
        if (tasks.empty())
          return;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      // Run without the lock, so a task may post to its own queue or release it.
      task();
    }
  }
};

std::shared_ptr<DispatchQueue> DispatchQueue::Create(const std::string& label) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(label));
}

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), loop_(std::make_shared<Loop>()) {
  // The loop keeps its own copy of the label, because the queue may be destroyed while its thread
  // still runs.
  loop_->label = label_;
  std::thread thread([loop = loop_] { loop->Run(); });
  // Thread names are limited to 16 bytes including the terminator.
  pthread_setname_np(thread.native_handle(), label_.substr(0, 15).c_str());
  thread_ = std::move(thread);
}

DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    loop_->quit = true;
  }
  loop_->wake.notify_all();
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();  // the loop ends after the task in hand
  else
    thread_.join();
}

void DispatchQueue::Async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(loop_->mutex);
    // After release begins, further tasks are dropped without running.
    if (loop_->quit)
      return;
    loop_->tasks.push_back(std::move(task));
  }
  loop_->wake.notify_one();
}

bool DispatchQueue::IsCurrent() const {
  return thread_.get_id() == std::this_thread::get_id();
}

std::string DispatchQueue::CurrentLabel() {
  return current_label != nullptr ? *current_label : std::string();
}

}  // namespace screen_capture
