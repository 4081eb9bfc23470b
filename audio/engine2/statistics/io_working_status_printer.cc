/*
 * Logs, once per 40 s window, how much audio one IO endpoint delivered and in how many callbacks.
 * AddData feeds two atomic counters without taking a lock. Start posts the first window on the
 * calling thread's task runner, and each window's OnPrintTask swaps the counters to zero. It
 * compares the result with the previous window's totals, which ride along as bound arguments, and
 * posts the next window. A pending window is cancelled by invalidating the WeakPtrFactory in
 * print_task_, always under mutex_. The posted closure also holds the object through a
 * std::weak_ptr, so a task outliving the printer does nothing.
 */
#include "audio/engine2/statistics/io_working_status_printer.h"

#include <cstdlib>
#include <sstream>
#include <utility>

#include "platform/base/bind.h"
#include "platform/base/check.h"
#include "platform/base/location.h"
#include "tamrel_base/logger/log_print.h"
#include "tamrel_base/task_runner_holder.h"

namespace tamrel::audio {

namespace {

constexpr int kPrinterLogInfo = 0;

// |current - previous| > 10 % of previous.
bool ChangedNoticeably(int64_t current, int64_t previous) {
  // Example: previous 100, current 111 gives 110 > 100, a change; current 110 gives 100 > 100, no
  // change. From a previous 0, any non-zero value counts as a change.
  return std::llabs(current - previous) * 10 > previous;
}

}  // namespace

IoWorkingStatusPrinter::IoWorkingStatusPrinter(uint32_t io_type) : io_type_(io_type) {}

IoWorkingStatusPrinter::~IoWorkingStatusPrinter() = default;

std::string IoWorkingStatusPrinter::IOTypeToString(uint32_t io_type) {
  switch (io_type) {
    case kCapture:
      return "kCapture";
    case kPlayout:
      return "kPlayout";
    case kPublish:
      return "kPublish";
    case kLoopback:
      return "kLoopback";
    default:
      return "IOType::UN_DEF(" + std::to_string(io_type) + ")";
  }
}

void IoWorkingStatusPrinter::Start() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_.load(std::memory_order_relaxed))
      return;
    started_.store(true, std::memory_order_release);
    // A window that is still pending keeps its counters and stays the only one posted.
    if (print_task_)
      return;
    produced_ms_.store(0, std::memory_order_relaxed);
    callback_count_.store(0, std::memory_order_relaxed);
    device_.reset();
    // Forcing device_changed_ makes the first window print even when its totals match the zeros it
    // is compared with.
    device_changed_ = true;
    window_start_ = base::TimeTicks::Now();
    ScheduleLocked(0, 0);
  }
  LogPrintOnChange(kPrinterLogInfo, __FILE__, __LINE__, "Start %s io working status printer.",
                   IOTypeToString(io_type_).c_str());
}

void IoWorkingStatusPrinter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_.load(std::memory_order_relaxed))
      return;
    started_.store(false, std::memory_order_release);
    // Invalidating under mutex_ means a task already queued sees the cancelation when it takes the
    // same lock.
    CancelLocked();
    produced_ms_.store(0, std::memory_order_relaxed);
    callback_count_.store(0, std::memory_order_relaxed);
    device_.reset();
    device_changed_ = true;
  }
  LogPrintOnChange(kPrinterLogInfo, __FILE__, __LINE__, "Stop %s io working status printer.",
                   IOTypeToString(io_type_).c_str());
}

void IoWorkingStatusPrinter::AddData(int32_t ms) {
  if (!started_.load(std::memory_order_acquire))
    return;
  callback_count_.fetch_add(1, std::memory_order_relaxed);
  produced_ms_.fetch_add(ms, std::memory_order_relaxed);
}

void IoWorkingStatusPrinter::SetDevice(const AudioIODeviceInfo& device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = device;
  device_changed_ = true;
}

void IoWorkingStatusPrinter::ScheduleLocked(int32_t last_produced, int32_t last_count) {
  // Each window gets a fresh factory, and the assignment destroys the previous one, so only the
  // newest window's WeakPtr can be valid.
  print_task_ = std::make_unique<base::WeakPtrFactory<IoWorkingStatusPrinter>>(this);
  // Without a task runner, the factory exists but nothing is posted, so no window ever ends.
  if (!HasCurrentThreadTaskRunner())
    return;
  std::weak_ptr<IoWorkingStatusPrinter> weak_self = weak_from_this();
  CHECK(!weak_self.expired());
  base::WeakPtr<IoWorkingStatusPrinter> task = print_task_->GetWeakPtr();
  CurrentThreadTaskRunner()->PostDelayedTask(
      FROM_HERE,
      base::BindOnce(
          [](std::weak_ptr<IoWorkingStatusPrinter> weak_self,
             base::WeakPtr<IoWorkingStatusPrinter> task, int32_t last_produced,
             int32_t last_count) {
            // The std::weak_ptr keeps the printer alive for the call or skips it once destroyed;
            // the base::WeakPtr is checked under the lock inside OnPrintTask.
            if (std::shared_ptr<IoWorkingStatusPrinter> self = weak_self.lock())
              self->OnPrintTask(task, last_produced, last_count);
          },
          std::move(weak_self), std::move(task), last_produced, last_count),
      kWindow);
}

void IoWorkingStatusPrinter::CancelLocked() {
  if (print_task_) {
    print_task_->InvalidateWeakPtrs();
    print_task_.reset();
  }
}

void IoWorkingStatusPrinter::OnPrintTask(const base::WeakPtr<IoWorkingStatusPrinter>& task,
                                         int32_t last_produced, int32_t last_count) {
  std::string line;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancelation invalidates under this lock, so the answer is exact here.
    if (!task.MaybeValid())
      return;
    // A valid task of a stopped printer ends the chain instead of posting another window.
    if (!started_.load(std::memory_order_relaxed)) {
      CancelLocked();
      return;
    }
    // The swap to zero opens the next window's counts at the same moment this one is read.
    const int32_t produced = produced_ms_.exchange(0, std::memory_order_relaxed);
    const int32_t count = callback_count_.exchange(0, std::memory_order_relaxed);
    // Example: 4000 ms over 400 callbacks gives an average of 10 ms; a window without callbacks
    // averages 0.
    const int32_t previous_average = last_count != 0 ? last_produced / last_count : 0;
    const int32_t current_average = count != 0 ? produced / count : 0;
    const base::TimeTicks now = base::TimeTicks::Now();
    // Example: last window 4000 ms in 400 callbacks, this one 3500 in 350: 500 * 10 > 4000, so a
    // line is built even though both averages are 10.
    if (ChangedNoticeably(current_average, previous_average) ||
        ChangedNoticeably(produced, last_produced) || ChangedNoticeably(count, last_count) ||
        device_changed_) {
      std::ostringstream text;
      if (device_) {
        text << AudioIOSourceTypeToString(static_cast<AudioIOSourceType>(device_->source))
             << " device name: " << device_->device.name
             << ", device id: " << device_->device.id;
      }
      // io_type_ is streamed as its number, not through IOTypeToString.
      text << " Within " << (now - window_start_).InMilliseconds() << " ms, " << io_type_
           << " produced " << produced << " ms data, callback count is " << count
           << ", average io duration is " << current_average << " ms.";
      line = text.str();
    }
    // The window restarts whether or not a line was built, so "Within" measures one window.
    window_start_ = now;
    device_changed_ = false;
    ScheduleLocked(produced, count);
  }
  // The line is logged after the lock is released, so logging does not block SetDevice or Stop.
  if (!line.empty())
    LogPrintOnChange(kPrinterLogInfo, __FILE__, __LINE__, "%s", line.c_str());
}

}  // namespace tamrel::audio
