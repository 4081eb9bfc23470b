/*
 * Builds, tears down, resets and configures an echo-cancellation and noise-suppression core.
 * Create allocates a zeroed core, picks a processing rate and a block size from the linear filter
 * type, then builds each part in turn, stopping at the first failure and handing the partly built
 * core to Free. Reset returns the counters and states to their start values, empties or re-primes
 * the rings and resets every part; Create calls it last, so a new core starts out reset. The
 * remaining functions feed per-frame states, forward settings mostly to the post-processor or an
 * ains processor, and copy readings into caller pointers, doing nothing when the core is null.
 */
#include "src/aecns/ruvo_aecns_impl.h"

#include <stdint.h>

#include "src/aecns/ruvo_aecns_impl_internal.h"
#include "src/common/ruvo_log.h"
#include "src/common/ruvo_memory.h"

namespace {

// Only types 0, 1 and 2 have a filter; Create rejects any other value before allocating.
bool IsLinearFilterType(int type) { return type >= 0 && type <= 2; }

// The linear filter block: type 1 works on 5 ms blocks, types 0 and 2 on
// 4 ms blocks.
int BlockSizeOf(int linear_filter_type, int processing_rate) {
  // Create passes only 16000 or 32000, so anything but 32000 means 16 kHz. Examples: type 1 at 32
  // kHz gives 160 samples (5 ms); type 0 or 2 at 16 kHz gives 64 samples (4 ms).
  const bool wide = processing_rate == 32000;
  if (linear_filter_type == 1)
    return wide ? 160 : 80;
  return wide ? 128 : 64;
}

// Empties the ring that delays the 16–24 kHz band and fills it with the
// delay's worth of silence.
void PrimeTopBandRing(RuvoRingBuffer* ring) {
  // Static and zero-initialised, so the same silent block is reused on every reset. Writing it
  // right after Init makes reads lag writes by exactly RUVO_AECNS_TOP_BAND_DELAY samples.
  static const int16_t kSilence[RUVO_AECNS_TOP_BAND_DELAY] = {};
  RuvoRingBuffer_Init(ring);
  RuvoRingBuffer_WriteAudioData(ring, kSilence, RUVO_AECNS_TOP_BAND_DELAY);
}

void ResetLinearFilter(RuvoAecAnsCore* core) {
  // Create builds only the filter that matches the type, so only that one is reset; type 2 falls
  // to the default.
  switch (core->linear_filter_type) {
    case 0:
      RuvoLinearFilterMdf_Reset(core->mdf);
      break;
    case 1:
      RuvoLinearFilterAmdf_Reset(core->amdf);
      break;
    default:
      RuvoLinearFilterTwoPath_Reset(core->two_path);
      break;
  }
}

// The meeting processor is the one that also receives weak-suppress and music-probability
// settings.
RuvoAinsProcessor* Meeting(const RuvoAecAnsCore* core) {
  return core->ains[RUVO_AECNS_AINS_DF2_MEETING];
}

}  // namespace

RuvoAecAnsCore* RuvoAecAnsCore_Create(bool use_32k, int linear_filter_type) {
  // Another type would have no filter and no block length to cut frames by.
  if (!IsLinearFilterType(linear_filter_type))
    return NULL;
  RuvoAecAnsCore* core =
      static_cast<RuvoAecAnsCore*>(RuvoMemory_Calloc(1, sizeof(RuvoAecAnsCore)));
  if (!core)
    return NULL;
  // The processing rate drives the filters and post-processor, while band_rate sizes the rings:
  // 32000 in 32 kHz mode but 48000 in 16 kHz mode.
  const int rate = use_32k ? 32000 : 16000;
  core->band_rate = use_32k ? 32000 : 48000;
  core->linear_filter_type = linear_filter_type;
  core->block_size = BlockSizeOf(linear_filter_type, rate);
  // -1 means no level or type set yet, so the first SetNlpLevel with any real level resets the
  // post-processor.
  core->nlp_level = -1;
  core->ains_type = -1;

  // Each step is chained with &&, so once one constructor returns null no later part is built.
  bool made = (core->farend_activity = RuvoPresenceDetector_Create()) != NULL;
  made = made && (core->high_pass = RuvoHighPassFilter_Create(rate)) != NULL;
  // 1.5 s of float samples at band_rate: 72000 slots in 16 kHz mode, 48000 in 32 kHz mode. The top
  // band ring below holds 0.1 s of int16 samples (4800 or 3200).
  made = made && (core->far_ring = RuvoRingBuffer_Create(
                      static_cast<size_t>(1.5 * core->band_rate), sizeof(float))) != NULL;
  made = made && (core->top_band_ring = RuvoRingBuffer_Create(
                      static_cast<size_t>(0.1 * core->band_rate), sizeof(int16_t))) != NULL;
  switch (linear_filter_type) {
    case 0:
      made = made && (core->mdf = RuvoLinearFilterMdf_Create(core->block_size, rate)) != NULL;
      break;
    case 1:
      made = made && (core->amdf = RuvoLinearFilterAmdf_Create(core->block_size)) != NULL;
      break;
    default:
      made = made &&
             (core->two_path = RuvoLinearFilterTwoPath_Create(core->block_size, rate)) != NULL;
      break;
  }
  // rate / 50 is a 20 ms frame: 320 samples at 16 kHz, 640 at 32 kHz.
  made = made && (core->post_processor = RuvoPostProcessor_Create(rate / 50, rate,
                                                                  linear_filter_type)) != NULL;
  made = made && (core->band_splitter = RuvoBandSplitter_Create(320)) != NULL;
  made = made && (core->near_converter = RuvoResampler_Create()) != NULL;
  made = made && (core->output_converter = RuvoResampler_Create()) != NULL;
  made = made && (core->far_converter = RuvoResampler_Create()) != NULL;
  made = made && (core->far_16k_converter = RuvoResampler_Create()) != NULL;
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p)
    made = made && (core->ains[p] = RuvoAinsProcessor_Create()) != NULL;
  // Any failure frees the whole core, so the caller gets either a fully built core or NULL.
  if (!made) {
    RuvoAecAnsCore_Free(core);
    return NULL;
  }
  // Reset primes the top band ring and clears the states, which the zeroed allocation alone does
  // not do.
  RuvoAecAnsCore_Reset(core);
  return core;
}

void RuvoAecAnsCore_Free(RuvoAecAnsCore* core) {
  // A null core is ignored; otherwise every part is released and then the core itself.
  if (!core)
    return;
  RuvoPresenceDetector_Free(core->farend_activity);
  RuvoHighPassFilter_Free(core->high_pass);
  RuvoRingBuffer_Free(core->far_ring);
  RuvoRingBuffer_Free(core->top_band_ring);
  RuvoLinearFilterMdf_Free(core->mdf);
  RuvoLinearFilterAmdf_Free(core->amdf);
  RuvoLinearFilterTwoPath_Free(core->two_path);
  RuvoPostProcessor_Free(core->post_processor);
  RuvoBandSplitter_Free(core->band_splitter);
  RuvoResampler_Free(core->near_converter);
  RuvoResampler_Free(core->output_converter);
  RuvoResampler_Free(core->far_converter);
  RuvoResampler_Free(core->far_16k_converter);
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p)
    RuvoAinsProcessor_Free(core->ains[p]);
  RuvoMemory_Free(core);
}

void RuvoAecAnsCore_Reset(RuvoAecAnsCore* core) {
  if (!core)
    return;
  core->frame_count = 0;
  // -1 means no far-end activity has been seen since the last reset; MarkFarendActive only fills
  // it while it is negative.
  core->echo_start_frame = -1;
  RuvoPresenceDetector_Reset(core->farend_activity);
  core->farend_activity_score = 0.0f;
  core->convergence_mute_state = 0;
  core->delay_jitter_state = 0;
  core->input_rate = 0;
  RuvoHighPassFilter_Reset(core->high_pass);
  core->applied_filter_delay = 0;
  // The far ring is just emptied, while the top band ring is refilled with its delay of silence.
  RuvoRingBuffer_Init(core->far_ring);
  PrimeTopBandRing(core->top_band_ring);
  ResetLinearFilter(core);
  RuvoPostProcessor_Reset(core->post_processor);
  for (int p = 0; p < RUVO_AECNS_AINS_PROCESSORS; ++p)
    RuvoAinsProcessor_Reset(core->ains[p]);
}

void RuvoAecAnsCore_CountFrame(RuvoAecAnsCore* core) {
  // Frames are counted only while the AEC is enabled, and the count stops at INT32_MAX instead of
  // overflowing.
  if (core && core->aec_enable != 0 && core->frame_count < INT32_MAX)
    ++core->frame_count;
}

// --- Per-frame inputs.

void RuvoAecAnsCore_MarkFarendActive(RuvoAecAnsCore* core, int active) {
  // Records the frame of the first far-end activity only; later calls leave it unchanged until
  // Reset.
  if (core && active == 1 && core->echo_start_frame < 0)
    core->echo_start_frame = core->frame_count;
}

void RuvoAecAnsCore_SetDelayChangedState(RuvoAecAnsCore* core, int changed) {
  // Only a value of exactly 1 counts as a change; any other value is ignored.
  if (!core || changed != 1)
    return;
  // The filter's weights model the old alignment; the post-processor and
  // the far ring follow the filter's delay by themselves.
  RUVO_LOG(RUVO_LOG_LINEAR_FILTER_RESET,
           "delay compenstate: pts %lld ms, reset linear filter because of delay "
           "change/compensate",
           RuvoAecAnsCore_PtsMs(core));
  ResetLinearFilter(core);
}

void RuvoAecAnsCore_SetDelayJitterState(RuvoAecAnsCore* core, int jitter) {
  if (!core)
    return;
  const RuvoPostProcessor* pp = core->post_processor;
  // Jitter is active only when it is reported (1), the near end is active, and either aiec_amdf is
  // 1 or the far end is active. Example: jitter 1, near end active, aiec_amdf 0 and far end idle
  // gives 0.
  const int state = jitter == 1 && RuvoPostProcessor_GetNearEndActive(pp) == 1 &&
                    (core->aiec_amdf == 1 || RuvoPostProcessor_GetFarEndActive(pp) == 1);
  // Logging and storing happen only on a start or stop transition, not on every frame.
  if (state == core->delay_jitter_state)
    return;
  RUVO_LOG(RUVO_LOG_DELAY_JITTER, "delay compenstate: pts %lld ms, %s delay jitter", RuvoAecAnsCore_PtsMs(core),
           state ? "start" : "stop");
  core->delay_jitter_state = state;
}

void RuvoAecAnsCore_SetDelayState(RuvoAecAnsCore* core, int state) {
  if (core)
    core->delay_state = state;
}

// --- Configuration.

void RuvoAecAnsCore_SetAecEnable(RuvoAecAnsCore* core, int enable) {
  if (core)
    core->aec_enable = enable;
}

void RuvoAecAnsCore_SetNlpLevel(RuvoAecAnsCore* core, int level) {
  if (!core)
    return;
  // Resetting only on a real change keeps the post-processor's state when the same level is set
  // again.
  if (level != core->nlp_level)
    RuvoPostProcessor_Reset(core->post_processor);
  core->nlp_level = level;
  RuvoPostProcessor_SetNlpLevel(core->post_processor, level);
}

void RuvoAecAnsCore_SetConvergenceMute(RuvoAecAnsCore* core, int enable) {
  if (core)
    core->convergence_mute_enable = enable;
}

void RuvoAecAnsCore_SetAiecAmdf(RuvoAecAnsCore* core, int aiec_amdf) {
  if (core)
    core->aiec_amdf = aiec_amdf;
}

void RuvoAecAnsCore_SetComfortNoiseFloor(RuvoAecAnsCore* core, int on) {
  if (core)
    RuvoPostProcessor_SetComfortNoiseFloor(core->post_processor, on);
}

void RuvoAecAnsCore_SetAiecModel(RuvoAecAnsCore* core, const char* model_path,
                                 const char* proto_path, int aiec_version) {
  if (core)
    RuvoPostProcessor_SetAiecModel(core->post_processor, model_path, proto_path, aiec_version);
}

void RuvoAecAnsCore_SetNsLevel(RuvoAecAnsCore* core, int level) {
  if (core)
    RuvoPostProcessor_SetNsLevel(core->post_processor, level);
}

void RuvoAecAnsCore_SetAinsType(RuvoAecAnsCore* core, int type) {
  if (!core)
    return;
  core->ains_type = type;
  // Types 6, 7 and 8 each enable exactly one ains processor; any other type disables all three.
  // The type is also passed on to the post-processor.
  RuvoAinsProcessor_SetEnabled(core->ains[RUVO_AECNS_AINS_PERCEPNET], type == 6);
  RuvoAinsProcessor_SetEnabled(core->ains[RUVO_AECNS_AINS_DF2_ASR], type == 7);
  RuvoAinsProcessor_SetEnabled(Meeting(core), type == 8);
  RuvoPostProcessor_SetAinsType(core->post_processor, type);
}

void RuvoAecAnsCore_SetAdaptiveAnsMode(RuvoAecAnsCore* core, int mode) {
  if (core)
    RuvoPostProcessor_SetAdaptiveAnsMode(core->post_processor, mode);
}

void RuvoAecAnsCore_SetDccrnModel(RuvoAecAnsCore* core, const char* model_path,
                                  const char* proto_path) {
  if (core)
    RuvoPostProcessor_SetDccrnModel(core->post_processor, model_path, proto_path);
}

void RuvoAecAnsCore_SetPercepnetModel(RuvoAecAnsCore* core, const char* path) {
  if (core)
    RuvoAinsProcessor_SetModelFilePath(core->ains[RUVO_AECNS_AINS_PERCEPNET], path, "");
}

void RuvoAecAnsCore_SetDf2AsrModel(RuvoAecAnsCore* core, const char* model_path,
                                   const char* proto_path) {
  if (core)
    RuvoAinsProcessor_SetModelFilePath(core->ains[RUVO_AECNS_AINS_DF2_ASR], model_path,
                                       proto_path);
}

void RuvoAecAnsCore_SetDf2MeetingModel(RuvoAecAnsCore* core, const char* model_path,
                                       const char* proto_path) {
  if (core)
    RuvoAinsProcessor_SetModelFilePath(Meeting(core), model_path, proto_path);
}

void RuvoAecAnsCore_SetFarFieldThreshold(RuvoAecAnsCore* core, float threshold) {
  if (core)
    RuvoPostProcessor_SetFarFieldThreshold(core->post_processor, threshold);
}

void RuvoAecAnsCore_SetWeakSuppress(RuvoAecAnsCore* core, int weak) {
  if (!core)
    return;
  // Weak suppression reaches the post-processor and the meeting processor only; the other ains
  // processors are left as they are.
  RuvoPostProcessor_SetWeakSuppress(core->post_processor, weak);
  RuvoAinsProcessor_SetWeakSuppress(Meeting(core), weak);
}

void RuvoAecAnsCore_SetMusicProbability(RuvoAecAnsCore* core, float probability) {
  if (!core)
    return;
  RuvoPostProcessor_SetMusicProbability(core->post_processor, probability);
  RuvoAinsProcessor_SetMusicProbability(Meeting(core), probability);
}

void RuvoAecAnsCore_SetOutputNoiseLevel(RuvoAecAnsCore* core, float level_db) {
  if (core)
    RuvoPostProcessor_SetOutputNoiseLevel(core->post_processor, level_db);
}

void RuvoAecAnsCore_SetStandby(RuvoAecAnsCore* core, int standby) {
  if (!core)
    return;
  // The flag is kept on the core as well as forwarded to the post-processor.
  core->standby = standby;
  RuvoPostProcessor_SetStandby(core->post_processor, standby);
}

void RuvoAecAnsCore_SetAiFilter(RuvoAecAnsCore* core, int slot, void* filter) {
  if (!core)
    return;
  // The DCCRN slot goes to its own setter; slots from FIRST_AIEC_SLOT up to but excluding the
  // DCCRN slot map to aiec slots starting at 0. Any other slot is ignored.
  if (slot == RUVO_AECNS_AI_FILTER_DCCRN_SLOT) {
    RuvoPostProcessor_SetDccrnFilter(core->post_processor, filter);
  } else if (slot >= RUVO_AECNS_AI_FILTER_FIRST_AIEC_SLOT && slot < RUVO_AECNS_AI_FILTER_DCCRN_SLOT) {
    RuvoPostProcessor_SetAiecFilter(
        core->post_processor,
        static_cast<RuvoPostProcessorAiecSlot>(slot - RUVO_AECNS_AI_FILTER_FIRST_AIEC_SLOT),
        filter);
  }
}

void RuvoAecAnsCore_SetAinsFilter(RuvoAecAnsCore* core, RuvoAecAnsCoreAinsProcessor processor,
                                  void* filter) {
  // A processor index outside 0 to RUVO_AECNS_AINS_PROCESSORS - 1 is ignored.
  if (core && processor >= 0 && processor < RUVO_AECNS_AINS_PROCESSORS)
    RuvoAinsProcessor_SetFilter(core->ains[processor], static_cast<RuvoAinsFilter*>(filter));
}

// --- Readings.

void RuvoAecAnsCore_GetAecEnable(const RuvoAecAnsCore* core, int* out) {
  // Unlike the readings that forward to the post-processor, these three check out themselves and
  // read fields stored on the core.
  if (core && out)
    *out = core->aec_enable;
}

void RuvoAecAnsCore_GetNlpLevel(const RuvoAecAnsCore* core, int* out) {
  if (core && out)
    *out = core->nlp_level;
}

void RuvoAecAnsCore_GetConvergenceMute(const RuvoAecAnsCore* core, int* out) {
  if (core && out)
    *out = core->convergence_mute_enable;
}

void RuvoAecAnsCore_GetComfortNoiseFloor(const RuvoAecAnsCore* core, int* out) {
  // Only core is checked here; out is passed to the post-processor as given.
  if (core)
    RuvoPostProcessor_GetComfortNoiseFloor(core->post_processor, out);
}

void RuvoAecAnsCore_GetFarFieldThreshold(const RuvoAecAnsCore* core, float* out) {
  // Both core and out are checked before the post-processor is asked.
  if (core && out)
    RuvoPostProcessor_GetFarFieldThreshold(core->post_processor, out);
}

void RuvoAecAnsCore_GetNoiseLevel(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetNoiseLevel(core->post_processor, out);
}

void RuvoAecAnsCore_GetPostRatioMean(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetRatioMean(core->post_processor, out);
}

void RuvoAecAnsCore_GetPostLevelMean(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetLevelMean(core->post_processor, out);
}

void RuvoAecAnsCore_GetAiecInferenceMs(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetAiecInferenceMs(core->post_processor, out);
}

void RuvoAecAnsCore_GetPostLevelDb(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetLevelDb(core->post_processor, out);
}

void RuvoAecAnsCore_GetPostInputSpectrum(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetInputSpectrum(core->post_processor, out);
}

void RuvoAecAnsCore_GetPostEchoSpectrum(const RuvoAecAnsCore* core, float* out) {
  // The echo spectrum reading is taken from the post-processor's output spectrum.
  if (core)
    RuvoPostProcessor_GetOutputSpectrum(core->post_processor, out);
}

void RuvoAecAnsCore_GetEffectiveBandwidth(const RuvoAecAnsCore* core, int32_t* out) {
  // The core's input_rate, which Reset sets to 0, is passed along so the post-processor can give
  // the bandwidth for that rate.
  if (core)
    RuvoPostProcessor_GetEffectiveBandwidth(core->post_processor, core->input_rate, out);
}

void RuvoAecAnsCore_GetDccrnReadingA(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetDccrnReadingA(core->post_processor, out);
}

void RuvoAecAnsCore_GetDccrnReadingB(const RuvoAecAnsCore* core, float* out) {
  if (core)
    RuvoPostProcessor_GetDccrnReadingB(core->post_processor, out);
}

void RuvoAecAnsCore_GetLowbandFrame(RuvoAecAnsCore* core, int16_t* frame, int* samples,
                                    int* rate) {
  if (core)
    RuvoPostProcessor_GetLowbandFrame(core->post_processor, frame, samples, rate);
}
