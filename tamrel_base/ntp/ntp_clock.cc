/*
 * Reads a monotonic clock that keeps counting through suspend and derives the wall-clock base from
 * it. It also converts microseconds since 1601 to and from NTP timestamps, carrying times after
 * the era 0 wrap in era 1.
 */
#include "tamrel_base/ntp/ntp_clock.h"

#include "platform/base/time/time.h"

namespace tamrel {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
// Converts milliseconds to units of 2^-32 s.
constexpr double kFractionUnitsPerMilli = 4294967.296;  // 2^32 / 1000
// Seconds below this are read as era 1.
constexpr uint32_t kEraPivot = 0x80000000u;
constexpr int64_t kEraSeconds = int64_t{1} << 32;

}  // namespace

int64_t GetMonotonicMicros() {
  return base::TimeTicks::NowIncludingSuspend().ToInternalValue();
}

int64_t GetWallClockBaseMicros() {
  return base::Time::Now().ToInternalValue() - GetMonotonicMicros();
}

NtpTimestamp ToNtpTimestamp(int64_t wall_us) {
  const int64_t seconds = wall_us / kMicrosPerSecond - kNtpSecondsFrom1601To1900;
  const int64_t remainder =
      wall_us - kNtpSecondsFrom1601To1900 * kMicrosPerSecond - seconds * kMicrosPerSecond;
  NtpTimestamp timestamp;
  // The cast keeps seconds modulo 2^32, so era 1 times get small values.
  timestamp.seconds = static_cast<uint32_t>(seconds);
  timestamp.fraction = static_cast<uint32_t>(
      static_cast<uint64_t>(static_cast<double>(remainder) / 1000.0 * kFractionUnitsPerMilli));
  return timestamp;
}

int64_t FromNtpTimestamp(NtpTimestamp timestamp) {
  // RFC 5905 reads an all-zero timestamp as "unknown".
  if (timestamp.seconds == 0 && timestamp.fraction == 0)
    return 0;
  // Seconds with the top bit clear gain one era; those with it set but below the 1970 mark give 0.
  int64_t seconds = timestamp.seconds;
  if (timestamp.seconds < kEraPivot)
    seconds += kEraSeconds;  // RFC 4330 section 3: after 2036-02-07
  else if (timestamp.seconds < kNtpSecondsFrom1900To1970)
    return 0;
  // The whole microseconds stay integers: as a double they would round to
  // even values.
  return seconds * kMicrosPerSecond + kNtpSecondsFrom1601To1900 * kMicrosPerSecond +
         static_cast<int64_t>(timestamp.fraction / kFractionUnitsPerMilli * 1000.0);
}

}  // namespace tamrel
