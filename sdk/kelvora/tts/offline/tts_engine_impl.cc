/*
 * Runs the offline engine. Initialize checks the config and loads the model configuration and
 * phoneme map. It reads the pause and punctuation token IDs and the F0 target IDs from them, then
 * builds the frontend through the factory, the segmenter and the synthesizer. Synthesize validates
 * its input, normalises it and cuts it into groups. Each group is then taken through frontend
 * conversion, pause resolution, latent decoding, optional F0 denoise, long-pause trim and pause
 * blending, and finally to 16-bit PCM. Every step is fatal except the trim, whose failure keeps
 * the untrimmed audio. The test seams, when set, replace the F0 denoise and trim processors.
 */
#include "sdk/kelvora/tts/offline/tts_engine_impl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/base/time/time.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/f0_denoise_mask.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pad_blend_processor.h"
#include "sdk/kelvora/tts/offline/internal/audio_postprocess/pause_trim_processor.h"
#include "sdk/kelvora/tts/offline/internal/frontend/offline_tts_log.h"
#include "sdk/kelvora/tts/offline/internal/frontend/utf8.h"
#include "sdk/kelvora/tts/offline/internal/resources/common_resource_pack.h"
#include "sdk/kelvora/tts/offline/internal/resources/model_config.h"
#include "sdk/kelvora/tts/offline/internal/resources/offline_file_util.h"

// Passes the call site's file and line to the log sink with each message.
#define ENGINE_LOG(severity, ...) OfflineTtsLog(severity, __FILE__, __LINE__, __VA_ARGS__)
#define ENGINE_ERROR(...) ENGINE_LOG(kOfflineTtsError, __VA_ARGS__)

namespace tamrel::kelvora::tts {

namespace {

// Symbols whose token IDs form the punctuation set handed to the long-pause trim. Symbols missing
// from the voice's map are skipped, and an ID reached by two symbols is stored once.
constexpr const char* kPunctuationSymbols[] = {
    " ",  "!",  ",",  ".",  ":",  ";",  "?",  "—",  "…",    "、",   "。",   "！",
    "，", "：", "；", "？", "EN: ", "EN:!", "EN:,", "EN:.", "EN:?", "EN:;", "EN::",
};
// The phonemes the F0 denoise mask marks. Denoise runs only when the voice maps all of them.
constexpr const char* kF0TargetSymbols[] = {"x", "c", "s", "zh", "ch", "sh"};
constexpr size_t kF0TargetCount = std::size(kF0TargetSymbols);

// Elapsed time from `start` to now, in whole microseconds.
int64_t MicrosecondsSince(base::TimeTicks start) {
  return (base::TimeTicks::Now() - start).InMicroseconds();
}

}  // namespace

TtsEngineImpl::TtsEngineImpl(const TtsEngineConfig& config) : config_(config) {}

TtsEngineImpl::~TtsEngineImpl() {
  f0_post_processor_.reset();
  synthesizer_.reset();
  segmenter_.reset();
  frontend_.reset();
}

// Checks run in a fixed order and the first failure returns -1 with its own line. For example, an
// empty model_dir together with rate 44100 reports only the model_dir error. sample_rate_ stays 0
// on every failure, because it is set only at the end.
int32_t TtsEngineImpl::Initialize(TtsEngineFrontendFactory* frontend_factory) {
  const TtsEngineConfig& c = config_;
  if (c.model_dir.empty()) {
    ENGINE_ERROR("model_dir must not be empty");
    return -1;
  }
  // A rate of 0 passes this check and is handed unchanged to ModelConfig::Load and to the
  // synthesizer.
  if (c.model_sample_rate != 0 && c.model_sample_rate != 16000 && c.model_sample_rate != 22050) {
    ENGINE_ERROR("unsupported model_sample_rate:%d", c.model_sample_rate);
    return -1;
  }
  if (c.frontend_resource_dir.empty()) {
    ENGINE_ERROR("frontend_resource_dir must not be empty");
    return -1;
  }
  if (c.voice_name.empty()) {
    ENGINE_ERROR("voice_name must not be empty");
    return -1;
  }
  if (c.num_inference_threads <= 0) {
    ENGINE_ERROR("num_inference_threads must be positive");
    return -1;
  }
  ENGINE_LOG(kOfflineTtsInfo,
             "Initialize model_dir:%s model_sample_rate:%d frontend_dir:%s compute_threads:%d "
             "ncnn_local_pool_allocator:%s",
             c.model_dir.c_str(), c.model_sample_rate, c.frontend_resource_dir.c_str(),
             c.num_inference_threads, c.ncnn_local_pool_allocator ? "enabled" : "disabled");

  ModelConfig model;
  PhonemeIdMap id_map;
  if (ModelConfig::Load(c.model_dir, &model, &id_map, c.model_sample_rate) != 0) {
    ENGINE_ERROR("failed to load model configuration");
    return -1;
  }
  // The voice must be a key of the model's speaker map, or initialisation stops here.
  if (model.speaker_id_map.find(c.voice_name) == model.speaker_id_map.end()) {
    ENGINE_ERROR("voice name is not supported by model, voice_name:%s", c.voice_name.c_str());
    return -1;
  }
  ENGINE_LOG(kOfflineTtsInfo, "Model inference defaults noise_scale:%.3f length_scale:%.3f noise_w:%.3f",
             model.noise_scale, model.length_scale, model.noise_w);

  // Copied into members because `model` and `id_map` are locals that are gone when Initialize
  // returns.
  hop_length_ = model.hop_length;
  long_pad_threshold_frames_ = model.long_pad_threshold_frames;
  long_pad_target_frames_ = model.long_pad_target_frames;
  pad_id_ = id_map.PadId();
  // A negative ID means the voice has no "，". The value still goes to the pause resolver, which
  // then fails every group.
  comma_id_ = id_map.GetTokenId("，");
  // The linear search keeps the list free of duplicates.
  for (const char* symbol : kPunctuationSymbols) {
    const int32_t id = id_map.GetTokenId(symbol);
    if (id >= 0 && std::find(punctuation_ids_.begin(), punctuation_ids_.end(), id) ==
                       punctuation_ids_.end())
      punctuation_ids_.push_back(id);
  }
  // All or nothing: the first missing symbol logs a warning, empties the list and stops. So the
  // list ends with either every target or none, which is what the size check in Synthesize relies
  // on.
  for (const char* symbol : kF0TargetSymbols) {
    const int32_t id = id_map.GetTokenId(symbol);
    if (id < 0) {
      ENGINE_LOG(kOfflineTtsWarning,
                 "Model has no F0 denoise target phoneme token: %s; phoneme-gated F0 postprocess "
                 "will be bypassed",
                 symbol);
      f0_target_ids_.clear();
      break;
    }
    f0_target_ids_.push_back(id);
  }

  CommonResourcePack pack;
  if (pack.Load(JoinPath(c.frontend_resource_dir, "common_resources.bin")) != 0) {
    ENGINE_ERROR("failed to load common resources");
    return -1;
  }
  // Each build failure maps to its own error line.
  switch (frontend_factory->Build(pack, id_map, &frontend_)) {
    case TtsFrontendBuildResult::kOk:
      break;
    case TtsFrontendBuildResult::kChineseG2pFailed:
      ENGINE_ERROR("failed to load Chinese G2P resources");
      return -1;
    case TtsFrontendBuildResult::kEnglishG2pFailed:
      ENGINE_ERROR("failed to load English G2P resources");
      return -1;
    case TtsFrontendBuildResult::kFrontendFailed:
      ENGINE_ERROR("failed to initialize frontend");
      return -1;
  }
  // Guards against a factory that reports kOk but leaves the frontend null.
  if (!frontend_) {
    ENGINE_ERROR("failed to initialize frontend");
    return -1;
  }
  segmenter_ = std::make_unique<TextSegmenter>(SegmenterLimits{80, 240, 24, 72});
  synthesizer_ = std::make_unique<MixedVitsSynthesizer>();
  if (synthesizer_->Initialize(c.model_dir, model, c.num_inference_threads,
                               c.ncnn_local_pool_allocator, c.model_sample_rate) != 0)
    return -1;
  // Taken from the synthesizer rather than from the config, whose rate may be 0.
  sample_rate_ = static_cast<int32_t>(synthesizer_->sample_rate());
  f0_post_processor_ = std::make_unique<F0DenoisePostProcessor>();
  return 0;
}

// Refusals come in this order: null result, uninitialised engine, empty text, bad volume, invalid
// UTF-8, failed or empty normalisation, failed or empty segmentation. Any failure after the result
// is reset, including one mid-loop, leaves the default result. Audio is moved in only at the end.
int32_t TtsEngineImpl::Synthesize(const std::string& text, const TtsSynthesisOptions& options,
                                  TtsSynthesisResult* result) {
  if (!result) {
    ENGINE_ERROR("synthesis result must not be null");
    return -1;
  }
  *result = TtsSynthesisResult();
  const base::TimeTicks t0 = base::TimeTicks::Now();
  if (!frontend_ || !segmenter_ || !synthesizer_) {
    ENGINE_ERROR("TTS engine is not initialized");
    return -1;
  }
  if (text.empty()) {
    ENGINE_ERROR("text must not be empty");
    return -1;
  }
  if (!std::isfinite(options.volume) || options.volume < 0.0f) {
    ENGINE_ERROR("volume must be a finite non-negative value");
    return -1;
  }
  // Validates the raw text before the frontend sees it.
  std::vector<Utf8CodePoint> codepoints;
  if (DecodeUtf8(text, &codepoints) != 0) {
    ENGINE_ERROR("input text is not valid UTF-8");
    return -1;
  }

  TtsSynthesisTiming timing;
  const base::TimeTicks t1 = base::TimeTicks::Now();
  std::string normalized;
  if (frontend_->NormalizeDocument(text, &normalized) != 0) {
    ENGINE_ERROR("text normalization failed");
    return -1;
  }
  // Whitespace-only input such as "  \n" normalises to nothing and is refused here.
  if (normalized.empty()) {
    ENGINE_ERROR("text is empty after normalization");
    return -1;
  }
  std::vector<std::vector<std::string>> groups;
  if (segmenter_->BuildSynthesisGroups(normalized, &groups) != 0) {
    ENGINE_ERROR("text segmentation failed");
    return -1;
  }
  if (groups.empty()) {
    ENGINE_ERROR("text produced no synthesis segments");
    return -1;
  }
  // frontend_us covers normalisation and segmentation here; each group's conversion time is added
  // to it inside the loop.
  timing.frontend_us = MicrosecondsSince(t1);

  DpAssistedPauseOptions pause_options;
  pause_options.pause_repair = options.pause_repair;
  pause_options.pause_anomaly_frames = options.pause_anomaly_frames;
  pause_options.pause_scale_first = options.pause_scale_first;
  pause_options.pause_scale_second = options.pause_scale_second;
  pause_options.comma_id = comma_id_;
  pause_options.pad_id = pad_id_;
  // Built afresh on every call over the frontend and the synthesizer, carrying this call's pause
  // options and the voice's comma and PAD IDs.
  DpAssistedPauseResolver resolver(frontend_->frontend(), synthesizer_.get(), pause_options);

  std::vector<int16_t> output;
  // Denoise needs both the option and the full set of targets; a voice missing any target never
  // denoises.
  const bool f0_active = options.f0_denoise && f0_target_ids_.size() == kF0TargetCount;
  for (const std::vector<std::string>& segments : groups) {
    const base::TimeTicks convert_start = base::TimeTicks::Now();
    FrontendOutput group;
    const int32_t converted = frontend_->Convert(segments, &group);
    timing.frontend_us += MicrosecondsSince(convert_start);
    if (converted != 0) {
      ENGINE_ERROR("group frontend conversion failed");
      return -1;
    }
    // A token-less group is logged and skipped and does not count in group_count. If every group
    // is skipped, the call succeeds with empty audio.
    if (group.token_ids.empty()) {
      ENGINE_LOG(kOfflineTtsInfo, "skip group without pronounceable Token");
      continue;
    }
    DpAssistedPreparedOutput prepared;
    // Pause repair may insert tokens and rescale durations. The result, and the clause separators
    // needed for decoding, arrive in `prepared`.
    if (resolver.Resolve(&group, &prepared, &timing, options.speed) != 0) {
      ENGINE_ERROR("DP-assisted abnormal pause resolution failed");
      return -1;
    }

    // inference_us covers decoding, denoise, trim, blending and the 16-bit conversion of this
    // group; ncnn_us holds the decoder's share alone.
    const base::TimeTicks tg = base::TimeTicks::Now();
    std::vector<float> pcm;
    int64_t decode_us = 0;
    // The segment count lets SynthesizeGroup check that there is one clause range per segment.
    const int32_t synthesized = SynthesizeGroup(&prepared, segments.size(), &pcm, &decode_us);
    timing.ncnn_us += decode_us;
    if (synthesized != 0)
      return -1;
    // Denoise runs before the trim because its mask is built from durations that still match the
    // untrimmed PCM. The trim then rewrites the durations and the PCM together, and the blend
    // below reads the trimmed durations.
    if (f0_active && DenoiseGroup(prepared, &pcm) != 0)
      return -1;
    // A threshold of 0 from the model configuration turns the trim off.
    if (long_pad_threshold_frames_ > 0)
      TrimGroup(&prepared, &pcm);
    if (!prepared.repaired_pause_positions.empty()) {
      // Copied into the element type PadBlendProcessor takes.
      const std::vector<uint64_t> positions(prepared.repaired_pause_positions.begin(),
                                            prepared.repaired_pause_positions.end());
      if (PadBlendProcessor::Process(prepared.prepared.durations, hop_length_, positions, &pcm,
                                     nullptr) != 0)
        return -1;
    }
    // Only a group that yields samples is appended and counted.
    if (!pcm.empty()) {
      AppendPcm16(pcm, options.volume, &output);
      ++timing.group_count;
    }
    timing.inference_us += MicrosecondsSince(tg);
  }

  timing.total_us = MicrosecondsSince(t0);
  // The count of 16-bit mono samples, so it equals the PCM's size.
  timing.sample_count = static_cast<int64_t>(output.size());
  result->pcm = std::move(output);
  result->sample_rate = static_cast<uint32_t>(sample_rate_);
  result->channels = 1;
  result->timing = timing;
  return 0;
}

int32_t TtsEngineImpl::SynthesizeGroup(DpAssistedPreparedOutput* prepared, size_t segment_count,
                                       std::vector<float>* pcm, int64_t* decode_us) {
  // Outputs are reset first, so a failure never leaves partial PCM or a stale decode time.
  pcm->clear();
  *decode_us = 0;
  ncnn::Mat latent;
  int32_t frames = 0;
  // A latent with no frames is treated as a failure.
  if (synthesizer_->BuildLatent(prepared->prepared, &latent, &frames) != 0 || frames < 1) {
    ENGINE_ERROR("failed to build group latent");
    return -1;
  }
  prepared->prepared.ReleaseEncoderStatistics();
  std::vector<ClauseLatentRange> ranges;
  // One range is needed per segment, and the last range must end at the latent's final frame.
  // Otherwise decoding would not cover the latent exactly.
  if (MixedVitsSynthesizer::BuildClauseLatentRanges(prepared->prepared.durations,
                                                    prepared->clause_separator_indexes,
                                                    &ranges) != 0 ||
      ranges.size() != segment_count || ranges.back().end_frame != frames) {
    ENGINE_ERROR("group clause ranges do not align with latent");
    return -1;
  }
  uint64_t samples = 0;
  // The expected sample count is hop × frames, checked for overflow. For example, hop 128 and 300
  // frames give 38400 samples. A hop below 1 is refused outright.
  if (hop_length_ < 1 || __builtin_mul_overflow(static_cast<uint64_t>(hop_length_),
                                                static_cast<uint64_t>(frames), &samples)) {
    ENGINE_ERROR("group PCM size cannot be represented");
    return -1;
  }
  pcm->reserve(samples);
  // The decoder must produce exactly the expected count. On any mismatch the PCM is cleared and
  // the group fails.
  if (synthesizer_->DecodeLatentRanges(latent, ranges, pcm, decode_us) != 0 ||
      pcm->size() != samples) {
    ENGINE_ERROR("group FlowDecoder PCM does not align with latent");
    pcm->clear();
    return -1;
  }
  return 0;
}

int32_t TtsEngineImpl::DenoiseGroup(const DpAssistedPreparedOutput& prepared,
                                    std::vector<float>* pcm) {
  std::vector<uint8_t> mask;
  // When the token durations do not cover the PCM, denoise is skipped for this group only. It
  // returns 0 with the PCM untouched.
  if (!BuildF0DenoiseMask(prepared.token_ids, prepared.prepared.durations, f0_target_ids_,
                          pcm->size(), hop_length_, pad_id_, &mask)) {
    ENGINE_LOG(kOfflineTtsWarning,
               "F0 denoise token duration does not align with group PCM; bypass phoneme-gated "
               "postprocess for this group");
    return 0;
  }
  // No sample falls on a target phoneme, so there is nothing to denoise.
  if (std::find(mask.begin(), mask.end(), 1) == mask.end())
    return 0;
  std::vector<float> denoised;
  // A set seam replaces the engine's post-processor.
  const int32_t status =
      seams_.f0_denoise ? seams_.f0_denoise(*pcm, sample_rate_, mask, &denoised)
                        : f0_post_processor_->Process(*pcm, sample_rate_, mask, &denoised);
  if (status != 0) {
    ENGINE_ERROR("F0 denoise PCM postprocess failed");
    return -1;
  }
  *pcm = std::move(denoised);
  return 0;
}

void TtsEngineImpl::TrimGroup(DpAssistedPreparedOutput* prepared, std::vector<float>* pcm) {
  // The trim checks everything before it changes the PCM or the durations,
  // so a failure leaves both as they were.
  std::vector<int32_t>* durations = &prepared->prepared.durations;
  PauseTrimStats stats;
  // A seam replaces the processor and gets only the tokens, the durations, the PCM and the stats.
  // The PAD ID, punctuation set, hop and frame limits are not passed to it.
  const int32_t status =
      seams_.pause_trim
          ? seams_.pause_trim(prepared->token_ids, durations, pcm, &stats)
          : PauseTrimProcessor::Process(prepared->token_ids, durations, pad_id_, punctuation_ids_,
                                        hop_length_, long_pad_threshold_frames_,
                                        long_pad_target_frames_, pcm, &stats);
  // Logged as a warning only; the call goes on with this group's PCM.
  if (status != 0) {
    ENGINE_LOG(kOfflineTtsWarning, "long PAD trim failed; use baseline PCM");
    return;
  }
  // The info line appears only when at least one pause was shortened.
  if (stats.trimmed_count > 0)
    ENGINE_LOG(kOfflineTtsInfo, "Trimmed %zu long PAD pauses, removed %lld frames",
               static_cast<size_t>(stats.trimmed_count),
               static_cast<long long>(stats.removed_frames));
}

}  // namespace tamrel::kelvora::tts
