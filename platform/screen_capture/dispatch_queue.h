// A named serial queue on one thread of its own (the thread carries the
// first 15 bytes of the name, as the system allows). Tasks run in order; the
// queue may be released on any thread, its own included: a release on its own
// thread lets the thread finish the task in hand and end by itself, others
// wait until the tasks posted before have run.
#ifndef PLATFORM_SCREEN_CAPTURE_DISPATCH_QUEUE_H_
#define PLATFORM_SCREEN_CAPTURE_DISPATCH_QUEUE_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace screen_capture {

class DispatchQueue {
 public:
  static std::shared_ptr<DispatchQueue> Create(const std::string& label);
  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  const std::string& label() const { return label_; }
  void Async(std::function<void()> task);
  // True on the queue's thread.
  bool IsCurrent() const;
  // The label of the queue whose task runs on this thread; empty elsewhere.
  static std::string CurrentLabel();

 private:
  struct Loop;
  explicit DispatchQueue(std::string label);

  const std::string label_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace screen_capture

#endif  // PLATFORM_SCREEN_CAPTURE_DISPATCH_QUEUE_H_
