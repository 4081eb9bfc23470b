/*
 * Suppresses residual echo and noise in one microphone frame at a time, working from the
 * microphone, the linear filter's error, the delayed far end and the echo estimate. Process pushes
 * each input into a sliding fft_size window and transforms it. It then derives per-bin powers,
 * noise estimates, activity scores, a residual echo estimate and gains, and passes them in a
 * RuvoPostProcessorFrame to RuvoPostProcessor_AssembleGains. Synthesize overlap-adds the error
 * spectrum into the output. Create builds every part before the setters run, because they forward
 * to those parts. Reset clears the signal state but keeps the configuration.
 */
#include "src/aecns/post_processor.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "src/aecns/post_processor_internal.h"
#include "src/common/ruvo_bark_filter_bank.h"
#include "src/common/ruvo_cpu.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/common/ruvo_min_max.h"

namespace {

// Every per-bin array is sized for the largest bin count, so one layout serves both sample rates.
constexpr int kMaxBins = RUVO_POST_PROCESSOR_MAX_BINS;
// Keeps every power ratio and the ERLE logarithm finite when a signal is silent.
constexpr float kGuard = 1e-10f;
// The classic detector's sub-band core runs in its most aggressive mode.
constexpr int kVadMode = 3;
// The number of frames the echo hold survives after the last frame whose echo-estimate score
// reached kEchoScoreHold.
constexpr int kEchoHoldFrames = 50;
constexpr float kEchoScoreHold = 0.5f;
constexpr float kActivityThreshold = 0.3f;
// The weight kept by the old frame energy in UpdateErle; the new energy gets 0.3.
constexpr float kEnergySmoothing = 0.7f;
constexpr float kErleCapDb = 30.0f;
// The weight of the new frame in the status spectra; the old value keeps only 0.2, so the
// smoothing is light.
constexpr float kSpectrumSmoothing = 0.8f;
// The noise level the level-2 trackers start from.
constexpr float kLevelStart = 1073.7418f;

// Nominal frequencies of B200 … B8000; B15000 is rounded differently.
constexpr int kBandHz[RUVO_POST_PROCESSOR_B15000] = {200, 300, 1000, 2800, 4000, 6000, 8000};
// Rounded with +0.5 rather than +1.5 and capped at the bin count, unlike the bands in kBandHz.
constexpr int kTopBandHz = 15000;

void Fill(float* x, int n, float value) {
  for (int k = 0; k < n; ++k)
    x[k] = value;
}

// Moves the buffer's last fft_size − n samples to the front and appends n
// new ones; echo estimates are limited to the 16-bit range.
void PushFrame(RuvoFloatVector* buffer, int fft_size, const float* frame, int n, bool limit) {
  // Example: fft_size 512 and n 320 move 192 old samples to the front and append 320, so the
  // window always ends with the newest frame.
  float* data = buffer->data;
  memmove(data, data + n, static_cast<size_t>(fft_size - n) * sizeof(float));
  float* tail = data + fft_size - n;
  for (int i = 0; i < n; ++i)
    tail[i] = limit ? RuvoMath_MinF(RuvoMath_MaxF(frame[i], -32768.0f), 32767.0f) : frame[i];
}

// The spectrum of `buffer`, copied from `twin`'s when the two buffers hold
// the same bits (the transform would give the same bits again).
void TransformOrCopy(RuvoPostProcessor* pp, const RuvoFloatVector* buffer,
                     RuvoSplitComplex* spectrum, const RuvoFloatVector* twin,
                     const RuvoSplitComplex* twin_spectrum) {
  // Compares the whole window rather than the new frame, because equal frames over different
  // histories would give different spectra.
  const size_t samples = static_cast<size_t>(pp->fft_size) * sizeof(float);
  // Exact bit equality is required; when skipping is off, the transform always runs.
  if (pp->skip_unread_work && memcmp(buffer->data, twin->data, samples) == 0) {
    const size_t bins = static_cast<size_t>(pp->num_bins) * sizeof(float);
    memcpy(spectrum->re, twin_spectrum->re, bins);
    memcpy(spectrum->im, twin_spectrum->im, bins);
    return;
  }
  RuvoRealFft_ForwardSplit(pp->fft, buffer, spectrum);
}

bool AllZero(const float* x, int n) {
  for (int i = 0; i < n; ++i) {
    if (x[i] != 0.0f)
      return false;
  }
  return true;
}

// With the NLP off the residual echo estimator writes zeros, and its echo
// score enters the gains only while the echo-estimate tracker scores above
// 0.3, which an echo estimate that stayed zero since the reset never lets it
// do (the core zeroes that input while the NLP is off and resets this
// post-processor when the level changes). Then nothing reads its work.
bool ResidualEchoUnread(const RuvoPostProcessor* pp) {
  // All three must hold; the first frame with a non-zero echo estimate sets echo_seen, and only
  // Reset clears it.
  return pp->skip_unread_work && pp->nlp_level == -1 && !pp->echo_seen;
}

void Power(const RuvoSplitComplex* s, int n, float* power) {
  for (int k = 0; k < n; ++k)
    power[k] = s->re[k] * s->re[k] + s->im[k] * s->im[k];
}

float Energy(const float* x, int n) {
  // Starting from kGuard rather than 0 keeps the ERLE ratio defined for an all-zero frame.
  float e = kGuard;
  for (int i = 0; i < n; ++i)
    e += x[i] * x[i];
  return e;
}

void ComputeBands(RuvoPostProcessor* pp) {
  // The band edges are bin indices: Hz × bins / rate, rounded with +1.5. Example at 16000 Hz with
  // 257 bins: 8000 gives 128.5 + 1.5 = 130. 15000 gives 240.94 + 0.5, which truncates to 241.
  const double bins = pp->num_bins;
  const double rate = pp->sample_rate;
  for (int b = 0; b < RUVO_POST_PROCESSOR_B15000; ++b)
    pp->band[b] = static_cast<int32_t>(kBandHz[b] * bins / rate + 1.5);
  const double top = kTopBandHz * bins / rate + 0.5;
  pp->band[RUVO_POST_PROCESSOR_B15000] = static_cast<int32_t>(top < bins ? top : bins);
}

// A gain falling from 1 at 0 Hz to 0 at half the sample rate, linearly on
// the Bark scale: two Bark bands of 1 and 0 spread onto the bins.
bool MakeEqualiserCurve(RuvoPostProcessor* pp) {
  // The filter bank is used only to shape the curve once and is freed straight away; a failure
  // makes Create fail.
  RuvoBarkFilterBank* bank = RuvoBarkFilterBank_Create(2, pp->sample_rate, pp->num_bins);
  if (!bank)
    return false;
  const float bands[2] = {1.0f, 0.0f};
  RuvoBarkFilterBank_BandsToBins(bank, bands, pp->equaliser_curve);
  RuvoBarkFilterBank_Free(bank);
  return true;
}

// The speech probability of the frame's microphone samples: the mean of the
// classic detector over the two halves.
float SpeechProbability(RuvoPostProcessor* pp, const float* near, int n) {
  // The samples are converted with scale 1.0 because the inputs are already on the 16-bit scale.
  int16_t pcm[RUVO_POST_PROCESSOR_MAX_FRAME];
  RuvoMath_FloatToS16(pcm, near, n, 1.0f);
  // With an odd n the last sample is skipped. At 16000 Hz with n 320, each half is 160 samples.
  const int half = n / 2;
  const float first = RuvoVad_Process(pp->vad, pcm, pp->sample_rate, 1, half);
  const float second = RuvoVad_Process(pp->vad, pcm + half, pp->sample_rate, 1, half);
  return (first + second) / 2.0f;
}

// The DCCRN mask: run when the AINS type is 5 or the adaptive mode is 0
// (for its readings), but applied only for type 5.
void DccrnMask(RuvoPostProcessor* pp, const float* error_power, float* mask) {
  // The mask starts at 1 so that bins are left untouched when the model does not run, for example
  // in standby.
  const int n = pp->num_bins;
  Fill(mask, n, 1.0f);
  const int on = pp->ains_type == 5 || pp->adaptive_ans_mode == 0;
  RuvoAinsProcessorDccrn_SetEnabled(pp->dccrn, on);
  if (pp->standby == 0 && on)
    RuvoAinsProcessorDccrn_Process(pp->dccrn, error_power, mask, n);
  // For any type other than 5, whatever the model wrote is overwritten, so only its internal
  // readings remain.
  if (pp->ains_type != 5)
    Fill(mask, n, 1.0f);
}

// The three activity trackers and the echo hold; gives the echo-estimate and
// far-end trackers' scores.
void UpdateActivity(RuvoPostProcessor* pp, const float* echo_power, const float* far_power,
                    const float* near_power, float* echo_score_out, float* far_score_out) {
  const int n = pp->num_bins;
  // All three trackers are updated every frame, whichever scores are used later, so their
  // histories stay continuous.
  const float echo_score = RuvoSpectralMinTracker_UpdateHard(pp->echo_tracker, echo_power, n);
  const float far_score = RuvoSpectralMinTracker_UpdateHard(pp->far_tracker, far_power, n);
  const float near_score = RuvoSpectralMinTracker_UpdateHard(pp->near_tracker, near_power, n);
  // The hold rule keeps echo_hold set through 50 weak frames. The count is 0 after a strong frame
  // and is checked before it is incremented, so the 51st weak frame, seeing 50, clears the hold.
  if (echo_score >= kEchoScoreHold) {
    pp->echo_hold_count = 0;
    pp->echo_hold = 1;
  } else {
    if (pp->echo_hold_count >= kEchoHoldFrames)
      pp->echo_hold = 0;
    // Saturating increment, so a long echo-free stretch cannot overflow the counter.
    if (pp->echo_hold_count < INT32_MAX)
      ++pp->echo_hold_count;
  }
  // Strictly greater than 0.3, so a score of exactly 0.3 counts as inactive.
  pp->far_end_active = far_score > kActivityThreshold;
  pp->near_end_active = near_score > kActivityThreshold;
  pp->echo_estimate_active = echo_score > kActivityThreshold;
  *echo_score_out = echo_score;
  *far_score_out = far_score;
}

// The echo return loss enhancement in dB from the smoothed energies of the
// microphone and error frames, at most 30.
float UpdateErle(RuvoPostProcessor* pp, const float* near, const float* error, int n) {
  // The energies are exponentially smoothed and start from 0 after Reset. On the first frame each
  // holds 0.3 × that frame's energy.
  pp->error_energy =
      kEnergySmoothing * pp->error_energy + (1.0f - kEnergySmoothing) * Energy(error, n);
  pp->near_energy =
      kEnergySmoothing * pp->near_energy + (1.0f - kEnergySmoothing) * Energy(near, n);
  // Example: smoothed near energy 1000 times the error energy gives exactly 30 dB. The result is
  // never above the cap but goes negative when the error exceeds the microphone.
  return RuvoMath_MinF(10.0f * log10f(pp->near_energy / pp->error_energy), kErleCapDb);
}

void UpdateStatusSpectra(RuvoPostProcessor* pp, const RuvoPostProcessorFrame* f) {
  const float keep = 1.0f - kSpectrumSmoothing;
  for (int k = 0; k < pp->num_bins; ++k) {
    // The output power of a bin is estimated as gain² times the error power, before any synthesis.
    const float out = f->gain[k] * f->gain[k] * f->error_power[k];
    const float ratio = RuvoPostProcessor_Clamp01(out / (f->near_power[k] + kGuard));
    pp->ratio_smoothed[k] = kSpectrumSmoothing * ratio + keep * pp->ratio_smoothed[k];
    // The reported echo power is the linear echo estimate plus the residual estimate, limited to
    // the microphone power of the bin.
    const float echo = RuvoMath_MinF(f->echo_power[k] + f->residual_echo[k], f->near_power[k]);
    pp->echo_power_smoothed[k] = kSpectrumSmoothing * echo + keep * pp->echo_power_smoothed[k];
    pp->input_spectrum[k] = f->near_power[k];
    pp->output_spectrum[k] = out;
  }
}

}  // namespace

int RuvoPostProcessor_AiecSlotOfVersion(int aiec_version) {
  // The version numbers do not follow the slot order: version 0 maps to slot 1 and version 1 to
  // slot 0. Two pairs of versions share a slot, and unknown versions give −1.
  switch (aiec_version) {
    case 0:
      return RUVO_POST_PROCESSOR_AIEC_95M_AMDF;
    case 1:
      return RUVO_POST_PROCESSOR_AIEC_60M_AMDF;
    case 2:
    case 4:
      return RUVO_POST_PROCESSOR_AIEC_95M_MDF;
    case 3:
      return RUVO_POST_PROCESSOR_AIEC_105M_MDF;
    case 5:
      return RUVO_POST_PROCESSOR_AIEC_80M_SMDF;
    case 6:
      return RUVO_POST_PROCESSOR_AIEC_80M_MDF;
    case 7:
    case 8:
      return RUVO_POST_PROCESSOR_AIEC_140M_MDF;
    default:
      return -1;
  }
}

RuvoPostProcessor* RuvoPostProcessor_Create(int frame_size, int sample_rate,
                                            int linear_filter_type) {
  // Only the two supported rates and frame sizes up to the maximum are accepted, before anything
  // is allocated.
  if ((sample_rate != 16000 && sample_rate != 32000) || frame_size < 1 ||
      frame_size > RUVO_POST_PROCESSOR_MAX_FRAME)
    return NULL;
  RuvoPostProcessor* pp =
      static_cast<RuvoPostProcessor*>(RuvoMemory_Calloc(1, sizeof(RuvoPostProcessor)));
  if (!pp)
    return NULL;
  pp->sample_rate = sample_rate;
  pp->frame_size = frame_size;
  // At both rates the window minus the frame is 12 ms at full frames: 512 − 320 = 192 samples at
  // 16 kHz, and 1024 − 640 = 384 at 32 kHz.
  pp->fft_size = sample_rate == 32000 ? 1024 : 512;
  pp->num_bins = pp->fft_size / 2 + 1;
  pp->linear_filter_type = linear_filter_type;
  ComputeBands(pp);
  const int n = pp->num_bins;

  // Every buffer takes the maximum size, whatever the rate, so Reset can clear fixed byte counts.
  // The && chain stops at the first failed allocation.
  bool made = RuvoFloatVector_Alloc(&pp->near_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoFloatVector_Alloc(&pp->error_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoFloatVector_Alloc(&pp->echo_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoFloatVector_Alloc(&pp->far_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoFloatVector_Alloc(&pp->high_band_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoFloatVector_Alloc(&pp->inverse_buffer, RUVO_POST_PROCESSOR_MAX_FFT) &&
              RuvoSplitComplex_Alloc(&pp->upper_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->near_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->error_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->echo_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->far_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->lowband_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->comfort_spectrum, kMaxBins) &&
              RuvoSplitComplex_Alloc(&pp->comfort_flat_spectrum, kMaxBins);
  made = made && (pp->select_scratch = RuvoMath_CreateSelectBuffer()) != NULL;
  made = made && (pp->fft = RuvoRealFft_Create(pp->fft_size, frame_size, 1)) != NULL;
  made = made && (pp->residual_echo = RuvoResidualEchoEstimator_Create(
                      frame_size, sample_rate, pp->fft_size, n)) != NULL;
  made = made && (pp->main_gain = RuvoGainEstimator_Create(sample_rate, n, 1)) != NULL;
  made = made && (pp->noise_gain = RuvoGainEstimator_Create(sample_rate, n, 1)) != NULL;
  made = made && (pp->noise_1 = RuvoNoiseEstimator_Create(sample_rate, n, frame_size)) != NULL;
  made = made && (pp->noise_2 = RuvoNoiseEstimator_Create(sample_rate, n, frame_size)) != NULL;
  made = made && (pp->vad = RuvoVad_Create(kVadMode)) != NULL;
  // The second noise estimator is fixed in mode 2 here; SetNsLevel changes only the first.
  if (made)
    RuvoNoiseEstimator_SetMode(pp->noise_2, 2);
  made = made && (pp->echo_tracker = RuvoSpectralMinTracker_Create(n)) != NULL;
  made = made && (pp->far_tracker = RuvoSpectralMinTracker_Create(n)) != NULL;
  made = made && (pp->near_tracker = RuvoSpectralMinTracker_Create(n)) != NULL;
  for (int s = 0; s < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++s)
    made = made && (pp->aiec[s] = RuvoAiecProcessor_Create()) != NULL;
  made = made && (pp->dccrn = RuvoAinsProcessorDccrn_Create()) != NULL;
  made = made && (pp->comfort_noise = RuvoComfortNoise_Create(n)) != NULL;
  // The equaliser curve is built last; its failure frees everything like any other part.
  made = made && MakeEqualiserCurve(pp);
  if (!made) {
    RuvoPostProcessor_Free(pp);
    return NULL;
  }
  // The defaults are applied only once every part exists, because SetNlpLevel and SetNsLevel
  // forward to the AI filters, the residual estimator and the gain and noise estimators.
  pp->aiec_version = -1;
  pp->skip_unread_work = 1;
  RuvoPostProcessor_SetNlpLevel(pp, -1);
  RuvoPostProcessor_SetNsLevel(pp, -1);
  pp->ains_type = -1;
  pp->adaptive_ans_mode = -1;
  // Reset then sets the signal state, including the limiter and level trackers, which the zeroed
  // allocation alone would leave at 0.
  RuvoPostProcessor_Reset(pp);
  return pp;
}

void RuvoPostProcessor_Free(RuvoPostProcessor* pp) {
  if (!pp)
    return;
  // Every part made in Create is released here, in the same grouping, including the AI
  // echo-cancellation slots.
  RuvoFloatVector_Release(&pp->near_buffer);
  RuvoFloatVector_Release(&pp->error_buffer);
  RuvoFloatVector_Release(&pp->echo_buffer);
  RuvoFloatVector_Release(&pp->far_buffer);
  RuvoFloatVector_Release(&pp->high_band_buffer);
  RuvoFloatVector_Release(&pp->inverse_buffer);
  RuvoSplitComplex_Release(&pp->upper_spectrum);
  RuvoSplitComplex_Release(&pp->near_spectrum);
  RuvoSplitComplex_Release(&pp->error_spectrum);
  RuvoSplitComplex_Release(&pp->echo_spectrum);
  RuvoSplitComplex_Release(&pp->far_spectrum);
  RuvoSplitComplex_Release(&pp->lowband_spectrum);
  RuvoSplitComplex_Release(&pp->comfort_spectrum);
  RuvoSplitComplex_Release(&pp->comfort_flat_spectrum);
  RuvoMath_FreeSelectBuffer(pp->select_scratch);
  RuvoRealFft_Free(pp->fft);
  RuvoResidualEchoEstimator_Free(pp->residual_echo);
  RuvoGainEstimator_Free(pp->main_gain);
  RuvoGainEstimator_Free(pp->noise_gain);
  RuvoNoiseEstimator_Free(pp->noise_1);
  RuvoNoiseEstimator_Free(pp->noise_2);
  RuvoVad_Free(pp->vad);
  RuvoSpectralMinTracker_Free(pp->echo_tracker);
  RuvoSpectralMinTracker_Free(pp->far_tracker);
  RuvoSpectralMinTracker_Free(pp->near_tracker);
  for (int s = 0; s < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++s)
    RuvoAiecProcessor_Free(pp->aiec[s]);
  RuvoAinsProcessorDccrn_Free(pp->dccrn);
  RuvoComfortNoise_Free(pp->comfort_noise);
  RuvoMemory_Free(pp);
}

void RuvoPostProcessor_Reset(RuvoPostProcessor* pp) {
  if (!pp)
    return;
  // The byte counts use the maximum sizes, matching the allocations in Create whatever the current
  // rate.
  const size_t fft_bytes = RUVO_POST_PROCESSOR_MAX_FFT * sizeof(float);
  const size_t bin_bytes = kMaxBins * sizeof(float);
  pp->frame_count = 0;
  memset(pp->near_buffer.data, 0, fft_bytes);
  memset(pp->error_buffer.data, 0, fft_bytes);
  memset(pp->echo_buffer.data, 0, fft_bytes);
  memset(pp->far_buffer.data, 0, fft_bytes);
  memset(pp->high_band_buffer.data, 0, fft_bytes);
  // Clearing the overlap-add accumulator drops any output tail still pending from before the
  // reset.
  memset(pp->synthesis_accumulator, 0, fft_bytes);
  memset(pp->lowband_accumulator, 0, fft_bytes);
  memset(pp->high_band_accumulator, 0, fft_bytes);
  pp->lowband_samples = 0;
  memset(pp->last_near, 0, sizeof(pp->last_near));
  pp->last_near_count = 0;
  pp->echo_hold_count = 0;
  pp->echo_hold = 0;
  pp->limiter_threshold = 1.0f;
  pp->limiter_hold = 0;
  pp->limiter_countdown = 10;
  pp->limiter_apply = 0;
  memset(pp->ratio_smoothed, 0, bin_bytes);
  memset(pp->input_spectrum, 0, bin_bytes);
  memset(pp->output_spectrum, 0, bin_bytes);
  memset(pp->echo_power_smoothed, 0, bin_bytes);
  // Neutral gains of 1 let the high band and the readings work before the first processed frame.
  Fill(pp->linear_gain, kMaxBins, 1.0f);
  Fill(pp->final_gain, kMaxBins, 1.0f);
  pp->aiec_score_smoothed = 1.0f;
  // −1 marks that no AI echo-cancellation inference has run yet.
  pp->aiec_inference_ms = -1.0f;
  pp->far_end_active = 0;
  pp->near_end_active = 0;
  pp->echo_estimate_active = 0;
  pp->equaliser_on = 0;
  pp->error_energy = 0.0f;
  pp->near_energy = 0.0f;
  pp->low_level = kLevelStart;
  pp->high_level = kLevelStart;

  // Clearing echo_seen makes ResidualEchoUnread able to skip the estimator again until a non-zero
  // echo estimate arrives.
  pp->echo_seen = 0;
  pp->residual_skipped = 0;
  // The sub-parts are reset as well, but their configuration set through the setters is kept.
  RuvoResidualEchoEstimator_Reset(pp->residual_echo);
  RuvoGainEstimator_Reset(pp->main_gain);
  RuvoGainEstimator_Reset(pp->noise_gain);
  RuvoNoiseEstimator_Reset(pp->noise_1);
  RuvoNoiseEstimator_Reset(pp->noise_2);
  RuvoVad_Reset(pp->vad);
  RuvoAinsProcessorDccrn_Reset(pp->dccrn);
  for (int s = 0; s < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++s)
    RuvoAiecProcessor_Reset(pp->aiec[s]);
  RuvoSpectralMinTracker_Reset(pp->echo_tracker);
  RuvoSpectralMinTracker_Reset(pp->far_tracker);
  RuvoSpectralMinTracker_Reset(pp->near_tracker);
  RuvoComfortNoise_Reset(pp->comfort_noise);
}

void RuvoPostProcessor_Synthesize(RuvoPostProcessor* pp, const RuvoSplitComplex* spectrum,
                                  float* out) {
  const int size = pp->fft_size;
  const int hop = pp->frame_size;
  // Overlap-add: the whole inverse transform is added to the accumulator, its first hop samples
  // are output, and the rest is shifted forward. The freed tail is zeroed so the next frame adds
  // onto silence.
  RuvoRealFft_InverseSplit(pp->fft, spectrum, &pp->inverse_buffer);
  float* acc = pp->synthesis_accumulator;
  const float* y = pp->inverse_buffer.data;
  for (int i = 0; i < size; ++i)
    acc[i] += y[i];
  memcpy(out, acc, static_cast<size_t>(hop) * sizeof(float));
  memmove(acc, acc + hop, static_cast<size_t>(size - hop) * sizeof(float));
  memset(acc + size - hop, 0, static_cast<size_t>(hop) * sizeof(float));
}

namespace {

// RuvoPostProcessor_Process, inlined into each of its two forms.
inline __attribute__((always_inline)) void PostProcessorProcess(RuvoPostProcessor* pp,
                                                                const float* near,
                                                                const float* error,
                                                                const float* far, const float* echo,
                                                                float* out, int n) {
  // Any NULL pointer or a frame of the wrong size leaves all state, including frame_count and the
  // windows, unchanged.
  if (!pp || n != pp->frame_size || !near || !error || !far || !echo || !out)
    return;
  const int bins = pp->num_bins;
  const int size = pp->fft_size;
  if (pp->frame_count < INT32_MAX)
    ++pp->frame_count;
  // The raw microphone frame is kept for the low-band frame reading at NLP level −1.
  memcpy(pp->last_near, near, static_cast<size_t>(n) * sizeof(float));
  pp->last_near_count = n;
  PushFrame(&pp->near_buffer, size, near, n, false);
  PushFrame(&pp->error_buffer, size, error, n, false);
  PushFrame(&pp->far_buffer, size, far, n, false);
  // Only the echo estimate is limited to the 16-bit range.
  PushFrame(&pp->echo_buffer, size, echo, n, true);
  if (!pp->echo_seen && !AllZero(echo, n))
    pp->echo_seen = 1;
  // Without echo cancellation the error is the microphone, and the far end
  // and echo estimate are both zero: one transform serves each pair.
  RuvoRealFft_ForwardSplit(pp->fft, &pp->near_buffer, &pp->near_spectrum);
  TransformOrCopy(pp, &pp->error_buffer, &pp->error_spectrum, &pp->near_buffer,
                  &pp->near_spectrum);
  RuvoRealFft_ForwardSplit(pp->fft, &pp->echo_buffer, &pp->echo_spectrum);
  TransformOrCopy(pp, &pp->far_buffer, &pp->far_spectrum, &pp->echo_buffer, &pp->echo_spectrum);

  int noise_mode = -1;
  RuvoNoiseEstimator_GetMode(pp->noise_1, &noise_mode);
  // This is the full bypass: NLP off, first noise estimator off (as set by SetNsLevel) and no
  // AINS. The output is then the error signal resynthesised, fft_size − frame_size samples late,
  // and no estimator, tracker or detector is updated this frame.
  if (pp->nlp_level == -1 && noise_mode == -1 && pp->ains_type == -1) {
    // The upper bands take their gain from both, so they pass unchanged too.
    Fill(pp->linear_gain, bins, 1.0f);
    Fill(pp->final_gain, bins, 1.0f);
    RuvoPostProcessor_Synthesize(pp, &pp->error_spectrum, out);
    return;
  }

  float near_power[kMaxBins], error_power[kMaxBins], echo_power[kMaxBins], far_power[kMaxBins];
  Power(&pp->near_spectrum, bins, near_power);
  Power(&pp->error_spectrum, bins, error_power);
  Power(&pp->echo_spectrum, bins, echo_power);
  Power(&pp->far_spectrum, bins, far_power);
  for (int k = 0; k < bins; ++k) {
    // The linear gain is the amplitude ratio of error to microphone, or 1 where the filter did not
    // reduce the power. Example: error power a quarter of the microphone power gives 0.5.
    pp->linear_gain[k] = error_power[k] < near_power[k]
                             ? sqrtf(error_power[k] / (near_power[k] + kGuard))
                             : 1.0f;
  }

  // The detector runs on the time-domain microphone frame, not on the spectra, and its result
  // feeds both noise estimators.
  const float speech = SpeechProbability(pp, near, n);
  RuvoNoiseEstimator_SetSpeechProbability(pp->noise_1, speech);
  RuvoNoiseEstimator_SetSpeechProbability(pp->noise_2, speech);
  // Behind filter type 1 the noise is tracked on the microphone.
  const float* tracked = pp->linear_filter_type == 1 ? near_power : error_power;
  float noise[kMaxBins], scratch[kMaxBins];
  RuvoNoiseEstimator_Process(pp->noise_1, tracked, noise);
  // The second estimator runs for its own state, which the noise level reading reports; its
  // per-frame output here is discarded.
  RuvoNoiseEstimator_Process(pp->noise_2, tracked, scratch);

  float mask[kMaxBins];
  DccrnMask(pp, error_power, mask);

  float echo_tracker_score = 0.0f, far_score = 0.0f;
  UpdateActivity(pp, echo_power, far_power, near_power, &echo_tracker_score, &far_score);

  float residual[kMaxBins];
  // While skipped, the residual estimate is all zeros and the skipped frames are counted, so the
  // estimator can be restarted once it is read again.
  if (ResidualEchoUnread(pp)) {
    memset(residual, 0, static_cast<size_t>(bins) * sizeof(float));
    if (pp->residual_skipped < INT32_MAX)
      ++pp->residual_skipped;
  } else {
    // Called directly, a post-processor can leave that state without a
    // reset; the estimator then starts afresh rather than from a history
    // with gaps.
    if (pp->residual_skipped > 0) {
      RuvoResidualEchoEstimator_Reset(pp->residual_echo);
      pp->residual_skipped = 0;
    }
    RuvoResidualEchoEstimator_Process(pp->residual_echo, far_score, &pp->far_spectrum,
                                      &pp->near_spectrum, &pp->error_spectrum,
                                      &pp->echo_spectrum, far_power, near_power, error_power,
                                      echo_power, noise, echo, pp->far_end_active, residual);
  }

  const float erle = UpdateErle(pp, near, error, n);
  float gain[kMaxBins], echo_gain[kMaxBins];
  RuvoGainEstimator_SetLevel(pp->main_gain, erle);
  RuvoGainEstimator_SetHighBandLimit(pp->main_gain, pp->nlp_level == 2);
  // The ERLE sets the main gain estimator's level before it runs; the high-band limit is on only
  // at NLP level 2.
  RuvoGainEstimator_Process(pp->main_gain, error_power, residual, noise, gain, echo_gain);

  // The frame record only points at this call's stack arrays, so it must not outlive Process.
  RuvoPostProcessorFrame frame;
  frame.near_power = near_power;
  frame.error_power = error_power;
  frame.echo_power = echo_power;
  frame.far_power = far_power;
  frame.noise = noise;
  frame.residual_echo = residual;
  frame.mask = mask;
  frame.gain = gain;
  frame.echo_gain = echo_gain;
  frame.echo_score = -1.0f;
  RuvoResidualEchoEstimator_GetEchoScore(pp->residual_echo, &frame.echo_score);
  frame.echo_tracker_score = echo_tracker_score;
  frame.n = n;
  // The status spectra are updated from this frame's gains before AssembleGains runs.
  UpdateStatusSpectra(pp, &frame);

  RuvoPostProcessor_AssembleGains(pp, &frame);
  // The synthesis comes after AssembleGains, which receives the whole frame record.
  RuvoPostProcessor_Synthesize(pp, &pp->error_spectrum, out);
}

#if defined(RUVO_CPU_AVX2_FORMS)
// The same body is compiled again under RUVO_CPU_AVX2_FORM; because it is always inlined, each
// form gets its own code.
RUVO_CPU_AVX2_FORM void PostProcessorProcessAvx2(RuvoPostProcessor* pp, const float* near,
                                                 const float* error, const float* far,
                                                 const float* echo, float* out, int n) {
  PostProcessorProcess(pp, near, error, far, echo, out, n);
}
#endif

}  // namespace

void RuvoPostProcessor_Process(RuvoPostProcessor* pp, const float* near, const float* error,
                               const float* far, const float* echo, float* out, int n) {
  RUVO_CPU_CALL_FORM(PostProcessorProcess, pp, near, error, far, echo, out, n);
}

void RuvoPostProcessor_SetSkipUnreadWork(RuvoPostProcessor* pp, int skip) {
  if (pp)
    pp->skip_unread_work = skip;
}

// The NLP level is stored and forwarded at once. A change of level does not reset the state here.
void RuvoPostProcessor_SetNlpLevel(RuvoPostProcessor* pp, int level) {
  if (!pp)
    return;
  pp->nlp_level = level;
  for (int s = 0; s < RUVO_POST_PROCESSOR_AIEC_SLOTS; ++s)
    RuvoAiecProcessor_SetEnabled(pp->aiec[s], level == 3);
  // Level 3 runs the residual estimator in mode 1; every other level, −1 included, is passed
  // through as the mode.
  RuvoResidualEchoEstimator_SetMode(pp->residual_echo, level == 3 ? 1 : level);
}

void RuvoPostProcessor_SetNsLevel(RuvoPostProcessor* pp, int level) {
  if (!pp)
    return;
  // The first noise estimator's mode also decides the bypass in Process: with mode −1 and the NLP
  // and AINS off, nothing is suppressed.
  RuvoNoiseEstimator_SetMode(pp->noise_1, level);
  RuvoGainEstimator_SetFloorLevel(pp->main_gain, level);
  RuvoGainEstimator_SetFloorLevel(pp->noise_gain, level);
}

void RuvoPostProcessor_SetAinsType(RuvoPostProcessor* pp, int type) {
  if (pp)
    pp->ains_type = type;
}

void RuvoPostProcessor_SetAdaptiveAnsMode(RuvoPostProcessor* pp, int mode) {
  if (pp)
    pp->adaptive_ans_mode = mode;
}

void RuvoPostProcessor_SetConvergenceMute(RuvoPostProcessor* pp, int mute) {
  if (pp)
    pp->convergence_mute = mute;
}

void RuvoPostProcessor_SetEarlyPhase(RuvoPostProcessor* pp, int early) {
  if (pp)
    RuvoResidualEchoEstimator_SetEarlyPhase(pp->residual_echo, early);
}

void RuvoPostProcessor_SetJitter(RuvoPostProcessor* pp, int jitter) {
  if (!pp)
    return;
  // The jitter is kept here as well as forwarded to the residual echo estimator.
  pp->jitter = jitter;
  RuvoResidualEchoEstimator_SetJitter(pp->residual_echo, jitter);
}

void RuvoPostProcessor_SetMusicProbability(RuvoPostProcessor* pp, float probability) {
  if (pp)
    RuvoNoiseEstimator_SetMusicProbability(pp->noise_1, probability);
}

void RuvoPostProcessor_SetOutputNoiseLevel(RuvoPostProcessor* pp, float level_db) {
  if (pp)
    RuvoNoiseEstimator_SetDetectionLevel(pp->noise_1, level_db);
}

void RuvoPostProcessor_SetStandby(RuvoPostProcessor* pp, int standby) {
  if (pp)
    pp->standby = standby;
}

void RuvoPostProcessor_SetComfortNoiseFloor(RuvoPostProcessor* pp, int on) {
  if (pp)
    pp->comfort_noise_floor = on;
}

void RuvoPostProcessor_GetComfortNoiseFloor(const RuvoPostProcessor* pp, int* out) {
  if (pp && out)
    *out = pp->comfort_noise_floor;
}

void RuvoPostProcessor_SetWeakSuppress(RuvoPostProcessor* pp, int weak) {
  if (!pp)
    return;
  // The flag is stored and also forwarded to the DCCRN processor.
  pp->weak_suppress = weak;
  RuvoAinsProcessorDccrn_SetWeakSuppress(pp->dccrn, weak);
}

void RuvoPostProcessor_SetDccrnModel(RuvoPostProcessor* pp, const char* model_path,
                                     const char* proto_path) {
  if (pp)
    RuvoAinsProcessorDccrn_SetModelFilePath(pp->dccrn, model_path, proto_path);
}

void RuvoPostProcessor_SetFarFieldThreshold(RuvoPostProcessor* pp, float threshold) {
  if (pp)
    RuvoAinsProcessorDccrn_SetFarFieldThreshold(pp->dccrn, threshold);
}

void RuvoPostProcessor_GetFarFieldThreshold(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    RuvoAinsProcessorDccrn_GetFarFieldThreshold(pp->dccrn, out);
}

void RuvoPostProcessor_SetAiecModel(RuvoPostProcessor* pp, const char* model_path,
                                    const char* proto_path, int aiec_version) {
  if (!pp)
    return;
  // The version is stored even when it maps to no slot; then no model paths are handed on.
  pp->aiec_version = aiec_version;
  // Example: version 4 maps to the 95M MDF slot, the same slot as version 2.
  const int slot = RuvoPostProcessor_AiecSlotOfVersion(aiec_version);
  if (slot >= 0)
    RuvoAiecProcessor_SetModelFilePath(pp->aiec[slot], model_path, proto_path);
}

void RuvoPostProcessor_SetAiecFilter(RuvoPostProcessor* pp, RuvoPostProcessorAiecSlot slot,
                                     void* filter) {
  // The slot is range-checked because the enum value comes from the caller.
  if (pp && slot >= 0 && slot < RUVO_POST_PROCESSOR_AIEC_SLOTS)
    RuvoAiecProcessor_SetFilter(pp->aiec[slot], static_cast<RuvoAiecFilter*>(filter));
}

void RuvoPostProcessor_SetDccrnFilter(RuvoPostProcessor* pp, void* filter) {
  if (pp)
    RuvoAinsProcessorDccrn_SetFilter(pp->dccrn, static_cast<RuvoAinsDccrnFilter*>(filter));
}

int RuvoPostProcessor_GetFarEndActive(const RuvoPostProcessor* pp) {
  // Returns −1 only for NULL; otherwise the flag UpdateActivity set on the last non-bypassed
  // frame, 0 after Reset.
  return pp ? pp->far_end_active : -1;
}

int RuvoPostProcessor_GetNearEndActive(const RuvoPostProcessor* pp) {
  return pp ? pp->near_end_active : -1;
}

int RuvoPostProcessor_GetEchoEstimateActive(const RuvoPostProcessor* pp) {
  return pp ? pp->echo_estimate_active : -1;
}
