// The handle's record, for the handle's own source files and its tests only.
#ifndef SRC_RUVO_AUDIO_ENHANCE_INTERNAL_H_
#define SRC_RUVO_AUDIO_ENHANCE_INTERNAL_H_

#include <stdint.h>

#include "src/aecns/ruvo_aecns_impl.h"
#include "src/aecns/soundcard_mode_echo_detector.h"
#include "src/agc/agc_adaptive.h"
#include "src/agc/agc_ebur128.h"
#include "src/agc/channel_gain.h"
#include "src/ai_music_detect/ruvo_ai_music_detect_processor.h"
#include "src/aivad/ruvo_aivad_processor.h"
#include "src/common/ruvo_resampler.h"
#include "src/delay/delay_aligner.h"
#include "src/kws/ruvo_ai_kws_processor.h"
#include "src/ruvo_audio_enhance.h"
#include "src/vad/ruvo_vad.h"

struct RuvoAudioEnhance {
  int32_t aec_enable;
  int32_t ans_level;
  int32_t agc_enable;
  int32_t soundcard_mode;
  // Above 0 sends mono frames to cores[1]; any other value sends them to cores[0].
  int32_t mono_core_select;
  // 0 selects agc_adaptive, 1 the per-channel channel_gains, 2 agc_ebur128.
  int32_t agc_mode;
  int32_t linear_filter_type;
  RuvoDelayAligner* delay_aligner;
  RuvoSoundcardModeEchoDetector* echo_detector;
  RuvoResampler* input_converter;
  RuvoResampler* output_converter;
  // Index 0 and index 1 match the order of request 303's pairs and the status record's pairs.
  RuvoAecAnsCore* cores[2];
  int32_t aivad_mode;
  RuvoVad* vad;
  int32_t aivad_sub_mode;
  RuvoAivadProcessor* aivad[2];
  // Reads -1.0 after RuvoAudioEnhance_ResetAecAnsState until a frame sets it; music_probability
  // does the same.
  float speech_probability;
  RuvoAiMusicDetectProcessor* music_detector;
  int32_t music_detect_mode;
  float music_probability;
  RuvoAiKwsProcessor* kws;
  int32_t kws_mode;
  // Unlike the two probabilities, it keeps its value across RuvoAudioEnhance_ResetAecAnsState.
  float kws_score;
  RuvoChannelGain* channel_gains[2];
  RuvoAgcAdaptive* agc_adaptive;
  RuvoAgcEbuR128* agc_ebur128;
};

#endif  // SRC_RUVO_AUDIO_ENHANCE_INTERNAL_H_
