// Turns the samples of one burst of NTP requests into a verdict: a trimmed
// mean offset, two reliability flags and a result code. Pure computation; any
// thread.
#ifndef TAMREL_BASE_NTP_NTP_SAMPLE_EVALUATION_H_
#define TAMREL_BASE_NTP_NTP_SAMPLE_EVALUATION_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "tamrel_base/ntp/ntp_time_domain_info.h"

namespace tamrel {

inline constexpr int64_t kNtpNoOffset = std::numeric_limits<int64_t>::max();

inline constexpr int32_t kNtpVerdictSuccess = 0;
inline constexpr int32_t kNtpVerdictInaccurate = 1;
inline constexpr int32_t kNtpVerdictFailed = -1;

struct NtpVerdict {
  int64_t offset = kNtpNoOffset;  // µs
  int32_t result = kNtpVerdictFailed;
  bool rtt_reliable = false;
  bool offset_reliable = false;
  size_t sample_count = 0;  // left after trimming
};

// The mean offset of `samples` (not empty); the flags say whether the delays'
// spread and the offsets' largest deviation stay within their limits.
int64_t NtpSampleStats(std::span<const NtpSample> samples, bool* rtt_reliable,
                       bool* offset_reliable);

// Fewer than 3 samples fail; otherwise the quarter of smallest and of largest
// offsets is dropped (from 4 samples on) and the rest judged. Writes the
// verdict, clears `samples` and returns the result.
int32_t EvaluateSamples(std::vector<NtpSample>* samples, NtpVerdict* verdict);

}  // namespace tamrel

#endif  // TAMREL_BASE_NTP_NTP_SAMPLE_EVALUATION_H_
