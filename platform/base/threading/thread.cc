/*
 * Runs a SequenceManager loop on a platform thread. StartWithOptions picks a delegate, which by
 * default creates an unbound manager with one queue, and takes its task runner before creating the
 * thread. ThreadMain then tags, names and prioritizes the thread, binds the manager, publishes the
 * id through id_event_, and runs Init, the loop and CleanUp. Stop posts a quit task and joins when
 * the thread is joinable.
 */
#include "platform/base/threading/thread.h"

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "platform/base/task/sequence_manager/sequence_manager.h"

namespace base {

namespace {

// The loop every thread runs unless its options name another.
class DefaultThreadDelegate final : public Thread::Delegate {
 public:
  explicit DefaultThreadDelegate(MessagePumpType type)
      : manager_(sequence_manager::SequenceManager::CreateUnbound(type)),
        queue_(manager_->CreateTaskQueue("default_tq")) {}

  scoped_refptr<SingleThreadTaskRunner> GetDefaultTaskRunner() override {
    return queue_->task_runner();
  }
  void BindToCurrentThread(TimerSlack) override { manager_->BindToCurrentThread(); }

 private:
  std::unique_ptr<sequence_manager::SequenceManager> manager_;
  scoped_refptr<sequence_manager::TaskQueue> queue_;
};

}  // namespace

Thread::Thread(const std::string& name, int biz_id) : name_(name), biz_id_(biz_id) {}

Thread::~Thread() {
  Stop();
}

bool Thread::StartWithOptions(Options options) {
  CHECK(!started_);
  delegate_ = options.delegate ? std::move(options.delegate)
                               : std::make_unique<DefaultThreadDelegate>(options.message_pump_type);
  task_runner_ = delegate_->GetDefaultTaskRunner();
  timer_slack_ = options.timer_slack;
  priority_ = options.priority;
  joinable_ = options.joinable;
  // Reset so that after a restart GetThreadId waits for the new thread's id rather than the old
  // one.
  id_event_.Reset();
  started_ = PlatformThread::Create(options.stack_size,
                                    BindOnce(&Thread::ThreadMain, Unretained(this)), &handle_);
  if (!started_)
    id_event_.Signal();  // GetThreadId must not wait for a thread that never runs
  if (started_ && !joinable_)
    pthread_detach(handle_);
  return started_;
}

bool Thread::StartAndWaitForTesting() {
  if (!Start())
    return false;
  // Blocks until ThreadMain has bound the manager and set running_.
  GetThreadId();
  return true;
}

PlatformThreadId Thread::GetThreadId() {
  id_event_.Wait();
  return id_;
}

void Thread::ThreadMain() {
  SetCurrentThreadBizId(biz_id_);
  PlatformThread::SetName(name_);
  // Refused real-time scheduling leaves the thread at normal priority.
  PlatformThread::SetCurrentThreadPriority(priority_);
  delegate_->BindToCurrentThread(timer_slack_);
  auto* manager = sequence_manager::SequenceManager::GetCurrent();
  // The Delegate contract requires binding to leave a manager current on this thread.
  CHECK(manager);
  id_ = PlatformThread::CurrentId();
  // Set before id_event_ is signalled, so IsRunning is true once GetThreadId returns.
  running_.store(true);
  id_event_.Signal();

  Init();
  manager->Run();
  CleanUp();

  running_.store(false);
  // Destroys unrun tasks here, on the thread their closures belong to.
  delegate_.reset();
}

void Thread::StopSoon() {
  if (!task_runner_)
    return;
  // Posted as an ordinary task, so the quit runs after every task already queued, on the loop
  // thread where GetCurrent finds its manager.
  task_runner_->PostTask(FROM_HERE, BindOnce([] {
                           sequence_manager::SequenceManager::GetCurrent()->Quit();
                         }));
}

void Thread::Stop() {
  if (!started_) {
    delegate_.reset();  // a failed start: drop the queued closures
    return;
  }
  // Stopping from the loop thread would make it join itself.
  CHECK(!task_runner_->RunsTasksInCurrentSequence());
  StopSoon();
  if (joinable_)
    PlatformThread::Join(handle_);
  // Cleared so a later Stop or the destructor does not join again, and Start may be called anew.
  started_ = false;
}

}  // namespace base
