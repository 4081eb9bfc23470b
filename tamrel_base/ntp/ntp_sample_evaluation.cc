/*
 * Sorts a burst's samples by offset, trims a quarter from each end from four samples on, and
 * averages the rest. The spread of round-trip delays and the largest offset deviation then decide
 * between success and inaccurate. Every unreliable result logs its figures.
 */
#include "tamrel_base/ntp/ntp_sample_evaluation.h"

#include <algorithm>
#include <cmath>

#include "tamrel_base/logger/log_message.h"
#include "tamrel_base/logger/log_print.h"

namespace tamrel {

namespace {

constexpr size_t kMinSamples = 3;
constexpr int64_t kMaxOffsetDeviationUs = 30000;

// The largest spread of round-trip delays still reliable, by mean delay.
double DelaySpreadLimitMs(double mean_delay_ms) {
  if (mean_delay_ms < 100.0)
    return 15.0;
  if (mean_delay_ms < 200.0)
    return 20.0;
  return 30.0;
}

}  // namespace

int64_t NtpSampleStats(std::span<const NtpSample> samples, bool* rtt_reliable,
                       bool* offset_reliable) {
  // `samples` must not be empty, since n is a divisor.
  const auto n = static_cast<int64_t>(samples.size());
  int64_t offset_sum = 0;
  double delay_sum_ms = 0.0;
  for (const NtpSample& sample : samples) {
    offset_sum += sample.offset_us;
    delay_sum_ms += static_cast<double>(sample.delay_us) / 1000.0;
  }
  // Integer division truncates toward zero: -4 / 3 gives -1.
  const int64_t mean_offset = offset_sum / n;
  const double mean_delay_ms = delay_sum_ms / static_cast<double>(n);

  int64_t max_deviation = 0;
  double squares = 0.0;
  for (const NtpSample& sample : samples) {
    max_deviation = std::max(max_deviation, std::abs(sample.offset_us - mean_offset));
    const double difference = static_cast<double>(sample.delay_us) / 1000.0 - mean_delay_ms;
    squares += difference * difference;
  }
  // Population standard deviation, divided by n.
  const double delay_spread_ms = std::sqrt(squares / static_cast<double>(n));

  *rtt_reliable = delay_spread_ms < DelaySpreadLimitMs(mean_delay_ms);
  *offset_reliable = max_deviation < kMaxOffsetDeviationUs;
  // Both limits are strict: a deviation of exactly 30000 µs already counts as unreliable, and the
  // figures are then logged.
  if (!*rtt_reliable || !*offset_reliable) {
    LogPrintOnChange(LOG_INFO, __FILE__, __LINE__,
                     "Not reliable rtt stdev:%f, avg:%f, offset max_dev:%lld, avg:%lld",
                     delay_spread_ms, mean_delay_ms, static_cast<long long>(max_deviation),
                     static_cast<long long>(mean_offset));
  }
  return mean_offset;
}

int32_t EvaluateSamples(std::vector<NtpSample>* samples, NtpVerdict* verdict) {
  verdict->offset = kNtpNoOffset;
  if (samples->size() < kMinSamples) {
    verdict->result = kNtpVerdictFailed;
  } else {
    std::sort(samples->begin(), samples->end(),
              [](const NtpSample& a, const NtpSample& b) { return a.offset_us < b.offset_us; });
    // Trims n / 4 from each end: 8 samples keep 4, 5 keep 3, and 3 keep all.
    const size_t trim = samples->size() >= 4 ? samples->size() / 4 : 0;
    const std::span<const NtpSample> kept(samples->data() + trim, samples->size() - 2 * trim);
    verdict->offset = NtpSampleStats(kept, &verdict->rtt_reliable, &verdict->offset_reliable);
    verdict->sample_count = kept.size();
    // A mean equal to the no-offset sentinel fails as well.
    if (verdict->offset == kNtpNoOffset)
      verdict->result = kNtpVerdictFailed;
    else if (!verdict->rtt_reliable || !verdict->offset_reliable)
      verdict->result = kNtpVerdictInaccurate;
    else
      verdict->result = kNtpVerdictSuccess;
  }
  // Cleared on every path, the failing one included.
  samples->clear();
  return verdict->result;
}

}  // namespace tamrel
