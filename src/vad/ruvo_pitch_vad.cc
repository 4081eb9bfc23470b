/*
 * Turns per-subframe pitch features into a voicing probability and fuses it with the probability
 * the caller brings. Each subframe's features (log gain, spectral peak, pitch) are scored by a
 * voice and a noise mixture model. Forced-decision rules may then shrink one density to 1e-12 of
 * the other, and Bayes' rule with the current prior gives a clamped detector probability. That
 * probability is combined with the caller's value by multiplying their odds. The result goes into
 * a 500-entry history, short bursts are erased from it, and the history mean becomes the prior for
 * the next subframe, so subframes must arrive in time order.
 */
#include "src/vad/ruvo_pitch_vad.h"

#include <math.h>

#include "src/common/ruvo_memory.h"
#include "src/vad/ruvo_gmm_tables.h"
#include "src/vad/ruvo_vad_history.h"

namespace {

constexpr double kPitchVadStartPrior = 0.3;
constexpr int kPitchVadHistorySize = 500;  // 5 s of 10 ms subframes
constexpr double kPitchVadMinProbability = 0.01;
constexpr double kPitchVadMaxProbability = 0.99;
// Forced decisions: outside these the subframe is noise, above the voiced
// gain it is voice, and the other model's density is made negligible.
constexpr double kPitchVadMinPeakHz = 200.0;
constexpr double kPitchVadMaxPeakHz = 2000.0;
constexpr double kPitchVadNoiseLogGain = -2.0;
constexpr double kPitchVadVoiceLogGain = -0.9;
constexpr double kPitchVadNegligible = 1e-12;
// A burst of at most this many high subframes is left out of the prior.
constexpr int kPitchVadTransientWidth = 7;
constexpr double kPitchVadTransientThreshold = 0.2;
constexpr int kGmmMaxDimension = 10;

double PitchVadClamp(double p) {
  if (p > kPitchVadMaxProbability)
    return kPitchVadMaxProbability;
  if (p < kPitchVadMinProbability)
    return kPitchVadMinProbability;
  return p;
}

}  // namespace

struct RuvoPitchVad {
  RuvoGmmParameters noise;
  RuvoGmmParameters voice;
  double prior;
  RuvoVadHistory* history;
};

// The weights are added inside the exponent, so they act as log-domain terms. The fixed buffer `d`
// of 10 entries is the reason for the dimension guard.
double RuvoGmm_Evaluate(const double* x, const RuvoGmmParameters* model) {
  const int dimension = model->dimension;
  if (dimension > kGmmMaxDimension)
    return -1.0;
  double density = 0.0;
  double d[kGmmMaxDimension];
  for (int k = 0; k < model->num_mixtures; ++k) {
    const double* mean = model->mean + k * dimension;
    const double* c = model->covar_inverse + k * dimension * dimension;
    for (int i = 0; i < dimension; ++i)
      d[i] = x[i] - mean[i];
    double q = 0.0;
    for (int i = 0; i < dimension; ++i) {
      double row = 0.0;
      for (int j = 0; j < dimension; ++j)
        row += c[i * dimension + j] * d[j];
      q += d[i] * row;
    }
    density += exp(model->weight[k] - 0.5 * q);
  }
  return density;
}

RuvoGmmParameters RuvoGmm_NoiseModel(void) {
  return {kNoiseGmmWeights, &kNoiseGmmMean[0][0], &kNoiseGmmCovarInverse[0][0][0],
          RUVO_GMM_DIMENSION, RUVO_GMM_MIXTURES};
}

RuvoGmmParameters RuvoGmm_VoiceModel(void) {
  return {kVoiceGmmWeights, &kVoiceGmmMean[0][0], &kVoiceGmmCovarInverse[0][0][0],
          RUVO_GMM_DIMENSION, RUVO_GMM_MIXTURES};
}

RuvoPitchVad* RuvoPitchVad_Create(void) {
  // Calloc leaves the history pointer NULL until it is set. A failed history creation frees the
  // detector, so nothing leaks on either failure.
  RuvoPitchVad* vad = static_cast<RuvoPitchVad*>(RuvoMemory_Calloc(1, sizeof(RuvoPitchVad)));
  if (!vad)
    return NULL;
  vad->history = RuvoVadHistory_Create(kPitchVadHistorySize);
  if (!vad->history) {
    RuvoMemory_Free(vad);
    return NULL;
  }
  vad->noise = RuvoGmm_NoiseModel();
  vad->voice = RuvoGmm_VoiceModel();
  RuvoPitchVad_Reset(vad);
  return vad;
}

void RuvoPitchVad_Free(RuvoPitchVad* vad) {
  if (!vad)
    return;
  RuvoVadHistory_Free(vad->history);
  RuvoMemory_Free(vad);
}

void RuvoPitchVad_Reset(RuvoPitchVad* vad) {
  if (!vad)
    return;
  vad->prior = kPitchVadStartPrior;
  RuvoVadHistory_Reset(vad->history);
}

int RuvoPitchVad_Process(RuvoPitchVad* vad, const double* log_pitch_gain,
                         const double* pitch_lag_hz, const double* spectral_peak_hz, int frames,
                         double* p_combined) {
  // A count of zero or less returns 0 before the NULL checks are made.
  if (frames <= 0)
    return 0;
  if (!vad || !log_pitch_gain || !pitch_lag_hz || !spectral_peak_hz || !p_combined)
    return -1;
  for (int n = 0; n < frames; ++n) {
    const double x[RUVO_GMM_DIMENSION] = {log_pitch_gain[n], spectral_peak_hz[n], pitch_lag_hz[n]};
    double pv = RuvoGmm_Evaluate(x, &vad->voice);
    double pn = RuvoGmm_Evaluate(x, &vad->noise);
    // A peak outside [200, 2000] Hz or a log gain below -2 makes the voice density negligible, so
    // p clamps to 0.01. Only when neither holds can a log gain above -0.9 make noise negligible,
    // so p clamps to 0.99.
    if (spectral_peak_hz[n] < kPitchVadMinPeakHz || spectral_peak_hz[n] > kPitchVadMaxPeakHz ||
        log_pitch_gain[n] < kPitchVadNoiseLogGain) {
      pv = kPitchVadNegligible * pn;
    } else if (log_pitch_gain[n] > kPitchVadVoiceLogGain) {
      pn = kPitchVadNegligible * pv;
    }
    const double prior = vad->prior;
    const double p = PitchVadClamp(prior * pv / (pv * prior + pn * (1.0 - prior)));
    const double s = p_combined[n];
    // Multiplies the two odds. With s = 0.5 the result is p itself, and p = 0.99 against s = 0.01
    // gives 0.0099 / (0.0099 + 0.0099) = 0.5.
    p_combined[n] = p * s / (p * s + (1.0 - p) * (1.0 - s));

    // The fused value, not the detector's own, enters the history, so the caller's probability
    // shapes the later priors.
    RuvoVadHistory_Insert(vad->history, p_combined[n]);
    if (RuvoVadHistory_RemoveTransient(vad->history, kPitchVadTransientWidth,
                                       kPitchVadTransientThreshold) < 0)
      return -1;
    // After the first subframe the history holds one value, so the prior becomes that value. For
    // example, 0.99 for a forced voice decision with a caller's 0.5.
    vad->prior = PitchVadClamp(RuvoVadHistory_Mean(vad->history));
  }
  return 0;
}

double RuvoPitchVad_GetPrior(const RuvoPitchVad* vad) {
  return vad ? vad->prior : 0.0;
}
