/*
 * Tests the IO pump through a real thread started with the IO pump type. The read end of a pipe is
 * watched from the IO thread, the test thread writes to the other end, and PipeReader records what
 * arrived, how often and on which thread. Every watch and stop goes through OnIoThread, which
 * posts the call and blocks until it has run, because controllers may be used only on the loop's
 * thread.
 */
#include "platform/base/task/message_pump_epoll.h"

#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/bind.h"
#include "platform/base/synchronization/waitable_event.h"
#include "platform/base/task/current_io_thread.h"
#include "platform/base/threading/thread.h"

namespace base {
namespace {

// Reads what the pipe holds on the IO thread and reports it.
class PipeReader final : public MessagePumpEpoll::FdWatcher {
 public:
  explicit PipeReader(bool stop_after_first) : stop_after_first_(stop_after_first) {}

  void OnFileCanReadWithoutBlocking(int fd) override {
    char buffer[64];
    // At most 64 bytes per callback. A result of 0 or -1 still counts as a read but adds nothing
    // to `received`.
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    ++reads;
    if (n > 0)
      received.append(buffer, static_cast<size_t>(n));
    reader_thread = PlatformThread::CurrentId();
    // The pump's destroyed flag is what lets this reset happen inside the callback.
    if (stop_after_first_)
      controller.reset();  // destroyed inside its own callback
    done.Signal();
  }
  void OnFileCanWriteWithoutBlocking(int) override {}

  std::unique_ptr<MessagePumpEpoll::FdWatchController> controller =
      std::make_unique<MessagePumpEpoll::FdWatchController>(FROM_HERE);
  std::string received;
  int reads = 0;
  PlatformThreadId reader_thread = 0;
  // With automatic reset, each Wait consumes one Signal, so a test waits once per callback it
  // expects.
  WaitableEvent done{WaitableEvent::ResetPolicy::AUTOMATIC};

 private:
  const bool stop_after_first_;
};

class MessagePumpEpollTest : public testing::Test {
 protected:
  void SetUp() override {
    // fds_[0] is the read end that gets watched; fds_[1] is the write end that Send uses.
    ASSERT_EQ(pipe(fds_), 0);
    Thread::Options options;
    options.message_pump_type = MessagePumpType::IO;
    ASSERT_TRUE(io_thread_.StartWithOptions(std::move(options)));
  }
  void TearDown() override {
    // Stopping the IO thread first means its loop no longer runs when the descriptors close.
    io_thread_.Stop();
    close(fds_[0]);
    close(fds_[1]);
  }

  // Runs `watch` on the IO thread and waits for its result.
  bool OnIoThread(OnceCallback<bool()> watch) {
    // `result` and `done` live on this stack; the Wait below keeps them alive until the posted
    // task has signalled.
    bool result = false;
    WaitableEvent done;
    io_thread_.task_runner()->PostTask(
        FROM_HERE, BindOnce(
                       [](OnceCallback<bool()> watch, bool* result, WaitableEvent* done) {
                         *result = std::move(watch).Run();
                         done->Signal();
                       },
                       std::move(watch), &result, &done));
    done.Wait();
    return result;
  }

  bool Watch(PipeReader* reader, bool persistent) {
    return OnIoThread(BindOnce(
        [](int fd, bool persistent, PipeReader* reader) {
          return CurrentIOThread::WatchFileDescriptor(fd, persistent, MessagePumpEpoll::WATCH_READ,
                                                      reader->controller.get(), reader);
        },
        fds_[0], persistent, reader));
  }

  // Controllers are stopped on the thread whose pump they use.
  void StopWatching(PipeReader* reader) {
    OnIoThread(BindOnce(
        [](PipeReader* r) { return r->controller->StopWatchingFileDescriptor(); }, reader));
  }

  void Send(const std::string& text) {
    ASSERT_EQ(write(fds_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  int fds_[2];
  Thread io_thread_{"io_worker"};
};

TEST_F(MessagePumpEpollTest, WatcherRunsOnTheIoThreadForEveryArrival) {
  PipeReader reader(false);
  ASSERT_TRUE(Watch(&reader, true));
  Send("ping");
  // Waiting here means "pong" is written only after "ping" was read, so each arrival gets its own
  // callback.
  reader.done.Wait();
  Send("pong");
  reader.done.Wait();
  EXPECT_EQ(reader.received, "pingpong");
  EXPECT_EQ(reader.reader_thread, io_thread_.GetThreadId());
  // Stopped on the IO thread before `reader` and its controller go out of scope on this thread.
  StopWatching(&reader);
}

TEST_F(MessagePumpEpollTest, WatcherMayDestroyItsControllerInItsCallback) {
  PipeReader reader(true);
  ASSERT_TRUE(Watch(&reader, true));
  Send("once");
  reader.done.Wait();
  Send("again");  // nobody watches any more
  // This round trip through the IO thread's task queue comes before the read count is checked.
  EXPECT_TRUE(OnIoThread(BindOnce([] { return true; })));
  EXPECT_EQ(reader.reads, 1);
  EXPECT_EQ(reader.received, "once");
}

TEST_F(MessagePumpEpollTest, OneShotWatchEndsAfterItsFirstCallback) {
  PipeReader reader(false);
  ASSERT_TRUE(Watch(&reader, false));
  Send("a");
  reader.done.Wait();
  Send("b");
  EXPECT_TRUE(OnIoThread(BindOnce([] { return true; })));
  // The one-shot watch ended before its callback ran, so the reader's controller no longer holds
  // fds_[0] and `first` can take it.
  EXPECT_EQ(reader.reads, 1);
  // A second controller may not take a descriptor that is still watched.
  PipeReader first(false);
  PipeReader second(false);
  EXPECT_TRUE(Watch(&first, true));
  EXPECT_FALSE(Watch(&second, true));
  StopWatching(&first);
}

}  // namespace
}  // namespace base
