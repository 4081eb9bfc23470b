// Pitch-based voicing probability: two Gaussian mixture models (voice and
// noise) over the features of each 10 ms subframe (log pitch gain, first
// spectral-envelope peak, pitch), a prior that follows the recent history of
// the detector's own results, and the combination with the probability the
// caller brings.
//
// One thread; the model tables are shared read-only data. Process allocates
// nothing. NULL is ignored.
#ifndef SRC_VAD_RUVO_PITCH_VAD_H_
#define SRC_VAD_RUVO_PITCH_VAD_H_

typedef struct RuvoPitchVad RuvoPitchVad;

// A detector with prior 0.3 and an empty 500-subframe history, or NULL.
RuvoPitchVad* RuvoPitchVad_Create(void);

void RuvoPitchVad_Free(RuvoPitchVad* vad);

// Back to prior 0.3 and an empty history.
void RuvoPitchVad_Reset(RuvoPitchVad* vad);

// For each of `frames` subframes: on entry p_combined[n] holds the caller's
// probability, on return the combination with the detector's own. Returns
// 0, or -1 when the history fails (the subframes so far keep their results)
// or for NULL arguments.
int RuvoPitchVad_Process(RuvoPitchVad* vad, const double* log_pitch_gain,
                         const double* pitch_lag_hz, const double* spectral_peak_hz, int frames,
                         double* p_combined);

// The prior speech probability for the next subframe, in [0.01, 0.99].
double RuvoPitchVad_GetPrior(const RuvoPitchVad* vad);

// A mixture model: log-domain weights, means (one row per mixture) and
// inverse covariances (row-major, one matrix per mixture).
typedef struct RuvoGmmParameters {
  const double* weight;
  const double* mean;
  const double* covar_inverse;
  int dimension;
  int num_mixtures;
} RuvoGmmParameters;

// The density of x under the model: the sum over mixtures of
// exp(weight - (x - mean)' C (x - mean) / 2); -1 for a dimension above 10.
double RuvoGmm_Evaluate(const double* x, const RuvoGmmParameters* model);

// The library's two models.
RuvoGmmParameters RuvoGmm_NoiseModel(void);
RuvoGmmParameters RuvoGmm_VoiceModel(void);

#endif  // SRC_VAD_RUVO_PITCH_VAD_H_
