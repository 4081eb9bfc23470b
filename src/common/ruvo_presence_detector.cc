#include "src/common/ruvo_presence_detector.h"

#include <math.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_memory.h"

namespace {

// A sample of at least this opens the gate, with a mean level above 199.
constexpr float kRuvoPresenceGatePeak = 1000.0f;
// Blocks whose mean absolute level is below this are quiet.
constexpr int32_t kRuvoPresenceQuietMean = 200;
// Blocks whose largest sample is below this never count as active.
constexpr float kRuvoPresenceActivePeak = 450.0f;
// More active blocks than this in a row latch presence.
constexpr int32_t kRuvoPresenceLatchRun = 5;
// The quiet run at which the next quiet block clears the active run.
constexpr int32_t kRuvoPresenceQuietRunLimit = 2;

// Truncates toward zero into the int32 range; NaN keeps `fallback`.
int32_t RuvoPresenceTruncate(float v, int32_t fallback) {
  if (v != v)
    return fallback;
  if (v >= 2147483647.0f)
    return INT32_MAX;
  if (v <= -2147483648.0f)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Runs stop counting at the int32 limit (after years of blocks) instead of
// wrapping.
void RuvoPresenceCount(int32_t* run) {
  if (*run < INT32_MAX)
    ++*run;
}

// The gate's largest sample and truncated sum when every sample is a whole
// number and the sum stays under 2^24: each addition is then exact in
// single precision and the truncation keeps it, so the sum is the plain
// one, taken in any order. False leaves the outputs alone.
constexpr double kRuvoPresenceExactSum = 16777216.0;

inline __attribute__((always_inline)) bool PresenceWholeSum(const float* block, int n,
                                                            float* largest_out,
                                                            int32_t* sum_out) {
  float largest = 0.0f;
  double totals[4] = {0.0, 0.0, 0.0, 0.0};
  bool whole = true;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const float x = block[i + k];
      const float truncated = truncf(x);
      largest = truncated > largest ? truncated : largest;
      whole &= x == truncated;
      totals[k] += fabsf(x);
    }
  }
  for (; i < n; ++i) {
    const float x = block[i];
    const float truncated = truncf(x);
    largest = truncated > largest ? truncated : largest;
    whole &= x == truncated;
    totals[0] += fabsf(x);
  }
  // Whole numbers: every partial sum lies below the total in any order.
  const double total = (totals[0] + totals[1]) + (totals[2] + totals[3]);
  if (!whole || !(total < kRuvoPresenceExactSum))
    return false;
  *largest_out = largest;
  *sum_out = static_cast<int32_t>(total);
  return true;
}

#if defined(RUVO_CPU_AVX2_FORMS)
// Eight samples at a time. The lanes' largest values are +0 or above (a
// lane takes a value only above its own), so their maximum is the
// sample-by-sample one; NaN is not whole.
RUVO_CPU_AVX2_FORM bool PresenceWholeSumAvx2(const float* block, int n, float* largest_out,
                                             int32_t* sum_out) {
  __m256 largest8 = _mm256_setzero_ps();
  __m256 fraction = _mm256_setzero_ps();
  __m256d totals_low = _mm256_setzero_pd(), totals_high = _mm256_setzero_pd();
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 x = _mm256_loadu_ps(block + i);
    const __m256 truncated = _mm256_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // maxps(a, b) is a > b ? a : b.
    largest8 = _mm256_max_ps(truncated, largest8);
    fraction = _mm256_or_ps(fraction, _mm256_cmp_ps(x, truncated, _CMP_NEQ_UQ));
    const __m256 a = _mm256_and_ps(x, magnitude);
    totals_low = _mm256_add_pd(totals_low, _mm256_cvtps_pd(_mm256_castps256_ps128(a)));
    totals_high = _mm256_add_pd(totals_high, _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)));
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, largest8);
  float largest = 0.0f;
  for (float lane : lanes)
    largest = lane > largest ? lane : largest;
  double sums[4];
  _mm256_storeu_pd(sums, _mm256_add_pd(totals_low, totals_high));
  double total = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  bool whole = _mm256_movemask_ps(fraction) == 0;
  for (; i < n; ++i) {
    const float x = block[i];
    const float truncated = truncf(x);
    largest = truncated > largest ? truncated : largest;
    whole &= x == truncated;
    total += fabsf(x);
  }
  if (!whole || !(total < kRuvoPresenceExactSum))
    return false;
  *largest_out = largest;
  *sum_out = static_cast<int32_t>(total);
  return true;
}
#endif

bool RuvoPresenceWholeSum(const float* block, int n, float* largest_out, int32_t* sum_out) {
  return RUVO_CPU_CALL_FORM(PresenceWholeSum, block, n, largest_out, sum_out);
}

void RuvoPresenceDetectorStart(RuvoPresenceDetector* detector) {
  detector->peak_release = 0.999f;
  detector->slow_release = 0.996101f;
  detector->floor_rise = 0.999908f;
  detector->on_factor = 2.0f;
  detector->off_factor = 1.414f;
  detector->offset = 104.8544f;
  detector->peak_envelope = 0.0f;
  detector->slow_envelope = 3276.7f;
  detector->floor = 3276.7f;
  detector->block_decision = 0;
  detector->gate = 0;
  detector->latched = 0;
  detector->active_run = 0;
  detector->quiet_run = 0;
}

}  // namespace

RuvoPresenceDetector* RuvoPresenceDetector_Create(void) {
  RuvoPresenceDetector* detector =
      static_cast<RuvoPresenceDetector*>(RuvoMemory_Calloc(1, sizeof(RuvoPresenceDetector)));
  if (!detector)
    return NULL;
  RuvoPresenceDetectorStart(detector);
  return detector;
}

void RuvoPresenceDetector_Reset(RuvoPresenceDetector* detector) {
  if (detector)
    RuvoPresenceDetectorStart(detector);
}

void RuvoPresenceDetector_Free(RuvoPresenceDetector* detector) { RuvoMemory_Free(detector); }

int RuvoPresenceDetector_Process(RuvoPresenceDetector* detector, const float* block, int n) {
  if (!detector)
    return 0;
  detector->block_maximum = 0.0f;

  // The gate: the block's largest sample (truncated, at least 0) and its
  // mean absolute level, with the sum truncated after every addition.
  float largest = 0.0f;
  bool quiet = true;
  if (n > 0) {
    int32_t sum = 0;
    if (!RuvoPresenceWholeSum(block, n, &largest, &sum)) {
      for (int i = 0; i < n; ++i) {
        const float truncated = truncf(block[i]);
        largest = truncated > largest ? truncated : largest;
        sum = RuvoPresenceTruncate(static_cast<float>(sum) + fabsf(block[i]), sum);
      }
    }
    quiet = sum / n < kRuvoPresenceQuietMean;
  }
  if (!detector->gate && !(largest >= kRuvoPresenceGatePeak && !quiet))
    return 0;
  detector->gate = 1;

  const int limit = static_cast<int>(floor(2.0 * n / 3.0));
  float peak = detector->peak_envelope;
  float slow = detector->slow_envelope;
  float level_floor = detector->floor;
  int32_t state = detector->state;
  float block_maximum = 0.0f;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    const float a = fabsf(block[i]);
    peak = a >= peak ? a : (peak - a) * detector->peak_release + a;
    slow = a >= slow ? a : a + (slow - a) * detector->slow_release;
    level_floor = slow < level_floor ? slow : slow + (level_floor - slow) * detector->floor_rise;
    if (peak > detector->on_factor * level_floor + detector->offset)
      state = 1;
    else if (peak < detector->off_factor * level_floor + detector->offset)
      state = 0;
    count += state;
    block_maximum = peak > block_maximum ? peak : block_maximum;
  }
  detector->peak_envelope = peak;
  detector->slow_envelope = slow;
  detector->floor = level_floor;
  detector->state = state;
  detector->block_maximum = block_maximum;

  if (count <= limit) {
    if (detector->quiet_run >= kRuvoPresenceQuietRunLimit)
      detector->active_run = 0;
    RuvoPresenceCount(&detector->quiet_run);
    detector->block_decision = 0;
  } else if (largest < kRuvoPresenceActivePeak || quiet) {
    RuvoPresenceCount(&detector->quiet_run);
    detector->block_decision = 1;
  } else {
    RuvoPresenceCount(&detector->active_run);
    detector->quiet_run = 0;
    detector->block_decision = 1;
  }

  if (detector->active_run > kRuvoPresenceLatchRun)
    detector->latched = 1;
  return detector->latched ? 1 : 0;
}
