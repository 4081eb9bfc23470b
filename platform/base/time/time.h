// TimeDelta, TimeTicks (monotonic) and Time (wall clock, microseconds since
// 1601-01-01 00:00 UTC). Both clocks can be overridden for tests
// (time_override.h); every reader in the library goes through Now().
#ifndef PLATFORM_BASE_TIME_TIME_H_
#define PLATFORM_BASE_TIME_TIME_H_

#include <compare>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <limits>

namespace base {

inline constexpr int64_t kMicrosecondsPerMillisecond = 1000;
inline constexpr int64_t kMicrosecondsPerSecond = 1000 * 1000;
inline constexpr int64_t kMillisecondsPerSecond = 1000;
// From 1601-01-01 to 1970-01-01.
inline constexpr int64_t kTimeTToMicrosecondsOffset = INT64_C(11644473600000000);

class TimeDelta {
 public:
  constexpr TimeDelta() = default;

  static constexpr TimeDelta FromMicroseconds(int64_t us) { return TimeDelta(us); }
  static constexpr TimeDelta FromMilliseconds(int64_t ms) {
    return TimeDelta(ms * kMicrosecondsPerMillisecond);
  }
  static constexpr TimeDelta FromSeconds(int64_t s) { return TimeDelta(s * kMicrosecondsPerSecond); }
  static constexpr TimeDelta FromMinutes(int64_t m) { return FromSeconds(m * 60); }
  static constexpr TimeDelta FromHours(int64_t h) { return FromSeconds(h * 3600); }
  static constexpr TimeDelta FromDays(int64_t d) { return FromSeconds(d * 86400); }
  static constexpr TimeDelta FromSecondsD(double s) {
    return TimeDelta(static_cast<int64_t>(s * kMicrosecondsPerSecond));
  }
  static constexpr TimeDelta FromMillisecondsD(double ms) {
    return TimeDelta(static_cast<int64_t>(ms * kMicrosecondsPerMillisecond));
  }
  static constexpr TimeDelta Max() { return TimeDelta(std::numeric_limits<int64_t>::max()); }

  constexpr int64_t InMicroseconds() const { return delta_; }
  // Truncated toward zero.
  constexpr int64_t InMilliseconds() const { return delta_ / kMicrosecondsPerMillisecond; }
  constexpr int64_t InSeconds() const { return delta_ / kMicrosecondsPerSecond; }
  constexpr double InMillisecondsF() const {
    return static_cast<double>(delta_) / kMicrosecondsPerMillisecond;
  }
  constexpr double InSecondsF() const {
    return static_cast<double>(delta_) / kMicrosecondsPerSecond;
  }
  constexpr bool is_zero() const { return delta_ == 0; }
  constexpr bool is_positive() const { return delta_ > 0; }
  constexpr bool is_negative() const { return delta_ < 0; }
  constexpr bool is_max() const { return *this == Max(); }

  constexpr TimeDelta operator+(TimeDelta o) const { return TimeDelta(delta_ + o.delta_); }
  constexpr TimeDelta operator-(TimeDelta o) const { return TimeDelta(delta_ - o.delta_); }
  constexpr TimeDelta operator-() const { return TimeDelta(-delta_); }
  constexpr TimeDelta operator*(int64_t k) const { return TimeDelta(delta_ * k); }
  constexpr TimeDelta operator/(int64_t k) const { return TimeDelta(delta_ / k); }
  constexpr TimeDelta& operator+=(TimeDelta o) { return *this = *this + o; }
  constexpr TimeDelta& operator-=(TimeDelta o) { return *this = *this - o; }
  constexpr auto operator<=>(const TimeDelta&) const = default;

 private:
  constexpr explicit TimeDelta(int64_t us) : delta_(us) {}
  int64_t delta_ = 0;
};

// Shared arithmetic of the two time points; `Derived` is the point type.
template <typename Derived>
class TimeBase {
 public:
  constexpr bool is_null() const { return us_ == 0; }
  constexpr int64_t ToInternalValue() const { return us_; }
  static constexpr Derived FromInternalValue(int64_t us) { return Derived(us); }
  static constexpr Derived Max() { return Derived(std::numeric_limits<int64_t>::max()); }
  constexpr bool is_max() const { return us_ == std::numeric_limits<int64_t>::max(); }

  constexpr TimeDelta operator-(Derived o) const { return TimeDelta::FromMicroseconds(us_ - o.us_); }
  constexpr Derived operator+(TimeDelta d) const { return Derived(us_ + d.InMicroseconds()); }
  constexpr Derived operator-(TimeDelta d) const { return Derived(us_ - d.InMicroseconds()); }
  constexpr Derived& operator+=(TimeDelta d) { return self() = self() + d; }
  constexpr Derived& operator-=(TimeDelta d) { return self() = self() - d; }
  constexpr auto operator<=>(const TimeBase&) const = default;

 protected:
  constexpr explicit TimeBase(int64_t us) : us_(us) {}
  int64_t us_;

 private:
  constexpr Derived& self() { return static_cast<Derived&>(*this); }
};

// Monotonic time; never goes back, unrelated to the calendar.
class TimeTicks : public TimeBase<TimeTicks> {
 public:
  constexpr TimeTicks() : TimeBase(0) {}
  static TimeTicks Now();
  // Now() in microseconds divided by 1000, truncated toward zero.
  static int64_t NowInMilliseconds();
  // A monotonic clock that keeps counting while the system is suspended
  // (CLOCK_BOOTTIME). An override of Now() stands in for it too, so one
  // virtual clock moves both.
  static TimeTicks NowIncludingSuspend();
  constexpr TimeDelta since_origin() const { return TimeDelta::FromMicroseconds(us_); }

 private:
  friend class TimeBase<TimeTicks>;
  constexpr explicit TimeTicks(int64_t us) : TimeBase(us) {}
};

class Time : public TimeBase<Time> {
 public:
  // Calendar fields; month 1-12, day_of_week 0 (Sunday)-6.
  struct Exploded {
    int year;
    int month;
    int day_of_week;
    int day_of_month;
    int hour;
    int minute;
    int second;
    int millisecond;
  };

  constexpr Time() : TimeBase(0) {}
  static Time Now();
  static constexpr Time UnixEpoch() { return Time(kTimeTToMicrosecondsOffset); }
  static Time FromTimeT(time_t t) { return UnixEpoch() + TimeDelta::FromSeconds(t); }
  time_t ToTimeT() const { return (*this - UnixEpoch()).InSeconds(); }
  // Milliseconds since 1970 (the "Java time" of the Chromium kit).
  static Time FromJavaTime(int64_t ms) { return UnixEpoch() + TimeDelta::FromMilliseconds(ms); }
  int64_t ToJavaTime() const { return (*this - UnixEpoch()).InMilliseconds(); }
  static Time FromTimeSpec(const timespec& ts);
  constexpr TimeDelta ToDeltaSinceWindowsEpoch() const { return TimeDelta::FromMicroseconds(us_); }

  // Fields in the local zone or in UTC. Times before 1970 floor correctly.
  // `utc_offset_seconds`, when given, receives the zone's offset at this time.
  void LocalExplode(Exploded* exploded, long* utc_offset_seconds = nullptr) const {
    Explode(true, exploded, utc_offset_seconds);
  }
  void UTCExplode(Exploded* exploded) const { Explode(false, exploded, nullptr); }
  // Local zone offset from UTC at this time, in seconds (east positive).
  long UtcOffsetSeconds() const;
  // False when a field is out of range.
  static bool FromUTCExploded(const Exploded& exploded, Time* time) {
    return FromExploded(false, exploded, time);
  }
  static bool FromLocalExploded(const Exploded& exploded, Time* time) {
    return FromExploded(true, exploded, time);
  }

 private:
  friend class TimeBase<Time>;
  constexpr explicit Time(int64_t us) : TimeBase(us) {}
  void Explode(bool is_local, Exploded* exploded, long* utc_offset_seconds) const;
  static bool FromExploded(bool is_local, const Exploded& exploded, Time* time);
};

std::ostream& operator<<(std::ostream& os, TimeDelta delta);
std::ostream& operator<<(std::ostream& os, TimeTicks ticks);

}  // namespace base

#endif  // PLATFORM_BASE_TIME_TIME_H_
