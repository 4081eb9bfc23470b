// The signal processing library's top-level handle: one RuvoAudioEnhance owns
// the whole capture-side chain — delay alignment against the far end, echo
// cancellation and noise suppression per channel (two cores), music
// detection, keyword spotting, the speech probability and gain control — and
// is configured by numbered requests, each with its own record.
//
// Ownership: the handle owns every part and frees them with itself. AI filter
// objects handed in by request 303 are owned from then on by the processor
// records that hold them: one that replaces another destroys the old one,
// and freeing the handle destroys them all.
//
// Threads: a handle is not thread-safe; its caller serialises creation,
// configuration, read-back, resets, far-end pushes and frame processing.
// Request 300 sets the library's process-wide log delegate (the last one of
// any handle wins) and also works without a handle.
//
// Bad input: requests with a NULL record, a NULL handle (except 300) or an
// unknown number do nothing; there are no results. Request 103 refuses a
// gain-control level other than -1, 0, 1 or 2 as a whole (a line is logged).
#ifndef SRC_RUVO_AUDIO_ENHANCE_H_
#define SRC_RUVO_AUDIO_ENHANCE_H_

#include <stdint.h>

#include "src/common/ruvo_log.h"

typedef struct RuvoAudioEnhance RuvoAudioEnhance;

// The request numbers of RuvoAudioEnhance_SetConfig and _GetConfig, with the
// record each one takes.
enum RuvoAudioEnhanceRequest {
  RUVO_ENHANCE_REQUEST_DELAY = 100,          // RuvoDelayConfig: set and get
  RUVO_ENHANCE_REQUEST_AEC = 101,            // RuvoAecConfig: set and get
  RUVO_ENHANCE_REQUEST_ANS = 102,            // RuvoAnsConfig: set and get
  RUVO_ENHANCE_REQUEST_AGC = 103,            // RuvoAgcConfig: set and get
  RUVO_ENHANCE_REQUEST_STATUS = 200,         // RuvoEnhanceStatus: get
  RUVO_ENHANCE_REQUEST_LOG_DELEGATE = 300,   // RuvoLogDelegateConfig: set
  RUVO_ENHANCE_REQUEST_AIVAD = 301,          // RuvoAivadConfig: set
  RUVO_ENHANCE_REQUEST_MONO_CORE = 302,      // RuvoMonoCoreConfig: set
  RUVO_ENHANCE_REQUEST_AI_FILTERS = 303,     // RuvoAiFilterObjects: set
  RUVO_ENHANCE_REQUEST_MUSIC_DETECT = 304,   // RuvoMusicDetectConfig: set
  RUVO_ENHANCE_REQUEST_KWS = 305,            // RuvoKwsConfig: set
};

// Model files come in pairs: the weights file first, the graph file second.

// 100. A known echo delay seeds the delay estimator; the confidence is only
// logged when setting. Reading back gives the estimator's delay and
// confidence.
typedef struct RuvoDelayConfig {
  float delay_ms;
  float delay_confidence;
} RuvoDelayConfig;

// 101. Echo cancellation.
typedef struct RuvoAecConfig {
  int32_t aec_enable;               // 0 off, non-zero on
  int32_t aec_nlp_level;            // 0 … 2 classic, 3 AI; used only when enabled
  int32_t soundcard_mode;           // -1 off, 0 or 1
  int32_t compensation_mode;        // the delay aligner's compensation mode
  int32_t convergence_mute_enable;  // 1: mute while the canceller converges
  int32_t comfort_noise_floor;      // 1: comfort noise wherever it is louder
  const char* model_file_path;      // AI echo cancellation (NLP level 3)
  const char* proto_file_path;
  int32_t aiec_version;             // AI echo-cancellation variant
} RuvoAecConfig;

// 102. Noise suppression.
typedef struct RuvoAnsConfig {
  // -1 off; 1 … 3 classic strength; 5 DCCRN; 6 percepnet; 7 df2
  // asr-friendly; 8 df2 meeting.
  int32_t ans_level;
  int32_t adaptive_ans_mode;
  const char* model_file_path;
  const char* proto_file_path;
  float ains_farfield_threshold;
  int32_t ains_weak_suppress;  // non-zero: the weak AI variant
} RuvoAnsConfig;

// 103. Gain control.
typedef struct RuvoAgcConfig {
  int32_t agc_level;  // -1 off, or preset 0, 1, 2
  int32_t mode;       // 0 adaptive, 1 per channel, 2 EBU R128
  float gain;         // the adaptive gain control's starting gain, dB
} RuvoAgcConfig;

// 300. The library's log delegate (NULL: standard output).
typedef struct RuvoLogDelegateConfig {
  RuvoLogDelegate log_delegate;
  void* context;
} RuvoLogDelegateConfig;

// 301. Source of the speech probability.
typedef struct RuvoAivadConfig {
  int32_t aivad_mode;      // -1 none, 0 classic VAD, 1 AI VAD
  int32_t aivad_sub_mode;  // 1: one call per frame; 2: two 10 ms calls
  const char* model_file_path;
  const char* proto_file_path;
} RuvoAivadConfig;

// 302. Which core serves mono frames: above 0 core 1, else core 0. 1 puts
// core 0 in standby, 0 core 1; other values leave both active.
typedef struct RuvoMonoCoreConfig {
  int32_t mono_core_select;
} RuvoMonoCoreConfig;

// 303. AI filter objects as their creators return them (interface pointers
// converted to void*). Pairs hold core 0's object, then core 1's. NULL, or
// the object a slot already holds, leaves the slot unchanged; another object
// replaces the held one, which is destroyed.
typedef struct RuvoAiFilterObjects {
  void* aiec_60m_amdf[2];
  void* aiec_95m_amdf[2];
  void* aiec_95m_mdf[2];
  void* aiec_105m_mdf[2];
  void* aiec_80m_smdf[2];
  void* aiec_80m_mdf[2];
  void* aiec_140m_mdf[2];
  void* ains_dccrn[2];
  void* ains_percepnet[2];
  void* ains_df2_asr[2];
  void* ains_df2_meeting[2];
  void* aivad;
  void* aivad2;
  void* ai_music_detect;
  void* kws;
} RuvoAiFilterObjects;

// 304. Music detection: 0 on the raw input, 1 on the cleaned signal, other
// values off.
typedef struct RuvoMusicDetectConfig {
  int32_t asd_mode;
  const char* model_file_path;
  const char* proto_file_path;
} RuvoMusicDetectConfig;

// 305. Keyword spotting: -1 off; 0 runs the spotter.
typedef struct RuvoKwsConfig {
  int32_t kws_mode;
  const char* model_file_path;
  const char* proto_file_path;
} RuvoKwsConfig;

#define RUVO_ENHANCE_STATUS_BINS 513

// 200. The full status: 2072 four-byte values, core 0's entry of each pair
// first. Fill it with all-one bytes before the call: what the call cannot
// write (a missing part) keeps that pattern.
typedef struct RuvoEnhanceStatus {
  float post_ratio_mean[2];    // smoothed output / microphone power, 0 … 1
  float post_level_mean[2];    // smoothed echo power
  float aiec_inference_ms[2];  // last AI echo-cancellation inference, -1.0 none
  float post_input_spectrum[2][RUVO_ENHANCE_STATUS_BINS];  // microphone power per bin
  float post_echo_spectrum[2][RUVO_ENHANCE_STATUS_BINS];   // output power per bin
  float post_level_db[2];            // dBFS of the smoothed echo power
  int32_t effective_bandwidth_hz[2];
  float noise_level[2];              // dBFS of the noise estimate
  float dccrn_reading_a[2];
  float dccrn_reading_b[2];
  float agc_gain_db;
  float speech_probability;
  float music_probability;
  float kws_score;
} RuvoEnhanceStatus;

typedef RuvoEnhanceStatus RuvoAudioEnhanceStatus;

static_assert(sizeof(RuvoEnhanceStatus) == 2072 * 4, "the status record holds 2072 values");

// The nine-character source revision of the library.
const char* RuvoAudioEnhance_GetVersion(void);

// A handle with every function off. use_32k selects the cores' 32 kHz
// processing (else 16 kHz on the low band); linear_filter_type is the cores'
// linear echo filter, 0, 1 or 2; low_power_delay selects the fingerprint
// delay estimator. NULL for another filter type, or when any part cannot be
// made (what was made is freed).
RuvoAudioEnhance* RuvoAudioEnhance_Create(int use_32k, int linear_filter_type,
                                          int low_power_delay);

// Frees every part and the AI filters held; NULL is ignored (but logged).
void RuvoAudioEnhance_Free(RuvoAudioEnhance* handle);

// Back to the start of the echo, alignment, VAD and AI-detector state (full:
// the delay compensation too); the speech and music probabilities read -1.0
// again. The configuration, the soundcard echo detection and the keyword
// score stay.
void RuvoAudioEnhance_ResetAecAnsState(RuvoAudioEnhance* handle, int full);

// Back to the start of the three gain controls; their settings stay.
void RuvoAudioEnhance_ResetAgcState(RuvoAudioEnhance* handle);

// Applies request `request` with its record (see the table above) and logs
// it.
void RuvoAudioEnhance_SetConfig(RuvoAudioEnhance* handle, int request, const void* record);

// Fills the record of `request` (100 … 103, 200).
void RuvoAudioEnhance_GetConfig(RuvoAudioEnhance* handle, int request, void* out);

// Queues one far-end (loudspeaker) frame of 20 ms (samples_per_channel =
// rate / 50) at any rate with 1 … 8 interleaved channels, while echo
// cancellation is on; anything else is dropped.
void RuvoAudioEnhance_PushFarend(RuvoAudioEnhance* handle, const int16_t* pcm, int rate,
                                 int channels, int samples_per_channel);

// Processes one near-end (microphone) frame in place: 20 ms at 16000, 32000,
// 44100 or 48000 Hz, one or two interleaved channels. Other frames, and any
// frame while every function is off, are left untouched. Nothing is
// allocated.
void RuvoAudioEnhance_Process(RuvoAudioEnhance* handle, int16_t* pcm, int rate, int channels,
                              int samples_per_channel);

#endif  // SRC_RUVO_AUDIO_ENHANCE_H_
