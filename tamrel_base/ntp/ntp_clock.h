// The clocks of the NTP client and the conversion between NTP timestamps and
// wall times in microseconds since 1601-01-01 00:00:00 UTC (base::Time's
// internal value). Any thread.
#ifndef TAMREL_BASE_NTP_NTP_CLOCK_H_
#define TAMREL_BASE_NTP_NTP_CLOCK_H_

#include <cstdint>

namespace tamrel {

inline constexpr int64_t kNtpSecondsFrom1601To1900 = 9435484800;
inline constexpr uint32_t kNtpSecondsFrom1900To1970 = 2208988800u;
inline constexpr int64_t kMicrosFrom1601To1970 = 11644473600000000;

// Seconds since 1900 (modulo 2^32) and the fraction in units of 2^-32 s.
struct NtpTimestamp {
  uint32_t seconds = 0;
  uint32_t fraction = 0;

  bool operator==(const NtpTimestamp&) const = default;
};

// Microseconds of a monotonic clock that keeps counting while the system
// sleeps.
int64_t GetMonotonicMicros();
// Wall time now minus GetMonotonicMicros: add the monotonic time to get a
// wall-time estimate that later changes of the system clock don't disturb.
int64_t GetWallClockBaseMicros();

// Seconds wrap every 2^32 s (era 0 ends in 2036).
NtpTimestamp ToNtpTimestamp(int64_t wall_us);
// 0 for the zero timestamp and for times before 1970. Seconds with the top bit
// clear count from 2036 (era 1), so the conversion holds until 2104.
int64_t FromNtpTimestamp(NtpTimestamp timestamp);

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_CLOCK_H_
