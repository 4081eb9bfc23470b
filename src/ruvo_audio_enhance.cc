/*
 * Runs one handle's capture-side enhancement chain on 20 ms frames and routes configuration to its
 * parts. Create builds every component in a fixed chain and returns nothing unless all exist, so a
 * handle holds two AEC/ANS cores, two per-channel gain controls, the delay aligner and every
 * detector. SetConfig hands each request's record to an Apply helper that stores mode fields on
 * the handle and forwards settings; GetConfig reads them back. PushFarend feeds the aligner, and
 * Process takes a near-end frame through alignment, the cores, detection, speech probability and
 * gain control, overwriting it in place and updating the probabilities the status request reports.
 */
#include "src/ruvo_audio_enhance.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "src/common/ruvo_ai_filter.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_math.h"
#include "src/common/ruvo_memory.h"
#include "src/ruvo_audio_enhance_internal.h"

namespace {

// The delay aligner works on 48 kHz mono whatever the frames' format.
constexpr int kAlignerRate = 48000;
constexpr int kAlignerChannels = 1;

// A request's record, rendered for the log line; at most 2047 characters.
constexpr size_t kConfigTextSize = 2048;

// The AI filter slots of a core, in the order of the filter record's pairs:
// seven AI echo-cancellation models, then the DCCRN filter.
constexpr int kCoreAiFilterSlots = 8;

// Makes core 0 and its gain control, then core 1 and its gain control, both cores with the same
// 32k flag and linear filter type. It returns -1 at the first failure and leaves whatever was
// already made in the handle, where RuvoAudioEnhance_Free finds it.
int MakeCores(RuvoAudioEnhance* h, int use_32k) {
  for (int c = 0; c < 2; ++c) {
    h->cores[c] = RuvoAecAnsCore_Create(use_32k != 0, h->linear_filter_type);
    if (!h->cores[c])
      return -1;
    h->channel_gains[c] = RuvoChannelGain_Create();
    if (!h->channel_gains[c])
      return -1;
  }
  return 0;
}

// Cores that exist, core 0 first; none when core 0 is missing.
template <typename Body>
void ForEachCore(RuvoAudioEnhance* h, Body body) {
  if (!h->cores[0])
    return;
  // Walks the fixed two-entry cores array, so a missing core 1 is skipped while core 0 still gets
  // the body.
  for (RuvoAecAnsCore* core : h->cores) {
    if (core)
      body(core);
  }
}

// Without the delay aligner nothing is applied and text stays empty, so SetConfig writes no log
// line. The confidence is only rendered into the text; only the delay reaches the aligner.
void ApplyDelayConfig(RuvoAudioEnhance* h, const RuvoDelayConfig& config, char* text) {
  if (!h->delay_aligner)
    return;
  snprintf(text, kConfigTextSize, "[delay_ms=%f, delay_confidence=%f]", config.delay_ms,
           config.delay_confidence);
  RuvoDelayAligner_SetDelay(h->delay_aligner, config.delay_ms);
}

// Also returns early without an aligner, leaving aec_enable and soundcard_mode unchanged. The same
// settings go to each existing core, and soundcard_mode is stored before the mute decision so that
// decision reads the new value.
void ApplyAecConfig(RuvoAudioEnhance* h, const RuvoAecConfig& config, char* text) {
  if (!h->delay_aligner)
    return;
  snprintf(text, kConfigTextSize,
           "[aec_enable=%d, aec_nlp_level=%d, convergence_mute_enable=%d, aiec_version=%d]",
           config.aec_enable, config.aec_nlp_level, config.convergence_mute_enable,
           config.aiec_version);
  h->aec_enable = config.aec_enable;
  h->soundcard_mode = config.soundcard_mode;
  RuvoDelayAligner_SetCompensationMode(h->delay_aligner, config.compensation_mode);
  // With AEC off the cores get NLP level -1 whatever level was asked for; for example aec_enable 0
  // with aec_nlp_level 3 gives -1, so no AI echo model is loaded and the AMDF flag is 0.
  const int nlp = config.aec_enable != 0 ? config.aec_nlp_level : -1;
  // AMDF AI echo cancellation needs both NLP level 3 and linear filter type 1; level 3 with filter
  // type 0 or 2 gives 0.
  const int aiec_amdf = (nlp == 3 && h->linear_filter_type == 1) ? 1 : 0;
  RuvoDelayAligner_SetAiEchoCancel(h->delay_aligner, aiec_amdf);
  // The output may only be muted while converging outside soundcard mode.
  const int mute = (config.convergence_mute_enable == 1 && h->soundcard_mode == -1) ? 1 : 0;
  ForEachCore(h, [&](RuvoAecAnsCore* core) {
    // Model and proto paths are handed over only at NLP level 3; at other levels no model call is
    // made.
    if (nlp == 3) {
      RuvoAecAnsCore_SetAiecModel(core, config.model_file_path, config.proto_file_path,
                                  config.aiec_version);
    }
    RuvoAecAnsCore_SetAecEnable(core, config.aec_enable);
    RuvoAecAnsCore_SetNlpLevel(core, nlp);
    RuvoAecAnsCore_SetAiecAmdf(core, aiec_amdf);
    RuvoAecAnsCore_SetConvergenceMute(core, mute);
    RuvoAecAnsCore_SetComfortNoiseFloor(core, config.comfort_noise_floor);
  });
}

// Needs no early return: ForEachCore skips missing cores, and the text is always rendered, so
// every ANS request is logged.
void ApplyAnsConfig(RuvoAudioEnhance* h, const RuvoAnsConfig& config, char* text) {
  snprintf(text, kConfigTextSize, "[ans_level=%d, ains_farfield_threshold=%f]", config.ans_level,
           config.ains_farfield_threshold);
  h->ans_level = config.ans_level;
  // The AI suppressors behind the post-processor (6 … 8) run alone, or over
  // the strong classic level in their weak variant; DCCRN (5) runs inside
  // the post-processor over the mildest classic level.
  int ns_level = config.ans_level;
  int ains_type = -1;
  if (config.ans_level >= 6 && config.ans_level <= 8) {
    ns_level = config.ains_weak_suppress != 0 ? 2 : -1;
    ains_type = config.ans_level;
  } else if (config.ans_level == 5) {
    ns_level = 0;
    ains_type = 5;
  }
  const char* model = config.model_file_path;
  const char* proto = config.proto_file_path;
  // Every existing core receives the same classic level, AI type, adaptive mode, far-field
  // threshold and weak-suppress flag, and the model matching the level.
  ForEachCore(h, [&](RuvoAecAnsCore* core) {
    RuvoAecAnsCore_SetNsLevel(core, ns_level);
    RuvoAecAnsCore_SetAinsType(core, ains_type);
    RuvoAecAnsCore_SetAdaptiveAnsMode(core, config.adaptive_ans_mode);
    switch (config.ans_level) {
      case 5:
        RuvoAecAnsCore_SetDccrnModel(core, model, proto);
        break;
      case 6:
        RuvoAecAnsCore_SetPercepnetModel(core, model);
        break;
      case 7:
        RuvoAecAnsCore_SetDf2AsrModel(core, model, proto);
        break;
      case 8:
        RuvoAecAnsCore_SetDf2MeetingModel(core, model, proto);
        break;
      default:
        // Adaptive mode 0 runs the DCCRN filter for its readings at any
        // level, so it needs its model.
        if (config.adaptive_ans_mode == 0)
          RuvoAecAnsCore_SetDccrnModel(core, model, proto);
        break;
    }
    RuvoAecAnsCore_SetFarFieldThreshold(core, config.ains_farfield_threshold);
    RuvoAecAnsCore_SetWeakSuppress(core, config.ains_weak_suppress);
  });
}

void ApplyAgcConfig(RuvoAudioEnhance* h, const RuvoAgcConfig& config, char* text) {
  // Without the adaptive gain control the request is ignored, with no log line, and agc_enable and
  // agc_mode keep their values.
  if (!h->agc_adaptive)
    return;
  if (config.agc_level < -1 || config.agc_level > 2) {
    // Without a preset the adaptive gain control has no gain limits, and a
    // stage switched on with it would mute the capture.
    RUVO_LOG(RUVO_LOG_ORDINARY,
             "RuvoAudioEnhance_SetConfig: request %d refused, agc_level %d is not -1, 0, 1 or 2",
             RUVO_ENHANCE_REQUEST_AGC, config.agc_level);
    return;
  }
  snprintf(text, kConfigTextSize, "[agc_level=%d, mode=%d]", config.agc_level, config.mode);
  // Level -1 is the only accepted value that switches gain control off. Mode and gain are stored
  // even then, so a later level of 0 to 2 resumes with them.
  h->agc_enable = config.agc_level != -1 ? 1 : 0;
  // Chooses the stage EnhanceGainControl runs: 0 adaptive, 1 per-channel gain, 2 EBU R128; any
  // other value runs no stage even with gain control on.
  h->agc_mode = config.mode;
  RuvoAgcAdaptive_SetGain(h->agc_adaptive, config.gain);
  RuvoAgcAdaptive_SetLevel(h->agc_adaptive, config.agc_level);
}

// Needs no handle, which is why SetConfig lets this request through with a NULL handle. The
// function pointer is cast to void* so %p can print it.
void ApplyLogDelegateConfig(const RuvoLogDelegateConfig& config, char* text) {
  snprintf(text, kConfigTextSize, "[log_delegate=%p]",
           reinterpret_cast<void*>(config.log_delegate));
  RuvoLog_SetDelegate(config.log_delegate, config.context);
}

// Renders no text, so SetConfig logs nothing for this request. Only mode 1 enables the two AI VAD
// processors, and both get the same model; any other mode disables them. The sub-mode is stored
// for EnhanceSpeechProbability, which picks the processor by it.
void ApplyAivadConfig(RuvoAudioEnhance* h, const RuvoAivadConfig& config) {
  h->aivad_mode = config.aivad_mode;
  h->aivad_sub_mode = config.aivad_sub_mode;
  const int enabled = config.aivad_mode == 1 ? 1 : 0;
  for (RuvoAivadProcessor* processor : h->aivad) {
    RuvoAivadProcessor_SetEnabled(processor, enabled);
    if (enabled)
      RuvoAivadProcessor_SetModelFilePath(processor, config.model_file_path,
                                          config.proto_file_path);
  }
}

void ApplyMonoCoreConfig(RuvoAudioEnhance* h, const RuvoMonoCoreConfig& config) {
  // Stored even when no core exists; EnhanceMonoIndex maps any value above 0 to core 1 and the
  // rest, including the initial -1, to core 0.
  h->mono_core_select = config.mono_core_select;
  if (!h->cores[0])
    return;
  // The core that does not serve mono frames skips its AI suppression.
  RuvoAecAnsCore_SetStandby(h->cores[0], config.mono_core_select == 1 ? 1 : 0);
  if (h->cores[1])
    RuvoAecAnsCore_SetStandby(h->cores[1], config.mono_core_select == 0 ? 1 : 0);
}

// Renders the handed filter pointers into the request's log text; snprintf truncates the text at
// kConfigTextSize.
void RenderAiFilterObjects(const RuvoAiFilterObjects& o, char* text) {
  snprintf(text, kConfigTextSize,
           "[aiec_60m_amdf={%p, %p}, aiec_95m_amdf={%p,%p}, aiec_95m_mdf={%p,%p}, "
           "aiec_105m_mdf={%p,%p}, aiec_80m_smdf={%p,%p},ains_dccrn={%p,%p}, "
           "ains_percepnet={%p,%p}, aivad=%p, aivad2=%p], ai_music_detect=%p, kws=%p",
           o.aiec_60m_amdf[0], o.aiec_60m_amdf[1], o.aiec_95m_amdf[0], o.aiec_95m_amdf[1],
           o.aiec_95m_mdf[0], o.aiec_95m_mdf[1], o.aiec_105m_mdf[0], o.aiec_105m_mdf[1],
           o.aiec_80m_smdf[0], o.aiec_80m_smdf[1], o.ains_dccrn[0], o.ains_dccrn[1],
           o.ains_percepnet[0], o.ains_percepnet[1], o.aivad, o.aivad2, o.ai_music_detect, o.kws);
}

// Core c takes element c of each pair, so core 0 gets the first entry of every pair and core 1 the
// second.
void HandAiFiltersToCore(RuvoAecAnsCore* core, const RuvoAiFilterObjects& o, int c) {
  void* const slots[kCoreAiFilterSlots] = {
      o.aiec_60m_amdf[c], o.aiec_95m_amdf[c], o.aiec_95m_mdf[c], o.aiec_105m_mdf[c],
      o.aiec_80m_smdf[c], o.aiec_80m_mdf[c],  o.aiec_140m_mdf[c], o.ains_dccrn[c],
  };
  // Slots are numbered consecutively from RUVO_AECNS_AI_FILTER_FIRST_AIEC_SLOT in the order of the
  // array above; for example ains_dccrn lands in the first slot plus 7.
  for (int slot = 0; slot < kCoreAiFilterSlots; ++slot)
    RuvoAecAnsCore_SetAiFilter(core, RUVO_AECNS_AI_FILTER_FIRST_AIEC_SLOT + slot, slots[slot]);
  RuvoAecAnsCore_SetAinsFilter(core, RUVO_AECNS_AINS_PERCEPNET, o.ains_percepnet[c]);
  RuvoAecAnsCore_SetAinsFilter(core, RUVO_AECNS_AINS_DF2_ASR, o.ains_df2_asr[c]);
  RuvoAecAnsCore_SetAinsFilter(core, RUVO_AECNS_AINS_DF2_MEETING, o.ains_df2_meeting[c]);
}

void ApplyAiFilterObjects(RuvoAudioEnhance* h, const RuvoAiFilterObjects& o, char* text) {
  // Stops at the first missing core, so without core 0 no core gets filters. The text is rendered
  // again on each pass with the same content.
  for (int c = 0; c < 2 && h->cores[0]; ++c) {
    if (!h->cores[c])
      break;
    RenderAiFilterObjects(o, text);
    HandAiFiltersToCore(h->cores[c], o, c);
  }
  // The creators return interface pointers converted to void*.
  RuvoAivadProcessor_SetFilter(h->aivad[0], static_cast<RuvoAiFilter*>(o.aivad));
  RuvoAivadProcessor_SetFilter(h->aivad[1], static_cast<RuvoAiFilter*>(o.aivad2));
  RuvoAiMusicDetectProcessor_SetFilter(h->music_detector,
                                       static_cast<RuvoAiFilter*>(o.ai_music_detect));
  RuvoAiKwsProcessor_SetFilter(h->kws, static_cast<RuvoAiFilter*>(o.kws));
}

void ApplyMusicDetectConfig(RuvoAudioEnhance* h, const RuvoMusicDetectConfig& config,
                            char* text) {
  // Mode 0 or 1 enables the detector and hands it the model. Process runs it on the raw frame
  // before the cores at mode 0 and on the cleaned signal at mode 1; any other value disables it.
  snprintf(text, kConfigTextSize, "[asd_mode=%d]", config.asd_mode);
  h->music_detect_mode = config.asd_mode;
  const int enabled = (config.asd_mode == 0 || config.asd_mode == 1) ? 1 : 0;
  RuvoAiMusicDetectProcessor_SetEnabled(h->music_detector, enabled);
  if (enabled) {
    RuvoAiMusicDetectProcessor_SetModelFilePath(h->music_detector, config.model_file_path,
                                                config.proto_file_path);
  }
}

void ApplyKwsConfig(RuvoAudioEnhance* h, const RuvoKwsConfig& config, char* text) {
  snprintf(text, kConfigTextSize, "[kws_mode=%d]", config.kws_mode);
  h->kws_mode = config.kws_mode;
  // Every mode except -1 enables the filter and hands it the model. Process asks for spotting only
  // at mode 0, in EnhanceDetectOnCleanedSignal.
  const int enabled = config.kws_mode != -1 ? 1 : 0;
  RuvoAiKwsProcessor_SetEnabled(h->kws, enabled);
  if (enabled)
    RuvoAiKwsProcessor_SetModelFilePath(h->kws, config.model_file_path, config.proto_file_path);
}

void ReadAecConfig(RuvoAudioEnhance* h, RuvoAecConfig* out) {
  // Without the aligner *out is left untouched. When cores exist, the stored aec_enable is
  // overwritten by the value a core reports.
  if (!h->delay_aligner)
    return;
  out->aec_enable = h->aec_enable;
  out->soundcard_mode = h->soundcard_mode;
  RuvoDelayAligner_GetCompensationMode(h->delay_aligner, &out->compensation_mode);
  // Core 1 reads last, so the result shows core 1 when it exists.
  ForEachCore(h, [&](RuvoAecAnsCore* core) {
    RuvoAecAnsCore_GetAecEnable(core, &out->aec_enable);
    RuvoAecAnsCore_GetNlpLevel(core, &out->aec_nlp_level);
    RuvoAecAnsCore_GetConvergenceMute(core, &out->convergence_mute_enable);
    RuvoAecAnsCore_GetComfortNoiseFloor(core, &out->comfort_noise_floor);
  });
}

// The stored ans_level is written only when core 0 exists, because it sits inside the per-core
// body; the far-field threshold comes from the last existing core.
void ReadAnsConfig(RuvoAudioEnhance* h, RuvoAnsConfig* out) {
  ForEachCore(h, [&](RuvoAecAnsCore* core) {
    out->ans_level = h->ans_level;
    RuvoAecAnsCore_GetFarFieldThreshold(core, &out->ains_farfield_threshold);
  });
}

void ReadStatus(RuvoAudioEnhance* h, RuvoEnhanceStatus* out) {
  // Per-core readings land at the core's index. The handle's speech, music and keyword values are
  // copied inside the loop, so without core 0 they are not written; the AGC gain is read
  // independently of the cores.
  for (int c = 0; c < 2 && h->cores[0]; ++c) {
    const RuvoAecAnsCore* core = h->cores[c];
    if (!core)
      break;
    RuvoAecAnsCore_GetPostRatioMean(core, &out->post_ratio_mean[c]);
    RuvoAecAnsCore_GetPostLevelMean(core, &out->post_level_mean[c]);
    RuvoAecAnsCore_GetAiecInferenceMs(core, &out->aiec_inference_ms[c]);
    RuvoAecAnsCore_GetPostInputSpectrum(core, out->post_input_spectrum[c]);
    RuvoAecAnsCore_GetPostEchoSpectrum(core, out->post_echo_spectrum[c]);
    RuvoAecAnsCore_GetPostLevelDb(core, &out->post_level_db[c]);
    RuvoAecAnsCore_GetEffectiveBandwidth(core, &out->effective_bandwidth_hz[c]);
    RuvoAecAnsCore_GetNoiseLevel(core, &out->noise_level[c]);
    RuvoAecAnsCore_GetDccrnReadingA(core, &out->dccrn_reading_a[c]);
    RuvoAecAnsCore_GetDccrnReadingB(core, &out->dccrn_reading_b[c]);
    out->speech_probability = h->speech_probability;
    out->music_probability = h->music_probability;
    out->kws_score = h->kws_score;
  }
  if (h->agc_adaptive)
    RuvoAgcAdaptive_GetGainDb(h->agc_adaptive, &out->agc_gain_db);
}

// Every working buffer of the chain: 20 ms of 48 kHz stereo.
constexpr int kChainBufferSamples = 1920;

// The frame must hold exactly 20 ms per channel: 16000 gives 320 samples, 44100 gives 882 and
// 48000 gives 960. A 48 kHz stereo frame is 1920 samples, which fits every chain buffer.
bool EnhanceFrameIsValid(int rate, int channels, int samples) {
  if (rate != 16000 && rate != 32000 && rate != 44100 && rate != 48000)
    return false;
  return (channels == 1 || channels == 2) && samples == rate / 50;
}

bool EnhanceEveryFunctionOff(const RuvoAudioEnhance* h) {
  // True when all six functions hold the off values that Create sets; Process then returns before
  // counting a frame, so the caller's frame is left as it came.
  return h->aec_enable == 0 && h->ans_level == -1 && h->agc_enable == 0 && h->aivad_mode == -1 &&
         h->music_detect_mode == -1 && h->kws_mode == -1;
}

// The core and per-channel gain control that serve mono frames.
int EnhanceMonoIndex(const RuvoAudioEnhance* h) {
  // Any mono_core_select above 0 picks index 1; 0 and the initial -1 both pick index 0.
  return h->mono_core_select > 0 ? 1 : 0;
}

// The aligned far-end frame with its own format, since the aligner reports a rate, channel count
// and sample count that may differ from the near frame's.
struct EnhanceFarFrame {
  int16_t pcm[kChainBufferSamples];
  int rate;
  int channels;
  int samples;
};

// Steps 3 to 5: the aligned far frame and the per-frame inputs of the cores.
// Returns whether the soundcard-mode echo detector reports echo.
int EnhanceAlignFarEnd(RuvoAudioEnhance* h, const int16_t* pcm, int rate, int channels,
                       int samples, EnhanceFarFrame* far) {
  // Zeroed so that with AEC off the cores receive silence as the far end, in the near frame's
  // format set just below.
  memset(far->pcm, 0, sizeof(far->pcm));
  far->rate = rate;
  far->channels = channels;
  far->samples = samples;
  int delay_state = 0;
  uint8_t echo_detected = 0;
  // The aligner runs only with AEC on; otherwise delay_state stays 0 and no echo is reported.
  if (h->aec_enable != 0) {
    RuvoDelayAligner_Process(h->delay_aligner, pcm, rate, channels, samples, far->pcm, &far->rate,
                             &far->channels, &far->samples);
    int changed = 0;
    float delay_ms = 0.0f;
    RuvoDelayAligner_GetDelayChanged(h->delay_aligner, &changed);
    RuvoDelayAligner_GetDelay(h->delay_aligner, &delay_ms);
    // The far end counts as active only when the estimated delay is above 0 ms.
    const int active = delay_ms > 0.0f ? 1 : 0;
    const int jitter = RuvoDelayAligner_GetDelayJitter(h->delay_aligner);
    for (RuvoAecAnsCore* core : h->cores) {
      RuvoAecAnsCore_MarkFarendActive(core, active);
      RuvoAecAnsCore_SetDelayChangedState(core, changed);
      RuvoAecAnsCore_SetDelayJitterState(core, jitter);
    }
    // With AEC on the delay state starts at -1 before the aligner's reading is fetched; with AEC
    // off the cores get 0.
    delay_state = -1;
    float confidence = 0.0f;
    RuvoDelayAligner_GetDelayState(h->delay_aligner, &delay_state);
    RuvoDelayAligner_GetDelayConfidence(h->delay_aligner, &confidence);
    // The echo detector is fed only in soundcard modes 0 and 1; in any other mode echo_detected
    // stays 0.
    if (h->soundcard_mode == 0 || h->soundcard_mode == 1) {
      RuvoSoundcardModeEchoDetector_PushDelayInfo(h->echo_detector, delay_state, confidence);
      RuvoSoundcardModeEchoDetector_GetDetected(h->echo_detector, &echo_detected);
    }
  }
  for (RuvoAecAnsCore* core : h->cores)
    RuvoAecAnsCore_SetDelayState(core, delay_state);
  return echo_detected;
}

// Step 11: music detection and keyword spotting on the cleaned low band of
// the mono-selected core, or on the frame as it came in.
void EnhanceDetectOnCleanedSignal(RuvoAudioEnhance* h, const int16_t* pcm, int rate, int channels,
                                  int samples, bool bypass) {
  int16_t input[kChainBufferSamples];
  int in_samples = 0;
  int in_rate = 0;
  int in_channels = 1;
  if (!bypass) {
    // Prefers the low band of the mono-selected core's cleaned output.
    RuvoAecAnsCore_GetLowbandFrame(h->cores[EnhanceMonoIndex(h)], input, &in_samples, &in_rate);
  }
  // Falls back to the raw frame, with its own rate and channel count, when the cores were bypassed
  // or the core gave no usable frame; the largest frame, 1920 samples, fits input.
  if (bypass || in_samples <= 0 || in_rate <= 0) {
    memcpy(input, pcm, sizeof(int16_t) * samples * channels);
    in_samples = samples;
    in_rate = rate;
    in_channels = channels;
  }
  // Only mode 1 detects here; mode 0 already ran on the raw frame in RuvoAudioEnhance_Process
  // before the cores.
  if (h->music_detect_mode == 1) {
    RuvoAiMusicDetectProcessor_Process(h->music_detector, input, in_rate, in_channels, in_samples,
                                       &h->music_probability);
  }
  if (h->kws_mode == 0)
    RuvoAiKwsProcessor_Process(h->kws, input, in_rate, in_channels, in_samples, &h->kws_score);
}

// Step 13: the speech probability of the processed frame.
void EnhanceSpeechProbability(RuvoAudioEnhance* h, const int16_t* result, int rate, int channels,
                              int samples) {
  // The frame is split into two halves; a 48 kHz frame of 960 samples gives 480 per half, and
  // second points half times channels into the interleaved buffer.
  const int half = samples / 2;
  const int16_t* second = result + half * channels;
  // Mode 0 averages the classic VAD's two half-frame readings. In any mode or sub-mode not handled
  // here the probability keeps its previous value.
  if (h->aivad_mode == 0) {
    const float p1 = RuvoVad_Process(h->vad, result, rate, channels, half);
    const float p2 = RuvoVad_Process(h->vad, second, rate, channels, half);
    h->speech_probability = (p1 + p2) * 0.5f;
  } else if (h->aivad_mode == 1 && h->aivad_sub_mode == 1) {
    float r = -1.0f;
    RuvoAivadProcessor_Process(h->aivad[0], result, rate, channels, samples, &r);
    h->speech_probability = r;
  } else if (h->aivad_mode == 1 && h->aivad_sub_mode == 2) {
    // Sub-mode 2 runs the second AI VAD per half and keeps the larger reading, with the first
    // clamped at 0; readings -1 and -1 give 0, and 0.3 and 0.8 give 0.8.
    float r = -1.0f;
    RuvoAivadProcessor_Process(h->aivad[1], result, rate, channels, half, &r);
    const float p1 = std::max(0.0f, r);
    r = -1.0f;
    RuvoAivadProcessor_Process(h->aivad[1], second, rate, channels, half, &r);
    h->speech_probability = std::max(p1, r);
  }
}

// Step 14: gain control by mode.
void EnhanceGainControl(RuvoAudioEnhance* h, int16_t* result, int rate, int channels,
                        int samples) {
  // EBU R128 mode weighs its loudness by both the speech and the music probability of this frame.
  if (h->agc_mode == 2) {
    if (!h->agc_ebur128)
      return;
    RuvoAgcEbuR128_SetSpeechProbability(h->agc_ebur128, h->speech_probability);
    RuvoAgcEbuR128_SetMusicProbability(h->agc_ebur128, h->music_probability);
    RuvoAgcEbuR128_Process(h->agc_ebur128, result, rate, channels, samples);
  } else if (h->agc_mode == 1) {
    // Stereo frames give each channel its own gain control on a deinterleaved plane at offset c
    // times kChainBufferSamples, then interleave the result back.
    if (channels == 2) {
      int16_t planes[2 * kChainBufferSamples];
      RuvoMath_S16Deinterleave(planes, result, 2, samples);
      for (int c = 0; c < 2; ++c) {
        RuvoChannelGain_SetSpeechProbability(h->channel_gains[c], h->speech_probability);
        RuvoChannelGain_Process(h->channel_gains[c], planes + c * kChainBufferSamples, samples);
      }
      RuvoMath_S16Interleave(result, planes, 2, samples);
    } else {
      // Mono frames use the gain control of the mono-selected core's index.
      RuvoChannelGain* gain = h->channel_gains[EnhanceMonoIndex(h)];
      RuvoChannelGain_SetSpeechProbability(gain, h->speech_probability);
      RuvoChannelGain_Process(gain, result, samples);
    }
  } else if (h->agc_mode == 0) {
    // The adaptive control runs on two 10 ms halves in turn, the second starting half times
    // channels into the interleaved frame.
    const int half = samples / 2;
    RuvoAgcAdaptive_SetSpeechProbability(h->agc_adaptive, h->speech_probability);
    RuvoAgcAdaptive_Process(h->agc_adaptive, result, rate, channels, half);
    RuvoAgcAdaptive_Process(h->agc_adaptive, result + half * channels, rate, channels, half);
  }
}

}  // namespace

const char* RuvoAudioEnhance_GetVersion(void) {
  return "5c1e8a07d";
}

RuvoAudioEnhance* RuvoAudioEnhance_Create(int use_32k, int linear_filter_type,
                                          int low_power_delay) {
  // Only linear filter types 0, 1 and 2 are accepted; any other value is logged and no handle is
  // made.
  if (linear_filter_type < 0 || linear_filter_type > 2) {
    RUVO_LOG(RUVO_LOG_ORDINARY, "RuvoAudioEnhance_Create: linear filter type %d is not 0, 1 or 2",
             linear_filter_type);
    return nullptr;
  }
  // Zero-filled memory leaves every component pointer NULL, so RuvoAudioEnhance_Free can take a
  // handle that was only partly built.
  auto* h = static_cast<RuvoAudioEnhance*>(RuvoMemory_Calloc(1, sizeof(RuvoAudioEnhance)));
  if (!h)
    return nullptr;
  // Every function starts off, so Process returns early until a request switches one on.
  h->aec_enable = 0;
  h->ans_level = -1;
  h->agc_enable = 0;
  h->soundcard_mode = -1;
  h->mono_core_select = -1;
  h->agc_mode = 0;
  h->linear_filter_type = linear_filter_type;
  h->aivad_mode = -1;
  h->aivad_sub_mode = 2;
  h->speech_probability = -1.0f;
  h->music_detect_mode = -1;
  h->music_probability = -1.0f;
  h->kws_mode = -1;
  h->kws_score = 0.0f;

  // Each component is made only when the one before exists, so the first failure leaves every
  // later pointer NULL and fails the creation below.
  h->delay_aligner = RuvoDelayAligner_Create(kAlignerRate, kAlignerChannels, low_power_delay);
  h->echo_detector = h->delay_aligner ? RuvoSoundcardModeEchoDetector_Create() : nullptr;
  h->input_converter = h->echo_detector ? RuvoResampler_Create() : nullptr;
  h->output_converter = h->input_converter ? RuvoResampler_Create() : nullptr;
  // A handle without its cores and per-channel gain controls could not
  // process a frame: their failure fails the creation as well.
  bool made = h->output_converter && MakeCores(h, use_32k) == 0;
  if (made) {
    // The second stage runs only when cores and gain controls exist, and is chained the same way,
    // ending with the EBU R128 control.
    h->vad = RuvoVad_Create(1);
    h->aivad[0] = h->vad ? RuvoAivadProcessor_Create() : nullptr;
    h->aivad[1] = h->aivad[0] ? RuvoAivadProcessor_Create() : nullptr;
    h->music_detector = h->aivad[1] ? RuvoAiMusicDetectProcessor_Create() : nullptr;
    h->kws = h->music_detector ? RuvoAiKwsProcessor_Create() : nullptr;
    h->agc_adaptive = h->kws ? RuvoAgcAdaptive_Create() : nullptr;
    h->agc_ebur128 = h->agc_adaptive ? RuvoAgcEbuR128_Create() : nullptr;
    made = h->agc_ebur128 != nullptr;
  }
  if (!made) {
    // Frees whatever was made before the failure.
    RuvoAudioEnhance_Free(h);
    return nullptr;
  }
  // A full AEC/ANS reset, then the gain controls, so a new handle starts from reset state in both.
  RuvoAudioEnhance_ResetAecAnsState(h, 1);
  RuvoAudioEnhance_ResetAgcState(h);
  RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] RuvoAudioEnhance_Create", static_cast<void*>(h));
  return h;
}

void RuvoAudioEnhance_Free(RuvoAudioEnhance* handle) {
  // Logs even for NULL, before the check.
  RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] RuvoAudioEnhance_Free", static_cast<void*>(handle));
  if (!handle)
    return;
  RuvoDelayAligner_Free(handle->delay_aligner);
  RuvoSoundcardModeEchoDetector_Free(handle->echo_detector);
  RuvoResampler_Free(handle->input_converter);
  RuvoResampler_Free(handle->output_converter);
  for (int c = 0; c < 2; ++c) {
    RuvoAecAnsCore_Free(handle->cores[c]);
    RuvoChannelGain_Free(handle->channel_gains[c]);
  }
  RuvoAgcAdaptive_Free(handle->agc_adaptive);
  RuvoAgcEbuR128_Free(handle->agc_ebur128);
  RuvoVad_Free(handle->vad);
  RuvoAivadProcessor_Free(handle->aivad[0]);
  RuvoAivadProcessor_Free(handle->aivad[1]);
  RuvoAiMusicDetectProcessor_Free(handle->music_detector);
  RuvoAiKwsProcessor_Free(handle->kws);
  RuvoMemory_Free(handle);
}

void RuvoAudioEnhance_ResetAecAnsState(RuvoAudioEnhance* handle, int full) {
  if (handle) {
    // Only the aligner sees the full flag; the other components get the same reset either way.
    RuvoDelayAligner_Reset(handle->delay_aligner, full != 0);
    RuvoAecAnsCore_Reset(handle->cores[0]);
    RuvoAecAnsCore_Reset(handle->cores[1]);
    RuvoVad_Reset(handle->vad);
    RuvoAivadProcessor_Reset(handle->aivad[0]);
    RuvoAivadProcessor_Reset(handle->aivad[1]);
    RuvoAiMusicDetectProcessor_Reset(handle->music_detector);
    RuvoAiKwsProcessor_Reset(handle->kws);
    // Both probabilities return to -1, their value before any reading; the keyword score is not
    // reset.
    handle->music_probability = -1.0f;
    handle->speech_probability = -1.0f;
  }
  RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] RuvoAudioEnhance_ResetAecAnsState",
           static_cast<void*>(handle));
}

void RuvoAudioEnhance_ResetAgcState(RuvoAudioEnhance* handle) {
  if (!handle)
    return;
  // Resets all three gain stages, both per-channel controls included, whatever agc_mode is
  // selected.
  RuvoAgcAdaptive_Reset(handle->agc_adaptive);
  RuvoChannelGain_Reset(handle->channel_gains[0]);
  RuvoChannelGain_Reset(handle->channel_gains[1]);
  RuvoAgcEbuR128_Reset(handle->agc_ebur128);
  RUVO_LOG(RUVO_LOG_ORDINARY, "[addr=%p] RuvoAudioEnhance_ResetAgcState",
           static_cast<void*>(handle));
}

void RuvoAudioEnhance_SetConfig(RuvoAudioEnhance* handle, int request, const void* record) {
  // A NULL record is ignored. A NULL handle is accepted only for the log delegate, which needs no
  // handle.
  if (!record)
    return;
  if (!handle && request != RUVO_ENHANCE_REQUEST_LOG_DELEGATE)
    return;
  char text[kConfigTextSize];
  // Starts empty; helpers that render nothing or return early leave it so, and then no log line is
  // written. Unknown requests are dropped silently.
  text[0] = '\0';
  switch (request) {
    case RUVO_ENHANCE_REQUEST_DELAY:
      // Each record is cast to the struct of its request, so the caller must pass the matching
      // type.
      ApplyDelayConfig(handle, *static_cast<const RuvoDelayConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_AEC:
      ApplyAecConfig(handle, *static_cast<const RuvoAecConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_ANS:
      ApplyAnsConfig(handle, *static_cast<const RuvoAnsConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_AGC:
      ApplyAgcConfig(handle, *static_cast<const RuvoAgcConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_LOG_DELEGATE:
      ApplyLogDelegateConfig(*static_cast<const RuvoLogDelegateConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_AIVAD:
      ApplyAivadConfig(handle, *static_cast<const RuvoAivadConfig*>(record));
      break;
    case RUVO_ENHANCE_REQUEST_MONO_CORE:
      ApplyMonoCoreConfig(handle, *static_cast<const RuvoMonoCoreConfig*>(record));
      break;
    case RUVO_ENHANCE_REQUEST_AI_FILTERS:
      ApplyAiFilterObjects(handle, *static_cast<const RuvoAiFilterObjects*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_MUSIC_DETECT:
      ApplyMusicDetectConfig(handle, *static_cast<const RuvoMusicDetectConfig*>(record), text);
      break;
    case RUVO_ENHANCE_REQUEST_KWS:
      ApplyKwsConfig(handle, *static_cast<const RuvoKwsConfig*>(record), text);
      break;
    default:
      break;
  }
  if (text[0] != '\0')
    RUVO_LOG(RUVO_LOG_ORDINARY, "RuvoAudioEnhance_SetConfig: request %d, config %s", request, text);
}

void RuvoAudioEnhance_GetConfig(RuvoAudioEnhance* handle, int request, void* out) {
  // Only the listed requests write into *out, and only the fields shown; any other request leaves
  // it untouched.
  if (!handle || !out)
    return;
  switch (request) {
    case RUVO_ENHANCE_REQUEST_DELAY:
      if (handle->delay_aligner) {
        auto* config = static_cast<RuvoDelayConfig*>(out);
        RuvoDelayAligner_GetDelay(handle->delay_aligner, &config->delay_ms);
        RuvoDelayAligner_GetDelayConfidence(handle->delay_aligner, &config->delay_confidence);
      }
      break;
    case RUVO_ENHANCE_REQUEST_AEC:
      ReadAecConfig(handle, static_cast<RuvoAecConfig*>(out));
      break;
    case RUVO_ENHANCE_REQUEST_ANS:
      ReadAnsConfig(handle, static_cast<RuvoAnsConfig*>(out));
      break;
    case RUVO_ENHANCE_REQUEST_AGC:
      if (handle->agc_adaptive) {
        auto* config = static_cast<RuvoAgcConfig*>(out);
        RuvoAgcAdaptive_GetLevel(handle->agc_adaptive, &config->agc_level);
        config->mode = handle->agc_mode;
      }
      break;
    case RUVO_ENHANCE_REQUEST_STATUS:
      ReadStatus(handle, static_cast<RuvoEnhanceStatus*>(out));
      break;
    default:
      break;
  }
}

void RuvoAudioEnhance_PushFarend(RuvoAudioEnhance* handle, const int16_t* pcm, int rate,
                                 int channels, int samples_per_channel) {
  // Accepts any positive rate with exactly 20 ms per channel and 1 to 8 channels, which is looser
  // than the near-end check. Frames are dropped while AEC is off, so far-end audio from before AEC
  // is enabled never reaches the aligner.
  if (!handle || !pcm || rate < 1 || samples_per_channel != rate / 50 || channels < 1 ||
      channels > 8 || handle->aec_enable == 0)
    return;
  RuvoDelayAligner_PushFarend(handle->delay_aligner, pcm, rate, channels, samples_per_channel);
}

void RuvoAudioEnhance_Process(RuvoAudioEnhance* handle, int16_t* pcm, int rate, int channels,
                              int samples) {
  if (!handle || !pcm || !EnhanceFrameIsValid(rate, channels, samples) ||
      EnhanceEveryFunctionOff(handle))
    return;
  RuvoAudioEnhance* h = handle;
  // Both cores count every frame that gets past the checks, even when the chain is bypassed below.
  for (RuvoAecAnsCore* core : h->cores)
    RuvoAecAnsCore_CountFrame(core);
  EnhanceFarFrame far;
  const int echo_detected = EnhanceAlignFarEnd(h, pcm, rate, channels, samples, &far);

  // By default the cores are bypassed only when neither AEC nor ANS is on, and gain control is
  // skipped when AGC is off.
  bool bypass = h->aec_enable == 0 && h->ans_level == -1;
  bool skip_gain = h->agc_enable == 0;
  int core_channels = channels;
  // Soundcard mode 1 turns the cores' echo cancellation on only for frames where echo is detected,
  // writing the setting on every frame; without echo the cores still run when ANS is on.
  if (h->soundcard_mode == 1) {
    const bool cancel = echo_detected && h->aec_enable != 0;
    for (RuvoAecAnsCore* core : h->cores)
      RuvoAecAnsCore_SetAecEnable(core, cancel ? h->aec_enable : 0);
    bypass = cancel ? false : h->ans_level == -1;
  } else if (h->soundcard_mode == 0) {
    // Soundcard mode 0 passes the frame through untouched, with no gain control, until echo is
    // detected, and then processes it as mono; a stereo frame with echo goes through one core.
    if (!echo_detected) {
      bypass = true;
      skip_gain = true;
    } else {
      core_channels = 1;
    }
  }

  float agc_gain_db = 0.0f;
  RuvoAgcAdaptive_GetGainDb(h->agc_adaptive, &agc_gain_db);
  // Each core is told the output noise level as its own noise level plus the current AGC gain,
  // both in dB.
  for (RuvoAecAnsCore* core : h->cores) {
    float noise_db = 0.0f;
    RuvoAecAnsCore_GetNoiseLevel(core, &noise_db);
    RuvoAecAnsCore_SetOutputNoiseLevel(core, agc_gain_db + noise_db);
  }

  int16_t converted[kChainBufferSamples];
  // Keeps the rate and converts only the channel count to core_channels; n is the per-channel
  // sample count it returns, used for the rest of the core stage.
  const int n = RuvoResampler_Process(h->input_converter, pcm, rate, channels, samples, rate,
                                      core_channels, converted);
  // Mode 0 detects music on the raw frame before the cores, so this frame's probability already
  // reaches the cores below.
  if (h->music_detect_mode == 0) {
    RuvoAiMusicDetectProcessor_Process(h->music_detector, pcm, rate, channels, samples,
                                       &h->music_probability);
  }

  // Echo cancellation and noise suppression.
  int16_t core_out[kChainBufferSamples];
  if (bypass) {
    // Bypassed frames are copied unchanged after channel conversion.
    memcpy(core_out, converted, sizeof(int16_t) * n * core_channels);
  } else if (core_channels == 2) {
    // Stereo runs each channel through its own core, both against the same aligned far frame.
    int16_t planes[2 * kChainBufferSamples];
    int16_t out_planes[2 * kChainBufferSamples];
    RuvoMath_S16Deinterleave(planes, converted, 2, n);
    for (int c = 0; c < 2; ++c) {
      RuvoAecAnsCore_SetMusicProbability(h->cores[c], h->music_probability);
      RuvoAecAnsCore_Process(h->cores[c], planes + c * kChainBufferSamples, rate, 1, n, far.pcm,
                             far.rate, far.channels, far.samples,
                             out_planes + c * kChainBufferSamples);
    }
    RuvoMath_S16Interleave(core_out, out_planes, 2, n);
  } else {
    // Mono, including stereo folded to mono in soundcard mode 0, goes through the mono-selected
    // core only.
    RuvoAecAnsCore* core = h->cores[EnhanceMonoIndex(h)];
    RuvoAecAnsCore_SetMusicProbability(core, h->music_probability);
    RuvoAecAnsCore_Process(core, converted, rate, 1, n, far.pcm, far.rate, far.channels,
                           far.samples, core_out);
  }

  if (h->music_detect_mode == 1 || h->kws_mode != -1)
    EnhanceDetectOnCleanedSignal(h, pcm, rate, channels, samples, bypass);

  int16_t result[kChainBufferSamples];
  // Converts back to the caller's channel count at the same rate.
  RuvoResampler_Process(h->output_converter, core_out, rate, core_channels, n, rate, channels,
                        result);
  // Works on the caller's sample count, while the core stage used n.
  EnhanceSpeechProbability(h, result, rate, channels, samples);
  if (!skip_gain)
    EnhanceGainControl(h, result, rate, channels, samples);
  // Overwrites the caller's frame with the processed result.
  memcpy(pcm, result, sizeof(int16_t) * samples * channels);
}
