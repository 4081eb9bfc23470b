/*
 * Cancels echo by running a block-partitioned frequency-domain adaptive filter whose per-bin steps
 * come from a Kalman-style state variance per partition, and reports the partition holding the
 * most echo as a delay. Create allocates and resets the state. Process is then called once per
 * block of block_size samples. It pre-emphasizes both inputs, shifts the far-end partitions,
 * filters once for the prior error, derives steps from the innovation power, and updates weights
 * and variances. It then constrains the weights, filters again for the posterior outputs, and
 * de-emphasizes them. Weights, spectra and the FFT live in the RuvoLinearFrameBuffers base; a
 * divergence guard can call Reset from inside Process.
 */
#include "src/aecns/linear_filter_amdf.h"

#include <math.h>
#include <string.h>

#include "src/aecns/linear_filter_frame.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_real_fft.h"
#include "src/common/ruvo_spectral_min_tracker.h"

namespace {

// Each partition spans one block, so the filter covers twenty blocks of far-end history.
constexpr int kAmdfPartitions = 20;
// Sized for the largest block: the FFT length is twice the block (2·160 = 320) and the bins number
// the block plus one (161).
constexpr int kAmdfTimeCapacity = 320;
constexpr int kAmdfBinCapacity = 161;
constexpr int kAmdfMaxBlock = 160;
constexpr int kAmdfWindowLength = 3000;
// Three hundred active blocks must pass before the activity score may scale the steps, and the
// same count sets when posterior shaping stops.
constexpr int kAmdfActiveThreshold = 300;
constexpr float kAmdfActiveScore = 0.3f;
// The factor a: each block a new state variance keeps this share of the old one and takes the rest
// from |W|².
constexpr float kAmdfTransition = 0.998f;
constexpr float kAmdfStartVariance = 20.0f;
constexpr float kAmdfStartErrorPower = 1e-4f;
constexpr float kAmdfErrorSmoothing = 0.98f;
constexpr float kAmdfErrorWeight = 1.0f - kAmdfErrorSmoothing;  // 0.01999998 in float
// A block counts as quiet when its mean absolute near-end sample is at most this level; ten such
// blocks in a row arm the variance restart.
constexpr float kAmdfQuietLevel = 5.0f;
constexpr int kAmdfQuietBlocks = 10;
// Used only to turn the block count into milliseconds in log lines.
constexpr int kAmdfMsPerBlock = 5;

float AmdfClamp(float x, float lo, float hi) {
  return x < lo ? lo : (x > hi ? hi : x);
}

}  // namespace

static_assert(kAmdfPartitions <= RUVO_LINEAR_FRAME_MAX_PARTITIONS,
              "the frame holds the partitions");
// When the count steps back by the period, block_count modulo 3000 and the constraint's rotation
// position both come out the same as before the step.
static_assert(RUVO_LINEAR_FRAME_COUNT_PERIOD % (kAmdfPartitions - 1) == 0 &&
                  RUVO_LINEAR_FRAME_COUNT_PERIOD % kAmdfWindowLength == 0,
              "a block count stepping back keeps the rotation and the window");

struct RuvoLinearFilterAmdf : RuvoLinearFrameBuffers {
  int32_t block_size;
  int32_t fft_size;
  int32_t num_bins;
  int32_t num_partitions;
  // Blocks since the last reset, as advanced by RuvoLinearFrame_NextBlockCount; it drives the
  // window restarts and the constraint rotation.
  int32_t block_count;
  int32_t active_count;
  int32_t window_active_count;
  int32_t window_length;
  int32_t active_threshold;
  int32_t divergence_count;
  int32_t bypass;
  // Two blocks of pre-emphasized near end: the previous block in the lower half and the current
  // one in the upper half, read from offset block_size.
  float near_history[kAmdfTimeCapacity];
  float transition;
  // |X|² for each partition's far spectrum, index 0 being the newest block; shifted along with
  // far_spectra each block.
  RuvoFloatVector far_power[kAmdfPartitions];
  float error_power_smoothed[kAmdfBinCapacity];
  float error_power[kAmdfBinCapacity];
  float echo_power[kAmdfBinCapacity];
  RuvoFloatVector state_variance[kAmdfPartitions];
  RuvoFloatVector innovation_power;
  RuvoSplitComplex posterior_spectrum;
  float far_emphasis_memory;
  float near_emphasis_memory;
  float error_deemphasis_memory;
  float echo_deemphasis_memory;
  float emphasis;
  // Partition index with the most echo-weighted weight energy; GetDelay multiplies it by the block
  // size.
  int32_t peak_partition;
  RuvoSpectralMinTracker* activity_tracker;
  int32_t quiet_count;
  // Not part of the algorithm: counts for tests.
  int32_t shaping_count;
  float gain_sum[kAmdfBinCapacity];
  // Far power per bin summed over the partitions, and one partition's
  // |W|², for the peak partition.
  float far_power_span[kAmdfBinCapacity];
  float weight_power[kAmdfBinCapacity];
  // One partition's steps μ and their shares c of the update, per bin.
  float step[kAmdfBinCapacity];
  float step_share[kAmdfBinCapacity];
};

namespace {

// The buffers beyond the frame's.
bool AmdfAllocate(RuvoLinearFilterAmdf* f) {
  // Each allocation runs before the `&& ok`, so a failure does not skip the remaining allocations,
  // and the result is false if any one failed.
  bool ok = RuvoFloatVector_Alloc(&f->innovation_power, kAmdfBinCapacity);
  ok = RuvoSplitComplex_Alloc(&f->posterior_spectrum, kAmdfBinCapacity) && ok;
  for (int k = 0; k < kAmdfPartitions; ++k) {
    ok = RuvoFloatVector_Alloc(&f->far_power[k], kAmdfBinCapacity) && ok;
    ok = RuvoFloatVector_Alloc(&f->state_variance[k], kAmdfBinCapacity) && ok;
  }
  return ok;
}

// One partition's update, bin by bin: the step μ (divided in double), its
// share c of the update, the gain sums, |W|² before the update, the state
// variance (in double) and the weights. Three branch-free passes, each of one
// precision, so that each runs across the bins.
void AmdfUpdatePartition(int bins, float phi, double a, const float* __restrict d,
                         const float* __restrict x2, const float* __restrict xr,
                         const float* __restrict xi, const float* __restrict er,
                         const float* __restrict ei, float* __restrict p, float* __restrict wr,
                         float* __restrict wi, float* __restrict g, float* __restrict w2,
                         float* __restrict mu, float* __restrict c) {
  // Example: P = 20 and d = 40 with phi = 1 give μ = 0.5; the 1e-10 keeps an all-zero innovation
  // power from dividing by zero.
  for (int b = 0; b < bins; ++b)
    mu[b] = phi * static_cast<float>(static_cast<double>(p[b]) /
                                     (static_cast<double>(d[b]) + 1e-10));
  for (int b = 0; b < bins; ++b) {
    const float t = mu[b] * x2[b];
    g[b] += t;
    // With x2 = 1 that μ makes t = 0.5, so c = 0.5; c stays in [1e-4, 1] whatever t is.
    const float low = t < 1e-4f ? 1e-4f : t;
    c[b] = low > 1.0f ? 1.0f : low;
    w2[b] = wr[b] * wr[b] + wi[b] * wi[b];
    // W += mu · conj(X) · E
    const float ur = xr[b] * er[b] + xi[b] * ei[b];
    const float ui = xr[b] * ei[b] - xi[b] * er[b];
    wr[b] += mu[b] * ur;
    wi[b] += mu[b] * ui;
  }
  for (int b = 0; b < bins; ++b) {
    // Continuing the example: P becomes 0.002·|W|² + 0.998·20·(1 − 0.25) = 14.97 + 0.002·|W|²,
    // then is clamped to [1e-6, 5], so the next block starts at 5.
    const double pn = (1.0 - a) * w2[b] + a * p[b] * (1.0 - 0.5 * static_cast<double>(c[b]));
    const double low = pn < 1e-6 ? 1e-6 : pn;
    p[b] = static_cast<float>(low > 5.0 ? 5.0 : low);
  }
}

// Update of every partition's weights and state variances from the error
// spectrum; fills the gain sums. On active blocks it also moves the peak
// partition to the one whose weights carry the most echo: each bin's weight
// energy counts by the far power over the filter's span, so the bins the far
// end never reaches, where the weights only hold what the early updates made
// of near-end noise, can't outweigh the echo path. Inactive blocks (a far end
// fading out or silent) keep the delay found last; all-zero weights give the
// last partition.
void AmdfUpdate(RuvoLinearFilterAmdf* f, float phi, bool active) {
  const int bins = f->num_bins;
  const int m = f->num_partitions;
  const float* __restrict er = f->error_spectrum.re;
  const float* __restrict ei = f->error_spectrum.im;
  const double a = f->transition;
  float* __restrict g = f->gain_sum;
  float* __restrict w2 = f->weight_power;
  memset(g, 0, sizeof(float) * bins);
  float* __restrict span = f->far_power_span;
  // span holds each bin's far power summed over all partitions; it weights the weight energy so
  // that bins without far-end input count little.
  memcpy(span, f->far_power[0].data, sizeof(float) * bins);
  for (int k = 1; k < m; ++k) {
    const float* __restrict x2 = f->far_power[k].data;
    for (int b = 0; b < bins; ++b)
      span[b] += x2[b];
  }
  const float* __restrict d = f->innovation_power.data;
  float maximum = 0.0f;
  int peak = 0;
  float plain_total = 0.0f;
  for (int k = 0; k < m; ++k) {
    AmdfUpdatePartition(bins, phi, a, d, f->far_power[k].data, f->far_spectra[k].re,
                        f->far_spectra[k].im, er, ei, f->state_variance[k].data,
                        f->weights[k].re, f->weights[k].im, g, w2, f->step, f->step_share);
    float energy = 0.0f;
    float plain = 0.0f;
    for (int b = 0; b < bins; ++b) {
      plain += w2[b];
      energy += w2[b] * span[b];
    }
    plain_total += plain;
    // With `<=`, a tie goes to the later partition, so equal energies pick the highest index.
    if (maximum <= energy) {
      maximum = energy;
      peak = k;
    }
  }
  // Only an all-zero weight set before the update reaches this branch, because w2 holds |W|² as it
  // was before each partition's update.
  if (plain_total == 0.0f)
    f->peak_partition = m - 1;
  else if (active && maximum > 0.0f)
    f->peak_partition = peak;
}

// The error block shaped by one minus the update gains.
void AmdfShapePosterior(RuvoLinearFilterAmdf* f) {
  RuvoRealFft_ForwardSplit(f->fft, &f->error_time, &f->error_spectrum);
  for (int b = 0; b < f->num_bins; ++b) {
    // The gain sum is clamped to [1e-4, 1] before use, so a bin with gains summing to 0.25 keeps
    // 0.75 of its error, and a bin whose sum reaches 1 is silenced.
    const float s = 1.0f - AmdfClamp(f->gain_sum[b], 1e-4f, 1.0f);
    f->posterior_spectrum.re[b] = f->error_spectrum.re[b] * s;
    f->posterior_spectrum.im[b] = f->error_spectrum.im[b] * s;
  }
  RuvoRealFft_InverseSplit(f->fft, &f->posterior_spectrum, &f->error_time);
  ++f->shaping_count;
}

}  // namespace

RuvoLinearFilterAmdf* RuvoLinearFilterAmdf_Create(int block_size) {
  // The block size must fit the fixed arrays, whose capacities are set by the 160-sample maximum.
  if (block_size <= 0 || block_size > kAmdfMaxBlock)
    return NULL;
  RuvoLinearFilterAmdf* f =
      static_cast<RuvoLinearFilterAmdf*>(RuvoMemory_AlignedCalloc(1, sizeof(RuvoLinearFilterAmdf)));
  if (!f)
    return NULL;
  f->block_size = block_size;
  f->fft_size = 2 * block_size;
  f->num_bins = block_size + 1;
  f->num_partitions = kAmdfPartitions;
  f->transition = kAmdfTransition;
  f->emphasis = RUVO_LINEAR_FILTER_EMPHASIS;
  f->window_length = kAmdfWindowLength;
  f->active_threshold = kAmdfActiveThreshold;
  // The zeroed allocation leaves activity_tracker null unless every buffer was allocated, so the
  // single null test below catches any failure and frees whatever was made.
  if (AmdfAllocate(f) && RuvoLinearFrame_Allocate(f, block_size, kAmdfTimeCapacity,
                                                   kAmdfBinCapacity, kAmdfPartitions,
                                                   kAmdfPartitions))
    f->activity_tracker = RuvoSpectralMinTracker_Create(f->num_bins);
  if (!f->activity_tracker) {
    RuvoLinearFilterAmdf_Free(f);
    return NULL;
  }
  RuvoLinearFilterAmdf_Reset(f);
  return f;
}

void RuvoLinearFilterAmdf_Free(RuvoLinearFilterAmdf* f) {
  if (!f)
    return;
  RuvoLinearFrame_Release(f);
  RuvoSpectralMinTracker_Free(f->activity_tracker);
  RuvoFloatVector_Release(&f->innovation_power);
  RuvoSplitComplex_Release(&f->posterior_spectrum);
  for (int k = 0; k < kAmdfPartitions; ++k) {
    RuvoFloatVector_Release(&f->far_power[k]);
    RuvoFloatVector_Release(&f->state_variance[k]);
  }
  RuvoMemory_Free(f);
}

void RuvoLinearFilterAmdf_Reset(RuvoLinearFilterAmdf* f) {
  if (!f)
    return;
  f->block_count = 0;
  f->active_count = 0;
  f->window_active_count = 0;
  f->window_length = kAmdfWindowLength;
  f->active_threshold = kAmdfActiveThreshold;
  f->divergence_count = 0;
  f->bypass = 0;
  f->peak_partition = 0;
  f->quiet_count = 0;
  f->shaping_count = 0;
  memset(f->near_history, 0, sizeof(f->near_history));
  RuvoLinearFrame_Clear(f);
  RuvoLinearFrame_ClearVector(&f->innovation_power);
  RuvoLinearFrame_ClearSpectrum(&f->posterior_spectrum);
  memset(f->error_power, 0, sizeof(f->error_power));
  memset(f->echo_power, 0, sizeof(f->echo_power));
  memset(f->gain_sum, 0, sizeof(f->gain_sum));
  memset(f->far_power_span, 0, sizeof(f->far_power_span));
  memset(f->weight_power, 0, sizeof(f->weight_power));
  memset(f->step, 0, sizeof(f->step));
  memset(f->step_share, 0, sizeof(f->step_share));
  // Bins beyond num_bins stay zero; the used bins start from the small noise floor that the first
  // processed block replaces.
  for (int b = 0; b < kAmdfBinCapacity; ++b)
    f->error_power_smoothed[b] = b < f->num_bins ? kAmdfStartErrorPower : 0.0f;
  for (int k = 0; k < kAmdfPartitions; ++k) {
    RuvoLinearFrame_ClearVector(&f->far_power[k]);
    RuvoLinearFrame_ClearVector(&f->state_variance[k]);
    for (int b = 0; b < f->num_bins; ++b)
      f->state_variance[k].data[b] = kAmdfStartVariance;
  }
  f->far_emphasis_memory = 0.0f;
  f->near_emphasis_memory = 0.0f;
  f->error_deemphasis_memory = 0.0f;
  f->echo_deemphasis_memory = 0.0f;
  RuvoSpectralMinTracker_Reset(f->activity_tracker);
}

int RuvoLinearFilterAmdf_GetDelay(const RuvoLinearFilterAmdf* f) {
  // Delay in samples: a block size of 160 with peak partition 3 gives 480, and a null filter gives
  // 0.
  return f ? f->block_size * f->peak_partition : 0;
}

int RuvoLinearFilterAmdf_Process(RuvoLinearFilterAmdf* f, const float* near, const float* far,
                                 float* error_out, float* echo_out, int n) {
  (void)n;  // always block_size
  const int N = f->block_size;
  const int K = f->num_bins;
  const int M = f->num_partitions;
  // The count advances first, so every test and log line below sees the current block's number.
  f->block_count = RuvoLinearFrame_NextBlockCount(f->block_count);

  // Near-end unmute: a loud block after a quiet spell restarts the variances.
  float level = 0.0f;
  for (int i = 0; i < N; ++i)
    level += fabsf(near[i]);
  level /= N;
  // Example: a block averaging 3 in magnitude is quiet; a block averaging 8 after ten or more
  // quiet ones restores every variance to 20, letting the filter adapt quickly again.
  if (level <= kAmdfQuietLevel) {
    ++f->quiet_count;
  } else {
    if (f->quiet_count >= kAmdfQuietBlocks) {
      for (int k = 0; k < M; ++k)
        for (int b = 0; b < K; ++b)
          f->state_variance[k].data[b] = kAmdfStartVariance;
      RUVO_LOG(RUVO_LOG_LINEAR_FILTER_UNMUTED,
               "linear filter: pts %d ms, reset P because of nearend unmute",
               f->block_count * kAmdfMsPerBlock);
    }
    f->quiet_count = 0;
  }

  float far_block[kAmdfMaxBlock];
  // Moves the current block into the lower half before the new pre-emphasized block is written
  // over the upper half.
  memmove(f->near_history, f->near_history + N, sizeof(float) * N);
  RuvoLinearFrame_PreEmphasis(near, f->near_history + N, N, &f->near_emphasis_memory);
  RuvoLinearFrame_PreEmphasis(far, far_block, N, &f->far_emphasis_memory);
  RuvoLinearFrame_PushHistory(f->far_history.data, far_block, N);

  // Shifting before the FFT frees slot 0 for the newest far spectrum; far_power[0] is filled
  // further down from that spectrum.
  RuvoLinearFrame_ShiftSpectra(f->far_spectra, M);
  RuvoLinearFrame_ShiftVectors(f->far_power, M);
  RuvoRealFft_ForwardSplit(f->fft, &f->far_history, &f->far_spectra[0]);

  const float* near_emph = f->near_history + N;
  // The first pass with the weights not yet updated yields the prior error, whose spectrum drives
  // the update.
  RuvoLinearFrame_Filter(f->fft, f->far_spectra, f->weights, M, K, &f->echo_spectrum,
                         &f->echo_time, near_emph, &f->error_time, N);
  RuvoRealFft_ForwardSplit(f->fft, &f->error_time, &f->error_spectrum);

  const RuvoSplitComplex& x0 = f->far_spectra[0];
  for (int b = 0; b < K; ++b) {
    f->far_power[0].data[b] = x0.re[b] * x0.re[b] + x0.im[b] * x0.im[b];
    f->error_power[b] = f->error_spectrum.re[b] * f->error_spectrum.re[b] +
                        f->error_spectrum.im[b] * f->error_spectrum.im[b];
    // The 1e-10 floor keeps the echo power above zero for the activity tracker even when the
    // filter output is silent.
    f->echo_power[b] = f->echo_spectrum.re[b] * f->echo_spectrum.re[b] +
                       f->echo_spectrum.im[b] * f->echo_spectrum.im[b] + 1e-10f;
  }

  const float r = RuvoSpectralMinTracker_UpdateSoft(f->activity_tracker, f->echo_power, K);
  const bool active = r >= kAmdfActiveScore;
  if (active) {
    ++f->active_count;
    ++f->window_active_count;
  }

  // phi stays 1 until 300 active blocks have passed. After that, a window boundary (count a
  // multiple of 3000) clears the window count, and otherwise 300 active blocks in the current
  // window make the steps scale by the score r.
  float phi = 1.0f;
  if (f->active_count >= f->active_threshold) {
    if (f->block_count % f->window_length == 0)
      f->window_active_count = 0;
    else if (f->window_active_count >= f->active_threshold)
      phi = r;
  }

  float* d = f->innovation_power.data;
  float* se = f->error_power_smoothed;
  if (f->block_count == 1) {
    // The noise term starts from the first error instead of far below it:
    // from 1e-4 it would take some 50 blocks to reach the near end's noise
    // floor, and meanwhile every bin the far end touches gets a gain near 1,
    // which stores noise over a faint far end as weights that nothing later
    // pulls back.
    for (int b = 0; b < K; ++b)
      se[b] = f->error_power[b] > kAmdfStartErrorPower ? f->error_power[b] : kAmdfStartErrorPower;
  } else {
    for (int b = 0; b < K; ++b)
      se[b] = kAmdfErrorSmoothing * se[b] + kAmdfErrorWeight * f->error_power[b];
  }
  // The innovation power starts as the smoothed error power; each partition's state variance times
  // its far power is then accumulated into it.
  memcpy(d, se, sizeof(float) * K);
  for (int k = 0; k < M; ++k)
    RuvoMath_MultiplyAccumulate(&f->innovation_power, &f->state_variance[k], &f->far_power[k], K);

  AmdfUpdate(f, phi, active);
  // The rotating constraint uses the block count to decide which partitions are constrained this
  // block; the filter run after it gives the posterior echo and error.
  RuvoLinearFrame_ConstrainRotating(f->fft, f->weights, M, f->block_count, &f->constraint_time, N);
  RuvoLinearFrame_Filter(f->fft, f->far_spectra, f->weights, M, K, &f->echo_spectrum,
                         &f->echo_time, near_emph, &f->error_time, N);
  // Shaping runs only in the early phase, up to 300 active blocks, and only on active blocks.
  if (f->active_count <= f->active_threshold && active)
    AmdfShapePosterior(f);

  // The outputs come from the upper halves of the time buffers, the part that belongs to this
  // block.
  RuvoLinearFrame_DeEmphasis(f->echo_time.data + N, echo_out, N, &f->echo_deemphasis_memory);
  RuvoLinearFrame_DeEmphasis(f->error_time.data + N, error_out, N, &f->error_deemphasis_memory);

  RuvoLinearFrameEnergies e;
  // The energies are measured in the pre-emphasized domain, before de-emphasis; the sign error
  // uses the plain error energy.
  e.error = RuvoMath_DotProduct(f->error_time.data + N, f->error_time.data + N, N);
  e.echo = RuvoMath_DotProduct(f->echo_time.data + N, f->echo_time.data + N, N);
  e.near = RuvoMath_DotProduct(near_emph, near_emph, N);
  e.far = RuvoMath_DotProduct(f->far_history.data + N, f->far_history.data + N, N);
  e.sign_error = e.error;

  RuvoLinearFrame_Bypass(&f->bypass, near, error_out, N, e.error, e.near);

  // When the guard reports divergence, the whole filter resets, including the counts and the
  // weights; Process still returns 0.
  if (RuvoLinearFrame_Guard(&e, f->fft_size, &f->divergence_count, error_out, N)) {
    RUVO_LOG(RUVO_LOG_LINEAR_FILTER_RESET,
             "linear filter: pts %d ms, reset linear filter because of divergence",
             f->block_count * kAmdfMsPerBlock);
    RuvoLinearFilterAmdf_Reset(f);
  }
  return 0;
}

int32_t RuvoLinearFilterAmdf_GetDivergenceCount(const RuvoLinearFilterAmdf* f) {
  return f->divergence_count;
}

int32_t RuvoLinearFilterAmdf_GetActiveCount(const RuvoLinearFilterAmdf* f) {
  return f->active_count;
}

int32_t RuvoLinearFilterAmdf_GetBypass(const RuvoLinearFilterAmdf* f) {
  return f->bypass;
}

int32_t RuvoLinearFilterAmdf_GetShapingCount(const RuvoLinearFilterAmdf* f) {
  return f->shaping_count;
}

float RuvoLinearFilterAmdf_GetStateVariance(const RuvoLinearFilterAmdf* f, int k, int b) {
  return f->state_variance[k].data[b];
}

// Summed in double so that many small |W|² terms over all partitions and bins do not lose
// precision.
double RuvoLinearFilterAmdf_GetWeightEnergy(const RuvoLinearFilterAmdf* f) {
  double sum = 0.0;
  for (int k = 0; k < f->num_partitions; ++k)
    for (int b = 0; b < f->num_bins; ++b)
      sum += static_cast<double>(f->weights[k].re[b]) * f->weights[k].re[b] +
             static_cast<double>(f->weights[k].im[b]) * f->weights[k].im[b];
  return sum;
}
