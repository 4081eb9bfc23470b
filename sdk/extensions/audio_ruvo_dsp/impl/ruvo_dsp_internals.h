// Reaches state of the DSP extension's helpers that nothing in the system
// sets yet (the application scene of the ASD decider, also the one the
// configuration decider owns; capture frames queued into the capture cache;
// the listeners of the filter), and the filter's steps one by one, so that
// the rules behind them can be exercised.
// Not for production code.
#ifndef SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_
#define SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_config_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/audio_ruvo_dsp_filter.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_ai_model_path_manager.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_asd_decider.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_capture_cache_buffer.h"
#include "sdk/extensions/audio_ruvo_dsp/impl/ruvo_stereo_detector.h"

namespace tamrel {

struct RuvoDspInternals {
  struct CacheCounts {
    int32_t queued;
    int32_t processed;
    int32_t overflow;
    size_t input_frames;
    size_t processed_frames;
  };

  static void SetAppScene(RuvoAsdDecider& decider, int32_t app_scene) {
    decider.app_scene_ = app_scene;
  }
  // Null before the first decision.
  static RuvoAsdDecider* AsdDeciderOf(AudioRuvoDspConfigDecider& decider) {
    return decider.asd_decider_.get();
  }

  // Queues a capture frame as the capture side would.
  static void QueueCaptureFrame(RuvoCaptureCacheBuffer& cache,
                                std::unique_ptr<audio::AudioFrame> frame) {
    cache.input_.push_back(std::move(frame));
    ++cache.queued_count_;
  }
  static CacheCounts Counts(const RuvoCaptureCacheBuffer& cache) {
    return {cache.queued_count_, cache.processed_count_, cache.overflow_count_,
            cache.input_.size(), cache.processed_.size()};
  }

  // An entry of the manager, as a finished download would record it.
  static void SetModelPaths(RuvoAiModelPathManager& manager, int32_t id, RuvoModelPaths paths) {
    manager.AddEntry(id, std::move(paths));
  }

  // The filter's listeners: notified while `owner` lives.
  static void AddListener(AudioRuvoDspFilter& filter, std::weak_ptr<void> owner,
                          AudioRuvoDspFilterListener* listener) {
    filter.AddListener(std::move(owner), listener);
  }
  // The filter's processor steps.
  static RuvoProcessor* Processor(AudioRuvoDspFilter& filter) { return filter.processor_.get(); }
  static void CreateProcessor(AudioRuvoDspFilter& filter, bool use_32k, int32_t type) {
    filter.CreateProcessor(use_32k, type);
  }
  static void ApplyAecConfig(AudioRuvoDspFilter& filter, int32_t level, int32_t mode, bool mute,
                             int32_t model_id) {
    filter.ApplyAecConfig(level, mode, mute, model_id);
  }
  static void ApplyAnsConfig(AudioRuvoDspFilter& filter, int32_t level, int32_t style,
                             bool weak_suppress, bool content_detect, float threshold) {
    filter.ApplyAnsConfig(level, style, weak_suppress, content_detect, threshold);
  }
  static void ApplyAsdMode(AudioRuvoDspFilter& filter, int32_t mode) { filter.ApplyAsdMode(mode); }
  static void ApplyKwsModel(AudioRuvoDspFilter& filter, int32_t id) { filter.ApplyKwsModel(id); }
  // The decided config through the power-save limits and the model check,
  // with the decider in `scene`.
  static RuvoDspConfig LimitAndCheckModels(AudioRuvoDspFilter& filter, RuvoDspConfig config,
                                           Scene scene) {
    if (!filter.decider_)
      filter.decider_ = std::make_unique<AudioRuvoDspConfigDecider>(filter.config_center_);
    filter.decider_->scene_ = scene;
    filter.ApplyPowerSaveLimits(&config);
    filter.EnsureModelsReady(&config);
    return config;
  }
  static void SetRecordChannels(AudioRuvoDspFilter& filter, int32_t channels) {
    filter.record_channels_ = channels;
  }
  static void SetAppliedConfig(AudioRuvoDspFilter& filter, const RuvoDspConfig& config) {
    filter.config_ = config;
  }
  static void SetPlayRoute(AudioRuvoDspFilter& filter, int32_t route) {
    filter.device_status_.play_route = route;
  }
  static void SetDeciderScene(AudioRuvoDspFilter& filter, Scene scene) {
    if (!filter.decider_)
      filter.decider_ = std::make_unique<AudioRuvoDspConfigDecider>(filter.config_center_);
    filter.decider_->scene_ = scene;
  }
  static void ReportConfig(AudioRuvoDspFilter& filter, const RuvoDspConfig& config, bool changed) {
    filter.ReportConfig(config, changed);
  }

  // Lifecycle.
  struct FrameCounts {
    int32_t capture;
    int32_t playout;
    int32_t capture_sync;
    int32_t playout_sync;
    int32_t playout_lead;
    int32_t min_frame_diff;
    int32_t last_logged_frame_diff;
    bool operator==(const FrameCounts&) const = default;
  };
  static FrameCounts CountsOf(const AudioRuvoDspFilter& filter) {
    return {filter.capture_count_,       filter.playout_count_,
            filter.capture_sync_count_,  filter.playout_sync_count_,
            filter.playout_lead_count_,  filter.min_frame_diff_,
            filter.last_logged_frame_diff_};
  }
  static void SetCounts(AudioRuvoDspFilter& filter, const FrameCounts& counts) {
    filter.capture_count_ = counts.capture;
    filter.playout_count_ = counts.playout;
    filter.capture_sync_count_ = counts.capture_sync;
    filter.playout_sync_count_ = counts.playout_sync;
    filter.playout_lead_count_ = counts.playout_lead;
    filter.min_frame_diff_ = counts.min_frame_diff;
    filter.last_logged_frame_diff_ = counts.last_logged_frame_diff;
  }
  static const RuvoDspConfig& AppliedConfig(const AudioRuvoDspFilter& filter) {
    return filter.config_;
  }
  // Null before the first status.
  static AudioRuvoDspConfigDecider* DeciderOf(AudioRuvoDspFilter& filter) {
    return filter.decider_.get();
  }
  static RuvoStereoDetector& StereoDetectorOf(AudioRuvoDspFilter& filter) {
    if (!filter.stereo_detector_)
      filter.stereo_detector_ = std::make_unique<RuvoStereoDetector>();
    return *filter.stereo_detector_;
  }
  static RuvoCaptureCacheBuffer& CacheOf(AudioRuvoDspFilter& filter) {
    return filter.capture_cache_;
  }
  static int32_t LastEchoDelay(const AudioRuvoDspFilter& filter) {
    return filter.last_echo_delay_;
  }
  static void SetLastEchoDelay(AudioRuvoDspFilter& filter, int32_t delay) {
    filter.last_echo_delay_ = delay;
  }
  static bool HasContentStatistics(const AudioRuvoDspFilter& filter) {
    return filter.content_statistics_ != nullptr;
  }
  static void ResetAecStatus(AudioRuvoDspFilter& filter, bool reset_delay) {
    filter.ResetAecStatus(reset_delay);
  }
  // One frame's echo delay estimate, as the capture path hands it on.
  static void UpdateEchoDelay(AudioRuvoDspFilter& filter, int32_t delay_ms) {
    filter.UpdateEchoDelay(delay_ms);
  }
};

}  // namespace tamrel

#endif  // SDK_EXTENSIONS_AUDIO_RUVO_DSP_IMPL_RUVO_DSP_INTERNALS_H_
