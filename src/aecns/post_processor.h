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

#endif  // SRC_AECNS_POST_PROCESSOR_H_
