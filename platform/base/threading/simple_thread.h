// A joinable named thread that runs one virtual Run.
//
// Start creates the thread and returns once it runs; Join waits for it to end.
// A thread runs once: it cannot be started again after Start, successful or
// not. Call Start, Join and the destructor from one owning thread, never from
// the thread itself; a started thread must be joined before destruction.
#ifndef PLATFORM_BASE_THREADING_SIMPLE_THREAD_H_
#define PLATFORM_BASE_THREADING_SIMPLE_THREAD_H_

#include <pthread.h>

#include <cstddef>
#include <string>

namespace base {

class SimpleThread {
 public:
  struct Options {
    size_t stack_size = 0;  // the system default
  };

  explicit SimpleThread(const std::string& name);
  SimpleThread(const std::string& name, const Options& options);
  virtual ~SimpleThread();
  SimpleThread(const SimpleThread&) = delete;
  SimpleThread& operator=(const SimpleThread&) = delete;

  // False when the system cannot create the thread; Run is then never called.
  bool Start();
  // Ends the process when the system cannot join the thread.
  void Join();

  bool HasBeenStarted() const { return started_; }
  bool HasBeenJoined() const { return joined_; }
  const std::string& name() const { return name_; }

 protected:
  // The thread's body.
  virtual void Run() = 0;
  // On the owner, before the thread is created.
  virtual void BeforeStart() {}
  // On the thread, before Run.
  virtual void BeforeRun() {}
  // On the owner, before it waits for the thread.
  virtual void BeforeJoin() {}

 private:
  void ThreadMain();

  const std::string name_;
  const Options options_;
  pthread_t handle_{};
  bool started_ = false;
  bool joined_ = false;
};

}  // namespace base

#endif  // PLATFORM_BASE_THREADING_SIMPLE_THREAD_H_
