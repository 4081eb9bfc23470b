// The echo and noise suppression core: cancels echo and suppresses noise on
// one mono channel, one 20 ms frame at a time. A frame arrives at the
// caller's rate with the aligned far end of the delay aligner and leaves
// cleaned at the caller's rate. Inside, the core works either at 16 kHz on
// the lowest of three bands of a 48 kHz signal (the two upper bands only
// follow the suppression gain) or at 32 kHz on the full band, as chosen at
// creation. It runs one linear echo filter (type 0 proportionate MDF, 1
// AMDF, 2 two-path) block by block, then the residual echo and noise
// post-processor, and then, when configured, one of three AI noise
// suppressors. It mutes its output while the echo canceller converges,
// tracks when the echo path became active and reacts to the delay changes
// and jitter the delay aligner reports.
//
// One thread at a time (the processing handle serialises every call);
// nothing is allocated per frame. Every function ignores a NULL core;
// getters then leave their outputs untouched. AI filter objects handed over
// are owned by the core from then on.
#ifndef SRC_AECNS_RUVO_AECNS_IMPL_H_
#define SRC_AECNS_RUVO_AECNS_IMPL_H_

#include <stdint.h>

typedef struct RuvoAecAnsCore RuvoAecAnsCore;

// The AI noise suppressors a core holds after its post-processor.
typedef enum RuvoAecAnsCoreAinsProcessor {
  RUVO_AECNS_AINS_PERCEPNET = 0,
  RUVO_AECNS_AINS_DF2_ASR = 1,
  RUVO_AECNS_AINS_DF2_MEETING = 2,
  RUVO_AECNS_AINS_PROCESSORS = 3,
} RuvoAecAnsCoreAinsProcessor;

// The AI filter slots of RuvoAecAnsCore_SetAiFilter: 1 … 7 the AI echo
// cancellation models in the processing handle's request order (60M AMDF,
// 95M AMDF, 95M MDF, 105M MDF, 80M SMDF, 80M MDF, 140M MDF), 8 the DCCRN
// noise suppressor.
#define RUVO_AECNS_AI_FILTER_FIRST_AIEC_SLOT 1
#define RUVO_AECNS_AI_FILTER_DCCRN_SLOT 8

// A core processing at 32 kHz (use_32k) or 16 kHz behind a linear echo
// filter of type 0, 1 or 2, with echo cancellation off, NLP level and AINS
// type -1. NULL for another filter type or when any part can't be made
// (nothing is left allocated).
RuvoAecAnsCore* RuvoAecAnsCore_Create(bool use_32k, int linear_filter_type);

// Frees every part, destroying the AI filters held.
void RuvoAecAnsCore_Free(RuvoAecAnsCore* core);

// Back to the start of the signal path: frame count, echo start, activity,
// mute and jitter states, rings, the linear filter, the post-processor and
// the AI noise suppressors. The configuration stays.
void RuvoAecAnsCore_Reset(RuvoAecAnsCore* core);

// Counts one frame while echo cancellation is on; called once per frame
// before anything else. Log times are this count × 20 ms.
void RuvoAecAnsCore_CountFrame(RuvoAecAnsCore* core);

// One 20 ms frame: `samples` = rate / 50 mono samples (channels 1) at `rate`
// (16000, 32000, 44100 or 48000) and the aligned far end (the delay
// aligner's 48 kHz mono frame; at most 1920 samples over one or two
// channels, else, or when NULL, silence). out receives `samples` samples at
// `rate` and may be `near`. Another frame shape or a NULL near or out does
// nothing.
void RuvoAecAnsCore_Process(RuvoAecAnsCore* core, const int16_t* near, int rate, int channels,
                            int samples, const int16_t* far, int far_rate, int far_channels,
                            int far_samples, int16_t* out);

// The processing-rate stage of RuvoAecAnsCore_Process: n = 320 (16 kHz) or
// 640 (32 kHz) samples on the 16-bit scale through the linear filter and
// the post-processor into out, which may be near.
void block_process_lowband(RuvoAecAnsCore* core, const float* near, const float* far, float* out,
                           int n);

// --- Per-frame inputs from the delay aligner, before RuvoAecAnsCore_Process.

// 1 when the aligner has a positive delay: marks the start of the echo path.
void RuvoAecAnsCore_MarkFarendActive(RuvoAecAnsCore* core, int active);
// 1 when the aligner moved the far end: resets the linear filter only.
void RuvoAecAnsCore_SetDelayChangedState(RuvoAecAnsCore* core, int changed);
// 1 when the aligner's delay jitters; counts only while the near end and
// the far end (or the AI echo canceller behind filter type 1) are active.
void RuvoAecAnsCore_SetDelayJitterState(RuvoAecAnsCore* core, int jitter);
// The aligner's delay state of the frame.
void RuvoAecAnsCore_SetDelayState(RuvoAecAnsCore* core, int state);

// --- Configuration. Model paths are passed on in the order given: weights
// first, graph second.

void RuvoAecAnsCore_SetAecEnable(RuvoAecAnsCore* core, int enable);
// -1 off, 0 … 2 classic, 3 AI echo cancellation; a change resets the
// post-processor.
void RuvoAecAnsCore_SetNlpLevel(RuvoAecAnsCore* core, int level);
void RuvoAecAnsCore_SetConvergenceMute(RuvoAecAnsCore* core, int enable);
// 1 for NLP level 3 behind filter type 1.
void RuvoAecAnsCore_SetAiecAmdf(RuvoAecAnsCore* core, int aiec_amdf);
void RuvoAecAnsCore_SetComfortNoiseFloor(RuvoAecAnsCore* core, int on);
void RuvoAecAnsCore_SetAiecModel(RuvoAecAnsCore* core, const char* model_path,
                                 const char* proto_path, int aiec_version);
// The classic suppression level.
void RuvoAecAnsCore_SetNsLevel(RuvoAecAnsCore* core, int level);
// -1 none, 5 DCCRN (inside the post-processor), 6 percepnet, 7 DF2
// ASR-friendly, 8 DF2 meeting: enables that AI suppressor and disables the
// other two.
void RuvoAecAnsCore_SetAinsType(RuvoAecAnsCore* core, int type);
void RuvoAecAnsCore_SetAdaptiveAnsMode(RuvoAecAnsCore* core, int mode);
void RuvoAecAnsCore_SetDccrnModel(RuvoAecAnsCore* core, const char* model_path,
                                  const char* proto_path);
void RuvoAecAnsCore_SetPercepnetModel(RuvoAecAnsCore* core, const char* path);
void RuvoAecAnsCore_SetDf2AsrModel(RuvoAecAnsCore* core, const char* model_path,
                                   const char* proto_path);
void RuvoAecAnsCore_SetDf2MeetingModel(RuvoAecAnsCore* core, const char* model_path,
                                       const char* proto_path);
void RuvoAecAnsCore_SetFarFieldThreshold(RuvoAecAnsCore* core, float threshold);
// To the post-processor and the DF2 meeting suppressor.
void RuvoAecAnsCore_SetWeakSuppress(RuvoAecAnsCore* core, int weak);
void RuvoAecAnsCore_SetMusicProbability(RuvoAecAnsCore* core, float probability);
// The level the output noise is expected at (adaptive gain plus the noise
// level).
void RuvoAecAnsCore_SetOutputNoiseLevel(RuvoAecAnsCore* core, float level_db);
// 1 skips the AI noise suppression stage.
void RuvoAecAnsCore_SetStandby(RuvoAecAnsCore* core, int standby);
// A RuvoAiecFilter* (slots 1 … 7) or RuvoAinsDccrnFilter* (slot 8) converted
// to void*: a new, non-NULL object replaces and destroys the held one; NULL
// or the held one changes nothing. Another slot takes nothing.
void RuvoAecAnsCore_SetAiFilter(RuvoAecAnsCore* core, int slot, void* filter);
// A RuvoAinsFilter* converted to void*, with the same replace rule.
void RuvoAecAnsCore_SetAinsFilter(RuvoAecAnsCore* core, RuvoAecAnsCoreAinsProcessor processor,
                                  void* filter);

// --- Readings.

void RuvoAecAnsCore_GetAecEnable(const RuvoAecAnsCore* core, int* out);
void RuvoAecAnsCore_GetNlpLevel(const RuvoAecAnsCore* core, int* out);
void RuvoAecAnsCore_GetConvergenceMute(const RuvoAecAnsCore* core, int* out);
void RuvoAecAnsCore_GetComfortNoiseFloor(const RuvoAecAnsCore* core, int* out);
// The DCCRN filter's threshold; untouched without a DCCRN filter.
void RuvoAecAnsCore_GetFarFieldThreshold(const RuvoAecAnsCore* core, float* out);
// The post-processor's readings behind the processing handle's status
// record (see post_processor.h); untouched outputs for NULL.
void RuvoAecAnsCore_GetNoiseLevel(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetPostRatioMean(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetPostLevelMean(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetAiecInferenceMs(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetPostLevelDb(const RuvoAecAnsCore* core, float* out);
// 513 floats each.
void RuvoAecAnsCore_GetPostInputSpectrum(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetPostEchoSpectrum(const RuvoAecAnsCore* core, float* out);
// At most half the last near frame's rate.
void RuvoAecAnsCore_GetEffectiveBandwidth(const RuvoAecAnsCore* core, int32_t* out);
void RuvoAecAnsCore_GetDccrnReadingA(const RuvoAecAnsCore* core, float* out);
void RuvoAecAnsCore_GetDccrnReadingB(const RuvoAecAnsCore* core, float* out);
// The last processed frame at the processing rate with the echo reduced but
// not the noise (the microphone frame at NLP level -1), for music detection
// and keyword spotting; call once per processed frame. Writes nothing
// before the first frame.
void RuvoAecAnsCore_GetLowbandFrame(RuvoAecAnsCore* core, int16_t* frame, int* samples,
                                    int* rate);

#endif  // SRC_AECNS_RUVO_AECNS_IMPL_H_
