// The post-processor's readings behind the core's status record.
#include <math.h>
#include <string.h>

#include "src/aecns/noise_estimator.h"
#include "src/aecns/post_processor.h"
#include "src/aecns/post_processor_internal.h"
#include "src/ains/ruvo_ains_processor_dccrn.h"
#include "src/common/ruvo_math.h"

namespace {

constexpr int kSpectrumEntries = RUVO_POST_PROCESSOR_MAX_BINS;
constexpr float kBandwidthThreshold = 0.1f;

// Entries this small cannot lift a window mean above the threshold: the mean
// of up to five of them, rounding included, stays below it.
constexpr float kBandwidthSmallEntry = 0.099f;

// The input spectrum at entry k averaged over up to five neighbouring
// entries (three or four at the ends).
float SmoothedInputEntry(const float* spectrum, int k) {
  const int last = kSpectrumEntries - 1;
  const int a = (k > 2 ? k : 2) - 2;
  const int b = (k < last - 2 ? k : last - 2) + 2;
  return RuvoMath_Mean(spectrum + a, b - a + 1);
}

}  // namespace

void RuvoPostProcessor_GetRatioMean(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    *out = RuvoMath_Mean(pp->ratio_smoothed, pp->band[RUVO_POST_PROCESSOR_B6000]);
}

void RuvoPostProcessor_GetLevelMean(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    *out = RuvoMath_Mean(pp->echo_power_smoothed, pp->band[RUVO_POST_PROCESSOR_B6000]);
}

void RuvoPostProcessor_GetLevelDb(const RuvoPostProcessor* pp, float* out) {
  if (!pp || !out || pp->frame_size == 0)
    return;
  float sum = 0.0f;
  for (int k = 0; k < pp->num_bins; ++k)
    sum += pp->echo_power_smoothed[k];
  *out = RuvoMath_S16AmplitudeToDb(sqrtf(2048.0f * sum / static_cast<float>(pp->frame_size)));
}

void RuvoPostProcessor_GetInputSpectrum(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    memcpy(out, pp->input_spectrum, sizeof(pp->input_spectrum));
}

void RuvoPostProcessor_GetOutputSpectrum(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    memcpy(out, pp->output_spectrum, sizeof(pp->output_spectrum));
}

void RuvoPostProcessor_GetNoiseLevel(const RuvoPostProcessor* pp, float* out) {
  if (pp && out && pp->noise_2)
    *out = RuvoNoiseEstimator_GetLevelDb(pp->noise_2);
}

void RuvoPostProcessor_GetDccrnReadingA(const RuvoPostProcessor* pp, float* out) {
  if (pp && out && pp->dccrn)
    *out = RuvoAinsProcessorDccrn_GetNoiseLevelDb(pp->dccrn);
}

void RuvoPostProcessor_GetDccrnReadingB(const RuvoPostProcessor* pp, float* out) {
  if (pp && out && pp->dccrn)
    *out = RuvoAinsProcessorDccrn_GetSpeechLevelDb(pp->dccrn);
}

void RuvoPostProcessor_GetAiecInferenceMs(const RuvoPostProcessor* pp, float* out) {
  if (pp && out)
    *out = pp->aiec_inference_ms;
}

void RuvoPostProcessor_GetEffectiveBandwidth(const RuvoPostProcessor* pp, int input_rate,
                                             int* out_hz) {
  if (!pp || !out_hz || pp->fft_size == 0)
    return;
  const float* spectrum = pp->input_spectrum;
  // Windows above the highest entry that is not small average below the
  // threshold, so only the entries from its window down are smoothed.
  int top = kSpectrumEntries - 1;
  while (top >= 0 && !(spectrum[top] > kBandwidthSmallEntry))
    --top;
  // The highest smoothed entry above the threshold, three at a time from the
  // top.
  int edge = -1;
  for (int j = kSpectrumEntries - 3; j >= 0 && top >= 0 && edge < 0; j -= 3) {
    for (int i = 2; i >= 0; --i) {
      if (j + i <= top + 2 && SmoothedInputEntry(spectrum, j + i) > kBandwidthThreshold) {
        edge = j + i;
        break;
      }
    }
  }
  int hz = 0;
  if (edge >= 0) {
    hz = ((edge + 1) * pp->sample_rate) / pp->fft_size;
    if (input_rate > 0 && input_rate / 2 < hz)
      hz = input_rate / 2;
  }
  *out_hz = hz;
}
