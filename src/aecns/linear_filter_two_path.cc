/*
 * Implements a two-path block-frequency echo filter whose background weights live in the shared
 * RuvoLinearFrameBuffers base and whose foreground weights are kept alongside them. Each block is
 * pre-emphasised and its far spectrum pushed into the history. The block is filtered with the
 * foreground weights (giving sff), the background weights take a gradient step and a rotating
 * constraint and filter again (giving see, sdd, sed), and Decide then copies weights one way or
 * the other or leaves both alone. After the output is de-emphasised, the error and echo spectra
 * are prepared for the next block's gradient, Guard may reset everything, and TwoPathStepSize sets
 * the per-bin steps that the next call uses. Create runs Reset, so a new filter and a reset one
 * start alike.
 */
#include "src/aecns/linear_filter_two_path.h"

#include <math.h>
#include <string.h>

#include "src/aecns/linear_filter_frame.h"
#include "src/aecns/linear_filter_two_path_internal.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"

namespace {

// Bounds far_block on the stack and matches the capacities: 256 = 2 × 128 time samples and 129 =
// 128 + 1 bins.
constexpr int kTwoPathMaxBlock = 128;
constexpr float kTwoPathAdaptGain = 1.0f;
// While block_count is below 250, adapted is forced to 0, including after each Reset sets the
// count to 0.
constexpr int kTwoPathStartupBlocks = 250;

static_assert(RUVO_TWO_PATH_PARTITIONS <= RUVO_LINEAR_FRAME_MAX_PARTITIONS,
              "the frame holds the partitions");
// Requires the frame's count period to be a multiple of M − 1 = 24, so a block count stepped back
// by that period keeps count mod 24 unchanged.
static_assert(RUVO_LINEAR_FRAME_COUNT_PERIOD % (RUVO_TWO_PATH_PARTITIONS - 1) == 0,
              "a block count stepping back keeps the rotation");

// The foreground path's buffers.
bool TwoPathAllocate(RuvoLinearFilterTwoPath* f) {
  // ok is folded in after each call, so a failure does not short-circuit the remaining
  // allocations.
  bool ok = RuvoFloatVector_Alloc(&f->foreground_echo_time, RUVO_TWO_PATH_TIME_CAPACITY);
  for (int k = 0; k < RUVO_TWO_PATH_PARTITIONS; ++k)
    ok = RuvoSplitComplex_Alloc(&f->foreground_weights[k], RUVO_TWO_PATH_BIN_CAPACITY) && ok;
  return ok;
}

// Copies m partitions of bins floats each, real and imaginary parts separately.
void TwoPathCopyWeights(RuvoSplitComplex* to, const RuvoSplitComplex* from, int m, int bins) {
  for (int k = 0; k < m; ++k) {
    memcpy(to[k].re, from[k].re, sizeof(float) * bins);
    memcpy(to[k].im, from[k].im, sizeof(float) * bins);
  }
}

// Sum of the integer parts of |W|² over the bins, plus one, in an integer
// that drops each bin's fraction; saturates rather than overflowing.
double TwoPathIntegerEnergy(const RuvoSplitComplex& w, int bins) {
  // Kept well under the int64 limit of about 9.2e18, so the sum can never overflow.
  constexpr double kCeiling = 4.0e18;
  int64_t sum = 1;
  for (int b = 0; b < bins; ++b) {
    // The product is formed in float and widened afterwards.
    const double power = static_cast<double>(w.re[b] * w.re[b] + w.im[b] * w.im[b]);
    // Also catches NaN or infinite power, because the comparison is false and the ceiling is
    // returned.
    if (!(power < kCeiling - static_cast<double>(sum)))
      return kCeiling;
    // Truncation drops each bin's fraction: 65 bins of 1.4² = 1.96 add 65, giving 66 with the
    // starting 1.
    sum += static_cast<int64_t>(power);
  }
  return static_cast<double>(sum);
}

// The per-bin steps for the next block.
void TwoPathStepSize(RuvoLinearFilterTwoPath* f, float see, float syy, float sey, float sxx) {
  const int bins = f->num_bins;
  // With 25 partitions ss = 0.014, so far_power ≈ 0.986·old + 1 + 0.014·now.
  const float ss = 0.35f / f->num_partitions;
  for (int b = 0; b < bins; ++b)
    f->far_power[b] = (1.0f - ss) * f->far_power[b] + 1.0f + ss * f->far_power_now[b];
  // Floors see at 100 × fft_size, for example 12800 for 64-sample blocks.
  const float see_floored = see > 100.0f * f->fft_size ? see : 100.0f * f->fft_size;
  const float alpha =
      RuvoLinearFrame_LeakageRate(f->step_ceiling_syy, f->step_ceiling_see, syy, see_floored);
  const float leakage =
      RuvoLinearFrame_UpdateLeakage(f->error_power, f->echo_power, f->error_hist, f->echo_hist,
                                    bins, f->smoothing_rate, alpha, &f->corr_ey, &f->corr_yy);
  // adapt_sum grows by 0.5 on each unadapted block, so it already reaches 125 by block 250. After
  // start-up, the leakage and syy tests decide when adaptation begins.
  if (f->block_count < kTwoPathStartupBlocks)
    f->adapted = 0;
  else if (!f->adapted && f->adapt_sum > f->num_partitions && leakage > 0.03f && syy > 0.0f)
    f->adapted = 1;
  if (f->adapted) {
    const float rer = RuvoLinearFrame_ResidualRatio(sxx, syy, sey, see_floored, leakage);
    for (int b = 0; b < bins; ++b) {
      const float e = f->error_power[b] + 1.0f;
      const float leak = leakage * f->echo_power[b];
      // r = min(leakage·echo power, 0.3·(error power + 1)).
      const float r = leak < 0.3f * e ? leak : 0.3f * e;
      // Mixes 0.7 of the leak-based estimate with 0.3 of the residual ratio, normalised by far
      // power plus 10 and by error power.
      f->step_per_bin[b] =
          f->adapt_gain * (0.7f * r + 0.3f * rer * e) / ((f->far_power[b] + 10.0f) * e);
    }
  } else {
    for (int b = 0; b < bins; ++b)
      f->step_per_bin[b] = 0.5f / (f->far_power[b] + 10.0f);
    f->adapt_sum += 0.5f;
  }
}

}  // namespace

RuvoLinearFilterTwoPath* RuvoLinearFilterTwoPath_Create(int block_size, int sample_rate) {
  // Accepts block sizes from 1 to 128 and any positive rate; RuvoLinearFrame_Allocate can still
  // refuse a size.
  if (block_size <= 0 || block_size > kTwoPathMaxBlock || sample_rate <= 0)
    return NULL;
  RuvoLinearFilterTwoPath* f = static_cast<RuvoLinearFilterTwoPath*>(
      RuvoMemory_AlignedCalloc(1, sizeof(RuvoLinearFilterTwoPath)));
  if (!f)
    return NULL;
  f->block_size = block_size;
  f->fft_size = 2 * block_size;
  f->num_bins = block_size + 1;
  f->num_partitions = RUVO_TWO_PATH_PARTITIONS;
  // For 64 samples at 16 kHz this is 0.004; the step ceilings below are 0.008 and 0.002.
  f->smoothing_rate = static_cast<float>(block_size) / sample_rate;
  f->step_ceiling_syy = 2.0f * block_size / sample_rate;
  f->step_ceiling_see = 0.5f * block_size / sample_rate;
  f->emphasis = RUVO_LINEAR_FILTER_EMPHASIS;
  f->adapt_gain = kTwoPathAdaptGain;
  // Hann window over 2N samples: w[i] + w[N + i] = 1, w[0] = 0 and w[N] = 1, which the restore
  // cross-fade relies on.
  for (int i = 0; i < f->fft_size; ++i)
    f->fade_window[i] = static_cast<float>(0.5 - 0.5 * cos(2.0 * M_PI * i / f->fft_size));
  // The far spectra reach one block further back than the weights: the
  // gradient pairs the previous block's error with them.
  if (!TwoPathAllocate(f) ||
      !RuvoLinearFrame_Allocate(f, block_size, RUVO_TWO_PATH_TIME_CAPACITY,
                                RUVO_TWO_PATH_BIN_CAPACITY, RUVO_TWO_PATH_PARTITIONS + 1,
                                RUVO_TWO_PATH_PARTITIONS)) {
    // Free releases whatever was allocated before the failure.
    RuvoLinearFilterTwoPath_Free(f);
    return NULL;
  }
  // Set here because Reset deliberately leaves tail_ratio alone.
  f->tail_ratio = 0.0f;
  RuvoLinearFilterTwoPath_Reset(f);
  return f;
}

void RuvoLinearFilterTwoPath_Free(RuvoLinearFilterTwoPath* f) {
  if (!f)
    return;
  // Releases the frame's buffers, then the foreground buffers, then the record itself.
  RuvoLinearFrame_Release(f);
  RuvoFloatVector_Release(&f->foreground_echo_time);
  for (int k = 0; k < RUVO_TWO_PATH_PARTITIONS; ++k)
    RuvoSplitComplex_Release(&f->foreground_weights[k]);
  RuvoMemory_Free(f);
}

void RuvoLinearFilterTwoPath_Reset(RuvoLinearFilterTwoPath* f) {
  // The block count goes back to 0, so the 250-block start-up rule applies again.
  f->block_count = 0;
  f->divergence_count = 0;
  f->peak_partition = 0;
  f->adapted = 0;
  f->adapt_sum = 0.0f;
  f->background_error_avg = 0.0f;
  f->near_energy_avg = 0.0f;
  f->foreground_error_avg = 0.0f;
  memset(f->near_block, 0, sizeof(f->near_block));
  RuvoLinearFrame_Clear(f);
  RuvoLinearFrame_ClearVector(&f->foreground_echo_time);
  for (int k = 0; k < RUVO_TWO_PATH_PARTITIONS; ++k)
    RuvoLinearFrame_ClearSpectrum(&f->foreground_weights[k]);
  memset(f->error_hist, 0, sizeof(f->error_hist));
  memset(f->echo_hist, 0, sizeof(f->echo_hist));
  memset(f->far_power, 0, sizeof(f->far_power));
  memset(f->error_power, 0, sizeof(f->error_power));
  memset(f->echo_power, 0, sizeof(f->echo_power));
  memset(f->far_power_now, 0, sizeof(f->far_power_now));
  memset(f->norms, 0, sizeof(f->norms));
  for (int k = 0; k < RUVO_TWO_PATH_PARTITIONS; ++k)
    f->proportion[k] = 1.0f / RUVO_TWO_PATH_PARTITIONS;
  for (int b = 0; b < RUVO_TWO_PATH_BIN_CAPACITY; ++b)
    f->step_per_bin[b] = b < f->num_bins ? 1.0f : 0.0f;
  f->corr_ey = 1.0f;
  f->corr_yy = 1.0f;
  f->far_emphasis_memory = 0.0f;
  f->near_emphasis_memory = 0.0f;
  f->error_deemphasis_memory = 0.0f;
}

int RuvoLinearFilterTwoPath_GetDelay(const RuvoLinearFilterTwoPath* f) {
  // For example, peak partition 3 with 64-sample blocks gives 192 samples.
  return f ? f->block_size * f->peak_partition : 0;
}

float RuvoLinearFilterTwoPath_TailRatio(const RuvoLinearFilterTwoPath* f) {
  const int m = f->num_partitions;
  // Starting at 1 keeps the divisor at least 2. Every energy is at least 1 because the integer sum
  // starts at 1.
  double largest = 1.0;
  double first = 0.0;
  double last = 0.0;
  for (int k = 0; k < m; ++k) {
    const double e = TwoPathIntegerEnergy(f->weights[k], f->num_bins);
    largest = e > largest ? e : largest;
    if (k == 0)
      first = e;
    if (k == m - 1)
      last = e;
  }
  // min(first, last) / (largest + 1). With the ends at 66 and 262 and the largest at 261, this is
  // 66 / 262.
  return static_cast<float>((first < last ? first : last) / (largest + 1.0));
}

RuvoTwoPathDecision RuvoLinearFilterTwoPath_Decide(RuvoLinearFilterTwoPath* f, float sff,
                                                   float see, float sdd, float sed) {
  // A block whose background error is far above the near end restarts the
  // averages at its own values.
  const float keep = see > 1.5f * sdd ? 0.0f : 0.9f;
  f->background_error_avg = (1.0f - keep) * see + keep * f->background_error_avg;
  f->near_energy_avg = (1.0f - keep) * sdd + keep * f->near_energy_avg;
  f->foreground_error_avg = (1.0f - keep) * sff + keep * f->foreground_error_avg;
  // Takeover when the background error is nearly collinear with the near block, or when its
  // averaged energy is under half the near average while this block's see is below sdd. Takeover
  // is tested first and wins when both hold.
  if (sed > 0.99f * sqrtf(sdd * see) ||
      (f->background_error_avg < 0.5f * f->near_energy_avg && see < sdd &&
       f->near_energy_avg > 0.0f)) {
    return RUVO_TWO_PATH_TAKEOVER;
  }
  const float foreground_low = sdd < sff ? sdd : sff;
  const float background_low = see < sdd ? see : sdd;
  // Restore when the smaller of sdd and sff is below the smaller of see and sdd. For example, sff
  // = 50, see = 80, sdd = 100 gives 50 < 80. A silent near end (sdd = 0) never restores.
  if (sdd > 0.0f &&
      (foreground_low < background_low || (sff < see && f->tail_ratio > 0.2f))) {
    return RUVO_TWO_PATH_RESTORE;
  }
  return RUVO_TWO_PATH_KEEP;
}

int RuvoLinearFilterTwoPath_Process(RuvoLinearFilterTwoPath* f, const float* near,
                                    const float* far, float* error_out, float* echo_out, int n) {
  (void)n;  // always block_size
  const int N = f->block_size;
  const int K = f->num_bins;
  const int M = f->num_partitions;
  // The counter steps through the frame's count period, which the rotating constraint depends on.
  f->block_count = RuvoLinearFrame_NextBlockCount(f->block_count);

  float far_block[kTwoPathMaxBlock];
  RuvoLinearFrame_PreEmphasis(near, f->near_block, N, &f->near_emphasis_memory);
  RuvoLinearFrame_PreEmphasis(far, far_block, N, &f->far_emphasis_memory);
  RuvoLinearFrame_PushHistory(f->far_history.data, far_block, N);
  // Slot 0 receives this block's far spectrum, and the older ones move back by one.
  RuvoLinearFrame_ShiftSpectra(f->far_spectra, M + 1);
  RuvoRealFft_ForwardSplit(f->fft, &f->far_history, &f->far_spectra[0]);

  float* e = f->error_time.data;
  float* fg = f->foreground_echo_time.data;
  float* bg = f->echo_time.data;
  // Filters with the foreground weights. This writes the foreground echo into fg and its error
  // into the second half of error_time.
  RuvoLinearFrame_Filter(f->fft, f->far_spectra, f->foreground_weights, M, K, &f->echo_spectrum,
                         &f->foreground_echo_time, f->near_block, &f->error_time, N);
  // sff must be read here, because the background filtering below overwrites error_time.
  const float sff = RuvoMath_DotProduct(e + N, e + N, N);

  float maximum = 0.0f;
  // The peak partition is taken from the weights before this block's update, so GetDelay reflects
  // them.
  f->peak_partition = RuvoLinearFrame_PartitionNorms(f->weights, M, K, f->norms, &maximum);
  // Pairs the far spectra with the error spectrum that NextSpectra prepared at the end of the
  // previous block.
  RuvoLinearFrame_GradientStep(f->far_spectra, f->weights, f->proportion, M, f->step_per_bin,
                               &f->error_spectrum, K);
  RuvoLinearFrame_ConstrainRotating(f->fft, f->weights, M, f->block_count, &f->constraint_time, N);
  if (f->adapted)
    f->tail_ratio = RuvoLinearFilterTwoPath_TailRatio(f);

  // Filters again with the updated background weights; from here on, e holds the background error.
  RuvoLinearFrame_Filter(f->fft, f->far_spectra, f->weights, M, K, &f->echo_spectrum,
                         &f->echo_time, f->near_block, &f->error_time, N);
  const float see = RuvoMath_DotProduct(e + N, e + N, N);
  const float sdd = RuvoMath_DotProduct(f->near_block, f->near_block, N);
  const float sed = RuvoMath_DotProduct(e + N, f->near_block, N);

  switch (RuvoLinearFilterTwoPath_Decide(f, sff, see, sdd, sed)) {
    case RUVO_TWO_PATH_TAKEOVER:
      // The foreground adopts the background weights. The output stays the background error
      // already in e.
      TwoPathCopyWeights(f->foreground_weights, f->weights, M, K);
      f->foreground_error_avg = f->background_error_avg;
      break;
    case RUVO_TWO_PATH_RESTORE: {
      // The background returns to the foreground weights, and this block's error is cross-faded
      // between the two paths.
      TwoPathCopyWeights(f->weights, f->foreground_weights, M, K);
      f->background_error_avg = f->foreground_error_avg;
      const float* w = f->fade_window;
      for (int i = 0; i < N; ++i) {
        // At i = 0 the error is pure foreground (w[N] = 1, w[0] = 0), and towards i = N − 1 it
        // becomes almost wholly background.
        e[N + i] = f->near_block[i] - (w[N + i] * fg[N + i] + w[i] * bg[N + i]);
        // From here on, bg holds the foreground echo, which NextSpectra and the sey/syy energies
        // then use.
        bg[N + i] = fg[N + i];
      }
      break;
    }
    case RUVO_TWO_PATH_KEEP:
      break;
  }

  RuvoLinearFrame_DeEmphasis(e + N, error_out, N, &f->error_deemphasis_memory);
  for (int i = 0; i < N; ++i)
    echo_out[i] = near[i] - error_out[i];

  // Prepares the error spectrum for the next block's gradient step, along with this block's
  // per-bin powers.
  RuvoLinearFrame_NextSpectra(f->fft, &f->error_time, &f->echo_time, N,
                              &f->far_spectra[0], &f->error_spectrum, &f->echo_spectrum, K,
                              f->error_power, f->echo_power, f->far_power_now);
  const float sey = RuvoMath_DotProduct(e + N, bg + N, N);
  const float syy = RuvoMath_DotProduct(bg + N, bg + N, N);
  const float sxx = RuvoMath_DotProduct(f->far_history.data + N, f->far_history.data + N, N);

  const RuvoLinearFrameEnergies energies = {sff, syy, sdd, sxx, see};
  // Guard is given error_out. When it reports a fault the filter is reset, and the step update for
  // this block is skipped.
  if (RuvoLinearFrame_Guard(&energies, f->fft_size, &f->divergence_count, error_out, N)) {
    RuvoLinearFilterTwoPath_Reset(f);
    return 0;
  }

  TwoPathStepSize(f, see, syy, sey, sxx);
  return 0;
}
