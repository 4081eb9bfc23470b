/*
 * Implements the clocks and calendar conversions declared in time.h, along with the test hooks of
 * time_override.h. Time::Now and TimeTicks::Now call through atomic function pointers; these
 * default to clock_gettime readers and are swapped by ScopedTimeClockOverrides, while
 * ScopedWaitOverrides installs a sleep function. Waits measured on an overridden clock register
 * their mutex and condition variable in one process-wide list, so NotifyClockMoved can wake each
 * one, and WaitForClockWaiters lets a test block until enough waits are registered. Explode and
 * FromExploded convert microseconds since 1601 to and from calendar fields through the C library.
 */
#include "platform/base/time/time.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <utility>
#include <vector>

#include "platform/base/time/time_override.h"

namespace base {

namespace {

// Loaded with relaxed order on every Now(), so an override must be in place before reader threads
// start.
std::atomic<subtle::TimeNowFunction> g_time_now{&subtle::TimeNowIgnoringOverride};
std::atomic<subtle::TimeTicksNowFunction> g_time_ticks_now{
    &subtle::TimeTicksNowIgnoringOverride};
std::atomic<subtle::SleepFunction> g_sleep{nullptr};

// The waits blocked on the overridden clock. Never destroyed: SDK threads may
// wait while the process exits.
struct ClockWaiters {
  std::mutex mutex;
  // Notified whenever a wait registers, so WaitForClockWaiters can recount.
  std::condition_variable changed;
  std::vector<std::pair<std::mutex*, std::condition_variable*>> waits;
};

ClockWaiters& Waiters() {
  // Allocated once and never deleted, so no destructor runs at exit.
  static ClockWaiters* const waiters = new ClockWaiters;
  return *waiters;
}

// Division rounding toward negative infinity. FloorDiv(-1500000, 1000000) gives -2 where a/b gives
// -1, so a time 1.5 s before 1970 lands in second -2 with 500000 us left over.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

namespace subtle {

Time TimeNowIgnoringOverride() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return Time::FromTimeSpec(ts);
}

TimeTicks TimeTicksNowIgnoringOverride() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds scaled to microseconds; nanoseconds are truncated to whole microseconds.
  return TimeTicks::FromInternalValue(int64_t{ts.tv_sec} * kMicrosecondsPerSecond +
                                      ts.tv_nsec / 1000);
}

ScopedTimeClockOverrides::ScopedTimeClockOverrides(TimeNowFunction time_override,
                                                   TimeTicksNowFunction time_ticks_override) {
  // A null argument leaves that clock's current pointer unchanged.
  if (time_override)
    g_time_now.store(time_override);
  if (time_ticks_override)
    g_time_ticks_now.store(time_ticks_override);
}

// Restores both real readers, including one that was never overridden.
ScopedTimeClockOverrides::~ScopedTimeClockOverrides() {
  g_time_now.store(&TimeNowIgnoringOverride);
  g_time_ticks_now.store(&TimeTicksNowIgnoringOverride);
}

ScopedWaitOverrides::ScopedWaitOverrides(SleepFunction sleep) {
  g_sleep.store(sleep);
}

ScopedWaitOverrides::~ScopedWaitOverrides() {
  // The sleep is cleared before waking registered waits, so each wait sees it gone when it wakes.
  g_sleep.store(nullptr);
  NotifyClockMoved();
}

SleepFunction GetSleepOverride() {
  return g_sleep.load();
}

ScopedClockWaiter::ScopedClockWaiter(std::mutex& mutex, std::condition_variable& cv)
    : mutex_(mutex), cv_(cv) {
  ClockWaiters& waiters = Waiters();
  std::lock_guard<std::mutex> lock(waiters.mutex);
  waiters.waits.emplace_back(&mutex_, &cv_);
  // Wakes WaitForClockWaiters so it recounts.
  waiters.changed.notify_all();
}

ScopedClockWaiter::~ScopedClockWaiter() {
  ClockWaiters& waiters = Waiters();
  std::lock_guard<std::mutex> lock(waiters.mutex);
  // Erases the first entry matching this pair, as added by the constructor.
  waiters.waits.erase(
      std::find(waiters.waits.begin(), waiters.waits.end(), std::pair(&mutex_, &cv_)));
}

// Holds the list lock throughout, so no wait can register or leave during the wake-up pass.
void NotifyClockMoved() {
  ClockWaiters& waiters = Waiters();
  std::lock_guard<std::mutex> lock(waiters.mutex);
  for (auto [mutex, cv] : waiters.waits) {
    // Under the waiter's mutex, so a waiter between reading the clock and
    // blocking cannot miss the move.
    std::lock_guard<std::mutex> wait_lock(*mutex);
    cv->notify_all();
  }
}

bool WaitForClockWaiters(int count, TimeDelta limit) {
  ClockWaiters& waiters = Waiters();
  std::unique_lock<std::mutex> lock(waiters.mutex);
  // Real-time wait that re-checks the predicate on each registration; on timeout it returns the
  // predicate's value, false if too few waits have registered.
  return waiters.changed.wait_for(lock, std::chrono::microseconds(limit.InMicroseconds()), [&] {
    return waiters.waits.size() >= static_cast<size_t>(count);
  });
}

}  // namespace subtle

TimeTicks TimeTicks::Now() {
  return g_time_ticks_now.load(std::memory_order_relaxed)();
}

TimeTicks TimeTicks::NowIncludingSuspend() {
  const subtle::TimeTicksNowFunction now = g_time_ticks_now.load(std::memory_order_relaxed);
  // Compared by address: only the default reader falls through to CLOCK_BOOTTIME, and any override
  // answers for both clocks.
  if (now != &subtle::TimeTicksNowIgnoringOverride)
    return now();
  timespec ts;
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return TimeTicks::FromInternalValue(int64_t{ts.tv_sec} * kMicrosecondsPerSecond +
                                      ts.tv_nsec / 1000);
}

int64_t TimeTicks::NowInMilliseconds() {
  // Truncating division: an internal value of 1999 us gives 1 ms.
  return Now().ToInternalValue() / kMicrosecondsPerMillisecond;
}

Time Time::Now() {
  return g_time_now.load(std::memory_order_relaxed)();
}

Time Time::FromTimeSpec(const timespec& ts) {
  // For example, tv_sec 1 and tv_nsec 500999 give 1000500 us after the Unix epoch.
  return UnixEpoch() + TimeDelta::FromMicroseconds(int64_t{ts.tv_sec} * kMicrosecondsPerSecond +
                                                   ts.tv_nsec / 1000);
}

void Time::Explode(bool is_local, Exploded* exploded, long* utc_offset_seconds) const {
  // Moves from the 1601 epoch to the Unix epoch before splitting into seconds.
  const int64_t unix_us = us_ - kTimeTToMicrosecondsOffset;
  const time_t seconds = static_cast<time_t>(FloorDiv(unix_us, kMicrosecondsPerSecond));
  // Always in 0..999999, because the seconds above were floored.
  const int64_t us_in_second = unix_us - int64_t{seconds} * kMicrosecondsPerSecond;
  tm fields{};
  if (is_local)
    localtime_r(&seconds, &fields);
  else
    gmtime_r(&seconds, &fields);
  // struct tm counts years from 1900 and months from 0.
  exploded->year = fields.tm_year + 1900;
  exploded->month = fields.tm_mon + 1;
  exploded->day_of_week = fields.tm_wday;
  exploded->day_of_month = fields.tm_mday;
  exploded->hour = fields.tm_hour;
  exploded->minute = fields.tm_min;
  exploded->second = fields.tm_sec;
  exploded->millisecond = static_cast<int>(us_in_second / kMicrosecondsPerMillisecond);
  // tm_gmtoff is the zone's offset in seconds east of UTC.
  if (utc_offset_seconds)
    *utc_offset_seconds = fields.tm_gmtoff;
}

long Time::UtcOffsetSeconds() const {
  Exploded ignored;
  long offset = 0;
  Explode(true, &ignored, &offset);
  return offset;
}

bool Time::FromExploded(bool is_local, const Exploded& e, Time* time) {
  // A range check only: second 60 allows a leap second, and day 31 in a shorter month is caught
  // after normalisation.
  const bool valid = e.month >= 1 && e.month <= 12 && e.day_of_month >= 1 &&
                     e.day_of_month <= 31 && e.hour >= 0 && e.hour <= 23 && e.minute >= 0 &&
                     e.minute <= 59 && e.second >= 0 && e.second <= 60 &&
                     e.millisecond >= 0 && e.millisecond <= 999;
  if (!valid) {
    *time = Time();
    return false;
  }
  tm fields{};
  fields.tm_year = e.year - 1900;
  fields.tm_mon = e.month - 1;
  fields.tm_mday = e.day_of_month;
  fields.tm_hour = e.hour;
  fields.tm_min = e.minute;
  fields.tm_sec = e.second;
  // -1 lets mktime decide whether daylight saving applies.
  fields.tm_isdst = -1;
  // mktime reads the fields as local time and timegm as UTC; both normalise the fields in place,
  // which the check below reads.
  const time_t seconds = is_local ? mktime(&fields) : timegm(&fields);
  // A day that doesn't exist (31 February) normalises into another month.
  if (fields.tm_mday != e.day_of_month || fields.tm_mon != e.month - 1) {
    *time = Time();
    return false;
  }
  *time = FromTimeT(seconds) + TimeDelta::FromMilliseconds(e.millisecond);
  return true;
}

std::ostream& operator<<(std::ostream& os, TimeDelta delta) {
  // For example, 1500 ms prints as "1.5 s".
  return os << delta.InSecondsF() << " s";
}

std::ostream& operator<<(std::ostream& os, TimeTicks ticks) {
  return os << ticks.ToInternalValue() << " bogo-microseconds";
}

}  // namespace base
