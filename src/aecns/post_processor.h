// The residual echo and noise suppressor that follows the linear echo filter
// in every echo and noise suppression core. Once per 20 ms frame it takes the
// microphone signal, the filter's error signal, the far end delayed to the
// echo path and the filter's echo estimate, turns them into spectra,
// estimates the noise and the residual echo, derives suppression gains, and
// resynthesises the suppressed error spectrum by overlap-add (the output is
// fft_size − frame_size samples late: 12 ms at both rates).
//
// AI filters plug in through their processor records: a DCCRN noise
// suppressor and seven AI echo-cancellation models. Filters handed over are
// owned by the post-processor from then on and destroyed when replaced or
// freed.
//
// One thread at a time (the owning core serialises every call); Process
// allocates nothing. Every function ignores a NULL post-processor.
#ifndef SRC_AECNS_POST_PROCESSOR_H_
#define SRC_AECNS_POST_PROCESSOR_H_

#include <stdint.h>

typedef struct RuvoPostProcessor RuvoPostProcessor;

// The AI echo-cancellation model slots, in the order the processing handle's
// filter request lists them.
typedef enum RuvoPostProcessorAiecSlot {
  RUVO_POST_PROCESSOR_AIEC_60M_AMDF = 0,
  RUVO_POST_PROCESSOR_AIEC_95M_AMDF = 1,
  RUVO_POST_PROCESSOR_AIEC_95M_MDF = 2,
  RUVO_POST_PROCESSOR_AIEC_105M_MDF = 3,
  RUVO_POST_PROCESSOR_AIEC_80M_SMDF = 4,
  RUVO_POST_PROCESSOR_AIEC_80M_MDF = 5,
  RUVO_POST_PROCESSOR_AIEC_140M_MDF = 6,
  RUVO_POST_PROCESSOR_AIEC_SLOTS = 7,
} RuvoPostProcessorAiecSlot;

// A post-processor for frames of frame_size samples (1 … 640) at 16000 Hz
// (512-point transforms, 257 bins) or 32000 Hz (1024 points, 513 bins),
// behind a linear echo filter of type linear_filter_type (0, 1 or 2). It
// starts with everything off: NLP level, noise-suppression level, AINS type,
// adaptive mode and AI echo-cancellation version −1. NULL for other shapes or
// when any part can't be made (nothing is left allocated).
RuvoPostProcessor* RuvoPostProcessor_Create(int frame_size, int sample_rate,
                                            int linear_filter_type);

// Frees every part, destroying the AI filters held.
void RuvoPostProcessor_Free(RuvoPostProcessor* pp);

// Back to the start state of the signal path (buffers, estimators, trackers,
// AI filters); the configuration stays.
void RuvoPostProcessor_Reset(RuvoPostProcessor* pp);

// One frame of n = frame_size samples on the 16-bit scale; other n do
// nothing. near, error, far and echo are the microphone, the filter's error,
// the delayed far end and the echo estimate; out receives n samples and may
// be any of the inputs.
void RuvoPostProcessor_Process(RuvoPostProcessor* pp, const float* near, const float* error,
                               const float* far, const float* echo, float* out, int n);

// --- Configuration; the owning core forwards its setters here.

// −1 off, 0 … 2 classic, 3 AI echo cancellation: the AI echo-cancellation
// filters are enabled only at 3, and the residual echo estimator runs in
// mode 1 at 3, else in mode `level`.
void RuvoPostProcessor_SetNlpLevel(RuvoPostProcessor* pp, int level);
// The first noise estimator's mode and both gain estimators' noise floor.
void RuvoPostProcessor_SetNsLevel(RuvoPostProcessor* pp, int level);
// −1 none, 5 DCCRN, 6 … 8 the core's own AI noise suppressors.
void RuvoPostProcessor_SetAinsType(RuvoPostProcessor* pp, int type);
// 0 runs the DCCRN filter for its readings whatever the AINS type.
void RuvoPostProcessor_SetAdaptiveAnsMode(RuvoPostProcessor* pp, int mode);
void RuvoPostProcessor_SetConvergenceMute(RuvoPostProcessor* pp, int mute);
void RuvoPostProcessor_SetEarlyPhase(RuvoPostProcessor* pp, int early);
void RuvoPostProcessor_SetJitter(RuvoPostProcessor* pp, int jitter);
void RuvoPostProcessor_SetMusicProbability(RuvoPostProcessor* pp, float probability);
void RuvoPostProcessor_SetOutputNoiseLevel(RuvoPostProcessor* pp, float level_db);
// 1 keeps the AI filters idle.
void RuvoPostProcessor_SetStandby(RuvoPostProcessor* pp, int standby);
void RuvoPostProcessor_SetComfortNoiseFloor(RuvoPostProcessor* pp, int on);
void RuvoPostProcessor_GetComfortNoiseFloor(const RuvoPostProcessor* pp, int* out);
void RuvoPostProcessor_SetWeakSuppress(RuvoPostProcessor* pp, int weak);
// Weights first, graph second.
void RuvoPostProcessor_SetDccrnModel(RuvoPostProcessor* pp, const char* model_path,
                                     const char* proto_path);
void RuvoPostProcessor_SetFarFieldThreshold(RuvoPostProcessor* pp, float threshold);
// Leaves *out alone without a DCCRN filter.
void RuvoPostProcessor_GetFarFieldThreshold(const RuvoPostProcessor* pp, float* out);
// Selects the AI echo-cancellation model by version and hands the paths
// (weights first, graph second) to its slot: 0 95M AMDF, 1 60M AMDF, 2 and 4
// 95M MDF, 3 105M MDF, 5 80M SMDF, 6 80M MDF, 7 and 8 140M MDF. Other
// versions are stored and load nothing.
void RuvoPostProcessor_SetAiecModel(RuvoPostProcessor* pp, const char* model_path,
                                    const char* proto_path, int aiec_version);

// Hands an AI filter object (a RuvoAiecFilter* or RuvoAinsDccrnFilter*
// converted to void*) to its slot: a new, non-NULL filter replaces and
// destroys the held one; NULL or the held one changes nothing.
void RuvoPostProcessor_SetAiecFilter(RuvoPostProcessor* pp, RuvoPostProcessorAiecSlot slot,
                                     void* filter);
void RuvoPostProcessor_SetDccrnFilter(RuvoPostProcessor* pp, void* filter);

// The last frame's activity decisions (0 or 1); −1 for NULL.
int RuvoPostProcessor_GetFarEndActive(const RuvoPostProcessor* pp);
int RuvoPostProcessor_GetNearEndActive(const RuvoPostProcessor* pp);
int RuvoPostProcessor_GetEchoEstimateActive(const RuvoPostProcessor* pp);

// --- Output stages.

// The gain for the bands above 8 kHz from the last frame's gains: the
// product of the linear and final gains over the top quarter of the bins,
// the smaller of a low-ranked product and their mean, to the power 1.5.
// 1.0 for NULL.
float RuvoPostProcessor_GetHighBandGain(RuvoPostProcessor* pp);

// One frame of the 8 to 16 kHz band when processing at 16000 Hz: n samples
// (1 … fft_size; frame_size in use) in, frame_size samples out, scaled by
// `gain` (with the equaliser and comfort-noise floor of the last frame) and
// fft_size − frame_size samples late. `in` and `out` may be the same array.
// Its powers go to the input spectrum reading, highest frequency first from
// entry 256.
void RuvoPostProcessor_ProcessHighBand(RuvoPostProcessor* pp, const int16_t* in, int16_t* out,
                                       int n, float gain);

// The frame for music detection and keyword spotting, once per processed
// frame: the last microphone frame at NLP level −1, else the last frame
// with the echo reduced but not the noise (fft_size − frame_size samples
// late). Writes frame_size samples, their count and the sample rate; writes
// nothing before the first frame or when an argument is NULL.
void RuvoPostProcessor_GetLowbandFrame(RuvoPostProcessor* pp, int16_t* out, int* samples,
                                       int* rate);

// --- Readings for the status record. Each writes through `out` and leaves
// it untouched for NULL or when the part it reads is missing.

// Mean over the bins below 6 kHz of the smoothed output-to-microphone power
// ratio (0 … 1), and of the smoothed echo power.
void RuvoPostProcessor_GetRatioMean(const RuvoPostProcessor* pp, float* out);
void RuvoPostProcessor_GetLevelMean(const RuvoPostProcessor* pp, float* out);
// dBFS of the smoothed echo power over all bins; −90.3 for none.
void RuvoPostProcessor_GetLevelDb(const RuvoPostProcessor* pp, float* out);
// The 513 microphone powers (at 16000 Hz, entries 256 … 512 hold the upper
// band reversed) and the 513 output powers of the last frame.
void RuvoPostProcessor_GetInputSpectrum(const RuvoPostProcessor* pp, float* out);
void RuvoPostProcessor_GetOutputSpectrum(const RuvoPostProcessor* pp, float* out);
// The dBFS level of the second noise estimate.
void RuvoPostProcessor_GetNoiseLevel(const RuvoPostProcessor* pp, float* out);
// The DCCRN filter's noise level and speech level in dB; 0.0 without one.
void RuvoPostProcessor_GetDccrnReadingA(const RuvoPostProcessor* pp, float* out);
void RuvoPostProcessor_GetDccrnReadingB(const RuvoPostProcessor* pp, float* out);
// The last AI echo-cancellation inference time; −1.0 when none ran.
void RuvoPostProcessor_GetAiecInferenceMs(const RuvoPostProcessor* pp, float* out);
// The highest frequency in Hz where the microphone power, averaged over 5
// neighbouring entries of the input spectrum, exceeds 0.1; at most
// input_rate / 2 when input_rate > 0; 0 when there is none.
void RuvoPostProcessor_GetEffectiveBandwidth(const RuvoPostProcessor* pp, int input_rate,
                                             int* out_hz);

#endif  // SRC_AECNS_POST_PROCESSOR_H_
