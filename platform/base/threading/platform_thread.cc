/*
 * Wraps pthreads. CreateThread moves the closure to the heap and hands it to ThreadBody, which
 * tags the new thread as an SDK thread with no business id before running and freeing the closure.
 * Names are kept whole in a thread_local and cut down for the OS. Sleep defers to any installed
 * override, and only real-time audio priority changes scheduling.
 */
#include "platform/base/threading/platform_thread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "platform/base/check.h"
#include "platform/base/threading/thread_biz_id.h"
#include "platform/base/time/time_override.h"

namespace base {

namespace {

constexpr size_t kMaxOsNameLength = 15;

thread_local std::string t_thread_name;

void* ThreadBody(void* arg) {
  // First of all: code the body runs may already ask whether it is on an SDK
  // thread.
  SetCurrentThreadBizId(kSdkThreadNoBizId);
  // Takes ownership, so the closure is freed when the body returns.
  std::unique_ptr<OnceClosure> body(static_cast<OnceClosure*>(arg));
  std::move(*body).Run();
  return nullptr;
}

bool CreateThread(size_t stack_size, bool joinable, OnceClosure body, pthread_t* handle) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  if (!joinable)
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Stack size 0 skips setstacksize and keeps the system default; a refused size stops creation.
  bool ok = stack_size == 0 || pthread_attr_setstacksize(&attributes, stack_size) == 0;
  pthread_t thread;
  auto* arg = new OnceClosure(std::move(body));
  ok = ok && pthread_create(&thread, &attributes, &ThreadBody, arg) == 0;
  pthread_attr_destroy(&attributes);
  // On failure no thread owns the closure, so it is freed here; on success ThreadBody frees it.
  if (!ok) {
    delete arg;
    return false;
  }
  if (handle)
    *handle = thread;
  return true;
}

}  // namespace

PlatformThreadId PlatformThread::CurrentId() {
  // static thread_local: gettid is called once per thread, and later calls return the cached id.
  static thread_local const PlatformThreadId id = static_cast<PlatformThreadId>(syscall(SYS_gettid));
  return id;
}

void PlatformThread::SetName(const std::string& name) {
  t_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, kMaxOsNameLength).c_str());
}

const std::string& PlatformThread::GetName() {
  return t_thread_name;
}

void PlatformThread::Sleep(TimeDelta duration) {
  if (const subtle::SleepFunction sleep = subtle::GetSleepOverride()) {
    sleep(duration);
    return;
  }
  // Splits the duration; for example, 1.5 s gives 1 s and (1500000 % 1000000) × 1000 = 500000000
  // ns.
  timespec request{static_cast<time_t>(duration.InSeconds()),
                   static_cast<long>((duration.InMicroseconds() % kMicrosecondsPerSecond) * 1000)};
  // When interrupted, nanosleep writes the time left into request, so the loop sleeps on for the
  // remainder.
  while (nanosleep(&request, &request) != 0) {
  }
}

bool PlatformThread::SetCurrentThreadPriority(ThreadPriority priority) {
  // Other priorities report success without touching the scheduler.
  if (priority != ThreadPriority::REALTIME_AUDIO)
    return true;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 8;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

bool PlatformThread::Create(size_t stack_size, OnceClosure body, pthread_t* handle) {
  return CreateThread(stack_size, true, std::move(body), handle);
}

bool PlatformThread::CreateNonJoinable(size_t stack_size, OnceClosure body) {
  return CreateThread(stack_size, false, std::move(body), nullptr);
}

void PlatformThread::Join(pthread_t handle) {
  // Fails only for a handle that is not a joinable thread of this process, or
  // a thread joining itself: a broken owner.
  CHECK(pthread_join(handle, nullptr) == 0);
}

}  // namespace base
