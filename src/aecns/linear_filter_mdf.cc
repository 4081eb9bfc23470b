/*
 * Cancels echo one block at a time. Near and far blocks are pre-emphasised, and the far spectra
 * shift one slot, with the newest history transformed into X_0. The block is filtered with the
 * weights as they came, for the guard. The weights then adapt by the proportions, the previous
 * block's error spectrum and its per-bin steps. Constraining a rotating subset of partitions and
 * filtering again give the de-emphasised outputs. The error spectrum and step_per_bin carry from
 * one block to the next, so the guard, and the step sizes made after it, must come last in each
 * call.
 */
#include "src/aecns/linear_filter_mdf.h"

#include <math.h>
#include <string.h>

#include "src/aecns/linear_filter_frame.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_spectral_min_tracker.h"

namespace {

// Twenty-five partitions leave 24 in the rotation, which divides the block-count period as the
// assert below requires.
constexpr int kMdfPartitions = 25;
// 256 time samples is 2 × kMdfMaxBlock, and 129 bins is kMdfMaxBlock + 1.
constexpr int kMdfTimeCapacity = 256;
constexpr int kMdfBinCapacity = 129;
constexpr int kMdfMaxBlock = 128;
// The activity tracker's score must reach this for a block to count as active; rho stays at 1e-5
// until active_count passes kMdfStartupActive.
constexpr float kMdfActiveScore = 0.3f;
constexpr int kMdfStartupActive = 250;
constexpr float kMdfAdaptGain = 1.1f;

}  // namespace

static_assert(kMdfPartitions <= RUVO_LINEAR_FRAME_MAX_PARTITIONS,
              "the frame holds the partitions");
// 24 divides 19 × 24 × 125, so a count stepping back keeps block_count mod 24, and each
// partition's turn in the constraint stays on schedule.
static_assert(RUVO_LINEAR_FRAME_COUNT_PERIOD % (kMdfPartitions - 1) == 0,
              "a block count stepping back keeps the rotation");

// Derives from the frame record so the frame functions take f directly, e.g.
// RuvoLinearFrame_Allocate(f, …).
struct RuvoLinearFilterMdf : RuvoLinearFrameBuffers {
  int32_t block_size;
  int32_t fft_size;
  int32_t num_bins;
  int32_t num_partitions;
  float smoothing_rate;
  float step_ceiling_syy;
  float step_ceiling_see;
  float emphasis;
  float adapt_gain;
  int32_t block_count;
  int32_t active_count;
  int32_t divergence_count;
  // The pre-emphasised near block, read by RuvoLinearFrame_Filter and by the sdd energy.
  float near_block[kMdfTimeCapacity];
  float error_hist[kMdfBinCapacity];
  float echo_hist[kMdfBinCapacity];
  float far_power[kMdfBinCapacity];
  float error_power_avg[kMdfBinCapacity];
  float proportion[kMdfPartitions];
  float step_per_bin[kMdfBinCapacity];
  // Both start at 1 after a reset, so the leakage begins at 1.
  float corr_ey;
  float corr_yy;
  float far_emphasis_memory;
  float near_emphasis_memory;
  float error_deemphasis_memory;
  float far_sum_smoothed;
  float echo_sum_smoothed;
  int32_t peak_partition;
  RuvoSpectralMinTracker* activity_tracker;
  // This block's error, echo and far powers per bin.
  float error_power[kMdfBinCapacity];
  float echo_power[kMdfBinCapacity];
  float far_power_now[kMdfBinCapacity];
};

namespace {

// Per-partition step shares from the weight norms, each raised by a tenth
// of the largest, and the peak partition.
void MdfProportions(RuvoLinearFilterMdf* f) {
  const int m = f->num_partitions;
  float* p = f->proportion;
  float maximum = 0.0f;
  // With all-zero weights each norm is 1e-5, and every share comes out at about 0.99 / m.
  f->peak_partition = RuvoLinearFrame_PartitionNorms(f->weights, m, f->num_bins, p, &maximum);
  float sum = 1e-10f;
  for (int k = 0; k < m; ++k) {
    // Example with m = 2 and norms {3, 1e-5}: adding 0.3 gives {3.3, 0.30001}, with a sum near
    // 3.6, and the shares become {0.9075, 0.0825}. The shares sum to just under 0.99.
    p[k] += 0.1f * maximum;
    sum += p[k];
  }
  for (int k = 0; k < m; ++k)
    p[k] = 0.99f * p[k] / sum;
}

// Echo time = inverse(Σ X_k·W_k); error = near − echo on samples N …;
// returns the error energy.
float MdfFilter(RuvoLinearFilterMdf* f) {
  const int n = f->block_size;
  RuvoLinearFrame_Filter(f->fft, f->far_spectra, f->weights, f->num_partitions, f->num_bins,
                         &f->echo_spectrum, &f->echo_time, f->near_block, &f->error_time, n);
  // The first n samples of error_time are zero, so the energy covers only the second half.
  const float* e = f->error_time.data + n;
  return RuvoMath_DotProduct(e, e, n);
}

// The per-bin steps for the next block from this block's spectra and
// energies.
void MdfStepSize(RuvoLinearFilterMdf* f, float see, float syy, float sey, float sxx) {
  const int bins = f->num_bins;
  // With 25 partitions ss = 0.014. The +1 in each average below keeps it at least 1/ss ≈ 71 even
  // with silent input, which keeps the divisor of the step positive.
  const float ss = 0.35f / f->num_partitions;
  float x_sum = 0.0f;
  float y_sum = 0.0f;
  for (int b = 0; b < bins; ++b) {
    f->far_power[b] = (1.0f - ss) * f->far_power[b] + 1.0f + ss * f->far_power_now[b];
    f->error_power_avg[b] = (1.0f - ss) * f->error_power_avg[b] + 1.0f + ss * f->error_power[b];
    x_sum += f->far_power_now[b];
    y_sum += f->echo_power[b];
  }
  f->far_sum_smoothed = ss * x_sum + 1.0f + (1.0f - ss) * f->far_sum_smoothed;
  f->echo_sum_smoothed = ss * y_sum + 1.0f + (1.0f - ss) * f->echo_sum_smoothed;
  float rho = 1e-5f;
  if (f->active_count > kMdfStartupActive) {
    // For example, far 1000 over echo 100 gives 0.5, which the clamp cuts to 0.1.
    rho = 0.05f * f->far_sum_smoothed / f->echo_sum_smoothed;
    rho = rho < 0.001f ? 0.001f : (rho > 0.1f ? 0.1f : rho);
  }
  // The floor is 100 × fft_size, e.g. 12800 for blocks of 64.
  const float see_floored = see > 100.0f * f->fft_size ? see : 100.0f * f->fft_size;
  const float alpha =
      RuvoLinearFrame_LeakageRate(f->step_ceiling_syy, f->step_ceiling_see, syy, see_floored);
  const float leakage =
      RuvoLinearFrame_UpdateLeakage(f->error_power, f->echo_power, f->error_hist, f->echo_hist,
                                    bins, f->smoothing_rate, alpha, &f->corr_ey, &f->corr_yy);
  const float rer = RuvoLinearFrame_ResidualRatio(sxx, syy, sey, see_floored, leakage);
  for (int b = 0; b < bins; ++b) {
    const float e = f->error_power[b] + 1.0f;
    const float leak = leakage * f->echo_power[b];
    const float r = leak < 0.3f * e ? leak : 0.3f * e;
    // When r is capped at 0.3e and rer is 0.3, the numerator is 1.1 × 0.3e, so the step becomes
    // 0.33 / (far_power + rho × error_power_avg).
    f->step_per_bin[b] = f->adapt_gain * (0.7f * r + 0.3f * rer * e) /
                         (e * (f->far_power[b] + rho * f->error_power_avg[b]));
  }
}

}  // namespace

RuvoLinearFilterMdf* RuvoLinearFilterMdf_Create(int block_size, int sample_rate) {
  if (block_size <= 0 || block_size > kMdfMaxBlock || sample_rate <= 0)
    return NULL;
  RuvoLinearFilterMdf* f =
      static_cast<RuvoLinearFilterMdf*>(RuvoMemory_AlignedCalloc(1, sizeof(RuvoLinearFilterMdf)));
  if (!f)
    return NULL;
  f->block_size = block_size;
  f->fft_size = 2 * block_size;
  f->num_bins = block_size + 1;
  f->num_partitions = kMdfPartitions;
  // At block 64 and 16 kHz this gives 0.004, and the two ceilings below give 0.008 and 0.002.
  f->smoothing_rate = static_cast<float>(block_size) / sample_rate;
  f->step_ceiling_syy = 2.0f * block_size / sample_rate;
  f->step_ceiling_see = 0.5f * block_size / sample_rate;
  f->emphasis = RUVO_LINEAR_FILTER_EMPHASIS;
  f->adapt_gain = kMdfAdaptGain;
  // The far spectra reach one block further back than the weights: the
  // gradient pairs the previous block's error with them.
  if (RuvoLinearFrame_Allocate(f, block_size, kMdfTimeCapacity, kMdfBinCapacity,
                               kMdfPartitions + 1, kMdfPartitions))
    f->activity_tracker = RuvoSpectralMinTracker_Create(f->num_bins);
  // The calloc leaves the tracker NULL when allocation failed, so this one test covers both
  // failures. Free then releases whatever was made.
  if (!f->activity_tracker) {
    RuvoLinearFilterMdf_Free(f);
    return NULL;
  }
  RuvoLinearFilterMdf_Reset(f);
  return f;
}

void RuvoLinearFilterMdf_Free(RuvoLinearFilterMdf* f) {
  if (!f)
    return;
  // The buffers hang off the record, so they are released before the record itself is freed.
  RuvoLinearFrame_Release(f);
  RuvoSpectralMinTracker_Free(f->activity_tracker);
  RuvoMemory_Free(f);
}

void RuvoLinearFilterMdf_Reset(RuvoLinearFilterMdf* f) {
  f->block_count = 0;
  f->active_count = 0;
  f->divergence_count = 0;
  f->peak_partition = 0;
  memset(f->near_block, 0, sizeof(f->near_block));
  RuvoLinearFrame_Clear(f);
  memset(f->error_hist, 0, sizeof(f->error_hist));
  memset(f->echo_hist, 0, sizeof(f->echo_hist));
  memset(f->far_power, 0, sizeof(f->far_power));
  memset(f->error_power_avg, 0, sizeof(f->error_power_avg));
  memset(f->proportion, 0, sizeof(f->proportion));
  memset(f->error_power, 0, sizeof(f->error_power));
  memset(f->echo_power, 0, sizeof(f->echo_power));
  memset(f->far_power_now, 0, sizeof(f->far_power_now));
  for (int b = 0; b < kMdfBinCapacity; ++b)
    f->step_per_bin[b] = b < f->num_bins ? 1.0f : 0.0f;
  f->corr_ey = 1.0f;
  f->corr_yy = 1.0f;
  f->far_emphasis_memory = 0.0f;
  f->near_emphasis_memory = 0.0f;
  f->error_deemphasis_memory = 0.0f;
  f->far_sum_smoothed = 0.0f;
  f->echo_sum_smoothed = 0.0f;
  RuvoSpectralMinTracker_Reset(f->activity_tracker);
}

int RuvoLinearFilterMdf_GetDelay(const RuvoLinearFilterMdf* f) {
  // For example, block 64 with peak partition 3 gives a delay of 192 samples.
  return f ? f->block_size * f->peak_partition : 0;
}

int RuvoLinearFilterMdf_Process(RuvoLinearFilterMdf* f, const float* near, const float* far,
                                float* error_out, float* echo_out, int n) {
  (void)n;  // always block_size
  const int N = f->block_size;
  const int K = f->num_bins;
  const int M = f->num_partitions;
  // The count advances first, so the rotation below constrains partition (count mod 24) + 1 for
  // this block.
  f->block_count = RuvoLinearFrame_NextBlockCount(f->block_count);

  float far_block[kMdfMaxBlock];
  RuvoLinearFrame_PreEmphasis(near, f->near_block, N, &f->near_emphasis_memory);
  RuvoLinearFrame_PreEmphasis(far, far_block, N, &f->far_emphasis_memory);
  RuvoLinearFrame_PushHistory(f->far_history.data, far_block, N);
  // All M + 1 slots shift; the oldest, X_M, pairs with W_(M−1) in the gradient.
  RuvoLinearFrame_ShiftSpectra(f->far_spectra, M + 1);
  RuvoRealFft_ForwardSplit(f->fft, &f->far_history, &f->far_spectra[0]);

  // A priori: the error with the weights as they came, for the guard.
  const float sff = MdfFilter(f);

  MdfProportions(f);
  // The step uses the error spectrum left by the previous call's NextSpectra. After a reset that
  // spectrum is all zeros, so the first block leaves the weights unchanged.
  RuvoLinearFrame_GradientStep(f->far_spectra, f->weights, f->proportion, M, f->step_per_bin,
                               &f->error_spectrum, K);
  RuvoLinearFrame_ConstrainRotating(f->fft, f->weights, M, f->block_count, &f->constraint_time, N);

  // A posteriori, for the outputs.
  const float see = MdfFilter(f);
  float* e = f->error_time.data;
  float* y = f->echo_time.data;
  RuvoLinearFrame_DeEmphasis(e + N, error_out, N, &f->error_deemphasis_memory);
  // The raw near input is used here, not the pre-emphasised block.
  for (int i = 0; i < N; ++i)
    echo_out[i] = near[i] - error_out[i];

  // This clears the first N samples of both time buffers; the energies below read only from e + N
  // and y + N, which it leaves.
  RuvoLinearFrame_NextSpectra(f->fft, &f->error_time, &f->echo_time, N, &f->far_spectra[0],
                              &f->error_spectrum, &f->echo_spectrum, K, f->error_power,
                              f->echo_power, f->far_power_now);
  if (RuvoSpectralMinTracker_UpdateSoft(f->activity_tracker, f->far_power_now, K) >=
      kMdfActiveScore)
    ++f->active_count;

  const float sey = RuvoMath_DotProduct(e + N, y + N, N);
  const float syy = RuvoMath_DotProduct(y + N, y + N, N);
  const float sdd = RuvoMath_DotProduct(f->near_block, f->near_block, N);
  // The second half of the far history is this block's pre-emphasised far input.
  const float sxx = RuvoMath_DotProduct(f->far_history.data + N, f->far_history.data + N, N);

  // The a priori sff drives the thresholds, and the a posteriori see is what the sign test reads.
  const RuvoLinearFrameEnergies energies = {sff, syy, sdd, sxx, see};
  if (RuvoLinearFrame_Guard(&energies, f->fft_size, &f->divergence_count, error_out, N)) {
    // After a reset the step sizes are not recomputed; Reset has already restored the start steps.
    RuvoLinearFilterMdf_Reset(f);
    return 0;
  }

  // These steps serve the next block's gradient.
  MdfStepSize(f, see, syy, sey, sxx);
  return 0;
}

int32_t RuvoLinearFilterMdf_GetDivergenceCount(const RuvoLinearFilterMdf* f) {
  return f->divergence_count;
}

float RuvoLinearFilterMdf_GetProportion(const RuvoLinearFilterMdf* f, int k) {
  return f->proportion[k];
}

double RuvoLinearFilterMdf_GetWeightEnergy(const RuvoLinearFilterMdf* f) {
  double sum = 0.0;
  for (int k = 0; k < f->num_partitions; ++k)
    for (int b = 0; b < f->num_bins; ++b)
      sum += static_cast<double>(f->weights[k].re[b]) * f->weights[k].re[b] +
             static_cast<double>(f->weights[k].im[b]) * f->weights[k].im[b];
  return sum;
}
