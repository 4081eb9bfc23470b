// The two Gaussian mixture models of the pitch-based voicing probability:
// one for noise, one for voice, over (log pitch gain, spectral peak in Hz,
// pitch in Hz). Published constant tables (the WebRTC project's
// noise_gmm_tables.h and voice_gmm_tables.h); read-only, shared by every
// detector.
#ifndef SRC_VAD_RUVO_GMM_TABLES_H_
#define SRC_VAD_RUVO_GMM_TABLES_H_

#define RUVO_GMM_MIXTURES 12
#define RUVO_GMM_DIMENSION 3

// Log-domain weights, added to each mixture's exponent.
extern const double kNoiseGmmWeights[RUVO_GMM_MIXTURES];
extern const double kNoiseGmmMean[RUVO_GMM_MIXTURES][RUVO_GMM_DIMENSION];
extern const double kNoiseGmmCovarInverse[RUVO_GMM_MIXTURES][RUVO_GMM_DIMENSION]
                                         [RUVO_GMM_DIMENSION];

extern const double kVoiceGmmWeights[RUVO_GMM_MIXTURES];
extern const double kVoiceGmmMean[RUVO_GMM_MIXTURES][RUVO_GMM_DIMENSION];
extern const double kVoiceGmmCovarInverse[RUVO_GMM_MIXTURES][RUVO_GMM_DIMENSION]
                                         [RUVO_GMM_DIMENSION];

#endif  // SRC_VAD_RUVO_GMM_TABLES_H_
