/*
 * Turns each 480-sample block of 16 kHz audio into three values per 160-sample subframe: a log
 * pitch gain, a pitch in Hz and the first LPC envelope peak in Hz. Extract first high-passes the
 * block into a history buffer that sits behind 80 samples kept from the previous block. It returns
 * 1 when any subframe is quiet. Otherwise it feeds the pre-filter bank's lower lookahead to the
 * pitch analysis, interpolates the per-subframe lags and gains onto the three subframes, and fits
 * a 16th-order LPC per subframe whose spectrum SpectralPeakHz searches. Reset sets the start
 * values, history and DFT tables that Extract reads and updates across blocks.
 */
#include "src/vad/ruvo_vad_features.h"

#include <math.h>
#include <string.h>

#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/vad/ruvo_lpc.h"
#include "src/vad/ruvo_pitch_analysis.h"
#include "src/vad/ruvo_pole_zero_filter.h"
#include "src/vad/ruvo_pre_filter_bank.h"
#include "src/vad/ruvo_vad_rdft.h"

namespace {

constexpr int kFeaturesRate = 16000;
constexpr int kFeaturesLpcOrder = 16;
constexpr int kFeaturesDftSize = 512;
constexpr int kFeaturesDftBins = kFeaturesDftSize / 2 + 1;
// 3 × 160 = 480 samples, 30 ms at 16 kHz.
constexpr int kFeaturesBlock = RUVO_VAD_FEATURES_SUBFRAMES * RUVO_VAD_FEATURES_SUBFRAME;
// 5 ms of the previous block stay in front of each block for the LPC window.
constexpr int kFeaturesPast = 80;
// 80 + 480 = 560: the kept past followed by the block's 480 high-passed samples.
constexpr int kFeaturesHistory = kFeaturesPast + kFeaturesBlock;
// 80 + 160 = 240 samples per LPC fit, hence the window's divisor 239.
constexpr int kFeaturesLpcWindow = kFeaturesPast + RUVO_VAD_FEATURES_SUBFRAME;
// Compared with the RMS of the high-passed signal; one subframe below it makes the whole block
// silent.
constexpr float kFeaturesSilentRms = 5.0f;
// What the first subframe of the first loud block interpolates with, since no previous pitch
// subframe exists yet.
constexpr double kFeaturesStartLogGain = -2.0;
constexpr double kFeaturesStartLag = 50.0;

// The input high-pass.
constexpr float kFeaturesHighPassNum[3] = {0.974827f, -1.949650f, 0.974827f};
constexpr float kFeaturesHighPassDen[3] = {1.0f, -1.971999f, 0.972457f};

}  // namespace

// The size fields copy the constants above; history, the high-pass memory, the pitch and
// pre-filter states and the previous pitch carry from one Extract to the next.
struct RuvoVadFeatures {
  int32_t rate;
  int32_t subframe_length;
  int32_t lpc_order;
  int32_t dft_size;
  int32_t dft_bins;
  int32_t subframes;
  int32_t block_length;
  int32_t past_samples;
  int32_t pitch_subframes;
  int32_t history_length;
  // Write position in history: 80 between blocks, advanced by 160 per filtered subframe up to 560.
  int32_t history_fill;
  float* history;
  RuvoPoleZeroFilter* high_pass;
  RuvoPitchAnalysis* pitch;
  RuvoPreFilterBank* pre_filter;
  // The last pitch subframe's log gain and lag from the previous loud block, mixed into the next
  // block's first subframe.
  double previous_log_gain;
  double previous_lag;
  // DFT working storage that every SpectralPeakHz call of this extractor shares, built again on
  // each Reset.
  size_t dft_work[kFeaturesDftSize / 2];
  float dft_table[kFeaturesDftSize / 2];
  // The analysis window sin(pi n / 239) and the lag window 0.985^k, as the
  // published tables round them (8 and 6 decimals).
  double lpc_window[kFeaturesLpcWindow];
  double lag_window[kFeaturesLpcOrder + 1];
};

namespace {

// Rounds to a multiple of 1/scale; scale 1e6 keeps six decimals.
double FeaturesRound(double x, double scale) {
  return round(x * scale) / scale;
}

// Called once at creation; Reset leaves these windows alone. The LPC window is zero at both ends,
// n = 0 and n = 239.
void FeaturesBuildTables(RuvoVadFeatures* f) {
  for (int n = 0; n < kFeaturesLpcWindow; ++n)
    f->lpc_window[n] = FeaturesRound(sin(M_PI * n / (kFeaturesLpcWindow - 1)), 1e8);
  for (int k = 0; k <= kFeaturesLpcOrder; ++k)
    f->lag_window[k] = FeaturesRound(pow(0.985, k), 1e6);
}

// Builds the DFT tables by one transform of a scratch buffer.
void FeaturesBuildDft(RuvoVadFeatures* f) {
  // Starting from a cleared dft_work, the transform fills dft_work and dft_table; the zero input's
  // own result is thrown away.
  memset(f->dft_work, 0, sizeof(f->dft_work));
  float scratch[kFeaturesDftSize] = {};
  RuvoVadRdft(kFeaturesDftSize, 1, scratch, f->dft_work, f->dft_table);
}

// Keeps the last 80 samples in front and clears the rest.
void FeaturesShiftHistory(RuvoVadFeatures* f) {
  // Only called once all three subframes are written, so history_fill is 560 and history[480..559]
  // moves to the front as the next block's past.
  memmove(f->history, f->history + f->history_fill - kFeaturesPast, kFeaturesPast * sizeof(float));
  memset(f->history + kFeaturesPast, 0, (kFeaturesHistory - kFeaturesPast) * sizeof(float));
  f->history_fill = kFeaturesPast;
}

// Four pitch subframes of 7.5 ms to the first halves of three 10 ms
// subframes, the first one reaching back to the previous block.
void FeaturesInterpolate(const double* in, double previous, double* out) {
  // Example: in[0] = 40 and previous = 46 give 40·5/6 + 46/6 = 41.
  out[0] = 5.0 / 6.0 * in[0] + 1.0 / 6.0 * previous;
  out[1] = 5.0 / 6.0 * in[1] + 1.0 / 6.0 * in[2];
  // A plain mean of the last two pitch subframes; in[3] is also what Extract keeps as the next
  // block's previous value.
  out[2] = 0.5 * in[2] + 0.5 * in[3];
}

}  // namespace

double RuvoVadFeatures_SpectralPeakHz(const double* a, size_t* work, float* table) {
  // a[0..16] followed by zeros, so the leading-samples transform gives the full 512-point DFT of
  // A.
  float x[kFeaturesDftSize] = {};
  for (int k = 0; k <= kFeaturesLpcOrder; ++k)
    x[k] = static_cast<float>(a[k]);
  RuvoVadRdft_ForwardLeading(kFeaturesDftSize, x, kFeaturesLpcOrder + 1, work, table);
  // |A|^2 per bin; a minimum of it is a peak of the envelope.
  float prev = x[0] * x[0];
  float curr = x[2] * x[2] + x[3] * x[3];
  int bin = 0;
  float fraction = 0.0f;
  bool found = false;
  // Bins 1 to 254 are tested as curr; bin 0 never counts, and bin 255 is left to the check after
  // the loop.
  for (int n = 2; n < kFeaturesDftBins - 1; ++n) {
    const float next = x[2 * n] * x[2 * n] + x[2 * n + 1] * x[2 * n + 1];
    if (curr < prev && curr < next) {
      bin = n - 1;
      // Vertex offset, in bins, of the parabola through 1/prev, 1/curr, 1/next. Example: 1/prev =
      // 1, 1/curr = 4, 1/next = 2 give (1 − 2)·0.5 / (1 + 2 − 8) = 0.1, toward the higher
      // neighbour.
      fraction = (1.0f / prev - 1.0f / next) * 0.5f / (1.0f / prev + 1.0f / next - 2.0f / curr);
      found = true;
      break;
    }
    prev = curr;
    curr = next;
  }
  // Only reached with no interior minimum. Bin 255 lying below both bin 254 and the Nyquist bin is
  // reported as bin 256 with no fraction, which is 8000 Hz. Otherwise bin stays 0 and the result
  // is 0 Hz.
  if (!found && curr < prev && curr < x[1] * x[1])
    bin = kFeaturesDftBins - 1;  // the Nyquist bin
  // Bins are 16000 / 512 = 31.25 Hz wide, so bin 22 with fraction 0.4 gives 22.4 · 31.25 = 700 Hz.
  return static_cast<double>((static_cast<float>(bin) + fraction) *
                             static_cast<float>(kFeaturesRate) /
                             static_cast<float>(kFeaturesDftSize));
}

RuvoVadFeatures* RuvoVadFeatures_Create(int rate, int subframe_length, int subframes) {
  // Any other layout is refused before anything is allocated.
  if (rate != kFeaturesRate || subframe_length != RUVO_VAD_FEATURES_SUBFRAME ||
      subframes != RUVO_VAD_FEATURES_SUBFRAMES)
    return NULL;
  RuvoVadFeatures* f = static_cast<RuvoVadFeatures*>(RuvoMemory_Calloc(1, sizeof(RuvoVadFeatures)));
  if (!f)
    return NULL;
  f->history = static_cast<float*>(RuvoMemory_Calloc(kFeaturesHistory, sizeof(float)));
  f->pitch = static_cast<RuvoPitchAnalysis*>(RuvoMemory_Calloc(1, sizeof(RuvoPitchAnalysis)));
  f->pre_filter = static_cast<RuvoPreFilterBank*>(RuvoMemory_Calloc(1, sizeof(RuvoPreFilterBank)));
  f->high_pass = RuvoPoleZeroFilter_Create(kFeaturesHighPassNum, 2, kFeaturesHighPassDen, 2);
  // On any failed allocation, the partly built extractor goes back through Free.
  if (!f->history || !f->pitch || !f->pre_filter || !f->high_pass) {
    RuvoVadFeatures_Free(f);
    return NULL;
  }
  f->rate = rate;
  f->subframe_length = subframe_length;
  f->lpc_order = kFeaturesLpcOrder;
  f->dft_size = kFeaturesDftSize;
  f->dft_bins = kFeaturesDftBins;
  f->subframes = subframes;
  f->block_length = kFeaturesBlock;
  f->past_samples = kFeaturesPast;
  f->pitch_subframes = RUVO_PITCH_SUBFRAMES;
  f->history_length = kFeaturesHistory;
  // The windows are built only here; Reset then clears history, starts the pitch and pre-filter
  // states, sets the start values and builds the DFT tables.
  FeaturesBuildTables(f);
  RuvoVadFeatures_Reset(f);
  return f;
}

void RuvoVadFeatures_Free(RuvoVadFeatures* f) {
  if (!f)
    return;
  RuvoMemory_Free(f->history);
  RuvoMemory_Free(f->pitch);
  RuvoMemory_Free(f->pre_filter);
  RuvoPoleZeroFilter_Free(f->high_pass);
  RuvoMemory_Free(f);
}

void RuvoVadFeatures_Reset(RuvoVadFeatures* f) {
  if (!f)
    return;
  memset(f->history, 0, kFeaturesHistory * sizeof(float));
  f->history_fill = kFeaturesPast;
  RuvoPitchAnalysis_Init(f->pitch);
  RuvoPreFilterBank_Init(f->pre_filter);
  // Start values for the first loud block's interpolation.
  f->previous_log_gain = kFeaturesStartLogGain;
  f->previous_lag = kFeaturesStartLag;
  FeaturesBuildDft(f);
}

int RuvoVadFeatures_Extract(RuvoVadFeatures* f, const int16_t* block, int length,
                            double* log_pitch_gain, double* pitch_lag_hz,
                            double* spectral_peak_hz) {
  (void)length;
  if (!f || !block || !log_pitch_gain || !pitch_lag_hz || !spectral_peak_hz)
    return -1;
  bool silent = false;
  // All three subframes go through the high-pass even after a quiet one, so the filter's memory
  // follows the whole input.
  for (int j = 0; j < RUVO_VAD_FEATURES_SUBFRAMES; ++j) {
    float* out = f->history + f->history_fill;
    RuvoPoleZeroFilter_Filter(f->high_pass, block + j * RUVO_VAD_FEATURES_SUBFRAME,
                              RUVO_VAD_FEATURES_SUBFRAME, out);
    const float rms = RuvoMath_Rms(out, RUVO_VAD_FEATURES_SUBFRAME);
    // Negated so that a NaN RMS also counts as silent.
    if (!(rms >= kFeaturesSilentRms))
      silent = true;
    f->history_fill += RUVO_VAD_FEATURES_SUBFRAME;
  }
  // Silence skips the pre-filter bank, the pitch analysis and the previous values, so the next
  // loud block interpolates with the last loud block's values; the output arrays are left
  // untouched.
  if (silent) {
    FeaturesShiftHistory(f);
    return 1;
  }

  // Pitch of the four 7.5 ms subframes from the 8 kHz lower band.
  // Only the lags and gains are read: the bands and the pre-filtered signal
  // are left out.
  double lower_lookahead[RUVO_PRE_FILTER_BANK_BAND];
  // Reads only the block's 480 new samples, past the 80 kept ones.
  RuvoPreFilterBank_LowerLookahead(f->pre_filter, f->history + kFeaturesPast, lower_lookahead);
  double lags[RUVO_PITCH_SUBFRAMES];
  double gains[RUVO_PITCH_SUBFRAMES];
  RuvoPitchAnalysis_Process(f->pitch, lower_lookahead, NULL, lags, gains);
  double log_gains[RUVO_PITCH_SUBFRAMES];
  for (int m = 0; m < RUVO_PITCH_SUBFRAMES; ++m)
    log_gains[m] = log(gains[m] + 1e-12);
  double interpolated_lags[RUVO_VAD_FEATURES_SUBFRAMES];
  FeaturesInterpolate(log_gains, f->previous_log_gain, log_pitch_gain);
  FeaturesInterpolate(lags, f->previous_lag, interpolated_lags);
  // Stored only after both interpolations have used the old values.
  f->previous_log_gain = log_gains[RUVO_PITCH_SUBFRAMES - 1];
  f->previous_lag = lags[RUVO_PITCH_SUBFRAMES - 1];
  const float half_rate = static_cast<float>(kFeaturesRate) * 0.5f;
  for (int j = 0; j < RUVO_VAD_FEATURES_SUBFRAMES; ++j)
    pitch_lag_hz[j] = half_rate / interpolated_lags[j];

  // The first envelope peak of each subframe's LPC fit (80 samples before
  // the subframe and the subframe itself).
  for (int j = 0; j < RUVO_VAD_FEATURES_SUBFRAMES; ++j) {
    double x[kFeaturesLpcWindow];
    // Subframe j's window starts 80 samples before it: j = 0 reads the kept past, and j = 2 reads
    // history[320..559].
    const float* start = f->history + j * RUVO_VAD_FEATURES_SUBFRAME;
    for (int n = 0; n < kFeaturesLpcWindow; ++n)
      x[n] = start[n] * f->lpc_window[n];
    double r[kFeaturesLpcOrder + 1];
    RuvoLpc_AutoCorr(r, x, kFeaturesLpcWindow, kFeaturesLpcOrder);
    // Adds 0.01% to the zero-lag energy, a small noise floor that keeps the Levinson-Durbin
    // recursion well conditioned.
    r[0] *= 1.0001;
    for (int k = 0; k <= kFeaturesLpcOrder; ++k)
      r[k] *= f->lag_window[k];
    double a[kFeaturesLpcOrder + 1];
    double reflection[kFeaturesLpcOrder];
    RuvoLpc_LevinsonDurbin(a, reflection, r, kFeaturesLpcOrder);
    spectral_peak_hz[j] = RuvoVadFeatures_SpectralPeakHz(a, f->dft_work, f->dft_table);
  }
  // Both exits shift, so the block's tail becomes the next block's first LPC past.
  FeaturesShiftHistory(f);
  return 0;
}
